/*
 * Shapes the attacks and decays of a stereo signal with one detector that follows the louder
 * channel. parameterChanged turns each stored 0..1 value into a working coefficient; renderBlock
 * takes a band from each channel, feeds its level to two pairs of one-pole followers and turns the
 * ratio within each pair into a factor. Both channels take the same factors, so a loud side does
 * not shift the balance. The follower rates scale with the sample rate, so prepare takes the rate
 * before it derives them.
 */
#include "engine/fx-tone/Transient.h"

#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeExp envelopeTime(nullptr, "s", 0.00001f, 0.1f);
vxParameterTypeFloat highPass("%.0f", "Hz", 0.0f, 200.0f);

// Added to the left detector magnitude, so the level and the followers fed by it stay above zero
// and the ratios in renderBlock have no zero divisor.
constexpr float kFloor = 1e-8f;

} // namespace

const vxParameterInfo Transient::kTable[kParameterCount] = {
    {kAttack, "Attack", 0, 0.5f, "Attack", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kAttackLength, "AttackLength", 0, 0.5f, "Attack Shape", &vxTypes::percent, nullptr, 0, nullptr},
    {kSustain, "Sustain", 0, 0.5f, "Sustain", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 0.5f, "Output", &vxTypes::cutBoost, nullptr, 0, nullptr},
    {kLimit, "Limit", 0, 1.0f, "Limit", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
    {kFastEnv, "FastEnv", 0, 0.5f, "Fast Env", &envelopeTime, nullptr, 0, nullptr},
    {kSlowEnv, "SlowEnv", 0, 0.8f, "Slow Env", &envelopeTime, nullptr, 0, nullptr},
    {kSmooth, "Smooth", 0, 0.8f, "Smooth", &envelopeTime, nullptr, 0, nullptr},
    {kHPFilterCutoff, "HPFilterCutoff", 0, 0.5f, "HP Filter", &highPass, nullptr, 0, nullptr},
    {kCurve, "Curve", 0, 0.35f, "Curve", &vxTypes::percent, nullptr, 0, nullptr},
};

Transient::Transient(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    // The table has to stand before prepare runs, because prepare derives the working values from
    // the stored parameters.
    setParameterTable(kTable, kPublicCount, kParameterCount);
    Transient::prepare(streamInfo);
}

bool Transient::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // Bound before the corner is designed, so the design never depends on
    // how often prepare ran.
    m_split.reset();
    m_split.setMode(TransientState::kModeDetector);
    deriveAll();
    // deriveAll has just set the target, so the gain starts on it instead of gliding there.
    m_output = m_outputTarget;
    m_level = 1.0f;
    m_a1 = m_a2 = m_fast = m_slow = kFloor;
    return true;
}

float Transient::followerCoefficient(float v) const
{
    // At 0.5 the rate is exp(6), about 403 per second, a time constant near 2.5 ms. Below 0.001
    // the coefficient is 1 and the follower copies its input at once.
    return v < 0.001f ? 1.0f : 1.0f - std::exp(-std::exp(12.0f - 12.0f * v) * inverseRate);
}

void Transient::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kAttack:
        m_attack = std::fabs(v - 0.5f) * 5.0f;
        m_attackNegative = v < 0.5f;
        break;
    case kAttackLength:
        // Both rates fall as v grows, but A stays the faster over the whole range: at 0.5 about
        // 403 against 96 per second. renderBlock needs this, as it reads m_a1 above m_a2 as a
        // rising level.
        m_attackA = 1.0f - std::exp(-std::exp(6.84f - 1.68f * v) * inverseRate);
        m_attackB = 1.0f - std::exp(-std::exp(5.52f - 1.92f * v) * inverseRate);
        break;
    case kSustain:
        m_sustain = std::fabs(v - 0.5f) * 10.0f;
        m_sustainNegative = v < 0.5f;
        break;
    case kOutput:
        // 0, 0.5 and 1 give gains of 0.1, 1 and 10, that is -20, 0 and +20 dB.
        m_outputTarget = std::exp((v - 0.5f) * 4.60517f);
        break;
    case kLimit:
        m_limit = vxTypes::onOffAboveHalf.isOn(v);
        break;
    case kFastEnv:
        m_fastCoefficient = followerCoefficient(v);
        break;
    case kSlowEnv:
        m_slowCoefficient = followerCoefficient(v);
        break;
    case kSmooth:
        m_smoothCoefficient = followerCoefficient(v);
        break;
    case kHPFilterCutoff:
        m_split.design(200.0f * v * inverseRate);
        break;
    case kCurve:
        m_curve = 0.9f * v + 0.1f;
        break;
    default:
        break;
    }
}

void Transient::tailEnded(int)
{
    // With the level at 1 above a slow follower at the floor, the first samples after silence get
    // no sustain lift.
    m_fast = m_slow = kFloor;
    m_level = 1.0f;
}

void Transient::renderBlock(float** buffers, int frames, int offset)
{
    TransientState::ChannelState& left = m_split.channels[0];
    TransientState::ChannelState& right = m_split.channels[1];
    for (int i = offset; i < offset + frames; ++i) {
        const float xL = buffers[0][i];
        const float xR = buffers[1][i];
        m_split.step(left, xL);
        m_split.step(right, xR);
        const float vL = 0.5f * *left.tapA;
        const float vR = 0.5f * *right.tapA;

        // Instant rise, smoothed fall.
        float d = std::max(std::fabs(vL) + kFloor, std::fabs(vR));
        if (!(d > m_level))
            d = m_level + (d - m_level) * m_smoothCoefficient;
        m_level = d;

        m_a1 += (m_level - m_a1) * m_attackA;
        m_a2 += (m_level - m_a2) * m_attackB;
        m_fast += (m_level - m_fast) * m_fastCoefficient;
        m_slow += (m_level - m_slow) * m_slowCoefficient;

        float attack = 1.0f;
        if (m_a1 > m_a2) {
            // With a ratio of 3 and m_curve 0.415, reduced gives 2.415; m_attack 2.5 makes the
            // factor 4.54, or its inverse 0.22 when negative. The factor before inversion is at
            // least 1, so the inverse stays positive.
            attack = (reduced(m_a1 / m_a2) - 1.0f) * m_attack + 1.0f;
            if (m_attackNegative)
                attack = 1.0f / attack;
        }
        // The sustain lifts a decay: measured against the level too, a rise
        // the fast follower lags behind (a slow follower set faster, a start
        // from rest) is never lifted by the lag.
        float sustain = 1.0f;
        const float decayed = std::max(m_fast, m_level);
        if (decayed < m_slow)
            sustain = (reduced(m_slow / decayed) - 1.0f) * m_sustain + 1.0f;

        m_output += (m_outputTarget - m_output) * controlStep;
        const float gain = m_sustainNegative ? m_output / sustain : m_output * sustain;
        // Only the excess over 1 is added from the band, so a factor of 1 leaves the input exact
        // apart from the gain.
        float yL = (xL + (attack - 1.0f) * vL) * gain;
        float yR = (xR + (attack - 1.0f) * vR) * gain;
        if (m_limit) {
            if (std::fabs(yL) > 1.0f)
                yL /= std::fabs(yL);
            if (std::fabs(yR) > 1.0f)
                yR /= std::fabs(yR);
        }
        buffers[0][i] = yL;
        buffers[1][i] = yR;
    }
}

} // namespace Nox::T8
