/*
 * Fills the parameter records that phrase players share, keeps phrase names in fixed slots, and
 * turns the bytes of a MIDI file into a flat list of note events. fillPlayerRecords writes the
 * single records and leaves the twelve files and names to fillEntries. convertNotes reads through
 * a MergedFile, so the events of all tracks reach it as one list, and it then derives the loop
 * length from the last event it kept. The tables, slots and phrases written to belong to the
 * caller.
 */
#include "engine/sequencers/PhraseSlots.h"

#include "engine/core/Debug.h"
#include "engine/sequencers/PhraseLength.h"

#include <algorithm>
#include <cstring>

namespace Nox::T8::phrase_slots {

// Writes kSlots records from each start index, so both ranges must fit the table and must not
// overlap: with firstPhrase 10 the files take 10 to 21.
void fillEntries(vxParameterInfo* table, int firstPhrase, int firstName)
{
    static const char* const kPhraseKeys[kSlots] = {
        "Phrase1", "Phrase2", "Phrase3", "Phrase4",  "Phrase5",  "Phrase6",
        "Phrase7", "Phrase8", "Phrase9", "Phrase10", "Phrase11", "Phrase12",
    };
    static const char* const kPhraseLabels[kSlots] = {
        "Phrase 1", "Phrase 2", "Phrase 3", "Phrase 4",  "Phrase 5",  "Phrase 6",
        "Phrase 7", "Phrase 8", "Phrase 9", "Phrase 10", "Phrase 11", "Phrase 12",
    };
    static const char* const kNameKeys[kSlots] = {
        "PhraseName1", "PhraseName2", "PhraseName3", "PhraseName4",  "PhraseName5",  "PhraseName6",
        "PhraseName7", "PhraseName8", "PhraseName9", "PhraseName10", "PhraseName11", "PhraseName12",
    };
    static const char* const kNameLabels[kSlots] = {
        "PhraseName 1", "PhraseName 2", "PhraseName 3", "PhraseName 4",  "PhraseName 5",  "PhraseName 6",
        "PhraseName 7", "PhraseName 8", "PhraseName 9", "PhraseName 10", "PhraseName 11", "PhraseName 12",
    };
    for (int i = 0; i < kSlots; ++i) {
        table[firstPhrase + i] = {firstPhrase + i, kPhraseKeys[i], 0, 0.0f, kPhraseLabels[i], nullptr, nullptr, 0, nullptr};
        table[firstName + i] = {firstName + i, kNameKeys[i], 0, 0.0f, kNameLabels[i], nullptr, nullptr, 0, nullptr};
    }
}

void fillPlayerRecords(vxParameterInfo* table, const PlayerRecordPlaces& places)
{
    // Static because the table record holds its address after this function has returned.
    static vxParameterTypeInt phraseNumberType("%d", nullptr, 0, 12);
    const int latch = places.latch;
    table[latch] = {latch, "Latch", 0, places.latchDefault, places.latchLabel, &vxTypes::onOffAboveHalf, nullptr, 0, nullptr};
    const int current = places.currentPhrase;
    if (current >= 0)
        table[current] = {current, "CurPhrase", 0, 0.0f, "Current Phrase", &phraseNumberType, nullptr, 0, nullptr};
    const int depth = places.swingDepth;
    table[depth] = {depth, "SwingDepth", 0, 0.0f, "Swing", &vxTypes::percent, nullptr, 0, nullptr};
    table[depth + 1] = {depth + 1, "SwingMode", 0, 0.0f, "Swing Mode", &swingModeType(), nullptr, 0, nullptr};
    fillEntries(table, places.firstPhrase, places.firstName);
}

vxParameterTypeString& swingModeType()
{
    static vxParameterTypeString type("1/32|1/16/|1/8|1/4");
    return type;
}

double swingUnit(int choice)
{
    static const double kUnits[4] = {0.125, 0.25, 0.5, 1.0};
    // The clamp keeps a stray choice inside the table: -1 gives 0.125 and 9 gives 1.0.
    return kUnits[std::clamp(choice, 0, 3)];
}

bool storeName(char (&slot)[kNameSize], const void* data, int length)
{
    // A whole slot as getData hands it out comes back too; only the text is
    // limited.
    if (length < 0 || length > kNameSize || (length > 0 && !data))
        return false;
    // strnlen stops at length, so text without a closing zero is not read past its end.
    const int n = length > 0 ? int(strnlen(static_cast<const char*>(data), size_t(length))) : 0;
    if (n > kMaxNameLength)
        return false;
    // The slot is first touched here, after every check, so a refused name leaves the old one
    // whole.
    std::memcpy(slot, data, size_t(n));
    slot[n] = 0;
    return true;
}

const void* nameAnswer(const char (&slot)[kNameSize], int* length)
{
    // The size of the whole slot is reported, not that of the text; storeName accepts such a slot
    // back and cuts it at the first zero.
    if (length)
        *length = kNameSize;
    return slot;
}

MergedFile::MergedFile(const void* data, int length)
{
    // Merging waits for a successful load; the accessors then read track 0.
    if (data && length > 0 && m_reader.load(data, length))
        m_reader.mergeTracks();
}

void convertNotes(const void* data, int length, double barLength, NotePhrase& phrase)
{
    constexpr int kDebugLevel = 128;
    phrase.count = 0;
    const MergedFile file(data, length);
    int dropped = 0;
    for (int i = 0; i < file.count(); ++i) {
        const SmfEvent& e = file.events()[i];
        const int status = e.kind & 0xF0;
        if (e.kind < 0x80 || e.kind >= 0xF0 || (status != 0x80 && status != 0x90))
            continue;
        // The loop goes on past the limit so that the debug line can give the full number dropped.
        if (phrase.count >= kMaxNoteEvents) {
            ++dropped;
            continue;
        }
        NoteEvent& out = phrase.events[phrase.count++];
        out.time = static_cast<float>(e.time);
        out.noteOn = status == 0x90 && e.data2 > 0;
        out.note = e.data1 & 0x7F;
        out.velocity = e.data2 & 0x7F;
        out.extra = out.noteOn ? 0 : e.reserved;
    }
    if (dropped > 0)
        debugPrint(kDebugLevel, "phrase too long: %d events dropped", dropped);
    // Measured from the last kept event, so dropped ones do not lengthen the loop; an empty phrase
    // is measured from 0.
    const double last = phrase.count > 0 ? phrase.events[phrase.count - 1].time : 0.0;
    phrase.length = phraseLengthAfter(last, barLength);
    debugPrint(kDebugLevel, "eveNum = %d", phrase.count);
}

} // namespace Nox::T8::phrase_slots
