/*
 * Drives each channel through a biased fifth-order curve between a treble boost and a matching
 * treble cut. parameterChanged sets only the targets of four glides; renderBlock moves them one
 * step per sample after both channels are done, so left and right share the same gains. driveRule
 * ties Drive, Headroom and Output together, and so runs when one of the three changes.
 */
#include "engine/fx-tone/TubeDrive.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeFloat headroom("%+.1f", "dB", -30.0f, 0.0f);

constexpr float kFeed = 1e-8f;
constexpr float kBias = 0.22f;
// The curve's slope is almost zero at 2 (0.003), where its value is 1.273, so holding y there
// joins without a corner. Further out the polynomial would bend back down.
constexpr float kClamp = 2.0f;
constexpr float kScale = 6.66667f;

} // namespace

const vxParameterInfo TubeDrive::kTable[kParameterCount] = {
    {kDrive, "Drive", 0, 0.0f, "Drive", &vxTypes::percent, nullptr, 0, nullptr},
    {kHeadroom, "Headroom", 0, 0.5f, "Headroom", &headroom, nullptr, 0, nullptr},
    {kSaturation, "Saturation", 0, 0.5f, "Saturation", &vxTypes::percent, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 0.5f, "Output", &vxTypes::cutBoost, nullptr, 0, nullptr},
};

TubeDrive::TubeDrive(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    TubeDrive::prepare(streamInfo);
}

bool TubeDrive::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (int c = 0; c < 2; ++c) {
        m_low[c] = m_smoothed[c] = 0.0f;
        m_dc[c] = kRestingLevel;
    }
    m_dcRate = 250.0f * inverseRate;
    deriveAll();
    // The snap has to follow deriveAll, which sets the targets the glides land on.
    for (Glide* g : {&m_drive, &m_output, &m_emphasis, &m_smoothing})
        g->snap();
    return true;
}

void TubeDrive::setParameter(int index, float value)
{
    ToneEffect::setParameter(index, value);
    // The gains hang on all three; observers of Drive hear it again.
    if (index == kHeadroom || index == kOutput)
        ToneEffect::setParameter(kDrive, loadValue(kDrive));
}

void TubeDrive::driveRule()
{
    const float d = loadValue(kDrive);
    const float b = (d * d + 0.5f) * d + 0.072f;
    // The two laws meet at b = 0.1, where both give 1.5. At Drive 0, b is 0.072, so the divisor is
    // never zero; with Output at 0.5 the drive and output gains then multiply to 1 whatever the
    // headroom.
    const float c = b >= 0.1f ? 0.5f - std::log10(b) : 0.15f / b;
    m_output.target = std::exp((loadValue(kOutput) - 0.5f) * 4.6f) * (kScale / m_headroom) * c;
    m_drive.target = (2.0f * (b - 0.072f) * loadValue(kHeadroom) + 0.072f) * m_headroom;
}

void TubeDrive::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kHeadroom:
        // 0.5 gives 24, 0 about 177 and 1 about 3.2. deriveAll reaches Drive first, with the
        // previous factor, so the rule has to run again here.
        m_headroom = 24.0f * std::exp(2.0f - 4.0f * v);
        driveRule();
        break;
    case kDrive:
    case kOutput:
        driveRule();
        break;
    case kSaturation: {
        const float k = onePoleCoefficient(std::exp(9.9f - 4.38f * v) * inverseRate);
        m_emphasis.target = k;
        // Approximates k / (4 - 3k), the coefficient at which the output smoothing exactly inverts
        // the treble boost: k = 0.5 gives 0.198 against 0.2. Changing the factors 3 or 0.75 in
        // renderBlock breaks this match.
        m_smoothing.target = (k * k * k * k + 0.25f - 0.862f * k * k * k + 0.4452f * k * k + 0.1599f * k) * k;
        break;
    }
    default:
        break;
    }
}

void TubeDrive::tailEnded(int)
{
    for (Glide* g : {&m_drive, &m_output, &m_emphasis, &m_smoothing})
        g->snap();
    m_dc[0] = m_dc[1] = kRestingLevel;
}

void TubeDrive::renderBlock(float** buffers, int frames, int offset)
{
    for (Glide* g : {&m_drive, &m_output, &m_emphasis, &m_smoothing})
        g->beginBlock(controlStep);
    for (int i = offset; i < offset + frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float x = buffers[c][i] + kFeed;
            m_low[c] += (x - m_low[c]) * m_emphasis.current;
            float y = (x + 3.0f * (x - m_low[c])) * m_drive.current - kBias;
            if (std::fabs(y) >= kClamp)
                y = y < 0.0f ? -kClamp : kClamp;
            float z = y + y * y * y * (0.002914f * y * y - 0.1025f);
            // The tracker starts at the curve's value for the bias alone, so silence gives no jump
            // at the output.
            m_dc[c] += (z - m_dc[c]) * m_dcRate;
            z = (z - m_dc[c]) * m_output.current;
            m_smoothed[c] += (z - m_smoothed[c]) * m_smoothing.current;
            buffers[c][i] = z - 0.75f * (z - m_smoothed[c]);
        }
        for (Glide* g : {&m_drive, &m_output, &m_emphasis, &m_smoothing})
            g->next();
    }
}

} // namespace Nox::T8
