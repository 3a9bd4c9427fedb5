/*
 * Plays voices from note events: events start, retarget or release them, and renderVoice adds
 * their sound to the stereo buffers. setParameter turns knob values into derived members and
 * raises m_changeCount; a voice that finds a different count copies them in refresh, so a knob
 * reaches sounding notes at their next render call. Pitch and brightness move in controlTick on a
 * countdown kept in the voice, while tone, noise and level are computed per frame. In mono mode
 * m_stack remembers the held keys and one voice slides between them.
 */
#include "engine/instruments/VocalCords.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

using namespace small_instruments;

namespace {

// Two choices where the second holds only above one half, so the text, the
// stored step and the voice mode agree at 0.5 itself.
class ChoiceAboveHalf : public vxParameterTypeString
{
public:
    using vxParameterTypeString::vxParameterTypeString;
    int toIndex(float x) const override { return x > 0.5f ? 1 : 0; }
};

ChoiceAboveHalf modeChoices("Poly|Mono");
vxParameterTypeInt octaveSteps("%+d", nullptr, -2, 4);
vxParameterTypeExp vibratoRate("%.2f", "Hz", 2.75f, 11.0f);

constexpr int kControlTick = 32;
constexpr float kPi = 3.14159265f;
constexpr float kTwoPiF = 6.28318531f;
constexpr float kMiddleC = 261.62558f;
constexpr float kVelocitySquaredScale = 6.200012e-5f; // 1 / 127^2
constexpr float kNoiseCorner = 2800.0f;
constexpr float kNasalScale = 12000.0f;
constexpr float kAttackScale = 100.0f;
constexpr float kInvRand = 1.0f / 32767.0f;
constexpr float kSilent = 1e-6f;

} // namespace

// Row i has to describe parameter i: the constructor passes kTable[i].defaultValue to setParameter
// under index i.
const vxParameterInfo VocalCords::kTable[kParameterCount] = {
    {kMono, "Mono", 0, 0.0f, "Mode", &modeChoices, nullptr, vxParameterInfo::kStepped, nullptr},
    {kOctave, "Octave", 0, 0.5f, "Octave", &octaveSteps, nullptr, 0, nullptr},
    {kScoop, "Scoop", 0, 0.5f, "Pitch Scoop", &vxTypes::percent, nullptr, 0, nullptr},
    {kJitter, "Jitter", 0, 0.5f, "Pitch Jitter", &vxTypes::percent, nullptr, 0, nullptr},
    {kVibRate, "VibRate", 0, 0.5f, "Vib Rate", &vibratoRate, nullptr, 0, nullptr},
    {kVibDepth, "VibDepth", 0, 0.2f, "Vib Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {kVibAT, "VibAT", 0, 0.4f, "AT>Vib", &vxTypes::percent, nullptr, 0, nullptr},
    {kBright, "Bright", 0, 0.5f, "Bright", &vxTypes::percent, nullptr, 0, nullptr},
    {kKeyBright, "KeyBright", 0, 0.5f, "Key>Bright", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kVelBright, "VelBright", 0, 1.0f, "Vel>Bright", &vxTypes::percent, nullptr, 0, nullptr},
    {kVelLevel, "VelLevel", 0, 0.25f, "Vel>Level", &vxTypes::percent, nullptr, 0, nullptr},
    {kBreath, "Breath", 0, 0.5f, "Breath", &vxTypes::percent, nullptr, 0, nullptr},
    {kBuzz, "Buzz", 0, 0.5f, "Buzz", &vxTypes::percent, nullptr, 0, nullptr},
    {kNose, "Nose", 0, 0.5f, "Nose", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kBody, "Body", 0, 0.5f, "Body", &vxTypes::biPercent, nullptr, 0, nullptr},
};

VocalCords::VocalCords(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : VoicedInstrument(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    // Has to be set before the loop, since the vibrato and body cases of setParameter multiply by
    // it.
    m_invSampleRate = 1.0f / m_sampleRate;
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, kTable[i].defaultValue);
}

bool VocalCords::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    freeAllVoices();
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    m_stack.count = 0;
    m_pedal = false;
    m_aftertouch = 0.0f;
    // The pitch factor stays 0 from construction until the patch's first
    // pitch event, and is kept across later prepares: the patch resets a part
    // that has gone silent without sending its pitch state again.
    m_invSampleRate = 1.0f / m_sampleRate;
    m_noiseCoefficient = onePoleCoefficient(kNoiseCorner * m_invSampleRate);
    // The stored values are applied again because the vibrato increment and the body coefficient
    // depend on the sample rate.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    return true;
}

void VocalCords::setParameter(int index, float value)
{
    if (!storeParameter(index, value))
        return;
    const float v = value;
    switch (index) {
    case kMono: m_mono = modeChoices.toIndex(v) == 1; break;
    case kOctave: m_octave = octaveSteps.toIndex(v); break;
    // A frequency factor: 1 at 0, and about 0.97 (half a semitone down) at 1. A new note starts at
    // its square; a released note sinks by it once.
    case kScoop: m_scoop = std::exp(-0.03f * v); break;
    case kJitter: m_jitter = 0.7f * v * v * v; break;
    // Radians per control tick: 5.5 Hz at 44,100 Hz gives 5.5 * 6.283 * 32 / 44100 = 0.025.
    // controlTick also uses it as the speed of the pitch and brightness smoothing.
    case kVibRate: m_vibIncrement = vibratoRate.toPlain(v) * kTwoPiF * float(kControlTick) * m_invSampleRate; break;
    case kVibDepth: m_vibDepth = 0.06f * v * v; break;
    case kVibAT: m_vibAT = 0.06f * v * v; break;
    case kBright: m_bright = 2.0f * v; break;
    // At 0.5 the slope is -0.0578 per semitone, which cancels the rise of f0 in refresh, so the
    // brightness corner is the same for low and high keys. At 1 the corner follows the key fully;
    // at 0 it falls as the key rises.
    case kKeyBright: m_keyBright = (v - 1.0f) * 0.1155f; break;
    case kVelBright: m_velBright = 3.0f * v; break;
    case kVelLevel: m_velLevel = 1.3f * v - 0.3f; break;
    // The constants already contain the 1/32767 that kBuzz applies through kInvRand: 1.8311e-6 is
    // 0.06 / 32767.
    case kBreath: m_breath = 1.8311106e-6f * v * v + 3.0518508e-11f; break;
    case kBuzz: m_buzz = (0.12f * v * v + 1e-6f) * kInvRand; break;
    // Runs from -0.5 to 0.2: below about 0.71 the nasal band is subtracted from the sound, above
    // that it is added.
    case kNose: m_nose = 0.7f * v - 0.5f; break;
    // The high-pass corner falls from about 602 Hz at 0 through 200 Hz at 0.5 to 67 Hz at 1.
    case kBody: m_bodyCoefficient = onePoleCoefficient(std::exp(6.4f - 2.2f * v) * m_invSampleRate); break;
    default: break;
    }
    ++m_changeCount;
}

// With VelLevel at 1 (m_velLevel 1) the level is half the velocity factor. At 0 (m_velLevel -0.3)
// the relation turns round: full velocity gives 0.24, and the softest notes approach 0.31.
float VocalCords::levelTargetFor(float velocityFactor) const
{
    return ((velocityFactor - 1.0f) * m_velLevel + 1.0f) * (0.2f * m_velLevel + 0.3f);
}

bool VocalCords::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int status = event[0] & 0xF0;
    // A step event with velocity 0 is not a start; it falls through to the note-off below.
    if (event[0] == kEventStep && event[2] > 0) {
        startNote(event[1] & 0x7F, event[2] & 0x7F);
        return true;
    }
    // Raw notes of any channel end the key; host notes arrive as engine notes.
    if (event[0] == kEventStep || status == 0x80 || status == 0x90) {
        noteOff(event[1] & 0x7F, isKill(event));
        return true;
    }
    switch (status) {
    case 0xB0:
        switch (event[1]) {
        case 64: setPedal(event[2] > 63); break;
        case 120:
        case 123:
            for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
                hardRelease(voice);
            break;
        case 121:
            m_aftertouch = 0.0f;
            setPedal(false);
            // refresh mixes the aftertouch into the vibrato depth, so sounding voices must see a
            // new count.
            ++m_changeCount;
            break;
        default: break;
        }
        return true;
    case 0xD0:
        m_aftertouch = float(event[1] & 0x7F) / 127.0f;
        ++m_changeCount;
        return true;
    case kEventPitch: {
        const float position = eventFloat(event, 4);
        // Bytes 1 and 2 are the upward and downward bend ranges in semitones: position -0.5 with a
        // downward range of 2 gives -1, and the float at byte 8 is added to that.
        const float semitones = float(position > 0.0f ? event[1] : event[2]) * position + eventFloat(event, 8);
        m_pitchFactor = std::exp(std::clamp(semitones, -128.0f, 128.0f) * kLogSemitone);
        return true;
    }
    default: break;
    }
    return false;
}

// In mono mode the key joins the stack first, then the first voice in the list is retargeted even
// if it is releasing, so it carries on from its present level. A new voice is set up when there is
// none, or in poly mode; without a free voice the note does not sound.
void VocalCords::startNote(int key, int velocity)
{
    if (m_mono) {
        PartEvent e{};
        e.bytes[0] = kEventStep;
        e.bytes[1] = std::uint8_t(key);
        e.bytes[2] = std::uint8_t(velocity);
        m_stack.push(e);
        if (T8Voice* voice = voices()) {
            retarget(voice, key, velocity);
            return;
        }
    }
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    VocalCordsVoice& v = voice->startState<VocalCordsVoice>();
    setNote(voice, key, velocity);
    v.p2 = m_scoop * m_scoop * v.f0; // starts low and scoops up
    v.p1 = 0.0f;
    // A random phase from -3 to 3 stays inside the -pi to pi range of controlTick and keeps the
    // vibrato of a chord's notes from moving in step.
    v.vibratoPhase = float(platform::random15()) * 0.00018311106f - 3.0f;
    v.random.seed(unsigned(platform::random15()));
    v.noiseCoefficient = m_noiseCoefficient;
    v.nasalCoefficient = kNasalScale * m_invSampleRate;
    v.level = 0.0f;
    // The gap to the target shrinks by a factor of e in about 10 ms, 441 frames at 44,100 Hz.
    v.levelCoefficient = kAttackScale * m_invSampleRate;
    v.countdown = 1;
}

// Aims a voice at a key but leaves its oscillator, filters and current level alone, which is what
// makes a retarget legato. The level target is set here and not in refresh, so a VelLevel change
// waits for the next note. Key 72 at octave -1 gives 0 semitones and, at 44,100 Hz, f0 = 261.63 /
// 44100 = 0.00593.
void VocalCords::setNote(T8Voice* voice, int key, int velocity)
{
    VocalCordsVoice& v = stateOf(voice);
    voice->key = key;
    v.semitones = float(key - 60 + 12 * m_octave);
    v.velocityFactor = float(velocity * velocity) * kVelocitySquaredScale;
    v.f0 = std::exp(v.semitones * kLogSemitone) * kMiddleC * m_invSampleRate;
    v.levelTarget = levelTargetFor(v.velocityFactor);
    // A count that differs from the current one forces a refresh, which needs the new key and
    // velocity for the brightness.
    v.seenChange = m_changeCount - 1;
}

void VocalCords::retarget(T8Voice* voice, int key, int velocity)
{
    setNote(voice, key, velocity);
    voice->state = kRetriggered;
}

// Fades by 1 percent of the remaining level per frame at any sample rate. The state check lets the
// pitch drop by the scoop once, however often a release is repeated.
void VocalCords::hardRelease(T8Voice* voice)
{
    VocalCordsVoice& v = stateOf(voice);
    if (voice->state != kReleasing)
        v.f0 *= m_scoop;
    voice->state = kReleasing;
    v.levelCoefficient = kHardRelease;
    v.levelTarget = 0.0f;
}

// Keeps the voice's levelCoefficient, so a note fresh from startNote fades at the speed it rose.
void VocalCords::softRelease(T8Voice* voice)
{
    VocalCordsVoice& v = stateOf(voice);
    if (voice->state != kReleasing)
        v.f0 *= m_scoop;
    voice->state = kReleasing;
    v.levelTarget = 0.0f;
}

// The order of the tests matters: a kill beats the pedal, and the pedal beats the return to an
// older held key. In mono mode, letting go of a key that is not sounding matches no voice and just
// leaves the stack; with 60 and then 64 held, releasing 64 slides back to 60.
void VocalCords::noteOff(int key, bool hard)
{
    const NoteStack::Entry* top = m_stack.release(key);
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        if (voice->key != key || voice->state == kReleasing)
            continue;
        if (hard)
            hardRelease(voice);
        else if (m_pedal)
            voice->state = kSustained;
        else if (m_mono && top)
            retarget(voice, top->key() & 0x7F, top->bytes[2] & 0x7F);
        else
            softRelease(voice);
    }
}

void VocalCords::setPedal(bool down)
{
    const bool wasDown = m_pedal;
    m_pedal = down;
    if (wasDown && !down)
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
            if (voice->state == kSustained)
                hardRelease(voice);
}

void VocalCords::refresh(VocalCordsVoice& v)
{
    v.seenChange = m_changeCount;
    v.bodyCoefficient = m_bodyCoefficient;
    v.nose = m_nose;
    v.breath = m_breath;
    v.buzz = m_buzz;
    v.vibratoIncrement = m_vibIncrement;
    v.jitter = m_jitter;
    v.vibratoDepth = m_vibDepth + (m_vibAT - m_vibDepth) * m_aftertouch;
    // The corner is a multiple of f0, held at half of f0 or above. With default knobs on middle C,
    // velocity 127 gives exp(1) = 2.72 times f0; velocity 64 has a factor of 0.254, so exp(1 -
    // 2.24) = 0.29 is raised to 0.5.
    const float m =
        std::max(std::exp(m_bright + m_keyBright * v.semitones + m_velBright * (v.velocityFactor - 1.0f)), 0.5f) * v.f0;
    v.brightTarget = m >= 0.5f ? 0.929f : onePoleCoefficient(m);
    // Zero marks a voice that has not rendered yet: it starts at its target instead of opening up
    // from dull.
    if (v.brightCoefficient == 0.0f)
        v.brightCoefficient = v.brightTarget;
}

void VocalCords::controlTick(VocalCordsVoice& v, float f)
{
    const float r = float(v.random.next());
    v.vibratoPhase += v.vibratoIncrement;
    if (v.vibratoPhase > kPi)
        v.vibratoPhase -= 2.0f * kPi;
    const float jitter = f * v.jitter * (r * kInvRand - 0.5f);
    const float p = v.vibratoPhase;
    const float vibrato = (p - 0.101324f * p * p * p) * f * v.vibratoDepth;
    const float x = f + jitter + vibrato;
    const float g = v.vibratoIncrement;
    // A second-order follower: p1 is the speed and p2 the smoothed pitch. The damping of 0.7 is
    // light, so p2 swings past a new pitch before it settles.
    v.p1 += g * (x - 0.7f * v.p1 - v.p2);
    v.p2 += g * v.p1;
    v.brightCoefficient += g * (v.brightTarget - v.brightCoefficient);
}

bool VocalCords::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    VocalCordsVoice& v = stateOf(voice);
    if (v.seenChange != m_changeCount)
        refresh(v);
    if (m_pitchFactor == 0.0f) {
        // No pitch yet: silent, but the level still moves so a release ends.
        for (int i = 0; i < frames; ++i)
            v.level += (v.levelTarget - v.level) * v.levelCoefficient;
    } else {
        const float f = m_pitchFactor * v.f0;
        for (int i = 0; i < frames; ++i) {
            if (--v.countdown <= 0) {
                v.countdown = kControlTick;
                controlTick(v, f);
            }
            // The smoothed pitch undershoots below 0 after a falling legato
            // jump and passes the Nyquist frequency for high notes at low
            // rates: either would turn the ramp's leak into growth.
            const float step = belowNyquist(v.p2);
            float impulse = 0.0f;
            if (step > 0.0f) {
                v.period -= step;
                if (v.period < 0.0f) {
                    // How long ago, in frames, the phase crossed 0: from 0.002 with a step of
                    // 0.006 it lands at -0.004, giving 0.67, and the next period starts at 0.996.
                    const float position = std::min(-(v.period / step), 0.999f);
                    addBandLimitedImpulse(&v.ring, position, 1.0f);
                    v.period = std::max(v.period + 1.0f, 0.0f);
                }
            }
            impulse = v.ring.samples[v.ring.head];
            v.ring.samples[v.ring.head] = 0.0f;
            v.ring.head = (v.ring.head + 1) & 15;

            // Subtracting step removes the mean of one unit pulse per period, so the sum does not
            // drift. The leak scales with step too, which keeps the ramp's shape alike across
            // pitches.
            v.ramp += (impulse - step) - step * v.ramp;
            v.bright += (v.ramp - v.bright) * v.brightCoefficient;

            // Buzz joins the breath in the last quarter of the period, just before the pulse.
            const float amount = v.period < 0.25f ? v.breath + v.buzz : v.breath;
            const float noise = float(v.random.next()) * amount;
            // One filter does two jobs: it low-passes noise minus tone, so noise minus its output
            // leaves high-passed noise plus low-passed tone.
            v.noiseLow += (noise - v.bright - v.noiseLow) * v.noiseCoefficient;
            const float mixed = noise - v.noiseLow;

            const float nasalIn = v.bright + v.previousBright;
            v.previousBright = v.bright;
            v.nasalLow += v.nasalCoefficient * v.nasalBand;
            v.nasalBand += v.nasalCoefficient * (nasalIn - v.nasalLow - v.nasalBand);

            const float y = v.nasalBand * v.nose + mixed;
            const float out = y - v.body;
            v.body += out * v.bodyCoefficient;

            left[i] += out * v.level;
            right[i] += out * v.level;
            v.level += (v.levelTarget - v.level) * v.levelCoefficient;
        }
    }
    // The state is a whole number and the level stays near 0.5 at most, so the state outweighs the
    // level in this sum.
    voice->level = float(voice->state) + v.level;
    voice->reportLevel = voice->level;
    // The target is included so that a new note, still at level 0, is not taken for a finished
    // one.
    return v.level + v.levelTarget > kSilent;
}

} // namespace Nox::T8
