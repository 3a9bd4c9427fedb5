// The rotary speaker's impulse series: equally long responses, one per
// angle of a turn, whose direct sound comes earlier and louder while the
// horn faces the listener; the file the build writes holds them with the
// loop giving the impulse length, the same bytes on every run.
#include "tools/contentbuilder/LeslieImpulses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace contentbuilder;

namespace {

// Frame and size of the largest value of impulse k.
std::pair<int, float> peakOf(const Audio& audio, int k)
{
    const auto begin = audio.values.begin() + k * kLeslieImpulseFrames;
    const auto peak = std::max_element(begin, begin + kLeslieImpulseFrames,
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return {int(peak - begin), std::fabs(*peak)};
}

} // namespace

TEST(LeslieImpulses, DelayAndLevelFollowTheAngle)
{
    const Audio audio = leslieImpulses();
    ASSERT_EQ(audio.channels, 1);
    ASSERT_EQ(audio.frames(), kLeslieAngles * kLeslieImpulseFrames);
    const auto facing = peakOf(audio, 0);
    const auto side = peakOf(audio, kLeslieAngles / 4);
    const auto away = peakOf(audio, kLeslieAngles / 2);
    EXPECT_NEAR(facing.first, 41, 1);
    EXPECT_NEAR(side.first, 64, 1);
    EXPECT_GT(facing.second, 2.0f * side.second);
    EXPECT_LT(away.second, side.second);
    // Every impulse ends in silence well inside its length.
    for (int k = 0; k < kLeslieAngles; ++k)
        for (int m = kLeslieImpulseFrames - 48; m < kLeslieImpulseFrames; ++m)
            ASSERT_LT(std::fabs(audio.values[size_t(k * kLeslieImpulseFrames + m)]), 1e-3f) << k << " " << m;
}

TEST(LeslieImpulses, TheBuiltFileHoldsTheSeriesWithItsLoop)
{
    const std::vector<std::uint8_t> bytes = encodeLeslieImpulses();
    EXPECT_EQ(bytes, encodeLeslieImpulses());
    std::ifstream file(std::string(ZOKA_CONTENT_FOLDER) + "/" + kLeslieFile, std::ios::binary);
    const std::vector<std::uint8_t> built((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(built, bytes);
    // The 'smpl' chunk's one loop: start 0, end 255 (inclusive).
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin("smpl"), std::begin("smpl") + 4);
    ASSERT_NE(at, bytes.end());
    const size_t loop = size_t(at - bytes.begin()) + 8 + 36;
    ASSERT_LE(loop + 24, bytes.size());
    auto le32 = [&](size_t p) {
        return std::uint32_t(bytes[p]) | std::uint32_t(bytes[p + 1]) << 8 | std::uint32_t(bytes[p + 2]) << 16 |
               std::uint32_t(bytes[p + 3]) << 24;
    };
    EXPECT_EQ(le32(size_t(at - bytes.begin()) + 8 + 28), 1u);
    EXPECT_EQ(le32(loop + 8), 0u);
    EXPECT_EQ(le32(loop + 12), std::uint32_t(kLeslieImpulseFrames - 1));
}
