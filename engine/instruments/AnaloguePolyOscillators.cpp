#include "engine/instruments/AnaloguePolyOscillators.h"

#include <cmath>

namespace Nox::T8 {

namespace analoguepoly {

void addImpulse(BandLimitedRing& ring, float position, float height)
{
    if (!(position >= 0.0f))
        position = 0.0f;
    if (position > 1.0f)
        position = 1.0f;
    if (height == 1.0f)
        addUnitImpulse(ring, position);
    else if (std::fabs(height) > kImpulseFloor)
        addBandLimitedImpulse(&ring, position, height);
}

ShapeControls shapeControls(float s)
{
    if (!(s >= -1.0f))
        s = -1.0f;
    if (s > 1.99f)
        s = 1.99f;
    ShapeControls c;
    if (s < 0.0f) {
        c.V = -s;
        c.h = 1.0f;
        c.w = 0.5f;
    } else if (s < 1.0f) {
        c.V = 0.0f;
        c.h = 1.0f - s;
        c.w = 0.5f;
    } else {
        c.V = 0.0f;
        c.h = 0.0f;
        c.w = s * 0.5f;
    }
    return c;
}

} // namespace analoguepoly

using analoguepoly::addImpulse;
using analoguepoly::addUnitImpulse;
using analoguepoly::kLeak;
using analoguepoly::takeCell;

namespace {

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

} // namespace

float MorphCore::process(float a, float V, float h, float w, float& wrapAt)
{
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

float SyncCore::process(float a, float h, float w, float c)
{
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

void SyncOscillator::setPhase(float x)
{
    core.phase = x;
    core.pulse = x < w; // otherwise the first sample writes a stray edge
    core.output = analoguepoly::waveformValue(x, h, w);
}

void SyncOscillatorQuad::randomizePhases(platform::Random15& random)
{
    for (SyncCore& c : cores) {
        c.phase = float(random.next()) / 32767.0f * 0.8f + 0.1f;
        c.pulse = c.phase < w;
        c.output = analoguepoly::waveformValue(c.phase, h, w);
    }
}

} // namespace Nox::T8
