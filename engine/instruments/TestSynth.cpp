/*
 * Turns engine step events into decaying oscillator voices and sums them into the stereo output.
 * handleEvent fills a voice's step, gain and decay, and renderVoice advances them sample by
 * sample. A release from a note-off, a controller or freeVoice only changes the decay and the
 * state, so the sound fades inside later renderVoice calls. endBlock counts blocks in an atomic
 * that getData reads back.
 */
#include "engine/instruments/TestSynth.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"

#include <cmath>
#include <cstring>

namespace Nox::T8 {

using namespace small_instruments;

namespace {

constexpr std::int32_t kRenderNotice = nox::fourcc("nRen");
constexpr int kUserNotice = 5;
// A voice lives while its gain stays above this after a block.
constexpr float kAudibleGain = 1e-6f;
// Level 4 v^2: the default 0.5 plays at unity.
constexpr float kLevelScale = 4.0f;

} // namespace

const vxParameterInfo TestSynth::kTable[kParameterCount] = {
    {kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB12, nullptr, 0, nullptr},
};

TestSynth::TestSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : VoicedInstrument(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    m_level = kLevelScale * kTable[kLevel].defaultValue * kTable[kLevel].defaultValue;
}

void TestSynth::setParameter(int index, float value)
{
    // A refused store leaves m_level as it was, so the gain stays in step with the stored value. A
    // value of 1 gives a gain of 4, about 12 dB.
    if (!storeParameter(index, value))
        return;
    if (index == kLevel)
        m_level = kLevelScale * value * value;
}

bool TestSynth::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    if (event[0] == kEventStep) {
        T8Voice* voice = allocateVoice(0, nullptr);
        // With no voice to be had the note is dropped, yet the event still counts as handled.
        if (!voice)
            return true;
        PartEvent e{};
        std::memcpy(e.bytes, event, 16);
        const float transpose = float(e.readInt(4));
        float offset = e.readFloat(8);
        float gain = e.readFloat(12);
        offset = std::isfinite(offset) ? offset : 0.0f;
        gain = std::isfinite(gain) ? gain : 0.0f;
        const int key = event[1] & 0x7F;
        const float velocity = float(event[2]);
        TestSynthVoice& v = voice->startState<TestSynthVoice>();
        voice->key = key;
        // The phase spans -1 to 1, two units per cycle, hence 880 for a 440 Hz key 69. At 44100 Hz
        // that key steps by about 0.01995 per sample.
        v.step = std::exp((float(key) + transpose + offset - 69.0f) * kLogSemitone) * 880.0f / sampleRate();
        // Velocity 100 with an event gain of 1 gives exactly unity: 100 * 100 * 1e-4.
        v.gain = velocity * velocity * 1e-4f * gain;
        v.decay = 1.0f;
        voice->level = float(voice->state) + v.gain;
        return true;
    }
    if (event[0] == kEventPitch)
        return true;
    const int status = event[0] & 0xF0;
    if (status == 0x80 || status == 0x90) {
        // A raw note-on starts nothing here: host notes arrive as engine notes.
        releaseKey(event[1] & 0x7F, isKill(event));
        return true;
    }
    if (status == 0xB0) {
        if (event[1] == 120 || event[1] == 123)
            releaseAll();
        return true;
    }
    return false;
}

void TestSynth::releaseKey(int key, bool kill)
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        if (voice->key != key)
            continue;
        // A killed voice fades at the same rate as a released one; only its state differs. From
        // gain 1, a factor of 0.99 per sample reaches kAudibleGain after about 1375 samples.
        stateOf(voice).decay = kReleaseDecay;
        voice->state = kill ? 0 : 1;
    }
}

void TestSynth::releaseAll()
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        stateOf(voice).decay = kReleaseDecay;
        voice->state = 0;
    }
}

void TestSynth::freeVoice(T8Voice* voice, float* report)
{
    if (!voice || voice->owner != this)
        return;
    // The report is made before the state and the decay change, so it sees the voice as it was.
    reportVoice(voice, report);
    voice->state = 0;
    stateOf(voice).decay = kReleaseDecay;
}

bool TestSynth::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    TestSynthVoice& v = stateOf(voice);
    const float level = m_level;
    for (int i = 0; i < frames; ++i) {
        // A high note with a pitch offset can step past a whole cycle.
        v.phase = foldPhase(v.phase + v.step);
        const float out = cubicWave(v.phase) * v.gain * level;
        v.gain *= v.decay;
        left[i] += out;
        right[i] += out;
    }
    // The negated test also catches a NaN gain, which would fail a plain "less than" and keep
    // circulating.
    if (!(v.gain > kAudibleGain))
        v.gain = 0.0f;
    voice->level = float(voice->state) + v.gain;
    voice->reportLevel = voice->level;
    return v.gain > kAudibleGain;
}

void TestSynth::endBlock()
{
    const std::int32_t count = m_renderCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (T8ObserverChain* chain = getObserverChain())
        chain->notify(this, kUserNotice, kRenderNotice, float(count), nullptr, 0);
}

const void* TestSynth::getData(int id, int* length)
{
    if (id != kRenderNotice)
        return VoicedInstrument::getData(id, length);
    // The reply points at a member so that it outlives the call; the next query overwrites it.
    m_answer = m_renderCount.load(std::memory_order_relaxed);
    if (length)
        *length = int(sizeof m_answer);
    return &m_answer;
}

} // namespace Nox::T8
