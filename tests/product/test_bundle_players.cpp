// Instances of the bundle playing on several threads at once, as a host
// plays them: each renders exactly what one instance renders alone, so
// nothing on the audio path is shared between instances. Under the thread
// sanitizer build it also checks the many-instance path for races.
#include "BundleContent.h"

#include "tools/plughost/PatternPlayers.h"
#include "tools/plughost/PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
// A bit more than a beat at 120 BPM: several steps of the pattern.
constexpr int kBlocks = 400;
constexpr int kInstances = 6;
constexpr int kThreads = 3;

std::unique_ptr<PatternPlayer> startedPlayer(PluginModule& module)
{
    auto player = std::make_unique<PatternPlayer>(module, kRate, kBlock);
    std::string error;
    EXPECT_TRUE(player->start(error)) << error;
    player->recordBlocks(kBlocks);
    return player;
}

} // namespace

TEST(BundleOnThreads, InstancesPlayingOnSeveralThreadsRenderWhatOnePlaysAlone)
{
    producttest::BundleContent content;
    ASSERT_TRUE(content.ok);
    PluginModule module;
    std::string error;
    ASSERT_TRUE(module.open(ZOKA_PRODUCT_BUNDLE, error)) << error;

    std::vector<std::unique_ptr<PatternPlayer>> alone;
    alone.push_back(startedPlayer(module));
    playOnThreads(alone, 1, kBlocks);
    const std::vector<float>& expected = alone.front()->recorded();
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(2 * kBlock * kBlocks));
    float peak = 0.0f;
    for (float v : expected)
        peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.01f) << "the pattern does not sound";

    std::vector<std::unique_ptr<PatternPlayer>> players;
    for (int i = 0; i < kInstances; ++i)
        players.push_back(startedPlayer(module));
    playOnThreads(players, kThreads, kBlocks);
    for (int i = 0; i < kInstances; ++i) {
        const std::vector<float>& got = players[static_cast<std::size_t>(i)]->recorded();
        ASSERT_EQ(got.size(), expected.size());
        std::size_t first = 0;
        while (first < got.size() && got[first] == expected[first])
            ++first;
        EXPECT_EQ(first, got.size()) << "instance " << i << " (thread " << i % kThreads << ") differs from block "
                                     << first / (2 * kBlock);
    }
}
