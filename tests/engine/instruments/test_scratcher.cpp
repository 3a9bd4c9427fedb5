// The scratcher: its curve text, its gestures, and a sample dragged along a
// movement curve at the pitch the curve and the parameters give.
#include "SmallInstrumentRig.h"

#include "engine/content/ContentStore.h"
#include "engine/instruments/Scratcher.h"
#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::ScratchCurve;
using Nox::T8::Scratcher;

// The rig runs at this rate and ScratchRig's sample is made at the same one, so at natural speed
// one sample frame is read per output frame and frequencies can be compared directly.
constexpr float kRate = 44100.0f;
constexpr int kKey = 61; // no built-in gesture

// Fills the rows directly, in the order time, value, bend, without going through parse(), so the
// expected curves do not depend on the reader under test.
ScratchCurve curveOf(std::initializer_list<ScratchCurve::Row> rows)
{
    ScratchCurve c;
    c.rows = rows;
    return c;
}

// Compares the floats exactly, with no tolerance: a curve that went through text must come back
// bit for bit to count as the same.
bool sameRows(const ScratchCurve& a, const ScratchCurve& b)
{
    if (a.rows.size() != b.rows.size())
        return false;
    for (size_t i = 0; i < a.rows.size(); ++i)
        if (a.rows[i].time != b.rows[i].time || a.rows[i].value != b.rows[i].value || a.rows[i].bend != b.rows[i].bend)
            return false;
    return true;
}

// Runs the same round trip twice, in the locale the process already has and then in one with a
// decimal comma, where printf-style formatting would turn 0.5 into 0,5 and clash with the
// separators.
TEST(ScratcherCurveText, WritesAndReadsBackTheSameRowsInAnyLocale)
{
    const std::string text = "3\n0, 0, 0\n1, 1, 0\n2, 0, 0.5";
    // The normal form that write() gives: a lone line feed after the count, CR LF between rows,
    // none after the last row, and at least one decimal even for whole numbers.
    const std::string written = "3\n0.0, 0.0, 0.0\r\n1.0, 1.0, 0.0\r\n2.0, 0.0, 0.5";
    // The pointer from setlocale may be overwritten by the next call, so the name is copied before
    // the locale changes.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    for (bool comma : {false, true}) {
        if (comma && !selectCommaLocale()) {
            // Records the failure but does not leave the test, so the locale is still restored at
            // the end.
            ADD_FAILURE() << "no comma-decimal locale is installed";
            continue;
        }
        ScratchCurve c;
        ASSERT_TRUE(c.parse(text.data(), int(text.size())));
        EXPECT_TRUE(sameRows(c, curveOf({{0, 0, 0}, {1, 1, 0}, {2, 0, 0.5f}})));
        EXPECT_EQ(c.write(), written);
        ScratchCurve again;
        // Reading the normal form and writing it again must change nothing; otherwise a patch
        // saved repeatedly would drift.
        ASSERT_TRUE(again.parse(written.data(), int(written.size())));
        EXPECT_EQ(again.write(), written);
        // Decimals with no exact binary form, and a negative bend. They compare equal after the
        // round trip only if write() prints enough digits to find the same float again.
        const ScratchCurve fine = curveOf({{0.1575f, 0.1383f, -0.0074f}, {1.9592f, 0.25f, 0.0f}});
        ScratchCurve back;
        const std::string fineText = fine.write();
        ASSERT_TRUE(back.parse(fineText.data(), int(fineText.size())));
        EXPECT_TRUE(sameRows(back, fine)) << fineText;
    }
    std::setlocale(LC_ALL, previous.c_str());
}

// Every case starts from a copy of the same old curve, which shows both what an accepted text puts
// there and that a refused one leaves the curve as it was.
TEST(ScratcherCurveText, RefusesBadCountsAndCutsWhatIsMissingOrTooLong)
{
    const ScratchCurve old = curveOf({{0, 1, 0}});
    struct Row
    {
        const char* text;
        bool taken;
        std::vector<float> numbers; // rows flattened, when taken
    };
    // A first number of 40 digits. The expected 1.11111111e30 is the value of its first 31 digits;
    // the other nine are dropped, not read as the next number, so 5 and 6 still land in value and
    // bend.
    const std::string longToken = "2\n" + std::string(40, '1') + ", 5, 6\n7, 8, 9";
    // Counts of 0, 10001, -3, nan and an empty text are refused. A count of 1.6 gives two rows, so
    // it is rounded and not cut. Numbers the text does not supply become 0: "2\n1, 2, 3\n4" gives
    // a second row of 4, 0, 0.
    const Row rows[] = {
        {"0\n1, 2, 3", false, {}},
        {"10001\n1, 2, 3", false, {}},
        {"-3\n1, 2, 3", false, {}},
        {"nan", false, {}},
        {"", false, {}},
        {"2\n1, 2, 3\n4", true, {1, 2, 3, 4, 0, 0}},
        {"1.6\n\t1 ,2,3", true, {1, 2, 3, 0, 0, 0}},
        {"1\r\n0.5, 0.25, 0.125", true, {0.5f, 0.25f, 0.125f}},
        {longToken.c_str(), true, {1.11111111e30f, 5, 6, 7, 8, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ScratchCurve c = old;
        EXPECT_EQ(c.parse(row.text, int(std::strlen(row.text))), row.taken);
        if (!row.taken) {
            // A refusal must come before the rows are touched, so a bad text cannot leave a
            // half-written curve.
            EXPECT_TRUE(sameRows(c, old));
            continue;
        }
        // Checks the row count through the flattened numbers, three to a row. It is an ASSERT
        // because the loop below indexes row.numbers by the curve's rows.
        ASSERT_EQ(c.rows.size() * 3, row.numbers.size() / 3 * 3);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_FLOAT_EQ(c.rows[i].time, row.numbers[3 * i]);
            EXPECT_FLOAT_EQ(c.rows[i].value, row.numbers[3 * i + 1]);
            EXPECT_FLOAT_EQ(c.rows[i].bend, row.numbers[3 * i + 2]);
        }
    }
    // The length bounds the read: no terminator needed.
    const char unterminated[] = {'1', '\n', '7', ',', '8', ',', '9', '9'};
    ScratchCurve c;
    // Seven bytes end at the first 9. Reading one byte further would take in the second 9 and give
    // a bend of 99.
    ASSERT_TRUE(c.parse(unterminated, 7));
    EXPECT_FLOAT_EQ(c.rows[0].bend, 9.0f);
}

// A scratcher with a four-second 441 Hz sine and its own pair of curves on kKey, so a test changes
// just the one thing it is about and the expected pitch is known.
struct ScratchRig : SmallInstrumentRig<Scratcher>
{
    explicit ScratchRig(int format = 16, float level = 0.5f) : SmallInstrumentRig<Scratcher>("Scratcher", kRate, 512)
    {
        module->installSample(sineSample(441.0f, 44100.0f, 4.0f, format, level));
        // Position equals time: the sample plays at its own speed.
        module->setCurve(kKey, Scratcher::kMovement, curveOf({{0, 0, 0}, {1000, 1000, 0}}));
        // A fade of 1 at both ends keeps the sound open, so level changes in the tests come from
        // elsewhere.
        module->setCurve(kKey, Scratcher::kFade, curveOf({{0, 1, 0}, {1000, 1, 0}}));
    }
};

// Speed and tempo change how fast the curve is run through, yet the pitch must not follow them.
// Pitch 0.5 is neutral and 0.75 is one octave up: 441 Hz becomes 882 Hz.
TEST(ScratcherPlay, AStraightMovementPlaysTheSampleAtItsPitchWhateverSpeedAndTempo)
{
    struct Row
    {
        float speed;
        double tempo;
        float pitch;
        double hz;
    };
    for (const Row row : {Row{0.5f, 120.0, 0.5f, 441.0}, Row{0.1f, 120.0, 0.5f, 441.0}, Row{0.9f, 87.0, 0.5f, 441.0},
                          Row{0.5f, 150.0, 0.75f, 882.0}, Row{0.2f, 100.0, 0.75f, 882.0}}) {
        SCOPED_TRACE(std::to_string(row.speed) + " at " + std::to_string(row.tempo));
        // A new rig per row, so no position or parameter carries over from the row before.
        ScratchRig r;
        r.rig.setTransport(true, row.tempo);
        r.module->setParameter(Scratcher::kSpeed, row.speed);
        r.module->setParameter(Scratcher::kPitch, row.pitch);
        r.midi(0x90, kKey, 64);
        const std::vector<float> out = r.rendered(22050);
        // The tolerance is 0.2 percent, about 0.9 Hz at 441 Hz. Half a second of output holds some
        // 220 cycles, enough to measure that finely.
        EXPECT_NEAR(measuredPitch(out, kRate), row.hz, row.hz * 0.002);
    }
}

TEST(ScratcherPlay, VelocityRaisesThePitchByVelPitch)
{
    ScratchRig r;
    r.module->setParameter(Scratcher::kVelPitch, 1.0f);
    r.midi(0x90, kKey, 127);
    r.render(64);
    // With VelPitch at 1, full velocity reads the sample 3.91 times as fast, just short of two
    // octaves (a factor of 4).
    EXPECT_NEAR(r.module->noteRate() / 44100.0f, 3.91f, 0.01f);
    // With VelPitch back at 0 the same full velocity must give exactly the sample's own rate, so
    // nothing of the first note's raise may stay behind.
    r.module->setParameter(Scratcher::kVelPitch, 0.0f);
    r.midi(0x90, kKey, 127);
    r.render(64);
    EXPECT_FLOAT_EQ(r.module->noteRate(), 44100.0f);
}

TEST(ScratcherPlay, EveryLayoutPlaysAtItsTrueLevel)
{
    float reference = 0.0f;
    // 16 has to come first: its peak becomes the reference for the other two layouts.
    for (int format : {16, 24, 32}) {
        SCOPED_TRACE(format);
        ScratchRig r(format, 0.5f);
        r.midi(0x90, kKey, 64);
        const float peak = peakOf(r.rendered(22050), 11025);
        if (format == 16)
            reference = peak;
        // Without this floor three silent layouts would agree with one another and pass the
        // comparison below.
        EXPECT_GT(peak, 0.2f);
        EXPECT_NEAR(peak, reference, reference * 0.002f);
    }
}

TEST(ScratcherPlay, LeavingTheSampleOrStandingStillFadesToSilence)
{
    {
        ScratchRig r;
        r.module->setParameter(Scratcher::kStart, 0.99f); // 0.04 s before the end
        r.midi(0x90, kKey, 64);
        const std::vector<float> out = r.rendered(44100);
        // The first 1000 frames lie before the sample's end, which is about 1764 frames away (0.04
        // s), so the note must be heard there.
        EXPECT_GT(peakOf(out, 0, 1000), 0.1f);
        EXPECT_LT(peakOf(out, 22050), 1e-4f);
        // The position runs on past the last of the 176400 frames; it neither stops at the end nor
        // wraps to the start.
        EXPECT_GT(r.module->position(), 44100.0 * 4.0);
    }
    {
        ScratchRig r;
        // Both rows have the value 0.5, so the curve runs on while the position it gives stands
        // still.
        r.module->setCurve(kKey, Scratcher::kMovement, curveOf({{0, 0.5f, 0}, {1000, 0.5f, 0}}));
        r.module->setParameter(Scratcher::kStart, 0.5f);
        r.midi(0x90, kKey, 64);
        r.render(64); // the first step jumps from 0 to the curve's value
        const double standing = r.module->position();
        const std::vector<float> out = r.rendered(44100);
        // Standing still brings the cutoff down to exactly 0, and the sound with it, so a record
        // at rest does not leave a constant level at the output.
        EXPECT_EQ(r.module->cutoff(), 0.0f);
        EXPECT_LT(peakOf(out, 33075), 1e-3f);
        // Exact equality on purpose: during a second of standing the position may not creep even
        // by a rounding error.
        EXPECT_EQ(r.module->position(), standing);
    }
}

// With one row there is no second row to interpolate towards, so the single value has to hold for
// as long as the note runs.
TEST(ScratcherPlay, OneRowCurvesHoldTheirValue)
{
    ScratchRig r;
    r.module->setCurve(kKey, Scratcher::kFade, curveOf({{0, 1, 0}}));
    r.midi(0x90, kKey, 64);
    const std::vector<float> out = r.rendered(22050);
    EXPECT_GT(peakOf(out, 11025), 0.1f) << "the fade stays open";
}

TEST(ScratcherPlay, NotesWithoutAGestureOrSampleAndNoteOffsOfAnyChannel)
{
    ScratchRig r;
    r.midi(0x90, 70, 100); // no curves
    EXPECT_EQ(peakOf(r.rendered(4096)), 0.0f);
    // Started on MIDI channel 4 and released below on channel 13: the channel nibble takes no part
    // in matching a note-off to its note.
    r.midi(0x93, kKey, 64);
    EXPECT_GT(peakOf(r.rendered(4096)), 0.1f);
    r.midi(0x8C, kKey, 0);
    // Half a second for the release to die away, after which the output must be exactly 0 and not
    // merely quiet.
    r.render(22050);
    EXPECT_EQ(peakOf(r.rendered(512)), 0.0f);

    SmallInstrumentRig<Scratcher> empty("Scratcher");
    // Key 60 has a built-in gesture, so the silence here comes from the absence of a sample and
    // not of a curve.
    empty.midi(0x90, 60, 100);
    EXPECT_EQ(peakOf(empty.rendered(4096)), 0.0f);
    // A pitch bend is reported as not handled.
    EXPECT_FALSE(empty.event({0xE0, 0, 64}));
}

// Checks the gestures by their shape: the movement has to change direction several times, and the
// fade of a cutting gesture has to switch on and off.
TEST(ScratcherGestures, BuiltInGesturesTurnAndCut)
{
    SmallInstrumentRig<Scratcher> r("Scratcher");
    struct Row
    {
        int key;
        const char* name;
        size_t movementRows;
        size_t fadeRows;
        bool cuts;
    };
    for (const Row row : {Row{60, "Scratch 1", 22, 2, false}, Row{62, "Scratch 2", 16, 43, true},
                          Row{64, "Scratch 1", 19, 52, true}}) {
        SCOPED_TRACE(row.key);
        // Keys 60 and 64 carry the same name, so a name does not identify a gesture; the key does.
        EXPECT_EQ(r.module->name(row.key), row.name);
        const ScratchCurve& move = r.module->curve(row.key, Scratcher::kMovement);
        const ScratchCurve& fade = r.module->curve(row.key, Scratcher::kFade);
        ASSERT_EQ(move.rows.size(), row.movementRows);
        ASSERT_EQ(fade.rows.size(), row.fadeRows);
        int turns = 0;
        // Starts at the third row, because a turn needs two steps and so three rows.
        for (size_t i = 2; i < move.rows.size(); ++i) {
            const float before = move.rows[i - 1].value - move.rows[i - 2].value;
            const float after = move.rows[i].value - move.rows[i - 1].value;
            // The product of two neighbouring steps is negative exactly when the direction
            // changes. A step of 0 counts as no turn.
            turns += before * after < 0.0f;
        }
        EXPECT_GE(turns, 4);
        int switches = 0;
        for (size_t i = 0; i < fade.rows.size(); ++i) {
            EXPECT_TRUE(fade.rows[i].value == 0.0f || fade.rows[i].value == 1.0f);
            EXPECT_TRUE(row.cuts || fade.rows[i].value == 1.0f);
            // The test of i comes first so that row -1 is not read at the first row.
            switches += i > 0 && fade.rows[i].value != fade.rows[i - 1].value;
        }
        // A gesture without cuts has 0 switches, its fade being 1 throughout; a cutting one needs
        // at least five.
        EXPECT_EQ(switches > 4, row.cuts);
    }
    const ScratchCurve& move60 = r.module->curve(60, Scratcher::kMovement);
    // The opening rows number by number, as time, value, bend, so an altered table is noticed even
    // when its shape still passes the checks above.
    const float firstRows[5][3] = {{0.0f, 0.0011f, 0.0f}, {0.1575f, 0.1383f, 0.0074f}, {0.3256f, 0.2218f, 0.0454f},
                                   {0.4617f, 0.2488f, 0.0209f}, {0.5718f, 0.2316f, 0.0135f}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(move60.rows[size_t(i)].time, firstRows[i][0]);
        EXPECT_FLOAT_EQ(move60.rows[size_t(i)].value, firstRows[i][1]);
        EXPECT_FLOAT_EQ(move60.rows[size_t(i)].bend, firstRows[i][2]);
    }
    const ScratchCurve& fade62 = r.module->curve(62, Scratcher::kFade);
    // Rows come in pairs that hold and then switch: open until 0.086, shut from 0.1153 to 0.2529,
    // open again at 0.2775. The short gaps are the ramps.
    const float fadeRows[5][2] = {{0.0f, 1.0f}, {0.086f, 1.0f}, {0.1153f, 0.0f}, {0.2529f, 0.0f}, {0.2775f, 1.0f}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(fade62.rows[size_t(i)].time, fadeRows[i][0]);
        EXPECT_FLOAT_EQ(fade62.rows[size_t(i)].value, fadeRows[i][1]);
    }
}

TEST(ScratcherGestures, DataItemsCarryCurvesNamesAndInstanceKeys)
{
    SmallInstrumentRig<Scratcher> a("Scratcher");
    SmallInstrumentRig<Scratcher> b("Scratcher");
    // Each key has three data items in a row: movement, fade, name. Key 70 therefore begins 210
    // items after the first.
    const int movement70 = Scratcher::kFirstCurve + 3 * 70;
    // Already in the form that write() gives, so it can be compared byte for byte with what
    // getData returns.
    const std::string text = "2\n0.0, 0.0, 0.0\r\n1.0, 0.5, 0.25";
    EXPECT_TRUE(a.module->setData(movement70, text.data(), int(text.size())));
    int length = 0;
    const void* back = a.module->getData(movement70, &length);
    ASSERT_NE(back, nullptr);
    // The returned length counts the characters without a terminator.
    EXPECT_EQ(std::string(static_cast<const char*>(back), size_t(length)), text);
    // A refused count keeps the old curve.
    EXPECT_FALSE(a.module->setData(movement70, "0\n", 2));
    EXPECT_EQ(a.module->curve(70, Scratcher::kMovement).rows.size(), 2u);
    EXPECT_TRUE(a.module->setData(movement70 + 2, "Mine", 4));
    EXPECT_EQ(a.module->name(70), "Mine");
    // The second instance was not given a curve for key 70, so a curve set in one must not show up
    // in the other.
    EXPECT_EQ(b.module->getData(movement70, &length), nullptr);
    // The table of curve arrays: each pair (movement, fade) of a key, null
    // where none is set; a count, then the rows.
    const auto* table = static_cast<const void* const*>(a.module->getData(Scratcher::kCurveTable, &length));
    ASSERT_NE(table, nullptr);
    // 128 keys with two pointers of 8 bytes each make 2048 bytes.
    EXPECT_EQ(length, 2048);
    EXPECT_EQ(table[2 * 70 + 1], nullptr);
    EXPECT_EQ(table[2 * 0], nullptr);
    ASSERT_NE(table[2 * 70], nullptr);
    std::int32_t count = 0;
    std::memcpy(&count, table[2 * 70], sizeof count);
    EXPECT_EQ(count, 2);
    float row1[3] = {};
    // Skips the 4-byte count and the first row of three 4-byte floats, which leaves the second
    // row: 1.0, 0.5, 0.25.
    std::memcpy(row1, static_cast<const char*>(table[2 * 70]) + 4 + 12, sizeof row1);
    EXPECT_EQ(row1[1], 0.5f);
    EXPECT_EQ(row1[2], 0.25f);
    ASSERT_NE(table[2 * 60], nullptr) << "the built-in gestures are there";
    std::memcpy(&count, table[2 * 60], sizeof count);
    EXPECT_EQ(count, 22);
    // An array handed in becomes the key's curve; the caller keeps its own.
    struct
    {
        // A count followed directly by the rows, the same layout as the arrays in the table above.
        // Four-byte members leave no padding between them.
        std::int32_t count = 3;
        float rows[9] = {0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f};
    } fade;
    // The data item is this small record; the rows are reached through its pointer, so the size
    // passed is the record's and not the array's.
    const Scratcher::CurveRecord record{70, Scratcher::kFade, &fade};
    EXPECT_TRUE(a.module->setData(Scratcher::kCurveArray, &record, int(sizeof record)));
    const ScratchCurve& taken = a.module->curve(70, Scratcher::kFade);
    ASSERT_EQ(taken.rows.size(), 3u);
    EXPECT_EQ(taken.rows[2].bend, 0.1f);
    EXPECT_TRUE(sameRows(taken, curveOf({{0.0f, 1.0f, 0.0f}, {0.5f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.1f}})));
    // The table is asked for again after the change; the entry for this fade was null before.
    table = static_cast<const void* const*>(a.module->getData(Scratcher::kCurveTable, &length));
    EXPECT_NE(table[2 * 70 + 1], nullptr);
    // Records that do not fit are refused and change nothing.
    const auto refused = [&](Scratcher::CurveRecord r, int size) {
        return !a.module->setData(Scratcher::kCurveArray, &r, size);
    };
    EXPECT_TRUE(refused(record, 4));
    // Keys run from 0 to 127 and a curve is either movement or fade, so 128, -1 and a kind of 2
    // are refused, as is a null array.
    EXPECT_TRUE(refused({128, Scratcher::kFade, &fade}, int(sizeof record)));
    EXPECT_TRUE(refused({-1, Scratcher::kFade, &fade}, int(sizeof record)));
    EXPECT_TRUE(refused({70, 2, &fade}, int(sizeof record)));
    EXPECT_TRUE(refused({70, Scratcher::kFade, nullptr}, int(sizeof record)));
    // The record points at this struct, so changing the count here changes what the same record
    // describes.
    fade.count = 0;
    EXPECT_TRUE(refused(record, int(sizeof record)));
    // Has to be refused on the count alone, since the struct holds just three rows.
    fade.count = ScratchCurve::kMaxRows + 1;
    EXPECT_TRUE(refused(record, int(sizeof record)));
    EXPECT_EQ(a.module->curve(70, Scratcher::kFade).rows.size(), 3u);
    // Keys are each instance's own.
    const vxParameterInfo* ra = a.module->getParameterInfo(movement70 + 1);
    // One item past the fade of key 70 is its name, and the next is the movement of key 71. Both
    // pointers are read after both calls, so a text buffer shared by the instances would show up.
    const vxParameterInfo* rb = b.module->getParameterInfo(movement70 + 3);
    ASSERT_TRUE(ra && rb);
    EXPECT_STREQ(ra->key, "Fade070");
    EXPECT_STREQ(rb->key, "Pos_071");
    EXPECT_STREQ(a.module->getParameterInfo(Scratcher::kFirstCurve + 3 * 127 + 2)->key, "Name127");
    // kTotalCount is one past the last valid index, so it has no info.
    EXPECT_EQ(a.module->getParameterInfo(Scratcher::kTotalCount), nullptr);
    EXPECT_EQ(a.module->getParameterCount(false), Scratcher::kPublicCount);
}

} // namespace

namespace {

TEST(ScratcherContent, AFileThatIsNotASampleIsGivenBack)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs that happen at the same time out of each other's
    // files.
    const fs::path folder = fs::temp_directory_path() / ("scratcher_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string wav = (folder / "tone.wav").string();
    Nox::T8::Sample* tone = sineSample(441.0f, 44100.0f, 0.1f);
    ASSERT_TRUE(tone->saveWav(wav.c_str(), false));
    tone->release();
    // The map names tone.wav without a folder, so it is found next to the map itself.
    const std::string map = (folder / "map.sfz").string();
    {
        std::FILE* f = std::fopen(map.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("<region> sample=tone.wav\n", f);
        std::fclose(f);
    }
    SmallInstrumentRig<Scratcher> r("Scratcher");
    T8ContentStore* store = r.rig.patch()->contentStore();
    ASSERT_NE(store, nullptr);
    // The size includes the terminator. Loading a map is reported as success even though the
    // scratcher cannot play it.
    EXPECT_TRUE(r.module->setData(Scratcher::kContent, map.c_str(), int(map.size() + 1)));
    // Loading the same path again shows who still holds the item: a count of 1 is this test's own
    // reference, and a reference kept by the scratcher would make it 2.
    Nox::T8::T8ContentItem* again = store->load(map.c_str(), true, false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(dynamic_cast<Nox::T8::Sample*>(again), nullptr);
    EXPECT_EQ(again->referenceCount(), 1) << "the scratcher keeps no reference to a sample map";
    again->release();
    // A sample is taken and plays.
    EXPECT_TRUE(r.module->setData(Scratcher::kContent, wav.c_str(), int(wav.size() + 1)));
    int length = 0;
    EXPECT_STREQ(static_cast<const char*>(r.module->getData(Scratcher::kContent, &length)), wav.c_str());
    // Key 60 brings its own gesture, so the loaded sample is all that is needed for sound.
    r.midi(0x90, 60, 100);
    EXPECT_GT(peakOf(r.rendered(2048)), 0.0f);
    fs::remove_all(folder);
}

} // namespace
