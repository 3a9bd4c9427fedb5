/*
 * Compresses a stereo block in place with one gain for both channels. Changed values become
 * coefficients and a gain table in advance. Per sample, the input may pass two side-chain shelves,
 * the louder channel's power feeds a detector and a held level, gainAt turns that level into a
 * wanted gain, and attack or release smooths it. The mode has to be derived before Punch and Adapt
 * because it overwrites both.
 */
#include "engine/fx-tone/Compressor.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-tone/CompressorRatio.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeString modes("Peak|RMS|Opto");
vxParameterTypeBiPercent knee("%+.0f", "%", -100.0f, 100.0f);
vxParameterTypeFloat threshold("%.1f", "dB", -40.0f, 0.0f);
vxParameterTypeCompressorRatio ratio("%.1f:1");
vxParameterTypeExp attackTime(nullptr, "s", 0.00001f, 0.1f);
vxParameterTypeExp releaseTime(nullptr, "s", 0.01f, 10.0f);
vxParameterTypeCutBoost sensitivity("%+.1f", "dB", -12.0f, 12.0f);
vxParameterTypeCutBoost outputGain("%+.1f", "dB", -20.0f, 20.0f);
vxParameterTypePercent punch("%.0f", "%", 0.0f, 100.0f);
vxParameterTypePercent amount("%.0f", "%", 0.0f, 100.0f);

// Each table step is 3 dB of power: the gain of a curve point is
// 2^((out - in) / 6), 6 dB taken as a doubling.
constexpr float kDbToGainExponent = 0.1155245f;
constexpr float kFeed = 1e-8f;
constexpr float kPowerFloor = 1e-15f;
constexpr int kHighestOctave = 30;

// Punch and Adapt of each mode.
struct ModePreset
{
    float punch;
    float adapt;
};
// Indexed by Mode, so the rows follow the order of the enum and of the choice string.
constexpr ModePreset kModePresets[] = {{0.0f, 0.75f}, {0.4f, 0.0f}, {0.1f, 0.25f}};

// 1 - e^(-e^(a - b v) / rate): the time constant is e^(b v - a) seconds.
float timeCoefficient(float a, float b, float v, float inverseRate)
{
    return 1.0f - std::exp(-std::exp(a - b * v) * inverseRate);
}

} // namespace

// Knee blends neighbouring rows; the middle one is the hard knee, flat at 0 dB above the
// threshold. All rows start with -18 dB out for -18 dB in, so gain table entry 0 is 1 and joins
// gainAt's flat part without a jump.
const float Compressor::kKneeCurves[5][kCurvePoints] = {
    {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
    {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
    {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15},
};

const vxParameterInfo Compressor::kTable[kParameterCount] = {
    {kMode, "Mode", 0, 0.0f, "Mode", &modes, nullptr, 2, nullptr},
    {kKnee, "Knee", 0, 0.5f, "Knee", &knee, nullptr, 0, nullptr},
    {kThreshold, "Threshold", 0, 0.5f, "Threshold", &threshold, nullptr, 0, nullptr},
    {kRatio, "Ratio", 0, 0.505f, "Ratio", &ratio, nullptr, 0, nullptr},
    {kAttack, "Attack", 0, 0.5f, "Attack", &attackTime, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.5f, "Release", &releaseTime, nullptr, 0, nullptr},
    {kLowSens, "LowSens", 0, 0.5f, "Low Sens", &sensitivity, nullptr, 0, nullptr},
    {kHighSens, "HighSens", 0, 0.5f, "High Sens", &sensitivity, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 0.5f, "Output", &outputGain, nullptr, 0, nullptr},
    {kPunch, "Punch", 0, 0.5f, "Punch", &punch, nullptr, 0, nullptr},
    {kAdapt, "Adapt", 0, 0.0f, "Adapt", &amount, nullptr, 0, nullptr},
    {kAdaptRate, "AdaptRate", 0, 0.33f, "Adapt Rate", &amount, nullptr, 0, nullptr},
};

Compressor::Compressor(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kPublicCount, kParameterCount);
    Compressor::prepare(streamInfo);
}

bool Compressor::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (int c = 0; c < 2; ++c)
        m_low[c] = m_high[c] = 0.0f;
    // Mode first: its Punch and Adapt are stored and announced before they
    // are derived in turn.
    deriveAll();
    m_output = m_outputTarget;
    m_power = m_held = m_average = 0.0f;
    m_gain = 1.0f;
    m_meter.reset(1.0f, 1.0f);
    return true;
}

const void* Compressor::getData(int id, int* length)
{
    // The caller gets a pointer, so the points are copied into a member, which the next curve
    // request overwrites.
    if (id == kDataCurve || id == kDataCurveCode) {
        for (int i = 0; i < kCurvePoints; ++i)
            m_curveReply[i] = m_curve[i].load(std::memory_order_relaxed);
        *length = int(sizeof m_curveReply);
        return m_curveReply;
    }
    if (id == kDataMeter) {
        m_meterReply = m_meter.read();
        *length = int(sizeof m_meterReply);
        return &m_meterReply;
    }
    return ToneEffect::getData(id, length);
}

void Compressor::buildCurve()
{
    // 3.999 keeps j + 1 within the five rows when Knee is 1. Knee 0.5 gives k = 1.9995, so j = 1
    // and w = 0.9995, practically the hard knee.
    const float k = 3.999f * loadValue(kKnee);
    const int j = std::clamp(int(k), 0, 3);
    const float w = k - float(j);
    const float r = loadValue(kRatio);
    for (int i = 0; i < kCurvePoints; ++i) {
        const float f = -18.0f + 3.0f * float(i);
        const float c = kKneeCurves[j][i] + (kKneeCurves[j + 1][i] - kKneeCurves[j][i]) * w;
        // On the hard knee, +12 dB in with a ratio value of 0.505 (2:1) gives (0 - 12) * 0.505 +
        // 12 = 5.94 dB out, a table gain of about 0.497.
        const float out = (c - f) * r + f;
        m_curve[i].store(out, std::memory_order_relaxed);
        m_gainTable[i] = std::exp((out - f) * kDbToGainExponent);
    }
    // Above +30 dB the last step goes on geometrically.
    const float step = m_gainTable[kCurvePoints - 1] / m_gainTable[kCurvePoints - 2];
    for (int i = kCurvePoints; i < kGainEntries; ++i)
        m_gainTable[i] = m_gainTable[i - 1] * step;
}

void Compressor::setThresholdFactor()
{
    // Puts the threshold near level 128, where table entry 6 (0 dB) begins. With the threshold at
    // 0 dB the factor is e^4.145 * 2 = 126 outside Opto, so a power of 1 just about reaches it.
    m_thresholdFactor = std::exp((1.45f - loadValue(kThreshold)) * 9.2103395f) * (m_opto ? 4.0f : 2.0f);
}

void Compressor::setSideChain()
{
    const float low = loadValue(kLowSens);
    const float high = loadValue(kHighSens);
    // A shelf amount of -1..3, whatever the dB text shows.
    m_lowGain = 4.0f * low * low - 1.0f;
    m_highGain = 4.0f * high * high - 1.0f;
    m_lowCoefficient = onePoleCoefficient((low > 0.5f ? 100.0f : 250.0f) * inverseRate);
    m_highCoefficient = onePoleCoefficient((high > 0.5f ? 2500.0f : 800.0f) * inverseRate);
    m_eqActive = std::fabs(m_lowGain) + std::fabs(m_highGain) > 0.05f;
}

void Compressor::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kMode: {
        const int mode = modes.toIndex(v);
        m_opto = mode == kOpto;
        // RMS smooths the power over about 1 ms; a coefficient of 1 lets the other modes follow it
        // at once.
        m_detector = mode == kRms ? 1000.0f * inverseRate : 1.0f;
        setParameter(kPunch, kModePresets[mode].punch);
        setParameter(kAdapt, kModePresets[mode].adapt);
        // The factor depends on m_opto, so it is renewed after the mode is known.
        setThresholdFactor();
        break;
    }
    case kThreshold:
        setThresholdFactor();
        break;
    case kKnee:
    case kRatio:
        buildCurve();
        break;
    case kAttack:
        // A coefficient of 1 takes the gain to its target within one sample.
        m_attack = v < 0.01f ? 1.0f : timeCoefficient(12.0f, 10.0f, v, inverseRate);
        break;
    case kRelease:
        m_release = timeCoefficient(4.5f, 6.7f, v, inverseRate);
        break;
    case kLowSens:
    case kHighSens:
        setSideChain();
        break;
    case kOutput:
        m_outputTarget = std::exp((v - 0.5f) * 4.6051698f);
        break;
    case kPunch:
        m_punch = timeCoefficient(8.0f, 8.0f, v, inverseRate);
        break;
    case kAdapt:
        m_adapt = v;
        break;
    case kAdaptRate:
        m_adaptRate = timeCoefficient(10.0f, 12.0f, v, inverseRate);
        break;
    default:
        break;
    }
}

float Compressor::gainAt(float m) const
{
    // NaN fails this too.
    if (!(m > 2.0f))
        return 1.0f;
    // An infinite level keeps these two values and reads the last table entry.
    int e = kHighestOctave;
    float z = 0.0f;
    if (std::isfinite(m)) {
        // m = mantissa 2^exponent, mantissa in [0.5, 1): the octave
        // [2^(e+1), 2^(e+2)) and where m lies in it, z running from 1 down to 0.
        int exponent = 0;
        const float mantissa = std::frexp(m, &exponent);
        // For m = 6, frexp gives 0.75 and 3, so e = 1 (the octave 4 to 8) and z = 0.5. Entry 1
        // then weighs 1.5 * 0.5 * 0.5 = 0.375 and entry 2 the rest. The clamp keeps e + 1 inside
        // the 32 entries.
        e = std::min(exponent - 2, kHighestOctave);
        z = 2.0f - 2.0f * mantissa;
    }
    return m_gainTable[e + 1] + (m_gainTable[e] - m_gainTable[e + 1]) * (z + 1.0f) * z * 0.5f;
}

void Compressor::tailEnded(int frames)
{
    m_average = m_held = m_power = 0.0f;
    // The power is what that many release steps towards 1 would leave of the reduction: a gain of
    // 0.5 with a quarter left becomes 0.875.
    m_gain = m_gain > 0.99f ? 1.0f : 1.0f - std::pow(1.0f - m_release, float(frames)) * (1.0f - m_gain);
    m_meter.follow(m_gain);
}

void Compressor::renderBlock(float** buffers, int frames, int offset)
{
    float* left = buffers[0];
    float* right = buffers[1];
    float lowest = GainMeter::kNothing;
    for (int i = offset; i < offset + frames; ++i) {
        const float xL = left[i];
        const float xR = right[i];
        float dL = xL;
        float dR = xR;
        if (m_eqActive) {
            float* d[2] = {&dL, &dR};
            for (int c = 0; c < 2; ++c) {
                const float y = *d[c] + kFeed;
                m_low[c] += (y - m_low[c]) * m_lowCoefficient;
                m_high[c] += (y - m_high[c]) * m_highCoefficient;
                *d[c] = y + (y - m_high[c]) * m_highGain + m_low[c] * m_lowGain;
            }
        }
        m_power += (std::max(dL * dL, dR * dR) - m_power) * m_detector;
        if (m_power < kPowerFloor)
            m_power = 0.0f;
        // The average is updated before the held level falls towards it. After a short peak it is
        // still low and the level drops quickly; after a long loud passage it has risen towards
        // m_adapt times the power and holds the level up, which slows the recovery.
        m_average += (m_power * m_adapt + kFeed - m_average) * m_adaptRate;
        if (m_power > m_held)
            m_held = m_power;
        else
            m_held += (m_average - m_held) * m_punch;
        // In Opto the previous sample's gain scales the level, so a reduction partly lowers its
        // own cause.
        const float m = m_held * m_thresholdFactor * (m_opto ? m_gain : 1.0f);
        const float u = gainAt(m);
        m_gain += (u - m_gain) * (u >= m_gain ? m_release : m_attack);
        lowest = std::min(lowest, m_gain);
        m_output += (m_outputTarget - m_output) * controlStep;
        const float g = m_gain * m_output;
        left[i] = g * xL;
        right[i] = g * xR;
    }
    m_meter.lower(lowest);
    // Idle shelves rest at the feed value, so switching them on later does not start from stale
    // audio.
    if (!m_eqActive)
        for (int c = 0; c < 2; ++c)
            m_low[c] = m_high[c] = kFeed;
    // A non-finite input leaves no lasting trace: the detector starts again.
    float states = m_power + m_held + m_average;
    for (int c = 0; c < 2; ++c)
        states += m_low[c] + m_high[c];
    // One sum is enough, since a NaN or infinity in a term makes the total non-finite. m_gain
    // needs no test: gainAt answers NaN with 1 and infinity with a table entry.
    if (!std::isfinite(states)) {
        m_power = m_held = m_average = 0.0f;
        for (int c = 0; c < 2; ++c)
            m_low[c] = m_high[c] = 0.0f;
    }
}

} // namespace Nox::T8
