// The transient shaper, the diode clipper, the distortion and the tube
// drive rendered by the tool at 48 kHz after an "AudioInput" part, each
// measured against the same render without the module. Settings that must
// hold from the first sample are stored in the patch (prepare takes them
// without a ramp); the others come by --set-text.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

struct Stereo
{
    std::vector<float> left, right;
};

class PatchRenderDrive : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `input` through the input part and, unless `type` is empty, a module
    // of `type` named "Fx" holding the parameter elements `stored`.
    Stereo render(const Stereo& input, const std::string& type, const std::string& stored = "",
                  const std::vector<std::string>& sets = {})
    {
        const auto rendered = patchrender_test::renderChannelsAfterInput(
            QDir(dir.path()), kRate, {input.left, input.right}, type, patchrender_test::setTextOptions(sets),
            stored);
        EXPECT_TRUE(rendered.written);
        EXPECT_EQ(rendered.status, 0);
        Stereo result;
        if (rendered.channels.size() != 2)
            return result;
        result.left = rendered.channels[0];
        result.right = rendered.channels[1];
        EXPECT_EQ(result.left.size(), input.left.size());
        return result;
    }

    static Stereo both(const std::vector<float>& x) { return {x, x}; }

    static std::vector<float> sine(float hz, float level, int frames = kRate)
    {
        std::vector<float> x(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            x[size_t(i)] = level * std::sin(2.0f * float(M_PI) * hz * float(i) / float(kRate));
        return x;
    }

    // A 1 kHz tone starting sharply at `onset` and falling by 40 dB over
    // half a second.
    static std::vector<float> decayingTone(int onset, int frames = kRate)
    {
        std::vector<float> x(static_cast<size_t>(frames), 0.0f);
        for (int i = onset; i < frames; ++i) {
            const float t = float(i - onset) / float(kRate);
            x[size_t(i)] = 0.5f * std::pow(10.0f, -2.0f * t / 0.5f) *
                           std::sin(2.0f * float(M_PI) * 1000.0f * float(i - onset) / float(kRate));
        }
        return x;
    }

    static double rms(const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += double(x[size_t(i)]) * x[size_t(i)];
        return std::sqrt(sum / (to - from));
    }

    QTemporaryDir dir;
};

// Against the input: the onset's first 5 ms for Attack, the level 0.3 s
// after the onset for Sustain.
TEST_F(PatchRenderDrive, TransientShapesTheOnsetAndTheDecayOfATone)
{
    const int onset = kRate / 10;
    const Stereo in = both(decayingTone(onset));
    const Stereo plain = render(in, "");
    ASSERT_EQ(plain.left.size(), in.left.size());
    struct Case
    {
        const char* set;
        int from, to; // after the onset, in samples
        bool louder;
    };
    const int ms5 = kRate / 200;
    const int at300 = int(0.3 * kRate);
    const Case cases[] = {
        {"Fx.Attack=100", 0, ms5, true},
        {"Fx.Attack=-100", 0, ms5, false},
        {"Fx.Sustain=100", at300 - ms5, at300 + ms5, true},
        {"Fx.Sustain=-100", at300 - ms5, at300 + ms5, false},
    };
    for (const Case& c : cases) {
        const Stereo out = render(in, "Transient", "", {c.set});
        ASSERT_EQ(out.left.size(), in.left.size()) << c.set;
        const double ratio =
            rms(out.left, onset + c.from, onset + c.to) / rms(plain.left, onset + c.from, onset + c.to);
        if (c.louder)
            EXPECT_GT(ratio, 1.1) << c.set;
        else
            EXPECT_LT(ratio, 0.9) << c.set;
    }
}

TEST_F(PatchRenderDrive, DiodeClipLevelSoloAndWide)
{
    const Stereo in = both(sine(300.0f, 0.4f));
    const Stereo plain = render(in, "");
    ASSERT_EQ(plain.left.size(), in.left.size());

    // Solo off, Level at its lowest: the render without it, bit for bit.
    const Stereo lowest = render(in, "DiodeClip", "<Level>0</Level>");
    EXPECT_EQ(lowest.left, plain.left);
    EXPECT_EQ(lowest.right, plain.right);

    // Solo on, Level at its lowest: silence.
    const Stereo silent = render(in, "DiodeClip", "<Solo>1</Solo><Level>0</Level>");
    for (const std::vector<float>* channel : {&silent.left, &silent.right})
        for (float v : *channel)
            ASSERT_EQ(v, 0.0f);

    // The default Level is 2.5 times a Level of 1 (10 v^2 at v^2 = 0.1).
    const Stereo atDefault = render(in, "DiodeClip", "<Solo>1</Solo>");
    const Stereo atOne = render(in, "DiodeClip", "<Solo>1</Solo><Level>0.31622777</Level>");
    ASSERT_GT(rms(atOne.left, 0, kRate), 1e-3);
    for (size_t i = 0; i < atOne.left.size(); ++i)
        ASSERT_NEAR(atDefault.left[i], 2.5f * atOne.left[i], 1e-5f) << i;

    // Solo and Wide with the same signal on both inputs: the right output
    // is exactly the negated left.
    const Stereo wide = render(in, "DiodeClip", "<Solo>1</Solo><Wide>1</Wide>");
    ASSERT_GT(rms(wide.left, 0, kRate), 1e-3);
    for (size_t i = 0; i < wide.left.size(); ++i)
        ASSERT_EQ(wide.right[i], -wide.left[i]) << i;
}

TEST_F(PatchRenderDrive, DistortionAtMixZeroRendersWhatThePatchWithoutItRenders)
{
    Stereo in = both(sine(220.0f, 0.6f));
    in.right = sine(330.0f, 0.3f);
    const Stereo plain = render(in, "");
    for (const char* stored : {"<Mix>0</Mix>", "<Mix>0</Mix><Stereo>1</Stereo><Mode>Wrap</Mode><Bias>1</Bias>"}) {
        const Stereo out = render(in, "Distortion", stored);
        EXPECT_EQ(out.left, plain.left) << stored;
        EXPECT_EQ(out.right, plain.right) << stored;
    }
    // Wet, it changes the sound.
    const Stereo wet = render(in, "Distortion");
    EXPECT_NE(wet.left, plain.left);
}

// Output +20 dB against 0 dB at the same drive, once the output gain has
// glided there.
TEST_F(PatchRenderDrive, TubeDriveOutputPlusTwentyDecibelsScalesByNinePointNineSeven)
{
    const Stereo in = both(sine(440.0f, 0.05f));
    for (const char* drive : {"Fx.Drive=0", "Fx.Drive=50"}) {
        const Stereo loud = render(in, "TubeDrive", "", {drive, "Fx.Output=20"});
        const Stereo plain = render(in, "TubeDrive", "", {drive, "Fx.Output=0"});
        ASSERT_EQ(loud.left.size(), plain.left.size());
        const double ratio = rms(loud.left, kRate / 2, kRate) / rms(plain.left, kRate / 2, kRate);
        EXPECT_NEAR(ratio, 9.97, 9.97 * 0.005) << drive;
    }
}

} // namespace
