/*
 * Turns two input channels into one vocoded signal. For each sample, process pre-filters the
 * modulator, splits both channels into low and high bands and, once every m_decimation samples,
 * hands the low bands to digitalStep or analogStep, which leave their result in m_held until the
 * next step. setParameter derives coefficients; changes that concern the bands set m_dirty, and
 * process then runs designBands before it renders. prepare has to come first, since it sets the
 * rate those coefficients depend on and clears the filter and frame state.
 */
#include "engine/instruments/Vocoder.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/EffectFrame.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr float kControlRate = 22000.0f;
constexpr float kModulatorSplit = 11500.0f;
constexpr float kCarrierSplit = 11000.0f;
constexpr float kCarrierSplitRange = 7000.0f;
constexpr float kDigitalPreFilter = 9000.0f;
constexpr float kAnalogPreFilter = 300.0f;
// Release settings from here up give a coefficient of 0, so the envelopes still rise but no longer
// fall.
constexpr float kHold = 0.99f;
constexpr float kOffset = 1e-6f;
constexpr float kFloor = 1e-8f;
constexpr float kLpcGain = 28.0f;
// The formant ratio's range: the resampled frame must fit the scratch.
constexpr float kLowestRatio = 0.5f;
constexpr float kHighestRatio = float(Vocoder::kScratch) / float(Vocoder::kFrame);

// Each vocoder type has parameter types of its own.
template <int Variant> struct VocoderTypes
{
    static vxParameterTypeString& side()
    {
        static vxParameterTypeString t("Left|Right");
        return t;
    }
    static vxParameterTypeString& mode()
    {
        static vxParameterTypeString t("Digital|Analog");
        return t;
    }
    static inline vxParameterTypeInt bands{"%d", nullptr, 4, 20};
    static inline vxParameterTypeExp low{"%.0f", "Hz", 50.0f, 800.0f};
    static inline vxParameterTypeExp high{"%.1f", "kHz", 2.0f, 8.0f};
    static inline vxParameterTypePercent percent{};
    static inline vxParameterTypeFloat formant{"%+.2f", nullptr, -12.0f, 12.0f};
    static inline vxParameterTypedB level{"%+.1f", "dB", -100.0f, 12.0f, "-Inf"};

    // Each Variant has statics of its own, so the two classes share no type object. The records
    // must keep the order of the Parameter enum, because setParameter and setMode index the table
    // by parameter.
    static const vxParameterInfo* table()
    {
        static const vxParameterInfo records[Vocoder::kParameterCount] = {
            {Vocoder::kModulator, "Modulator", 0, 0.0f, "Modulator", &side(), nullptr, 0, nullptr},
            {Vocoder::kMode, "Mode", 0, 1.0f, "Mode", &mode(), nullptr, 0, nullptr},
            {Vocoder::kBands, "Bands", 0, 0.5f, "Bands", &bands, nullptr, 0, nullptr},
            {Vocoder::kLowBand, "LowBand", 0, 0.25f, "Low Band", &low, nullptr, 0, nullptr},
            {Vocoder::kHighBand, "HighBand", 0, 0.793f, "High Band", &high, nullptr, 0, nullptr},
            {Vocoder::kLogLin, "LogLin", 0, 0.0f, "Log / Lin", &percent, nullptr, 0, nullptr},
            {Vocoder::kResonance, "Resonance", 0, 0.5f, "Resonance", &percent, nullptr, 0, nullptr},
            {Vocoder::kAttack, "Attack", 0, 0.2f, "Attack", &percent, nullptr, 0, nullptr},
            {Vocoder::kRelease, "Release", 0, 0.2f, "Release", &percent, nullptr, 0, nullptr},
            {Vocoder::kFormant, "Formant", 0, 0.5f, "Formant Shift", &formant, nullptr, 0, nullptr},
            {Vocoder::kModMix, "ModMix", 0, 0.0f, "Modulator Mix", &level, nullptr, 0, nullptr},
            {Vocoder::kModHigh, "ModHigh", 0, 0.0f, "Modulator Hi", &level, nullptr, 0, nullptr},
            {Vocoder::kVocMix, "VocMix", 0, 0.5f, "Vocoder Mix", &level, nullptr, 0, nullptr},
            {Vocoder::kVocHigh, "VocHigh", 0, 0.5f, "Vocoder Hi", &level, nullptr, 0, nullptr},
            {Vocoder::kCarMix, "CarMix", 0, 0.0f, "Carrier Mix", &level, nullptr, 0, nullptr},
        };
        return records;
    }
};

} // namespace

Vocoder::Vocoder(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : Vocoder(parent, streamInfo, VocoderTypes<0>::table())
{
}

MIDIVocoder::MIDIVocoder(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : Vocoder(parent, streamInfo, VocoderTypes<1>::table())
{
}

Vocoder::Vocoder(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table)
    : T8Effect(parent, streamInfo), m_table(table)
{
    setParameterTable(table, kParameterCount, kParameterCount);
    m_lattice.configure(m_reflection, 0, &m_latticeGain, 1);
    Vocoder::prepare(streamInfo);
}

const float* Vocoder::frameBuffer(int which) const
{
    switch (which) {
    case 0:
        return m_carrierA;
    case 1:
        return m_carrierB;
    case 2:
        return m_modulatorA;
    default:
        return m_modulatorB;
    }
}

bool Vocoder::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_held = m_previousCarrier = m_previousModulator = m_preState = m_highEnvelope = 0.0f;
    // Below 22 kHz every sample is a control step.
    m_decimation = std::max(1, int(rate * 4.5454544e-5f));
    // At 44100 Hz the product is 2.004, cut to 2, for a control rate of 22050 Hz; at 96000 Hz it
    // is 4.36, cut to 4, for 24000 Hz.
    m_countdown = m_decimation;
    m_dither = kFloor;
    m_carrierCrossover.reset();
    m_modulatorCrossover.reset();
    m_outputCrossover.reset();
    m_modulatorCrossover.setFrequency(kModulatorSplit * inverseRate);
    std::fill(std::begin(m_carrierA), std::end(m_carrierA), 0.0f);
    std::fill(std::begin(m_carrierB), std::end(m_carrierB), 0.0f);
    std::fill(std::begin(m_modulatorA), std::end(m_modulatorA), 0.0f);
    std::fill(std::begin(m_modulatorB), std::end(m_modulatorB), 0.0f);
    m_lattice.configure(m_reflection, kOrder, &m_latticeGain, 1);
    m_lattice.clearState();
    m_indexA = 0;
    m_indexB = kFrame / 2;
    for (int i = 0; i < kFrame; ++i)
        m_window[i] = 0.5f - 0.5f * std::cos(kTwoPi * float(i + 1) / float(kFrame + 1));
    // Replaying the stored values rebuilds the coefficients for the new rate. The resets below
    // must follow it: setMode has just raised both clearing counters, but the frames are already
    // zero, and a band count of 0 makes designBands zero each band it adds.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    m_bandCount = 0;
    m_dirty = true;
    m_bandsToClear = m_entriesToClear = 0;
    m_silenceCountdown = fifthOfSecond;
    return true;
}

// A mode change clears nothing at once. It loads two counters that process works off in small
// steps, the bands while Digital runs and the frames while Analog runs, so each engine loses its
// old state while it is idle.
void Vocoder::setMode(float v)
{
    m_mode = m_table[kMode].type->toIndex(v) == 0 ? kDigital : kAnalog;
    m_preCoefficient =
        onePoleCoefficient((m_mode == kDigital ? kDigitalPreFilter : kAnalogPreFilter) * inverseRate);
    m_bandsToClear = kMaxBands;
    m_entriesToClear = kFrame;
}

void Vocoder::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    const vxParameterInfo& r = m_table[index];
    const float v = saneNormalised(value, &r);
    storeValue(index, v);
    notifyParameterChanged(index, v);
    switch (index) {
    case kModulator:
        m_modulatorRight = r.type->toIndex(v) == 1;
        break;
    case kMode:
        setMode(v);
        break;
    case kBands:
        m_bandTarget = std::clamp(r.type->toIndex(v), 4, kMaxBands);
        break;
    case kLowBand:
        // Radians per sample at the full rate; designBands multiplies by m_decimation to reach the
        // control rate.
        m_low = r.type->toPlain(v) * kTwoPi * inverseRate;
        break;
    case kHighBand:
        m_high = r.type->toPlain(v) * 1000.0f * kTwoPi * inverseRate;
        break;
    case kLogLin:
        m_spacing = v * v;
        break;
    case kResonance:
        m_damping = 0.4f * (1.0f - v) * (1.0f - v) + 0.05f;
        break;
    case kAttack:
        m_attack = 1.0f - std::exp(-std::exp(9.0f - 6.0f * v) * inverseRate);
        break;
    case kRelease:
        m_release = v >= kHold ? 0.0f : 1.0f - std::exp(-std::exp(6.0f - 6.0f * v) * inverseRate);
        break;
    case kFormant:
        // Semitones become 2^(-s/12): +12 gives 0.5, 0 gives 1 and -12 gives 2. The sign is
        // inverted because the ratio scales where the modulator is listened to: at 0.5 its 500 Hz
        // region drives the carrier band at 1000 Hz, which moves the formants up.
        m_formantRatio =
            std::clamp(std::exp(-r.type->toPlain(v) * 0.057762265f), kLowestRatio, kHighestRatio);
        break;
    case kModMix:
        m_modMix = 4.0f * v * v;
        break;
    case kModHigh:
        m_modHigh = 40.0f * v * v;
        break;
    case kVocMix:
        m_vocMix = 1.2f * v * v;
        break;
    case kVocHigh:
        m_vocHigh = 500.0f * v * v;
        break;
    case kCarMix:
        m_carMix = 4.0f * v * v;
        break;
    default:
        break;
    }
    // Relies on the enum order: designBands reads the values from kBands to kFormant or copies
    // them into the bands, while the mix gains take effect directly.
    if (index >= kBands && index <= kFormant)
        m_dirty = true;
}

void Vocoder::designBands()
{
    m_dirty = false;
    const float highValue = loadValue(kHighBand);
    const float split = (kCarrierSplit + kCarrierSplitRange * highValue) * inverseRate;
    m_carrierCrossover.setFrequency(split);
    m_outputCrossover.setFrequency(split);
    // Only added bands start from zero; running ones keep their state across a redesign. Going
    // from 16 bands to 8 and then to 12 clears bands 8 to 11, whose state is stale by then.
    for (int i = m_bandCount; i < m_bandTarget; ++i) {
        Band& b = m_bands[i];
        b.s1 = b.s2 = b.s3 = b.s4 = b.t1 = b.t2 = b.t3 = b.t4 = b.envelope = 0.0f;
    }
    m_bandCount = m_bandTarget;
    const float resonance = 1.0f - loadValue(kResonance);
    m_analogGain = ((loadValue(kBands) + 0.5f) * resonance * resonance + 0.75f) * kLpcGain / float(m_bandCount);
    const float d = float(m_decimation);
    for (int i = 0; i < m_bandCount; ++i) {
        // The minimum of 4 bands keeps the divisor above zero. With edges of 100 and 6400 Hz and 4
        // bands, the second centre is 400 Hz logarithmic and 2200 Hz linear; a Log / Lin value of
        // 0.5 makes m_spacing 0.25, which gives 850 Hz.
        const float r = float(i) / float(m_bandCount - 1);
        const float linear = d * (m_low + r * (m_high - m_low));
        const float logarithmic = d * m_low * std::pow(m_high / m_low, r);
        // High edges at low rates (and the formant shift on the modulator
        // side) would put a centre past the control rate's Nyquist frequency.
        const float w = kTwoPi * belowNyquist((logarithmic + (linear - logarithmic) * m_spacing) / kTwoPi);
        m_centres[i] = w;
        Band& b = m_bands[i];
        b.k = m_damping;
        b.attack = m_attack;
        b.release = m_release;
        const float c = 1.0f - std::cos(w);
        b.g1 = stateVariableCoefficient(c, m_damping * 0.5f * c);
        b.g2 = 0.95f * b.g1;
        const float cm = 1.0f - std::cos(kTwoPi * belowNyquist(w * m_formantRatio / kTwoPi));
        b.h1 = stateVariableCoefficient(cm, m_damping * 0.5f * cm);
        b.h2 = 0.95f * b.h1;
    }
}

void Vocoder::analogStep(float modulator, float carrier)
{
    const float c = carrier + m_previousCarrier;
    const float m = modulator + m_previousModulator + m_dither;
    m_dither = -m_dither;
    m_previousCarrier = carrier;
    m_previousModulator = modulator;
    float acc = kFloor;
    for (int i = 0; i < m_bandCount; ++i) {
        Band& b = m_bands[i];
        // s1 to s4 filter the carrier and t1 to t4 the modulator, each through two band-pass
        // stages in series. The first stage's gain at its centre grows as 1/k; the second scales
        // its input by k and passes its own centre at about unity.
        const float y1 = (c - b.k * b.s1 - b.s2) * b.g1 + b.s1;
        b.s1 = y1;
        b.s2 = y1 * b.g1 + b.s2;
        const float w1 = (m - b.k * b.t1 - b.t2) * b.h1 + b.t1;
        b.t1 = w1;
        b.t2 = w1 * b.h1 + b.t2;
        // t3 still holds the previous step's output here, so the envelope trails the modulator
        // filter by one control step.
        const float level = std::fabs(b.t3);
        b.envelope += (level - b.envelope) * (level > b.envelope ? b.attack : b.release);
        const float y2 = ((y1 - b.s3) * b.k - b.s4) * b.g2 + b.s3;
        b.s3 = y2;
        b.s4 = y2 * b.g2 + b.s4;
        const float w2 = ((w1 - b.t3) * b.k - b.t4) * b.h2 + b.t3;
        b.t3 = w2;
        b.t4 = w2 * b.h2 + b.t4;
        // Subtracting the running sum flips every other band: three bands end as band 2 - band 1 +
        // band 0.
        acc = y2 * b.envelope - acc;
    }
    m_held = acc * m_vocMix * m_analogGain;
}

// The two frames run half a frame apart, and each carrier slot has two uses: it holds the carrier
// filtered at the end of the last pass until it is read, then takes the new input. The read must
// come first. The vocoded sound is thus 720 control steps late, about 33 ms at 22050 Hz.
void Vocoder::digitalStep(float modulator, float carrier)
{
    const int a = m_indexA;
    const float w = m_window[a];
    // Half a frame further on, the window is nearly its own complement, so 1 - w serves frame B
    // and the two weights always add up to 1.
    const float out = w * m_carrierA[a] + (1.0f - w) * m_carrierB[m_indexB];
    m_carrierA[a] = carrier;
    m_modulatorA[a] = w * modulator;
    if (++m_indexA == kFrame) {
        analyse(m_modulatorA, m_carrierA);
        m_indexA = 0;
    }
    m_carrierB[m_indexB] = carrier;
    m_modulatorB[m_indexB] = (1.0f - w) * modulator;
    if (++m_indexB == kFrame) {
        analyse(m_modulatorB, m_carrierB);
        m_indexB = 0;
    }
    m_held = out;
}

void Vocoder::analyse(const float* x, float* carrierFrame)
{
    float g = m_vocMix * kLpcGain;
    int n = kFrame;
    const float ratio = m_formantRatio;
    if (ratio < 0.999f || ratio > 1.001f) {
        // Steps of 1 / ratio with linear interpolation leave about ratio * 720 values. At ratio
        // 0.5 the step is 2, so f can exceed 1 twice, hence the nested test, and 360 values
        // remain. j stops before the last entry because x[j + 1] is read.
        const float step = 1.0f / ratio;
        int j = 0, written = 0;
        float f = 0.0f;
        while (j < kFrame - 1 && written < kScratch) {
            m_scratch[written++] = x[j] + (x[j + 1] - x[j]) * f;
            f += step;
            if (f > 1.0f) {
                f -= 1.0f;
                ++j;
                if (f > 1.0f) {
                    f -= 1.0f;
                    ++j;
                }
            }
        }
        x = m_scratch;
        n = written;
        g /= ratio;
    }
    m_lastLength = n;
    float r[kOrder + 1];
    for (int lag = 0; lag <= kOrder; ++lag) {
        float sum = 0.0f;
        for (int i = 0; i + lag < n; ++i)
            sum += x[i + lag] * x[i];
        r[lag] = sum;
    }
    // Both frames share this lattice, so its state is cleared before each run; otherwise the end
    // of one frame would ring into the other.
    m_latticeGain = levinsonDurbin48(m_reflection, r) * g;
    m_lattice.clearState();
    m_lattice.process720(carrierFrame);
}

void Vocoder::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || !buffers[0] || !buffers[1] || frames <= 0)
        return;
    if (!EffectSilence::tailRunning(*flags, frames, m_silenceCountdown, tailFrames())) {
        EffectSilence::goneSilent(flags);
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    if (m_dirty)
        designBands();
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    const float* modulatorIn = m_modulatorRight ? right : left;
    const float* carrierIn = m_modulatorRight ? left : right;
    // The high envelope's step and the dither's sign follow the control
    // steps, never where a block happens to start.
    const float scale = 1.0f / float(m_decimation);
    for (int n = 0; n < frames; ++n) {
        // The filters and frames keep their state: a sample that is no
        // number reaches the direct paths of its own block alone.
        const float m = std::isfinite(modulatorIn[n]) ? modulatorIn[n] : 0.0f;
        const float c = std::isfinite(carrierIn[n]) ? carrierIn[n] : 0.0f;
        // One entry per sample, from the top down, empties all four frames over 720 samples
        // instead of in one burst.
        if (m_mode == kAnalog && m_entriesToClear > 0) {
            const int e = --m_entriesToClear;
            m_carrierA[e] = m_carrierB[e] = m_modulatorA[e] = m_modulatorB[e] = 0.0f;
        }
        // The state follows the modulator minus a tiny offset, so the difference passed on keeps
        // what lies above the pre-filter corner and settles at 1e-6 in silence, not at zero. The
        // carrier gets the same offset directly.
        m_preState += (m - kOffset - m_preState) * m_preCoefficient;
        m_modulatorCrossover.split(double(m - m_preState));
        m_carrierCrossover.split(double(c + kOffset));
        // The countdown carries over from block to block, which keeps the control steps evenly
        // spaced at any block size. Between steps m_held repeats, and m_outputCrossover smooths
        // the staircase.
        if (--m_countdown <= 0) {
            m_countdown = m_decimation;
            const float modulatorLow = float(m_modulatorCrossover.lowBand());
            const float carrierLow = float(m_carrierCrossover.lowBand());
            if (m_mode == kDigital)
                digitalStep(modulatorLow, carrierLow);
            else
                analogStep(modulatorLow, carrierLow);
        }
        const float high = float(m_modulatorCrossover.highBand()) + kFloor;
        const float level = std::fabs(high);
        // The bands apply m_attack and m_release once per control step; scale spreads that step
        // over m_decimation samples, two halves at 44100 Hz.
        m_highEnvelope += (level - m_highEnvelope) * (level > m_highEnvelope ? m_attack : m_release) * scale;
        const float carrierHigh = float(m_carrierCrossover.highBand()) * m_highEnvelope;
        const float out = high * m_modHigh + modulatorIn[n] * m_modMix + m_outputCrossover.lowPass(m_held) +
                          carrierHigh * m_vocHigh + carrierIn[n] * m_carMix;
        // The inputs lie in these same buffers, so both writes must follow the last read of this
        // sample.
        left[n] = out;
        right[n] = out;
    }
    // One band per rendered block, so 24 blocks clear them all.
    if (m_mode == kDigital && m_bandsToClear > 0) {
        Band& b = m_bands[--m_bandsToClear];
        b.s1 = b.s2 = b.s3 = b.s4 = b.t1 = b.t2 = b.t3 = b.t4 = b.envelope = 0.0f;
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
