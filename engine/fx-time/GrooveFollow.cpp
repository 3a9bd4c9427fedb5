/*
 * Polls the parent for its groove table, hands it across threads and reads offsets from it by
 * position. poll publishes a complete table through m_handOver and adopt copies it out, so the
 * table is shared nowhere else.
 */
#include "engine/fx-time/GrooveFollow.h"

#include "engine/core/vxDSP.h"
#include "engine/core/FourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {
constexpr int kAskEvery = 10;
constexpr int kReplyFloats = 16;
} // namespace

void GrooveFollow::poll(vxDSP_Parent* parent)
{
    const bool ask = m_calls == 0;
    m_calls = (m_calls + 1) % kAskEvery;
    if (!ask || !parent)
        return;
    int length = 0;
    const void* reply = parent->getData(nox::fourcc("grve"), &length);
    if (!reply || length != kReplyFloats * int(sizeof(float)))
        return;
    Table table;
    std::memcpy(table.offsets, reply, kReplyFloats * sizeof(float));
    table.offsets[kReplyFloats] = table.offsets[0];
    for (float& v : table.offsets)
        if (!std::isfinite(v))
            v = 0.0f;
    m_handOver.publish(table);
}

void GrooveFollow::adopt(GrooveOffset& groove)
{
    Table table;
    if (m_handOver.take(table) == HandOver<Table>::Take::kTaken)
        std::copy(table.offsets, table.offsets + GrooveOffset::kValueCount, groove.offsets);
}

std::int32_t GrooveFollow::stepsPerBar(double barBeats)
{
    // The 0.1 absorbs rounding: 3.5 beats gives 14.1 and so 14 steps, even if the product falls
    // just short of 14.
    const double steps = barBeats * 4.0 + 0.1;
    return steps >= 1.0 && std::isfinite(steps) ? std::int32_t(std::min(steps, 1e6)) : 1;
}

float GrooveFollow::at(const GrooveOffset& groove, double sixteenths)
{
    const double whole = std::floor(sixteenths);
    const int steps = std::max<std::int32_t>(groove.stepCount, 1);
    int i = int(std::fmod(whole, double(steps)));
    // Keeps i + 1 inside the table and turns the negative remainder of a position before 0 into
    // entry 0.
    i = std::clamp(i, 0, GrooveOffset::kValueCount - 2);
    const float a = groove.offsets[i];
    return a + (groove.offsets[i + 1] - a) * float(sixteenths - whole);
}

} // namespace Nox::T8
