#pragma once
// "Thru": passes every event on and shows activity: a counter that starts
// at the first event after a quiet spell and runs up to 30 as the editor
// asks for it. A controller of 120 or above (the channel mode messages)
// stops it.
//
// Threads: MIDI on the audio thread; 'CADi' and 'CADs' from any thread
// (the counter is atomic).
#include "engine/core/MidiPart.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class Thru : public T8MidiPart
{
public:
    static constexpr std::int32_t kLastActivity = 30;

    Thru(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* streamInfo) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;

private:
    std::atomic<std::int32_t> m_activity{0};
    std::int32_t m_activityAnswer = 0;
};

} // namespace Nox::T8
