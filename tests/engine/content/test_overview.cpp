// The waveform overview: gain, entries for every layout, and drawing columns
// from entries or from the sample.
#include "engine/content/WaveformOverview.h"

#include "SynthSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using Nox::T8::Sample;
using Nox::T8::WaveformOverview;

// A square wave that changes sign on each frame puts both extremes into every block, so all 100
// entries of the 4000 frames (40 frames each) must hold the same pair. The last part then checks
// that render scales its columns from those entries.
TEST(WaveformOverviewBuild, GainAndEntriesByLevel)
{
    struct Case
    {
        const char* what;
        float level; // of a square wave
        int format;
        float gain;
        int entry; // every entry's maximum; the minimum is its negative
    };
    const float silentGain = 1.0f / std::sqrt(0.001f);
    // The expected gain is 1 / sqrt(peak), with the peak taken as at least 0.001: 0.25 gives 2,
    // and silence gives about 31.6 instead of a division by zero. An entry is the level times the
    // gain on a 16-bit scale, so 0.25 x 2 x 32768 = 16384. Entries are compared exactly, which is
    // why the float row needs its own value.
    const Case cases[] = {
        {"silent 16-bit", 0.0f, 16, silentGain, 0},
        {"silent 24-bit", 0.0f, 24, silentGain, 0},
        {"silent float", 0.0f, 32, silentGain, 0},
        {"full-scale 16-bit", 32767.0f / 32768.0f, 16, 1.0f, 32767},
        {"peak 0.25 16-bit", 0.25f, 16, 2.0f, 16384},
        {"peak 0.25 24-bit", 0.25f, 24, 2.0f, 16384},
        {"peak 0.25 float", 0.25f, 32, 2.0f, 16382},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> values(4000);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = i % 2 ? -c.level : c.level;
        auto sample = synth::makeSample(values, 1, 44100, c.format);
        WaveformOverview overview(sample.get(), nullptr);
        // The tolerance is relative because the gains run from 1 to 31.6. It also covers the
        // full-scale row, whose exact gain is about 1.00002.
        EXPECT_NEAR(overview.gain, c.gain, c.gain * 1e-4);
        ASSERT_EQ(overview.entryCount, 100);
        for (int i = 0; i < overview.entryCount; ++i) {
            EXPECT_EQ(overview.entries[size_t(i)].maximum, c.entry) << i;
            EXPECT_EQ(overview.entries[size_t(i)].minimum, -c.entry) << i;
        }
    }

    // Peak 0.25 fills half the height instead of a quarter.
    std::vector<float> values(4000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = i % 2 ? -0.25f : 0.25f;
    auto sample = synth::makeSample(values, 1, 44100, 16);
    WaveformOverview overview(sample.get(), nullptr);
    std::int16_t out[2 * 10];
    overview.render(0.0, 1.0, 200, 10, out);
    // A column is a minimum followed by a maximum, measured from the middle line. Height 200
    // leaves 100 each way, so 0.25 x 2 x 100 = 50.
    for (int j = 0; j < 10; ++j) {
        EXPECT_EQ(out[2 * j], -50);
        EXPECT_EQ(out[2 * j + 1], 50);
    }
}

// The 16-bit overview is the reference for the other two. A decaying sine makes the entries differ
// along the sample, so a wrong stride or value width would show as moved or changed entries.
TEST(WaveformOverviewBuild, EveryLayoutGivesTheSamePicture)
{
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<float> mono(30000);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = 0.3f * std::sin(float(i) * 0.031f) * std::exp(-float(i) / 9000.0f);
        const std::vector<float> values = synth::spread(mono, channels);
        auto s16 = synth::makeSample(values, channels, 44100, 16);
        auto s24 = synth::makeSample(values, channels, 44100, 24);
        auto s32 = synth::makeSample(values, channels, 44100, 32);
        WaveformOverview o16(s16.get(), nullptr), o24(s24.get(), nullptr), o32(s32.get(), nullptr);
        ASSERT_EQ(o16.entryCount, 750);
        ASSERT_EQ(o24.entryCount, o16.entryCount);
        ASSERT_EQ(o32.entryCount, o16.entryCount);
        const int within = 33; // 0.1 % of full height
        for (int i = 0; i < o16.entryCount; ++i) {
            for (const WaveformOverview* o : {&o24, &o32}) {
                EXPECT_NEAR(o->entries[size_t(i)].minimum, o16.entries[size_t(i)].minimum, within) << i;
                EXPECT_NEAR(o->entries[size_t(i)].maximum, o16.entries[size_t(i)].maximum, within) << i;
            }
        }
        // Zoomed in, the sample itself is drawn alike.
        std::int16_t a[2 * 400], b[2 * 400], c[2 * 400];
        // 300 frames over 400 columns is less than one frame a column, far finer than the 40-frame
        // entries. At height 30000 the tolerance of 30 is again 0.1 %.
        o16.render(0.1, 0.01, 30000, 400, a);
        o24.render(0.1, 0.01, 30000, 400, b);
        o32.render(0.1, 0.01, 30000, 400, c);
        for (int k = 0; k < 2 * 400; ++k) {
            EXPECT_NEAR(b[k], a[k], 30) << k;
            EXPECT_NEAR(c[k], a[k], 30) << k;
        }
    }
}

// An entry covers its 40 frames and the first value after them, so neighbouring entries share a
// value and their ranges meet. The lone peak at frame 40 therefore shows in entries 0 and 1, while
// entry 2, which starts at frame 80, stays 0. With two channels only the first channel's value is
// set.
TEST(WaveformOverviewBuild, BlocksReachOneValueIntoTheNext)
{
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        std::vector<float> values(size_t(400 * channels), 0.0f);
        values[size_t(40 * channels)] = 0.5f; // first value of the second block
        auto sample = synth::makeSample(values, channels, 44100, 32);
        WaveformOverview overview(sample.get(), nullptr);
        EXPECT_GT(overview.entries[0].maximum, 0);
        EXPECT_GT(overview.entries[1].maximum, 0);
        EXPECT_EQ(overview.entries[2].maximum, 0);
    }
}

// Zeroing the sample after the overview is built tells the two sources apart: a picture drawn from
// entries stays the same byte for byte, one drawn from the sample changes.
TEST(WaveformOverviewRender, ZoomedOutReadsEntriesZoomedInReadsTheSample)
{
    // 80 000 frames: 2000 entries.
    std::vector<float> values(80000, 0.0f);
    // Entry 21 covers frames 840 to 879. The peak must not sit on frame 840, because entry 20
    // takes that one in too and column 1 would no longer be 0.
    values[845] = 0.5f; // entry 21 only
    values[40079] = 0.5f; // the last frame of one close-up column
    // The noise gives the wide picture varied columns to compare. It lies outside the close-up,
    // which shows frames 40000 to 43999.
    synth::Noise noise;
    for (size_t i = 60000; i < 70000; ++i)
        values[i] = 0.2f * noise.next();
    auto sample = synth::makeSample(values, 1, 44100, 32);
    WaveformOverview overview(sample.get(), nullptr);
    ASSERT_EQ(overview.entryCount, 2000);

    std::int16_t wide[2 * 100], wideAfter[2 * 100], close[2 * 500], closeAfter[2 * 500];
    overview.render(0.0, 1.0, 1000, 100, wide);
    // Column 1 takes entries 1 to 20, column 2 entries 21 to 40.
    EXPECT_EQ(wide[2 * 1 + 1], 0);
    EXPECT_GT(wide[2 * 2 + 1], 300);
    EXPECT_EQ(wide[2 * 3 + 1], 0);
    overview.render(0.5, 0.05, 1000, 500, close);
    // Eight frames a column, each starting on the previous column's last frame.
    EXPECT_EQ(close[2 * 9 + 1], 0);
    // The peak of 0.5 gives a gain of 1.414, and 0.5 x 1.414 x 500 = 353.6, cut to 353. Frame
    // 40079 ends column 10 and starts column 11, so both show it.
    EXPECT_EQ(close[2 * 10 + 1], 353);
    EXPECT_EQ(close[2 * 11 + 1], 353);
    EXPECT_EQ(close[2 * 12 + 1], 0);

    // Change the sample under the overview: only close-ups see it.
    std::memset(sample->data(), 0, sample->size());
    overview.render(0.0, 1.0, 1000, 100, wideAfter);
    overview.render(0.5, 0.05, 1000, 500, closeAfter);
    EXPECT_EQ(std::memcmp(wide, wideAfter, sizeof wide), 0);
    EXPECT_NE(std::memcmp(close, closeAfter, sizeof close), 0);
    EXPECT_EQ(closeAfter[2 * 10 + 1], 0);
}

// Float files may hold values beyond full scale; the entries clip them, and
// a close-up must draw the same height and stay inside the display.
TEST(WaveformOverviewRender, FloatValuesBeyondFullScaleStayInTheDisplay)
{
    const int height = 200;
    for (float level : {1.0f, 2.0f, 100.0f}) {
        SCOPED_TRACE(level);
        std::vector<float> values(4000);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = i % 2 ? -level : level;
        auto sample = synth::makeSample(values, 1, 44100, 32);
        WaveformOverview overview(sample.get(), nullptr);
        std::int16_t wide[2 * 10], close[2 * 40];
        overview.render(0.0, 1.0, height, 10, wide);
        // 80 frames over 40 columns are two new frames a column, enough for both signs of the
        // alternating signal.
        overview.render(0.0, 0.02, height, 40, close);
        // The first close-up column holds one frame only; the others more.
        for (int j = 1; j < 40; ++j) {
            EXPECT_GE(close[2 * j], -height / 2) << j;
            EXPECT_LE(close[2 * j + 1], height / 2) << j;
            EXPECT_NEAR(close[2 * j], wide[0], 1) << j;
            EXPECT_NEAR(close[2 * j + 1], wide[1], 1) << j;
        }
    }
}

TEST(WaveformOverviewRender, WithoutEntriesNothingIsWritten)
{
    auto empty = synth::makeSample({}, 1, 44100, 16);
    WaveformOverview overview(empty.get(), nullptr);
    EXPECT_EQ(overview.entryCount, 0);
    std::int16_t out[8];
    // At height 100 no column comes near 0x5555 (21845), so a drawn value cannot be mistaken for
    // an untouched one.
    std::fill(out, out + 8, std::int16_t(0x5555));
    overview.render(0.0, 1.0, 100, 4, out);
    overview.render(0.5, 0.01, 100, 4, out);
    for (std::int16_t v : out)
        EXPECT_EQ(v, 0x5555);

    // Odd requests on a real overview stay inside it.
    auto sample = synth::makeSample(std::vector<float>(1000, 0.1f), 2, 44100, 24);
    WaveformOverview real(sample.get(), nullptr);
    // Room for the largest count, two values a column. The calls below have no expectations on the
    // values: they pass by returning without a bad access, whether start or length is negative,
    // too large or NaN, the height is negative, the count is 0 or the output is null.
    std::vector<std::int16_t> columns(2 * 3000);
    for (double start : {-1.0, 0.0, 0.999, 1.0, 5.0, std::nan("")})
        for (double length : {-1.0, 0.0, 0.001, 1.0, 3.0, std::nan("")})
            for (int count : {1, 7, 3000}) {
                real.render(start, length, 100, count, columns.data());
                real.render(start, length, -100, count, columns.data());
            }
    real.render(0.0, 1.0, 100, 0, columns.data());
    real.render(0.0, 1.0, 100, 10, nullptr);
}

// The first call of of() attaches the overview to the sample, and the second hands back the same
// one. The test keeps a plain pointer and does not delete it.
TEST(WaveformOverviewList, BuiltOncePushedAndStoresNothing)
{
    auto sample = synth::makeSample(std::vector<float>(1000, 0.1f), 1, 44100, 16);
    WaveformOverview* overview = WaveformOverview::of(*sample);
    EXPECT_EQ(WaveformOverview::of(*sample), overview);
    EXPECT_EQ(sample->findMetadata(nox::fourcc("WfOv")), overview);
    EXPECT_EQ(overview->sample, sample.get());
    // Both start at values the call has to replace, so a length of 0 proves that it was written.
    // The tag is reported even though there is no data to store.
    std::int32_t tag = 0;
    int length = -1;
    EXPECT_EQ(overview->getData(&tag, &length), nullptr);
    EXPECT_EQ(tag, nox::fourcc("WfOv"));
    EXPECT_EQ(length, 0);
}

} // namespace
