/*
 * Turns an effect slot's normalised values into coefficients and runs the chosen effect over
 * interleaved stereo frames. PerVoiceFxParams holds the coefficients of each kind and says how its
 * parameters are shown; PerVoiceFx holds the running state and reads the coefficients through a
 * pointer while it processes. init comes first, then reset with the parameters, then process. The
 * kinds share one state array, each with its own layout, so a change of kind clears it. Gains and
 * mixes mostly pass through ramps, which head for their new targets block by block.
 */
#include "engine/drum/DrumEffects.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/kernels/FilterStages.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr float kEqGainScale = 4.14465f; // band gain e^(4.14465 d) - 1
constexpr float kBias = 0.00000001f;    // keeps recursive states off denormals
constexpr int kFilterControlInterval = 32;

// Types of the kinds' parameters, shared by every slot of every module.
vxParameterTypeCutBoost cutBoostType("%+.1f", "dB", -15.0f, 15.0f);
vxParameterTypeExp eqFrequencyType(nullptr, "Hz", 40.0f, 16000.0f);
vxParameterTypeExp qType("%.2f", nullptr, 0.5f, 10.0f);
vxParameterTypeExp filterFrequencyType(nullptr, "Hz", 20.0f, 20000.0f);
vxParameterTypeFloat slopeType("%+.1f", "dB/oct", -12.0f, 12.0f);
vxParameterTypeFloat driveType("%.1f", "dB", 0.0f, 40.0f);
vxParameterTypeExp fastTimeType(nullptr, "s", 0.00001f, 0.1f);
vxParameterTypeExp slowTimeType(nullptr, "s", 0.01f, 10.0f);
vxParameterTypeFloat thresholdType("%+.1f", "dB", -60.0f, 0.0f);
Nox::T8::vxParameterTypeLfoRate lfoRateType("%.2f", "Hz", 0.01f, 20.0f);
vxParameterTypeFloat percent200Type("%.0f", "%", 0.0f, 200.0f);
vxParameterTypeFloat bitsType("%.2f", nullptr, 1.0f, 16.0f);
vxParameterTypeExp crushRateType(nullptr, "Hz", 100.0f, 20000.0f);
vxParameterTypeFloat unusedType(" ", nullptr, 0.0f, 1.0f);

// Entries missing from a row are value-initialised, so their label and type are null. Rows are
// indexed by the kind number and must keep its order.
struct Descriptor
{
    const char* label;
    vxParameterType* type;
    float defaultValue;
};

// Per kind, parameters 1 to 6; a null label marks a parameter without use.
const Descriptor kDescriptors[PerVoiceFxParams::kKindCount][PerVoiceFxParams::kParameters] = {
    {},
    {{"Low", &cutBoostType, 0.5f}, {"High", &cutBoostType, 0.5f}, {"Mid", &cutBoostType, 0.5f},
     {"M Freq", &eqFrequencyType, 0.5f}},
    {{"Gain", &cutBoostType, 0.5f}, {"Freq", &eqFrequencyType, 0.5f}, {"Q", &qType, 0.5f}},
    {{"Freq", &filterFrequencyType, 0.5f}, {"Reso", &vxTypes::percent, 0.5f}, {"Slope", &slopeType, 0.0f},
     {"Env", &vxTypes::biPercent, 0.5f}},
    {{"Drive", &driveType, 0.5f}, {"Level", &vxTypes::percent, 0.5f}, {"Attack", &fastTimeType, 0.25f},
     {"Release", &fastTimeType, 0.25f}},
    {{"Drive", &driveType, 0.5f}, {"Level", &vxTypes::percent, 0.5f}, {"Attack", &fastTimeType, 0.5f},
     {"Release", &slowTimeType, 0.5f}},
    {{"Thresh", &thresholdType, 0.5f}, {"Range", &vxTypes::biPercent, 1.0f}, {"Attack", &fastTimeType, 0.01f},
     {"Release", &slowTimeType, 0.5f}},
    {{"Rate", &lfoRateType, 0.5f}, {"Depth", &percent200Type, 0.5f}, {"Trem", &percent200Type, 0.0f},
     {"Width", &percent200Type, 0.5f}},
    {{"Rate", &lfoRateType, 0.5f}, {"Depth", &vxTypes::percent, 0.5f}, {"Center", &vxTypes::percent, 0.5f},
     {"Color", &vxTypes::percent, 0.5f}},
    {{"Drive", &driveType, 0.5f}, {"Tone", &vxTypes::percent, 1.0f}, {"Level", &percent200Type, 0.5f},
     {"Thru", &vxTypes::percent, 0.0f}},
    {{"Drive", &driveType, 0.5f}, {"Tone", &vxTypes::percent, 1.0f}, {"Level", &percent200Type, 0.5f},
     {"X-over", &eqFrequencyType, 0.5f}},
    {{"Rate", &crushRateType, 0.75f}, {"Random", &vxTypes::percent, 0.0f}, {"Bits", &bitsType, 0.5f},
     {"Mix", &vxTypes::percent, 1.0f}},
    {{"Freq", &eqFrequencyType, 0.5f}, {"F Mod", &vxTypes::percent, 0.0f}, {"Noise", &vxTypes::percent, 0.0f},
     {"Mix", &vxTypes::percent, 1.0f}},
};

float exponential(float min, float max, float x)
{
    // Equal steps of x give equal ratios, so both limits must be positive: 40 to 16000 at x = 0.5
    // gives 800.
    return min * std::exp(std::log(max / min) * x);
}

// Depth and tremolo amounts: up to 1 linearly, then exponentially to e^2.5.
float modulationAmount(float x)
{
    // Both branches give 1 at x = 0.5, so there is no jump; x = 0.25 gives 0.5 and x = 1 about
    // 12.2.
    return x >= 0.5f ? std::exp(5.0f * (x - 0.5f)) : 2.0f * x;
}

float attackCoefficient(float x, float samplePeriod)
{
    // The share of the remaining distance covered per sample. The time constant grows from about
    // 0.34 ms near x = 0 to 0.135 s at x = 1; below 0.01 the coefficient is 1 and the target is
    // reached at once.
    return x < 0.01f ? 1.0f : 1.0f - std::exp(-std::exp(8.0f - 6.0f * x) * samplePeriod);
}

float releaseCoefficient(float x, float samplePeriod)
{
    return 1.0f - std::exp(-std::exp(4.5f - 4.7f * x) * samplePeriod);
}

float panShape(float a, float k)
{
    // A triangle over a from -1.5 to 1.5: 0 at both ends and in the middle, 0.75 at a = 0.75 and
    // -0.75 at a = -0.75. Amounts above 1 then steepen it and clamp it at those peaks.
    float c = a > 0.0f ? 0.75f - std::fabs(a - 0.75f) : std::fabs(a + 0.75f) - 0.75f;
    if (k > 1.0f)
        c = (std::fabs(c * k + 0.75f) - std::fabs(c * k - 0.75f)) * 0.5f;
    // The cubic rounds the peaks: 0.75 becomes 0.5 with almost no slope left, so the result stays
    // within about -0.5 to 0.5.
    return c - 0.5926f * c * c * c;
}

float randomUnit()
{
    return float(platform::random15()) / float(platform::kRandomMax);
}

// Both channels of a stereo frame times one gain.
inline void scaleFrame(float* frame, float gain)
{
    frame[0] *= gain;
    frame[1] *= gain;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the label holds a generic slot parameter's name, "FX<digits>
// P<digits>", anywhere in it. A plain scan: preset loads ask this for every
// unused effect parameter.
bool namesGenericSlotParameter(const char* label)
{
    for (const char* at = std::strstr(label, "FX"); at; at = std::strstr(at + 1, "FX")) {
        const char* c = at + 2;
        if (!isDigit(*c))
            continue;
        while (isDigit(*c))
            ++c;
        if (c[0] == ' ' && c[1] == 'P' && isDigit(c[2]))
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// PerVoiceFxParams

void PerVoiceFxParams::init(float samplePeriod, int maxBlockSize, const float* values)
{
    m_samplePeriod = samplePeriod > 0.0f ? samplePeriod : 1.0f / 44100.0f;
    m_values = values;
    // The rate times the largest block is held to 1 at most. At 44100 Hz the plain rate is about
    // 0.00073, so blocks above 1378 frames lower it.
    m_rampRate = 32.0f * m_samplePeriod;
    if (maxBlockSize > 0 && float(maxBlockSize) * m_rampRate > 1.0f)
        m_rampRate = 1.0f / float(maxBlockSize);
    // The reciprocal must match the interval: autopan and phaser multiply by it to land on their
    // target in one interval. The interval is set before the loop because the phase steps computed
    // there use it.
    m_controlInterval = 100;
    m_controlReciprocal = 0.01f;
    // processFilter applies these once per 32 frames, so the rates per second are these figures
    // divided by 32: about 1135 rising and 5.7 falling.
    m_filterAttack = 1.0f - std::exp(-36315.5f * m_samplePeriod);
    m_filterRelease = 1.0f - std::exp(-183.1f * m_samplePeriod);
    m_crushSmoothing = 150.0f * m_samplePeriod;
    // setParameter fills only the current kind's coefficients, so each kind is made current in
    // turn and given the same values.
    for (int kind = kKindCount - 1; kind >= 0; --kind) {
        m_kind = kind;
        for (int p = 0; p < kParameters; ++p)
            setParameter(p, value(p));
    }
    m_kind = kNone;
}

// Some cases recompute from value() as well as from x, so the stored values must be up to date
// before the call.
void PerVoiceFxParams::setParameter(int p, float x)
{
    const float d = x - 0.5f;
    const float t = m_samplePeriod;
    switch (m_kind) {
    case kEq:
        if (p == 0) {
            // d runs from -0.5 to 0.5, so the gain runs from about -0.87 through 0 at the centre
            // to 6.94. It scales what is added to the signal, so 0 changes nothing.
            m_eq.lowGain = std::exp(kEqGainScale * d) - 1.0f;
            m_eq.lowCoefficient = onePoleCoefficient((m_eq.lowGain > 0.0f ? 80.0f : 600.0f) * t);
        } else if (p == 1) {
            m_eq.highGain = std::exp(kEqGainScale * d) - 1.0f;
            m_eq.highCoefficient = onePoleCoefficient((m_eq.highGain > 0.0f ? 11000.0f : 1600.0f) * t);
        } else if (p == 2 || p == 3) {
            if (p == 2) {
                // Halved because the band filter is fed the sum of two successive samples, about
                // twice the input at low frequencies.
                m_eq.midGain = (std::exp(kEqGainScale * d) - 1.0f) * 0.5f;
                m_eq.midDamping = m_eq.midGain >= 0.0f ? 0.9f : 1.8f;
            }
            // The band's damping term is (1 - cos w) / 2 times its damping.
            const float oneMinusCos = 1.0f - std::cos(kTwoPi * exponential(40.0f, 16000.0f, value(3)) * t);
            m_eq.midCoefficient = stateVariableCoefficient(oneMinusCos, oneMinusCos * 0.5f * m_eq.midDamping);
        }
        break;
    case kParaEq:
        // The damping depends on the gain's sign and on Q, and the coefficient on the damping, so
        // a change of one control recomputes all three results.
        if (p <= 2) {
            const float q = value(2);
            m_paraEq.gain = (std::exp(kEqGainScale * (value(0) - 0.5f)) - 1.0f) * 0.5f;
            // A cut has twice the damping of a boost: 3.5 down to 0.1 against 1.75 down to 0.05 as
            // q goes from 0 to 1.
            m_paraEq.damping = m_paraEq.gain >= 0.0f ? 1.75f - 1.7f * q : 3.5f - 3.4f * q;
            const float oneMinusCos = 1.0f - std::cos(kTwoPi * exponential(40.0f, 16000.0f, value(1)) * t);
            m_paraEq.coefficient = stateVariableCoefficient(oneMinusCos, oneMinusCos * 0.5f * m_paraEq.damping);
        }
        break;
    case kFilter:
        if (p == 0) {
            const float w = kTwoPi * exponential(20.0f, 20000.0f, x) * t;
            m_filter.f0 = prewarpFrequency(w);
        } else if (p == 1) {
            m_filter.damping = 1.0f - 0.97f * x;
        } else if (p == 2) {
            // The output swaps between low and high pass at x = 0.5, where mix aims at 0 and only
            // the band output is left, so the swap falls where it matters least. x = 0.25 is half
            // low pass, half band.
            m_filter.highPass = x > 0.5f;
            m_filter.mix = std::fabs(2.0f * x - 1.0f);
        } else if (p == 3) {
            // A signed square: 32 at x = 1, 8 at x = 0.75, 0 at the centre and -32 at x = 0.
            m_filter.envelopeAmount = 128.0f * std::fabs(d) * d;
        }
        break;
    case kLimiter:
    case kComp: {
        Dynamics& s = m_kind == kLimiter ? m_limiter : m_comp;
        if (p == 0)
            s.drive = std::exp(4.0f * x);
        else if (p == 1)
            s.level = x * x;
        else if (p == 2)
            s.attack = attackCoefficient(x, t);
        else if (p == 3)
            s.release = releaseCoefficient(x, t);
        break;
    }
    case kGate:
        if (p == 0) {
            m_gate.threshold = std::exp((x - 1.0f) * 6.9f);
        } else if (p == 1) {
            m_gate.range = 2.0f * x - 1.0f;
        } else if (p == 2) {
            m_gate.attack = attackCoefficient(x, t);
        } else if (p == 3) {
            m_gate.release = releaseCoefficient(x, t);
            // The hold counter climbs from 0 to 1, so this step gives a hold of 25 ms at x = 0 and
            // 100 ms at x = 1.
            m_gate.holdStep = (40.0f - 30.0f * x) * t;
        }
        break;
    case kAutopan:
        // One cycle is 3 units of phase, stepped once per control interval: 1 Hz at a 44100 Hz
        // sample rate moves about 0.0068 each time, 441 steps a cycle.
        if (p == 0)
            m_autopan.phaseStep = 3.0f * float(m_controlInterval) * lfoRateType.toPlain(x) * t;
        else if (p == 1)
            m_autopan.depth = modulationAmount(x);
        else if (p == 2)
            m_autopan.tremolo = modulationAmount(x);
        else if (p == 3)
            m_autopan.width = d;
        break;
    case kPhaser:
        if (p == 0) {
            m_phaser.phaseStep = 2.0f * float(m_controlInterval) * lfoRateType.toPlain(x) * t;
        } else if (p == 1 || p == 2) {
            m_phaser.depth = 3.45375f * value(1);
            m_phaser.centre = phaserCentre(m_phaser.depth, value(2), t);
        } else if (p == 3) {
            // Up to 0.5 the dry part grows; beyond it the blend stays at half and the feedback
            // rises to 0.95, short of 1, so the loop still decays.
            m_phaser.mix = x >= 0.5f ? 0.5f : 1.0f - x;
            m_phaser.feedback = x > 0.5f ? 1.9f * (x - 0.5f) : 0.0f;
        }
        break;
    case kClip:
    case kTube: {
        Clip& s = m_kind == kClip ? m_clip : m_tube;
        // The last control differs: the clip mixes in dry signal, the tube moves its crossover.
        // Tone above 0.99 makes the coefficient 1, so the smoothing drops out.
        if (p == 0)
            s.drive = 4.0f * std::exp(4.0f * x) * (m_kind == kTube ? 4.0f : 1.0f);
        else if (p == 1)
            s.tone = x > 0.99f ? 1.0f : onePoleCoefficient(100.0f * std::exp(5.3f * x) * t);
        else if (p == 2)
            s.level = 0.5f * x * x;
        else if (p == 3 && m_kind == kClip)
            s.thru = x * x;
        else if (p == 3)
            s.crossover = onePoleCoefficient(exponential(40.0f, 16000.0f, x) * t);
        break;
    }
    case kCrush:
        if (p == 0) {
            // The phase falls by this much per frame and a new sample is taken each time it passes
            // zero: 1 takes every frame, 0.25 every fourth.
            m_crush.rate = x > 0.99f ? 1.0f : exponential(100.0f, 20000.0f, x) * t;
        } else if (p == 1) {
            m_crush.random = x;
        } else if (p == 2) {
            m_crush.levels = std::exp(8.0f * x + 1.0f);
            m_crush.offset = 0.1f * x + 100.001f;
        } else if (p == 3) {
            m_crush.mix = x * x;
        }
        break;
    case kRingMod:
        if (p == 0)
            m_ringMod.phaseStep = 2.0f * exponential(40.0f, 16000.0f, x) * t;
        else if (p == 1)
            m_ringMod.frequencyModulation = 2.0f * x * x * x;
        else if (p == 2)
            m_ringMod.noise = x * x;
        else if (p == 3)
            m_ringMod.mix = x;
        break;
    default:
        break;
    }
}

// Label and default may be null. A label pointer must hold null or a valid string on entry, since
// an unused parameter reads the old text.
vxParameterType* PerVoiceFxParams::getParameterInfo(int p, const char** label, float* defaultValue) const
{
    if (p >= 0 && p < kParameters) {
        const Descriptor& d = kDescriptors[m_kind][p];
        if (d.label) {
            if (label)
                *label = d.label;
            if (defaultValue)
                *defaultValue = d.defaultValue;
            return d.type;
        }
    }
    if (defaultValue)
        *defaultValue = 0.5f;
    // A generic name such as "FX1 P2" stays; other text, such as one left from an earlier kind,
    // becomes empty.
    if (label && !(*label && namesGenericSlotParameter(*label)))
        *label = "";
    return &unusedType;
}

// ---------------------------------------------------------------------------
// PerVoiceFx

void PerVoiceFx::reset(const PerVoiceFxParams* params)
{
    // Null keeps the parameters already held; process relies on this to restart after a change of
    // kind.
    if (params)
        m_params = params;
    std::fill(std::begin(m_state), std::end(m_state), 0.0f);
    for (Ramp& r : m_ramps)
        r = Ramp();
    // Zero makes the first frame run the control step in the filter, autopan and phaser, so they
    // begin with fresh targets.
    m_counter = 0;
    if (!m_params) {
        m_kind = PerVoiceFxParams::kNone;
        return;
    }
    m_kind = m_params->m_kind;
    // The ramps start at their targets: a kind begins without a slide.
    const RampSources sources = rampSources(*m_params, m_kind);
    for (int r = 0; r < kRamps; ++r)
        m_ramps[r].value = sources[r] ? *sources[r] : 0.0f;
    if (m_kind == PerVoiceFxParams::kLimiter || m_kind == PerVoiceFxParams::kComp)
        m_state[0] = 1.0f; // gain
}

// The order must match the arguments of each process method's frame function, such as low, high,
// mid for the EQ. Entries left out are null and mean an unused ramp; the gate has none.
PerVoiceFx::RampSources PerVoiceFx::rampSources(const PerVoiceFxParams& p, int kind)
{
    switch (kind) {
    case PerVoiceFxParams::kEq: return {&p.m_eq.lowGain, &p.m_eq.highGain, &p.m_eq.midGain};
    case PerVoiceFxParams::kParaEq: return {&p.m_paraEq.gain};
    case PerVoiceFxParams::kFilter: return {&p.m_filter.mix};
    case PerVoiceFxParams::kLimiter: return {&p.m_limiter.drive, &p.m_limiter.level};
    case PerVoiceFxParams::kComp: return {&p.m_comp.drive, &p.m_comp.level};
    case PerVoiceFxParams::kAutopan: return {&p.m_autopan.width};
    case PerVoiceFxParams::kPhaser: return {&p.m_phaser.mix, &p.m_phaser.feedback};
    case PerVoiceFxParams::kClip: return {&p.m_clip.drive, &p.m_clip.level, &p.m_clip.thru};
    case PerVoiceFxParams::kTube: return {&p.m_tube.drive, &p.m_tube.level};
    case PerVoiceFxParams::kCrush: return {&p.m_crush.mix};
    case PerVoiceFxParams::kRingMod: return {&p.m_ringMod.mix};
    default: return {};
    }
}

void PerVoiceFx::process(float* frames, int count)
{
    if (!m_params || !frames || count <= 0)
        return;
    if (m_params->m_kind != m_kind)
        reset(nullptr);
    // Every ramp in use heads for its current target over this block.
    const RampSources sources = rampSources(*m_params, m_kind);
    for (int r = 0; r < kRamps; ++r) {
        if (sources[r])
            m_ramps[r].begin(*sources[r], m_params->m_rampRate);
    }
    switch (m_kind) {
    case PerVoiceFxParams::kEq: processEq(frames, count); break;
    case PerVoiceFxParams::kParaEq: processParaEq(frames, count); break;
    case PerVoiceFxParams::kFilter: processFilter(frames, count); break;
    case PerVoiceFxParams::kLimiter: processLimiter(frames, count); break;
    case PerVoiceFxParams::kComp: processComp(frames, count); break;
    case PerVoiceFxParams::kGate: processGate(frames, count); break;
    case PerVoiceFxParams::kAutopan: processAutopan(frames, count); break;
    case PerVoiceFxParams::kPhaser: processPhaser(frames, count); break;
    case PerVoiceFxParams::kClip: processClip(frames, count); break;
    case PerVoiceFxParams::kTube: processTube(frames, count); break;
    case PerVoiceFxParams::kCrush: processCrush(frames, count); break;
    case PerVoiceFxParams::kRingMod: processRingMod(frames, count); break;
    default: break;
    }
}

void PerVoiceFx::processEq(float* frames, int count)
{
    const auto& c = m_params->m_eq;
    float* band = m_state;
    float* low = m_state + 2;
    float* previous = m_state + 4;
    float* high = m_state + 6;
    float* shelf = m_state + 8;
    rampedFrames<3>(frames, count, [&](float* frame, float lowGain, float highGain, float midGain) {
        for (int ch = 0; ch < 2; ++ch) {
            float& x = frame[ch];
            const float in = x + kBias;
            // The sum of in and previous cancels at half the sample rate, so the band has no input
            // there. low then uses the band value just updated, so the two lines must keep their
            // order.
            band[ch] += c.midCoefficient * (c.midDamping * (in + previous[ch] - band[ch]) - low[ch]);
            low[ch] += c.midCoefficient * band[ch];
            previous[ch] = in;
            const float v = in + midGain * band[ch];
            // high is a low-passed v, so v - high is the treble; a second pole in shelf leaves the
            // bass. With the three gains at 0 the output is the input plus the bias.
            high[ch] += c.highCoefficient * (v - high[ch]);
            shelf[ch] += c.lowCoefficient * (high[ch] - shelf[ch]);
            x = v + highGain * (v - high[ch]) + lowGain * shelf[ch];
        }
    });
}

void PerVoiceFx::processParaEq(float* frames, int count)
{
    const auto& c = m_params->m_paraEq;
    float* band = m_state;
    float* low = m_state + 2;
    float* previous = m_state + 4;
    rampedFrames<1>(frames, count, [&](float* frame, float gain, float, float) {
        for (int ch = 0; ch < 2; ++ch) {
            float& x = frame[ch];
            const float in = x;
            band[ch] += c.coefficient * (c.damping * (in + previous[ch] + kBias - band[ch]) - low[ch]);
            low[ch] += c.coefficient * band[ch];
            previous[ch] = in;
            x = in + gain * band[ch];
        }
    });
}

void PerVoiceFx::processFilter(float* frames, int count)
{
    const auto& c = m_params->m_filter;
    float* band = m_state;
    float* low = m_state + 2;
    float& peak = m_state[4];
    float& envelope = m_state[5];
    // The envelope can multiply f0 enormously, and without this cap the recursion would blow up.
    // The cap is 1.15 at damping 1 and about 1.83 at 0.03.
    const float limit = 1.85f - 0.7f * c.damping;
    float f = std::min(std::exp(c.envelopeAmount * envelope) * c.f0, limit);
    rampedFrames<1>(frames, count, [&](float* frame, float mix, float, float) {
        peak = std::max(peak, std::fabs(frame[0] + frame[1]));
        if (--m_counter <= 0) {
            m_counter = kFilterControlInterval;
            envelope += (peak - envelope) * (peak > envelope ? m_params->m_filterAttack : m_params->m_filterRelease);
            // The peak restarts for the next 32 frames from the bias, not from 0, so the envelope
            // does not decay into denormals.
            peak = kBias;
            f = std::min(std::exp(c.envelopeAmount * envelope) * c.f0, limit);
        }
        for (int ch = 0; ch < 2; ++ch) {
            const float high = frame[ch] + kBias - c.damping * band[ch] - low[ch];
            band[ch] += f * high;
            low[ch] += f * band[ch];
            const float o = c.highPass ? high : low[ch];
            frame[ch] = band[ch] + (o - band[ch]) * mix;
        }
    });
}

void PerVoiceFx::processLimiter(float* frames, int count)
{
    const auto& c = m_params->m_limiter;
    float& gain = m_state[0];
    float& peak = m_state[1];
    rampedFrames<2>(frames, count, [&](float* frame, float drive, float level, float) {
        const float a = std::max(std::fabs(drive * frame[0]), std::fabs(drive * frame[1]));
        // The peak jumps up at once and falls at the release rate. Both channels share it, so the
        // stereo balance holds.
        peak = a >= peak ? a : peak + (a - peak) * c.release;
        // A peak of 2 asks for a gain of 0.5. The attack coefficient eases the gain in both
        // directions.
        gain += ((peak > 1.0f ? 1.0f / peak : 1.0f) - gain) * c.attack;
        scaleFrame(frame, level * gain * drive);
    });
    if (peak < 0.1f)
        peak = 0.0f;
}

void PerVoiceFx::processComp(float* frames, int count)
{
    const auto& c = m_params->m_comp;
    float& gain = m_state[0];
    rampedFrames<2>(frames, count, [&](float* frame, float drive, float level, float) {
        const float v = (frame[0] + frame[1]) * gain * drive;
        const float s = v * v;
        // Falls from 1 in silence to about 0.0975 just under s = 0.95, then stays at 0.09075;
        // without the limit it would go negative for s above 1.
        const float target = s >= 0.95f ? 0.09075f : 1.0f - s * s;
        const float previous = gain;
        gain += (target - gain) * (target >= gain ? c.release : c.attack);
        // The old and the new gain both apply, so a settled gain of 0.5 passes about a quarter.
        scaleFrame(frame, drive * previous * level * gain);
    });
}

void PerVoiceFx::processGate(float* frames, int count)
{
    const auto& c = m_params->m_gate;
    float& hold = m_state[0];
    float& gain = m_state[1];
    // A positive range lowers the quiet parts, a negative one the loud parts: 0.8 gives about 0.2
    // when closed, -0.8 about 0.2 when open. The extra millionth keeps the lower gain above zero.
    const float open = c.range > 0.0f ? 1.0f : c.range + 1.000001f;
    const float closed = c.range > 0.0f ? 1.000001f - c.range : 1.0f;
    for (int i = 0; i < count; ++i) {
        float* frame = frames + 2 * i;
        if (std::fabs(frame[0]) > c.threshold || std::fabs(frame[1]) > c.threshold) {
            // Either channel over the threshold restarts the hold; until it has run out again the
            // gain stands still.
            hold = 0.0f;
            gain += (open - gain) * c.attack;
        } else if (hold >= 1.0f) {
            gain += (closed - gain) * c.release;
        } else {
            hold += c.holdStep;
        }
        scaleFrame(frame, gain);
    }
}

void PerVoiceFx::processAutopan(float* frames, int count)
{
    const auto& c = m_params->m_autopan;
    float& left = m_state[0];
    float& right = m_state[1];
    float& leftStep = m_state[2];
    float& rightStep = m_state[3];
    float& phase = m_state[4];
    // Amounts above 1 act only through panShape, which flattens the wave's peaks; the swing itself
    // stops at 1.
    const float depth = std::min(c.depth, 1.0f);
    const float tremolo = std::min(c.tremolo, 1.0f);
    rampedFrames<1>(frames, count, [&](float* frame, float width, float, float) {
        if (--m_counter <= 0) {
            m_counter = m_params->m_controlInterval;
            phase += c.phaseStep;
            if (phase > 1.5f)
                phase -= 3.0f;
            const float s = panShape(phase, c.depth);
            // The tremolo runs a quarter cycle ahead, 0.75 of 3, wrapped back into -1.5 to 1.5.
            const float t = panShape(phase >= 0.75f ? phase - 2.25f : phase + 0.75f, c.tremolo);
            const float gain = 1.0f - (0.5f - t) * tremolo;
            // With the tremolo gain at 1 and full depth, s = 0.5 gives left 1 and right 0, and s =
            // 0 gives 0.5 each.
            const float leftTarget = (1.0f - (0.5f - s) * depth) * gain;
            const float rightTarget = (1.0f - (s + 0.5f) * depth) * gain;
            leftStep = (leftTarget - left) * m_params->m_controlReciprocal;
            rightStep = (rightTarget - right) * m_params->m_controlReciprocal;
        }
        left += leftStep;
        right += rightStep;
        const float l = left * frame[0];
        const float r = right * frame[1];
        // Scales the difference between the channels by 1 + 2 width: -0.5 gives mono, 0 no change,
        // 0.5 twice the difference.
        const float u = (l - r) * width;
        frame[0] = l + u;
        frame[1] = r - u;
    });
}

void PerVoiceFx::processPhaser(float* frames, int count)
{
    const auto& c = m_params->m_phaser;
    float* inputs = m_state;      // 2 channels x 4 stages
    float* outputs = m_state + 8; // 2 channels x 4 stages
    float& coefficient = m_state[16];
    float& coefficientStep = m_state[17];
    float& phase = m_state[18];
    rampedFrames<2>(frames, count, [&](float* frame, float mix, float feedback, float) {
        if (--m_counter <= 0) {
            m_counter = m_params->m_controlInterval;
            phase += c.phaseStep;
            if (phase > 1.0f)
                phase -= 2.0f;
            // A rounded wave from parabolas: 1 at phase 0.5, 0 at -0.5, and 0.5 at 0 and at both
            // ends.
            const float shape = 2.0f * phase * (1.0f - std::fabs(phase)) + 0.5f;
            coefficientStep = (phaserCoefficient(c.depth, shape, c.centre) - coefficient) * m_params->m_controlReciprocal;
        }
        coefficient += coefficientStep;
        for (int ch = 0; ch < 2; ++ch) {
            float* in = inputs + 4 * ch;
            float* out = outputs + 4 * ch;
            // The feedback is the second stage's output from the frame before, since it is read
            // before the stages run.
            float x = frame[ch] + kBias - feedback * out[1];
            for (int stage = 0; stage < 4; ++stage)
                x = allPassStage(x, in[stage], out[stage], coefficient);
            frame[ch] += (x - frame[ch]) * mix;
        }
    });
}

void PerVoiceFx::processClip(float* frames, int count)
{
    const auto& c = m_params->m_clip;
    float& left = m_state[0];
    float& right = m_state[1];
    rampedFrames<3>(frames, count, [&](float* frame, float drive, float level, float thru) {
        const float a = drive * frame[0];
        const float b = drive * frame[1];
        // Gives 2a between -1.2 and 0.8 and holds -2.4 and 1.6 outside. The right channel has the
        // limits mirrored, -1.6 and 2.4.
        const float cl = std::fabs(a + 1.2f) - std::fabs(a - 0.8f) - 0.4f;
        const float cr = std::fabs(b + 0.8f) - std::fabs(b - 1.2f) + 0.4f;
        left += (cl - left) * c.tone;
        right += (cr - right) * c.tone;
        frame[0] = left * level + frame[0] * thru;
        frame[1] = right * level + frame[1] * thru;
    });
}

void PerVoiceFx::processTube(float* frames, int count)
{
    const auto& c = m_params->m_tube;
    float* lowPart = m_state;
    float& left = m_state[2];
    float& right = m_state[3];
    rampedFrames<2>(frames, count, [&](float* frame, float drive, float level, float) {
        float highPart[2];
        for (int ch = 0; ch < 2; ++ch) {
            const float in = frame[ch] + kBias;
            highPart[ch] = in - lowPart[ch];
            lowPart[ch] += (in - lowPart[ch]) * c.crossover;
        }
        // The offset makes the curve uneven. In silence it gives 0.25 / 1.25 = 0.2, which the
        // output lines take off again; the right channel has both signs reversed.
        const float a = highPart[0] * drive + 0.25f;
        const float b = highPart[1] * drive - 0.25f;
        left += (a / (std::fabs(a) + 1.0f) - left) * c.tone;
        right += (b / (std::fabs(b) + 1.0f) - right) * c.tone;
        frame[0] = lowPart[0] + (left - 0.2f) * level;
        frame[1] = lowPart[1] + (right + 0.2f) * level;
    });
}

void PerVoiceFx::processCrush(float* frames, int count)
{
    const auto& c = m_params->m_crush;
    float& phase = m_state[0];
    float& heldLeft = m_state[1];
    float& heldRight = m_state[2];
    float& smoothLeft = m_state[3];
    float& smoothRight = m_state[4];
    const float smoothing = m_params->m_crushSmoothing;
    rampedFrames<1>(frames, count, [&](float* frame, float mix, float, float) {
        phase -= c.rate;
        if (phase < 0.0f) {
            phase += 1.0f;
            if (c.random > 0.0f)
                phase += randomUnit() * c.random;
            // int cuts toward zero, which would make the step around silence twice as wide; the
            // offset of about 100 moves that point away from it. The right channel uses the
            // opposite sign.
            heldLeft = (float(int(frame[0] * c.levels + c.offset)) - c.offset) / c.levels;
            heldRight = (float(int(frame[1] * c.levels - c.offset)) + c.offset) / c.levels;
            // Slow averages of the held values; subtracting them below removes the constant shift
            // the rounding adds.
            smoothLeft += (heldLeft - smoothLeft) * smoothing;
            smoothRight += (heldRight - smoothRight) * smoothing;
        }
        frame[0] += (heldLeft - smoothLeft - frame[0]) * mix;
        frame[1] += (heldRight - smoothRight - frame[1]) * mix;
    });
}

void PerVoiceFx::processRingMod(float* frames, int count)
{
    const auto& c = m_params->m_ringMod;
    float& phase = m_state[0];
    rampedFrames<1>(frames, count, [&](float* frame, float mix, float, float) {
        // fmod keeps the sign of its first argument, so 10 is added to hold the sum positive when
        // the modulation pulls it down. Being a multiple of 2, it leaves the phase unchanged.
        phase = std::fmod(phase + c.phaseStep + (frame[0] + frame[1]) * c.frequencyModulation + 10.0f, 2.0f);
        // Two parabolas in place of a sine, reaching -1 at phase 0.5 and 1 at phase 1.5.
        float carrier = (phase - 1.0f) * (1.0f - std::fabs(phase - 1.0f)) * 4.0f;
        if (c.noise > 0.0f)
            carrier += (randomUnit() * 2.0f - 1.0f - carrier) * c.noise;
        frame[0] += (carrier * frame[0] - frame[0]) * mix;
        frame[1] += (carrier * frame[1] - frame[1]) * mix;
    });
}

} // namespace Nox::T8
