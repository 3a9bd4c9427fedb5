#pragma once
// Measuring tools the modulation-effect tests share: the response of a
// first-order all-pass stage, the frequency where it turns 90 degrees (the
// notch of a pair), and the steady level of a sine through a module.
#include "TimeEffectRig.h"

#include <cmath>
#include <complex>

namespace fxtime {

constexpr double kPi = 3.14159265358979323846;

// y = a (y' - x) + x': H(z) = (z^-1 - a) / (1 - a z^-1).
inline std::complex<double> allPassResponse(double a, double hz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate);
    return (z1 - a) / (1.0 - a * z1);
}

// Where a stage's phase reaches -90 degrees: a pair of stages gives -1
// there, the notch of a phaser's mix. The phase falls from 0 at DC to -180
// at Nyquist.
inline double quarterTurnFrequency(double a, double rate)
{
    double lo = 0.0, hi = rate / 2.0;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        const std::complex<double> h = allPassResponse(a, mid, rate);
        // Unwrapped: below -90 degrees the real part turns negative while
        // the imaginary part stays negative.
        if (h.real() > 0.0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// The corner a stage coefficient stands for: 1 - a = 2 pi f / rate.
inline double cornerOf(double a, double rate)
{
    return (1.0 - a) * rate / (2.0 * kPi);
}

inline Signal sine(int frames, double hz, double rate, float level = 0.25f)
{
    Signal s(frames);
    for (int i = 0; i < frames; ++i)
        s.left[size_t(i)] = s.right[size_t(i)] = level * float(std::sin(2.0 * kPi * hz * i / rate));
    return s;
}

inline double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    return std::sqrt(sum / std::max(1, to - from));
}

inline double dB(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

// Level of the component at `hz` in x[from, to) by correlation with a sine
// and a cosine (the span holds many whole cycles).
inline double toneLevel(const std::vector<float>& x, int from, int to, double hz, double rate)
{
    double c = 0.0, s = 0.0;
    for (int i = from; i < to; ++i) {
        const double w = 2.0 * kPi * hz * i / rate;
        c += x[size_t(i)] * std::cos(w);
        s += x[size_t(i)] * std::sin(w);
    }
    return 2.0 * std::sqrt(c * c + s * s) / double(to - from);
}

} // namespace fxtime
