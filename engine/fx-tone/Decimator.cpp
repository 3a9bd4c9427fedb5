/*
 * Lowers the bit depth and sample rate of a stereo block in place. A counter decides at which
 * samples a new value is taken; that value is clipped, quantised and rectified, then held until
 * the next one. With anti-aliasing on, the input is filtered first, the value is taken at a
 * fractional instant, and the held staircase is rebuilt from band-limited steps and filtered
 * again. tick runs once per m_tick samples and moves the reduced rate with the LFO and an envelope
 * of the input. prepare has to size the tick before the values are derived, since the LFO
 * increment depends on it.
 */
#include "engine/fx-tone/Decimator.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/kernels/FilterStages.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeSquared bits("%.1f", "bit", 1.0f, 16.0f);
vxParameterTypeFloat clipGain("%.1f", "dB", 0.0f, 40.0f);
vxParameterTypeExp reducedRate(nullptr, "Hz", 500.0f, 50000.0f);
vxParameterTypeExp filterRatio("%.2f", "Fs", 0.125f, 2.0f);
vxParameterTypeExp envelopeTime("%.1f", "s", 0.1f, 10.0f);
vxParameterTypeSquared dcBias("%.2f", "lsb", 0.001f, 0.5f);

// Built on first use, so it exists by the time kTable takes its address during static
// initialisation.
vxParameterTypeString& waves()
{
    static vxParameterTypeString type("Sine|Tri|Saw|Square|Morse|S&H|Random");
    return type;
}

// The lowest reduced rate: the ratio never exceeds rate / 440.
constexpr float kLowestRate = 440.0f;
constexpr float kControlSeconds = 0.00073f;
// ln(100): the reduced rate spans two decades from 500 Hz.
constexpr float kDecades = 4.60517f;
constexpr float kFeed = 1e-8f;
constexpr float kDcFloor = 1e-8f;
constexpr float kDamping = 0.32f;
// Where the quantiser's sum is limited before its integer conversion: the
// largest float below 2^31.
constexpr float kIntegerLimit = 2147483520.0f;

inline float quantise(float y, float levels, float offset, float stepScale)
{
    // Converting a float outside the int range is undefined, hence the limits. The argument order
    // matters: std::min returns its first argument when the second is NaN, so NaN becomes the
    // upper limit.
    const float sum = std::max(-kIntegerLimit, std::min(kIntegerLimit, levels * y + offset));
    return (float(int(sum)) - offset) * stepScale;
}

inline float clipAndScale(float y, float compensation)
{
    // Gives 2 y between -1 and 1 and stays at 2 or -2 beyond, before the compensation.
    return (std::fabs(y + 1.0f) - std::fabs(y - 1.0f)) * compensation;
}

} // namespace

const vxParameterInfo Decimator::kTable[kParameterCount] = {
    {kBitDepth, "BitDepth", 0, 1.0f, "Bit Depth", &bits, nullptr, 0, nullptr},
    {kClip, "Clip", 0, 0.0f, "Clip", &clipGain, nullptr, 0, nullptr},
    {kRectify, "Rectify", 0, 0.0f, "Rectify", &vxTypes::percent, nullptr, 0, nullptr},
    {kNoise, "Noise", 0, 0.0f, "Noise Mod", &vxTypes::percent, nullptr, 0, nullptr},
    {kSampleRate, "SampleRate", 0, 1.0f, "Sample Rate", &reducedRate, nullptr, 0, nullptr},
    {kAntiAlias, "AntiAlias", 0, 0.0f, "Anti-Alias", &vxTypes::onOff, nullptr, 0, nullptr},
    {kPreFilter, "PreFilter", 0, 0.5f, "Pre", &filterRatio, nullptr, 0, nullptr},
    {kPostFilter, "PostFilter", 0, 0.75f, "Post", &filterRatio, nullptr, 0, nullptr},
    {kLfoSync, "LfoSync", 0, 0.0f, "LFO Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {kLfoRate, "LfoRate", 0, 0.5f, "LFO Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
    {kLfoWave, "LfoWave", 0, 0.0f, "LFO Wave", &waves(), nullptr, vxParameterInfo::kStepped, nullptr},
    {kLfoDepth, "LfoDepth", 0, 0.5f, "LFO Depth", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kEnvAttack, "EnvAttack", 0, 0.33f, "Env Attack", &envelopeTime, nullptr, 0, nullptr},
    {kEnvRelease, "EnvRelease", 0, 0.33f, "Env Release", &envelopeTime, nullptr, 0, nullptr},
    {kEnvDepth, "EnvDepth", 0, 0.5f, "Env Depth", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kMix, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {kDcBias, "DcBias", 0, 0.5f, "DC Bias", &dcBias, nullptr, 0, nullptr},
};

// The shapes stay within 0 to 1 for p from 0 to 1. kRandom runs in a straight line from the
// previous random value to the current one.
float Decimator::lfoShape(int wave, float p, float previous, float current)
{
    switch (wave) {
    case kSine: // a parabolic sine
        return p >= 0.5f ? 8.0f * (p - 0.75f) * (p - 0.75f) : 1.0f - 8.0f * (p - 0.25f) * (p - 0.25f);
    case kTri:
        return p >= 0.5f ? 2.0f - 2.0f * p : 2.0f * p;
    case kSaw:
        return p;
    case kSquare:
        return p < 0.5f ? 1.0f : 0.0f;
    case kMorse:
        return current > 0.5f ? 1.0f : 0.0f;
    case kSampleAndHold:
        return current;
    case kRandom:
        return (1.0f - p) * (previous - current) + current;
    default:
        return 0.0f;
    }
}

void Decimator::Channel::clearAntiAlias()
{
    // Step memory, ring and integrator are cleared together, because the integrator rebuilds the
    // held level from differences against previousStep.
    b1 = l1 = previousL1 = b2 = l2 = previousL2 = previousStep = 0.0f;
    ring = BandLimitedRing{};
    integrator = 0.0f;
    c1 = k1 = previousK1 = c2 = k2 = 0.0f;
}

Decimator::Decimator(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : ToneEffect(parent, streamInfo), m_records(kTable, kParameterCount)
{
    setParameterTable(m_records.table(), kPublicCount, kParameterCount);
    Decimator::prepare(streamInfo);
}

bool Decimator::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // These two starts make the first rendered sample run a tick and take a new value.
    m_countdown = 1;
    m_holdCounter = 0.5f;
    m_peak = m_envelope = 0.0f;
    for (Channel& c : m_channel) {
        c.clearAntiAlias();
        c.held = 0.0f;
        c.dc = 0.0f;
    }
    // 35 samples at a rate of 48000. The minimum of 1 also guards the division in tailEnded.
    m_tick = std::max(1, int(rate * kControlSeconds));
    m_maximumRatio = rate / kLowestRate;
    m_dcCoefficient = 100.0f * inverseRate;
    deriveAll();
    for (Glide* g : {&m_mix, &m_clipGain, &m_compensation, &m_rectify})
        g->snap();
    m_ratio = std::max(1.0f, std::min(m_maximumRatio, std::exp(m_logRatio)));
    return true;
}

void Decimator::setParameter(int index, float value)
{
    if (index != kDcBias) {
        ToneEffect::setParameter(index, value);
        return;
    }
    // This value is stored and derived here, without the base class's setParameter.
    storeValue(index, saneNormalised(value, m_records.record(index)));
    parameterChanged(index);
}

const vxParameterInfo* Decimator::getParameterInfo(int index)
{
    if (index == kLfoRate) {
        const bool synced = vxTypes::onOff.isOn(loadValue(kLfoSync));
        return m_records.withType(index, synced ? static_cast<vxParameterType*>(&rateNoteChoices())
                                                : static_cast<vxParameterType*>(&vxTypes::lfoRate));
    }
    return m_records.record(index);
}

void Decimator::transportChanged(int, float)
{
    if (!m_synced)
        return;
    // The stored rate is unchanged, but its increment follows the tempo.
    notifyParameterChanged(kLfoRate, loadValue(kLfoRate));
    applyRate();
}

void Decimator::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kBitDepth:
        m_levels = std::exp(15.942f * v * v);
        // Below 4 levels the step stays at 0.25, so the coarsest settings do not grow louder.
        m_stepScale = m_levels >= 4.0f ? 1.0f / m_levels : 0.25f;
        break;
    case kClip:
        m_clipGain.target = std::exp(kDecades * v);
        // Clipping doubles small signals, so 0.5 / gain brings them back to unity, as 2 * 2 * 0.25
        // = 1 at a gain of 2. From 4 upwards the factor stays at 0.125: the clipped peak is 0.25
        // and small signals grow with the gain.
        m_compensation.target = m_clipGain.target > 4.0f ? 0.125f : 0.5f / m_clipGain.target;
        break;
    case kRectify:
        // Maps 0.5 to 1/3, where sampleInstant's sum (2/3) q + (2/3) |q| cancels negative values:
        // half-wave rectification. At 1 it gives 2 |q|, full-wave.
        m_rectify.target = (v * v - v) * 0.66667f + v;
        break;
    case kNoise:
        m_noise = v * v;
        break;
    case kSampleRate:
        // At a rate of 48000 the ratio runs from 96 at v = 0 down to 0.96 at v = 1, which tick
        // raises to 1.
        m_logRatio = std::log(rate / 500.0f) - kDecades * v;
        break;
    case kAntiAlias:
        m_antiAlias = vxTypes::onOff.isOn(v);
        break;
    case kPreFilter:
        m_pre = 3.2f * std::exp((v - 0.5f) * 2.7726f);
        break;
    case kPostFilter:
        m_post = 3.2f * std::exp((v - 0.5f) * 2.7726f);
        break;
    case kLfoSync:
        m_synced = vxTypes::onOff.isOn(v);
        applyRate();
        break;
    case kLfoRate:
        applyRate();
        break;
    case kLfoWave:
        m_wave = choiceIndex(v, kWaveCount);
        applyRate();
        break;
    case kLfoDepth: {
        const float u = 2.0f * v - 1.0f;
        m_lfoDepth = kDecades * u * u * u;
        break;
    }
    case kEnvAttack:
        // The envelope moves once per tick, so its time constant is m_tick * e^(9 v - 10) seconds:
        // about 12.9 s for v = 1 with a tick of 35 samples.
        m_attack = 1.0f - std::exp(-std::exp(10.0f - 9.0f * v) * inverseRate);
        break;
    case kEnvRelease:
        m_release = 1.0f - std::exp(-std::exp(10.0f - 9.0f * v) * inverseRate);
        break;
    case kEnvDepth: {
        const float b = v - 0.5f;
        m_envDepth = 36.84136f * b * std::fabs(b);
        break;
    }
    case kMix:
        m_mix.target = v;
        break;
    case kDcBias:
        // The 100 keeps ordinary sums in quantise positive, where the integer conversion rounds
        // down; around zero it would otherwise cut towards zero from both sides and double that
        // step.
        m_offset = 100.0f + dcBias.toPlain(v);
        break;
    default:
        break;
    }
}

void Decimator::applyRate()
{
    const float v = loadValue(kLfoRate);
    float perSample;
    if (m_synced) {
        m_cyclesPerBeat = RateNoteCycles[choiceIndex(v, kRateNoteCount)];
        const double samplesPerBeat = m_streamInfo ? m_streamInfo->getSamplesPerBeat() : 0.0;
        // Without a tempo the stream's default of 120 BPM.
        const double beatsPerSample = samplesPerBeat > 0.0 ? 1.0 / samplesPerBeat : 2.0 / double(rate);
        perSample = float(double(m_cyclesPerBeat) * beatsPerSample);
    } else {
        perSample = vxTypes::lfoRate.toPlain(v) * inverseRate;
    }
    // The random waves change value twice per cycle of the others.
    const float perCycle = m_wave >= kMorse ? 2.0f : 1.0f;
    m_increment = perSample * float(m_tick) * perCycle;
}

float Decimator::nextRandom() const
{
    // The factor is practically 1/32767, so 32767 gives 1.
    return float(platform::random15()) * (32769.0f / 1073741824.0f);
}

float Decimator::quantised(float y) const
{
    return quantise(y, m_levels, m_offset, m_stepScale);
}

void Decimator::tick()
{
    m_phase += m_increment;
    if (m_phase > 1.0f) {
        m_phase -= 1.0f;
        m_previousRandom = m_random;
        m_random = nextRandom();
    }
    m_lfoValue = lfoShape(m_wave, m_phase, m_previousRandom, m_random);
    m_envelope += (m_peak - m_envelope) * (m_peak > m_envelope ? m_attack : m_release);
    // Decays after the envelope has read it, by a tenth per tick, so short peaks reach several
    // ticks.
    m_peak = 0.9f * m_peak + kFeed;
    // Modulation adds to the logarithm and so multiplies the rate; a positive depth lowers the
    // ratio and raises the reduced rate.
    const float ratio = std::exp(m_logRatio - m_lfoValue * m_lfoDepth - m_envDepth * m_envelope);
    m_ratio = std::max(1.0f, std::min(m_maximumRatio, ratio));
    // Dividing by the ratio makes both filters follow the reduced rate: 3.2 at a ratio of 8 gives
    // 0.4. The limit of 1 holds where the ratio is small.
    m_m = std::min(m_pre / m_ratio, 1.0f);
    m_mu = 1.7f * m_m;
    m_l = std::min(m_post / m_ratio, 1.0f);
    m_nu = 1.7f * m_l;
}

void Decimator::tailEnded(int frames)
{
    // Advances the free-running LFO by the whole ticks that went by; a synced one takes its phase
    // from the transport.
    if (!m_synced)
        m_phase = std::fmod(float(frames / m_tick) * m_increment + m_phase, 1.0f);
    m_peak = m_envelope = 0.0f;
}

float Decimator::sampleInstant(float x, const Stage& stage, float noiseFactor) const
{
    float y = x;
    if (stage.clipping)
        y = clipAndScale(x * noiseFactor * stage.gain, stage.compensation);
    const float q = quantise(stage.scale * y, m_levels, m_offset, m_stepScale);
    return (1.0f - stage.rectify) * q + 2.0f * stage.rectify * std::fabs(q);
}

void Decimator::renderBlock(float** buffers, int frames, int offset)
{
    if (m_synced && m_streamInfo) {
        const double beats = m_streamInfo->getPosition() - m_streamInfo->getBarOffset();
        float a = float(std::fmod(beats * double(m_cyclesPerBeat) + 1.0, 1.0));
        // fmod keeps the sign, so a position before the bar's start can come out negative: -0.25
        // becomes 0.75.
        if (a < 0.0f)
            a += 1.0f;
        if (m_wave != kRandom)
            m_phase = a >= m_phase - 0.9f ? a : a + 1.0f;
    }
    for (Glide* g : {&m_mix, &m_clipGain, &m_compensation, &m_rectify})
        g->beginBlock(controlStep);
    const bool clipping = !(m_clipGain.current <= 1.01f && m_clipGain.step == 0.0f && m_noise <= 0.01f);
    const float scale = m_antiAlias ? 0.5f : 1.0f;

    float* io[2] = {buffers[0] + offset, buffers[1] + offset};
    for (int i = 0; i < frames; ++i) {
        const float mix = m_mix.next();
        const Stage stage{clipping, m_clipGain.next(), m_compensation.next(), m_rectify.next(), scale};
        // Copied before the outputs are written, because input and output share the buffers.
        const float dry[2] = {io[0][i], io[1][i]};

        // The instant's input per channel: the raw input, or the pre-filtered
        // value at the exact fractional instant.
        float input[2] = {dry[0], dry[1]};
        if (m_antiAlias) {
            for (int c = 0; c < 2; ++c) {
                Channel& ch = m_channel[c];
                ch.b1 += m_m * (dry[c] + kFeed - ch.l1 - ch.b1);
                ch.l1 += m_m * ch.b1;
                stateVariableStep(ch.l1, ch.previousL1, ch.l2, ch.b2, m_mu, m_mu, kDamping, 0.0f);
                input[c] = ch.l2;
            }
        }
        m_peak = std::max(m_peak, std::fabs(input[0] + input[1]));
        if (--m_countdown <= 0) {
            m_countdown = m_tick;
            tick();
        }

        // Keeping the remainder gives fractional ratios on average: at 2.5 the new values come 3
        // and 2 samples apart in turn. The ratio is at least 1, so the counter at an instant lies
        // between -1 and 0.
        m_holdCounter -= 1.0f;
        const bool instant = m_holdCounter < 0.0f;
        // Read before the ratio is added, since it tells how far back between two samples the
        // instant lies.
        const float fraction = m_holdCounter;
        if (instant) {
            m_holdCounter += m_ratio;
            float noiseFactor[2] = {1.0f, 1.0f};
            if (clipping) {
                const float r = nextRandom();
                // One draw serves both channels; the second is shifted by half the range so their
                // noise differs.
                const float r2 = r > 0.5f ? r - 0.5f : r + 0.5f;
                noiseFactor[0] = 1.0f + m_noise * (r - 1.0f);
                noiseFactor[1] = 1.0f + m_noise * (r2 - 1.0f);
            }
            for (int c = 0; c < 2; ++c) {
                Channel& ch = m_channel[c];
                float x = input[c];
                if (m_antiAlias)
                    x = ch.l2 + fraction * (ch.l2 - ch.previousL2);
                const float held = sampleInstant(x, stage, noiseFactor[c]);
                if (m_antiAlias) {
                    // The ring receives the change of level, not the level; the integrator below
                    // adds these changes up to the staircase.
                    addBandLimitedImpulse(&ch.ring, -fraction, held - ch.previousStep);
                    ch.previousStep = held;
                } else {
                    ch.held = held;
                }
            }
        }

        for (int c = 0; c < 2; ++c) {
            Channel& ch = m_channel[c];
            float wet = ch.held;
            if (m_antiAlias) {
                // Kept after the instant has used the older value, ready for the next sample's
                // interpolation.
                ch.previousL2 = ch.l2;
                const float step = ch.ring.samples[ch.ring.head];
                // A slot is emptied once read, so that later impulses add to zero when the ring
                // comes round. The mask below needs kImpulseTaps to be a power of two.
                ch.ring.samples[ch.ring.head] = 0.0f;
                ch.ring.head = (ch.ring.head + 1) & (kImpulseTaps - 1);
                // The small leak lets rounding errors in the summed steps fade instead of building
                // up.
                ch.integrator += step - ch.integrator * m_dcCoefficient + kFeed;
                ch.c1 += m_l * (0.5f * ch.integrator - ch.c1 - ch.k1);
                ch.k1 += m_l * ch.c1;
                stateVariableStep(ch.k1, ch.previousK1, ch.k2, ch.c2, m_nu, m_nu, kDamping, 0.0f);
                wet = ch.k2;
            }
            // Tracks the mean so that the line below can remove it, including the constant level
            // the quantiser gives for silence.
            ch.dc += (wet - ch.dc) * m_dcCoefficient;
            io[c][i] = (wet - ch.dc - dry[c]) * mix + dry[c];
        }
    }

    for (Channel& ch : m_channel) {
        if (std::fabs(ch.dc) < kDcFloor)
            ch.dc = 0.0f;
        // Anti-alias states start afresh when the mode is next switched on.
        if (!m_antiAlias)
            ch.clearAntiAlias();
    }
}

} // namespace Nox::T8
