/*
 * Plays a single melodic line and picks the target part for each note by its interval from the
 * note sounding before. handleEvent keeps held notes on a stack and passes new and returning ones
 * to startNote, which chooses the part, sends the note and queues a release of the previous key.
 * process counts these releases down and splits the block where one falls due, so the two notes
 * overlap for the waiting time. Until the number of target parts matches the interval settings,
 * notes go to part 0.
 */
#include "engine/sequencers/LegatoIntervalControl.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kKeyOffsetField = 4;
// Labels run 0 normal, 1 extra down, 2 to 13 for -12 to -1, 14 to 25 for +1 to +12. Zero has no
// label, since a repeated key plays the normal part.
constexpr int kExtraUpLabel = 26;

vxParameterTypeInt waitType("%d", "ms", 0, 1000);
vxParameterTypeInt downType("%+d", nullptr, -12, 12);
vxParameterTypeInt upType("%d", nullptr, 0, 12);

const vxParameterInfo* parameterTable()
{
    static const vxParameterInfo table[LegatoIntervalControl::kParameterCount] = {
        {0, "NoteChokeTime", 0, 0.0f, "Note-Off Wait Time", &waitType,
         "Time to wait until previous note gets turned off", 0, nullptr},
        {1, "HasExtraLowPart", 0, 1.0f, "Has Extra Down Part", &vxTypes::onOff,
         "Has a part for bigger downwards intervals", 0, nullptr},
        {2, "HasExtraHighPart", 0, 1.0f, "Has Extra High Part", &vxTypes::onOff,
         "Has a part for bigger upwards intervals", 0, nullptr},
        {3, "DownIntervals", 0, 0.58f, "Down Intervals", &downType, "Biggest downward interval step available", 0,
         nullptr},
        {4, "UpIntervals", 0, 0.42f, "Up Intervals", &upType, "Biggest upward interval step available", 0, nullptr},
    };
    return table;
}

void labelText(int label, char* out, int size)
{
    if (label < 0 || label > kExtraUpLabel)
        out[0] = 0;
    else if (label == 0)
        std::snprintf(out, size_t(size), "Normal");
    else if (label == 1)
        std::snprintf(out, size_t(size), "Extra Down Interv.");
    else if (label <= 13)
        std::snprintf(out, size_t(size), "Interval %d", label - 14);
    else if (label <= 25)
        std::snprintf(out, size_t(size), "Interval +%d", label - 13);
    else
        std::snprintf(out, size_t(size), "Extra Up Interv.");
}

} // namespace

LegatoIntervalControl::LegatoIntervalControl(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8MidiPart(parent, streamInfo)
{
    // Filled here as well, because prepare runs only when a stream info is given.
    std::fill(std::begin(m_keyPart), std::end(m_keyPart), -1);
    setParameterTable(parameterTable(), kParameterCount, kParameterCount);
    if (streamInfo)
        prepare(streamInfo);
}

void LegatoIntervalControl::setParameter(int index, float value)
{
    int step = 0;
    if (!takeParameter(index, value, step))
        return;
    switch (index) {
    // Does not affect the layout, so validity stays as it is. Releases already queued keep their
    // countdown.
    case kNoteChokeTime: m_waitMs = float(step); return;
    case kHasExtraLowPart: m_extraDown = step >= 1; break;
    case kHasExtraHighPart: m_extraUp = step >= 1; break;
    case kDownIntervals: m_down = step; break;
    default: m_up = step; break;
    }
    updateValidity();
}

void LegatoIntervalControl::updateValidity()
{
    // With m_down = -2, m_up = 2 and both extras this is 1 + 1 + 1 + 2 + 2 = 7. The match must be
    // exact: one part too many also makes the layout invalid.
    const int needed = 1 + (m_extraDown ? 1 : 0) + (m_extraUp ? 1 : 0) - m_down + m_up;
    m_valid = m_partCount == needed;
    m_validAnswer.store(m_valid, std::memory_order_relaxed);
}

bool LegatoIntervalControl::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    m_currentPart = -1;
    m_pendingCount = 0;
    // Replays the stored values to rebuild the fields derived from them.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    std::fill(std::begin(m_keyPart), std::end(m_keyPart), -1);
    m_currentKey = -1;
    for (PendingRelease& p : m_pending)
        p = PendingRelease{};
    m_stack.count = 0;
    m_labelIndex.store(-1, std::memory_order_relaxed);
    m_sampleRate = m_streamInfo ? m_streamInfo->sampleRate : 44100.0;
    return true;
}

// With m_down = -2, m_up = 2 and both extras, a step of -3 gives part 1, -2 and -1 give 2 and 3,
// +1 and +2 give 4 and 5, and +3 gives 6. Without the matching extra part, a step beyond the range
// falls back to part 0.
int LegatoIntervalControl::partFor(int key, int heldKey) const
{
    if (!m_valid || key == heldKey)
        return 0;
    const int e = m_extraDown ? 1 : 0;
    const int i = key - heldKey;
    if (i < m_down)
        return e;
    if (i < 0)
        return i - m_down + 1 + e;
    // One less than in the downward case, because the interval of zero has no part.
    if (i <= m_up)
        return i - m_down + e;
    return m_extraUp ? m_up - m_down + 1 + e : 0;
}

// Reverses partFor under the current settings: with m_down = -2 and e = 1, part 2 gives 2 + 0 - 2
// + 12 = 12, shown as "Interval -2".
int LegatoIntervalControl::labelOf(int part) const
{
    if (part < 0)
        return -1;
    if (part == 0)
        return 0;
    const int e = m_extraDown ? 1 : 0;
    if (part == 1 && e == 1)
        return 1;
    if (part >= 1 + e && part <= m_up - m_down + e)
        return part + (1 - e) + m_down + 12;
    if (m_extraUp && part == m_up - m_down + 1 + e)
        return kExtraUpLabel;
    return 0;
}

void LegatoIntervalControl::setCurrent(int part, int key)
{
    m_currentPart = part;
    m_currentKey = key;
    // Remembered per key, so that the note-off reaches the part that got the note even if the
    // settings change meanwhile.
    if (key >= 0 && key < kKeys)
        m_keyPart[key] = part;
    m_labelIndex.store(labelOf(part), std::memory_order_relaxed);
}

void LegatoIntervalControl::scheduleRelease(int key, int part)
{
    PendingRelease& p = m_pending[key];
    // Listed once, so the list holds every key that can wait.
    if (p.pending || m_pendingCount >= kMaxPending)
        return;
    p.part = part;
    p.pending = true;
    // In samples, counted from a block start: 50 ms at 44100 Hz gives 2205.
    p.countdown = std::int32_t(double(m_waitMs) * m_sampleRate * 0.001);
    m_pendingKeys[m_pendingCount++] = key;
}

void LegatoIntervalControl::cancelRelease(int key)
{
    if (key < 0 || key >= kKeys)
        return;
    m_pending[key].pending = false;
    int kept = 0;
    for (int i = 0; i < m_pendingCount; ++i)
        if (m_pendingKeys[i] != key)
            m_pendingKeys[kept++] = m_pendingKeys[i];
    m_pendingCount = kept;
}

// The note of `key` becomes the sounding one: the one before it is let go
// after the waiting time, and the note goes to the part for the interval.
void LegatoIntervalControl::startNote(int key, const unsigned char* event, int bus, bool live)
{
    // Read before setCurrent replaces it, since both the release and the interval refer to the
    // previous key.
    const int held = m_currentKey;
    if (held >= 0 && held != key && m_keyPart[held] >= 0) {
        const int part = m_keyPart[held];
        m_keyPart[held] = -1;
        scheduleRelease(held, part);
    }
    const int part = held >= 0 ? partFor(key, held) : 0;
    setCurrent(part, key);
    if (m_pending[key].pending && m_pending[key].part == part) {
        // Still sounding there: it carries on.
        cancelRelease(key);
        return;
    }
    sendToTargetPart(part, event, bus, live);
}

bool LegatoIntervalControl::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    if (m_partCount == 0) {
        m_partCount = targetPartCount();
        updateValidity();
    }
    if (m_partCount == 0)
        return true;
    const int status = event[0] & 0xF0;
    if (event[0] < 0x80 && status == 0x10) {
        PartEvent note;
        std::memcpy(note.bytes, event, PartEvent::kSize);
        // Added in 64 bits, so that a large offset cannot wrap before the range check.
        const std::int64_t key = std::int64_t(note.bytes[1]) + note.readInt(kKeyOffsetField);
        if (key < 0 || key >= kKeys) {
            // Not tracked: it plays as a note of its own.
            sendToTargetPart(0, event, bus, live);
            return true;
        }
        if (!m_stack.push(note))
            return true;
        startNote(int(key), event, bus, live);
        return true;
    }
    if (status == 0x80 || status == 0x90) {
        const int released = event[1] & 0x7F;
        // The entry is a held note to fall back on. Restarting it through startNote gives it the
        // part for the interval back and queues the release of the note it replaces.
        if (const NoteStack::Entry* r = m_stack.release(released)) {
            PartEvent note{};
            std::memcpy(note.bytes, r->bytes, NoteStack::kEntrySize);
            const std::int64_t key = std::int64_t(note.bytes[1]) + note.readInt(kKeyOffsetField);
            if (key >= 0 && key < kKeys && key != m_currentKey)
                startNote(int(key), note.bytes, bus, live);
        } else if (released == m_currentKey) {
            // No held note to return to: the note-off goes out at once, without the waiting time.
            const int part = m_keyPart[released];
            m_keyPart[released] = -1;
            m_currentKey = -1;
            cancelRelease(released);
            if (part >= 0) {
                m_currentPart = -1;
                m_labelIndex.store(-1, std::memory_order_relaxed);
                sendToTargetPart(part, event, bus, live);
            }
        }
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

void LegatoIntervalControl::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    frames = std::max(frames, 0);
    if (m_pendingCount == 0) {
        T8MidiPart::process(context, buffers, frames, flags, offset);
        return;
    }
    vxStreamInfo* info = m_streamInfo;
    // The stream position advances with each slice, so the targets see the right one, and is
    // restored at the end.
    const double startPosition = info ? info->position : 0.0;
    const double beatsPerSample = info ? info->positionStep : 0.0;
    int done = 0;
    // The list is unsorted, so each pass finds the earliest release. With 512 frames and releases
    // at 100 and 300, the slices are 0 to 100, 100 to 300 and 300 to 512.
    while (m_pendingCount > 0) {
        int next = 0;
        for (int i = 1; i < m_pendingCount; ++i)
            if (m_pending[m_pendingKeys[i]].countdown < m_pending[m_pendingKeys[next]].countdown)
                next = i;
        const int key = m_pendingKeys[next];
        const int due = std::min(std::max(m_pending[key].countdown, done), frames);
        if (due > done) {
            T8MidiPart::process(context, buffers, due - done, flags, offset + done);
            if (info)
                info->position += (due - done) * beatsPerSample;
            done = due;
        }
        // The whole block is rendered by now. A countdown of 600 with 512 frames leaves 88 for the
        // next block; one of exactly 512 leaves 0 and is sent before that block's first sample.
        if (m_pending[key].countdown >= frames)
            break;
        // The stored part number counts only while the layout is valid.
        const int part = m_valid ? m_pending[key].part : 0;
        cancelRelease(key);
        const unsigned char noteOff[3] = {0x80, std::uint8_t(key), 0};
        sendToTargetPart(part, noteOff, 0, true);
    }
    if (done < frames)
        T8MidiPart::process(context, buffers, frames - done, flags, offset + done);
    if (info)
        info->position = startPosition;
    // Shifted only after the loop, which compares all countdowns from the same block start.
    for (int i = 0; i < m_pendingCount; ++i)
        m_pending[m_pendingKeys[i]].countdown -= frames;
}

bool LegatoIntervalControl::setData(int id, const void* data, int length)
{
    if (id != nox::fourcc("T8pc"))
        return false;
    // Passed on first, so that the count is taken afterwards.
    T8MidiPart::setData(id, data, length);
    m_partCount = targetPartCount();
    updateValidity();
    return true;
}

const void* LegatoIntervalControl::getData(int id, int* length)
{
    if (id == kDataPartLabel) {
        // Built in a member, so the returned pointer outlives the call; the next request
        // overwrites the text.
        labelText(m_labelIndex.load(std::memory_order_relaxed), m_labelAnswer, kLabelBytes);
        if (length)
            *length = kLabelBytes;
        return m_labelAnswer;
    }
    if (id == kDataLayoutValid) {
        m_validByte = m_validAnswer.load(std::memory_order_relaxed) ? 1 : 0;
        if (length)
            *length = 1;
        return &m_validByte;
    }
    if (length)
        *length = 0;
    return nullptr;
}

} // namespace Nox::T8
