/*
 * Carries an editor's actions on the whole phrase set over to the sequencer part, which owns the
 * phrases; the only phrase kept here is the clipboard. Paste, clear and the loaders write into the
 * part's editable phrase first, then commit it so that playback adopts it, and announce the change
 * last. Loading from a file path or a stored blob also replaces the saved copy, so a later revert
 * returns to what was loaded.
 */
#include "engine/sequencers/PolyPhraseSeqMultiPatternModel.h"

#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyPhraseSeqPatternModel.h"
#include "engine/sequencers/SmfReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {
constexpr int kHighestPitch = 79;
// 11 floats of 4 bytes make 44 bytes a note, the unit for converting between byte lengths and note
// counts.
constexpr int kNoteRecordBytes = PolyPhraseSeq::kLaneRecordFloats * 4;
} // namespace

PolyPhraseSeqMultiPatternModel::PolyPhraseSeqMultiPatternModel(PolyPhraseSeq& part)
    : m_part(part), m_clipboard(std::make_unique<PolyPhrase>())
{
    // A count of 0 marks the clipboard as empty, so a paste before the first copy changes nothing.
    m_clipboard->count = 0;
}

PolyPhraseSeqMultiPatternModel::~PolyPhraseSeqMultiPatternModel() = default;

bool PolyPhraseSeqMultiPatternModel::validPhrase(int n) { return n >= 0 && n < PolyPhraseSeq::kPhrases; }

int PolyPhraseSeqMultiPatternModel::addListener(PatternCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}

void PolyPhraseSeqMultiPatternModel::removeListener(PatternCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}

void PolyPhraseSeqMultiPatternModel::notifyPositionChanged() { m_listeners.notify(0); }

void PolyPhraseSeqMultiPatternModel::notifyDataChanged() { m_listeners.notify(1); }

const std::int32_t* PolyPhraseSeqMultiPatternModel::getChainedPatterns(int* count)
{
    // The answer lives in a member so that the returned pointer stays valid after the call; the
    // next call writes over it.
    m_chain[0] = m_part.currentPhrase();
    if (count)
        *count = 1;
    return m_chain;
}

int PolyPhraseSeqMultiPatternModel::getCurrentPattern() { return m_part.currentPhrase(); }

const char* PolyPhraseSeqMultiPatternModel::getPatternName(int n)
{
    if (!validPhrase(n))
        return "";
    int length = 0;
    const void* name = m_part.getData(PolyPhraseSeq::kPhraseName1 + n, &length);
    // A caller gets an empty string for a bad index or a missing name, so the result is never
    // null.
    return name && length > 0 ? static_cast<const char*>(name) : "";
}

void PolyPhraseSeqMultiPatternModel::selectPattern(int n, int)
{
    if (!validPhrase(n))
        return;
    // The part switches first, so a listener that asks for the current pattern while being
    // notified already gets n.
    m_part.selectPhrase(n);
    m_listeners.notify(0);
    m_part.notifyPatternChanged();
}

// Ends a phrase by replaying the release of the trigger key that playback replayed last, which is
// -1 when there was none.
void PolyPhraseSeqMultiPatternModel::releasePattern()
{
    // A key the player holds keeps the phrase it started.
    if (!m_part.startedByKey())
        m_part.requestRelease(m_part.lastReplayedTrigger());
}

void PolyPhraseSeqMultiPatternModel::copyPattern(int n)
{
    // The copy takes loop bounds and notes by value, so later edits to phrase n leave the
    // clipboard alone. Copying a phrase without notes empties the clipboard for pasting.
    if (validPhrase(n))
        *m_clipboard = m_part.phrase(n);
}

void PolyPhraseSeqMultiPatternModel::afterReplace()
{
    PolyPhraseSeqPatternModel& model = m_part.patternModel();
    model.notifyDataChanged();
    model.clearRandomizeFlag();
}

void PolyPhraseSeqMultiPatternModel::pastePattern(int n)
{
    if (!validPhrase(n) || m_clipboard->count < 1)
        return;
    // The loop bounds come along with the notes. The cursors depend on both, so they are reset
    // only after the phrase is in place.
    m_part.editPhrase(n) = *m_clipboard;
    m_part.resetNoteCursors(n);
    m_part.commitPhrase(n);
    afterReplace();
}

void PolyPhraseSeqMultiPatternModel::clearPattern(int n)
{
    if (!validPhrase(n))
        return;
    PolyPhrase& p = m_part.editPhrase(n);
    // The loop bounds sit in the same struct as the notes and would be wiped with them, so they
    // are saved here and put back: a cleared phrase keeps its loop.
    const float start = p.start;
    const float end = p.end;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.start = start;
    p.end = end;
    m_part.resetNoteCursors(n);
    m_part.commitPhrase(n);
    if (m_part.isPlaying())
        m_part.requestStop();
    afterReplace();
}

// ---------------------------------------------------------------------------
// MIDI files

bool PolyPhraseSeqMultiPatternModel::importMidiData(int n, const void* bytes, int length)
{
    if (!m_part.importMidiFile(n, bytes, length))
        return false;
    m_part.notifyPatternChanged();
    return true;
}

void PolyPhraseSeqMultiPatternModel::setNoteList(const void* bytes, int length)
{
    // The division drops an incomplete last record: 100 bytes give 2 records, and the 12 bytes
    // left over are ignored. Null bytes or a length below 1 pass a count of 0.
    m_part.setPlayableNotes(bytes, bytes && length > 0 ? length / kNoteRecordBytes : 0);
}

bool PolyPhraseSeqMultiPatternModel::importMidiFile(int n, const char* path)
{
    // A negative n is accepted and means every phrase; only an index past the last one is refused.
    if (!path || n >= PolyPhraseSeq::kPhrases)
        return false;
    SmfReader reader(path);
    // Merging has to come before the reads below, which take their events from track 0 alone.
    reader.mergeTracks();
    // A file that cannot be read, or yields no channel event, leaves every
    // phrase as it was.
    if (!PolyPhraseSeq::holdsChannelEvents(reader.events(0), reader.eventCount(0)))
        return false;
    const int target = std::max(n, 0);
    // The file is converted once, off to the side, and the finished phrase is then copied to each
    // target. At over 32 KB it is kept on the heap, not the stack.
    auto converted = std::make_unique<PolyPhrase>();
    m_part.phraseFromMidiTrack(*converted, reader.events(0), reader.eventCount(0));
    for (int i = 0; i < PolyPhraseSeq::kPhrases; ++i)
        if (i == target || n < 0) {
            m_part.editPhrase(i) = *converted;
            // The import becomes the stored copy too, so reverting the phrase brings back the
            // imported notes and not the ones before them.
            m_part.storeSavedCopy(i);
            m_part.commitPhrase(i);
        }
    m_part.patternModel().notifyDataChanged();
    return true;
}

const std::uint8_t* PolyPhraseSeqMultiPatternModel::exportMidiFile(int n, int* length)
{
    int size = 0;
    const std::uint8_t* bytes = validPhrase(n) ? m_part.exportPhraseAsMidiFile(n, size) : nullptr;
    // Pointer and size are brought into line: a caller gets either bytes with a positive size, or
    // null with 0.
    if (!bytes || size <= 0) {
        bytes = nullptr;
        size = 0;
    }
    if (length)
        *length = size;
    return bytes;
}

const void* PolyPhraseSeqMultiPatternModel::getNoteList(int n, int* length)
{
    int count = 0;
    const float* list = nullptr;
    if (validPhrase(n)) {
        // The list has to be collected for phrase n before it is read, since the part holds one
        // list and not one per phrase.
        m_part.collectPlayableNotes(n);
        list = m_part.playableNotes(count);
    }
    if (length)
        *length = list ? count * kNoteRecordBytes : 0;
    return list;
}

// ---------------------------------------------------------------------------
// Stored blobs

void PolyPhraseSeqMultiPatternModel::setPhraseData(int n, const void* blob, int length, const char* name,
                                                   int transposition, float velocityScale)
{
    if (!validPhrase(n))
        return;
    PolyPhrase& p = m_part.editPhrase(n);
    const auto* bytes = static_cast<const std::uint8_t*>(blob);
    // A count of -1 stands for no usable blob. It stays when the blob is null or no longer than 40
    // bytes, and fails the test below.
    std::int32_t count = -1;
    float loop[2] = {0.0f, 0.0f};
    if (bytes && length > 40) {
        std::memcpy(&count, bytes, 4);
        // The end of the loop comes before its start in the blob, so loop[0] is the end and
        // loop[1] the start.
        std::memcpy(loop, bytes + 4, sizeof loop);
    }
    // Only what the blob holds is read: its count must fit in its length.
    const bool whole = count >= 0 && count <= PolyPhrase::kCapacity
                       && length >= PolyPhrase::kHeaderBytes + 32 * count && std::isfinite(loop[0])
                       && std::isfinite(loop[1]);
    // A blob of 2 notes needs at least 12 + 64 = 76 bytes to get here. When the test fails the
    // phrase keeps its notes, but the steps after this block still run, the name included.
    if (whole) {
        const float scale = std::isfinite(velocityScale) ? velocityScale : 1.0f;
        p.count = count;
        p.end = loop[0];
        p.start = loop[1];
        std::memcpy(static_cast<void*>(p.notes), bytes + PolyPhrase::kHeaderBytes, size_t(32) * size_t(count));
        for (int i = 0; i < count; ++i) {
            PolyPhraseNote& note = p.notes[i];
            if (!std::isfinite(note.start) || !std::isfinite(note.length)) {
                note.pitch = -1; // removed below
                continue;
            }
            // A note moved outside the store is removed, not kept at a wrong pitch.
            const long long pitch = static_cast<long long>(note.pitch) + transposition;
            // The sum is taken in 64 bits, so an extreme pitch or transposition cannot overflow.
            // Pitch 70 moved by 12 gives 82, above 79, and is marked -1 for removal.
            note.pitch = pitch < 0 || pitch > kHighestPitch ? -1 : static_cast<std::int32_t>(pitch);
            const float v = note.velocity * scale;
            note.velocity = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
        }
    }
    // Takes out the notes marked -1 above, and so has to run before the phrase is stored and
    // committed.
    m_part.removeInvalidNotes(n);
    m_part.storeSavedCopy(n);
    m_part.resetNoteCursors(n);
    m_part.commitPhrase(n);
    m_part.notifyPatternChanged();
    if (name) {
        // The search stops at kNameBytes, so a name without a terminator in that range is skipped
        // and not read further. The length passed on counts the terminator.
        const size_t size = strnlen(name, PolyPhraseSeq::kNameBytes);
        if (size < size_t(PolyPhraseSeq::kNameBytes))
            m_part.setData(PolyPhraseSeq::kPhraseName1 + n, name, int(size) + 1);
    }
}

} // namespace Nox::T8
