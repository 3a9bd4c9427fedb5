/*
 * Turns note events into plucked-string voices and renders them into the stereo buffers. startNote
 * picks a zone of the current sample map and fills a voice's StringVoice; process then hands delay
 * lines to strings that lack one, and renderVoice runs each string's loop, calling tune first when
 * m_changeCount has moved on. A line belongs to one string at a time and returns to m_cache when
 * that string falls silent or is detached, and when the module is prepared again or destroyed.
 */
#include "engine/instruments/PhysicalModel.h"

#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

using namespace small_instruments;

namespace {

constexpr std::int32_t kTextHint = nox::fourcc("text");
constexpr float kPi = 3.14159265f;
constexpr float kNoiseScale = 1.0f / 32767.0f;
// Gain at which a released string ends. renderVoice and samplesUntilALineIsFree must share it, or
// the block splits would miss the moment a line comes free.
constexpr float kSilent = 1e-6f;
constexpr float kTiny = 1e-18f;
// Longest period a delay line holds, in seconds.
constexpr float kLongestPeriod = 0.05f;

} // namespace

// Entries stand in the order of the Parameter enum, since the table is indexed by parameter
// number.
const vxParameterInfo PhysicalModel::kTable[kParameterCount] = {
    {kFormant, "Formant", 0, 0.5f, "Formant", &vxTypes::percent, "e.g. Body size", 0, nullptr},
    {kDamping, "Damping", 0, 0.95f, "Damping", &vxTypes::percent, "e.g. String thickness", 0, nullptr},
    {kInharmonic, "Inharmonic", 0, 0.0f, "Inharmonic", &vxTypes::percent, "Harmonic stretch amount", 0, nullptr},
    {kContent, "Content", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

PhysicalModel::PhysicalModel(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : VoicedInstrument(parent, streamInfo)
{
    setParameterTable(kTable, kPublicParameters, kParameterCount);
    m_invSampleRate = 1.0f / m_sampleRate;
    for (int i = 0; i < kPublicParameters; ++i)
        setParameter(i, kTable[i].defaultValue);
}

PhysicalModel::~PhysicalModel()
{
    // Lines go back while the voices are still listed and before the cache is configured down to
    // nothing.
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        giveBufferBack(stateOf(voice));
    freeAllVoices();
    m_cache.configure(0, 0);
}

bool PhysicalModel::prepare(vxStreamInfo* info)
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        giveBufferBack(stateOf(voice));
    VoicedInstrument::prepare(info);
    m_invSampleRate = 1.0f / m_sampleRate;
    // At 44100 Hz this asks for lines of 2205 samples, one period of 20 Hz.
    m_cache.configure(int(kLongestPeriod * m_sampleRate), kWantedBuffers);
    return true;
}

void PhysicalModel::setParameter(int index, float value)
{
    if (index >= kPublicParameters || !storeParameter(index, value))
        return;
    switch (index) {
    // Maps 0..1 to -24..+24 semitones, so the default 0.5 adds no offset.
    case kFormant: m_formantSemis = 48.0f * value - 24.0f; break;
    // Maps 0..1 to 0.1..1. It must not reach 0, because tune divides by it.
    case kDamping: m_damping = 0.9f * value + 0.1f; break;
    case kInharmonic: m_inharmonic = 0.5f * value; break;
    default: break;
    }
    // Sounding strings notice the new count at their next render and retune there.
    ++m_changeCount;
}

// ---------------------------------------------------------------------------
// Content

void PhysicalModel::installContent(SampleMap* map)
{
    if (map)
        m_content.offer(map);
}

bool PhysicalModel::setData(int id, const void* data, int length)
{
    if (id != kContent)
        return vxDSP::setData(id, data, length);
    const std::string path = ContentHandOver::pathOf(data, length);
    T8ContentStore* store = m_patch ? m_patch->contentStore() : nullptr;
    T8ContentItem* item = store && !path.empty() ? store->load(path.c_str(), true, false) : nullptr;
    auto* map = dynamic_cast<SampleMap*>(item);
    // A path that yields no sample map clears the stored path but leaves the map now playing
    // alone, and the message still counts as handled.
    if (!map) {
        if (item)
            item->release();
        m_contentPath.clear();
        return true;
    }
    m_contentPath = path;
    installContent(map);
    return true;
}

const void* PhysicalModel::getData(int id, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    if (id == kContent && !m_contentPath.empty()) {
        *length = int(m_contentPath.size() + 1);
        // Points into m_contentPath, so the text holds only until setData next changes the path.
        return m_contentPath.c_str();
    }
    *length = 0;
    return id == kContent ? nullptr : vxDSP::getData(id, length);
}

void PhysicalModel::idle()
{
    m_cache.topUp();
    m_content.idle();
    vxDSP::idle();
}

// Strings keep a plain pointer to the map they started with, so an older map stays in use after a
// newer one arrives, until its last string has left the list.
bool PhysicalModel::itemInUse(const T8ContentItem* item)
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (stateOf(voice).map == item)
            return true;
    return false;
}

void PhysicalModel::beginBlock(int)
{
    m_content.beginBlock(m_patch ? m_patch->contentStore() : nullptr,
                         [this](const T8ContentItem* item) { return itemInUse(item); });
}

// ---------------------------------------------------------------------------
// Voices

bool PhysicalModel::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int kind = event[0];
    const int status = kind & 0xF0;
    const bool noteOn = kind == kEventStep || status == 0x90;
    // A note-on with velocity 0 falls through to the release branch below.
    if (noteOn && event[2] > 0) {
        startNote(event[1] & 0x7F, event[2] & 0x7F);
        return true;
    }
    // Note-offs of any channel: the patch passes them on with theirs.
    if (noteOn || status == 0x80) {
        const int key = event[1] & 0x7F;
        // 0x80 lies outside the 0..127 of a MIDI release velocity, so it can mark a kill: the gain
        // then shrinks by 1% a sample instead of 0.1%.
        const float decay = status == 0x80 && event[2] == 0x80 ? kKilledDecay : kReleasedDecay;
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
            StringVoice& v = stateOf(voice);
            // All held strings of the key are released together; those already released keep the
            // decay they have.
            if (!v.released && v.key == key) {
                v.released = true;
                v.decay = decay;
            }
        }
        return true;
    }
    return false;
}

void PhysicalModel::startNote(int key, int velocity)
{
    // Comes before current() is read, so a newly arrived map can serve this very note.
    m_content.takeIncoming();
    const auto* map = static_cast<const SampleMap*>(m_content.current());
    if (!map)
        return;
    const SampleZone* zone = map->zoneFor(key, velocity);
    if (!zone || !zone->sample)
        return;
    // Allocated only once a sample is found, so a note that cannot sound takes no voice.
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    StringVoice& v = voice->startState<StringVoice>();
    voice->key = key;
    v.key = key;
    v.map = map;
    // One behind the count, so the first render with a line calls tune.
    v.seenChange = m_changeCount - 1;
    v.reader.start(zone->sample, m_formantSemis + zone->tuning, m_invSampleRate);
    // Cycles per sample: key 69 is 440 Hz, about 0.00998 at 44100 Hz, a period of 100.23 samples.
    v.pitchStep = 440.0f * std::exp(float(key - 69) * kLogSemitone) * m_invSampleRate;
    v.random.seed(unsigned(platform::random15()));
    v.decay = kHeldDecay;
    // With a zone gain of 1, velocity 127 gives (16129 + 127) * 2e-5 = 0.325 and velocity 1 gives
    // 0.00256.
    v.gain = float(velocity * velocity + 127) * zone->gain * 2e-5f;
    voice->level = 1.0f + v.gain;
}

void PhysicalModel::tune(StringVoice& v)
{
    v.seenChange = m_changeCount;
    v.lowpassCoeff = m_damping;
    const float period = 1.0f / v.pitchStep;
    // The damping filter itself delays low frequencies by 1 / m_damping - 1 samples, which comes
    // off the period: 100.23 with a damping of 0.955 leaves d = 100.18.
    const float d = period + 1.0f - 1.0f / m_damping;
    const float e = std::floor(period * m_inharmonic);
    // The line holds periods down to its length: a lower note is clamped.
    const int longest = std::max(1, v.buffer->length - 1);
    // Unclamped and without stretch, the all-pass is left 0.5 to 1.5 samples: d = 100.18 gives h =
    // 99 and 1.18 over. With m_inharmonic at 0.5, e is 50, so h = 49 and the all-pass takes 51.18.
    const int h = std::clamp(int(d - 0.5f - e), 1, longest);
    v.delay = h;
    v.allpassDelay = d - float(h);
    // h is at least 1 and below the line's length, so one wrap is enough and the read position
    // never meets the write position.
    v.readIndex = v.writeIndex - h;
    if (v.readIndex < 0)
        v.readIndex += v.buffer->length;
    const float a = kPi * v.pitchStep;
    // Solves for the coefficient whose phase delay at the fundamental is d - h samples. A delay of
    // exactly 1 gives m = 0 and c = 0, a plain one-sample delay.
    const float m = std::tan((d - float(h)) * a - a);
    const float c = -m / (std::cos(2.0f * a) * m + std::sin(2.0f * a));
    // A first-order all-pass is stable only inside the unit circle.
    v.allpassCoeff = std::isfinite(c) ? std::clamp(c, -0.9999f, 0.9999f) : 0.0f;
}

void PhysicalModel::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    // Strings without a line take theirs before any string renders; one
    // still waiting takes the line another gives back on the sample after,
    // the block split there, so the wait ends at the same moment whatever
    // the block length.
    for (int done = 0; done < frames;) {
        bool waiting = false;
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
            StringVoice& v = stateOf(voice);
            if (!v.buffer) {
                takeLine(v);
                waiting = waiting || !v.buffer;
            }
        }
        // At least 1 here, so the loop moves on even while strings wait.
        const int span = waiting ? samplesUntilALineIsFree(frames - done) : frames - done;
        // renderVoice adds to what the buffers hold, so a split block is zeroed to its end first.
        // The flag speaks for the whole block and is dropped before the first span.
        if (span < frames - done && flags && (*flags & kProcessNoOutput)) {
            for (int c = 0; c < 2 && buffers; ++c)
                if (buffers[c])
                    std::fill(buffers[c] + offset + done, buffers[c] + offset + frames, 0.0f);
            *flags &= ~unsigned(kProcessNoOutput);
        }
        VoicedInstrument::process(context, buffers, span, flags, offset + done);
        done += span;
    }
}

void PhysicalModel::takeLine(StringVoice& v)
{
    if (v.askedForLine && m_cache.available() <= 0)
        return;
    v.askedForLine = true;
    v.buffer = m_cache.take();
    // A line needs two samples to keep its read and write positions apart.
    if (v.buffer && v.buffer->length < 2)
        giveBufferBack(v);
    if (!v.buffer)
        return;
    v.writeIndex = 0;
    // The line is not cleared: the gate mutes what an earlier string left there until the read
    // position wraps to 0, where this string's own samples begin.
    v.feedbackGate = 0.0f;
}

int PhysicalModel::samplesUntilALineIsFree(int limit)
{
    int soonest = limit;
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        const StringVoice& v = stateOf(voice);
        if (!v.released || !v.buffer)
            continue;
        // The same steps as the render's, so the split falls on its last sample.
        float gain = v.gain;
        // Runs only while it can beat the soonest end found so far. A gain of 0.01 with decay 0.99
        // takes about 917 steps to reach kSilent.
        for (int n = 1; n < soonest; ++n) {
            gain *= v.decay;
            if (gain <= kSilent) {
                soonest = n;
                break;
            }
        }
    }
    return soonest;
}

void PhysicalModel::giveBufferBack(StringVoice& v)
{
    if (v.buffer) {
        m_cache.giveBack(v.buffer);
        v.buffer = nullptr;
    }
}

T8Voice* PhysicalModel::detachVoice(T8Voice* voice)
{
    // Checked first, because the record holds a StringVoice only while this module owns it.
    if (voice && voice->owner == this)
        giveBufferBack(stateOf(voice));
    return VoicedInstrument::detachVoice(voice);
}

void PhysicalModel::freeVoice(T8Voice* voice, float* report)
{
    reportVoice(voice, report);
    if (voice && voice->owner == this) {
        StringVoice& v = stateOf(voice);
        // The string is not cut off: renderVoice fades it at the killed rate, even if it was
        // already releasing, and gives its line back at the end.
        v.released = true;
        v.decay = kKilledDecay;
        voice->state = 0;
    }
}

bool PhysicalModel::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    StringVoice& v = stateOf(voice);
    // Reader and gain stand still meanwhile, so the note later starts from its beginning, even if
    // it was released while waiting.
    if (!v.buffer)
        return true; // waits silently for a line
    if (v.seenChange != m_changeCount)
        tune(v);
    float* line = v.buffer->buffer.get();
    const int length = v.buffer->length;
    for (int i = 0; i < frames; ++i) {
        float eL = 0.0f, eR = 0.0f;
        v.reader.read(eL, eR);
        // The sample's left channel, roughened by noise, excites the loop; the right channel skips
        // it and joins at the output.
        const float in = eL * (2.0f + kNoiseScale * float(v.random.next())) + v.feedbackGate * line[v.readIndex];
        if (++v.readIndex >= length) {
            v.readIndex = 0;
            v.feedbackGate = 1.0f;
        }
        const float y = (in - v.allpassOut) * v.allpassCoeff + v.allpassIn;
        v.allpassIn = in;
        v.allpassOut = y;
        v.lowpassState += (y - v.lowpassState) * v.lowpassCoeff;
        // The loop dies away towards 0: kept clear of denormals.
        if (std::fabs(v.lowpassState) < kTiny)
            v.lowpassState = 0.0f;
        if (std::fabs(v.allpassOut) < kTiny)
            v.allpassOut = 0.0f;
        line[v.writeIndex] = v.lowpassState;
        if (++v.writeIndex >= length)
            v.writeIndex = 0;
        // The direct sample is scaled by the gain twice and the loop once, so the direct part
        // fades faster and reacts more to velocity.
        const float out = v.gain * (v.gain * eR + v.lowpassState);
        v.gain *= v.decay;
        left[i] += out;
        right[i] += out;
        // A released string ends on the sample it falls silent, so its line
        // is free for the next note at the same moment whatever the blocks.
        if (v.released && v.gain <= kSilent) {
            giveBufferBack(v);
            return false;
        }
    }
    // A held string reports above 1 and keeps its voice and line however quiet it gets; only a
    // released one can end.
    voice->level = v.released ? v.gain : 1.0f + v.gain;
    voice->reportLevel = voice->level;
    return true;
}

} // namespace Nox::T8
