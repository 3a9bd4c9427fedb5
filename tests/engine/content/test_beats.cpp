// Beat analysis on signals made here: hits, tempo, drum picks, pad table,
// the stored tempo, slice ends, and shapes of every size and rate.
#include "engine/content/BeatAnalysis.h"

#include "SynthSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using Nox::T8::BeatAnalysis;
using Nox::T8::Sample;
using synth::Drum;
using synth::Hit;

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

std::unique_ptr<BeatAnalysis> analyse(Sample& sample, std::FILE* debug = nullptr)
{
    const auto mono = BeatAnalysis::mixToMonoFloat(sample);
    return std::make_unique<BeatAnalysis>(mono.get(), &sample, nullptr, debug);
}

// Clicks: a short decaying burst of a 3 kHz tone at each frame.
std::vector<float> clicks(int frames, float rate, const std::vector<int>& at, float level = 0.8f)
{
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
    for (const Case c : {Case{44100, 128}, Case{48000, 128}, Case{22050, 64}, Case{96000, 256}, Case{32000, 64}}) {
        SCOPED_TRACE(c.rate);
        auto sample = synth::makeSample(std::vector<float>(size_t(c.rate), 0.1f), 1, c.rate);
        auto a = analyse(*sample);
        EXPECT_EQ(a->blockSize, c.block);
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
    EXPECT_EQ(a->onsets.back().start, 19 * 128);
    EXPECT_FLOAT_EQ(a->tempo, 120.0f);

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
    EXPECT_EQ(text.find("guess fpb"), std::string::npos);
}

TEST(BeatAnalysisTempo, LengthGuessAndBarTempo)
{
    struct Case
    {
        double seconds;
        float guess;
    };
    for (const Case c : {Case{2.0, 120}, Case{1.0, 120}, Case{0.5, 120}, Case{0.75, 120}, Case{3.0, 80},
                         Case{1.2, 100}, Case{0.2, 120}}) {
        SCOPED_TRACE(c.seconds);
        auto sample = synth::makeSample(std::vector<float>(size_t(c.seconds * 44100), 0.0f), 1, 44100);
        BeatAnalysis a(sample.get());
        a.guessTempoFromLength(44100);
        EXPECT_NEAR(a.tempo, c.guess, 0.01);
    }

    // A silent loop of exactly 2 seconds: the bar is 120, and so is the guess.
    for (float rate : {44100.0f, 48000.0f}) {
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
        if (t == 0.0f) {
            EXPECT_GT(a->tempo, 0.0f); // estimated
        }
        std::int32_t tag = 0;
        int length = -1;
        const auto* bytes = static_cast<const std::uint8_t*>(a->getData(&tag, &length));
        EXPECT_EQ(tag, BeatAnalysis::kTag);
        ASSERT_EQ(length, 4);
        std::uint32_t bits;
        std::memcpy(&bits, &a->tempo, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(bytes[i], std::uint8_t(bits >> (8 * i)));

        float back = -1.0f;
        ASSERT_TRUE(BeatAnalysis::readStored(bytes, length, &back));
        auto again = synth::makeSample(std::vector<float>(3000, 0.0f), 1, 44100);
        again->tempo = back;
        auto b = analyse(*again);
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
    for (const Case& c : {Case{le(120), 3}, Case{le(120), 5}, Case{le(120), 0}, Case{le(120), -4}, Case{le(nan), 4},
                          Case{le(inf), 4}, Case{le(-120), 4}}) {
        float out = 7.0f;
        EXPECT_FALSE(BeatAnalysis::readStored(c.bytes.data(), c.length, &out));
        EXPECT_EQ(out, 7.0f);
    }
    EXPECT_FALSE(BeatAnalysis::readStored(nullptr, 4, nullptr));
}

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
    EXPECT_EQ(BeatAnalysis::mixToMonoFloat(cases[0].bytes.data(), 8, 2, 2), nullptr);
    EXPECT_EQ(BeatAnalysis::mixToMonoFloat(cases[0].bytes.data(), 16, 0, 2), nullptr);
    EXPECT_EQ(BeatAnalysis::mixToMonoFloat(nullptr, 16, 2, 2), nullptr);

    // A sample whose data hold fewer frames than it claims gives only those.
    auto sample = synth::makeSample({0.5f, 0.5f, 0.5f}, 1, 44100, 16);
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

TEST_P(BeatAnalysisLoops, HitsDrumsAndPads)
{
    const LoopCase c = GetParam();
    std::vector<Hit> hits;
    const std::vector<float> mono = synth::drumLoop(c.bpm, c.rate, hits);
    auto sample = synth::makeSample(synth::spread(mono, c.channels), c.channels, c.rate);
    auto a = analyse(*sample);

    const int tolerance = int(0.010 * c.rate);
    std::vector<int> foundBy(hits.size(), -1);
    for (int i = 0; i < a->onsetCount; ++i) {
        const int start = a->onsets[size_t(i)].start;
        int nearest = -1;
        for (size_t h = 0; h < hits.size(); ++h)
            if (std::abs(hits[h].frame - start) <= tolerance)
                nearest = int(h);
        ASSERT_GE(nearest, 0) << "onset " << i << " at " << start << " is no hit";
        EXPECT_EQ(foundBy[size_t(nearest)], -1) << "hit " << nearest << " found twice";
        foundBy[size_t(nearest)] = i;
    }
    for (size_t h = 0; h < hits.size(); ++h)
        EXPECT_GE(foundBy[h], 0) << "hit at " << hits[h].frame << " missed";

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
    EXPECT_EQ(drumOf(a->openHat), Drum::Hat);

    EXPECT_EQ(a->padTable[0], a->kick);
    EXPECT_EQ(a->padTable[1], a->snare);
    EXPECT_EQ(a->padTable[2], a->hat);
    EXPECT_EQ(a->padTable[3], a->openHat);
    for (int i = 0; i < a->onsetCount; ++i) {
        const int p = a->onsets[size_t(i)].padPosition;
        ASSERT_TRUE(p >= 0 && p < BeatAnalysis::kPads);
        const int entry = a->padTable[p];
        EXPECT_TRUE(entry == i || a->onsets[size_t(entry)].padPosition == p);
    }
    // Kick, snare, kick, snare may read as a bar of two.
    const double tempo = a->tempo;
    EXPECT_TRUE(std::abs(tempo - c.bpm) < c.bpm * 0.02 || std::abs(2.0 * tempo - c.bpm) < c.bpm * 0.02) << tempo;

    // A kick on every beat under offbeat hats marks the bar.
    auto steady = synth::makeSample(synth::spread(synth::drumLoop(c.bpm, c.rate, hits, true), c.channels),
                                    c.channels, c.rate);
    EXPECT_NEAR(analyse(*steady)->tempo, c.bpm, c.bpm * 0.02);
}

INSTANTIATE_TEST_SUITE_P(Loops, BeatAnalysisLoops,
                         ::testing::Values(LoopCase{100, 44100, 1}, LoopCase{120, 44100, 1}, LoopCase{140, 44100, 1},
                                           LoopCase{100, 48000, 2}, LoopCase{120, 48000, 2}, LoopCase{140, 48000, 2},
                                           LoopCase{120, 44100, 2}, LoopCase{140, 48000, 1}));

} // namespace
