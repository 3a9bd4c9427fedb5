// The period detector, the decimation before it, the pitch track of a sample
// and the chord estimate, on signals made here.
#include "engine/content/Chromagram.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/PitchDetector.h"
#include "engine/core/DspHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using Nox::T8::Chromagram;
using Nox::T8::PitchAnalysis;
using Nox::T8::Sample;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A tone of the frequency with harmonics 2 and 3 at the given levels.
std::vector<float> tone(double rate, double hz, int frames, float second = 0.0f, float third = 0.0f)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double phase = kTwoPi * hz * double(i) / rate;
        x[size_t(i)] = float(0.5 * std::sin(phase) + second * std::sin(2.0 * phase) + third * std::sin(3.0 * phase));
    }
    return x;
}

// Two tones one after the other, phase-continuous at the change.
std::vector<float> jumpingTone(double rate, double firstHz, double secondHz, int changeFrame, int frames)
{
    // The phase is accumulated here, unlike in tone, because computing it from the frame number
    // would make it leap at the change and add a click. The value is written before the phase
    // advances, so changeFrame itself still continues the first tone and the new step shows from
    // the next frame on.
    std::vector<float> x(static_cast<size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        x[size_t(i)] = float(0.5 * std::sin(phase));
        phase += kTwoPi * (i < changeFrame ? firstHz : secondHz) / rate;
    }
    return x;
}

// ---- PitchDetector --------------------------------------------------------

TEST(PitchDetector, SetupBuildsTheRaisedCosineWindow)
{
    PitchDetector detector;
    // length 3: 0.5 - 0.5 cos(k pi / 2) for k = 1, 2, 3
    detector.setup(3, 10);
    ASSERT_NE(detector.window(), nullptr);
    EXPECT_FLOAT_EQ(detector.window()[0], 0.5f);
    EXPECT_FLOAT_EQ(detector.window()[1], 1.0f);
    EXPECT_FLOAT_EQ(detector.window()[2], 0.5f);
    // A longer window is symmetric, never reaches 0 and peaks in the middle.
    detector.setup(270, 240);
    EXPECT_EQ(detector.windowLength(), 270);
    const float* w = detector.window();
    for (int i = 0; i < 270; ++i) {
        EXPECT_NEAR(w[i], w[269 - i], 1e-6f) << i;
        EXPECT_GT(w[i], 0.0f);
    }
    // An even length has no value at the exact centre: 134 and 135 lie half a step to either side,
    // so the peak is about 0.99997 and not 1.
    EXPECT_NEAR(w[134], 1.0f, 1e-4f);

    detector.release();
    EXPECT_EQ(detector.window(), nullptr);
    EXPECT_EQ(detector.windowLength(), 0);
    // A released detector finds nothing and reads nothing.
    float confidence = -1.0f;
    EXPECT_EQ(detector.detect(nullptr, 0, &confidence), 0.0f);
    EXPECT_EQ(confidence, 0.0f);
}

// The periods are mostly fractional and the tolerance is 1 %, so a whole lag is not always good
// enough: for 20.5 the limit is 0.205, and both 20 and 21 miss it. In the harmonic rows the
// detector must answer the fundamental, such as 98, and not the second harmonic's 49.
TEST(PitchDetector, FindsThePeriodOfSinesAndHarmonicTones)
{
    struct Case
    {
        int window, lags;
        double period; // samples
        float second, third;
    };
    const Case cases[] = {
        {270, 240, 66.8, 0.0f, 0.0f}, {270, 240, 150.3, 0.0f, 0.0f}, {270, 240, 20.5, 0.0f, 0.0f},
        {270, 240, 98.0, 0.4f, 0.3f}, {85, 75, 16.7, 0.0f, 0.0f},    {85, 75, 33.4, 0.0f, 0.0f},
        {85, 75, 40.0, 0.3f, 0.2f},   {85, 75, 60.2, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        PitchDetector detector;
        detector.setup(c.window, c.lags);
        // Exactly window + lags values: the sanitizer build sees any read past them.
        const std::vector<float> x = tone(c.period, 1.0, c.window + c.lags, c.second, c.third);
        float confidence = 0.0f;
        const float period = detector.detect(x.data(), c.lags, &confidence);
        EXPECT_NEAR(period, c.period, 0.01 * c.period) << c.window << " " << c.period;
        EXPECT_GT(confidence, 0.9f) << c.period;
        EXPECT_LE(confidence, 1.0f);
    }
}

TEST(PitchDetector, ReadsNoValueBeyondWindowAndLags)
{
    PitchDetector detector;
    detector.setup(85, 75);
    // 32 values more than the 160 that may be read. They hold ordinary signal for the first call
    // and NaN for the second.
    std::vector<float> x = tone(30.0, 1.0, 85 + 75 + 32);
    float cleanConfidence = 0.0f;
    const float clean = detector.detect(x.data(), 75, &cleanConfidence);
    for (size_t i = 85 + 75; i < x.size(); ++i)
        x[i] = std::numeric_limits<float>::quiet_NaN();
    float confidence = 0.0f;
    // Exact equality is intended: a NaN that entered the sums would spread to the results, and NaN
    // compares unequal to everything.
    EXPECT_EQ(detector.detect(x.data(), 75, &confidence), clean);
    EXPECT_EQ(confidence, cleanConfidence);
}

// Silence and a constant have no lag that stands out, so the answer is the number of lags with
// confidence 0. Callers have to look at the confidence, since the period alone looks like a valid
// one. In the last row 1000 lags are asked for but the buffer holds only 270 + 240 values, so the
// limit also keeps the reads inside it.
TEST(PitchDetector, WithoutAPeakAnswersTheLagCount)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
        int lags;
        float expected;
    };
    const Case cases[] = {
        {"silence", std::vector<float>(270 + 240, 0.0f), 240, 240.0f},
        {"constant", std::vector<float>(270 + 240, 0.3f), 240, 240.0f},
        // Lags beyond those set up are limited to them.
        {"more lags than set up", std::vector<float>(270 + 240, 0.0f), 1000, 240.0f},
    };
    for (const Case& c : cases) {
        PitchDetector detector;
        detector.setup(270, 240);
        float confidence = -1.0f;
        EXPECT_EQ(detector.detect(c.signal.data(), c.lags, &confidence), c.expected) << c.name;
        EXPECT_EQ(confidence, 0.0f) << c.name;
    }
}

// ---- decimateForPitch -------------------------------------------------------

TEST(DecimateForPitch, KeepsEveryFactorthOutputOfTheSteeperCrossover)
{
    struct Case
    {
        int count, factor, kept;
    };
    // The first output is kept and then one in each factor, so the kept count is count / factor
    // rounded up: 7 by 6 keeps outputs 0 and 6, and 1000 by 13 gives 77.
    const Case cases[] = {
        {0, 6, 0}, {1, 6, 1}, {6, 6, 1}, {7, 6, 2}, {1000, 13, 77}, {441000, 6, 73500}, {50, 1, 50},
    };
    for (const Case& c : cases) {
        std::vector<float> x(size_t(c.count));
        std::mt19937 random(7);
        std::uniform_real_distribution<float> level(-1.0f, 1.0f);
        for (float& v : x)
            v = level(random);
        // Passed in as the number of input values and changed by the call to the number kept, so
        // it needs a copy of its own.
        int count = c.count;
        const std::unique_ptr<float[]> y = decimateForPitch(x.data(), &count, c.factor);
        // This has to stop the test on failure, because the loop below indexes y by the kept
        // count.
        ASSERT_EQ(count, c.kept) << c.count << "/" << c.factor;

        AllpassCrossover reference(0.155, 0.6092);
        reference.setFrequency(1.0f / float(c.factor));
        int kept = 0;
        for (int i = 0; i < c.count; ++i) {
            // The filter carries state from value to value, so it must run on the dropped frames
            // as well. Calling it only for the kept ones would change the outputs that follow. The
            // results are compared exactly, so decimateForPitch has to do the same arithmetic in
            // the same order.
            const float v = reference.lowPass(x[size_t(i)]);
            if (i % c.factor == 0) {
                ASSERT_EQ(y[size_t(kept++)], v) << i;
            }
        }
    }
}

TEST(DecimateForPitch, PassesLowTonesAndStopsThoseAboveTheNewNyquist)
{
    // At 44.1 kHz by 6 the new Nyquist frequency is 3675 Hz.
    struct Case
    {
        double hz;
        double lowestGain, highestGain;
    };
    // The upper two tones must be gone before frames are dropped. At the new rate of 7350 Hz they
    // would otherwise fold down to 8000 - 7350 = 650 Hz and 15000 - 2 x 7350 = 300 Hz and pass for
    // low tones.
    const Case cases[] = {{220.0, 0.95, 1.05}, {1000.0, 0.9, 1.05}, {8000.0, 0.0, 0.05}, {15000.0, 0.0, 0.02}};
    for (const Case& c : cases) {
        std::vector<float> x = tone(44100.0, c.hz, 44100);
        int count = int(x.size());
        const std::unique_ptr<float[]> y = decimateForPitch(x.data(), &count, 6);
        float peak = 0.0f;
        // Only the second half is measured, so the filter's settling at the start does not count
        // as gain.
        for (int i = count / 2; i < count; ++i)
            peak = std::max(peak, std::fabs(y[size_t(i)]));
        const double gain = peak / 0.5;
        EXPECT_GE(gain, c.lowestGain) << c.hz;
        EXPECT_LE(gain, c.highestGain) << c.hz;
    }
}

// ---- PitchAnalysis ----------------------------------------------------------

TEST(PitchAnalysis, DecimationAndFallbackOfEachRate)
{
    struct Case
    {
        float rate;
        int decimation;
        float fallback;
    };
    // Where the rate is decimated the fallback is 75 times the factor: 6 x 75 = 450 and 13 x 75 =
    // 975. In the rows with factor 1 it is the rate divided by 70 and cut to a whole number: 8000
    // / 70 = 114.3 gives 114.
    const Case cases[] = {
        {44100.0f, 6, 450.0f}, {48000.0f, 6, 450.0f}, {96000.0f, 13, 975.0f}, {22050.0f, 3, 225.0f},
        {15000.0f, 1, 214.0f}, {8000.0f, 1, 114.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PitchAnalysis::decimationFor(c.rate), c.decimation) << c.rate;
        EXPECT_EQ(PitchAnalysis::fallbackPeriodFor(c.rate), c.fallback) << c.rate;
    }
}

TEST(PitchAnalysis, SilenceGivesTheFallbackWithoutConfidence)
{
    struct Case
    {
        float rate;
        int frames;
        int entries;
    };
    // There is one entry for each full 256 frames and two more: 441000 / 256 = 1722.7 gives 1722 +
    // 2 = 1724.
    const Case cases[] = {{44100.0f, 441000, 1724}, {96000.0f, 96000, 377}, {8000.0f, 16000, 64}};
    for (const Case& c : cases) {
        const std::vector<float> silence(size_t(c.frames), 0.0f);
        const PitchAnalysis analysis(silence.data(), c.frames, c.rate);
        ASSERT_EQ(int(analysis.entries.size()), c.entries) << c.rate;
        EXPECT_EQ(analysis.lastIndex, c.entries - 1);
        EXPECT_EQ(analysis.tag, PitchAnalysis::kTag);
        for (const PitchAnalysis::Entry& e : analysis.entries) {
            ASSERT_EQ(e.confidence, 0.0f) << c.rate;
            ASSERT_EQ(e.period, PitchAnalysis::fallbackPeriodFor(c.rate)) << c.rate;
        }
    }
}

TEST(PitchAnalysis, SteadyTonesGiveTheirPeriod)
{
    struct Case
    {
        double rate, hz;
        float second, third;
    };
    const Case cases[] = {
        // Decimated path.
        {44100.0, 110.0, 0, 0},
        {44100.0, 220.0, 0, 0},
        {44100.0, 440.0, 0, 0},
        {48000.0, 110.0, 0, 0},
        {48000.0, 220.0, 0, 0},
        {48000.0, 440.0, 0, 0},
        {96000.0, 220.0, 0, 0},
        {44100.0, 146.8, 0.35f, 0.2f},
        // Direct path.
        {8000.0, 200.0, 0, 0},
        {11025.0, 300.0, 0, 0},
        {8000.0, 150.0, 0.3f, 0.2f},
    };
    for (const Case& c : cases) {
        const int frames = int(c.rate * 1.5);
        const std::vector<float> x = tone(c.rate, c.hz, frames, c.second, c.third);
        const PitchAnalysis analysis(x.data(), frames, float(c.rate));
        // Periods are in frames of the original rate on both paths, so a decimated result has to
        // be scaled back: 220 Hz at 44100 is 200.5 frames, though only 33.4 after decimation by 6.
        const double expected = c.rate / c.hz;
        // The first entries see the decimation filter settle.
        for (size_t d = 4; d < analysis.entries.size(); ++d) {
            const PitchAnalysis::Entry& e = analysis.entries[d];
            ASSERT_NEAR(e.period, expected, 0.01 * expected) << c.rate << " Hz, " << c.hz << " Hz tone, entry " << d;
            ASSERT_GT(e.confidence, 0.9f) << c.rate << " Hz, " << c.hz << " Hz tone, entry " << d;
        }
        // Between entries the period is interpolated.
        EXPECT_NEAR(analysis.pitchAt(12345.0), expected, 0.01 * expected);
    }
}

// A negative confidence is the mark of a jump. The test asks for at least one mark, and for none
// further than six entries before or three after the entry that holds the change.
TEST(PitchAnalysis, AnOctaveJumpIsMarked)
{
    struct Case
    {
        double rate, before, after;
    };
    const Case cases[] = {
        {44100.0, 220.0, 440.0}, {44100.0, 440.0, 220.0}, {48000.0, 110.0, 220.0}, {8000.0, 200.0, 400.0},
        {8000.0, 300.0, 150.0},
    };
    for (const Case& c : cases) {
        const int frames = int(c.rate * 2.0);
        // The extra 100 frames shift the change off the exact middle. At 44100 Hz it falls on
        // frame 44200, which is in entry 172.
        const int change = frames / 2 + 100;
        const std::vector<float> x = jumpingTone(c.rate, c.before, c.after, change, frames);
        const PitchAnalysis analysis(x.data(), frames, float(c.rate));
        const int changeEntry = change / 256;
        int marks = 0;
        for (size_t d = 4; d < analysis.entries.size(); ++d) {
            const PitchAnalysis::Entry& e = analysis.entries[d];
            const int distance = int(d) - changeEntry;
            if (e.confidence < 0.0f) {
                ++marks;
                EXPECT_GE(distance, -6) << c.rate << " " << c.before << " entry " << d;
                EXPECT_LE(distance, 3) << c.rate << " " << c.before << " entry " << d;
            }
            // Away from the change each side keeps its own period.
            if (distance < -6) {
                EXPECT_NEAR(e.period, c.rate / c.before, 0.01 * c.rate / c.before) << d;
            }
            if (distance > 6) {
                EXPECT_NEAR(e.period, c.rate / c.after, 0.01 * c.rate / c.after) << d;
            }
        }
        EXPECT_GE(marks, 1) << c.rate << " " << c.before << " to " << c.after;
    }
}

// settleEntry looks at three entries in a row. It marks the newest by turning its confidence
// negative when its period jumps from the one before, and it may correct the middle entry's period
// now that both neighbours are known. The other values must stay as they were, the middle entry's
// confidence included.
TEST(PitchAnalysis, SettlingMarksJumpsAndMendsIsolatedOctaveErrors)
{
    using E = PitchAnalysis::Entry;
    struct Case
    {
        const char* name;
        bool decimated;
        E before, middle, after;
        float middlePeriod;                 // after settling
        float afterConfidence;              // after settling
    };
    // From 100, a step to 124 passes while 126 and 79 are marked. In the mended rows the last
    // entry is still marked, so the jump is judged against the middle period before its
    // correction: 50 to 100 counts, though the middle ends up as 100. Decimated, a mended entry
    // takes the period before it (100, not 98) and needs enough confidence of either sign: 0.5
    // will do, 0.2 will not. Direct, it takes the mean, (100 + 96) / 2 = 98, even at confidence
    // 0.1.
    const Case cases[] = {
        {"steady", true, {100, 0.9f}, {101, 0.9f}, {100, 0.9f}, 101, 0.9f},
        {"small step stays", true, {100, 0.9f}, {100, 0.9f}, {124, 0.9f}, 100, 0.9f},
        {"jump up marked", true, {100, 0.9f}, {100, 0.9f}, {126, 0.9f}, 100, -0.9f},
        {"jump down marked", true, {100, 0.9f}, {100, 0.9f}, {79, 0.9f}, 100, -0.9f},
        {"octave below mended", true, {100, 0.9f}, {50, 0.5f}, {100, 0.9f}, 100, -0.9f},
        {"octave above mended", true, {100, 0.9f}, {200, -0.5f}, {100, 0.9f}, 100, -0.9f},
        {"mended from the entry before", true, {100, 0.9f}, {50, 0.5f}, {96, 0.9f}, 100, -0.9f},
        {"weak octave error kept", true, {100, 0.9f}, {50, 0.2f}, {100, 0.9f}, 50, -0.9f},
        {"change of octave kept", true, {100, 0.9f}, {50, 0.9f}, {50, 0.9f}, 50, 0.9f},
        {"direct: mean of neighbours", false, {100, 0.9f}, {50, 0.1f}, {96, 0.9f}, 98, -0.9f},
        {"direct: octave above", false, {100, 0.9f}, {200, 0.9f}, {100, 0.9f}, 100, -0.9f},
        // The entry before a drop keeps its period.
        {"direct: before a drop", false, {40, 0.9f}, {40, 0.9f}, {20, 0.9f}, 40, -0.9f},
    };
    for (const Case& c : cases) {
        E entries[3] = {c.before, c.middle, c.after};
        // The index names the newest entry. The correction reaches back to entry 1, so an entry is
        // final only after the next one has been settled.
        PitchAnalysis::settleEntry(entries, 2, c.decimated);
        EXPECT_EQ(entries[0].period, c.before.period) << c.name;
        EXPECT_EQ(entries[1].period, c.middlePeriod) << c.name;
        EXPECT_EQ(entries[1].confidence, c.middle.confidence) << c.name;
        EXPECT_EQ(entries[2].period, c.after.period) << c.name;
        EXPECT_EQ(entries[2].confidence, c.afterConfidence) << c.name;
    }
}

TEST(PitchAnalysis, PitchAtInterpolatesUnlessTheEntryMarksAJump)
{
    const PitchAnalysis analysis({{100, 0.9f}, {200, 0.9f}, {300, -0.9f}, {400, 0.9f}, {500, 0.9f}});
    ASSERT_EQ(analysis.lastIndex, 4);
    struct Case
    {
        double position;
        float period;
    };
    // Entries are 256 frames apart. Position 320 is a quarter of the way from entry 1 to entry 2,
    // so 200 + 0.25 x 100 = 225. Position 712 follows the marked entry 2 and keeps its 300 instead
    // of sliding towards 400. Negative, NaN and positions from the last entry on answer the first
    // entry's period, and an analysis with no entries answers 0.
    const Case cases[] = {
        {0.0, 100.0f},
        {128.0, 150.0f},
        {256.0 + 64.0, 225.0f},
        {512.0, 300.0f},
        {512.0 + 200.0, 300.0f}, // a jump: no interpolation
        {768.0 + 128.0, 450.0f},
        {1024.0, 100.0f},        // at the last entry
        {1e12, 100.0f},          // beyond it
        {-1.0, 100.0f},
        {std::numeric_limits<double>::quiet_NaN(), 100.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(analysis.pitchAt(c.position), c.period) << c.position;
    EXPECT_EQ(PitchAnalysis(std::vector<PitchAnalysis::Entry>()).pitchAt(0.0), 0.0f);
}

TEST(PitchAnalysis, StoredFormRoundTripsThroughTheSample)
{
    const int frames = 44100 + 77;
    // A jump gives the record two different periods to carry, so a restored copy cannot match by
    // being uniform.
    const std::vector<float> x = jumpingTone(44100.0, 180.0, 360.0, frames / 2, frames);
    const PitchAnalysis analysis(x.data(), frames, 44100.0f);
    std::int32_t tag = 0;
    int length = 0;
    const void* data = analysis.getData(&tag, &length);
    ASSERT_EQ(tag, PitchAnalysis::kTag);
    // 44177 / 256 gives 172 + 2 = 174 entries of two 4-byte floats, 1392 bytes in all.
    ASSERT_EQ(length, 8 * PitchAnalysis::entryCountFor(frames));
    std::vector<std::uint8_t> stored(static_cast<size_t>(length));
    std::memcpy(stored.data(), data, stored.size());

    Sample fresh("fresh");
    // The frame count has to be set before the record is added, because the record's length is
    // checked against it.
    fresh.frames = frames;
    fresh.addStoredAnalysis(tag, length, stored.data(), false);
    const auto* restored = static_cast<PitchAnalysis*>(fresh.findMetadata(PitchAnalysis::kTag));
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->entries.size(), analysis.entries.size());
    EXPECT_EQ(std::memcmp(restored->entries.data(), analysis.entries.data(), size_t(length)), 0);
    EXPECT_EQ(restored->pitchAt(20000.0), analysis.pitchAt(20000.0));

    // A record made for another length does not fit.
    Sample longer("longer");
    // One full step of 256 frames is certain to ask for one more entry, 175 instead of 174. A
    // smaller difference might leave the count unchanged, and the record would then fit.
    longer.frames = frames + 256;
    longer.addStoredAnalysis(tag, length, stored.data(), false);
    EXPECT_EQ(longer.findMetadata(PitchAnalysis::kTag), nullptr);
}

TEST(PitchAnalysis, ShortSamplesRepeatTheFallback)
{
    // Lengths around where each path first has room for a detector; every
    // signal lies in a buffer of exactly its length.
    const int lengths[] = {0, 1, 2, 255, 256, 257, 511, 512, 881, 882, 883, 1000, 3000, 3060, 3061, 3100, 4000, 6000};
    const float rates[] = {8000.0f, 11025.0f, 44100.0f, 48000.0f, 96000.0f};
    for (float rate : rates) {
        for (int frames : lengths) {
            const std::vector<float> x = tone(rate, 440.0, frames, 0.2f, 0.1f);
            const PitchAnalysis analysis(x.empty() ? nullptr : x.data(), frames, rate);
            ASSERT_EQ(int(analysis.entries.size()), frames / 256 + 2);
            const float fallback = PitchAnalysis::fallbackPeriodFor(rate);
            const int factor = PitchAnalysis::decimationFor(rate);
            // Too short when the first detector's window and lags do not fit.
            const bool tooShort = factor > 1 ? (frames + factor - 1) / factor <= 510
                                             : frames <= int(fallback) + 768;
            for (const PitchAnalysis::Entry& e : analysis.entries) {
                ASSERT_TRUE(std::isfinite(e.period) && std::isfinite(e.confidence)) << rate << " " << frames;
                if (tooShort) {
                    ASSERT_EQ(e.period, fallback) << rate << " " << frames;
                    ASSERT_EQ(e.confidence, 0.0f) << rate << " " << frames;
                }
            }
            // Only a difference from 0 is asked for, because a real detection may also carry the
            // negative sign of a jump.
            if (!tooShort) {
                EXPECT_NE(analysis.entries[0].confidence, 0.0f) << rate << " " << frames;
            }
        }
    }
}

// Noise has no true period, so only the range is checked: finite, above 0, and a confidence of
// moderate size with either sign. The same must hold when the rate is zero, negative, huge or NaN.
TEST(PitchAnalysis, NoiseAndOddRatesStayInRange)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> level(-0.5f, 0.5f);
    std::vector<float> noise(30000);
    for (float& v : noise)
        v = level(random);
    const float rates[] = {8000.0f, 44100.0f, 0.0f, -5.0f, 1.0e9f, std::numeric_limits<float>::quiet_NaN()};
    for (float rate : rates) {
        const PitchAnalysis analysis(noise.data(), int(noise.size()), rate);
        for (const PitchAnalysis::Entry& e : analysis.entries) {
            ASSERT_TRUE(std::isfinite(e.period)) << rate;
            ASSERT_GT(e.period, 0.0f) << rate;
            ASSERT_LE(std::fabs(e.confidence), 1.5f) << rate;
        }
    }
    // Null samples are silence.
    const PitchAnalysis empty(nullptr, 5000, 44100.0f);
    EXPECT_EQ(empty.entries.size(), size_t(5000 / 256 + 2));
    EXPECT_EQ(empty.entries.back().period, 450.0f);
}

// ---- Chromagram -------------------------------------------------------------

TEST(Chromagram, EstimatesRootAndQuality)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> strong;
        int root;
        bool minor;
    };
    // The strongest bin need not be the root: with C, E and G the answer is 0 whether C or E is
    // loudest, so the estimate has to weigh the bin as root, third and fifth of a chord.
    const Case cases[] = {
        {"E G B, E strongest: minor on the root", {{4, 1.0f}, {7, 0.8f}, {11, 0.7f}}, 4, true},
        {"C E G, E strongest: major on the third", {{0, 0.8f}, {4, 1.0f}, {7, 0.7f}}, 0, false},
        {"C E G, C strongest", {{0, 1.0f}, {4, 0.7f}, {7, 0.7f}}, 0, false},
        {"G B D, D strongest: major on the fifth", {{7, 0.7f}, {11, 0.7f}, {2, 1.0f}}, 7, false},
        {"A C E, A strongest", {{9, 1.0f}, {0, 0.7f}, {4, 0.7f}}, 9, true},
        {"A C E, C strongest: minor on the third", {{9, 0.7f}, {0, 1.0f}, {4, 0.7f}}, 9, true},
        {"D F A, A strongest: minor on the fifth", {{2, 0.7f}, {5, 0.7f}, {9, 1.0f}}, 2, true},
        {"silence", {}, 0, false},
    };
    for (const Case& c : cases) {
        Chromagram chroma;
        // A weak floor keeps the other classes above zero but far below the chord. The silence row
        // clears it again, so that all bins tie at 0 and the answer is root 0, major.
        for (int i = 0; i < 12; ++i)
            chroma.bins[i] = 0.05f;
        for (const auto& [bin, value] : c.strong)
            chroma.bins[bin] = value;
        if (c.strong.empty())
            std::fill(std::begin(chroma.bins), std::end(chroma.bins), 0.0f);
        Chromagram::ChordResult result;
        // Neither 0 nor 1, so the check below fails if the call leaves the field alone.
        result.minor = 7;
        EXPECT_EQ(Chromagram::estimateChord(chroma, &result), c.root) << c.name;
        EXPECT_EQ(result.minor, c.minor ? 1 : 0) << c.name;
        // Without a result to fill in, the returned class is three higher and wraps at 12: root 4
        // becomes 7, and root 9 becomes 0.
        EXPECT_EQ(Chromagram::estimateChord(chroma, nullptr), (c.root + 3) % 12) << c.name;
    }
}

TEST(Chromagram, OddClassCountsStayInside)
{
    // The counts run from negative to far more than the 12 bins filled here. Whatever the count,
    // the returned root must be a class from 0 to 11. Which one it is does not matter, and i % 5
    // even leaves bins 4 and 9 tied for strongest.
    for (int count : {-3, 0, 1, 5, 12, 13, 1000}) {
        Chromagram chroma;
        chroma.binCount = count;
        for (int i = 0; i < 12; ++i)
            chroma.bins[i] = float(i % 5);
        Chromagram::ChordResult result;
        const int root = Chromagram::estimateChord(chroma, &result);
        EXPECT_GE(root, 0) << count;
        EXPECT_LT(root, 12) << count;
    }
}

} // namespace
