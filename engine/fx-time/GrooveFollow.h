#pragma once
// The groove of a rhythmic effect that follows its parent's: the non-audio
// side asks the parent for its groove table ('grve') every tenth idle and
// hands a whole table over; the audio thread takes it at the start of a
// block into the module's GrooveOffset, so it never reads a table half
// written.
#include "engine/content/GrooveOffset.h"
#include "engine/core/HandOver.h"

#include <cstdint>

class vxDSP_Parent;

namespace Nox::T8 {

class GrooveFollow
{
public:
    // Every tenth call, the first included, asks `parent` for 'grve'. A
    // reply of 16 floats becomes the next table (its 17th value the first);
    // any other reply, or none, leaves the groove. Non-audio side.
    void poll(vxDSP_Parent* parent);
    // Audio thread: a table handed over replaces the offsets of `groove`.
    void adopt(GrooveOffset& groove);

    // Groove steps of a bar `barBeats` quarter notes long: its sixteenths,
    // at least one.
    static std::int32_t stepsPerBar(double barBeats);
    // The offset in beats at `sixteenths` sixteenths into the bar grid,
    // between the entries at int(sixteenths) modulo the step count (limited
    // to the table) and the next.
    static float at(const GrooveOffset& groove, double sixteenths);

private:
    struct Table
    {
        float offsets[GrooveOffset::kValueCount];
    };

    HandOver<Table> m_handOver;
    int m_calls = 0;
};

} // namespace Nox::T8
