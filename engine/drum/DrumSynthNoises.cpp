// The drum synthesizer's two noise layers: a reader across one of three
// sets of twelve noise bands, a grain envelope that retriggers it (a fixed
// count of bursts for claps, a running rate for snares and cymbals), up to
// three ladder sections, an automatic gain limit, a spike and a fade-in.
#include "engine/drum/DrumSynth.h"

#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr int kBands = DrumNoiseState::kBands;
constexpr float kSampleScale = 1.0f / 32768.0f;
// Ladder coefficients are recomputed every this many samples.
constexpr int kCoefficientInterval = 8;
// Grain levels and the smoothed envelope below this are silence.
constexpr float kGrainFloor = 1e-6f;
constexpr float kBandEnvelopeFloor = 1e-9f;

// These count from the layer's on switch, so applyNoise finds a parameter's index as switch plus
// offset, and the order here must match the parameter table. kSpike and kSpikeLen must stay
// neighbours, since applying the first reads the second at index + 1.
enum Offset
{
    kLevel = 1, kWidth, kHold, kDecay, kRelease, kMidFreq, kBandWidth, kFilterReso, kFilterDecay, kFilterEnvDepth,
    kGrainSmooth, kGrainDecay, kGrainSpeed, kGrainSpeedVari, kGrainSpeedEnvDepth, kGrainSpeedDecay, kDensity,
    kDensityEnvDepth, kDensityDecay, kTune, kAntiBoost, kUnused, kSpike, kSpikeLen, kSpektrum, kStart, kBandpass,
    kTweakVol, kGrainMode
};

// The order matters: noiseSlice runs a second filter section for modes up to kTwoBandPass and a
// third for modes up to kClap.
enum Mode { kLowHighResLow = 0, kLowHighResHigh, kSixLowHigh, kClap, kTwoBandPass, kBandPass };
enum GrainMode { kCount = 0, kEnvRand, kEnv };
enum Source { kNoiseBands = 0, kOpenHat, kRide, kSources };

double smoothing(double constant, double k, double period)
{
    return 1.0 - std::exp(-std::exp(constant - k * 9.21) * period);
}

// Per-sample factor of a grain's fall: about 894 per second at decay 0 and 0.3 per second at decay
// 1. The burst accumulator can go above 1, which makes the fall slower still.
float grainDecayFactor(float decay, float period)
{
    return std::exp(-0.3f * period * std::exp(8.0f - 8.0f * decay));
}

// The value of channel c (0 left, 1 right) of a band at a frame: a mono
// band gives its one channel to both.
inline float at(const std::int16_t* band, int channels, int frame, int c)
{
    return float(band[frame * channels + (channels > 1 ? c : 0)]);
}

} // namespace

// Turns one normalized parameter into derived values in the layer's settings. startNoise copies
// those settings into each hit, so noiseSlice sees a change from the next hit on.
void DrumSynth::applyNoise(int noise, int offset, float x)
{
    DrumNoiseSettings& s = m_noiseLayer[noise];
    const int index = kOnSwitch[noise == 0 ? kNoise1 : kNoise2] + offset;
    x = std::clamp(x, 0.0f, 1.0f);
    const double sr = double(m_sampleRate);
    const double period = 1.0 / sr;
    switch (offset) {
    case kLevel: s.level = 0.5f * x * x; break;
    case kWidth: s.width = x; break;
    case kHold: s.hold = plainOf(index, x) * 0.001f; break;
    case kDecay: s.decay = float(std::exp(-std::exp(5.5 - 5.5 * double(x)) / sr)); break;
    case kRelease: s.release = float(std::exp(-std::exp(4.95 - 3.85 * double(x)) / sr)); break;
    case kMidFreq: s.centre = 0.6f * x + 0.3f; break;
    case kBandWidth:
        s.bandMix = x;
        s.bandWidth = 0.65f * x + 0.15f;
        s.clapLowPass = 0.6f * x + 0.3f;
        break;
    case kFilterReso: s.resonance = 0.9f * x; break;
    case kFilterDecay: s.filterTime = 0.8f * x; break;
    case kFilterEnvDepth: s.filterDepth = 3.5f * x; break;
    case kGrainSmooth: s.grainSmoothing = float(smoothing(x < 0.05f ? 9.1 : 8.6, 0.6 * double(x), period)); break;
    case kGrainDecay: s.grainDecay = x; break;
    case kGrainSpeed: s.grainRate = plainOf(index, x); break;
    case kGrainSpeedVari: s.rateVariation = x; break;
    case kGrainSpeedEnvDepth:
        // This parameter sets the rate sweep for the running modes and the number of bursts for
        // kCount: x = 0.5 gives a depth of 25 and 1 + int(4.5) = 5 bursts.
        s.rateDepth = 100.0f * x * x;
        s.grainCount = std::clamp(1 + int(9.0f * x), 1, 10);
        break;
    case kGrainSpeedDecay:
        s.rateSmoothing = float(smoothing(8.16, 0.7 * double(x) + 0.15, period));
        s.countStep = 0.3f * x;
        break;
    case kDensity: s.bandPosition = x; break;
    case kDensityEnvDepth: s.bandDepth = 0.5f * x; break;
    case kDensityDecay: s.bandFactor = float(std::exp(-0.3 * std::exp(5.2 - 5.2 * double(x)) / sr)); break;
    // Both branches meet at speed 1 for x = 0.5; the ends are 0.25 and 4.
    case kTune: s.speed = x > 0.5f ? (x - 0.5f) * 6.0f + 1.0f : 1.0f - (0.5f - x) * 1.5f; break;
    case kAntiBoost: s.gain = 600.0f - 599.0f * x; break;
    case kSpike: {
        s.spikeBelowHalf = x < 0.5f;
        if (!s.spikeBelowHalf) {
            const float y = 2.0f * x - 1.0f;
            s.spike.setAmount(0.0f, 1); // none: the fade-in shapes the attack
            // Both pieces give 32 ms at y = 0.8; the steeper one then runs to 132 ms at y = 1.
            s.fadeMs = y > 0.8f ? (y - 0.8f) * 500.0f + 32.0f : 40.0f * y;
        } else {
            const float h = (0.5f - x) * 2.0f;
            s.spike.setAmount(h, 3);
            s.fadeMs = 0.0f;
        }
        // The smoothing depends on which half the spike is in, so it is worked out again from the
        // stored length parameter.
        applyNoise(noise, kSpikeLen, getParameter(index + 1));
        break;
    }
    case kSpikeLen:
        s.spike.smoothing = s.spikeBelowHalf ? float(smoothing(8.16, 0.4 * double(x) + 0.15, period)) : 1.0f;
        break;
    case kSpektrum: s.source = choiceOf(index, x); break;
    case kStart: s.startMs = plainOf(index, x); break;
    case kBandpass: s.mode = std::clamp(choiceOf(index, x), 0, 5); break;
    case kTweakVol: s.trim = 4.0f * x * x; break;
    case kGrainMode: s.grainMode = std::clamp(choiceOf(index, x), 0, 2); break;
    default: break; // MGnUnused changes nothing
    }
}

// Prepares a hit and tells whether the layer can sound. After false the state is only partly
// filled and its band pointers may be null, so noiseSlice must not run on it.
bool DrumSynth::startNoise(DrumNoiseState& k, int noise)
{
    k = DrumNoiseState();
    k.s = m_noiseLayer[noise];
    const DrumNoiseSettings& s = k.s;
    // The choices past the three sources name none: the layer stays silent.
    if (s.source < 0 || s.source >= kSources)
        return false;
    k.length = m_bandSetFrames[s.source];
    for (int b = 0; b < kBands; ++b) {
        int frames = 0;
        int channels = 0;
        // Item 0 is the noise startRing reads, so the bands begin at 1: source 2, band 11 is item
        // 1 + 24 + 11 = 36.
        k.band[b] = noiseFrames(1 + s.source * kBands + b, &frames, &channels);
        k.channels[b] = std::uint8_t(channels);
        // The reader uses one length for the whole set, so a band shorter than that would be read
        // past its end.
        if (!k.band[b] || frames < k.length || channels < 1 || channels > 2)
            return false;
    }
    if (k.length <= 0)
        return false;

    const float sr = m_sampleRate;
    const float period = m_samplePeriod;
    // Band reader.
    k.bandEnvelope = s.bandDepth;
    k.bandPosition = std::min(s.bandPosition + s.bandDepth, 1.0f);
    k.read.start(k.length, s.source == kNoiseBands, s.startMs * 0.001f * sr);
    k.read.step = 1.2f * s.speed; // frames per sample at any rate

    // Grain envelope: the first grain starts now.
    k.grainLevel = 1.0f;
    k.smoothed = 0.0f;
    k.phase = 0.0f;
    k.count = 1;
    if (s.grainMode == kCount) {
        k.rateEnvelope = 1.0f;
        k.countLimit = s.grainCount;
        k.accumulator = s.grainDecay;
        // The accumulator grows by one step a retrigger and two for the last, so two or more
        // bursts add s.grainCount steps in all. The scaling evens out the total: 5 bursts add 5 *
        // 0.5 = 2.5 times s.countStep, 10 add about 2.7.
        k.countStep = s.countStep * 3.0f / float(s.grainCount + 1);
    } else {
        k.rateEnvelope = s.rateDepth + 1.0f;
    }
    k.rate = k.rateEnvelope * s.grainRate;
    k.grainFactor = grainDecayFactor(s.grainDecay, period);
    // kEnvRand draws a new seed for each hit; the fixed seed makes the other modes repeat the same
    // random sequence.
    k.random.value = std::uint16_t(s.grainMode == kEnvRand ? platform::random15() % 10000 : 1234);

    // Filters.
    const float low = std::clamp(s.centre + 0.5f * s.bandWidth, 0.0f, 1.0f);
    const float high = std::clamp(s.centre - 0.5f * s.bandWidth, 0.0f, 1.0f);
    const float d = s.filterTime;
    const float e = s.filterDepth;
    const bool mono = s.width < 0.01f;
    k.mono = mono ? 1 : 0;
    DrumLadderFilter* f = k.filter;
    switch (s.mode) {
    case kLowHighResLow:
        f[0].setup(sr, 0, low, 0.0f, d, e, mono, 1.0f);
        f[1].setup(sr, 5, high, s.resonance, d, e, mono, 1.0f);
        f[2].setup(sr, 5, high, s.resonance, d, e, mono, 1.0f);
        break;
    case kLowHighResHigh:
        f[0].setup(sr, 0, low, s.resonance, d, e, mono, 1.0f);
        f[1].setup(sr, 5, high, 0.0f, d, e, mono, 1.0f);
        f[2].setup(sr, 5, high, 0.0f, d, e, mono, 1.0f);
        break;
    case kSixLowHigh:
        f[0].setup(sr, 3, low, s.resonance, d, e, mono, 1.0f);
        f[1].setup(sr, 5, high, 0.0f, d, e, mono, 1.0f);
        f[2].setup(sr, 5, high, 0.0f, d, e, mono, 1.0f);
        break;
    case kClap:
        f[0].setup(sr, 2, s.clapLowPass, 0.0f, d, e, mono, 1.0f);
        f[1].setup(sr, 4, s.centre, s.resonance, 1.0f, 0.0f, mono, 0.975f);
        f[2].setup(sr, 5, s.centre, 0.0f, 1.0f, 0.0f, mono, 1.0f);
        break;
    case kTwoBandPass:
        f[0].setup(sr, 4, s.centre, s.resonance, d, e, mono, s.bandMix);
        f[1].setup(sr, 4, s.centre, s.resonance, d, e, mono, s.bandMix);
        break;
    case kBandPass:
    default:
        f[0].setup(sr, 4, s.centre, s.resonance, d, e, mono, s.bandMix);
        break;
    }
    // The clap's filter envelope waits for its last burst.
    k.filterEnvelope = s.mode == kClap ? 0 : 1;

    // The limiter lowers this copy, so the next hit starts from the full setting again.
    k.gain = s.gain;
    k.fade.start(s.fadeMs, sr);
    k.spike = s.spike.start;
    k.outputFactor = s.spike.gainFactor * s.level * s.trim;
    // Zero makes noiseSlice compute the filter coefficients on its first sample, before any
    // filtering.
    k.countdown = 0;
    return true;
}

// Renders the layer into left and right, overwriting them. Each sample goes from the band reader
// through the filters in series to the grain envelope, the limiter and last the fade, spike and
// level. Positions and envelopes live in the voice, so consecutive slices join up.
void DrumSynth::noiseSlice(DrumSynthVoiceState& v, int noise, float* left, float* right, int frames)
{
    const int layer = noise == 0 ? kNoise1 : kNoise2;
    DrumNoiseState& k = v.noise[noise];
    const DrumNoiseSettings& s = k.s;
    const float period = m_samplePeriod;
    const int mode = s.mode;
    const bool second = mode <= kTwoBandPass;
    const bool third = mode <= kClap;
    DrumLayerLevel envelope(v, layer, period);

    for (int i = 0; i < frames; ++i) {
        const float level = envelope.next(i);

        if (k.countdown == 0) {
            k.filter[0].updateCoefficients();
            if (second)
                k.filter[1].updateCoefficients();
            if (third) {
                // The third section shares its corner with the second in the modes that use it, so
                // it borrows the finished coefficients; the second must be updated first.
                k.filter[2].k = k.filter[1].k;
                k.filter[2].g = k.filter[1].g;
                k.filter[2].cutoff = k.filter[1].cutoff;
            }
            k.countdown = kCoefficientInterval;
        }
        --k.countdown;

        // Band reader.
        float l;
        float r;
        if (k.read.stopped) {
            l = r = k.read.silence();
        } else {
            // Position 0.5 gives p = 5.5, an even blend of bands 5 and 6. Position 1 gives band 11
            // for both, with f = 0.
            const float p = k.bandPosition * float(kBands - 1);
            const int bi = std::clamp(int(p), 0, kBands - 1);
            const int bj = std::min(bi + 1, kBands - 1);
            const float f = p - float(bi);
            int at1 = 0;
            float u = 0.0f;
            const int at0 = k.read.frame(k.length, &at1, &u);
            const std::int16_t* a = k.band[bi];
            const std::int16_t* b = k.band[bj];
            const int ca = k.channels[bi];
            const int cb = k.channels[bj];
            const float la = (1.0f - u) * at(a, ca, at0, 0) + u * at(a, ca, at1, 0);
            const float lb = (1.0f - u) * at(b, cb, at0, 0) + u * at(b, cb, at1, 0);
            const float ra = (1.0f - u) * at(a, ca, at0, 1) + u * at(a, ca, at1, 1);
            const float rb = (1.0f - u) * at(b, cb, at0, 1) + u * at(b, cb, at1, 1);
            const float bandLeft = ((1.0f - f) * la + f * lb) * kSampleScale;
            const float bandRight = ((1.0f - f) * ra + f * rb) * kSampleScale;
            // The sum is not halved: width 0 gives both sides left plus right, width 1 gives twice
            // each channel, and a mono band comes out doubled.
            const float mid = bandLeft + bandRight;
            const float side = (bandLeft - bandRight) * s.width;
            l = mid + side;
            r = mid - side;
            k.read.advance(k.length);
        }
        k.bandEnvelope *= s.bandFactor;
        if (k.bandEnvelope < kBandEnvelopeFloor)
            k.bandEnvelope = 0.0f;
        k.bandPosition = std::min(s.bandPosition + k.bandEnvelope, 1.0f);

        // Grain envelope: the smoothed level from before this sample.
        const float e = k.smoothed;
        k.grainLevel *= k.grainFactor;
        if (k.grainLevel < kGrainFloor)
            k.grainLevel = 0.0f;
        k.smoothed += (k.grainLevel - k.smoothed) * s.grainSmoothing;
        if (k.smoothed < kGrainFloor)
            k.smoothed = 0.0f;
        k.phase += k.rate * period;
        if (k.phase >= 1.0f) {
            if (s.grainMode == kCount) {
                if (k.count < k.countLimit) {
                    // count does not yet include the burst about to start: with a limit of 3,
                    // count is 2 when the third one fires. That burst gets the double step, so a
                    // longer tail, and releases the filter envelope the clap held back.
                    const bool last = k.count == k.countLimit - 1;
                    k.accumulator += last ? 2.0f * k.countStep : k.countStep;
                    if (last)
                        k.filterEnvelope = 1;
                    k.grainFactor = grainDecayFactor(k.accumulator, period);
                    ++k.count;
                    k.grainLevel = 1.0f;
                    k.rate = (k.random.next() * s.rateVariation + 1.0f) * s.grainRate;
                } else {
                    // With no rate the phase stays at 0, so the last burst rings out without
                    // another trigger.
                    k.rate = 0.0f;
                }
            } else {
                k.grainLevel = 1.0f;
                k.rate = (k.random.next() * s.rateVariation + 1.0f) * s.grainRate * k.rateEnvelope;
            }
            k.phase = 0.0f;
        }
        k.rateEnvelope += (1.0f - k.rateEnvelope) * s.rateSmoothing;

        // Filters.
        const bool advance = k.filterEnvelope != 0;
        k.filter[0].process(l, r, advance);
        if (second)
            k.filter[1].process(l, r, advance);
        if (third)
            k.filter[2].process(l, r, advance);
        if (k.mono)
            r = l; // the filters ran on the left channel alone

        // Gain limit: a peak above 1 lowers the gain for the rest of the hit.
        l *= e * k.gain;
        r *= e * k.gain;
        const float peak = std::max(std::fabs(l), std::fabs(r));
        if (peak > 1.0f) {
            // Lowering the stored gain by the same peak holds the level down from here on: gain
            // 600 with a peak of 3 becomes 200, and this sample lands at 1. The fade, spike and
            // level come after, so they do not trigger the limit.
            k.gain /= peak;
            l /= peak;
            r /= peak;
        }
        const float g = k.fade.next() * k.outputFactor * k.spike * level;
        s.spike.advance(k.spike);
        left[i] = l * g;
        right[i] = r * g;
    }
    envelope.store(v, layer);
}

} // namespace Nox::T8
