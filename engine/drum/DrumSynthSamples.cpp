// The drum synthesizer's three sample layers, which play the module's
// cymbal samples through a fade-in, a spike, a colour stage ("Normal",
// "Clip" or "Swing") and high-pass filters, and its ring modulator: three
// decaying partials frequency-modulated by a noise band, summed through a
// hard clip with low- and high-pass ladders.
#include "engine/drum/DrumSynth.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr float kSampleScale = 1.0f / 32768.0f;
// Items run in order: 0 is the ring modulator's noise, then the noise bands, then the cymbals, so
// startSample adds the cymbal number to this.
constexpr int kCymbalItem = 1 + DrumSynth::kBandSets * DrumSynth::kBands;
// The first five cymbals loop; the last two play once.
constexpr int kLoopingCymbals = 5;
constexpr float kNarrow = 0.01f;
// The "Swing" high-passes go no lower than this: in single precision a
// biquad's poles reach the unit circle as its corner approaches 0 Hz, and
// the offset the swing curve adds would then pile up without bound.
constexpr float kSwingHighPassFloor = 20.0f;
constexpr float kRingEnvelopeFloor = 1e-6f;

enum SampleOffset
{
    kSample = 1, kTune, kLevel, kFadeIn, kSpike, kSpikeDec, kHold, kDecay, kHoldDecay, kRelease, kWidth,
    kFilterFreq, kFilterReso, kLevelTweak, kClip, kClipLPFreq, kClipLPMode, kClipLPReso
};
enum Colour { kNormal = 0, kClipColour, kSwing };
// The last choice is no filter tap: applySample turns it into kTap24 plus a straight-line decay.
enum ColourTap { kTap24 = 0, kTap18, kTap12, kLinearDecay };

// Each group of three must stay consecutive, since applyRing gets the partial's number by
// subtracting the group's first offset.
enum RingOffset
{
    kFreq1 = 1, kFreq2, kFreq3, kAtt, kLev1, kLev2, kLev3, kDec1, kDec2, kDec3, kRingClip, kLowPass, kLinDec,
    kHighPass, kNoise, kRingFadeIn, kFlam, kFreq05
};

inline float at(const std::int16_t* frames, int channels, int frame, int c)
{
    return float(frames[frame * channels + (channels > 1 ? c : 0)]);
}

// The swing curve around offset o: g / sqrt((g / o)^2 + 1) + o with
// g = 2.5 c - o, written so that it neither overflows for a tiny offset nor
// divides by a zero one; as o falls to 0 the curve falls to 0, which is
// what an offset of 0 gives.
inline float swing(float c, float o)
{
    if (!(o > 0.0f))
        return 0.0f;
    const float g = 2.5f * c - o;
    // The result lies between 0 and 2 o. With o = 0.5, c = 0.2 gives g = 0 and returns 0.5, while
    // silence gives g = -0.5 and returns about 0.146. That standing offset is why high-passes
    // follow the curve.
    return g * o / std::sqrt(g * g + o * o) + o;
}

// Biquad states left to die away on silence would turn denormal.
void flush(DrumBiquad& b)
{
    for (int c = 0; c < 2; ++c) {
        if (std::fabs(b.w1[c]) < 1e-20f)
            b.w1[c] = 0.0f;
        if (std::fabs(b.w2[c]) < 1e-20f)
            b.w2[c] = 0.0f;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Sample layers

void DrumSynth::applySample(int sample, int offset, float x)
{
    DrumSampleLayerSettings& s = m_sampleLayer[sample];
    const int index = kOnSwitch[kSample1 + sample] + offset;
    x = std::clamp(x, 0.0f, 1.0f);
    const double sr = double(m_sampleRate);
    switch (offset) {
    case kSample: s.sample = choiceOf(index, x); break;
    case kTune: s.rateFactor = x > 0.5f ? 2.0f * x : x + 0.5f; break;
    case kLevel: s.level = 16.0f * x * x; break;
    case kFadeIn: s.fadeMs = plainOf(index, x); break;
    case kSpike:
        s.spike.setAmount(x, 2);
        break;
    case kSpikeDec: s.spike.smoothing = float(1.0 - std::exp(-std::exp(8.16 - 0.6 * double(x) * 9.21) / sr)); break;
    case kHold: s.hold = plainOf(index, x) * 0.001f; break;
    case kDecay:
        // One knob feeds both kinds of decay. The factor falls at about 245 per second for x = 0
        // and 1 per second for x = 1; the step takes a full level to zero in x + 0.01 seconds.
        s.decay = float(std::exp(-std::exp(5.5 - 5.5 * double(x)) / sr));
        s.linearStep = float(1.0 / ((double(x) + 0.01) * sr));
        break;
    case kHoldDecay: s.holdDecay = float(std::exp(-std::exp(4.4 - 4.4 * double(x)) / sr)); break;
    case kRelease:
        // The release is fixed, with a time constant of about 49 ms; this parameter's value serves
        // as the swing curve's offset instead.
        s.release = float(std::exp(-20.594007 / sr));
        s.swingOffset = x;
        break;
    case kWidth: s.width = x; break;
    case kFilterFreq:
        s.highPassCutoff = 1.1f * x;
        s.swingHighPass = x;
        break;
    case kFilterReso: s.highPassResonance = x; break;
    case kLevelTweak: s.trim = 4.0f * x * x; break;
    // The factor 2.9 gives each colour about a third of the range: 0.34 is still kNormal, 0.35 is
    // kClipColour, and kSwing starts near 0.69.
    case kClip: s.colour = std::clamp(int(2.9f * x), 0, 2); break;
    case kClipLPFreq: s.colourCutoff = x; break;
    case kClipLPMode: {
        const int mode = std::clamp(choiceOf(index, x), 0, 3);
        s.linearDecay = mode == kLinearDecay;
        s.colourTap = s.linearDecay ? kTap24 : mode;
        break;
    }
    case kClipLPReso: s.colourResonance = x; break;
    default: break;
    }
}

// Prepares a hit and tells whether the layer can sound; after false the reader and filters are not
// set up, so sampleSlice must not run. k keeps a pointer to the sample frames, which must stay in
// memory while the hit plays.
bool DrumSynth::startSample(DrumSampleLayerState& k, int sample)
{
    k = DrumSampleLayerState();
    k.s = m_sampleLayer[sample];
    const DrumSampleLayerSettings& s = k.s;
    // Seven cymbals: every later choice names none and the layer is silent.
    if (s.sample < 0 || s.sample >= kCymbals)
        return false;
    int frames = 0;
    int channels = 0;
    k.frames = noiseFrames(kCymbalItem + s.sample, &frames, &channels);
    if (!k.frames || frames <= 0 || channels < 1 || channels > 2)
        return false;
    k.frameCount = frames;
    k.channels = channels;
    k.read.start(frames, s.sample < kLoopingCymbals, 0.0f);
    // 44.1 kHz material at any engine rate.
    k.read.step = 44100.0f * m_samplePeriod * s.rateFactor;

    const float sr = m_sampleRate;
    const bool mono = s.width < kNarrow;
    k.mono = mono ? 1 : 0;
    k.highPassOn = s.highPassCutoff > 0.0f ? 1 : 0;
    // The envelope depth is 0, so the corner does not move and one computation lasts the whole
    // hit. sampleSlice runs the two in series.
    for (DrumLadderFilter& f : k.highPass) {
        f.setup(sr, 5, s.highPassCutoff, s.highPassResonance, 1.0f, 0.0f, mono, 1.0f);
        f.updateCoefficients();
    }
    k.colour.setup(0.5f * sr, s.colourTap, s.colourCutoff, s.colourResonance, 0.0f, 0.0f, mono, 1.0f);
    k.colour.updateCoefficients();
    if (s.colour == kSwing) {
        // Corners stay below half the sample rate: at 48 kHz top is 21600 Hz. The low-pass runs
        // from 5000 to 15000 Hz before that limit.
        const float top = 0.45f * sr;
        const float highPass = std::clamp(10000.0f * s.swingHighPass, kSwingHighPassFloor, top);
        k.swingLowPass.design(DrumBiquad::kLowPass, std::min(10000.0f * s.colourCutoff + 5000.0f, top),
                              s.colourResonance, sr);
        k.swingHighPass.design(DrumBiquad::kHighPass, highPass, s.highPassResonance, sr);
        k.swingFirstOrder.design(DrumBiquad::kFirstOrderHighPass, highPass, 0.0f, sr);
        k.thirdPair = s.colourTap != kTap12 ? 1 : 0;
    }
    k.fade.start(s.fadeMs, sr);
    k.spike = s.spike.start;
    k.gain = s.trim * s.level * s.spike.gainFactor;
    return true;
}

// Renders the layer into left and right, overwriting them: read, colour with fade and level,
// high-pass, then spike and gain. The level falls at the end of a sample, so the fall acts on the
// next one.
void DrumSynth::sampleSlice(DrumSynthVoiceState& v, int sample, float* left, float* right, int frames)
{
    const int layer = kSample1 + sample;
    DrumSampleLayerState& k = v.sample[sample];
    const DrumSampleLayerSettings& s = k.s;
    const float period = m_samplePeriod;
    DrumLayerLevel envelope(v, layer, period);
    float& level = envelope.level;
    const float holdDecay = v.holdDecay[sample];
    const bool mono = k.mono != 0;

    for (int i = 0; i < frames; ++i) {
        // Read.
        float l;
        float r;
        if (k.read.stopped) {
            l = r = k.read.silence();
        } else {
            int at1 = 0;
            float u = 0.0f;
            const int at0 = k.read.frame(k.frameCount, &at1, &u);
            const int c = k.channels;
            const float sampleLeft = ((1.0f - u) * at(k.frames, c, at0, 0) + u * at(k.frames, c, at1, 0)) * kSampleScale;
            if (mono) {
                l = r = sampleLeft;
            } else {
                const float sampleRight =
                    ((1.0f - u) * at(k.frames, c, at0, 1) + u * at(k.frames, c, at1, 1)) * kSampleScale;
                // Width 1 gives back the two channels, since (L - R + L + R) / 2 = L; smaller
                // widths pull both toward their mean.
                const float side = (sampleLeft - sampleRight) * s.width;
                l = (side + sampleLeft + sampleRight) * 0.5f;
                r = (sampleLeft + sampleRight - side) * 0.5f;
            }
            k.read.advance(k.frameCount);
        }

        const float b = k.fade.next() * level;

        // Colour.
        if (s.colour == kSwing) {
            const float o = s.swingOffset;
            // The envelope multiplies after the curve, so the curve's offset fades with the hit;
            // the high-pass then takes out the slow offset that is left.
            l = swing(l, o) * b;
            l = k.swingHighPass.process(k.swingLowPass.process(l, 0), 0);
            if (k.thirdPair)
                l = k.swingFirstOrder.process(l, 0);
            if (mono) {
                r = l;
            } else {
                r = swing(r, o) * b;
                r = k.swingHighPass.process(k.swingLowPass.process(r, 1), 1);
                if (k.thirdPair)
                    r = k.swingFirstOrder.process(r, 1);
            }
        } else {
            if (s.colour == kClipColour) {
                // Only the sign of the input survives: the ladder is fed a pulse of height b, or
                // 0. It runs twice a sample, first on the midpoint between the previous and
                // present input, then on the present one. Going from -0.6 to 0.2 the midpoint is
                // -0.2, so it sees 0 and then b. The first result is dropped, but its pass moves
                // the filter state.
                float pl = 0.5f * (k.previousInput[0] + l) > 0.0f ? b : 0.0f;
                float pr = 0.5f * (k.previousInput[1] + r) > 0.0f ? b : 0.0f;
                k.colour.process(pl, pr, true);
                k.previousInput[0] = l;
                k.previousInput[1] = r;
                pl = l > 0.0f ? b : 0.0f;
                pr = r > 0.0f ? b : 0.0f;
                k.colour.process(pl, pr, true);
                l = pl;
                r = pr;
            } else {
                l *= b;
                r *= b;
            }
            if (k.highPassOn) {
                k.highPass[0].process(l, r, true);
                k.highPass[1].process(l, r, true);
            }
            if (mono)
                r = l; // the filters ran on the left channel alone
        }

        const float g = k.spike * k.gain;
        s.spike.advance(k.spike);
        left[i] = l * g;
        right[i] = r * g;

        // The level envelope waits for the hold and the fade-in.
        if (envelope.pastHold(i) && k.fade.done()) {
            // Two falls work together here: the layer's own decay, and either a straight step or a
            // second factor. The straight one stops at 0, as a negative level would flip the
            // signal.
            level *= envelope.decay;
            if (s.linearDecay)
                level = std::max(level - s.linearStep, 0.0f);
            else
                level *= holdDecay;
        }
    }
    envelope.store(v, layer);
    if (s.colour == kSwing) {
        flush(k.swingLowPass);
        flush(k.swingHighPass);
        flush(k.swingFirstOrder);
    }
}

// ---------------------------------------------------------------------------
// Ring modulator

void DrumSynth::applyRing(int offset, float x)
{
    DrumRingSettings& s = m_ring;
    const int index = kOnSwitch[kRing] + offset;
    x = std::clamp(x, 0.0f, 1.0f);
    const double sr = double(m_sampleRate);
    switch (offset) {
    case kFreq1:
        // The base frequency comes first, because the other two are stored as multiples of it.
        // They are worked out again from their parameters at the next two indices: a base of 200
        // with a ratio of 1.5 gives 300.
        s.frequency[0] = plainOf(index, x);
        applyRing(kFreq2, getParameter(index + 1));
        applyRing(kFreq3, getParameter(index + 2));
        break;
    case kFreq2:
    case kFreq3: s.frequency[offset - kFreq1] = plainOf(index, x) * s.frequency[0]; break;
    case kAtt: s.attack = 0.001f * x; break;
    case kLev1:
    case kLev2:
    case kLev3: s.level[offset - kLev1] = x * x; break;
    case kDec1:
    case kDec2:
    case kDec3: s.decay[offset - kDec1] = float(std::exp(-std::exp(7.0 - 7.0 * double(x)) / sr)); break;
    case kRingClip: s.clipGain = 10000.0f * x * x * x + 1.0f; break;
    case kLowPass: s.lowPass = x; break;
    case kLinDec: s.linearStep = float(-1.0 / ((10.0 * double(x) * x * x + 0.0001) * sr)); break;
    case kHighPass: s.highPass = x; break;
    case kNoise: s.noise = x; break;
    // Full scale takes about 50 ms at x = 1. Below 0.001 the step of 1 brings the fade to full on
    // the first sample.
    case kRingFadeIn: s.fadeStep = x >= 0.001f ? float(1.0 / ((0.05 * double(x) * x + 0.0001) * sr)) : 1.0f; break;
    case kFlam: s.flam = 0.05f * x; break;
    case kFreq05: s.factor = switchedOn(x) ? 0.5f : 1.0f; break;
    default: break; // the reserved ones change nothing
    }
}

// Resets the ring state for a hit. ratio scales all three partials alike, so their intervals hold,
// and the equal phases make them start from the same point of the table.
void DrumSynth::startRing(DrumRingState& k, float ratio)
{
    k = DrumRingState();
    k.s = m_ring;
    const DrumRingSettings& s = k.s;
    for (int p = 0; p < 3; ++p) {
        k.increment[p] = ratio * s.frequency[p] * s.factor * m_samplePeriod;
        k.envelope[p] = 1.0f;
        k.phase[p] = 0.75f;
    }
    int frames = 0;
    k.noise.start(noiseFrames(0, &frames, nullptr), frames);
    k.time = 0.0f;
    k.lowPass.setup(0.5f * m_sampleRate, 0, s.lowPass, 0.0f, 0.0f, 0.0f, true, 1.0f);
    k.highPass.setup(m_sampleRate, 5, s.highPass, 0.0f, 0.0f, 0.0f, true, 1.0f);
    k.lowPass.updateCoefficients();
    k.highPass.updateCoefficients();
    k.fade = 0.0f;
    k.attackDone = 0;
}

// Writes one channel of output. Phases, partial envelopes and filter memory stay in the voice
// between slices, while level and envelope are held in locals and stored at the end.
void DrumSynth::ringSlice(DrumSynthVoiceState& v, float* out, int frames)
{
    DrumRingState& k = v.ring;
    const DrumRingSettings& s = k.s;
    const DrumShapeTable& table = DrumShapeTable::instance();
    const float period = m_samplePeriod;
    // Phases are wrapped only here, not per sample, so the table can be read with values above 1
    // in between. Dropping whole turns keeps the float fraction precise: 3.25 becomes 0.25.
    if (v.slicePosition == 0)
        for (float& p : k.phase)
            p -= std::floor(p);
    float level = v.level[kRing];
    float envelope = v.ringEnvelope;
    const float decay = v.decay[kRing];
    const float step = v.ringStep;

    for (int i = 0; i < frames; ++i) {
        const float n = k.noise.read(s.frequency[0]);
        const float modulation = 1.0f + s.noise * n;
        const float t = k.time;

        // Partial 1, after the flam delay.
        float first = 0.0f;
        const float since = t - s.flam;
        if (since >= 0.0f) {
            if (since < s.attack) {
                // Rises as 1 - a * a: halfway through the attack a is 0.5 and the level 0.75. With
                // an attack of 0 this branch is not entered, so nothing is divided by zero.
                const float a = 1.0f - since / s.attack;
                first = (1.0f - a * a) * s.level[0];
            } else {
                first = table.a(k.phase[0]) * k.envelope[0] * s.level[0];
                k.envelope[0] *= s.decay[0];
                if (k.envelope[0] < kRingEnvelopeFloor)
                    k.envelope[0] = 0.0f;
                k.phase[0] += modulation * k.increment[0];
            }
        }
        // Partials 2 and 3.
        float others;
        if (t < s.attack) {
            const float a = 1.0f - t / s.attack;
            others = (1.0f - a * a) * (s.level[1] + s.level[2]);
        } else {
            others = table.a(k.phase[2]) * k.envelope[2] * s.level[2] + table.a(k.phase[1]) * k.envelope[1] * s.level[1];
            for (int p = 1; p < 3; ++p) {
                k.phase[p] += modulation * k.increment[p];
                k.envelope[p] *= s.decay[p];
                if (k.envelope[p] < kRingEnvelopeFloor)
                    k.envelope[p] = 0.0f;
            }
        }
        // The linear envelope below waits for this, so it does not cut into the attack of a
        // partial delayed by the flam.
        if (!k.attackDone && since >= s.attack && t >= s.attack)
            k.attackDone = 1;

        // Clip between two low-pass steps, then the high-pass.
        const float x = (first + others) * 0.25f * s.clipGain;
        // The low-pass takes two steps a sample: the midpoint of the last and present input, then
        // the present one. Averaging uses unclipped values, so 3 then -1 gives 1. Only the second
        // result goes on, but the first moves the filter.
        float mean = std::clamp(0.5f * (x + k.previousClip), -1.0f, 1.0f);
        float unused = 0.0f;
        k.lowPass.process(mean, unused, true);
        float y = std::clamp(x, -1.0f, 1.0f);
        k.lowPass.process(y, unused, true);
        k.previousClip = x;
        k.highPass.process(y, unused, true);

        k.time += period;
        k.fade = std::min(k.fade + s.fadeStep, 1.0f);
        const float sample = k.fade * 3.0f * y;

        level *= decay;
        if (k.attackDone) {
            // Anything below 1e-4, negative values included, snaps to 0, and with a negative step
            // the envelope then stays there.
            envelope += step;
            if (envelope < 1e-4f)
                envelope = 0.0f;
        }
        out[i] = sample * level * envelope;
    }
    v.level[kRing] = level;
    v.ringEnvelope = envelope;
}

} // namespace Nox::T8
