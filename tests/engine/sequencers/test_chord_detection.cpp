// The chord vocabulary (recognition, texts, Create and correction into a
// scale) and the "ChordDetection" part that sends held chords on as root
// notes or plays MIDI-file phrases moved onto them.
#include "support/SequencerRig.h"
#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/PartEvent.h"
#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/ChordVocabulary.h"
#include "engine/sequencers/PhraseLength.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

using namespace Nox::T8;

namespace {

using Keys = std::vector<std::uint8_t>;

// The short form of a chord's name: root and type without trailing blanks.
std::string sequencerText(const Chord& chord)
{
    char text[chords::kTextSize];
    chords::chordText(chord, text);
    return text;
}

// The fixed-width form: the type text is filled up with blanks to nine characters, so "E" comes
// out as ten characters and the blanks are part of the comparison.
std::string detectorText(const Chord& chord)
{
    char text[chords::kTextSize];
    chords::paddedChordText(chord, text);
    return text;
}

// ---------------------------------------------------------------------------
// Recognition

struct RecognitionCase
{
    const char* what;
    Keys keys;
    // Pitch class from 0 for C to 11 for B.
    int root;
    // Index into the vocabulary's types. The cases pair 0 with major, 1 with minor, 2 with 7, 3
    // with min7, 4 with 6 and 7 with min(maj7).
    int type;
    const char* text;
};

// Beyond plain chords, small clusters are read as a shorthand on their top key: 64 67 gives G7,
// the black key in 61 63 gives D#min, and the three keys 60 61 62 give Dmin7. C E G A is both C6
// and Amin7, so there the lowest key decides.
TEST(ChordVocabularyRecognition, SequencerReadingNamesHeldChords)
{
    const RecognitionCase cases[] = {
        {"root position", {60, 64, 67}, 0, 0, "C"},
        {"first inversion", {64, 67, 72}, 0, 0, "C"},
        {"minor from its third", {57, 60, 64}, 9, 1, "Amin"},
        {"two white keys a minor third apart", {64, 67}, 7, 2, "G7"},
        {"two keys from a black key", {61, 63}, 3, 1, "D#min"},
        {"three-key cluster", {60, 61, 62}, 2, 3, "Dmin7"},
        {"lowest note C decides", {60, 64, 67, 69}, 0, 4, "C6"},
        {"lowest note A decides", {57, 60, 64, 67}, 9, 3, "Amin7"},
        {"two keys far apart: major on the lower", {60, 67}, 0, 0, "C"},
        {"spread cluster: major on the lowest", {60, 62, 65}, 0, 0, "C"},
        {"a rotation that is no inversion", {60, 62, 66, 69}, 2, 2, "D7"},
        {"keys below 48 do not count", {40, 60, 64, 67}, 0, 0, "C"},
    };
    for (const auto& c : cases) {
        Chord chord;
        // Stops at a failed recognition, since the chord would then hold nothing worth comparing.
        ASSERT_TRUE(chords::recognise(c.keys.data(), int(c.keys.size()), chords::kSequencerRules, chord)) << c.what;
        EXPECT_EQ(chord.root, c.root) << c.what;
        EXPECT_EQ(chord.type, c.type) << c.what;
        EXPECT_EQ(sequencerText(chord), c.text) << c.what;
    }
}

// All four keys lie below 48, so none counts. recognise() returns false and must leave the chord
// passed in as it was, which lets a caller keep its last chord without a copy.
TEST(ChordVocabularyRecognition, KeysOnlyInThePhraseRangeKeepThePreviousChord)
{
    const Keys keys = {36, 40, 43, 47};
    Chord chord{9, 1, 4};
    EXPECT_FALSE(chords::recognise(keys.data(), int(keys.size()), chords::kSequencerRules, chord));
    EXPECT_EQ(chord.root, 9);
    EXPECT_EQ(chord.type, 1);
    EXPECT_EQ(chord.octave, 4);
}

// The same function under the detector's rules: there is no lower limit for keys, and two keys
// count as a cluster only up to a whole tone apart. So 64 67, which is G7 to the sequencer, is E
// major here.
TEST(ChordVocabularyRecognition, DetectorReadingCountsEveryKeyAndClustersAtTwoSemitones)
{
    const RecognitionCase cases[] = {
        {"low keys count", {40, 44, 47}, 4, 0, "E         "},
        {"a minor third is no cluster", {64, 67}, 4, 0, "E         "},
        {"a whole tone is", {60, 62}, 2, 2, "D7        "},
        {"nine-character texts", {60, 63, 67, 71}, 0, 7, "Cmin(maj7)"},
        {"minor", {57, 60, 64}, 9, 1, "Amin      "},
    };
    for (const auto& c : cases) {
        Chord chord;
        ASSERT_TRUE(chords::recognise(c.keys.data(), int(c.keys.size()), chords::kDetectorRules, chord)) << c.what;
        EXPECT_EQ(chord.root, c.root) << c.what;
        EXPECT_EQ(chord.type, c.type) << c.what;
        EXPECT_EQ(detectorText(chord), c.text) << c.what;
    }
    Chord low;
    // The octave is the key divided by 12 and rounded down: 40 / 12 gives 3, although the other
    // two keys lie in octave 5.
    const Keys keys = {40, 64, 67};
    chords::recognise(keys.data(), 3, chords::kDetectorRules, low);
    EXPECT_EQ(low.octave, 3) << "the octave of the lowest key";
}

// Root and type of -1 stand for no chord. The text is then a blank instead of an empty string, and
// in the padded form ten blanks. The octave never shows in the text, as C#min7 in octave 5 proves.
TEST(ChordVocabularyRecognition, NoChordIsOneBlank)
{
    EXPECT_EQ(sequencerText(Chord{-1, -1, 0}), " ");
    EXPECT_EQ(detectorText(Chord{-1, -1, 0}), std::string(" ") + std::string(9, ' '));
    EXPECT_EQ(sequencerText(Chord{1, 3, 5}), "C#min7");
}

// Checks the hand-kept tables against each other, so a new or changed type has to be entered
// consistently in all of them. A mask has one bit for each semitone above the lowest pitch class:
// a major triad with 0, 4 and 7 is 1 + 16 + 128 = 145.
TEST(ChordVocabularyTables, RecognitionEntriesHoldAsManyTonesAsTheirType)
{
    for (int t = 0; t < chords::kTypes; ++t) {
        std::int32_t intervals = 0;
        for (int i = 0; i < chords::toneCount(t); ++i)
            intervals |= 1 << chords::kIntervals[t][i];
        // Entry 0 of each type must be its root position, because only there do the mask bits
        // equal the type's own intervals.
        EXPECT_EQ(chords::kRecognition[t][0].mask, intervals) << "type " << t << " in root position";
        // The other entries are further rotations of the chord. Slots with a mask of 0 are empty
        // and are skipped.
        for (const auto& e : chords::kRecognition[t]) {
            if (e.mask == 0)
                continue;
            // A rotation moves tones but neither adds nor drops any, so each mask keeps as many
            // bits as the type has tones.
            EXPECT_EQ(__builtin_popcount(unsigned(e.mask)), chords::toneCount(t)) << "type " << t;
            EXPECT_EQ(e.minNotes, chords::toneCount(t)) << "type " << t;
            EXPECT_TRUE(e.mask & 1) << "type " << t << ": counted from the lowest class";
            EXPECT_LT(e.rootStep, 12) << "type " << t;
        }
        // paddedChordText() has its fixed width only if every one of these texts has the same
        // length.
        EXPECT_EQ(std::strlen(chords::kPaddedTypeTexts[t]), size_t(chords::kPaddedTypeLength)) << "type " << t;
    }
}

// ---------------------------------------------------------------------------
// Create and correction

TEST(ChordVocabularyScales, CorrectionMovesChordsIntoTheScale)
{
    const chords::ScaleCorrection correction;
    struct Case
    {
        const char* what;
        int scale, scaleRoot;
        Chord held;
        int root, type;
    } cases[] = {
        {"C# major in C major", 0, 0, {1, 0, 5}, 2, 15},
        {"E major in C major", 0, 0, {4, 0, 5}, 4, 1},
        {"B major in C major", 0, 0, {11, 0, 5}, 11, 13},
        {"E major in C minor", 1, 0, {4, 0, 5}, 3, 0},
        {"in-scale chords stay", 0, 0, {9, 1, 5}, 9, 1},
        {"F# major in D major", 0, 2, {6, 0, 5}, 6, 1},
    };
    for (const auto& c : cases) {
        const Chord out = correction.correct(c.held, c.scale, c.scaleRoot);
        EXPECT_EQ(out.root, c.root) << c.what;
        EXPECT_EQ(out.type, c.type) << c.what;
        EXPECT_EQ(out.octave, c.held.octave) << c.what;
    }
    // These costs bear on the first case, C# major in C major: type 15 at 41 undercuts plain
    // minor, type 1, at 51, and correct() does pick type 15. The million is far above both, so
    // such a candidate loses.
    EXPECT_EQ(chords::scaleFitCost(1, 15, 1, 0, 0), 41);
    EXPECT_EQ(chords::scaleFitCost(1, 1, 1, 0, 0), 51);
    EXPECT_EQ(chords::scaleFitCost(1, 0, 0, 0, 0), 1000000);

    // Sweeps every scale, root and type with scale root 5. The results serve as indexes, so a root
    // moved up past 11 has to wrap to 0. ASSERT ends the sweep at the first bad value.
    for (int s = 0; s < chords::kScales; ++s)
        for (int root = 0; root < 12; ++root)
            for (int t = 0; t < chords::kTypes; ++t) {
                const Chord out = correction.correct(Chord{root, t, 4}, s, 5);
                ASSERT_GE(out.root, 0);
                ASSERT_LT(out.root, 12) << "a root byte of 12 names a pitch class";
                ASSERT_LT(out.type, chords::kTypes);
            }
}

// The key picks the scale degree and the two "add" settings pick the variant, packed as four times
// the first plus the second: 3 and 2 give 14, 1 and 1 give 5. The octave is the key divided by 12,
// so 60 to 71 are all in octave 5.
TEST(ChordVocabularyScales, CreateReadsTheTableByKeyAndVariant)
{
    // Unlike every result expected from the table, so the last case can only pass if key 47
    // returns this chord untouched.
    const Chord previous{5, 3, 2};
    struct Case
    {
        const char* what;
        int key, scale, scaleRoot, add76, add9;
        int root, type, octave;
    } cases[] = {
        {"tonic, plain", 60, 0, 0, 0, 0, 0, 0, 5},
        {"tonic, many", 60, 0, 0, 3, 2, 0, 24, 5},
        {"fifth, some 7/6 and few 9", 67, 0, 0, 1, 1, 7, 18, 5},
        {"leading tone", 71, 0, 0, 2, 0, 11, 14, 5},
        {"minor seventh degree", 70, 1, 0, 0, 1, 10, 0, 5},
        {"root D: D is the tonic", 62, 1, 2, 0, 0, 2, 1, 5},
        {"key below 48 keeps the chord", 47, 0, 0, 0, 0, 5, 3, 2},
    };
    for (const auto& c : cases) {
        const Chord out = chords::createFromKey(c.key, c.scale, c.scaleRoot, c.add76 * 4 + c.add9, previous);
        EXPECT_EQ(out.root, c.root) << c.what;
        EXPECT_EQ(out.type, c.type) << c.what;
        EXPECT_EQ(out.octave, c.octave) << c.what;
    }
}

// The length is the number of full bars before the last event plus one, times the bar. For 7.9 in
// bars of 3 that is (2 + 1) * 3 = 9. An event exactly on a bar line opens a new bar, so 4.0 in
// bars of 4 gives 8.
TEST(PhraseLengthRule, WholeBarsPastTheLastEvent)
{
    const std::tuple<double, double, double> cases[] = {
        {3.5, 4.0, 4.0}, {4.0, 4.0, 8.0}, {0.0, 4.0, 4.0}, {7.9, 3.0, 9.0}, {12.0, 3.0, 15.0},
    };
    for (const auto& [last, bar, length] : cases)
        EXPECT_DOUBLE_EQ(phraseLengthAfter(last, bar), length) << last << " in bars of " << bar;
}

// ---------------------------------------------------------------------------
// The part

// A one-track file at 480 ticks per quarter note.
struct PhraseNote
{
    // Both in beats, that is quarter notes.
    double start, length;
    int note, velocity;
};

// Builds a Standard MIDI File in memory: notes become on and off events at absolute ticks, are
// sorted by time, then written as delta times and wrapped in the header and track chunks. Tests
// can thus state phrases in beats and still go through the real file reader.
std::vector<std::uint8_t> phraseFile(const std::vector<PhraseNote>& notes)
{
    struct Ev
    {
        int tick, status, note, velocity;
    };
    std::vector<Ev> evs;
    for (const PhraseNote& n : notes) {
        // Adding 0.5 rounds to the nearest tick. A bare cast would drop a tick whenever a product
        // such as 0.1 * 480 fell just short of a whole number.
        evs.push_back({int(n.start * 480 + 0.5), 0x90, n.note, n.velocity});
        evs.push_back({int((n.start + n.length) * 480 + 0.5), 0x80, n.note, 0});
    }
    // The sort must be stable: where one note ends on the tick at which the next begins, the
    // note-off was added first and stays ahead of the note-on.
    std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
    std::vector<std::uint8_t> track;
    int last = 0;
    for (const Ev& e : evs) {
        int delta = e.tick - last;
        last = e.tick;
        std::uint8_t vlq[4];
        int n = 0;
        // A delta time is stored in groups of seven bits, highest first, with the top bit set on
        // all but the last byte. The groups are gathered from the low end and written out in
        // reverse: 240 ticks become 0x70, then 0x81, and go out as 81 70. Four bytes are the
        // longest form the format allows.
        vlq[n++] = std::uint8_t(delta & 0x7F);
        while (delta >>= 7)
            vlq[n++] = std::uint8_t(0x80 | (delta & 0x7F));
        while (n > 0)
            track.push_back(vlq[--n]);
        track.push_back(std::uint8_t(e.status));
        track.push_back(std::uint8_t(e.note));
        track.push_back(std::uint8_t(e.velocity));
    }
    // The end-of-track event, with a delta time of 0. It counts towards the track length written
    // below.
    const std::uint8_t end[] = {0, 0xFF, 0x2F, 0};
    track.insert(track.end(), end, end + 4);
    // The header says format 0, one track and 0x01E0 = 480 ticks per quarter note. All numbers in
    // the file are big-endian, hence the byte-wise track length that follows.
    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    const auto n = std::uint32_t(track.size());
    out.push_back(std::uint8_t(n >> 24));
    out.push_back(std::uint8_t(n >> 16));
    out.push_back(std::uint8_t(n >> 8));
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

// C, E, G and B on the four beats, each half a beat long. The falling velocities tell the notes
// apart after their keys have moved. The last event, at 3.5 beats, makes the loop four beats.
const std::vector<PhraseNote> kSeventhArpeggio = {{0, 0.5, 60, 100}, {1, 0.5, 64, 90}, {2, 0.5, 67, 80}, {3, 0.5, 71, 70}};

using Rig = seqtest::Rig<ChordDetection>;

// The parts of an event that tests compare. The chord type is read from byte 24 of a step event
// and is -1 for all other kinds, so that logs can be compared whole.
struct Logged
{
    std::int64_t sample;
    int kind, key, velocity, chordType;
    bool operator==(const Logged& o) const
    {
        return sample == o.sample && kind == o.kind && key == o.key && velocity == o.velocity && chordType == o.chordType;
    }
};

std::vector<Logged> log(const Rig& rig)
{
    std::vector<Logged> out;
    for (const auto& r : rig.recorder.events)
        out.push_back({r.sample, r.kind(), r.key(), r.velocity(), r.kind() == kEventStep ? r.bytes[24] : -1});
    return out;
}

std::vector<Logged> ofKind(const std::vector<Logged>& all, int kind)
{
    std::vector<Logged> out;
    for (const Logged& l : all)
        if (l.kind == kind)
            out.push_back(l);
    return out;
}

// The ASSERT leaves only this helper: a failed load marks the test as failed, but the caller goes
// on with the phrase missing.
void loadPhrase(Rig& rig, int phrase, const std::vector<PhraseNote>& notes)
{
    const auto bytes = phraseFile(notes);
    ASSERT_TRUE(rig.seq->setData(ChordDetection::kFirstPhrase + phrase, bytes.data(), int(bytes.size())));
}

// Runs up to `sample` (absolute) in blocks of `block`.
void runTo(Rig& rig, std::int64_t sample, int block)
{
    // Rig::run() takes a number of samples and not a position, so the target must not lie before
    // rig.now.
    rig.run(sample - rig.now, block);
}

// The text comes in a fixed slot of 16 bytes. The string ends at the first zero byte, while the
// padding blanks of a chord name stay in it.
std::string chordText(Rig& rig)
{
    int length = 0;
    const void* data = rig.seq->getData(ChordDetection::kDataChordText, &length);
    EXPECT_EQ(length, 16);
    return data ? std::string(static_cast<const char*>(data)) : std::string();
}

// With the sequencer off, the part collects keys for a window before it names the chord. The
// window opens with the first key and later keys do not extend it: 20 ms at 48 kHz are 960
// samples, so the keys at 0, 240 and 480 give a single note at 960.
TEST(ChordDetectionRoot, KeysWithinTheWindowSendOneRootNoteAtItsEnd)
{
    for (int block : {1, 64, 512}) {
        Rig rig(48000.0);
        rig.seq->setParameter(ChordDetection::kSequencerOn, 0.0f);
        rig.seq->setParameter(ChordDetection::kLatency, 0.1f); // 20 ms
        // Moves the first key away from sample 0, so a time counted from the start of the run
        // would show up as wrong.
        rig.run(4096, block);
        const std::int64_t start = rig.now;
        rig.midi(0x90, 60, 80);
        runTo(rig, start + 240, block);
        rig.midi(0x90, 64, 110);
        runTo(rig, start + 480, block);
        rig.midi(0x90, 67, 90);
        runTo(rig, start + 4000, block);
        const auto all = log(rig);
        const auto ons = ofKind(log(rig), kEventStep);
        ASSERT_EQ(ons.size(), 1u) << "block " << block;
        EXPECT_EQ(ons[0].sample, start + 960) << "block " << block;
        EXPECT_EQ(ons[0].key, 60);
        EXPECT_EQ(ons[0].velocity, 110) << "the highest held velocity";
        EXPECT_EQ(ons[0].chordType, 0);
        const auto& sent = rig.recorder.events.back();
        ASSERT_EQ(sent.kind(), kEventStep);
        float level = 0.0f;
        // The step event carries a float level at byte 12. It is copied out because the event is a
        // plain byte array.
        std::memcpy(&level, sent.bytes + 12, sizeof level);
        EXPECT_FLOAT_EQ(level, 1.0f);
        EXPECT_EQ(chordText(rig), "C         ");

        rig.recorder.events.clear();
        rig.midi(0x80, 64, 0);
        rig.midi(0x80, 60, 0);
        EXPECT_TRUE(rig.recorder.events.empty()) << "a release that leaves keys sends nothing in NoteOn mode";
        // Only the last key up ends the root note, and without waiting for a window. The note-off
        // names 60, the root that was sent, and not 67, the key released.
        rig.midi(0x80, 67, 0);
        const auto after = log(rig);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].kind, 0x80);
        EXPECT_EQ(after[0].key, 60);
        EXPECT_EQ(after[0].sample, rig.now) << "at once";
    }
}

// In this trigger mode a release is read as a new chord too. The old root has to end before the
// new one starts, so the note-off for 57 comes ahead of the step event for 60.
TEST(ChordDetectionRoot, NoteOnNoteOffModeResendsTheRootOfTheChangedChord)
{
    Rig rig(48000.0);
    rig.seq->setParameter(ChordDetection::kSequencerOn, 0.0f);
    rig.seq->setParameter(ChordDetection::kTriggerMode, 1.0f);
    rig.midi(0x90, 57, 100);
    rig.midi(0x90, 60, 100);
    rig.midi(0x90, 64, 100);
    rig.run(512, 64);
    rig.recorder.events.clear();
    rig.midi(0x80, 57, 0); // C and E are left: major on C
    rig.run(512, 64);
    const auto all = log(rig);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].kind, 0x80);
    EXPECT_EQ(all[0].key, 57);
    EXPECT_EQ(all[1].kind, kEventStep);
    EXPECT_EQ(all[1].key, 60);
    EXPECT_EQ(all[1].chordType, 0);
}

// The common start of the phrase tests: 120 BPM at 44.1 kHz, where a beat is 22,050 samples, the
// arpeggio in slot 0 and A minor held. The phrase is loaded before the keys go down, so the chord
// finds something to play.
struct PhraseRig
{
    PhraseRig() : rig(44100.0, 120.0) { setUp(); }
    void setUp()
    {
        loadPhrase(rig, 0, kSeventhArpeggio);
        rig.flush();
        rig.midi(0x90, 57, 100);
        rig.midi(0x90, 60, 100);
        rig.midi(0x90, 64, 100);
    }
    Rig rig;
};

// Phrase notes are read as degrees and moved onto the chord: C, E, G and B become A, C, E and G#
// on A minor. The results stay between 60 and 71, which is why the first note is 69 and the
// second, lower one 60.
TEST(ChordDetectionPhrase, PlaysThePhraseMovedOntoTheHeldChordAtAnyBlockSize)
{
    const std::vector<std::vector<int>> splits = {{1}, {64}, {512}, {7, 300, 1, 4093, 13}};
    std::vector<Logged> first;
    for (const auto& sizes : splits) {
        PhraseRig p;
        // Two loops less 100 samples: the last note-off, at 165,375, is included and the first
        // note of a third loop, at 176,400, is not.
        p.rig.runSplits(2 * 88200 - 100, sizes);
        const auto all = log(p.rig);
        const auto ons = ofKind(all, kEventStep);
        const auto offs = ofKind(all, 0x80);
        ASSERT_EQ(ons.size(), 8u) << sizes.size();
        ASSERT_EQ(offs.size(), 8u);
        const int keys[4] = {69, 60, 64, 68};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(ons[size_t(i)].sample, 22050 * i) << i; // the loop is 88,200 samples
            EXPECT_EQ(ons[size_t(i)].key, keys[i % 4]) << i;
            EXPECT_EQ(offs[size_t(i)].sample, ons[size_t(i)].sample + 11025) << i;
            EXPECT_EQ(offs[size_t(i)].key, keys[i % 4]) << i;
        }
        EXPECT_EQ(ons[0].velocity, 100);
        EXPECT_EQ(ons[3].velocity, 70);
        // The first split, blocks of one sample, is the reference that the larger and uneven
        // blocks have to match event by event.
        if (first.empty())
            first = all;
        else
            EXPECT_EQ(all, first) << "the log depends on the block size";
    }
}

// The note at 0.25 beats is on an offbeat sixteenth and moves to 0.3333 beats, and 0.3333 * 22,050
// is 7349 after rounding down. The one at 0.5 beats is on an even sixteenth and stays at 11,025.
TEST(ChordDetectionPhrase, SwingDelaysOffbeatSixteenths)
{
    Rig rig(44100.0, 120.0);
    loadPhrase(rig, 0, {{0.25, 0.1, 60, 100}, {0.5, 0.1, 62, 100}});
    rig.seq->setParameter(ChordDetection::kSwingMode, 1.0f / 3.0f);
    rig.seq->setParameter(ChordDetection::kSwingDepth, 1.0f);
    rig.flush();
    rig.midi(0x90, 60, 100);
    rig.midi(0x90, 64, 100);
    rig.midi(0x90, 67, 100);
    rig.run(20000, 64);
    const auto ons = ofKind(log(rig), kEventStep);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].sample, 7349) << "0.0833 beats late";
    EXPECT_EQ(ons[1].sample, 11025) << "on time";
}

TEST(ChordDetectionPhrase, ChangingThePhraseRestartsItAtThePosition)
{
    PhraseRig p;
    loadPhrase(p.rig, 1, {{0, 0.5, 62, 100}, {1, 0.5, 62, 100}, {2, 0.5, 62, 100}, {3, 0.5, 62, 100}});
    p.rig.run(30000, 64); // the second note sounds until 33,075
    // The parameter covers the values 0 to 12, so 1/12 selects phrase 1. At sample 30,000 the
    // position is beat 1.36. The new phrase goes on from there and first sounds on beat 2, sample
    // 44,100, instead of starting over from its beginning.
    p.rig.seq->setParameter(ChordDetection::kCurPhrase, 1.0f / 12.0f);
    p.rig.run(60000, 64);
    const auto all = log(p.rig);
    const auto ons = ofKind(all, kEventStep);
    ASSERT_GE(ons.size(), 3u);
    EXPECT_EQ(ons[2].sample, 44100);
    EXPECT_EQ(ons[2].key, 71) << "D moves to B on A minor";
    const auto offs = ofKind(all, 0x80);
    ASSERT_GE(offs.size(), 2u);
    EXPECT_EQ(offs[1].sample, 33075) << "the sounding note is still released";
    EXPECT_EQ(offs[1].key, 60);
}

TEST(ChordDetectionPhrase, PhraseTwelvePlaysNothing)
{
    PhraseRig p;
    // The slots run from 0 to 11, so the top value selects no phrase at all. The extra key
    // afterwards changes the held chord, and even that must not start playback.
    p.rig.seq->setParameter(ChordDetection::kCurPhrase, 1.0f);
    p.rig.recorder.events.clear();
    p.rig.midi(0x90, 69, 100);
    p.rig.run(100000, 64);
    EXPECT_TRUE(ofKind(log(p.rig), kEventStep).empty());
    EXPECT_FALSE(p.rig.seq->playing());
}

TEST(ChordDetectionPhrase, LatchedReleaseKeepsTheLastChord)
{
    PhraseRig p;
    p.rig.seq->setParameter(ChordDetection::kLatch, 1.0f);
    p.rig.seq->setParameter(ChordDetection::kTriggerMode, 1.0f);
    // Two notes have played by now, at 0 and 22,050, so the entries 2 and 3 checked below are the
    // first ones after the releases.
    p.rig.run(30000, 64);
    p.rig.midi(0x80, 57, 0);
    p.rig.midi(0x80, 60, 0);
    p.rig.midi(0x80, 64, 0);
    p.rig.run(60000, 64);
    const auto ons = ofKind(log(p.rig), kEventStep);
    ASSERT_GE(ons.size(), 4u);
    // Releasing to E alone moved the phrase onto E major; then the empty chord keeps it.
    EXPECT_EQ(ons[2].key, 71) << "G moves to B on E major";
    EXPECT_EQ(ons[3].key, 63) << "B moves to D# on E major";
    EXPECT_TRUE(p.rig.seq->playing());
}

// Three ways to stop share one check, which covers the order as well: the all-notes-off has to be
// the very first event after the stop.
TEST(ChordDetectionPhrase, StopsSendAllNotesOffAndNoBend)
{
    struct Case
    {
        const char* what;
        std::function<void(Rig&)> stop;
    };
    const Case cases[] = {
        {"host stop", [](Rig& rig) { rig.hostStop(); }},
        {"all keys up", [](Rig& rig) {
             rig.midi(0x80, 57, 0);
             rig.midi(0x80, 60, 0);
             rig.midi(0x80, 64, 0);
         }},
        {"sequencer off", [](Rig& rig) { rig.seq->setParameter(ChordDetection::kSequencerOn, 0.0f); }},
    };
    for (const auto& c : cases) {
        PhraseRig p;
        p.rig.run(30000, 64);
        p.rig.recorder.events.clear();
        c.stop(p.rig);
        // Longer than the loop of 88,200 samples, so a phrase that was still running would
        // certainly show up.
        p.rig.run(100000, 64);
        const auto all = log(p.rig);
        ASSERT_FALSE(all.empty()) << c.what;
        EXPECT_EQ(all[0].kind, 0xB0) << c.what;
        EXPECT_EQ(all[0].key, 123) << c.what;
        for (const Logged& l : all) {
            EXPECT_NE(l.kind, kEventPitch) << c.what;
            EXPECT_NE(l.kind, kEventStep) << c.what << ": nothing plays after a stop";
        }
        EXPECT_FALSE(p.rig.seq->playing()) << c.what;
    }
}

// The new file takes over at the current position. Its note at 2.5 beats sounds at 55,125; had the
// phrase started again at sample 30,000, it would come at 85,125.
TEST(ChordDetectionPhrase, LoadingThePlayingPhraseResyncsAtTheNextBlock)
{
    PhraseRig p;
    p.rig.run(30000, 64);
    loadPhrase(p.rig, 0, {{2.5, 0.25, 67, 100}});
    p.rig.run(60000, 64);
    const auto ons = ofKind(log(p.rig), kEventStep);
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[2].sample, 55125);
    EXPECT_EQ(ons[2].key, 64);
}

// Files loaded on another thread while the phrase plays: every block plays
// one whole phrase or the other, never a half-written one.
TEST(ChordDetectionPhrase, PhrasesLoadedWhilePlayingSwapWhole)
{
    PhraseRig p;
    // The two files differ in the number, timing and keys of their notes, so a mix of both would
    // hardly go unnoticed. On A minor their C and G become 69 and 64.
    const auto low = phraseFile({{0, 0.5, 60, 100}, {1, 0.5, 60, 100}, {2, 0.5, 60, 100}, {3, 0.5, 60, 100}});
    const auto high = phraseFile({{0.5, 0.25, 67, 90}, {1.5, 0.25, 67, 90}, {2.5, 0.25, 67, 90}});
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            const auto& bytes = i % 2 ? high : low;
            p.rig.seq->setData(ChordDetection::kFirstPhrase, bytes.data(), int(bytes.size()));
            std::this_thread::yield();
        }
    });
    // About six loops in small blocks, played on this thread while the loader keeps replacing the
    // phrase.
    p.rig.run(400 * 88200 / 64, 64);
    // The loader uses the rig by reference, so it has to finish before the rig goes away. The run
    // after it plays one whole loop of the phrase loaded last.
    loader.join();
    p.rig.run(88200, 64);
    const auto all = log(p.rig);
    ASSERT_FALSE(all.empty());
    for (const Logged& l : all) {
        if (l.kind == kEventStep) {
            // The arpeggio first, then C or G, all moved onto A minor.
            EXPECT_TRUE(l.key == 69 || l.key == 60 || l.key == 64 || l.key == 68) << l.key;
        }
    }
}

// The note-off at 4.0 beats counts as the last event and lies on a bar line, so the loop is 8
// beats and the second note-on comes at 176,400 rather than 88,200.
TEST(ChordDetectionPhrase, LastEventOnABarLineAddsABar)
{
    Rig rig(44100.0, 120.0);
    loadPhrase(rig, 0, {{0, 4.0, 60, 100}});
    rig.flush();
    rig.midi(0x90, 60, 100);
    rig.run(8 * 22050 + 10, 512);
    const auto ons = ofKind(log(rig), kEventStep);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[1].sample, 8 * 22050);
}

// A phrase comes back as the very bytes of the file, not as one rebuilt from its events. A name
// may have up to 125 characters, and reading it returns its slot of 128 bytes whatever its length.
TEST(ChordDetectionData, PhrasesAndNamesComeBackAsStored)
{
    Rig rig;
    const auto bytes = phraseFile(kSeventhArpeggio);
    ASSERT_TRUE(rig.seq->setData(ChordDetection::kFirstPhrase + 3, bytes.data(), int(bytes.size())));
    int length = 0;
    const auto* back = static_cast<const std::uint8_t*>(rig.seq->getData(ChordDetection::kFirstPhrase + 3, &length));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + length), bytes);
    EXPECT_EQ(rig.seq->getData(ChordDetection::kFirstPhrase, &length), nullptr) << "nothing loaded, nothing stored";

    const std::string name125(125, 'n');
    const std::string name126(126, 'n');
    struct Case
    {
        // The order of the cases matters: the refused name of 126 characters must find the one of
        // 125 still in its slot.
        std::string name;
        bool accepted;
    } cases[] = {{"Walking bass", true}, {name125, true}, {name126, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(rig.seq->setData(ChordDetection::kFirstPhraseName + 5, c.name.data(), int(c.name.size())), c.accepted);
        const auto* name = static_cast<const char*>(rig.seq->getData(ChordDetection::kFirstPhraseName + 5, &length));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(length, 128) << "the whole name slot";
        if (c.accepted)
            EXPECT_EQ(std::string(name), c.name);
        else
            EXPECT_EQ(std::string(name), name125) << "a refused name leaves the old one";
    }
    // An index outside the known ones is refused on writing and gives null on reading.
    EXPECT_FALSE(rig.seq->setData(99, bytes.data(), 4));
    EXPECT_EQ(rig.seq->getData(99, &length), nullptr);
    EXPECT_EQ(chordText(rig), "Display 1");
}

// Five thousand notes make 10,000 events, more than a phrase holds.
TEST(ChordDetectionData, LongFilesAreCut)
{
    std::vector<PhraseNote> notes;
    for (int i = 0; i < 5000; ++i)
        notes.push_back({i * 0.25, 0.125, 60, 100});
    Rig rig(44100.0, 120.0);
    loadPhrase(rig, 0, notes);
    rig.flush();
    rig.midi(0x90, 60, 100);
    // 8,192 events are kept: the last is the note-off of note 4,095 at
    // 1,023.875 beats, so the phrase loops after 1,024 beats.
    rig.run(std::int64_t(1024.1 * 22050), 4096);
    const auto ons = ofKind(log(rig), kEventStep);
    // 4,096 notes from the first pass and the first note of the second, which starts at beat
    // 1,024.
    ASSERT_EQ(ons.size(), 4097u);
    EXPECT_EQ(ons.back().sample, std::int64_t(1024) * 22050);
}

// The mask is global to the program, so it is saved first and put back at the end for the tests
// that follow.
TEST(ChordDetectionData, DebugLinesGoOutAtLevel128Only)
{
    const std::int32_t previous = debugMask();
    for (const std::int32_t mask : {128, 0}) {
        // The mask and the capture have to be in place before the rig is built, because loading
        // the phrase and holding the chord already write lines. "eveNum = 8" stands for four notes
        // with an on and an off each.
        setDebugMask(mask);
        platform::ScopedDebugCapture capture;
        PhraseRig p; // loads a phrase, holds A minor
        p.rig.seq->setParameter(ChordDetection::kSwingDepth, 0.5f);
        p.rig.run(1000, 64);
        const char* const lines[] = {"eveNum = 8", "chordtext = Amin      ", "5 0.500000", "resync pos = 0.000000, event = 0"};
        for (const char* line : lines)
            EXPECT_EQ(capture.contains(line), mask == 128) << line << "\n" << capture.text();
    }
    {
        setDebugMask(128);
        platform::ScopedDebugCapture capture;
        Rig rig(48000.0);
        // The trigger line belongs to root note mode, so the sequencer is off here. The single key
        // 62 is read as major, type 0, on itself.
        rig.seq->setParameter(ChordDetection::kSequencerOn, 0.0f);
        rig.midi(0x90, 62, 100);
        EXPECT_TRUE(capture.contains("trigger detChord:0 root:62")) << capture.text();
    }
    setDebugMask(previous);
}

} // namespace
