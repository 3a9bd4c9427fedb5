/*
 * Builds the two waveform tables that the kernels' lookups read, and computes the starting state
 * of the ladder filter and the biquad. The table constructor fits one spline of phase offsets per
 * half period and samples a sine bent by it; this runs in double precision and rounds to float on
 * storing. The two filter routines turn user-level settings into coefficients and clear the
 * delays, so the inline per-sample code in the header can run straight from them.
 */
#include "engine/drum/DrumSynthKernels.h"

#include <algorithm>
#include <array>

namespace Nox::T8 {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// The wave's extreme.
constexpr double kAmplitude = 1.00046;

// Shape A is a sine with a warped phase: v = -kAmplitude sin(2 pi u + d(u))
// on the first half. d is a cubic spline through the phase offsets that the
// wave's landmarks ask for, flat at both ends so the halves join smoothly.
// The second half mirrors the first (v(1 - u) close to -v(u)) with its
// extreme a little later.
struct Landmark
{
    double u;     // position in the half period
    double value; // |v| there
    bool pastPeak;
};

constexpr std::array<Landmark, 6> kLandmarks = {{
    {0.0625, 0.385742, false},
    {0.125, 0.71875, false},
    {0.1875, 0.934012, false},
    {0.3125, 0.913086, true},
    {0.375, 0.691964, true},
    {0.4375, 0.37207, true},
}};

// A clamped cubic spline (zero slope at both ends) through n knots.
class Spline
{
public:
    static constexpr int kMaxKnots = 12;

    // Needs 2 to kMaxKnots knots with strictly increasing xs, because every interval width is a
    // divisor.
    Spline(const double* xs, const double* ys, int n) : m_n(n)
    {
        std::copy(xs, xs + n, m_x);
        std::copy(ys, ys + n, m_y);
        // Second derivatives from the tridiagonal system.
        double h[kMaxKnots] = {};
        for (int i = 0; i + 1 < n; ++i)
            h[i] = xs[i + 1] - xs[i];
        double a[kMaxKnots] = {}, b[kMaxKnots] = {}, c[kMaxKnots] = {}, r[kMaxKnots] = {};
        b[0] = 2.0 * h[0];
        c[0] = h[0];
        r[0] = 6.0 * ((ys[1] - ys[0]) / h[0] - 0.0);
        for (int i = 1; i + 1 < n; ++i) {
            a[i] = h[i - 1];
            b[i] = 2.0 * (h[i - 1] + h[i]);
            c[i] = h[i];
            r[i] = 6.0 * ((ys[i + 1] - ys[i]) / h[i] - (ys[i] - ys[i - 1]) / h[i - 1]);
        }
        a[n - 1] = h[n - 2];
        b[n - 1] = 2.0 * h[n - 2];
        r[n - 1] = 6.0 * (0.0 - (ys[n - 1] - ys[n - 2]) / h[n - 2]);
        // Elimination without pivoting is sound here: for positive widths each diagonal entry
        // outweighs its neighbours, so no divisor reaches zero.
        for (int i = 1; i < n; ++i) {
            const double m = a[i] / b[i - 1];
            b[i] -= m * c[i - 1];
            r[i] -= m * r[i - 1];
        }
        m_m[n - 1] = r[n - 1] / b[n - 1];
        for (int i = n - 2; i >= 0; --i)
            m_m[i] = (r[i] - c[i] * m_m[i + 1]) / b[i];
    }

    double operator()(double x) const
    {
        int i = 0;
        // Stops at the last interval, so i + 1 stays a valid knot; an x outside the knots extends
        // the end cubic.
        while (i + 2 < m_n && x > m_x[i + 1])
            ++i;
        const double h = m_x[i + 1] - m_x[i];
        const double t0 = m_x[i + 1] - x;
        const double t1 = x - m_x[i];
        return m_m[i] * t0 * t0 * t0 / (6.0 * h) + m_m[i + 1] * t1 * t1 * t1 / (6.0 * h) +
               (m_y[i] / h - m_m[i] * h / 6.0) * t0 + (m_y[i + 1] / h - m_m[i + 1] * h / 6.0) * t1;
    }

private:
    int m_n;
    double m_x[kMaxKnots] = {};
    double m_y[kMaxKnots] = {};
    double m_m[kMaxKnots] = {};
};

// The phase offset d of one half, its extreme at peakU.
Spline halfWarp(double peakU)
{
    double xs[Spline::kMaxKnots];
    double ys[Spline::kMaxKnots];
    int n = 0;
    xs[n] = 0.0;
    ys[n++] = 0.0;
    auto add = [&](double u, double theta) {
        xs[n] = u;
        ys[n++] = theta - kTwoPi * u;
    };
    for (const Landmark& l : kLandmarks) {
        // Slips the peak in once, between the landmarks around it: afterwards the last knot equals
        // peakU and the test fails. Both ends, six landmarks and the peak make 9 knots of the 12
        // allowed.
        if (l.u > peakU && (n == 0 || xs[n - 1] < peakU))
            add(peakU, kPi / 2.0);
        const double s = std::asin(std::min(l.value / kAmplitude, 1.0));
        add(l.u, l.pastPeak ? kPi - s : s);
    }
    xs[n] = 0.5;
    ys[n++] = 0.0;
    return Spline(xs, ys, n);
}

} // namespace

// The second half reads its warp backwards from the period's end, so entry 2449 holds the negative
// extreme and entry 7545 the positive one.
DrumShapeTable::DrumShapeTable()
{
    constexpr int kHalf = kPoints / 2;
    const Spline first = halfWarp(0.2449);
    const Spline second = halfWarp(0.2455);
    for (int i = 0; i < kPoints; ++i) {
        double v;
        if (i <= kHalf) {
            const double u = double(i) / kPoints;
            v = -kAmplitude * std::sin(kTwoPi * u + first(u));
        } else {
            const double u = double(kPoints - i) / kPoints;
            v = kAmplitude * std::sin(kTwoPi * u + second(u));
        }
        // In floating point the sine of pi is not quite zero; the crossings are pinned to exact
        // zeros.
        if (i == 0 || i == kHalf)
            v = 0.0;
        m_a[i] = float(v);
        m_b[i] = float(v * v * v);
    }
}

void DrumLadderFilter::setup(float rateValue, int tapIndex, float cutoffValue, float resonanceValue,
                             float envelopeTime, float depth, bool monoFlag, float mixValue)
{
    rate = rateValue > 0.0f ? rateValue : 44100.0f;
    inverseRate = 1.0f / rate;
    tap = std::clamp(tapIndex, 0, 5);
    // Kept as a logarithm so updateCoefficients() can add the envelope before a single exp. Cutoff
    // 0.5 at 44100 gives e^7.1514, about 1276 Hz, or 0.029 of the rate.
    logCutoff = 8.0f * cutoffValue + 3.1514f + std::log(inverseRate);
    resonance = 1.06f * resonanceValue;
    // A longer time gives a smaller step: 0.5 at 44100 yields about 0.000168 per advance.
    envelopeCoefficient = 1.0f - std::exp(-std::exp(6.0f - 8.0f * envelopeTime) * inverseRate);
    envelopeDepth = depth;
    // The first advance in process() heads for 0.5 and clears the target, so later ones decay
    // towards 0.
    envelope = 1.0f;
    envelopeTarget = 1;
    mono = monoFlag ? 1 : 0;
    mix = mixValue;
    for (Channel& c : channel)
        c = Channel();
    // With g at 0 the stages do not move until updateCoefficients() has run.
    k = 0.0f;
    g = 0.0f;
    cutoff = 0.0f;
    offset = 1e-8f;
    inputGain = kInputGain;
}

// Unknown types fall through to the low-pass. Dividing by 1 + alpha normalizes the second-order
// sections, so process() needs no a0.
void DrumBiquad::design(int type, float frequency, float resonance, float sampleRate)
{
    const double rate = sampleRate > 0.0f ? sampleRate : 44100.0;
    const double w = kTwoPi * double(frequency) / rate;
    const double q = 10.0 * double(resonance) + 0.5;
    const double alpha = std::sin(w) * 0.5 / q;
    const double cw = std::cos(w);
    switch (type) {
    case kHighPass: {
        const double n = 1.0 + alpha;
        b0 = float((1.0 + cw) / 2.0 / n);
        b1 = float(-(1.0 + cw) / n);
        b2 = b0;
        a1 = float(-2.0 * cw / n);
        a2 = float((1.0 - alpha) / n);
        break;
    }
    case kFirstOrderHighPass: {
        // The resonance has no part in this section. At a quarter of the sample rate p is 0,
        // leaving half the difference of neighbouring inputs; b1 = -b0 blocks a constant input at
        // any frequency.
        const double p = std::sin(kPi / 4.0 - w / 2.0) / std::sin(kPi / 4.0 + w / 2.0);
        b0 = float((1.0 + p) / 2.0);
        b1 = -b0;
        b2 = 0.0f;
        a1 = float(-p);
        a2 = 0.0f;
        break;
    }
    case kLowPass:
    default: {
        const double n = 1.0 + alpha;
        b0 = float((1.0 - cw) / 2.0 / n);
        b1 = float((1.0 - cw) / n);
        b2 = b0;
        a1 = float(-2.0 * cw / n);
        a2 = float((1.0 - alpha) / n);
        break;
    }
    }
    w1[0] = w1[1] = 0.0f;
    w2[0] = w2[1] = 0.0f;
}

} // namespace Nox::T8
