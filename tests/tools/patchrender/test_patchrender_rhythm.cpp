// The rhythmic effects rendered by the tool after an audio input part fed by
// --in, with the tool's transport running at 120 BPM: a drum loop of a hit
// on every sixteenth goes in, and the gate's pattern is heard in what comes
// out.
#include "engine/modules/EngineModules.h"
#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kSixteenth = kRate * 0.125; // frames at 120 BPM

class PatchRenderRhythm : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Nox::T8::registerEngineModules();
        // Two bars of a decaying noise hit on every sixteenth.
        std::vector<float> interleaved;
        unsigned noise = 1;
        for (int i = 0; i < 4 * kRate; ++i) {
            const double inStep = std::fmod(double(i), kSixteenth);
            noise = noise * 1664525u + 1013904223u;
            const float n = float(int(noise >> 16) - 32768) / 32768.0f;
            const float v = 0.5f * n * float(std::exp(-inStep / 1500.0)) + 0.05f * n;
            interleaved.push_back(v);
            interleaved.push_back(v);
        }
        ASSERT_TRUE(writeFloatWav(file("loop.wav"), kRate, 2, interleaved));
    }

    std::string file(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // The left output of the loop through `type`, set by --set-text.
    std::vector<float> render(const std::string& type, const std::vector<std::string>& sets)
    {
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"AudioInput\" Name=\"In\"/><T8Part Type=\"" +
                                type + "\" Name=\"Fx\"/></T8Patch>";
        QFile patch(QString::fromStdString(file("patch.xml")));
        EXPECT_TRUE(patch.open(QIODevice::WriteOnly));
        patch.write(xml.data(), qint64(xml.size()));
        patch.close();
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--in", file("loop.wav"), "--out",
                                        file("out.wav"), "--rate", std::to_string(kRate), "--tempo", "120",
                                        "--seconds", "4"};
        for (const std::string& set : sets) {
            all.push_back("--set-text");
            all.push_back(set);
        }
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        EXPECT_EQ(patchrenderMain(int(argv.size()), argv.data()), 0);
        int rate = 0, channels = 0;
        std::vector<float> samples;
        EXPECT_TRUE(readFloatWav(file("out.wav"), rate, channels, samples));
        std::vector<float> left;
        for (size_t i = 0; channels == 2 && i + 1 < samples.size(); i += 2)
            left.push_back(samples[i]);
        return left;
    }

    QTemporaryDir dir;
};

// Mean square over the middle of sixteenth k.
double sixteenthEnergy(const std::vector<float>& x, int k)
{
    const size_t from = size_t(std::ceil((k + 0.3) * kSixteenth));
    const size_t to = std::min(x.size(), size_t((k + 0.45) * kSixteenth));
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return to > from ? sum / double(to - from) : 0.0;
}

} // namespace

TEST_F(PatchRenderRhythm, TranceGateOffbeatsSilenceEveryOtherSixteenth)
{
    const std::vector<float> out = render("TranceGate", {"Fx.Pattern=Offbeats", "Fx.FilterMode=Off"});
    ASSERT_GE(out.size(), size_t(32 * kSixteenth));
    for (int k = 2; k < 30; k += 2) {
        const double even = sixteenthEnergy(out, k), odd = sixteenthEnergy(out, k + 1);
        EXPECT_GT(odd, 1e-3) << "sixteenth " << k + 1;
        EXPECT_LT(even, 1e-4 * odd) << "sixteenth " << k;
    }
}

TEST_F(PatchRenderRhythm, BeatCutterRepeatsSlicesOnTheSixteenthGrid)
{
    // Every sixteenth of the loop gets a level of its own, so a repeat shows
    // as a sixteenth at the level of the one before it.
    std::vector<float> interleaved;
    for (int i = 0; i < 4 * kRate; ++i) {
        const int k = int(i / kSixteenth);
        const float v = 0.1f * float(1 + k % 8) * std::sin(2.0f * float(M_PI) * 500.0f * float(i) / float(kRate));
        interleaved.push_back(v);
        interleaved.push_back(v);
    }
    ASSERT_TRUE(writeFloatWav(file("loop.wav"), kRate, 2, interleaved));
    const std::vector<float> out = render("BeatCutter", {"Fx.Repeat=100", "Fx.GateTime=100"});
    ASSERT_GE(out.size(), size_t(32 * kSixteenth));
    int repeats = 0;
    for (int k = 2; k < 30; ++k) {
        const double level = std::sqrt(2.0 * sixteenthEnergy(out, k)) / 0.1;
        const int own = 1 + k % 8, before = 1 + (k + 7) % 8;
        EXPECT_TRUE(std::fabs(level - own) < 0.15 || std::fabs(level - before) < 0.15)
            << "sixteenth " << k << ": level " << level;
        repeats += std::fabs(level - before) < 0.15;
    }
    EXPECT_GE(repeats, 12);
}

TEST_F(PatchRenderRhythm, SlicerABCDotRendersTheSilentQuarters)
{
    const std::vector<float> out = render("Slicer", {"Fx.Pattern=ABC.", "Fx.StepLength=1/16"});
    ASSERT_GE(out.size(), size_t(32 * kSixteenth));
    // Steps 6 and 7 of every beat: its last sixteenth, in the middle.
    for (int k = 4; k < 30; ++k) {
        const double e = sixteenthEnergy(out, k);
        if (k % 4 == 3) {
            EXPECT_LT(e, 1e-10) << "sixteenth " << k;
        } else {
            EXPECT_GT(e, 1e-4) << "sixteenth " << k;
        }
    }
}

TEST_F(PatchRenderRhythm, StutterRepeatsTheFirstStepOfEverySixteenth)
{
    // A loop whose level rises through every sixteenth: repeated first
    // steps keep each sixteenth at its first fifth's level.
    std::vector<float> interleaved;
    for (int i = 0; i < 4 * kRate; ++i) {
        const double inStep = std::fmod(double(i), kSixteenth) / kSixteenth;
        const float v = float(0.1 + 0.8 * inStep) * std::sin(2.0f * float(M_PI) * 2000.0f * float(i) / float(kRate));
        interleaved.push_back(v);
        interleaved.push_back(v);
    }
    ASSERT_TRUE(writeFloatWav(file("loop.wav"), kRate, 2, interleaved));
    const std::vector<float> out = render("Stutter", {});
    ASSERT_GE(out.size(), size_t(32 * kSixteenth));
    for (int k = 2; k < 30; ++k) {
        // The input's level in the middle of a sixteenth is 0.5; its first
        // fifth is at most 0.26.
        const double level = std::sqrt(2.0 * sixteenthEnergy(out, k));
        EXPECT_LT(level, 0.3) << "sixteenth " << k;
        EXPECT_GT(level, 0.05) << "sixteenth " << k;
    }
}

TEST_F(PatchRenderRhythm, HalfTimePlaysHalfSpeedBarsRestartingOnTheBarLine)
{
    // A click on every beat: each bar brings beats 0 and 2 only.
    std::vector<float> interleaved(size_t(2 * 4 * kRate), 0.0f);
    for (int b = 0; b < 8; ++b)
        interleaved[size_t(2 * b * kRate / 2)] = interleaved[size_t(2 * b * kRate / 2 + 1)] = 1.0f;
    ASSERT_TRUE(writeFloatWav(file("loop.wav"), kRate, 2, interleaved));
    const std::vector<float> out = render("HalfTime", {"Fx.On=1", "Fx.Mode=2", "Fx.LoopLength=1 Bar"});
    ASSERT_GE(out.size(), size_t(4 * kRate));
    std::vector<int> clicks;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::fabs(out[i]) > 0.3f && (clicks.empty() || int(i) - clicks.back() > 1000))
            clicks.push_back(int(i));
    const std::vector<int> beats = {0, 2, 4, 6};
    ASSERT_EQ(clicks.size(), beats.size());
    for (size_t k = 0; k < beats.size(); ++k)
        EXPECT_NEAR(clicks[k], beats[k] * kRate / 2, 3) << "click " << k;
}
