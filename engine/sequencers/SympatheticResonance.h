#pragma once
// "SympatheticResonance": imitates strings ringing in sympathy. When a note
// starts while others are held, each held key whose harmonics meet the new
// note's sends a resonance note on the held key, raised by a harmonic
// offset, at a level chosen by the interval. The played notes themselves
// are not passed on: the part feeds a resonance part beside the
// instrument. Note ends and other events pass on.
//
// Threads: MIDI, process and parameters on the audio thread.
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"

namespace Nox::T8 {

class SympatheticResonance : public T8MidiPart
{
public:
    static constexpr int kParameterCount = 10;
    static constexpr int kDummy = 5;
    static constexpr int kLevels = 49; // intervals -24..+24
    static constexpr int kLevelOffset = 12;
    static constexpr int kKeyOffsetField = 4;

    SympatheticResonance(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

    // The level of a played key against a held one, for tests.
    float level(int interval) const;

private:
    void resonate(int playedKey, int velocity);

    HeldNotes m_held;
    float m_levels[kLevels] = {};
};

} // namespace Nox::T8
