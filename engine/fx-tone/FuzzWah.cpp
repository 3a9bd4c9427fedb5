/*
 * Runs a mono fuzz and a stereo wah in switchable order and mixes the result with the dry signal.
 * Parameter changes set glide targets and coefficients; renderBlock starts the glides per block,
 * advances them per sample and hands each sample pair to the active stages. A detector on the dry
 * sum feeds controlTick, which wah calls every 32 samples to turn the envelope or the LFO, plus
 * the pedal, into filter coefficients. A stage switched off keeps running until its mix has faded
 * out, then its states are cleared.
 */
#include "engine/fx-tone/FuzzWah.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/kernels/FilterStages.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeString orders("Fuzz>Wah|Wah>Fuzz");
vxParameterTypeFloat driveType("%.0f", "dB", 0.0f, 40.0f);
vxParameterTypeExp toneType(nullptr, "Hz", 1000.0f, 10000.0f);
vxParameterTypedB outputType("%+.1f", "dB", -100.0f, 0.0f);
vxParameterTypeExp sweepType(nullptr, "Hz", 50.0f, 4000.0f);
vxParameterTypeString filterModes("Lowpass|Bandpass|Highpass");
vxParameterTypeString modulationModes("LFO|Env");

// The order must match the names in filterModes, whose index is compared with these.
enum FilterMode { kLowpass, kBandpass, kHighpass };

constexpr float kThreshold = 0.375f;
// This is 1 / (3 * 0.375 * 0.375), so the cubic in fuzz has its peak exactly at kThreshold, where
// it gives 0.375 - 0.125 = 0.25. Change the two together.
constexpr float kCubic = 2.37037f;
constexpr int kTickLength = 32;
constexpr float kFeed = 1e-8f;
constexpr float kFuzzFloor = 1e-8f;
constexpr float kPeakFloor = 1e-6f;
// The band-pass level, read at ten times the sweep's normalised frequency.
constexpr float kBandCompensation[12] = {0.34f, 0.3f, 0.29f, 0.25f, 0.25f, 0.34f,
                                         0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

// Close to 2 pi f for small f, bent down by the cubic term. It rises only up to f = 1/3 and must
// stay positive, because applySweep divides by it and takes a logarithm.
float sweepOmega(float f)
{
    return f * (6.283f - 18.849f * f * f);
}

// A higher knob gives a smaller value, from 1 at v = 0 down to 0.05 at v = 1, so it never reaches
// 0; v = 0.55 gives about 0.137.
float resonance(float v)
{
    const float a = 1.0f - v;
    return 0.95f * a * a * a + 0.05f;
}

} // namespace

const vxParameterInfo FuzzWah::kTable[kParameterCount] = {
    {kMix, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {kOrder, "Order", 0, 0.0f, "Order", &orders, nullptr, 0, nullptr},
    {kFuzz, "Fuzz", 0, 0.0f, "Fuzz", &vxTypes::onOff, nullptr, 0, nullptr},
    {kFuzzMix, "FuzzMix", 0, 1.0f, "Fuzz Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {kDrive, "Drive", 0, 0.5f, "Drive", &driveType, nullptr, 0, nullptr},
    {kTone, "Tone", 0, 0.5f, "Tone", &toneType, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 1.0f, "Output", &outputType, nullptr, 0, nullptr},
    {kWah, "Wah", 0, 1.0f, "Wah", &vxTypes::onOff, nullptr, 0, nullptr},
    {kWahMix, "WahMix", 0, 1.0f, "Wah Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {kPedal, "Pedal", 0, 0.5f, "Pedal", &vxTypes::percent, nullptr, 0, nullptr},
    {kMinFreq, "MinFreq", 0, 0.49f, "Min Freq", &sweepType, nullptr, 0, nullptr},
    {kMaxFreq, "MaxFreq", 0, 0.85f, "Max Freq", &sweepType, nullptr, 0, nullptr},
    {kMinReso, "MinReso", 0, 0.55f, "Min Reso", &vxTypes::percent, nullptr, 0, nullptr},
    {kMaxReso, "MaxReso", 0, 0.33f, "Max Reso", &vxTypes::percent, nullptr, 0, nullptr},
    {kFilterMode, "FilterMode", 0, 0.5f, "Filter Mode", &filterModes, nullptr, 0, nullptr},
    {kModMode, "ModMode", 0, 0.0f, "Mod Mode", &modulationModes, nullptr, 0, nullptr},
    {kModRate, "ModRate", 0, 0.75f, "Rate", &rateNoteChoices(), nullptr, 0, nullptr},
    {kModDepth, "ModDepth", 0, 0.5f, "Depth", &vxTypes::biPercent, nullptr, 0, nullptr},
};

FuzzWah::FuzzWah(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : ToneEffect(parent, streamInfo), m_records(kTable, kParameterCount)
{
    // This instance's records: the Rate record's type follows its mode.
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    FuzzWah::prepare(streamInfo);
}

bool FuzzWah::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    m_compensationRamp = 40.0f * inverseRate;
    deriveAll();
    // Needs the sweep range, resonances and glide targets that parameterChanged derives, so it
    // follows deriveAll.
    snapToTargets();
    m_stage.sign = 1.0f;
    m_stage.previous = 0.0f;
    m_stage.threshold = kThreshold;
    // These are one-pole coefficients in the form 2 pi f / fs: 1250 stands for a corner near 199
    // Hz, and 315 for one near 50 Hz.
    m_preCoefficient = 1250.0f * inverseRate;
    m_envelopeCoefficient = 315.0f * inverseRate;
    m_detectorCoefficient = 14000.0f * inverseRate;
    m_preEmphasis = m_dc = m_s1 = m_s2 = 0.0f;
    for (WahChannel& channel : m_channels)
        channel = WahChannel();
    m_detectorBand = m_detectorLow = m_peak = 0.0f;
    m_compensationTarget = m_compensation = m_compensationStep = 0.0f;
    // wah decrements before it tests, so from 0 its first sample runs controlTick, which sets the
    // compensation target and step cleared above.
    m_countdown = 0;
    m_phase = 0.0f;
    return true;
}

bool FuzzWah::setData(int id, const void*, int)
{
    // The id alone selects envelope mode; the payload and its length are ignored.
    if (id != nox::fourcc("PTCC"))
        return false;
    // Through the part's slot when the patch keeps one, so the switch lands
    // on the audio thread at the next block; otherwise at once.
    setParameterFromOutside(kModMode, 1.0f);
    return true;
}

const vxParameterInfo* FuzzWah::getParameterInfo(int index)
{
    if (index != kModRate)
        return vxDSP::getParameterInfo(index);
    const bool envelope = modulationModes.toIndex(loadValue(kModMode)) == 1;
    return m_records.withType(kModRate, envelope ? static_cast<vxParameterType*>(&vxTypes::percent)
                                                 : &rateNoteChoices());
}

void FuzzWah::transportChanged(int, float)
{
    applyRate();
    notifyParameterChanged(kModRate, loadValue(kModRate));
}

float FuzzWah::sweepCoefficient(float position) const
{
    // Geometric interpolation: position 0 gives the minimum, 1 the maximum, and 0.5 their
    // geometric mean, so 0.02 and 0.32 meet at 0.08. With the minimum set above the maximum,
    // m_logRatio is negative and the sweep runs downwards.
    return m_omegaMin * std::exp(position * m_logRatio);
}

void FuzzWah::applySweep()
{
    m_omegaMin = sweepOmega(sweepType.toPlain(loadValue(kMinFreq)) * inverseRate);
    m_logRatio = std::log(sweepOmega(sweepType.toPlain(loadValue(kMaxFreq)) * inverseRate) / m_omegaMin);
}

void FuzzWah::applyFilterMode()
{
    m_filterMode = filterModes.toIndex(loadValue(kFilterMode));
    switch (m_filterMode) {
    case kLowpass:
        m_modeGain = 0.5f;
        // Slow enough that subtracting lp2 from the low-pass output in wah removes little more
        // than its constant part.
        m_lp2Coefficient = 100.0f * inverseRate;
        m_differentiatorFixed = 0.0f;
        break;
    case kBandpass:
        m_modeGain = 0.178f;
        m_lp2Coefficient = 2000.0f * inverseRate;
        break;
    default:
        m_modeGain = 0.5f;
        m_lp2Coefficient = 2000.0f * inverseRate;
        m_differentiatorFixed = 0.5f;
        break;
    }
    if (m_filterMode != kBandpass) {
        m_differentiator = m_differentiatorFixed;
        m_compensationTarget = kFeed;
    }
}

void FuzzWah::applyRate()
{
    const float v = loadValue(kModRate);
    m_transientShare = 1.0f - v;
    // Applied once per 32-sample tick, not per sample: the time constant is 32 / exp(2.5), about
    // 2.6 s, at v = 0 and about 0.13 s at v = 1, whatever the sample rate.
    m_release = std::exp(-std::exp(3.0f * v * v + 2.5f) * inverseRate);
    // Also per tick: the LFO's 32 gives a time constant of 25 ms, while envelope mode goes from
    // 0.4 s at v = 0 to the same 25 ms at v = 1.
    m_smoothing = (m_envelopeMode ? 30.0f * v + 2.0f : 32.0f) * 40.0f * inverseRate;
    m_cyclesPerBeat = RateNoteCycles[choiceIndex(v, kRateNoteCount)];
    const double beatsPerSample = m_streamInfo ? m_streamInfo->getPositionStep() : 0.0;
    // The phase covers 0 to 2 per cycle. At 120 BPM, 48 kHz and one cycle per beat this is 64 /
    // 24000 per tick, so 750 ticks, or 24000 samples, make a cycle. Without stream info the LFO
    // stands still.
    m_lfoIncrement = float(2.0 * kTickLength * double(m_cyclesPerBeat) * beatsPerSample);
}

void FuzzWah::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kMix:
        m_mix.target = v;
        break;
    case kOrder:
        m_fuzzFirst = orders.toIndex(v) == 0;
        break;
    case kFuzz:
        m_fuzzOn = vxTypes::onOff.isOn(v);
        break;
    case kWah:
        m_wahOn = vxTypes::onOff.isOn(v);
        break;
    case kDrive: {
        const float d = v * v;
        // fuzz adds this times the highs to the full signal, so highs are scaled by exp(4.6 d) -
        // 0.5: from 0.5 at v = 0 to about 99, nearly 40 dB, at v = 1.
        m_drive.target = std::exp(4.6f * d) - 1.5f;
        // The two branches meet at -0.125 for d = 0.5; from there the bias shrinks to 0 at full
        // drive.
        m_bias = d > 0.5f ? 0.25f * d - 0.25f : -0.125f;
        break;
    }
    case kTone:
        m_tone.target = onePoleCoefficient(toneType.toPlain(v) * inverseRate);
        break;
    case kOutput:
        m_output.target = v * v;
        break;
    case kMinFreq:
    case kMaxFreq:
        applySweep();
        break;
    case kMinReso:
        m_qMin = resonance(v);
        break;
    case kMaxReso:
        m_qMax = resonance(v);
        break;
    case kFilterMode:
        applyFilterMode();
        break;
    case kModMode:
        // Set before the rate is applied again, because applyRate chooses m_smoothing by this
        // flag.
        m_envelopeMode = modulationModes.toIndex(v) == 1;
        // The rate means something else now: applied again, observers hear it.
        setParameter(kModRate, loadValue(kModRate));
        break;
    case kModRate:
        applyRate();
        break;
    case kModDepth: {
        const float a = v - 0.5f;
        // A signed square: 0 at the centre, 0.375 at v = 0.75 and 1.5 or -1.5 at the ends.
        m_depth = 6.0f * std::fabs(a) * a;
        break;
    }
    default:
        // FuzzMix, WahMix and Pedal are read where they are used.
        break;
    }
}

// Jumps to the settled state without fades: switches take effect at once, and the filter rests at
// the pedal position with no modulation. The fuzz and wah mix targets are formed here because
// parameterChanged does not keep them.
void FuzzWah::snapToTargets()
{
    m_level = m_peak = m_envelope = m_lag = 0.0f;
    for (Glide* g : {&m_mix, &m_drive, &m_tone, &m_output})
        g->snap();
    m_fuzzActive = m_fuzzOn;
    m_wahActive = m_wahOn;
    m_fuzzMix.target = m_fuzzOn ? loadValue(kFuzzMix) : 0.0f;
    m_fuzzMix.snap();
    m_wahMix.target = m_wahOn ? loadValue(kWahMix) : 0.0f;
    m_wahMix.snap();
    const float pedal = loadValue(kPedal);
    m_c1 = m_c = sweepCoefficient(pedal);
    m_q = sweepDamping(pedal);
}

void FuzzWah::tailEnded(int)
{
    snapToTargets();
}

void FuzzWah::renderingFlags(unsigned*)
{
    if (!m_streamInfo)
        return;
    const double period = 1.0 / double(m_cyclesPerBeat);
    double beats = std::fmod(m_streamInfo->getPosition() - m_streamInfo->getBarOffset(), period);
    // fmod keeps the sign of its first argument, so a position before the bar offset gives a
    // negative remainder: -0.25 with period 1 becomes 0.75.
    if (beats < 0.0)
        beats += period;
    // The result can pass 2, which controlTick wraps by subtraction; with one cycle per beat, 0.25
    // beats gives 0.55 + 0.6 = 1.15.
    m_phase = float((2.0 * beats + 0.05) * double(m_cyclesPerBeat) + 0.6);
}

void FuzzWah::controlTick()
{
    float m;
    if (m_envelopeMode) {
        // The envelope jumps up to ten times the peak and falls by m_release per tick, twice per
        // tick once the peak is under 0.001.
        const float held = m_peak >= 0.001f ? m_envelope : m_envelope * m_release;
        m_envelope = 10.0f * m_peak > held ? 10.0f * m_peak : held * m_release;
        // The lag creeps up to the envelope but drops with it at once. Subtracting it leaves
        // mainly onsets at a rate value of 0, where a held level fades to nothing, and the plain
        // envelope at 1.
        m_lag = m_envelope >= m_lag ? m_envelope + (m_lag - m_envelope) * m_release : m_envelope;
        m = m_envelope - m_transientShare * m_lag;
    } else {
        m_phase += m_lfoIncrement;
        if (m_phase > 2.0f)
            m_phase -= 2.0f;
        const float f = m_phase <= 1.0f ? m_phase : 2.0f - m_phase;
        // Smooths the folded triangle into a curve with flat ends: f = 0, 0.5 and 1 give -1, 0 and
        // 1.
        m = (6.0f - 4.0f * f) * f * f - 1.0f;
    }
    const float p = std::clamp(m * m_depth + loadValue(kPedal), 0.0f, 1.0f);
    m_q += (sweepDamping(p) - m_q) * m_smoothing;
    m_c1 += (sweepCoefficient(p) - m_c1) * m_smoothing;
    m_c += (m_c1 - m_c) * m_smoothing;
    if (m_filterMode == kBandpass) {
        m_differentiator = 2.0f * m_c * m_c;
        const float minimum = loadValue(kMinFreq);
        // With the default range 0.49 to 0.85 and p = 0.5, x is 6.7, read between entries 6 and 7
        // as 0.53 + 0.7 * 0.41 = 0.817. Capping i at 10 keeps i + 1 inside the table.
        const float x = 10.0f * (minimum + (loadValue(kMaxFreq) - minimum) * p);
        const int i = std::clamp(int(x), 0, 10);
        m_compensationTarget = kBandCompensation[i] + (x - float(i)) * (kBandCompensation[i + 1] - kBandCompensation[i]);
    } else {
        m_differentiator = m_differentiatorFixed;
        m_compensationTarget = kFeed;
    }
    // Restarts the peak search for the next tick; starting above 0 also keeps the envelope from
    // decaying into denormals.
    m_peak = kPeakFloor;
    m_compensationStep = (m_compensationTarget - m_compensation) * m_compensationRamp;
}

void FuzzWah::fuzz(float& left, float& right)
{
    const float s = left + right;
    m_preEmphasis += (s - m_preEmphasis) * m_preCoefficient;
    float x = s + m_drive.current * (s - m_preEmphasis);
    m_level += (std::fabs(x) - m_level) * m_envelopeCoefficient;
    // The level only ever turns loud signals down; quiet ones are not lifted to 1.
    if (m_level > 1.0f)
        x /= m_level;
    float w = m_stage.process(x + m_bias) - m_bias;
    const float t = m_tone.current;
    const float high = w - m_s1 - m_s2;
    m_s1 += t * high;
    m_s2 += t * m_s1;
    w = m_s2 - kCubic * m_s2 * m_s2 * m_s2;
    // Taking the bias off again does not undo the asymmetry it causes in the stage, so the
    // remaining offset is tracked and subtracted.
    m_dc += (w - m_dc) * m_envelopeCoefficient;
    w = (w - m_dc) * m_output.current;
    const float amount = m_fuzzMix.current;
    left += (w - left) * amount;
    right += (w - right) * amount;
}

void FuzzWah::wah(float& left, float& right)
{
    if (--m_countdown < 0) {
        m_countdown = kTickLength - 1;
        controlTick();
    }
    m_compensation += m_compensationStep;
    const float amount = m_wahMix.current;
    for (int c = 0; c < 2; ++c) {
        float& y = c == 0 ? left : right;
        WahChannel& ch = m_channels[c];
        // Copied before ch.previous is handed to stateVariableStep, so the difference below uses
        // the value from before the call.
        const float previous = ch.previous;
        const float high = stateVariableStep(y, ch.previous, ch.low, ch.band, m_c, m_c, m_q, 0.0f);
        ch.low += kFeed;
        ch.lp2 += (ch.low - ch.lp2) * m_lp2Coefficient;
        const float body = m_filterMode == kHighpass ? high : ch.low - ch.lp2;
        const float o = m_compensation * ch.band + m_differentiator * (previous - y) + m_modeGain * body;
        y += (o - y) * amount;
    }
}

void FuzzWah::renderBlock(float** buffers, int frames, int offset)
{
    m_mix.beginBlock(controlStep);
    m_output.beginBlock(controlStep);
    if (m_fuzzOn || m_fuzzActive) {
        m_drive.beginBlock(controlStep);
        m_tone.beginBlock(controlStep);
        m_fuzzMix.target = m_fuzzOn ? loadValue(kFuzzMix) : 0.0f;
        m_fuzzMix.beginBlock(controlStep);
        // Keeps the stage alive after switching off until its mix has glided to almost 0, which
        // avoids a cut in mid-signal.
        m_fuzzActive = m_fuzzOn || m_fuzzMix.current > 1e-6f;
    }
    if (m_wahOn || m_wahActive) {
        m_wahMix.target = m_wahOn ? loadValue(kWahMix) : 0.0f;
        m_wahMix.beginBlock(controlStep);
        m_wahActive = m_wahOn || m_wahMix.current > 1e-6f;
    }

    float* left = buffers[0];
    float* right = buffers[1];
    for (int i = offset; i < offset + frames; ++i) {
        const float mix = m_mix.next();
        // Advanced even while the fuzz is idle, so its gain is up to date when fuzz next reads it.
        m_output.next();
        const float dryLeft = left[i];
        const float dryRight = right[i];

        const float u = dryLeft + dryRight;
        const float h = u - m_detectorLow - m_detectorBand + kFeed;
        // Taken from the dry input, so neither the drive nor the stage order alters the envelope.
        // Only positive excursions count.
        m_peak = std::max(m_peak, h);
        m_detectorBand += m_detectorCoefficient * h;
        m_detectorLow += m_detectorCoefficient * m_detectorBand;

        float l = dryLeft, r = dryRight;
        if (m_fuzzActive) {
            m_drive.next();
            m_tone.next();
            m_fuzzMix.next();
            if (m_fuzzFirst)
                fuzz(l, r);
        }
        if (m_wahActive) {
            m_wahMix.next();
            wah(l, r);
        }
        if (m_fuzzActive && !m_fuzzFirst)
            fuzz(l, r);
        left[i] = dryLeft + (l - dryLeft) * mix;
        right[i] = dryRight + (r - dryRight) * mix;
    }

    if (m_fuzzActive) {
        if (m_level < kFuzzFloor)
            m_level = 0.0f;
        if (std::fabs(m_preEmphasis) < kFuzzFloor)
            m_preEmphasis = 0.0f;
        if (std::fabs(m_dc) < kFuzzFloor)
            m_dc = 0.0f;
        if (std::fabs(m_s1) + std::fabs(m_s2) < kFuzzFloor)
            m_s1 = m_s2 = 0.0f;
    } else {
        m_drive.snap();
        // With the mix at 0 and the states empty, switching the fuzz on again fades in from
        // silence instead of replaying old filter contents.
        m_level = m_fuzzMix.current = m_dc = m_preEmphasis = m_s1 = m_s2 = 0.0f;
        m_fuzzMix.step = 0.0f;
        m_stage.previous = 0.0f;
    }
    if (!m_wahActive) {
        for (WahChannel& channel : m_channels)
            channel = WahChannel();
        m_detectorBand = m_detectorLow = m_peak = m_envelope = m_lag = 0.0f;
        m_wahMix.current = m_wahMix.step = 0.0f;
        m_compensationStep = 0.0f;
        const float pedal = loadValue(kPedal);
        // The filter waits at the pedal position, so a restart does not sweep in from wherever the
        // modulation stopped.
        m_c1 = m_c = sweepCoefficient(pedal);
        m_q = sweepDamping(pedal);
    }
}

} // namespace Nox::T8
