#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/vxDSP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Notice
{
    int kind;
    int id;
    float value;
    std::thread::id thread;
};

class Recorder : public vxObserver
{
public:
    explicit Recorder(bool immediate = false) : m_immediate(immediate) {}
    void notify(nox::INode*, int kind, int id, float value, const void*, int) override
    {
        notices.push_back({kind, id, value, std::this_thread::get_id()});
    }
    bool wantsImmediate() override { return m_immediate; }
    std::vector<Notice> notices;

private:
    bool m_immediate;
};

const vxParameterInfo kTable[] = {
    {0, "A", 0, 0.0f, "A", nullptr, nullptr, 0, nullptr},
    {1, "B", 0, 0.0f, "B", nullptr, nullptr, 0, nullptr},
    {2, "C", 0, 0.0f, "C", nullptr, nullptr, 0, nullptr},
};

class Module : public vxDSP
{
public:
    Module() : vxDSP(nullptr, nullptr) { setParameterTable(kTable, 3, 3); }
};

void onOtherThread(const std::function<void()>& work)
{
    std::thread(work).join();
}

} // namespace

TEST(ObserverChain, OffMainThreadChangesAreHeldUntilIdle)
{
    Module node;
    Recorder editor;
    Recorder immediate(true);
    vxDSPProxy proxy(&node, &editor);
    proxy.attach();
    node.getObserverChain()->addObserver(&immediate);

    onOtherThread([&] {
        node.setParameter(1, 0.2f);
        node.setParameter(1, 0.6f);
        node.setParameter(2, 0.3f);
    });
    EXPECT_TRUE(editor.notices.empty());
    EXPECT_EQ(immediate.notices.size(), 3u); // at once, on the raising thread
    EXPECT_NE(immediate.notices[0].thread, std::this_thread::get_id());

    node.idle();
    ASSERT_EQ(editor.notices.size(), 2u); // latest value per parameter, in slot order
    EXPECT_EQ(editor.notices[0].id, 1);
    EXPECT_FLOAT_EQ(editor.notices[0].value, 0.6f);
    EXPECT_EQ(editor.notices[1].id, 2);
    EXPECT_EQ(editor.notices[0].thread, std::this_thread::get_id());
    EXPECT_EQ(immediate.notices.size(), 3u); // not again from idle

    node.idle(); // nothing held
    EXPECT_EQ(editor.notices.size(), 2u);
}

TEST(ObserverChain, MainThreadChangesAreDeliveredAtOnce)
{
    Module node;
    Recorder editor;
    vxDSPProxy proxy(&node, &editor);
    proxy.attach();
    node.setParameter(0, 0.5f);
    ASSERT_EQ(editor.notices.size(), 1u);
    EXPECT_FLOAT_EQ(editor.notices[0].value, 0.5f);
    node.idle();
    EXPECT_EQ(editor.notices.size(), 1u);
}

TEST(ObserverChain, MuteAndSoloSlotsAndForeignNodes)
{
    Module node;
    Module other;
    Recorder editor;
    auto* chain = node.getOrCreateObserverChain();
    chain->addObserver(&editor);
    EXPECT_EQ(chain->slotCount(), 5);

    onOtherThread([&] {
        chain->notify(&node, 1, nox::fourcc("mute"), 1.0f, nullptr, 0);
        chain->notify(&node, 1, nox::fourcc("solo"), 0.0f, nullptr, 0);
        chain->notify(&other, 1, 0, 0.7f, nullptr, 0); // not the watched node: not held
        chain->notify(&node, 1, 99, 0.7f, nullptr, 0); // no slot: passed at once
    });
    ASSERT_EQ(editor.notices.size(), 2u);
    EXPECT_FLOAT_EQ(editor.notices[0].value, 0.7f);
    editor.notices.clear();
    node.idle();
    ASSERT_EQ(editor.notices.size(), 2u);
    EXPECT_EQ(editor.notices[0].id, nox::fourcc("mute"));
    EXPECT_FLOAT_EQ(editor.notices[0].value, 1.0f);
    EXPECT_EQ(editor.notices[1].id, nox::fourcc("solo"));
}

TEST(ObserverChain, DetachedEntriesAreReused)
{
    Module node;
    Recorder a, b;
    {
        vxDSPProxy first(&node, &a);
        first.attach();
        EXPECT_EQ(node.getObserverChain()->entryCount(), 1);
    } // destroyed: detached
    vxDSPProxy second(&node, &b);
    second.attach();
    EXPECT_EQ(node.getObserverChain()->entryCount(), 1);
    node.setParameter(0, 0.1f);
    EXPECT_TRUE(a.notices.empty());
    EXPECT_EQ(b.notices.size(), 1u);
}

// The audio side changes parameters while the main thread attaches, detaches
// and idles. Every observer that stays attached must end with the latest
// value of every parameter.
TEST(ObserverChain, StressAttachDetachWhileAnotherThreadNotifies)
{
    class LatestValues : public vxObserver
    {
    public:
        void notify(nox::INode*, int kind, int id, float value, const void*, int) override
        {
            if (kind == 1 && id >= 0 && id < 3)
                latest[id].store(value, std::memory_order_relaxed);
        }
        std::atomic<float> latest[3] = {-1.0f, -1.0f, -1.0f};
    };

    Module node;
    LatestValues steady;
    auto* chain = node.getOrCreateObserverChain();
    chain->addObserver(&steady);
    std::vector<LatestValues> churn(8);

    std::atomic<bool> stop{false};
    constexpr int kChanges = 20000;
    std::thread audio([&] {
        for (int i = 1; i <= kChanges; ++i)
            node.setParameter(i % 3, static_cast<float>(i) / kChanges);
        stop.store(true);
    });
    int round = 0;
    while (!stop.load()) {
        auto& observer = churn[static_cast<size_t>(round++ % churn.size())];
        chain->addObserver(&observer);
        node.idle();
        chain->removeObserver(&observer);
    }
    audio.join();
    node.idle();

    for (int p = 0; p < 3; ++p) {
        // The last change of parameter p is the largest i with i % 3 == p.
        int last = kChanges;
        while (last % 3 != p)
            --last;
        EXPECT_FLOAT_EQ(steady.latest[p].load(), static_cast<float>(last) / kChanges) << "parameter " << p;
    }
    EXPECT_LE(chain->entryCount(), 2);
}

// A detached observer may be freed at once: removeObserver waits for a walk
// that read it before it was cleared. Meaningful under the sanitizers.
TEST(ObserverChain, DetachedObserverMayBeFreedAtOnce)
{
    class Counting : public vxObserver
    {
    public:
        void notify(nox::INode*, int, int, float, const void*, int) override { ++calls; }
        bool wantsImmediate() override { return true; }
        int calls = 0;
    };

    Module node;
    auto* chain = node.getOrCreateObserverChain();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        float v = 0.0f;
        while (!stop.load())
            node.setParameter(0, v = v > 0.9f ? 0.0f : v + 0.01f);
    });
    for (int i = 0; i < 2000; ++i) {
        auto* observer = new Counting;
        chain->addObserver(observer);
        std::this_thread::yield();
        chain->removeObserver(observer);
        delete observer;
    }
    stop.store(true);
    audio.join();
    EXPECT_LE(chain->entryCount(), 2);
}
