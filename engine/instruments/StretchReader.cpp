/*
 * Reads sample data through up to four interpolating taps and fades an outgoing head into an
 * incoming one. render first forces the public fields into range, then picks a loop specialised by
 * layout, channel count and tap count; that loop writes frames until the count is met, the
 * crossfade completes or a tap runs off its range without a loop. A short return with done clear
 * obliges the owner to place head B before calling again. Positions, phase and gains live in the
 * record between calls, which is why they are checked again on entry.
 */
#include "engine/instruments/StretchReader.h"

#include "engine/content/SampleLayoutReader.h"

#include <algorithm>
#include <type_traits>

namespace Nox::T8 {

namespace {

// Far beyond any speed a player asks for; keeps the per-frame stepping of a
// tap bounded whatever speed arrives.
constexpr float kMaxSpeed = 64.0f;

// Keeps just the direction of a step: 1 on stereo data becomes 2, -5 becomes -2, and 0 stays 0, a
// head that stands still.
std::int32_t signedStep(std::int32_t step, std::int32_t channels)
{
    return step > 0 ? channels : (step < 0 ? -channels : 0);
}

// A forward tap ends at its end index, a reverse one at index 0.
bool tapAtEnd(std::int32_t pos, std::int32_t step, std::int32_t end)
{
    return step > 0 ? pos >= end : pos <= 0;
}

} // namespace

// A tap sums two sub-reads per output frame, so the factor 0.5 brings the level back to that of
// one read.
float StretchReader::baseScale(int format)
{
    return 0.5f * sample_layout::levelScale(format);
}

// Interpolation also reads the frame after the tap, so a forward tap must stop before the last
// frame: 100 stereo frames give index 198.
std::int32_t StretchReader::endIndex(std::int32_t step) const
{
    return step > 0 ? (endFrame - 1) * channels : 0;
}

// run has already added the increment when it sees the crossfade complete, and that frame is not
// yet written, so the increment is taken back along with the segment. With an increment of 0.1 a
// phase of 0.55 becomes -0.55, and the next run starts its first frame at -0.45.
void StretchReader::startNextSegment(float increment)
{
    posA = posB;
    posA2 = posB2;
    fracA = fracB;
    fracA2 = fracB2;
    gainA = gainB;
    gainA2 = gainB2;
    stepA = stepB;
    phase -= increment + 1.0f;
    checkEnd = true;
}

bool StretchReader::stepBack(int tap)
{
    if (loopLength == 0) {
        done = true;
        return false;
    }
    std::int32_t* pos = tap == 1 ? &posA : tap == 2 ? &posB : tap == 3 ? &posA2 : &posB2;
    const std::int32_t step = tap == 1 || tap == 3 ? stepA : stepB;
    // The step carries sign and channel count, so a reverse tap jumps forward, and a loop of 1000
    // stereo frames moves the index by 2000.
    const std::int32_t moved = *pos - loopLength * step;
    *pos = std::clamp(moved, std::int32_t(0), (endFrame - 1) * channels);
    return true;
}

// Silent taps count too: a second tap with zero gain that sits on its end still ends playback.
bool StretchReader::isPastEnd(std::int32_t endIndexA, std::int32_t endIndexB) const
{
    return tapAtEnd(posA, stepA, endIndexA) || tapAtEnd(posA2, stepA, endIndexA)
        || tapAtEnd(posB, stepB, endIndexB) || tapAtEnd(posB2, stepB, endIndexB);
}

// Brings whatever the owner wrote into the ranges the read loop relies on;
// false when there is nothing to read.
bool StretchReader::sanitise()
{
    if (data == nullptr || !sample_layout::isDecodable(format))
        return false;
    channels = channels == 2 ? 2 : 1;
    endFrame = std::min(endFrame, dataFrames);
    if (endFrame < 2) {
        endFrame = std::max(endFrame, std::int32_t(0));
        posA = posA2 = posB = posB2 = 0;
        return false;
    }
    // At most endFrame - 1, so a jump back from the last frame lands on frame 0 at the lowest.
    loopLength = std::clamp(loopLength, std::int32_t(0), endFrame - 1);
    stepA = signedStep(stepA, channels);
    stepB = signedStep(stepB, channels);
    const std::int32_t last = (endFrame - 1) * channels;
    // Positions are cut to the start of a frame. An odd index on stereo data would swap the
    // channels and would also step over the end index, which readTap tests by equality.
    for (std::int32_t* pos : {&posA, &posA2, &posB, &posB2}) {
        *pos = std::clamp(*pos, std::int32_t(0), last);
        *pos -= *pos % channels;
    }
    // The negated comparison is true for NaN as well, here and in the two checks below.
    for (float* frac : {&fracA, &fracA2, &fracB, &fracB2})
        if (!(*frac >= 0.0f && *frac < 1.0f))
            *frac = 0.0f;
    if (!(phase >= -1.0e6f && phase <= 1.0e6f))
        phase = -0.5f;
    if (!(rate >= 0.0f && rate <= 1.0e6f))
        rate = 0.0f;
    return true;
}

namespace {

// Two sub-reads half a speed apart, summed per channel into out; false when
// the tap ran off a range without a loop.
template <int Format, int Channels>
inline bool readTap(StretchReader& r, int tap, std::int32_t& pos, float& frac, std::int32_t step, std::int32_t end,
                    float half, float* out)
{
    for (int k = 0; k < 2; ++k) {
        frac += half;
        while (frac >= 1.0f) {
            frac -= 1.0f;
            pos += step;
            // Equality is enough: the tap starts on a whole frame inside its range and moves one
            // frame per turn, so it cannot skip the end.
            if (pos == end && !r.stepBack(tap))
                return false;
        }
        for (int c = 0; c < Channels; ++c) {
            const float x0 = sample_layout::readUnits<Format>(r.data, std::size_t(pos + c));
            const float x1 = sample_layout::readUnits<Format>(r.data, std::size_t(pos + step + c));
            out[c] += x0 + (x1 - x0) * frac;
        }
    }
    return true;
}

} // namespace

template <int Format, int Channels, int Taps>
std::int32_t StretchReader::run(float* left, float* right, std::int32_t count, float speed)
{
    // rate counts segments per source frame, so multiplying by speed gives the part of a segment
    // that passes per output frame.
    const float increment = rate * speed;
    const float half = speed * 0.5f;
    const std::int32_t endA = endIndex(stepA);
    const std::int32_t endB = endIndex(stepB);
    for (std::int32_t i = 0; i < count; ++i) {
        if constexpr (Taps > 1) {
            phase += increment;
            if (phase >= 0.5f) {
                startNextSegment(increment);
                return i;
            }
        }
        float a[Channels] = {};
        if (!readTap<Format, Channels>(*this, 1, posA, fracA, stepA, endA, half, a))
            return i;
        float out[Channels];
        if constexpr (Taps == 1) {
            for (int c = 0; c < Channels; ++c)
                out[c] = scale * gainA * a[c];
        } else {
            float b[Channels] = {};
            float a2[Channels] = {};
            float b2[Channels] = {};
            if constexpr (Taps == 4) {
                if (!readTap<Format, Channels>(*this, 3, posA2, fracA2, stepA, endA, half, a2))
                    return i;
            }
            if (!readTap<Format, Channels>(*this, 2, posB, fracB, stepB, endB, half, b))
                return i;
            if constexpr (Taps == 4) {
                if (!readTap<Format, Channels>(*this, 4, posB2, fracB2, stepB, endB, half, b2))
                    return i;
            }
            // x runs from -0.5 to 0.5; even - odd weights the outgoing head and even + odd the
            // incoming one. With c0 0.5, c1 1.5, c2 0 and c3 -2 the weights are 1 and 0 at the
            // start and 0.5 each in the middle.
            const float x = phase;
            const float even = c2 * x * x + c0;
            const float odd = (c3 * x * x + c1) * x;
            for (int c = 0; c < Channels; ++c)
                out[c] = (even - odd) * (gainA * a[c] + gainA2 * a2[c]) + (even + odd) * (gainB * b[c] + gainB2 * b2[c]);
        }
        left[i] = out[0];
        if constexpr (Channels == 2)
            right[i] = out[1];
    }
    return count;
}

std::int32_t StretchReader::render(float* left, float* right, std::int32_t count, float speed)
{
    if (done || count <= 0)
        return 0;
    if (!sanitise()) {
        done = true;
        return 0;
    }
    if (!(speed >= 0.0f))
        speed = 0.0f;
    speed = std::min(speed, kMaxSpeed);

    const std::int32_t endA = endIndex(stepA);
    const std::int32_t endB = endIndex(stepB);
    if (checkEnd && isPastEnd(endA, endB)) {
        done = true;
        return 0;
    }
    const float increment = rate * speed;
    // run adds the increment before its first frame, so this is the lowest phase that still starts
    // inside the segment.
    if (phase < -0.5f - increment)
        phase = -0.5f - increment;

    // A gain on a second tap selects four taps whatever the rate; otherwise a rate of 0 means
    // plain playback of head A, with no phase and no crossfade.
    const int taps = (gainA2 != 0.0f || gainB2 != 0.0f) ? 4 : (rate != 0.0f ? 2 : 1);
    // Without the check a tap that will be read may still sit on its end
    // index; the read loop never reads there, so loop it back (or end) first.
    if (tapAtEnd(posA, stepA, endA) && !stepBack(1))
        return 0;
    if (taps >= 2 && tapAtEnd(posB, stepB, endB) && !stepBack(2))
        return 0;
    if (taps == 4 && tapAtEnd(posA2, stepA, endA) && !stepBack(3))
        return 0;
    if (taps == 4 && tapAtEnd(posB2, stepB, endB) && !stepBack(4))
        return 0;

    const bool stereo = channels == 2;
    // Turns the run-time layout, channel count and tap count into template arguments, so the
    // per-frame loop does not test them.
    auto pick = [&](auto formatTag) -> std::int32_t {
        constexpr int F = decltype(formatTag)::value;
        if (stereo)
            return taps == 4 ? run<F, 2, 4>(left, right, count, speed)
                 : taps == 2 ? run<F, 2, 2>(left, right, count, speed)
                             : run<F, 2, 1>(left, right, count, speed);
        return taps == 4 ? run<F, 1, 4>(left, right, count, speed)
             : taps == 2 ? run<F, 1, 2>(left, right, count, speed)
                         : run<F, 1, 1>(left, right, count, speed);
    };
    switch (format) {
    case Sample::kFormat16:
        return pick(std::integral_constant<int, Sample::kFormat16>{});
    case Sample::kFormat24:
        return pick(std::integral_constant<int, Sample::kFormat24>{});
    default:
        return pick(std::integral_constant<int, Sample::kFormatFloat>{});
    }
}

} // namespace Nox::T8
