// The small reverbs rendered by the tool behind the host input: a drum loop
// through each leaves a tail that stops once its input has, and a snare
// through the gated reverb comes out as a burst that is cut off.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using patchrender_test::writeBytes;

constexpr int kRate = 44100;

// A snare: a short tone and noise, both decaying.
void addSnare(std::vector<float>& stereo, int at, std::mt19937& random)
{
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < kRate / 4 && at + i < int(stereo.size() / 2); ++i) {
        const float t = float(i) / kRate;
        const float v = 0.4f * std::exp(-t / 0.05f) * (0.6f * u(random) + 0.4f * std::sin(2.0f * float(M_PI) * 190.0f * t));
        stereo[size_t(2 * (at + i))] += v;
        stereo[size_t(2 * (at + i) + 1)] += v;
    }
}

// A kick: a falling tone.
void addKick(std::vector<float>& stereo, int at)
{
    float phase = 0.0f;
    for (int i = 0; i < kRate / 3 && at + i < int(stereo.size() / 2); ++i) {
        const float t = float(i) / kRate;
        phase += 2.0f * float(M_PI) * (50.0f + 100.0f * std::exp(-t / 0.03f)) / kRate;
        const float v = 0.6f * std::exp(-t / 0.12f) * std::sin(phase);
        stereo[size_t(2 * (at + i))] += v;
        stereo[size_t(2 * (at + i) + 1)] += v;
    }
}

class PatchRenderSmallReverbs : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string file(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // Renders `in` (stereo) through the host input and `type`; answers the
    // left channel.
    std::vector<float> renderThrough(const char* type, const std::vector<float>& in, std::vector<std::string> sets)
    {
        EXPECT_TRUE(writeFloatWav(file("in.wav"), kRate, 2, in));
        const std::string parts =
            std::string("<T8Part Type=\"AudioInput\" Name=\"In\"/><T8Part Type=\"") + type + "\" Name=\"Fx\"/>";
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")), "<T8Patch Version=\"1.0\">" + parts + "</T8Patch>"));
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--out", file("out.wav"), "--in", file("in.wav"),
                                        "--block", "512"};
        for (const std::string& s : sets) {
            all.push_back("--set-text");
            all.push_back(s);
        }
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        int rate = 0, channels = 0;
        std::vector<float> interleaved;
        EXPECT_TRUE(readFloatWav(file("out.wav"), rate, channels, interleaved));
        std::vector<float> left;
        for (size_t at = 0; channels > 0 && at < interleaved.size(); at += size_t(channels))
            left.push_back(interleaved[at]);
        return left;
    }

    QTemporaryDir dir;
};

float peakOf(const std::vector<float>& x, size_t from, size_t to)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

TEST_F(PatchRenderSmallReverbs, ADrumLoopLeavesATailThatStops)
{
    // Two bars at 120 BPM, then silence.
    const int loop = 4 * kRate;
    std::vector<float> in(size_t(2 * (loop + 12 * kRate)), 0.0f);
    std::mt19937 random(7);
    for (int beat = 0; beat < 8; ++beat) {
        if (beat % 2 == 0)
            addKick(in, beat * kRate / 2);
        else
            addSnare(in, beat * kRate / 2, random);
    }
    struct Row
    {
        const char* type;
        std::vector<std::string> sets;
    };
    // The gated shape is cut off before the last hit has died away; the
    // reverse one swells on after it.
    const Row rows[] = {{"EconomyReverb", {"Fx.Mix=100"}},
                        {"SpringReverb", {"Fx.Mix=100"}},
                        {"NonLinearReverb", {"Fx.Mix=100", "Fx.Shape=Reverse"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const std::vector<float> out = renderThrough(row.type, in, row.sets);
        ASSERT_EQ(out.size(), in.size() / 2);
        // The reverb sounds half a second after the last hit (wet only).
        EXPECT_GT(peakOf(out, size_t(loop), size_t(loop + kRate / 10)), 1e-4f);
        // And stops: the last two seconds are silent.
        EXPECT_LT(peakOf(out, out.size() - size_t(2 * kRate), out.size()), 1e-6f);
    }
}

TEST_F(PatchRenderSmallReverbs, ASnareThroughTheGatedReverbIsCutOff)
{
    std::vector<float> in(size_t(2 * 2 * kRate), 0.0f);
    std::mt19937 random(3);
    addSnare(in, kRate / 10, random);
    const std::vector<float> out = renderThrough("NonLinearReverb", in, {"Fx.Mix=100", "Fx.Shape=Gated"});
    const float burst = peakOf(out, 0, size_t(kRate / 2));
    ASSERT_GT(burst, 1e-3f);
    // Dense while it lasts (a gate of about 0.35 s at the default 250 ms;
    // a Time set here would mute the wet path for a while), then gone.
    const size_t start = size_t(kRate / 10);
    EXPECT_GT(peakOf(out, start + size_t(kRate / 10), start + size_t(kRate / 5)), 0.1f * burst);
    EXPECT_LT(20.0 * std::log10(peakOf(out, start + size_t(kRate * 6 / 10), out.size()) / burst), -60.0);
}

} // namespace
