/*
 * Checks the arpeggiator by driving it with MIDI and parameter changes and comparing the recorded
 * events with sample positions, keys and velocities worked out by hand. A test typically sets
 * parameters, presses keys, runs a stretch of audio and turns the recorder's log into Line or
 * Played lists, which the helpers reduce to keys and step numbers. Table rows that play notes each
 * get a fresh rig, so held keys and pattern position do not carry over. Some runs are repeated at
 * several block sizes, because the timing must not depend on how the stream is cut.
 */
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/PolyArp.h"
#include "platform/os/Random.h"
#include "tests/support/SequencerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using Nox::T8::PolyArp;
using Rig = seqtest::Rig<PolyArp>;

// A 1/16 step at 120 BPM and 44.1 kHz, in samples.
constexpr double kStep = 5512.5;
// Note-ons reach the recorder under this event kind, even one that an inactive part merely passes
// on, while note-offs keep a 0x80 status. The helpers tell the two apart by that.
constexpr int kNoteKind = Nox::T8::kEventStep;

// A flat copy of one recorded event, so that whole logs from two runs can be compared with a
// single ==.
struct Line
{
    std::int64_t sample;
    int kind, key, velocity;
    // All four fields count: a note one sample late or a lost accent makes two logs differ.
    bool operator==(const Line& o) const
    {
        return sample == o.sample && kind == o.kind && key == o.key && velocity == o.velocity;
    }
};

// Keeps the recorder's order, so comparing two logs also compares the order of events that share a
// sample.
std::vector<Line> logOf(const Rig& rig)
{
    std::vector<Line> out;
    for (const auto& r : rig.recorder.events)
        out.push_back({r.sample, r.kind(), r.key(), r.velocity()});
    return out;
}

// A played note: its note-on, and the first note-off of its key after it.
struct Played
{
    std::int64_t on;
    // -1 while no matching note-off has been logged; tests for hanging notes look for it.
    std::int64_t off;
    int key;
    int velocity;
};

// Goes through the log once, opening an entry at each note-on and closing one at each note-off.
// Other events, such as controllers, are passed over, and a note-off without an open note of its
// key changes nothing.
std::vector<Played> playedOf(const Rig& rig)
{
    std::vector<Played> out;
    for (const auto& r : rig.recorder.events) {
        if (r.kind() == kNoteKind) {
            out.push_back({r.sample, -1, r.key(), r.velocity()});
        } else if ((r.kind() & 0xF0) == 0x80) {
            // The search starts at the oldest note and the break lets one note-off close one note
            // only. If the same key is open twice, the earlier note ends first.
            for (Played& p : out) {
                if (p.key == r.key() && p.off < 0) {
                    p.off = r.sample;
                    break;
                }
            }
        }
    }
    return out;
}

// Returns the keys in note-on order, cut after count entries. The default is a limit too: a log of
// more than 1,000 notes comes back shortened.
std::vector<int> keysOf(const std::vector<Played>& notes, size_t count = 1000)
{
    std::vector<int> out;
    for (const Played& p : notes)
        if (out.size() < count)
            out.push_back(p.key);
    return out;
}

// The step a note-on starts, counted from the first note at sample `origin`.
int stepOf(std::int64_t sample, std::int64_t origin = 0)
{
    // Rounding absorbs the half samples of the grid: 5513 / 5512.5 is just over 1 and gives step
    // 1. A note far off the grid still gets a step, as 3000 also gives 1, so tests of exact timing
    // compare the sample as well.
    return int(std::lround(double(sample - origin) / kStep));
}

// Parameters are set as float values, so the choice number first goes through the parameter's own
// type, which knows how its list is spread over the range.
void setChoice(PolyArp& arp, int index, int choice)
{
    arp.setParameter(index, arp.getParameterInfo(index)->type->fromIndex(choice));
}

void setSwitch(PolyArp& arp, int index, bool on)
{
    arp.setParameter(index, on ? 1.0f : 0.0f);
}

// The last of the 13 Reset Every choices. The default, choice 0, restarts the pattern after two
// steps, so a test that wants to hear a longer order must set this first.
constexpr int kResetNever = 12;
// PolyMode defaults to 1.0, so a rig plays in poly mode unless a test sets this. In mono mode the
// held keys form one arpeggio and sound as pressed, without added notes.
constexpr int kMono = 0;

// ---------------------------------------------------------------------------

TEST(PolyArpRecords, AreThePartTable)
{
    Rig rig;
    PolyArp& arp = *rig.seq;
    // Both values of the flag must give the same count. These are assertions that stop the test,
    // as the loop below asks for all 20 records.
    ASSERT_EQ(arp.getParameterCount(false), 20);
    ASSERT_EQ(arp.getParameterCount(true), 20);
    const struct
    {
        const char* key;
        const char* label;
        float defaultValue;
        int choices; // 0: not a choice list
        const char* defaultText;
    } records[] = {
        {"Active", "On", 1.0f, 0, nullptr},
        {"Rate", "Rate", 0.67f, 10, "1/16 note"},
        {"Mode", "Mode", 0.0f, 6, "Up"},
        {"PolyMode", "Mode", 1.0f, 0, nullptr},
        {"Scale", "Scale", 0.0f, 24, "A"},
        {"Swing", "Swing", 0.0f, 0, nullptr},
        {"Gate", "Gate", 0.5f, 0, nullptr},
        {"Add2", "Add 2nd", 0.0f, 0, nullptr},
        {"Add3", "Add 3rd", 1.0f, 0, nullptr},
        {"Add4", "Add 4th", 0.0f, 0, nullptr},
        {"Add5", "Add Fifth", 1.0f, 0, nullptr},
        {"Add6", "Add Sixth", 0.0f, 0, nullptr},
        {"Add7", "Add Seventh", 0.0f, 0, nullptr},
        {"AddOctave1", "Add Octave 1", 1.0f, 0, nullptr},
        {"AddOctave2", "Add Octave 2", 0.0f, 0, nullptr},
        {"AddOctave3", "Add Octave 3", 0.0f, 0, nullptr},
        {"AccentEvery", "Accent Every x Steps", 0.0f, 23, "--"},
        {"BreakEvery", "Break Every x Steps", 0.0f, 22, "--"},
        {"CombineEvery", "Combine Every x Steps", 0.0f, 22, "--"},
        {"ResetEvery", "Reset Every x Steps", 0.0f, 13, "2"},
    };
    // The position in the table matters as much as the text: the chord test addresses the adds and
    // octaves by bare number, from 7 for Add 2nd to 15 for Add Octave 3, so moving a record breaks
    // it.
    for (int i = 0; i < 20; ++i) {
        const vxParameterInfo* r = arp.getParameterInfo(i);
        ASSERT_NE(r, nullptr);
        // Stops here on a null type, because the lines below call through it.
        ASSERT_NE(r->type, nullptr) << i;
        EXPECT_EQ(r->index, i);
        EXPECT_STREQ(r->key, records[i].key);
        EXPECT_STREQ(r->label, records[i].label);
        EXPECT_FLOAT_EQ(r->defaultValue, records[i].defaultValue) << r->key;
        // Starts at 0, the value the table gives for parameters without a choice list.
        int count = 0;
        r->type->getChoices(&count);
        EXPECT_EQ(count, records[i].choices) << r->key;
        if (records[i].defaultText) {
            char text[vxParameterType::kTextSize];
            r->type->getValueText(text, r->defaultValue);
            EXPECT_STREQ(text, records[i].defaultText) << r->key;
        }
    }
    char text[vxParameterType::kTextSize];
    arp.getParameterInfo(PolyArp::kSwing)->type->getDisplayText(text, 1.0f);
    EXPECT_STREQ(text, "100 %");
    // A value of 1.0 picks the last choice. Break and Accent both end at 7/8 although their lists
    // hold 22 and 23 entries: Accent has an extra "2" near the front, so 3/4 is choice 7 for Break
    // but 8 for Accent.
    arp.getParameterInfo(PolyArp::kBreakEvery)->type->getValueText(text, 1.0f);
    EXPECT_STREQ(text, "7/8");
    arp.getParameterInfo(PolyArp::kAccentEvery)->type->getValueText(text, 1.0f);
    EXPECT_STREQ(text, "7/8");
    arp.getParameterInfo(PolyArp::kScale)->type->getValueText(text, 1.0f);
    EXPECT_STREQ(text, "G#m");
}

TEST(PolyArpKey, SnapsNotesIntoTheKeyAndKeepsThemPlayable)
{
    const struct
    {
        // Scale numbers go up by two per semitone from A, with the minor key one above its major.
        // C is three semitones above A, so C major is 6 and C minor 7; G# minor is 2 x 11 + 1 =
        // 23. In these rows a note outside a major key moves up and one outside a minor key moves
        // down.
        int note, scale, expected;
        const char* what;
    } cases[] = {
        {60, 0, 61, "C in A major is C#"},
        {64, 0, 64, "E in A major stays"},
        {67, 0, 68, "G in A major is G#"},
        {69, 0, 69, "the root stays"},
        {61, 1, 60, "C# in A minor is C"},
        {66, 1, 65, "F# in A minor is F"},
        {68, 1, 67, "G# in A minor is G"},
        {62, 6, 62, "D in C major stays"},
        {63, 7, 63, "E-flat in C minor stays"},
        {64, 7, 63, "E in C minor is E-flat"},
        {0, 23, 1, "below 0 plays as 1 (C-1 in G# minor would be B-2)"},
        {127, 0, 126, "above 127 plays as 126"},
        {174, 0, 126, "far above plays as 126"},
    };
    // The limits apply after the move into the key: 127 in A major would become 128, and 0 in G#
    // minor would become -1, so they play as 126 and 1.
    for (const auto& c : cases)
        EXPECT_EQ(PolyArp::snapToKey(c.note, c.scale), c.expected) << c.what;
}

// C held from sample 0 with the defaults: C# and E in turn (the pattern
// restarts every two steps), a note-on within a sample of every n x 5,512.5
// with no drift, each 0.52 of a step long, the same at every block size.
TEST(PolyArpBlackBox, DefaultsPlayOnTheGridAtEveryBlockSize)
{
    // 400,000 / 5,512.5 is about 72.6, so 73 notes start in this span, which is why more than 70
    // are asked for below.
    const std::int64_t span = 400000;
    std::vector<Line> reference;
    // The last split mixes very short and long blocks, so events fall at block edges as well as
    // deep inside a block.
    const std::vector<std::vector<int>> splits = {{1}, {64}, {512}, {17, 1000, 1, 333, 4096, 2}};
    for (const auto& split : splits) {
        Rig rig;
        rig.midi(0x90, 60, 100);
        rig.runSplits(span, split);
        const std::vector<Line> lines = logOf(rig);
        // The first run, in blocks of one sample, is checked note by note against the arithmetic
        // and becomes the reference. The other splits then only have to give the same log.
        if (reference.empty()) {
            reference = lines;
            const std::vector<Played> notes = playedOf(rig);
            ASSERT_GT(notes.size(), 70u);
            for (size_t n = 0; n < notes.size(); ++n) {
                const Played& p = notes[n];
                EXPECT_EQ(p.key, n % 2 ? 64 : 61) << n;
                // A plain note plays at 90 although the key was pressed at 100; accented notes,
                // tested further down, play at 127.
                EXPECT_EQ(p.velocity, 90) << n;
                // The expected time is worked out from the note's number, not from the note before
                // it, so small errors that add up are caught. Note 3, for example, belongs at
                // 16,537.5.
                EXPECT_LE(std::fabs(double(p.on) - double(n) * kStep), 1.0) << n;
                if (p.off >= 0) {
                    EXPECT_LE(std::fabs(double(p.off - p.on) - 0.52 * kStep), 1.0) << n;
                }
            }
            for (const Line& l : lines)
                EXPECT_TRUE(l.kind == kNoteKind || l.kind == 0x80) << l.kind;
        } else {
            EXPECT_EQ(lines, reference) << "blocks of " << split[0];
        }
    }
}

// Each step ends on a half sample. Rounding every step by itself would put note 4,000 some 2,000
// samples off, whereas keeping the fraction leaves it within one sample of its place.
TEST(PolyArpBlackBox, NoDriftOverFourThousandNotes)
{
    Rig rig;
    rig.midi(0x90, 60, 100);
    // Note 4,000 is due at 4,000 x 5,512.5 = 22,050,000; the extra 10,000 samples make sure its
    // event is in the log.
    rig.run(22060000, 512);
    const std::vector<Played> notes = playedOf(rig);
    ASSERT_GT(notes.size(), 4000u);
    EXPECT_LE(std::fabs(double(notes[4000].on) - 22050000.0), 1.0);
}

// Note orders: each row holds keys (mono mode plays them as they are, in
// pitch order) and expects the first note-ons.
TEST(PolyArpPatterns, ModesPlayTheHeldNotesInTheirOrder)
{
    const struct
    {
        const char* what;
        // Up/Down does not repeat its end notes, so four keys make a cycle of six. The Alt modes
        // jump two places and step back one: Up Alt takes places 0, 2, 1, 3 and Down Alt takes 3,
        // 1, 2, 0.
        int mode;
        std::vector<int> keys;
        std::vector<int> expected;
    } cases[] = {
        {"Up over C E G pressed C E G", PolyArp::kUp, {60, 64, 67}, {60, 64, 67, 60, 64, 67, 60}},
        {"Up over C E G pressed G E C", PolyArp::kUp, {67, 64, 60}, {60, 64, 67, 60, 64, 67, 60}},
        {"Up over C E G pressed E G C", PolyArp::kUp, {64, 67, 60}, {60, 64, 67, 60, 64, 67, 60}},
        {"Up/Down over four", PolyArp::kUpDown, {60, 62, 64, 65}, {60, 62, 64, 65, 64, 62, 60, 62, 64}},
        {"Up/Down over one", PolyArp::kUpDown, {60}, {60, 60, 60}},
        {"Up/Down over two", PolyArp::kUpDown, {60, 62}, {60, 62, 60, 62}},
        {"Up Alt over four", PolyArp::kUpAlt, {60, 62, 64, 65}, {60, 64, 62, 65, 60, 64, 62, 65}},
        {"Up Alt over three", PolyArp::kUpAlt, {60, 62, 64}, {60, 64, 62, 60, 64, 62}},
        {"Down over four", PolyArp::kDown, {60, 62, 64, 65}, {65, 64, 62, 60, 65, 64, 62, 60}},
        {"Down Alt over four", PolyArp::kDownAlt, {60, 62, 64, 65}, {65, 62, 64, 60, 65, 62, 64, 60}},
    };
    for (const auto& c : cases) {
        Rig rig;
        setChoice(*rig.seq, PolyArp::kPolyMode, kMono);
        // With the default reset every row would go back to its start after two notes.
        setChoice(*rig.seq, PolyArp::kResetEvery, kResetNever);
        setChoice(*rig.seq, PolyArp::kMode, c.mode);
        rig.flush();
        for (int key : c.keys)
            rig.midi(0x90, key, 100);
        // Stops 100 samples before the next step, so exactly as many notes start as the row lists.
        // Seven expected notes run for 38,487 samples, and the eighth would start at 38,587.5.
        rig.run(std::int64_t(kStep * double(c.expected.size())) - 100, 64);
        EXPECT_EQ(keysOf(playedOf(rig)), c.expected) << c.what;
    }
}

// The random picks must depend on the number of notes chosen and not on the number of blocks
// processed. A draw made once per block would give other keys at another block size.
TEST(PolyArpPatterns, RandomPicksOnlyHeldNotesTheSameWayAtEveryBlockSize)
{
    std::vector<int> reference;
    for (int block : {1, 64, 700}) {
        Rig rig;
        setChoice(*rig.seq, PolyArp::kPolyMode, kMono);
        setChoice(*rig.seq, PolyArp::kMode, PolyArp::kRandom);
        rig.flush();
        // Each run starts the random numbers from the same seed. Without this the second run would
        // go on from where the first left off and the lists could not match.
        platform::seedRandom15(5);
        for (int key : {60, 62, 64, 65})
            rig.midi(0x90, key, 100);
        rig.run(std::int64_t(kStep * 40), block);
        const std::vector<int> keys = keysOf(playedOf(rig));
        // Notes 0 to 39 start within 40 steps, and the one due at sample 220,500 falls just
        // outside.
        ASSERT_EQ(keys.size(), 40u);
        // That every key turns up in 40 picks holds for this fixed seed; another seed could in
        // principle miss one.
        for (int key : {60, 62, 64, 65})
            EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
        for (int key : keys)
            EXPECT_TRUE(key == 60 || key == 62 || key == 64 || key == 65) << key;
        if (reference.empty())
            reference = keys;
        else
            EXPECT_EQ(keys, reference) << "blocks of " << block;
    }
}

// Breaks, combines and accents over four held notes, every step counted
// from the first note-on.
TEST(PolyArpPatterns, BreaksCombinesAndAccentsFallOnTheirSteps)
{
    enum Check { kSilentSteps, kAccentedSteps, kLongSteps };
    const struct
    {
        const char* what;
        // A fraction such as 3/4 takes turns between groups of three and four steps. Break
        // silences the last step of each group, so 2, 6, 9 and 13, while Accent marks the first,
        // so 0, 3, 7, 10 and 14.
        int parameter;
        int choice;
        Check check;
        std::vector<int> steps; // of the first 16
        // A break holds the pattern back: with Break Every 4, key 65 sounds at step 4 instead of
        // being lost at step 3. A combine moves it on: 60 is held over steps 0 and 1, 62 is
        // swallowed, and 64 follows at step 2.
        std::vector<int> keys;  // first note-ons, when given
    } cases[] = {
        {"Break Every 3/4", PolyArp::kBreakEvery, 7, kSilentSteps, {2, 6, 9, 13}, {60, 62, 64, 65, 60, 62, 64}},
        {"Break Every 4", PolyArp::kBreakEvery, 2, kSilentSteps, {3, 7, 11, 15}, {60, 62, 64, 65, 60, 62}},
        {"Accent Every 2", PolyArp::kAccentEvery, 1, kAccentedSteps, {0, 2, 4, 6, 8, 10, 12, 14}, {}},
        {"Accent Every 3/4", PolyArp::kAccentEvery, 8, kAccentedSteps, {0, 3, 7, 10, 14}, {}},
        {"Accent Every 5", PolyArp::kAccentEvery, 4, kAccentedSteps, {0, 5, 10, 15}, {}},
        {"Combine Every 3", PolyArp::kCombineEvery, 1, kLongSteps, {0, 3, 6, 9, 12, 15}, {60, 64, 65, 62, 64}},
    };
    for (const auto& c : cases) {
        Rig rig;
        setChoice(*rig.seq, PolyArp::kPolyMode, kMono);
        setChoice(*rig.seq, PolyArp::kResetEvery, kResetNever);
        setChoice(*rig.seq, c.parameter, c.choice);
        rig.flush();
        for (int key : {60, 62, 64, 65})
            rig.midi(0x90, key, 100);
        // Runs past the 16 steps under test so that a combined note started on step 15 gets its
        // note-off, which comes at step 16.52.
        rig.run(std::int64_t(kStep * 17.6), 128);
        std::vector<Played> notes = playedOf(rig);
        ASSERT_FALSE(notes.empty()) << c.what;
        // Drops the notes of the extra steps. This also keeps stepOf within the 16 entries of the
        // sounded list below.
        notes.erase(std::remove_if(notes.begin(), notes.end(), [](const Played& p) { return stepOf(p.on) >= 16; }),
                    notes.end());
        std::vector<int> found;
        switch (c.check) {
        case kSilentSteps: {
            std::vector<bool> sounded(16, false);
            for (const Played& p : notes)
                sounded[size_t(stepOf(p.on))] = true;
            for (int s = 0; s < 16; ++s)
                if (!sounded[size_t(s)])
                    found.push_back(s);
            break;
        }
        case kAccentedSteps:
            for (const Played& p : notes) {
                EXPECT_TRUE(p.velocity == 127 || p.velocity == 90) << c.what;
                if (p.velocity == 127)
                    found.push_back(stepOf(p.on));
            }
            break;
        case kLongSteps:
            for (const Played& p : notes) {
                // A note still open when the run ends has no length to measure.
                if (p.off < 0)
                    continue;
                const double length = double(p.off - p.on) / kStep;
                // Held over two steps: one step and a gate.
                if (std::fabs(length - 1.52) < 0.001)
                    found.push_back(stepOf(p.on));
                else
                    EXPECT_NEAR(length, 0.52, 0.001) << c.what;
            }
            break;
        }
        EXPECT_EQ(found, c.steps) << c.what;
        if (!c.keys.empty()) {
            EXPECT_EQ(keysOf(notes, c.keys.size()), c.keys) << c.what;
        }
    }
}

// Settings changed while a pattern plays take effect at the next note
// chosen: a new reset count restarts the pattern, a count switched on from
// "--" starts counting from there.
TEST(PolyArpPatterns, CountsChangedWhilePlayingTakeEffectAtOnce)
{
    const struct
    {
        const char* what;
        int parameter;
        int choice;
        // With the new reset count the pattern restarts at step 3, so 60 follows 64. Eight steps
        // later, at step 11, it restarts again, which with four keys falls on the natural wrap.
        std::vector<int> keys;       // the first note-ons
        // Counting begins with the step after the change: 3 and 4 sound, 5 is silent, then every
        // third step after it.
        std::vector<int> silentSteps; // of the first 16
    } cases[] = {
        {"Reset Every 8 after step 2", PolyArp::kResetEvery, 6, {60, 62, 64, 60, 62, 64, 65, 60, 62, 64, 65, 60, 62},
         {}},
        {"Break Every 3 after step 2", PolyArp::kBreakEvery, 1, {60, 62, 64, 65, 60, 62, 64}, {5, 8, 11, 14}},
        {"Break Every -- again leaves the pattern", PolyArp::kBreakEvery, 0, {60, 62, 64, 65, 60, 62}, {}},
    };
    for (const auto& c : cases) {
        Rig rig;
        setChoice(*rig.seq, PolyArp::kPolyMode, kMono);
        setChoice(*rig.seq, PolyArp::kResetEvery, kResetNever);
        rig.flush();
        for (int key : {60, 62, 64, 65})
            rig.midi(0x90, key, 100);
        // 12,000 samples take in the note-ons at 0, 5,512.5 and 11,025, so the change arrives
        // while the note of step 2 is still sounding.
        rig.run(12000, 64);
        setChoice(*rig.seq, c.parameter, c.choice);
        // Brings the total to 100 samples short of 16 steps, so no note-on falls on step 16, which
        // would lie outside the sounded list.
        rig.run(std::int64_t(kStep * 16) - 12000 - 100, 64);
        const std::vector<Played> notes = playedOf(rig);
        EXPECT_EQ(keysOf(notes, c.keys.size()), c.keys) << c.what;
        std::vector<bool> sounded(16, false);
        for (const Played& p : notes)
            sounded[size_t(stepOf(p.on))] = true;
        std::vector<int> silent;
        for (int step = 0; step < 16; ++step)
            if (!sounded[size_t(step)])
                silent.push_back(step);
        EXPECT_EQ(silent, c.silentSteps) << c.what;
    }
}

// The gate runs from 0.05 to 0.99 of a step, with 0.52 at the default. Swing moves time from the
// second step of a pair to the first, by up to a sixth of a step, so a pair still lasts two steps:
// 7/6 + 5/6 = 2. At full swing the steps are 6,431.25 and 4,593.75 samples.
TEST(PolyArpPatterns, GateAndSwingShapeTheSteps)
{
    const struct
    {
        const char* what;
        float gate, swing;
        double length;           // of a note, in steps
        double first, second;    // lengths of the two steps of a pair
    } cases[] = {
        {"Gate 100 %", 1.0f, 0.0f, 0.99, 1.0, 1.0},
        {"Gate 0 %", 0.0f, 0.0f, 0.05, 1.0, 1.0},
        {"Swing 100 %", 0.5f, 1.0f, 0.52 * 7.0 / 6.0, 7.0 / 6.0, 5.0 / 6.0},
        {"Swing 50 %", 0.5f, 0.5f, 0.52 * 13.0 / 12.0, 13.0 / 12.0, 11.0 / 12.0},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.seq->setParameter(PolyArp::kGate, c.gate);
        rig.seq->setParameter(PolyArp::kSwing, c.swing);
        rig.midi(0x90, 60, 100);
        rig.run(std::int64_t(kStep * 12), 100);
        const std::vector<Played> notes = playedOf(rig);
        ASSERT_GE(notes.size(), 10u) << c.what;
        // Ends one note early, since a step is measured up to the following note-on. That note has
        // then also had its note-off.
        for (size_t n = 0; n + 1 < notes.size(); ++n) {
            const double step = double(notes[n + 1].on - notes[n].on);
            EXPECT_NEAR(step, (n % 2 ? c.second : c.first) * kStep, 1.0) << c.what << ", step " << n;
            // The first note of a pair has the long step's length.
            if (n % 2 == 0) {
                // The gate scales with the long step: at full swing 0.52 x 6,431.25 gives 3,344.25
                // samples.
                EXPECT_NEAR(double(notes[n].off - notes[n].on), c.length * kStep, 1.0) << c.what << ", note " << n;
            }
        }
    }
}

// Poly mode: a key pressed while a running chord sounds its very first note
// joins its grid and steps with it; one pressed later waits for its next
// note-on and starts there, one step behind.
TEST(PolyArpGrid, LaterKeysLockToTheRunningChord)
{
    const struct
    {
        const char* what;
        // The first note of C's chord ends at 0.52 of a step, sample 2,866.5. So 1,000 lies inside
        // it, 3,000 after it, and 7,000 inside the second note.
        std::int64_t pressAt;
        // Note-ons at steps 1 to 3: (C's chord, D's chord).
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        {"joins during the first note", 1000, {{64, 66}, {61, 62}, {64, 66}}},
        {"waits after the first note", 3000, {{64, 62}, {61, 66}, {64, 62}}},
        {"waits when pressed a step later", 7000, {{64, -1}, {61, 62}, {64, 66}}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.midi(0x90, 60, 100);
        rig.run(c.pressAt, 64);
        rig.midi(0x90, 62, 100); // D: 62 66 69 74 78 81 in A major
        rig.run(std::int64_t(kStep * 4) - c.pressAt - 100, 64);
        const std::vector<Played> notes = playedOf(rig);
        for (int step = 1; step <= 3; ++step) {
            // Collected in log order and compared in that order, so at a shared step C's chord has
            // to come out before D's.
            std::vector<int> at;
            for (const Played& p : notes)
                if (stepOf(p.on) == step)
                    at.push_back(p.key);
            const auto& [fromC, fromD] = c.expected[size_t(step - 1)];
            std::vector<int> want = {fromC};
            if (fromD >= 0)
                want.push_back(fromD);
            EXPECT_EQ(at, want) << c.what << ", step " << step;
            for (const Played& p : notes) {
                if (stepOf(p.on) == step) {
                    EXPECT_LE(std::fabs(double(p.on) - step * kStep), 1.0) << c.what;
                }
            }
        }
    }
}

// Both controllers end everything: the chords fall idle, the held keys are forgotten, the sounding
// notes get their note-offs, and one All Notes Off, as controller 123, goes on to the targets.
TEST(PolyArpControllers, AllNotesOffStopsEveryChordAtTheNextBlock)
{
    for (int controller : {123, 120}) {
        Rig rig;
        for (int key : {60, 62, 67})
            rig.midi(0x90, key, 100);
        rig.run(7000, 64);
        rig.midi(0xB0, controller, 0);
        // Taken after the message but before the next block, so the counts below cover only what
        // processing sends.
        const size_t before = rig.recorder.events.size();
        // One block is enough; the longer run further down shows that nothing starts again.
        rig.run(64, 64);
        for (int i = 0; i < PolyArp::kArps; ++i)
            EXPECT_TRUE(rig.seq->arp(i).idle()) << controller << ", arpeggiator " << i;
        EXPECT_EQ(rig.seq->heldKeys().count, 0);
        rig.run(std::int64_t(kStep * 8), 64);
        int notesAfter = 0, allOff = 0;
        for (size_t i = before; i < rig.recorder.events.size(); ++i) {
            const auto& e = rig.recorder.events[i];
            notesAfter += e.kind() == kNoteKind;
            allOff += e.kind() == 0xB0 && e.key() == 123;
        }
        EXPECT_EQ(notesAfter, 0) << controller;
        EXPECT_EQ(allOff, 1) << controller;
        // Every note that sounded got its note-off.
        for (const Played& p : playedOf(rig))
            EXPECT_GE(p.off, 0) << controller << ", key " << p.key;
    }
}

TEST(PolyArpControllers, TheSustainPedalHoldsReleasedArpeggios)
{
    // Poly mode: the released key's chord plays on until the pedal goes up.
    {
        Rig rig;
        rig.midi(0xB0, 64, 127);
        rig.midi(0x90, 60, 100);
        rig.run(3000, 64);
        rig.midi(0x80, 60, 0);
        // The note-ons at 0, 5,512.5, 11,025, 16,537.5 and 22,050 fall before sample 25,050, hence
        // five. With the pedal up the count must stay at five.
        rig.run(std::int64_t(kStep * 4), 64);
        EXPECT_EQ(playedOf(rig).size(), 5u) << "poly, pedal down";
        rig.midi(0xB0, 64, 0);
        rig.run(std::int64_t(kStep * 4), 64);
        EXPECT_EQ(playedOf(rig).size(), 5u) << "poly, pedal up";
        EXPECT_TRUE(rig.seq->arp(0).idle());
        for (const Played& p : playedOf(rig))
            EXPECT_GE(p.off, 0);
    }
    // Mono mode: released keys stay in the arpeggio, also after the pedal
    // goes up, until a new key replaces them.
    {
        Rig rig;
        setChoice(*rig.seq, PolyArp::kPolyMode, kMono);
        setChoice(*rig.seq, PolyArp::kResetEvery, kResetNever);
        rig.flush();
        for (int key : {60, 64, 67})
            rig.midi(0x90, key, 100);
        // The pedal goes down before the keys are let go, so they are marked as released and stay
        // in the list.
        rig.midi(0xB0, 64, 127);
        for (int key : {60, 64, 67})
            rig.midi(0x80, key, 0);
        rig.run(std::int64_t(kStep * 3) - 100, 64);
        rig.midi(0xB0, 64, 0);
        rig.run(std::int64_t(kStep * 3), 64);
        EXPECT_EQ(keysOf(playedOf(rig)), (std::vector<int>{60, 64, 67, 60, 64, 67})) << "mono, released";
        // The first new key after the release clears the old ones, so the next three notes are all
        // 69 and not a mix.
        rig.midi(0x90, 69, 100);
        rig.run(std::int64_t(kStep * 3), 64);
        const std::vector<Played> notes = playedOf(rig);
        ASSERT_EQ(notes.size(), 9u);
        for (size_t n = 6; n < notes.size(); ++n)
            EXPECT_EQ(notes[n].key, 69) << "mono, after a new key";
    }
}

// At 7,000 the second note is sounding. The release must end it with a note-off and cancel the
// note due at 11,025, which leaves two notes in all.
TEST(PolyArpControllers, ReleasingTheKeyStopsItsChord)
{
    Rig rig;
    rig.midi(0x90, 60, 100);
    rig.run(7000, 64);
    rig.midi(0x80, 60, 0);
    rig.run(std::int64_t(kStep * 4), 64);
    const std::vector<Played> notes = playedOf(rig);
    EXPECT_EQ(notes.size(), 2u);
    for (const Played& p : notes)
        EXPECT_GE(p.off, 0);
    EXPECT_TRUE(rig.seq->arp(0).idle());
}

// A sub-arpeggiator whose list has emptied keeps its time and plays
// nothing, in every mode: no index is taken modulo an empty count.
TEST(PolyArpPatterns, AnEmptyArpeggioSoundsNothingInEveryMode)
{
    for (int mode = PolyArp::kUp; mode <= PolyArp::kRandom; ++mode) {
        Rig rig;
        setChoice(*rig.seq, PolyArp::kMode, mode);
        PolyArp::ComplexArp empty;
        // The sub-arpeggiator is used without the part's processing, so the test itself supplies
        // the parent, which holds the settings, and the tempo.
        empty.parent = rig.seq.get();
        empty.samplesPerBeat = 22050.0;
        empty.start(0, 0.0, 0.0f, 0.52f);
        EXPECT_EQ(empty.nextNote, -1) << mode;
        std::int32_t last = -1;
        // Each step makes two events, its start and its end, so twelve events cover six steps and
        // leave the next due time at 33,075. Due times must keep rising, or a loop over due events
        // would not end.
        for (int event = 0; event < 12; ++event) {
            const std::int32_t due = empty.due;
            EXPECT_GT(due, last) << mode;
            last = due;
            empty.onDue(due);
            EXPECT_EQ(empty.soundingNote, -1) << mode;
        }
        EXPECT_NEAR(double(empty.due), 6 * kStep, 1.0) << mode;
        EXPECT_TRUE(rig.recorder.events.empty()) << mode;
    }
}

// Mono mode: the coming note is chosen from the keys held now, so a key
// let go just before its turn does not sound.
TEST(PolyArpControllers, AMonoKeyLetGoBeforeItsTurnIsSkipped)
{
    Rig rig;
    setChoice(*rig.seq, PolyArp::kPolyMode, kMono);
    setChoice(*rig.seq, PolyArp::kResetEvery, kResetNever);
    rig.flush();
    for (int key : {60, 64, 67})
        rig.midi(0x90, key, 100);
    rig.run(3000, 64);
    // Let go at 3,000, before its turn at 5,512.5. The list shrinks to 60 and 67, so its second
    // place now gives 67 and the third step wraps to 60.
    rig.midi(0x80, 64, 0);
    rig.run(std::int64_t(kStep * 3) - 3100, 64);
    EXPECT_EQ(keysOf(playedOf(rig)), (std::vector<int>{60, 67, 60}));
}

// Faults the plain rules would leave, mended: a chord never waits armed
// for a grid that has gone, nor starts once its key is up.
TEST(PolyArpControllers, AWaitingChordNeitherStrandsNorOutlivesItsKey)
{
    // Released while it waits: it never sounds.
    {
        Rig rig;
        rig.midi(0x90, 60, 100);
        rig.run(3000, 64);
        // At 3,000 the first note is over, so this chord waits for the next note-on. In A major
        // key 62 stays 62, and C's chord has no such note, so a 62 in the log can only come from
        // this key.
        rig.midi(0x90, 62, 100);
        rig.midi(0x80, 62, 0);
        rig.run(std::int64_t(kStep * 4), 64);
        for (const Played& p : playedOf(rig))
            EXPECT_NE(p.key, 62);
        for (int i = 0; i < PolyArp::kArps; ++i)
            EXPECT_FALSE(rig.seq->arp(i).state == PolyArp::ComplexArp::kArmed) << i;
    }
    // The running chord's key goes up while the waiting one is held, its
    // next event a note-off: the waiting chord still starts then.
    {
        Rig rig;
        rig.midi(0x90, 60, 100);
        rig.run(6000, 64); // inside the second note
        rig.midi(0x90, 62, 100);
        rig.midi(0x80, 60, 0);
        rig.run(std::int64_t(kStep * 4), 64);
        const std::vector<Played> notes = playedOf(rig);
        const auto d = std::find_if(notes.begin(), notes.end(), [](const Played& p) { return p.key == 62; });
        ASSERT_NE(d, notes.end()) << "the held key never sounded";
        // The running chord's note-off is due near 8,379, and the waiting chord starts there. The
        // limit of 8,500 rules out a start at the old grid's next step, 11,025.
        EXPECT_LE(d->on, 8500);
    }
    // All chords under the pedal go when it rises; one that was waiting
    // starts on its own.
    {
        Rig rig;
        rig.midi(0xB0, 64, 127);
        rig.midi(0x90, 60, 100);
        rig.run(3000, 64);
        rig.midi(0x90, 62, 100);
        // Key 60 is already up when the pedal rises, so its chord ends; 62 is still held and has
        // no grid left to wait for.
        rig.midi(0x80, 60, 0);
        rig.midi(0xB0, 64, 0);
        rig.run(std::int64_t(kStep * 2), 64);
        const std::vector<Played> notes = playedOf(rig);
        EXPECT_NE(std::find_if(notes.begin(), notes.end(), [](const Played& p) { return p.key == 62; }), notes.end());
    }
}

TEST(PolyArpControllers, InactivePartPassesNotesOnAndKeepsTheList)
{
    Rig rig;
    // The part is switched off before the first event, so the note passes with its own velocity of
    // 100 instead of the arpeggiator's 90.
    setSwitch(*rig.seq, PolyArp::kActive, false);
    rig.midi(0x90, 60, 100);
    rig.midi(0xB0, 64, 127);
    rig.midi(0x80, 60, 0);
    rig.run(std::int64_t(kStep * 4), 64);
    const std::vector<Line> lines = logOf(rig);
    // Three events passed on and one sent by the part itself, all at sample 0. No arpeggio note
    // joins them over four steps.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (Line{0, kNoteKind, 60, 100}));
    EXPECT_EQ(lines[1], (Line{0, 0xB0, 64, 127}));
    EXPECT_EQ(lines[2], (Line{0, 0x80, 60, 0}));
    EXPECT_EQ(lines[3], (Line{0, 0xB0, 123, 0})) << "switching off sends All Notes Off";
    // Released under the pedal: kept in the list, marked.
    ASSERT_EQ(rig.seq->heldKeys().count, 1);
    EXPECT_TRUE(rig.seq->heldKeys().slots[0].released);
}

// With the defaults a chord is the root, third and fifth, repeated an octave up. The run lasts as
// many steps as the row has notes, so a row with one expected note checks just the first note.
TEST(PolyArpChords, BuildFromTheAddsAndOctavesAndStayInRange)
{
    const struct
    {
        const char* what;
        int key, scale;
        // Numbers follow the record table: 7 to 12 are Add 2nd to Add Seventh, and 13 to 15 the
        // three octaves. The third, the fifth and the first octave (8, 10 and 13) are on by
        // default, so other chords have to remove them.
        std::vector<int> adds;    // parameter indices switched on besides the defaults
        std::vector<int> removes; // switched off
        std::vector<int> expected;
    } cases[] = {
        {"defaults, C in A major", 60, 0, {}, {}, {61, 64, 68, 73, 76, 80}},
        {"every add, C in C major", 60, 6, {7, 9, 11, 12}, {13}, {60, 62, 64, 65, 67, 69, 71}},
        {"three octaves of the root alone", 48, 6, {14, 15}, {8, 10}, {48, 60, 72, 84}},
        {"key 127: all above 127 plays as 126", 127, 0, {14, 15}, {}, {126}},
        {"key 0 in G# minor: below 0 plays as 1", 0, 23, {}, {8, 10, 13}, {1}},
    };
    for (const auto& c : cases) {
        Rig rig;
        setChoice(*rig.seq, PolyArp::kScale, c.scale);
        setChoice(*rig.seq, PolyArp::kResetEvery, kResetNever);
        for (int index : c.adds)
            setSwitch(*rig.seq, index, true);
        for (int index : c.removes)
            setSwitch(*rig.seq, index, false);
        rig.flush();
        rig.midi(0x90, c.key, 100);
        rig.run(std::int64_t(kStep * double(c.expected.size())) - 100, 64);
        EXPECT_EQ(keysOf(playedOf(rig)), c.expected) << c.what;
    }
}

// Reading the light changes it: once no note sounds, each request lowers it by 0.3 and returns the
// result, stopping at 0. The order and number of light() calls in this test are therefore part of
// what it checks.
TEST(PolyArpLight, RisesOnANoteAndFallsByAStepPerRequest)
{
    Rig rig;
    auto light = [&] {
        int length = 0;
        const auto* value = static_cast<const float*>(rig.seq->getData(PolyArp::kDataLight, &length));
        EXPECT_EQ(length, 4);
        return value ? *value : -1.0f;
    };
    EXPECT_FLOAT_EQ(light(), 0.0f);
    rig.midi(0x90, 60, 100);
    rig.run(100, 64);
    EXPECT_FLOAT_EQ(light(), 1.0f);
    EXPECT_FLOAT_EQ(light(), 1.0f) << "a sounding note keeps it up";
    rig.midi(0x80, 60, 0);
    rig.run(64, 64);
    EXPECT_NEAR(light(), 0.7f, 1e-6f);
    EXPECT_NEAR(light(), 0.4f, 1e-6f);
    EXPECT_NEAR(light(), 0.1f, 1e-6f);
    EXPECT_FLOAT_EQ(light(), 0.0f);
    // Starts from a value other than 0 to show that an unknown id both returns null and sets the
    // length to 0.
    int length = 7;
    EXPECT_EQ(rig.seq->getData(nox::fourcc("stle"), &length), nullptr);
    EXPECT_EQ(length, 0);
}

// The stream position moves with each stretch the targets render, so they
// see each note at its own sample, and is the block's own again after the
// block on every path.
TEST(PolyArpPosition, FollowsTheStretchesAndIsPutBack)
{
    const struct
    {
        // The rows cover a block without notes, one split by several events, one with no frames
        // and one with All Notes Off waiting.
        const char* what;
        std::function<void(Rig&)> before;
        int frames;
    } cases[] = {
        {"nothing held", [](Rig&) {}, 512},
        {"notes due in the block", [](Rig& r) { r.midi(0x90, 60, 100); }, 8192},
        {"an empty block", [](Rig& r) { r.midi(0x90, 60, 100); }, 0},
        {"a reset pending", [](Rig& r) { r.midi(0x90, 60, 100); r.midi(0xB0, 123, 0); }, 512},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.info.position = 7.25;
        c.before(rig);
        // process is called directly here and not through the rig's run, so the test sets the
        // start of the block for the timeline itself.
        rig.timeline.blockStart = 0;
        rig.timeline.blockStartPosition = rig.info.position;
        unsigned flags = 0;
        rig.seq->process(nullptr, nullptr, c.frames, &flags, 0);
        // An exact comparison is intended: the position has to be put back as it was, not reached
        // again by subtracting the stretches, which could leave a rounding error.
        EXPECT_EQ(rig.info.position, 7.25) << c.what;
    }
    // What the targets saw: each note at its sample.
    Rig rig;
    rig.info.position = 3.0;
    rig.midi(0x90, 60, 100);
    rig.timeline.blockStartPosition = rig.info.position;
    unsigned flags = 0;
    rig.seq->process(nullptr, nullptr, 8192, &flags, 0);
    std::vector<std::int64_t> seen;
    for (const auto& e : rig.recorder.events)
        seen.push_back(e.sample);
    // In 8,192 samples there is a note-on at 0, a note-off near 2,867 and a note-on at 5,513,
    // which is 5,512.5 rounded up. The next note-off, near 8,379, is outside.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], 0);
    EXPECT_NEAR(double(seen[1]), 0.52 * kStep, 1.0);
    EXPECT_EQ(seen[2], 5513);
    // The two events after the start cut the block into three stretches.
    EXPECT_EQ(rig.seq->stretchesRendered(), 3);
}

// A part that never had a tempo holds its chords and lets the block end.
TEST(PolyArpPosition, WithoutATempoNothingMovesOn)
{
    vxStreamInfo info;
    // With zero samples per beat a step has no length, so a loop working through due events could
    // spin for ever. That the process calls return at all is part of the check.
    info.tempo = 0.0;
    info.positionStep = 0.0;
    info.samplesPerBeat = 0.0;
    info.position = 2.5;
    PolyArp arp(nullptr, &info);
    const unsigned char key[3] = {0x90, 60, 100};
    arp.handleEvent(key, 0, true);
    unsigned flags = 0;
    for (int n = 0; n < 4; ++n)
        arp.process(nullptr, nullptr, 512, &flags, 0);
    EXPECT_EQ(info.position, 2.5);
    // The key has started its chord, but no note has sounded: it is held until time moves.
    EXPECT_TRUE(arp.arp(0).running());
    EXPECT_EQ(arp.arp(0).soundingNote, -1);
}

// A mixed performance, with every setting moving, gives the same log at
// every block size and in odd splits.
TEST(PolyArpBlackBox, APerformanceIsTheSameAtEveryBlockSize)
{
    struct Action
    {
        // Sample at which the action runs, before the block that starts there. Entries must stay
        // in rising order, since the loop below looks only at the next one.
        std::int64_t at;
        std::function<void(Rig&)> act;
    };
    const std::vector<Action> script = {
        {0, [](Rig& r) { r.midi(0x90, 60, 100); }},
        {900, [](Rig& r) { r.midi(0x90, 64, 100); }},
        {3000, [](Rig& r) { r.seq->setParameter(PolyArp::kSwing, 0.7f); }},
        {12000, [](Rig& r) { r.midi(0x90, 67, 90); }},
        {20000, [](Rig& r) { setChoice(*r.seq, PolyArp::kBreakEvery, 9); }},
        {26000, [](Rig& r) { setChoice(*r.seq, PolyArp::kAccentEvery, 12); }},
        {31000, [](Rig& r) { setChoice(*r.seq, PolyArp::kCombineEvery, 15); }},
        {40000, [](Rig& r) { r.midi(0x80, 60, 0); }},
        {45000, [](Rig& r) { setChoice(*r.seq, PolyArp::kResetEvery, 5); }},
        {52000, [](Rig& r) { r.midi(0xB0, 64, 100); }},
        {53000, [](Rig& r) { r.midi(0x80, 64, 0); }},
        {61000, [](Rig& r) { setChoice(*r.seq, PolyArp::kMode, PolyArp::kUpAlt); }},
        {70000, [](Rig& r) { r.midi(0xB0, 64, 0); }},
        {80000, [](Rig& r) { r.seq->setParameter(PolyArp::kGate, 0.9f); }},
        {90000, [](Rig& r) { setChoice(*r.seq, PolyArp::kPolyMode, kMono); }},
        {95000, [](Rig& r) { for (int k : {50, 55, 59, 62}) r.midi(0x90, k, 100); }},
        {120000, [](Rig& r) { setChoice(*r.seq, PolyArp::kRate, 9); }},
        {140000, [](Rig& r) { r.midi(0x80, 55, 0); }},
        {160000, [](Rig& r) { r.midi(0xB0, 123, 0); }},
    };
    const std::int64_t end = 180000;
    std::vector<Line> reference;
    const std::vector<std::vector<int>> splits = {{1}, {64}, {512}, {31, 4000, 7, 700}};
    for (const auto& split : splits) {
        Rig rig;
        size_t next = 0;
        size_t part = 0;
        while (rig.now < end) {
            // Compares for equality, which works because each block is cut to end at the next
            // action's time. Several actions at the same sample would all run before the next
            // block.
            while (next < script.size() && script[next].at == rig.now)
                script[next++].act(rig);
            std::int64_t until = next < script.size() ? script[next].at : end;
            // A block is the shorter of the split's next length and the distance to the next
            // action. Changes therefore arrive at the same sample in every run, and only the cuts
            // between them differ.
            until = std::min(until, rig.now + split[part++ % split.size()]);
            rig.runBlock(int(until - rig.now));
        }
        const std::vector<Line> lines = logOf(rig);
        if (reference.empty()) {
            reference = lines;
            // Makes sure the reference holds a real performance, as empty logs would also match
            // one another.
            EXPECT_GT(lines.size(), 60u);
        } else {
            EXPECT_EQ(lines, reference) << "blocks of " << split[0];
        }
    }
}

} // namespace
