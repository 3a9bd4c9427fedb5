// The surround and stereo utilities rendered by the tool at 48 kHz after an
// "AudioInput" part, from stereo or six-channel files (the input part puts
// the file's L, C, R, Ls, Rs, LFE in the engine's order). The front pair of
// what the tool writes is compared with the render, without the
// module, of a stereo file holding what the pair should carry: the input's
// DC filter and the output stage are linear and act on both alike.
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

constexpr int kRate = 48000;
constexpr int kFrames = 48000;

// Channels in the file's order: L, C, R, Ls, Rs, LFE.
enum FileChannel
{
    kFileL, kFileC, kFileR, kFileLs, kFileRs, kFileLFE,
};

using Channels = std::vector<std::vector<float>>;

class PatchRenderSurroundUtilities : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `input` (channels of one length) through the input part and, unless
    // `type` is empty, a module of `type` named "Fx"; answers the left and
    // right outputs.
    Channels render(const Channels& input, const std::string& type, const std::vector<std::string>& sets = {})
    {
        const auto rendered = patchrender_test::renderChannelsAfterInput(QDir(dir.path()), kRate, input, type,
                                                                          patchrender_test::setTextOptions(sets));
        EXPECT_TRUE(rendered.written);
        EXPECT_EQ(rendered.status, 0);
        const size_t channels = rendered.channels.size();
        if (channels < 2 || channels > 8)
            return {};
        // The file holds the channels a host with that many outputs gets:
        // the front right sits at 1, 2 or 4.
        static const int kFrontRight[9] = {0, 0, 1, 2, 1, 2, 2, 4, 4};
        return {rendered.channels[0], rendered.channels[size_t(kFrontRight[channels])]};
    }

    static Channels noise(int channels, unsigned seed)
    {
        Channels x(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(kFrames)));
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> sample(-0.2f, 0.2f);
        for (auto& c : x)
            for (float& v : c)
                v = sample(random);
        return x;
    }

    // The pair `want` (of sums of the input's channels) against the module's
    // render, from `from` on.
    void expectPair(const Channels& got, const Channels& want, const char* what, int from = 0)
    {
        const Channels reference = render(want, "");
        ASSERT_EQ(got.size(), 2u) << what;
        ASSERT_EQ(reference.size(), 2u) << what;
        ASSERT_EQ(got[0].size(), reference[0].size()) << what;
        for (int c = 0; c < 2; ++c)
            for (size_t i = size_t(from); i < got[size_t(c)].size(); ++i)
                ASSERT_NEAR(got[size_t(c)][i], reference[size_t(c)][i], 2e-5f) << what << ", channel " << c
                                                                               << " at " << i;
    }

    QTemporaryDir dir;
};

// Each left and right output as a sum of the input's channels.
Channels mix(const Channels& in, const std::vector<std::pair<int, float>>& left,
             const std::vector<std::pair<int, float>>& right)
{
    Channels out(2, std::vector<float>(in[0].size(), 0.0f));
    for (size_t i = 0; i < in[0].size(); ++i) {
        for (const auto& [c, g] : left)
            out[0][i] += g * in[size_t(c)][i];
        for (const auto& [c, g] : right)
            out[1][i] += g * in[size_t(c)][i];
    }
    return out;
}

TEST_F(PatchRenderSurroundUtilities, DownmixFoldsASixChannelFileAtItsDefaults)
{
    const Channels in = noise(6, 1);
    const float c = 0.708f * 0.708f, lfe = 0.316f * 0.316f;
    expectPair(render(in, "SurroundDownmix"),
               mix(in, {{kFileL, 1}, {kFileLs, 1}, {kFileC, c}, {kFileLFE, lfe}},
                   {{kFileR, 1}, {kFileRs, 1}, {kFileC, c}, {kFileLFE, lfe}}),
               "SurroundDownmix");
}

// Settings that move known channels onto the pair, compared once the
// ramps from the defaults have ended.
TEST_F(PatchRenderSurroundUtilities, SettingsMoveKnownChannelsOntoThePair)
{
    struct Case
    {
        const char* type;
        int channels;
        std::vector<std::string> sets;
        std::vector<std::pair<int, float>> left, right; // over the file's channels
    };
    // A stereo file's channels are 0 (left) and 1 (right).
    const Case cases[] = {
        {"ChannelRouter", 2, {"Fx.OutL=Right", "Fx.OutR=Left"}, {{1, 1}}, {{0, 1}}},
        {"ChannelRouter", 6, {"Fx.OutL=Center", "Fx.OutR=Ls"}, {{kFileC, 1}}, {{kFileLs, 1}}},
        // Ls turns onto L, C onto R.
        {"SurroundPan", 6, {"Fx.Rotate=20"}, {{kFileLs, 1}}, {{kFileC, 1}}},
        {"SurroundPan", 6, {"Fx.Center=0"}, {{kFileL, 1}, {kFileC, 0.708703f}}, {{kFileR, 1}, {kFileC, 0.708703f}}},
        {"StereoSurroundPan", 2, {"Fx.InputWidth=100", "Fx.FrontRear=100"}, {{0, 1}}, {{1, 1}}},
        {"StereoSurroundPan", 2, {"Fx.InputWidth=0", "Fx.FrontRear=100", "Fx.Center=0"}, {{0, 0.354352f}, {1, 0.354352f}},
         {{0, 0.354352f}, {1, 0.354352f}}},
        {"StereoPanTrim", 2, {"Fx.PanL=50"}, {{0, 0.5f}}, {{0, 0.5f}, {1, 1}}},
        {"StereoPanTrim", 2, {"Fx.PhaseLL=-"}, {{0, -1}}, {{1, 1}}},
        {"StereoWidth", 2, {"Fx.Width=0"}, {{0, 0.5f}, {1, 0.5f}}, {{0, 0.5f}, {1, 0.5f}}},
    };
    for (const Case& c : cases) {
        const Channels in = noise(c.channels, 2);
        const std::string what = std::string(c.type) + " " + c.sets[0];
        expectPair(render(in, c.type, c.sets), mix(in, c.left, c.right), what.c_str(), kFrames / 2);
    }
}

TEST_F(PatchRenderSurroundUtilities, DefaultsOfTheStereoUtilitiesPassThePair)
{
    const Channels in = noise(2, 3);
    const Channels plain = render(in, "");
    for (const char* type : {"StereoPanTrim", "StereoWidth", "ChannelRouter"}) {
        const Channels out = render(in, type);
        ASSERT_EQ(out.size(), 2u) << type;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < out[0].size(); ++i)
                ASSERT_NEAR(out[size_t(c)][i], plain[size_t(c)][i], 1e-6f) << type << ", channel " << c << " at " << i;
    }
}

// Over silence the tester sounds the left channel for a second, then the
// right.
TEST_F(PatchRenderSurroundUtilities, TesterSoundsLeftThenRight)
{
    Channels in(2, std::vector<float>(size_t(2 * kRate), 0.0f));
    const Channels out = render(in, "SurroundTester");
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].size(), size_t(2 * kRate));
    auto peak = [&out](int c, int from, int to) {
        float p = 0.0f;
        for (int i = from; i < to; ++i)
            p = std::max(p, std::fabs(out[size_t(c)][size_t(i)]));
        return p;
    };
    EXPECT_GT(peak(0, 0, 40000), 0.05f);
    EXPECT_LT(peak(1, 0, 40000), 1e-6f);
    EXPECT_GT(peak(1, 56000, 2 * kRate), 0.05f);
    EXPECT_LT(peak(0, 56000, 2 * kRate), 1e-3f);
}

} // namespace
