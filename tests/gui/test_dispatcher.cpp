// Binding widgets to engine parameters, notices and actions by target
// strings, and carrying the engine's changes back.
#include "BindingEngine.h"

#include "gui/Dispatcher.h"
#include "gui/ParameterConnection.h"
#include "shell/Router.h"

#include <QPushButton>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace binding;

namespace {

struct DispatcherFixture : ::testing::Test
{
    DispatcherFixture()
    {
        // The factory makes the notifications for user and idle targets, so it has to be set
        // before a test binds one.
        dispatcher.setFactory(factory);
        editor.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(&dispatcher)));
    }

    TestKnob* knob(const char* target)
    {
        // The widget needs its parent before its target, because the editor carries the dispatcher
        // property used for binding.
        auto* widget = new TestKnob(&editor);
        widget->setProperty("target", QString::fromLatin1(target));
        return widget;
    }

    // The notifications made for a widget, in the order made.
    std::vector<RecordingNotification*> notificationsOf(QObject* widget) const
    {
        std::vector<RecordingNotification*> found;
        for (RecordingNotification* n : factory->made)
            if (n->widget == widget)
                found.push_back(n);
        return found;
    }

    Engine engine;
    Dispatcher dispatcher{&engine.instance};
    RecordingFactory* factory = new RecordingFactory; // the Dispatcher's
    // Declared last and so destroyed first: the knobs it owns go while the Dispatcher and the
    // engine still exist.
    QWidget editor;
};

using Binding = std::pair<noxPlugin::IDSPInterface*, int>;

std::vector<Binding> bindingsOf(const Dispatcher& dispatcher, QObject* object)
{
    std::vector<Binding> result;
    for (const vxDSP::vxParameter& p : dispatcher.getParameters(object))
        result.emplace_back(p.owner, p.index);
    return result;
}

} // namespace

TEST_F(DispatcherFixture, TargetStringsMakeTheirBindings)
{
    noxPlugin::IDSPInterface* syn = engine.syn.get();
    noxPlugin::IDSPInterface* seq = engine.seq.get();
    struct Case
    {
        const char* target;
        bool result;
        std::vector<Binding> parameters;
        std::vector<int> userIds; // notified or idle bindings made
    };
    // Parts separated by a bar are bound one by one: a part that fails makes the result false but
    // leaves the good part bound, as with user:55 next to Nowhere. The leading "./" may be left
    // out. An action target answers false too, even where it takes effect.
    const Case cases[] = {
        {"./patch/syn/A_Level", true, {{syn, kLevel}}, {}},
        {"patch/syn/A_Mode", true, {{syn, kMode}}, {}},
        {"./patch/seq/A_Mode|./patch/seq/user:55", true, {{seq, kMode}}, {55}},
        {"./patch/seq/user:55|./patch/syn/Nowhere", false, {}, {55}},
        {"./patch/seq/user:pdch|./patch/seq/user:cech", true, {}, {nox::fourcc("pdch"), nox::fourcc("cech")}},
        {"./patch/seq/idle:12", true, {}, {12}},
        {"./patch/seq/user:", false, {}, {}},
        {"./patch/seq/user:500", false, {}, {}}, // the factory does not know it
        {"./patch/nowhere/A_Level", false, {}, {}},
        {"./patch/syn/NoSuchKey", false, {}, {}},
        {"./patch/syn/A_Level|./patch/syn/A_Tune", true, {{syn, kLevel}, {syn, kTune}}, {}},
        {"./FQ_Controller/ShowVersion", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        QObject widget;
        // The factory keeps a list over all cases, so only entries from this position on belong to
        // the current one.
        const size_t made = factory->made.size();
        EXPECT_EQ(dispatcher.connectTarget(&widget, c.target), c.result);
        auto parameters = bindingsOf(dispatcher, &widget);
        // Sorting by index makes the comparison independent of the order in which the Dispatcher
        // returns the bindings.
        std::sort(parameters.begin(), parameters.end(), [](const Binding& a, const Binding& b) { return a.second < b.second; });
        EXPECT_EQ(parameters, c.parameters);
        std::vector<int> ids;
        for (size_t k = made; k < factory->made.size(); ++k)
            ids.push_back(factory->made[k]->id);
        EXPECT_EQ(ids, c.userIds);
    }
}

TEST_F(DispatcherFixture, UserIdsAreNumbersOrFourCharacterCodes)
{
    struct Case
    {
        const char* id;
        int expected;
    };
    // An id is read both as digits and as up to four letters or digits, and the longer reading
    // wins: "12ab" is two digits but four characters, so it is a code. On a tie the number wins,
    // as with "0055" and with "7;x", where both readings stop after one character.
    const Case cases[] = {
        {"55", 55},
        {"1302", 1302},
        {"0055", 55},
        {"123456", 123456},                 // digits longer than four: a number
        {"ptch", nox::fourcc("ptch")},
        {"pdchx", nox::fourcc("pdch")},     // the first four characters
        {"12ab", nox::fourcc("12ab")},      // the longer reading wins
        {"ab", static_cast<int>(0x61620000)}, // a short code leaves the low bytes zero
        {"7;x", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        QObject widget;
        factory->requested.clear();
        // The result is not checked, since the factory may refuse an id. What counts is the number
        // it was asked for.
        dispatcher.connectTarget(&widget, std::string("./patch/seq/user:") + c.id);
        ASSERT_EQ(factory->requested.size(), 1u);
        EXPECT_EQ(factory->requested[0], c.expected);
    }
    // Neither digits nor letters: refused before the factory is asked.
    QObject widget;
    factory->requested.clear();
    EXPECT_FALSE(dispatcher.connectTarget(&widget, "./patch/seq/user:-5"));
    EXPECT_TRUE(factory->requested.empty());
}

TEST_F(DispatcherFixture, WithoutAFactoryUserTargetsFallBackToAttributes)
{
    Dispatcher bare(&engine.instance);
    QObject widget;
    // With a factory this same part makes a notification. Here the target fails and leaves no
    // parameter binding either.
    EXPECT_FALSE(bare.connectTarget(&widget, "./patch/seq/user:55"));
    EXPECT_TRUE(bare.getParameters(&widget).empty());
}

TEST_F(DispatcherFixture, EngineChangesReachBoundWidgets)
{
    TestKnob* level = knob("./patch/syn/A_Level");
    TestKnob* mode = knob("./patch/syn/A_Mode");
    TestKnob* other = knob("./patch/seq/A_Level");
    std::vector<std::pair<long, float>> announced;
    // qOverload picks one signature, because the signal's name is overloaded.
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long, float>(&Dispatcher::someValueChanged),
                     [&](noxPlugin::IDSPInterface*, long index, float value) { announced.emplace_back(index, value); });

    // A change made on this thread reaches the widget before setParameter returns.
    engine.syn->setParameter(kLevel, 0.3f);
    EXPECT_FLOAT_EQ(level->shown.back(), 0.3f);
    // The one value is the one shown when the knob was bound.
    EXPECT_EQ(other->shown.size(), 1u); // another node's parameter of the same index

    // A stepped parameter's widget sees only values on the steps.
    engine.syn->offsets[kMode] = 0.5f;
    // 0.3 lies between the steps of this five-step parameter: 0.3 * 4 = 1.2 rounds to step 1,
    // which is 0.25. The announced value is the stepped one as well.
    engine.syn->setParameter(kMode, 0.3f);
    EXPECT_FLOAT_EQ(mode->shown.back(), 0.25f);
    EXPECT_EQ(mode->offsets, std::vector<double>{0.5}); // refreshes send the offset
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[1], std::make_pair(long(kMode), 0.25f));

    // Changes made on another thread wait in the node's chain for its idle.
    std::thread([&] { engine.syn->setParameter(kLevel, 0.6f); }).join();
    // The other thread has already been joined, yet the widget still shows the old value, so
    // delivery waits for idle() on this thread.
    EXPECT_FLOAT_EQ(level->shown.back(), 0.3f);
    engine.syn->idle();
    EXPECT_FLOAT_EQ(level->shown.back(), 0.6f);

    // An index first bound after changes of it were ignored is followed too,
    // on every node it is bound on.
    engine.syn->setParameter(kTune, 0.2f);
    TestKnob* tune = knob("./patch/seq/A_Tune");
    // Binding itself shows a value, so the count is taken afterwards to see only later changes.
    const size_t tuneShown = tune->shown.size();
    engine.syn->setParameter(kTune, 0.4f);
    EXPECT_EQ(tune->shown.size(), tuneShown); // another node's
    engine.seq->setParameter(kTune, 0.7f);
    ASSERT_EQ(tune->shown.size(), tuneShown + 1);
    EXPECT_FLOAT_EQ(tune->shown.back(), 0.7f);
}

TEST_F(DispatcherFixture, NotifyOffLeavesWidgetsUntilItComesBack)
{
    TestKnob* level = knob("./patch/syn/A_Level");
    TestKnob* mode = knob("./patch/syn/A_Mode");
    const size_t shownBefore = level->shown.size();
    // While notices are off the engine still takes new values. Turning them on again must bring
    // both widgets up to date, without another change in the engine.
    dispatcher.disableNotify();
    engine.syn->setParameter(kLevel, 0.1f);
    engine.syn->setParameter(kMode, 1.0f);
    EXPECT_EQ(level->shown.size(), shownBefore);
    dispatcher.enableNotify();
    EXPECT_FLOAT_EQ(level->shown.back(), 0.1f);
    EXPECT_FLOAT_EQ(mode->shown.back(), 1.0f);
}

TEST_F(DispatcherFixture, UserNoticesTriggerTheirNotifications)
{
    TestKnob* notified = knob("./patch/seq/user:7");
    TestKnob* idle = knob("./patch/seq/idle:12");
    TestKnob* sharing = knob("./patch/seq/user:7");
    ASSERT_EQ(notificationsOf(notified).size(), 1u);
    RecordingNotification* first = notificationsOf(notified)[0];
    RecordingNotification* second = notificationsOf(sharing)[0];
    RecordingNotification* idler = notificationsOf(idle)[0];
    // A new binding shows the state at once, and so do the others of its id.
    EXPECT_EQ(first->shown.size(), 2u);
    EXPECT_EQ(second->shown.size(), 1u);
    EXPECT_TRUE(idler->shown.empty());

    engine.seq->raiseNotice(7);
    // No widget is bound to 8, so this notice must not trigger the notifications for 7.
    engine.seq->raiseNotice(8);
    engine.seq->raiseNotice(12); // idle bindings do not follow notices
    EXPECT_EQ(first->shown.size(), 3u);
    EXPECT_EQ(second->shown.size(), 2u);
    EXPECT_TRUE(idler->shown.empty());

    // Idle bindings are triggered once per tick, so two ticks give two, while those that follow
    // notices stay unchanged.
    dispatcher.idle();
    dispatcher.idle();
    EXPECT_EQ(first->shown.size(), 3u);
    EXPECT_EQ(idler->shown.size(), 2u);
}

TEST_F(DispatcherFixture, NoticesFromAnotherThreadWaitForTheIdleTick)
{
    TestKnob* widget = knob("./patch/seq/user:7");
    RecordingNotification* notification = notificationsOf(widget)[0];
    const size_t before = notification->shown.size();
    std::thread([&] {
        engine.seq->raiseNotice(7);
        engine.seq->raiseNotice(7);
    }).join();
    // Nothing may be shown from the raising thread, because widgets belong to this one. The
    // notices are only marked as pending until the tick, which also clears the mark.
    EXPECT_EQ(notification->shown.size(), before);
    dispatcher.idle();
    EXPECT_EQ(notification->shown.size(), before + 1); // two notices, one trigger
    dispatcher.idle();
    EXPECT_EQ(notification->shown.size(), before + 1);
}

TEST_F(DispatcherFixture, ADeletedWidgetLosesItsBindings)
{
    // Three kinds of binding hang on one widget, but getParameters lists only the parameter, hence
    // the size 1 below.
    TestKnob* doomed = knob("./patch/syn/A_Level|./patch/seq/user:7|./patch/seq/idle:9");
    TestKnob* kept = knob("./patch/syn/A_Level");
    EXPECT_EQ(bindingsOf(dispatcher, doomed).size(), 1u);
    delete doomed;
    EXPECT_TRUE(dispatcher.getParameters(doomed).empty());

    engine.syn->setParameter(kLevel, 0.2f);
    engine.seq->raiseNotice(7);
    EXPECT_FLOAT_EQ(kept->shown.back(), 0.2f);
    // The records go on a later idle tick, with their notifications.
    for (int tick = 0; tick < 3; ++tick)
        dispatcher.idle();
    // The two are the notifications for user:7 and idle:9; the parameter binding has none.
    EXPECT_EQ(factory->destroyed, 2);
}

TEST_F(DispatcherFixture, AWidgetOnSeveralParametersLosesThemAllAndOnlyItsOwn)
{
    TestKnob* kept = knob("./patch/syn/A_Tune");
    TestKnob* doomed = knob("./patch/syn/A_Level|./patch/syn/A_Tune");
    TestKnob* unbound = knob("");
    ASSERT_EQ(bindingsOf(dispatcher, doomed).size(), 2u);
    // Deleting a widget that has no parameter bindings must not take away those of another.
    delete unbound;
    EXPECT_EQ(bindingsOf(dispatcher, doomed).size(), 2u);
    delete doomed;
    EXPECT_TRUE(dispatcher.getParameters(doomed).empty());
    ASSERT_EQ(bindingsOf(dispatcher, kept).size(), 1u);

    // Both knobs were bound to this parameter, so removing one must leave the other in place.
    engine.syn->setParameter(kTune, 0.3f);
    EXPECT_FLOAT_EQ(kept->shown.back(), 0.3f);
    // Bound again after its bindings went, a widget can be unbound again.
    kept->setProperty("target", QStringLiteral("./patch/syn/A_Level"));
    kept->setProperty("target", QStringLiteral("./patch/syn/A_Tune"));
    EXPECT_EQ(bindingsOf(dispatcher, kept), (std::vector<Binding>{{engine.syn.get(), kTune}}));
}

TEST_F(DispatcherFixture, ANewTargetReplacesEveryEarlierBinding)
{
    auto* frame = new vxFrame(&editor);
    CountingAction* action = static_cast<ControllerNode*>(engine.controller.get())->actions["ShowVersion"].get();
    frame->setProperty("target", QStringLiteral("./FQ_Controller/ShowVersion"));
    // On a frame the press alone triggers the action; a push button waits for the whole click.
    press(frame, QPoint(1, 1));
    EXPECT_EQ(action->triggers, 1);

    frame->setProperty("target", QStringLiteral("./patch/syn/A_Level|./patch/seq/user:7"));
    press(frame, QPoint(1, 1));
    // The count stays at 1, so the new target has also removed the action from the frame's mouse
    // presses.
    EXPECT_EQ(action->triggers, 1);
    EXPECT_EQ(bindingsOf(dispatcher, frame).size(), 1u);

    frame->setProperty("target", QStringLiteral("./patch/syn/A_Tune"));
    const auto bound = bindingsOf(dispatcher, frame);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].second, kTune);
    engine.seq->raiseNotice(7);
    // No idle tick runs in this test, so the replaced notification has not been freed yet and can
    // still be read.
    EXPECT_EQ(notificationsOf(frame)[0]->shown.size(), 1u); // only when it was bound
}

TEST_F(DispatcherFixture, ActionsFollowClicksOrPressAndRelease)
{
    auto& actions = static_cast<ControllerNode*>(engine.controller.get())->actions;
    int stateChanges = 0;
    QObject::connect(&dispatcher, &Dispatcher::stateChanged, [&] { ++stateChanges; });

    // The size matters: (5, 5) has to lie inside the button, or the release would not count as a
    // click.
    QPushButton held(&editor);
    held.resize(20, 20);
    EXPECT_FALSE(dispatcher.connectTarget(&held, "./FQ_Controller/HoldUntriggering"));
    press(&held, QPoint(5, 5));
    // This action starts on the press and ends on the release, so it can last as long as the
    // button is held.
    EXPECT_EQ(actions["HoldUntriggering"]->triggers, 1);
    EXPECT_EQ(actions["HoldUntriggering"]->untriggers, 0);
    release(&held, QPoint(5, 5));
    EXPECT_EQ(actions["HoldUntriggering"]->untriggers, 1);
    EXPECT_EQ(actions["HoldUntriggering"]->triggers, 1); // the click itself triggers nothing more

    QPushButton clicked(&editor);
    clicked.resize(20, 20);
    EXPECT_FALSE(dispatcher.connectTarget(&clicked, "./FQ_Controller/ShowVersion"));
    press(&clicked, QPoint(5, 5));
    EXPECT_EQ(actions["ShowVersion"]->triggers, 0);
    release(&clicked, QPoint(5, 5));
    EXPECT_EQ(actions["ShowVersion"]->triggers, 1);

    // The Dispatcher passes on a state change of an action it has connected as its own signal,
    // once for each change.
    emit actions["ShowVersion"]->dspStateChanged();
    EXPECT_EQ(stateChanges, 1);
}

TEST_F(DispatcherFixture, AutomationStatesReachTheBoundWidgets)
{
    TestKnob* tune = knob("./patch/syn/A_Tune");
    dispatcher.setAutomationState(engine.syn.get(), kTune, 3);
    // An index beyond the bound ones must be ignored and not used to reach into the lists.
    dispatcher.setAutomationState(engine.syn.get(), kParameterCount + 50, 1); // past the lists
    dispatcher.setAutomationState(engine.seq.get(), kTune, 1);                // not bound
    EXPECT_EQ(tune->automationStates, std::vector<int>{3});
}

TEST_F(DispatcherFixture, MuteIsBoundAfterTheNodesOwnParameters)
{
    // The pseudo-parameter's index is a four-character code, far beyond the
    // node's parameters.
    TestKnob* mute = knob("./patch/syn/Mute");
    // Bound after mute although its index is far smaller, so the lookup has to cope with bindings
    // that do not arrive in index order.
    TestKnob* last = knob("./patch/syn/A_Tune");
    const auto bound = bindingsOf(dispatcher, mute);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].second, nox::fourcc("mute"));
    EXPECT_EQ(mute->requestValueString(QStringLiteral("%n"), 0.0), QStringLiteral("Mute/Bypass"));

    engine.syn->raiseValue(nox::fourcc("mute"), 1.0f);
    EXPECT_FLOAT_EQ(mute->shown.back(), 1.0f);
    const size_t lastShown = last->shown.size();
    // Neither index is bound: one is another code and one lies just past the node's parameters.
    // Neither may end up at the last real parameter.
    engine.syn->raiseValue(nox::fourcc("solo"), 1.0f);
    engine.syn->raiseValue(kParameterCount + 1, 1.0f);
    EXPECT_EQ(last->shown.size(), lastShown);

    dispatcher.setAutomationState(engine.syn.get(), nox::fourcc("mute"), 2);
    EXPECT_EQ(mute->automationStates, std::vector<int>{2});
    EXPECT_TRUE(last->automationStates.empty());
}

namespace {

// Records the host's side of a gesture in order: b for begin, p for perform and e for end. Only a
// p entry has a meaningful value.
class GestureRecorder : public noxPlugin::IAutomationInterface
{
public:
    void beginEdit(int index) override { log.push_back({'b', index, 0.0f}); }
    void performEdit(int index, float value) override { log.push_back({'p', index, value}); }
    void endEdit(int index) override { log.push_back({'e', index, 0.0f}); }
    struct Entry
    {
        char kind;
        int index;
        float value;
    };
    std::vector<Entry> log;
};

} // namespace

TEST_F(DispatcherFixture, GesturesReachTheRouterAsHostEdits)
{
    GestureRecorder host;
    Router router(nullptr);
    router.addParameter(new RouterParameterInfo(engine.syn.get(), kTune, "", nullptr));
    router.setDSP(new EngineNode(nullptr, "wrapped")); // its parameters come first
    // The added parameter follows all those of the wrapped node, so its host index is their count,
    // while the engine node knows it as kTune.
    const int hostIndex = kParameterCount;
    router.setAutomation(&host);
    router.setDispatcher(&dispatcher);
    // The editor's wiring.
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange), &router,
                     &Router::touchParameter);
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                     &router, &Router::editParameter);
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange), &router,
                     &Router::releaseParameter);

    TestKnob* tune = knob("./patch/syn/A_Tune");
    EXPECT_FLOAT_EQ(tune->shown.back(), 0.5f);

    // Drag up by 30 pixels: +0.3.
    press(tune, QPoint(10, 150));
    // The first move covers 10 pixels, 0.5 + 0.1 = 0.6, and the second another 20, which gives
    // 0.8. With begin and end the log has four entries, so the release performs no further edit.
    move(tune, QPoint(10, 140));
    move(tune, QPoint(10, 120));
    release(tune, QPoint(10, 120));
    EXPECT_FLOAT_EQ(engine.syn->getParameter(kTune), 0.8f);
    EXPECT_FLOAT_EQ(tune->shown.back(), 0.8f); // the engine's echo
    ASSERT_EQ(host.log.size(), 4u);
    EXPECT_EQ(host.log[0].kind, 'b');
    EXPECT_EQ(host.log[1].kind, 'p');
    EXPECT_FLOAT_EQ(host.log[1].value, 0.6f);
    EXPECT_FLOAT_EQ(host.log[2].value, 0.8f);
    EXPECT_EQ(host.log[3].kind, 'e');
    for (const auto& entry : host.log)
        EXPECT_EQ(entry.index, hostIndex);

    // Three wheel notches down from the echoed value.
    host.log.clear();
    // Each notch is worth 0.01, so 0.8 becomes 0.77. The three notches are sent as one edit
    // between a begin and an end.
    wheel(tune, -3);
    EXPECT_NEAR(engine.syn->getParameter(kTune), 0.77f, 1e-6);
    ASSERT_EQ(host.log.size(), 3u);
    EXPECT_NEAR(host.log[1].value, 0.77f, 1e-6);

    // The router's preset lock and automation states come back too.
    const unsigned char lock = 1, unlock = 0;
    router.setData(nox::fourcc("elck"), &lock, 1);
    // While the lock is on, the engine's change does not show and the knob stays at 0.77.
    // Unlocking shows the engine's current 0.1.
    engine.syn->setParameter(kTune, 0.1f);
    EXPECT_NEAR(tune->shown.back(), 0.77f, 1e-6);
    router.setData(nox::fourcc("elck"), &unlock, 1);
    EXPECT_FLOAT_EQ(tune->shown.back(), 0.1f);
    // The state arrives under the host's index and has to be translated back to the node and kTune
    // to find the knob.
    router.setAutomationState(hostIndex, 2);
    EXPECT_EQ(tune->automationStates, std::vector<int>{2});
    // The router is local and dies before the fixture's Dispatcher, so the two are separated
    // first.
    router.setDispatcher(nullptr);
}

TEST_F(DispatcherFixture, BindingsComeAndGoWhileAnotherThreadRaisesNotices)
{
    std::atomic<bool> running{true};
    std::thread raiser([&] {
        unsigned k = 0;
        // Relaxed order is enough: the flag only ends the loop, and join() does the synchronizing.
        while (running.load(std::memory_order_relaxed)) {
            // The ids run through 7, 8 and 9, so the idle binding for 9 is also offered notices
            // that it must not follow.
            engine.seq->raiseNotice(7 + static_cast<int>(k++ % 3));
            engine.seq->raiseNotice(nox::fourcc("pdch"));
        }
    });

    const char* targets[] = {
        "./patch/seq/user:7",
        "./patch/syn/A_Level|./patch/seq/user:8",
        "./patch/seq/user:pdch|./patch/seq/idle:9",
        "./patch/syn/A_Mode",
    };
    std::vector<TestKnob*> live;
    for (int round = 0; round < 300; ++round) {
        live.push_back(knob(targets[round % 4]));
        // Every third round deletes the oldest widget, so 100 of the 300 go and 200 are left. The
        // list is not empty here, since a widget has just been added.
        if (round % 3 == 2) {
            delete live.front();
            live.erase(live.begin());
        }
        // Every fifth round the newest widget gets the next target in the list, which replaces a
        // binding that may just have been notified.
        if (round % 5 == 4)
            live.back()->setProperty("target", QString::fromLatin1(targets[(round + 1) % 4]));
        dispatcher.idle();
    }
    running = false;
    raiser.join();

    // Every notice counted before the join is delivered by one idle tick.
    dispatcher.idle();
    // The raising thread has ended and its notices have been delivered, so these counts should
    // move only for idle bindings.
    std::map<RecordingNotification*, size_t> shown;
    for (RecordingNotification* n : factory->alive)
        shown[n] = n->shown.size();
    dispatcher.idle();
    for (RecordingNotification* n : factory->alive) {
        // Skips notifications whose widget has been deleted, since their records may still be
        // waiting to be freed, and those that were not counted above.
        if (std::find(live.begin(), live.end(), n->widget) == live.end() || !shown.count(n))
            continue;
        // The second tick adds one to the idle binding with id 9 and nothing to the others, which
        // shows that no notice was left over.
        EXPECT_EQ(n->shown.size(), shown[n] + (n->id == 9 ? 1 : 0));
    }
    // What was unbound is freed on the idle ticks that followed.
    for (TestKnob* widget : live)
        delete widget;
    for (int tick = 0; tick < 3; ++tick)
        dispatcher.idle();
    // Every notification ever made must have been destroyed, whether its widget was deleted or
    // given another target.
    EXPECT_EQ(factory->destroyed, static_cast<int>(factory->made.size()));
}
