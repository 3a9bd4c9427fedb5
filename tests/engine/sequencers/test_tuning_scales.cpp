// "TuningScales": engine notes retuned by the deviation of their scale
// degree, from scale A or B, scaled by the depth.
#include "MidiProcessorRig.h"
#include "support/ModuleRig.h"

#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/TuningScales.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace Nox::T8;
using seqtest::floatAt;
using seqtest::intAt;
using seqtest::PartRowRig;

namespace {

// Plays engine notes through a TuningScales part and reads back the two transposition fields it
// sends, coarse in whole semitones and fine for the rest. Parameters and scale blobs go in first;
// the note then picks a degree from its key plus its transposition, and that degree's deviation,
// scaled by the depth, is added to what the note carries. The degree last used is state of the
// part, so it is read after the note to tell which scale and step were chosen. The last test
// follows a tuning file from disk to a note.
struct Retuned
{
    int coarse;
    float fine;
};

// Clears earlier output first, so the single event belongs to this note. With nothing sent, the
// -999 values make the caller's comparisons fail instead of indexing an empty list. The event
// stays in the rig for callers that check more of it.
Retuned play(PartRowRig<TuningScales>& rig, int key, int coarse = 0)
{
    rig.clear();
    rig.note(key, 100, coarse);
    EXPECT_EQ(rig.at(0).size(), 1u);
    if (rig.at(0).empty())
        return {-999, -999.0f};
    return {intAt(rig.at(0)[0], 4), floatAt(rig.at(0)[0], 8)};
}

// The answer is a 32-bit integer counted from 1, positive for scale A and negative for scale B:
// the second degree reads as 2 or -2.
int lastDegree(TuningScales& part)
{
    int length = 0;
    const void* answer = part.getData(TuningScales::kLastDegree, &length);
    EXPECT_EQ(length, 4);
    std::int32_t v = 0;
    std::memcpy(&v, answer, sizeof v);
    return v;
}

// A scale blob is the marker 1.0 followed by one deviation in semitones per degree. Its length is
// given in bytes, so twelve degrees make 13 * 4 = 52.
void setScale(TuningScales& part, int id, std::vector<float> degrees)
{
    degrees.insert(degrees.begin(), 1.0f);
    ASSERT_TRUE(part.setData(id, degrees.data(), int(degrees.size() * sizeof(float))));
}

// Turns a step of a stepped parameter into its 0 to 1 value: length 5, counted from 1 over 126
// steps, is 4 / 126.
float normalised(int step, int first, int steps) { return float(step - first) / float(steps); }

TEST(TuningScales, DefaultsDropTheBlackKeysToTheWhiteKeyBelow)
{
    PartRowRig<TuningScales> rig;
    const struct
    {
        int key;
        int coarse;
        int degree;
    } cases[] = {{60, 0, 1}, {61, -1, 2}, {62, 0, 3}, {63, -1, 4}, {66, -1, 7}, {71, 0, 12}, {1, -1, 2}};
    for (const auto& c : cases) {
        const Retuned r = play(rig, c.key);
        EXPECT_EQ(r.coarse, c.coarse) << c.key;
        EXPECT_FLOAT_EQ(r.fine, 0.0f) << c.key;
        EXPECT_EQ(lastDegree(*rig.part), c.degree) << c.key;
        EXPECT_EQ(rig.at(0)[0].key(), c.key);
    }
    rig.clear();
    // A raw note-on for 61 keeps its key, although an engine note on 61 is lowered a semitone.
    rig.midi(0x90, 61, 100);
    rig.midi(0x80, 61, 0);
    ASSERT_EQ(rig.at(0).size(), 2u);
    EXPECT_EQ(rig.at(0)[0].bytes[1], 61) << "MIDI bytes pass as they stand";
}

TEST(TuningScales, DepthAndModeShareTheDeviationBetweenCoarseAndFine)
{
    // The percentage is the depth value times 200, and key 61 deviates by -1. In mode 0 coarse
    // takes the nearest semitone, halves rounded up, and fine takes the rest, so the two always
    // add up to the scaled deviation: -0.75 is -1 + 0.25.
    const struct
    {
        float depth;
        int mode;
        int coarse;
        float fine;
    } cases[] = {
        {0.25f, 0, 0, -0.5f},  // 50 %: -0.5 rounds up to 0
        {0.5f, 0, -1, 0.0f},   // 100 %
        {0.375f, 0, -1, 0.25f}, // 75 %: -0.75 rounds to -1
        {1.0f, 0, -2, 0.0f},   // 200 %
        {0.5f, 1, 0, -1.0f},   // re-pitch only: all in the fine field
    };
    for (const auto& c : cases) {
        PartRowRig<TuningScales> rig;
        rig.part->setParameter(TuningScales::kDepth, c.depth);
        rig.part->setParameter(TuningScales::kMode, float(c.mode));
        const Retuned r = play(rig, 61);
        EXPECT_EQ(r.coarse, c.coarse) << c.depth << " mode " << c.mode;
        EXPECT_FLOAT_EQ(r.fine, c.fine) << c.depth << " mode " << c.mode;
    }
}

TEST(TuningScales, TheNoteKeepsItsOwnTranspositionAndIsGivenBackUnchanged)
{
    PartRowRig<TuningScales> rig;
    auto note = seqtest::engineNote(60, 100, 1, 0.125f);
    // Copied before the send: the retuned values belong in the event sent on, not in the caller's
    // own bytes.
    const auto original = note;
    rig.send(note);
    EXPECT_EQ(std::memcmp(note.bytes, original.bytes, sizeof note.bytes), 0);
    ASSERT_EQ(rig.at(0).size(), 1u);
    // 60 + 1 is a black key: one down, on top of what the note carried.
    EXPECT_EQ(intAt(rig.at(0)[0], 4), 0);
    EXPECT_FLOAT_EQ(floatAt(rig.at(0)[0], 8), 0.125f);
}

TEST(TuningScales, RootAndLengthPlaceTheDegrees)
{
    PartRowRig<TuningScales> rig;
    // With root 2, key 62 gives (62 - 2) % 12 = 0 and key 61 gives 59 % 12 = 11, reported as 12.
    rig.part->setParameter(TuningScales::kRoot, normalised(2, 0, 127));
    play(rig, 62);
    EXPECT_EQ(lastDegree(*rig.part), 1) << "key 62 is degree 0";
    play(rig, 61);
    EXPECT_EQ(lastDegree(*rig.part), 12);

    rig.part->setParameter(TuningScales::kLength, normalised(5, 1, 126));
    rig.part->setParameter(TuningScales::kRoot, 0.0f);
    // The degree is the key modulo 5 here, and below 0 it must wrap upward: -1 is degree 4, where
    // the C++ expression -1 % 5 gives -1.
    const struct
    {
        int key;
        int coarse;
        int degree;
    } cases[] = {{5, 0, 0}, {6, -1, 1}, {9, 0, 4}, {10, 0, 0}, {0, 0, 0}, {-1, 0, 4}};
    for (const auto& c : cases) {
        // Keys below 0 come through the transposition, as far below as it goes.
        const int key = c.key < 0 ? 0 : c.key;
        const int coarse = c.key < 0 ? c.key : 0;
        play(rig, key, coarse);
        EXPECT_EQ(lastDegree(*rig.part), c.degree + 1) << c.key;
    }
    // A transposition far below every key still lands on a degree.
    for (const int coarse : {-1000000, -2147483647, 2147483647}) {
        // 64 + 2147483647 does not fit a 32-bit integer, so the sum needs wider or bounded
        // arithmetic to land on a degree from 1 to 5.
        const Retuned r = play(rig, 64, coarse);
        EXPECT_GE(lastDegree(*rig.part), 1) << coarse;
        EXPECT_LE(lastDegree(*rig.part), 5) << coarse;
        EXPECT_TRUE(std::isfinite(r.fine));
    }
}

TEST(TuningScales, PlayingDirectionPicksTheScaleByTheLine)
{
    PartRowRig<TuningScales> rig;
    setScale(*rig.part, TuningScales::kScaleB, {0, 0.5f, 0, 0.5f, 0, 0, 0.5f, 0, 0.5f, 0, 0.5f, 0});
    rig.part->setParameter(TuningScales::kSelect, 1.0f);
    // Each key is compared with the one before: up selects A, down selects B and a repeat keeps
    // the scale in use. 62 to 61 goes to B, the second 61 stays there and 63 returns to A. The
    // first note, with none before it, uses A.
    const struct
    {
        int key;
        int degree; // + for A, - for B
    } line[] = {{60, 1}, {62, 3}, {61, -2}, {61, -2}, {63, 4}, {63, 4}, {60, -1}};
    for (const auto& step : line) {
        play(rig, step.key);
        EXPECT_EQ(lastDegree(*rig.part), step.degree) << step.key;
    }
    rig.part->setParameter(TuningScales::kSelect, 0.5f); // Scale B
    const Retuned r = play(rig, 61);
    EXPECT_EQ(lastDegree(*rig.part), -2);
    EXPECT_EQ(r.coarse, 1) << "+0.5 rounds up to the next semitone";
    EXPECT_FLOAT_EQ(r.fine, -0.5f);
}

TEST(TuningScales, ScaleBlobsAreCheckedAndReadInEitherByteOrder)
{
    PartRowRig<TuningScales> rig;
    // The bytes of 1.0 are 3F 80 00 00, which reversed no longer read as 1.0, so the marker can
    // show the byte order of a blob.
    auto swap = [](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, 4);
        b = __builtin_bswap32(b);
        std::memcpy(&v, &b, 4);
        return v;
    };
    const std::vector<float> ok = {1.0f, 0.25f, -0.5f};
    std::vector<float> swapped;
    for (float v : ok)
        swapped.push_back(swap(v));
    std::vector<float> full(TuningScales::kScaleSize, 0.0f);
    full[0] = 1.0f;
    std::vector<float> tooLong(TuningScales::kScaleSize + 1, 0.0f);
    tooLong[0] = 1.0f;
    const std::vector<float> noMarker = {0.5f, 0.25f};
    const struct
    {
        const char* what;
        const void* data;
        int length;
        bool taken;
    } cases[] = {
        {"little-endian", ok.data(), 12, true},
        {"big-endian", swapped.data(), 12, true},
        {"every degree", full.data(), int(full.size() * 4), true},
        {"one float", ok.data(), 4, false},
        {"no marker", noMarker.data(), 8, false},
        {"more than 129 floats", tooLong.data(), int(tooLong.size() * 4), false},
        {"part of a float", ok.data(), 10, false},
        {"null", nullptr, 12, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rig.part->setData(TuningScales::kScaleB, c.data, c.length), c.taken) << c.what;

    // The loop last stored a full blob of zeros in scale B, so the swapped one is set again before
    // its values are checked.
    rig.part->setData(TuningScales::kScaleB, swapped.data(), 12);
    int length = 0;
    const auto* b = static_cast<const float*>(rig.part->getData(TuningScales::kScaleB, &length));
    ASSERT_EQ(length, 13 * 4) << "the marker and the degrees in use";
    EXPECT_EQ(b[0], 1.0f);
    EXPECT_EQ(b[1], 0.25f);
    EXPECT_EQ(b[2], -0.5f);

    // This blob is taken because its marker and length are right, whatever its degrees hold. Key
    // 60 meets the NaN and key 61 the infinity, and the notes must still carry usable numbers.
    const float nan[] = {1.0f, std::nanf(""), INFINITY};
    ASSERT_TRUE(rig.part->setData(TuningScales::kScaleA, nan, sizeof nan));
    const Retuned r = play(rig, 60);
    EXPECT_EQ(r.coarse, 0) << "a deviation that is no number does nothing";
    EXPECT_TRUE(std::isfinite(play(rig, 61).fine));
}

TEST(TuningScales, RotationMovesEveryDegreeOfBothScales)
{
    PartRowRig<TuningScales> rig;
    rig.part->setParameter(TuningScales::kLength, normalised(4, 1, 126));
    // Five degrees are stored while four are in use, so the 9 and the 19 show whether a rotation
    // reaches past the length.
    setScale(*rig.part, TuningScales::kScaleA, {0, 1, 2, 3, 9});
    setScale(*rig.part, TuningScales::kScaleB, {10, 11, 12, 13, 19});
    auto scale = [&](int id) {
        int length = 0;
        const auto* s = static_cast<const float*>(rig.part->getData(id, &length));
        return std::vector<float>(s + 1, s + length / 4);
    };
    // A rotation is a command sent as a data item without data. Down moves the first degree to the
    // end; one down and then two up leave each scale one step up from where it began.
    ASSERT_TRUE(rig.part->setData(TuningScales::kRotateDown, nullptr, 0));
    EXPECT_EQ(scale(TuningScales::kScaleA), (std::vector<float>{1, 2, 3, 0}));
    EXPECT_EQ(scale(TuningScales::kScaleB), (std::vector<float>{11, 12, 13, 10}));
    ASSERT_TRUE(rig.part->setData(TuningScales::kRotateUp, nullptr, 0));
    ASSERT_TRUE(rig.part->setData(TuningScales::kRotateUp, nullptr, 0));
    EXPECT_EQ(scale(TuningScales::kScaleA), (std::vector<float>{3, 0, 1, 2}));
    EXPECT_EQ(scale(TuningScales::kScaleB), (std::vector<float>{13, 10, 11, 12}));
    // The degree past the length stays where it was, and the notes follow.
    rig.part->setParameter(TuningScales::kLength, normalised(5, 1, 126));
    EXPECT_EQ(scale(TuningScales::kScaleA), (std::vector<float>{3, 0, 1, 2, 9}));
    // 60 % 5 = 0, so the note takes the first degree, now 3, as three whole semitones.
    EXPECT_EQ(play(rig, 60).coarse, 3);
}

TEST(TuningScales, CommentsAreKeptAsText)
{
    PartRowRig<TuningScales> rig;
    int length = -1;
    EXPECT_EQ(rig.part->getData(TuningScales::kCommentA, &length), nullptr);
    // The length counts the terminating zero: four characters make 5.
    ASSERT_TRUE(rig.part->setData(TuningScales::kCommentA, "just", 5));
    const char* text = static_cast<const char*>(rig.part->getData(TuningScales::kCommentA, &length));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "just");
    EXPECT_EQ(length, 5);
}

TEST(TuningScales, ATuningFileLoadsWithoutAPatchRefused)
{
    PartRowRig<TuningScales> rig;
    EXPECT_FALSE(rig.part->setData(TuningScales::kLoadTuningA, "/no/such.scl", 13));
    EXPECT_FALSE(rig.part->setData(TuningScales::kLoadTuningA, nullptr, 0));
}

} // namespace

namespace {

// A tuning file through the content store of the part's patch.
TEST(TuningScales, ATuningFileLoadsIntoOneScaleWithItsDescription)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("quarter.scl").toStdString();
    // Three degrees a quarter tone apart, then the octave.
    std::ofstream(path) << "! quarter.scl\n!\nQuarter tones\n 4\n!\n 50.0\n 100.0\n 150.0\n 2/1\n";
    const std::string empty = dir.filePath("empty.tun").toStdString();
    std::ofstream(empty) << "; no notes\n[Tuning]\n";

    testsupport::ModuleRig rig("TuningScales");
    ASSERT_TRUE(rig.valid());
    vxDSP* part = rig.module();
    const float length = part->getParameter(TuningScales::kLength);
    ASSERT_TRUE(part->setData(TuningScales::kLoadTuningB, path.c_str(), int(path.size()) + 1));
    int size = 0;
    const auto* b = static_cast<const float*>(part->getData(TuningScales::kScaleB, &size));
    ASSERT_EQ(size, 13 * 4);
    // After the marker, each value is the file's pitch minus the equal-tempered one in semitones:
    // degree 2 is 100 cents against 200, so -1.0. Degree 4 lies past the file's own degrees 0 to 3
    // and is 0.
    const float expected[] = {1.0f, 0.0f, -0.5f, -1.0f, -1.5f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(b[i], expected[i], 1e-4) << i;
    const auto* a = static_cast<const float*>(part->getData(TuningScales::kScaleA, &size));
    EXPECT_EQ(a[2], -1.0f) << "scale A is left alone";
    EXPECT_STREQ(static_cast<const char*>(part->getData(TuningScales::kCommentB, &size)), "Quarter tones");
    // The file's degree count is offered as a value for the length parameter, while the parameter
    // itself is not moved; applying it is left to the caller.
    const float lengthValue = *static_cast<const float*>(part->getData(TuningScales::kLoadedLengthValue, &size));
    EXPECT_EQ(part->getParameterInfo(TuningScales::kLength)->type->toIndex(lengthValue), 4);
    EXPECT_EQ(part->getParameter(TuningScales::kLength), length) << "the length itself stays";

    // A tuning without degrees changes nothing.
    part->setData(TuningScales::kLoadTuningB, empty.c_str(), int(empty.size()) + 1);
    b = static_cast<const float*>(part->getData(TuningScales::kScaleB, &size));
    EXPECT_NEAR(b[2], -0.5f, 1e-4);
    EXPECT_STREQ(static_cast<const char*>(part->getData(TuningScales::kCommentB, &size)), "Quarter tones");
    const std::string missing = dir.filePath("none.scl").toStdString();
    EXPECT_FALSE(part->setData(TuningScales::kLoadTuningA, missing.c_str(), int(missing.size()) + 1));

    // The loaded scale reaches the notes.
    part->setParameter(TuningScales::kSelect, 0.5f);
    // 62 % 12 = 2 picks the third degree of scale B, -1.0, which goes wholly into coarse. The
    // tolerance on fine allows for rounding in the conversion from cents.
    const auto note = seqtest::engineNote(62, 100);
    part->handleEvent(note.bytes, 0, true);
    ASSERT_EQ(rig.sent().size(), 1u);
    float fine = 0.0f;
    std::memcpy(&fine, rig.sent()[0].bytes.data() + 8, sizeof fine);
    std::int32_t coarse = 0;
    std::memcpy(&coarse, rig.sent()[0].bytes.data() + 4, sizeof coarse);
    EXPECT_EQ(coarse, -1);
    EXPECT_NEAR(fine, 0.0f, 1e-4);
}

} // namespace
