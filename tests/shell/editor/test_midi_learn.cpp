// The MIDI-learn menu of a control and its commands, the last parameter a
// controller changed, and the keyboard link between on-screen keyboards and
// the engine.
#include "../TestProduct.h"

#include "engine/core/Patch.h"
#include "gui/vxKeyboardDisplay.h"
#include "shell/FoundryDSP.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"
#include "shell/editor/KeyboardController.h"
#include "shell/editor/MidiLearn.h"

#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

using testproduct::EngineDSP;
using testproduct::HostAdapter;

namespace {

// Parameter 99 takes no MIDI learn (flags 3).
class LearnDSP : public EngineDSP
{
public:
    LearnDSP() : EngineDSP(100, "Engine")
    {
        // The qualified call is needed. An unqualified one would reach the override below, which
        // for 99 answers m_locked itself, and the record would be copied onto itself.
        m_locked = *EngineDSP::getParameterInfo(99);
        m_locked.flags = 3;
    }
    const vxParameterInfo* getParameterInfo(int index) override
    {
        // Points into this object, so the record is valid only as long as the engine lives.
        return index == 99 ? &m_locked : EngineDSP::getParameterInfo(index);
    }

private:
    vxParameterInfo m_locked{};
};

struct MenuEntry
{
    QString text;
    bool enabled;
    bool separator;
};

// Takes a copy of each entry's text and state in menu order, so a result is a snapshot and does
// not follow later changes of the menu.
std::vector<MenuEntry> entries(QMenu& menu)
{
    std::vector<MenuEntry> out;
    for (QAction* action : menu.actions())
        out.push_back({action->text(), action->isEnabled(), action->isSeparator()});
    return out;
}

// Matches the whole text and answers null otherwise. Once a controller is bound its number is part
// of the entry, so "Forget MIDI CC" does not find "Forget MIDI CC 74".
QAction* entryNamed(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

struct LearnFixture : ::testing::Test
{
    LearnFixture()
    {
        // The engine goes to the router first, then to the assignments, which are given the same
        // engine for both of their last parameters.
        router.setDSP(engine);
        assignments = std::make_unique<InstanceAssignments>(&host, &router, engine, engine);
    }

    // Sends a control change on the first channel: cc(74, 10) gives the bytes B0 4A 0A. Both
    // numbers must lie in 0 to 127, the range of a MIDI data byte.
    void cc(int controller, int data)
    {
        const unsigned char event[3] = {0xB0, static_cast<unsigned char>(controller),
                                        static_cast<unsigned char>(data)};
        assignments->receiveEvent(event, 0, true);
    }
    // Every (slot, minimum, maximum) of the parameter, in stored order.
    std::vector<std::array<float, 3>> assignmentsOf(int parameter)
    {
        std::vector<std::array<float, 3>> out;
        // Slots are walked upwards, so element 0 is the assignment in the lowest slot. For a
        // learned controller the slot is its number, kept as a float only to fit the array beside
        // minimum and maximum.
        for (int slot = 0; slot < InstanceAssignments::kSlotCount; ++slot) {
            for (const CFoundryAssignment* a = assignments->chain(slot); a; a = a->nextAssignment()) {
                if (a->target == engine && a->parameterIndex() == parameter)
                    out.push_back({float(slot), a->min, a->max});
            }
        }
        return out;
    }
    // The object refers to the root, the engine and the assignments without owning them, so it
    // must end before the fixture does.
    std::unique_ptr<CFoundryMidiLearn> learnFor(int parameter)
    {
        return std::make_unique<CFoundryMidiLearn>(&root, engine, assignments.get(), parameter);
    }

    // The order of the members counts: the router takes the host's address, and assignments,
    // declared last, is destroyed first while the router and its engine still exist.
    nox::Node root{nullptr};
    HostAdapter host;
    Router router{&host};
    LearnDSP* engine = new LearnDSP; // owned by the router
    std::unique_ptr<InstanceAssignments> assignments;
};

} // namespace

TEST_F(LearnFixture, MenuOfAParameterWithoutLearnIsEmpty)
{
    QMenu menu;
    learnFor(99)->fillMenu(&menu);
    EXPECT_TRUE(menu.actions().isEmpty());
    // A parameter without record gives nothing either.
    learnFor(500)->fillMenu(&menu);
    EXPECT_TRUE(menu.actions().isEmpty());
}

TEST_F(LearnFixture, MenuFollowsWhetherTheParameterIsAssigned)
{
    {
        // This menu and its learn object end with the block, before anything is assigned; the
        // second half builds new ones to see the other state.
        QMenu menu;
        auto learn = learnFor(5);
        learn->fillMenu(&menu);
        const auto got = entries(menu);
        ASSERT_EQ(got.size(), 7u);
        EXPECT_EQ(got[0].text, "P5");
        EXPECT_FALSE(got[0].enabled);
        EXPECT_TRUE(got[1].separator);
        const char* names[] = {"Learn MIDI CC", "Forget MIDI CC", "Set Min", "Set Max", "Invert Range"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(got[size_t(i) + 2].text, names[i]);
            // Without an assignment only learning makes sense; there is nothing to forget, limit
            // or invert.
            EXPECT_EQ(got[size_t(i) + 2].enabled, i == 0) << names[i];
        }
        // "Learn Key" is made, never offered.
        ASSERT_NE(learn->learnKey(), nullptr);
        EXPECT_EQ(learn->learnKey()->name(), "Learn Key");
        EXPECT_EQ(entryNamed(menu, "Learn Key"), nullptr);
    }

    assignments->armLearn(engine, 5, true);
    // The armed learn takes this controller at once: the menu below already shows it, with no
    // idle() in between.
    cc(74, 10);
    QMenu menu;
    auto learn = learnFor(5);
    learn->fillMenu(&menu);
    const auto got = entries(menu);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[3].text, "Forget MIDI CC 74");
    // Starts at 2 to skip the name and the separator.
    for (size_t i = 2; i < got.size(); ++i)
        EXPECT_TRUE(got[i].enabled) << got[i].text.toStdString();
}

TEST_F(LearnFixture, LearnFromTheMenuTakesTheNextControllerAndReplacesTheOldOne)
{
    // Gives the parameter an older controller, 7, which the menu's learn must then replace.
    assignments->armLearn(engine, 5, false);
    cc(7, 1);
    assignments->idle();
    ASSERT_EQ(assignmentsOf(5).size(), 1u);

    QMenu menu;
    auto learn = learnFor(5);
    learn->fillMenu(&menu);
    entryNamed(menu, "Learn MIDI CC")->trigger();
    EXPECT_TRUE(assignments->learnPending());
    cc(74, 64);
    assignments->idle();
    const auto now = assignmentsOf(5);
    // Only slot 74 is left. The menu command replaces the old assignment, where arming with false
    // as in the range test adds a second one.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0][0], 74.0f);
}

TEST_F(LearnFixture, RangeCommandsChangeTheFirstAssignmentOnly)
{
    // Two assignments of parameter 5: controllers 10 and 20.
    assignments->armLearn(engine, 5, false);
    cc(10, 0);
    assignments->armLearn(engine, 5, false);
    cc(20, 0);
    assignments->idle();
    // Set Min and Set Max take the parameter's value at the time of the click, so the value is set
    // before each of them.
    engine->setParameter(5, 0.25f);

    auto learn = learnFor(5);
    QMenu menu;
    learn->fillMenu(&menu);
    entryNamed(menu, "Set Min")->trigger();
    auto now = assignmentsOf(5);
    ASSERT_EQ(now.size(), 2u);
    // Index 0 is the slot, 1 the minimum and 2 the maximum. Controller 10 comes first because its
    // slot is lower.
    EXPECT_EQ(now[0][1], 0.25f);
    EXPECT_EQ(now[1][1], 0.0f);

    engine->setParameter(5, 0.75f);
    entryNamed(menu, "Set Max")->trigger();
    now = assignmentsOf(5);
    EXPECT_EQ(now[0][2], 0.75f);
    EXPECT_EQ(now[1][2], 1.0f);

    // Swaps the ends, 0.25 to 0.75 becoming 0.75 to 0.25. A minimum above the maximum is thus a
    // valid range, and a second swap restores the first.
    entryNamed(menu, "Invert Range")->trigger();
    now = assignmentsOf(5);
    EXPECT_EQ(now[0][1], 0.75f);
    EXPECT_EQ(now[0][2], 0.25f);
    entryNamed(menu, "Invert Range")->trigger();
    now = assignmentsOf(5);
    EXPECT_EQ(now[0][1], 0.25f);
    EXPECT_EQ(now[0][2], 0.75f);

    // The edits are published tables: the audio side maps through them.
    host.changes.clear();
    cc(10, 127);
    ASSERT_FALSE(host.changes.empty());
    // A controller at 127 lands on the maximum, 0.75, and not on 1.
    EXPECT_FLOAT_EQ(host.changes[0].value, 0.75f);

    // The number in the text dates from when the menu was filled; the command removes that first
    // assignment and leaves controller 20.
    entryNamed(menu, "Forget MIDI CC 10")->trigger();
    now = assignmentsOf(5);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0][0], 20.0f);
}

TEST_F(LearnFixture, ForgetWithoutAssignmentStillReportsAStateChange)
{
    auto learn = learnFor(5);
    int changes = 0;
    Action* forget = learn->action("Forget MIDI CC");
    ASSERT_NE(forget, nullptr);
    QObject::connect(forget, &Action::dspStateChanged, [&] { ++changes; });
    // Succeeds and reports exactly once although there was nothing to remove, unlike Set Min
    // below.
    EXPECT_TRUE(forget->trigger());
    EXPECT_EQ(changes, 1);
    // Set Min without an assignment is not valid and changes nothing.
    EXPECT_FALSE(learn->action("Set Min")->trigger());
}

TEST_F(LearnFixture, LastChangedParameterIsTakenOnce)
{
    noxPlugin::IDSPInterface* node = nullptr;
    int index = -1;
    EXPECT_FALSE(assignments->takeLastChangedParameter(&node, &index));
    assignments->armLearn(engine, 6, true);
    cc(30, 64);
    ASSERT_TRUE(assignments->takeLastChangedParameter(&node, &index));
    EXPECT_EQ(node, engine);
    EXPECT_EQ(index, 6);
    // Taking the change clears it, so one change is shown once.
    EXPECT_FALSE(assignments->takeLastChangedParameter(&node, &index));
    // The controller is bound by now, so it needs no further learn to count as a change.
    cc(30, 10);
    EXPECT_TRUE(assignments->takeLastChangedParameter(&node, &index));
}

namespace {

class PostRecorder : public noxPlugin::IDSPAsyncMidiInterface
{
public:
    // Reads four bytes, so a sender must pass at least four even for a three-byte message. The
    // bytes are copied, as the pointer is only lent for the call.
    bool postEvent(const unsigned char* event) override
    {
        posted.push_back({event[0], event[1], event[2], event[3]});
        return true;
    }
    void deliverEvents(void*, float**) override {}
    std::vector<std::array<int, 4>> posted;
};

} // namespace

TEST(KeyboardController, PostsNotesAndWheelsAsMidi)
{
    QWidget root;
    auto* keyboard = new vxKeyboardDisplay(&root);
    PostRecorder target;
    CFoundryKeyboardController controller(&target);
    controller.connectWidgets(&root);
    ASSERT_EQ(controller.keyboards().size(), 1);

    emit keyboard->noteOn(60, 100);
    emit keyboard->noteOff(60);
    controller.movePitchWheel(0.5);
    controller.releasePitchWheel(nullptr);
    controller.movePitchWheel(1.0);
    controller.movePitchWheel(0.0);
    controller.moveModWheel(0.5);
    // Notes off carry velocity 64. The wheel is a 14-bit value sent low seven bits first: 0.5 is
    // 0x2000, hence 00 40, which releasing the wheel sends too, and 1.0 is 0x3FFF, hence 7F 7F.
    // The modulation wheel is controller 1, and 0.5 x 127 = 63.5 is cut to 63.
    const std::vector<std::array<int, 4>> expected = {
        {0x90, 60, 100, 0}, {0x80, 60, 64, 0}, {0xE0, 0x00, 0x40, 0}, {0xE0, 0x00, 0x40, 0},
        {0xE0, 0x7F, 0x7F, 0}, {0xE0, 0, 0, 0}, {0xB0, 1, 63, 0}};
    EXPECT_EQ(target.posted, expected);

    controller.removeAllKeyboards();
    emit keyboard->noteOn(61, 100);
    // The keyboard still exists and emits, but nothing may reach the target once it has been
    // removed.
    EXPECT_EQ(target.posted.size(), expected.size());
}

TEST(KeyboardController, MarksTheHeldNotesOfThePatch)
{
    vxDSP_Parent host;
    vxStreamInfo info;
    CFoundryDSP dsp(&host, &info);
    ASSERT_NE(dsp.configuredPatch(), nullptr);
    dsp.replacePatch(dsp.configuredPatch());
    Nox::T8::T8Patch* patch = dsp.currentPatch();
    ASSERT_NE(patch, nullptr);
    // Stands in for the audio thread's note bookkeeping.
    auto& held = const_cast<Nox::T8::HeldNotes&>(patch->heldNotes());

    QWidget root;
    auto* first = new vxKeyboardDisplay(&root);
    auto* second = new vxKeyboardDisplay(&root);
    first->heldKeys[10] = true; // a stale mark goes at connect
    // Held before the controller connects, so connecting alone must mark them, without a call of
    // updateHeldNotes().
    held.addNote(60);
    held.addNote(64);
    CFoundryKeyboardController controller(&dsp);
    controller.connectWidgets(&root);
    for (auto* keyboard : {first, second}) {
        EXPECT_FALSE(keyboard->heldKeys[10]);
        EXPECT_TRUE(keyboard->heldKeys[60]);
        EXPECT_TRUE(keyboard->heldKeys[64]);
    }

    // An unchanged count leaves the keyboards alone, even marks set meanwhile.
    first->heldKeys[70] = true;
    controller.updateHeldNotes();
    EXPECT_TRUE(first->heldKeys[70]);

    // One note goes and one comes, so two are held before and after. The count that is compared
    // must therefore move with each change and cannot be the number of held notes.
    held.removeNote(60);
    held.addNote(67);
    controller.updateHeldNotes();
    for (auto* keyboard : {first, second}) {
        EXPECT_FALSE(keyboard->heldKeys[60]);
        EXPECT_TRUE(keyboard->heldKeys[64]);
        EXPECT_TRUE(keyboard->heldKeys[67]);
    }
}
