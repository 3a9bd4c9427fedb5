/*
 * Keeps the last second of stereo input in a ring and replays it for the sounding notes as
 * overlapping grains, each crossfaded into the next at the note's own rate. For every frame,
 * process writes the input to the ring, passes it to analyse, which may update the shared
 * m_period, and then lets the voices add their output through renderFrame. Events start voices,
 * set their targets to zero or move the common bend, while process removes voices once they have
 * faded. Until prepare has allocated the ring, process returns without touching the buffers.
 */
#include "engine/instruments/Harmonizer.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

using small_instruments::eventFloat;
using small_instruments::kLogSemitone;

namespace {

vxParameterTypedB thruType("%+.1f", "dB", -100.0f, 0.0f);
vxParameterTypeString modeChoices("Relative|Absolute");
vxParameterTypeOnOff polyType;
vxParameterTypeFloat formantType("%+.2f", nullptr, -12.0f, 12.0f);
vxParameterTypePercent percentType;

constexpr float kLn2 = 0.693147181f;
// Below this a released voice counts as faded and process may end it.
constexpr float kSilentAmplitude = 1e-4f;
// Being above 1, this makes the smoothing in renderFrame overshoot, which raises treble: the gain
// is 1 at DC and 1.35 / 0.65, about 2.1, at the Nyquist frequency.
constexpr float kLift = 1.35f;
constexpr float kConfidence = 0.1f;

} // namespace

const vxParameterInfo Harmonizer::kTable[kParameterCount] = {
    {kThru, "Thru", 0, 0.0f, "Thru", &thruType, "", 0, nullptr},
    {kMode, "Mode", 0, 0.0f, "Mode", &modeChoices, "", vxParameterInfo::kStepped, nullptr},
    {kPoly, "Poly", 0, 0.0f, "Polyphonic", &polyType, "", vxParameterInfo::kStepped, nullptr},
    {kFormant, "Formant", 0, 0.5f, "Formant", &formantType, "", 0, nullptr},
    {kKeyFormant, "KeyFormant", 0, 1.0f, "Key>Formant", &percentType, "", 0, nullptr},
    {kTest, "Test", 0, 0.0f, "Test", &percentType, "", 0, nullptr},
};

Harmonizer::Harmonizer(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : VoicedInstrument(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    Harmonizer::prepare(streamInfo);
}

bool Harmonizer::prepare(vxStreamInfo* info)
{
    VoicedInstrument::prepare(info);
    const float rate = m_sampleRate;
    // The decimated rate stays near 7.2 kHz; at low rates the copy is the input itself.
    m_decimation = std::max(1, int(rate * 0.00013888889f));
    // Sizes depend on the rate alone, so a repeated prepare at the same rate keeps the buffers and
    // only clears them below. At 44100 Hz the decimation is 6, the decimated length 85 + 77 = 162
    // and the lag limit 76, so the longest measurable period is 456 input samples, about 97 Hz.
    if (rate != m_preparedRate || !m_ring.data) {
        m_preparedRate = rate;
        m_ringFrames = std::max(16, int(rate));
        m_ring.allocate(2 * m_ringFrames, 2);
        m_decimatedLength = 85 + int(rate / (95.0f * float(m_decimation)));
        m_decimated = std::make_unique<float[]>(size_t(2 * m_decimatedLength));
        // The window and the lags stay inside the newest c decimated samples.
        m_lagLimit = m_decimatedLength - kWindow - 1;
        m_detector.setup(kWindow, m_lagLimit);
    }
    std::fill(m_ring.data.get(), m_ring.data.get() + m_ring.size(), 0.0f);
    std::fill(m_decimated.get(), m_decimated.get() + 2 * m_decimatedLength, 0.0f);
    m_write = 0;
    m_decimatedWrite = 0;
    m_decimationCountdown = 1;
    m_analysisCountdown = 1;
    m_lowPass.reset();
    m_lowPass.setFrequency(1.0f / float(m_decimation));
    // Until the first confident detection the period is that of 1800 Hz, 24.5 samples at 44100 Hz.
    // It must not be zero, because renderFrame divides by it.
    m_period = rate * 0.00055555557f;
    const int maxBlock = m_streamInfo ? m_streamInfo->maxBlockSize : 0;
    m_controlStep = 32.0f / rate;
    // With at most 1 / maxBlock per frame, a full block's thru glide ends at its target at the
    // latest and cannot overshoot.
    if (maxBlock > 0)
        m_controlStep = std::min(m_controlStep, 1.0f / float(maxBlock));
    m_thru = m_thruTarget;
    m_started = false;
    return true;
}

void Harmonizer::setParameter(int index, float value)
{
    if (!storeParameter(index, value))
        return;
    switch (index) {
    case kThru:
        m_thruTarget = value * value;
        break;
    case kFormant:
        // Maps 0..1 to -ln 2..+ln 2, an octave either way; the default 0.5 gives 0, no shift.
        m_formantLog = 2.0f * kLn2 * value - kLn2;
        break;
    case kKeyFormant:
        m_keyFormant = value;
        break;
    case kTest:
        // Cycles per sample, rising with the square of the value: 0.5 gives 1000 Hz.
        m_testStep = 4000.0f * value * value / m_sampleRate;
        break;
    default:
        break; // Mode and Poly are stored only
    }
}

void Harmonizer::startNote(int key, int velocity, float semitoneOffset)
{
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    HarmonizerVoice& v = voice->startState<HarmonizerVoice>();
    // The key is stored without the offset, so a note-off for the played key still finds a
    // transposed voice.
    voice->key = key;
    const float semitones = std::clamp(float(key) + semitoneOffset - 60.0f, -96.0f, 96.0f);
    // Key 60 gives 0.5 and key 72 gives 1. renderFrame doubles this again, so key 60 starts one
    // grain per input period and key 72 two.
    v.ratio = 0.5f * std::exp(semitones * kLogSemitone);
    v.a.frame = v.b.frame = v.anchor.frame = m_write;
    // Full velocity gives 127 / 254 = 0.5, which makes up for readHead summing two samples without
    // halving them.
    v.target = float(velocity) * 0.003937008f;
    v.amplitudeRate = 500.0f / m_sampleRate;
    voice->level = float(voice->state);
}

void Harmonizer::releaseVoice(T8Voice* voice)
{
    // The voice keeps sounding while its amplitude falls; it leaves the list only when process
    // finds it silent, about 17 ms after full level at 44100 Hz.
    voice->state = 1;
    stateOf(voice).target = 0.0f;
}

void Harmonizer::freeVoice(T8Voice* voice, float* report)
{
    if (!voice || voice->owner != this)
        return;
    reportVoice(voice, report);
    releaseVoice(voice);
}

bool Harmonizer::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    switch (event[0] & 0xF0) {
    case kEventStep: {
        std::int32_t transpose = 0;
        std::memcpy(&transpose, event + 4, 4);
        startNote(event[1] & 0x7F, event[2] & 0x7F,
                  float(std::clamp(transpose, -128, 128)) + std::clamp(eventFloat(event, 8), -128.0f, 128.0f));
        return true;
    }
    case kEventPitch: {
        const float position = std::clamp(eventFloat(event, 4), -1.0f, 1.0f);
        // Upward and downward bends have separate ranges in semitones. Position -0.5 with a
        // downward range of 2 gives -1 semitone, a factor of about 0.944, before the extra offset
        // is added.
        const float range = float(position > 0.0f ? event[1] : event[2]);
        m_bend = std::exp(std::clamp(range * position + eventFloat(event, 8), -96.0f, 96.0f) * kLogSemitone);
        return true;
    }
    case 0x90:
        // A note-on with velocity 0 is a note-off in MIDI and falls through to the release below,
        // which takes every voice on that key.
        if (event[2] > 0) {
            startNote(event[1] & 0x7F, event[2] & 0x7F, 0.0f);
            return true;
        }
        [[fallthrough]];
    case 0x80:
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
            if (voice->key == (event[1] & 0x7F))
                releaseVoice(voice);
        return true;
    case 0xB0:
        // Controllers 120 and 123, all sound off and all notes off, both let the voices fade;
        // other controllers are accepted without effect.
        if (event[1] == 120 || event[1] == 123)
            for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
                releaseVoice(voice);
        return true;
    default:
        return false;
    }
}

void Harmonizer::analyse(float left, float right)
{
    // The filter must see every input sample, also those dropped below, or the decimated copy
    // would alias. The unequal weights keep opposite-phase channels from cancelling out, and the
    // tiny offset keeps the filter state out of denormals.
    const float low = m_lowPass.lowPass(left + 0.8f * right + 1e-8f);
    if (--m_decimationCountdown > 0)
        return;
    m_decimationCountdown = m_decimation;
    const int c = m_decimatedLength;
    if (--m_decimatedWrite < 0)
        m_decimatedWrite = c - 1;
    // Written downwards and twice, c apart, so the newest c samples always lie in one piece from
    // m_decimatedWrite, newest first, and the detector needs no wrap.
    m_decimated[size_t(m_decimatedWrite)] = low;
    m_decimated[size_t(m_decimatedWrite + c)] = low;
    if (--m_analysisCountdown > 0)
        return;
    float confidence = 0.0f;
    const float lag = m_detector.detect(m_decimated.get() + m_decimatedWrite, m_lagLimit, &confidence);
    m_analysisCountdown = kMinimumSpacing;
    // An unsure result leaves the last good period in force. With decimation 6, a lag of 50 sets
    // the period to 300 input samples and the next analysis 50 decimated samples later.
    if (confidence > kConfidence && lag > 0.0f) {
        m_analysisCountdown = std::max(kMinimumSpacing, int(lag));
        m_period = float(m_decimation) * lag;
    }
}

void Harmonizer::readHead(HarmonizerVoice::Head& head, float s, float* out) const
{
    const float* ring = m_ring.data.get();
    out[0] = out[1] = 0.0f;
    for (int k = 0; k < 2; ++k) {
        const float* p = ring + 2 * head.frame;
        const float t = head.fraction;
        out[0] += p[0] + (p[2] - p[0]) * t;
        out[1] += p[1] + (p[3] - p[1]) * t;
        head.fraction += s;
        // One step can pass many frames: key 127 with full key follow and the highest formant
        // gives s near 48, so a single subtraction would not do.
        while (head.fraction >= 1.0f) {
            head.fraction -= 1.0f;
            if (++head.frame >= m_ringFrames)
                head.frame = 0;
        }
    }
}

float Harmonizer::renderFrame(T8Voice* voice, float* out)
{
    HarmonizerVoice& v = stateOf(voice);
    const float s = v.speed;
    float a[2], b[2];
    readHead(v.a, s, a);
    readHead(v.b, s, b);
    const float x[2] = {a[0] + (b[0] - a[0]) * v.crossfade, a[1] + (b[1] - a[1]) * v.crossfade};
    v.crossfade += 2.0f * m_bend * v.ratio / m_period;
    // At a crossfade of 1 only b is heard, so moving b into a and wrapping to 0 goes on without a
    // jump. The cap matters when a step exceeds 1, since one subtraction may then leave more than
    // a full blend.
    if (v.crossfade >= 1.0f) {
        v.a = v.b;
        v.crossfade -= 1.0f;
        v.crossfade = std::min(v.crossfade, 1.0f);
        v.b = v.anchor;
        // Keep the next grain within one period of the present.
        int behind = v.anchor.frame - m_write;
        if (behind < 0)
            behind += m_ringFrames;
        const float d = float(behind) + v.anchor.fraction;
        // Dropping whole periods keeps the anchor at the same phase of the waveform. With a period
        // of 100 and a distance of 250.5, it lands 50.5 frames behind m_write: frame offset 50,
        // fraction 0.5.
        if (d > m_period) {
            const float moved = d - std::floor(d / m_period) * m_period;
            const int whole = int(std::floor(moved));
            v.anchor.fraction = moved - float(whole);
            v.anchor.frame = (m_write + whole) % m_ringFrames;
        }
    }
    v.amplitude += (v.target - v.amplitude) * v.amplitudeRate;
    for (int c = 0; c < 2; ++c) {
        v.lift[c] += kLift * (x[c] + 1e-8f - v.lift[c]);
        out[c] += v.lift[c] * v.amplitude;
    }
    return v.amplitude;
}

void Harmonizer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0 || offset < 0 || !buffers || !buffers[0] || !buffers[1] || !m_ring.data)
        return;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    bool inputSilent = flags && (*flags & 1u);
    if (m_testStep > 0.0f) {
        inputSilent = false;
        if (flags)
            *flags &= ~1u;
        for (int i = 0; i < frames; ++i) {
            left[i] = right[i] = 0.25f * std::sin(kTwoPi * m_testPhase);
            m_testPhase += m_testStep;
            if (m_testPhase >= 1.0f)
                m_testPhase -= 1.0f;
        }
    } else if (inputSilent) {
        // The buffers are cleared because the loop below still records them in the ring, and a
        // buffer flagged silent may hold old data.
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
    // Values set between prepare and the first block have nothing to glide from.
    if (!m_started) {
        m_started = true;
        m_thru = m_thruTarget;
    }
    float thruStep = (m_thruTarget - m_thru) * m_controlStep;
    if (std::fabs(m_thruTarget - m_thru) < 1e-4f) {
        m_thru = m_thruTarget;
        thruStep = 0.0f;
    }
    const bool thruSounds = !inputSilent && m_thruTarget + m_thru > 0.0f;
    // Taken before rendering, since voices that end after this block have still sounded in it.
    const bool hadVoices = voices() != nullptr;
    // Half the formant speed of each voice, for this block.
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        stateOf(voice).speed =
            0.5f * std::exp(float(voice->key - 60) * m_keyFormant * kLogSemitone + m_formantLog);
    float* ring = m_ring.data.get();
    const int highest = m_ringFrames - 1;
    for (int i = 0; i < frames; ++i) {
        const float inL = left[i], inR = right[i];
        // The ring fills downwards, so higher indices are older frames. Writing comes before the
        // voices render, so a head at m_write reads the current input.
        if (--m_write < 0)
            m_write = highest;
        ring[2 * m_write] = inL;
        ring[2 * m_write + 1] = inR;
        // Frame 0 is repeated past the end because readHead interpolates towards the following
        // frame without wrapping, also from the last one.
        if (m_write == 0) {
            ring[2 * m_ringFrames] = inL;
            ring[2 * m_ringFrames + 1] = inR;
        }
        float out[2] = {inL * m_thru, inR * m_thru};
        m_thru += thruStep;
        analyse(inL, inR);
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
            renderFrame(voice, out);
        left[i] = out[0];
        right[i] = out[1];
    }
    if (thruStep != 0.0f && std::fabs(m_thruTarget - m_thru) < 1e-4f)
        m_thru = m_thruTarget;
    for (T8Voice* voice = voices(); voice;) {
        // Fetched first, because endVoice may take the voice out of the list.
        T8Voice* following = voice->nextInUser;
        const HarmonizerVoice& v = stateOf(voice);
        voice->level = float(voice->state) + v.amplitude;
        voice->reportLevel = v.amplitude;
        // The target is tested too, so a note that has only just begun to rise is not ended.
        if (v.amplitude <= kSilentAmplitude && v.target <= kSilentAmplitude)
            endVoice(voice);
        voice = following;
    }
    if (!flags)
        return;
    // Bit 2 reports a silent output: it is cleared if a voice or the thru signal sounded and set
    // otherwise.
    if (hadVoices || thruSounds)
        *flags &= ~(2u | unsigned(kProcessNoOutput));
    else
        *flags = (*flags & ~unsigned(kProcessNoOutput)) | 2u;
}

} // namespace Nox::T8
