/*
 * Equaliser filtering in which a new setting slides in instead of jumping. A band's set clamps its
 * arguments, designBand turns them into five coefficients, and apply parks these as pending under
 * a raised version number. The next block that starts without a glide still plays the old design
 * and takes up the pending one at its end, so the slide is heard from the block after. EqGain
 * repeats the scheme for a single factor. init has to come first, since it supplies the glide rate
 * and turns ramping on. PeakingBiquad takes its coefficients at once.
 */
#include "engine/fx-time/kernels/Biquad.h"

#include "engine/core/EffectFormulas.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Nox::T8 {

namespace {

// Glide rate times the sample rate: the factor falls from 1 past 0 towards
// the floor -0.2 and reaches 0 after ln 6 / 89.376, about 20 ms.
constexpr float kGlideRateTimesRate = 89.376f;
constexpr double kPi = 3.14159265358979323846;

// These types are flat at 0 dB, so designBand switches them off there; the pass types 0 to 3
// ignore the gain and stay on.
bool isShelfOrPeak(int type)
{
    return type >= 4 && type <= 6;
}

// Band design in precision T; theta = pi * frequency. Returns the active flag
// of the design given `on`.
template <typename T>
bool designBand(T theta, T beta, T gainDb, int type, bool on, float out[5])
{
    T b0 = 1, b1 = 0, b2 = 0, f1 = 0, f2 = 0;
    switch (type) {
    case 0:
    case 1: {
        // k is the pole, (1 - tan phi) / (1 + tan phi). At theta = pi / 2 it is 0 and the low-pass
        // becomes b0 = b1 = 0.5, a gain of 1 at zero frequency.
        const T phi = theta / T(2);
        const T k = (std::cos(phi) - std::sin(phi)) / (std::cos(phi) + std::sin(phi));
        b0 = type == 0 ? (T(1) - k) / T(2) : (T(1) + k) / T(2);
        b1 = type == 0 ? b0 : -b0;
        f1 = k;
        break;
    }
    case 2:
    case 3: {
        const T s = beta * std::sin(theta);
        // A positive s keeps r between -1 and 1, which the poles need to decay. With beta 1 and
        // theta pi / 2, s is 1 and r is -1/3; the low-pass gets b0 = 1/3, b1 = 2/3, f1 = 0, again
        // a gain of 1 at zero frequency.
        const T r = (s - T(2)) / (s + T(2));
        const T c = std::cos(theta);
        f1 = (T(1) - r) * c;
        f2 = r;
        if (type == 2) {
            b0 = b2 = (T(1) - r) * (T(1) - c) / T(4);
            b1 = T(2) * b0;
        } else {
            b0 = b2 = (T(1) - r) * (T(1) + c) / T(4);
            b1 = T(-2) * b0;
        }
        break;
    }
    case 4: {
        const T h = std::pow(T(10), gainDb / T(20));
        const T t = beta * std::sin(theta / T(2));
        // A cut takes its poles from h, which makes it the exact inverse of the boost by the same
        // number of decibels.
        const T a = h > T(1) ? (t - T(1)) / (t + T(1)) : (t - h) / (t + h);
        // The numerator is the denominator plus half (1 - z^-2). That term vanishes at zero
        // frequency and at Nyquist, where the gain stays 1, and brings the gain at the centre to
        // h.
        const T half = (h - T(1)) * (T(1) + a) / T(2);
        b0 = T(1) + half;
        b1 = -(T(1) - a) * std::cos(theta);
        b2 = -(a + half);
        f1 = (T(1) - a) * std::cos(theta);
        f2 = a;
        break;
    }
    case 5:
    case 6: {
        // A is the square root of the shelf's gain: at +12 dB it is about 2, and the low shelf
        // reaches A squared, about 4, at zero frequency and 1 at Nyquist.
        const T A = std::pow(T(10), gainDb / T(40));
        const T q = std::sqrt(A) * beta * std::sin(theta);
        const T c = std::cos(theta);
        if (type == 5) {
            const T a0 = (A + 1) + (A - 1) * c + q;
            b0 = A * ((A + 1) - (A - 1) * c + q) / a0;
            b1 = T(2) * A * ((A - 1) - (A + 1) * c) / a0;
            b2 = A * ((A + 1) - (A - 1) * c - q) / a0;
            f1 = T(2) * ((A - 1) + (A + 1) * c) / a0;
            f2 = -((A + 1) + (A - 1) * c - q) / a0;
        } else {
            const T a0 = (A + 1) - (A - 1) * c + q;
            b0 = A * ((A + 1) + (A - 1) * c + q) / a0;
            b1 = T(-2) * A * ((A - 1) + (A + 1) * c) / a0;
            b2 = A * ((A + 1) + (A - 1) * c - q) / a0;
            f1 = T(-2) * ((A - 1) - (A + 1) * c) / a0;
            f2 = -((A + 1) - (A - 1) * c - q) / a0;
        }
        break;
    }
    default:
        break;
    }
    bool active = on && type <= 6 && !(isShelfOrPeak(type) && gainDb == T(0));
    if (!active) {
        // Unity transfer with the same poles: gliding into or out of "off"
        // never clicks.
        b0 = 1;
        // f1 and f2 are negated denominator terms, so flipping their signs makes the numerator
        // equal to the denominator.
        b1 = -f1;
        b2 = -f2;
    }
    out[0] = float(b0);
    out[1] = float(b1);
    out[2] = float(b2);
    out[3] = float(f1);
    out[4] = float(f2);
    return active;
}

// 60 becomes 48 and 0.05 becomes exactly 0, the value that designBand and setGainDb compare with
// to treat a gain as inactive.
float clampGainDb(float dB)
{
    dB = std::min(48.0f, std::max(-48.0f, dB));
    return dB > -0.1f && dB < 0.1f ? 0.0f : dB;
}

} // namespace

// ---------------------------------------------------------------------------

void SmoothedBiquad::clear(float glideRate)
{
    std::fill(std::begin(m_state), std::end(m_state), 0.0);
    std::fill(std::begin(m_current), std::end(m_current), 0.0f);
    std::fill(std::begin(m_target), std::end(m_target), 0.0f);
    std::fill(std::begin(m_delta), std::end(m_delta), 0.0f);
    std::fill(std::begin(m_pending), std::end(m_pending), 0.0f);
    m_active = m_activeAfterGlide = m_pendingActive = m_gliding = false;
    m_pendingVersion = m_appliedVersion = 0;
    m_glide = 0.0f;
    m_glideFloor = kGlideFloor;
    m_glideRate = glideRate;
    // With ramping off the next design lands directly; a glide from the all-zero coefficients
    // above would start from silence.
    m_ramping = false;
}

void SmoothedBiquad::apply(const float design[5], bool active)
{
    std::copy(design, design + 5, m_pending);
    m_pendingActive = active;
    if (m_ramping) {
        // run compares the versions only at the end of a block, so several designs set before that
        // merge into one glide to the last.
        ++m_pendingVersion;
        return;
    }
    std::copy(design, design + 5, m_current);
    std::copy(design, design + 5, m_target);
    // A zero delta also makes a glide that is still running hold the new target for its remaining
    // samples.
    std::fill(std::begin(m_delta), std::end(m_delta), 0.0f);
    m_active = m_activeAfterGlide = active;
}

// Transposed direct form II with two states for each channel. s[0] takes in the old s[1], so it
// has to be updated first.
inline void SmoothedBiquad::step(float* const* channels, int count, int frame)
{
    const double b0 = m_current[0], b1 = m_current[1], b2 = m_current[2];
    const double f1 = m_current[3], f2 = m_current[4];
    for (int c = 0; c < count; ++c) {
        double* s = m_state + 2 * c;
        const double x = channels[c][frame];
        const double y = b0 * x + s[0];
        s[0] = f1 * y + b1 * x + s[1];
        s[1] = f2 * y + b2 * x;
        channels[c][frame] = float(y);
    }
}

void SmoothedBiquad::run(float* const* channels, int count, int frames)
{
    if (m_gliding) {
        for (int i = 0; i < frames; ++i) {
            // At 48 kHz the rate is about 0.00186 and the factor crosses 0 after some 960 samples;
            // aimed at 0 itself, it would only creep closer.
            m_glide += (m_glideFloor - m_glide) * m_glideRate;
            // Written as a negation so that a NaN ends the glide too. Once at 0, the factor is
            // pulled back to 0 for the rest of the block.
            if (!(m_glide >= 0.0f))
                m_glide = 0.0f;
            for (int k = 0; k < 5; ++k)
                m_current[k] = m_glide * m_delta[k] + m_target[k];
            step(channels, count, i);
        }
        // Only a finished glide installs the new flag: a band being switched off keeps filtering
        // until its transfer is unity, and is skipped from the next block on.
        if (m_glide == 0.0f) {
            std::copy(std::begin(m_target), std::end(m_target), m_current);
            m_active = m_activeAfterGlide;
            m_gliding = false;
        }
    } else {
        if (m_active)
            for (int i = 0; i < frames; ++i)
                step(channels, count, i);
        if (m_pendingVersion != m_appliedVersion) {
            m_appliedVersion = m_pendingVersion;
            // The glide starts from the coefficients in use: factor 1 reproduces the old design
            // and factor 0 leaves the target alone.
            for (int k = 0; k < 5; ++k) {
                m_target[k] = m_pending[k];
                m_delta[k] = m_current[k] - m_target[k];
            }
            m_glide = 1.0f;
            m_gliding = true;
            m_activeAfterGlide = m_pendingActive;
        }
    }
    // A decaying tail would otherwise shrink into denormal numbers, which can be very slow to
    // compute with.
    for (double& s : m_state)
        if (std::fabs(s) < 1e-15)
            s = 0.0;
}

void SmoothedBiquad::process(float* left, float* right, int frames)
{
    // These are the same state pairs process5 uses for c0 and c1, so alternating the two calls on
    // one object mixes their histories.
    float* channels[2] = {left, right};
    run(channels, 2, frames);
}

void SmoothedBiquad::process5(float* c0, float* c1, float* c2, float* c3, float* c4, int frames)
{
    float* channels[5] = {c0, c1, c2, c3, c4};
    run(channels, 5, frames);
}

// ---------------------------------------------------------------------------

void EqBand::init(float sampleRate)
{
    // The lower limit on the rate also caps the glide step at 89.376 / 32000, about 0.0028 per
    // sample.
    m_sampleRate = std::max(kMinimumRate, sampleRate);
    clear(kGlideRateTimesRate / m_sampleRate);
    set(0.5f, 1.0f, 0.0f, 7, false);
    setRamping(true);
}

void EqBand::set(float frequency, float bandwidth, float gainDb, int type, bool on)
{
    m_gainDb = clampGainDb(gainDb);
    // Near the Nyquist frequency a band's poles sit all but on the unit
    // circle, and a glide into such a design rings up without bound: held
    // below it as every formula is (frequency is a fraction of Nyquist).
    m_frequency = std::max(0.0001f, 2.0f * belowNyquist(0.5f * frequency));
    // A bandwidth of 0 would give r = -1 in the second-order designs and put the poles on the unit
    // circle. The limits correspond to a Q from 2500 down to 0.2.
    m_bandwidth = std::min(5.0f, std::max(0.0004f, bandwidth));
    m_type = type;
    float design[5];
    // Double precision matters for low corners: at frequency 0.0001, 1 - cos(theta) is about
    // 4.9e-8, less than one float step below 1.
    const bool active =
        designBand<double>(kPi * double(m_frequency), double(m_bandwidth), double(m_gainDb), type, on, design);
    apply(design, active);
}

void EqBand::magnitudeResponse(const float* frequencies, float* out, int count) const
{
    // Up to 96 kHz the curve is drawn over half the band's range.
    const bool half = m_sampleRate <= 96000.0f;
    // The factor applies to the design and to the queried points alike, so a corner at 0.5 still
    // shows at 0.5.
    const float scale = half ? 0.5f : 1.0f;
    const float pi = float(kPi);
    float c[5];
    // Designed afresh from the stored settings with the band taken as on, so the curve ignores the
    // on switch and any running glide.
    designBand<float>(pi * m_frequency * scale, m_bandwidth, m_gainDb, m_type, true, c);
    for (int i = 0; i < count; ++i) {
        const float w = pi * frequencies[i] * scale;
        const float c1 = std::cos(w), s1 = std::sin(w);
        const float c2 = std::cos(2.0f * w), s2 = std::sin(2.0f * w);
        const float nr = c[0] + c[1] * c1 + c[2] * c2, ni = -c[1] * s1 - c[2] * s2;
        const float dr = 1.0f - c[3] * c1 - c[4] * c2, di = c[3] * s1 + c[4] * s2;
        out[i] = std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    }
}

// ---------------------------------------------------------------------------

void EqGain::init(float glideRate)
{
    m_active = m_activeAfterGlide = m_pendingActive = m_gliding = false;
    m_pendingVersion = m_appliedVersion = 0;
    m_glide = 0.0f;
    m_glideRate = glideRate;
    m_glideFloor = SmoothedBiquad::kGlideFloor;
    // Ramping is off for the one call below so that 0 dB lands without a glide.
    m_ramping = false;
    setGainDb(0.0f);
    m_ramping = true;
}

void EqGain::setGainDb(float dB)
{
    m_gainDb = clampGainDb(dB);
    m_pending = std::pow(10.0f, m_gainDb / 20.0f);
    m_pendingActive = m_gainDb != 0.0f;
    if (m_ramping) {
        ++m_pendingVersion;
        return;
    }
    m_current = m_target = m_pending;
    m_delta = 0.0f;
    m_active = m_activeAfterGlide = m_pendingActive;
}

template <int Channels>
void EqGain::run(const float* const* in, float* const* out, int frames)
{
    if (m_gliding) {
        for (int i = 0; i < frames; ++i) {
            m_glide += (m_glideFloor - m_glide) * m_glideRate;
            if (!(m_glide >= 0.0f))
                m_glide = 0.0f;
            m_current = m_glide * m_delta + m_target;
            for (int c = 0; c < Channels; ++c)
                out[c][i] = in[c][i] * m_current;
        }
        if (m_glide == 0.0f) {
            m_current = m_target;
            m_active = m_activeAfterGlide;
            m_gliding = false;
        }
        // A gain set during a glide has to wait: it is taken up at the end of the first block that
        // starts without one.
        return;
    }
    for (int c = 0; c < Channels; ++c) {
        if (m_active) {
            for (int i = 0; i < frames; ++i)
                out[c][i] = in[c][i] * m_current;
        } else if (out[c] != in[c]) {
            // Without a gain to apply, separate output buffers still need the input's samples; in
            // place there is nothing to do.
            std::copy(in[c], in[c] + frames, out[c]);
        }
    }
    if (m_pendingVersion != m_appliedVersion) {
        m_appliedVersion = m_pendingVersion;
        m_target = m_pending;
        m_delta = m_current - m_target;
        m_glide = 1.0f;
        m_gliding = true;
        m_activeAfterGlide = m_pendingActive;
    }
}

void EqGain::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames)
{
    const float* in[2] = {inLeft, inRight};
    float* out[2] = {outLeft, outRight};
    run<2>(in, out, frames);
}

void EqGain::process5(const float* const in[5], float* const out[5], int frames)
{
    run<5>(in, out, frames);
}

// ---------------------------------------------------------------------------

void PeakingBiquad::set(float frequencyHz, float gainLinear, float sampleRate, bool clearState, float alphaPerSine)
{
    // Past the Nyquist frequency sin(w) turns negative and the section
    // diverges.
    const float w = belowNyquist(frequencyHz / sampleRate) * kTwoPi;
    const float alpha = alphaPerSine * std::sin(w);
    // The gain at the centre is A squared. gainLinear has to be above 0 because A also divides.
    // With gain 4 and alpha 0.5, A is 2 and b0 = (1 + 1) / (1 + 0.25) = 1.6.
    const float A = std::sqrt(gainLinear);
    const float a0 = 1.0f + alpha / A;
    b0 = (1.0f + alpha * A) / a0;
    // a1 and a2 keep the plain denominator sign and process subtracts them, unlike f1 and f2 of
    // the band designs.
    b1 = a1 = -2.0f * std::cos(w) / a0;
    b2 = (1.0f - alpha * A) / a0;
    a2 = (1.0f - alpha / A) / a0;
    // Keeping the history lets a sounding filter be retuned without restarting from silence.
    if (clearState)
        spare = w1 = w2 = 0.0f;
}

} // namespace Nox::T8
