// The reverbs rendered by the tool after the host input: a drum loop leaves
// a tail that decays and then falls silent, and an impulse through the
// "Booth" reflections comes out at their times.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using patchrender_test::writeBytes;

constexpr int kRate = 44100;

class PatchRenderReverbs : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    std::string file(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // `in` (stereo, interleaved) through "AudioInput" and `type`; answers
    // the two channels written.
    std::vector<float> render(const char* type, const std::vector<float>& in, std::vector<std::string> sets, std::vector<float>* right)
    {
        EXPECT_TRUE(writeBytes(QString::fromStdString(file("patch.xml")),
                               std::string("<T8Patch Version=\"1.0\"><T8Part Type=\"AudioInput\" Name=\"In\"/><T8Part Type=\"") +
                                   type + "\" Name=\"Fx\"/></T8Patch>"));
        EXPECT_TRUE(writeFloatWav(file("in.wav"), kRate, 2, in));
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--in",  file("in.wav"),
                                        "--out",       file("out.wav"),   "--block", "512"};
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
        // Five channels for the surround reverb; its first two are left and right.
        EXPECT_GE(channels, 2);
        std::vector<float> left;
        right->clear();
        for (size_t at = 0; channels >= 2 && at + 1 < interleaved.size(); at += size_t(channels)) {
            left.push_back(interleaved[at]);
            right->push_back(interleaved[at + 1]);
        }
        return left;
    }

    QTemporaryDir dir;
};

// Two seconds of a kick and snare loop, then silence.
std::vector<float> drumLoop(int seconds)
{
    std::vector<float> in(size_t(2 * seconds * kRate), 0.0f);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int beat = 0; beat < 4; ++beat) {
        const int start = beat * kRate / 2;
        for (int i = 0; i < kRate / 5; ++i) {
            const float decay = std::exp(-float(i) / (0.04f * kRate));
            const float kick = 0.6f * std::sin(2.0f * float(M_PI) * 60.0f * float(i) / kRate) * decay;
            const float snare = beat % 2 ? 0.3f * noise(random) * decay : 0.0f;
            in[size_t(2 * (start + i))] += kick + snare;
            in[size_t(2 * (start + i) + 1)] += kick - snare;
        }
    }
    return in;
}

double rms(const std::vector<float>& x, double from, double to)
{
    double sum = 0.0;
    const size_t a = size_t(from * kRate), b = std::min(x.size(), size_t(to * kRate));
    for (size_t i = a; i < b; ++i)
        sum += double(x[i]) * x[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

} // namespace

TEST_F(PatchRenderReverbs, ADrumLoopLeavesATailThatDecaysThenFallsSilent)
{
    for (const char* type : {"StereoReverb", "SurroundReverb"}) {
        SCOPED_TRACE(type);
        std::vector<float> right;
        const std::vector<float> left = render(type, drumLoop(16), {}, &right);
        ASSERT_EQ(left.size(), size_t(16 * kRate));
        // The loop ends at 2.2 s.
        const double first = rms(left, 2.5, 3.0), later = rms(left, 3.5, 4.0), last = rms(left, 4.5, 5.0);
        EXPECT_GT(first, 1e-3);
        EXPECT_LT(later, first);
        EXPECT_LT(last, later);
        for (size_t i = size_t(15 * kRate); i < left.size(); ++i) {
            ASSERT_LT(std::fabs(left[i]), 1e-6f) << i;
            ASSERT_LT(std::fabs(right[i]), 1e-6f) << i;
        }
    }
}

TEST_F(PatchRenderReverbs, AnImpulseComesBackAtTheBoothReflections)
{
    // A faint noise before the click keeps the module rendering, so the
    // settings have glided to their values when it comes.
    const int click = kRate;
    std::vector<float> in(size_t(2 * (click + kRate / 2)), 0.0f);
    std::mt19937 random(4);
    std::uniform_real_distribution<float> faint(-1e-4f, 1e-4f);
    for (int i = 0; i < 2 * click; ++i)
        in[size_t(i)] = faint(random);
    in[size_t(2 * click)] = in[size_t(2 * click + 1)] = 1.0f;
    std::vector<float> right;
    const std::vector<float> left = render("StereoReverb", in, {"Fx.ERType=Booth", "Fx.ERGain=0", "Fx.Mix=100"}, &right);
    auto firstAbove = [](const std::vector<float>& x, float level) {
        for (size_t i = 0; i < x.size(); ++i)
            if (std::fabs(x[i]) > level)
                return int(i);
        return -1;
    };
    EXPECT_EQ(firstAbove(left, 0.01f), click + 514);
    EXPECT_EQ(firstAbove(right, 0.01f), click + 455);
}
