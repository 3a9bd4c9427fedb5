/*
 * Keeps a voice's oscillators consistent at the points where values enter from outside: impulses
 * are clamped and tiny ones dropped before they reach a ring, one shape value becomes three
 * controls, and a phase is always set together with the pulse flag and integrator that belong to
 * it.
 */
#include "engine/instruments/AnaloguePolyOscillators.h"

#include <cmath>

namespace Nox::T8 {

namespace analoguepoly {

void addImpulse(BandLimitedRing& ring, float position, float height)
{
    // The negated comparison also sends NaN to 0.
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
        // At s = 1 this is 0.5, joining the branch above; at 1.99 it is 0.995, so the pulse stays
        // just short of full width.
        c.w = s * 0.5f;
    }
    return c;
}

} // namespace analoguepoly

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
