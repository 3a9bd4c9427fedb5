/*
 * Drives a Router between a recording host and test DSPs that stand for engine nodes. Parameters
 * of the wrapped DSP come first in the host's numbering and the added entries follow, so with 4
 * wrapped parameters the first entry is host index 4. Calls then go both ways: host values pass
 * through an optional translator to the target, while editor gestures, engine changes and
 * automation states come back under host indices or are turned into a node and its own index. The
 * entries are added before setDSP, and the router takes over the wrapped DSP while the targets
 * stay with the test.
 */
#include "TestProduct.h"
#include "engine/core/Observer.h"
#include "shell/Router.h"

#include <gtest/gtest.h>

#include <memory>

using testproduct::EngineDSP;
using testproduct::HostAdapter;

namespace {

// Host values are twice the engine's; apply rewrites the record.
class Doubling : public ParameterTranslator
{
public:
    void apply(RouterParameterInfo* info) override
    {
        // This default is in engine scale: the target reads 0.4 afterwards, not the 0.2 that
        // toEngine would make of it.
        info->defaultValue = 0.4f;
        info->setLabel("Doubled");
    }
    float toHost(float engineValue) override { return engineValue * 2.0f; }
    float toEngine(float hostValue) override { return hostValue * 0.5f; }
};

class RecordingDispatcher : public IEditorDispatcher
{
public:
    // The flag and the counter are kept apart so a test can tell a lock, which clears the flag,
    // from an unlock, which also counts one refresh.
    void disableNotify() override { notifying = false; }
    void enableNotify() override
    {
        notifying = true;
        ++refreshes;
    }
    void setAutomationState(noxPlugin::IDSPInterface* dsp, int index, int state) override
    {
        // Borrows the parameter change record, so the state number is kept as a float in its
        // value: state 2 is read back as 2.0f.
        states.push_back({dsp, index, float(state)});
    }
    bool notifying = true;
    int refreshes = 0;
    std::vector<testproduct::ParameterChange> states;
};

// Raises a notice of its own while it is being prepared.
class NoisyDSP : public EngineDSP
{
public:
    NoisyDSP() : EngineDSP(4) {}
    bool prepare(vxStreamInfo* info) override
    {
        // Raised before the base class prepares, so the notice arrives while the router is still
        // inside setStreamInfo.
        raiseOwnChange(1);
        return EngineDSP::prepare(info);
    }
};

struct RouterFixture : ::testing::Test
{
    // The wrapped DSP has 4 public parameters; the child node "Kick" 100.
    RouterFixture()
    {
        router = std::make_unique<Router>(&host);
        wrapped = new EngineDSP(4, "Wrapped");
        child = std::make_unique<EngineDSP>(100, "Kick");
        // Becomes host index 4, right after wrapped parameters 0 to 3. Its label is the prefix
        // plus the target's own name, "Kick P3", while the key stays "P3".
        router->addParameter(new RouterParameterInfo(child.get(), 3, "Kick ", nullptr));
        // Becomes host index 5. The empty prefix does not matter here, because the translator's
        // apply sets the whole label.
        router->addParameter(new RouterParameterInfo(child.get(), 7, "", new Doubling));
        router->setDSP(wrapped);
        router->setAutomation(&host);
    }
    // Declared before the router, so it is destroyed after it; the router holds a pointer to it.
    HostAdapter host;
    std::unique_ptr<Router> router;
    EngineDSP* wrapped; // owned by the router
    std::unique_ptr<EngineDSP> child;
};

} // namespace

TEST(Router, EntriesFollowTheWrappedDSPsParameters)
{
    HostAdapter host;
    Router router(&host);
    EngineDSP target(100, "Target");
    // The wrapped DSP has no parameters, so entry k sits at host index k and the last one at 74.
    for (int k = 0; k < 75; ++k)
        router.addParameter(new RouterParameterInfo(&target, k, "", nullptr));
    router.setDSP(new EngineDSP(0, "Empty"));

    EXPECT_EQ(router.getParameterCount(false), 75);
    router.setParameter(0, 0.9f);
    EXPECT_FLOAT_EQ(target.getParameter(0), 0.9f);
    ASSERT_NE(router.getParameterInfo(74), nullptr);
    EXPECT_STREQ(router.getParameterInfo(74)->key, "P74");
    EXPECT_EQ(router.automationStates().size(), 75u);
}

TEST_F(RouterFixture, HostIndicesAndRecords)
{
    EXPECT_EQ(router->getParameterCount(false), 6);
    // Compares pointers: for a wrapped parameter the router hands out the DSP's own record, not a
    // copy.
    EXPECT_EQ(router->getParameterInfo(0), wrapped->getParameterInfo(0));
    ASSERT_NE(router->getParameterInfo(4), nullptr);
    EXPECT_STREQ(router->getParameterInfo(4)->label, "Kick P3");
    EXPECT_STREQ(router->getParameterInfo(4)->key, "P3");
    EXPECT_STREQ(router->getParameterInfo(5)->label, "Doubled");

    const struct
    {
        noxPlugin::IDSPInterface* node;
        int index;
        // An entry's host index is 4 plus its position, so child parameter 3 gives 4 and child
        // parameter 7 gives 5. Wrapped index 4 is one past the end and child parameter 8 has no
        // entry, so both give -1.
        int host;
    } lookups[] = {
        {wrapped, 2, 2}, {wrapped, 4, -1}, {child.get(), 3, 4}, {child.get(), 7, 5}, {child.get(), 8, -1},
        {nullptr, 0, -1},
    };
    for (const auto& l : lookups)
        EXPECT_EQ(router->findParameter(l.node, l.index), l.host) << l.index;

    // Six host parameters exist, so 99 is outside: the write changes nothing, and reads outside
    // the range answer 0.
    router->setParameter(99, 1.0f); // ignored
    EXPECT_EQ(router->getParameter(99), 0.0f);
    EXPECT_EQ(router->getParameter(-1), 0.0f);
    EXPECT_EQ(router->getParameterInfo(6), nullptr);
    EXPECT_TRUE(router->isParameterMirrored(5));
}

TEST_F(RouterFixture, TranslatorMapsValuesBothWays)
{
    EXPECT_FLOAT_EQ(child->getParameter(7), 0.4f); // the translated default reached the target
    EXPECT_FLOAT_EQ(child->getParameter(3), 0.25f); // no translator: untouched

    // Host 0.6 is halved to 0.3 for the target, and reading back doubles it to 0.6 again.
    router->setParameter(5, 0.6f);
    EXPECT_FLOAT_EQ(child->getParameter(7), 0.3f);
    EXPECT_FLOAT_EQ(router->getParameter(5), 0.6f);

    // Sends one change per host parameter in index order, all under the router itself as the
    // source rather than the wrapped DSP or the child.
    router->sendAllParameters();
    ASSERT_EQ(host.changes.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(host.changes[size_t(i)].child, router.get());
        EXPECT_EQ(host.changes[size_t(i)].index, i);
    }
    EXPECT_FLOAT_EQ(host.changes[5].value, 0.3f); // raw engine value
}

TEST_F(RouterFixture, EditorGesturesReachTheHost)
{
    EngineDSP stranger(10, "Stranger");
    EngineDSP mapped(10, "Mapped");
    // Makes the wrapped DSP claim parameter 2 of another node as its own parameter 1, so a gesture
    // on that node must reach the host as index 1.
    wrapped->mappedChild = &mapped;
    wrapped->mappedChildIndex = 2;
    wrapped->mappedOwnIndex = 1;

    const struct
    {
        noxPlugin::IDSPInterface* node;
        long index;
        int host; // -1: nothing reaches the host
    } cases[] = {
        {wrapped, 3, 3}, {&mapped, 2, 1}, {child.get(), 7, 5}, {&stranger, 0, -1}, {child.get(), 99, -1},
    };
    for (const auto& c : cases) {
        host.gestures.clear();
        router->touchParameter(c.node, c.index);
        router->editParameter(c.node, c.index, 0.7f);
        router->releaseParameter(c.node, c.index);
        // An unknown node and a known node with an unrouted index are both dropped for all three
        // gesture steps, so the host never sees half a gesture.
        if (c.host < 0) {
            EXPECT_TRUE(host.gestures.empty()) << c.index;
            continue;
        }
        ASSERT_EQ(host.gestures.size(), 3u);
        EXPECT_EQ(host.gestures[0].kind, 'b');
        EXPECT_EQ(host.gestures[1].kind, 'p');
        EXPECT_FLOAT_EQ(host.gestures[1].value, 0.7f);
        EXPECT_EQ(host.gestures[2].kind, 'e');
        for (const auto& g : host.gestures)
            EXPECT_EQ(g.index, c.host);
    }

    host.gestures.clear();
    // With no automation target set, a gesture on a valid parameter goes nowhere and must not
    // crash.
    router->setAutomation(nullptr);
    router->touchParameter(wrapped, 0);
    EXPECT_TRUE(host.gestures.empty());
}

TEST_F(RouterFixture, NotificationLockAndAutomationStatesReachTheDispatcher)
{
    const unsigned char lock = 1;
    const unsigned char unlock = 0;
    EXPECT_FALSE(router->setData(nox::fourcc("elck"), &lock, 1)); // no dispatcher yet: nothing happens

    RecordingDispatcher dispatcher;
    router->setDispatcher(&dispatcher);
    // The answer is false although the lock was handled here; what shows the handling is the
    // dispatcher's flag and that the wrapped DSP received no block.
    EXPECT_FALSE(router->setData(nox::fourcc("elck"), &lock, 1));
    EXPECT_FALSE(dispatcher.notifying);
    EXPECT_FALSE(router->setData(nox::fourcc("elck"), &unlock, 1));
    EXPECT_TRUE(dispatcher.notifying);
    EXPECT_EQ(dispatcher.refreshes, 1);
    EXPECT_TRUE(wrapped->received.empty());

    EXPECT_TRUE(router->setData(nox::fourcc("xtra"), "ab", 2));
    ASSERT_EQ(wrapped->received.size(), 1u);
    EXPECT_EQ(wrapped->received[0].second, QByteArray("ab"));

    // Host index 5 is turned into the child node and its own index 7 before the dispatcher hears
    // of it.
    router->setAutomationState(5, 2);
    ASSERT_EQ(dispatcher.states.size(), 1u);
    EXPECT_EQ(dispatcher.states[0].child, child.get());
    EXPECT_EQ(dispatcher.states[0].index, 7);

    // Index 200 lies far beyond the 6 parameters. The state list grows to 201 places, and those in
    // between hold -1 for no state.
    router->setAutomationState(200, 1);
    ASSERT_EQ(router->automationStates().size(), 201u);
    EXPECT_EQ(router->automationStates()[199], -1);
    EXPECT_EQ(router->automationStates()[200], 1);

    dispatcher.states.clear();
    // Takes the node's own index, finds host index 5 and sends the state 2 stored there earlier.
    router->resendAutomationState(child.get(), 7);
    ASSERT_EQ(dispatcher.states.size(), 1u);
    EXPECT_EQ(dispatcher.states[0].value, 2.0f);
}

TEST(Router, EngineChangesBecomeHostEventsExceptWhilePreparing)
{
    HostAdapter host;
    Router router(&host);
    auto* noisy = new NoisyDSP;
    router.setDSP(noisy);

    noisy->raiseOwnChange(2);
    ASSERT_EQ(host.events.size(), 1u);
    // The host sees the router as the source, not the DSP that raised the change, but under the
    // same index because it is a wrapped parameter.
    EXPECT_EQ(host.events[0].child, &router);
    EXPECT_EQ(host.events[0].index, 2);

    vxStreamInfo info;
    router.setStreamInfo(&info);
    EXPECT_EQ(host.events.size(), 1u); // the notice raised while preparing is dropped

    // The compare light is reported as a change without a node and with index -1, which no real
    // parameter uses.
    router.activateCompareLight();
    ASSERT_EQ(host.changes.size(), 1u);
    EXPECT_EQ(host.changes[0].child, nullptr);
    EXPECT_EQ(host.changes[0].index, -1);
    router.onSomeValueChanged(noisy, 3); // a value change is not a compare change
    EXPECT_EQ(host.changes.size(), 1u);
}
