#include "engine/fx-time/JasperDelay.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr double kRingSeconds = 12.0;
constexpr double kBaseTailSeconds = 0.2;
constexpr float kBias = 1e-8f;
constexpr unsigned char kControlChangeChannel1 = 0xB0;
constexpr unsigned char kAllSoundOff = 120;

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
    : T8Effect(parent, streamInfo), m_records(kTable, kParameterCount)
{
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    m_baseTail = fifthOfSecond;
}

JasperDelay::~JasperDelay() = default;

bool JasperDelay::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_baseTail = int(double(rate) * kBaseTailSeconds);
    m_lowState[0] = m_lowState[1] = 0.0f;
    m_highState[0] = m_highState[1] = 0.0f;
    // Sized and cleared here only, never on the audio thread.
    m_ring.prepare(rate, kRingSeconds, info != nullptr);
    m_clearRequest.store(false, std::memory_order_relaxed);
    for (int i = 0; i < kParameterCount; ++i)
        apply(i);
    std::copy(m_target, m_target + kSmoothed, m_current);
    m_ring.settle();
    fifthOfSecond = m_baseTail + m_ring.longestReadFrames();
    return true;
}

void JasperDelay::setParameter(int index, float value)
{
    const vxParameterInfo* record = m_records.record(index);
    if (!record)
        return;
    vxDSP::setParameter(index, saneNormalised(value, record));
    apply(index);
}

const vxParameterInfo* JasperDelay::getParameterInfo(int index)
{
    if (index == kTime) {
        const bool synced = vxTypes::onOff.isOn(loadValue(kSync));
        return m_records.withType(index, synced ? static_cast<vxParameterType*>(&wideDelayNoteChoices())
                                                : &halfDelayTimeType);
    }
    return vxDSP::getParameterInfo(index);
}

void JasperDelay::transportChanged(int, float)
{
    if (m_sync)
        apply(kTime);
}

bool JasperDelay::setData(int id, const void*, int)
{
    if (id != kClearRequest)
        return false;
    m_clearRequest.store(true, std::memory_order_release);
    return true;
}

bool JasperDelay::handleEvent(const unsigned char* event, int, bool)
{
    if (event && event[0] == kControlChangeChannel1 && event[1] == kAllSoundOff) {
        counter = 0;
        m_lowState[0] = m_lowState[1] = 0.0f;
        m_highState[0] = m_highState[1] = 0.0f;
    }
    return true;
}

void JasperDelay::apply(int index)
{
    ++m_ring.changeCounter;
    const float v = loadValue(index);
    switch (index) {
    case kMode:
        m_pingPong = vxTypes::onOffAboveHalf.isOn(v);
        m_target[kWidthCross] = m_pingPong ? 0.0f : 0.5f;
        apply(kTime);
        break;
    case kSync:
        m_sync = vxTypes::onOff.isOn(v);
        apply(kTime);
        break;
    case kTime:
        applyTime();
        break;
    case kFeedback:
        m_target[kFeedbackLeft] = m_target[kFeedbackRight] = (1.0f - (1.0f - v) * (1.0f - v)) * 0.98f;
        break;
    case kLowCut:
        m_lowCoefficient = onePoleCoefficient(20.0f * std::exp(3.912023f * v) * inverseRate);
        break;
    case kHighCut:
        m_highCoefficient = v > 0.99f ? 1.0f : onePoleCoefficient(1000.0f * std::exp(2.9957323f * v) * inverseRate);
        break;
    case kMix:
        m_target[kWet] = v * v;
        m_target[kDry] = 1.0f - v * v;
        break;
    default:
        break;
    }
}

void JasperDelay::applyTime()
{
    const float v = loadValue(kTime);
    const int ring = m_ring.ringLength;
    const float c = m_sync ? syncedDelayFrames(samplesPerBeatOf(m_streamInfo, rate),
                                               WideDelayNoteBeats[choiceIndex(v, kWideDelayNoteCount)], ring)
                           : freeDelayFrames(v, rate, ring);
    m_ring.targetOffset[1] = 2 * int(0.5f * c) - 1;
    m_ring.targetOffset[0] = m_pingPong ? 2 * int(c) : m_ring.targetOffset[1];
}

void JasperDelay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    if (m_ring.ringLength <= 0) {
        // No prepare yet: the input passes.
        if (*flags & kProcessNoInput)
            EffectSilence::goneSilent(flags);
        else
            EffectSilence::rendered(flags);
        return;
    }
    if (m_clearRequest.exchange(false, std::memory_order_acquire))
        m_ring.clear();
    // The tail covers the longest delay read, so the silent gap before a
    // long echo does not cut it.
    fifthOfSecond = m_baseTail + m_ring.longestReadFrames();
    const unsigned atStart = *flags;
    const bool crossFading = m_ring.crossFadePending();
    // A pending change is still faded in when the tail has run out.
    if (!EffectSilence::tailRunning(*flags, frames, counter, fifthOfSecond) && !crossFading) {
        EffectSilence::goneSilent(flags);
        return;
    }

    const float fadeStep = m_ring.fadeInStep(controlStep);
    float step = 0.0f;
    float increments[kSmoothed] = {};
    if (crossFading) {
        step = m_ring.beginCrossFade(controlStep, frames);
        const float k = step / (1.0f - m_ring.position);
        for (int s = 0; s < kSmoothed; ++s)
            increments[s] = (m_target[s] - m_current[s]) * k;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (m_pingPong)
        render<true>(left, right, frames, crossFading, step, increments, fadeStep);
    else
        render<false>(left, right, frames, crossFading, step, increments, fadeStep);
    if (crossFading && m_ring.endCrossFade())
        std::copy(m_target, m_target + kSmoothed, m_current);
    EffectSilence::rendered(flags);
    EffectSilence::rescanTail(buffers, 2, frames, offset, atStart, counter, fifthOfSecond);
}

template <bool PingPong>
void JasperDelay::render(float* left, float* right, int frames, bool crossFading, float step,
                         const float* increments, float fadeStep)
{
    CrossfadeRing& ring = m_ring;
    float* memory = ring.memory.data.get();
    // Without ping-pong the right channel reads one slot later: the crossed
    // reads of the shared odd offset.
    const int rightShift = PingPong ? 0 : 1;
    int w = ring.writeIndex;
    int readLeft = ring.readIndex(ring.currentOffset[0]);
    int readRight = ring.readIndex(ring.currentOffset[1] - rightShift);
    int newLeft = ring.readIndex(ring.newOffset[0]);
    int newRight = ring.readIndex(ring.newOffset[1] - rightShift);
    const int oldLonger = ring.currentOffset[1] >= ring.currentOffset[0] ? 1 : 0;
    const int newLonger = ring.newOffset[1] >= ring.newOffset[0] ? 1 : 0;

    float current[kSmoothed];
    std::copy(m_current, m_current + kSmoothed, current);
    float position = ring.position;
    float fadeIn = ring.fadeIn;
    float high[2] = {m_highState[0], m_highState[1]};
    float low[2] = {m_lowState[0], m_lowState[1]};
    const float highCoefficient = m_highCoefficient;
    const float lowCoefficient = m_lowCoefficient;

    for (int i = 0; i < frames; ++i) {
        const float inL = left[i];
        const float inR = right[i];
        if (crossFading) {
            position += step;
            for (int s = 0; s < kSmoothed; ++s)
                current[s] += increments[s];
        }
        float tap[2] = {memory[readLeft], memory[readRight]};
        if (crossFading) {
            tap[0] += (memory[newLeft] - tap[0]) * position;
            tap[1] += (memory[newRight] - tap[1]) * position;
        }
        for (int c = 0; c < 2; ++c) {
            // Read positions can move into memory nothing was written to yet:
            // the bias keeps the filters from decaying into denormals there.
            high[c] += (tap[c] + kBias - high[c]) * highCoefficient;
            low[c] += (high[c] - low[c]) * lowCoefficient;
            tap[c] = high[c] - low[c];
        }
        fadeIn += fadeStep;
        if constexpr (PingPong) {
            const float g = (tap[0] - tap[1]) * current[kWidthCross];
            left[i] = (tap[0] - g) * current[kWet] + inL * current[kDry];
            right[i] = (tap[1] + g) * current[kWet] + inR * current[kDry];
            float longer = tap[oldLonger];
            if (crossFading)
                longer += (tap[newLonger] - longer) * position;
            const float x = (longer * current[kFeedbackLeft] + (inL + inR) * 0.5f) * fadeIn + kBias;
            memory[w] = x;
            memory[w + 1] = x;
        } else {
            memory[w] = (tap[0] * current[kFeedbackLeft] + inL) * fadeIn + kBias;
            memory[w + 1] = (tap[1] * current[kFeedbackRight] + inR) * fadeIn + kBias;
            left[i] = inL * current[kDry] + tap[0] * current[kWet];
            right[i] = inR * current[kDry] + tap[1] * current[kWet];
        }

        ring.advance(w);
        ring.advance(readLeft);
        ring.advance(readRight);
        ring.advance(newLeft);
        ring.advance(newRight);
    }

    ring.writeIndex = w;
    ring.position = position;
    ring.fadeIn = fadeIn;
    if (crossFading)
        std::copy(current, current + kSmoothed, m_current);
    std::copy(high, high + 2, m_highState);
    std::copy(low, low + 2, m_lowState);
}

} // namespace Nox::T8
