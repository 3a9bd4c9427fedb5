#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ThreadRole.h"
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

// Waits on its node for the departure alone.
class DepartureWatcher : public Recorder
{
public:
    DepartureWatcher() { setDepartureOnly(true); }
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

// Notices other than parameter changes (data items, transport, meters) raised
// on the audio thread reach editors from idle, as parameter notices do: the
// latest one per node, kind and id, with its value and data.
TEST(ObserverChain, OtherNoticesFromTheAudioThreadAreHeldUntilIdle)
{
    Module node;
    Module child;
    Recorder editor;
    Recorder immediate(true);
    auto* chain = node.getOrCreateObserverChain();
    chain->addObserver(&editor);
    chain->addObserver(&immediate);
    const int tran = nox::fourcc("tran");
    auto raise = [&] {
        chain->notify(&node, 5, tran, 0.1f, nullptr, 0);
        chain->notify(&node, 5, tran, 0.2f, nullptr, 0);
        chain->notify(&node, 5, 7, 0.0f, nullptr, 0);
        chain->notify(&child, 5, 7, 0.0f, nullptr, 0);
        chain->notify(&node, 131, 7, 0.0f, nullptr, 0);
    };
    for (const bool mainThreadAsAudio : {true, false}) {
        editor.notices.clear();
        immediate.notices.clear();
        if (mainThreadAsAudio) {
            Nox::T8::AudioThreadScope audio;
            raise();
        } else {
            onOtherThread([&] {
                Nox::T8::AudioThreadScope audio;
                raise();
            });
        }
        EXPECT_TRUE(editor.notices.empty()) << mainThreadAsAudio;
        EXPECT_EQ(immediate.notices.size(), 5u) << "taken at once by an observer that asks for it";
        node.idle();
        ASSERT_EQ(editor.notices.size(), 4u) << mainThreadAsAudio;
        EXPECT_EQ(editor.notices[0].id, tran);
        EXPECT_FLOAT_EQ(editor.notices[0].value, 0.2f) << "the latest of a kind and id";
        EXPECT_EQ(editor.notices[3].kind, 131);
        for (const Notice& n : editor.notices)
            EXPECT_EQ(n.thread, std::this_thread::get_id());
        node.idle();
        EXPECT_EQ(editor.notices.size(), 4u) << "each goes out once";
    }
    // Outside the audio path, on any thread, and a node going away even on
    // the audio thread: at once.
    editor.notices.clear();
    chain->notify(&node, 5, tran, 0.0f, nullptr, 0);
    onOtherThread([&] { chain->notify(&node, 5, tran, 0.0f, nullptr, 0); });
    {
        Nox::T8::AudioThreadScope audio;
        chain->notify(&child, 0, -1, 0.0f, nullptr, 0);
    }
    EXPECT_EQ(editor.notices.size(), 3u);
}

// The records for held notices are made with the chain: more distinct
// notices than they hold between two idle calls are dropped for idle, never
// allocated for, and still reach an observer that takes them at once.
TEST(ObserverChain, HeldNoticesAreBounded)
{
    Module node;
    Recorder editor;
    Recorder immediate(true);
    auto* chain = node.getOrCreateObserverChain();
    chain->addObserver(&editor);
    chain->addObserver(&immediate);
    constexpr int kMany = 1000;
    {
        Nox::T8::AudioThreadScope audio;
        for (int id = 0; id < kMany; ++id)
            chain->notify(&node, 5, id, 0.0f, nullptr, 0);
    }
    EXPECT_EQ(immediate.notices.size(), size_t(kMany));
    node.idle();
    EXPECT_GT(editor.notices.size(), 16u);
    EXPECT_LT(editor.notices.size(), size_t(kMany));
    // The records keep their notices: those ids come through again.
    editor.notices.clear();
    {
        Nox::T8::AudioThreadScope audio;
        chain->notify(&node, 5, 0, 0.5f, nullptr, 0);
    }
    node.idle();
    ASSERT_EQ(editor.notices.size(), 1u);
    EXPECT_FLOAT_EQ(editor.notices[0].value, 0.5f);
}

// The audio thread raises notices while the main thread idles: the last one
// always arrives, on the main thread. Meaningful under the thread sanitizer.
TEST(ObserverChain, NoticesRaisedDuringIdleAreNotLost)
{
    class LastValue : public vxObserver
    {
    public:
        void notify(nox::INode*, int kind, int id, float value, const void*, int) override
        {
            if (kind == 5 && id >= 0 && id < 4)
                last[id] = value;
        }
        float last[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    };
    Module node;
    LastValue editor;
    auto* chain = node.getOrCreateObserverChain();
    chain->addObserver(&editor);
    std::atomic<bool> done{false};
    constexpr int kNotices = 20000;
    std::thread audio([&] {
        Nox::T8::AudioThreadScope scope;
        for (int i = 1; i <= kNotices; ++i)
            chain->notify(&node, 5, i % 4, float(i), nullptr, 0);
        done.store(true);
    });
    while (!done.load())
        node.idle();
    audio.join();
    node.idle();
    for (int id = 0; id < 4; ++id) {
        int last = kNotices;
        while (last % 4 != id)
            --last;
        EXPECT_EQ(editor.last[id], float(last)) << id;
    }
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

// Every way a notice reaches observers (at once, held values and held other
// notices from idle) passes a departure-only observer by; the node going
// away still reaches it, and a proxy that gets a target after attaching
// hears what its target needs.
TEST(ObserverChain, DepartureOnlyObserversHearTheDepartureAlone)
{
    auto* node = new Module;
    Recorder editor;
    DepartureWatcher watcher;
    Recorder late;
    auto* chain = node->getOrCreateObserverChain();
    chain->addObserver(&watcher);
    chain->addObserver(&editor);
    vxDSPProxy proxy(node, nullptr);
    proxy.attach();
    EXPECT_TRUE(proxy.departureOnly());

    node->setParameter(0, 0.5f);
    chain->notify(node, 5, 7, 0.0f, nullptr, 0);
    onOtherThread([&] { node->setParameter(1, 0.25f); });
    {
        Nox::T8::AudioThreadScope audio;
        chain->notify(node, 5, 8, 0.0f, nullptr, 0);
    }
    node->idle();
    EXPECT_EQ(editor.notices.size(), 4u);
    EXPECT_TRUE(watcher.notices.empty());

    proxy.setTarget(&late);
    EXPECT_FALSE(proxy.departureOnly());
    node->setParameter(2, 0.75f);
    ASSERT_EQ(late.notices.size(), 1u);
    EXPECT_EQ(late.notices[0].id, 2);
    proxy.setTarget(nullptr);
    node->setParameter(2, 0.5f);
    EXPECT_EQ(late.notices.size(), 1u);

    node->release();
    ASSERT_EQ(watcher.notices.size(), 1u);
    EXPECT_EQ(watcher.notices[0].kind, 0);
    EXPECT_EQ(proxy.watched(), nullptr) << "the proxy heard its node go";
}
