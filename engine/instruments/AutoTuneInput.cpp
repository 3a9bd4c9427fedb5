/*
 * Feeds the pitch tracker: slow drift is taken out of the input, the result enters the full-rate
 * history, and a smoothed 4:1 reduction enters the second ring. allocate must come before push, as
 * it sizes the rings and sets the coefficients; clear resets only samples and running state.
 */
#include "engine/instruments/AutoTuneInput.h"

#include "engine/core/EffectFormulas.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr float kHighPassHz = 25.0f;
constexpr float kLowPassHz = 4800.0f;
constexpr int kDecimation = 4;
constexpr int kGuard = 2;
// Below this a filter state is taken as silence, so decays never reach
// denormal numbers.
constexpr float kSilentState = 1e-8f;
constexpr float kSilentHighState = 1e-20f;

inline float flushed(float state, float floor)
{
    return std::fabs(state) < floor ? 0.0f : state;
}

} // namespace

void AutoTuneInputStage::allocate(float rate, int fullLength)
{
    // Keeps at least one sample in the decimated ring.
    fullLength = std::max(fullLength, kDecimation);
    m_full.allocate(fullLength, kGuard);
    m_decimated.allocate(fullLength / kDecimation, kGuard);
    m_highCoefficient = onePoleCoefficient(kHighPassHz / rate);
    m_lowCoefficient = onePoleCoefficient(kLowPassHz / rate);
    clear();
}

void AutoTuneInputStage::clear()
{
    for (DelayBuffer* ring : {&m_full, &m_decimated}) {
        if (ring->data)
            std::fill(ring->data.get(), ring->data.get() + ring->size(), 0.0f);
        ring->writePosition = 0;
    }
    m_high1 = m_high2 = 0.0f;
    m_sum = 0.0f;
    m_collected = 0;
    m_low1 = m_low2 = 0.0f;
}

// Steps down and wraps: a ring of 4 is written at 3, 2, 1, 0, then 3 again.
void AutoTuneInputStage::writeBackwards(DelayBuffer& ring, float value)
{
    if (ring.length <= 0)
        return;
    ring.writePosition = ring.writePosition <= 0 ? ring.length - 1 : ring.writePosition - 1;
    ring.data[ring.writePosition] = value;
}

// Each high-pass stage subtracts a one-pole low-pass from its own input, so a constant input
// decays to zero.
void AutoTuneInputStage::push(float x)
{
    const float c = m_highCoefficient;
    m_high1 = flushed(m_high1 + (x - m_high1) * c, kSilentHighState);
    m_high2 = flushed(m_high2 + ((x - m_high1) - m_high2) * c, kSilentHighState);
    const float y = x - m_high1 - m_high2;
    writeBackwards(m_full, y);
    m_sum += y;
    if (++m_collected < kDecimation)
        return;
    const float mean = std::fabs(m_sum) < kSilentState ? 0.0f : m_sum / float(kDecimation);
    // Starting each group of four from zero keeps rounding errors from piling up.
    m_sum = 0.0f;
    m_collected = 0;
    m_low1 = flushed(m_low1 + (mean - m_low1) * m_lowCoefficient, kSilentState);
    m_low2 = flushed(m_low2 + (m_low1 - m_low2) * m_lowCoefficient, kSilentState);
    writeBackwards(m_decimated, m_low2);
}

} // namespace Nox::T8
