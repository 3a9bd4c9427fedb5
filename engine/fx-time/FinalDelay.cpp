/*
 * Runs a stereo echo: ring reads pass a damping low-pass, a resonant peak and a limiter, then go
 * both back into the ring and on to the output. Parameter changes become coefficients, gains,
 * glide targets and ring offsets, which process picks up at the next block, stepping the glides
 * once per frame. Width, low cut and the balance gains act on the output after the ring write, so
 * they do not build up in the loop. prepare has to come first, as it readies the ring, derives the
 * settings and clears the filters.
 */
#include "engine/fx-time/FinalDelay.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr double kRingSeconds = 4.0;

// The 55 to 20000 Hz range is written out again in parameterChanged, so display and filter stay in
// step if both are edited together.
vxParameterTypeExp& dampType()
{
    static vxParameterTypeExp type("%.0f", "Hz", 55.0f, 20000.0f);
    return type;
}

vxParameterTypeExp& resoFrequencyType()
{
    static vxParameterTypeExp type("%.0f", "Hz", 100.0f, 10000.0f);
    return type;
}

const vxParameterInfo kTable[FinalDelay::kParameterCount] = {
    {0, "Ratio", 0, 0.5f, "Ratio", &vxTypes::delayRatio, "Balance of left and right delay times", 0, nullptr},
    {1, "Sync", 0, 1.0f, "Delay Sync", &vxTypes::onOff, "", 0, nullptr},
    {2, "Time", 0, 0.44f, "Delay Time", &wideDelayNoteChoices(), "", 0, nullptr},
    {3, "Feedback", 0, 0.4f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "FdbkFilterFreq", 0, 1.0f, "Fdbk Damp", &dampType(), nullptr, 0, nullptr},
    {5, "FdbkFilterReso", 0, 0.0f, "Fdbk Reso", &vxTypes::percent, nullptr, 0, nullptr},
    {6, "FdbkResoFreq", 0, 0.5f, "Fdbk Reso Freq", &resoFrequencyType(), nullptr, 0, nullptr},
    {7, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {8, "Width", 0, 1.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {9, "Mix", 0, 0.5f, "Delay Mix", &vxTypes::percent, "", 0, nullptr},
};

} // namespace

FinalDelay::FinalDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : RingDelay(parent, streamInfo, kTable, kParameterCount,
                SyncSwitch{kSync, kTime, &wideDelayNoteChoices(), &halfDelayTimeType}, kRingSeconds, kClearRequest)
{
    m_tail = int(kRingSeconds * double(rate));
    // Despite its name the inherited field holds the full four seconds here: 192000 frames at 48
    // kHz.
    fifthOfSecond = m_tail;
}

FinalDelay::~FinalDelay() = default;

bool FinalDelay::prepare(vxStreamInfo* info)
{
    prepareRing(info);
    m_lowCutState[0] = m_lowCutState[1] = 0.0f;
    m_dampState[0] = m_dampState[1] = 0.0f;
    m_tail = int(kRingSeconds * double(rate));
    deriveAll();
    // deriveAll sets the targets, so the snap has to follow it; otherwise the first block would
    // glide in from old values.
    for (Glide& g : m_glide)
        g.snap();
    m_ring.settle();
    m_limiter.prepare(inverseRate);
    fifthOfSecond = m_tail;
    designResonance(true);
    return true;
}

int FinalDelay::tailFrames() const
{
    return echoTailFrames(m_tail, m_compensation * m_feedback, m_ring.longestReadFrames());
}

bool FinalDelay::handleEvent(const unsigned char* event, int, bool)
{
    if (isAllSoundOff(event))
        requestClear();
    return true;
}

// Designs the left filter and copies its coefficients to the right. With clearState false the
// right filter's state is left alone, so a ringing echo carries on while a knob turns.
void FinalDelay::designResonance(bool clearState)
{
    m_resonance[0].set(m_resonanceFrequency, m_resonanceGain, rate, clearState);
    m_resonance[1].copyCoefficients(m_resonance[0]);
    if (clearState)
        m_resonance[1].spare = m_resonance[1].w1 = m_resonance[1].w2 = 0.0f;
}

void FinalDelay::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kRatio:
        // Values within 0.01 of the centre count as centred: 0.505 still gives the crossed mode.
        // The flag is set before applyTime, which reads it.
        m_ratioActive = std::fabs(v - 0.5f) > 0.01f;
        applyTime();
        break;
    case kTime:
        applyTime();
        break;
    case kFeedback:
        m_feedback = v;
        m_glide[kFeedbackGain].target = m_compensation * m_feedback;
        applyGains();
        break;
    case kDamp:
        m_dampCoefficient = onePoleCoefficient(55.0f * std::pow(20000.0f / 55.0f, v) * inverseRate);
        break;
    case kReso:
        // Peak gain runs from 1 to 4, and the compensation takes back three quarters of it in dB:
        // at 0.5 the gain is 1.75 and the loop is scaled by about 0.66.
        m_resonanceGain = 3.0f * v * v + 1.0f;
        designResonance(false);
        m_compensation = std::pow(1.0f / m_resonanceGain, 0.75f);
        m_glide[kFeedbackGain].target = m_compensation * m_feedback;
        break;
    case kResoFreq:
        m_resonanceFrequency = 100.0f * std::pow(100.0f, v);
        designResonance(false);
        break;
    case kLowCut:
        m_lowCutCoefficient = onePoleCoefficient(20.0f * std::pow(50.0f, v) * inverseRate);
        break;
    case kWidth:
        // Full width gives 0 and keeps the sides apart; zero width gives 0.5, where process moves
        // half the difference across and both sides become their mean.
        m_glide[kWidthCross].target = 0.5f - 0.5f * v * v;
        applyGains();
        break;
    case kMix:
        // Both parts are at full level at 0.5. A setting of 0.25 gives dry 1 and wet 0.25, and
        // 0.75 gives dry 0.25 and wet 1.
        m_glide[kDry].target = v <= 0.5f ? 1.0f : (2.0f - 2.0f * v) * (2.0f - 2.0f * v);
        m_glide[kWet].target = v < 0.5f ? (2.0f * v) * (2.0f * v) : 1.0f;
        break;
    default:
        break;
    }
}

void FinalDelay::applyTime()
{
    // Half the note or the free time: the time type shows that half.
    const float a = switchedDelayFrames(WideDelayNoteBeats, kWideDelayNoteCount, m_ring.ringLength, 0.5f);
    m_ring.setOffsetsFromRatio(a, loadValue(kRatio));
    ++m_ring.changeCounter;
    // At the centre both read odd positions: the crossed reads.
    if (!m_ratioActive)
        m_ring.targetOffset[0] = m_ring.targetOffset[1];
    applyGains();
}

// Lowers the side with the longer echo time in two-time mode, by less as Width falls or Feedback
// rises. Offsets 12000 and 8000 with width 1 and feedback 0.4 give c = 1.5 and a left gain of 1 -
// 0.5 * 0.5 * 0.6 = 0.85. Needs the offsets already set, which is why applyTime calls it last.
void FinalDelay::applyGains()
{
    m_leftGain = m_rightGain = 1.0f;
    if (!m_ratioActive || m_ring.targetOffset[1] <= 0 || m_ring.targetOffset[0] <= 0)
        return;
    const float c = float(m_ring.targetOffset[0]) / float(m_ring.targetOffset[1]);
    const float w = loadValue(kWidth) * 0.5f;
    const float keep = 1.0f - m_feedback;
    if (c >= 1.0f)
        m_leftGain = 1.0f - (c - 1.0f) * w * keep;
    else
        m_rightGain = 1.0f - (1.0f / c - 1.0f) * w * keep;
}

void FinalDelay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!ringReady(buffers, frames, offset, flags))
        return;
    const unsigned atStart = *flags;
    const bool crossFading = m_ring.crossFadePending();
    if (!blockRenders(buffers, frames, offset, flags, m_tail, crossFading)) {
        // The fade-in grows only in rendered blocks: after a silent start the
        // first sound is written at the level of every later one.
        m_ring.fadeIn = 1.0f;
        return;
    }

    for (Glide& g : m_glide)
        g.beginBlock(controlStep);
    const float fadeStep = m_ring.fadeInStep(controlStep);
    const float step = crossFading ? m_ring.beginCrossFade(controlStep, frames) : 0.0f;

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    // At the centre the right channel reads one slot later: the crossed
    // reads of the shared odd offset.
    RingPass pass(m_ring, m_ratioActive ? 0 : 1);
    PeakingBiquad& resonanceL = m_resonance[0];
    PeakingBiquad& resonanceR = m_resonance[1];
    const float damp = m_dampCoefficient, lowCut = m_lowCutCoefficient;
    const float leftGain = m_leftGain, rightGain = m_rightGain;
    // Worked on as a local copy and written back after the loop, so a return added in between
    // would lose its state.
    LoopLimiter limiter = m_limiter;

    for (int i = 0; i < frames; ++i) {
        const float inL = left[i];
        const float inR = right[i];
        float tap[2];
        pass.taps(tap, crossFading, step);
        m_dampState[0] += (tap[0] - m_dampState[0]) * damp;
        m_dampState[1] += (tap[1] - m_dampState[1]) * damp;
        float y[2] = {resonanceL.process(m_dampState[0]), resonanceR.process(m_dampState[1])};
        // Limiting comes after the resonance and before the ring write, so loop and output both
        // get the held level.
        limiter.hold(y);
        pass.fadeIn += fadeStep;
        const float feedback = m_glide[kFeedbackGain].current;
        if (m_ratioActive) {
            const float m = pass.longer(y, crossFading) * feedback;
            pass.store((m + inL) * pass.fadeIn + kDelayBias, (m + inR) * pass.fadeIn + kDelayBias);
        } else {
            pass.store((y[0] * feedback + inL) * pass.fadeIn + kDelayBias,
                       (y[1] * feedback + inR) * pass.fadeIn + kDelayBias);
        }
        const float g = (y[0] - y[1]) * m_glide[kWidthCross].current;
        const float wet = m_glide[kWet].current, dry = m_glide[kDry].current;
        // The state is a low-pass of the widened signal; subtracting it below leaves the part
        // above the cut.
        m_lowCutState[0] += (y[0] - g - m_lowCutState[0]) * lowCut;
        m_lowCutState[1] += (g + y[1] - m_lowCutState[1]) * lowCut;
        const float echoL = flushTiny(y[0] - g - m_lowCutState[0]);
        const float echoR = flushTiny(g + y[1] - m_lowCutState[1]);
        left[i] = echoL * wet * leftGain + inL * dry;
        right[i] = echoR * wet * rightGain + inR * dry;

        pass.advance(m_ring);
        for (Glide& s : m_glide)
            s.next();
    }

    pass.finish(m_ring);
    m_limiter = limiter;
    if (crossFading)
        m_ring.endCrossFade();
    blockRendered(buffers, frames, offset, flags, atStart, m_tail);
}

} // namespace Nox::T8
