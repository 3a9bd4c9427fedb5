// The talk box rendered by the tool at 44.1 kHz after an "AudioInput" part:
// white noise takes the colour of the vowel set in the patch, and with the
// mix at 0 the input passes.
#include "GoertzelBands.h"
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

class PatchRenderTalkBox : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::vector<std::vector<float>> render(const std::vector<float>& input, const std::string& type,
                                           const std::string& stored)
    {
        const auto rendered =
            patchrender_test::renderChannelsAfterInput(QDir(dir.path()), kRate, {input, input}, type, {}, stored);
        EXPECT_TRUE(rendered.written);
        EXPECT_EQ(rendered.status, 0);
        EXPECT_EQ(rendered.channels.size(), 2u);
        return rendered.channels;
    }

    static std::vector<float> noise(int frames)
    {
        std::mt19937 random(9);
        std::uniform_real_distribution<float> white(-0.25f, 0.25f);
        std::vector<float> x(size_t(frames), 0.0f);
        for (float& v : x)
            v = white(random);
        return x;
    }

    static double bandPower(const std::vector<float>& x, size_t from, float lo, float hi)
    {
        return patchrender_test::bandPower(x, from, lo, hi, kRate);
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderTalkBox, NoiseTakesTheVowelsFormants)
{
    const std::vector<float> in = noise(kRate);
    // "EE" has its second formant near 2.3 kHz and a valley near 1 kHz; "AU"
    // has both of its low formants below 1 kHz.
    const auto ee = render(in, "TalkBox", "<Vowel>0.58</Vowel>");
    const auto au = render(in, "TalkBox", "<Vowel>0.19</Vowel>");
    ASSERT_EQ(ee.size(), 2u);
    ASSERT_EQ(au.size(), 2u);
    const size_t settled = kRate / 2;
    auto tilt = [&](const std::vector<float>& x) {
        return 10.0 * std::log10(bandPower(x, settled, 2100.0f, 2500.0f) / bandPower(x, settled, 500.0f, 900.0f));
    };
    EXPECT_GT(tilt(ee[0]) - tilt(au[0]), 15.0);
    EXPECT_GT(tilt(ee[1]) - tilt(au[1]), 15.0);
}

TEST_F(PatchRenderTalkBox, AtMixZeroPassesTheInput)
{
    const std::vector<float> in = noise(kRate / 4);
    const auto plain = render(in, "", "");
    const auto out = render(in, "TalkBox", "<Mix>0</Mix>");
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(out[0].size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(out[0][i], plain[0][i], 1e-6f) << i;
        ASSERT_NEAR(out[1][i], plain[1][i], 1e-6f) << i;
    }
}

} // namespace
