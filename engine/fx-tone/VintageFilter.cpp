/*
 * Filters both channels with a four-stage ladder stepped twice per sample, the second time without
 * input, and decimates the chosen tap back to the sample rate. Parameters set targets and rates;
 * controlTick, run from a countdown inside renderBlock, combines cutoff, envelope and LFO into one
 * coefficient that the samples between ticks approach in a straight line. Mode changes and the
 * pull to the bar grid are decided once per rendered block. The control length must be known
 * before deriveAll, since the LFO increment is counted per tick.
 */
#include "engine/fx-tone/VintageFilter.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeString modeType("LP24|LP18|LP12|BP|HP");
vxParameterTypeExp cutoffType(nullptr, "Hz", 20.0f, 20000.0f);
vxParameterTypeExp timeType(nullptr, "s", 0.01f, 10.0f);

// The control tick comes every half millisecond.
constexpr float kControlSeconds = 0.0005f;
// The envelope's floor, and ln of its inverse: at rest it moves nothing.
constexpr float kEnvelopeFloor = 1e-4f;
constexpr float kEnvelopeRest = 9.21f;
// Applied once per tick, this gives the cutoff a time constant of about 33 ticks, near 17 ms.
constexpr float kCutoffFollow = 0.03f;
constexpr float kStartCoefficient = 0.45f;
// Above this resonance a small offset on the input starts the oscillation.
constexpr float kOscillatingResonance = 0.9f;
constexpr float kInputBias = 1e-8f;
constexpr float kDecimatorA = 0.155f;
constexpr float kDecimatorB = 0.6092f;
// The synced phase is pulled towards the bar grid this many times faster
// than the LFO runs.
constexpr float kFollow = 4.0f;

inline float envelopeLaw(float v)
{
    // A coefficient per control tick, not per sample: 0 gives about 0.053 and 1 about 0.000135. As
    // the tick length is fixed in time, the rate does not enter.
    return 1.0f - std::exp(-0.001f * std::exp(4.0f - 6.0f * v));
}

// The feedback's soft saturation of z.
inline float saturate(float z)
{
    // c is 2z up to |z| = 0.25 and stays at +-0.5 beyond. The cubic is flat at that point, so the
    // result levels off smoothly at +-1/3; z = 0.1 gives 0.189.
    const float c = std::fabs(z + 0.25f) - std::fabs(z - 0.25f);
    return c - (4.0f / 3.0f) * c * c * c;
}

inline float wrapAboveOne(float p)
{
    // The LFO phase spans 2 per cycle, so 1.3 becomes -0.7. Only the upper end is wrapped.
    while (p > 1.0f)
        p -= 2.0f;
    return p;
}

} // namespace

const vxParameterInfo VintageFilter::kTable[kParameterCount] = {
    {kMode, "Mode", 0, 0.0f, "Mode", &modeType, nullptr, vxParameterInfo::kStepped, nullptr},
    {kCutoff, "Cutoff", 0, 0.5f, "Cutoff", &cutoffType, nullptr, 0, nullptr},
    {kResonance, "Resonance", 0, 0.5f, "Resonance", &vxTypes::percent, nullptr, 0, nullptr},
    {kFat, "Fat", 0, 0.5f, "Fat", &vxTypes::floatPercent200, nullptr, 0, nullptr},
    {kEnvDepth, "EnvDepth", 0, 0.5f, "Env Depth", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kAttack, "Attack", 0, 0.1f, "Attack", &timeType, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.25f, "Release", &timeType, nullptr, 0, nullptr},
    {kLfoDepth, "LfoDepth", 0, 0.0f, "LFO Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {kLfoRate, "LfoRate", 0, 0.5f, "LFO Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
    {kLfoSync, "LfoSync", 0, 0.0f, "LFO Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 1.0f, "Output", &vxTypes::dB0, nullptr, 0, nullptr},
};

VintageFilter::VintageFilter(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : ToneEffect(parent, streamInfo), m_records(kTable, kParameterCount), m_syncedType(&rateNoteChoices())
{
    // The records are the instance's own because Sync exchanges the type of the rate record; the
    // shared kTable stays as it is.
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    VintageFilter::prepare(streamInfo);
}

bool VintageFilter::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (Channel& c : m_channel)
        c = Channel{};
    // One, so that the first rendered sample runs a control tick and the coefficient starts moving
    // from kStartCoefficient at once.
    m_countdown = 1;
    m_phase = 0.0f;
    m_env = m_energy = kEnvelopeFloor;
    m_mean = 0.0f;
    m_controlLength = std::max(1, int(kControlSeconds * rate + 0.5f));
    m_inverseControl = 1.0f / float(m_controlLength);
    m_kDC = 150.0f * inverseRate;
    m_kM = 3000.0f * inverseRate;
    // Needs m_controlLength from above. The rate is derived before Sync in index order, and Sync's
    // turn derives it again with the right flag.
    deriveAll();
    m_mode = m_modeTarget;
    m_cutoff = m_cutoffTarget;
    m_output.snap();
    m_xf = m_xfStep = 0.0f;
    m_g = kStartCoefficient;
    m_gStep = 0.0f;
    return true;
}

void VintageFilter::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kMode:
        m_modeTarget = choiceIndex(v, kModeCount);
        break;
    case kCutoff: {
        const float f = cutoffType.toPlain(v) * inverseRate * 0.87271f;
        m_cutoffTarget = (0.426f * f + 1.0f) * f;
        break;
    }
    case kResonance:
        // Keeps the factor within 0.05..0.95; the oscillation bias in renderBlock therefore sets
        // in above v = 0.944.
        m_res = 0.9f * v + 0.05f;
        break;
    case kFat:
        m_fat = 8.0f * v * v * v;
        break;
    case kEnvDepth:
        // A signed square: 0, 0.5 and 1 give -2, 0 and 2, with fine control around the centre.
        m_envDepth = 8.0f * (v - 0.5f) * std::fabs(v - 0.5f);
        break;
    case kAttack:
        m_attack = envelopeLaw(v);
        break;
    case kRelease:
        m_release = envelopeLaw(v);
        break;
    case kLfoDepth:
        m_lfoDepth = 16.0f * v * v;
        break;
    case kLfoRate:
        applyRate();
        break;
    case kLfoSync:
        m_sync = v >= 0.5f;
        m_records.withType(kLfoRate, m_sync ? m_syncedType : &vxTypes::lfoRate);
        applyRate();
        break;
    case kOutput:
        m_output.target = v * v;
        break;
    default:
        break;
    }
}

void VintageFilter::applyRate()
{
    const float r = loadValue(kLfoRate);
    // Doubled because a cycle covers 2 units of phase, as in the free rate below.
    m_syncRate = 2.0f * RateNoteCycles[choiceIndex(r, kRateNoteCount)];
    float perSample;
    if (m_sync) {
        const double step = m_streamInfo ? m_streamInfo->getPositionStep() : 0.0;
        // Without a position step the LFO runs as if the position advanced by 2 per second.
        perSample = m_syncRate * float(step > 0.0 ? step : 2.0 * double(inverseRate));
    } else {
        perSample = 2.0f * vxTypes::lfoRate.toPlain(r) * inverseRate;
    }
    m_lfoInc = float(m_controlLength) * perSample;
}

void VintageFilter::transportChanged(int kind, float value)
{
    ToneEffect::transportChanged(kind, value);
    // The synced increment is built from the stream's position step, so it has to be derived again
    // when this bit reports a change.
    if (kind & 0x20)
        applyRate();
}

float VintageFilter::transportPhase() const
{
    const double beats = m_streamInfo ? m_streamInfo->getPosition() - m_streamInfo->getBarOffset() : 0.0;
    // The 1 added before the modulo and taken off after it puts the bar start at phase 0: a
    // product of 1.5 gives -0.5. Without a stream the phase is 0.
    return float(std::fmod(std::fabs(beats) * double(m_syncRate) + 1.0, 2.0) - 1.0);
}

void VintageFilter::tailEnded(int frames)
{
    m_mode = m_modeTarget;
    m_cutoff = m_cutoffTarget;
    m_output.snap();
    m_xf = m_xfStep = 0.0f;
    // Synced, the phase lands where the bar grid stands at the block's end
    // (the position is the block's start).
    const float advance = float(frames) * m_lfoInc * m_inverseControl;
    m_phase = wrapAboveOne((m_sync ? transportPhase() : m_phase) + advance);
}

void VintageFilter::controlTick(float increment)
{
    // Mean square over the last tick. The sum restarts at the floor times the tick length, so the
    // mean never drops below the floor and the logarithm below stays finite.
    const float ms = m_energy * m_inverseControl;
    m_env += (ms - m_env) * (ms > m_env ? m_attack : m_release);
    m_energy = kEnvelopeFloor * float(m_controlLength);
    m_phase = wrapAboveOne(m_phase + increment);
    m_cutoff += (m_cutoffTarget - m_cutoff) * kCutoffFollow;
    // A parabola in place of a sine, peaking at +-0.25 for phase +-0.5. At full depth the exponent
    // swings by +-4.
    const float sweep = (1.0f - std::fabs(m_phase)) * m_phase * m_lfoDepth;
    // A settled mean square of 0.01 gives about 4.6; with Env Depth at 0.75, a factor of 0.5, the
    // cutoff rises about ten-fold.
    const float follow = (std::log(m_env) + kEnvelopeRest) * m_envDepth;
    const float target = std::min(kMaxCoefficient, m_cutoff * std::exp(sweep + follow));
    // Spread over the tick, so the coefficient arrives at the target just as the next tick sets a
    // new one.
    m_gStep = (target - m_g) * m_inverseControl;
}

// Bilinear one-pole stages, each reading the stage values from before the
// step.
void VintageFilter::ladderStep(Channel& c, float u, float G)
{
    const float a1 = c.s[0] + (u + c.uPrev - 2.0f * c.s[0]) * G;
    const float a2 = c.s[1] + (a1 + c.s[0] - 2.0f * c.s[1]) * G;
    const float a3 = c.s[2] + (c.s[1] + a2 - 2.0f * c.s[2]) * G;
    const float a4 = c.s[3] + (c.s[2] + a3 - 2.0f * c.s[3]) * G;
    c.uPrev = u;
    // The states are stored only after all four stages are computed, because each stage averages
    // its input's old and new value.
    c.s[0] = a1;
    c.s[1] = a2;
    c.s[2] = a3;
    c.s[3] = a4;
    c.taps[kLp24] = a4;
    c.taps[kLp18] = a3;
    c.taps[kLp12] = a2;
    c.taps[kBp] = a3 - a1;
    // For a steady input u, a1 and a2 agree, so this tap settles at zero, as does the band-pass.
    c.taps[kHp] = u - 2.0f * a1 + a2;
}

float VintageFilter::crossfaded(const Channel& c) const
{
    const float from = c.taps[m_mode];
    // The upper neighbour is held at the last tap, so the highest mode does not read past the
    // array.
    const float to = c.taps[std::min(m_mode + 1, int(kHp))];
    return from + (to - from) * m_xf;
}

// The first sample enters branch B one step after the second enters A.
float VintageFilter::decimate(Channel& c, float first, float second)
{
    float aOut = 0.0f, bOut = 0.0f;
    for (const float t : {first, second}) {
        bOut = kDecimatorB * c.held + c.b2;
        aOut = kDecimatorA * t + c.a2;
        c.a2 = c.a1;
        c.b2 = c.b1;
        c.a1 = t - kDecimatorA * aOut;
        c.b1 = c.held - kDecimatorB * bOut;
        c.held = t;
    }
    // Only the second sample's output is kept. Each branch passes a steady signal at gain 1, so
    // the sum has gain 2, which makes up for the level halved by stepping the ladder every other
    // time without input.
    return aOut + bOut;
}

void VintageFilter::renderBlock(float** buffers, int frames, int offset)
{
    float increment = m_lfoInc;
    if (m_sync) {
        // Towards the bar grid along the shorter way round.
        float target = transportPhase();
        if (m_phase >= 0.0f && target < m_phase - 1.0f)
            target += 2.0f;
        else if (m_phase < 0.0f && target > m_phase + 1.0f)
            target -= 2.0f;
        // For phase 0.9 and grid -0.9 the target becomes 1.1 and the gap 0.2, not -1.8. The gap
        // closes at 4 per second, a time constant of a quarter second.
        increment += kFollow * (target - m_phase) * float(m_controlLength) * inverseRate;
    }
    m_output.beginBlock(controlStep);

    if (m_mode != m_modeTarget || m_xf > 0.0f) {
        // A change walks through the modes between, at most one per block. Full fade on one mode
        // and zero fade on the next read the same tap, so the switch is nearly seamless; going
        // down, the index drops first and the fade then runs from 1 to 0.
        if (m_mode < m_modeTarget && m_xf > 0.97f) {
            ++m_mode;
            m_xf = 0.0f;
        } else if (m_mode > m_modeTarget && m_xf < 0.03f) {
            --m_mode;
            m_xf = 1.0f;
        } else if (m_mode == m_modeTarget && m_xf < 0.03f) {
            m_xf = 0.0f;
        }
        const float goal = m_mode < m_modeTarget ? 1.0f : 0.0f;
        const float room = (goal - m_xf) / float(frames);
        // The step is limited to what is left divided by the block length, so the fade cannot pass
        // its goal within the block.
        m_xfStep = goal > m_xf ? std::min(controlStep, room) : std::max(-controlStep, room);
    } else {
        m_xfStep = 0.0f;
    }
    const float bias = (m_res > kOscillatingResonance ? 0.0001f * m_res : 0.0f) + kInputBias;

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    Channel& l = m_channel[0];
    Channel& r = m_channel[1];
    for (int i = 0; i < frames; ++i) {
        if (--m_countdown <= 0) {
            m_countdown = m_controlLength;
            controlTick(increment);
        }
        const float xL = left[i] + bias;
        const float xR = right[i] + bias;
        m_g = std::min(m_g + m_gStep, kMaxCoefficient);

        // The follower hears the sum of both channels less a running mean, so slow offsets and the
        // bias add little to the envelope.
        const float d = (xL + xR) - m_mean;
        m_energy += d * d;
        m_mean += d * m_kM;

        float satL = saturate(l.s[3] - m_fat * xL);
        float satR = saturate(r.s[3] - m_fat * xR);
        const float q = (0.6f - m_g) * (0.6f - m_g);
        float ge = m_g;
        // Below 0.2 the feedback signal bends the cutoff slightly. Each saturated value is at most
        // 1/3, so the change stays under about 13 percent, and both channels share it.
        if (m_g < 0.2f)
            ge = m_g * (1.0f - (satL + satR) * (0.2f - m_g));
        const float G = ge * (1.0f + 0.8f * (1.0f - ge));
        // Feedback per unit of resonance falls from about 2.22 at a coefficient of 0 to 0.75 at
        // the maximum. saturate has slope 2 near zero, so at low cutoffs the loop gain passes 4,
        // where four equal stages start to oscillate, at m_res near 0.9.
        const float R = ((3.5f * q + 3.02f) * q + 0.68f) * m_res;

        ladderStep(l, xL - satL * R, G);
        ladderStep(r, xR - satR * R, G);
        const float firstL = crossfaded(l);
        const float firstR = crossfaded(r);
        m_xf += m_xfStep;

        // The feedback is taken again from the state just stepped, now without the Fat input,
        // because this half-step has no input sample.
        satL = saturate(l.s[3]);
        satR = saturate(r.s[3]);
        ladderStep(l, -satL * R, G);
        ladderStep(r, -satR * R, G);
        const float yL = decimate(l, firstL, crossfaded(l));
        const float yR = decimate(r, firstR, crossfaded(r));

        // Takes out the offset that the input bias and the saturation leave in the output.
        l.dc += (yL - l.dc) * m_kDC;
        r.dc += (yR - r.dc) * m_kDC;
        const float output = m_output.next();
        left[i] = (yL - l.dc) * output;
        right[i] = (yR - r.dc) * output;
    }
    // A ringing filter keeps itself alive.
    EffectSilence::rescanTail(buffers, 2, frames, offset, m_flagsAtStart, counter, tailFrames());
}

} // namespace Nox::T8
