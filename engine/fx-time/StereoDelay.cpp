#include "engine/fx-time/StereoDelay.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr double kRingSeconds = 4.0;
constexpr float kBias = 1e-8f; // keeps the ring and the filters off denormals

} // namespace

StereoDelay::StereoDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                         const Layout& layout)
    : T8Effect(parent, streamInfo), m_records(table, count), m_layout(layout)
{
    setParameterTable(m_records.table(), m_records.count(), m_records.count());
}

StereoDelay::~StereoDelay() = default;

bool StereoDelay::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_ring.prepare(rate, kRingSeconds, info != nullptr);
    // The tail: the ring's length in frames (it holds two floats a frame),
    // the longest echo there is.
    fifthOfSecond = m_ring.ringLength / 2;
    m_lowState[0] = m_lowState[1] = 0.0f;
    m_highState[0] = m_highState[1] = 0.0f;
    m_follower = m_envelope = 0.0f;
    for (int i = 0; i < m_records.count(); ++i)
        apply(i);
    std::copy(m_target, m_target + kSmoothed, m_current);
    m_ring.settle();
    return true;
}

void StereoDelay::setParameter(int index, float value)
{
    const vxParameterInfo* record = m_records.record(index);
    if (!record)
        return;
    vxDSP::setParameter(index, saneNormalised(value, record));
    apply(index);
}

const vxParameterInfo* StereoDelay::getParameterInfo(int index)
{
    if (index == m_layout.time) {
        const bool synced = vxTypes::onOff.isOn(loadValue(m_layout.sync));
        return m_records.withType(index, synced ? static_cast<vxParameterType*>(&delayNoteChoices()) : &delayTimeType);
    }
    return vxDSP::getParameterInfo(index);
}

int StereoDelay::tailFrames() const
{
    const float loop = std::max(m_target[kFeedbackLeft], m_target[kFeedbackRight]);
    return echoTailFrames(fifthOfSecond, loop, m_ring.longestReadFrames());
}

void StereoDelay::transportChanged(int, float)
{
    if (m_sync)
        apply(m_layout.time);
}

void StereoDelay::apply(int index)
{
    ++m_ring.changeCounter;
    const float v = loadValue(index);
    const Layout& l = m_layout;
    if (index == l.mode) {
        m_mode = choiceIndex(v, 3);
        m_crossFeed = m_mode == 2 ? 1.0f : 0.0f;
        apply(l.feedback);
    } else if (index == l.sync) {
        m_sync = vxTypes::onOff.isOn(v);
        apply(l.time);
    } else if (index == l.time) {
        applyTime();
    } else if (index == l.feedback) {
        applyFeedback();
    } else if (index == l.ratio) {
        apply(l.feedback);
        apply(l.time);
    } else if (index == l.width) {
        m_target[kWidthCross] = 0.5f - 0.5f * v * v;
    } else if (index == l.lowCut) {
        m_lowCoefficient = onePoleCoefficient(20.0f * std::pow(50.0f, v) * inverseRate);
    } else if (index == l.highCut) {
        m_highCoefficient = v > 0.99f ? 1.0f : onePoleCoefficient(1000.0f * std::pow(20.0f, v) * inverseRate);
    } else if (index == l.mix) {
        m_target[kDry] = 1.0f - v * v;
        m_target[kWet] = 2.0f * v - v * v;
    } else if (index == l.envFbk || index == l.envMix) {
        const float b = v - 0.5f;
        const float scale = 40.0f * b * std::fabs(b);
        const float offset = b > 0.0f ? 1.0f - 2.2f * b : 1.0f;
        (index == l.envFbk ? m_feedbackScale : m_mixScale) = scale;
        (index == l.envFbk ? m_feedbackOffset : m_mixOffset) = offset;
    } else if (index == l.envRate) {
        m_envelopeCoefficient = 1.0f - std::exp(-std::exp(5.0f - 4.0f * v) * inverseRate);
    }
}

void StereoDelay::applyTime()
{
    const float v = loadValue(m_layout.time);
    const int ring = m_ring.ringLength;
    const float b = m_sync ? syncedDelayFrames(samplesPerBeatOf(m_streamInfo, rate),
                                               DelayNoteBeats[choiceIndex(v, kDelayNoteCount)], ring)
                           : freeDelayFrames(v, rate, ring);
    m_ring.setOffsetsFromRatio(b, loadValue(m_layout.ratio));
}

void StereoDelay::applyFeedback()
{
    const float amount = loadValue(m_layout.feedback);
    const float r = loadValue(m_layout.ratio);
    const float f = 0.95f * amount;
    m_target[kFeedbackLeft] = m_target[kFeedbackRight] = f;
    // In Stereo the shorter side repeats more strongly, so both sides fade
    // at about the same rate per second.
    if (m_mode == 1 && amount > 0.05f) {
        const float shorter = std::exp((1.0f - std::fabs(r - 0.5f)) * std::log(f));
        (r < 0.5f ? m_target[kFeedbackLeft] : m_target[kFeedbackRight]) = shorter;
    }
}

void StereoDelay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    if (m_ring.ringLength <= 0) {
        // Not prepared yet: the input passes.
        if (*flags & kProcessNoInput)
            EffectSilence::goneSilent(flags);
        else
            EffectSilence::rendered(flags);
        return;
    }
    const unsigned atStart = *flags;
    const float fadeStep = m_ring.fadeInStep(controlStep);
    const bool crossFading = m_ring.crossFadePending();
    // Counted in every block, also while a change cross-fades: a block with
    // input must reload the countdown, or echoes of input that came while
    // settings moved are cut once it stops.
    const bool tailRunning = EffectSilence::tailRunning(*flags, frames, counter, fifthOfSecond);
    float step = 0.0f;
    float increments[kSmoothed] = {};
    if (crossFading) {
        step = m_ring.beginCrossFade(controlStep, frames);
        const float k = step / (1.0f - m_ring.position);
        for (int s = 0; s < kSmoothed; ++s)
            increments[s] = (m_target[s] - m_current[s]) * k;
    } else if (!tailRunning) {
        EffectSilence::goneSilent(flags);
        m_ring.fadeIn = 1.0f;
        m_follower = m_envelope = 0.0f;
        return;
    }

    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (dynamic())
        render<true>(left, right, frames, crossFading, step, increments, fadeStep);
    else
        render<false>(left, right, frames, crossFading, step, increments, fadeStep);
    if (crossFading && m_ring.endCrossFade())
        std::copy(m_target, m_target + kSmoothed, m_current);
    EffectSilence::rendered(flags);
    EffectSilence::rescanTail(buffers, 2, frames, offset, atStart, counter, fifthOfSecond);
}

template <bool Dynamic>
void StereoDelay::render(float* left, float* right, int frames, bool crossFading, float step,
                         const float* increments, float fadeStep)
{
    CrossfadeRing& ring = m_ring;
    float* memory = ring.memory.data.get();
    int w = ring.writeIndex;
    int readLeft = ring.readIndex(ring.currentOffset[0]);
    int readRight = ring.readIndex(ring.currentOffset[1]);
    int newLeft = ring.readIndex(ring.newOffset[0]);
    int newRight = ring.readIndex(ring.newOffset[1]);
    // Mono feeds back the longer side: right when its offset is not shorter.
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
    float follower = m_follower;
    float envelope = m_envelope;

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

        float wet = current[kWet];
        float feedbackGain = 1.0f;
        if constexpr (Dynamic) {
            const float peak = std::max(std::fabs(inL) + kBias, std::fabs(inR));
            if (peak > follower)
                follower = peak;
            else
                follower += (peak - follower) * m_envelopeCoefficient;
            envelope += (follower - envelope) * m_envelopeCoefficient;
            feedbackGain = std::clamp(envelope * m_feedbackScale + m_feedbackOffset, 0.0f, 1.0f);
            wet *= std::clamp(envelope * m_mixScale + m_mixOffset, 0.0f, 1.0f);
        }

        const float g = (tap[0] - tap[1]) * current[kWidthCross];
        left[i] = (tap[0] - g) * wet + inL * current[kDry];
        right[i] = (tap[1] + g) * wet + inR * current[kDry];
        fadeIn += fadeStep;

        if (m_mode == 0) {
            float longer = tap[oldLonger];
            if (crossFading)
                longer += (tap[newLonger] - longer) * position;
            float echo = longer * current[kFeedbackLeft];
            if constexpr (Dynamic)
                echo *= feedbackGain;
            const float x = (echo + (inL + inR) * 0.5f) * fadeIn + kBias;
            memory[w] = x;
            memory[w + 1] = x;
        } else {
            float echoL = tap[0] * current[kFeedbackLeft];
            float echoR = tap[1] * current[kFeedbackRight];
            if constexpr (Dynamic) {
                echoL *= feedbackGain;
                echoR *= feedbackGain;
            }
            const float eL = inL + echoL + kBias;
            const float eR = inR + echoR + kBias;
            const float x = (eL - eR) * m_crossFeed;
            memory[w] = (eL - x) * fadeIn;
            memory[w + 1] = (x + eR) * fadeIn;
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
    m_follower = follower;
    m_envelope = envelope;
}

} // namespace Nox::T8
