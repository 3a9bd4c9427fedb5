// The content store: sharing by path, the idle countdown, the whole-file
// branch and its size limit, listener notices and the hand-over queue.
#include "ContentTestSupport.h"

#include "engine/content/ContentStore.h"
#include "engine/core/Debug.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

using namespace content_test;
using Nox::T8::Sample;
using Nox::T8::T8ContentItem;

namespace {

struct RecordingListener : T8ContentListener
{
    std::vector<std::pair<int, std::string>> notices;
    // A null path is recorded as the text "(null)", because building a std::string from a null
    // pointer is undefined. The notice sent when a store is destroyed arrives this way.
    void notify(int code, const char* path) override { notices.emplace_back(code, path ? path : "(null)"); }
    bool has(int code, const std::string& path) const
    {
        return std::find(notices.begin(), notices.end(), std::make_pair(code, path)) != notices.end();
    }
};

// One channel of 16-bit samples takes two bytes a frame, so the 1000 frames written in SetUp
// account for the 2000 bytes that totalBytes reports.
Bytes wavFile(int frames, int rate = 44100)
{
    return riffFile({chunk("fmt ", fmtBody(1, 1, rate, 16)), chunk("data", rampData16(frames))});
}

class ContentStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The mask is set through a free function and outlives the fixture, so TearDown has to put
        // it back to 0 for the tests that follow.
        Nox::T8::setDebugMask(1 | 32);
        store.setListener(&listener);
        audioPath = scratchPath("store-audio.wav");
        writeFile(audioPath, wavFile(1000));
        rawPath = scratchPath("store-raw.txt");
        writeFile(rawPath, Bytes{'r', 'a', 'w', ' ', 'b', 'y', 't', 'e', 's'});
    }
    void TearDown() override { Nox::T8::setDebugMask(0); }

    // Each call to collectUnused is one pass and moves an idle item one step further down its
    // countdown.
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            store.collectUnused();
    }

    platform::ScopedDebugCapture capture;
    RecordingListener listener;
    // Declared after the listener and so destroyed before it: the store still sends notices from
    // its destructor, and the listener must be alive to take them.
    T8ContentStore store;
    std::string audioPath;
    std::string rawPath;
};

TEST_F(ContentStoreTest, SamePathGivesTheSameItem)
{
    T8ContentItem* a = store.load(audioPath.c_str(), true, false);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->isSample());
    EXPECT_EQ(a->store(), &store);
    EXPECT_TRUE(listener.has(T8ContentListener::kRegistered, audioPath));

    std::string backslashed = audioPath;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // The lookup treats both kinds of slash as one, so this spelling finds the loaded item and
    // adds a reference, taking the count from 1 to 2.
    EXPECT_EQ(store.load(backslashed.c_str(), true, false), a);
    EXPECT_EQ(a->referenceCount(), 2);
    EXPECT_TRUE(capture.contains("content already loaded - will be shared"));
    // An unshared request still gets the shared item.
    EXPECT_EQ(store.load(audioPath.c_str(), false, false), a);
    EXPECT_EQ(a->referenceCount(), 3);
    EXPECT_EQ(store.totalBytes(), 2000);

    // Letter case matters.
    const std::string upper = scratchPath("STORE-AUDIO.wav");
    // Where the file system ignores letter case, this overwrites the first file. The check still
    // holds, because the first item is already in memory and the store compares the path text.
    writeFile(upper, wavFile(10));
    T8ContentItem* b = store.load(upper.c_str(), true, false);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    b->release();

    T8ContentItem* raw = store.load(rawPath.c_str(), true, false);
    ASSERT_NE(raw, nullptr);
    EXPECT_FALSE(raw->isSample());
    // Stops the test on a wrong size, since the memcmp below reads nine bytes whatever the item
    // holds.
    ASSERT_EQ(raw->size(), 9u);
    EXPECT_EQ(std::memcmp(raw->data(), "raw bytes", 9), 0);
    raw->release();
    // Three loads returned this item, so three releases are needed to bring it back to 0.
    for (int i = 0; i < 3; ++i)
        a->release();
}

TEST_F(ContentStoreTest, IdleItemsCountDownForFivePasses)
{
    T8ContentItem* a = store.load(audioPath.c_str(), true, false);
    a->release();
    EXPECT_EQ(a->referenceCount(), 0);
    // A shared item stays in memory after its last release and counts down from 0. After three
    // passes a load can still revive it, which sets the count straight to 1.
    passes(3);
    EXPECT_EQ(store.load(audioPath.c_str(), true, false), a); // revived
    EXPECT_EQ(a->referenceCount(), 1);

    a->release();
    passes(4);
    // One pass further than the revival above, and the item is still allocated. The fifth pass
    // frees it, so this is the last point at which it may be read.
    EXPECT_EQ(a->referenceCount(), -4);
    capture.clear();
    T8ContentItem* b = store.load(audioPath.c_str(), true, false);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a); // too late to revive: read again
    // The old item at -4 and its replacement are both held for now, 2000 bytes each.
    EXPECT_EQ(store.totalBytes(), 4000);
    // The fifth pass unloads the old item and leaves its replacement alone, because that one is
    // still referenced. Both have the same path, so the count and the byte total tell which of
    // them went.
    passes(1);
    EXPECT_TRUE(capture.contains("  unload shared content: " + audioPath));
    EXPECT_TRUE(listener.has(T8ContentListener::kUnloaded, audioPath));
    EXPECT_EQ(store.totalBytes(), 2000);
    EXPECT_EQ(b->referenceCount(), 1);
    b->release();
}

TEST_F(ContentStoreTest, UnsharedItemsAreDeletedOnRelease)
{
    // Counting deletions through a raw item of our own.
    struct Counted : T8ContentItem
    {
        std::atomic<int>* deleted;
        Counted(std::atomic<int>* d) : T8ContentItem("counted", nullptr, 0), deleted(d) {}
        // Runs inside release, so the counter has to outlive the item.
        ~Counted() override { ++*deleted; }
    };
    std::atomic<int> deleted{0};
    T8ContentItem* item = store.registerItem(new Counted(&deleted), false, false);
    // An item registered without sharing has no store behind it. Its last release therefore
    // deletes it at once, with no countdown and no pass.
    EXPECT_EQ(item->store(), nullptr);
    item->release();
    EXPECT_EQ(deleted.load(), 1);
}

TEST_F(ContentStoreTest, WholeFileSizeLimit)
{
    struct Case
    {
        int size;
        bool loads;
    };
    // The limit itself is accepted: 10000000 bytes load, and a single byte more is refused.
    for (const Case c : {Case{10000000, true}, Case{10000001, false}}) {
        const std::string path = scratchPath("big-" + std::to_string(c.size) + ".bin");
        writeFile(path, Bytes(size_t(c.size), 'x'));
        // Without this, text captured in one case could satisfy or spoil the check in the next.
        capture.clear();
        T8ContentItem* item = store.load(path.c_str(), false, false);
        EXPECT_EQ(item != nullptr, c.loads) << c.size;
        EXPECT_EQ(capture.contains("File is too big"), !c.loads);
        if (item) {
            EXPECT_EQ(item->size(), std::uint32_t(c.size));
            item->release();
        }
        std::filesystem::remove(path);
    }
}

TEST_F(ContentStoreTest, PreviewsAreCutAndNotShared)
{
    const std::string path = scratchPath("long.wav");
    // Thirty seconds at 8000 frames a second make 240000 frames. The preview keeps the first
    // 160000 and reports the other 80000 as cut.
    writeFile(path, wavFile(30 * 8000, 8000));
    T8ContentItem* first = store.load(path.c_str(), true, true);
    ASSERT_NE(first, nullptr);
    auto* sample = static_cast<Sample*>(first);
    EXPECT_EQ(sample->frames, 20 * 8000);
    EXPECT_EQ(sample->cutFrames, 10 * 8000);
    // Sharing was asked for, but a cut item must not be handed to a later load that wants the
    // whole sound, so it stays outside the store.
    EXPECT_EQ(first->store(), nullptr);
    T8ContentItem* second = store.load(path.c_str(), true, true);
    // The first preview is still held here, so its address cannot be reused and differing pointers
    // prove a second read.
    EXPECT_NE(second, first);
    EXPECT_FALSE(listener.has(T8ContentListener::kRegistered, path));
    first->release();
    second->release();

    // A short preview is shared but announced only by the first ordinary load.
    T8ContentItem* preview = store.load(audioPath.c_str(), true, true);
    // At 44100 frames a second, 1000 frames last about 23 ms. Nothing is cut, so the item can
    // serve ordinary loads as well.
    EXPECT_EQ(preview->store(), &store);
    EXPECT_FALSE(listener.has(T8ContentListener::kRegistered, audioPath));
    T8ContentItem* ordinary = store.load(audioPath.c_str(), true, false);
    EXPECT_EQ(ordinary, preview);
    EXPECT_TRUE(listener.has(T8ContentListener::kRegistered, audioPath));
    preview->release();
    ordinary->release();
}

TEST_F(ContentStoreTest, FailuresAndTheirNotices)
{
    const std::string missing = scratchPath("missing.wav");
    const std::string refused = scratchPath("refused.wav");
    writeFile(refused, riffFile({chunk("fmt ", fmtBody(2, 1, 44100, 16)), chunk("data", rampData16(10))}));
    const std::string floats = scratchPath("floats.wav");
    writeFile(floats, riffFile({chunk("fmt ", fmtBody(3, 1, 44100, 32)), chunk("data", Bytes(40, 0))}));

    EXPECT_EQ(store.load("", true, false), nullptr);
    // The preview load has to come first: once the ordinary load has sent its notice, its absence
    // could no longer be checked.
    EXPECT_EQ(store.load(missing.c_str(), true, true), nullptr);
    EXPECT_FALSE(listener.has(T8ContentListener::kCannotOpen, missing)); // previews send none
    EXPECT_EQ(store.load(missing.c_str(), true, false), nullptr);
    EXPECT_TRUE(listener.has(T8ContentListener::kCannotOpen, missing));
    EXPECT_TRUE(capture.contains("Could not open file"));

    EXPECT_EQ(store.load(refused.c_str(), true, false), nullptr);
    // The file opens but its content is refused, which gives a different code from a missing file.
    EXPECT_TRUE(listener.has(T8ContentListener::kCannotRead, refused));
    EXPECT_TRUE(capture.contains("Unsupported data format (2)"));

    store.setAllow32Bit(false);
    EXPECT_EQ(store.load(floats.c_str(), true, false), nullptr);
    EXPECT_TRUE(capture.contains("Unsupported bit depth (32)"));
    store.setAllow32Bit(true);
    // The same path was refused a moment ago, so a failed load must leave nothing behind that
    // blocks a later one.
    T8ContentItem* item = store.load(floats.c_str(), true, false);
    ASSERT_NE(item, nullptr);
    item->release();
}

TEST_F(ContentStoreTest, DestructionUnloadsEverything)
{
    // Lives outside the inner block so that it can receive, and afterwards show, what the store
    // sends while being destroyed.
    RecordingListener local;
    {
        T8ContentStore other;
        other.setListener(&local);
        T8ContentItem* a = other.load(audioPath.c_str(), true, false);
        ASSERT_NE(a, nullptr); // still referenced: unloaded all the same
        // No pass runs after this, so the item is still waiting for its release when the store is
        // destroyed.
        other.releaseLater(other.load(rawPath.c_str(), true, false));
    }
    EXPECT_TRUE(local.has(T8ContentListener::kUnloaded, audioPath));
    EXPECT_TRUE(local.has(T8ContentListener::kUnloaded, rawPath));
    ASSERT_FALSE(local.notices.empty());
    // The cast makes the first half of the pair an int like the recorded ones. This notice has to
    // be the last, after those for the items.
    EXPECT_EQ(local.notices.back(), std::make_pair(int(T8ContentListener::kStoreDestroyed), std::string("(null)")));
}

// The audio side hands items back while the idle side collects.
TEST_F(ContentStoreTest, HandOverFromAnotherThread)
{
    constexpr int kItems = 2000;
    std::vector<T8ContentItem*> items;
    std::vector<ContentItemList::Node*> nodes;
    for (int i = 0; i < kItems; ++i) {
        auto* item = new T8ContentItem(("item" + std::to_string(i)).c_str(), nullptr, 0);
        // Shared items are found by path, so each needs a name of its own.
        store.registerItem(item, true, false);
        items.push_back(item);
        nodes.push_back(ContentItemList::makeNode(item));
    }
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (ContentItemList::Node* node : nodes)
            store.handOver(node);
        // Pairs with the acquire load below: once the loop sees true, every handOver call has
        // finished.
        done.store(true, std::memory_order_release);
    });
    // Collects while nodes are still arriving, so both sides work on the queue at once. The
    // recording listener has no lock and relies on being notified from this thread alone.
    while (!done.load(std::memory_order_acquire))
        store.collectUnused();
    producer.join();
    // Items released early may be unloaded (freed) already: count notices,
    // never touch the items themselves.
    passes(6);
    // The last items may arrive after the loop's final collection. Six passes cover their
    // five-step countdown, with one to spare for taking them off the queue. A lower count means
    // lost items, a higher one items unloaded twice.
    EXPECT_EQ(std::count_if(listener.notices.begin(), listener.notices.end(),
                            [](const auto& n) { return n.first == T8ContentListener::kUnloaded; }),
              kItems);
}

TEST(ContentItemListTest, ReleasesInOrderAndKeepsWorking)
{
    ContentItemList list;
    std::vector<std::string> order;
    struct Named : T8ContentItem
    {
        std::vector<std::string>* order;
        Named(const char* n, std::vector<std::string>* o) : T8ContentItem(n, nullptr, 0), order(o) {}
        // These items belong to no store, so being released deletes them, and the order of
        // deletion shows the order of release.
        ~Named() override { order->push_back(name()); }
    };
    list.append(new Named("a", &order));
    // A null item must neither fail nor disturb the order of its neighbours.
    list.append(nullptr);
    list.appendNode(ContentItemList::makeNode(new Named("b", &order)));
    list.releaseQueued();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    list.append(new Named("c", &order));
    // Clearing releases what is still queued instead of dropping it, and the list accepts new
    // items after releaseQueued.
    list.clear();
    EXPECT_EQ(order.back(), "c");
}

} // namespace
