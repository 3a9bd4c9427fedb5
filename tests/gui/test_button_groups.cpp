// Button groups: who may join, ids, exclusivity, relayed signals, values
// and render strings; radio buttons that join their parent group by id.
#include "BindingEngine.h"
#include "ButtonTestSupport.h"

#include "gui/vxButtonGroup.h"
#include "gui/vxPushButton.h"
#include "gui/vxRadioButton.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <memory>

using namespace buttons;

namespace {

// The pixmap cache is shared by the whole process and filled by name, so it is emptied on both
// sides of each test. Repaints still waiting from an earlier test are flushed first, so they do
// not count in this one.
class ButtonGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RepaintScheduler::flushRepaints();
        pixmapCache().clear();
    }
    void TearDown() override { pixmapCache().clear(); }
};

// The parent owns the button, so the tests do not delete it. The fixed size gives it an area that
// mouse points can hit.
QRadioButton* radio(QWidget* parent)
{
    auto* button = new QRadioButton(parent);
    button->resize(10, 10);
    return button;
}

} // namespace

TEST_F(ButtonGroupTest, WhoMayJoin)
{
    vxButtonGroupBase group;
    auto* push = new QPushButton(&group);
    auto* option = radio(&group);

    // With both kinds of exclusivity off, no button is admitted, and a refused insert leaves the
    // count at 0.
    group.setExclusive(false);
    group.setRadioButtonExclusive(false);
    EXPECT_EQ(group.insert(push, 0), -1);
    EXPECT_EQ(group.insert(option, 1), -1);
    EXPECT_EQ(group.count(), 0);

    // This flag admits radio buttons only; the push button is still refused.
    group.setRadioButtonExclusive(true);
    EXPECT_EQ(group.insert(push, 0), -1);
    EXPECT_EQ(group.insert(option, 1), 1);

    // The flags are checked on joining, not afterwards: the radio button keeps id 1 although the
    // flag that let it in is off again.
    group.setRadioButtonExclusive(false);
    group.setExclusive(true);
    EXPECT_EQ(group.insert(push, 0), 0);
    EXPECT_EQ(group.id(push), 0);
    EXPECT_EQ(group.id(option), 1);
    EXPECT_EQ(group.id(nullptr), -1);
}

TEST_F(ButtonGroupTest, IdsFreeAndAutomatic)
{
    struct Case
    {
        std::vector<int> held;
        int expected;
    };
    // Asking for -1 gives the lowest free id counted from 0: with 0, 1 and 3 held it is 2, with 0,
    // 1 and 2 held it is 3, and with 1 and 2 held it is 0.
    for (const Case& c : {Case{{0, 1, 3}, 2}, Case{{0, 1, 2}, 3}, Case{{}, 0}, Case{{1, 2}, 0}}) {
        vxButtonGroupBase group;
        group.setExclusive(true);
        for (int id : c.held)
            ASSERT_EQ(group.insert(new QPushButton(&group), id), id);
        EXPECT_EQ(group.insert(new QPushButton(&group), -1), c.expected);
    }

    // Automatic ids count down over the whole process.
    vxButtonGroupBase one;
    vxButtonGroupBase two;
    one.setExclusive(true);
    two.setExclusive(true);
    // The number asked for does not matter here: -5, -2 and -100 give three consecutive ids, even
    // across two groups. Other tests may have used some already, so only the upper bound of the
    // first is fixed.
    const int first = one.insert(new QPushButton(&one), -5);
    const int second = two.insert(new QPushButton(&two), -2);
    const int third = one.insert(new QPushButton(&one), -100);
    EXPECT_LE(first, -2);
    EXPECT_EQ(second, first - 1);
    EXPECT_EQ(third, first - 2);
}

TEST_F(ButtonGroupTest, SelectionAndRelayedSignals)
{
    vxButtonGroupBase group;
    group.setExclusive(true);
    std::vector<QPushButton*> members;
    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(&group);
        button->resize(10, 10);
        button->setCheckable(true);
        members.push_back(button);
        // The ids are 0, 10 and 20, so an index mistaken for an id would show.
        group.insert(button, i * 10);
    }
    EXPECT_EQ(group.selectedId(), -1);
    // Writing the property selects by id, so 20 checks the third button.
    group.setProperty("selectedId", 20);
    EXPECT_TRUE(members[2]->isChecked());
    EXPECT_EQ(group.selectedId(), 20);
    group.setButton(10); // exclusive: the other goes off
    EXPECT_FALSE(members[2]->isChecked());
    EXPECT_EQ(group.property("selectedId").toInt(), 10);

    // Two checked members: no single selection.
    group.setExclusive(false);
    group.setRadioButtonExclusive(false);
    // With exclusivity off the button from id 10 stays checked as well, so two are on.
    members[0]->setChecked(true);
    EXPECT_EQ(group.selectedId(), -1);
    // Qt unchecks a button that stops being checkable, which leaves the first as the only checked
    // member.
    members[1]->setCheckable(false);
    EXPECT_EQ(group.selectedId(), 0);

    SignalSpy pressed(&group, &vxButtonGroupBase::pressed);
    SignalSpy released(&group, &vxButtonGroupBase::released);
    SignalSpy clicked(&group, &vxButtonGroupBase::clicked);
    // A press and a release inside the button make a click, and each relayed signal carries the
    // member's id instead of the button.
    binding::press(members[2], QPoint(2, 2));
    binding::release(members[2], QPoint(2, 2));
    ASSERT_EQ(pressed.count(), 1);
    EXPECT_EQ(pressed.at(0).at(0).toInt(), 20);
    EXPECT_EQ(released.at(0).at(0).toInt(), 20);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 20);

    // A removed member is no longer relayed.
    group.remove(members[2]);
    EXPECT_EQ(group.id(members[2]), -1);
    binding::press(members[2], QPoint(2, 2));
    binding::release(members[2], QPoint(2, 2));
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(ButtonGroupTest, DestroyedMembersLeaveTheGroup)
{
    vxButtonGroupBase group;
    group.setExclusive(true);
    auto* kept = new QPushButton(&group);
    kept->setCheckable(true);
    auto* gone = new QPushButton(&group);
    gone->setCheckable(true);
    group.insert(kept, 0);
    group.insert(gone, 1);
    delete gone;
    EXPECT_EQ(group.count(), 1);
    EXPECT_EQ(group.find(1), nullptr);
    group.setButton(1); // would have reached the freed button
    // The deleted button's id is free again, so the search gives 1 and not 2.
    EXPECT_EQ(group.insert(new QPushButton(&group), -1), 1);
    kept->setChecked(true);
    EXPECT_EQ(group.selectedId(), 0);

    // A member that outlives its group is left alone.
    auto* survivor = new QPushButton;
    {
        vxButtonGroupBase shortLived;
        shortLived.setExclusive(true);
        shortLived.insert(survivor, 0);
    }
    // A relay still connected after the group's end would run into freed memory on this press.
    binding::press(survivor, QPoint(1, 1));
    delete survivor;
}

TEST_F(ButtonGroupTest, GroupRepaintsItsDrawnButtons)
{
    QWidget window;
    window.resize(40, 20);
    auto* group = new vxButtonGroupBase(&window);
    group->setGeometry(0, 0, 40, 20);
    group->setExclusive(true);
    auto* drawn = new vxPushButton(group);
    drawn->setGeometry(0, 0, 10, 10);
    drawn->setCheckable(true);
    group->insert(drawn, 0);
    showAndSettle(window);
    // The first paint must be finished, or the repaint found below could be a leftover from
    // showing the window.
    ASSERT_FALSE(drawn->isDirty());
    group->setButton(5); // no such member: still a repaint
    EXPECT_TRUE(RepaintScheduler::isPending(drawn));
    // Leaves no request waiting when the window is destroyed.
    RepaintScheduler::flushRepaints();
}

TEST_F(ButtonGroupTest, ValuesAndRenderStrings)
{
    vxButtonGroup group;
    group.setExclusive(true);
    for (int i = 0; i < 5; ++i)
        group.insert(new QPushButton(&group), i);
    SignalSpy values(&group, &vxButtonGroup::valueChanged);
    // Called directly, without a mouse, to look at the value alone.
    group.childButtonClicked(2);
    EXPECT_EQ(values.count(), 0); // emitValue is off
    group.setEmitValue(true);
    group.childButtonClicked(2);
    ASSERT_EQ(values.count(), 1);
    // Five members with ids 0 to 4 are spread over the range 0 to 1, so id 2 gives 2 / 4 = 0.5.
    EXPECT_DOUBLE_EQ(values.at(0).at(0).toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(group.value(), 0.5);
    EXPECT_EQ(group.property("position").toInt(), 2);

    vxButtonGroup single;
    single.setExclusive(true);
    single.setEmitValue(true);
    single.insert(new QPushButton(&single), 7);
    SignalSpy singleValues(&single, &vxButtonGroup::valueChanged);
    // One member leaves no range to divide by; the value must be 0 whatever its id is.
    single.childButtonClicked(7);
    ASSERT_EQ(singleValues.count(), 1);
    EXPECT_DOUBLE_EQ(singleValues.at(0).at(0).toDouble(), 0.0);

    const QString first = QStringLiteral("#OBJECT#RenderData:text[QString]=one;");
    const QString eighth = QStringLiteral("#OBJECT#RenderData:text[QString]=eight;");
    group.setProperty("render1Data", first);
    group.setProperty("render8Data", eighth);
    SignalSpy strings(&group, &vxButtonGroup::sendRenderDataString);
    // States beyond either end use the nearest string: 9 gives the eighth and -3 the first. A
    // false state gives the first too.
    group.sendRenderDataState(9);
    group.sendRenderDataState(-3);
    group.sendRenderDataState(false);
    ASSERT_EQ(strings.count(), 3);
    // Compared with what the getter returns, not with the text passed in; of that text only the
    // word "eight" is checked.
    EXPECT_EQ(strings.at(0).at(0).toString(), group.render8Data());
    EXPECT_TRUE(group.render8Data().contains(QStringLiteral("eight")));
    EXPECT_EQ(strings.at(1).at(0).toString(), group.render1Data());
    EXPECT_EQ(strings.at(2).at(0).toString(), group.render1Data());
}

TEST_F(ButtonGroupTest, DesignerRadioButtonJoinsItsParentGroupById)
{
    vxButtonGroup group;
    group.setRadioButtonExclusive(true);
    auto* a = new vxDesignerRadioButton(&group);
    auto* b = new vxDesignerRadioButton(&group);
    EXPECT_EQ(a->buttonGroupId(), -1);
    a->setProperty("buttonGroupId", 4);
    // Here -1 asks for the lowest free id. Only 4 is taken, so the button gets 0.
    b->setButtonGroupId(-1);
    EXPECT_EQ(a->property("buttonGroupId").toInt(), 4);
    EXPECT_EQ(b->buttonGroupId(), 0);
    a->setButtonGroupId(7); // moves, does not stay under 4 as well
    EXPECT_EQ(a->buttonGroupId(), 7);
    EXPECT_EQ(group.find(4), nullptr);
    EXPECT_EQ(group.count(), 2);

    // The setter has no effect under a parent that is not the expected group class: the id stays
    // -1 and nothing is inserted.
    QWidget plain;
    auto* elsewhere = new vxDesignerRadioButton(&plain);
    elsewhere->setButtonGroupId(3);
    EXPECT_EQ(elsewhere->buttonGroupId(), -1);
    vxButtonGroupBase base; // not a "vxButtonGroup"
    auto* inBase = new vxDesignerRadioButton(&base);
    inBase->setButtonGroupId(3);
    EXPECT_EQ(inBase->buttonGroupId(), -1);
    EXPECT_EQ(base.count(), 0);
}

TEST_F(ButtonGroupTest, DrawnRadioButtonsPaintAndSwitchExclusively)
{
    vxButtonGroup group;
    group.resize(40, 10);
    group.setRadioButtonExclusive(true);
    std::vector<vxRadioButton*> options;
    for (int i = 0; i < 2; ++i) {
        auto* option = new vxRadioButton(&group);
        option->setGeometry(i * 20, 0, 20, 10);
        // Off uses colour 0 and on uses colour 1, so frameOf directly gives the state a button was
        // drawn in.
        option->setRenderOffDataString(solidLayer(QStringLiteral("r_off.png"), QSize(20, 10), frameColour(0)));
        option->setRenderOnDataString(solidLayer(QStringLiteral("r_on.png"), QSize(20, 10), frameColour(1)));
        option->setButtonGroupId(i);
        options.push_back(option);
    }
    SignalSpy clicked(&group, &vxButtonGroupBase::clicked);
    SignalSpy doubled(options[1], &vxRadioButton::doubleClicked);
    // The whole drawn area answers, not a style's indicator.
    binding::press(options[1], QPoint(18, 8));
    binding::release(options[1], QPoint(18, 8));
    EXPECT_TRUE(options[1]->isChecked());
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 1);
    // The second option is on at this point, so this click must switch it off as well as switching
    // the first one on.
    binding::press(options[0], QPoint(2, 2));
    binding::release(options[0], QPoint(2, 2));
    EXPECT_TRUE(options[0]->isChecked());
    EXPECT_FALSE(options[1]->isChecked());
    EXPECT_EQ(group.selectedId(), 0);

    // The group was never shown, so the buffers are brought up to date by hand before their pixels
    // are read.
    options[0]->updateBuffer();
    options[1]->updateBuffer();
    EXPECT_EQ(frameOf(options[0]->buffer().pixel(5, 5)), 1);
    EXPECT_EQ(frameOf(options[1]->buffer().pixel(5, 5)), 0);

    // Sent as a single event, with no press before it, to the button that is off.
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(options[1], &twice);
    EXPECT_EQ(doubled.count(), 1);
}
