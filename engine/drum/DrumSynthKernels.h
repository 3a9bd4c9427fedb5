#pragma once
// The per-sample kernels the drum synthesizer's layers are built from: two
// waveform tables with an interpolated lookup, a fast power function, a
// four-stage ladder filter with six taps and its own cutoff envelope, a
// biquad, two saturators, a three-phase table oscillator, a triangle
// oscillator, a looping sample reader and two noise sources.
//
// Every kernel works on plain state owned by the voice layer that uses it
// and none allocates, so any of them may run on the audio thread. The shape
// tables are built once, on first use of DrumShapeTable::instance(); the
// module asks for them at construction so the audio thread only reads them.
// Single-precision float throughout unless a step says otherwise.
#include "platform/os/Random.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

namespace Nox::T8 {

// Two tables of one period each: shape A, a smooth sine-like wave that runs
// negative first with its extremes slightly before the quarter points, and
// shape B, its cube.
class DrumShapeTable
{
public:
    static constexpr int kPoints = 10000;

    // Inline, so the per-sample lookups pay a guard test, not a call.
    static const DrumShapeTable& instance()
    {
        static const DrumShapeTable table;
        return table;
    }

    const float* shapeA() const { return m_a; }
    const float* shapeB() const { return m_b; }

    // Linear interpolation at phase (periods, at or above 0; callers keep
    // it small, see DrumPhaseOscillator::wrap).
    static float lookup(const float* table, float phase)
    {
        const float scaled = float(kPoints) * phase;
        int i = int(scaled);
        const float f = scaled - float(i);
        if (unsigned(i) >= unsigned(kPoints)) { // mostly within the first period
            i %= kPoints;
            if (i < 0) // a negative phase must not index before the table
                i += kPoints;
        }
        const int next = i + 1 == kPoints ? 0 : i + 1;
        return (1.0f - f) * table[i] + f * table[next];
    }
    // lookup at four phases, the same operations lane by lane.
    static __m128 lookup4(const float* table, const float* phase)
    {
        const __m128 scaled = _mm_mul_ps(_mm_set1_ps(float(kPoints)), _mm_loadu_ps(phase));
        const __m128i whole = _mm_cvttps_epi32(scaled);
        const __m128 f = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
        alignas(16) std::int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), whole);
        const auto at = [&](int lane) {
            int i = index[lane];
            if (unsigned(i) >= unsigned(kPoints)) {
                i %= kPoints;
                if (i < 0)
                    i += kPoints;
            }
            return i;
        };
        const int i0 = at(0), i1 = at(1), i2 = at(2), i3 = at(3);
        const auto after = [](int i) { return i + 1 == kPoints ? 0 : i + 1; };
        // Built in registers by unpacking: four stores read back as one
        // would stall.
        const auto gather = [table](int a, int b, int c, int d) {
            return _mm_movelh_ps(_mm_unpacklo_ps(_mm_load_ss(table + a), _mm_load_ss(table + b)),
                                 _mm_unpacklo_ps(_mm_load_ss(table + c), _mm_load_ss(table + d)));
        };
        const __m128 here = gather(i0, i1, i2, i3);
        const __m128 next = gather(after(i0), after(i1), after(i2), after(i3));
        return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), f), here), _mm_mul_ps(f, next));
    }
    float a(float phase) const { return lookup(m_a, phase); }
    float b(float phase) const { return lookup(m_b, phase); }

private:
    DrumShapeTable();

    float m_a[kPoints];
    float m_b[kPoints];
};

// (1 - m) A(phase) + m B(phase).
inline float shapeMorph(float phase, float morph)
{
    const DrumShapeTable& t = DrumShapeTable::instance();
    return (1.0f - morph) * t.a(phase) + morph * t.b(phase);
}

// (1 - m) A(phase) + m s, where s follows white noise from the engine's
// 15-bit generator through a one-pole smoother with coefficient c.
inline float noiseMorph(float phase, float morph, float& state, float coefficient)
{
    const float r = float(platform::random15());
    const float n = (r * 3.0518509e-05f - 0.5f) + (r * 3.0518509e-05f - 0.5f);
    state = state + coefficient * (n - state);
    return (1.0f - morph) * DrumShapeTable::instance().a(phase) + morph * state;
}

// x^p for x above 0 from the float's bit pattern: an approximate log2, the
// product, an approximate exp2.
inline float fastPow(float x, float p)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const float v = float(bits) * 1.1920928955078125e-07f; // 2^-23
    const std::uint32_t mantissaBits = (bits & 0x007FFFFFu) | 0x3F000000u;
    float mx = 0.0f;
    std::memcpy(&mx, &mantissaBits, sizeof mx);
    const float l = v - 124.22552f - 1.4980303f * mx - 1.72588f / (0.35208872f + mx);
    const float q = p * l;
    const float offset = q < 0.0f ? 1.0f : 0.0f;
    // Beyond 2^128 the result is infinite anyway; the bound keeps the
    // integer conversion below from overflowing (and catches NaN).
    const float c = q > -126.0f ? (q < 128.0f ? q : 128.0f) : -126.0f;
    const float z = c - std::trunc(c) + offset;
    const std::int32_t out =
        std::int32_t(8388608.0f * (c + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z));
    float result = 0.0f;
    std::memcpy(&result, &out, sizeof result);
    return result;
}

// Four trapezoidal one-pole stages with resonance feedback and a soft
// input stage; six taps; a cutoff envelope of its own.
struct DrumLadderFilter
{
    static constexpr float kInputGain = 0.316637f;

    struct Channel
    {
        float s[4] = {};
        float previousInput = 0.0f;
        float bandPass = 0.0f; // s4 - s2
        float highPass = 0.0f; // s1 - u
    };

    float logCutoff = 0.0f;
    float resonance = 0.0f;
    float inputGain = kInputGain;
    int tap = 0;
    std::uint8_t mono = 0;
    Channel channel[2];
    float k = 0.0f;
    float g = 0.0f;
    float cutoff = 0.0f; // o of the last coefficient update, at most 0.5
    float rate = 1.0f;
    float inverseRate = 1.0f;
    float envelope = 1.0f;
    int envelopeTarget = 1;
    float envelopeCoefficient = 0.0f;
    float envelopeDepth = 0.0f;
    float mix = 1.0f;
    float offset = 1e-8f;

    // rate: the sample rate or half of it, as the layer says. cutoff 0..1
    // puts the corner at e^(8 cutoff + 3.1514) Hz relative to the rate.
    void setup(float rate, int tap, float cutoff, float resonance, float envelopeTime, float envelopeDepth,
               bool mono, float mix);
    // Once per sample or once per eight, always after setup.
    void updateCoefficients()
    {
        const float e = std::exp(envelopeDepth * envelope + logCutoff);
        const float o = e < 0.5f ? e : 0.5f;
        cutoff = o;
        g = ((1.0f - o) * 0.8f + 1.0f) * o;
        const float t = (o - 0.366f) * (o - 0.366f);
        k = ((20.0f * t + 7.0f) * t + 2.5f) * (1.0f - o) * resonance;
    }
    // Filters one frame in place; the envelope moves only when advance is set.
    void process(float& left, float& right, bool advance)
    {
        if (advance) {
            const float target = envelopeTarget ? 0.5f : 0.0f;
            if (envelope > 0.0007256f)
                envelopeTarget = 0;
            envelope += (target - envelope) * envelopeCoefficient;
        }
        left = processChannel(channel[0], left);
        if (!mono)
            right = processChannel(channel[1], right);
        offset = -offset;
        if (envelope < 1e-8f)
            envelope = 0.0f;
    }

private:
    float processChannel(Channel& c, float x)
    {
        float u = x * inputGain + offset + 1e-8f - k * c.s[3];
        if (std::fabs(u) >= 2.0f)
            u = u < 0.0f ? -2.0f : 2.0f;
        u = u - 0.083333f * u * u * u;
        const float s1 = c.s[0] + g * (u + c.previousInput - 2.0f * c.s[0]);
        const float s2 = c.s[1] + g * (s1 + c.s[0] - 2.0f * c.s[1]);
        const float s3 = c.s[2] + g * (s2 + c.s[1] - 2.0f * c.s[2]);
        const float s4 = c.s[3] + g * (s3 + c.s[2] - 2.0f * c.s[3]);
        c.s[0] = s1;
        c.s[1] = s2;
        c.s[2] = s3;
        c.s[3] = s4;
        c.previousInput = u;
        c.bandPass = s4 - s2;
        c.highPass = s1 - u;
        float out = s4;
        switch (tap) {
        case 1: out = s3; break;
        case 2: out = s2; break;
        case 3: out = s1; break;
        case 4: out = c.bandPass; break;
        case 5: out = c.highPass; break;
        default: break;
        }
        return (1.0f - mix) * x + mix * out;
    }
};

// A second-order section in direct form II.
struct DrumBiquad
{
    enum Type { kLowPass = 1, kHighPass = 2, kFirstOrderHighPass = 3 };

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float w1[2] = {};
    float w2[2] = {};

    // resonance r gives Q = 10 r + 0.5. Clears both channels' delays.
    void design(int type, float frequency, float resonance, float sampleRate);
    float process(float x, int channel = 0)
    {
        const float w = x - a1 * w1[channel] - a2 * w2[channel];
        const float y = b0 * w + b1 * w1[channel] + b2 * w2[channel];
        w2[channel] = w1[channel];
        w1[channel] = w;
        return y;
    }
};

// A straight line of slope g (gp above 0, gn below) that bends into the
// clip level 1 over a knee of half-width h.
struct DrumKneeClipper
{
    float gp = 1.0f;
    float gn = 1.0f;
    float h = 0.1f;
    float c2 = -2.5f;
    float c1 = 5.5f;
    float c0 = -2.025f;

    void setup(float positiveGain, float negativeGain, float knee)
    {
        gp = positiveGain;
        gn = negativeGain;
        h = knee > 1e-6f ? knee : 1e-6f; // the coefficients divide by it
        c2 = -0.25f / h;
        c1 = (1.0f / h + 1.0f) * 0.5f;
        c0 = (2.0f - h - 1.0f / h) * 0.25f;
    }
    float process(float x) const
    {
        const float gain = x >= 0.0f ? gp : gn;
        const float s = x >= 0.0f ? 1.0f : -1.0f;
        const float d = std::fabs(gain * x);
        if (d > 1.0f + h)
            return s;
        if (d > 1.0f - h)
            return s * ((c2 * d + c1) * d + c0);
        return gain * x;
    }
    // process on four values, the same operations lane by lane.
    __m128 process4(__m128 x) const
    {
        const __m128 positive = _mm_cmpge_ps(x, _mm_setzero_ps());
        const __m128 gain = _mm_or_ps(_mm_and_ps(positive, _mm_set1_ps(gp)), _mm_andnot_ps(positive, _mm_set1_ps(gn)));
        const __m128 s = _mm_or_ps(_mm_and_ps(positive, _mm_set1_ps(1.0f)), _mm_andnot_ps(positive, _mm_set1_ps(-1.0f)));
        const __m128 linear = _mm_mul_ps(gain, x);
        const __m128 d = _mm_andnot_ps(_mm_set1_ps(-0.0f), linear);
        const __m128 knee = _mm_mul_ps(
            s, _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(c2), d), _mm_set1_ps(c1)), d), _mm_set1_ps(c0)));
        const __m128 top = _mm_cmpgt_ps(d, _mm_set1_ps(1.0f + h));
        const __m128 bend = _mm_cmpgt_ps(d, _mm_set1_ps(1.0f - h));
        const __m128 below = _mm_or_ps(_mm_and_ps(bend, knee), _mm_andnot_ps(bend, linear));
        return _mm_or_ps(_mm_and_ps(top, s), _mm_andnot_ps(top, below));
    }
};

// A cubic soft saturation around a gain held elsewhere; drive 0 passes the
// input (clamped to -1..1).
struct DrumCubicShaper
{
    static float process(const float* gain, float x, float drive)
    {
        const float p = gain ? *gain : 1.0f;
        const float c = -6.6667f * drive * drive;
        float y;
        if (p == 0.0f) {
            y = (1.0f + c) * x; // the limit as the gain goes to 0
        } else {
            const float xp = p * x;
            y = (1.0f + c + xp * (xp > 0.0f ? -c : c)) * xp / p;
        }
        return y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
    }
};

// Three table phases: x is the main tone, y and z two partials mixed in.
struct DrumPhaseOscillator
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    // Once per block, before the first step: keeps the phases small.
    void wrap()
    {
        x -= std::floor(x);
        y -= std::floor(y);
        z -= std::floor(z);
    }
    // A(x) before the step; partials receives ay A(y) + az A(z).
    float step(float ix, float iy, float ay, float iz, float az, float& partials)
    {
        partials = stepPartials(iy, ay, iz, az);
        return stepMain(ix);
    }
    // The main tone alone: A(x) before the step; y and z stay.
    float stepMain(float ix)
    {
        const float r0 = DrumShapeTable::instance().a(x);
        x += ix;
        return r0;
    }
    // The partials alone: ay A(y) + az A(z) before the step; x stays.
    float stepPartials(float iy, float ay, float iz, float az)
    {
        const DrumShapeTable& t = DrumShapeTable::instance();
        const float r1 = t.a(y);
        const float r2 = t.a(z);
        y += iy;
        z += iz;
        return ay * r1 + az * r2;
    }
};

struct DrumTriangleLfo
{
    static constexpr float kTwoPi = 6.28318530718f;

    float phase = 0.0f; // radians
    float increment = kTwoPi / 44100.0f;
    float referenceFrequency = 440.0f;
    float sampleRate = 44100.0f;

    void setSampleRate(float rate)
    {
        sampleRate = rate > 0.0f ? rate : 44100.0f;
        increment = kTwoPi / sampleRate;
    }
    // The wave at a phase: -1 at 0, +1 at pi.
    static float shape(float at) { return 2.0f * std::fabs(at / 3.14159265359f - 1.0f) - 1.0f; }
    // shape at four phases, the same operations lane by lane.
    static __m128 shape4(__m128 at)
    {
        const __m128 u = _mm_sub_ps(_mm_div_ps(at, _mm_set1_ps(3.14159265359f)), _mm_set1_ps(1.0f));
        return _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), _mm_andnot_ps(_mm_set1_ps(-0.0f), u)), _mm_set1_ps(1.0f));
    }
    // The output of the phase before the step.
    float step(float frequency)
    {
        const float out = shape(phase);
        advance(frequency);
        return out;
    }
    void advance(float frequency)
    {
        phase += frequency * increment;
        if (phase >= kTwoPi)
            phase = std::fmod(phase, kTwoPi); // as often as needed, at once
    }
};

// Plays 16-bit mono frames in a loop at rate / 100 times their natural rate.
struct DrumSampleReader
{
    float position = 0.0f;
    int length = 0;
    const std::int16_t* frames = nullptr;

    void start(const std::int16_t* data, int frameCount)
    {
        frames = frameCount > 0 ? data : nullptr;
        length = frames ? frameCount : 0;
        position = 0.0f;
    }
    float read(float rate)
    {
        if (!frames)
            return 0.0f;
        const int i = int(position);
        const float f = position - float(i);
        constexpr float kScale = 1.0f / 32768.0f;
        float value = 0.0f;
        if (i >= 0 && i < length - 1)
            value = ((1.0f - f) * float(frames[i]) + f * float(frames[i + 1])) * kScale;
        else if (i == length - 1)
            value = ((1.0f - f) * float(frames[i]) + f * float(frames[0])) * kScale;
        position += 0.01f * rate;
        if (position >= float(length))
            position -= float(length);
        return value;
    }
};

// Moves a read position on by `step` frames. Past `end`, a loop of `length`
// frames wraps it (at once, however far it went); a one-shot stops.
inline void advanceRead(float& position, float step, float end, int length, bool loops, std::uint8_t& stopped)
{
    position += step;
    if (position >= end) {
        if (loops) {
            position -= float(length);
            if (position >= float(length))
                position = std::fmod(position, float(length));
        } else {
            stopped = 1;
        }
    }
}

// A 16-bit linear congruential noise source, -1 to just under +1.
struct Lcg16
{
    std::uint16_t multiplier = 13709;
    std::uint16_t increment = 13849;
    std::uint16_t value = 0;

    float next()
    {
        value = std::uint16_t(std::uint32_t(value) * multiplier + increment);
        return float(value) * 3.0518044e-05f - 1.0f;
    }
};

} // namespace Nox::T8
