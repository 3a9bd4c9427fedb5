/*
 * Sums both inputs into one short, low-passed delay line and reads it back at a delay swept by a
 * triangle LFO, then mixes dry and wet separately for left and right. Parameter changes only set
 * targets, except for the LFO step, which takes effect at once; process glides to those targets
 * block by block until they settle. The memory is written downwards, so a higher index, modulo the
 * length, is an older sample. Feedback closes the loop through the same low-pass filter.
 */
#include "engine/fx-time/VintageChorus.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/kernels/FilterStages.h"

#include <cmath>

namespace Nox::T8 {

namespace {

// Must hold the longest sweep: 0.00175 + 0.0098 s is 509 whole samples at 44.1 kHz, and the
// interpolation reads 3 further, which still fits the 529 held.
constexpr double kMemorySeconds = 0.012;
constexpr int kGuard = 3;
constexpr double kEchoSeconds = 0.005;
constexpr float kBaseDelaySeconds = 0.00175f;
constexpr float kDepthSeconds = 0.0098f;
constexpr float kLfoSmoothingHz = 200.0f;
// Above this rate the input filter takes its high-rate fit.
constexpr float kHighRate = 64000.0f;

// A function-local static is built on first call, so kTable gets a finished object even during
// static initialisation.
vxParameterTypeFloat& rateType()
{
    static vxParameterTypeFloat type("%.2f", "Hz", 0.4f, 3.2f);
    return type;
}

vxParameterTypeSquared& depthType()
{
    static vxParameterTypeSquared type("%.2f", "ms", 0.0f, 10.0f);
    return type;
}

const vxParameterInfo kTable[VintageChorus::kParameterCount] = {
    {0, "Rate", 0, 0.5f, "Rate", &rateType(), nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &depthType(), nullptr, 0, nullptr},
    {2, "Mix", 0, 0.5f, "Mix/Width", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.0f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
};

} // namespace

VintageChorus::VintageChorus(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
    // Feedback is stored with the patch but offered to no host.
    setParameterTable(getParameterTable(), kPublicCount, kParameterCount);
}

VintageChorus::~VintageChorus() = default;

void VintageChorus::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kRate:
        // The phase runs from 0 to 2 per LFO cycle, hence the factor 2. Nothing glides here, so
        // m_changed is left alone.
        m_increment = rateType().toPlain(v) * 2.0f * inverseRate;
        return;
    case kDepth:
        m_depth.target = v * v * kDepthSeconds * rate;
        break;
    case kMix: {
        const float x = v;
        const float f = m_feedbackTarget;
        const float g = 1.0f - f;
        // Both branches meet at 0.5, with 0.71 dry and 0.2175 * g wet on each side. Above that the
        // channels part: at 1 the left is dry plus the echo tap and the right is wet only.
        if (x >= 0.5f) {
            m_gain[kLeftDry].target = 0.58f * x + 0.42f;
            m_gain[kRightDry].target = 1.42f * (1.0f - x);
            m_gain[kLeftWet].target = g * 0.3063f * 1.42f * (1.0f - x);
            m_gain[kRightWet].target = (0.215f * x + 0.11f) * g;
            m_gain[kEchoTap].target = (x - 0.5f) * f;
        } else {
            m_gain[kLeftDry].target = m_gain[kRightDry].target = 1.0f - 0.58f * x;
            m_gain[kLeftWet].target = m_gain[kRightWet].target = 0.435f * x * g;
            m_gain[kEchoTap].target = 0.0f;
        }
        break;
    }
    case kFeedback:
        // Full feedback gives 0.44. The filter doubles a steady signal and the read gain peaks at
        // 2 * 0.5, so the loop stays at 0.88, below 1.
        m_feedbackTarget = (2.0f * v - v * v) * 0.44f;
        m_feedback.target = m_feedbackTarget;
        // The wet gains and the echo tap are scaled by the feedback target, so it must be stored
        // before they are derived again.
        parameterChanged(kMix);
        break;
    default:
        return;
    }
    m_changed = true;
}

bool VintageChorus::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    deriveAll();
    m_s1 = m_s2 = m_s3 = m_s4 = 0.0f;
    m_coefficient = rate <= kHighRate ? belowNyquist(19051.0f * inverseRate) + 0.24f : 33290.0f * inverseRate + 0.029f;
    m_phase = 0.0f;
    m_length = int(kMemorySeconds * double(rate));
    m_memory.allocate(m_length, kGuard);
    m_write = 0;
    m_smoothed = 0.0f;
    m_changed = false;
    m_baseDelay = kBaseDelaySeconds * rate;
    m_echoOffset = int(kEchoSeconds * double(rate));
    m_smoothing = kLfoSmoothingHz * inverseRate;
    for (Glide& g : m_gain)
        g.snap();
    m_feedback.snap();
    m_depth.snap();
    m_indicator.show(0.0f);
    return true;
}

const void* VintageChorus::getData(int id, int* length)
{
    return m_indicator.answerFor(id, length);
}

void VintageChorus::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_length > 0 && m_memory.data))
        return;
    if (!blockRenders(buffers, frames, offset, flags, fifthOfSecond, m_changed)) {
        // The LFO keeps running while skipped.
        m_phase = std::fmod(float(frames) * m_increment + m_phase, 2.0f);
        return;
    }

    bool gliding = false;
    if (m_changed) {
        bool moving = beginGlides({&m_gain[kLeftDry], &m_gain[kRightDry], &m_gain[kLeftWet], &m_gain[kRightWet],
                                   &m_gain[kEchoTap], &m_feedback});
        m_depth.beginBlock(controlStep);
        // Depth is in samples, so it has its own tolerance: 0.1 % of the current value plus a
        // tenth of a sample. While anything still moves, m_changed stays set and the next block
        // goes on gliding.
        moving = moving || std::fabs(m_depth.target - m_depth.current) > 0.001f * m_depth.current + 0.1f;
        m_changed = gliding = moving;
    }

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float* mem = m_memory.data.get();
    const int length = m_length;
    const float c = m_coefficient;
    int echo = m_write + m_echoOffset;
    if (echo >= length)
        echo -= length;
    for (int n = 0; n < frames; ++n) {
        if (gliding) {
            for (Glide& g : m_gain)
                g.next();
            m_feedback.next();
            m_depth.next();
        }
        m_phase += m_increment;
        if (m_phase > 2.0f)
            m_phase -= 2.0f;
        const float t = m_phase > 1.0f ? 2.0f - m_phase : m_phase;
        // Sags the triangle slightly but keeps its ends: 0.5 becomes 0.475, while 0 and 1 stay
        // put.
        const float shape = (t * t - t) * 0.1f + t;
        m_smoothed += (shape - m_smoothed) * m_smoothing;

        const float d = m_smoothed * m_depth.current + m_baseDelay;
        const int i = int(d);
        const float f = d - float(i);
        int j = m_write + i;
        if (j >= length)
            j -= length;
        // j can be length - 1, so these reads may run up to three cells past the ring, into the
        // guard.
        const float y0 = mem[j], y1 = mem[j + 1], y2 = mem[j + 2], y3 = mem[j + 3];
        // Twice the Catmull-Rom value between y1 and y2, its gain riding on the LFO.
        const float v = (2.0f * y1 + f * (y2 - y0) + f * f * (2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3) +
                         f * f * f * (3.0f * (y1 - y2) + y3 - y0)) *
                        (0.455f + 0.045f * m_smoothed);

        // On wrapping, the newest samples sit in the first cells; copying them behind the end lets
        // the interpolation read on without wrapping each tap.
        if (--m_write < 0) {
            for (int g = 0; g < kGuard; ++g)
                mem[length + g] = mem[g];
            m_write = length - 1;
        }
        if (--echo < 0)
            echo = length - 1;

        const float inL = left[n];
        const float inR = right[n];
        left[n] = inL * m_gain[kLeftDry].current + v * m_gain[kLeftWet].current + mem[echo] * m_gain[kEchoTap].current;
        right[n] = v * m_gain[kRightWet].current + inR * m_gain[kRightDry].current;

        // Two one-poles, then a two-pole fed with two successive s2 values.
        const float u = inR + inL + v * m_feedback.current + kDelayBias;
        m_s1 += (u - m_s1) * c;
        const float s2 = m_s2 + (m_s1 - m_s2) * c;
        // Needs the old and the new s2, so m_s2 is only overwritten afterwards.
        m_s3 += ((m_s2 + s2) - m_s4 - m_s3) * c;
        m_s4 += c * m_s3;
        m_s2 = s2;
        mem[m_write] = m_s4;
    }
    // A NaN or infinity in the memory or filter states would keep recirculating through the
    // feedback, so both are cleared.
    if (holdsNonFinite(buffers, 2, offset, frames)) {
        std::fill(mem, mem + m_memory.size(), 0.0f);
        m_s1 = m_s2 = m_s3 = m_s4 = 0.0f;
    }
    m_indicator.show(m_phase > 1.0f ? 1.0f : 0.0f);
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
