#pragma once
// Filter steps that several effects share beside the coefficient helpers of
// engine/core/EffectFormulas.h: the state-variable step driven by the sum of
// the new and the previous input, and the first-order all-pass stage of the
// phasers with their corner law. Header only, so owners in any library
// (the drum module's per-voice effects included) use this one copy.
#include "engine/core/EffectFormulas.h"

#include <cmath>

namespace Nox::T8 {

// One state-variable step. `held` is the previous input plus the caller's
// offset (which keeps the states off denormals); answers the high-pass.
inline float stateVariableStep(float x, float& held, float& low, float& band, float f1, float f2, float damping,
                               float offset)
{
    const float high = x + held - low - damping * band;
    band += f1 * high;
    low += f2 * band;
    held = x + offset;
    return high;
}

// First-order all-pass stage y = a (y' - x) + x', with x' and y' the
// stage's previous input and output, updated here.
inline float allPassStage(float x, float& previousIn, float& previousOut, float a)
{
    const float y = a * (previousOut - x) + previousIn;
    previousIn = x;
    previousOut = y;
    return y;
}

// The phasers' corner law: the centre term ln(2 pi / rate) + 4.605 +
// (4.605 - depth) centre, where depth is K and centre is 0..1 ...
inline float phaserCentre(float depth, float centre, float inverseRate)
{
    return std::log(kTwoPi * inverseRate) + 4.605f + (4.605f - depth) * centre;
}

// ... and the all-pass coefficient 1 - exp(K shape + centre term).
inline float phaserCoefficient(float depth, float shape, float centreTerm)
{
    return 1.0f - std::exp(depth * shape + centreTerm);
}

} // namespace Nox::T8
