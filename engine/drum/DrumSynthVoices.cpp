// The drum synthesizer's voices: note handling, the level envelopes around
// the layers, the render cache and its background recording, and the kick
// layer.
#include "engine/drum/DrumSynthKickFrames.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <xmmintrin.h>

namespace Nox::T8 {

namespace {

// Per-layer level below which a layer is silent.
constexpr float kThreshold[DrumSynth::kLayers] = {1e-4f, 1e-4f, 5e-5f, 5e-5f, 5e-5f,
                                                  5e-5f, 5e-5f, 5e-5f, 5e-5f, 1e-4f};
// At a slice end, endSlice moves a layer that has fallen below this level to the quicker
// m_fastFade decay, so that a long inaudible tail does not keep the voice alive. Sample layers 1
// and 3 are compared with their own kThreshold instead.
constexpr float kFastFadeBelow = 1e-3f;
// Factor per frame for a released replay: from 1 to the 1e-6 at which endSlice finishes it takes
// about 1375 frames, or 29 ms at 48 kHz.
constexpr float kReleaseDecay = 0.99f;
// The quicker factor, for stopped voices: a replay reaches 1e-6 after about 270 frames, under 6 ms
// at 48 kHz.
constexpr float kStopDecay = 0.95f;
constexpr int kNoiseGrainMode[2] = {79 + 29, 144 + 29};
constexpr int kEnvRand = 1;

// Fraction of the remaining distance an exponential approach covers in one period. The rate is
// exp(8.16 - 9.21 k) per second, so a larger k is slower: about 3498 per second at k = 0, which at
// 48 kHz gives 0.070, and about 0.35 per second at k = 1.
double smoothingCoefficient(double k, double period)
{
    return 1.0 - std::exp(-std::exp(8.16 - k * 9.21) * period);
}

float rateFactor(float a, float b, float x, float sampleRate)
{
    return float(std::exp(-0.3 * std::exp(double(a) - double(b) * double(x)) / double(sampleRate)));
}

// to[i] += from[i] (times gain when scaled), four at a time.
void mixInto(float* to, const float* from, float gain, bool scaled, int n)
{
    const __m128 g = _mm_set1_ps(gain);
    int i = 0;
    // The loads and stores are unaligned ones because the pointers may start anywhere: process
    // adds an offset to the host's buffers and slices begin in mid-block. The loop after this one
    // takes the last 0 to 3 frames; of 10 frames, 8 go here and 2 there.
    for (; i + 4 <= n; i += 4) {
        const __m128 x = scaled ? _mm_mul_ps(_mm_loadu_ps(from + i), g) : _mm_loadu_ps(from + i);
        _mm_storeu_ps(to + i, _mm_add_ps(_mm_loadu_ps(to + i), x));
    }
    for (; i < n; ++i)
        to[i] += scaled ? from[i] * gain : from[i];
}

} // namespace

// ---------------------------------------------------------------------------
// Settings

float DrumSynth::plainOf(int index, float x)
{
    const vxParameterInfo* r = getParameterInfo(index);
    // Without a described type the normalized value passes through unchanged.
    return r && r->type ? r->type->toPlain(x) : x;
}

// Turns one normalized parameter into the value the kick uses, numbered by its distance from the
// layer's on switch. The results go to m_kick, which startKick copies into the voice, so a kick
// already sounding keeps the settings it began with. The decay and sweep values depend on
// m_sampleRate and have to be worked out again when it changes.
void DrumSynth::applyKick(int index, float x)
{
    DrumKickSettings& k = m_kick;
    const double period = 1.0 / double(m_sampleRate);
    switch (index - kOnSwitch[kKick]) {
    case 1: k.level = x * x; break;
    case 2: k.hold = plainOf(index, x) * 0.001f; break;
    case 3: k.decay = rateFactor(4.95f, 4.4f, x, m_sampleRate); break;
    case 4: k.click = x; break;
    case 5: k.endFrequency = plainOf(index, x); break;
    case 6: k.startFrequency = plainOf(index, x); break;
    case 7: {
        // The sweep time, x, gives 1 - a * a from 0 to 0.6636, and an exponent between 1 and 2
        // stretches that by 1 to 1.7. At x = 1 the approach runs at about 7.75 per second with
        // exponent 1 and at about 0.11 with exponent 2.
        const double a = 1.0 - 0.42 * double(x);
        const double e = double(k.sweepExponent);
        k.sweepCoefficient = float(smoothingCoefficient((1.0 - a * a) * ((e - 1.0) * 0.7 + 1.0), period));
        break;
    }
    case 8:
        // The coefficient of case 7 is built from this exponent, so the exponent is set first and
        // the parameter before this one is then applied again from its stored value.
        k.sweepExponent = x * x + 1.0f;
        applyKick(index - 1, getParameter(index - 1));
        break;
    case 9: k.attack = x * x; break;
    case 10: k.punch = x * x; break;
    case 11: k.rumble = 1.8f * x; break;
    case 12: k.drive = 0.9f * x; break;
    case 13: k.plainDrive = !switchedOn(x); break;
    case 14: k.harm2 = x * x; break;
    case 15: k.harmonicsTrack = switchedOn(x); break;
    case 16: k.harmonicDecay = rateFactor(4.4f, 3.85f, x, m_sampleRate); break;
    // 17 to 22, the click noise, and 26, 27 change nothing.
    case 23: k.harm3 = x * x; break;
    case 24: k.rumbleFadeMs = 100.0f * x; break;
    case 25: k.startBlendMs = 50.0f * x; break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Events

bool DrumSynth::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return true;
    // A step event is told by its whole first byte and the MIDI messages by the upper four bits,
    // which leaves the channel out. In both forms velocity 0 means note-off.
    const int kind = event[0] & 0xF0;
    if (event[0] == kEventStep) {
        if (event[2] == 0) {
            noteOff(event[1]);
            return true;
        }
        float gain = 1.0f;
        // Copied bytewise because the event is a plain byte pointer, with no promise that offset
        // 12 is aligned for a float.
        std::memcpy(&gain, event + 12, sizeof gain);
        noteOn(event[1], event[2], gain);
    } else if (kind == 0x80 || (kind == 0x90 && event[2] == 0)) {
        noteOff(event[1]);
    } else if (kind == 0x90) {
        // A plain MIDI note-on, as a part driven without its patch gets it.
        noteOn(event[1], event[2], 1.0f);
    } else if (kind == 0xB0 && (event[1] == 120 || event[1] == 123)) {
        // Controllers 120 (all sound off) and 123 (all notes off) are treated alike: both give
        // every voice the short stop fade.
        stopAll();
    }
    return true;
}

bool DrumSynth::cacheable() const
{
    // A recording can stand in for later hits only if they would sound the same apart from their
    // gain. Velocity as such is no obstacle, since the cache is written without the velocity gain
    // and a replay applies its own; a velocity-driven macro is, because it changes the settings
    // from note to note.
    if (m_layerOn[kNineKick] || m_velo2Target != 0 || m_cacheCapacity <= 0)
        return false;
    const int noise[2] = {kNoise1, kNoise2};
    for (int n = 0; n < 2; ++n)
        if (m_layerOn[noise[n]] && choiceOf(kNoiseGrainMode[n], const_cast<DrumSynth*>(this)->getParameter(kNoiseGrainMode[n])) == kEnvRand)
            return false;
    return true;
}

// These are the layers whose start functions take the pitch ratio. With just noise and sample
// layers on, one recording serves every note.
bool DrumSynth::pitchedLayerOn() const
{
    return m_layerOn[kKick] || m_layerOn[kNineKick] || m_layerOn[kTone1] || m_layerOn[kTone2] || m_layerOn[kRing];
}

// Moves an unfinished live recording to the background, so that the cache still gets the whole hit
// although the audible voice is cut short. Call it before releaseVoice, which overwrites the
// decays and holds that the copy needs in their original state.
void DrumSynth::handOver(DrumSynthVoiceState& v)
{
    if (!m_preRenderState)
        return;
    // The background recording may overtake a replay still fading out
    // (at most about 30 ms after the note that started the recording):
    // such a replay ends here, before idle writes where it reads.
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (stateOf(voice)->mode == 3)
            stateOf(voice)->finished = 1;
    *m_preRenderState = v;
    m_preRenderState->mode = 2;
    m_liveRecording = false;
    // Published last, with release order: preRender takes the pointer with acquire order and so
    // sees the finished copy, already in mode 2.
    m_preRender.store(m_preRenderState, std::memory_order_release);
}

// Starts a hit in a fixed order: earlier voices are let go, velocity moves its macro, a held
// nine-kick may take the note as a glide, and what remains is replayed from the cache, recorded
// while it plays, or just played. The macro has to come before the cache test and startVoice, as
// both depend on the settings it changes.
void DrumSynth::noteOn(int note, int velocity, float gain)
{
    const bool glideOn = !m_glideOff;
    const bool nineKick = m_layerOn[kNineKick] != 0;
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        DrumSynthVoiceState& v = *stateOf(voice);
        if (v.mode == 0 && !backgroundRecording() && !m_cacheValid.load(std::memory_order_acquire))
            handOver(v);
        // A held nine-kick is spared the release here because the glide further down needs it
        // still sounding.
        const bool mayGlide = nineKick && v.held && glideOn && currentInstrument() == 0;
        if (!mayGlide)
            releaseVoice(v, voice, true);
    }

    if (m_velo2Target > 0) {
        const float r = float(velocity) / 127.0f;
        // Velocity pivots at 0.8 of full scale: 127 gives +1, about 102 gives 0 and the lowest
        // velocities approach -1. At velocity 64, o is about -0.37; with depth 0.5 and the macro
        // stored at 0.5 the position becomes about 0.315. The sum is then limited to 0 to 1.
        const float o = r >= 0.8f ? (r - 0.8f) * 5.0f : -(0.8f - r) * 1.25f;
        const int m = m_velo2Target - 1;
        float position = o * m_velo2Depth + getParameter(kMacro1 + m);
        position = position > 0.0f ? std::min(position, 1.0f) : 0.0f;
        // The module's own settings only: the stored macro stays.
        const bool direct = m_directWrites;
        m_directWrites = true;
        applyMacro(m, position);
        m_directWrites = direct;
    }

    // Note 48 plays at the set pitch and the range is two octaves either way, so the ratio stays
    // between about 0.25 and 4. Note 60 gives 12 semitones and a ratio of 2; note 90 is treated as
    // 72.
    const int semitones = std::clamp(note - 48, -24, 24);
    const float ratio = std::pow(1.0594631f, float(semitones));
    // The recording holds the pitch of the hit it was made from, so another pitch makes it stale.
    if (pitchedLayerOn() && semitones != m_lastSemitones)
        m_dirty.store(true, std::memory_order_release);

    // Legato: a held nine-kick glides to the new note. Without a held voice
    // the note plays, or releasing the first note would leave every later
    // note silent while the released one still sounds.
    if (voices() && nineKick && glideOn) {
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
            DrumSynthVoiceState& v = *stateOf(voice);
            // The first held live voice takes the new pitch target and no new voice is started, so
            // its envelopes run on without a new attack.
            if (v.held && v.mode == 1) {
                v.glideNote = note;
                v.nineKick.glideTarget = ratio * m_nineKick.baseFrequency;
                v.nineKick.glideFactor = m_glideCoefficient;
                m_lastHeldNote = note;
                return;
            }
        }
    }
    if (m_lastHeldNote >= 0 && nineKick && glideOn)
        return;
    if (nineKick)
        m_lastHeldNote = note;
    m_lastSemitones = semitones;

    // All three conditions matter: something has been recorded, no change has made it stale, and
    // the recording ran to the end of its hit.
    if (m_recordLength.load(std::memory_order_acquire) > 0 && !m_dirty.load(std::memory_order_acquire) &&
        m_cacheValid.load(std::memory_order_acquire)) {
        startVoice(note, velocity, gain, 3, ratio);
        return;
    }
    // Recording voices append at the shared m_recordLength, so there may be just one writer: a
    // voice still recording goes on as a plain live one before another recording begins.
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (stateOf(voice)->mode == 0)
            stateOf(voice)->mode = 1;
    // While the background recording still writes to the cache, a new hit cannot record as well
    // and plays live.
    if (cacheable() && !backgroundRecording()) {
        if (startVoice(note, velocity, gain, 0, ratio)) {
            // The flags change only once a voice was obtained, so a failed start leaves them as
            // they were. From here the cache counts as invalid until process sees the recording
            // end.
            m_dirty.store(false, std::memory_order_release);
            m_cacheValid.store(false, std::memory_order_release);
            m_recording.store(true, std::memory_order_release);
            m_liveRecording = true;
        }
    } else {
        startVoice(note, velocity, gain, 1, ratio);
    }
}

void DrumSynth::noteOff(int note)
{
    // With no voice left the note may still be remembered as held, and must be forgotten for later
    // nine-kick notes to start.
    if (!voices()) {
        if (m_lastHeldNote == note)
            m_lastHeldNote = -1;
        return;
    }
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        DrumSynthVoiceState& v = *stateOf(voice);
        // Oneshot hits ring on after their note-off; for them only the held marks below are
        // cleared.
        if (!m_oneshot && v.note == note) {
            if (v.mode == 0 && !backgroundRecording() && !m_cacheValid.load(std::memory_order_acquire))
                handOver(v);
            releaseVoice(v, voice, false);
            m_lastHeldNote = -1;
        }
        // The note a voice began with and the one it has glided to both end the hold, after which
        // no new note glides this voice.
        if (v.note == note || v.glideNote == note) {
            v.held = 0;
            m_lastHeldNote = -1;
        }
    }
}

void DrumSynth::stopAll()
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        stopVoice(*stateOf(voice), voice);
}

void DrumSynth::freeVoice(T8Voice* voice, float* report)
{
    if (!voice)
        return;
    // Level and age are read before the voice is stopped. The voice stays in the list for its
    // short fade, and process returns it once it has finished.
    if (report) {
        report[0] = voice->getLevel();
        report[1] = voice->getAge();
    }
    if (voice->owner == this && stateOf(voice))
        stopVoice(*stateOf(voice), voice);
}

void DrumSynth::returnVoice(T8Voice* voice)
{
    // The layer state comes from a pool of its own and goes back first, while the link in the
    // voice record is still valid. Clearing the link keeps the record from pointing at a state
    // another voice may acquire.
    if (voice && voice->owner == this) {
        m_voiceStates.release(stateOf(voice));
        voice->stateAs<DrumSynthVoiceLink>().state = nullptr;
    }
    T8VoiceUser::returnVoice(voice);
}

// ---------------------------------------------------------------------------
// Voice life

T8Voice* DrumSynth::startVoice(int note, int velocity, float gain, int mode, float ratio)
{
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return nullptr;
    DrumSynthVoiceState* state = m_voiceStates.acquire();
    if (!state) {
        // No layer state is attached yet, so the base class's returnVoice is called directly,
        // after the voice is taken off the list.
        removeFromUserList(voice);
        T8VoiceUser::returnVoice(voice);
        return nullptr;
    }
    voice->startState<DrumSynthVoiceLink>().state = state;
    voice->key = note;
    voice->level = 1.0f + float(priorityOffset());
    voice->reportLevel = 1.0f;
    DrumSynthVoiceState& v = *state;
    v.held = 1;
    v.glideNote = -1;
    v.mode = mode;
    v.replayGain = v.replayDecay = 1.0f;
    voice->state = T8Voice::kStateStarted;
    v.note = note;
    const float vf = float(velocity);
    // Velocity counts by its square, scaled so that 100 gives 1. At full sensitivity 127 gives
    // 1.61 and 64 gives 0.41; at sensitivity 0.5, 64 gives 0.70; at 0 velocity has no effect.
    v.velocityGain = (vf * vf * m_velocitySensitivity * 0.0001f + (1.0f - m_velocitySensitivity)) * gain * m_volumeGain;
    // A replay reads nothing but the cache and skips the layer setup below. Its length is fixed
    // now, because a later recording sets m_recordLength back to 0 while this voice may still be
    // reading.
    if (mode == 3) {
        v.replayPosition = 0;
        v.replayLength = m_recordLength.load(std::memory_order_acquire);
        return voice;
    }
    if (mode == 0)
        m_recordLength.store(0, std::memory_order_release);
    v.time = 0.0f;
    const bool samples = samplesLoaded();
    for (int l = 0; l < kLayers; ++l) {
        // Until the samples are loaded, the two tones are the only layers that can sound.
        v.on[l] = m_layerOn[l] && (samples || l == kTone1 || l == kTone2) ? 1 : 0;
        v.fastFade[l] = 0;
        v.level[l] = v.decay[l] = v.hold[l] = 0.0f;
    }
    if (v.on[kKick]) {
        v.level[kKick] = 1.0f;
        v.decay[kKick] = m_kick.decay;
        v.hold[kKick] = m_kick.hold;
        startKick(v, ratio);
    }
    if (v.on[kNineKick]) {
        v.level[kNineKick] = 1.0f;
        v.decay[kNineKick] = m_nineKick.decay;
        v.hold[kNineKick] = m_nineKick.hold;
        startNineKick(v.nineKick, ratio);
    }
    for (int t = 0; t < 2; ++t) {
        const int l = t == 0 ? kTone1 : kTone2;
        v.release[l] = m_tone[t].release;
        if (v.on[l]) {
            v.level[l] = 1.0f;
            v.decay[l] = m_tone[t].decay;
            v.hold[l] = m_tone[t].hold;
            startTone(v.tone[t], t, ratio);
        }
        const int n = t == 0 ? kNoise1 : kNoise2;
        v.release[n] = m_noiseLayer[t].release;
        // A layer whose source names nothing stays off.
        if (v.on[n] && !startNoise(v.noise[t], t))
            v.on[n] = 0;
        if (v.on[n]) {
            v.level[n] = 1.0f;
            v.decay[n] = m_noiseLayer[t].decay;
            v.hold[n] = m_noiseLayer[t].hold;
        }
    }
    for (int s = 0; s < 3; ++s) {
        const int l = kSample1 + s;
        v.release[l] = m_sampleLayer[s].release;
        v.holdDecay[s] = 0.0f;
        if (v.on[l] && !startSample(v.sample[s], s))
            v.on[l] = 0;
        if (v.on[l]) {
            v.level[l] = 1.0f;
            v.decay[l] = m_sampleLayer[s].decay;
            v.hold[l] = m_sampleLayer[s].hold;
            v.holdDecay[s] = m_sampleLayer[s].holdDecay;
        }
    }
    v.ringEnvelope = 1.0f;
    v.ringStep = m_ring.linearStep;
    if (v.on[kRing]) {
        v.level[kRing] = 1.0f;
        // The ring's level stays at 1 until a release or fade; its own decline is in ringEnvelope,
        // and the two are multiplied wherever the layer is judged.
        v.decay[kRing] = 1.0f;
        startRing(v.ring, ratio);
    }
    return voice;
}

void DrumSynth::releaseVoice(DrumSynthVoiceState& v, T8Voice* base, bool hard)
{
    // A released hit no longer sounds like the full one, so it stops writing to the cache. Callers
    // that want the recording completed call handOver first.
    if (v.mode == 0)
        v.mode = 1;
    // Marking every layer as already fading keeps endSlice from replacing the decays set here with
    // m_fastFade.
    std::fill(std::begin(v.fastFade), std::end(v.fastFade), std::uint8_t(1));
    base->state = 1;
    v.replayGain = 1.0f;
    v.replayDecay = kReleaseDecay;
    v.decay[kKick] = v.decay[kNineKick] = v.decay[kRing] = kReleaseDecay;
    // A smaller factor fades faster, so min lets a release shorten a layer's decay but not
    // lengthen it. A hard release, used when a new note arrives, cuts the tones at 0.99 regardless
    // of their settings.
    for (int l : {kTone1, kTone2})
        v.decay[l] = hard ? kReleaseDecay : std::min(v.decay[l], v.release[l]);
    for (int l : {kNoise1, kNoise2, kSample1, kSample2, kSample3})
        v.decay[l] = std::min(v.decay[l], v.release[l]);
    std::fill(std::begin(v.hold), std::end(v.hold), 0.0f);
}

// Cuts every layer and a replay at the same 0.95 per frame, whatever their release settings. The
// voice remains in the list until process finds it finished.
void DrumSynth::stopVoice(DrumSynthVoiceState& v, T8Voice* base)
{
    std::fill(std::begin(v.fastFade), std::end(v.fastFade), std::uint8_t(1));
    base->state = 0;
    v.replayGain = 1.0f;
    v.replayDecay = kStopDecay;
    std::fill(std::begin(v.decay), std::end(v.decay), kStopDecay);
    std::fill(std::begin(v.hold), std::end(v.hold), 0.0f);
}

// ---------------------------------------------------------------------------
// Rendering

bool DrumSynth::renderVoice(DrumSynthVoiceState& v, float* left, float* right, int frames)
{
    int done = 0;
    while (done < frames && !v.finished) {
        // Tested at slice starts only, which is enough: a slice adds at most kSlice frames, so
        // room for a whole one means no write passes the cache's end.
        if (v.slicePosition == 0 && (v.mode == 0 || v.mode == 2) &&
            m_recordLength.load(std::memory_order_relaxed) + kSlice >= m_cacheCapacity) {
            // Ten seconds recorded: the hit ends silently.
            std::fill(std::begin(v.level), std::end(v.level), 0.0f);
            v.finished = 1;
            break;
        }
        // Host blocks are cut at slice borders, and a slice left unfinished continues in the next
        // call. Thresholds and fades in endSlice therefore fall on the same frames of a hit for
        // any block size, which also makes live and background recording agree.
        const int n = std::min(frames - done, kSlice - v.slicePosition);
        renderSlice(v, left ? left + done : nullptr, right ? right + done : nullptr, n);
        v.slicePosition += n;
        done += n;
        if (v.slicePosition == kSlice) {
            v.slicePosition = 0;
            endSlice(v, kSlice);
        }
    }
    return v.finished != 0;
}

void DrumSynth::renderSlice(DrumSynthVoiceState& v, float* left, float* right, int frames)
{
    // Both outputs are written unchecked here. That holds because the background recorder, which
    // passes null outputs, gets its state from handOver in mode 2.
    if (v.mode == 3) {
        const float* cl = m_cache[0].get();
        const float* cr = m_cache[1].get();
        // A new live recording rewrites the cache from its start, behind
        // this voice: it reads on to its own end.
        const int length = v.replayLength;
        for (int i = 0; i < frames; ++i) {
            if (v.replayPosition >= length) {
                v.finished = 1;
                return;
            }
            // replayDecay is 1 until the voice is released or stopped, so an undisturbed replay
            // keeps its gain and ends with the recording.
            const float g = v.replayGain * v.velocityGain;
            left[i] += g * cl[v.replayPosition];
            right[i] += g * cr[v.replayPosition];
            ++v.replayPosition;
            v.replayGain *= v.replayDecay;
        }
        return;
    }

    // Mode 0 records and plays, 1 only plays, 2 only records and 3, handled above, replays the
    // cache.
    const bool record = v.mode == 0 || v.mode == 2;
    const bool play = (v.mode == 0 || v.mode == 1) && left && right;
    float* cl = nullptr;
    float* cr = nullptr;
    if (record) {
        const int at = m_recordLength.load(std::memory_order_relaxed);
        cl = m_cache[0].get() + at;
        cr = m_cache[1].get() + at;
        // The layers add into the cache, so the slice's stretch is cleared of any earlier
        // recording first.
        std::fill(cl, cl + frames, 0.0f);
        std::fill(cr, cr + frames, 0.0f);
    }
    const float gain = v.velocityGain;

    // Levels under their thresholds became 0 at the last slice end; within
    // a slice a layer runs to its end whatever the host's blocks.
    if (v.slicePosition == 0) {
        for (int l = 0; l < kLayers; ++l)
            v.active[l] = v.on[l] && v.level[l] > 0.0f && (l != kRing || v.ringEnvelope > 0.0f) ? 1 : 0;
    }
    // Every layer adds its slice to the recording and, times the velocity
    // gain, to the outputs, four frames at a time: the same sums per frame.
    const auto mix = [&](const float* l, const float* r) {
        if (record) {
            mixInto(cl, l, 1.0f, false, frames);
            mixInto(cr, r, 1.0f, false, frames);
        }
        if (play) {
            mixInto(left, l, gain, true, frames);
            mixInto(right, r, gain, true, frames);
        }
    };
    const auto monoLayer = [&](int layer, const float* samples) {
        // Works on a copy of the layer's level; without the store after the loop the next slice
        // would begin again from the old level.
        DrumLayerLevel envelope(v, layer, m_samplePeriod);
        float leveled[kSlice];
        for (int i = 0; i < frames; ++i)
            leveled[i] = samples[i] * envelope.next(i);
        envelope.store(v, layer);
        mix(leveled, leveled);
    };
    // The kick and nine-kick are mono: one sample to both channels.
    const float rate = m_sampleRate;
    const float period = m_samplePeriod;
    float samples[kSlice];
    if (v.active[kKick]) {
        DrumKickState& k = v.kick;
        if (v.slicePosition == 0) {
            // Phases are brought back into one cycle at slice starts and not per call, so that the
            // rounding does not depend on how the host divides its blocks.
            k.fundamental.wrap();
            k.harmonics.wrap();
        }
        kickSlice(k, rate, period, samples, frames);
        monoLayer(kKick, samples);
    }
    if (v.active[kNineKick]) {
        DrumNineKickState& k = v.nineKick;
        if (v.slicePosition == 0)
            k.phase -= std::floor(k.phase);
        if (k.s.nine)
            nineKindSlice(k, rate, period, samples, frames);
        else
            layerSlice(k, samples, frames, [&](DrumNineKickState& state) { return nineKickFrame(state, rate, period); });
        monoLayer(kNineKick, samples);
    }

    // The stereo layers write a slice of their own, then it is mixed.
    float sliceLeft[kSlice];
    float sliceRight[kSlice];
    const auto sounding = [&](int layer) { return v.active[layer] != 0; };

    for (int tone = 0; tone < 2; ++tone) {
        const int layer = tone == 0 ? kTone1 : kTone2;
        if (sounding(layer)) {
            DrumLayerLevel envelope(v, layer, m_samplePeriod);
            for (int i = 0; i < frames; ++i)
                toneFrame(v.tone[tone], envelope.next(i), sliceLeft[i], sliceRight[i]);
            envelope.store(v, layer);
            mix(sliceLeft, sliceRight);
        }
        const int noise = tone == 0 ? kNoise1 : kNoise2;
        if (sounding(noise)) {
            noiseSlice(v, tone, sliceLeft, sliceRight, frames);
            mix(sliceLeft, sliceRight);
        }
    }
    for (int s = 0; s < 3; ++s) {
        if (sounding(kSample1 + s)) {
            sampleSlice(v, s, sliceLeft, sliceRight, frames);
            mix(sliceLeft, sliceRight);
        }
    }
    if (sounding(kRing)) {
        // Mono: the same to both channels.
        ringSlice(v, sliceLeft, frames);
        mix(sliceLeft, sliceLeft);
    }

    if (record)
        m_recordLength.store(m_recordLength.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

void DrumSynth::endSlice(DrumSynthVoiceState& v, int frames)
{
    if (v.mode == 3) {
        // Written as a negated comparison so that a gain that is not a number ends the voice too.
        if (!(v.replayGain > 1e-6f))
            v.finished = 1;
        return;
    }
    v.time += float(frames) * m_samplePeriod;
    if (v.on[kTone1])
        endToneSlice(v.tone[0]);
    if (v.on[kTone2])
        endToneSlice(v.tone[1]);
    bool sounding = false;
    for (int l = 0; l < kLayers; ++l) {
        float& level = v.level[l];
        if (l == kRing) {
            if (level * v.ringEnvelope < kThreshold[l])
                level = v.ringEnvelope = 0.0f;
        } else if (level < kThreshold[l]) {
            level = 0.0f;
        }
        const float heard = l == kRing ? level * v.ringEnvelope : level;
        // Most layers get the quick fade between 1e-3 and their threshold: a kick at 8e-4 fades by
        // m_fastFade until it falls under 1e-4 and becomes 0. Sample layers 1 and 3 are already 0
        // when they get below their limit, so they keep their own decay to the end.
        const float fadeBelow = l == kSample1 || l == kSample3 ? kThreshold[l] : kFastFadeBelow;
        if (!v.fastFade[l] && heard < fadeBelow) {
            v.decay[l] = m_fastFade;
            v.fastFade[l] = 1;
        }
        if (heard > kThreshold[l])
            sounding = true;
    }
    if (!sounding)
        v.finished = 1;
}

void DrumSynth::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    // A recording is complete when its writer has gone: for a live one, when no voice is left; for
    // one handed over, when preRender has cleared its pointer. Only then may noteOn replay the
    // cache.
    if (m_recording.load(std::memory_order_acquire) &&
        ((!voices() && m_liveRecording) || (!backgroundRecording() && !m_liveRecording))) {
        m_cacheValid.store(true, std::memory_order_release);
        m_recording.store(false, std::memory_order_release);
    }
    if (!voices() || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    // Parts add into the patch's buffers: only the first to render clears them.
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    // Without flags nothing is cleared and the voices add to whatever the buffers hold.
    if (flags && (*flags & kProcessNoOutput)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
    if (flags)
        *flags &= ~(2u | unsigned(kProcessNoOutput));
    for (T8Voice* voice = voices(); voice;) {
        // Fetched before rendering, since a finished voice is unlinked and returned within the
        // loop.
        T8Voice* next = voice->nextInUser;
        DrumSynthVoiceState& v = *stateOf(voice);
        const bool finished = renderVoice(v, left, right, frames);
        voice->level = (finished ? 0.0f : 1.0f) + float(priorityOffset());
        voice->reportLevel = finished ? 0.0f : 1.0f;
        if (finished) {
            removeFromUserList(voice);
            returnVoice(voice);
        }
        voice = next;
    }
}

// ---------------------------------------------------------------------------
// Background recording

void DrumSynth::preRender()
{
    // Advances the handed-over hit by a bounded number of frames per call, so a long hit takes
    // several calls. Clearing the pointer at the end is what tells process that the recording is
    // complete.
    DrumSynthVoiceState* v = m_preRender.load(std::memory_order_acquire);
    if (!v)
        return;
    for (int k = 0; k < kPreRenderSlices; ++k) {
        if (renderVoice(*v, nullptr, nullptr, kPreRenderFrames)) {
            m_preRender.store(nullptr, std::memory_order_release);
            return;
        }
    }
}

void DrumSynth::stopPreRender()
{
    // Non-audio side, with processing held off: what was recorded stays,
    // but it is no complete hit.
    m_preRender.store(nullptr, std::memory_order_release);
    m_recording.store(false, std::memory_order_release);
    m_cacheValid.store(false, std::memory_order_release);
    // With no length and no valid cache, the next note cannot replay and has to record afresh or
    // play live.
    m_recordLength.store(0, std::memory_order_release);
    m_liveRecording = false;
}

// ---------------------------------------------------------------------------
// Kick layer

void DrumSynth::startKick(DrumSynthVoiceState& v, float ratio)
{
    DrumKickState& k = v.kick;
    // The voice keeps its own copy of the settings, so edits made during the hit reach the next
    // one.
    k.s = m_kick;
    const DrumKickSettings& s = k.s;
    // Click moves the starting point within the cycle from 0.5 to 0.75, for both oscillators
    // alike.
    const float phase = 0.5f + 0.25f * s.click;
    k.fundamental.x = k.fundamental.y = k.fundamental.z = phase;
    k.harmonics.x = k.harmonics.y = k.harmonics.z = phase;
    int frames = 0;
    const std::int16_t* noise = noiseFrames(0, &frames, nullptr);
    k.rumbleNoise.start(noise, frames);
    k.rumbleEnvelope = 1.0f;
    k.drive = s.drive;
    k.harm2 = s.harm2;
    k.harm3 = s.harm3;
    k.blend = 1.0f;
    const float blendFrames = s.startBlendMs * 0.001f * m_sampleRate;
    // A blend of 50 ms at 48 kHz takes 2400 steps. Below one frame the step is 1, which ends the
    // blend at once and avoids dividing by zero.
    k.blendStep = blendFrames >= 1.0f ? 1.0f / blendFrames : 1.0f;
    k.increment = s.startFrequency * m_samplePeriod;
    // The note's ratio applies to the end frequency alone; the sweep starts from the same
    // frequency for every note. An end of 50 Hz becomes 100 Hz an octave up.
    k.endIncrement = ratio * s.endFrequency * m_samplePeriod;
    const float fadeFrames = s.rumbleFadeMs * 0.001f * m_sampleRate;
    // The rumble fades in from 0, over 4800 frames for 100 ms at 48 kHz; with no fade time it
    // starts at full strength.
    if (s.rumbleFadeMs > 0.0f && fadeFrames > 0.0f) {
        k.fade = 0.0f;
        k.fadeStep = 1.0f / fadeFrames;
    } else {
        k.fade = 1.0f;
        k.fadeStep = 0.0f;
    }
    k.lowFrequency = 0;
    k.weight = 1.0f;
    k.weightFrequency = -1.0f;
    k.restIncrement = -1.0f;
    k.restFrequency = 0.0f;
}


} // namespace Nox::T8
