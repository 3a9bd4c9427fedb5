// "Vinyl": transparency with drive and noise off, the drive's sign on the
// right channel, the noise that does not depend on the music, the noise
// envelope's hold and release with the tail it declares, the limit message
// and seeded renders that repeat.
#include "ToneEffectRig.h"

#include "engine/core/FourCC.h"
#include "engine/fx-tone/Vinyl.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace Nox::T8;
using namespace fxtone;

namespace {

Vinyl& vinylOf(ToneRig& rig)
{
    auto* v = dynamic_cast<Vinyl*>(rig.module);
    EXPECT_NE(v, nullptr);
    return *v;
}

// A module at 48 kHz prepared with `settings` in place.
std::unique_ptr<ToneRig> vinyl(std::initializer_list<std::pair<int, float>> settings, float rate = 48000.0f)
{
    auto rig = std::make_unique<ToneRig>("Vinyl", rate, 4096, false);
    for (const auto& [index, value] : settings)
        rig->set(index, value);
    rig->prepare(rate, 4096);
    return rig;
}

// `audio` rendered in place from a seeded random source.
void seeded(ToneRig& rig, Audio& audio, const std::vector<int>& pieces, unsigned seed = 1)
{
    platform::seedRandom15(seed);
    rig.run(audio, pieces);
}

TEST(Vinyl, WithoutDriveAndNoiseTheInputPasses)
{
    for (int block : {1, 64, 4096}) {
        auto rig = vinyl({{Vinyl::kDrive, 0.0f}, {Vinyl::kNoise, 0.0f}, {Vinyl::kPops, 1.0f}, {Vinyl::kDensity, 1.0f}});
        Audio audio = noise(48000);
        const Audio dry = audio;
        seeded(*rig, audio, {block});
        EXPECT_EQ(vinylOf(*rig).envelope(), 0.0f);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < dry.channel[c].size(); ++i)
                ASSERT_NEAR(audio.channel[c][i], dry.channel[c][i], 1e-6f) << c << " at " << i << ", blocks of " << block;
    }
}

// Two pieces of music that both hold the envelope open all the time get the
// same noise added: without drive the music passes unchanged under it. With
// drive the colour filter adds what the music makes of it.
TEST(Vinyl, WithoutDriveTheMusicPassesUnderTheNoise)
{
    const int frames = 24000;
    auto added = [&](unsigned seed, float drive) {
        auto rig = vinyl({{Vinyl::kDrive, drive}, {Vinyl::kNoise, 0.9f}, {Vinyl::kPops, 1.0f}});
        Audio audio = noise(frames, seed);
        for (int c = 0; c < 2; ++c)
            for (float& v : audio.channel[c])
                v = 0.1f + 0.2f * v; // always above the envelope's threshold
        const Audio dry = audio;
        seeded(*rig, audio, {256});
        std::vector<float> difference[2];
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                difference[c].push_back(audio.channel[c][size_t(i)] - dry.channel[c][size_t(i)]);
        return std::vector<std::vector<float>>{difference[0], difference[1]};
    };
    const auto a = added(3, 0.0f);
    const auto b = added(4, 0.0f);
    double noisePower = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i) {
            ASSERT_NEAR(a[size_t(c)][size_t(i)], b[size_t(c)][size_t(i)], 2e-6f) << c << " at " << i;
            noisePower += double(a[size_t(c)][size_t(i)]) * a[size_t(c)][size_t(i)];
        }
    EXPECT_GT(noisePower / (2.0 * frames), 1e-6) << "the noise is there";

    const auto driven = added(3, 0.5f);
    const auto drivenOther = added(4, 0.5f);
    double apart = 0.0;
    for (int i = 0; i < frames; ++i)
        apart = std::max(apart, double(std::fabs(driven[0][size_t(i)] - drivenOther[0][size_t(i)])));
    EXPECT_GT(apart, 1e-3);
}

// The drive adds the shaped filter output with the same sign on both
// channels while Wide is off and with the sign turned over on the right
// while it is on; on from one half.
TEST(Vinyl, WideTurnsTheRightDriveOverFromOneHalf)
{
    struct Case
    {
        float wide;
        float sign;
    };
    for (const Case& k : {Case{0.0f, 1.0f}, Case{0.49f, 1.0f}, Case{0.5f, -1.0f}, Case{1.0f, -1.0f}}) {
        for (float saturation : {0.0f, 1.0f}) {
            auto rig = vinyl({{Vinyl::kDrive, 0.8f}, {Vinyl::kNoise, 0.0f}, {Vinyl::kWide, k.wide},
                              {Vinyl::kSaturation, saturation}});
            EXPECT_EQ(vinylOf(*rig).rightSign(), k.sign) << k.wide;
            Audio audio = noise(4800);
            audio.channel[1] = audio.channel[0];
            const Audio dry = audio;
            seeded(*rig, audio, {512});
            double largest = 0.0;
            for (size_t i = 0; i < dry.channel[0].size(); ++i) {
                const float left = audio.channel[0][i] - dry.channel[0][i];
                const float right = audio.channel[1][i] - dry.channel[1][i];
                ASSERT_NEAR(right, k.sign * left, 1e-6f * std::max(1.0f, std::fabs(left))) << "wide " << k.wide
                                                                                            << " at " << i;
                // Rectified or squared: the drive only ever adds on the left.
                ASSERT_GE(left, -1e-6f) << "saturation " << saturation << " at " << i;
                largest = std::max(largest, double(left));
            }
            EXPECT_GT(largest, 0.05) << "the drive is heard";
        }
    }
}

// The envelope takes the noise level while there is music: v^2 below one
// half, 10 (v - 0.5)^2 + 0.25 from there.
TEST(Vinyl, TheEnvelopeTakesTheNoiseLevel)
{
    struct Case
    {
        float noise;
        float level;
    };
    for (const Case& k : {Case{0.0f, 0.0f}, Case{0.25f, 0.0625f}, Case{0.5f, 0.25f}, Case{0.75f, 0.875f},
                          Case{1.0f, 2.75f}}) {
        auto rig = vinyl({{Vinyl::kNoise, k.noise}});
        Audio audio = noise(256);
        seeded(*rig, audio, {256});
        EXPECT_FLOAT_EQ(vinylOf(*rig).envelope(), k.level) << k.noise;
    }
}

// After the music stops the envelope holds for Hold, then falls by the
// release factor each sample; the module stops once the envelope is below
// 1e-6 (the noise it drives is then under -100 dBFS) and the tail has run
// out: 5.5 s after the music at the defaults.
TEST(Vinyl, NoiseHoldsThenReleasesAndStopsWhenFaded)
{
    auto rig = vinyl({});
    Vinyl& v = vinylOf(*rig);
    const int hold = v.holdFrames();
    EXPECT_NEAR(hold, 4822, 2) << "0.1 s at 48 kHz";
    EXPECT_NEAR(v.tailFrames() / 48000.0, 5.5, 0.1);

    Audio music = noise(4800);
    // The music ends loud, whatever the noise's last samples are.
    music.channel[0].back() = music.channel[1].back() = 0.5f;
    seeded(*rig, music, {4800});
    const float level = v.envelope();
    ASSERT_FLOAT_EQ(level, 0.25f);
    // Rendered sample by sample in silence: level through the hold, then
    // the release.
    Audio quiet(1);
    int frames = 0;
    for (; frames < hold; ++frames)
        rig->silent(quiet, 0, 1);
    EXPECT_EQ(v.envelope(), level) << "held for the hold";
    const float release = v.releaseFactor();
    // exp(-exp(5.44 - 6.9077 v) / rate), as close as a float near 1 holds it.
    EXPECT_NEAR(std::log(release) * 48000.0, -std::exp(5.44 - 6.9077 * 0.667), 0.01);
    for (int n = 0; n < 4800; ++n)
        rig->silent(quiet, 0, 1);
    frames += 4800;
    EXPECT_NEAR(v.envelope(), level * std::pow(double(release), 4800.0), 1e-5);

    // Blocks of 256 until the module marks its output silent.
    int silentAfter = -1;
    for (int n = 0; n < 1000 && silentAfter < 0; ++n) {
        Audio buffers(256);
        if (rig->silent(buffers, 0, 256) & 2u)
            silentAfter = frames;
        frames += 256;
    }
    EXPECT_NEAR(silentAfter / 48000.0, 5.5, 0.1);
    EXPECT_LT(v.envelope(), 1e-6f);
}

// The declared tail covers the hold and the release down to 1e-6 from the
// noise level, or the last thump's own decay when the release is faster:
// longer with longer hold and release, the frame's fifth of a second when
// the noise is off.
TEST(Vinyl, TheTailFollowsHoldReleaseAndLevel)
{
    struct Case
    {
        float noise, hold, release;
        double lowest, highest; // seconds
    };
    const Case cases[] = {
        {0.5f, 0.334f, 0.667f, 5.4, 5.6},
        {1.0f, 1.0f, 1.0f, 70.0, 80.0},
        {0.0f, 1.0f, 1.0f, 0.2, 0.2},
        {0.5f, 0.0f, 0.0f, 0.4, 0.5},
    };
    for (const Case& k : cases) {
        auto rig = vinyl({{Vinyl::kNoise, k.noise}, {Vinyl::kHold, k.hold}, {Vinyl::kRelease, k.release}});
        const double tail = vinylOf(*rig).tailFrames() / 48000.0;
        EXPECT_GE(tail, k.lowest) << k.noise << ", " << k.hold << ", " << k.release;
        EXPECT_LE(tail, k.highest) << k.noise << ", " << k.hold << ", " << k.release;
    }
}

// What the noise does after the music stops does not depend on how the
// silence comes: flagged silent (the module may stop once nothing of it can
// sound any more, a thump struck before a fast release included) or as
// plain zeros, in blocks of 256 or of 4096; past the declared tail the
// plain zeros give silence too.
TEST(Vinyl, TheNoiseAfterTheMusicEndsAlikeHoweverTheSilenceComes)
{
    struct Case
    {
        const char* what;
        std::initializer_list<std::pair<int, float>> settings;
    };
    const Case cases[] = {
        {"defaults", {}},
        {"fast release, loud pops", {{Vinyl::kRelease, 0.0f}, {Vinyl::kHold, 0.0f}, {Vinyl::kPops, 1.0f}}},
        {"loud noise, dense pops", {{Vinyl::kNoise, 1.0f}, {Vinyl::kPops, 1.0f}, {Vinyl::kDensity, 1.0f},
                                    {Vinyl::kRelease, 0.2f}}},
    };
    const int music = 9600;
    for (const Case& k : cases) {
        const auto render = [&](int block, bool flagged, int* tail) {
            auto rig = vinyl(k.settings);
            *tail = vinylOf(*rig).tailFrames();
            Audio audio = noise(music + *tail + 24000);
            std::fill(audio.channel[0].begin() + music, audio.channel[0].end(), 0.0f);
            std::fill(audio.channel[1].begin() + music, audio.channel[1].end(), 0.0f);
            platform::seedRandom15(3);
            for (int at = 0; at < audio.frames(); at += block) {
                const int n = std::min(block, audio.frames() - at);
                if (flagged && at >= music)
                    rig->silent(audio, at, n);
                else
                    rig->loud(audio, at, n);
            }
            return audio;
        };
        int tail = 0;
        const Audio zeros = render(256, false, &tail);
        const Audio stopped = render(256, true, &tail);
        const Audio longBlocks = render(4096, false, &tail);
        for (int c = 0; c < 2; ++c) {
            const auto& a = zeros.channel[c];
            for (size_t i = 0; i < a.size(); ++i) {
                ASSERT_NEAR(stopped.channel[c][i], a[i], 1e-5f) << k.what << ", channel " << c << " at " << i;
                ASSERT_NEAR(longBlocks.channel[c][i], a[i], 1e-4f * std::max(1.0f, std::fabs(a[i])))
                    << k.what << ", channel " << c << " at " << i;
                if (i >= size_t(music + tail)) {
                    ASSERT_LE(std::fabs(a[i]), 1e-5f) << k.what << ", channel " << c << " at " << i << ", past the tail";
                }
            }
        }
    }
}

// 'T8zz' limits the hold to one second and, with Release above one half,
// switches to the fast release, at the next block; it may come from any
// thread. Other ids are refused.
TEST(Vinyl, TheLimitMessageShortensHoldAndRelease)
{
    struct Case
    {
        float hold, release;
        int holdAfter;
        bool fast;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 48000, true},
        {1.0f, 0.5f, 48000, false},
        {0.334f, 0.51f, -1, true}, // -1: the hold stays
        {0.0f, 0.0f, -1, false},
    };
    for (const Case& k : cases) {
        auto rig = vinyl({{Vinyl::kHold, k.hold}, {Vinyl::kRelease, k.release}});
        Vinyl& v = vinylOf(*rig);
        const int hold = v.holdFrames();
        const float release = v.releaseFactor();
        const int tail = v.tailFrames();
        EXPECT_FALSE(v.setData(nox::fourcc("T8zy"), nullptr, 0));
        EXPECT_FALSE(v.setData(0, nullptr, 0));
        bool answered = false;
        std::thread editor([&] { answered = v.setData(nox::fourcc("T8zz"), nullptr, 0); });
        editor.join();
        EXPECT_TRUE(answered);
        EXPECT_EQ(v.holdFrames(), hold) << "taken up by the next block";
        Audio audio = noise(64);
        seeded(*rig, audio, {64});
        EXPECT_EQ(v.holdFrames(), k.holdAfter < 0 ? hold : k.holdAfter) << k.hold;
        const float expected = k.fast ? std::exp(-7.3f / 48000.0f) : release;
        EXPECT_FLOAT_EQ(v.releaseFactor(), expected) << k.release;
        EXPECT_LE(v.tailFrames(), tail);
    }

    // Past the tail the request is taken up without rendering.
    auto rig = vinyl({{Vinyl::kNoise, 0.0f}, {Vinyl::kHold, 1.0f}});
    Audio audio = noise(256);
    seeded(*rig, audio, {256});
    Audio quiet(256);
    while (!(rig->silent(quiet, 0, 256) & 2u)) {
    }
    vinylOf(*rig).setData(nox::fourcc("T8zz"), nullptr, 0);
    EXPECT_TRUE(rig->silent(quiet, 0, 256) & 2u);
    EXPECT_EQ(vinylOf(*rig).holdFrames(), 48000);
}

// The noise comes from the engine's seeded source: the same seed gives the
// same render, after a prepare too, because prepare draws nothing (the
// random start is drawn by the first block); another seed another render.
TEST(Vinyl, SeededRendersRepeat)
{
    auto render = [](ToneRig& rig, unsigned seed, bool seedFirst) {
        Audio audio = noise(24000, 2);
        if (seedFirst)
            platform::seedRandom15(seed);
        rig.prepare(48000.0f, 4096);
        if (!seedFirst)
            platform::seedRandom15(seed);
        rig.run(audio, {333});
        return audio;
    };
    ToneRig rig("Vinyl");
    rig.set(Vinyl::kPops, 1.0f);
    rig.set(Vinyl::kDensity, 1.0f);
    const Audio first = render(rig, 5, false);
    const Audio again = render(rig, 5, false);
    const Audio seededBeforePrepare = render(rig, 5, true);
    const Audio other = render(rig, 6, false);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(first.channel[c], again.channel[c]) << c;
        EXPECT_EQ(first.channel[c], seededBeforePrepare.channel[c]) << c;
        EXPECT_NE(first.channel[c], other.channel[c]) << c;
    }
}

// Every value at its top is loud by design: a noise level of 2.75, thumps of
// up to four times that carried by the rumble, crackle that scales the rumble
// by up to 3.2 and pops' resonators that lift the top (most at 32 kHz, where
// the tone curve peaks). All of it is bounded: the resonators stay stable at
// any rate and the thump decays between events. Measured peaks stay under
// +35 dBFS; anything that grows or runs away passes +40 dBFS.
TEST(Vinyl, EveryValueAtItsTopIsLoudButBounded)
{
    const float bound = 100.0f;
    for (float rate : {16000.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        for (unsigned seed : {2u, 10u, 33u, 48u, 50u, 51u, 52u}) {
            ToneRig rig("Vinyl", rate, 4096, false);
            for (int p = 0; p < Vinyl::kParameterCount; ++p)
                rig.set(p, 1.0f);
            rig.prepare(rate, 4096);
            Audio audio = sine(int(rate), 220.0f, rate);
            seeded(rig, audio, {64}, seed);
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < audio.channel[c].size(); ++i) {
                    const float v = audio.channel[c][i];
                    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < bound && std::fpclassify(v) != FP_SUBNORMAL)
                        << v << " at " << rate << " Hz, seed " << seed << ", channel " << c << ", frame " << i;
                }
        }
    }
}

} // namespace
