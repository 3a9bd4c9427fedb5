/*
 * Feeds notes into a CurrentOrLastTriad and checks the chord it names, by index and by text. Notes
 * are added and removed one at a time, and the name is read back after each stage. The central
 * rule is that a recognised chord stays named until another replaces it, whether notes are
 * released, too few are held or too many classes clash. One test checks the clash values by
 * themselves, as they decide which classes are dropped from a crowded set.
 */
#include "engine/instruments/CurrentOrLastTriad.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Nox::T8 {
namespace {

struct HeldSet
{
    std::vector<int> notes;
    // Three indices a root, counted from A, in the order major, minor, sus4. D is class 5, so
    // D-min is 3 x 5 + 1 = 16 and D-sus4 is 17.
    int index;
    const char* name;
};

std::string nameOf(const CurrentOrLastTriad& triad)
{
    char text[CurrentOrLastTriad::kNameSize] = {};
    triad.getChordName(text);
    return text;
}

TEST(CurrentOrLastTriadNaming, HeldSetsNameTheirChord)
{
    const HeldSet cases[] = {
        {{60, 64, 67}, 9, "C-Maj"},          // close position
        {{43, 52, 72}, 9, "C-Maj"},          // G, E, C spread over octaves
        {{64, 68, 71}, 21, "E-Maj"},         // lowest class is B: root from the offset
        {{57, 60, 64, 67}, 1, "A-min"},      // A minor seventh
        {{60, 61, 62, 64, 67, 69}, 1, "A-min"}, // the three worst clashes dropped
        {{62, 65, 69}, 16, "D-min"},
        {{62, 67, 69}, 17, "D-sus4"},
    };
    for (const HeldSet& c : cases) {
        CurrentOrLastTriad triad;
        for (int note : c.notes)
            triad.addNote(note);
        // With a null buffer the call still answers the index, so no text is needed here.
        EXPECT_EQ(triad.getChordName(nullptr), c.index) << c.name;
        EXPECT_EQ(nameOf(triad), c.name);
    }
}

TEST(CurrentOrLastTriadNaming, ClassesClashByDistanceTimesTheNotesHeld)
{
    enum Class
    {
        // The order matches (note + 3) % 12 below: note 69 gives 0 for A, note 60 gives 3 for C.
        A, Bb, B, C, Db, D, Eb, E, F, Gb, G, Ab
    };
    struct Row
    {
        std::vector<int> notes;
        std::vector<std::pair<int, float>> dissonances; // every other class 0
    };
    // A class sums one term for each other note held, by distance. For C in the first row: Db 5, D
    // 4, E 1.5, G 0.1 and A 1.5 make 12.1. Doubling C adds 5 to Db, from 21.0 to 26.0, and leaves
    // C at 12.1.
    const Row rows[] = {
        // C, Db, D, E, G, A one note each: Db, G and D clash most.
        {{60, 61, 62, 64, 67, 69}, {{A, 7.2f}, {C, 12.1f}, {Db, 21.0f}, {D, 13.2f}, {E, 8.6f}, {G, 13.7f}}},
        // A second C counts twice against the others, not against itself.
        {{60, 72, 61, 62, 64, 67, 69}, {{A, 8.7f}, {C, 12.1f}, {Db, 26.0f}, {D, 17.2f}, {E, 10.1f}, {G, 13.8f}}},
    };
    for (const Row& row : rows) {
        int weight[12] = {};
        for (int note : row.notes)
            ++weight[(note + 3) % 12];
        float dissonance[12];
        CurrentOrLastTriad::classDissonances(weight, dissonance);
        float expected[12] = {};
        for (const auto& [c, value] : row.dissonances)
            expected[c] = value;
        for (int c = 0; c < 12; ++c)
            EXPECT_NEAR(dissonance[c], expected[c], 1e-4f) << "class " << c << " of " << row.notes.size() << " notes";
    }
}

TEST(CurrentOrLastTriadNaming, StartsAsAMajorAndKeepsItWithoutAChord)
{
    CurrentOrLastTriad triad;
    EXPECT_EQ(nameOf(triad), "A-Maj");
    triad.addNote(62); // one note is never a chord
    EXPECT_EQ(triad.index(), 0);
    triad.clear();
    EXPECT_EQ(triad.length, 0);
    EXPECT_EQ(triad.index(), 0);
}

TEST(CurrentOrLastTriadNaming, ReleasingAndSingleNotesKeepTheLastChord)
{
    CurrentOrLastTriad triad;
    for (int note : {60, 64, 67})
        triad.addNote(note);
    ASSERT_EQ(nameOf(triad), "C-Maj");
    // Passes through two notes and then one, neither of which may replace the stored name.
    triad.removeNote(64);
    triad.removeNote(67);
    EXPECT_EQ(nameOf(triad), "C-Maj");
    triad.removeNote(60);
    EXPECT_EQ(nameOf(triad), "C-Maj");
    triad.addNote(66); // Gb alone, outside the stored set
    EXPECT_EQ(nameOf(triad), "C-Maj");
    triad.removeNote(66);
    for (int note : {62, 65, 69})
        triad.addNote(note);
    EXPECT_EQ(nameOf(triad), "D-min");
}

TEST(CurrentOrLastTriadNaming, SevenClassesClearTypeButKeepTheName)
{
    CurrentOrLastTriad triad;
    for (int note : {64, 68, 71})
        triad.addNote(note);
    ASSERT_EQ(triad.index(), 21);
    // With E, Ab and B these add C, Db, D and F, seven classes in all. Type and root are reset
    // while the index keeps the last chord.
    for (int note : {60, 61, 62, 65})
        triad.addNote(note);
    EXPECT_EQ(triad.type(), CurrentOrLastTriad::kNone);
    EXPECT_EQ(triad.root(), 0);
    EXPECT_EQ(triad.index(), 21);
    EXPECT_EQ(nameOf(triad), "E-Maj");
}

TEST(CurrentOrLastTriadNaming, SameRootOfAnotherFamilyChangesQuality)
{
    CurrentOrLastTriad triad;
    for (int note : {60, 64, 67})
        triad.addNote(note);
    // Removed before the minor third goes in, so the set is C, Eb, G and not a four-note clash.
    triad.removeNote(64);
    triad.addNote(63); // C minor: same root, minor family
    EXPECT_EQ(nameOf(triad), "C-min");
    triad.removeNote(63);
    triad.addNote(65); // C sus4
    EXPECT_EQ(nameOf(triad), "C-sus4");
}

TEST(CurrentOrLastTriadNaming, DuplicateNotesAreHeldOnce)
{
    CurrentOrLastTriad triad;
    triad.addNote(60);
    const int count = triad.changeCount;
    triad.addNote(60);
    EXPECT_EQ(triad.length, 1);
    EXPECT_EQ(triad.changeCount, count);
    // Note 61 is not held; the call answers 1 and one note is still held.
    EXPECT_EQ(triad.removeNote(61), 1);
}

} // namespace
} // namespace Nox::T8
