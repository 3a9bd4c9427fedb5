#include "engine/fx-time/VintageTremolo.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

// The smooth curve's depth is scaled so full depth just reaches silence:
// u - u^3 spans +-0.3849 and 1.3 x 0.7698 is a little above 1.
constexpr float kSmoothDepthScale = 1.3f;
constexpr float kCubicPeak = 0.3849f;
constexpr float kGainFollow = 0.003f;
constexpr float kSquareFloor = 1e-8f;

vxParameterTypeExp& rateType()
{
    static vxParameterTypeExp type("%.2f", "Hz", 0.25f, 13.0f);
    return type;
}

vxParameterTypeFloat& phaseType()
{
    static vxParameterTypeFloat type("%+.0f", "deg", -180.0f, 180.0f);
    return type;
}

vxParameterTypeString& shapeType()
{
    static vxParameterTypeString type("Sine|Square");
    return type;
}

vxParameterTypeString& modeType()
{
    static vxParameterTypeString type("Trem|Pan");
    return type;
}

const vxParameterInfo kTable[VintageTremolo::kParameterCount] = {
    {0, "Depth", 0, 0.75f, "Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {1, "Sync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {2, "Rate", 0, 0.78f, "Rate", &rateType(), nullptr, 0, nullptr},
    {3, "Shape", 0, 1.0f, "Shape", &shapeType(), nullptr, 0, nullptr},
    {4, "SyncPhase", 0, 0.5f, "Sync Phase", &phaseType(), nullptr, 0, nullptr},
    {5, "Mode", 0, 0.0f, "Mode", &modeType(), nullptr, 0, nullptr},
};

// Phase plus increment, wrapped into 0..1; and the right channel's phase.
inline float advancePhase(float phase, float increment)
{
    phase += increment;
    return phase > 1.0f ? phase - 1.0f : phase;
}

} // namespace

VintageTremolo::VintageTremolo(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{kSync, kRate, &rateNoteChoices(), &rateType()})
{
}

VintageTremolo::~VintageTremolo() = default;

bool VintageTremolo::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    deriveAll();
    m_gainLeft = m_gainRight = 1.0f;
    m_phase = 1.0f; // wraps to the start at the first sample
    m_depthGlide.target = kSmoothDepthScale * m_depth;
    m_depthGlide.snap();
    return true;
}

void VintageTremolo::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kDepth:
        m_depth = v;
        m_depthGlide.target = kSmoothDepthScale * v;
        break;
    case kRate:
        applyRate();
        break;
    case kShape:
        m_square = choiceIndex(v, 2) == 1;
        break;
    case kSyncPhase:
        // 0 degrees (v = 0.5) gives a whole cycle, that is 0.
        m_syncPhaseOffset = v >= 0.5f ? 1.5f - v : 0.5f - v;
        break;
    case kMode:
        m_rightOffset = choiceIndex(v, 2) == 1 ? 0.5f : 0.0f;
        applyRate();
        break;
    default:
        break;
    }
}

void VintageTremolo::applyRate()
{
    const float v = loadValue(kRate);
    m_syncedFactor = RateNoteCycles[choiceIndex(v, kRateNoteCount)];
    if (synced()) {
        m_increment = float(1.0 / samplesPerBeatOf(m_streamInfo, rate)) * m_syncedFactor;
    } else {
        m_increment = rateType().toPlain(v) * inverseRate;
    }
    if (m_rightOffset > 0.0f) {
        m_rise = 1.0f - std::exp(-std::exp(1.6f * v + 3.6f) * inverseRate);
        m_threshold = 0.15f * v * v + 0.57f;
        m_fall = 1.0f - std::exp(-std::exp(2.0f * v + 2.8f) * inverseRate);
    } else {
        m_rise = 1.0f - std::exp(-60.3f * inverseRate);
        m_threshold = 0.58f;
        m_fall = 1.0f - std::exp(-16.4f * inverseRate);
    }
}

void VintageTremolo::lockToBar()
{
    if (!m_streamInfo)
        return;
    const float beats = float(m_streamInfo->getPosition() - m_streamInfo->getBarOffset());
    float phase = std::fmod(beats * m_syncedFactor + m_syncPhaseOffset, 1.0f);
    // Before the bar grid's origin fmod answers a negative phase.
    if (phase < 0.0f)
        phase += 1.0f;
    m_phase = phase;
}

void VintageTremolo::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(*flags, frames, counter, fifthOfSecond)) {
        EffectSilence::goneSilent(flags);
        // Free-running, the LFO keeps time through skipped blocks.
        if (!synced())
            m_phase = std::fmod(float(frames) * m_increment + m_phase, 1.0f);
        m_gainLeft = m_gainRight = 1.0f;
        return;
    }
    if (synced())
        lockToBar();
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float phase = m_phase;
    float gainLeft = m_gainLeft;
    float gainRight = m_gainRight;
    const float increment = m_increment;
    const float rightOffset = m_rightOffset;

    if (m_square) {
        const float floor = std::max(kSquareFloor, 1.0f - m_depth * m_depth);
        const float threshold = m_threshold, rise = m_rise, fall = m_fall;
        auto follow = [&](float& gain, float p) {
            gain += p >= threshold ? (floor - gain) * fall : (1.0f - gain) * rise;
        };
        for (int i = 0; i < frames; ++i) {
            phase = advancePhase(phase, increment);
            follow(gainLeft, phase);
            follow(gainRight, advancePhase(phase, rightOffset));
            left[i] *= gainLeft * gainLeft;
            right[i] *= gainRight * gainRight;
        }
    } else {
        m_depthGlide.beginBlock(controlStep);
        auto target = [](float p, float depth) {
            const float u = 2.0f * p - 1.0f;
            return 1.0f - ((u - u * u * u) + kCubicPeak) * depth;
        };
        for (int i = 0; i < frames; ++i) {
            phase = advancePhase(phase, increment);
            const float depth = m_depthGlide.current;
            gainLeft += (target(phase, depth) - gainLeft) * kGainFollow;
            gainRight += (target(advancePhase(phase, rightOffset), depth) - gainRight) * kGainFollow;
            m_depthGlide.next();
            left[i] *= gainLeft;
            right[i] *= gainRight;
        }
    }
    m_phase = phase;
    m_gainLeft = gainLeft;
    m_gainRight = gainRight;
    blockRendered(buffers, frames, offset, flags, atStart, fifthOfSecond);
}

} // namespace Nox::T8
