// The chorus and flanger modules rendered by the tool after the host input:
// a click train shows the chorus's sweeping delay, noise the flanger's
// moving notches, and a dry mix leaves the input as it was.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace {

using patchrender_test::writeBytes;

constexpr int kRate = 44100;

class PatchRenderModulation : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string file(const std::string& name) const
    {
        return dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // Renders the stereo input through "AudioInput" and then `effect` (none
    // when empty) with its stored values `values` (XML elements); answers
    // the interleaved output.
    std::vector<float> render(const std::string& effect, const std::string& values, const std::vector<float>& in)
    {
        std::string parts = "<T8Part Type=\"AudioInput\" Name=\"In\"/>";
        if (!effect.empty())
            parts += "<T8Part Type=\"" + effect + "\" Name=\"Fx\">" + values + "</T8Part>";
        const std::string name = effect.empty() ? "plain" : effect;
        EXPECT_TRUE(writeBytes(QString::fromStdString(file(name + ".xml")), "<T8Patch Version=\"1.0\">" + parts + "</T8Patch>"));
        EXPECT_TRUE(writeFloatWav(file("in.wav"), kRate, 2, in));
        std::vector<std::string> all = {"patchrender", file(name + ".xml"), "--in", file("in.wav"),
                                        "--out", file(name + ".wav"), "--rate", std::to_string(kRate)};
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        int rate = 0, channels = 0;
        std::vector<float> out;
        EXPECT_TRUE(readFloatWav(file(name + ".wav"), rate, channels, out));
        EXPECT_EQ(channels, 2);
        return out;
    }

    QTemporaryDir dir;
};

std::vector<float> noise(int frames, float level)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-level, level);
    std::vector<float> v(size_t(2 * frames));
    for (float& x : v)
        x = sample(random);
    return v;
}

// The left channel of an interleaved pair.
std::vector<float> leftOf(const std::vector<float>& interleaved)
{
    std::vector<float> left;
    for (size_t i = 0; i < interleaved.size(); i += 2)
        left.push_back(interleaved[i]);
    return left;
}

TEST_F(PatchRenderModulation, DryMixRendersWhatThePatchWithoutTheEffectRenders)
{
    const std::vector<float> in = noise(2 * kRate, 0.45f);
    const std::vector<float> plain = render("", "", in);
    for (const char* effect : {"Chorus", "Ensemble", "Flanger"}) {
        const std::vector<float> out = render(effect, "<Mix>0</Mix>", in);
        ASSERT_EQ(out.size(), plain.size()) << effect;
        float worst = 0.0f;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::fabs(out[i] - plain[i]));
        EXPECT_LE(worst, 1e-7f) << effect;
    }
}

TEST_F(PatchRenderModulation, ChorusDelaysAClickTrainBySixToSevenAndAHalfMillisecondsOnceASecond)
{
    const int every = 441;
    std::vector<float> in(size_t(2 * 3 * kRate), 0.0f);
    for (int i = 0; i < 3 * kRate; i += every)
        in[size_t(2 * i)] = in[size_t(2 * i + 1)] = 0.5f;
    const std::vector<float> out = leftOf(render("Chorus", "<Mix>1</Mix>", in));
    // Where each click's echo peaks, after the wet path's fade-in.
    std::vector<int> delays;
    for (int at = kRate / 4; at + every <= int(out.size()); at += every) {
        int peak = at;
        for (int i = at; i < at + every; ++i)
            if (std::fabs(out[size_t(i)]) > std::fabs(out[size_t(peak)]))
                peak = i;
        delays.push_back(peak - at);
    }
    const auto [lo, hi] = std::minmax_element(delays.begin(), delays.end());
    EXPECT_NEAR(*lo, 0.006 * kRate + 1, 2.0);
    EXPECT_NEAR(*hi, 0.0075 * kRate + 1, 2.0);
    // The middles of the runs of clicks delayed longest come a second apart.
    std::vector<double> longest;
    std::vector<int> run;
    for (size_t k = 0; k <= delays.size(); ++k) {
        const bool inRun = k < delays.size() && delays[k] >= *hi - 1;
        if (inRun && (run.empty() || int(k) - run.back() <= 5)) {
            run.push_back(int(k));
        } else if (!run.empty()) {
            longest.push_back(0.5 * (run.front() + run.back()));
            run.clear();
            if (inRun)
                run.push_back(int(k));
        }
    }
    ASSERT_GE(longest.size(), 2u);
    for (size_t p = 1; p < longest.size(); ++p)
        EXPECT_NEAR((longest[p] - longest[p - 1]) * every, kRate, 3 * every);
}

TEST_F(PatchRenderModulation, FlangerNotchesInNoiseMoveOncePerCycle)
{
    const std::vector<float> in = noise(3 * kRate, 0.4f);
    const std::vector<float> out = render("Flanger", "", in);
    const std::vector<float> x = leftOf(in);
    const std::vector<float> y = leftOf(out);
    // The deepest dip of the output's spectrum against the input's between
    // two frequencies, over n frames around a moment: 23 ms where the notch
    // sits high, 93 ms (enough cycles to resolve it) where it sits low.
    auto notchAt = [&](double second, double low, double high) {
        const int n = low < 200.0 ? 4096 : 1024;
        const int from = int(second * kRate) - n / 2;
        double deepest = 1e9, at = 0.0;
        for (double hz = low; hz <= high; hz += 2.0) {
            std::complex<double> sx, sy;
            for (int i = 0; i < n; ++i) {
                const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
                const std::complex<double> e = std::polar(w, -2.0 * M_PI * hz * i / kRate);
                sx += double(x[size_t(from + i)]) * e;
                sy += double(y[size_t(from + i)]) * e;
            }
            const double gain = std::abs(sy) / std::abs(sx);
            if (gain < deepest) {
                deepest = gain;
                at = hz;
            }
        }
        return at;
    };
    // Delay alone (0.75 ms) at each whole second: the first notch at 667 Hz
    // and none below it. Delay + Depth (3.75 ms) half a second later: the
    // first at 133 Hz (the next ones at 400 and 667 Hz).
    for (double second : {1.0, 2.0}) {
        EXPECT_NEAR(notchAt(second, 100.0, 800.0), 667.0, 70.0) << second;
        EXPECT_NEAR(notchAt(second + 0.5, 100.0, 250.0), 133.0, 14.0) << second + 0.5;
        EXPECT_NEAR(notchAt(second + 0.5, 300.0, 500.0), 400.0, 40.0) << second + 0.5;
    }
}

} // namespace
