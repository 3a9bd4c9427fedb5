/*
 * Checks the random generator, main-thread test, performance counter, debug capture and page
 * prefaulting, mostly by comparing what two threads see. The generator's state belongs to a
 * thread, so a new thread starts from seed 1 whatever the calling thread has done. Debug capture
 * works across threads: while the capture object lives, it also gathers a worker's text. Every
 * worker is joined before its result is read, which makes the plain variables and the text order
 * reliable.
 */
#include "platform/os/DebugOutput.h"
#include "platform/os/LargeBlocks.h"
#include "platform/os/MainThread.h"
#include "platform/os/PerformanceCounter.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

TEST(Random15, FollowsTheClassicSequenceFromSeedOne)
{
    // First values of the classic generator with its default seed.
    std::thread([] {
        // Run on a new thread because an earlier test may have seeded or advanced the main
        // thread's generator.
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
        // Fatal checks stop at the first value out of range, not after up to 1000 failures.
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
    // Seeding again rewinds this thread, so the same first value must return.
    platform::seedRandom15(7);
    EXPECT_EQ(platform::random15(), mainFirst);
}

TEST(MainThread, IsTheLoadingThreadOnly)
{
    EXPECT_TRUE(platform::isMainThread());
    // Starts as true, so a false result can only have been written by the worker.
    bool other = true;
    std::thread([&] { other = platform::isMainThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(PerformanceCounter, IsMonotonic)
{
    auto a = platform::performanceCounter();
    auto b = platform::performanceCounter();
    // Equal readings are allowed, since two calls in a row may fall within the same tick.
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

// Mapping a block's pages ahead of a read must leave what is in it alone,
// wherever the block starts and ends within its pages, and must take the
// blocks it skips (none, small) without harm.
TEST(LargeBlocks, PrefaultingKeepsWhatTheBlockHolds)
{
    // 307323 bytes: large, and not a whole number of 4096-byte pages, so the block ends partway
    // through one.
    constexpr std::size_t kBytes = 300 * 1024 + 123;
    // Moves the start by nothing, one byte, one byte less than a page, and a page plus 7, to vary
    // where the block lies within its pages.
    for (std::size_t shift : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4096 + 7)}) {
        std::vector<std::uint8_t> storage(kBytes + shift);
        std::uint8_t* block = storage.data() + shift;
        // A mixed pattern, so bytes that were zeroed or moved would show up as changes.
        for (std::size_t i = 0; i < kBytes; ++i)
            block[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
        platform::prefaultForWriting(block, kBytes);
        // Counted and checked once, so a damaged block gives one failure and not one for each
        // byte.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < kBytes; ++i)
            changed += block[i] != static_cast<std::uint8_t>(i * 2654435761u >> 13) ? 1 : 0;
        EXPECT_EQ(changed, 0u) << "shift " << shift;
    }
    // A null block comes with a large size, so the size alone cannot be what makes the call skip
    // it.
    platform::prefaultForWriting(nullptr, kBytes);
    std::uint8_t small[16] = {9};
    platform::prefaultForWriting(small, sizeof small);
    EXPECT_EQ(small[0], 9);
}
