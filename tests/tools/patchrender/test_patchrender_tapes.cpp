// The tape echo and the filtered-tap delay rendered by the tool after the
// audio input, at 120 BPM: a click's echoes come back where they should.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

class PatchRenderTapes : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string file(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // The part after "AudioInput", the input as a stereo file with `left`
    // on the left channel; answers the rendered left and right channels.
    bool render(const std::string& part, const std::vector<float>& left, std::vector<std::string> arguments,
                std::vector<float> out[2])
    {
        // The input file is stereo with a silent right channel, so a sample at index i of left
        // lands at index 2i of the interleaved data.
        std::vector<float> interleaved;
        for (float x : left) {
            interleaved.push_back(x);
            interleaved.push_back(0.0f);
        }
        if (!writeFloatWav(file("in.wav"), kRate, 2, interleaved))
            return false;
        if (!patchrender_test::writeBytes(dir.filePath("patch.xml"), "<T8Patch Version=\"1.0\"><T8Part Type=\"AudioInput\" "
                                                                     "Name=\"In\"/>" + part + "</T8Patch>"))
            return false;
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--out", file("out.wav"), "--in",
                                        file("in.wav"), "--rate", "44100", "--tempo", "120"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // argv borrows pointers into the strings of all, so it is filled only after the extra
        // arguments are in; a later insertion could move the strings and leave the pointers
        // dangling.
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        if (patchrenderMain(int(argv.size()), argv.data()) != 0)
            return false;
        int rate = 0, channels = 0;
        std::vector<float> rendered;
        if (!readFloatWav(file("out.wav"), rate, channels, rendered) || channels < 2)
            return false;
        // Steps one whole frame at a time and keeps its first two channels. The samples are
        // appended, so the caller must pass empty vectors.
        for (size_t at = 0; at + 1 < rendered.size(); at += size_t(channels)) {
            out[0].push_back(rendered[at]);
            out[1].push_back(rendered[at + 1]);
        }
        return true;
    }

    QTemporaryDir dir;
};

// Index of the largest magnitude in the half-open range from..to. The strict comparison keeps the
// earliest of equal peaks, and the caller must keep the range inside x.
int peakAt(const std::vector<float>& x, int from, int to)
{
    int at = from;
    for (int i = from; i < to; ++i)
        if (std::fabs(x[size_t(i)]) > std::fabs(x[size_t(at)]))
            at = i;
    return at;
}

// Share of an echo's energy in its sample-to-sample differences: falls as
// the echo loses its highs.
double brightness(const std::vector<float>& x, int centre)
{
    // The loop covers 800 samples and also reads the one before, so centre must be at least 401
    // and lie 400 or more samples before the end. Both sums scale with the square of the level, so
    // the ratio compares echoes of different loudness.
    double energy = 0.0, edges = 0.0;
    for (int i = centre - 400; i < centre + 400; ++i) {
        energy += double(x[size_t(i)]) * x[size_t(i)];
        const double d = double(x[size_t(i)]) - x[size_t(i - 1)];
        edges += d * d;
    }
    return edges / energy;
}

} // namespace

TEST_F(PatchRenderTapes, TapeDelayClickRepeatsEveryQuarterSecondDarkerEachTime)
{
    const int click = 100;
    std::vector<float> in(size_t(2 * kRate), 0.0f);
    in[size_t(click)] = 0.9f;
    std::vector<float> out[2];
    ASSERT_TRUE(render("<T8Part Type=\"TapeDelay\" Name=\"Tape\"/>", in, {"--bars", "1"}, out));
    ASSERT_GE(out[0].size(), size_t(2 * kRate));
    // 0.001 + 3.999 x 0.0625 gives 0.2509 s, about 11066 samples at 44.1 kHz.
    const float echo = (0.001f + 3.999f * 0.0625f) * kRate;
    int last = click;
    // Start values above anything measured, so the first echo passes both falling comparisons and
    // sets the mark for the second.
    double lastBrightness = 1e9;
    float lastLevel = 1e9f;
    for (int n = 1; n <= 5; ++n) {
        // Each search is centred one echo time after the peak found last, so small offsets do not
        // add up over five echoes. The window of 300 samples either side (6.8 ms) is wider than
        // the 1 ms allowed below, so a misplaced echo is still found and reported.
        const int at = peakAt(out[0], last + int(echo) - 300, last + int(echo) + 300);
        EXPECT_NEAR(float(at - last) / kRate, 0.251f, 0.001f) << "echo " << n;
        const double b = brightness(out[0], at);
        EXPECT_LT(b, lastBrightness) << "echo " << n << " is not darker";
        EXPECT_LT(std::fabs(out[0][size_t(at)]), lastLevel) << "echo " << n << " is not weaker";
        EXPECT_GT(std::fabs(out[0][size_t(at)]), 0.002f) << "echo " << n;
        lastBrightness = b;
        lastLevel = std::fabs(out[0][size_t(at)]);
        last = at;
    }
}

TEST_F(PatchRenderTapes, FilterTapDelayClickSoundsAtEveryTap)
{
    // A faint lead-in keeps the input from reading as silence, so the
    // memory's fade-in after prepare is over when the click comes.
    const int click = kRate / 2;
    std::vector<float> in(size_t(2 * kRate), 0.0f);
    for (int i = 0; i < click - 50; ++i)
        in[size_t(i)] = i % 2 ? 1e-4f : -1e-4f;
    in[size_t(click)] = 0.9f;
    std::vector<std::string> arguments = {"--bars", "1", "--set", "Taps.Feedback=0"};
    for (int tap = 1; tap <= 8; ++tap) {
        arguments.push_back("--set-text");
        arguments.push_back("Taps.Tap" + std::to_string(tap) + "Filter=Off");
    }
    std::vector<float> out[2];
    ASSERT_TRUE(render("<T8Part Type=\"FilterTapDelay\" Name=\"Taps\"/>", in, arguments, out));
    ASSERT_GE(out[0].size(), size_t(click + kRate + 100));
    // The magnitudes of both channels are added, so a tap is found on whichever side it sounds.
    std::vector<float> both(out[0].size());
    for (size_t i = 0; i < both.size(); ++i)
        both[i] = std::fabs(out[0][i]) + std::fabs(out[1][i]);
    // Multiples of an eighth of a second, 5512.5 samples, cut to whole samples: the third is
    // 16537.5 and becomes 16537. The peak must fall on exactly that sample.
    const int taps[] = {5512, 11025, 16537, 22050, 27562, 33075, 38587, 44100};
    for (int t : taps) {
        EXPECT_EQ(peakAt(both, click + t - 1000, click + t + 1000) - click, t);
        EXPECT_GT(both[size_t(click + t)], 0.3f) << "tap at " << t;
    }
}
