/*
 * Renders three modulated voices from one mono memory that is fed the input and a share of the
 * voices' own sum. parameterChanged sets targets; controlTick runs once per kTick frames, moves
 * depth, delay and shimmer towards them and gives every voice a read step; process walks the
 * voices by those steps between ticks. Width, dry and wet glide on a separate grid. prepare must
 * size the memory first, or process returns early.
 */
#include "engine/fx-time/Ensemble.h"

#include "engine/fx-time/kernels/FilterStages.h"

#include <cmath>

namespace Nox::T8 {

namespace {

constexpr double kMemorySeconds = 0.05;
constexpr float kPi = 3.14159265f;
// The LFO moves depth, delay and shimmer ten times the glide rule's pace.
constexpr float kTickGlide = 10.0f;
constexpr int kStartRead = 100;
// What the memory's denormal guard leaves in the voice sum once the loop has
// settled: 3 x 1e-8 / (1 - 3 x 0.2). The outputs take it back off, so a dry
// setting passes the input unchanged.
constexpr float kGuardInSum = 3.0f * kDelayBias / (1.0f - 3.0f * Ensemble::kFeedback);

const vxParameterInfo kTable[Ensemble::kParameterCount] = {
    {0, "Rate", 0, 0.5f, "Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &chorusTimeType(), nullptr, 0, nullptr},
    {2, "Delay", 0, 0.0f, "Delay", &chorusTimeType(), nullptr, 0, nullptr},
    {3, "Shimmer", 0, 0.5f, "Shimmer", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "Width", 0, 1.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {5, "Mix", 0, 0.75f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// Each voice: its shimmer's cycles per LFO half-cycle, the offset of its
// parabola and the share of Delay it takes.
struct VoiceShape
{
    float shimmerCycles;
    float centre;
    float delayShare;
};
constexpr VoiceShape kVoiceShapes[Ensemble::kVoices] = {{5.0f, 0.45f, 1.0f}, {6.0f, 0.40f, 0.9f}, {7.0f, 0.35f, 1.1f}};

} // namespace

Ensemble::Ensemble(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
}

Ensemble::~Ensemble() = default;

void Ensemble::parameterChanged(int index)
{
    static_assert(kRate == 0 && kDepth == 1, "a chorus's sweep values come first");
    if (chorusSweep(index, kTick, m_increment, m_depthTarget, m_changed))
        return;
    const float v = loadValue(index);
    switch (index) {
    case kDelay:
        // Never quite 0: a voice at Depth 0 still reads one sample back.
        m_delayTarget = chorusFrames(v) + 0.001f;
        break;
    case kShimmer:
        m_shimmerTarget = 0.1f * v;
        break;
    case kWidth:
        m_width.target = 1.5f * v;
        break;
    case kMix:
        // The wet gain is applied on the way into the memory, not at the output, so voices already
        // stored ring out at their old level. At Mix 0.75 dry is 0.4375 and wet about 0.14.
        m_dry.target = 1.0f - v * v;
        m_wet.target = 0.3f * v - 0.15f * v * v;
        break;
    default:
        return;
    }
    m_changed = true;
}

bool Ensemble::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_length = int(kMemorySeconds * double(rate));
    m_memory.allocate(m_length, 1);
    // A count of 1 makes the first frame run controlTick, before any voice is read with the zero
    // steps set below.
    m_countdown = 1;
    m_write = 0;
    for (int k = 0; k < kVoices; ++k) {
        m_read[k] = std::min(kStartRead, std::max(0, m_length - 1));
        m_fraction[k] = 0.0f;
        m_step[k] = 0.0f;
    }
    m_phase = 0.0f;
    deriveAll();
    m_depth = m_depthTarget;
    m_delay = m_delayTarget;
    m_shimmer = m_shimmerTarget;
    m_width.snap();
    m_dry.snap();
    // Wet alone starts at 0, and m_changed asks for a glide, so the voices come in gradually while
    // dry and width start at their targets.
    m_wet.current = m_wet.step = 0.0f;
    m_changed = true;
    m_gliding = false;
    m_grid.reset();
    return true;
}

float Ensemble::voiceDelay(int voice) const
{
    if (voice < 0 || voice >= kVoices)
        return 0.0f;
    int distance = m_read[voice] - m_write;
    if (distance < 0)
        distance += m_length;
    // The next read happens after the write index has moved on by one.
    return float(distance) + m_fraction[voice] + 1.0f;
}

void Ensemble::controlTick()
{
    const float s = controlStep * kTickGlide;
    m_phase += m_increment;
    m_depth += (m_depthTarget - m_depth) * s;
    m_delay += (m_delayTarget - m_delay) * s;
    m_shimmer += (m_shimmerTarget - m_shimmer) * s;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;

    const float p1 = m_phase;
    // Offsets of 0.64 and -0.73 on a cycle of length 2 put the voices roughly a third apart; at
    // phase 0 they sit at 0, 0.64 and -0.73.
    const float p2 = m_phase > 0.36f ? m_phase - 1.36f : m_phase + 0.64f;
    const float p3 = m_phase > -0.27f ? m_phase - 0.73f : m_phase + 1.27f;
    const float phases[kVoices] = {p1, p2, p3};
    for (int k = 0; k < kVoices; ++k) {
        const VoiceShape& shape = kVoiceShapes[k];
        const float p = phases[k];
        // The parabola spans -0.25 to 0.25 and the smallest centre is 0.35, so the factor on depth
        // stays at or above 0.1 and the target positive.
        const float target =
            ((std::sin(shape.shimmerCycles * kPi * p) + 1.0f) * m_shimmer + (1.0f - std::fabs(p)) * p + shape.centre) *
                m_depth +
            shape.delayShare * m_delay;
        // A voice already at its target gets a step of -1, which keeps pace with the falling write
        // index; any remaining difference is spread over the next kTick frames.
        int distance = m_read[k] - m_write;
        if (distance < 0)
            distance += m_length;
        // Never above 0: a delay grows by one sample per sample at most.
        m_step[k] = std::min(0.0f, (target - float(distance) - m_fraction[k]) / float(kTick) - 1.0f);
    }
}

void Ensemble::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_length > 0 && m_memory.data))
        return;
    if (!blockRenders(buffers, frames, offset, flags, fifthOfSecond, m_changed))
        return;

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float* buf = m_memory.data.get();
    const int length = m_length;
    for (int n = 0; n < frames; ++n) {
        if (m_grid.due()) {
            m_gliding = false;
            if (m_changed)
                m_changed = m_gliding = beginGlides({&m_width, &m_dry, &m_wet});
        }
        if (m_gliding) {
            m_width.next();
            m_dry.next();
            m_wet.next();
        }
        if (--m_countdown <= 0) {
            controlTick();
            m_countdown = kTick;
        }
        float y[kVoices];
        for (int k = 0; k < kVoices; ++k) {
            const int r = m_read[k];
            y[k] = buf[r] + (buf[r + 1] - buf[r]) * m_fraction[k];
            m_fraction[k] += m_step[k];
            // A step can take off more than one whole frame, hence the loop: 0.25 with a step of
            // -1.5 goes to -1.25, moves the index back twice and ends at 0.75.
            while (m_fraction[k] < 0.0f) {
                m_fraction[k] += 1.0f;
                if (--m_read[k] < 0)
                    m_read[k] = length - 1;
            }
        }
        const float sum = y[0] + y[1] + y[2];
        // Voice three stays central; the spread is added left and subtracted right, so it cancels
        // in a mono sum.
        const float spread = (y[0] - y[1]) * m_width.current;
        const float voices = sum - kGuardInSum;
        const float inL = left[n];
        const float inR = right[n];
        left[n] = inL * m_dry.current + (voices + spread);
        right[n] = inR * m_dry.current + (voices - spread);
        // The spare sample past the end mirrors buf[0], because the interpolation above reads r +
        // 1 even when r is the last index.
        if (--m_write < 0) {
            m_write = length - 1;
            buf[length] = buf[0];
        }
        buf[m_write] = (inL + inR) * m_wet.current + kDelayBias + kFeedback * sum;
    }
    // The feedback would keep a non-finite value alive, so the whole memory is emptied once one
    // shows in the output.
    if (holdsNonFinite(buffers, 2, offset, frames))
        std::fill(buf, buf + m_memory.size(), 0.0f);
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
