/*
 * Runs a stereo delay from one ring with two slots per frame, either as two separate channels or
 * as a mono line tapped at two distances. parameterChanged turns values into glide targets, filter
 * coefficients and ring offsets; process picks them up per block, decides whether the block
 * renders, and hands it to the render variant for the current mode. The ring has to be prepared
 * before values are derived, because applyTime depends on its length. The tail is refreshed in
 * each block that finds the ring ready, so it follows changes of Time.
 */
#include "engine/fx-time/JasperDelay.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr double kRingSeconds = 12.0;
constexpr double kBaseTailSeconds = 0.2;

const vxParameterInfo kTable[JasperDelay::kParameterCount] = {
    // Ping-pong is On only above one half.
    {0, "Mode", 0, 1.0f, "Delay Ping-Pong", &vxTypes::onOffAboveHalf, "", 0, nullptr},
    {1, "Sync", 0, 1.0f, "Delay Sync", &vxTypes::onOff, "", 0, nullptr},
    {2, "Time", 0, 0.44f, "Delay Time", &wideDelayNoteChoices(), "", 0, nullptr},
    {3, "Feedback", 0, 0.4f, "Delay Feedback", &vxTypes::percent, "", 0, nullptr},
    {4, "LowCut", 0, 0.1f, "Delay Low Cut", &vxTypes::percent, "", 0, nullptr},
    {5, "HighCut", 0, 0.7f, "Delay High Cut", &vxTypes::percent, "", 0, nullptr},
    {6, "Mix", 0, 0.0f, "Delay Mix", &vxTypes::percent, "", 0, nullptr},
};

} // namespace

JasperDelay::JasperDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : RingDelay(parent, streamInfo, kTable, kParameterCount,
                SyncSwitch{kSync, kTime, &wideDelayNoteChoices(), &halfDelayTimeType}, kRingSeconds, kClearRequest)
{
    m_baseTail = fifthOfSecond;
}

JasperDelay::~JasperDelay() = default;

bool JasperDelay::prepare(vxStreamInfo* info)
{
    prepareRing(info);
    // At 48000 Hz this is 9600 frames; the longest read is added below, once the offsets are
    // known.
    m_baseTail = int(double(rate) * kBaseTailSeconds);
    m_cuts.clear();
    deriveAll();
    m_glide.settle();
    m_ring.settle();
    // Derived once more, which counts as a change: the first blocks render
    // a cross-fade (to the same offsets), silent input or not.
    deriveAll();
    m_glide.settle();
    // The count is put back after settle, so the change made by the second deriveAll is still
    // pending when the first block asks.
    const int changes = m_ring.changeCounter;
    m_ring.settle();
    m_ring.changeCounter = changes;
    fifthOfSecond = m_baseTail + m_ring.longestReadFrames();
    return true;
}

bool JasperDelay::handleEvent(const unsigned char* event, int, bool)
{
    if (isAllSoundOff(event)) {
        counter = 0;
        m_cuts.clear();
    }
    return true;
}

void JasperDelay::parameterChanged(int index)
{
    ++m_ring.changeCounter;
    const float v = loadValue(index);
    float* target = m_glide.target;
    switch (index) {
    case kMode:
        m_pingPong = vxTypes::onOffAboveHalf.isOn(v);
        // Zero sends the taps out apart. Coming from 0.5, both sides begin as the average of the
        // two taps and spread as the value glides. Time is applied again because offset 0 depends
        // on the mode.
        target[EchoGlide::kWidthCross] = m_pingPong ? 0.0f : 0.5f;
        parameterChanged(kTime);
        break;
    case kTime:
        applyTime();
        break;
    case kFeedback:
        // A value of 0.4 becomes (1 - 0.36) * 0.98 = 0.627. The largest result is 0.98, which
        // keeps the loop gain below one so that echoes die away.
        target[EchoGlide::kFeedbackLeft] = target[EchoGlide::kFeedbackRight] = (1.0f - (1.0f - v) * (1.0f - v)) * 0.98f;
        break;
    case kLowCut:
        // Exponential from 20 Hz at 0 to 1000 Hz at 1; one half gives about 141 Hz.
        m_cuts.lowCoefficient = onePoleCoefficient(20.0f * std::exp(3.912023f * v) * inverseRate);
        break;
    case kHighCut:
        m_cuts.highCoefficient = v > 0.99f ? 1.0f : onePoleCoefficient(1000.0f * std::exp(2.9957323f * v) * inverseRate);
        break;
    case kMix:
        // Wet and dry add up to one: one half gives 0.25 and 0.75.
        target[EchoGlide::kWet] = v * v;
        target[EchoGlide::kDry] = 1.0f - v * v;
        break;
    default:
        break;
    }
}

void JasperDelay::applyTime()
{
    const float c = switchedDelayFrames(WideDelayNoteBeats, kWideDelayNoteCount, m_ring.ringLength);
    // Offsets count slots, two per frame. For c = 1000, offset 1 is 999 and offset 0 is 2000 with
    // ping-pong, else 999 too. Truncating before doubling keeps offset 1 odd and the ping-pong
    // offset 0 even.
    m_ring.targetOffset[1] = 2 * int(0.5f * c) - 1;
    m_ring.targetOffset[0] = m_pingPong ? 2 * int(c) : m_ring.targetOffset[1];
}

void JasperDelay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!ringReady(buffers, frames, offset, flags))
        return;
    // The tail covers the longest delay read, so the silent gap before a
    // long echo does not cut it.
    fifthOfSecond = m_baseTail + m_ring.longestReadFrames();
    // Copied before blockRenders receives the pointer, so blockRendered gets the flags as they
    // were on entry.
    const unsigned atStart = *flags;
    const bool crossFading = m_ring.crossFadePending();
    if (!blockRenders(buffers, frames, offset, flags, fifthOfSecond, crossFading)) {
        // The fade-in grows only in rendered blocks: after a silent start the
        // first sound is written at the level of every later one.
        m_ring.fadeIn = 1.0f;
        return;
    }

    if (m_pingPong)
        render<true>(buffers[0] + offset, buffers[1] + offset, frames, crossFading);
    else
        render<false>(buffers[0] + offset, buffers[1] + offset, frames, crossFading);
    blockRendered(buffers, frames, offset, flags, atStart, fifthOfSecond);
}

template <bool PingPong>
void JasperDelay::render(float* left, float* right, int frames, bool crossFading)
{
    // Without ping-pong the right channel reads one slot later: the crossed
    // reads of the shared odd offset.
    EchoPass pass(m_ring, m_glide.beginBlock(m_ring, crossFading, controlStep, frames), m_cuts, PingPong ? 0 : 1);
    const float* current = pass.block.current;

    for (int i = 0; i < frames; ++i) {
        // Output overwrites input in place, so both samples are copied first.
        const float inL = left[i];
        const float inR = right[i];
        float tap[2];
        pass.echoTaps(tap);
        pass.fadeIn += pass.block.fadeStep;
        const float wet = current[EchoGlide::kWet];
        const float dry = current[EchoGlide::kDry];
        if constexpr (PingPong) {
            const float g = (tap[0] - tap[1]) * current[EchoGlide::kWidthCross];
            left[i] = (tap[0] - g) * wet + inL * dry;
            right[i] = (tap[1] + g) * wet + inR * dry;
            // Both slots get the same mono value, fed back from the longer tap alone. With Time at
            // 1000 frames an impulse sounds right near 500 and left near 1000, then repeats right
            // near 1500 and left near 2000.
            const float x =
                (pass.longer(tap, crossFading) * current[EchoGlide::kFeedbackLeft] + (inL + inR) * 0.5f) * pass.fadeIn +
                kDelayBias;
            pass.store(x, x);
        } else {
            pass.store((tap[0] * current[EchoGlide::kFeedbackLeft] + inL) * pass.fadeIn + kDelayBias,
                       (tap[1] * current[EchoGlide::kFeedbackRight] + inR) * pass.fadeIn + kDelayBias);
            left[i] = inL * dry + tap[0] * wet;
            right[i] = inR * dry + tap[1] * wet;
        }
        pass.advance(m_ring);
    }

    pass.finish(m_ring, m_glide, m_cuts);
}

} // namespace Nox::T8
