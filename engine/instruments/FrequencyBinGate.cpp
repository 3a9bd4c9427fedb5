/*
 * Gates a stereo signal bin by bin in the frequency domain, one engine per channel. For each
 * transform frame, processSpectrum derives a gain per bin from its power, a frequency band, a
 * random draw and an optional closeness to a played note's harmonics, smoothing the gains from
 * frame to frame. Parameters are stored first and then turned by apply into engine fields, many of
 * which depend on the sample rate or tempo, so prepare sets those before applying every value.
 * process runs the engines in chunks and mixes their output with a dry signal delayed to match.
 */
#include "engine/instruments/FrequencyBinGate.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>

namespace Nox::T8 {

namespace {

vxParameterTypeExp frequencyType(nullptr, "Hz", 20.0f, 20000.0f);
vxParameterTypeFloat levelType("%.1f", "dB", -100.0f, 0.0f);
vxParameterTypeExp timeType(nullptr, "s", 0.01f, 10.0f);
vxParameterTypeFloat gainType("%.1f", "dB", -24.0f, 24.0f);
// Built on the first call and shared by all instances. The eleven entries must keep the order of
// kNoteBeats, since applyRate uses the chosen index to look up the length there.
vxParameterTypeString& syncChoices()
{
    static vxParameterTypeString choices("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T");
    return choices;
}

constexpr float kPi = 3.14159265358979f;
// A silenced bin's gain target: far down, yet no denormal on the way.
constexpr float kClosed = 1e-8f;
// Smoothed gains heading for 0 stop here.
constexpr float kGainFloor = 1e-20f;
// Samples between a frame's starts: three frames share one transform length.
constexpr float kFrameStep = 682.0f;

} // namespace

// Lengths in quarter-note beats. A triplet is two thirds of the plain note before it: 1/2 is 2
// beats, so 1/2T is 4/3.
const float Spectral::kNoteBeats[kSyncChoices] = {4.0f,  2.0f,        4.0f / 3.0f, 1.0f,         2.0f / 3.0f, 0.5f,
                                                  1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f, 1.0f / 12.0f};

const vxParameterInfo Spectral::kTable[kParameterCount] = {
    {kMinFreq, "MinFreq", 0, 0.0f, "Min Freq", &frequencyType, nullptr, 0, nullptr},
    {kMaxFreq, "MaxFreq", 0, 1.0f, "Max Freq", &frequencyType, nullptr, 0, nullptr},
    {kMinLev, "MinLev", 0, 0.0f, "Min Level", &levelType, nullptr, 0, nullptr},
    {kMaxLev, "MaxLev", 0, 1.0f, "Max Level", &levelType, nullptr, 0, nullptr},
    {kAttack, "Attack", 0, 0.0f, "Attack", &timeType, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.0f, "Release", &timeType, nullptr, 0, nullptr},
    {kDissolve, "Dissolve", 0, 0.0f, "Dissolve", &vxTypes::percent, nullptr, 0, nullptr},
    {kSync, "Sync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {kRate, "Rate", 0, 0.0f, "Rate", &timeType, nullptr, 0, nullptr},
    {kStereo, "Stereo", 0, 0.0f, "Stereo", &vxTypes::percent, nullptr, 0, nullptr},
    {kStereoLP, "StereoLP", 0, 0.0f, "Stereo LowPass", &frequencyType, nullptr, 0, nullptr},
    {kHarm, "Harm", 0, 0.0f, "Harmonize", &vxTypes::percent, nullptr, 0, nullptr},
    {kHarmOn, "HarmOn", 0, 0.0f, "HarmonizeOn", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
    {kMix, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {kGain, "Gain", 0, 0.5f, "Gain", &gainType, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------

void SpectralOverlapFFT::reset()
{
    // Gains start open and no bin is gated, so the first frame moves each gain away from 1 instead
    // of fading the sound in.
    std::fill(std::begin(m_power), std::end(m_power), 1.0f);
    std::fill(std::begin(m_gain), std::end(m_gain), 1.0f);
    std::fill(std::begin(m_gate), std::end(m_gate), 0);
    accumulator = 0.0f;
}

// Distance from f to the nearest multiple of the fundamental, as a fraction of the fundamental;
// below the fundamental it is counted in octaves instead. With a fundamental of 100 Hz, 290 Hz
// gives 0.1, 250 Hz gives 0.5 and 50 Hz gives 1. Zero frequency is infinitely far, so it fails
// every finite threshold.
float SpectralOverlapFFT::harmonicDistance(float f) const
{
    const float F = fundamental;
    if (f <= 0.0f)
        return std::numeric_limits<float>::infinity();
    if (f < F)
        return std::log2(F / f);
    const float ratio = f / F;
    const float x = ratio - std::floor(ratio);
    return x > 0.5f ? 1.0f - x : x;
}

// Works in place on n complex bins stored as real, imaginary pairs; a frame of another size passes
// unchanged. The smoothed gains, the gates and the accumulator carry over from frame to frame.
void SpectralOverlapFFT::processSpectrum(float* spectrum, int n)
{
    if (n != kSize)
        return;
    // Vectors of bins throughout; each lane does what the one-bin step
    // does, in the same order, so the vectors change no value.
    for (int b = 0; b < kBins; b += 2) {
        // Holds two bins as re, im, re, im. The shuffles bring the squared real parts and the
        // squared imaginary parts into matching lanes, so 3, 4, 0, 2 yields the powers 25 and 4.
        const __m128 a = _mm_loadu_ps(spectrum + 2 * b);
        const __m128 squares = _mm_mul_ps(a, a);
        const __m128 re = _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storel_pi(reinterpret_cast<__m64*>(m_power + b), _mm_add_ps(re, im));
    }

    // New gates are drawn when the sum passes 1, and the remainder is kept so the average rate
    // holds. From 0 at a rate of 0.25 the first draw falls on the fifth frame, leaves 0.25, and
    // the next ones follow every four frames.
    accumulator += rate;
    if (accumulator > 1.0f) {
        accumulator -= 1.0f;
        constexpr float kScale = 1.0f / float(platform::kRandomMax);
        // A 1 silences the bin until the next draw. The comparison is strict, so a dissolve of 0
        // silences none.
        for (unsigned char& g : m_gate)
            g = float(platform::random15()) * kScale < dissolve ? 1 : 0;
    }

    // Each bin's gain; the smoothed gains move in the band only.
    alignas(16) float gains[kSize];
    // With the limits crossed the band turns into a notch: for a minimum of 100 and a maximum of
    // 40, indices 42 to 98 are removed while 40 and 100 still pass.
    const bool bandPass = minIndex <= maxIndex;
    const __m128i low = _mm_set1_epi32(minIndex);
    const __m128i high = _mm_set1_epi32(maxIndex);
    const __m128 minimum = _mm_set1_ps(minThreshold);
    const __m128 maximum = _mm_set1_ps(maxThreshold);
    const __m128 closed = _mm_set1_ps(kClosed);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 rise = _mm_set1_ps(attack);
    const __m128 fall = _mm_set1_ps(release);
    const __m128 floor = _mm_set1_ps(kGainFloor);
    const __m128i zero = _mm_setzero_si128();
    const auto select = [](__m128 mask, __m128 a, __m128 otherwise) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, otherwise));
    };
    for (int b = 0; b < kBins; b += 4) {
        // Twice the bin number, the same half-bin scale that binIndex returns.
        const __m128i index = _mm_setr_epi32(2 * b, 2 * b + 2, 2 * b + 4, 2 * b + 6);
        const __m128i below = _mm_cmplt_epi32(index, low);
        const __m128i above = _mm_cmpgt_epi32(index, high);
        const __m128 inBand = _mm_castsi128_ps(bandPass ? _mm_cmpeq_epi32(_mm_or_si128(below, above), zero)
                                                        : _mm_cmpeq_epi32(_mm_and_si128(below, above), zero));
        const __m128 p = _mm_loadu_ps(m_power + b);
        // The order sets the priority. Too much power first asks for maximum / power, so power 4
        // against a maximum of 1 gives 0.25; power under the minimum then replaces that with the
        // closed gain, and a drawn gate overrides both.
        __m128 target = select(_mm_cmpgt_ps(p, maximum), _mm_div_ps(maximum, p), one);
        target = select(_mm_cmplt_ps(p, minimum), closed, target);
        const __m128i gate = _mm_setr_epi32(m_gate[b], m_gate[b + 1], m_gate[b + 2], m_gate[b + 3]);
        target = select(_mm_castsi128_ps(_mm_cmpeq_epi32(gate, zero)), target, closed);
        const __m128 smoothed = _mm_loadu_ps(m_gain + b);
        // The gain covers this share of the remaining distance each frame, using attack when it
        // has to rise and release when it has to fall. A share of 1 jumps straight to the target.
        const __m128 step = select(_mm_cmpgt_ps(target, smoothed), rise, fall);
        __m128 next = _mm_add_ps(smoothed, _mm_mul_ps(_mm_sub_ps(target, smoothed), step));
        // A maximum of 0 gives a target of 0, and the gain would then shrink into denormals; below
        // the floor it becomes exactly 0.
        next = _mm_andnot_ps(_mm_cmplt_ps(next, floor), next);
        // Outside the band the output gain is 0 but the smoothed gain is kept, so a bin that
        // enters the band later resumes from its old value.
        _mm_storeu_ps(m_gain + b, select(inBand, next, smoothed));
        _mm_store_ps(gains + b, _mm_and_ps(inBand, next));
    }
    // Acts on this frame's gains only, after smoothing, so switching it off brings the bins back
    // at once with their smoothed gains undisturbed.
    if (harmonizeOn) {
        const float binHz = 1.0f / (float(kSize) * inverseRate);
        for (int b = 0; b < kBins; ++b)
            if (harmonicDistance(float(b) * binHz) > harmonizeThreshold)
                gains[b] = 0.0f;
    }
    // The mirror takes the same gain, so the spectrum stays that of a
    // real signal: bin 0 alone, the Nyquist bin with the bin below it.
    gains[kBins] = gains[kBins - 1];
    for (int b = 1; b < kBins; ++b)
        gains[kSize - b] = gains[b];

    for (int b = 0; b < kSize; b += 2) {
        // Loads two gains as one 64-bit value; the unpack below doubles each, so a bin's real and
        // imaginary parts are scaled alike.
        const __m128 g = _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(gains + b)));
        _mm_storeu_ps(spectrum + 2 * b, _mm_mul_ps(_mm_loadu_ps(spectrum + 2 * b), _mm_unpacklo_ps(g, g)));
    }
}

// ---------------------------------------------------------------------------

Spectral::Spectral(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8Effect(parent, streamInfo), m_records(kTable, kParameterCount)
{
    syncChoices(); // the list is split on first use, which allocates
    unsigned state = 1234;
    for (int i = 0; i < OverlapFFT::kSize; ++i)
        for (auto& table : m_phases) {
            // A fixed seed gives the same phases in each instance. The 16-bit state maps 0..65535
            // onto about -pi..pi, and successive draws go to different tables, so the channels do
            // not share phases.
            state = (state * 13709u + 13849u) & 0xFFFFu;
            table[i] = float(state) * 9.5875264e-5f - kPi;
        }
    for (int c = 0; c < 2; ++c)
        m_engine[c].phaseTable = m_phases[c];
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    Spectral::prepare(streamInfo);
}

bool Spectral::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    for (SpectralOverlapFFT& e : m_engine) {
        e.reset();
        e.inverseRate = inverseRate;
    }
    clearSignal();
    // An unknown tempo gives 0 beats per sample. This has to be settled before the loop below,
    // because applying kRate reads it, just as the frequency limits read inverseRate.
    const double samplesPerBeat = m_streamInfo ? m_streamInfo->getSamplesPerBeat() : 0.0;
    m_beatsPerSample = samplesPerBeat > 0.0 ? 1.0 / samplesPerBeat : 0.0;
    for (int i = 0; i < kParameterCount; ++i)
        apply(i, loadValue(i));
    // Starts the mix and gain at their targets, so the first block does not glide in from older
    // values.
    m_mix.snap();
    m_gain.snap();
    return true;
}

void Spectral::clearSignal()
{
    // Allocates only the first time, which prepare is.
    for (SpectralOverlapFFT& e : m_engine)
        e.prepare();
    for (auto& line : m_dry)
        std::fill(std::begin(line), std::end(line), 0.0f);
    m_dryPosition = 0;
}

// Rounds to half bins, matching the doubled index in processSpectrum. At 44100 Hz, 1000 Hz gives
// 93, so a lower limit there first lets through index 94, which is bin 47.
int Spectral::binIndex(float v) const
{
    return int(frequencyType.toPlain(v) * 4096.0f * inverseRate + 0.5f);
}

void Spectral::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &kTable[index]);
    // Stored before apply, because applyRate reads the rate back from storage instead of taking it
    // as an argument.
    storeValue(index, value);
    notifyParameterChanged(index, value);
    apply(index, value);
}

// Settings held per engine are written to both engines in the loop; the second switch handles what
// the channels share, which must happen only once per call.
void Spectral::apply(int index, float v)
{
    for (SpectralOverlapFFT& e : m_engine) {
        switch (index) {
        case kMinFreq:
            e.minIndex = binIndex(v);
            break;
        case kMaxFreq:
            e.maxIndex = binIndex(v);
            break;
        case kMinLev:
            // A threshold on power: 0.5 gives e^-11.5, about 1e-5 or -50 dB, in line with
            // levelType. Under 0.01 it is 0, and since no power is below 0 the test then never
            // closes a bin.
            e.minThreshold = v >= 0.01f ? std::exp(23.0f * (v - 1.0f)) : 0.0f;
            break;
        case kMaxLev:
            e.maxThreshold = v >= 0.01f ? std::exp(23.0f * (v - 1.0f)) : 0.0f;
            break;
        case kAttack:
            // Share of the distance covered per frame: 1 at v = 0, an immediate jump, down to
            // about 0.01 at v = 1.
            e.attack = std::exp(-4.6f * v);
            break;
        case kRelease:
            e.release = std::exp(-4.6f * v);
            break;
        case kDissolve:
            // The chance of a bin being silenced at each draw: about 0.97 at v = 0.5 and 0.999 at
            // v = 1.
            e.dissolve = v >= 0.01f ? 1.0f - std::exp(-6.9f * v) : 0.0f;
            break;
        case kStereo:
            e.rotationScale = v;
            break;
        case kStereoLP:
            e.rotationStart = binIndex(v);
            break;
        case kHarm:
            // Narrows from nearly a whole fundamental to 0.01 of it at v = 1. Under 0.01 the value
            // 1000 lets everything but bin 0 through.
            e.harmonizeThreshold = v >= 0.01f ? (1.0f - v) * (1.0f - v) * 0.99f + 0.01f : 1000.0f;
            break;
        case kHarmOn:
            e.harmonizeOn = vxTypes::onOffAboveHalf.isOn(v);
            break;
        default:
            break;
        }
    }
    switch (index) {
    case kSync: {
        const bool on = vxTypes::onOff.isOn(v);
        // The same stored rate reads as a note length when synced and as a time otherwise, so the
        // displayed type has to follow the switch, and the step is worked out again when the
        // switch changes.
        m_records.withType(kRate, on ? static_cast<vxParameterType*>(&syncChoices()) : &timeType);
        if (on != m_sync) {
            m_sync = on;
            applyRate();
        }
        break;
    }
    case kRate:
        applyRate();
        break;
    case kMix:
        m_mix.target = v * v;
        break;
    case kGain:
        // Gives 1/16 at v = 0, 1 at 0.5 and 16 at 1, which are the -24, 0 and +24 dB of gainType.
        m_gain.target = v >= 0.5f ? 60.0f * (v - 0.5f) * (v - 0.5f) + 1.0f : 3.9375f * v * v + 0.0625f;
        break;
    default:
        break;
    }
}

// Sets how much each frame adds to the accumulator. Synced, it is the part of a note that one
// frame step covers: at 22050 samples per beat a 1/4 note gives 682 / 22050, about 0.031, or a
// draw roughly every 32 frames. Unsynced, it falls from 1 at v = 0 to about 0.00116 at v = 1.
void Spectral::applyRate()
{
    const float v = loadValue(kRate);
    float step;
    if (m_sync) {
        m_noteBeats = kNoteBeats[choiceIndex(v, kSyncChoices)];
        step = float(m_beatsPerSample * double(kFrameStep) / double(m_noteBeats));
    } else {
        step = std::exp(-6.76f * v);
    }
    for (SpectralOverlapFFT& e : m_engine)
        e.rate = step;
}

void Spectral::transportChanged(int kind, float value)
{
    T8Effect::transportChanged(kind, value);
    const double samplesPerBeat = m_streamInfo ? m_streamInfo->getSamplesPerBeat() : 0.0;
    // Without a usable tempo the last known one stays in force, so synced draws go on.
    if (samplesPerBeat > 0.0)
        m_beatsPerSample = 1.0 / samplesPerBeat;
    if (m_sync)
        applyRate();
}

bool Spectral::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const unsigned kind = event[0] & 0xF0u;
    // Only note-ons with a velocity set the fundamental. Releases are not taken, so the last
    // played note keeps defining the harmonics.
    if ((kind != 0x90u && kind != 0x10u) || event[2] == 0)
        return false;
    // Equal temperament from key 21 at 27.5 Hz; key 69 lies four octaves higher and gives 440 Hz.
    const float f = 27.5f * float(std::pow(1.0594630943592953, double(int(event[1]) - 21)));
    for (SpectralOverlapFFT& e : m_engine)
        e.fundamental = f;
    return true;
}

const void* Spectral::getData(int id, int* length)
{
    if (id == nox::fourcc("ltcy")) {
        // Static because the caller receives its address, which must stay valid after the return.
        static const int latency = kLatency;
        if (length)
            *length = int(sizeof(latency));
        return &latency;
    }
    return T8Effect::getData(id, length);
}

void Spectral::mixGliding(float* left, float* right, int n)
{
    for (int s = 0; s < n; ++s) {
        // Read before writing: the line holds exactly the latency.
        float& dryL = m_dry[0][m_dryPosition];
        float& dryR = m_dry[1][m_dryPosition];
        const float delayedL = dryL;
        const float delayedR = dryR;
        dryL = m_block[0][s];
        dryR = m_block[1][s];
        const float mix = m_mix.current;
        const float wet = m_gain.current * 0.5f * mix;
        left[s] = (1.0f - mix) * delayedL + wet * m_block[2][s];
        right[s] = (1.0f - mix) * delayedR + wet * m_block[3][s];
        // The mask wraps the position only because the line's length is a power of two.
        m_dryPosition = (m_dryPosition + 1) & (kDryLength - 1);
        m_mix.next();
        m_gain.next();
    }
}

void Spectral::mixSteady(float* left, float* right, int n)
{
    // The gliding mix with both glides at rest: the same sums, four
    // samples at a time, up to the end of the line each time.
    const float mix = m_mix.current;
    const __m128 dry = _mm_set1_ps(1.0f - mix);
    const __m128 wet = _mm_set1_ps(m_gain.current * 0.5f * mix);
    float* const out[2] = {left, right};
    const float* const wetIn[2] = {m_block[2], m_block[3]};
    for (int s = 0; s < n;) {
        // Stops at the end of the dry line, so the loops below never wrap. Both channels use the
        // same position, which moves on only after both are done.
        const int run = std::min(n - s, kDryLength - m_dryPosition);
        for (int c = 0; c < 2; ++c) {
            float* line = m_dry[c] + m_dryPosition;
            const float* in = m_block[c] + s;
            const float* processed = wetIn[c] + s;
            float* y = out[c] + s;
            int i = 0;
            for (; i + 4 <= run; i += 4) {
                // The old samples are loaded before the next line overwrites them with the new
                // input.
                const __m128 delayed = _mm_loadu_ps(line + i);
                _mm_storeu_ps(line + i, _mm_loadu_ps(in + i));
                _mm_storeu_ps(y + i, _mm_add_ps(_mm_mul_ps(dry, delayed), _mm_mul_ps(wet, _mm_loadu_ps(processed + i))));
            }
            for (; i < run; ++i) {
                const float delayed = line[i];
                line[i] = in[i];
                y[i] = (1.0f - mix) * delayed + m_gain.current * 0.5f * mix * processed[i];
            }
        }
        m_dryPosition = (m_dryPosition + run) & (kDryLength - 1);
        s += run;
    }
}

void Spectral::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || !buffers[0] || !buffers[1] || frames <= 0)
        return;
    // Once the tail has run out the block is not rendered, and only the flags are updated.
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    if (m_sync && m_streamInfo && m_noteBeats > 0.0f) {
        // The left engine's gates follow the note grid: its accumulator is
        // set so that its next frame lands on the grid's phase at that
        // frame's sample, one above 1 when a note starts since the frame
        // before. Set from the block's start alone, a note starting after
        // a block's last frame would pass without a draw.
        SpectralOverlapFFT& e = m_engine[0];
        const double ahead = double(e.samplesToNextFrame() - 1) * m_beatsPerSample;
        const double beats = m_streamInfo->getPosition() - m_streamInfo->getBarOffset() + ahead;
        double phase = std::fmod(beats, double(m_noteBeats)) / double(m_noteBeats);
        // fmod keeps the sign of its input, so a position before the bar offset gives a negative
        // phase that is brought back into 0..1.
        if (phase < 0.0)
            phase += 1.0;
        // processSpectrum adds the rate before it tests, so the rate is taken off here. At a rate
        // of 0.03, phase 0.01 stores 0.98, which becomes 1.01 and draws; phase 0.5 stores 0.47 and
        // does not.
        double before = phase - double(e.rate);
        if (before < 0.0)
            before += 1.0;
        e.accumulator = float(before);
    }
    m_mix.beginBlock(controlStep);
    m_gain.beginBlock(controlStep);

    // A bad sample would stay in the frames and the dry line for good.
    bool finite = EffectSamples::allFinite(buffers, 2, frames, offset);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    for (int done = 0; done < frames;) {
        const int n = std::min(kChunk, frames - done);
        // The input is copied first because the mix writes over the same buffers, while the dry
        // line still needs the original samples.
        std::copy(left + done, left + done + n, m_block[0]);
        std::copy(right + done, right + done + n, m_block[1]);
        const float* inL[1] = {m_block[0]};
        const float* inR[1] = {m_block[1]};
        float* outL[2] = {m_block[2], nullptr};
        float* outR[2] = {m_block[3], nullptr};
        m_engine[0].process(inL, outL, n);
        m_engine[1].process(inR, outR, n);
        if (m_mix.step == 0.0f && m_gain.step == 0.0f)
            mixSteady(left + done, right + done, n);
        else
            mixGliding(left + done, right + done, n);
        done += n;
    }
    // Both the input and the output must be finite; if either is not, the audio held in the
    // engines and the dry line is dropped so that it cannot reach later blocks.
    finite &= EffectSamples::flushOutput(buffers, 2, frames, offset);
    if (!finite)
        clearSignal();
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
