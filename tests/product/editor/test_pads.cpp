// The pad strip over the real sequencer: step edit, pattern select, the
// pattern copy, the wheel and the lights, with the models handed over by the
// notifications the strip is bound to.
#include "EditorRig.h"

#include "engine/drum/DrumPattern.h"
#include "gui/vxCellAnimation.h"
#include "gui/vxPushButton.h"
#include "platform/os/KeyState.h"
#include "product/editor/ZokaPads.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace editortest;
using Nox::T8::SimpleDrumSequencer;

namespace {

// Both signals are connected before the bind and the counters are not reset afterwards, so the
// totals a test checks also include anything emitted while binding.
struct PadsFixture : ::testing::Test
{
    PadsFixture()
    {
        pads->setObjectName(QStringLiteral("Pads"));
        QObject::connect(pads, &ZokaPads::stateChanged, [this] { ++stateChanges; });
        QObject::connect(pads, &ZokaPads::editModeChanged, [this](double mode) { modes.push_back(mode); });
        bound = rig.bind(pads, "./patch/seq/user:cech|./patch/seq/user:ptch");
    }

    // Takes the pad's number as printed, from 1, while pad() counts from 0. press(5) clicks
    // pad(4), which is step 4 in step edit and pattern 4 in pattern select.
    void press(int pad, Qt::MouseButton button = Qt::LeftButton)
    {
        click(pads->pad(pad - 1), QPoint(10, 10), button);
    }

    std::vector<int> padStates() const
    {
        std::vector<int> states;
        for (int i = 0; i < ZokaPads::kPadCount; ++i)
            states.push_back(pads->pad(i)->stateIndex());
        return states;
    }

    // Pads lit (state 3) as a list of pad numbers.
    std::vector<int> litPads() const
    {
        std::vector<int> lit;
        for (int i = 0; i < ZokaPads::kPadCount; ++i)
            if (pads->pad(i)->stateIndex() == 3)
                lit.push_back(i + 1);
        return lit;
    }

    void renderSteps(double steps) { rig.render(static_cast<int>(steps * rig.samplesPerStep()) + 1); }

    EditorRig rig;
    // The editor in rig is the strip's Qt parent and deletes it, so rig has to be declared above
    // this member: it must exist when the strip is built.
    ZokaPads* pads = new ZokaPads(&rig.editor);
    bool bound = false;
    int stateChanges = 0;
    std::vector<double> modes;
};

} // namespace

TEST_F(PadsFixture, FormAndModelsComeFromTheBinding)
{
    ASSERT_TRUE(bound);
    EXPECT_EQ(pads->size(), QSize(579, 66));
    EXPECT_EQ(pads->patternModel(), rig.patternModel());
    EXPECT_EQ(pads->patternSetModel(), rig.patternSetModel());
    for (int i = 0; i < ZokaPads::kPadCount; ++i) {
        EXPECT_EQ(pads->pad(i)->objectName(), QStringLiteral("Pad%1").arg(i + 1));
        EXPECT_EQ(pads->pad(i)->parentWidget(), pads);
        EXPECT_TRUE(pads->pad(i)->specialRightClick());
        EXPECT_EQ(pads->light(i)->objectName(), QStringLiteral("LED%1").arg(i + 1));
    }
    EXPECT_EQ(pads->pad(13)->geometry(), QRect(467, 5, 39, 41));
    EXPECT_EQ(pads->light(15)->geometry(), QRect(544, 46, 31, 24));
    // The strip is drawn like a keyboard: the second pad uses the black key's images, the fifth
    // the white key's.
    EXPECT_TRUE(pads->pad(1)->renderOffData().contains(QStringLiteral("EventKeyBlack_Off_0000.png")));
    EXPECT_TRUE(pads->pad(4)->renderOnData().contains(QStringLiteral("EventKey_On_0000.png")));
    // The light timer runs from construction at 60 ms.
    bool lightTimer = false;
    // The search is limited to direct children so that a timer inside a pad or a light cannot
    // satisfy the check.
    for (QTimer* timer : pads->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        lightTimer = lightTimer || (timer->isActive() && timer->interval() == ZokaPads::kLightIntervalMs);
    EXPECT_TRUE(lightTimer);
    // Pattern select at the start: the current pattern's pad and light.
    EXPECT_EQ(litPads(), std::vector<int>{1});
    EXPECT_EQ(pads->lightLevel(0), ZokaPads::kLightFull);
    EXPECT_EQ(pads->light(0)->cellFrames(), std::vector<int>{ZokaPads::kLightFull});
}

TEST_F(PadsFixture, WithoutModelsNothingHappens)
{
    // This second strip is not bound, so it has no models. Living on the stack, it is destroyed
    // before the rig and takes itself off the editor's list of children.
    ZokaPads bare(&rig.editor);
    const int current = rig.seq->currentPattern();
    bare.setEditMode(1.0);
    click(bare.pad(3), QPoint(10, 10));
    bare.copyPattern();
    bare.clearPattern();
    bare.animateLEDs();
    EXPECT_FALSE(bare.copyPending());
    EXPECT_EQ(rig.seq->currentPattern(), current);
    for (int i = 0; i < ZokaPads::kPadCount; ++i) {
        EXPECT_EQ(bare.pad(i)->stateIndex(), 0);
        // A shown level of -1 means that no cell has been put on the light yet, which differs from
        // level 0, a light faded to dark.
        EXPECT_EQ(bare.lightShown(i), -1);
    }
}

TEST_F(PadsFixture, LeftPressesWalkAStepDownItsLevelsAndOff)
{
    rig.clearCurrentPattern();
    pads->setLane(2);
    pads->setEditMode(1.0);
    struct Expect
    {
        int state;
        bool on;
        int level;
    };
    // The model keeps int(3 v - 1): 1.0, 0.6667 and 0.3333 are levels 2, 1, 0;
    // a cleared step comes back at full level.
    const Expect walk[] = {{3, true, 2}, {2, true, 1}, {1, true, 0}, {0, false, 2}, {3, true, 2}};
    int press = 0;
    for (const Expect& e : walk) {
        SCOPED_TRACE(testing::Message() << "press " << ++press);
        // The local counter hides the method of the same name, hence the explicit this.
        this->press(5);
        pads->refreshPads();
        EXPECT_EQ(pads->pad(4)->stateIndex(), e.state);
        EXPECT_EQ(rig.stepOn(2, 4), e.on);
        EXPECT_EQ(rig.stepLevel(2, 4), e.level);
        EXPECT_EQ(stateChanges, press);
    }
    // Only that lane and step changed.
    EXPECT_FALSE(rig.stepOn(1, 4));
    EXPECT_FALSE(rig.stepOn(2, 3));
}

TEST_F(PadsFixture, RightPressesSwitchAStepKeepingItsLevel)
{
    rig.clearCurrentPattern();
    pads->setLane(0);
    pads->setEditMode(1.0);
    rig.patternModel()->setEventEnabled(0, 6, 1, 1);
    // The value has to reach two thirds: 3 * 0.6666667 - 1 gives level 1, while 0.66 would give
    // 0.98 and be cut to level 0.
    rig.patternModel()->setEventValue(0, 6, 0, 0.6666667f);
    press(7, Qt::RightButton);
    pads->refreshPads();
    EXPECT_FALSE(rig.stepOn(0, 6));
    EXPECT_EQ(rig.stepLevel(0, 6), 1);
    // Off shows as state 0 although level 1 is still stored. The second right press brings back
    // state 2, which a left press on a cleared step would not do.
    EXPECT_EQ(pads->pad(6)->stateIndex(), 0);
    press(7, Qt::RightButton);
    pads->refreshPads();
    EXPECT_TRUE(rig.stepOn(0, 6));
    EXPECT_EQ(rig.stepLevel(0, 6), 1);
    EXPECT_EQ(pads->pad(6)->stateIndex(), 2);
    EXPECT_EQ(stateChanges, 2);
}

TEST_F(PadsFixture, WithTripletsTheLastFourPadsAreDead)
{
    rig.clearCurrentPattern();
    pads->setLane(3);
    // Steps 12 and 11 lie on either side of the triplet grid's end. Both are on in the store, so a
    // dark pad 13 shows that the grid hides the step, not that the step is empty.
    rig.patternModel()->setEventEnabled(3, 12, 1, 1);
    rig.patternModel()->setEventEnabled(3, 11, 1, 1);
    rig.setSeq(SimpleDrumSequencer::kTriplets, 1.0f);
    rig.render(EditorRig::kBlock); // the grid changes at a block
    // Entering step edit refreshes the pads, so it comes after the block that changed the grid.
    pads->setEditMode(1.0);
    EXPECT_EQ(pads->pad(11)->stateIndex(), 3);
    for (int i = 12; i < ZokaPads::kPadCount; ++i)
        EXPECT_EQ(pads->pad(i)->stateIndex(), 0) << "pad " << i + 1;

    for (int pad : {13, 14, 16}) {
        press(pad);
        press(pad, Qt::RightButton);
    }
    // Three pads pressed with two buttons give 6. A dead pad still emits stateChanged, although
    // the store stays as it was.
    EXPECT_EQ(stateChanges, 6);
    EXPECT_TRUE(rig.stepOn(3, 12));
    EXPECT_EQ(rig.stepLevel(3, 12), 2);
    EXPECT_FALSE(rig.stepOn(3, 13));
    press(12); // a live pad still edits
    // Pad 12 is step 11, the last one inside the grid. One left press takes it from level 2 to 1.
    EXPECT_EQ(rig.stepLevel(3, 11), 1);
}

TEST_F(PadsFixture, PatternSelectPicksPatternsAndShowsTheChain)
{
    press(4);
    // A press in pattern select does not emit stateChanged, unlike one in step edit. The choice is
    // checked after a rendered block, when the sequencer has taken it up.
    EXPECT_EQ(stateChanges, 0);
    rig.render(EditorRig::kBlock);
    EXPECT_EQ(rig.seq->currentPattern(), 3);
    EXPECT_EQ(litPads(), std::vector<int>{4});
    EXPECT_EQ(pads->lightLevel(3), ZokaPads::kLightFull);

    // Ctrl asks for the chain variant; with chaining on the pads show the
    // chained patterns (the current one is the chain's first).
    rig.setSeq(SimpleDrumSequencer::kPattChaining, 1.0f);
    rig.render(EditorRig::kBlock);
    {
        platform::ScopedKeyState ctrl(Qt::ControlModifier);
        // The pads are pressed out of order on purpose: litPads() walks the strip from the left,
        // so the expected list below is ascending whatever the order of the chain.
        for (int pad : {9, 2}) {
            press(pad);
            rig.render(EditorRig::kBlock);
        }
    }
    int count = 0;
    rig.patternSetModel()->getChainedPatterns(&count);
    // Pattern 3, already current, counts as the first link; pads 9 and 2 add the other two.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(litPads(), (std::vector<int>{2, 4, 9}));
    EXPECT_EQ(rig.seq->currentPattern(), 3);
}

TEST_F(PadsFixture, CopyBlinksUntilAPadTakesThePaste)
{
    const Nox::T8::DrumPattern source = rig.seq->pattern(0);
    // The target must differ from the source beforehand, or the comparison after the paste would
    // pass without any copying.
    ASSERT_NE(std::memcmp(&source, &rig.seq->pattern(4), sizeof source), 0);
    // Starting in step edit makes the switch to pattern select visible. This call does not emit,
    // so the single 0.0 in modes comes from copyPattern().
    pads->setEditMode(1.0);
    pads->copyPattern();
    EXPECT_TRUE(pads->copyPending());
    EXPECT_EQ(pads->editMode(), 0);
    EXPECT_EQ(modes, std::vector<double>{0.0});
    EXPECT_EQ(stateChanges, 1);
    // 300 ms between all lit and only the current pattern's pad.
    EXPECT_TRUE(pads->blinking());
    bool blinkTimer = false;
    for (QTimer* timer : pads->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        blinkTimer = blinkTimer || (timer->isActive() && timer->interval() == ZokaPads::kBlinkIntervalMs);
    EXPECT_TRUE(blinkTimer);
    EXPECT_EQ(litPads().size(), 16u);
    // The timeout is called directly, so the test does not wait for real time. Each call swaps the
    // two pictures.
    pads->blinkTimerTimeout();
    EXPECT_EQ(litPads(), std::vector<int>{1});
    pads->blinkTimerTimeout();
    EXPECT_EQ(litPads().size(), 16u);

    // One press does two things: it pastes into pattern 4 and selects it.
    press(5);
    rig.render(EditorRig::kBlock);
    EXPECT_FALSE(pads->copyPending());
    EXPECT_FALSE(pads->blinking());
    EXPECT_EQ(rig.seq->currentPattern(), 4);
    EXPECT_EQ(std::memcmp(&source, &rig.seq->pattern(4), sizeof source), 0);
    EXPECT_EQ(litPads(), std::vector<int>{5});
    // A timeout arriving after the copy has ended must not light the whole strip again.
    pads->blinkTimerTimeout();
    EXPECT_EQ(litPads(), std::vector<int>{5});
}

TEST_F(PadsFixture, WheelSwitchesModesAndEndsACopy)
{
    wheel(pads, -120); // towards the user
    EXPECT_EQ(pads->editMode(), 1);
    wheel(pads, 120);
    EXPECT_EQ(pads->editMode(), 0);
    pads->copyPattern();
    wheel(pads, -120);
    EXPECT_FALSE(pads->copyPending());
    EXPECT_FALSE(pads->blinking());
    // In order: wheel down, wheel up, copyPattern(), wheel down. The copy emits 0.0 even though
    // the strip was already in pattern select, which gives the repeated value.
    EXPECT_EQ(modes, (std::vector<double>{1.0, 0.0, 0.0, 1.0}));

    // setEditMode refreshes but does not emit.
    pads->setEditMode(0.0);
    EXPECT_EQ(pads->editMode(), 0);
    EXPECT_EQ(modes.size(), 4u);
}

TEST_F(PadsFixture, ClearPatternEmptiesTheCurrentPattern)
{
    // Without a step that is on at the start, the loop below would prove nothing.
    ASSERT_TRUE(rig.stepOn(0, 0));
    pads->clearPattern();
    EXPECT_EQ(stateChanges, 1);
    for (int lane = 0; lane < Nox::T8::kDrumLaneCount; ++lane)
        for (int step = 0; step < Nox::T8::kDrumStepCount; ++step)
            EXPECT_FALSE(rig.stepOn(lane, step));
}

TEST_F(PadsFixture, LightsFollowThePlayPositionAndFade)
{
    pads->setLane(0);
    pads->setEditMode(1.0);
    // The index is not used: this just runs 96 ticks, so that light left from pattern select is
    // gone before playing starts.
    for (int i = 0; i < ZokaPads::kPadCount; ++i)
        for (int tick = 0; tick < 6; ++tick)
            pads->animateLEDs();
    rig.play();
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        // The first render stops at or just short of the next step's boundary, since the cast
        // rounds down. The later ones add a sample, making each longer than a full step, so
        // rounding cannot leave the position stuck on the same step.
        rig.render(static_cast<int>(rig.samplesPerStep()) + (step == 0 ? 0 : 1));
        const int played = rig.seq->lastPlayedStep(0);
        // The step is used as an index right below, so a negative one has to end the test here.
        ASSERT_GE(played, 0);
        EXPECT_EQ(pads->lightLevel(played), ZokaPads::kLightFull);
        EXPECT_EQ(pads->lightShown(played), ZokaPads::kLightFull);
        EXPECT_EQ(pads->light(played)->cellFrames(), std::vector<int>{ZokaPads::kLightFull});
        // Five 60 ms ticks take it to dark: 8, 6, 4, 2, 0.
        for (int expected : {8, 6, 4, 2, 0}) {
            pads->animateLEDs();
            EXPECT_EQ(pads->lightLevel(played), expected);
            EXPECT_EQ(pads->light(played)->cellFrames(), std::vector<int>{expected});
        }
    }

    // In pattern select the current pattern's light stays lit; others fade by one.
    pads->setEditMode(0.0);
    pads->flashStepLight();
    // Twenty ticks are needed because the fade here is slower than in step edit, where five were
    // enough.
    for (int tick = 0; tick < 20; ++tick)
        pads->animateLEDs();
    for (int i = 0; i < ZokaPads::kPadCount; ++i)
        EXPECT_EQ(pads->lightLevel(i), i == 0 ? ZokaPads::kLightFull : 0) << "light " << i + 1;
}
