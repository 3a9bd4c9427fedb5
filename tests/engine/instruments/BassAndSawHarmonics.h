#pragma once
// The spectrum probes the synthesizer tests measure pitch and partials with.
#include <algorithm>
#include <cmath>
#include <vector>

namespace bass_and_saw_test {

// Amplitude of the component at `hz` (a sine of amplitude A reads A), from a
// Blackman-Harris windowed transform of the whole signal.
inline double amplitudeAt(const std::vector<float>& x, double hz, double rate)
{
    const size_t n = x.size();
    double re = 0.0, im = 0.0, windowSum = 0.0;
    const double w = 2.0 * M_PI * hz / rate;
    for (size_t i = 0; i < n; ++i) {
        const double t = 2.0 * M_PI * double(i) / double(n - 1);
        const double win = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        re += win * x[i] * std::cos(w * double(i));
        im -= win * x[i] * std::sin(w * double(i));
        windowSum += win;
    }
    return 2.0 * std::sqrt(re * re + im * im) / windowSum;
}

// The strongest component within `span` (a ratio, e.g. 0.05) around `hz`,
// found on a coarse grid and refined by golden-section search.
inline double peakNear(const std::vector<float>& x, double hz, double rate, double span = 0.05)
{
    double best = hz, bestAmp = -1.0;
    const int steps = 60;
    for (int i = 0; i <= steps; ++i) {
        const double f = hz * (1.0 - span + 2.0 * span * i / steps);
        const double a = amplitudeAt(x, f, rate);
        if (a > bestAmp) {
            bestAmp = a;
            best = f;
        }
    }
    double lo = best - hz * 2.0 * span / steps, hi = best + hz * 2.0 * span / steps;
    const double g = 0.6180339887;
    for (int i = 0; i < 40; ++i) {
        const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
        if (amplitudeAt(x, a, rate) > amplitudeAt(x, b, rate))
            hi = b;
        else
            lo = a;
    }
    return 0.5 * (lo + hi);
}

inline double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

inline std::vector<float> tail(const std::vector<float>& x, size_t count)
{
    return std::vector<float>(x.end() - long(std::min(count, x.size())), x.end());
}

} // namespace bass_and_saw_test
