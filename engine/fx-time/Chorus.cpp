/*
 * Sums both inputs into one mono delay line and reads it back at two swept delays, one per output
 * channel. For each frame, process steps the LFO, reads both voices and then writes the new sample
 * together with their feedback, so a voice hears earlier frames only. Apart from the rate,
 * parameter changes set targets and raise m_changed; process starts the glides at the next control
 * grid point and lowers the flag once they have arrived. prepare has to size the line before
 * process can render.
 */
#include "engine/fx-time/Chorus.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/kernels/FilterStages.h"

#include <cmath>

namespace Nox::T8 {

namespace {

// Depth and pre-delay reach 24 ms each, so the longest read lies 48 ms back and stays inside the
// line.
constexpr double kMemorySeconds = 0.05;
// A read touches up to two samples past its start index: from length - 1 it reaches length + 1.
constexpr int kGuard = 3;
// The one-pole after each voice (a pole at -0.46) lifts back the top end
// the two reads half a sample apart take off.
constexpr float kVoiceLift = 1.46f;
constexpr float kWetScale = 0.25f;

// Built on the first call, so kTable can take its address while statics are still being
// initialised.
vxParameterTypeSquared& timeType()
{
    static vxParameterTypeSquared type("%.2f", "ms", 0.0f, 24.0f);
    return type;
}

vxParameterTypeString& waveType()
{
    static vxParameterTypeString type("Tri|Sine");
    return type;
}

// Rows follow the order of Chorus::Index, by which parameterChanged picks its case.
const vxParameterInfo kTable[Chorus::kParameterCount] = {
    {0, "Rate", 0, 0.5f, "Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.25f, "Depth", &timeType(), nullptr, 0, nullptr},
    {2, "PreDelay", 0, 0.5f, "Delay", &timeType(), nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.0f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "LfoWave", 0, 1.0f, "LFO Wave", &waveType(), nullptr, 0, nullptr},
    {5, "LfoPhase", 0, 0.75f, "Offset", &vxTypes::degrees, nullptr, 0, nullptr},
    {6, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// Phase in 0..2 to 0..1..0; the sine flag rounds the triangle.
inline float shape(float p, bool sine)
{
    // A phase of 1.5 folds to 0.5. The sine curve turns 0.25 into 2.5 * 0.0625 = 0.156 and leaves
    // 0, 0.5 and 1 in place.
    const float t = p > 1.0f ? 2.0f - p : p;
    return sine ? (3.0f - 2.0f * t) * t * t : t;
}

inline float wrapTwo(float p)
{
    // Phase plus offset can reach 5, which takes two subtractions. Exactly 2 stays, and shape maps
    // it to 0 just like phase 0.
    while (p > 2.0f)
        p -= 2.0f;
    return p;
}

// Glides a delay in samples: the flag stays up while it is off by more than
// a tenth of a sample (relative to its size), and it moves at `scale` of the
// glide rule's pace.
inline bool glideDelay(Glide& g, float controlStep, float scale)
{
    g.beginBlock(controlStep);
    g.step *= scale;
    return std::fabs(g.target - g.current) > 0.001f * g.current + 0.1f;
}

} // namespace

Chorus::Chorus(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
}

Chorus::~Chorus() = default;

void Chorus::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kRate:
        // A new rate alone glides nothing: the flag stays as it is.
        m_increment = vxTypes::lfoRate.toPlain(v) * 2.0f * inverseRate;
        return;
    case kDepth:
        m_depth.target = timeType().toPlain(v) * 0.001f * rate;
        break;
    case kPreDelay:
        m_preDelay.target = timeType().toPlain(v) * 0.001f * rate;
        break;
    case kFeedback:
        // Full feedback gives 0.245, and four reads sum into the line, so the loop gain peaks at
        // 0.98 and echoes still die away.
        m_feedback.target = loadValue(kMix) >= 0.01f ? v * kFeedbackScale : 0.0f;
        break;
    case kLfoWave:
        m_sine = choiceIndex(v, 2) == 1;
        break;
    case kLfoPhase:
        // One cycle is 2 units: 0.5 gives a whole cycle and the voices move together, 0 and 1 give
        // half a cycle, and the default 0.75 gives 2.5, a quarter cycle.
        m_offset.target = 2.0f * v + 1.0f;
        break;
    case kMix:
        m_dry.target = 1.0f - v * v;
        // Two inputs times two reads make four contributions per voice, so the 0.25 at full Mix
        // returns equal inputs at unity gain. Half Mix gives dry 0.75 and wet 0.1875.
        m_wet.target = 0.5f * v - kWetScale * v * v;
        // The feedback target is zero while Mix is below 0.01, so crossing that point has to
        // derive it again.
        parameterChanged(kFeedback);
        break;
    default:
        return;
    }
    m_changed = true;
}

bool Chorus::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    deriveAll();
    m_length = int(kMemorySeconds * double(rate));
    m_memory.allocate(m_length, kGuard);
    m_write = 0;
    m_dry.snap();
    m_depth.snap();
    m_preDelay.snap();
    m_offset.snap();
    // The wet path fades in from silence.
    m_wet.current = m_wet.step = 0.0f;
    m_feedback.current = m_feedback.step = 0.0f;
    m_yLeft = m_yRight = 0.0f;
    m_phase = m_leftPhase = 0.0f;
    m_indicator.show(0.0f);
    m_changed = true;
    m_gliding = false;
    m_grid.reset();
    return true;
}

const void* Chorus::getData(int id, int* length)
{
    return m_indicator.answerFor(id, length);
}

int Chorus::tailFrames() const
{
    // Each voice reads the line twice, so the loop gain is four times the
    // feedback gain; an echo comes round after the longest voice delay.
    const float loopGain = 4.0f * std::max(std::fabs(m_feedback.target), std::fabs(m_feedback.current));
    // During a glide the larger of target and current counts, so the tail is not estimated too
    // short.
    const float longest = std::max(m_depth.target, m_depth.current) + std::max(m_preDelay.target, m_preDelay.current);
    return echoTailFrames(fifthOfSecond, loopGain, int(longest) + 2);
}

float Chorus::read(int write, float delay) const
{
    const float* buf = m_memory.data.get();
    const int i = int(delay);
    const float f = delay - float(i);
    // The line is written downwards, so adding the delay goes back in time. One subtraction is
    // enough because the delay is shorter than the line.
    int j = write + i;
    if (j >= m_length)
        j -= m_length;
    // The second read sits half a sample later: 0.3 pairs with 0.8 between the same samples, 0.7
    // with 0.2 in the next pair. The two are summed, not averaged.
    float f2 = f + 0.5f;
    int j2 = j;
    if (f2 > 1.0f) {
        f2 = f - 0.5f;
        j2 = j + 1;
    }
    return (buf[j] + (buf[j + 1] - buf[j]) * f) + (buf[j2] + (buf[j2 + 1] - buf[j2]) * f2);
}

void Chorus::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_length > 0 && m_memory.data))
        return;
    const unsigned atStart = *flags;
    // A change still gliding is rendered even once the tail has run out.
    if (!blockRenders(buffers, frames, offset, flags, fifthOfSecond, m_changed))
        return;

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float* buf = m_memory.data.get();
    const int length = m_length;
    const bool sine = m_sine;
    const float increment = m_increment;
    int write = m_write;
    float phase = m_phase;
    float leftPhase = m_leftPhase;
    float yLeft = m_yLeft, yRight = m_yRight;
    for (int n = 0; n < frames; ++n) {
        if (m_grid.due()) {
            m_gliding = false;
            if (m_changed) {
                // All three calls run before their results are combined; inside the || expression,
                // short-circuiting would leave some glides without a new step.
                const bool moving = beginGlides({&m_dry, &m_wet, &m_feedback, &m_offset});
                const bool depthOff = glideDelay(m_depth, controlStep, 0.5f);
                const bool preDelayOff = glideDelay(m_preDelay, controlStep, 0.25f);
                m_changed = moving || depthOff || preDelayOff;
                m_gliding = m_changed;
            }
        }
        if (m_gliding) {
            m_dry.next();
            m_wet.next();
            m_depth.next();
            m_preDelay.next();
            m_feedback.next();
            m_offset.next();
        }
        const float inL = left[n];
        const float inR = right[n];
        phase += increment;
        leftPhase = wrapTwo(phase + m_offset.current);
        phase = wrapTwo(phase);
        const float rightPhase = wrapTwo(leftPhase + m_offset.current);

        const float depth = m_depth.current;
        const float preDelay = m_preDelay.current;
        // The write index still points at the previous frame's sample, so a delay of 0 returns
        // that one.
        const float vL = read(write, depth * shape(leftPhase, sine) + preDelay);
        yLeft += (vL - yLeft) * kVoiceLift;
        const float vR = read(write, depth * shape(rightPhase, sine) + preDelay);
        yRight += (vR - yRight) * kVoiceLift;

        if (--write < 0) {
            write = length - 1;
            // The samples at the start were written just before the wrap; copying them past the
            // end lets reads interpolate across it without a check.
            for (int g = 0; g < kGuard; ++g)
                buf[length + g] = buf[g];
        }
        left[n] = inL * m_dry.current + yLeft;
        right[n] = inR * m_dry.current + yRight;
        // Feedback takes the raw reads, not yLeft and yRight: the lift's extra gain at the top
        // would push the loop above 1.
        buf[write] = (vL + vR) * m_feedback.current + (inL + inR) * m_wet.current + kDelayBias;
    }
    m_write = write;
    m_phase = phase;
    m_leftPhase = leftPhase;
    m_yLeft = yLeft;
    m_yRight = yRight;
    // Comes after the states are stored, since storing them later would bring the bad values back.
    if (holdsNonFinite(buffers, 2, offset, frames)) {
        std::fill(buf, buf + m_memory.size(), 0.0f);
        m_yLeft = m_yRight = 0.0f;
    }
    m_indicator.show(leftPhase > 1.0f ? 1.0f : 0.0f);

    blockRendered(buffers, frames, offset, flags, atStart, fifthOfSecond);
}

} // namespace Nox::T8
