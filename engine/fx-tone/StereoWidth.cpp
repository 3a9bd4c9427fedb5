/*
 * Changes the stereo width of a pair in one of three modes: band gains on the side signal, a comb
 * of opposite sign on the two outputs, or all-pass chains with different corners. The modes share
 * a delay line, two output gains and the smoothing logic. Parameter changes set targets and mark
 * work as pending, and renderBlock() moves towards them from block to block. m_mode is the
 * requested mode and m_activeMode the one that sounds: the output fades out before the first
 * becomes the second.
 */
#include "engine/fx-tone/StereoWidth.h"

#include "engine/core/EffectFormulas.h"
#include "engine/fx-time/kernels/FilterStages.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

vxParameterTypeString modes("Adjust|Comb|Phase");
vxParameterTypeSquared delayTime("%.1f", "ms", 0.0f, 8.0f);
vxParameterTypeExp lowFrequency(nullptr, "Hz", 63.0f, 16000.0f);
vxParameterTypeWidthAllpass bandFrequency(nullptr, "Hz", 63.0f, 16000.0f);

constexpr float kMaxDelayMs = 8.0f;
// "Comb" never runs on a shorter delay value than this.
constexpr float kLeastCombDelay = 0.076f;
// The line holds 10 ms, more than the 8 ms maximum, as writeAndRead() needs a delay shorter than
// the line. At 48 kHz that is 480 samples against 384.
constexpr double kLineSeconds = 0.01;
constexpr float kFeed = 1e-8f;
// The delay follows its target this much slower than the control step.
constexpr float kDelayGlide = 0.3f;
// The all-pass corner law: 150 e^(4.6052 v) Hz, times the spread on the right.
constexpr float kCornerBase = 150.0f;
constexpr float kCornerSpan = 4.6052f;
constexpr float kCornerLimit = 0.999f;
constexpr float kQuarterTurn = 1.57f;
// The balance law takes the sum down by this much of the level at a side.
constexpr float kBalanceDip = 2.3432f;
// A mode change waits until both output gains are below this share of
// their targets.
constexpr float kFadedShare = 0.01f;
constexpr float kFadedFloor = 1e-6f;

} // namespace

void vxParameterTypeWidthAllpass::getValueText(char* out, float x) const
{
    // Above kBandOff the value text is empty and the unit text reads "Off".
    if (x > StereoWidth::kBandOff)
        out[0] = '\0';
    else
        vxParameterTypeExp::getValueText(out, x);
}

void vxParameterTypeWidthAllpass::getUnitText(char* out, float x) const
{
    if (x > StereoWidth::kBandOff)
        std::strcpy(out, "Off");
    else
        vxParameterTypeExp::getUnitText(out, x);
}

const vxParameterInfo StereoWidth::kTable[kParameterCount] = {
    {kMode, "Mode", 0, 0.0f, "Mode", &modes, nullptr, 0, nullptr},
    {kWidth, "Width", 0, 0.5f, "Width", &vxTypes::floatPercent200, nullptr, 0, nullptr},
    {kLow, "Low", 0, 0.5f, "Low", &vxTypes::floatPercent200, nullptr, 0, nullptr},
    {kMid, "Mid", 0, 0.5f, "Mid", &vxTypes::floatPercent200, nullptr, 0, nullptr},
    {kHigh, "High", 0, 0.5f, "High", &vxTypes::floatPercent200, nullptr, 0, nullptr},
    {kDelay, "Delay", 0, 0.0f, "Delay", &delayTime, nullptr, 0, nullptr},
    {kLevelTrim, "LevelTrim", 0, 0.5f, "Level Trim", &vxTypes::dB12, nullptr, 0, nullptr},
    {kPanTrim, "PanTrim", 0, 0.5f, "Pan Trim", &vxTypes::pan, nullptr, 0, nullptr},
};

StereoWidth::StereoWidth(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : ToneEffect(parent, streamInfo), m_records(kTable, kParameterCount)
{
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    StereoWidth::prepare(streamInfo);
}

bool StereoWidth::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    m_line.allocate(int(double(rate) * kLineSeconds), 1);
    m_write = 0;
    m_lp1 = m_lp2 = 0.0f;
    std::memset(m_allPassIn, 0, sizeof m_allPassIn);
    std::memset(m_allPassOut, 0, sizeof m_allPassOut);
    m_c3600 = onePoleCoefficient(3600.0f * inverseRate);
    m_c280 = onePoleCoefficient(280.0f * inverseRate);
    // Targets come first, then everything jumps to them, so playback starts without a glide. The
    // output targets are copied by hand because m_output's own targets are otherwise written in
    // renderBlock(), where they are 0 during a mode change.
    deriveAll();
    m_activeMode = m_mode;
    m_comb.snap();
    for (int b = 0; b < kBandCount; ++b) {
        m_bandGain[b].snap();
        m_coefficient[0][b].snap();
        m_coefficient[1][b].snap();
    }
    for (int side = 0; side < 2; ++side) {
        m_output[side].target = m_outputTarget[side];
        m_output[side].snap();
    }
    m_delay = m_delayTarget;
    m_pending = false;
    return true;
}

// The three band parameters are gains except in "Phase", where they are shown as frequencies. The
// mode is read from the parameter itself, so the display follows the requested mode even while the
// audio still fades.
const vxParameterInfo* StereoWidth::getParameterInfo(int index)
{
    if (index >= kLow && index <= kHigh) {
        vxParameterType* type = &vxTypes::floatPercent200;
        if (choiceIndex(loadValue(kMode), kModeCount) == kPhase)
            type = index == kLow ? static_cast<vxParameterType*>(&lowFrequency) : &bandFrequency;
        return m_records.withType(index, type);
    }
    return m_records.record(index);
}

float StereoWidth::allPassCoefficient(float v, float spread) const
{
    if (v > kBandOff)
        return kOffCoefficient;
    // The limit keeps the tangent's argument below a quarter turn, so d stays finite and positive
    // and the coefficient stays between -1 and 1. At v = 0.5 and a spread of 1 the corner is about
    // 1500 Hz.
    const float corner = std::min(kCornerBase * std::exp(kCornerSpan * v) * spread * inverseRate, kCornerLimit);
    const float d = std::tan(corner * kQuarterTurn);
    return (1.0f - d) / (1.0f + d);
}

// Serves both uses of a band value: all-pass corners for "Phase" and a gain for the other modes.
// The right side's corner is scaled by m_widthFactor, so that must be up to date first. With width
// and band both at 0.5 the gain is 1.
void StereoWidth::setBand(int band)
{
    const float v = loadValue(kLow + band);
    m_coefficient[0][band].target = allPassCoefficient(v, 1.0f);
    m_coefficient[1][band].target = allPassCoefficient(v, m_widthFactor);
    m_bandGain[band].target = loadValue(kWidth) * 4.0f * v;
}

void StereoWidth::setDelay()
{
    float v = loadValue(kDelay);
    if (m_mode == kComb)
        v = std::max(v, kLeastCombDelay);
    // The square law gives finer control at short delays, and the target is a whole number of
    // samples. At 48 kHz a value of 0.5 gives 96 samples and the least "Comb" value gives 2.
    m_delayTarget = std::floor(kMaxDelayMs * v * v * rate / 1000.0f);
}

// Centred at a level of 0.5, both gains are 0.5, which offsets the factor 2 in the modes' sums.
// Fully to one side b is 1 - 0.2929 = 0.707, so that side ends 3 dB above its centre gain and the
// other at 0.
void StereoWidth::setOutput()
{
    const float l = loadValue(kLevelTrim);
    const float p = loadValue(kPanTrim);
    const float level = 4.0f * l * l;
    const float b = level - std::fabs(p - 0.5f) * kBalanceDip * l * l;
    m_outputTarget[0] = (1.0f - p) * b;
    m_outputTarget[1] = p * b;
}

void StereoWidth::parameterChanged(int index)
{
    switch (index) {
    case kMode:
        m_mode = choiceIndex(loadValue(kMode), kModeCount);
        // setDelay() has a lower bound that depends on m_mode, so it runs after the mode is set.
        setDelay();
        setBand(kLowBand);
        setBand(kMidBand);
        setBand(kHighBand);
        parameterChanged(kWidth);
        break;
    case kWidth: {
        const float v = loadValue(kWidth);
        m_widthFactor = 9.0f * v * v + 1.0f;
        setBand(kLowBand);
        setBand(kMidBand);
        setBand(kHighBand);
        // Falls from 1 at zero width through 0.4375 at the middle to 0.25 at full width.
        m_comb.target = 1.0f - 0.75f * (2.0f * v - v * v);
        break;
    }
    case kLow:
    case kMid:
    case kHigh:
        setBand(index - kLow);
        break;
    case kDelay:
        setDelay();
        break;
    case kLevelTrim:
    case kPanTrim:
        setOutput();
        break;
    default:
        return;
    }
    m_pending = true;
}

// The write position moves down, so older samples lie at higher indices. Writing before reading
// lets a delay of 0 return x itself. One subtraction is enough to wrap because the delay is
// shorter than the line: with length 480, a write at 479 and a delay of 3 the read index is 482 -
// 480 = 2.
float StereoWidth::writeAndRead(float x, float delay)
{
    float* line = m_line.data.get();
    const int length = m_line.length;
    const int whole = int(delay);
    const float fraction = delay - float(whole);
    int r = m_write + whole;
    if (r >= length)
        r -= length;
    line[m_write] = x;
    if (m_write == 0) {
        // The guard repeats element 0, so the read at the end never wraps.
        line[length] = x;
        m_write = length;
    }
    --m_write;
    return line[r] + fraction * (line[r + 1] - line[r]);
}

void StereoWidth::renderBlock(float** buffers, int frames, int offset)
{
    // Decided once per block: m_pending below already describes the next block, while this block
    // still has ramps to run.
    const bool pending = m_pending;
    if (pending) {
        m_pending = false;
        if (std::fabs(m_delay - m_delayTarget) < 0.01f)
            m_delay = m_delayTarget;
        else
            m_pending = true;
        // Taken before the mode may change below. In the block where the new mode takes over, the
        // output targets therefore stay at 0, and the fade-in starts with the next block.
        const bool switching = m_mode != m_activeMode;
        if (switching) {
            // Fade out first; the new mode starts once both sides are down.
            const bool faded =
                std::fabs(m_output[0].current) < kFadedShare * std::fabs(m_outputTarget[0]) + kFadedFloor &&
                std::fabs(m_output[1].current) < kFadedShare * std::fabs(m_outputTarget[1]) + kFadedFloor;
            if (faded)
                m_activeMode = m_mode;
            m_pending = true;
        }
        for (int side = 0; side < 2; ++side)
            m_output[side].target = switching ? 0.0f : m_outputTarget[side];
        Glide* ramped[] = {&m_bandGain[0], &m_bandGain[1], &m_bandGain[2], &m_output[0], &m_output[1], &m_comb};
        for (Glide* g : ramped) {
            g->beginBlock(controlStep);
            m_pending = m_pending || g->step != 0.0f;
        }
        // All-pass coefficients move just while "Phase" is active.
        if (m_activeMode == kPhase) {
            for (auto& side : m_coefficient)
                for (Glide& g : side) {
                    g.beginBlock(controlStep);
                    m_pending = m_pending || g.step != 0.0f;
                }
        }
    }
    const float delayStep = controlStep * kDelayGlide;
    float* left = buffers[0];
    float* right = buffers[1];
    for (int i = offset; i < offset + frames; ++i) {
        float gLow, gMid, gHigh, gL, gR, k;
        if (pending) {
            m_delay += (m_delayTarget - m_delay) * delayStep;
            gLow = m_bandGain[kLowBand].next();
            gMid = m_bandGain[kMidBand].next();
            gHigh = m_bandGain[kHighBand].next();
            gL = m_output[0].next();
            gR = m_output[1].next();
            k = m_comb.next();
        } else {
            gLow = m_bandGain[kLowBand].current;
            gMid = m_bandGain[kMidBand].current;
            gHigh = m_bandGain[kHighBand].current;
            gL = m_output[0].current;
            gR = m_output[1].current;
            k = m_comb.current;
        }
        const float l = left[i];
        const float r = right[i];
        switch (m_activeMode) {
        case kAdjust: {
            const float s = l - r;
            // Two one-pole low-passes in series split the side signal: m_lp2 is the low band,
            // m_lp1 - m_lp2 the middle and s - m_lp1 the high band. The three add up to s, so with
            // gains of 1 and no delay the outputs are 2l and 2r before the output gains.
            m_lp1 += (s + kFeed - m_lp1) * m_c3600;
            m_lp2 += (m_lp1 - m_lp2) * m_c280;
            const float side = m_lp2 * gLow + (m_lp1 - m_lp2) * gMid + (s - m_lp1) * gHigh;
            const float delayed = writeAndRead((l + r) - side, m_delay);
            left[i] = ((l + r) + side) * gL;
            right[i] = delayed * gR;
            break;
        }
        case kComb: {
            const float e = (l + r) * k;
            m_lp1 += (e + kFeed - m_lp1) * m_c3600;
            m_lp2 += (m_lp1 - m_lp2) * m_c280;
            const float delayed = writeAndRead((m_lp1 - m_lp2) * gMid + m_lp2 * gLow + (e - m_lp1) * gHigh, m_delay);
            // f enters the left with a plus and the right with a minus. With equal output gains
            // the mono sum is 2e times the gain, and the delayed part cancels.
            const float f = delayed + (l - r) * k;
            left[i] = (f + e) * gL;
            right[i] = (e - f) * gR;
            break;
        }
        default: {
            float x = 2.0f * l + kFeed;
            float y = 2.0f * r + kFeed;
            for (int b = 0; b < kBandCount; ++b) {
                const float aL = pending ? m_coefficient[0][b].next() : m_coefficient[0][b].current;
                const float aR = pending ? m_coefficient[1][b].next() : m_coefficient[1][b].current;
                // At zero width the factor is 1 and both sides get the same corners; wider
                // settings move the right side's corners up, to ten times at full width.
                x = allPassStage(x, m_allPassIn[0][b], m_allPassOut[0][b], aL);
                y = allPassStage(y, m_allPassIn[1][b], m_allPassOut[1][b], aR);
            }
            left[i] = x * gL;
            right[i] = writeAndRead(y, m_delay) * gR;
            break;
        }
        }
    }
    // Values the active mode does not use jump to their targets instead of gliding unheard, so a
    // later mode change finds them settled.
    if (m_activeMode == kPhase) {
        for (Glide& g : m_bandGain)
            g.snap();
    }
    if (m_activeMode != kComb)
        m_comb.snap();
    // The all-pass memory is kept empty outside "Phase", so that mode starts without remains of
    // old audio.
    if (m_activeMode != kPhase) {
        std::memset(m_allPassIn, 0, sizeof m_allPassIn);
        std::memset(m_allPassOut, 0, sizeof m_allPassOut);
    }
}

} // namespace Nox::T8
