/*
 * Clips a driven signal and mixes it with the dry one. parameterChanged only sets glide targets
 * and marks them dirty; renderBlock then starts the ramps, moves them on by one step per sample
 * and hands the values to channelStep, which runs one channel's whole chain. The dirty mark stays
 * up until no glide has a step left, and through workPending it keeps silent blocks processed
 * until then.
 */
#include "engine/fx-tone/Distortion.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeString modes("Hard|Soft|Wrap");
vxParameterTypeSquared drive("%.0f", "dB", 0.0f, 60.0f);
vxParameterTypeFloat threshold("%.1f", "dB FS", -20.0f, 0.0f);

constexpr float kFeed = 1e-8f;
// Post-shaper amount over Mode's whole range: Hard 0, Soft 110, Wrap 220,
// and in between as the value goes.
constexpr float kPostSpan = 220.0f;
constexpr float kPreEmphasis = 600.0f;
constexpr float kStateFloor = 1e-15f;

} // namespace

const vxParameterInfo Distortion::kTable[kParameterCount] = {
    {kMode, "Mode", 0, 0.0f, "Mode", &modes, nullptr, 2, nullptr},
    {kPreShape, "PreShape", 0, 0.5f, "Pre-Shape", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kDrive, "Drive", 0, 0.5f, "Drive", &drive, nullptr, 0, nullptr},
    {kHeadroom, "Headroom", 0, 0.5f, "Threshold", &threshold, nullptr, 0, nullptr},
    {kBias, "Bias", 0, 0.0f, "Edge", &vxTypes::percent, "Adjust dc bias for asymetric clipping", 0, nullptr},
    {kHighCut, "HighCut", 0, 1.0f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 1.0f, "Output", &vxTypes::percent, nullptr, 0, nullptr},
    {kStereo, "Stereo", 0, 0.0f, "Stereo", &vxTypes::onOff, nullptr, 0, nullptr},
    {kMix, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// Leaves the DC tracker and the clipper alone, since their resting values depend on the bias;
// callers set those themselves where needed.
void Distortion::Channel::clearFilters()
{
    s1 = s2 = slew = previousDriven = wet = 0.0f;
}

Distortion::Distortion(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    Distortion::prepare(streamInfo);
}

bool Distortion::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (Channel& c : m_channels) {
        c.clearFilters();
        c.dc = 0.0f;
        c.stage = WaveshaperStage{1.0f, 0.0f, kThreshold};
    }
    m_k600 = onePoleCoefficient(kPreEmphasis * inverseRate);
    m_slewRate = 300.0f * inverseRate;
    // With the 0.5 resting value in channelStep, the slew passes 1 when the driven signal keeps
    // moving by more than 0.5 / 0.00013, about 3846 a second, whatever the sample rate.
    m_slewScale = rate * 0.00013f;
    m_dcRate = 100.0f * inverseRate;
    deriveAll();
    for (Glide* g : {&m_mix, &m_preShape, &m_bias, &m_drive, &m_post, &m_output, &m_highCut})
        g->snap();
    // deriveAll has marked the glides dirty; once they are snapped there is nothing left to ramp.
    m_dirty = false;
    // Left to the first render, so that a bias changed after prepare still counts.
    m_resetPending = true;
    return true;
}

void Distortion::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kMode:
        m_post.target = kPostSpan * v;
        break;
    case kPreShape:
        m_preShape.target = v;
        break;
    case kDrive:
    case kHeadroom:
    case kOutput: {
        const float d = loadValue(kDrive);
        const float out = loadValue(kOutput);
        // Threshold trades drive for output: at 0, c is -2.3, so the drive rises about tenfold (20
        // dB) and the output falls by as much. Quiet signals keep their level while clipping
        // starts 20 dB lower.
        const float c = 2.3f * (loadValue(kHeadroom) - 1.0f);
        m_drive.target = std::exp(6.9f * d * d - c);
        // The factor 2 makes up for the pre-emphasis, which passes steady lows at half level. The
        // small constant keeps the target above zero.
        m_output.target = std::exp(c) * 2.0f * out * out + 0.00001f;
        break;
    }
    case kBias:
        // At full Edge the bias is -0.25, the clipper's own threshold, so even silence rests at
        // the negative limit.
        m_bias.target = kFeed - 0.25f * v;
        break;
    case kHighCut: {
        float k = onePoleCoefficient(vxTypes::expHigh.toPlain(v) * inverseRate);
        // The top quarter of the knob opens the cut past plain smoothing,
        // up to a coefficient of 1.5.
        if (v > 0.75f)
            k += (v - 0.75f) * 4.0f * (1.5f - k);
        // A coefficient above 1 overshoots but settles, as it is below 2: at 1.5 a step to 1 gives
        // 1.5, 0.75, 1.125 and so on.
        m_highCut.target = k;
        break;
    }
    case kStereo:
        m_stereo = vxTypes::onOff.isOn(v);
        break;
    case kMix:
        m_mix.target = v * v;
        break;
    default:
        return;
    }
    m_dirty = true;
}

// An odd polynomial, so it adds no offset of its own; an amount of 0 returns y unchanged. At the
// clip level of 0.25 an amount of 110 gives about 0.219, while 220 folds it down to about 0.032:
// the peaks dip below the flanks.
float Distortion::postShape(float y, float amount) const
{
    y += amount * y * y * y * (0.5f * y * y - 0.1f);
    return y + 0.006f * amount * y;
}

float Distortion::channelStep(Channel& c, float input, float driveGain, float preShape, float bias, float post,
                              bool shaping, float output, float highCut)
{
    const float h = input - c.s1 + kFeed;
    c.s1 += (h - c.s2) * m_k600;
    c.s2 += m_k600 * c.s1;
    // Steady lows pass at 0.5 for any preShape, as s2 settles on the input and s1 on zero. Highs
    // pass at 1 - preShape, so 0 lifts them, 0.5 is nearly flat and 1 removes them.
    float g = ((c.s2 + c.s1 - h) * preShape - 0.5f * c.s2 + h) * driveGain + bias;
    // Steep slopes are tamed before the clipper.
    c.slew += (std::fabs(g - c.previousDriven) * m_slewScale + 0.5f - c.slew) * m_slewRate;
    // Kept before the division, so the slope is measured on the undamped signal.
    c.previousDriven = g;
    if (c.slew > 1.0f)
        g /= c.slew;
    float y = c.stage.process(g);
    if (shaping)
        y = postShape(y, post);
    c.dc += (y - c.dc) * m_dcRate;
    // The mean is taken out before the output gain, so a gain ramp doesn't scale the bias into the
    // result.
    c.wet += ((y - c.dc) * output - c.wet) * highCut;
    return c.wet;
}

void Distortion::renderBlock(float** buffers, int frames, int offset)
{
    Glide* const glides[] = {&m_mix, &m_preShape, &m_bias, &m_drive, &m_post, &m_output, &m_highCut};
    if (m_dirty) {
        // Any change restarts the tail, so what it does is heard out.
        counter = tailFrames();
    }
    // Neither value is negative, so the sum is zero only when both are; a ramp down to Hard is
    // still shaped to its end.
    const bool shaping = m_post.current + m_post.target != 0.0f;
    if (m_resetPending) {
        // The clipper and the DC trackers start where a silent input puts
        // them, so a fresh module is silent with any Edge.
        m_bias.current = m_bias.target;
        const float dc = shaping ? postShape(m_bias.target, m_post.current) : m_bias.target;
        for (Channel& c : m_channels) {
            c.stage.previous = m_bias.target;
            c.dc = dc;
        }
        m_resetPending = false;
    }
    if (m_dirty) {
        m_dirty = false;
        for (Glide* g : glides) {
            g->beginBlock(controlStep);
            // A glide with a step left asks for another beginBlock next time; without one, next()
            // has nothing to move.
            m_dirty = m_dirty || g->step != 0.0f;
        }
        if (std::fabs(m_drive.current - m_drive.target) < 0.001f * m_drive.target)
            m_drive.snap();
    }
    Channel& left = m_channels[0];
    Channel& right = m_channels[1];
    for (int i = offset; i < offset + frames; ++i) {
        for (Glide* g : glides)
            g->next();
        const float dryLeft = buffers[0][i];
        const float dryRight = buffers[1][i];
        const float in = m_stereo ? dryLeft : (dryLeft + dryRight) * 0.5f;
        const float wetLeft = channelStep(left, in, m_drive.current, m_preShape.current, m_bias.current,
                                          m_post.current, shaping, m_output.current, m_highCut.current);
        // With Stereo off the left chain has already been fed the mean, so its result serves both
        // sides.
        const float wetRight = m_stereo ? channelStep(right, dryRight, m_drive.current, m_preShape.current,
                                                      m_bias.current, m_post.current, shaping, m_output.current,
                                                      m_highCut.current)
                                        : wetLeft;
        buffers[0][i] = dryLeft + (wetLeft - dryLeft) * m_mix.current;
        buffers[1][i] = dryRight + (wetRight - dryRight) * m_mix.current;
    }
    // The high cut rings down geometrically once the wet signal is still.
    for (Channel& c : m_channels)
        if (std::fabs(c.wet) < kStateFloor)
            c.wet = 0.0f;
    if (!m_stereo) {
        // The right chain rests until Stereo comes on; its clipper keeps
        // its state.
        right.clearFilters();
        right.dc = m_bias.target;
    }
}

} // namespace Nox::T8
