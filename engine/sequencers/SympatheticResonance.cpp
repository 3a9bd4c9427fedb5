/*
 * Turns each new note into resonance notes on keys that are already held. handleEvent keeps the
 * held keys up to date and hands a struck key to resonate, which looks up each held key's
 * harmonics in kHarmonics and sends a note for a matching distance. Levels come from m_levels,
 * which setParameter fills, so the parameter table, kIntervals and the harmonic distances must
 * agree on their intervals.
 */
#include "engine/sequencers/SympatheticResonance.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"

#include <iterator>

namespace Nox::T8 {

namespace {

// The played key's interval from the held key that each record sets.
const int kIntervals[SympatheticResonance::kParameterCount] = {-24, -19, -12, -7, -5, 0, 5, 7, 12, 19};

// A held key's harmonics by its range: where the played key lies below it
// (held - played) and how far above the held key the resonance sounds.
struct Harmonic
{
    int distance;
    int offset;
};
struct HarmonicRow
{
    // Highest held key the row covers, inclusive; rowOf takes the first row that fits, so the rows
    // must stay in ascending order.
    int lastKey;
    // Entries in use. The rest of the array is zero-filled and would match a distance of 0 if the
    // search ran past this count.
    int count;
    Harmonic entries[9];
};
const HarmonicRow kHarmonics[] = {
    {20, 5, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}}},
    {69, 9, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-5, 24}, {-7, 19}, {-12, 12}, {-19, 19}}},
    {74, 6, {{24, 0}, {19, 0}, {12, 0}, {7, 12}, {5, 19}, {-12, 12}}},
    {81, 4, {{12, 0}, {7, 12}, {5, 19}, {-12, 12}}},
    {90, 2, {{12, 0}, {-12, 12}}},
};

vxParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);

const vxParameterInfo* parameterTable()
{
    static const vxParameterInfo table[SympatheticResonance::kParameterCount] = {
        {0, "Minus24", 0, 0.7f, "-24", &levelType, nullptr, 0, nullptr},
        {1, "Minus19", 0, 0.82f, "-19", &levelType, nullptr, 0, nullptr},
        {2, "Minus12", 0, 1.0f, "-12", &levelType, nullptr, 0, nullptr},
        {3, "Minus7", 0, 0.57f, "-7", &levelType, nullptr, 0, nullptr},
        {4, "Minus5", 0, 0.41f, "-5", &levelType, nullptr, 0, nullptr},
        {5, "Dummy", 0, 0.0f, "Dummy", &levelType, nullptr, 0, nullptr},
        {6, "Plus5", 0, 0.41f, "+5", &levelType, nullptr, 0, nullptr},
        {7, "Plus7", 0, 0.57f, "+7", &levelType, nullptr, 0, nullptr},
        {8, "Plus12", 0, 1.0f, "+12", &levelType, nullptr, 0, nullptr},
        {9, "Plus19", 0, 0.82f, "+19", &levelType, nullptr, 0, nullptr},
    };
    return table;
}

// Answers null for held keys above 90, which therefore never resonate.
const HarmonicRow* rowOf(int heldKey)
{
    for (const HarmonicRow& row : kHarmonics)
        if (heldKey <= row.lastKey)
            return &row;
    return nullptr;
}

} // namespace

SympatheticResonance::SympatheticResonance(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8MidiPart(parent, streamInfo)
{
    setParameterTable(parameterTable(), kParameterCount, kParameterCount);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    if (streamInfo)
        prepare(streamInfo);
}

void SympatheticResonance::setParameter(int index, float value)
{
    int step = 0;
    // The value is squared to give the level: 0.57 for "+7" puts about 0.325 in slot 31. The dummy
    // record is left out, so the slot for interval 0 stays at 0.
    if (takeParameter(index, value, step) && index != kDummy)
        m_levels[24 + kIntervals[index]] = value * value;
}

float SympatheticResonance::level(int interval) const
{
    return interval < -24 || interval > 24 ? 0.0f : m_levels[24 + interval];
}

bool SympatheticResonance::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    m_held.clear();
    return true;
}

// Example: with 60 held and 67 played the distance is -7, the second row gives offset 19, and the
// note goes out on key 60 raised to 79, an octave above the played key. Its level is that of
// interval +7.
void SympatheticResonance::resonate(int playedKey, int velocity)
{
    for (int i = 0; i < m_held.length; ++i) {
        const int heldKey = m_held.keys[i];
        const HarmonicRow* row = rowOf(heldKey);
        if (!row)
            continue;
        const int distance = heldKey - playedKey;
        for (int n = 0; n < row->count; ++n) {
            if (row->entries[n].distance != distance)
                continue;
            PartEvent e{};
            e.bytes[0] = 0x10;
            e.bytes[1] = std::uint8_t(heldKey);
            e.bytes[2] = std::uint8_t(velocity);
            e.writeInt(kKeyOffsetField, row->entries[n].offset);
            e.writeFloat(kLevelOffset, level(playedKey - heldKey));
            T8MidiPart::handleEvent(e.bytes, 0, true);
            // A distance occurs once in a row, so a held key sends at most one note per strike.
            break;
        }
    }
}

bool SympatheticResonance::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const int status = event[0] & 0xF0;
    const bool noteKind = status == 0x10 || status == 0x60 || status == 0x90;
    const int key = event[1] & 0x7F;
    if (noteKind && event[2] != 0) {
        // Runs before addNote, so the new key meets the keys that were held before it.
        resonate(key, event[2] & 0x7F);
        m_held.addNote(key);
        return true;
    }
    // A note-on kind with velocity 0 counts as a note end. It passes on with the held key's
    // number, the same one its resonance notes were sent on.
    if (noteKind || status == 0x80) {
        m_held.removeNote(key);
        return T8MidiPart::handleEvent(event, bus, live);
    }
    if (status == 0xB0 && (event[1] == 120 || event[1] == 123))
        m_held.clear();
    return T8MidiPart::handleEvent(event, bus, live);
}

} // namespace Nox::T8
