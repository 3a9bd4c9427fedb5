#include "platform/os/DebugOutput.h"
#include "platform/os/MainThread.h"
#include "platform/os/PerformanceCounter.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Random15, FollowsTheClassicSequenceFromSeedOne)
{
    // First values of the classic generator with its default seed.
    std::thread([] {
        const int expected[] = {41, 18467, 6334, 26500, 19169, 15724};
        for (int value : expected)
            EXPECT_EQ(platform::random15(), value);
    }).join();
}

TEST(Random15, SeedingRestartsAndStaysWithinFifteenBits)
{
    platform::seedRandom15(12345);
    std::vector<int> first;
    for (int i = 0; i < 1000; ++i) {
        int v = platform::random15();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, platform::kRandomMax);
        first.push_back(v);
    }
    platform::seedRandom15(12345);
    for (int v : first)
        EXPECT_EQ(platform::random15(), v);
}

TEST(Random15, EachThreadHasItsOwnState)
{
    platform::seedRandom15(7);
    const int mainFirst = platform::random15();
    int otherFirst = -1;
    std::thread([&] { otherFirst = platform::random15(); }).join();
    EXPECT_EQ(otherFirst, 41); // untouched seed 1 on the new thread
    platform::seedRandom15(7);
    EXPECT_EQ(platform::random15(), mainFirst);
}

TEST(MainThread, IsTheLoadingThreadOnly)
{
    EXPECT_TRUE(platform::isMainThread());
    bool other = true;
    std::thread([&] { other = platform::isMainThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(PerformanceCounter, IsMonotonic)
{
    auto a = platform::performanceCounter();
    auto b = platform::performanceCounter();
    EXPECT_LE(a, b);
    EXPECT_GT(platform::performanceFrequency(), 0);
}

TEST(DebugOutput, CaptureSeesTextFromAnyThread)
{
    platform::ScopedDebugCapture capture;
    platform::outputDebugString("hello\n");
    std::thread([] { platform::outputDebugString("from worker\n"); }).join();
    EXPECT_EQ(capture.text(), "hello\nfrom worker\n");
}
