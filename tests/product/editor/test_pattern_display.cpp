// The step display and the pattern name field over the real sequencer, with
// the models handed over by the notifications they are bound to.
#include "EditorRig.h"

#include "engine/drum/DrumPattern.h"
#include "product/editor/ZokaPatternDisplay.h"
#include "product/editor/ZokaPatternName.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

using namespace editortest;
using Nox::T8::SimpleDrumSequencer;

namespace {

// Records every cell the display draws, and where it drew it.
class RecordingDisplay : public ZokaPatternDisplay
{
public:
    using ZokaPatternDisplay::ZokaPatternDisplay;

    struct Cell
    {
        QPoint at;
        int column;
        int row;
        bool onWidget; // else into the pattern buffer
    };

    void drawCell(QPainter& painter, QPoint at, int column, int row) override
    {
        cells.push_back({at, column, row, painter.device() == static_cast<QPaintDevice*>(this)});
        ZokaPatternDisplay::drawCell(painter, at, column, row);
    }

    std::vector<Cell> cells;
};

struct DisplayFixture : ::testing::Test
{
    DisplayFixture()
    {
        display->setObjectName(QStringLiteral("PatternDisplay"));
        display->setGeometry(59, 24, 181, 103);
        display->setProperty("render2Data",
                             QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Zoka/DrumPatternElements.png;"));
        QObject::connect(display, &ZokaPatternDisplay::stateChanged, [this] { ++stateChanges; });
        rig.editor.show();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        bound = rig.bind(display, "./patch/seq/user:pdch|./patch/seq/user:cech");
        paint();
    }

    // One paint of the display; the cells it drew.
    const std::vector<RecordingDisplay::Cell>& paint()
    {
        display->cells.clear();
        display->repaint();
        return display->cells;
    }

    // The last cell drawn at a lane and step, into the buffer or on the widget.
    const RecordingDisplay::Cell* cellAt(int lane, int step, bool onWidget) const
    {
        const QPoint at = display->cellOrigin(lane, step);
        const RecordingDisplay::Cell* found = nullptr;
        for (const auto& c : display->cells)
            if (c.at == at && c.onWidget == onWidget)
                found = &c;
        return found;
    }

    // The middle of a cell, in the display's coordinates.
    QPoint middleOf(int lane, int step) const
    {
        return display->cellOrigin(lane, step) + QPoint(5, 5);
    }

    void setStep(int lane, int step, float value)
    {
        rig.patternModel()->setEventEnabled(lane, step, 1, 1);
        rig.patternModel()->setEventValue(lane, step, 0, value);
    }

    EditorRig rig;
    RecordingDisplay* display = new RecordingDisplay(&rig.editor);
    bool bound = false;
    int stateChanges = 0;
};

} // namespace

TEST_F(DisplayFixture, DrawsEachStepFromItsLevelsCellAndClicksLowerIt)
{
    ASSERT_TRUE(bound);
    EXPECT_EQ(display->patternModel(), rig.patternModel());
    ASSERT_TRUE(display->hasBuffer());
    rig.clearCurrentPattern();
    setStep(0, 0, 1.0f);
    setStep(3, 5, 0.3333333f);
    rig.deliver();
    paint();
    ASSERT_NE(cellAt(0, 0, false), nullptr);
    EXPECT_EQ(cellAt(0, 0, false)->column, 0);
    EXPECT_EQ(cellAt(0, 0, false)->row, 2);
    EXPECT_EQ(cellAt(3, 5, false)->row, 0);
    EXPECT_EQ(cellAt(0, 1, false)->row, 4);
    EXPECT_EQ(std::count_if(display->cells.begin(), display->cells.end(), [](const auto& c) { return !c.onWidget; }),
              160);
    // The cell image really reaches the widget: a set cell and an empty one differ.
    const QImage shown = display->grab().toImage();
    EXPECT_NE(shown.pixel(middleOf(0, 0)), shown.pixel(middleOf(0, 2)));

    click(display, middleOf(0, 0));
    EXPECT_EQ(stateChanges, 1);
    EXPECT_EQ(rig.stepLevel(0, 0), 1);
    rig.deliver();
    paint();
    EXPECT_EQ(cellAt(0, 0, false)->row, 1);

    // The left walk ends with the step off at full level.
    click(display, middleOf(0, 0));
    click(display, middleOf(0, 0));
    EXPECT_FALSE(rig.stepOn(0, 0));
    EXPECT_EQ(rig.stepLevel(0, 0), 2);
}

TEST_F(DisplayFixture, RightClicksSwitchAStepAtItsStoredLevel)
{
    rig.clearCurrentPattern();
    rig.patternModel()->setEventValue(6, 9, 0, 0.6666667f); // stored, step off
    click(display, middleOf(6, 9), Qt::RightButton);
    EXPECT_TRUE(rig.stepOn(6, 9));
    EXPECT_EQ(rig.stepLevel(6, 9), 1);
    rig.deliver();
    paint();
    EXPECT_EQ(cellAt(6, 9, false)->row, 1);
    click(display, middleOf(6, 9), Qt::RightButton);
    EXPECT_FALSE(rig.stepOn(6, 9));
    EXPECT_EQ(stateChanges, 2);

    // Outside the grid nothing is edited.
    click(display, QPoint(display->width() - 2, 20));
    click(display, QPoint(20, display->height() - 1));
    EXPECT_EQ(stateChanges, 2);
}

TEST_F(DisplayFixture, WithTripletsTwelveStepsFillTheLeftThreeQuarters)
{
    rig.clearCurrentPattern();
    setStep(0, 11, 1.0f);
    setStep(2, 12, 1.0f); // kept in the store, not played with triplets
    rig.setSeq(SimpleDrumSequencer::kTriplets, 1.0f);
    rig.render(EditorRig::kBlock);
    paint();
    const int threeQuarters = display->cellOrigin(0, 12).x();
    EXPECT_EQ(threeQuarters, 1 + (181 - 5) * 12 / 16);
    EXPECT_EQ(cellAt(0, 11, false)->row, 2);
    EXPECT_LT(cellAt(0, 11, false)->at.x(), threeQuarters);
    for (int lane = 0; lane < 10; ++lane)
        for (int step = 12; step < 16; ++step) {
            ASSERT_NE(cellAt(lane, step, false), nullptr);
            EXPECT_EQ(cellAt(lane, step, false)->row, 4) << "lane " << lane << ", step " << step;
        }
}

TEST_F(DisplayFixture, ThePlayPositionGlowsAndFadesTickByTick)
{
    rig.clearCurrentPattern();
    setStep(0, 0, 1.0f); // lane 0 plays; lane 1 is silent
    setStep(0, 2, 1.0f);
    rig.deliver();
    paint();
    rig.play();
    rig.render(EditorRig::kBlock);
    paint();
    // Over the set step 7, shown after its first fade step as 6; over an
    // empty step of the playing lane 4, of a silent lane 3.
    ASSERT_NE(cellAt(0, 0, true), nullptr);
    EXPECT_EQ(cellAt(0, 0, true)->column, 2);
    EXPECT_EQ(cellAt(0, 0, true)->row, 6);
    EXPECT_EQ(cellAt(1, 0, true)->row, 2);
    EXPECT_TRUE(display->animationRunning());
    EXPECT_EQ(display->animationInterval(), ZokaPatternDisplay::kPlayTickMs);

    // Each tick: the played step shows its set cell, the others fade by one.
    display->animate();
    paint();
    EXPECT_EQ(cellAt(0, 0, true), nullptr);
    EXPECT_EQ(display->cellLevel(0, 0), 0);
    EXPECT_EQ(cellAt(1, 0, true)->row, 1);
    EXPECT_EQ(display->animationInterval(), ZokaPatternDisplay::kFadeTickMs);
    display->animate();
    paint();
    EXPECT_EQ(cellAt(1, 0, true), nullptr);
    EXPECT_EQ(display->cellLevel(1, 0), 0);

    rig.render(static_cast<int>(rig.samplesPerStep()));
    paint();
    EXPECT_EQ(cellAt(0, 1, true)->row, 3);

    // Stopping clears every glow and stops the timer at the next step notice.
    rig.stop();
    rig.render(EditorRig::kBlock);
    paint();
    EXPECT_FALSE(display->animationRunning());
    for (int lane = 0; lane < 10; ++lane)
        for (int step = 0; step < 16; ++step)
            EXPECT_EQ(display->cellLevel(lane, step), 0);
}

TEST_F(DisplayFixture, ThePictureGlowsHoldsFadesAtRandomAndThePatternComesBack)
{
    int pictureCells = 0;
    for (int lane = 0; lane < 10; ++lane)
        for (int step = 0; step < 16; ++step)
            if (ZokaPatternDisplay::pictureBit(lane, step)) {
                ++pictureCells;
                EXPECT_TRUE(lane >= 2 && lane <= 6);
            }
    EXPECT_EQ(pictureCells, 40);

    // The controller's "TurnOnGodMode" reaches the display by slot name.
    ASSERT_TRUE(QMetaObject::invokeMethod(display, "restartExtendedAnimation"));
    EXPECT_TRUE(display->dataDirty());
    EXPECT_TRUE(display->pictureStartRequested());
    paint();
    EXPECT_TRUE(display->pictureActive());
    EXPECT_EQ(display->animationInterval(), ZokaPatternDisplay::kFadeTickMs);
    int glowing = 0;
    for (const auto& c : display->cells)
        if (c.onWidget && c.column == 2 && c.row == 4)
            ++glowing;
    EXPECT_EQ(glowing, 40);

    // 1500 counts, one per glowing cell per tick: 37 ticks at full glow.
    for (int tick = 0; tick < 37; ++tick) {
        display->animate();
        paint();
    }
    for (int lane = 0; lane < 10; ++lane)
        for (int step = 0; step < 16; ++step)
            EXPECT_EQ(display->cellLevel(lane, step), ZokaPatternDisplay::pictureBit(lane, step) ? 4 : 0);

    bool uneven = false;
    int ticks = 0;
    while (display->pictureActive() && ticks < 1000) {
        display->animate();
        paint();
        ++ticks;
        std::set<int> levels;
        for (int lane = 2; lane <= 6; ++lane)
            for (int step = 0; step < 16; ++step)
                if (ZokaPatternDisplay::pictureBit(lane, step))
                    levels.insert(display->cellLevel(lane, step));
        uneven = uneven || levels.size() > 1;
    }
    EXPECT_FALSE(display->pictureActive());
    EXPECT_TRUE(uneven);
    EXPECT_LT(ticks, 200);
    EXPECT_FALSE(display->animationRunning());
    // The pattern is drawn again.
    ASSERT_NE(cellAt(0, 0, false), nullptr);
    EXPECT_EQ(cellAt(0, 0, false)->row, rig.stepOn(0, 0) ? rig.stepLevel(0, 0) : 4);
}

TEST(PatternName, ShowsTheCurrentPatternsNameAndTypingChangesNothing)
{
    EditorRig rig;
    auto* name = new ZokaPatternName(&rig.editor);
    EXPECT_EQ(name->text(), QStringLiteral("1 - C3"));
    name->reloadName(); // no model yet
    EXPECT_EQ(name->text(), QStringLiteral("1 - C3"));
    name->setReadOnly(true);
    ASSERT_TRUE(rig.bind(name, "./patch/seq/user:ptch"));
    EXPECT_EQ(name->patternSetModel(), rig.patternSetModel());
    EXPECT_EQ(name->text(), QStringLiteral("1 - C3"));

    rig.patternSetModel()->selectPattern(4, 0);
    EXPECT_EQ(name->text(), QStringLiteral("1 - C3"));
    rig.render(EditorRig::kBlock);
    EXPECT_EQ(name->text(), QStringLiteral("5 - E3"));

    const Nox::T8::DrumPattern before = rig.seq->pattern(4);
    name->setFocus();
    for (int key : {Qt::Key_Backspace, Qt::Key_9, Qt::Key_Return}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_9 ? QStringLiteral("9") : QString());
        QApplication::sendEvent(name, &press);
    }
    rig.render(EditorRig::kBlock);
    EXPECT_EQ(rig.seq->currentPattern(), 4);
    EXPECT_STREQ(rig.patternSetModel()->getPatternName(4), "5 - E3");
    EXPECT_EQ(std::memcmp(&before, &rig.seq->pattern(4), sizeof before), 0);
    EXPECT_EQ(name->text(), QStringLiteral("5 - E3"));
}
