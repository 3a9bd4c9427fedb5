/*
 * Plays a host audio input, or internal noise, through enveloped voices. Events reach handleEvent,
 * which starts, releases or bends voices. Each process call picks the input pointers, mixes the
 * direct signal into the output, then has renderVoice add every voice on top and meters the
 * result. Voices share the envelope settings, level, mode and pitch ratio held by the instrument,
 * and a change counter tells them when to refresh their own copies. Readings and the thru-off
 * request cross between callers through atomics, and prepare must run before process because it
 * allocates the scratch buffer.
 */
#include "engine/instruments/AudioInputSynth.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

using namespace small_instruments;

namespace {

vxParameterTypeInt pitchSteps("%+d", nullptr, -24, 48);
vxParameterTypeFloat fineCents("%+.0f", "cents", -100.0f, 100.0f);
vxParameterTypeInt polyphonySteps("%d", "voices", 1, 7);
vxParameterTypeString inputChoices("Stereo|Left|Right|Noise");
vxParameterTypeString modeChoices("Gate|Ring|Reso");
vxParameterTypeSquared holdTime("%.1f", "ms", 0.0f, 500.0f);

// Envelope, pitch and gain targets are recomputed once per this many samples; gains are
// interpolated in between.
constexpr int kControlTick = 32;
constexpr float kGainScale = 4.0f; // 4 v^2: unity at the middle
constexpr float kHoldScale = 0.35356f;
// Added to every voice input so that in silence the smoothing filter settles near this value
// instead of decaying through denormal numbers.
constexpr float kDenormalGuard = 1e-8f;
// ln(4.5e-5) is about -10, so 0.1 * ln(p) + 1 comes out near 0 at this floor. It also keeps log()
// away from zero.
constexpr float kMeterFloor = 4.5e-5f;
constexpr float kNoiseScale = 1.5259255e-05f; // rand() to 0 .. 0.5
constexpr float kHighPassHz = 125.0f;         // x invSampleRate: a pole near 20 Hz
constexpr float kPi = 3.14159265f;
// Stages below this one are still before release, which is what releaseVoice tests.
constexpr int kReleaseStage = 4;
constexpr int kFadeStage = 5;

} // namespace

// Thru and Level default to 0.5, which the 4 v^2 law turns into 4 * 0.25 = 1, so both start at
// unity gain.
const vxParameterInfo AudioInputSynth::kTable[kParameterCount] = {
    {kPitch, "Pitch", 0, 0.5f, "Pitch", &pitchSteps, nullptr, 0, nullptr},
    {kFine, "Fine", 0, 0.5f, "Fine Tune", &fineCents, nullptr, 0, nullptr},
    {kPolyphony, "Polyphony", 0, 0.44f, "Polyphony", &polyphonySteps, nullptr, 0, nullptr},
    {kInput, "Input", 0, 0.0f, "Input", &inputChoices, nullptr, vxParameterInfo::kStepped, nullptr},
    {kMode, "Mode", 0, 0.0f, "Mode", &modeChoices, nullptr, 0, nullptr},
    {kThru, "Thru", 0, 0.5f, "Thru", &vxTypes::dB12, nullptr, 0, nullptr},
    {kAttack, "Attack", 0, 0.0f, "Attack", &vxTypes::envelopeTime100, nullptr, 0, nullptr},
    {kHold, "Hold", 0, 0.1f, "Hold", &holdTime, nullptr, 0, nullptr},
    {kDecay, "Decay", 0, 0.5f, "Decay", &vxTypes::envelopeTime30, nullptr, 0, nullptr},
    {kSustain, "Sustain", 0, 1.0f, "Sustain", &vxTypes::percent, nullptr, 0, nullptr},
    {kRelease, "Release", 0, 0.1f, "Release", &vxTypes::envelopeTime30, nullptr, 0, nullptr},
    {kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB12, nullptr, 0, nullptr},
    {kVelSens, "VelSens", 0, 0.5f, "Vel Sens", &vxTypes::percent, nullptr, 0, nullptr},
};

AudioInputSynth::AudioInputSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : VoicedInstrument(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    // The table has to be installed first, since prepare reloads every parameter value. The
    // qualified name makes explicit that no override in a derived class runs from a constructor.
    AudioInputSynth::prepare(streamInfo);
}

bool AudioInputSynth::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    freeAllVoices();
    // A missing, zero or non-finite rate leaves the previous m_sampleRate in place, so the
    // division below keeps a usable divisor.
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    m_invSampleRate = 1.0f / m_sampleRate;
    const int maxBlock = m_streamInfo && m_streamInfo->maxBlockSize > 0 ? m_streamInfo->maxBlockSize : 4096;
    m_scratch.allocate(maxBlock, 0);
    m_activityValue.store(0, std::memory_order_relaxed);
    m_voiceLevel.store(0.0f, std::memory_order_relaxed);
    m_peakHold.store(0.0f, std::memory_order_relaxed);
    m_meterValue.store(0.0f, std::memory_order_relaxed);
    // The envelope advances once per control tick, not per sample: at 44100 Hz its rate is 44100 /
    // 32 = 1378.125 steps per second.
    m_env.rate = m_sampleRate / float(kControlTick);
    m_env.setValue(0.6f, 20);
    m_env.setValue(0.1f, 24);
    // Drops any bend from the wheel but keeps the offset carried by the last pitch event.
    m_bendSemis = m_pitchOffset;
    // Reapplies the stored values so that everything derived from them, including the envelope
    // settings, is rebuilt for the new rate.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    // Starts at the target gain, so the thru signal does not fade in after a prepare.
    m_thruCurrent = m_thruTarget;
    return true;
}

void AudioInputSynth::applyPitch()
{
    // Semitones add before the exponential, so parameter and bend multiply as ratios; a sum of 0
    // gives exactly 1. Sounding voices pick the ratio up at their next control tick.
    m_pitchRatio = std::exp((m_pitchSemis + m_bendSemis) * kLogSemitone);
}

void AudioInputSynth::setParameter(int index, float value)
{
    if (!storeParameter(index, value))
        return;
    switch (index) {
    case kPitch:
    case kFine:
        // Either parameter changes the sum, so both are read back from storage. Fine spans one
        // semitone each way: 0.5 gives 2 * 0.5 - 1 = 0, and 0.75 gives +0.5.
        m_pitchSemis = float(pitchSteps.toIndex(loadValue(kPitch))) + 2.0f * loadValue(kFine) - 1.0f;
        applyPitch();
        break;
    case kPolyphony: setMaxVoices(polyphonySteps.toIndex(value)); break;
    case kInput: m_input = inputChoices.toIndex(value); break;
    case kMode: m_mode = modeChoices.toIndex(value); break;
    // Once m_thruOff is set, the new value is still stored but the target stays at zero.
    case kThru: m_thruTarget = m_thruOff ? 0.0f : kGainScale * value * value; break;
    case kLevel: m_level = kGainScale * value * value; break;
    case kAttack: m_env.setValue(value, 1); break;
    case kHold: m_env.setValue(value * kHoldScale, 5); break;
    case kDecay: m_env.setValue(value, 9); break;
    case kSustain: m_env.setValue(value, 12); break;
    case kRelease: m_env.setValue(value, 14); break;
    case kVelSens: m_env.setValue(value, 19); break;
    default: break;
    }
    // renderVoice compares this count with the voice's own and refreshes gain and envelope
    // coefficients on a mismatch. Without it, held notes would keep their old level.
    ++m_changeCount;
}

bool AudioInputSynth::setData(int id, const void* data, int length)
{
    if (id != nox::fourcc("T8zz"))
        return VoicedInstrument::setData(id, data, length);
    // Only posts a request; process applies it through takeThruOff, so the thru fields are not
    // written from here.
    m_thruOffRequest.store(true, std::memory_order_release);
    return true;
}

void AudioInputSynth::takeThruOff()
{
    // The exchange reads and clears the request in one step, so one posted in between is not lost.
    if (m_thruOffRequest.exchange(false, std::memory_order_acq_rel)) {
        m_thruOff = true;
        m_thruTarget = 0.0f;
    }
}

const void* AudioInputSynth::getData(int id, int* length)
{
    // Reading a meter is what makes the held peak fall: each poll halves it, which lowers the
    // logarithmic reading by about 0.07 once the next block has been metered. The exchange loop
    // retries if meter() raises the peak meanwhile, so the new peak is halved rather than
    // overwritten.
    const auto halvePeak = [this] {
        float peak = m_peakHold.load(std::memory_order_relaxed);
        while (!m_peakHold.compare_exchange_weak(peak, peak * 0.5f, std::memory_order_relaxed)) {
        }
    };
    static const std::int32_t kActivityInfo[5] = {0, 0, 1, 1, 1};
    int ignored = 0;
    if (!length)
        length = &ignored;
    switch (id) {
    case kDataMeter:
        // The answer lives in a member shared with kDataVoiceLevel, so the caller must copy it
        // before the next query.
        m_floatAnswer = m_meterValue.load(std::memory_order_relaxed);
        halvePeak();
        *length = 4;
        return &m_floatAnswer;
    case kDataVoiceLevel:
        m_floatAnswer = m_voiceLevel.load(std::memory_order_relaxed);
        *length = 4;
        return &m_floatAnswer;
    case nox::fourcc("CADi"):
        *length = int(sizeof kActivityInfo);
        return kActivityInfo;
    case nox::fourcc("CADs"):
        m_intAnswer = m_activityValue.load(std::memory_order_relaxed);
        halvePeak();
        *length = 4;
        return &m_intAnswer;
    default: break;
    }
    return VoicedInstrument::getData(id, length);
}

bool AudioInputSynth::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    switch (event[0] & 0xF0) {
    case kEventStep:
    case kEventNoteOnExtended:
        startNote(event);
        return true;
    case kEventPitch: {
        m_pitchOffset = eventFloat(event, 8);
        const float position = std::clamp(eventFloat(event, 4), -1.0f, 1.0f);
        // The bend range can differ by direction: byte 1 scales upward movement, byte 2 downward.
        // Position -0.5 with byte 2 at 12 and no offset gives -6 semitones.
        m_bendSemis = position * float(position > 0.0f ? event[1] : event[2]) + m_pitchOffset;
        applyPitch();
        return true;
    }
    case 0x90:
        if (event[2] > 0) {
            // Rewrites a plain MIDI note into the layout startNote reads. The zeroed bytes mean no
            // transpose and no choke, and the gain at byte 12 must be 1, because zero would
            // silence the voice.
            unsigned char note[20] = {kEventStep, event[1], event[2]};
            const float gain = 1.0f;
            std::memcpy(note + 12, &gain, 4);
            startNote(note);
            return true;
        }
        // Note-on with velocity 0 is a note-off in MIDI.
        [[fallthrough]];
    case 0x80: {
        const bool kill = isKill(event);
        // Goes through the whole list because several voices can hold the same key. releaseVoice
        // unlinks nothing, so walking on is fine.
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
            if (voice->key == (event[1] & 0x7F))
                releaseVoice(voice, kill);
        return true;
    }
    case 0xB0:
        if (event[1] == 120 || event[1] == 123) {
            for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
                releaseVoice(voice, false);
        } else if (event[1] == 121) {
            // Controller 121 resets the wheel's share of the bend; the event offset survives.
            m_bendSemis = m_pitchOffset;
            applyPitch();
        }
        return true;
    default: break;
    }
    return false;
}

// Moves a voice towards its end without removing it. A kill enters the fade stage at once. A
// normal release marks the state as 1 but lets one-shot envelopes run their course, and the stage
// test keeps a voice already releasing or fading from being restarted in release.
void AudioInputSynth::releaseVoice(T8Voice* voice, bool kill)
{
    AudioInputVoice& v = stateOf(voice);
    if (kill) {
        voice->state = 0;
        v.env.enterStage(kFadeStage);
        return;
    }
    voice->state = 1;
    if (!v.env.oneShot && v.env.stage < kReleaseStage)
        v.env.enterStage(kReleaseStage);
}

// Ignores voices owned by another instrument. The voice is only sent into its fade here; process
// ends it once renderVoice reports the envelope finished.
void AudioInputSynth::freeVoice(T8Voice* voice, float* report)
{
    if (!voice || voice->owner != this)
        return;
    reportVoice(voice, report);
    voice->state = 0;
    stateOf(voice).env.enterStage(kFadeStage);
}

void AudioInputSynth::startNote(const unsigned char* event)
{
    const bool choke = event[16] != 0;
    // Runs before allocation so the new note cannot choke itself. A voice becomes chokeable only
    // after it has been rendered, so choke notes arriving together all sound instead of cutting
    // one another.
    if (choke)
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
            if (stateOf(voice).chokeable && voice->state > 1)
                releaseVoice(voice, false);
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    AudioInputVoice& v = voice->startState<AudioInputVoice>();
    const int key = event[1] & 0x7F;
    std::int32_t transpose = 0;
    std::memcpy(&transpose, event + 4, 4);
    transpose = std::clamp(transpose, -128, 128);
    voice->key = key;
    v.chokeFlag = choke;
    // One behind the current count, which forces a refresh on the first render.
    v.seenChange = m_changeCount - 1;
    // Cycles per sample, before the shared pitch ratio. Key 69 without transpose gives 440 Hz, or
    // about 0.00998 at 44100 Hz.
    v.pitchStep = 440.0f * std::exp(float(key + transpose - 69) * kLogSemitone) * m_invSampleRate;
    v.damping = 0.01f;
    v.pan = 0.5f;
    if ((event[0] & 0xF0) == kEventNoteOnExtended) {
        v.pan = std::clamp(eventFloat(event, 32), 0.0f, 1.0f);
        // A factor of 1.0 in the event leaves the decay time unshifted.
        v.env.stageTimeOffset[2] = (eventFloat(event, 40) - 1.0f) * loadValue(kDecay);
    }
    v.eventGain = eventFloat(event, 12);
    v.gain = v.eventGain * m_level;
    const float first = v.env.start(m_env, float(event[2] & 0x7F) / 127.0f, 0.0f);
    // Starting the gains at the envelope's first value means the first ramp does not have to climb
    // from zero. Panning is linear, so centre sends half to each side.
    v.gainLeft = (1.0f - v.pan) * first * v.gain;
    v.gainRight = v.pan * first * v.gain;
    // Zero makes the first rendered sample compute step, filter frequency and gain ramps before
    // they are used.
    v.tick = 0;
    voice->level = float(voice->state) + v.gainLeft + v.gainRight;
}

// Adds one voice to the output, reading the input pointers process has just set. Returns false
// once the envelope has finished, which tells process to end the voice.
bool AudioInputSynth::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    AudioInputVoice& v = stateOf(voice);
    if (v.seenChange != m_changeCount) {
        v.seenChange = m_changeCount;
        v.gain = m_level * v.eventGain;
        v.env.updateCoefficients();
    }
    const float* inLeft = m_inLeft;
    const float* inRight = m_inRight;
    const float highPass = kHighPassHz * m_invSampleRate;
    for (int i = 0; i < frames; ++i) {
        // The counter lives in the voice, so control ticks stay 32 samples apart however the block
        // is cut.
        if (v.tick <= 0) {
            v.tick = kControlTick;
            v.step = m_pitchRatio * v.pitchStep;
            // The cap of 1 radian per sample limits the resonator to about 7 kHz at 44100 Hz,
            // whatever the key and bend.
            v.f = prewarpFrequency(std::min(2.0f * kPi * v.step, 1.0f));
            float g = v.env.finished() ? 0.0f : v.env.advance() * v.gain;
            if (m_mode == kReso)
                g *= 0.5f;
            // Divides the remaining distance by the tick length, so the gain lands on its target
            // as the next tick begins: from 0 to 0.5 is 0.015625 per sample.
            v.gainStepLeft = ((1.0f - v.pan) * g - v.gainLeft) / float(kControlTick);
            v.gainStepRight = (v.pan * g - v.gainRight) / float(kControlTick);
        }
        --v.tick;
        const float x[2] = {inLeft[i] + kDenormalGuard, inRight[i] + kDenormalGuard};
        float y[2];
        switch (m_mode) {
        case kRing: {
            // The phase moves two units per cycle. Both channels are multiplied by the same wave
            // value, so they stay in step.
            v.ringPhase = foldPhase(v.ringPhase + 2.0f * v.step);
            const float r = ringWave(v.ringPhase);
            y[0] = r * x[0];
            y[1] = r * x[1];
            break;
        }
        case kReso:
            for (int c = 0; c < 2; ++c) {
                // Order matters: band uses the low value from the previous sample, then low uses
                // the new band. The small damping makes the filter ring narrowly around the note's
                // pitch.
                v.band[c] += (x[c] - v.band[c] * v.damping - v.low[c]) * v.f;
                v.low[c] += v.band[c] * v.f;
                y[c] = v.band[c];
            }
            break;
        default:
            for (int c = 0; c < 2; ++c) {
                // Tracks the slow part of the input and subtracts it, leaving a high-pass that
                // removes DC offset.
                v.smooth[c] += (x[c] - v.smooth[c]) * highPass;
                y[c] = x[c] - v.smooth[c];
            }
            break;
        }
        left[i] += y[0] * v.gainLeft;
        right[i] += y[1] * v.gainRight;
        v.gainLeft += v.gainStepLeft;
        v.gainRight += v.gainStepRight;
    }
    v.chokeable = v.chokeFlag;
    voice->level = float(voice->state) + v.gainLeft + v.gainRight;
    voice->reportLevel = voice->level;
    return !v.env.finished();
}

// Raises the held peak and publishes the readings that getData returns. Null buffers count as
// silence. A held peak of 1.0 reads 1.0 and 0.1 reads about 0.77; the peak never falls here.
void AudioInputSynth::meter(const float* left, const float* right, int frames)
{
    float p = kMeterFloor;
    for (int i = 0; left && right && i < frames; ++i)
        p = std::max(p, std::max(std::fabs(left[i]), std::fabs(right[i])));
    float held = m_peakHold.load(std::memory_order_relaxed);
    while (held < p && !m_peakHold.compare_exchange_weak(held, p, std::memory_order_relaxed)) {
    }
    held = std::max(held, p);
    const float meterValue = std::min(1.0f, 0.1f * std::log(held) + 1.0f);
    m_meterValue.store(meterValue, std::memory_order_relaxed);
    // Only the first voice in the list is measured, not the sum.
    const float voiceLevel = voices() ? stateOf(voices()).gainLeft + stateOf(voices()).gainRight : 0.0f;
    m_voiceLevel.store(voiceLevel, std::memory_order_relaxed);
    // Scales to whole steps from 0 to 31, with the first voice's gain adding a little to the input
    // of the scale.
    m_activityValue.store(std::int32_t(std::min(1.0f, meterValue + 0.1f * voiceLevel) * 31.0f),
                          std::memory_order_relaxed);
}

void AudioInputSynth::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    // Comes before the early returns, so a request is taken even when the call has nothing to
    // render.
    takeThruOff();
    if (frames <= 0 || offset < 0 || !buffers || !buffers[0] || !buffers[1] || !m_scratch.data)
        return;
    // Never past the block's buffers, however the block is cut.
    frames = std::min(frames, m_scratch.length - offset);
    if (frames <= 0)
        return;
    float* scratch = m_scratch.data.get() + offset;
    if (m_input == kNoise) {
        for (int i = 0; i < frames; ++i)
            scratch[i] = float(platform::random15()) * kNoiseScale - 0.25f;
        m_inLeft = m_inRight = scratch;
    } else {
        // Zeroed scratch stands in for any input channel that is absent.
        std::fill(scratch, scratch + frames, 0.0f);
        T8StreamManager* streams = m_patch ? m_patch->streamManager() : nullptr;
        const int channels = streams ? streams->inputChannelCount() : 0;
        const float* first = channels > 0 ? streams->hostInput(0) : nullptr;
        const float* second = channels > 1 ? streams->hostInput(1) : nullptr;
        if (!second)
            second = first; // one channel: every choice reads it
        // Left sends the first channel to both sides, Right the second; Stereo keeps them apart.
        const float* left = m_input == kRight ? second : first;
        const float* right = m_input == kLeft ? first : second;
        m_inLeft = left ? left + offset : scratch;
        m_inRight = right ? right + offset : scratch;
    }

    // Tests target and current gain together, so thru keeps running while it fades out to a zero
    // target.
    const bool thru = m_thruTarget + m_thruCurrent > 0.0f;
    const bool sounding = voices() || thru;
    float* outLeft = buffers[0] + offset;
    float* outRight = buffers[1] + offset;
    if (sounding && flags) {
        // Everything below adds to the buffers, so when they are flagged as holding no output they
        // must be cleared first. If nothing sounds, buffers and flags are left untouched.
        if (*flags & kProcessNoOutput) {
            std::fill(outLeft, outLeft + frames, 0.0f);
            std::fill(outRight, outRight + frames, 0.0f);
        }
        *flags &= ~(2u | unsigned(kProcessNoOutput));
    }
    if (std::fabs(m_thruTarget - m_thruCurrent) < 1e-8f)
        m_thruCurrent = m_thruTarget;
    if (thru) {
        const float rampStep = float(kControlTick) * m_invSampleRate;
        for (int i = 0; i < frames; ++i) {
            outLeft[i] += m_inLeft[i] * m_thruCurrent;
            outRight[i] += m_inRight[i] * m_thruCurrent;
            // An exponential approach with a time constant of rate / 32 samples, which is 1/32 s
            // or about 31 ms at any sample rate.
            m_thruCurrent += (m_thruTarget - m_thruCurrent) * rampStep;
        }
        // The approach never quite reaches zero by itself; snapping it lets later blocks skip the
        // thru mix and count as silent.
        if (m_thruCurrent < 1e-8f && m_thruTarget == 0.0f)
            m_thruCurrent = 0.0f;
    }
    for (T8Voice* voice = voices(); voice;) {
        // Read before endVoice, which may change the voice's links.
        T8Voice* following = voice->nextInUser;
        if (!renderVoice(voice, outLeft, outRight, frames))
            endVoice(voice);
        voice = following;
    }
    meter(sounding ? outLeft : nullptr, sounding ? outRight : nullptr, frames);
}

} // namespace Nox::T8
