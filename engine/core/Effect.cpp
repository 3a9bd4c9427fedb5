/*
 * Turns a stream's sample rate into the forms effects use per sample, and sizes and clears delay
 * memory. An unusable rate leaves the previous forms standing, yet prepare still reports success.
 */
#include "engine/core/Effect.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

T8Effect::T8Effect(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : vxDSP(parent, streamInfo)
{
    // Qualified because a derived override cannot run while the base is being constructed.
    T8Effect::prepare(streamInfo);
}

T8Effect::~T8Effect() = default;

bool T8Effect::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    counter = 0;
    if (!info)
        return true;
    const double r = info->getSampleRate();
    // int(rate * 0.2) must stay an int, and 1 / rate finite.
    if (!(r > 0.0) || !(r * kFifthOfSecond < double(INT_MAX)))
        return true;
    rate = float(r);
    inverseRate = 1.0f / rate;
    controlStep = inverseRate * kControlInterval;
    const int maxBlock = info->getMaxBlockSize();
    // Keeps the step times the largest block within 1; at 44100 Hz this takes effect from 1379
    // samples.
    if (controlStep * float(maxBlock) > 1.0f)
        controlStep = 1.0f / float(maxBlock);
    fifthOfSecond = int(r * kFifthOfSecond);
    return true;
}

} // namespace Nox::T8

void DelayBuffer::allocate(int newLength, int newGuard)
{
    newLength = std::max(newLength, 0);
    newGuard = std::max(newGuard, 0);
    writePosition = 0;
    const long long total = (long long)newLength + newGuard;
    if (total <= 0 || total > INT_MAX)
        return;
    // Only the total matters: going from 100 + 4 to 102 + 2 reuses the array.
    if (total != (long long)length + guard || !data)
        data.reset(new float[size_t(total)]);
    length = newLength;
    guard = newGuard;
    std::memset(data.get(), 0, sizeof(float) * size_t(total));
}
