#pragma once
// What the parts that keep twelve phrases as MIDI files share: the table
// entries of the phrase files and their names, the name slots, the swing
// choices and the one reading of a file into a time-ordered event list.
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/SmfReader.h"

#include <cstdint>

namespace Nox::T8::phrase_slots {

constexpr int kSlots = 12;
constexpr int kNameSize = 128;
constexpr int kMaxNameLength = 125;

// "Phrase1" ... "Phrase12" at `firstPhrase`, "PhraseName1" ... at `firstName`.
void fillEntries(vxParameterInfo* table, int firstPhrase, int firstName);

// "1/32|1/16/|1/8|1/4" and the swing unit in beats of each choice.
vxParameterTypeString& swingModeType();
double swingUnit(int choice);

// Stores a name of at most kMaxNameLength characters; false (and the slot
// kept) for a longer one.
bool storeName(char (&slot)[kNameSize], const void* data, int length);
// The name as getData answers it: its text, or null when empty.
const void* nameAnswer(const char (&slot)[kNameSize], int* length);

// A phrase of notes read from a file, as the drum and chord players keep it.
constexpr int kMaxNoteEvents = 8192; // kept of one file; the rest are dropped
struct NoteEvent
{
    float time = 0.0f; // beats
    std::uint8_t noteOn = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t extra = 0; // the byte after the velocity in the file's record
};
struct NotePhrase
{
    std::int32_t count = 0;
    double length = 4.0;
    NoteEvent events[kMaxNoteEvents];
};
// The file's note-ons and note-offs (a note-on of velocity 0 is one); the
// loop is whole bars of `barLength` past the last. Writes "eveNum = %d".
void convertNotes(const void* data, int length, double barLength, NotePhrase& phrase);

// A file's events, all tracks merged in time order; none for a file that
// cannot be read. Allocates: the editing thread's, never the audio thread's.
class MergedFile
{
public:
    MergedFile(const void* data, int length);
    const SmfEvent* events() const { return m_reader.events(0); }
    int count() const { return m_reader.eventCount(0); }

private:
    SmfReader m_reader;
};

} // namespace Nox::T8::phrase_slots
