/*
 * Turns stored parameter values into echo settings and runs the echo loop over a block of audio in
 * place. parameterChanged writes gains into the glide's targets and the envelope fields and sets
 * the ring's offsets. render reads two taps per frame, mixes them with the input and stores input
 * plus feedback for later frames. The ring must be prepared before values are derived, because the
 * delay time is computed from its length.
 */
#include "engine/fx-time/StereoDelay.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr double kRingSeconds = 4.0;

} // namespace

StereoDelay::StereoDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                         const Layout& layout)
    : RingDelay(parent, streamInfo, table, count, SyncSwitch{layout.sync, layout.time, &delayNoteChoices(), &delayTimeType},
                kRingSeconds)
    , m_layout(layout)
{
}

StereoDelay::~StereoDelay() = default;

vxParameterTypeString& stereoDelayModes()
{
    static vxParameterTypeString type("Mono|Stereo|Cross");
    return type;
}

bool StereoDelay::prepare(vxStreamInfo* info)
{
    prepareRing(info);
    // The tail: the ring's length in frames (it holds two floats a frame),
    // the longest echo there is.
    fifthOfSecond = m_ring.ringLength / 2;
    m_cuts.clear();
    m_follower = m_envelope = 0.0f;
    // The derivation needs the new rate and ring length; settling follows it so that the first
    // block starts at these values instead of gliding there.
    deriveAll();
    m_glide.settle();
    m_ring.settle();
    return true;
}

int StereoDelay::tailFrames() const
{
    const float loop = std::max(m_glide.target[EchoGlide::kFeedbackLeft], m_glide.target[EchoGlide::kFeedbackRight]);
    return echoTailFrames(fifthOfSecond, loop, m_ring.longestReadFrames());
}

void StereoDelay::parameterChanged(int index)
{
    ++m_ring.changeCounter;
    const float v = loadValue(index);
    const Layout& l = m_layout;
    float* target = m_glide.target;
    if (index == l.mode) {
        m_mode = choiceIndex(v, 3);
        m_crossFeed = m_mode == 2 ? 1.0f : 0.0f;
        // In Stereo the shorter side has its own feedback, so a mode change has to derive both
        // sides again.
        parameterChanged(l.feedback);
    } else if (index == l.time) {
        applyTime();
    } else if (index == l.feedback) {
        applyFeedback();
    } else if (index == l.ratio) {
        parameterChanged(l.feedback);
        parameterChanged(l.time);
    } else if (index == l.width) {
        // At 0 the factor is 0.5 and both outputs become the mean of the taps; at 1 it is 0 and
        // the taps stay apart.
        target[EchoGlide::kWidthCross] = 0.5f - 0.5f * v * v;
    } else if (index == l.lowCut) {
        m_cuts.lowCoefficient = onePoleCoefficient(20.0f * std::pow(50.0f, v) * inverseRate);
    } else if (index == l.highCut) {
        m_cuts.highCoefficient = v > 0.99f ? 1.0f : onePoleCoefficient(1000.0f * std::pow(20.0f, v) * inverseRate);
    } else if (index == l.mix) {
        // Wet equals 1 - (1 - v)², so halfway both gains are 0.75.
        target[EchoGlide::kDry] = 1.0f - v * v;
        target[EchoGlide::kWet] = 2.0f * v - v * v;
    } else if (index == l.envFbk || index == l.envMix) {
        // The centre gives scale 0 and offset 1, a constant gain of 1. At the top they are 10 and
        // -0.1, so the gain opens between envelopes 0.01 and 0.11; at the bottom, -10 and 1 close
        // it at 0.1.
        const float b = v - 0.5f;
        const float scale = 40.0f * b * std::fabs(b);
        const float offset = b > 0.0f ? 1.0f - 2.2f * b : 1.0f;
        (index == l.envFbk ? m_feedbackScale : m_mixScale) = scale;
        (index == l.envFbk ? m_feedbackOffset : m_mixOffset) = offset;
    } else if (index == l.envRate) {
        // The rate falls from e^5, about 148 per second, to e, about 2.7: time constants of
        // roughly 7 to 370 ms.
        m_envelopeCoefficient = 1.0f - std::exp(-std::exp(5.0f - 4.0f * v) * inverseRate);
    }
}

void StereoDelay::applyTime()
{
    const float b = switchedDelayFrames(DelayNoteBeats, kDelayNoteCount, m_ring.ringLength);
    m_ring.setOffsetsFromRatio(b, loadValue(m_layout.ratio));
}

void StereoDelay::applyFeedback()
{
    const float amount = loadValue(m_layout.feedback);
    const float r = loadValue(m_layout.ratio);
    const float f = 0.95f * amount;
    float* target = m_glide.target;
    target[EchoGlide::kFeedbackLeft] = target[EchoGlide::kFeedbackRight] = f;
    // In Stereo the shorter side repeats more strongly, so both sides fade
    // at about the same rate per second.
    if (m_mode == 1 && amount > 0.05f) {
        // A power between 0.5 and 1 raises f, which is below one: amount 0.5 gives f = 0.475, and
        // ratio 0 turns that into about 0.69. The check on the amount also keeps log away from
        // zero.
        const float shorter = std::exp((1.0f - std::fabs(r - 0.5f)) * std::log(f));
        target[r < 0.5f ? EchoGlide::kFeedbackLeft : EchoGlide::kFeedbackRight] = shorter;
    }
}

void StereoDelay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!ringReady(buffers, frames, offset, flags))
        return;
    const unsigned atStart = *flags;
    const bool crossFading = m_ring.crossFadePending();
    if (!blockRenders(buffers, frames, offset, flags, fifthOfSecond, crossFading)) {
        // After a skipped block the envelope starts from zero and returning input is written at
        // full level.
        m_ring.fadeIn = 1.0f;
        m_follower = m_envelope = 0.0f;
        return;
    }
    if (dynamic())
        render<true>(buffers[0] + offset, buffers[1] + offset, frames, crossFading);
    else
        render<false>(buffers[0] + offset, buffers[1] + offset, frames, crossFading);
    blockRendered(buffers, frames, offset, flags, atStart, fifthOfSecond);
}

template <bool Dynamic>
void StereoDelay::render(float* left, float* right, int frames, bool crossFading)
{
    EchoPass pass(m_ring, m_glide.beginBlock(m_ring, crossFading, controlStep, frames), m_cuts, 0);
    const float* current = pass.block.current;
    float follower = m_follower;
    float envelope = m_envelope;

    for (int i = 0; i < frames; ++i) {
        const float inL = left[i];
        const float inR = right[i];
        float tap[2];
        pass.echoTaps(tap);

        float wet = current[EchoGlide::kWet];
        float feedbackGain = 1.0f;
        if constexpr (Dynamic) {
            const float peak = std::max(std::fabs(inL) + kDelayBias, std::fabs(inR));
            // The follower rises at once and falls exponentially; the second stage below smooths
            // it, so the gains don't jump with a peak.
            if (peak > follower)
                follower = peak;
            else
                follower += (peak - follower) * m_envelopeCoefficient;
            envelope += (follower - envelope) * m_envelopeCoefficient;
            feedbackGain = std::clamp(envelope * m_feedbackScale + m_feedbackOffset, 0.0f, 1.0f);
            wet *= std::clamp(envelope * m_mixScale + m_mixOffset, 0.0f, 1.0f);
        }

        const float g = (tap[0] - tap[1]) * current[EchoGlide::kWidthCross];
        left[i] = (tap[0] - g) * wet + inL * current[EchoGlide::kDry];
        right[i] = (tap[1] + g) * wet + inR * current[EchoGlide::kDry];
        pass.fadeIn += pass.block.fadeStep;

        if (m_mode == 0) {
            float echo = pass.longer(tap, crossFading) * current[EchoGlide::kFeedbackLeft];
            if constexpr (Dynamic)
                echo *= feedbackGain;
            const float x = (echo + (inL + inR) * 0.5f) * pass.fadeIn + kDelayBias;
            pass.store(x, x);
        } else {
            float echoL = tap[0] * current[EchoGlide::kFeedbackLeft];
            float echoR = tap[1] * current[EchoGlide::kFeedbackRight];
            if constexpr (Dynamic) {
                echoL *= feedbackGain;
                echoR *= feedbackGain;
            }
            const float eL = inL + echoL + kDelayBias;
            const float eR = inR + echoR + kDelayBias;
            // In Cross x is eL - eR, so eR is stored on the left and eL on the right, and echoes
            // change sides. In Stereo x is 0 and the sides stay separate.
            const float x = (eL - eR) * m_crossFeed;
            pass.store((eL - x) * pass.fadeIn, (x + eR) * pass.fadeIn);
        }
        pass.advance(m_ring);
    }

    pass.finish(m_ring, m_glide, m_cuts);
    m_follower = follower;
    m_envelope = envelope;
}

} // namespace Nox::T8
