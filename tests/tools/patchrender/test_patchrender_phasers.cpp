// The modulation effects rendered by the tool after an "AudioInput" part,
// from an input file: what each does to it shows in the output.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using patchrender_test::writeBytes;

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

class PatchRenderPhasers : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string file(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // Renders the input (the same on both channels) through "AudioInput"
    // and `parts`; answers the output's channel `channel`.
    std::vector<float> render(const std::vector<float>& input, const std::string& parts,
                              std::vector<std::string> arguments, int channel = 0)
    {
        std::vector<float> interleaved;
        for (float v : input) {
            interleaved.push_back(v);
            interleaved.push_back(v);
        }
        EXPECT_TRUE(writeFloatWav(file("in.wav"), kRate, 2, interleaved));
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")),
                               "<T8Patch Version=\"1.0\"><T8Part Type=\"AudioInput\" Name=\"In\"/>" + parts +
                                   "</T8Patch>"));
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--out", file("out.wav"), "--in",
                                        file("in.wav"), "--rate", std::to_string(kRate)};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        int rate = 0, channels = 0;
        std::vector<float> out;
        if (!readFloatWav(file("out.wav"), rate, channels, out) || channels < 2)
            return {};
        std::vector<float> one;
        for (size_t at = size_t(channel); at < out.size(); at += size_t(channels))
            one.push_back(out[at]);
        return one;
    }

    QTemporaryDir dir;
};

std::complex<double> bin(const std::vector<float>& x, int from, int count, double hz)
{
    std::complex<double> sum;
    for (int i = 0; i < count; ++i)
        sum += double(x[size_t(from + i)]) * std::polar(1.0, -2.0 * kPi * hz * (from + i) / kRate);
    return sum;
}

double toneLevel(const std::vector<float>& x, int from, int count, double hz)
{
    return 2.0 * std::abs(bin(x, from, count, hz)) / count;
}

std::vector<float> sine(int frames, double hz, float level)
{
    std::vector<float> x(static_cast<size_t>(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = level * float(std::sin(2.0 * kPi * hz * i / kRate));
    return x;
}

} // namespace

// White noise through the Phaser at full depth: the notch, found as the
// deepest point of output over input in each 50 ms, moves between about
// 100 Hz and above 10 kHz over the render.
TEST_F(PatchRenderPhasers, PhaserSweepsItsNotchThroughNoise)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> noise(size_t(kRate) * 2);
    for (float& v : noise)
        v = sample(random);
    const std::vector<float> out =
        render(noise, "<T8Part Type=\"Phaser\" Name=\"Fx\"/>",
               {"--set", "Fx.Depth=1", "--set", "Fx.Feedback=0", "--set", "Fx.Poles=0", "--set", "Fx.Mix=0.5"});
    ASSERT_EQ(out.size(), noise.size());
    const int window = kRate / 20;
    double lowest = 1e9, highest = 0.0;
    for (int from = kRate / 10; from + window <= int(out.size()); from += window) {
        double deepest = 1e9, notch = 0.0;
        for (double hz = 80.0; hz < 20000.0; hz *= 1.06) {
            double ratio = 0.0;
            for (int k = -1; k <= 1; ++k) {
                const double f = hz + k * 20.0;
                ratio += std::abs(bin(out, from, window, f)) / std::max(1e-9, std::abs(bin(noise, from, window, f)));
            }
            if (ratio < deepest) {
                deepest = ratio;
                notch = hz;
            }
        }
        lowest = std::min(lowest, notch);
        highest = std::max(highest, notch);
    }
    EXPECT_LT(lowest, 250.0);
    EXPECT_GT(highest, 10000.0);
}

// A 1 kHz sine through the FrequencyShifter moved up by 100 Hz comes out at
// 1,100 Hz; nothing is left at 1 kHz or at the mirror.
TEST_F(PatchRenderPhasers, FrequencyShifterMovesASine)
{
    const std::vector<float> in = sine(kRate, 1000.0, 0.25f);
    for (int channel : {0, 1}) {
        const std::vector<float> out =
            render(in, "<T8Part Type=\"FrequencyShifter\" Name=\"Fx\"/>", {"--set", "Fx.Freq=0.6666667"}, // 100 Hz: 0.01 Hz x 10^(6 v)
                   channel);
        ASSERT_EQ(out.size(), in.size());
        const int from = kRate / 2, count = kRate / 2;
        EXPECT_NEAR(toneLevel(out, from, count, 1100.0), 0.25, 0.015) << channel;
        EXPECT_LT(toneLevel(out, from, count, 1000.0), 0.25e-3) << channel;
        EXPECT_LT(toneLevel(out, from, count, 900.0), 0.25e-3) << channel;
    }
}

// The other modulation effects render from the input as well: a 3 kHz tone
// comes out changed, finite and at a sane level.
TEST_F(PatchRenderPhasers, VintagePhaserAndRotarySpeakerRenderTheInput)
{
    const std::vector<float> in = sine(kRate, 3000.0, 0.25f);
    for (const char* type : {"VintagePhaser", "RotarySpeaker"}) {
        const std::vector<float> out =
            render(in, std::string("<T8Part Type=\"") + type + "\" Name=\"Fx\"/>", {"--block", "333"});
        ASSERT_EQ(out.size(), in.size()) << type;
        double change = 0.0, level = 0.0;
        for (size_t i = size_t(kRate) / 2; i < in.size(); ++i) {
            ASSERT_TRUE(std::isfinite(out[i])) << type;
            change = std::max(change, double(std::fabs(out[i] - in[i])));
            level = std::max(level, double(std::fabs(out[i])));
        }
        EXPECT_GT(change, 0.01) << type;
        EXPECT_LT(level, 2.0) << type;
    }
}

// ConvolutionLeslie finds its impulses from the working folder: where there
// is no such file the patch renders what it renders without the module; in
// the generated content folder a tone comes out with the rotating horn's
// response added, its level moving as the series turns.
TEST_F(PatchRenderPhasers, ConvolutionLeslieRendersFromItsWorkingFolder)
{
    const std::vector<float> in = sine(kRate, 2000.0, 0.25f);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path().toStdString());
    const std::vector<float> without = render(in, "", {});
    const std::vector<float> noFile = render(in, "<T8Part Type=\"ConvolutionLeslie\" Name=\"Fx\"/>", {});
    std::filesystem::current_path(ZOKA_CONTENT_FOLDER);
    const std::vector<float> horn = render(in, "<T8Part Type=\"ConvolutionLeslie\" Name=\"Fx\"/>", {});
    std::filesystem::current_path(previous);
    ASSERT_EQ(without.size(), in.size());
    EXPECT_EQ(noFile, without);
    ASSERT_EQ(horn.size(), in.size());
    // The added part, in 10 ms pieces: present, and rising and falling.
    double lowest = 1e9, highest = 0.0;
    for (int at = kRate / 10; at + kRate / 100 <= kRate; at += kRate / 100) {
        double sum = 0.0;
        for (int i = at; i < at + kRate / 100; ++i)
            sum += double(horn[size_t(i)] - without[size_t(i)]) * double(horn[size_t(i)] - without[size_t(i)]);
        const double level = std::sqrt(sum / (kRate / 100));
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    EXPECT_GT(highest, 0.005);
    EXPECT_GT(highest, 2.0 * lowest);
}
