/*
 * Checks actions at three levels: calls through the base class, restoring by name from stored
 * state, and the warning box. CountingAction records how often it ran, and Controller hands
 * actions out by name through getAttribute, which is where triggerRestoredAction finds them. Only
 * an action marked restorable may run that way, so stored state can reopen a page but can't repeat
 * a command.
 */
#include "gui/Action.h"
#include "shell/AlertAction.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <map>
#include <memory>

namespace {

class CountingAction : public Action
{
public:
    bool trigger() override
    {
        ++triggered;
        return true;
    }
    int triggered = 0;
};

// A controller node publishing its actions as attributes.
class Controller : public nox::Node
{
public:
    void add(const std::string& name, Action* action)
    {
        // The map takes ownership, and adding a second action under the same name deletes the
        // first.
        action->setName(QString::fromStdString(name));
        m_actions[name].reset(action);
    }
    IAttribute* getAttribute(const std::string& name) override
    {
        // Uses find because operator[] would add an empty entry for each unknown name asked for.
        auto it = m_actions.find(name);
        return it == m_actions.end() ? nullptr : it->second.get();
    }

private:
    std::map<std::string, std::unique_ptr<Action>> m_actions;
};

} // namespace

TEST(Action, BaseUntriggerDoesNothingAndSlotsReachTheVirtuals)
{
    CountingAction action;
    action.setName("Go");
    EXPECT_EQ(action.name(), "Go");
    EXPECT_FALSE(action.untrigger());
    EXPECT_EQ(action.triggered, 0);

    bool answer = false;
    // The call goes by method name through Action's meta-object, as CountingAction declares none
    // of its own, and still has to reach the override. The direct connection runs it before
    // invokeMethod returns, so the answer is already set.
    ASSERT_TRUE(QMetaObject::invokeMethod(&action, "trigger", Qt::DirectConnection, Q_RETURN_ARG(bool, answer)));
    EXPECT_TRUE(answer);
    EXPECT_EQ(action.triggered, 1);
    EXPECT_NE(action.qt_metacast("nox::INode::IAttribute"), nullptr);
}

TEST(Action, StoredStateTriggersOnlyRestorableActions)
{
    Controller controller;
    auto* page = new CountingAction;
    page->setRestorableFromState(true);
    auto* command = new CountingAction;
    controller.add("SetupPage", page);
    controller.add("LoadMidiAssignments", command);

    const struct
    {
        const char* name;
        bool triggered;
    } cases[] = {
        {"SetupPage", true},
        {"LoadMidiAssignments", false},
        {"NoSuchAction", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(triggerRestoredAction(&controller, c.name), c.triggered) << c.name;
    // One run in total: the rejected names must not have triggered anything on the side.
    EXPECT_EQ(page->triggered, 1);
    EXPECT_EQ(command->triggered, 0);
    EXPECT_FALSE(triggerRestoredAction(nullptr, "SetupPage"));
}

TEST(AlertAction, ShowsAWarningBoxWithoutWaiting)
{
    ShowAlertAction action("incompatible settings", "Upgrade");
    std::vector<char> signalled;
    QObject::connect(&action, &Action::triggerStart, [&] { signalled.push_back('s'); });
    QObject::connect(&action, &Action::triggerEnd, [&] { signalled.push_back('e'); });
    EXPECT_TRUE(action.trigger());
    // Both signals have come by the time trigger() returns, though the box is still open, so the
    // action doesn't wait for an answer.
    EXPECT_EQ(signalled, std::vector<char>({'s', 'e'}));

    QMessageBox* shown = nullptr;
    // The action gives no access to its box, so it is searched for among the application's
    // top-level windows.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            shown = box;
    }
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), "incompatible settings");
    EXPECT_EQ(shown->text(), "Upgrade");
    EXPECT_EQ(shown->icon(), QMessageBox::Warning);
    EXPECT_TRUE(shown->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(shown->testAttribute(Qt::WA_DeleteOnClose));
    // The box deletes itself once closed, so the pointer must not be used after this. Closing it
    // also keeps it out of later searches for a visible box.
    shown->close();
    QApplication::processEvents();
}
