#pragma once
// What the parts that keep twelve phrases as MIDI files share: the table
// entries of the phrase files and their names, the name slots, the swing
// choices and the one reading of a file into a time-ordered event list.
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/HandOver.h"
#include "engine/sequencers/SmfReader.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Nox::T8::phrase_slots {

constexpr int kSlots = 12;
constexpr int kNameSize = 128;
constexpr int kMaxNameLength = 125;

// "Phrase1" ... "Phrase12" at `firstPhrase`, "PhraseName1" ... at `firstName`.
void fillEntries(vxParameterInfo* table, int firstPhrase, int firstName);

// Where a phrase player's shared records stand in its table: the Latch
// switch (its default and label differ between the players), "CurPhrase"
// (-1: none), "SwingDepth" with "SwingMode" after it, and the phrase files
// with their names.
struct PlayerRecordPlaces
{
    int latch;
    float latchDefault;
    const char* latchLabel;
    int currentPhrase;
    int swingDepth;
    int firstPhrase;
    int firstName;
};
void fillPlayerRecords(vxParameterInfo* table, const PlayerRecordPlaces& places);

// A player's table, built once: its own records, then the shared ones.
// `Player` names the table (one per player type) and gives its size.
template <typename Player>
const vxParameterInfo* playerTable(std::initializer_list<vxParameterInfo> own, const PlayerRecordPlaces& places)
{
    static vxParameterInfo table[Player::kParameterCount];
    static const bool filled = [&] {
        for (const vxParameterInfo& record : own)
            table[record.index] = record;
        fillPlayerRecords(table, places);
        return true;
    }();
    (void)filled;
    return table;
}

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

// The twelve phrase files and names of a part as the editing side keeps
// them, each file converted there and handed over whole; the audio thread
// takes a converted phrase at the start of its next block.
template <typename Phrase>
class PhraseFiles
{
public:
    using Convert = void (*)(const void* data, int length, double barLength, Phrase& phrase);
    explicit PhraseFiles(Convert convert) : m_convert(convert) {}

    // Editing side: keeps the bytes and hands the converted phrase over.
    void storeFile(int slot, const void* data, int length)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (!bytes || length < 0)
            length = 0;
        m_files[slot].assign(bytes, bytes + length);
        const double bar = m_barLength.load(std::memory_order_relaxed);
        m_handOver[slot].publishWith([&](Phrase& phrase) { m_convert(bytes, length, bar, phrase); });
    }
    bool storeName(int slot, const void* data, int length) { return phrase_slots::storeName(m_names[slot], data, length); }
    // The stored bytes, or null when none are.
    const void* file(int slot, int* length) const
    {
        if (length)
            *length = int(m_files[slot].size());
        return m_files[slot].empty() ? nullptr : m_files[slot].data();
    }
    const void* name(int slot, int* length) const { return nameAnswer(m_names[slot], length); }
    // The bar length the next conversions loop by (any thread).
    void setBarLength(double beats) { m_barLength.store(beats, std::memory_order_relaxed); }
    // Audio thread: true when a new phrase for the slot was taken into `out`.
    bool take(int slot, Phrase& out) { return m_handOver[slot].take(out) == HandOver<Phrase>::Take::kTaken; }

private:
    Convert m_convert;
    std::vector<std::uint8_t> m_files[kSlots];
    char m_names[kSlots][kNameSize] = {};
    std::atomic<double> m_barLength{4.0};
    HandOver<Phrase> m_handOver[kSlots];
};

} // namespace Nox::T8::phrase_slots
