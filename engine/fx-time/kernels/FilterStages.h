#pragma once
// Filter steps that several effects share beside the coefficient helpers of
// engine/core/EffectFormulas.h: the state-variable step driven by the sum of
// the new and the previous input, the first-order all-pass stage of the
// phasers with their corner law, and the check that tells an owner its
// states took in a value that is not finite. Header only, so owners in any
// library (the drum module's per-voice effects included) use this one copy.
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

// Whether `count` channels of a block hold a value that is not finite. The
// modulation effects pass their input through to every output, so a NaN or
// an infinity that reached their states shows here; they then clear their
// states, and the next block is finite again. x * 0 is 0 for every finite
// x and NaN for the rest, so one sum tells.
inline bool holdsNonFinite(float* const* channels, int count, int offset, int frames)
{
    float trace = 0.0f;
    for (int c = 0; c < count; ++c) {
        const float* x = channels[c] + offset;
        for (int i = 0; i < frames; ++i)
            trace += x[i] * 0.0f;
    }
    return std::isnan(trace);
}

// The phasers' corner as a step 2 pi f / rate = exp(exponent), the linear
// law their all-pass coefficients take (1 - step, or step - 1). That law
// reaches -1, an all-pass that never decays, at a step of 2 (a corner of
// rate / pi); the corners past it that only the lowest rates ask for are
// held just below it.
constexpr float kLargestCornerStep = 1.9f;
inline float phaserCornerStep(float exponent)
{
    const float step = std::exp(exponent);
    return step < kLargestCornerStep ? step : kLargestCornerStep;
}

// The phasers' corner law: the centre term ln(2 pi / rate) + 4.605 +
// (4.605 - depth) centre, where depth is K and centre is 0..1 ...
inline float phaserCentre(float depth, float centre, float inverseRate)
{
    return std::log(kTwoPi * inverseRate) + 4.605f + (4.605f - depth) * centre;
}

// ... and the all-pass coefficient 1 - the step of K shape + centre term.
inline float phaserCoefficient(float depth, float shape, float centreTerm)
{
    return 1.0f - phaserCornerStep(depth * shape + centreTerm);
}

} // namespace Nox::T8
