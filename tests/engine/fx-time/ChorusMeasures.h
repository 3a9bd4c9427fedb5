#pragma once
// Measures the modulation effects' tests share: where an echo of a click
// sits, the level of a stretch of signal and of one frequency in it.
#include "TimeEffectRig.h"

#include <cmath>
#include <vector>

namespace fxtime {

// Centre of energy of x over [from, to), in frames.
inline double energyCentre(const std::vector<float>& x, int from, int to)
{
    double weighted = 0.0, total = 0.0;
    for (int i = from; i < to && i < int(x.size()); ++i) {
        const double e = double(x[size_t(i)]) * x[size_t(i)];
        weighted += e * i;
        total += e;
    }
    return total > 0.0 ? weighted / total : -1.0;
}

inline double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    return std::sqrt(sum / double(std::max(1, to - from)));
}

// Amplitude of the component at `hz` over [from, to).
inline double amplitudeAt(const std::vector<float>& x, int from, int to, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = from; i < to; ++i) {
        const double w = 2.0 * M_PI * hz * i / rate;
        re += x[size_t(i)] * std::cos(w);
        im += x[size_t(i)] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / double(to - from);
}

inline Signal sine(int frames, double hz, double rate, float level = 0.5f)
{
    Signal s(frames);
    for (int i = 0; i < frames; ++i)
        s.left[size_t(i)] = s.right[size_t(i)] = level * float(std::sin(2.0 * M_PI * hz * i / rate));
    return s;
}

inline Signal noise(int frames, unsigned seed = 1, float level = 0.5f)
{
    Signal s(frames);
    unsigned x = seed;
    for (int i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        s.left[size_t(i)] = level * (float(x >> 8) / float(1u << 24) * 2.0f - 1.0f);
        x = x * 1664525u + 1013904223u;
        s.right[size_t(i)] = level * (float(x >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return s;
}

} // namespace fxtime
