// Beat analysis on signals made here: hits, tempo, drum picks, pad table,
// the stored tempo, slice ends, and shapes of every size and rate.
#include "engine/content/BeatAnalysis.h"

#include "SynthSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using Nox::T8::BeatAnalysis;
using Nox::T8::Sample;
using synth::Drum;
using synth::Hit;

// Rewinds first because the writer leaves the position at the end, and a stream needs a
// positioning call between writing and reading anyway.
std::string readAll(std::FILE* f)
{
    std::string text;
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    return text;
}

// Mixes the sample to mono and runs the analysis in the constructor. The mix is freed on return,
// so tests look only at the finished results.
std::unique_ptr<BeatAnalysis> analyse(Sample& sample, std::FILE* debug = nullptr)
{
    const auto mono = BeatAnalysis::mixToMonoFloat(sample);
    return std::make_unique<BeatAnalysis>(mono.get(), &sample, nullptr, debug);
}

// Clicks: a short decaying burst of a 3 kHz tone at each frame.
std::vector<float> clicks(int frames, float rate, const std::vector<int>& at, float level = 0.8f)
{
    // Each burst lasts 20 ms, 882 frames at 44100, and decays with a time constant of 4 ms, so it
    // has fallen below 1 percent when it is cut off. Bursts that overlap add up, and one that runs
    // past the end is shortened. Starts must not be negative.
    std::vector<float> mono(std::size_t(frames), 0.0f);
    for (int start : at)
        for (int i = 0; i < int(0.02f * rate) && start + i < frames; ++i)
            mono[std::size_t(start + i)] +=
                level * std::sin(2.0f * float(M_PI) * 3000.0f * float(i) / rate) * std::exp(-float(i) / (0.004f * rate));
    return mono;
}

TEST(BeatAnalysisTable, BlockSizeFollowsTheRate)
{
    struct Case
    {
        float rate;
        int block;
    };
    // 32000 expects the same 64 as 22050, so the block does not grow in proportion to the rate.
    for (const Case c : {Case{44100, 128}, Case{48000, 128}, Case{22050, 64}, Case{96000, 256}, Case{32000, 64}}) {
        SCOPED_TRACE(c.rate);
        auto sample = synth::makeSample(std::vector<float>(size_t(c.rate), 0.1f), 1, c.rate);
        auto a = analyse(*sample);
        EXPECT_EQ(a->blockSize, c.block);
        // The sample is one second long and only whole blocks make rows: 44100 / 128 gives 344,
        // and the last 68 frames have no row.
        EXPECT_EQ(a->rowCount, int(c.rate) / c.block);
    }
}

TEST(BeatAnalysisTable, ShortSampleHasNoRowsAndTheCommonBarTempo)
{
    // 19 blocks of 128 frames: one block short of a table.
    auto sample = synth::makeSample(clicks(19 * 128, 44100, {100}), 1, 44100);
    auto a = analyse(*sample);
    EXPECT_EQ(a->rowCount, 0);
    EXPECT_TRUE(a->bands.empty());
    EXPECT_FLOAT_EQ(a->tempoOfBar, 120.0f);
    EXPECT_EQ(a->onsetCount, 1); // record 0 alone
    // The record behind the counted onsets closes the list at the frame count, so the last onset
    // has an end like the others.
    EXPECT_EQ(a->onsets.back().start, 19 * 128);
    EXPECT_FLOAT_EQ(a->tempo, 120.0f);

    // One block more, 2560 frames, is just enough for a table.
    auto enough = synth::makeSample(clicks(20 * 128, 44100, {100}), 1, 44100);
    EXPECT_EQ(analyse(*enough)->rowCount, 20);
}

TEST(BeatAnalysisTempo, GivenTempoIsKeptAndNothingIsEstimated)
{
    std::vector<Hit> hits;
    auto sample = synth::makeSample(synth::drumLoop(120, 44100, hits), 1, 44100);
    sample->tempo = 97.5f;
    std::FILE* debug = std::tmpfile();
    ASSERT_NE(debug, nullptr);
    auto a = analyse(*sample, debug);
    const std::string text = readAll(debug);
    std::fclose(debug);
    EXPECT_FLOAT_EQ(a->tempo, 97.5f);
    // The estimate writes this text to the debug output. Its absence shows that no estimate ran,
    // which the kept tempo alone could not prove.
    EXPECT_EQ(text.find("guess fpb"), std::string::npos);
}

TEST(BeatAnalysisTempo, LengthGuessAndBarTempo)
{
    struct Case
    {
        double seconds;
        float guess;
    };
    // Three seconds read as four beats give 4 * 60 / 3 = 80, and 1.2 seconds read as two beats
    // give 100. The other lengths must all come out at 120, even 0.2 seconds.
    for (const Case c : {Case{2.0, 120}, Case{1.0, 120}, Case{0.5, 120}, Case{0.75, 120}, Case{3.0, 80},
                         Case{1.2, 100}, Case{0.2, 120}}) {
        SCOPED_TRACE(c.seconds);
        auto sample = synth::makeSample(std::vector<float>(size_t(c.seconds * 44100), 0.0f), 1, 44100);
        // Built from the sample alone, without a mono mix, so that only the guess from the length
        // is under test.
        BeatAnalysis a(sample.get());
        a.guessTempoFromLength(44100);
        // The frame count was cut to a whole number, so the guess may be off by a hair.
        EXPECT_NEAR(a.tempo, c.guess, 0.01);
    }

    // A silent loop of exactly 2 seconds: the bar is 120, and so is the guess.
    for (float rate : {44100.0f, 48000.0f}) {
        // At 44100 these 88200 values in two channels are 44100 frames, one second. Together with
        // as many cut frames the loop lasts two seconds, which is four beats at 120.
        auto sample = synth::makeSample(std::vector<float>(size_t(2 * rate), 0.0f), 2, rate);
        sample->frames = int(2 * rate / 2); // half the frames held ...
        sample->cutFrames = int(2 * rate / 2); // ... the rest left out by a preview load
        auto a = analyse(*sample);
        EXPECT_FLOAT_EQ(a->tempoOfBar, 120.0f);
        auto whole = synth::makeSample(std::vector<float>(size_t(2 * rate), 0.0f), 1, rate);
        auto b = analyse(*whole);
        EXPECT_FLOAT_EQ(b->tempoOfBar, 120.0f);
        EXPECT_FLOAT_EQ(b->tempo, 120.0f);
    }
}

TEST(BeatAnalysisStored, TempoRoundTripsByteForByte)
{
    for (float t : {120.0f, 97.25f, 0.0f, 174.9f}) {
        SCOPED_TRACE(t);
        auto sample = synth::makeSample(std::vector<float>(3000, 0.0f), 1, 44100);
        sample->tempo = t;
        auto a = analyse(*sample);
        // A tempo of 0 counts as not given, so the analysis has to find one, and that estimate is
        // what gets stored below.
        if (t == 0.0f) {
            EXPECT_GT(a->tempo, 0.0f); // estimated
        }
        std::int32_t tag = 0;
        // Starts at -1 so that a length getData failed to write would not pass as 4.
        int length = -1;
        const auto* bytes = static_cast<const std::uint8_t*>(a->getData(&tag, &length));
        EXPECT_EQ(tag, BeatAnalysis::kTag);
        ASSERT_EQ(length, 4);
        std::uint32_t bits;
        std::memcpy(&bits, &a->tempo, 4);
        // Compares with shifts of the bit pattern instead of a float in memory, which pins the
        // stored order to lowest byte first on whatever host.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(bytes[i], std::uint8_t(bits >> (8 * i)));

        float back = -1.0f;
        ASSERT_TRUE(BeatAnalysis::readStored(bytes, length, &back));
        // The restored tempo goes in as a given one, so it is kept and not estimated anew. That
        // holds for the case of 0 too, where back is the first run's estimate.
        auto again = synth::makeSample(std::vector<float>(3000, 0.0f), 1, 44100);
        again->tempo = back;
        auto b = analyse(*again);
        // The tag output may be null for a caller that wants only the bytes. The first analysis
        // must still be alive here, since its bytes are compared next.
        const auto* bytes2 = static_cast<const std::uint8_t*>(b->getData(nullptr, &length));
        EXPECT_EQ(std::memcmp(bytes, bytes2, 4), 0);
    }
}

TEST(BeatAnalysisStored, MalformedRecordsAreRefused)
{
    auto le = [](float f) {
        std::vector<std::uint8_t> b(4);
        std::memcpy(b.data(), &f, 4);
        return b;
    };
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        int length;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A record must be exactly four bytes long and hold a finite value that is not negative. The
    // case of length 5 still has only four bytes behind it, so a reader that took the length at
    // its word would run past the end.
    for (const Case& c : {Case{le(120), 3}, Case{le(120), 5}, Case{le(120), 0}, Case{le(120), -4}, Case{le(nan), 4},
                          Case{le(inf), 4}, Case{le(-120), 4}}) {
        // Starts at a value no case holds, to show that a refused record leaves the output
        // untouched.
        float out = 7.0f;
        EXPECT_FALSE(BeatAnalysis::readStored(c.bytes.data(), c.length, &out));
        EXPECT_EQ(out, 7.0f);
    }
    EXPECT_FALSE(BeatAnalysis::readStored(nullptr, 4, nullptr));
}

// The mono mix is the sum of the channels, not their average: 0.5 and -0.25 give 0.25, and two
// full-scale values give almost 2. Code that reads the mix must therefore accept values beyond 1.
TEST(BeatAnalysisMono, EveryLayoutIsReadAtItsValue)
{
    struct Case
    {
        int format;
        std::vector<std::uint8_t> bytes; // two frames of two channels
        float first, second;
    };
    const auto f32 = [](std::initializer_list<float> values) {
        std::vector<std::uint8_t> b;
        for (float v : values) {
            std::uint8_t p[4];
            std::memcpy(p, &v, 4);
            b.insert(b.end(), p, p + 4);
        }
        return b;
    };
    const std::vector<Case> cases = {
        // 16384 and -8192: 0.5 - 0.25; 32767 + 32767
        {16, {0x00, 0x40, 0x00, 0xE0, 0xFF, 0x7F, 0xFF, 0x7F}, 0.25f, 2.0f * 32767.0f / 32768.0f},
        // 0x400000 (0.5) + 1 (2^-23); -0x800000 (-1) + 0x7FFFFF
        {24, {0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, 0.5f + 1.0f / 8388608.0f,
         -1.0f / 8388608.0f},
        {32, f32({0.5f, 0.25f, -1.0f, 1.0f}), 0.75f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto mono = BeatAnalysis::mixToMonoFloat(c.bytes.data(), c.format, 2, 2);
        ASSERT_NE(mono, nullptr);
        EXPECT_FLOAT_EQ(mono[0], c.first);
        EXPECT_FLOAT_EQ(mono[1], c.second);
    }
    // An unknown format, a channel count of zero and missing data each give null instead of an
    // empty mix.
    EXPECT_EQ(BeatAnalysis::mixToMonoFloat(cases[0].bytes.data(), 8, 2, 2), nullptr);
    EXPECT_EQ(BeatAnalysis::mixToMonoFloat(cases[0].bytes.data(), 16, 0, 2), nullptr);
    EXPECT_EQ(BeatAnalysis::mixToMonoFloat(nullptr, 16, 2, 2), nullptr);

    // A sample whose data hold fewer frames than it claims gives only those.
    auto sample = synth::makeSample({0.5f, 0.5f, 0.5f}, 1, 44100, 16);
    // Three 16-bit mono values are six bytes. The byte size bounds the analysis, so the claimed
    // 1000 frames shrink to 3.
    sample->frames = 1000;
    auto a = analyse(*sample);
    EXPECT_EQ(a->frameCount, 3);
}

struct LoopCase
{
    double bpm;
    float rate;
    int channels;
};

class BeatAnalysisLoops : public ::testing::TestWithParam<LoopCase>
{
};

// Matches onsets and known hits in both directions: each onset must lie near a hit that no other
// onset has taken, and each hit must be found. The drum picks are then judged through that match,
// and the pad table through the picks.
TEST_P(BeatAnalysisLoops, HitsDrumsAndPads)
{
    const LoopCase c = GetParam();
    std::vector<Hit> hits;
    const std::vector<float> mono = synth::drumLoop(c.bpm, c.rate, hits);
    auto sample = synth::makeSample(synth::spread(mono, c.channels), c.channels, c.rate);
    auto a = analyse(*sample);

    // 10 ms is 441 frames at 44100. Even at 140 beats a minute the hits are about 214 ms apart, so
    // an onset cannot be near two of them.
    const int tolerance = int(0.010 * c.rate);
    std::vector<int> foundBy(hits.size(), -1);
    for (int i = 0; i < a->onsetCount; ++i) {
        const int start = a->onsets[size_t(i)].start;
        int nearest = -1;
        for (size_t h = 0; h < hits.size(); ++h)
            if (std::abs(hits[h].frame - start) <= tolerance)
                nearest = int(h);
        // Has to stop the test, because nearest is used as an index right after.
        ASSERT_GE(nearest, 0) << "onset " << i << " at " << start << " is no hit";
        EXPECT_EQ(foundBy[size_t(nearest)], -1) << "hit " << nearest << " found twice";
        foundBy[size_t(nearest)] = i;
    }
    for (size_t h = 0; h < hits.size(); ++h)
        EXPECT_GE(foundBy[h], 0) << "hit at " << hits[h].frame << " missed";

    // Leads from an onset number back to the drum that was really played there. ADD_FAILURE does
    // not leave the function, so a value must still be returned after it.
    auto drumOf = [&](int onset) {
        for (size_t h = 0; h < hits.size(); ++h)
            if (foundBy[h] == onset)
                return hits[h].drum;
        ADD_FAILURE() << "no hit for onset " << onset;
        return Drum::Kick;
    };
    EXPECT_EQ(drumOf(a->kick), Drum::Kick);
    EXPECT_EQ(drumOf(a->snare), Drum::Snare);
    EXPECT_EQ(drumOf(a->hat), Drum::Hat);
    // The loop plays one kind of hat, so the open hat can only be a hat as well.
    EXPECT_EQ(drumOf(a->openHat), Drum::Hat);

    EXPECT_EQ(a->padTable[0], a->kick);
    EXPECT_EQ(a->padTable[1], a->snare);
    EXPECT_EQ(a->padTable[2], a->hat);
    EXPECT_EQ(a->padTable[3], a->openHat);
    for (int i = 0; i < a->onsetCount; ++i) {
        const int p = a->onsets[size_t(i)].padPosition;
        ASSERT_TRUE(p >= 0 && p < BeatAnalysis::kPads);
        const int entry = a->padTable[p];
        // Either the pad plays this onset, or the onset shares the pad of another one, which must
        // then name the same pad.
        EXPECT_TRUE(entry == i || a->onsets[size_t(entry)].padPosition == p);
    }
    // Kick, snare, kick, snare may read as a bar of two.
    const double tempo = a->tempo;
    // Half the tempo passes too: at 120 beats both 120 and 60 are accepted, with 2 percent of
    // room.
    EXPECT_TRUE(std::abs(tempo - c.bpm) < c.bpm * 0.02 || std::abs(2.0 * tempo - c.bpm) < c.bpm * 0.02) << tempo;

    // A kick on every beat under offbeat hats marks the bar.
    auto steady = synth::makeSample(synth::spread(synth::drumLoop(c.bpm, c.rate, hits, true), c.channels),
                                    c.channels, c.rate);
    // Half the tempo no longer passes here. The call above has refilled hits with other drums, so
    // foundBy and drumOf must not be used from here on.
    EXPECT_NEAR(analyse(*steady)->tempo, c.bpm, c.bpm * 0.02);
}

// 120 at 44100 and 140 at 48000 run both in mono and in stereo, so a failure in only one of the
// two points at the channel mix.
INSTANTIATE_TEST_SUITE_P(Loops, BeatAnalysisLoops,
                         ::testing::Values(LoopCase{100, 44100, 1}, LoopCase{120, 44100, 1}, LoopCase{140, 44100, 1},
                                           LoopCase{100, 48000, 2}, LoopCase{120, 48000, 2}, LoopCase{140, 48000, 2},
                                           LoopCase{120, 44100, 2}, LoopCase{140, 48000, 1}));

// Runs the sample-level detector alone over clicks and hands back the
// accepted onsets (record 0 first).
std::vector<int> detect(const std::vector<int>& at, float seconds = 2.0f, float tempoOfBar = 123.0f,
                        float* tempo = nullptr)
{
    const float rate = 44100.0f;
    auto sample = synth::makeSample(clicks(int(seconds * rate), rate, at), 1, rate);
    BeatAnalysis a(sample.get());
    // Set by hand, since the detector runs alone here and falls back on this value. The default of
    // 123 matches none of the click spacings used below, so finding it as the tempo proves the
    // fallback.
    a.tempoOfBar = tempoOfBar;
    const auto mono = BeatAnalysis::mixToMonoFloat(*sample);
    BeatAnalysis::detectOnsets(a, mono.get(), rate);
    std::vector<int> starts;
    for (int i = 0; i < a.onsetCount; ++i)
        starts.push_back(a.onsets[size_t(i)].start);
    // The closing record must stand at the end of the data even when no click was accepted.
    EXPECT_EQ(a.onsets.back().start, a.frameCount);
    if (tempo)
        *tempo = a.tempo;
    return starts;
}

// Frames at 44100 only, cut to a whole number: 3 ms is 132.
int ms(double milliseconds)
{
    return int(milliseconds * 44.1);
}

// The cases bracket each limit from both sides: the least spacing, the stretch at the start that
// moves to 0, and the stretch at the end where hits are dropped. A limit may shift between its two
// cases without failing the test.
TEST(OnsetDetector, SpacingStartAndEndOfTheData)
{
    struct Case
    {
        const char* what;
        std::vector<int> clicks;
        // Record 0 stands at frame 0 with or without a hit there, so a hit placed at 0 leaves this
        // list empty.
        std::vector<int> expected; // onsets after record 0, within 10 ms
    };
    // Matches the default length of two seconds in detect; the cases near the end depend on the
    // two agreeing.
    const int end = ms(2000);
    const std::vector<Case> cases = {
        {"second hit within 50 ms ignored", {ms(500), ms(530)}, {ms(500)}},
        {"second hit after 70 ms kept", {ms(500), ms(570)}, {ms(500), ms(570)}},
        {"hit in the first 15 ms placed at 0", {ms(3)}, {}},
        {"hit at 10 ms placed at 0", {ms(10)}, {}},
        {"hit at 40 ms stays", {ms(40)}, {ms(40)}},
        {"hit 30 ms before the end dropped", {ms(500), end - ms(30)}, {ms(500)}},
        {"hit 90 ms before the end kept", {ms(500), end - ms(90)}, {ms(500), end - ms(90)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> found = detect(c.clicks);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0], 0);
        // Stops on a wrong count, since the loop below reads found up to the last expected entry.
        ASSERT_EQ(found.size(), c.expected.size() + 1);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(found[i + 1], c.expected[i], ms(10));
    }
}

TEST(OnsetDetector, TempoGivesWayToTheBarTempo)
{
    // Three hits are too few to trust.
    float tempo = 0.0f;
    // These hits are an even 500 ms apart, which would read as 120, so 123 shows that their number
    // decided and not their spacing.
    detect({ms(300), ms(800), ms(1300)}, 2.0f, 123.0f, &tempo);
    EXPECT_FLOAT_EQ(tempo, 123.0f);

    // Whatever the click rate, the tempo lies within 60 to 180 or is the bar's.
    for (double interval : {0.15, 0.2, 0.25, 0.3, 0.4, 0.5, 0.6, 0.8, 1.1}) {
        SCOPED_TRACE(interval);
        std::vector<int> at;
        // Stops half a second before the end of the data, clear of the stretch where hits are
        // dropped.
        for (double t = 0.1; t < 7.5; t += interval)
            at.push_back(ms(t * 1000.0));
        detect(at, 8.0f, 123.0f, &tempo);
        // Clicks 0.2 seconds apart come 300 to the minute and those 1.1 seconds apart about 55, so
        // neither may be reported as it is. The fallback is compared exactly because it is passed
        // on unchanged.
        EXPECT_TRUE(tempo == 123.0f || (tempo >= 60.0f && tempo <= 180.0f)) << tempo;
    }
    // A steady quarter-note click at 120 is found as 120.
    std::vector<int> at;
    // The last click falls at 7600 ms, which leaves a full 500 ms before the end at 8100 ms.
    for (int i = 0; i < 16; ++i)
        at.push_back(ms(100 + 500 * i));
    detect(at, 8.1f, 123.0f, &tempo);
    EXPECT_NEAR(tempo, 120.0f, 2.0f);
}

TEST(BeatAnalysisSlices, SlicesAreTheOnsetsKeptApart)
{
    const float rate = 44100.0f;
    auto sample = synth::makeSample(clicks(int(2 * rate), rate, {ms(700)}), 1, rate);
    // Spacing is measured from the last slice kept, not from the one before in the list: 340 ms
    // falls to 300 ms, while 360 ms stays because it is 60 ms from 300 ms, although only 20 ms
    // from the dropped one.
    const std::vector<int> positions = {0, ms(20), ms(300), ms(340), ms(360), ms(1000), ms(990), ms(1500), ms(2500)};
    sample->sliceCount = std::uint32_t(positions.size());
    for (int p : positions)
        sample->slices.push_back({p, 0.0f});
    // Pushed after sliceCount was set, so this closing entry at the end is not counted as a slice.
    sample->slices.push_back({sample->frames, 4.0f});
    auto a = analyse(*sample);
    std::vector<int> starts;
    for (int i = 0; i < a->onsetCount; ++i) {
        starts.push_back(a->onsets[size_t(i)].start);
        // A slice start is taken as it was given and not moved to a nearby attack.
        EXPECT_EQ(a->onsets[size_t(i)].refinedStart, a->onsets[size_t(i)].start);
    }
    // 20 ms and 340 ms are too close, 990 ms goes back, 2.5 s lies past the end;
    // the click at 700 ms is no slice.
    EXPECT_EQ(starts, (std::vector<int>{0, ms(300), ms(360), ms(1000), ms(1500)}));
    EXPECT_EQ(a->onsets.back().start, sample->frames);
}

// A hand-made table: onsets every 10 rows, with band rows given per onset.
std::unique_ptr<BeatAnalysis> tableOf(Sample& sample, const std::vector<std::array<float, 9>>& rows)
{
    // Fills by hand the fields assignPads works from, so pads can be tested without audio. The
    // frame count follows from the table and need not fit the sample's own length.
    auto a = std::make_unique<BeatAnalysis>(&sample);
    a->blockSize = 128;
    a->rowCount = int(rows.size()) * 10;
    a->frameCount = a->rowCount * 128;
    a->bands.resize(size_t(a->rowCount));
    a->largestPeak = 0.5f;
    a->onsets.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        BeatAnalysis::Onset o;
        // Ten rows of 128 frames are 1280, so onset i begins exactly at row 10 * i.
        o.start = o.refinedStart = int(i) * 1280;
        a->onsets.push_back(o);
        for (int r = 0; r < 10; ++r) {
            BeatAnalysis::Row& row = a->bands[i * 10 + size_t(r)];
            // The first value equals largestPeak in each row, so level sets no onset apart; the
            // nine bands go into entries 1 to 9.
            row.value[0] = 0.5f;
            for (int b = 0; b < 9; ++b)
                row.value[1 + b] = rows[i][size_t(b)];
        }
    }
    a->onsetCount = int(rows.size());
    // Added after onsetCount was set, so it ends the last onset without being counted.
    BeatAnalysis::Onset closing;
    closing.start = a->frameCount;
    a->onsets.push_back(closing);
    return a;
}

// When all onsets are equal, the largest and smallest value of a feature coincide, and plain
// scaling by their distance would divide 0 by 0.
TEST(BeatAnalysisPads, FeatureEveryOnsetSharesScalesToZero)
{
    auto sample = synth::makeSample(std::vector<float>(100, 0.0f), 1, 44100);
    // Identical, evenly spaced hits: every feature is the same for all.
    auto a = tableOf(*sample, std::vector<std::array<float, 9>>(6, {5, 5, 4, 4, 3, 3, 2, 2, 1}));
    a->assignPads();
    for (int i = 0; i < a->onsetCount; ++i) {
        // Features of 0 read as low (a NaN would read as mid).
        EXPECT_EQ(a->onsets[size_t(i)].flags, BeatAnalysis::Low) << i;
        const int p = a->onsets[size_t(i)].padPosition;
        ASSERT_TRUE(p >= 0 && p < BeatAnalysis::kPads);
        // Six onsets need not share pads, so each onset's pad leads back to that very onset.
        EXPECT_EQ(a->padTable[p], i == 0 ? 0 : i);
    }
}

TEST(BeatAnalysisPads, TableHoldsSixteenOrderedByLow)
{
    auto sample = synth::makeSample(std::vector<float>(100, 0.0f), 1, 44100);
    // Two onsets leave no bright hit at all, five leave pads empty, and the larger counts fill the
    // table up to the point where onsets have to share.
    for (int count : {2, 5, 16, 17, 30, 70}) {
        SCOPED_TRACE(count);
        std::vector<std::array<float, 9>> rows;
        for (int i = 0; i < count; ++i) {
            // Low, mid and bright hits by turns, each a little different.
            const float v = 1.0f + 0.37f * float(i);
            // The remainder by 3 fixes the kind, so the checks below can read it from the onset
            // number: 0 is low, 1 is mid and 2 is bright.
            switch (i % 3) {
            case 0: rows.push_back({40 * v, 30 * v, 5, 3, 2, 1, 1, 1, 1}); break;
            case 1: rows.push_back({1, 2, 10 * v, 20 * v, 20 * v, 10, 3, 2, 1}); break;
            default: rows.push_back({1, 1, 1, 2, 3, 10, 20 * v, 30 * v, 40 * v}); break;
            }
        }
        auto a = tableOf(*sample, rows);
        a->assignPads();
        EXPECT_EQ(a->padTable[0], a->kick);
        EXPECT_EQ(a->padTable[1], a->snare);
        EXPECT_EQ(a->padTable[2], a->hat);
        EXPECT_EQ(a->padTable[3], a->openHat);
        EXPECT_EQ(a->kick % 3, 0);
        EXPECT_EQ(a->snare % 3, 1);
        // With two onsets there is no bright one, so the hat must fall on another kind.
        if (count >= 3) {
            EXPECT_EQ(a->hat % 3, 2);
        }
        // The first four pads belong to the picks and are always filled; counting goes on to the
        // first empty pad.
        int used = 4;
        while (used < BeatAnalysis::kPads && a->padTable[used] >= 0)
            ++used;
        // No gaps are allowed: behind the first empty pad the rest must be empty too.
        for (int p = used; p < BeatAnalysis::kPads; ++p)
            EXPECT_EQ(a->padTable[p], -1);
        // Three distinct picks (the open hat is the hat), then the others.
        EXPECT_EQ(used, std::min(BeatAnalysis::kPads, 4 + std::max(0, count - 3)));
        // Low is the sum of the two lowest bands.
        auto low = [&](int onset) {
            return a->onsets[size_t(onset)].bands[0] + a->onsets[size_t(onset)].bands[1];
        };
        // Starts at 5 because pads 0 to 3 hold the picks in a fixed order; only pads from 4 on are
        // sorted, from most low to least, with ties allowed.
        for (int p = 5; p < used; ++p)
            EXPECT_GE(low(a->padTable[p - 1]), low(a->padTable[p]));
        // Holds for onsets that found no pad of their own as well: they must point at a filled pad
        // whose own onset agrees.
        for (int i = 0; i < count; ++i) {
            const int p = a->onsets[size_t(i)].padPosition;
            ASSERT_TRUE(p >= 0 && p < used) << i;
            const int entry = a->padTable[p];
            EXPECT_EQ(a->onsets[size_t(entry)].padPosition, p);
        }
    }
}

TEST(BeatAnalysisSliceEnd, EndMovesToTheMirrorPoint)
{
    const float rate = 44100.0f;
    synth::Noise noise;
    const int frames = 50000, mirror = 39000, window = 64;
    std::vector<float> mono(frames);
    // Builds a V around the mirror point, rising from 0 to 0.4 over 40 frames on either side,
    // inside noise. Only there does the signal read the same backwards and forwards.
    for (int i = 0; i < frames; ++i)
        mono[size_t(i)] = std::abs(i - mirror) <= 40 ? 0.01f * float(std::abs(i - mirror)) : 0.3f * noise.next();
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        auto sample = synth::makeSample(synth::spread(mono, channels), channels, rate);
        // With null data the function has to take the values from the sample itself, and it must
        // land on the same end.
        for (const float* data : std::vector<const float*>{mono.data(), nullptr}) {
            std::int32_t end = 40000;
            const float factor = BeatAnalysis::findSliceEnd(data, *sample, rate, 0, &end, window);
            // The window of 64 frames centred on 39000 lies wholly inside the V, and the new end
            // is its right edge, 39032.
            EXPECT_EQ(end, mirror + window / 2);
            // The factor is 0.2 seconds over the slice length after the move: 8820 / 39032, about
            // 0.226, not 8820 / 40000.
            EXPECT_FLOAT_EQ(factor, 0.2f * rate / float(end));
        }
        // Short slices stay as they are.
        for (int length : {3 * window - 1, window, 1, 0}) {
            // 191 frames, one short of three windows, is the longest slice here that must keep its
            // end.
            std::int32_t end = 30000 + length;
            BeatAnalysis::findSliceEnd(mono.data(), *sample, rate, 30000, &end, window);
            EXPECT_EQ(end, 30000 + length);
        }
    }
}

TEST(BeatAnalysisList, MadeOncePerSampleAndDumped)
{
    std::vector<Hit> hits;
    auto sample = synth::makeSample(synth::drumLoop(120, 44100, hits), 1, 44100);
    BeatAnalysis* first = BeatAnalysis::of(*sample);
    // The second call has to return the same object, which is kept in the sample's metadata under
    // kTag.
    EXPECT_EQ(BeatAnalysis::of(*sample), first);
    EXPECT_EQ(sample->findMetadata(BeatAnalysis::kTag), first);

    std::FILE* debug = std::tmpfile();
    ASSERT_NE(debug, nullptr);
    // Needs an analysis of its own, because the one made by of was given no output to write to.
    auto a = analyse(*sample, debug);
    const std::string text = readAll(debug);
    std::fclose(debug);
    const size_t onsetHeader = text.find("63,125,250,500,1k,2k,4k,8k,16k,Peak,Pos,Slice\n");
    // A search backwards from position 0 can match only at the very start, so this checks how the
    // text begins.
    ASSERT_EQ(text.rfind("63,125,250,500,1k,2k,4k,8k,16k,Env,Att\n", 0), 0u);
    ASSERT_NE(onsetHeader, std::string::npos);
    auto lines = [](const std::string& t) { return int(std::count(t.begin(), t.end(), '\n')); };
    // The first table has its header and one line for each row, and ends where the onset header
    // begins.
    EXPECT_EQ(lines(text.substr(0, onsetHeader)), 1 + a->rowCount);
    const std::string tail = text.substr(onsetHeader);
    // The two extra lines are the onset header and the closing Total line.
    EXPECT_EQ(lines(tail), 2 + a->onsetCount);
    const std::string last = "," + std::to_string(sample->frames) + ",Total\n";
    EXPECT_EQ(tail.substr(tail.size() - last.size()), last);
    // Nothing is written without an output.
    EXPECT_NO_FATAL_FAILURE(first->dump());
}

// Sweeps sizes, channel counts, formats and rates. Many results are not checked: those calls are
// there to touch memory at the edges, so a bad read shows best in a build with an address
// sanitizer.
TEST(BeatAnalysisShapes, NoStepReadsOutside)
{
    synth::Noise noise;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 2559 and 2560 lie on either side of 20 blocks of 128 frames, the shortest length with a
    // table at 44100.
    for (int frames : {1, 2, 3, 127, 2559, 2560, 5200, 12000}) {
        std::vector<float> mono(size_t(frames), 0.0f);
        // Loud stretches of 1500 frames alternate with 3000 quiet ones, which gives the longer
        // signals something to detect.
        for (int i = 0; i < frames; ++i)
            mono[size_t(i)] = (i / 1500) % 3 == 0 ? 0.9f * noise.next() : 0.001f * noise.next();
        for (int channels : {1, 2, 5}) {
            for (int format : {16, 24, 32}) {
                for (float rate : {44100.0f, 48000.0f, 8000.0f, 1000.0f, 1.0f, 0.0f, -44100.0f, nan, inf, 1e7f,
                                   192000.0f}) {
                    SCOPED_TRACE(::testing::Message() << frames << " frames, " << channels << " channels, format "
                                                      << format << ", rate " << rate);
                    auto sample = synth::makeSample(synth::spread(mono, channels), channels, rate, format);
                    const bool usable = std::isfinite(rate) && rate > 0.0f;
                    // An unusable rate gets a tempo of 111 to show that it is left alone; the
                    // others get 0, so that the estimate runs as well.
                    sample->tempo = usable ? 0.0f : 111.0f;
                    BeatAnalysis* a = BeatAnalysis::of(*sample);
                    ASSERT_NE(a, nullptr);
                    if (!usable) {
                        EXPECT_EQ(a->rowCount, 0);
                        EXPECT_EQ(a->onsetCount, 0);
                        EXPECT_EQ(a->tempo, 111.0f);
                    }
                    for (int i = 0; i < a->onsetCount; ++i) {
                        EXPECT_GE(a->onsets[size_t(i)].start, 0);
                        EXPECT_LT(a->onsets[size_t(i)].start, frames);
                        EXPECT_LT(a->onsets[size_t(i)].padPosition, BeatAnalysis::kPads);
                    }
                    // Must hold for rates as odd as 1 and 1e7 too, where lengths in seconds become
                    // extreme.
                    EXPECT_TRUE(std::isfinite(a->tempo));
                    for (std::int32_t start : {-5, 0, frames / 3, frames - 1, frames + 10}) {
                        for (std::int32_t window : {-1, 0, 1, 2, 64, 300}) {
                            std::int32_t end = start + frames / 2 + 3;
                            BeatAnalysis::findSliceEnd(nullptr, *sample, rate, start, &end, window);
                            // The call above may have moved end, so it is set again, this time
                            // past the end of the data.
                            end = frames + 100;
                            BeatAnalysis::findSliceEnd(mono.data(), *sample, rate, start, &end, window);
                        }
                    }
                    const auto monoData = BeatAnalysis::mixToMonoFloat(*sample);
                    // Positions before the start, at the frame count and beyond it must be
                    // accepted too.
                    for (std::int32_t at : {-100, 0, 1, frames / 2, frames - 1, frames, frames + 500})
                        a->findAttack(monoData.get(), at, 384);
                }
            }
        }
    }
}

} // namespace
