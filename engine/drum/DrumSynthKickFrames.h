#pragma once
// The kick and nine-kick layers, one frame at a time, and the slice loop
// that runs them.
//
// Audio thread; nothing here allocates.
#include "engine/drum/DrumSynth.h"

namespace Nox::T8 {

// The punch window at frequency f: 0 below 60 Hz (where it sets `low`), a
// squared rise to 1 by 100 Hz, 1 up to 750 Hz, a squared fall to 0 by
// 1125 Hz.
inline float punchWindow(float f, std::uint8_t& low)
{
    if (f < 60.0f) {
        low = 1;
        return 0.0f;
    }
    if (f < 100.0f) {
        const float w = std::min((f - 60.0f) * 0.025f, 1.0f);
        return w * w;
    }
    if (f <= 750.0f)
        return 1.0f;
    const float w = std::max(1.0f - (f - 750.0f) * 0.0026666667f, 0.0f);
    return w * w;
}

// Above 375 Hz: a weight that moves from 1 to `amount` by 750 Hz.
inline float highWeight(float f, float amount)
{
    const float b = std::min(f * 0.0026666667f - 1.0f, 1.0f);
    return b * amount + 1.0f - b;
}

// The nine-kick's punch at a frequency: the window's mid level, and for
// the nine kinds the high weight.
// Out of line: it runs only until the punch is done, and inlined it would
// crowd the frame loop.
__attribute__((noinline)) inline float ninePunch(DrumNineKickState& k, float frequency)
{
    const DrumNineKickSettings& s = k.s;
    const float a = s.nine && frequency > 375.0f ? highWeight(frequency, s.hi) : 1.0f;
    const float w = punchWindow(frequency, k.punchDone);
    return (w * s.mid + 1.0f - w) * a;
}

// ninePunch with its flat middle inline: from 100 to 375 Hz the window is
// 1 and the high weight 1, which the call would work out every frame.
inline float ninePunchAt(DrumNineKickState& k, float frequency)
{
    if (frequency >= 100.0f && frequency <= 375.0f)
        return (1.0f * k.s.mid + 1.0f - 1.0f) * 1.0f;
    return ninePunch(k, frequency);
}

// One frame of the kick layer, before its level envelope.
// Always inlined: the slice loop needs the whole frame in view.
__attribute__((always_inline)) inline float kickFrame(DrumKickState& k, float rate, float period)
{
    const DrumKickSettings& s = k.s;
    const float e = k.endIncrement * rate;
    // The sweep comes to rest where a step gives back its own increment:
    // every later step would give the same, so the frequency is kept.
    float f = k.restFrequency;
    if (k.increment != k.restIncrement) {
        f = k.increment * rate;
        if (f > e)
            f = std::max(f - fastPow(f - e, s.sweepExponent) * s.sweepCoefficient, e);
        const float increment = f * period;
        if (increment == k.increment) {
            k.restIncrement = increment;
            k.restFrequency = f;
        }
        k.increment = increment;
    }

    // Without rumble the noise, its envelope and the fade move nothing, and
    // a drive of 0 stays 0: their updates are left out.
    float fundamentalIncrement = k.increment;
    if (s.rumble > 0.0f) {
        const float n = k.rumbleNoise.read(f);
        float r = s.rumble;
        if (f < 100.0f)
            r *= 0.007f * f + 0.3f;
        r = std::max(r, 0.0f);
        if (f / e < 1.5f) {
            k.drive *= s.driveFall;
            k.rumbleEnvelope *= s.rumbleFall;
        }
        const float fade = k.fade;
        k.fade += k.fadeStep;
        if (k.fade >= 1.0f) {
            k.fade = 1.0f;
            k.fadeStep = 0.0f;
        }
        fundamentalIncrement = (k.rumbleEnvelope * r * fade * n + 1.0f) * k.increment;
    } else if (k.drive != 0.0f && f / e < 1.5f) {
        k.drive *= s.driveFall;
    }
    const float sample = k.fundamental.stepMain(fundamentalIncrement);
    // The harmonics only fall: once both are 0 they add nothing for the
    // rest of the hit, and their phases no longer matter.
    float h = 0.0f;
    if (k.harm2 != 0.0f || k.harm3 != 0.0f) {
        const float i2 = s.harmonicsTrack ? 2.0f * k.increment : 2.0f * k.endIncrement;
        const float i3 = s.harmonicsTrack ? 3.0f * k.increment : 3.0f * k.endIncrement;
        h = k.harmonics.stepPartials(i2, k.harm2, i3, k.harm3);
        k.harm2 *= s.harmonicDecay;
        k.harm3 *= s.harmonicDecay;
    }

    const float x = 1.5f * sample;
    const float d = k.drive;
    // Either drive curve is exactly x once the drive fell to 0.
    float y = x;
    if (d != 0.0f && s.plainDrive) {
        const float b = 4.708f * d * d;
        y = ((x > 0.0f ? 0.0f : b) * x + 1.0f + d * d) * x - 0.25f * b;
    } else if (d != 0.0f) {
        const float c = -6.6667f * d * d;
        y = ((x > 0.0f ? -c : c) * x + 1.0f + c) * x;
    }
    y = std::clamp(y / 1.5f, -1.0f, 1.0f) + h;

    // The weight follows the frequency alone, which settles after the sweep:
    // worked out again only when it moved.
    if (f != k.weightFrequency) {
        float weight = 1.0f;
        if (!k.lowFrequency) {
            if (f > 375.0f)
                weight = highWeight(f, s.attack);
            const float w = punchWindow(f, k.lowFrequency);
            weight *= w * s.punch + 1.0f - w;
            if (k.lowFrequency)
                weight = 1.0f;
        }
        k.weight = weight;
        k.weightFrequency = f;
    }
    const float weight = k.weight;

    // Once the blend reached 0 it stays there.
    float blend = k.blend;
    if (k.blendStep != 0.0f) {
        blend -= k.blendStep;
        if (blend < 0.0f) {
            blend = 0.0f;
            k.blendStep = 0.0f;
        }
        k.blend = blend;
    }
    return ((1.0f - blend) * weight + blend) * s.level * y;
}

// Whether the kick's frames from here on are plain: the sweep at rest, no
// rumble, drive, harmonics or blend moving, the weight worked out for the
// frequency it rests at. Then a frame is the table at the phase, through
// the clamp, times a gain that stays.
inline bool kickAtRest(const DrumKickState& k)
{
    return k.increment == k.restIncrement && !(k.s.rumble > 0.0f) && k.drive == 0.0f && k.harm2 == 0.0f &&
           k.harm3 == 0.0f && k.blendStep == 0.0f && k.weightFrequency == k.restFrequency;
}

// A slice of a kick at rest, the same as kickFrame frame by frame: the
// phase runs frame by frame, the rest four frames at a time. `out` holds
// DrumSynth::kSlice.
inline void kickRestSlice(DrumKickState& k, float* __restrict out, int frames)
{
    constexpr int kSlice = DrumSynth::kSlice;
    static_assert(kSlice % 4 == 0, "the slice is whole groups of four");
    alignas(16) float phase[kSlice];
    float x = k.fundamental.x;
    for (int i = 0; i < frames; ++i) {
        phase[i] = x;
        x += k.increment;
    }
    k.fundamental.x = x;
    const int groups = (frames + 3) / 4 * 4;
    for (int i = frames; i < groups; ++i)
        phase[i] = 0.0f;

    const __m128 gain = _mm_set1_ps(((1.0f - k.blend) * k.weight + k.blend) * k.s.level);
    const float* shapeA = DrumShapeTable::instance().shapeA();
    for (int i = 0; i < groups; i += 4) {
        const __m128 x15 = _mm_mul_ps(_mm_set1_ps(1.5f), DrumShapeTable::lookup4(shapeA, phase + i));
        // std::clamp's own comparisons, in its order; then the harmonics' 0.
        __m128 y = _mm_max_ps(_mm_set1_ps(-1.0f), _mm_div_ps(x15, _mm_set1_ps(1.5f)));
        y = _mm_add_ps(_mm_min_ps(_mm_set1_ps(1.0f), y), _mm_setzero_ps());
        _mm_storeu_ps(out + i, _mm_mul_ps(gain, y));
    }
}

// A slice of the kick's frames, at most DrumSynth::kSlice, before its level
// envelope.
inline void kickSlice(DrumKickState& k, float rate, float period, float* __restrict out, int frames)
{
    if (kickAtRest(k)) {
        kickRestSlice(k, out, frames);
        return;
    }
    for (int i = 0; i < frames; ++i)
        out[i] = kickFrame(k, rate, period);
}

// The nine-kick's envelopes and frequency one frame on: whether it still
// attacks, the body's envelope e, the attack level d and the frequency g.
__attribute__((always_inline)) inline bool nineAdvance(DrumNineKickState& k, float rate, float period, float& e,
                                                       float& d, float& g)
{
    const DrumNineKickSettings& s = k.s;
    k.t += period;
    const bool attacking = k.t < k.attackTime;
    d = 0.0f;
    e = 1.0f;
    if (attacking) {
        const float c = k.t / k.attackTime;
        const float u = 1.0f - c;
        k.noiseEnvelope = c * c;
        e = c * c * c;
        if (s.new808)
            d = k.attack * (1.0f - u * u * u * u);
        else if (s.new909)
            d = k.attack * u;
        else
            d = k.attack * (2.0f - u * u * u - u * u) * 0.5f;
    } else {
        k.noiseEnvelope *= s.noiseDecay;
        if (k.noiseEnvelope < 1e-10f)
            k.noiseEnvelope = 0.0f;
        k.pulse *= s.pulseDecay;
    }

    // The glide comes to rest where a step no longer moves it: every later
    // step gives the same, until its target or factor changes.
    if (k.frequency != k.glideRest || k.glideTarget != k.glideRestTarget || k.glideFactor != k.glideRestFactor) {
        const float before = k.frequency;
        k.frequency += (k.glideTarget - k.frequency) * k.glideFactor;
        if (k.frequency == before) {
            k.glideRest = before;
            k.glideRestTarget = k.glideTarget;
            k.glideRestFactor = k.glideFactor;
        }
    }
    if (attacking) {
        g = s.startFrequency;
    } else {
        g = k.increment * rate;
        if (g > k.frequency)
            g = std::max(g - fastPow(g - k.frequency, s.sweepExponent) * s.sweepCoefficient, k.frequency);
        else
            g = k.frequency; // a glide upwards: the sweep never stays below its target
    }
    k.increment = g * period;
    return attacking;
}

// The punch factor at the frequency just reached, while the punch lasts.
// A function of the frequency alone: worked out again only when it moved.
__attribute__((always_inline)) inline float ninePunchFactor(DrumNineKickState& k, float rate)
{
    const float f = k.increment * rate;
    if (f != k.punchFrequency) {
        k.punch = ninePunchAt(k, f);
        k.punchFrequency = f;
    }
    return k.punch;
}

// The noise attack through its filter, or 0 once its envelope ended.
__attribute__((always_inline)) inline float nineNoise(DrumNineKickState& k, bool attacking)
{
    // Past the attack the noise envelope only falls: once it reached 0
    // the noise and its filter add nothing for the rest of the hit.
    float z = 0.0f;
    if (attacking || k.noiseEnvelope != 0.0f) {
        float noise = 0.0f;
        if (k.bandFrames > 0) {
            const int at = int(k.position);
            const float f = k.position - float(at);
            const int next = at + 1 < k.bandFrames ? at + 1 : 0;
            noise = ((1.0f - f) * float(k.band[2 * at]) + f * float(k.band[2 * next])) * (1.0f / 32768.0f);
            k.position += 1.2f;
            if (k.position >= float(k.bandFrames))
                k.position -= float(k.bandFrames);
        }
        z = 4.0f * k.s.noiseLevel * noise + k.pulse;
        float unused = 0.0f;
        k.noiseFilter.process(z, unused, true);
    }
    return z;
}

// One frame of the nine-kick layer, before its level envelope.
__attribute__((always_inline)) inline float nineKickFrame(DrumNineKickState& k, float rate, float period)
{
    const DrumNineKickSettings& s = k.s;
    float e = 1.0f;
    float d = 0.0f;
    float g = 0.0f;
    const bool attacking = nineAdvance(k, rate, period, e, d, g);

    const DrumShapeTable& table = DrumShapeTable::instance();
    float o = 0.0f;
    if (!s.nine) {
        if (!attacking) {
            const float m = table.a(k.phase);
            k.phase += k.increment;
            float u = 1.0f;
            if (!k.halfWave) {
                if (m < 0.0f) {
                    k.halfWave = 1;
                    o = m;
                } else {
                    const float v = k.startNormaliser;
                    o = (v * v * m + 1.0f - v * m) * m;
                    u = 1.0f - v * m;
                }
            } else {
                o = m;
            }
            o += (k.driveClip.process(k.triangle.step(g)) - m) * k.alpha * u;
            k.alpha *= s.alphaDecay;
        }
    } else {
        const float c = k.driveClip.process(k.triangle.step(g));
        const float m = table.a(k.phase);
        k.phase += k.increment;
        o = m + (c - m) * k.alpha;
        k.alpha *= s.alphaDecay;
    }

    float sample;
    if (!s.nine && attacking) {
        sample = d * s.body;
    } else {
        if (!k.punchDone)
            o *= ninePunchFactor(k, rate);
        const float z = nineNoise(k, attacking);
        sample = e * s.body * o + z * k.noiseEnvelope;
    }
    sample = k.postClip.process(sample);
    const float out = (k.hiEnvelope * s.hi + 1.0f) * k.outputGain * sample;
    k.hiEnvelope *= s.pulseDecay;
    return out;
}

// Whether the nine-kick's frames from here on are past the attack and the
// noise, with the glide at rest and a sweep that gives back its increment.
inline bool nineAtRest(const DrumNineKickState& k, float rate, float period)
{
    return !(k.t < k.attackTime) && k.noiseEnvelope == 0.0f && k.frequency == k.glideRest &&
           k.glideTarget == k.glideRestTarget && k.glideFactor == k.glideRestFactor &&
           !(k.increment * rate > k.frequency) && k.frequency * period == k.increment;
}

// A slice of the nine kinds' frames, at most DrumSynth::kSlice, the same
// as nineKickFrame frame by frame. The recurrences run frame by frame and
// leave what each frame needs; the shapes, clippers and products after
// them have no state and run four frames at a time. `out` holds kSlice.
inline void nineKindSlice(DrumNineKickState& k, float rate, float period, float* __restrict out, int frames)
{
    constexpr int kSlice = DrumSynth::kSlice;
    static_assert(kSlice % 4 == 0, "the slice is whole groups of four");
    const DrumNineKickSettings& s = k.s;
    alignas(16) float triangle[kSlice];
    alignas(16) float phase[kSlice];
    alignas(16) float alpha[kSlice];
    alignas(16) float punch[kSlice];
    alignas(16) float body[kSlice];
    alignas(16) float noise[kSlice];
    alignas(16) float high[kSlice];
    if (nineAtRest(k, rate, period)) {
        // Past the attack and the noise, with the glide and the sweep at
        // rest: the frequency, the punch and the body stay as they are and
        // the noise adds 0. Only the phases and envelopes move.
        const float p = k.punchDone ? 1.0f : ninePunchFactor(k, rate);
        const float step = k.frequency * k.triangle.increment;
        float t = k.t;
        float pulse = k.pulse;
        float triangleAt = k.triangle.phase;
        float at = k.phase;
        float a = k.alpha;
        float hi = k.hiEnvelope;
        for (int i = 0; i < frames; ++i) {
            t += period;
            pulse *= s.pulseDecay;
            triangle[i] = triangleAt;
            triangleAt += step;
            if (triangleAt >= DrumTriangleLfo::kTwoPi)
                triangleAt = std::fmod(triangleAt, DrumTriangleLfo::kTwoPi);
            phase[i] = at;
            at += k.increment;
            alpha[i] = a;
            a *= s.alphaDecay;
            punch[i] = p;
            body[i] = s.body;
            noise[i] = 0.0f;
            high[i] = (hi * s.hi + 1.0f) * k.outputGain;
            hi *= s.pulseDecay;
        }
        k.t = t;
        k.pulse = pulse;
        k.triangle.phase = triangleAt;
        k.phase = at;
        k.alpha = a;
        k.hiEnvelope = hi;
    } else {
        for (int i = 0; i < frames; ++i) {
            float e = 1.0f;
            float d = 0.0f;
            float g = 0.0f;
            const bool attacking = nineAdvance(k, rate, period, e, d, g);
            triangle[i] = k.triangle.phase;
            k.triangle.advance(g);
            phase[i] = k.phase;
            k.phase += k.increment;
            alpha[i] = k.alpha;
            k.alpha *= s.alphaDecay;
            // Times 1 once the punch is done: the product is the same.
            punch[i] = k.punchDone ? 1.0f : ninePunchFactor(k, rate);
            const float z = nineNoise(k, attacking);
            body[i] = e * s.body;
            noise[i] = z * k.noiseEnvelope;
            high[i] = (k.hiEnvelope * s.hi + 1.0f) * k.outputGain;
            k.hiEnvelope *= s.pulseDecay;
        }
    }
    const int groups = (frames + 3) / 4 * 4;
    for (int i = frames; i < groups; ++i)
        triangle[i] = phase[i] = alpha[i] = punch[i] = body[i] = noise[i] = high[i] = 0.0f;

    const float* shapeA = DrumShapeTable::instance().shapeA();
    for (int i = 0; i < groups; i += 4) {
        const __m128 c = k.driveClip.process4(DrumTriangleLfo::shape4(_mm_load_ps(triangle + i)));
        const __m128 m = DrumShapeTable::lookup4(shapeA, phase + i);
        __m128 o = _mm_add_ps(m, _mm_mul_ps(_mm_sub_ps(c, m), _mm_load_ps(alpha + i)));
        o = _mm_mul_ps(o, _mm_load_ps(punch + i));
        const __m128 sample = _mm_add_ps(_mm_mul_ps(_mm_load_ps(body + i), o), _mm_load_ps(noise + i));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_load_ps(high + i), k.postClip.process4(sample)));
    }
}

// A slice of a layer's frames, at most DrumSynth::kSlice, before its level
// envelope. The output is the caller's own scratch, so no write to it can
// change the state: the state stays in registers across the frames.
template <class State, class Frame>
void layerSlice(State& state, float* __restrict out, int frames, Frame frame)
{
    for (int i = 0; i < frames; ++i)
        out[i] = frame(state);
}

} // namespace Nox::T8
