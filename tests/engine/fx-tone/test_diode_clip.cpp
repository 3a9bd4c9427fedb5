// "DiodeClip": the dry path and the level, Solo and Wide, the sample-and-
// hold's period by rate, the quantiser's range, blocks of any length, and
// the scratch buffers sized to the prepared block.
#include "DriveTestRig.h"

#include "engine/fx-tone/DiodeClip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

// The same signal on both inputs.
Audio identical(int frames)
{
    Audio a = noise(frames, 6);
    Audio s = sine(frames, 700.0f, 48000.0f, 0.4f);
    for (int i = 0; i < frames; ++i)
        a.channel[0][size_t(i)] = a.channel[1][size_t(i)] = 0.3f * a.channel[0][size_t(i)] + s.channel[0][size_t(i)];
    return a;
}

TEST(DiodeClip, SoloAndLevelSetWhatIsAddedToTheDryPath)
{
    for (bool oversampling : {false, true}) {
        const float os = oversampling ? 1.0f : 0.0f;
        // Solo off, Level at its lowest: the input bit for bit.
        {
            auto rig = preparedWith("DiodeClip", {{DiodeClip::kLevel, 0.0f}, {DiodeClip::kOversampling, os}});
            Audio audio = noise(20000, 2);
            const Audio dry = audio;
            rig->run(audio, {333});
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(audio.channel[c], dry.channel[c]) << "channel " << c;
        }
        // Solo on, Level at its lowest: silence.
        {
            auto rig = preparedWith(
                "DiodeClip", {{DiodeClip::kLevel, 0.0f}, {DiodeClip::kSolo, 1.0f}, {DiodeClip::kOversampling, os}});
            Audio audio = noise(20000, 2);
            rig->run(audio, {333});
            for (int c = 0; c < 2; ++c)
                for (float v : audio.channel[c])
                    ASSERT_EQ(v, 0.0f) << "channel " << c;
        }
        // Solo on: the default Level is 2.5 times a Level of 1; Solo off
        // adds that wet signal to the input.
        {
            auto atDefault = preparedWith("DiodeClip", {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kOversampling, os}});
            auto atOne = preparedWith(
                "DiodeClip",
                {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kLevel, std::sqrt(0.1f)}, {DiodeClip::kOversampling, os}});
            auto mixed = preparedWith("DiodeClip", {{DiodeClip::kOversampling, os}});
            Audio a = noise(20000, 3), b = noise(20000, 3), m = noise(20000, 3);
            const Audio dry = m;
            atDefault->run(a, {512});
            atOne->run(b, {512});
            mixed->run(m, {512});
            EXPECT_GT(rms(b.channel[0], 0, 20000), 1e-3);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 20000; ++i) {
                    ASSERT_NEAR(a.channel[c][size_t(i)], 2.5f * b.channel[c][size_t(i)], 1e-5f) << c << " at " << i;
                    ASSERT_NEAR(m.channel[c][size_t(i)], dry.channel[c][size_t(i)] + a.channel[c][size_t(i)], 1e-5f)
                        << c << " at " << i;
                }
        }
    }
}

// Wide inverts the wet right channel only: with identical inputs and Solo,
// the right output is exactly the negated left; without Wide the same.
TEST(DiodeClip, WideNegatesTheWetRightChannel)
{
    struct Case
    {
        float wide;
        float sign;
    };
    // On only above one half.
    for (const Case& c : {Case{1.0f, -1.0f}, Case{0.51f, -1.0f}, Case{0.5f, 1.0f}, Case{0.0f, 1.0f}})
        for (float os : {0.0f, 1.0f}) {
            auto rig = preparedWith(
                "DiodeClip", {{DiodeClip::kSolo, 1.0f}, {DiodeClip::kWide, c.wide}, {DiodeClip::kOversampling, os}});
            Audio audio = identical(24000);
            rig->run(audio, {512});
            EXPECT_GT(rms(audio.channel[0], 0, 24000), 1e-3);
            for (int i = 0; i < 24000; ++i)
                ASSERT_EQ(audio.channel[1][size_t(i)], c.sign * audio.channel[0][size_t(i)])
                    << "Wide " << c.wide << ", oversampling " << os << " at " << i;
        }
}

// Up to 50 kHz the hold period is one frame (the held value is new every
// frame); above, it grows with the rate, up to sr / 440.
TEST(DiodeClip, HoldPeriodFollowsTheRate)
{
    struct Case
    {
        float rate;
        float period;
    };
    for (const Case& c : {Case{32000.0f, 1.0f}, Case{44100.0f, 1.0f}, Case{48000.0f, 1.0f}, Case{50000.0f, 1.0f},
                          Case{96000.0f, 1.92f}, Case{192000.0f, 3.84f}}) {
        auto rig = preparedWith("DiodeClip", {}, c.rate);
        auto* d = dynamic_cast<DiodeClip*>(rig->module);
        ASSERT_NE(d, nullptr);
        EXPECT_NEAR(d->holdPeriod(), c.period, 1e-4f) << c.rate;
        EXPECT_EQ(d->refreshInterval(), int(0.00073f * c.rate)) << c.rate;
        Audio audio = noise(4096);
        rig->run(audio, {512});
        EXPECT_NEAR(d->holdPeriod(), c.period, 1e-4f) << c.rate << " after a refresh";
    }
}

// The quantiser keeps its values for |x| below 256 and never leaves the
// integer range beyond.
TEST(DiodeClip, QuantiserStaysInRange)
{
    auto reference = [](float x) {
        return float((double(int(8385381.0f * x + 100.12575f)) - 100.12575) * 1.1925516e-7);
    };
    for (float x : {0.0f, 1e-7f, -1e-7f, 0.5f, -0.5f, 1.0f, -3.0f, 100.0f, -255.5f, 255.9f})
        EXPECT_NEAR(DiodeClip::quantise(x), reference(x), 1e-6f * std::max(1.0f, std::fabs(x))) << x;
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {256.0f, -256.0f, 300.0f, -1e6f, 1e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
        const float q = DiodeClip::quantise(x);
        EXPECT_TRUE(std::isfinite(q)) << x;
        EXPECT_LE(std::fabs(q), 256.01f) << x;
    }

    // A huge input goes through the module without harm.
    auto rig = preparedWith("DiodeClip", {{DiodeClip::kSolo, 1.0f}});
    Audio audio(4096, 1e6f);
    rig->run(audio, {512});
    for (int c = 0; c < 2; ++c)
        for (float v : audio.channel[c])
            ASSERT_TRUE(std::isfinite(v));
}

// The detector weighs the held sample against its DC tracker to the last
// bit, so the tracker's floor is kept sample by sample: music that stops and
// starts again comes out the same in blocks of any length.
TEST(DiodeClip, BlocksOfAnyLengthSoundAlike)
{
    struct Row
    {
        float rate, oversampling, envelopeRate;
    };
    for (const Row& r : {Row{44100.0f, 1.0f, 0.5f}, Row{48000.0f, 0.0f, 0.5f}, Row{44100.0f, 0.0f, 0.9f}}) {
        const int frames = int(r.rate);
        Audio music = noise(frames, 9);
        for (int c = 0; c < 2; ++c) {
            std::fill(music.channel[c].begin() + frames / 4, music.channel[c].begin() + frames / 2, 0.0f);
            music.channel[c][size_t(frames / 2 + 100)] = 1.0f;
        }
        const auto render = [&](const std::vector<int>& pieces) {
            auto rig = preparedWith("DiodeClip", {{DiodeClip::kOversampling, r.oversampling},
                                                  {DiodeClip::kEnvRate, r.envelopeRate}}, r.rate);
            Audio audio = music;
            rig->run(audio, pieces);
            return audio;
        };
        const Audio single = render({1});
        for (const std::vector<int>& pieces : {std::vector<int>{64}, {4096}, {7, 333, 1}}) {
            const Audio again = render(pieces);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i) {
                    const float a = single.channel[c][size_t(i)];
                    ASSERT_NEAR(again.channel[c][size_t(i)], a, 1e-4f * std::max(1.0f, std::fabs(a)))
                        << r.rate << " Hz, oversampling " << r.oversampling << ", pieces from " << pieces[0]
                        << ", channel " << c << " at " << i;
                }
        }
    }
}

TEST(DiodeClip, ScratchBuffersHoldOnePreparedBlockAndOne)
{
    for (int block : {1, 64, 4096}) {
        auto rig = preparedWith("DiodeClip", {}, 48000.0f, block);
        auto* d = dynamic_cast<DiodeClip*>(rig->module);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->scratchFrames(), block + 1);
    }
}

} // namespace
