/*
 * Renders a synthesizer voice in stages: oscillators and modulation for one voice, filter and
 * amplifier for a group of voices side by side, then panning, doubling and mixing. A started state
 * carries everything between calls; renderSources runs controlUpdate about once a millisecond and
 * writes a row of inputs per frame into the shared lanes. renderFilters turns those rows into the
 * output row and renderOutput reads it, so the three must run in that order over the same frames.
 * finishBlock then answers whether the voice still sounds, while a killed voice fades from its
 * last output in renderKilled.
 */
#include "engine/instruments/AnaloguePoly.h"

#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr float kLn2 = 0.69314718f;
constexpr float kSemitone = kLn2 / 12.0f;
constexpr float kSilent = 1e-6f;
// In cycles per sample: at 44100 Hz the cap is 6615 Hz.
constexpr float kMaxIncrement = 0.15f;

// One step of 1/N of the remaining distance per control update, so a change settles exponentially
// over roughly N updates. The snap to y ends the approach, which would otherwise creep on with
// ever smaller differences.
inline float smooth(float x, float y, float invN)
{
    const float d = y - x;
    return std::fabs(d) < kSilent ? y : x + d * invN;
}

// Audio-rate modulation by a negative cosine would otherwise run the
// oscillators backwards, past the kernels' range.
inline float capIncrement(float a) { return a > 0.0f ? (a < kMaxIncrement ? a : kMaxIncrement) : 0.0f; }

// The four increments around log pitch H (one spread of 0 for a single
// oscillator), bent and capped.
void setIncrements(float* inc, float H, float J, const float* spread, float bendRatio)
{
    // A J of 0 means a single oscillator; controlUpdate clamps the spread of a quad to at least
    // 0.5, so a quad never takes this branch.
    if (J == 0.0f) {
        // No spread: H + spread * 0 is H for every k, one exponential serves.
        const float a = capIncrement(std::exp(H) * bendRatio);
        for (int k = 0; k < 4; ++k)
            inc[k] = a;
        return;
    }
    // The spread is added to a logarithm, so the detune is the same interval at every pitch:
    // 0.00504 * 0.5 = 0.00252, about 4.4 cents.
    for (int k = 0; k < 4; ++k)
        inc[k] = capIncrement(std::exp(H + spread[k] * J) * bendRatio);
}

// Full velocity gives unity: for 127, u is 0.618 and 0.618 * 1.618 = 1. For 64, u is 0.311 and the
// result about 0.41.
float velocityCurve(int v)
{
    const float u = 0.0048664f * float(v);
    return u * (1.0f + u);
}

// Takes the stored note, which is 24 below the incoming one: an incoming 69 is stored as 45, and
// (45 - 9) / 12 = 3 octaves above 27.5 is 220 Hz.
float noteFrequency(const AnaloguePolyVoice::Note& n, int note, float detune)
{
    return 27.5f * std::exp2((float(n.transpose + note - 9) + n.fine - detune) / 12.0f);
}

// Picks the doubling's splice length as four periods of the note, then moves it by octaves into
// the allowed range. At 44100 Hz, 880 Hz gives 200 samples, doubled twice to 802. Factors of two
// keep the half splice, the distance the read head jumps, at whole periods for ordinary pitches,
// so the two heads crossfade nearly in phase. s.note must be set before the call.
void spliceFor(AnaloguePolyVoiceState& s, const AnaloguePolyVoice::Note& n, float sr, float detune)
{
    float m = 4.0f * sr / noteFrequency(n, s.note, detune);
    const float shortest = sr * 500.0f / 44100.0f, longest = sr * 4000.0f / 44100.0f;
    while (m < shortest)
        m *= 2.0f;
    while (m > longest)
        m *= 0.5f;
    s.splice = m;
    s.halfSplice = m * 0.5f;
}

// Linear interpolation that touches the cell after the one it lands in, which is why the line
// holds one cell more than its size. The position must lie in [0, size).
inline float readDelay(const float* line, float at)
{
    const int i = int(at);
    const float t = at - float(i);
    return line[i] + (line[i + 1] - line[i]) * t;
}

// One subtraction is enough because a head moves by less than the whole line at a time.
inline float wrapHead(float x, float size) { return x >= size ? x - size : x; }

// A frame's voice at its pan and its double (or, undoubled, the voice's far
// side) as mid and side, the side scaled by the width: into left and right.
inline void placeFrame(float out, float pan, float dbl, float width, float& left, float& right)
{
    // At width 1 the two sums undo each other: left is out * pan and right is dbl. At width 0 both
    // sides get the same mid.
    const float mid = (out * pan + dbl) * 0.5f;
    const float side = (out * pan - dbl) * 0.5f * width;
    left = mid + side;
    right = mid - side;
}

} // namespace

// Resets the whole voice for a new note. A negative glideFrom starts at the target pitch;
// otherwise it stands in for s.note in the pitch formula, so it must be on the same scale, 24
// below the incoming note.
void AnaloguePolyVoice::start(AnaloguePolyVoiceState& s, const Note& n, AnaloguePoly* owner, int glideFrom)
{
    const AnaloguePolyControls& c = owner->controls();
    const float sr = owner->sampleRate();
    s.owner = owner;
    s.state = 4;
    s.note = n.note - 24;
    s.bendRatio = 1.0f;
    // Makes the first control update set gains and filter coefficients outright instead of ramping
    // from the previous note's values, and place oscillator 2's phases.
    s.first = true;
    // renderSources decrements before it tests, so 1 forces a control update on the very first
    // frame, before any oscillator runs.
    s.controlCountdown = 1;
    s.oscCountdown = 1;
    // A control period of about 1 ms, 44 samples at 44100 Hz. The floor of 1 keeps the division
    // below valid.
    s.N = std::max(1, int(sr * 0.001f));
    s.invN = 1.0f / float(s.N);
    s.filterOffset = 3.0f * n.cutoff - 3.0f;
    s.pan = s.startPan = n.pan;
    // A factor applied once per control update. A decay of 1 gives no decay; 0.5 gives exp(-15.6 *
    // 0.0003), about 0.9953 per update.
    s.decayMultiplier = n.decay >= 1.0f ? 1.0f : std::exp(-std::exp(5.5f - 5.5f * n.decay) * 0.0003f);
    s.runningDecay = 1.0f;
    // These three switches are latched for the note: controlUpdate and retarget leave them alone,
    // so a sounding voice keeps its oscillator layout and its doubling.
    s.quad1 = c.quad1;
    s.quad2 = c.quad2;
    s.doubling = c.doubling;
    s.fine1 = c.fine1;
    s.fine2 = c.fine2;
    // Copied at full value, so that the smoothing in controlUpdate starts from the present setting
    // and not from where the last note left it.
    s.shape1 = c.shape1;
    s.shape2 = c.shape2;
    s.envShape1 = c.envShape1;
    s.envShape2 = c.envShape2;
    s.cutoff = c.cutoff;
    s.keyTrack = c.keyTrack;
    s.envDepth = c.envDepth;
    s.mod1Depth = c.mod1Depth;
    s.lfo1Depth = c.lfo1Depth;
    s.lfo2Depth = c.lfo2Depth;
    s.width = c.width;
    s.drive = c.drive;
    s.even = c.even;
    // Fresh oscillators drop any correction impulses still waiting in the rings of the previous
    // note.
    s.osc1 = MorphOscillator();
    s.osc1q = MorphOscillatorQuad();
    s.osc2 = SyncOscillator();
    s.osc2q = SyncOscillatorQuad();
    const float detune = s.doubling ? c.doublingDetune : 0.0f;
    // Pitch is a natural logarithm relative to stored note 60: note 72 gives 12 * kSemitone = ln
    // 2, a factor of two in frequency once exponentiated.
    s.target = (float(n.transpose + s.note - 60) + n.fine + detune) * kSemitone;
    s.pitch = glideFrom >= 0 ? (float(n.transpose + glideFrom - 60) + n.fine + detune) * kSemitone : s.target;
    s.bend = owner->pitchBend();
    // The fade control has three zones: above the middle the LFO fades in, around the middle it is
    // constant, below it fades out. Rates are per control update.
    for (int i = 0; i < 2; ++i) {
        const float f = c.fade[i];
        const float k = i == 0 ? 40.0f : 80.0f;
        if (f > 0.505f) {
            s.fade[i] = 0.0f;
            s.fadeTarget[i] = 1.0f;
            // The further from the middle, the slower: 0.51 gives 0.0025 per update, 400 updates;
            // 1.0 gives 0.00005, or 20000.
            s.fadeRate[i] = std::min(2.5e-5f / (f - 0.5f), 1.0f);
            s.fadeActive[i] = true;
        } else if (f >= 0.495f) {
            s.fade[i] = s.fadeTarget[i] = 1.0f;
            s.fadeActive[i] = false;
        } else {
            s.fade[i] = 1.0f;
            s.fadeTarget[i] = 0.0f;
            // Slower as f grows: for the first LFO f = 0.25 gives -0.0004, 2500 updates. At f = 0
            // the quotient is minus infinity and the limit turns it into a fade of a single
            // update.
            s.fadeRate[i] = std::max(-0.001f / (k * f * f), -1.0f);
            s.fadeActive[i] = true;
        }
        s.envLevel[i] = 1e-6f;
        s.envThreshold[i] = 1.0f;
        // The attack aims at 1.5 but is cut off at the threshold of 1, so it arrives in finite
        // time instead of approaching 1 for ever.
        s.envTarget[i] = 1.5f;
        s.envStage[i] = 0;
    }
    s.velocityCurve = velocityCurve(n.velocity);
    // Runs from -5 at velocity 0 to about 0 at 127, so velocity can only close the filter here.
    s.filterVelocity = 0.0393701f * float(n.velocity) - 5.0f;
    s.env3Time = 0.0f;
    s.env3Level = 0.0f;
    // Without a start time the envelope skips its initial segment and begins with the first slope.
    s.env3Stage = c.env3StartTime > 0.0f ? 0 : 1;
    std::fill(s.env3Slots, s.env3Slots + 10, 0.0f);
    if (s.doubling) {
        s.ratio = c.doublingRatio;
        spliceFor(s, n, sr, c.doublingDetune);
        // A crossfade lasts a quarter of a second at any sample rate.
        s.xfadeStep = 4.0f / sr;
        // Clears the extra interpolation cell too; otherwise the double would replay the end of an
        // earlier note.
        if (s.delay)
            std::fill(s.delay, s.delay + s.delaySize + 1, 0.0f);
        s.write = 0;
        s.read = s.second = s.xfade = 0.0f;
        s.crossfading = false;
    }
    // velo2Amp blends between a fixed level at 0 and one fully scaled by the velocity curve at 1.
    s.ampLevel = c.velo2Amp * c.ampLevel * s.velocityCurve + (1.0f - c.velo2Amp) * c.ampLevel;
    s.noteGain = n.gain;
    s.amp = s.ampStep = 0.0f;
    s.driveStage = WaveshaperStage{1.0f, -0.0f, 0.5f};
    s.ampStage = WaveshaperStage{-1.0f, 0.1f, 0.4f};
    s.driveLow = s.shapeLow = s.dc = 0.0f;
    s.band = s.low = 0.0f;
    std::fill(s.cell, s.cell + 5, 0.0f);
    s.slope = c.slope;
    s.shapeAmount = c.shapeAmount;
    // Rates per second over the sample rate, so these one-pole corners stay nearly put when the
    // sample rate changes.
    s.driveCoeff = 3000.0f / sr;
    s.shapeCoeff = 4398.23f / sr;
    s.dcCoeff = 100.0f / sr;
    s.lastLeft = s.lastRight = 0.0f;
    s.killMultiplier = 1.0f;
    const double bar = owner->barPosition();
    for (int i = 0; i < 2; ++i) {
        s.lfoDrift[i] = c.lfoDrift[i];
        s.lfoSync[i] = c.lfoSync[i];
        const double len = c.lfoNoteLength[i];
        // The phase runs from -1 to 1. Synced, it comes from the song position: bar 5 with a
        // length of 4 leaves 1, and 2 * 1 / 4 - 1 = -0.5, so a note joins the cycle midway instead
        // of restarting it.
        s.lfoPhase[i] = s.lfoSync[i] ? float(2.0 * std::fmod(bar, len) / len) - 1.0f : owner->globalLfoPhase(i) - 1.0f;
        s.drift[i] = owner->globalDrift(i);
    }
    s.last1[0] = s.last1[1] = s.last2[0] = s.last2[1] = 0.0f;
    // The voice's own generator supplies its noise and its random quad phases; a seed drawn per
    // start keeps notes from sounding alike.
    s.random.seed(unsigned(platform::random15()));
}

// Moves a sounding voice to another note without a new attack. Pitch, envelopes, oscillators and
// filter memory run on, and s.pitch then glides to the new target from wherever it is. The voice
// must have been started, since the owner is read from its state.
void AnaloguePolyVoice::retarget(AnaloguePolyVoiceState& s, const Note& n)
{
    const AnaloguePoly* owner = s.owner;
    const AnaloguePolyControls& c = owner->controls();
    const float sr = owner->sampleRate();
    s.note = n.note - 24;
    s.bendRatio = 1.0f;
    // The new note takes hold on the next rendered frame instead of up to a control period later;
    // the oscillator countdown makes that same update refresh the increments.
    s.controlCountdown = 1;
    s.oscCountdown = 1;
    s.N = std::max(1, int(sr * 0.001f));
    s.invN = 1.0f / float(s.N);
    const float detune = s.doubling ? c.doublingDetune : 0.0f;
    s.target = (float(n.transpose + s.note - 60) + n.fine + detune) * kSemitone;
    s.bend = owner->pitchBend();
    s.velocityCurve = velocityCurve(n.velocity);
    s.filterVelocity = 0.0393701f * float(n.velocity) - 2.5f;
    // Only the splice length changes; the delay line and its heads carry on, so the double is not
    // interrupted.
    if (s.doubling)
        spliceFor(s, n, sr, c.doublingDetune);
    // controlUpdate glides only in this state.
    s.state = 4;
    s.ampLevel = c.velo2Amp * c.ampLevel * s.velocityCurve + (1.0f - c.velo2Amp) * c.ampLevel;
}

void AnaloguePolyVoice::release(AnaloguePolyVoiceState& s)
{
    for (int i = 0; i < 2; ++i) {
        s.envTarget[i] = 0.0f;
        s.envStage[i] = 2;
        // Out of reach, so the threshold test in controlUpdate cannot fire and send a releasing
        // envelope back to its decay.
        s.envThreshold[i] = 999.9f;
    }
    s.env3Stage = 2;
    s.env3Time = 0.0f;
    // The release slope is added to the level reached now, and exp(0) - 1 is 0 at its start, so
    // the third envelope leaves without a step.
    s.env3Base = s.env3Level;
    s.state = 1;
}

// Only marks the voice. renderKilled applies the multiplier once per frame, so its magnitude must
// be below 1 for the fade to end.
void AnaloguePolyVoice::kill(AnaloguePolyVoiceState& s, float multiplier)
{
    s.state = 0;
    s.killMultiplier = multiplier;
}

// Computes what holds until the next update, in a fixed order: fades and envelopes first, then the
// LFOs, whose rates the third envelope can move, then the modulation sums that pitch, shapes,
// filter and amplifier read. Values that must not jump get a per-sample step, which renderSources
// adds frame by frame.
void AnaloguePolyVoice::controlUpdate(AnaloguePolyVoiceState& s)
{
    AnaloguePoly* owner = s.owner;
    const AnaloguePolyControls& c = owner->controls();
    const float sr = owner->sampleRate();
    const float invN = s.invN;
    // Fades.
    for (int i = 0; i < 2; ++i)
        if (s.fadeActive[i]) {
            s.fade[i] += s.fadeRate[i];
            // The comparison depends on the direction, so a step that overshoots is put back on
            // the target exactly.
            if ((s.fadeRate[i] >= 0.0f && s.fade[i] >= s.fadeTarget[i])
                || (s.fadeRate[i] < 0.0f && s.fade[i] <= s.fadeTarget[i])) {
                s.fade[i] = s.fadeTarget[i];
                s.fadeActive[i] = false;
            }
        }
    // Env 1 and Env 2.
    for (int i = 0; i < 2; ++i) {
        const float coeff = s.envStage[i] == 0 ? c.attack[i] : (s.envStage[i] == 1 ? c.decay[i] : c.release[i]);
        // With an attack coefficient of 0.1 the level follows 1.5 * (1 - 0.9^n) and crosses 1 on
        // the eleventh update.
        s.envLevel[i] += (s.envTarget[i] - s.envLevel[i]) * coeff;
        if (s.envLevel[i] > s.envThreshold[i]) {
            s.envLevel[i] = s.envThreshold[i];
            s.envStage[i] = 1;
            // Switches the peak test off for the rest of the note.
            s.envThreshold[i] = 999.9f;
            s.envTarget[i] = c.sustain[i];
        }
        // While the envelope is in its decay stage it follows the live sustain control, except
        // that a target of 0 stays 0.
        if (s.envStage[i] == 1 && s.envTarget[i] > 0.0f && s.envThreshold[i] > 1.0f)
            s.envTarget[i] = c.sustain[i];
    }
    // A separate decay of the amplitude that runs through every envelope stage.
    s.runningDecay *= s.decayMultiplier;
    // Env 3.
    constexpr float w = 0.075f;
    switch (s.env3Stage) {
    case 0:
        // The start time counts control updates: 200 means 200 steps of 0.005. The floor avoids a
        // division by 0.
        s.env3Time += 1.0f / std::max(c.env3StartTime, 1e-3f);
        // A steep fall, then a straight line to 0. Both pieces give a sixth of env3Start at 0.5,
        // so they join without a step.
        s.env3Level = s.env3Time < 0.5f ? c.env3Start / (10.0f * s.env3Time + 1.0f)
                                       : (1.0f / 3.0f - s.env3Time / 3.0f) * c.env3Start;
        if (s.env3Time >= 1.0f) {
            s.env3Stage = 1;
            s.env3Time = 0.0f;
        }
        break;
    case 1:
        // A time of 30000 or more stands for no slope at all. Otherwise the level bends away
        // exponentially: at a time of 1 it is 0.075 * 1.718, about 0.13.
        if (c.slope1Time < 30000.0f) {
            s.env3Level = (c.slope1Falling ? -w : w) * (std::exp(s.env3Time) - 1.0f);
            // Stops the clock near 20, since exp would overflow a float a little above 88; the
            // level then stays where it is.
            if (std::fabs(s.env3Time) < 20.0f)
                s.env3Time += 1.0f / c.slope1Time;
        } else {
            s.env3Level = 0.0f;
        }
        break;
    default:
        // At 10000 or more the level keeps the value it had on release.
        if (c.slope2Time < 10000.0f) {
            s.env3Level = s.env3Base + (c.slope2Falling ? -w : w) * (std::exp(s.env3Time) - 1.0f);
            if (std::fabs(s.env3Time) < 20.0f)
                s.env3Time += 1.0f / c.slope2Time;
        }
        break;
    }
    float* e3 = s.env3Slots;
    // At most one slot is nonzero. Clearing all of them first leaves nothing behind when the
    // destination changes.
    std::fill(e3, e3 + 10, 0.0f);
    const float L3 = s.env3Level;
    switch (c.env3Dest) {
    case 1: e3[0] = 4.0f * L3; break;
    case 2: e3[1] = 4.0f * L3; break;
    case 3: e3[2] = L3; break;
    case 4: e3[3] = L3; break;
    case 5: e3[4] = 2.0f * L3; break;
    case 6: e3[5] = 2.0f * L3; break;
    case 7: e3[6] = 2.0f * L3; break;
    // The mixer gain below uses (x + 1) squared, which would rise again under -1; the floor makes
    // -1 full silence.
    case 8: e3[7] = std::max(L3, -1.0f); break;
    case 9: e3[8] = std::max(L3, -1.0f); break;
    case 10: e3[9] = std::max(L3, -1.0f); break;
    default: break;
    }
    // Smoothed owner values.
    s.fine1 = smooth(s.fine1, c.fine1, invN);
    s.fine2 = smooth(s.fine2, c.fine2, invN);
    s.shape1 = smooth(s.shape1, c.shape1, invN);
    s.shape2 = smooth(s.shape2, c.shape2, invN);
    s.envShape1 = smooth(s.envShape1, c.envShape1, invN);
    s.envShape2 = smooth(s.envShape2, c.envShape2, invN);
    s.cutoff = smooth(s.cutoff, c.cutoff, invN);
    s.keyTrack = smooth(s.keyTrack, c.keyTrack, invN);
    s.envDepth = smooth(s.envDepth, c.envDepth, invN);
    s.mod1Depth = smooth(s.mod1Depth, c.mod1Depth, invN);
    s.lfo1Depth = smooth(s.lfo1Depth, c.lfo1Depth, invN);
    s.lfo2Depth = smooth(s.lfo2Depth, c.lfo2Depth, invN);
    s.width = smooth(s.width, c.width, invN);
    // LFOs.
    float out[2];
    for (int i = 0; i < 2; ++i) {
        const float F = std::clamp(c.lfoRateKnob[i] + e3[2 + i], 0.0f, 1.0f);
        if (s.lfoDrift[i]) {
            const float u = 1.0f - F;
            // The cube gives fine control at the slow end: at 44100 Hz H is 520 for F = 0, 82 for
            // 0.5 and 20 for 1.
            const int H = int(u * u * u * sr * 500.0f / 44100.0f + 20.0f);
            out[i] = 2.0f * s.drift[i].step(H) - 1.0f;
        } else {
            const float p = s.lfoPhase[i];
            // A parabola pair in place of a sine: 0 at -1, 0 and 1, and exactly -1 and 1 at the
            // half points.
            out[i] = (1.0f - std::fabs(p)) * p * 4.0f;
            float inc;
            if (s.lfoSync[i]) {
                static constexpr float kLengths[20] = {8.0f, 6.0f, 5.0f, 4.0f, 3.5f, 3.0f, 2.5f, 2.0f, 1.5f,
                                                       4.0f / 3.0f, 1.0f, 0.75f, 2.0f / 3.0f, 0.5f, 0.375f,
                                                       1.0f / 3.0f, 0.25f, 0.1875f, 1.0f / 6.0f, 0.125f};
                // The knob picks a note length: F = 0.5 gives index 10, a length of 1. The upper
                // limit guards the table.
                inc = 0.032f * owner->tempoFactor() / kLengths[std::min(int(19.0f * F + 0.5f), 19)];
            } else {
                // Squared for finer control at slow rates. A cycle spans 2, so F = 1 takes about
                // 69 updates; the constant keeps the LFO moving at F = 0.
                inc = 0.02901043f * F * F + 1.4512471e-5f;
            }
            s.lfoPhase[i] += inc;
            if (s.lfoPhase[i] > 1.0f)
                s.lfoPhase[i] -= 2.0f;
        }
    }
    // Modulation sums, by destination code.
    float slot[10] = {};
    // Slot 8 is the amplitude and starts from the note's gain; the other slots are offsets and
    // start at 0.
    slot[8] = s.noteGain;
    const int k = c.lfo1Code;
    if (k == 8)
        slot[8] = (1.0f - s.lfo1Depth) * s.noteGain + out[0] * c.lfo1Scale * s.lfo1Depth * s.fade[0];
    else if (k == 9)
        s.pan = std::clamp(out[0] * c.lfo1Scale * s.lfo1Depth * 0.7f + s.startPan, 0.0f, 1.0f);
    else if (k > 0)
        slot[k] += out[0] * c.lfo1Scale * s.lfo1Depth * s.fade[0];
    // Sources 3 and 4 are the oscillators themselves; they yield 0 here because renderSources
    // applies them per sample.
    const float source = c.mod1Source == 1 ? s.envLevel[0] : (c.mod1Source == 2 ? s.envLevel[1] : 0.0f);
    // Slot 0 is never read, so a destination of 0 discards the modulation without a test.
    slot[c.mod1Dest] += s.mod1Depth * source;
    slot[c.lfo2Dest] += s.lfo2Depth * out[1] * s.fade[1];
    // Pitch: only a held voice glides.
    if (s.state == 4)
        s.pitch += (s.target - s.pitch) * c.glide;
    // Bend is smoothed like the other controls but with twice the step.
    s.bend += (owner->pitchBend() - s.bend) * 2.0f * invN;
    // Increments need exponentials, so they are refreshed on every second update only, and on the
    // first.
    if (--s.oscCountdown <= 0 || s.first) {
        s.oscCountdown = 2;
        const float H = s.fine1 + s.bend + slot[1] + slot[4] + s.pitch + e3[0];
        static constexpr float kSpread1[4] = {0.00504f, 0.00752f, -0.00192f, -0.01088f};
        static constexpr float kSpread2[4] = {0.00604f, 0.0069f, -0.00127f, -0.01188f};
        const float L = c.quadDetune1 + slot[7] + e3[4];
        // The square makes the detune symmetrical about 0; the lower limit keeps the four
        // oscillators apart even at 0.
        setIncrements(s.inc1, H, s.quad1 ? std::clamp(8.0f * L * L + 0.5f, 0.5f, 8.5f) : 0.0f, kSpread1, s.bendRatio);
        const bool lo = c.range2 == 0.0f;
        // In the low range oscillator 2 ignores the note's pitch and runs at a fixed rate.
        const float I = s.bend + s.fine2 + slot[1] + slot[5] + e3[0] + e3[1] + (lo ? 0.0f : s.pitch);
        // Read before setIncrements overwrites it, so the low range's noise rate follows the
        // increment of the preceding refresh.
        const float previous = s.inc2[0];
        setIncrements(s.inc2, I, s.quad2 ? std::clamp(c.quadDetune2, 0.5f, 2.5f) : 0.0f, kSpread2, s.bendRatio);
        // Outside the low range the noise takes 20000 new values a second, one about every 2.2
        // samples at 44100 Hz.
        const float hold = lo ? 4.0f * previous : 20000.0f / sr;
        s.osc2.noise.increment = s.osc2q.noise.increment = hold;
    }
    // Shapes.
    const float s1 = std::clamp(s.shape1 + s.envShape1 * s.envLevel[0] + slot[2] + e3[5], -1.0f, 1.99f);
    const float s2 = std::clamp(s.shape2 + s.envShape2 * s.envLevel[0] + slot[3] + e3[6], -1.0f, 1.99f);
    // Single and quad versions are both kept up to date; renderSources runs only the one its
    // switch selects.
    s.osc1.setShape(s1);
    s.osc1q.setShape(s1);
    s.osc2.setShape(s2);
    s.osc2q.setShape(s2);
    // Mixer gains.
    const float base[3] = {c.mix1, c.mix2, c.ring};
    for (int i = 0; i < 3; ++i) {
        const float x = e3[7 + i];
        // Both branches equal the base at x = 0, so the gain has no jump there. At x = -0.5 a
        // quarter of the base is left.
        const float g = std::clamp((x > 0.0f ? x * x + base[i] : base[i] * (x + 1.0f) * (x + 1.0f)) + 1e-8f, 0.0f, 2.0f);
        if (s.first || std::fabs(g - s.gain[i]) < 1e-4f) {
            s.gain[i] = g;
            s.gainStep[i] = 0.0f;
        } else {
            // Covers a fifth of the distance per control period; with the step recomputed each
            // time, the gain approaches its target exponentially.
            s.gainStep[i] = (g - s.gain[i]) * 0.2f * invN;
        }
    }
    s.drive = smooth(s.drive, c.drive, invN);
    s.even = smooth(s.even, c.even, invN);
    // Filter.
    const float lnw = s.keyTrack * s.pitch + s.cutoff + s.envDepth * s.envLevel[0] + slot[6]
                      + c.velo2Lpf * s.filterVelocity + s.filterOffset;
    // The sum is a logarithm of the cutoff. Limiting it before exp keeps the cubic terms below
    // finite.
    const float P = std::exp(std::min(lnw, 10.0f));
    const float q = c.damping;
    // At P = 1.5 the polynomial gives 1.5 - 0.1485 = 1.3515, so the plateau joins it without a
    // step.
    float g = P > 1.5f ? 1.3515f : P - 0.044f * P * P * P;
    s.gLimit = 1.95f - 0.95f * q;
    g = std::min(g, s.gLimit);
    // The running value is limited as well: the ramp starts there, and a damping change may just
    // have lowered the limit. With both ends under the limit the ramp stays under it.
    s.g = std::min(s.g, s.gLimit);
    s.damping = q;
    s.inputGain = (c.filterDrive - q) * 0.5f;
    const float P2 = P * c.driveFactor;
    // The pieces meet at 0.4, where the cubic gives 0.862. Above 1 a cascade cell would overshoot
    // its input, hence the limit after it.
    float L = P2 > 0.4f ? (P2 - 0.4f) * 0.22f + 0.862f : P2 * ((P2 * P2 - P2) * 17.2f + 2.0f * float(M_PI));
    L = std::min(L, 1.0f);
    s.slope = smooth(s.slope, c.slope, invN);
    if (s.first) {
        s.g = g;
        s.L = L;
        s.gStep = s.LStep = 0.0f;
    } else {
        s.gStep = (g - s.g) * invN;
        s.LStep = (L - s.L) * invN;
    }
    // Amplifier.
    s.ampLevel = smooth(s.ampLevel, c.velo2Amp * c.ampLevel * s.velocityCurve + (1.0f - c.velo2Amp) * c.ampLevel, invN);
    // An LFO on slot 8 may go negative; cutting at 0 silences the voice there instead of inverting
    // it.
    const float A = std::max(slot[8], 0.0f) * s.ampLevel * s.envLevel[1] * s.runningDecay;
    if (A >= kSilent) {
        s.ampStep = (A - s.amp) * invN;
        if (std::fabs(s.ampStep) < 1e-8f) {
            s.amp = A;
            s.ampStep = 0.0f;
        }
    } else {
        // Sets exact silence instead of ramping on through vanishing values.
        s.amp = s.ampStep = 0.0f;
    }
    s.shapeAmount += (c.shapeAmount - s.shapeAmount) * 0.3f * invN;
    // Both pieces give 2.0833 at 0.5; from there Vs falls linearly to 0 at a shape amount of 1.
    s.Vs = s.shapeAmount <= 0.5f ? 2.0833333f : 4.1666665f * (1.0f - s.shapeAmount);
    // Has to follow the setShape calls: both phase setters compute the integrator's value from the
    // current saw share and pulse width.
    if (s.first) {
        const float phase = c.phase2 >= 1.0f ? 0.0f : c.phase2;
        if (s.quad2)
            s.osc2q.randomizePhases(s.random);
        else
            s.osc2.setPhase(phase);
        s.first = false;
    }
}

// Fades from the last frame renderOutput placed, so a killed voice ends without a click and
// without running oscillators or filters. Adds to the buffers and answers whether anything is
// left: from 0.5 with a multiplier of 0.99, about 1306 frames.
bool AnaloguePolyVoice::renderKilled(AnaloguePolyVoiceState& s, float* left, float* right, int frames)
{
    for (int i = 0; i < frames; ++i) {
        if (std::fabs(s.lastLeft) < kSilent && std::fabs(s.lastRight) < kSilent)
            return false;
        s.lastLeft *= s.killMultiplier;
        s.lastRight *= s.killMultiplier;
        left[i] += s.lastLeft;
        right[i] += s.lastRight;
    }
    return std::fabs(s.lastLeft) >= kSilent || std::fabs(s.lastRight) >= kSilent;
}

// Fills one slot of the lanes with what the filter pass needs for each frame. The rows are sized
// for kFrames, so frames must not exceed that.
void AnaloguePolyVoice::renderSources(AnaloguePolyVoiceState& s, AnaloguePolyLanes& lanes, int slot, int frames)
{
    using Lanes = AnaloguePolyLanes;
    constexpr int kStride = Lanes::kLanes;
    // Every row of the lane from one base: the arrays lie a fixed distance apart.
    float* const lane = lanes.at(slot, Lanes::kMix);
    constexpr size_t kArray = size_t(Lanes::kFrames) * Lanes::kLanes;
    const AnaloguePolyControls& c = s.owner->controls();
    // Within 0.005 of the knob's centre the modulation counts as off and the per-sample work is
    // skipped.
    const bool audioMod = (c.mod1Source == 3 || c.mod1Source == 4) && std::fabs(c.mod1Knob - 0.5f) > 0.005f;
    // Switches that hold for the whole piece.
    const bool quad1 = s.quad1, quad2 = s.quad2, synced = c.sync;
    const int mod1Source = c.mod1Source, mod1Dest = c.mod1Dest;
    static constexpr float kNoWraps[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    for (int i = 0; i < frames;) {
        // Drawn before the control update, which may itself draw random phases from the same
        // generator; the inner loop draws for the other frames, so each frame takes one noise
        // value.
        float noise = float(s.random.next()) / 32767.0f - 0.5f;
        if (--s.controlCountdown <= 0) {
            controlUpdate(s);
            s.controlCountdown = s.N;
        }
        // The frames up to the next control update: what it sets is held in
        // registers, the ramps too.
        const int run = std::min(frames - i, s.controlCountdown);
        // One frame was already counted by the decrement above. With N = 44 and 10 frames left, 35
        // remains; the next call decrements that to 34, which is 44 - 10.
        s.controlCountdown -= run - 1;
        const float drive = s.drive, even = s.even, slope = s.slope, damping = s.damping, inputGain = s.inputGain;
        const float shapeAmount = s.shapeAmount, Vs = s.Vs, pan = s.pan, width = s.width;
        const float gStep = s.gStep, LStep = s.LStep, ampStep = s.ampStep;
        float gNow = s.g, LNow = s.L, amp = s.amp;
        float gain[3] = {s.gain[0], s.gain[1], s.gain[2]};
        const float gainStep[3] = {s.gainStep[0], s.gainStep[1], s.gainStep[2]};
        float runInc1[4], runInc2[4];
        std::memcpy(runInc1, s.inc1, sizeof runInc1);
        std::memcpy(runInc2, s.inc2, sizeof runInc2);
        for (const int end = i + run; i < end; ++i) {
            if (i != end - run)
                noise = float(s.random.next()) / 32767.0f - 0.5f;
            float inc1[4], inc2[4];
            const float* a1Inc = runInc1;
            const float* a2Inc = runInc2;
            float g = gNow, L = LNow;
            if (audioMod) {
                // Fresh copies each frame, so the modulation factor does not pile up on the run's
                // increments.
                std::memcpy(inc1, runInc1, sizeof inc1);
                std::memcpy(inc2, runInc2, sizeof inc2);
                a1Inc = inc1;
                a2Inc = inc2;
                const float* last = mod1Source == 3 ? s.last1 : s.last2;
                // Uses the two preceding frames' output, since this frame's is not computed yet.
                // Taking their sum damps the frame-to-frame alternation such feedback can fall
                // into.
                const float E = (last[0] + last[1]) * s.mod1Depth * 0.125f;
                const float F = analoguepoly::cosineLookup(E);
                switch (mod1Dest) {
                case 1:
                    for (int k = 0; k < 4; ++k) {
                        inc1[k] = capIncrement(inc1[k] * F);
                        inc2[k] = capIncrement(inc2[k] * F);
                    }
                    break;
                case 2: {
                    const float sh = std::clamp(E + s.shape1, -1.0f, 1.99f);
                    s.osc1.setShape(sh);
                    s.osc1q.setShape(sh);
                    break;
                }
                case 4:
                    for (float& a : inc1)
                        a = capIncrement(a * F);
                    break;
                case 5:
                    for (float& a : inc2)
                        a = capIncrement(a * F);
                    break;
                case 6:
                    // A negative cosine turns both coefficients negative, and
                    // the cascade and the resonance then grow without bound.
                    L = std::clamp(L * F, 0.0f, 1.0f);
                    g = std::clamp(F * g, 0.0f, s.gLimit);
                    break;
                default: break;
                }
            }
            float a1, wraps[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
            if (quad1) {
                a1 = s.osc1q.process(a1Inc, wraps);
            } else {
                a1 = s.osc1.process(a1Inc[0], wraps[0]);
                // A single oscillator 1 resets all four parts of a quad oscillator 2 together.
                wraps[1] = wraps[2] = wraps[3] = wraps[0];
            }
            const float* sync = synced ? wraps : kNoWraps;
            const float a2 = quad2 ? s.osc2q.process(a2Inc, noise, sync) : s.osc2.process(a2Inc[0], noise, sync[0]);
            // Shifted only after both oscillators have run, so modulation sees finished frames.
            s.last1[1] = s.last1[0];
            s.last1[0] = a1;
            s.last2[1] = s.last2[0];
            s.last2[0] = a2;
            // Mixer; what the filter pass reads of this frame.
            float* const row = lane + size_t(i) * kStride;
            // The third term is the product of both oscillators, the ring modulation.
            row[Lanes::kMix * kArray] = a1 * gain[0] + a2 * gain[1] + a1 * a2 * gain[2];
            for (int k = 0; k < 3; ++k)
                gain[k] += gainStep[k];
            row[Lanes::kNoise * kArray] = noise;
            row[Lanes::kG * kArray] = g;
            row[Lanes::kL * kArray] = L;
            // Values that hold for the run are still written per frame: voices sharing a vector
            // reach their control updates on different frames.
            row[Lanes::kDrive * kArray] = drive;
            row[Lanes::kEven * kArray] = even;
            row[Lanes::kSlope * kArray] = slope;
            row[Lanes::kDamping * kArray] = damping;
            row[Lanes::kInputGain * kArray] = inputGain;
            row[Lanes::kAmp * kArray] = amp;
            row[Lanes::kShapeAmount * kArray] = shapeAmount;
            row[Lanes::kVs * kArray] = Vs;
            row[Lanes::kPan * kArray] = pan;
            row[Lanes::kWidth * kArray] = width;
            gNow += gStep;
            LNow += LStep;
            amp += ampStep;
        }
        // The next control update derives its steps from these, so they must be where the ramps
        // really ended.
        s.g = gNow;
        s.L = LNow;
        s.amp = amp;
        for (int k = 0; k < 3; ++k)
            s.gain[k] = gain[k];
    }
}

namespace {

using Lanes = float __attribute__((vector_size(4 * AnaloguePolyLanes::kLanes)));
using LaneInts = int __attribute__((vector_size(4 * AnaloguePolyLanes::kLanes)));
using LaneRows = float[AnaloguePolyLanes::kFrames][AnaloguePolyLanes::kLanes];

// The lane kernel is compiled twice, for the baseline target and with AVX
// (one register per eight lanes), and chosen at run time: every helper it
// calls goes inline into both. Lane vectors are wider than a register on the
// baseline target, so none crosses a call by value.
#define LANES_INLINE inline __attribute__((always_inline))

// Copies bytewise, so the rows need no particular alignment.
LANES_INLINE void load(Lanes& x, const float* p) { std::memcpy(&x, p, sizeof x); }
LANES_INLINE void store(float* p, const Lanes& x) { std::memcpy(p, &x, sizeof x); }

LANES_INLINE void absolute(Lanes& x)
{
    LaneInts bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Clears the sign bit of each float.
    bits &= 0x7fffffff;
    std::memcpy(&x, &bits, sizeof x);
}

// WaveshaperStage::process on every lane, step for step.
struct WaveshaperLanes
{
    Lanes sign, previous, threshold;

    // Clips softly at the threshold by averaging the clipped line between the previous and the
    // current input, which tames the aliasing of a hard corner. The input is mirrored so that k is
    // never negative and only one threshold matters.
    LANES_INLINE void process(const Lanes& x, Lanes& out)
    {
        const LaneInts flip = sign * x < 0.0f;
        // Carries the previous value into the mirrored frame when the sign changes, held to the
        // threshold if it was beyond it.
        previous = flip ? (previous > threshold ? -threshold : -previous) : previous;
        sign = flip ? -sign : sign;
        const Lanes k = sign * x;
        const Lanes p = previous;
        const Lanes t = threshold;
        const Lanes both = (p + k) * 0.5f;
        // The mean of the clipped line when one end is beyond the threshold: for p = 1, k = 0 and
        // t = 0.5 it is 0.5 - 0.125 = 0.375.
        const Lanes fromK = t - 0.5f * (t - k) * (t - k) / (p - k);
        const Lanes fromP = t - 0.5f * (t - p) * (t - p) / (k - p);
        // All cases are computed for all lanes. Equal p and k divide by 0 in the unused ones, but
        // a mixed case is chosen only when they lie on different sides of t.
        const Lanes y = k < t ? (p < t ? both : fromK) : (p < t ? fromP : t);
        previous = k;
        out = sign * y;
    }
};

// The state of a group's filters and amplifiers, a lane per voice.
struct FilterLanes
{
    Lanes driveLow, driveCoeff, shapeLow, shapeCoeff, dc, dcCoeff, band, low, cell[5];
    WaveshaperLanes driveStage, ampStage;
};

// The filter and amplifier part of a voice's frame, on every lane at once and
// step for step as one voice computes it.
LANES_INLINE void runFilterLanes(FilterLanes& f, const LaneRows* in, LaneRows& out, int frames)
{
    using A = AnaloguePolyLanes;
    // Works on local copies, written back after the last frame, so the loop need not store the
    // state each time.
    Lanes driveLow = f.driveLow, shapeLow = f.shapeLow, dc = f.dc, band = f.band, low = f.low;
    const Lanes driveCoeff = f.driveCoeff, shapeCoeff = f.shapeCoeff, dcCoeff = f.dcCoeff;
    Lanes cell[5] = {f.cell[0], f.cell[1], f.cell[2], f.cell[3], f.cell[4]};
    WaveshaperLanes driveStage = f.driveStage, ampStage = f.ampStage;
    for (int i = 0; i < frames; ++i) {
        Lanes P, noise, g, L, drive, even, slope, damping, inputGain, amp, shapeAmount, Vs;
        load(P, in[A::kMix][i]);
        load(noise, in[A::kNoise][i]);
        load(g, in[A::kG][i]);
        load(L, in[A::kL][i]);
        load(drive, in[A::kDrive][i]);
        load(even, in[A::kEven][i]);
        load(slope, in[A::kSlope][i]);
        load(damping, in[A::kDamping][i]);
        load(inputGain, in[A::kInputGain][i]);
        load(amp, in[A::kAmp][i]);
        load(shapeAmount, in[A::kShapeAmount][i]);
        load(Vs, in[A::kVs][i]);
        // Drive.
        driveLow += (P + 1e-8f - driveLow) * driveCoeff;
        const Lanes x = driveLow;
        Lanes shaped;
        driveStage.process((10.0f * x * x + 10.0f * even * x + x) * drive, shaped);
        const Lanes d = shaped - even * x;
        // Cascade with a sliding tap.
        cell[0] = P + d;
        // Ascending order matters: each cell follows the value its predecessor has just taken in
        // this frame.
        for (int k = 1; k < 5; ++k)
            cell[k] += L * (cell[k - 1] - cell[k]);
        // Slope is a position along the cells: 2.25 taps a quarter of the way from cell 2 to cell
        // 3. Capping j at 3 makes 4.0 read cell 4 fully and not run past the array.
        LaneInts j = __builtin_convertvector(slope, LaneInts);
        j = j < 3 ? j : 3;
        const Lanes frac = slope - __builtin_convertvector(j, Lanes);
        Lanes tap = cell[3] + (cell[4] - cell[3]) * frac;
        tap = j == 2 ? cell[2] + (cell[3] - cell[2]) * frac : tap;
        tap = j == 1 ? cell[1] + (cell[2] - cell[1]) * frac : tap;
        tap = j == 0 ? cell[0] + (cell[1] - cell[0]) * frac : tap;
        // Resonance.
        const Lanes u = (tap + 1e-4f * noise) * inputGain;
        // Two passes per frame with the same input, so the loop runs at twice the sample rate.
        for (int pass = 0; pass < 2; ++pass) {
            band += g * (u - damping * band - low);
            Lanes above = band + 1.0f, below = band - 1.0f;
            absolute(above);
            absolute(below);
            // Clamps band to [-1, 1] and doubles it: 0.3 gives 1.3 - 0.7 = 0.6, 5 gives 6 - 4 = 2.
            // The next line bends that, 0.6 to 0.291 and 2 to 0.667, so the resonance cannot
            // exceed two thirds.
            band = above - below;
            band = (0.5f - band * band / 24.0f) * band;
            low += g * band;
        }
        const Lanes o = 2.0f * tap + 2.0f * band + 2e-4f * noise;
        // Amplifier with its shape stage.
        const Lanes y = o * amp;
        shapeLow += (y + 1e-8f - shapeLow) * shapeCoeff;
        Lanes m;
        ampStage.process(5.0f * shapeLow - 0.1f, m);
        // The constants cancel the stage's -0.1 offset: in settled silence m is -0.1 and the
        // bracket comes to 0. With a shape amount of 0 only y - dc remains.
        const Lanes result = (0.1f - 0.001f * Vs - Vs * m * m * m + m - shapeLow) * shapeAmount + y - dc;
        // Accumulates the already corrected result, which removes any constant offset as a slow
        // high-pass.
        dc += result * dcCoeff;
        store(out[i], result);
    }
    f.driveLow = driveLow;
    f.shapeLow = shapeLow;
    f.dc = dc;
    f.band = band;
    f.low = low;
    for (int k = 0; k < 5; ++k)
        f.cell[k] = cell[k];
    f.driveStage = driveStage;
    f.ampStage = ampStage;
}

void runFilterLanesBaseline(FilterLanes& f, const LaneRows* in, LaneRows& out, int frames)
{
    runFilterLanes(f, in, out, frames);
}

// May only be called once kHasAvx has confirmed the processor supports it.
__attribute__((target("avx"))) void runFilterLanesAvx(FilterLanes& f, const LaneRows* in, LaneRows& out, int frames)
{
    runFilterLanes(f, in, out, frames);
}

#undef LANES_INLINE

const bool kHasAvx = __builtin_cpu_supports("avx");

} // namespace

// Gathers up to kLanes voice states into vectors, runs the kernel once for all and scatters the
// results. The voice at index n must have been rendered into lane n of this group.
void AnaloguePolyVoice::renderFilters(AnaloguePolyVoiceState* const* states, int count, AnaloguePolyLanes& lanes,
                                      int group, int frames)
{
    constexpr int kLanes = AnaloguePolyLanes::kLanes;
    using A = AnaloguePolyLanes;
    // Idle lanes run on a fresh state and zeros.
    static const AnaloguePolyVoiceState idle;
    const AnaloguePolyVoiceState* voice[kLanes];
    for (int lane = 0; lane < kLanes; ++lane)
        voice[lane] = lane < count ? states[lane] : &idle;
    int& written = lanes.written[group];
    // Lanes used by an earlier, larger group still hold old rows. With 6 written before and 4 now,
    // lanes 4 and 5 are zeroed over the full length, since a later call may render more frames.
    if (written > count)
        for (int array = 0; array < A::kArrays; ++array)
            for (int i = 0; i < A::kFrames; ++i)
                for (int lane = count; lane < written; ++lane)
                    lanes.data[group][array][i][lane] = 0.0f;
    written = count;
    FilterLanes f;
    for (int lane = 0; lane < kLanes; ++lane) {
        const AnaloguePolyVoiceState& s = *voice[lane];
        f.driveLow[lane] = s.driveLow;
        f.driveCoeff[lane] = s.driveCoeff;
        f.shapeLow[lane] = s.shapeLow;
        f.shapeCoeff[lane] = s.shapeCoeff;
        f.dc[lane] = s.dc;
        f.dcCoeff[lane] = s.dcCoeff;
        f.band[lane] = s.band;
        f.low[lane] = s.low;
        for (int k = 0; k < 5; ++k)
            f.cell[k][lane] = s.cell[k];
        f.driveStage.sign[lane] = s.driveStage.sign;
        f.driveStage.previous[lane] = s.driveStage.previous;
        f.driveStage.threshold[lane] = s.driveStage.threshold;
        f.ampStage.sign[lane] = s.ampStage.sign;
        f.ampStage.previous[lane] = s.ampStage.previous;
        f.ampStage.threshold[lane] = s.ampStage.threshold;
    }
    const LaneRows* in = lanes.data[group];
    // The output is one of the arrays behind in, which works because the kernel never reads kOut.
    LaneRows& out = lanes.data[group][A::kOut];
    if (kHasAvx)
        runFilterLanesAvx(f, in, out, frames);
    else
        runFilterLanesBaseline(f, in, out, frames);
    // Writes back the real voices only, so the shared idle state stays fresh. Coefficients and
    // thresholds are left out, as the kernel does not change them.
    for (int lane = 0; lane < count; ++lane) {
        AnaloguePolyVoiceState& s = *states[lane];
        s.driveLow = f.driveLow[lane];
        s.shapeLow = f.shapeLow[lane];
        s.dc = f.dc[lane];
        s.band = f.band[lane];
        s.low = f.low[lane];
        for (int k = 0; k < 5; ++k)
            s.cell[k] = f.cell[k][lane];
        s.driveStage.sign = f.driveStage.sign[lane];
        s.driveStage.previous = f.driveStage.previous[lane];
        s.ampStage.sign = f.ampStage.sign[lane];
        s.ampStage.previous = f.ampStage.previous[lane];
    }
}

// Adds the voice to the buffers and keeps its last frame, from which renderKilled would fade.
void AnaloguePolyVoice::renderOutput(AnaloguePolyVoiceState& s, AnaloguePolyLanes& lanes, int slot, float* left,
                                     float* right, int frames)
{
    using A = AnaloguePolyLanes;
    constexpr int kStride = A::kLanes;
    const float* outs = lanes.at(slot, A::kOut);
    const float* pans = lanes.at(slot, A::kPan);
    const float* widths = lanes.at(slot, A::kWidth);
    float lastLeft = s.lastLeft, lastRight = s.lastRight;
    // Without a delay line a doubled voice is placed like a plain one.
    if (!s.doubling || !s.delay) {
        for (int i = 0; i < frames; ++i) {
            const size_t at = size_t(i) * kStride;
            const float out = outs[at];
            const float pan = pans[at];
            placeFrame(out, pan, (1.0f - pan) * out, widths[at], lastLeft, lastRight);
            left[i] += lastLeft;
            right[i] += lastRight;
        }
        s.lastLeft = lastLeft;
        s.lastRight = lastRight;
        return;
    }
    // Doubling, its heads held in registers.
    float* const line = s.delay;
    const int delaySize = s.delaySize;
    const float size = float(delaySize);
    const float splice = s.splice, halfSplice = s.halfSplice, ratio = s.ratio, xfadeStep = s.xfadeStep;
    int write = s.write;
    float read = s.read, second = s.second, xfade = s.xfade;
    bool crossfading = s.crossfading;
    for (int i = 0; i < frames; ++i) {
        const size_t at = size_t(i) * kStride;
        const float out = outs[at];
        const float pan = pans[at];
        float dbl;
        line[write] = out;
        if (write == delaySize - 1)
            line[delaySize] = out;
        if (write == 0)
            line[delaySize] = line[delaySize - 1];
        write = write + 1 >= delaySize ? 0 : write + 1;
        float delay = float(write) - read;
        // The write head has wrapped and the read head has not: with write 10 and read size - 5
        // the lag is 15.
        if (delay < 0.0f)
            delay += size;
        if (!crossfading) {
            // The read head moves slower than the write head, so its lag grows. At a full splice,
            // say 802 samples, a second head starts 401 closer to the write head and takes over.
            if (delay >= splice) {
                crossfading = true;
                second = wrapHead(read + halfSplice, size);
                xfade = 0.0f;
            }
            read = wrapHead(read + 0.995f, size);
            dbl = readDelay(line, read) * (1.0f - pan);
        } else {
            // Both heads advance equally during the crossfade, so they stay half a splice apart;
            // their weights add up to 1.
            read = wrapHead(read + ratio, size);
            second = wrapHead(second + ratio, size);
            dbl = (readDelay(line, read) * (1.0f - xfade) + readDelay(line, second) * xfade) * (1.0f - pan);
            xfade += xfadeStep;
            if (xfade >= 1.0f) {
                read = second;
                crossfading = false;
            }
        }
        placeFrame(out, pan, dbl, widths[at], lastLeft, lastRight);
        left[i] += lastLeft;
        right[i] += lastRight;
    }
    s.write = write;
    s.read = read;
    s.second = second;
    s.xfade = xfade;
    s.crossfading = crossfading;
    s.lastLeft = lastLeft;
    s.lastRight = lastRight;
}

// Called after a block's output: reports the level and answers whether the voice must be kept.
bool AnaloguePolyVoice::finishBlock(AnaloguePolyVoiceState& s)
{
    // A killed voice lives as long as its fading last frame is audible.
    if (s.state == 0)
        return std::fabs(s.lastLeft) >= kSilent || std::fabs(s.lastRight) >= kSilent;
    AnaloguePoly* owner = s.owner;
    if (std::fabs(s.dc) < 1e-8f)
        s.dc = 0.0f;
    owner->raiseMeter(std::min((4.0f * owner->storedValue(AnaloguePoly::kAmpShape) + 1.0f) * s.amp, 1.0f));
    // The offset tracker counts along with the second envelope, so a voice is not dropped while
    // its output is still settling.
    return std::fabs(s.dc) + s.envLevel[1] >= kSilent;
}

} // namespace Nox::T8
