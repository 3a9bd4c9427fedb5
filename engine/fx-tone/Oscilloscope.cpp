#include "engine/fx-tone/Oscilloscope.h"

#include "engine/core/RelaxedValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// A picture spans this many seconds when it has fewer points than samples.
constexpr float kPicturesPerSecond = 50.0f;
constexpr float kRingSeconds = 0.25f;
// Full scale of the picture, and the scale of quiet signals: at most about
// 21 times louder than a full-scale one.
constexpr float kFullPicture = 32760.0f;
constexpr float kQuietScale = 34398.0f;
constexpr float kQuietFloor = 0.05f;

std::int16_t toPicture(float x)
{
    return static_cast<std::int16_t>(std::clamp(x, -kFullPicture, kFullPicture));
}

} // namespace

Oscilloscope::Oscilloscope(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    reset();
}

Oscilloscope::~Oscilloscope() = default;

bool Oscilloscope::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    reset();
    return true;
}

void Oscilloscope::reset()
{
    m_ring.allocate(std::max(1, int(rate * kRingSeconds)), 0);
    m_rate.store(rate, std::memory_order_relaxed);
    m_write.store(0, std::memory_order_relaxed);
    // A trigger of the old ring may lie beyond the end of a smaller one.
    m_trigger.store(0.0f, std::memory_order_relaxed);
    m_previous = 0.0f;
    m_silenceOwed = 0;
}

void Oscilloscope::renderingFlags(unsigned* flags)
{
    m_silentInput = (*flags & kProcessNoInput) != 0;
}

void Oscilloscope::renderBlock(float** buffers, int frames, int offset)
{
    float* ring = m_ring.data.get();
    const int len = m_ring.length;
    if (!ring || len < 1)
        return;
    const float* left = m_silentInput ? nullptr : buffers[0];
    const float* right = m_silentInput ? nullptr : buffers[1];
    if (m_silentInput)
        m_silenceOwed -= frames;
    else
        m_silenceOwed = len + 1; // the first silent slot still holds the last sample
    int write = m_write.load(std::memory_order_relaxed);
    float trigger = m_trigger.load(std::memory_order_relaxed);
    float previous = m_previous;
    for (int i = offset; i < offset + frames; ++i) {
        float d = (left ? left[i] : 0.0f) + (right ? right[i] : 0.0f);
        // What cannot be drawn is drawn as silence.
        if (!std::isfinite(d))
            d = 0.0f;
        if (previous <= 0.0f && d > 0.0f)
            trigger = float(write) + previous / (previous - d);
        storeRelaxed(ring[write], previous + d);
        if (++write >= len)
            write = 0;
        previous = d;
    }
    m_previous = previous;
    m_write.store(write, std::memory_order_relaxed);
    m_trigger.store(trigger, std::memory_order_relaxed);
}

bool Oscilloscope::fill(std::int16_t* out, int n) const
{
    const float* ring = m_ring.data.get();
    const int len = m_ring.length;
    const float sampleRate = m_rate.load(std::memory_order_relaxed);
    if (!ring || len < 1 || !(sampleRate > 0.0f))
        return false;
    const float step = std::min(1.0f, kPicturesPerSecond * float(n) / sampleRate);
    float lows[kMaxPoints];
    float highs[kMaxPoints];
    int index = std::clamp(int(m_trigger.load(std::memory_order_relaxed)), 0, len - 1);
    float low = 10.0f;
    float high = -10.0f;
    float accumulator = 0.0f;
    float peak = 0.0f;
    int reads = 0;
    // Backwards from the crossing, n points of `step` samples' worth each.
    // A step too small to move the sum on (an absurd rate) still ends once
    // the ring has been read round.
    for (int p = n - 1; p >= 0;) {
        if (accumulator >= 1.0f || reads > len) {
            lows[p] = low;
            highs[p] = high;
            accumulator -= 1.0f;
            peak = std::max({peak, high, -low});
            low = 10.0f;
            high = -10.0f;
            --p;
            continue;
        }
        ++reads;
        const float x = loadRelaxed(ring[index]);
        if (--index < 0)
            index = len - 1;
        accumulator += step;
        low = std::min(low, x);
        high = std::max(high, x);
    }
    const float scale = peak > 1.0f ? kFullPicture / peak : kQuietScale / (peak + kQuietFloor);
    for (int j = 0; j < n; ++j) {
        out[2 * j] = toPicture(scale * lows[j]);
        out[2 * j + 1] = toPicture(scale * highs[j]);
    }
    return true;
}

bool Oscilloscope::setData(int id, const void* data, int length)
{
    if (id != kDataPicture || !data || length != int(sizeof(Request)))
        return false;
    Request request;
    std::memcpy(&request, data, sizeof request);
    // No point at all would never end the read; more than the module keeps
    // would overflow.
    if (request.count < 1 || request.count > kMaxPoints || !request.points)
        return false;
    return fill(request.points, request.count);
}

} // namespace Nox::T8
