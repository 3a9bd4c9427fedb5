#pragma once
// Measures the reverb tests share: decay time from an impulse response,
// levels, noise, and the frame a module stops rendering after its input.
#include "TimeEffectRig.h"

#include <cmath>
#include <random>
#include <vector>

namespace fxtime {

inline Signal noise(int frames, float level, unsigned seed = 5)
{
    Signal s(frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-level, level);
    for (int i = 0; i < frames; ++i) {
        s.left[size_t(i)] = u(random);
        s.right[size_t(i)] = u(random);
    }
    return s;
}

inline float peakOf(const std::vector<float>& x, int from = 0, int to = -1)
{
    if (to < 0)
        to = int(x.size());
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max(p, std::fabs(x[size_t(i)]));
    return p;
}

inline double rmsOf(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    return to > from ? std::sqrt(sum / (to - from)) : 0.0;
}

inline double dB(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// Decay time (RT60) of an impulse response by backward integration: the
// slope from -5 to -25 dB of the energy still to come, extended to 60 dB.
inline double decaySeconds(const std::vector<float>& x, float rate)
{
    std::vector<double> remaining(x.size() + 1, 0.0);
    for (size_t i = x.size(); i-- > 0;)
        remaining[i] = remaining[i + 1] + double(x[i]) * x[i];
    const double total = remaining[0];
    int at5 = -1, at25 = -1;
    for (size_t i = 0; i < x.size(); ++i) {
        const double level = 10.0 * std::log10(remaining[i] / total + 1e-300);
        if (at5 < 0 && level <= -5.0)
            at5 = int(i);
        if (at25 < 0 && level <= -25.0) {
            at25 = int(i);
            break;
        }
    }
    if (at5 < 0 || at25 < 0)
        return 0.0;
    return double(at25 - at5) / rate * 3.0;
}

// Renders silence after what the module has had: the frame at which the
// output last exceeded `level`, and the first frame of the first block the
// module reported silent (-1 when it never did).
struct Stop
{
    int lastLoud = -1;
    int silentFrom = -1;
};
inline Stop stopAfterInput(TimeEffectRig& rig, int frames, int block, float level = 1e-6f)
{
    Stop stop;
    Signal out(frames);
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        const unsigned flags = rig.block(out.left.data() + at, out.right.data() + at, n, true);
        if (flags & 2u) {
            if (stop.silentFrom < 0)
                stop.silentFrom = at;
            continue;
        }
        for (int i = at; i < at + n; ++i)
            if (std::fabs(out.left[size_t(i)]) > level || std::fabs(out.right[size_t(i)]) > level)
                stop.lastLoud = i;
    }
    return stop;
}

} // namespace fxtime
