// The drum synthesizer's two tone layers: six partials gliding from an
// inharmonic spectrum towards a harmonic one, a pitch envelope, two
// frequency modulators, a drive stage, a click at the start and stereo
// spread. A tone whose partials, modulators or drive have died away moves
// to a variant that leaves that work out.
#include "engine/drum/DrumSynth.h"

#include "engine/core/EffectFormulas.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr int kPartials = DrumToneState::kPartials;

// Frequency ratios by spectrum (row) and partial (column), blended from here to kEndRatio as a
// tone's harmonize value goes from 0 to 1. Partial 0 is 1 in both tables, so the blend does not
// shift the fundamental.
const float kStartRatio[2][kPartials] = {{1.0f, 1.5f, 2.0f, 2.44f, 2.9f, 3.35f},
                                         {1.0f, 1.62555f, 2.42291f, 3.2511f, 4.27753f, 6.72687f}};
const float kEndRatio[2][kPartials] = {{1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f}, {1.0f, 1.5f, 2.5f, 3.0f, 4.0f, 6.0f}};
// Right-channel detuning at full width. At width 0.5, partial 4 runs at 1 - 0.5 * 0.03 = 0.985 of
// its left-channel frequency. Partial 0 has none, so both channels share one fundamental.
const float kDetune[kPartials] = {0.0f, 0.02f, -0.02f, 0.02f, -0.03f, 0.01f};

// Variants: what a tone still computes.
enum Variant
{
    kFull = 0,         // stereo partials, modulators, drive
    kMono = 1,         // partials summed into one channel
    kMonoPlain = 2,    // 1 without the drive stage
    kFundamental = 3,  // partial 0 with the modulators
    kMonoStill = 4,    // 1 without the modulators
    // Partial 0 without the modulators. The drive stage still runs here, as it does in each
    // variant except kMonoPlain.
    kFundamentalStill = 5,
    kStill = 6,        // 0 without the modulators
};

// Per-sample coefficient for gliding towards a target; a larger k is slower. At k = 0 the rate is
// exp(8.16), about 3500 per second or a time constant near 0.29 ms; at k = 1 it is about 0.35 per
// second, near 2.9 s.
float smoothing(double k, float sampleRate)
{
    return float(1.0 - std::exp(-std::exp(8.16 - k * 9.21) / double(sampleRate)));
}

// Per-sample decay factor just below 1; a larger x decays more slowly. With a and b both 5.5, x =
// 0 gives a time constant of about 14 ms and x = 1 about 3.3 s.
float rate(float a, float b, float x, float sampleRate)
{
    return float(std::exp(-0.3 * std::exp(double(a) - double(b) * double(x)) / double(sampleRate)));
}

float shaped(float x, float drive)
{
    static const float kGain = 1.5f;
    return DrumCubicShaper::process(&kGain, x, drive);
}

} // namespace

// Turns one control value into the units the per-sample code needs. The offset is the entry's
// position in the tone block. Several results depend on the sample rate and must be worked out
// again when it changes. startTone() copies the settings, so a change here reaches the next tone
// started, not one already sounding.
void DrumSynth::applyTone(int tone, int offset, float x)
{
    DrumToneSettings& s = m_tone[tone];
    const int index = kOnSwitch[tone == 0 ? kTone1 : kTone2] + offset;
    const float sr = m_sampleRate;
    switch (offset) {
    case 1: s.level = 0.5f * x * x; break;
    // Stored in plain Hz. Offset 3 leaves it alone, so offset 2 has to be applied again after the
    // x10 switch changes.
    case 2: s.frequency = plainOf(index, x); break;
    case 4: s.decay = rate(4.95f, 4.4f, x, sr); break;
    case 5: s.release = float(std::exp(-std::exp(4.95 - 3.85 * double(x)) / double(sr))); break;
    case 6:
        // Up to 0.9 the control sets the length of the opening ramp, at most 0.9 ms. Above that
        // the ramp stays at 0.9 ms and a fade-in is added: 0.95 gives 25 ms and 1.0 gives 50 ms.
        // The limit lies slightly above 0.9 so that rounding does not start a tiny fade there.
        if (x < 0.90001f) {
            s.clickTime = 0.001f * x;
            s.fadeTime = 0.0f;
        } else {
            s.clickTime = 0.0009f;
            s.fadeTime = (x - 0.9f) * 0.5f;
        }
        break;
    case 7:
        s.spike.setAmount(x, 2);
        break;
    case 8: s.spike.smoothing = smoothing(0.6 * double(x), sr); break;
    case 9: s.partialLevel = x * x; break;
    case 10: s.partialDamping = rate(5.5f, 3.3f, x, sr); break;
    // Level ratio from one partial to the next: 1 at x = 0, where the upper partials are equally
    // loud, and 0.5 at x = 1, where each is half the one before.
    case 11: s.partialSlope = (2.0f - x * x) * 0.5f; break;
    case 12: s.width = x; break;
    // The clamp keeps the value usable as a row number in the two-row ratio tables.
    case 13: s.spectrum = std::clamp(choiceOf(index, x), 0, 1); break;
    // Near zero the coefficient is exactly 0, which freezes the spectrum instead of letting it
    // glide very slowly.
    case 14: s.harmonizeSmoothing = x < 0.01f ? 0.0f : smoothing(1.0 - double(x), sr); break;
    case 15: s.pitchStart = 7.0f * x + 1.0f; break;
    case 16: s.pitchSmoothing = smoothing(0.65 * double(x), sr); break;
    case 17: s.depth[0] = 4.0f * x; break;
    case 18: s.ratio[0] = plainOf(index, x); break;
    case 19: s.shape[0] = x; break;
    case 20: s.modulatorDecay[0] = rate(5.5f, 5.5f, x, sr); break;
    case 21: s.pitchTrack[0] = switchedOn(x); break;
    case 22: s.depth[1] = 4.0f * x; break;
    case 23: s.ratio[1] = plainOf(index, x); break;
    case 24: s.shape[1] = x; break;
    case 25: s.modulatorDecay[1] = rate(5.5f, 5.5f, x, sr); break;
    case 26: s.pitchTrack[1] = switchedOn(x); break;
    case 27: s.fm2ToFm1 = switchedOn(x); break;
    case 28: s.drive = 2.0f * x; break;
    case 29: s.driveDecay = rate(5.5f, 5.5f, x, sr); break;
    case 30: s.hold = plainOf(index, x) * 0.001f; break;
    default: break; // the x10 switch acts through the frequency; reserved ones do nothing
    }
}

void DrumSynth::startTone(DrumToneState& k, int tone, float ratio)
{
    // Resetting the whole state first clears phases, time and levels left by an earlier tone. The
    // settings are then copied, which lets endToneSlice() alter them for this tone alone.
    k = DrumToneState();
    k.s = m_tone[tone];
    const DrumToneSettings& s = k.s;
    const float period = m_samplePeriod;
    // Phase is counted in cycles, so this is cycles per sample: 100 Hz at 48 kHz gives about
    // 0.00208. The step starts higher by pitchStart and glides down to this value.
    k.base = ratio * s.frequency * period;
    k.increment = k.base * s.pitchStart;
    k.outputGain = s.spike.gainFactor * s.level;
    k.spike = s.spike.start;
    for (int m = 0; m < 2; ++m)
        k.modulatorLevel[m] = 7e-6f * m_sampleRate * s.depth[m] * s.depth[m];
    // The 22 kHz top alone passes the Nyquist frequency below 44 kHz, where
    // the one-pole turns unstable.
    const float f2 = std::min(ratio * s.frequency * s.ratio[1], 22000.0f);
    k.noiseCoefficient = onePoleCoefficient(f2 * period);
    if (s.fadeTime > 0.0f) {
        k.fade = 0.0f;
        k.fadeStep = period / s.fadeTime;
    } else {
        k.fade = 1.0f;
        k.fadeStep = 0.0f;
    }
    k.phaseLeft[0] = 0.75f;
    k.amplitude[0] = 1.0f;
    float a = s.partialLevel;
    for (int i = 1; i < kPartials; ++i) {
        // The slope is applied before the first use, so partial 1 is already reduced. With
        // HarmLevel 0.8 and HarmHigh 0.7 the level is 0.64 and the slope 0.755, giving 0.483,
        // 0.365 and so on.
        a *= s.partialSlope;
        k.amplitude[i] = a;
        k.detune[i] = 1.0f + s.width * kDetune[i];
    }
    k.detune[0] = 1.0f;
    k.drive = s.drive;

    const bool narrow = s.width < 0.01f;
    const bool quiet = s.partialLevel < 0.01f;
    const bool still = s.depth[0] < 0.01f && s.depth[1] < 0.01f;
    // The tests run from general to specific and later ones overwrite earlier ones, so their order
    // matters. Width 0, HarmLevel 0.05 (squared to 0.0025) and both depths at 0 pass through
    // kMono, kFundamental and kMonoStill and end at kFundamentalStill.
    int v = kFull;
    if (narrow || quiet)
        v = kMono;
    if (narrow && quiet)
        v = kFundamental;
    if (narrow && still)
        v = kMonoStill;
    if (narrow && still && quiet)
        v = kFundamentalStill;
    if (v == kMono && s.drive < 0.01f)
        v = kMonoPlain;
    if (v == kFull && still)
        v = kStill;
    k.variant = v;
}

// Produces one stereo sample and advances the tone by one step. The opening ramp comes first;
// oscillators, pitch glide and decays stand still until it ends. The caller supplies level, while
// fade and output gain are applied here.
void DrumSynth::toneFrame(DrumToneState& k, float level, float& left, float& right)
{
    const DrumToneSettings& s = k.s;
    const float period = m_samplePeriod;
    float l = 0.0f;
    float r = 0.0f;
    // With a click time of 0 this is false from the start, so the division below is not reached.
    if (k.t < s.clickTime) {
        // The ramp rises from 0 to the spike level along 1 - u * u, steep at first and flat at the
        // end. Halfway through, u is 0.5 and the output is 0.75 of the spike level.
        const float u = 1.0f - k.t / s.clickTime;
        l = r = (1.0f - u * u) * k.spike;
        k.t += period;
    } else {
        const int v = k.variant;
        const bool modulated = v == kFull || v == kMono || v == kMonoPlain || v == kFundamental;
        const bool partials = v != kFundamental && v != kFundamentalStill;
        const bool stereo = v == kFull || v == kStill;
        const bool drive = v != kMonoPlain;
        float g = 1.0f;
        if (modulated) {
            // Modulator 2 is computed first because it may feed modulator 1. With fm2ToFm1 on it
            // bends modulator 1's phase step; otherwise it adds directly to g. It does one or the
            // other, not both.
            const float l2 = k.modulatorLevel[1];
            const float m2 = noiseMorph(k.modulatorPhase[1], s.shape[1], k.noiseState, k.noiseCoefficient);
            k.modulatorPhase[1] += (s.pitchTrack[1] ? k.increment : k.base) * s.ratio[1];
            const float m1 = shapeMorph(k.modulatorPhase[0], s.shape[0]);
            k.modulatorPhase[0] +=
                (s.pitchTrack[0] ? k.increment : k.base) * s.ratio[0] * (s.fm2ToFm1 ? 1.0f + m2 * l2 : 1.0f);
            g = 1.0f + m1 * k.modulatorLevel[0] + (s.fm2ToFm1 ? 0.0f : m2 * l2);
        }
        const DrumShapeTable& table = DrumShapeTable::instance();
        const float* start = kStartRatio[s.spectrum];
        const float* end = kEndRatio[s.spectrum];
        const float h = k.harmonize;
        const float d = drive ? k.drive : 0.0f;
        const float a0 = table.a(k.phaseLeft[0]);
        l = r = (drive ? shaped(a0, d) : a0) * k.spike * k.amplitude[0];
        k.phaseLeft[0] += ((1.0f - h) * start[0] + h * end[0]) * k.increment * g;
        if (partials) {
            for (int i = 1; i < kPartials; ++i) {
                const float ri = ((1.0f - h) * start[i] + h * end[i]) * k.increment;
                const float al = table.a(k.phaseLeft[i]);
                k.phaseLeft[i] += ri * g;
                l += (drive ? shaped(al, d) : al) * k.spike * k.amplitude[i];
                k.amplitude[i] *= s.partialDamping;
                if (stereo) {
                    const float ar = table.a(k.phaseRight[i]);
                    k.phaseRight[i] += ri * k.detune[i] * g;
                    // The drive stage needs no test here, since both stereo variants, kFull and
                    // kStill, include it.
                    r += shaped(ar, d) * k.spike * k.amplitude[i];
                }
            }
            if (!stereo)
                r = l;
        }
        // The glides and decays move on after the oscillators were read, so the first sample after
        // the ramp still uses the starting pitch, spectrum and levels.
        k.harmonize += (1.0f - k.harmonize) * s.harmonizeSmoothing;
        k.increment += (k.base - k.increment) * s.pitchSmoothing;
        s.spike.advance(k.spike);
        k.modulatorLevel[0] *= s.modulatorDecay[0];
        k.modulatorLevel[1] *= s.modulatorDecay[1];
        k.drive *= s.driveDecay;
        k.t += period;
    }
    // Runs during the opening ramp too. A 25 ms fade at 48 kHz adds 1/1200 per sample and then
    // holds at 1.
    k.fade = std::min(k.fade + k.fadeStep, 1.0f);
    const float gain = k.fade * k.outputGain * level;
    left = l * gain;
    right = r * gain;
}

// Housekeeping between stretches of samples: it wraps the phases, then moves the tone to a cheaper
// variant as its parts die away. Calling it less often costs work and phase precision. Subtracting
// the floor also brings a negative phase into range: -0.25 becomes 0.75.
void DrumSynth::endToneSlice(DrumToneState& k)
{
    // Phases stay small; the table reads them modulo one period anyway.
    for (int i = 0; i < kPartials; ++i) {
        k.phaseLeft[i] -= std::floor(k.phaseLeft[i]);
        k.phaseRight[i] -= std::floor(k.phaseRight[i]);
    }
    for (float& p : k.modulatorPhase)
        p -= std::floor(p);
    // With variants switched off, the tone keeps the one startTone() chose and its decay factors
    // stay as they are.
    if (!m_toneVariants)
        return;
    int& v = k.variant;
    const float l1 = k.modulatorLevel[0];
    const float l2 = k.modulatorLevel[1];
    // Parts are left out only once they no longer move the output by 1e-6:
    // at 1e-4 five partials (and at 1e-5 a modulator, through the phase
    // it still adds up) would.
    constexpr float kDeadPartial = 1e-7f;
    constexpr float kDeadModulator = 1e-8f;
    bool dead = true;
    // Partial 0 is left out of the test, because it carries the fundamental and keeps its
    // amplitude of 1.
    for (int i = 1; i < kPartials; ++i)
        dead = dead && k.amplitude[i] <= kDeadPartial;
    if (dead && (v == kFull || v == kMono || v == kMonoPlain || v == kMonoStill || v == kStill)) {
        v = kFundamental;
        k.s.partialDamping = 0.0f;
    }
    // Comes after the partial test so that a tone whose partials and modulators are both dead goes
    // from kFull to kFundamentalStill in a single call.
    if (v == kFundamental && l1 < kDeadModulator && l2 < kDeadModulator)
        v = kFundamentalStill;
    if (v == kMono && k.drive < 1e-5f)
        v = kMonoPlain;
    else if (v == kFull && l1 < kDeadModulator && l2 < kDeadModulator)
        v = kStill;
    // A zero factor makes the level exactly 0 on the next step, so it does not creep on through
    // ever smaller denormal numbers. Only this tone's copy of the settings changes; the next start
    // takes the real decay again.
    if (l1 < 1e-8f)
        k.s.modulatorDecay[0] = 0.0f;
    if (l2 < 1e-8f)
        k.s.modulatorDecay[1] = 0.0f;
    if (k.drive < 1e-8f)
        k.s.driveDecay = 0.0f;
}

} // namespace Nox::T8
