// The multi-tap, diffusing and granular delays rendered by the tool after
// the host input, at 120 BPM and 44.1 kHz: a click's five taps, a click's
// smeared echoes at the two tap times, and a sine an octave up.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

using patchrender_test::writeBytes;

// At the 120 BPM given to the tool a beat is 22050 frames at this rate, the unit behind the tap
// positions expected below.
constexpr int kRate = 44100;
// After the delays' input fade that follows prepare.
constexpr int kClickAt = kRate / 2;

// render takes a mono signal through files and the tool and splits the result into left and right.
// The tests then measure it with the free functions below, which count positions from kClickAt, so
// echo times do not depend on where the click sits.
class PatchRenderDelays : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string file(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // Renders `in` (stereo, both channels alike) through "AudioInput" and
    // the effect; answers the output's two channels.
    std::vector<float> render(const std::string& type, const std::vector<float>& in, std::vector<std::string> sets,
                              std::vector<float>* right)
    {
        std::vector<float> interleaved;
        for (float v : in) {
            interleaved.push_back(v);
            interleaved.push_back(v);
        }
        EXPECT_TRUE(writeFloatWav(file("in.wav"), kRate, 2, interleaved));
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")),
                               "<T8Patch Version=\"1.0\"><T8Part Type=\"AudioInput\" Name=\"In\"/><T8Part Type=\"" +
                                   type + "\" Name=\"Fx\"/></T8Patch>"));
        // The length is passed as seconds with six decimals, which is off by at most about 0.02
        // frames at 44.1 kHz. Each test gets back as many frames as it sent in.
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--in",    file("in.wav"),
                                        "--out",       file("out.wav"),   "--rate", std::to_string(kRate),
                                        "--tempo",     "120",             "--seconds",
                                        std::to_string(double(in.size()) / kRate)};
        for (const std::string& s : sets) {
            all.push_back("--set");
            all.push_back(s);
        }
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        int rate = 0, channels = 0;
        std::vector<float> out;
        EXPECT_TRUE(readFloatWav(file("out.wav"), rate, channels, out));
        std::vector<float> left;
        right->clear();
        // Steps by the file's channel count and takes the first two channels of each frame.
        for (size_t i = 0; i + 1 < out.size(); i += size_t(channels)) {
            left.push_back(out[i]);
            right->push_back(out[i + 1]);
        }
        return left;
    }

    QTemporaryDir dir;
};

std::vector<float> click(int frames)
{
    std::vector<float> x(size_t(frames), 0.0f);
    // The caller must ask for more than kClickAt frames, or this write falls outside the vector.
    x[kClickAt] = 1.0f;
    return x;
}

// Frames after the click of the separated peaks above `level`.
std::vector<int> peaksAfterClick(const std::vector<float>& x, float level)
{
    std::vector<int> found;
    // The first 100 frames are skipped so that the direct click is not counted as an echo.
    for (int i = kClickAt + 100; i < int(x.size()); ++i) {
        if (std::fabs(x[size_t(i)]) <= level)
            continue;
        // A sample less than 200 frames after the last kept peak belongs to that peak and replaces
        // it only if louder: with 11025 kept, a louder sample at 11030 moves the entry there,
        // while one at 11300 starts a new entry.
        if (!found.empty() && i - kClickAt - found.back() < 200) {
            if (std::fabs(x[size_t(i)]) > std::fabs(x[size_t(kClickAt + found.back())]))
                found.back() = i - kClickAt;
            continue;
        }
        found.push_back(i - kClickAt);
    }
    return found;
}

// The sharpest rise in a stretch: where a tap's echo arrives.
int sharpestStep(const std::vector<float>& x, int from, int to)
{
    // Each step is compared with the sample before it, hence the start at from + 1. Of equal steps
    // the earliest wins, and the answer is an index into x, not a distance from the click.
    int at = from + 1;
    for (int i = from + 1; i < to; ++i)
        if (std::fabs(x[size_t(i)] - x[size_t(i - 1)]) > std::fabs(x[size_t(at)] - x[size_t(at - 1)]))
            at = i;
    return at;
}

// Goertzel's recurrence measures a single frequency without a full transform. Divided by the frame
// count, a sine of amplitude A that fits the stretch in whole cycles gives A / 2.
float magnitude(const std::vector<float>& x, int from, int to, float hz)
{
    const double w = 2.0 * 3.141592653589793 * hz / kRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = from; i < to; ++i) {
        const double s = x[size_t(i)] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return float(std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / double(to - from));
}

} // namespace

TEST_F(PatchRenderDelays, AClickThroughMultiTapDelayGivesItsFiveTaps)
{
    std::vector<float> right;
    // The last tap is due 44100 frames after the click, so 50000 frames leave room for it.
    const std::vector<float> left = render("MultiTapDelay", click(kClickAt + 50000), {}, &right);
    ASSERT_EQ(left.size(), size_t(kClickAt + 50000));
    // The taps lie at 0.5, 0.75, 1.25, 1.5 and 2 beats, with 0.75 * 22050 = 16537.5 cut to 16537.
    // Three are heard on both sides, 27562 only left and 33075 only right, which makes five.
    EXPECT_EQ(peaksAfterClick(left, 0.05f), (std::vector<int>{11025, 16537, 27562, 44100}));
    EXPECT_EQ(peaksAfterClick(right, 0.05f), (std::vector<int>{11025, 16537, 33075, 44100}));
}

TEST_F(PatchRenderDelays, AClickThroughDiffuserDelayGivesSmearedEchoesAtTheTapTimes)
{
    std::vector<float> right;
    const std::vector<float> left = render("DiffuserDelay", click(kClickAt + 10000), {}, &right);
    // Smeared echoes have no single clear peak, so the steepest rise marks the arrival. Both
    // channels get the same click, yet the two sides must answer at different times.
    EXPECT_EQ(sharpestStep(left, kClickAt + 100, kClickAt + 10000) - kClickAt, 8550);
    EXPECT_EQ(sharpestStep(right, kClickAt + 100, kClickAt + 10000) - kClickAt, 7986);
}

TEST_F(PatchRenderDelays, ASineThroughGrainCloudAtPitchTwelveComesOutAnOctaveUp)
{
    std::vector<float> in(size_t(3 * kRate));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * float(i) / kRate);
    std::vector<float> right;
    const std::vector<float> left = render("GrainCloud", in, {"Fx.Pitch=1"}, &right);
    ASSERT_EQ(left.size(), in.size());
    // The first second is left out. The remaining two hold whole cycles of both 1000 and 2000 Hz,
    // so neither tone leaks into the other's measurement; the 0.05 below stands for an amplitude
    // of 0.1 against the input's 0.5.
    const float octave = magnitude(left, kRate, 3 * kRate, 2000.0f);
    EXPECT_GT(octave, 0.05f);
    EXPECT_GT(octave, 4.0f * magnitude(left, kRate, 3 * kRate, 1000.0f));
}
