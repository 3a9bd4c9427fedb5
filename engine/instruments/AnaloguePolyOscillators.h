#pragma once
// The analogue polysynth's oscillators. Every discontinuity (wrap, pulse
// edge, sync reset) lands as a band-limited impulse at its sub-sample
// position in a correction ring; leaky integrators of the rings give saw,
// pulse, square and triangle shapes. Oscillator 1 morphs triangle -> saw ->
// square -> narrow pulse; oscillator 2 morphs noise -> saw -> square -> pulse
// and can be hard-synced to oscillator 1.
//
// Threads: audio thread; plain values, no allocation, no lock.
#include "engine/core/DspHelpers.h"
#include "platform/os/Random.h"

#include <cmath>

namespace Nox::T8 {

namespace analoguepoly {

// Impulses at or below this magnitude are dropped.
constexpr float kImpulseFloor = 0.001f;
// The integrators' leak, times the increment: keeps them free of drift.
constexpr float kLeak = 0.1f;

// Takes the ring's current cell, clears it and moves the head on.
inline float takeCell(BandLimitedRing& ring)
{
    const float m = ring.samples[ring.head];
    ring.samples[ring.head] = 0.0f;
    ring.head = (ring.head + 1) & (kImpulseTaps - 1);
    return m;
}

inline void addUnitImpulse(BandLimitedRing& ring, float position)
{
    addBandLimitedImpulse(&ring, position, 1.0f);
}

// Clamps the position into [0, 1]; a height of exactly 1 goes as a unit
// impulse, others only above the floor.
void addImpulse(BandLimitedRing& ring, float position, float height);

// The shape controls from a shape value s (clamped to [-1, 1.99]).
struct ShapeControls
{
    float V = 0.0f; // triangle (oscillator 1) or noise (oscillator 2) mix
    float h = 1.0f; // saw share
    float w = 0.5f; // pulse-width threshold
};
ShapeControls shapeControls(float s);

// The saw/pulse mix at phase x, as the integrator would hold it.
inline float waveformValue(float x, float h, float w)
{
    const float b = x >= w ? -0.5f : 0.5f;
    return (0.5f - x - b) * h + b;
}

} // namespace analoguepoly

// One sub-oscillator of oscillator 1.
struct MorphCore
{
    BandLimitedRing triangleRing;
    BandLimitedRing mainRing;
    float phase = 0.0f;
    bool pulse = false;
    bool half = false;
    float triangle = -2.24575f;
    float output = 0.681337f;

    // One sample; wrapAt receives the sub-sample position of a wrap or -1.
    inline float process(float a, float V, float h, float w, float& wrapAt);
};

struct MorphOscillator
{
    MorphCore core;
    float V = 0.0f, h = 1.0f, w = 0.5f;

    void setShape(float s)
    {
        const analoguepoly::ShapeControls c = analoguepoly::shapeControls(s);
        V = c.V; h = c.h; w = c.w;
    }
    __attribute__((always_inline)) float process(float a, float& wrapAt) { return core.process(a, V, h, w, wrapAt); }
};

struct MorphOscillatorQuad
{
    MorphCore cores[4];
    float V = 0.0f, h = 1.0f, w = 0.5f;

    void setShape(float s)
    {
        const analoguepoly::ShapeControls c = analoguepoly::shapeControls(s);
        V = c.V; h = c.h; w = c.w;
    }
    float process(const float* a, float* wrapAt)
    {
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
            sum += cores[i].process(a[i], V, h, w, wrapAt[i]);
        return sum;
    }
};

// One sub-oscillator of oscillator 2 (no triangle).
struct SyncCore
{
    BandLimitedRing ring;
    float phase = 0.0f;
    bool pulse = false;
    float output = 0.0f;

    // Integrated saw/pulse, reset by the master's wrap at c (-1 none).
    inline float process(float a, float h, float w, float c);
};

// The interpolated sample-and-hold noise of oscillator 2.
struct HeldNoise
{
    float phase = 1.0f;
    float increment = 0.0f;
    float previous = 0.0f;
    float current = 0.0f;

    float process(float n)
    {
        phase += increment;
        if (phase >= 1.0f) {
            previous = current;
            current = n;
            // Below 20 kHz a sample holds more than one whole cycle.
            phase -= std::floor(phase);
        }
        return (current - previous) * phase + previous;
    }
};

struct SyncOscillator
{
    SyncCore core;
    HeldNoise noise;
    float N = 0.0f, h = 1.0f, w = 0.5f;

    void setShape(float s)
    {
        const analoguepoly::ShapeControls c = analoguepoly::shapeControls(s);
        N = c.V; h = c.h; w = c.w;
    }
    // Sets the phase and the integrator to the waveform there.
    void setPhase(float x);
    __attribute__((always_inline)) float process(float a, float n, float c)
    {
        const float o = core.process(a, h, w, c);
        const float q = noise.process(n);
        return o + (q - o) * N;
    }
};

struct SyncOscillatorQuad
{
    SyncCore cores[4];
    HeldNoise noise;
    float N = 0.0f, h = 1.0f, w = 0.5f;

    void setShape(float s)
    {
        const analoguepoly::ShapeControls c = analoguepoly::shapeControls(s);
        N = c.V; h = c.h; w = c.w;
    }
    // Every sub-phase into [0.1, 0.9] from a 15-bit generator (the voice's).
    void randomizePhases(platform::Random15& random);
    float process(const float* a, float n, const float* c)
    {
        float o[4];
        for (int i = 0; i < 4; ++i)
            o[i] = cores[i].process(a[i], h, w, c[i]);
        const float q = noise.process(n);
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
            sum += o[i] + (q - o[i]) * N;
        return sum;
    }
};

// The per-sample kernels, inline so the voice's render loop holds them (the
// compiler would otherwise keep them as calls: the loop is long).

namespace analoguepoly {

// The wrap: a skipped pulse edge first, then the unit impulse at the new
// phase. Answers the new phase.
inline float wrap(BandLimitedRing& ring, float phase, float a, float h, float w, bool pulse)
{
    if (pulse && h < 1.0f)
        addImpulse(ring, (phase - w) / a, h - 1.0f);
    phase -= 1.0f;
    addUnitImpulse(ring, phase / a);
    return phase;
}

inline void pulseEdge(BandLimitedRing& ring, float phase, float a, float h, float w, bool& pulse)
{
    if (pulse == (phase >= w)) {
        addImpulse(ring, (phase - w) / a, pulse ? h - 1.0f : 1.0f - h);
        pulse = !pulse;
    }
}

} // namespace analoguepoly

__attribute__((always_inline)) inline float MorphCore::process(float a, float V, float h, float w, float& wrapAt)
{
    using namespace analoguepoly;
    wrapAt = -1.0f;
    phase += a;
    if (phase >= 1.0f) {
        wrapAt = (1.0f - phase + a) / a;
        phase = wrap(mainRing, phase, a, h, w, pulse);
        addImpulse(triangleRing, phase / a, 6.0f);
        pulse = true;
        half = true;
    }
    pulseEdge(mainRing, phase, a, h, w, pulse);
    if (phase >= 0.5f && half) {
        addImpulse(triangleRing, (phase - 0.5f) / a, -6.0f);
        half = false;
    }
    const float t = takeCell(triangleRing);
    triangle = triangle + t - a * triangle;
    const float m = takeCell(mainRing);
    output = output + (m - a * h) * (1.0f - V) - V * triangle * a - kLeak * a * output;
    return output;
}

__attribute__((always_inline)) inline float SyncCore::process(float a, float h, float w, float c)
{
    using namespace analoguepoly;
    if (c > -1.0f) {
        float e = phase + a * c;
        if (e >= 1.0f) {
            e = wrap(ring, e, a, h, w, pulse);
            pulse = true;
        }
        pulseEdge(ring, e, a, h, w, pulse);
        const float g = 0.5f - ((1.0f - h) * (pulse ? 0.5f : -0.5f) + (0.5f - e) * h);
        addImpulse(ring, 1.0f - c, g);
        pulse = true;
        phase = (1.0f - c) * a;
    } else {
        phase += a;
    }
    if (phase >= 1.0f) {
        phase = wrap(ring, phase, a, h, w, pulse);
        pulse = true;
    }
    pulseEdge(ring, phase, a, h, w, pulse);
    const float m = takeCell(ring);
    output = output + m - a * h - kLeak * a * output;
    return output;
}

} // namespace Nox::T8
