#include "engine/fx-time/VintagePhaser.h"

#include "engine/fx-time/kernels/FilterStages.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr float kDecades = 4.605f; // ln(100)
constexpr float kLowestCorner = 100.0f;
constexpr float kLowCutHz = 750.0f;
constexpr float kInputBias = 1e-8f;
constexpr float kMaxNegativeFeedback = -0.9f;
constexpr float kMaxTronFeedback = 0.4f;
// Vibe and Ninety feed back 0.6 F - 0.1: a little even at Feedback 0.
constexpr float kSoftFeedbackScale = 0.6f;
constexpr float kSoftFeedbackBias = -0.1f;
// ln(16): Offset in Rate mode spans 25 to 400 % of the left rate.
constexpr float kRateSpan = 2.7725887f;
constexpr float kSlowestRate = 0.25f;

vxParameterTypeExp& rateType()
{
    static vxParameterTypeExp type("%.2f", "Hz", 0.1f, 10.0f);
    return type;
}

vxParameterTypeExp& rateOffsetType()
{
    static vxParameterTypeExp type("%.0f", "%", 25.0f, 400.0f);
    return type;
}

vxParameterTypeString& offsetModeType()
{
    static vxParameterTypeString type("Phase|Rate");
    return type;
}

vxParameterTypeString& modelType()
{
    static vxParameterTypeString type("Vibe|Stone|Ninety|Tron");
    return type;
}

const vxParameterInfo kTable[VintagePhaser::kParameterCount] = {
    {0, "Rate", 0, 0.5f, "Rate", &rateType(), nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.0f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "Offset", 0, 0.5f, "Offset", &vxTypes::degrees, nullptr, 0, nullptr},
    {4, "OffsetType", 0, 0.0f, "Offset Type", &offsetModeType(), nullptr, 0, nullptr},
    {5, "Model", 0, 0.67f, "Model", &modelType(), nullptr, 0, nullptr},
    {6, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// Each model's sweep in the exponent scale (corner 100 Hz x 100^e) at
// Depth x, and the spread of its second coefficient.
struct ModelLaw
{
    float lowest, highest, spread;
};

ModelLaw modelLaw(int model, float x)
{
    switch (model) {
    case VintagePhaser::kVibe:
        return {0.69f - 0.44f * x, 0.69f + 0.287f * x + 0.1148f * (x - x * x), 0.03f};
    case VintagePhaser::kStone:
        return {0.34f - 0.34f * x, 0.34f + 0.58f * x, 1.0f};
    case VintagePhaser::kNinety:
        return {0.5f - 0.4f * x, 0.5f + 0.42f * x, 0.39f};
    default:
        return {0.77f - 0.56f * x, 0.77f + 0.14f * (2.0f * x - x * x), 1.0f};
    }
}

// All-pass section y = a u + z, z <- u - a y.
inline float section(float u, float& z, float a)
{
    const float y = a * u + z;
    z = u - a * y;
    return y;
}

inline float wrapAboveOne(float p)
{
    while (p > 1.0f)
        p -= 2.0f;
    return p;
}

} // namespace

VintagePhaser::VintagePhaser(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount,
                 SyncSwitch{kOffsetType, kOffset, &rateOffsetType(), &vxTypes::degrees})
{
}

VintagePhaser::~VintagePhaser() = default;

bool VintagePhaser::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    deriveAll();
    // The loop starts where the model in use holds it: gliding there from F
    // would sweep the feedback once after every prepare.
    m_feedback.target = feedbackGoal();
    m_feedback.snap();
    m_tronFeedback.target = m_tronFeedback.current = m_tronValue;
    m_tronFeedback.step = 0.0f;
    m_lowCutCoefficient = kLowCutHz * inverseRate;
    m_offset = m_offsetTarget;
    m_countdown = 1;
    m_phase = m_rightPhase = 0.0f;
    for (Side& s : m_side)
        s = Side{};
    m_wet.target = 2.0f * m_mix - m_mix * m_mix;
    m_dry.target = 1.0f - m_mix * m_mix;
    m_wet.snap();
    m_dry.snap();
    return true;
}

void VintagePhaser::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kRate:
        m_increment = rateType().toPlain(v) * 2.0f * float(kControlBlock) * inverseRate;
        parameterChanged(kOffset);
        break;
    case kDepth: {
        const ModelLaw law = modelLaw(m_model, v);
        m_range = law.highest - law.lowest;
        m_spread = law.spread;
        m_depthTerm = kDecades * m_range;
        m_centreTerm = std::log(kTwoPi * inverseRate) + kDecades + kDecades * law.highest;
        break;
    }
    case kFeedback:
        m_feedbackValue = kMaxNegativeFeedback * (2.0f * v - v * v);
        m_tronValue = kMaxTronFeedback * (v * v + v);
        break;
    case kOffset:
        m_offsetTarget = 2.0f * v + 1.0f;
        m_rightIncrement = std::exp(kRateSpan * v) * kSlowestRate * m_increment;
        break;
    case kOffsetType:
        m_rateMode = synced();
        break;
    case kModel:
        m_model = choiceIndex(v, 4);
        parameterChanged(kDepth);
        break;
    case kMix:
        m_mix = v;
        break;
    default:
        break;
    }
}

float VintagePhaser::feedbackGoal() const
{
    if (m_model == kStone)
        return m_feedbackValue;
    return kSoftFeedbackScale * m_feedbackValue + kSoftFeedbackBias;
}

int VintagePhaser::tailFrames() const
{
    // Every section's pole decays with the lowest corner it reaches (the
    // second coefficient's spread lowers it further); the feedback sends
    // the chain round again until it has fallen 100 dB.
    const ModelLaw law = modelLaw(m_model, loadValue(kDepth));
    const float lowest = kLowestCorner * std::exp(kDecades * law.lowest) * std::min(1.0f, law.spread);
    const float perSection = rate / (kTwoPi * lowest);
    const float loop = m_model == kTron ? m_tronValue : std::fabs(feedbackGoal());
    const float trips = 1.0f + std::log(1e-5f) / std::log(std::max(loop, 0.01f));
    const int sections = m_model == kTron ? kSections : 4;
    return fifthOfSecond + int(std::min(float(sections) * perSection * trips, 10.0f * rate));
}

float VintagePhaser::shape(float p) const
{
    const float t = std::fabs(p);
    switch (m_model) {
    case kVibe:
        return (t * t - t) * 0.3f + t;
    case kTron:
        return (t * t - t) * m_range + t;
    default: {
        const float p2 = p * p;
        return 2.0f * p2 - p2 * p2;
    }
    }
}

void VintagePhaser::aimSide(Side& side, float phase)
{
    const float e = phaserCornerStep(m_centreTerm - shape(phase) * m_depthTerm);
    constexpr float inverseBlock = 1.0f / float(kControlBlock);
    side.firstStep = ((e - 1.0f) - side.first) * inverseBlock;
    if (m_model != kTron)
        side.secondStep = ((m_spread * e - 1.0f) - side.second) * inverseBlock;
}

void VintagePhaser::controlTick()
{
    m_phase = wrapAboveOne(m_phase + m_increment);
    float right;
    if (m_rateMode) {
        right = m_rightPhase + m_rightIncrement;
    } else {
        m_offset += (m_offsetTarget - m_offset) * m_increment;
        right = m_phase + m_offset;
    }
    m_rightPhase = wrapAboveOne(right);
    aimSide(m_side[0], m_phase);
    aimSide(m_side[1], m_rightPhase);
}

void VintagePhaser::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        m_feedback.current = m_feedback.target = feedbackGoal();
        m_tronFeedback.current = m_tronFeedback.target = m_tronValue;
        m_offset = m_offsetTarget;
        m_wet.target = 2.0f * m_mix - m_mix * m_mix;
        m_dry.target = 1.0f - m_mix * m_mix;
        m_wet.snap();
        m_dry.snap();
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    m_wet.target = 2.0f * m_mix - m_mix * m_mix;
    m_dry.target = 1.0f - m_mix * m_mix;
    m_wet.beginBlock(controlStep);
    m_dry.beginBlock(controlStep);
    const bool tron = m_model == kTron;
    Glide& loop = tron ? m_tronFeedback : m_feedback;
    loop.target = tron ? m_tronValue : feedbackGoal();
    loop.beginBlock(controlStep);

    const float lowCut = m_lowCutCoefficient;
    float* io[2] = {buffers[0] + offset, buffers[1] + offset};
    for (int i = 0; i < frames; ++i) {
        if (--m_countdown <= 0) {
            m_countdown = kControlBlock;
            controlTick();
        }
        const float wet = m_wet.next();
        const float dry = m_dry.next();
        const float feedback = loop.current;
        for (int ch = 0; ch < 2; ++ch) {
            Side& s = m_side[ch];
            s.first += s.firstStep;
            const float input = io[ch][i];
            if (tron) {
                float y = s.feedbackSignal * feedback + input + kInputBias;
                for (int k = 0; k < kSections; ++k)
                    y = section(y, s.state[k], s.first);
                s.feedbackSignal = y - s.lowCut;
                s.lowCut += s.feedbackSignal * lowCut;
                io[ch][i] = input * dry + y * wet;
            } else {
                s.second += s.secondStep;
                const float x = input + kInputBias;
                const float y2 = section(section(x, s.state[0], s.first), s.state[1], s.second);
                const float u = y2 + s.feedbackSignal * feedback;
                const float y4 = section(section(u, s.state[2], s.first), s.state[3], s.second);
                s.feedbackSignal = y4;
                io[ch][i] = x * dry + y4 * wet;
            }
        }
        loop.next();
    }
    if (holdsNonFinite(buffers, 2, offset, frames)) {
        // Only the states took it in; the sweep goes on where it is.
        for (Side& s : m_side) {
            s.feedbackSignal = s.lowCut = 0.0f;
            std::fill(s.state, s.state + kSections, 0.0f);
        }
    }
    // The path the model does not use restarts from rest.
    if (tron) {
        m_feedback.current = m_feedbackValue;
        m_feedback.step = 0.0f;
    } else {
        m_tronFeedback.current = m_tronValue;
        m_tronFeedback.step = 0.0f;
        for (Side& s : m_side) {
            s.lowCut = 0.0f;
            s.state[4] = s.state[5] = 0.0f;
        }
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
