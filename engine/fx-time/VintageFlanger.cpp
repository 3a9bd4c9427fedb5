#include "engine/fx-time/VintageFlanger.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/kernels/FilterStages.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr double kMemorySeconds = 0.015;
constexpr int kGuard = 2;
constexpr float kFilterHz = 16000.0f;
constexpr float kSlowHz = 25.0f;
// The rate the feedback law was made for: up to its filter coefficient the
// Headroom floor holds the loop even at full Feedback.
constexpr float kDesignRate = 44100.0f;

vxParameterTypeExp& rateType()
{
    static vxParameterTypeExp type("%.2f", "Hz", 0.016f, 10.0f);
    return type;
}

vxParameterTypeFloat& headroomType()
{
    static vxParameterTypeFloat type("%.1f", "dB FS", -20.0f, 0.0f);
    return type;
}

const vxParameterInfo kTable[VintageFlanger::kParameterCount] = {
    {0, "Rate", 0, 0.5f, "Rate", &rateType(), nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "Headroom", 0, 0.5f, "Headroom", &headroomType(), nullptr, 0, nullptr},
    {4, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

} // namespace

VintageFlanger::VintageFlanger(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
}

VintageFlanger::~VintageFlanger() = default;

void VintageFlanger::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kRate:
        m_increment = rateType().toPlain(v) * inverseRate;
        break;
    case kDepth: {
        const float d = (1.0f - v) * (1.0f - v);
        m_minimumDelay = (0.0007f * d + 0.0001f) * rate;
        m_sweep = (0.0135f - 0.0134f * d) * rate;
        break;
    }
    case kFeedback:
        m_feedback = v <= 0.91f ? 1.1f * v : (v - 0.91f) * 1.5f + 1.0f;
        m_inputGain.target = v >= 0.6f ? 1.0f - 3.125f * (v - 0.6f) * (v - 0.6f) : 1.0f;
        break;
    case kHeadroom:
        m_floor = -std::exp(2.5f * v - 4.15f);
        break;
    case kMix:
        m_mix.target = v;
        break;
    default:
        break;
    }
}

bool VintageFlanger::setData(int id, const void* data, int length)
{
    if (id != nox::fourcc("T8zz"))
        return TimeEffect::setData(id, data, length);
    m_limitRequest.store(true, std::memory_order_release);
    return true;
}

bool VintageFlanger::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    deriveAll();
    m_band = m_low = m_dc = 0.0f;
    // Below the design rate the band-pass would peak higher, nearer the
    // Nyquist frequency, where the floor no longer holds a loop past unity:
    // those rates keep the design rate's coefficient.
    m_filter = std::min(belowNyquist(kFilterHz * inverseRate), kFilterHz / kDesignRate);
    m_length = 2 * int(kMemorySeconds * double(rate));
    m_memory.allocate(m_length, kGuard);
    m_smoothedDelay = m_minimumDelay;
    m_mix.snap();
    m_inputGain.snap();
    m_phase = 0.0f;
    m_slow = kSlowHz * inverseRate;
    m_write = 1;
    m_limitRequest.store(false, std::memory_order_relaxed);
    return true;
}

int VintageFlanger::tailFrames() const
{
    // The band-pass passes both channels' sum at up to about the feedback
    // factor; echoes come round after the longest delay.
    const float loopGain = std::min(1.0f, 1.2f * m_feedback);
    return echoTailFrames(fifthOfSecond, loopGain, int(m_minimumDelay + m_sweep) + 2);
}

float VintageFlanger::delayTarget(float phase) const
{
    const float t = phase > 0.5f ? 1.0f - phase : phase;
    return t * m_sweep + m_minimumDelay;
}

void VintageFlanger::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_length > 0 && m_memory.data))
        return;
    if (m_limitRequest.exchange(false, std::memory_order_acquire))
        m_feedback = std::min(m_feedback, kLimitedFeedback);
    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(*flags, frames, counter, fifthOfSecond)) {
        // The sweep keeps time and resumes where it would be, without a glide.
        m_phase = std::fmod(float(frames) * m_increment + m_phase, 1.0f);
        m_mix.snap();
        m_inputGain.snap();
        m_smoothedDelay = delayTarget(m_phase);
        EffectSilence::goneSilent(flags);
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    m_mix.beginBlock(controlStep);
    m_inputGain.beginBlock(controlStep);

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float* mem = m_memory.data.get();
    const int length = m_length;
    const float coefficient = m_filter;
    const float slow = m_slow;
    const float floor = m_floor;
    const float feedback = m_feedback;
    int write = m_write;
    float phase = m_phase;
    float smoothed = m_smoothedDelay;
    float band = m_band, low = m_low, dc = m_dc;
    for (int n = 0; n < frames; ++n) {
        const float inL = left[n];
        const float inR = right[n];
        float f = band * feedback;
        dc += (f - dc) * slow;
        f -= dc;
        mem[write] = inR * m_inputGain.current + f;
        --write;
        mem[write] = inL * m_inputGain.current + f;
        m_inputGain.next();

        phase += m_increment;
        if (phase > 1.0f)
            phase -= 1.0f;
        smoothed += (delayTarget(phase) - smoothed) * slow;
        const int whole = int(smoothed);
        const float frac = smoothed - float(whole);
        int j = write + 2 * whole;
        if (j >= length)
            j -= length;
        const float l = mem[j] + (mem[j + 2] - mem[j]) * frac;
        const float r = mem[j + 1] + (mem[j + 3] - mem[j + 1]) * frac;

        if (--write < 0) {
            mem[length + 1] = mem[1];
            mem[length] = mem[0];
            write = length - 1;
        }
        // The band state never starts a sample below the Headroom floor.
        const float m = std::max(floor, band);
        band = (l + r + kDelayBias - low - 2.0f * m) * coefficient + m;
        low += band * coefficient;

        const float mix = m_mix.current;
        left[n] = inL + (l - inL) * mix;
        right[n] = inR + (r - inR) * mix;
        m_mix.next();
    }
    m_write = write;
    m_phase = phase;
    m_smoothedDelay = smoothed;
    m_band = band;
    m_low = low;
    m_dc = dc;
    if (holdsNonFinite(buffers, 2, offset, frames)) {
        std::fill(mem, mem + m_memory.size(), 0.0f);
        m_band = m_low = m_dc = 0.0f;
    }
    blockRendered(buffers, frames, offset, flags, atStart, fifthOfSecond);
}

} // namespace Nox::T8
