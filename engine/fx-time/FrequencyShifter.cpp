#include "engine/fx-time/FrequencyShifter.h"

#include "engine/fx-time/kernels/FilterStages.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr float kMaxFeedback = 0.95f;
// The highest shift: just under half the sample rate (2 f / rate).
constexpr float kHighestShift = 0.996f;
// Below 1e-6 of the rate a shift would not complete a cycle in days.
constexpr float kLowestShift = 2e-6f;
constexpr double kFullCycle = 2147483648.0; // 2^31: half the phase range
constexpr std::uint32_t kQuarterCycle = 1u << 30;
constexpr float kDcCorner = 250.0f;
constexpr float kInputBias = 1e-8f;
// The wet part has faded out far enough to switch modes.
constexpr float kSwitchLevel = 0.01f;
// In Up & Down the wet gain falls as feedback rises.
constexpr float kRingFeedbackGain = 0.7f;
constexpr float kFlippedOffset = -2.0f * HilbertShifter::kInputOffset;

vxParameterTypeString& modeType()
{
    static vxParameterTypeString type("Up|Down|Up & Down|Stereo");
    return type;
}

vxParameterTypeExp& freqType()
{
    static vxParameterTypeExp type(nullptr, "Hz", 0.01f, 10000.0f);
    return type;
}

const vxParameterInfo kTable[FrequencyShifter::kParameterCount] = {
    {0, "Mode", 0, 0.0f, "Mode", &modeType(), nullptr, 0, nullptr},
    {1, "Freq", 0, 0.25f, "Freq", &freqType(), nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.0f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// sin(pi x / 2^32) for x the phase read as a signed 32-bit number.
inline float carrierSine(std::uint32_t phase)
{
    const float x = float(std::int32_t(phase));
    const float u = x * x * 2.1684043e-19f; // 2^-62
    return x * (7.3145834e-10f + u * (-3.007804e-10f + u * (3.701433e-11f - u * 2.0314362e-12f)));
}

} // namespace

FrequencyShifter::FrequencyShifter(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
    m_network[0].reset();
    m_network[1].reset();
}

FrequencyShifter::~FrequencyShifter() = default;

bool FrequencyShifter::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_phase = 0;
    m_increment = 0;
    m_carrierA = m_carrierB = 0.0f;
    m_dcCoefficient = kDcCorner * inverseRate;
    restartNetworks();
    m_offsetFlipped = false;
    deriveAll();
    m_mix.snap();
    m_activeMode = m_mode;
    return true;
}

void FrequencyShifter::restartNetworks()
{
    for (int c = 0; c < 2; ++c) {
        m_network[c].reset();
        m_memory[c] = m_previous[c] = m_dc[c] = 0.0f;
    }
}

void FrequencyShifter::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kMode:
        m_mode = choiceIndex(v, 4);
        break;
    case kFreq: {
        float shift = std::fabs(2.0f * freqType().toPlain(v) * inverseRate);
        if (shift < kLowestShift)
            shift = 0.0f;
        shift = std::min(shift, kHighestShift);
        m_increment = std::int32_t(double(shift) * kFullCycle);
        break;
    }
    case kFeedback:
        m_feedback = kMaxFeedback * v;
        break;
    case kMix:
        m_mix.target = v;
        break;
    default:
        break;
    }
}

int FrequencyShifter::tailFrames() const
{
    // The feedback loop runs through the networks, whose slowest section
    // rings for about 600 samples a trip at any rate; each trip loses the
    // feedback gain until 100 dB are gone.
    if (m_feedback <= 0.0f)
        return fifthOfSecond;
    constexpr float kSlowestTrip = 600.0f;
    const float trips = std::log(1e-5f) / std::log(std::min(m_feedback, kMaxFeedback));
    return fifthOfSecond + int(trips * kSlowestTrip);
}

void FrequencyShifter::advanceCarrier()
{
    m_phase += std::uint32_t(m_increment);
    const float a = carrierSine(m_phase);
    const float b = carrierSine(m_phase + kQuarterCycle);
    m_carrierA = 2.0f * a * a - 1.0f;
    m_carrierB = 2.0f * b * b - 1.0f;
}

void FrequencyShifter::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        m_mix.snap();
        m_activeMode = m_mode;
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    // A new mode waits until the shifted signal has faded out, then starts
    // from rest and fades in.
    const float mixTarget = m_mix.target;
    if (m_activeMode != m_mode && m_mix.current < kSwitchLevel) {
        m_activeMode = m_mode;
        restartNetworks();
    }
    if (m_activeMode != m_mode)
        m_mix.target = 0.0f;
    m_mix.beginBlock(controlStep);
    m_mix.target = mixTarget;
    m_offsetFlipped = !m_offsetFlipped;
    const float offsetShift = m_offsetFlipped ? kFlippedOffset : 0.0f;

    const float feedback = m_feedback;
    const float dc = m_dcCoefficient;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (m_activeMode == kUpAndDown) {
        const float gain = 1.0f - kRingFeedbackGain * feedback;
        for (int i = 0; i < frames; ++i) {
            advanceCarrier();
            const float mix = m_mix.current;
            float* io[2] = {left + i, right + i};
            for (int c = 0; c < 2; ++c) {
                const float x = *io[c] + kInputBias;
                const float y = (2.0f * x + feedback * m_memory[c]) * m_carrierA - m_dc[c];
                m_memory[c] = y;
                m_dc[c] += y * dc;
                *io[c] = x + (y * gain - x) * mix;
            }
            m_mix.next();
        }
    } else {
        const float signLeft = m_activeMode == kUp ? 1.0f : -1.0f;
        const float signRight = m_activeMode == kDown ? -1.0f : 1.0f;
        for (int i = 0; i < frames; ++i) {
            const float x[2] = {left[i] + kInputBias, right[i] + kInputBias};
            // The loop takes the mean of the last two outputs: a zero at the
            // Nyquist frequency, where the network cannot keep the sidebands
            // apart and a loop through it would grow.
            for (int c = 0; c < 2; ++c)
                m_network[c].process(feedback * 0.5f * (m_memory[c] + m_previous[c]) + x[c] + offsetShift);
            advanceCarrier();
            const float mix = m_mix.current;
            const float sign[2] = {signLeft, signRight};
            float* io[2] = {left + i, right + i};
            for (int c = 0; c < 2; ++c) {
                const float y = m_carrierB * sign[c] * m_network[c].inPhase() + m_carrierA * m_network[c].quadrature() -
                                m_dc[c];
                m_previous[c] = m_memory[c];
                m_memory[c] = y;
                m_dc[c] += y * dc;
                *io[c] = x[c] + (y - x[c]) * mix;
            }
            m_mix.next();
        }
    }
    if (holdsNonFinite(buffers, 2, offset, frames))
        restartNetworks();
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
