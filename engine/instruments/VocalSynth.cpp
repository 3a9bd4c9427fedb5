/*
 * Sings phonemes by steering a gliding filter between two sound sources. Text becomes a step list
 * on the non-audio side and is handed to the audio thread; a note opening a phrase, or a key from
 * the phoneme range, turns steps into events in a ring queue whose delays count from the event
 * before. process cuts the block at those delays, runs executePhoneme to set new targets and the
 * noise note, then lets renderSegment mix noise and voice through the lattices. prepare must run
 * before process, since it sizes the scratch buffers that process checks against. A second small
 * ring carries executed phonemes back to idle.
 */
#include "engine/instruments/VocalSynth.h"

#include "engine/core/Debug.h"
#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kTextHint = nox::fourcc("text");
vxParameterTypeFloat formantType("%.2f", nullptr, -12.0f, 12.0f);

// The last row is the text, which goes through setData and getData; setParameter refuses its
// index.
const vxParameterInfo kTable[VocalSynth::kParameterCount] = {
    {VocalSynth::kStereo, "Stereo", 0, 0.0f, "Stereo", &vxTypes::onOff, nullptr, 0, nullptr},
    {VocalSynth::kBody, "Body", 0, 0.5f, "Body", &vxTypes::biPercent, nullptr, 0, nullptr},
    {VocalSynth::kFormant, "Formant", 0, 0.5f, "Formant", &formantType, nullptr, 0, nullptr},
    {VocalSynth::kFricatives, "Fricatives", 0, 0.5f, "Fricatives", &vxTypes::dB12, nullptr, 0, nullptr},
    {VocalSynth::kStopLength, "StopLength", 0, 0.0f, "Stop Length", &vxTypes::percent, nullptr, 0, nullptr},
    {VocalSynth::kTest1, "Test1", 0, 0.25f, "a", &vxTypes::percent, nullptr, 0, nullptr},
    {VocalSynth::kTest2, "Test2", 0, 0.25f, "b", &vxTypes::percent, nullptr, 0, nullptr},
    {VocalSynth::kFricativeFilter, "Test3", 0, 0.25f, "fric filt", &vxTypes::percent, nullptr, 0, nullptr},
    {VocalSynth::kPhonemeSequence, "PhonemeSequence", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
};

// A tiny constant fed into the lattices keeps their recursive state from fading into denormal
// numbers during silence.
constexpr float kTractOffset = 1e-8f;
constexpr float kVoicingGlide = 0.1f;
constexpr float kVoicingFloor = 1e-8f;
constexpr float kStartTransition = 0.05f;
constexpr double kStartUpSeconds = 0.1;
// Equals 44100/48000; it scales the formant factor when tractRows reports a high rate.
constexpr float kHighRateFactor = 0.91875f;
// One less than the list size, because the parser writes a delay into the step after the current
// one and needs a slot for the end marker.
constexpr int kMaxParsedPhonemes = VocalSynth::kMaxSteps - 1;
constexpr int kNoteVelocity = 64;
// Transitions into sustained phonemes after another one.
constexpr int kLiquidTransition = 30;
constexpr int kNasalTransition = 10;
constexpr int kStopTransition = 120;
// Replaces the caller's delay when a stop has been queued first, so the short sound starts 50 ms
// after that stop.
constexpr int kOnsetGap = 50;
constexpr int kReleaseTransition = 20;
// Longest number a text may give; longer digit runs keep this value.
constexpr int kLargestNumber = 1000000;

int phonemeNamed(const char* name) { return findPhoneme(name, int(std::strlen(name))); }

// One token of the phoneme text: a number or a phoneme (STOP for an unknown
// name). False at the end of the text, leaving `value` as it was.
bool readPhonemeToken(const char* text, int length, int& position, std::int32_t& value)
{
    // The unsigned cast makes bytes above 127 part of a name; as negative chars they would be
    // skipped as blanks.
    while (position < length && static_cast<unsigned char>(text[position]) <= 32 && text[position] != 0)
        ++position;
    if (position >= length || text[position] == 0)
        return false;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (isDigit(text[position])) {
        int number = 0;
        while (position < length && isDigit(text[position])) {
            // Capping at every digit keeps the product near ten million at most, so a long digit
            // run can't overflow an int.
            number = std::min(kLargestNumber, number * 10 + (text[position] - '0'));
            ++position;
        }
        value = number;
        return true;
    }
    const int start = position;
    // A digit also ends a name, so "ah25" reads as "ah" followed by 25.
    while (position < length && static_cast<unsigned char>(text[position]) > 32 && !isDigit(text[position]))
        ++position;
    const int found = findPhoneme(text + start, position - start);
    value = found < 0 ? VocalSynth::kStop : found;
    return true;
}

// The same list that the text "l 10 80 ah 25" would give.
VocalSynth::StepList defaultSteps()
{
    VocalSynth::StepList list;
    list.steps[0] = {0, 10, phonemeNamed("l")};
    list.steps[1] = {80, 25, phonemeNamed("ah")};
    list.steps[2] = {0, 0, -1};
    return list;
}

} // namespace

VocalSynth::VocalSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo)
{
    vocalSynthPhonemes(); // built here, never on the audio thread
    setParameterTable(kTable, kPublicCount, kParameterCount);
    m_steps = defaultSteps();
    m_left.configure(m_coefficients, 0, &m_gain, 1);
    m_right.configure(m_coefficients, 0, &m_gain, 1);
    // Virtual calls in a constructor resolve to this class anyway; the qualified name makes that
    // plain to anyone deriving from it.
    VocalSynth::prepare(streamInfo);
}

// Tokens come in the order phoneme, transition, delay of the next phoneme. "l 10 80 ah 25" gives
// {0, 10, l}, {80, 25, ah} and the end marker. Numbers missing at the end of the text stay 0. A
// number where a phoneme is expected is stored as an index, so users of the list must check its
// range.
void VocalSynth::parseText(const char* text, int length, StepList& out)
{
    out = StepList();
    for (PhonemeStep& s : out.steps)
        s = {0, 0, 0};
    int i = 0;
    int position = 0;
    while (text && i < kMaxParsedPhonemes) {
        if (!readPhonemeToken(text, length, position, out.steps[i].phoneme))
            break;
        readPhonemeToken(text, length, position, out.steps[i].transition);
        readPhonemeToken(text, length, position, out.steps[i + 1].delay);
        ++i;
    }
    // Null or blank text leaves i at 0, which makes the list empty; a full list puts the marker in
    // the last slot.
    out.steps[i].phoneme = -1;
}

bool VocalSynth::setData(int id, const void* data, int length)
{
    if (id != kPhonemeSequence)
        return T8MidiPart::setData(id, data, length);
    // Null or zero-length data is refused and changes nothing, while data that starts with a zero
    // byte clears the text and publishes an empty list.
    if (!data || length <= 0)
        return false;
    const char* text = static_cast<const char*>(data);
    // A text ends at its first zero byte, or at its length.
    const int size = int(std::find(text, text + length, '\0') - text);
    StepList parsed;
    if (size + 1 < 2) {
        m_text.clear();
        m_hasText = false;
        parseText(nullptr, 0, parsed);
    } else {
        m_text.assign(text, size_t(size));
        m_hasText = true;
        parseText(text, size, parsed);
    }
    m_stepsHandOver.publish(parsed);
    return true;
}

const void* VocalSynth::getData(int id, int* length)
{
    if (id != kPhonemeSequence)
        return T8MidiPart::getData(id, length);
    // With no text set, the caller gets null even though the built-in steps may be in use.
    if (!m_hasText) {
        if (length)
            *length = 0;
        return nullptr;
    }
    // The reported length includes the terminating zero. The pointer refers to m_text, so the next
    // setData of the text may invalidate it.
    if (length)
        *length = int(m_text.size()) + 1;
    return m_text.c_str();
}

// Keeps the current steps unless a new list is waiting. handleEvent calls it too, so a note
// arriving before the next block already sings the new text; events already queued are unaffected.
void VocalSynth::takeSteps()
{
    StepList taken;
    if (m_stepsHandOver.take(taken) == HandOver<StepList>::Take::kTaken)
        m_steps = taken;
}

bool VocalSynth::prepare(vxStreamInfo* info)
{
    T8MidiPart::prepare(info);
    const float rate = m_streamInfo && m_streamInfo->getSampleRate() > 0.0f ? m_streamInfo->getSampleRate() : 44100.0f;
    const int maxBlock = std::max(1, m_streamInfo ? m_streamInfo->getMaxBlockSize() : 512);
    m_held.clear();
    // Zeroed here and again by renderSegment after use, so the sources find empty buffers each
    // time.
    for (std::vector<float>* b : {&m_noiseLeft, &m_noiseRight, &m_voiceLeft, &m_voiceRight})
        b->assign(size_t(maxBlock), 0.0f);
    bool high = false;
    // At 96000 the rate is halved once to 48000, giving 6 rows and the high flag; 44100 gives 3
    // rows without it.
    m_rows = tractRows(rate, &high);
    m_rateFactor = high ? kHighRateFactor : 1.0f;
    // The tract starts from its construction shape, so a prepared singer
    // sings the same input the same way again.
    m_gain = m_targetGain = 1.0f;
    std::fill(std::begin(m_coefficients), std::end(m_coefficients), 0.0f);
    std::fill(std::begin(m_targets), std::end(m_targets), 0.0f);
    m_stereoSeen = m_stereo;
    m_left.configure(m_coefficients, kTractOrder, &m_gain, m_rows);
    m_right.configure(m_coefficients, kTractOrder, &m_gain, m_rows);
    m_left.clearState();
    m_right.clearState();
    m_transition = kStartTransition;
    m_voicing = true;
    m_level = 1.0f;
    m_direct = m_filtered = 1.0f;
    m_bodyLeft = m_bodyRight = 0.0f;
    // About one millisecond in samples, 44 at 44100. The glides advance once per period, which is
    // why transitions can stay in milliseconds.
    m_period = std::max(1, int(rate * 0.001f));
    m_countdown = m_period;
    m_startUp = int(double(rate) * kStartUpSeconds);
    // Must follow the rate factor set above, because applyFormant multiplies by it.
    for (int i = 0; i < kPublicCount; ++i)
        setParameter(i, loadValue(i));
    m_write = m_read = 0;
    m_queue[0].delay = 0;
    m_current = 0;
    m_noiseNote = -1;
    // The queue is emptied first, so this stop runs at the start of the first block and turns
    // voicing off.
    schedulePhoneme(0, 0, kStop);
    return true;
}

void VocalSynth::applyBody()
{
    const float rate = m_streamInfo && m_streamInfo->getSampleRate() > 0.0f ? m_streamInfo->getSampleRate() : 44100.0f;
    // The high-pass corner in Hz falls as Body rises: about 602 at 0, 200 at 0.5 and 67 at 1.
    const float corner = std::exp(6.4f - 2.2f * loadValue(kBody));
    m_bodyCoefficient = onePoleCoefficient(corner / rate);
}

void VocalSynth::applyFormant()
{
    // Runs from 0.67 through 1.0 at the centre to 1.33, before the rate factor. executePhoneme
    // reads it when it sets targets, so a change is heard from the next voiced phoneme.
    m_formantFactor = (0.66f * loadValue(kFormant) + 0.67f) * m_rateFactor;
}

void VocalSynth::setParameter(int index, float value)
{
    int step = 0;
    if (index < 0 || index >= kPublicCount || !takeParameter(index, value, step))
        return;
    switch (index) {
    case kStereo:
        m_stereo = step != 0;
        break;
    case kBody:
        applyBody();
        break;
    case kFormant:
        applyFormant();
        break;
    default:
        break; // read when used
    }
}

void VocalSynth::push(int delayMs, int transitionMs, int phoneme)
{
    // One slot stays empty to tell a full ring from an empty one, so at most 63 events wait.
    const int next = (m_write + 1) % kQueueSize;
    if (next == m_read)
        return; // full: what does not fit is dropped, nothing unread is lost
    const float rate = m_streamInfo && m_streamInfo->getSampleRate() > 0.0f ? m_streamInfo->getSampleRate() : 44100.0f;
    // Only the delay becomes samples: 80 ms at 48000 is 3840. The transition stays in
    // milliseconds.
    m_queue[m_write] = {std::int32_t(double(rate) * 0.001 * double(delayMs)), transitionMs, phoneme};
    m_write = next;
}

// Expands one phoneme into queue events. The index must lie within the table, which the callers
// check. A table length above 0 marks a short sound, 0 a sustained one. With Stop Length at 0, "b"
// after "ah" queues a stop after the given delay, "oo" 50 ms later, "b" at once, and "b" again
// after 14 ms.
void VocalSynth::schedulePhoneme(int delayMs, int transitionMs, int phoneme)
{
    const PhonemeRecord* table = vocalSynthPhonemes();
    const PhonemeRecord& p = table[phoneme];
    if (p.length > 0) {
        if (m_current != kStop && table[m_current].length == 0) {
            push(delayMs, kStopTransition, kStop);
            if (phoneme == kStop) {
                m_current = kStop;
                return;
            }
            delayMs = kOnsetGap;
        }
        if (p.onset != 0) {
            push(delayMs, 0, phonemeNamed(p.onset > 0 ? "oo" : "y"));
            delayMs = 0;
        }
        push(delayMs, transitionMs, phoneme);
        // From 0.01 up, Stop Length overrides the table for every short sound, up to 200 ms; 0.5
        // gives 100 ms.
        const float stopLength = loadValue(kStopLength);
        push(stopLength >= 0.01f ? int(stopLength * 200.0f) : p.length, 0, phoneme);
    } else {
        // Out of a stop there is no shape worth gliding from, so 0 makes the tract jump to the new
        // one while the voicing level still fades in.
        if (m_current == kStop) {
            transitionMs = 0;
        } else if (std::strcmp(p.name, "l") == 0 || std::strcmp(p.name, "r") == 0) {
            transitionMs = kLiquidTransition;
        } else if (std::strcmp(p.name, "m") == 0 || std::strcmp(p.name, "n") == 0 || std::strcmp(p.name, "ng") == 0) {
            transitionMs = kNasalTransition;
        }
        push(delayMs, transitionMs, phoneme);
    }
    // The phoneme last scheduled, which may still be waiting in the queue.
    m_current = phoneme;
}

void VocalSynth::releaseNoiseNote()
{
    if (m_noiseNote < 0)
        return;
    const unsigned char off[3] = {0x80, static_cast<unsigned char>(m_noiseNote), 0};
    sendToTargetPart(0, off, 0, true);
    m_noiseNote = -1;
}

void VocalSynth::executePhoneme(int transitionMs, int phoneme)
{
    const int w = m_printWrite.load(std::memory_order_relaxed);
    // When idle falls behind, the name is dropped instead of making the audio thread wait.
    if ((w + 1) % kQueueSize != m_printRead.load(std::memory_order_acquire)) {
        m_printed[w] = static_cast<std::uint8_t>(phoneme);
        // The release store comes after the byte is written, so idle can't see the new index
        // before its entry.
        m_printWrite.store((w + 1) % kQueueSize, std::memory_order_release);
    }
    const bool sounding = targetPartCount() >= 2;
    if (phoneme == kStop) {
        m_voicing = false;
        if (sounding)
            releaseNoiseNote();
        return;
    }
    const PhonemeRecord& p = vocalSynthPhonemes()[phoneme];
    // Phonemes with gain 0 leave the tract shape, its glide and the voicing as they were.
    if (p.gain != 0.0f) {
        m_targetGain = p.gain;
        for (int s = 0; s < kTractOrder; ++s)
            m_targets[s] = stretchedCoefficient(p.coefficients, m_formantFactor, s);
        // Applied once per period, this covers about 82% of the way in the given time, since
        // exp(-1.7) is 0.18. For 10 ms each step moves about 16%; below 1 ms it jumps.
        m_transition = transitionMs >= 1 ? 1.0f - std::exp(-1.7f / float(transitionMs)) : 1.0f;
        m_voicing = true;
    }
    const float f = loadValue(kFricatives);
    // Fricatives at 0.5 gives gain 1, at full 4. The filter setting splits that gain between tract
    // and direct path, so 0.25 sends a quarter through the tract.
    const float g = 4.0f * f * f;
    m_filtered = g * loadValue(kFricativeFilter);
    m_direct = g - m_filtered;
    if (sounding) {
        // Only one noise note is remembered, so the old one must be released before its number is
        // overwritten.
        releaseNoiseNote();
        const unsigned char on[3] = {0x90, static_cast<unsigned char>(kNoiseNoteBase + phoneme), kNoteVelocity};
        const PartListItem* first = targetPart(0);
        // The note is recorded only when sent, so a muted source gets no stray note-off later.
        if (first && first->entry && !first->entry->mute) {
            sendToTargetPart(0, on, 0, true);
            m_noiseNote = kNoiseNoteBase + phoneme;
        }
    }
}

bool VocalSynth::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const int status = event[0] & 0xF0;
    const int key = event[1] & 0x7F;
    // Status 0x10 is handled like 0x90, and velocity 0 counts as a release for both.
    const bool noteOn = (status == 0x10 || status == 0x90) && event[2] != 0;
    const bool noteOff = status == 0x80 || ((status == 0x10 || status == 0x90) && event[2] == 0);
    if (!noteOn && !noteOff)
        return T8MidiPart::handleEvent(event, bus, live);
    takeSteps();
    if (noteOn) {
        // Key 79 is the stop and 88 is "ah". Harder playing shortens the transition: velocity 1
        // gives about 290 ms, velocity 100 gives 14. These keys never reach the base class or the
        // held notes, even when they lie past the table.
        if (key >= kFirstPhonemeKey) {
            if (key - kFirstPhonemeKey < kPhonemeCount)
                schedulePhoneme(0, int(std::exp(5.7f - 0.03f * float(event[2] & 0x7F))), key - kFirstPhonemeKey);
            return true;
        }
        // Tested before the key is added, so notes played over a held one change pitch without
        // restarting the text.
        if (m_held.length == 0) {
            for (const PhonemeStep& s : m_steps.steps) {
                if (s.phoneme < 0)
                    break;
                if (s.phoneme < kPhonemeCount)
                    schedulePhoneme(s.delay, s.transition, s.phoneme);
            }
        }
        m_held.addNote(key);
        return T8MidiPart::handleEvent(event, bus, live);
    }
    if (key >= kFirstPhonemeKey)
        return true;
    if (m_held.removeNote(key) == 0) {
        // Phonemes still waiting are discarded, so the stop runs at the next block instead of
        // after the rest of the text.
        m_write = m_read = 0;
        schedulePhoneme(0, kReleaseTransition, kStop);
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

void VocalSynth::renderSegment(float** buffers, int frames, unsigned* flags, int offset)
{
    if (targetPartCount() >= 2 && m_patch) {
        float* noise[8] = {m_noiseLeft.data(), m_noiseRight.data()};
        float* voice[8] = {m_voiceLeft.data(), m_voiceRight.data()};
        // Channels from 2 up are the caller's own; just the main pair is diverted into scratch.
        for (int c = 2; c < 8; ++c)
            noise[c] = voice[c] = buffers[c];
        // The first target renders into the noise scratch and the others share the voice scratch.
        for (int n = 0; const PartListItem* item = targetPart(n); ++n)
            m_patch->processPartEntry(n == 0 ? noise : voice, frames, flags, offset, *item);
    }
    // The right lattice stands still in mono, so its old state is cleared before stereo uses it
    // again.
    if (m_stereo != m_stereoSeen) {
        m_stereoSeen = m_stereo;
        m_bodyRight = 0.0f;
        m_right.clearState();
    }
    float* left = buffers[0];
    float* right = buffers[1];
    float* nl = m_noiseLeft.data();
    float* nr = m_noiseRight.data();
    float* vl = m_voiceLeft.data();
    float* vr = m_voiceRight.data();
    for (int i = offset; i < offset + frames; ++i) {
        // The countdown lives on across segments and blocks, so glide speed doesn't depend on how
        // the block is cut.
        if (--m_countdown <= 0) {
            m_countdown = m_period;
            m_gain += (m_targetGain - m_gain) * m_transition;
            for (int s = 0; s < kTractOrder; ++s)
                m_coefficients[s] += (m_targets[s] - m_coefficients[s]) * m_transition;
            m_level += kVoicingGlide * ((m_voicing ? 1.0f : kVoicingFloor) - m_level);
        }
        const float yl = m_left.tick(nl[i] * m_filtered + m_level * vl[i] + kTractOffset);
        // Subtracting a one-pole low-pass from its input leaves the high-pass.
        const float hl = yl - m_bodyLeft;
        m_bodyLeft += hl * m_bodyCoefficient;
        // In mono the right output reuses the left tract's result; the direct noise below stays
        // stereo.
        float hr = hl;
        if (m_stereo) {
            const float yr = m_right.tick(vr[i] * m_level + nr[i] * m_filtered + kTractOffset);
            hr = yr - m_bodyRight;
            m_bodyRight += hr * m_bodyCoefficient;
        }
        left[i] += nl[i] * m_direct + hl;
        right[i] += nr[i] * m_direct + hr;
        nl[i] = nr[i] = vl[i] = vr[i] = 0.0f;
    }
}

void VocalSynth::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || !buffers[0] || !buffers[1] || frames <= 0)
        return;
    // The scratch buffers are indexed with the block offset, so a block reaching past their size
    // is skipped whole.
    if (offset < 0 || offset + frames > int(m_noiseLeft.size()))
        return;
    takeSteps();
    // This flag means the buffers hold nothing yet. They must be cleared because renderSegment
    // adds to them.
    if (*flags & kProcessNoOutput) {
        std::fill(buffers[0] + offset, buffers[0] + offset + frames, 0.0f);
        std::fill(buffers[1] + offset, buffers[1] + offset + frames, 0.0f);
    }
    // Events due run before the next frame: those due at the end of a block
    // run at the start of the next, so whatever they send carries the sample
    // they sound from.
    int done = 0;
    while (done < frames) {
        while (m_read != m_write && m_queue[m_read].delay <= 0) {
            const PhonemeEvent e = m_queue[m_read];
            m_read = (m_read + 1) % kQueueSize;
            executePhoneme(e.transition, e.phoneme);
        }
        int segment = frames - done;
        const bool pending = m_read != m_write;
        // With 256 frames and an event due in 100, this renders 100, runs the event, then renders
        // 156. The loop above has removed events already due, so a segment is never empty.
        if (pending && m_queue[m_read].delay < segment)
            segment = m_queue[m_read].delay;
        renderSegment(buffers, segment, flags, offset + done);
        done += segment;
        // Only the head counts down, because later delays are relative to it.
        if (pending)
            m_queue[m_read].delay -= segment;
    }
    *flags &= ~unsigned(kProcessNoOutput);
    // Counted in whole blocks, so the flag bit is cleared for at least the first 0.1 s after
    // prepare.
    if (m_startUp > 0) {
        m_startUp -= frames;
        *flags &= ~2u;
    }
}

void VocalSynth::idle()
{
    T8MidiPart::idle();
    const PhonemeRecord* table = vocalSynthPhonemes();
    int r = m_printRead.load(std::memory_order_relaxed);
    const int w = m_printWrite.load(std::memory_order_acquire);
    while (r != w) {
        const int p = m_printed[r];
        if (p < kPhonemeCount)
            debugPrint(0, "%s", table[p].name);
        r = (r + 1) % kQueueSize;
    }
    // Published after the names are read, so the audio thread can't reuse a slot before it has
    // been printed.
    m_printRead.store(r, std::memory_order_release);
}

} // namespace Nox::T8
