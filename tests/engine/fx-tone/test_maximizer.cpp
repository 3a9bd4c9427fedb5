// "Maximizer": the latency set-up and what 'ltcy' answers, the delay exactly
// at the look-ahead at every block size (and its crossfade on a change, the
// ceiling held through it), the ceiling held in "Hard", the soft law, the
// short mode, LF mono and the meters an editor reads.
#include "ToneEffectRig.h"

#include "engine/fx-tone/Maximizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

using namespace Nox::T8;
using namespace fxtone;

namespace {

Maximizer& maximizerOf(ToneRig& rig)
{
    auto* m = dynamic_cast<Maximizer*>(rig.module);
    EXPECT_NE(m, nullptr);
    return *m;
}

int latencyOf(ToneRig& rig)
{
    int length = 0;
    const void* data = rig.module->getData(Maximizer::kDataLatency, &length);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 4);
    int frames = 0;
    if (data)
        std::memcpy(&frames, data, sizeof frames);
    return frames;
}

float reading(ToneRig& rig, int id)
{
    int length = 0;
    const void* data = rig.module->getData(id, &length);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(length, 4);
    float value = -1.0f;
    if (data)
        std::memcpy(&value, data, sizeof value);
    return value;
}

// A maximizer prepared with `settings` (index, value) in place, so nothing
// glides or crossfades at its start; `setUp` sends 'LAH5' first.
std::unique_ptr<ToneRig> maximizer(std::initializer_list<std::pair<int, float>> settings, bool setUp = false,
                                   int maxBlock = 4096)
{
    auto rig = std::make_unique<ToneRig>("Maximizer", 48000.0f, maxBlock, false);
    for (const auto& [index, value] : settings)
        rig->set(index, value);
    if (setUp) {
        EXPECT_TRUE(rig->module->setData(Maximizer::kDataLatencySetUp, nullptr, 0));
    }
    rig->prepare(48000.0f, maxBlock);
    return rig;
}

// Both channels `level` times a sine.
Audio centredSine(int frames, float hz, float level)
{
    return sine(frames, hz, 48000.0f, level);
}

float peakOf(const std::vector<float>& x, int from, int to)
{
    float most = 0.0f;
    for (int i = from; i < to; ++i)
        most = std::max(most, std::fabs(x[size_t(i)]));
    return most;
}

// 'LAH5' is taken once and sets up 2.45 ms; 'ltcy' answers the look-ahead,
// and the first one without 'LAH5' does the same set-up. Process takes the
// new length at its next block.
TEST(Maximizer, TheLatencySetUpIsTakenOnceAndAnswered)
{
    struct Case
    {
        float rate;
        int frames;
    };
    for (const Case& c : {Case{44100.0f, 104}, Case{48000.0f, 112}, Case{96000.0f, 232}}) {
        {
            ToneRig rig("Maximizer", c.rate, 512);
            Maximizer& m = maximizerOf(rig);
            EXPECT_TRUE(m.shortMode());
            EXPECT_TRUE(rig.module->setData(Maximizer::kDataLatencySetUp, nullptr, 0));
            EXPECT_FALSE(rig.module->setData(Maximizer::kDataLatencySetUp, nullptr, 0)) << "only once";
            EXPECT_FALSE(rig.module->setData(nox::fourcc("LAH6"), nullptr, 0));
            EXPECT_EQ(rig.module->getParameter(Maximizer::kLookAhead), 0.35f);
            EXPECT_EQ(latencyOf(rig), c.frames) << c.rate;
            EXPECT_EQ(m.lookAheadFrames(), 8) << "process takes it at the start of a block";
            Audio audio = noise(64);
            rig.loud(audio, 0, 64);
            EXPECT_EQ(m.lookAheadFrames(), c.frames);
            EXPECT_FALSE(m.shortMode());
        }
        {
            ToneRig rig("Maximizer", c.rate, 512);
            EXPECT_EQ(latencyOf(rig), c.frames) << "the first request sets up";
            EXPECT_EQ(rig.module->getParameter(Maximizer::kLookAhead), 0.35f);
            EXPECT_FALSE(rig.module->setData(Maximizer::kDataLatencySetUp, nullptr, 0)) << "latched";
            // A later change is what later requests answer.
            rig.set(Maximizer::kLookAhead, 0.5f);
            EXPECT_EQ(latencyOf(rig), 8 * (int(c.rate * 0.02f * 0.25f) / 8));
            rig.set(Maximizer::kLookAhead, 1.0f);
            EXPECT_EQ(latencyOf(rig), int(c.rate * 0.02f) / 8 * 8);
        }
    }
}

// The planned reduction is shaped by 3t^2 - 2t^3 over the first six chunks
// and held full over the last two.
TEST(Maximizer, TheShapingWeightsFollowTheSmoothStep)
{
    for (int k = 0; k < 8; ++k) {
        const double t = std::min(1.0, double(k + 1) / 7.0);
        EXPECT_NEAR(Maximizer::kShape[k], 3.0 * t * t - 2.0 * t * t * t, 1e-7) << k;
    }
}

// Below a tenth of its range the look-ahead is the short mode's 8 frames.
TEST(Maximizer, LookAheadBelowATenthIsTheShortMode)
{
    struct Case
    {
        float value;
        bool shortMode;
        int frames;
    };
    const Case cases[] = {
        {0.0f, true, 8}, {0.099f, true, 8}, {0.1f, false, 8}, {0.35f, false, 112}, {0.5f, false, 240}, {1.0f, false, 960},
    };
    for (const Case& c : cases) {
        ToneRig rig("Maximizer");
        rig.set(Maximizer::kLookAhead, c.value);
        EXPECT_EQ(maximizerOf(rig).shortMode(), c.shortMode) << c.value;
        EXPECT_EQ(maximizerOf(rig).lookAheadFrames(), c.frames) << c.value;
    }
}

// "Hard" at 0 dB with a centred signal whose sum stays below 1: the output
// is the sum of both channels delayed by exactly the look-ahead, times the
// ceiling, at every block size.
TEST(Maximizer, BelowTheCeilingTheOutputIsTheDelayedSumTimesTheCeiling)
{
    for (float lookAhead : {0.0f, 0.35f, 1.0f}) {
        for (int block : {1, 7, 64, 333, 4096}) {
            auto rig = maximizer({{Maximizer::kThreshold, 1.0f}, {Maximizer::kCeiling, 0.9f},
                                  {Maximizer::kLookAhead, lookAhead}});
            const int delay = maximizerOf(*rig).lookAheadFrames();
            const float ceiling = 0.99f * std::exp(-2.3026f * 0.1f);
            Audio audio = noise(12000, 4);
            audio.channel[1] = audio.channel[0];
            for (float& v : audio.channel[0])
                v *= 0.9f;
            audio.channel[1] = audio.channel[0];
            const Audio in = audio;
            rig->run(audio, {block});
            for (int i = 0; i < audio.frames(); ++i) {
                const float expected = i < delay ? 0.0f : 2.0f * in.channel[0][size_t(i - delay)] * ceiling;
                ASSERT_NEAR(audio.channel[0][size_t(i)], expected, 2e-6f)
                    << "look-ahead " << lookAhead << ", blocks of " << block << ", at " << i;
                ASSERT_NEAR(audio.channel[1][size_t(i)], expected, 2e-6f) << i;
            }
        }
    }
}

// A steady sine at -20 dBFS under the defaults and the 2.45 ms look-ahead
// settles with its peaks within 0.1 dB below the ceiling and never above
// it, whatever the block size (a read landing short of the look-ahead lets
// peaks through).
TEST(Maximizer, HardHoldsSteadyPeaksJustBelowTheCeiling)
{
    const float ceiling = 0.99f * std::exp(-2.3026f * 0.25f);
    EXPECT_NEAR(ceiling, 0.5567f, 1e-4f);
    struct Case
    {
        float hz;
        int block;
    };
    const Case cases[] = {{1000.0f, 64}, {1000.0f, 512}, {1000.0f, 1}, {1000.0f, 333}, {1000.0f, 4096},
                          {100.0f, 64}, {100.0f, 512}, {100.0f, 4096}, {57.0f, 1000}};
    for (const Case& c : cases) {
        auto rig = maximizer({}, true);
        Audio audio = centredSine(96000, c.hz, 0.1f);
        rig->run(audio, {c.block});
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < audio.frames(); ++i)
                ASSERT_LE(std::fabs(audio.channel[ch][size_t(i)]), ceiling + 1e-6f)
                    << c.hz << " Hz, blocks of " << c.block << ", at " << i;
            const float settled = peakOf(audio.channel[ch], 48000, 96000);
            EXPECT_GT(decibels(settled / ceiling), -0.1) << c.hz << " Hz, blocks of " << c.block;
        }
    }
}

// With its look-ahead the maximizer plans on the lines, not on the block:
// loud noise comes out the same whole, sample by sample and in odd splits.
TEST(Maximizer, TheLongModeDoesNotDependOnTheBlockCutting)
{
    for (float knee : {0.0f, 1.0f}) {
        std::vector<float> reference;
        for (const std::vector<int>& pieces :
             {std::vector<int>{4096}, std::vector<int>{1}, std::vector<int>{7, 333, 1, 64, 2048, 13}}) {
            auto rig = maximizer({{Maximizer::kThreshold, 0.2f}, {Maximizer::kLookAhead, 0.6f}, {Maximizer::kKnee, knee}});
            Audio audio = noise(20000, 6);
            rig->run(audio, pieces);
            if (reference.empty())
                reference = audio.channel[0];
            else
                EXPECT_EQ(audio.channel[0], reference) << pieces.size() << " piece lengths, knee " << knee;
        }
    }
}

// "Soft" reduces every non-zero peak by 1 / (1 + peak): the output never
// reaches the ceiling.
TEST(Maximizer, SoftReducesEveryPeakAndNeverReachesTheCeiling)
{
    struct Case
    {
        float threshold; // normalised
        float level;     // of each channel
    };
    for (const Case& c : {Case{1.0f, 0.05f}, Case{1.0f, 0.3f}, Case{0.5f, 0.1f}, Case{0.0f, 0.5f}}) {
        auto rig = maximizer({{Maximizer::kKnee, 1.0f}, {Maximizer::kThreshold, c.threshold}, {Maximizer::kLookAhead, 0.35f}});
        const float ceiling = 0.99f * std::exp(-2.3026f * 0.25f);
        const float gain = std::exp((1.0f - c.threshold) * 4.6051698f);
        const float peak = 2.0f * c.level * gain;
        Audio audio = centredSine(96000, 1000.0f, c.level);
        rig->run(audio, {512});
        const float settled = peakOf(audio.channel[0], 48000, 96000);
        EXPECT_NEAR(settled, peak / (1.0f + peak) * ceiling, 2e-3f * ceiling) << c.threshold << ", " << c.level;
        EXPECT_LT(peakOf(audio.channel[0], 0, 96000), ceiling);
    }
}

// Below the LF mono corner the difference of the channels is removed: a low
// tone in opposite phase vanishes, and passes with LF mono off.
TEST(Maximizer, LowMonoFoldsTheLowsToTheSum)
{
    for (float lowMono : {0.0f, 1.0f}) {
        auto rig = maximizer({{Maximizer::kThreshold, 1.0f}, {Maximizer::kLowMono, lowMono}});
        Audio audio = centredSine(48000, 50.0f, 0.2f);
        for (float& v : audio.channel[1])
            v = -v;
        rig->run(audio, {512});
        const float settled = peakOf(audio.channel[0], 24000, 48000);
        if (lowMono > 0.0f)
            EXPECT_LT(settled, 0.02f);
        else
            EXPECT_NEAR(settled, 2.0f * 0.2f * 0.5567f, 0.01f);
    }
}

// A change of the look-ahead crossfades to the new delay over 1,000 frames:
// no step larger than the sine's own, and the new delay after it.
TEST(Maximizer, ALookAheadChangeCrossfadesWithoutAClick)
{
    for (float to : {0.6f, 0.2f}) {
        auto rigOwned = maximizer({{Maximizer::kThreshold, 1.0f}, {Maximizer::kLookAhead, 0.35f}});
        ToneRig& rig = *rigOwned;
        Audio audio = centredSine(24000, 100.0f, 0.1f);
        rig.run(audio, {256});
        float steadyStep = 0.0f;
        for (int i = 12001; i < 24000; ++i)
            steadyStep = std::max(steadyStep, std::fabs(audio.channel[0][size_t(i)] - audio.channel[0][size_t(i - 1)]));
        rig.set(Maximizer::kLookAhead, to);
        const int delay = maximizerOf(rig).lookAheadFrames();
        Audio next(24000);
        for (int i = 0; i < 24000; ++i)
            next.channel[0][size_t(i)] = next.channel[1][size_t(i)] =
                0.1f * std::sin(2.0f * float(M_PI) * 100.0f * float(24000 + i) / 48000.0f);
        const Audio in = next;
        rig.run(next, {256});
        float step = std::fabs(next.channel[0][0] - audio.channel[0][23999]);
        for (int i = 1; i < 24000; ++i)
            step = std::max(step, std::fabs(next.channel[0][size_t(i)] - next.channel[0][size_t(i - 1)]));
        EXPECT_LT(step, 1.1f * steadyStep) << to;
        const float ceiling = 0.99f * std::exp(-2.3026f * 0.25f);
        for (int i = 4000; i < 24000; ++i)
            ASSERT_NEAR(next.channel[0][size_t(i)], 2.0f * in.channel[0][size_t(i - delay)] * ceiling, 2e-6f) << i;
    }
}

// After a change of the look-ahead the read-out still reads at the old
// delay for a while, and then what was written before the change: audio the
// plan has not seen. With 40 dB of input gain on a -6 dBFS tone the output
// still stays at the ceiling through every kind of change, either knee.
TEST(Maximizer, ALookAheadChangeKeepsTheCeiling)
{
    struct Case
    {
        float from, to;
    };
    const float ceiling = 0.99f * std::exp(-2.3026f * 0.25f);
    for (float knee : {0.0f, 1.0f})
        for (const Case& c : {Case{0.0f, 1.0f}, Case{1.0f, 0.0f}, Case{0.35f, 1.0f}, Case{1.0f, 0.35f}, Case{0.6f, 0.2f}}) {
            auto rig = maximizer({{Maximizer::kThreshold, 0.0f}, {Maximizer::kKnee, knee}, {Maximizer::kLookAhead, c.from}});
            Audio before = centredSine(24000, 100.0f, 0.5f);
            rig->run(before, {256});
            rig->set(Maximizer::kLookAhead, c.to);
            Audio after(48000);
            for (int i = 0; i < after.frames(); ++i)
                after.channel[0][size_t(i)] = after.channel[1][size_t(i)] =
                    0.5f * std::sin(2.0f * float(M_PI) * 100.0f * float(24000 + i) / 48000.0f);
            rig->run(after, {256});
            for (int i = 0; i < after.frames(); ++i)
                ASSERT_LE(std::fabs(after.channel[0][size_t(i)]), ceiling * 1.0001f)
                    << "knee " << knee << ", look-ahead " << c.from << " to " << c.to << ", at " << i;
        }
}

// The peak meters hold the input peaks (at most 1) and fall 10 % per
// request; 'met2' answers 1 + dB/40 of the lowest gain and starts over,
// 'rmtl' one minus that, 'rmtr' one minus the last of them.
TEST(Maximizer, MetersHoldPeaksAndTheLowestGain)
{
    auto rigOwned = maximizer({}, true);
    ToneRig& rig = *rigOwned;
    Audio audio = centredSine(48000, 1000.0f, 0.1f);
    for (float& v : audio.channel[0])
        v *= 0.5f;
    rig.run(audio, {512});
    struct Peak
    {
        int id;
        float held;
    };
    for (const Peak& p : {Peak{Maximizer::kDataPeak, 0.1f}, Peak{Maximizer::kDataPeakLeft, 0.05f},
                          Peak{Maximizer::kDataPeakRight, 0.1f}}) {
        EXPECT_NEAR(reading(rig, p.id), p.held, 1e-4f);
        EXPECT_NEAR(reading(rig, p.id), 0.9f * p.held, 1e-4f);
        EXPECT_NEAR(reading(rig, p.id), 0.81f * p.held, 1e-4f);
    }
    // Ten times by the threshold, each line twice its channel: the right
    // line peaks at 2, a gain of one half.
    const float expected = 1.0f + std::log(0.5f) * 0.2171f;
    EXPECT_NEAR(reading(rig, Maximizer::kDataGain), expected, 2e-3f);
    EXPECT_NEAR(reading(rig, Maximizer::kDataReductionRight), 1.0f - expected, 2e-3f) << "no reset";
    EXPECT_EQ(reading(rig, Maximizer::kDataGain), 1.0f) << "the lowest gain started over";
    Audio more = centredSine(4800, 1000.0f, 0.1f);
    rig.run(more, {512});
    EXPECT_NEAR(reading(rig, Maximizer::kDataReductionLeft), 1.0f - (1.0f + std::log(0.5f) * 0.2171f), 2e-3f);
    EXPECT_NEAR(reading(rig, Maximizer::kDataReductionRight), -std::log(0.5f) * 0.2171f, 2e-3f);

    // A peak above 1 holds 1; a gain at or below 0.01 reads 0.
    rig.set(Maximizer::kThreshold, 0.0f);
    Audio loud = centredSine(9600, 1000.0f, 2.0f);
    rig.run(loud, {512});
    EXPECT_EQ(reading(rig, Maximizer::kDataPeak), 1.0f);
    EXPECT_EQ(reading(rig, Maximizer::kDataGain), 0.0f);

    int length = -1;
    EXPECT_EQ(rig.module->getData(nox::fourcc("ltmo"), &length), nullptr);
    EXPECT_EQ(length, 0);
}

// Past the tail the meters fall to nothing and the lowest gain to 1.
TEST(Maximizer, SilencePastTheTailClearsTheMeters)
{
    ToneRig rig("Maximizer");
    Audio audio = centredSine(4800, 1000.0f, 0.5f);
    rig.run(audio, {512});
    Audio quiet(512);
    while (!(rig.silent(quiet, 0, 512) & 2u)) {
    }
    EXPECT_EQ(reading(rig, Maximizer::kDataPeak), 0.0f);
    EXPECT_EQ(reading(rig, Maximizer::kDataGain), 1.0f);
}

} // namespace
