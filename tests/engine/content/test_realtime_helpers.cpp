// The real-time buffer cache (both of its sides and the hand-over between
// them) and the groove offset holder.
#include "engine/content/GrooveOffset.h"
#include "engine/content/RealtimeBufferCache.h"
#include "engine/core/Debug.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Nox::T8::GrooveOffset;
using Nox::T8::RealtimeBufferCache;
using Node = RealtimeBufferCache::Node;

namespace {

// Shows level-1 debug text while it exists.
struct DebugLevelOne
{
    DebugLevelOne() : previous(Nox::T8::debugMask()) { Nox::T8::setDebugMask(previous | 1); }
    ~DebugLevelOne() { Nox::T8::setDebugMask(previous); }
    std::int32_t previous;
};

std::vector<Node*> takeAll(RealtimeBufferCache& cache, int count)
{
    std::vector<Node*> nodes;
    for (int i = 0; i < count; ++i)
        nodes.push_back(cache.take());
    return nodes;
}

TEST(RealtimeBufferCache, ConfigureMakesOnePendingBatch)
{
    DebugLevelOne level;
    platform::ScopedDebugCapture capture;
    RealtimeBufferCache cache;
    cache.configure(2205, 8);
    EXPECT_EQ(capture.text(), "[T8] RealtimeBufferCache assigned 8 new buffers\n");
    EXPECT_EQ(cache.bufferLength(), 2205);
    EXPECT_EQ(cache.assigned(), 8);
    EXPECT_EQ(cache.available(), 8);
    EXPECT_EQ(cache.ownedBuffers(), 8);

    // While the batch is pending nothing more is made or said.
    capture.clear();
    cache.topUp();
    EXPECT_EQ(capture.text(), "");

    // Taken over with wanted unchanged: nothing is missing.
    Node* node = cache.take();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->length, 2205);
    node->buffer[0] = 1.0f;
    node->buffer[2204] = 1.0f;
    EXPECT_EQ(cache.available(), 7);
    cache.giveBack(node);
    EXPECT_EQ(cache.available(), 8);
    EXPECT_EQ(cache.wanted(), 8);
    cache.topUp();
    EXPECT_EQ(capture.text(), "[T8] RealtimeBufferCache assigned 0 new buffers\n");
    EXPECT_EQ(cache.ownedBuffers(), 8);
}

TEST(RealtimeBufferCache, TakingAsksForMoreWhenFewAreLeft)
{
    RealtimeBufferCache cache;
    cache.configure(64, 8);
    std::vector<Node*> held = takeAll(cache, 8);
    for (Node* node : held)
        ASSERT_NE(node, nullptr);
    // The first take found 8 ready; each later one asked for one more.
    EXPECT_EQ(cache.wanted(), 15);
    EXPECT_EQ(cache.available(), 0);
    EXPECT_EQ(cache.take(), nullptr); // nothing until the idle side tops up
    EXPECT_EQ(cache.wanted(), 16);

    cache.topUp();
    EXPECT_EQ(cache.assigned(), 16);
    EXPECT_EQ(cache.available(), 8);
    Node* fresh = cache.take();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->length, 64);
    held.push_back(fresh);
    for (Node* node : held)
        cache.giveBack(node);
    EXPECT_EQ(cache.available(), 16);
    EXPECT_EQ(cache.ownedBuffers(), 16);
}

TEST(RealtimeBufferCache, ANewLengthStartsAfreshAndNeverHandsOutOldBuffers)
{
    DebugLevelOne level;
    platform::ScopedDebugCapture capture;
    RealtimeBufferCache cache;
    cache.configure(2205, 8);
    std::vector<Node*> held = takeAll(cache, 2); // voices still playing
    Node* spare = cache.take();
    cache.giveBack(spare); // on the free stack

    capture.clear();
    cache.configure(4800, 8);
    EXPECT_EQ(capture.text(), "[T8] RealtimeBufferCache assigned 8 new buffers\n");
    EXPECT_EQ(cache.assigned(), 8);
    EXPECT_EQ(cache.available(), 8);
    // The spares of the old length are gone; the two held ones remain owned.
    EXPECT_EQ(cache.ownedBuffers(), 10);

    for (Node* node : held)
        cache.giveBack(node);
    EXPECT_EQ(cache.available(), 8);
    std::vector<Node*> taken = takeAll(cache, 9);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(taken[size_t(i)], nullptr);
        EXPECT_EQ(taken[size_t(i)]->length, 4800);
    }
    EXPECT_EQ(taken[8], nullptr);

    // The idle side frees the old buffers given back.
    cache.topUp();
    EXPECT_EQ(cache.ownedBuffers(), cache.assigned());
    for (int i = 0; i < 8; ++i)
        cache.giveBack(taken[size_t(i)]);

    // Back to the first length, then none.
    cache.configure(2205, 4);
    EXPECT_EQ(cache.ownedBuffers(), 4);
    cache.configure(0, 0);
    EXPECT_EQ(cache.ownedBuffers(), 0);
    EXPECT_EQ(cache.available(), 0);
    EXPECT_EQ(cache.take(), nullptr);
}

TEST(RealtimeBufferCache, DestructionFreesBuffersInEveryState)
{
    // The sanitizer build reports any node left behind.
    RealtimeBufferCache cache;
    cache.configure(100, 8);
    Node* a = cache.take();
    Node* b = cache.take();
    cache.giveBack(b);         // free stack
    cache.topUp();             // pending batch
    cache.configure(200, 8);   // a is held across a length change
    EXPECT_GE(cache.ownedBuffers(), 9);
    (void)a;                   // never given back: its voice went with the owner
}

TEST(RealtimeBufferCache, IdleAndAudioSidesHandOverWithoutLocks)
{
    RealtimeBufferCache cache;
    cache.configure(256, 8);
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};

    std::thread idle([&] {
        while (!done.load(std::memory_order_acquire)) {
            cache.topUp();
            std::this_thread::yield();
        }
    });
    std::thread audio([&] {
        std::vector<Node*> voices;
        voices.reserve(64);
        for (int block = 0; block < 20000; ++block) {
            const int starts = block % 7;
            for (int s = 0; s < starts && voices.size() < 40; ++s) {
                Node* node = cache.take();
                if (!node)
                    continue;
                if (node->length != 256 || !node->buffer)
                    faults.fetch_add(1);
                node->buffer[0] = float(block);
                node->buffer[255] = float(block);
                voices.push_back(node);
            }
            const size_t ends = size_t(block % 5);
            for (size_t e = 0; e < ends && !voices.empty(); ++e) {
                cache.giveBack(voices.back());
                voices.pop_back();
            }
        }
        for (Node* node : voices)
            cache.giveBack(node);
        done.store(true, std::memory_order_release);
    });
    audio.join();
    idle.join();

    EXPECT_EQ(faults.load(), 0);
    // Everything is back: every buffer made is ready to be taken.
    EXPECT_GE(cache.assigned(), 8); // how many more the idle side made depends on scheduling
    EXPECT_EQ(cache.ownedBuffers(), cache.assigned());
    EXPECT_EQ(cache.available(), cache.assigned());
}

TEST(GrooveOffset, StartsWithSixteenStepsAndNoOffsets)
{
    const GrooveOffset groove;
    EXPECT_EQ(groove.stepCount, 16);
    ASSERT_EQ(sizeof(groove.offsets) / sizeof(groove.offsets[0]), 17u);
    for (float offset : groove.offsets)
        EXPECT_EQ(offset, 0.0f);
}

} // namespace
