/*
 * Works out how far, in beats, a note is moved off the straight grid. noteOffset takes the chosen
 * shape's value from offsetAt and scales it by the depth, and table does the same for the sixteen
 * sixteenths of a bar. The master groove and the two curves find their place in the bar through
 * barStep, the swing shapes use a ramp over their swing unit, and the random shape ignores the
 * time. The setters store mode, depth and bar length in separate atomics.
 */
#include "engine/sequencers/SequencerGroove.h"

#include "engine/core/EventQueue.h"
#include "engine/core/SequencerSupport.h"
#include "platform/os/Random.h"

#include <cmath>

namespace Nox::T8 {

namespace {

constexpr int kCurveLength = 32;
constexpr float kCurveScale = 0.2f;
const float kLaidBackCurve[kCurveLength] = {0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.2f, 0.0f, 0.2f,  0.4f, 0.3f, 0.15f,
                                       0.25f, 0.3f, 0.2f, 0.0f, 0.2f,  0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.1f,
                                       0.0f, 0.2f,  0.4f, 0.3f, 0.15f, 0.25f, 0.3f, 0.1f, 0.0f, 0.2f};
const float kAheadCurve[kCurveLength] = {0.4f, 0.35f, 0.1f, 0.3f, 0.3f, 0.3f,  0.2f, 0.3f, 0.2f, 0.3f,  0.1f,
                                    0.3f, 0.3f,  0.35f, 0.2f, 0.3f, 0.4f,  0.35f, 0.1f, 0.3f, 0.3f, 0.3f,
                                    0.2f, 0.3f,  0.2f, 0.3f,  0.1f, 0.3f, 0.3f,  0.35f, 0.2f, 0.3f};
// rand() / 32767 × 0.05 beats.
constexpr double kRandomScale = 1.5259255e-6;

// The sixteenth of the bar that `x` falls in and how far into it. A time
// before the loop start (negative) wraps into the bar too, where a plain
// remainder would give a negative step.
bool barStep(double x, double barLength, int& step, double& fraction)
{
    // In a 4-beat bar x = 5.125 leaves 1.125 beats, or 4.5 sixteenths: step 4, fraction 0.5. A bar
    // length of 0 or an infinite x makes fmod return NaN, which the next test turns into a
    // failure.
    double d = std::fmod(std::fmod(x, barLength) * 4.0, 16.0);
    if (!std::isfinite(d))
        return false;
    if (d < 0.0)
        d += 16.0;
    step = static_cast<int>(d);
    // A tiny negative d plus 16 can round to exactly 16.0; the clamp then gives step 15 with
    // fraction 1, so the blend still lands on the following step.
    if (step >= SequencerGroove::kSteps)
        step = SequencerGroove::kSteps - 1;
    fraction = d - step;
    return true;
}

} // namespace

vxParameterTypeString& SequencerGroove::modeType()
{
    static vxParameterTypeString type("Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random");
    return type;
}

void SequencerGroove::setDepth(float depth)
{
    // NaN or infinity becomes depth 0, so it can't spread into note times.
    m_depth.store(std::isfinite(depth) ? depth : 0.0f, std::memory_order_relaxed);
    markDirty();
}

void SequencerGroove::setModeValue(float value)
{
    setMode(modeType().toIndex(value));
}

void SequencerGroove::setMode(int mode)
{
    m_mode.store(mode >= 0 && mode < kModeCount ? mode : kMaster, std::memory_order_relaxed);
    markDirty();
}

void SequencerGroove::setBarLength(double beats)
{
    m_barLength.store(TempoIntake::foldBarLength(beats, barLength()), std::memory_order_relaxed);
}

double SequencerGroove::swingUnit(int mode)
{
    switch (mode) {
    case kSwing32: return 0.125;
    case kSwing16: return 0.25;
    case kSwing8: return 0.5;
    case kSwing4: return 1.0;
    default: return 0.0;
    }
}

float SequencerGroove::offsetAt(double x, const float* master) const
{
    const int m = mode();
    int i = 0;
    double f = 0.0;
    switch (m) {
    case kMaster:
        if (!master || !barStep(x, barLength(), i, f))
            return 0.0f;
        // Blends linearly between neighbouring steps, and step 15 runs into step 0. At x = 0.3125
        // the result is 0.75 of master[1] plus 0.25 of master[2].
        return static_cast<float>((1.0 - f) * master[i] + f * master[(i + 1) % kSteps]);
    case kSwing32:
    case kSwing16:
    case kSwing8:
    case kSwing4:
        return triangleRamp(x, swingUnit(m));
    case kLaidBack:
    case kAhead: {
        if (!barStep(x, barLength(), i, f))
            return 0.0f;
        const float* curve = m == kLaidBack ? kLaidBackCurve : kAheadCurve;
        // Halfway through step 0 Laid Back gives (0.4 + 0.3) / 2 × 0.2 = 0.07 beats.
        return static_cast<float>(kCurveScale * ((1.0 - f) * curve[i] + f * curve[(i + 1) % kCurveLength]));
    }
    case kRandom:
        return static_cast<float>(platform::random15() * kRandomScale);
    default:
        return 0.0f;
    }
}

double SequencerGroove::noteOffset(double x, const float* master) const
{
    const float d = depth();
    // Leaving here also draws no random number when the mode is Random.
    if (d == 0.0f)
        return 0.0;
    return static_cast<double>(offsetAt(x, master)) * d;
}

const float* SequencerGroove::table(const float* master)
{
    if (dirty()) {
        const float d = depth();
        for (int i = 0; i < kSteps; ++i)
            m_table[i] = offsetAt(i * 0.25, master) * d;
    }
    return m_table;
}

} // namespace Nox::T8
