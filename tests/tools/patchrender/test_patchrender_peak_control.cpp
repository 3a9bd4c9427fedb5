// The safety limiter, the maximizer and the pumper rendered by the tool at
// 48 kHz after an "AudioInput" part, each against the same render without
// the module (the input's filter and the patch's output stage act on both).
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

class PatchRenderPeakControl : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `input` on both channels through the input part and, unless `type` is
    // empty, a module of `type` named "Fx", with the further arguments
    // given; answers the left output.
    std::vector<float> render(const std::vector<float>& input, const std::string& type,
                              const std::vector<std::string>& arguments = {})
    {
        std::vector<float> left = patchrender_test::renderAfterInput(QDir(dir.path()), kRate, input, type, arguments);
        EXPECT_FALSE(left.empty()) << type;
        return left;
    }

    static std::vector<float> sine(float hz, float level, int frames = kRate)
    {
        std::vector<float> x(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            x[size_t(i)] = level * std::sin(2.0f * float(M_PI) * hz * float(i) / float(kRate));
        return x;
    }

    QTemporaryDir dir;
};

// Quiet input passes bit for bit; loud noise comes out at full scale at
// most (times the output stage's own gain, which the quiet render shows).
TEST_F(PatchRenderPeakControl, SafetyLimiterPassesQuietInputAndHoldsLoudNoise)
{
    const std::vector<float> quiet = sine(440.0f, 0.5f);
    EXPECT_EQ(render(quiet, "SafetyLimiter"), render(quiet, ""));

    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-4.0f, 4.0f);
    std::vector<float> loud(kRate);
    for (float& v : loud)
        v = sample(random);
    const std::vector<float> reference = render(quiet, "");
    const float stage = reference[1000] / (0.5f * std::sin(2.0f * float(M_PI) * 440.0f * 1000.0f / float(kRate)));
    for (const char* release : {"Fx.Release=0.001", "Fx.Release=1"}) {
        const std::vector<float> out = render(loud, "SafetyLimiter", {"--set-text", "Fx.Attack=0.00001", "--set-text", release});
        ASSERT_EQ(out.size(), loud.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_LE(std::fabs(out[i]), stage * 1.0f + 1e-6f) << release << " at " << i;
    }
}

// 'LAH5' by --data sets up 2.45 ms: at 0 dB in and a ceiling of 0 dB FS the
// output is the centred input's sum, 112 frames late, times 0.99, once the
// settings' glides, the crossfade to the new delay and the recovery from
// the default threshold are over.
TEST_F(PatchRenderPeakControl, MaximizerDelaysByItsLatencySetUp)
{
    const std::vector<float> in = sine(300.0f, 0.2f, 2 * kRate);
    const std::vector<float> reference = render(in, "");
    const std::vector<float> out =
        render(in, "Maximizer", {"--data", "Fx.LAH5=", "--set-text", "Fx.Threshold=0", "--set-text", "Fx.Ceiling=0"});
    ASSERT_EQ(out.size(), reference.size());
    for (size_t i = kRate; i < out.size(); ++i)
        // A frame off would differ by about 0.014 here.
        ASSERT_NEAR(out[i], 2.0f * 0.99f * reference[i - 112], 1e-3f) << i;
}

// The defaults at 120 BPM: a trigger on every beat; the gain is down to
// 0.0496 6 ms after it, holds 0.0495, and is back at 1 about 0.37 s later.
// Depth 0 gives the render without the module bit for bit.
TEST_F(PatchRenderPeakControl, PumperDucksOnTheBeatWithItsEnvelope)
{
    const std::vector<float> in = sine(1000.0f, 0.5f, 2 * kRate);
    const std::vector<float> reference = render(in, "");
    const std::vector<float> out = render(in, "Pumper", {"--tempo", "120"});
    ASSERT_EQ(out.size(), reference.size());
    // The gain near frame `at`, from the samples where the sine is large.
    auto gainNear = [&](int at) {
        for (int i = at; i < at + 48; ++i)
            if (std::fabs(reference[size_t(i)]) > 0.3f)
                return out[size_t(i)] / reference[size_t(i)];
        return -1.0f;
    };
    for (int beat : {0, 24000, 48000, 72000}) {
        EXPECT_GT(gainNear(beat + 20), 0.2f) << "the attack takes its time after " << beat;
        EXPECT_NEAR(gainNear(beat + 290), 0.0496f, 2e-3f) << beat;
        EXPECT_NEAR(gainNear(beat + 420), 0.0495f, 1e-4f) << beat;
        EXPECT_NEAR(gainNear(beat + 290 + 264 + 17800), 1.0f, 1e-5f) << beat;
    }
    EXPECT_NEAR(gainNear(23900), 1.0f, 1e-5f);
    EXPECT_EQ(render(in, "Pumper", {"--tempo", "120", "--set", "Fx.Depth=0"}), reference);
}

// Set to follow notes, the pumper ducks where a note of the patch's MIDI
// starts (0.625 s, off the beat) and nowhere else.
TEST_F(PatchRenderPeakControl, PumperByMidiDucksOnTheNote)
{
    const std::vector<float> in = sine(1000.0f, 0.5f, 2 * kRate);
    const std::vector<float> reference = render(in, "");
    const QString midi = dir.filePath("note.mid");
    ASSERT_TRUE(patchrender_test::writeBytes(
        midi, patchrender_test::timedMidiFile({{600, {0x90, 60, 100}}, {700, {0x80, 60, 0}}})));
    const std::vector<float> out = render(
        in, "Pumper", {"--tempo", "120", "--set-text", "Fx.AutoOn=By MIDI", "--midi", midi.toStdString()});
    ASSERT_EQ(out.size(), reference.size());
    auto gainNear = [&](int at) {
        for (int i = at; i < at + 48; ++i)
            if (std::fabs(reference[size_t(i)]) > 0.3f)
                return out[size_t(i)] / reference[size_t(i)];
        return -1.0f;
    };
    const int note = 30000;
    EXPECT_NEAR(gainNear(24000 + 290), 1.0f, 1e-5f) << "no beat of its own";
    EXPECT_NEAR(gainNear(note - 200), 1.0f, 1e-5f);
    EXPECT_LT(gainNear(note + 420), 0.1f) << "ducked by the note";
}

} // namespace
