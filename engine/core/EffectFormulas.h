#pragma once
// The formulas effect modules share (the drum module's per-voice effects
// included): one copy of each. All of them may run on the audio thread.
#include "engine/core/ParameterInfo.h"

#include <cmath>

namespace Nox::T8 {

constexpr float kTwoPi = 6.2831855f;

// The highest frequency a coefficient formula takes, as a fraction of the
// sample rate: a corner given in Hz (a table's 20 kHz, a user's setting) goes
// past the Nyquist frequency at low rates, where the formulas turn unstable.
constexpr float kHighestFrequencyFraction = 0.49f;

// A frequency as a fraction of the sample rate, limited to
// 0..kHighestFrequencyFraction (a NaN gives 0). Every formula that takes a
// frequency limits it through this, in the one place the formula lives.
inline float belowNyquist(float fraction)
{
    return fraction > 0.0f ? (fraction < kHighestFrequencyFraction ? fraction : kHighestFrequencyFraction) : 0.0f;
}

// One-pole coefficient of a cut-off given as a fraction of the sample rate,
// without exp(): a filter s += (x - s) * coefficient. The polynomial passes 1
// near 0.53 of the rate (the filter then lifts the top, and a loop through it
// grows) and 2 near 0.72 (the filter itself diverges), so the cut-off is
// limited below the Nyquist frequency.
inline float onePoleCoefficient(float b)
{
    b = belowNyquist(b);
    return ((b * b - b) * 17.7f + kTwoPi) * b;
}

// Frequency coefficient of a state-variable filter from 1 - cos(w) and the
// damping term m: sqrt(m^2 + 2 (1 - cos w)) - m.
inline float stateVariableCoefficient(float oneMinusCos, float m)
{
    return std::sqrt(m * m + 2.0f * oneMinusCos) - m;
}

// Frequency prewarp of the state-variable filters (w in radians per sample).
inline float prewarpFrequency(float w)
{
    return w < 2.5f ? w - 0.0416f * w * w * w : w - 0.65f;
}

// LFO rate with 1 in the middle: a = value - 0.5; linear below the middle,
// linear plus cubic above it.
inline float lfoRateCurve(float a, float linear, float cubic)
{
    return a >= 0.0f ? 1.0f + (cubic * a * a + linear) * a : 1.0f + linear * a;
}

// Index picked by a normalised value on a list of `count` entries starting
// at 0: the nearest entry to v * (count - 1), a half going up.
inline int choiceIndex(float v, int count)
{
    const int steps = count - 1;
    if (steps <= 0 || !(v > 0.0f))
        return 0;
    // In double, as the types' step rule: in float a value just below a
    // half-step boundary would round up to the next entry.
    const double scaled = double(steps) * v + 0.5;
    return scaled >= double(steps) ? steps : int(scaled);
}

} // namespace Nox::T8
