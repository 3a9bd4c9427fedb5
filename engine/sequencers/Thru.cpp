/*
 * Forwards every event to the base part and keeps one atomic counter beside it. handleEvent starts
 * or stops the counter, and each 'CADs' request in getData answers its value and moves it one step
 * on, so it runs at the pace of the asking side.
 */
#include "engine/sequencers/Thru.h"

#include "engine/core/FourCC.h"

namespace Nox::T8 {

namespace {
// What the activity display is: its fields, as the editor reads them.
const std::int32_t kDisplayInfo[5] = {0, 0, 1, 1, 3};
} // namespace

Thru::Thru(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo)
{
    if (streamInfo)
        prepare(streamInfo);
}

bool Thru::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    m_activity.store(0, std::memory_order_relaxed);
    return true;
}

bool Thru::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (event) {
        if ((event[0] & 0xF0) == 0xB0 && event[1] >= 120) {
            m_activity.store(0, std::memory_order_relaxed);
        } else {
            std::int32_t quiet = 0;
            // Swaps only from 0 to 1, so further events don't restart a running count.
            m_activity.compare_exchange_strong(quiet, 1, std::memory_order_relaxed);
        }
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

const void* Thru::getData(int id, int* length)
{
    if (id == nox::fourcc("CADi")) {
        if (length)
            *length = int(sizeof kDisplayInfo);
        return kDisplayInfo;
    }
    if (id == nox::fourcc("CADs")) {
        // Answers the value before the step: 1, 2, up to 30, then 0 until another event. A failed
        // exchange reloads seen, and a 0 found there ends the loop.
        std::int32_t seen = m_activity.load(std::memory_order_relaxed);
        // Advance unless the audio thread changed it meanwhile.
        while (seen != 0 && !m_activity.compare_exchange_weak(seen, seen >= kLastActivity ? 0 : seen + 1,
                                                                std::memory_order_relaxed)) {
        }
        m_activityAnswer = seen;
        if (length)
            *length = int(sizeof m_activityAnswer);
        return &m_activityAnswer;
    }
    return T8MidiPart::getData(id, length);
}

} // namespace Nox::T8
