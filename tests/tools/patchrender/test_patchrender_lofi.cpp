// The lo-fi effects rendered by the tool at 48 kHz after an "AudioInput"
// part: the vinyl's surface noise holding, fading and stopping after the
// music, with and without the limit message, and the decimator's hold
// length, its anti-alias filtering and its LFO on the bar grid.
#include "PatchRenderSupport.h"

#include "platform/os/Random.h"
#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

class PatchRenderLofi : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `input` on both channels through the input part and a module of
    // `type` named "Fx", with the tool's other arguments after; answers the
    // left output.
    std::vector<float> render(const std::vector<float>& input, const std::string& type,
                              const std::vector<std::string>& arguments = {})
    {
        // The same noise on every run.
        platform::seedRandom15(1);
        const auto rendered =
            patchrender_test::renderChannelsAfterInput(QDir(dir.path()), kRate, {input, input}, type, arguments);
        EXPECT_TRUE(rendered.written);
        EXPECT_EQ(rendered.status, 0);
        if (rendered.channels.size() != 2)
            return {};
        return rendered.channels[0];
    }

    // One second of a 440 Hz sine, then `silence` seconds of nothing.
    static std::vector<float> musicThenSilence(double silence)
    {
        std::vector<float> x(size_t(kRate + silence * kRate), 0.0f);
        for (int i = 0; i < kRate; ++i)
            x[size_t(i)] = 0.25f * std::sin(2.0f * float(M_PI) * 440.0f * float(i) / float(kRate));
        return x;
    }

    static std::vector<float> noise(int frames, unsigned seed = 7)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
        std::vector<float> x(static_cast<size_t>(frames));
        for (float& v : x)
            v = sample(random);
        return x;
    }

    // Seconds after the music (one second of it) of the last sample that is
    // not exactly 0.
    static double lastSound(const std::vector<float>& out)
    {
        size_t last = 0;
        for (size_t i = 0; i < out.size(); ++i)
            if (out[i] != 0.0f)
                last = i;
        return double(last) / kRate - 1.0;
    }

    static double rmsDb(const std::vector<float>& x, double from, double to)
    {
        double sum = 0.0;
        const size_t a = size_t(from * kRate), b = size_t(to * kRate);
        for (size_t i = a; i < b && i < x.size(); ++i)
            sum += double(x[i]) * x[i];
        return 10.0 * std::log10(sum / double(b - a) + 1e-30);
    }

    // Samples where the output jumps: the instants of a hold over noise
    // (within a hold the output moves only by the DC blocker).
    static std::vector<int> instants(const std::vector<float>& out, float jump)
    {
        std::vector<int> at;
        for (size_t i = 1; i < out.size(); ++i)
            if (std::fabs(out[i] - out[i - 1]) > jump)
                at.push_back(int(i));
        return at;
    }

    QTemporaryDir dir;
};

// The noise holds for the hold, then falls by the release (about 20 dB per
// second at the defaults), and the module stops once the envelope is below
// 1e-6, 5.64 s after the music (the input's DC filter lets go of the music
// over its first milliseconds, which keeps the noise envelope keyed a
// little longer).
TEST_F(PatchRenderLofi, VinylNoiseFadesAndStopsAfterTheMusic)
{
    const std::vector<float> out = render(musicThenSilence(7.0), "Vinyl");
    ASSERT_EQ(out.size(), size_t(8 * kRate));
    EXPECT_NEAR(lastSound(out), 5.64, 0.1);
    const double early = rmsDb(out, 1.5, 2.0);
    const double later = rmsDb(out, 2.5, 3.0);
    EXPECT_GT(early, -80.0) << "the noise is heard after the music";
    EXPECT_NEAR(later - early, -20.0, 4.0);
}

// 'T8zz' limits a 10 s hold to one second and switches a 10 s release to
// the fast one (about 63 dB per second): the noise stops under three
// seconds after the music instead of running on past the render.
TEST_F(PatchRenderLofi, VinylLimitMessageShortensTheNoise)
{
    const std::vector<std::string> longest = {"--set-text", "Fx.Hold=10", "--set-text", "Fx.Release=10"};
    const std::vector<float> held = render(musicThenSilence(5.0), "Vinyl", longest);
    ASSERT_EQ(held.size(), size_t(6 * kRate));
    EXPECT_GT(rmsDb(held, 5.5, 6.0), -80.0) << "still holding";

    std::vector<std::string> limited = longest;
    limited.insert(limited.end(), {"--data", "Fx.T8zz="});
    const std::vector<float> out = render(musicThenSilence(5.0), "Vinyl", limited);
    EXPECT_NEAR(lastSound(out), 1.0 + std::log(0.25 / 1e-6) / 7.3, 0.15);
}

// Sample Rate 500 Hz at 48 kHz: every value is held for 96 samples, give or
// take one. Over noise almost every instant shows as a jump; a step that
// happens to be small merges two holds.
TEST_F(PatchRenderLofi, DecimatorHoldsEachValueForTheReducedRate)
{
    const std::vector<float> out = render(noise(kRate), "Decimator", {"--set-text", "Fx.SampleRate=500"});
    const std::vector<int> at = instants(out, 0.01f);
    ASSERT_GT(at.size(), 400u);
    int exact = 0;
    for (size_t n = 1; n < at.size(); ++n) {
        const int held = at[n] - at[n - 1];
        const int holds = (held + 48) / 96;
        ASSERT_GE(holds, 1) << "at " << at[n];
        ASSERT_LE(std::abs(held - 96 * holds), holds) << "at " << at[n] << ": " << held;
        exact += holds == 1;
    }
    EXPECT_GT(exact, int(0.9 * double(at.size())));
}

// At 500 Hz a 3.1 kHz sine folds back to 100 Hz at nearly its level in the plain mode;
// the anti-alias mode filters it out before and after the hold.
TEST_F(PatchRenderLofi, DecimatorAntiAliasModeTakesOutWhatWouldFold)
{
    std::vector<float> sine(static_cast<size_t>(kRate));
    for (int i = 0; i < kRate; ++i)
        sine[size_t(i)] = 0.25f * std::sin(2.0f * float(M_PI) * 3100.0f * float(i) / float(kRate));
    const std::vector<float> plain = render(sine, "Decimator", {"--set-text", "Fx.SampleRate=500"});
    const std::vector<float> filtered =
        render(sine, "Decimator", {"--set-text", "Fx.SampleRate=500", "--set-text", "Fx.AntiAlias=On"});
    const double plainDb = rmsDb(plain, 0.5, 1.0);
    EXPECT_GT(plainDb, -20.0);
    EXPECT_LT(rmsDb(filtered, 0.5, 1.0), plainDb - 30.0);
}

// Synced at "6/4" and 120 BPM a saw LFO at full depth shortens the hold
// from about ten samples to one over six quarter notes: the long holds come
// back where each cycle starts, every three seconds on the bar grid.
TEST_F(PatchRenderLofi, DecimatorSyncedLfoRestartsEverySixQuarterNotes)
{
    const std::vector<float> out =
        render(noise(7 * kRate), "Decimator",
               {"--tempo", "120", "--set-text", "Fx.SampleRate=5000", "--set-text", "Fx.LfoSync=On", "--set-text",
                "Fx.LfoWave=Saw", "--set-text", "Fx.LfoDepth=100",
                // "6/4", the second of sixteen note choices.
                "--set", "Fx.LfoRate=0.0666667"});
    const std::vector<int> at = instants(out, 0.005f);
    ASSERT_GT(at.size(), 1000u);
    // Where a hold of eight samples or more follows a stretch of short ones.
    std::vector<double> restarts;
    int shortRun = 0;
    for (size_t n = 1; n < at.size(); ++n) {
        const int held = at[n] - at[n - 1];
        if (held >= 8 && shortRun >= 1000)
            restarts.push_back(double(at[n - 1]) / kRate);
        shortRun = held <= 2 ? shortRun + 1 : 0;
    }
    ASSERT_EQ(restarts.size(), 2u);
    EXPECT_NEAR(restarts[0], 3.0, 0.02);
    EXPECT_NEAR(restarts[1], 6.0, 0.02);
}

} // namespace
