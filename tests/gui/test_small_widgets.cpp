// Small frame widgets: the one-of-n switch, the flip book, the
// drag-and-drop frame and the grid of film-strip cells.
#include "BindingEngine.h"
#include "ButtonTestSupport.h"

#include "gui/vxCellAnimation.h"
#include "gui/vxFlipBookAnimation.h"
#include "gui/vxSimpleRadioButton.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using namespace buttons;

namespace {

class SmallWidgetTest : public ::testing::Test
{
protected:
    // The repaint queue and the pixmap cache outlive a single widget, so each test starts with no
    // repaints waiting and no images cached. The queue is emptied first, as a late repaint could
    // still use the cache.
    void SetUp() override
    {
        RepaintScheduler::flushRepaints();
        pixmapCache().clear();
    }
    void TearDown() override { pixmapCache().clear(); }
};

// sendEvent calls the handler before it returns, so a test can count signals on the next line
// without running an event loop.
void pressAt(QWidget* widget, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(QEvent::MouseButtonPress, at, widget->mapToGlobal(at.toPoint()), button, button,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// As Qt does for moves, the event names no causing button, only the held ones. The left button
// counts as held by default even after a release, so a widget that ignores such a move must be
// keeping track of the press itself.
void moveTo(QWidget* widget, QPointF at, Qt::MouseButtons held = Qt::LeftButton)
{
    QMouseEvent event(QEvent::MouseMove, at, widget->mapToGlobal(at.toPoint()), Qt::NoButton, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The held buttons are empty because Qt reports the state after the release.
void releaseAt(QWidget* widget, QPointF at, Qt::MouseButton button = Qt::LeftButton)
{
    QMouseEvent event(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at.toPoint()), button, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Needs at least one recorded signal; with none the index would be -1.
double lastValue(const SignalSpy& spy)
{
    return spy.at(spy.count() - 1).at(0).toDouble();
}

// A flip book that records where it moved.
class RecordingFlipBook : public vxFlipBookAnimation
{
public:
    using vxFlipBookAnimation::vxFlipBookAnimation;
    // Positions in the order they were asked for, including repeated ones. Tests clear it before a
    // phase they want to look at alone.
    std::vector<int> moves;
    // Records before calling the base class, so the list holds requests and position() tells what
    // came of them.
    void setPositionWithoutValue(int pos) override
    {
        moves.push_back(pos);
        vxFlipBookAnimation::setPositionWithoutValue(pos);
    }
};

} // namespace

TEST_F(SmallWidgetTest, SimpleRadioButtonPicksThePositionUnderThePointer)
{
    struct Case
    {
        bool horizontal;
        bool inverted;
        double at;
        int position;
        double value;
    };
    // Four positions share 100 pixels, 25 each, and the boundary pixel belongs to the lower one:
    // 25 gives 0, 26 gives 1, 75.4 still gives 2. Points outside are clamped to the ends. The
    // value is position / 3, or 1 - position / 3 when inverted, so position 1 emits 2/3.
    const Case cases[] = {
        {true, false, 25.0, 0, 0.0},       {true, false, 26.0, 1, 1.0 / 3},  {true, false, 100.0, 3, 1.0},
        {true, false, 75.4, 2, 2.0 / 3},   {true, false, -10.0, 0, 0.0},     {true, false, 400.0, 3, 1.0},
        {true, true, 26.0, 1, 2.0 / 3},    {true, true, 100.0, 3, 0.0},      {false, false, 26.0, 1, 1.0 / 3},
        {false, true, 80.0, 3, 0.0},
    };
    // Frames 100 wide and 100 high; the pointer's other coordinate is 0.
    const QString strip = solidStrip(QStringLiteral("srb"), 4, QSize(100, 100));
    for (const Case& c : cases) {
        vxSimpleRadioButton button;
        button.resize(100, 100);
        button.setRenderDataString(strip);
        button.setHorizontal(c.horizontal);
        button.setInverted(c.inverted);
        // Connected after the setters, so the one expected signal can come only from the press.
        SignalSpy values(&button, &vxFrame::valueChanged);
        pressAt(&button, c.horizontal ? QPointF(c.at, 0) : QPointF(0, c.at));
        ASSERT_EQ(values.count(), 1);
        EXPECT_NEAR(lastValue(values), c.value, 1e-12) << c.at << (c.inverted ? " inverted" : "");
        // The frame under the pointer shows, inverted or not.
        EXPECT_EQ(button.position(), c.position) << c.at;
    }
}

TEST_F(SmallWidgetTest, SimpleRadioButtonDragsWheelsAndTakesValues)
{
    vxSimpleRadioButton button;
    button.resize(100, 20);
    button.setRenderDataString(solidStrip(QStringLiteral("drag"), 4, QSize(100, 20)));
    SignalSpy values(&button, &vxFrame::valueChanged);
    SignalSpy released(&button, &vxSimpleRadioButton::mouseReleased);

    moveTo(&button, QPointF(90, 5)); // not pressed: nothing
    EXPECT_EQ(values.count(), 0);
    pressAt(&button, QPointF(10, 5));
    // With 25 pixels per position, x 60 lies in the third one, hence position 2.
    moveTo(&button, QPointF(60, 5));
    EXPECT_EQ(button.position(), 2);
    releaseAt(&button, QPointF(60, 5));
    EXPECT_EQ(released.count(), 1);
    moveTo(&button, QPointF(90, 5));
    // One signal from the press at 10 and one from the drag to 60. The move after the release adds
    // none.
    EXPECT_EQ(values.count(), 2);

    // A right press leaves the choice to the context menu.
    pressAt(&button, QPointF(90, 5), Qt::RightButton);
    // The count stays as it was, although the press lands on another position.
    EXPECT_EQ(values.count(), 2);

    // The wheel steps one position and stops at the ends.
    button.setValue(1.0);
    EXPECT_EQ(button.position(), 3);
    EXPECT_DOUBLE_EQ(button.value(), 1.0);
    binding::wheel(&button, 1);
    EXPECT_DOUBLE_EQ(lastValue(values), 1.0);
    EXPECT_EQ(button.position(), 3);
    binding::wheel(&button, -1);
    EXPECT_DOUBLE_EQ(lastValue(values), 2.0 / 3);
    EXPECT_EQ(button.position(), 2);

    // Inverted, values are shown mirrored; the wheel still moves the shown
    // frame the same way.
    button.setInverted(true);
    // Inverted, value 0.0 is shown as the last frame, 3. Another step up is stopped there, and one
    // step down shows frame 2, which stands for 1 - 2/3 = 1/3.
    button.setValue(0.0);
    EXPECT_EQ(button.position(), 3);
    binding::wheel(&button, 1);
    EXPECT_EQ(button.position(), 3);
    EXPECT_DOUBLE_EQ(lastValue(values), 0.0);
    binding::wheel(&button, -1);
    EXPECT_EQ(button.position(), 2);
    EXPECT_DOUBLE_EQ(lastValue(values), 1.0 / 3);
}

TEST_F(SmallWidgetTest, SimpleRadioButtonWithoutPositionsEmitsZero)
{
    struct Case
    {
        const char* name;
        int frames;
        bool fake;
    };
    // Three ways to have fewer than two positions: no image, a single frame, and a fake pixmap
    // without a strip. The usual position / (frames - 1) would divide by zero for the single
    // frame.
    for (const Case& c : {Case{"none", 0, false}, Case{"one", 1, false}, Case{"fake", 0, true}}) {
        vxSimpleRadioButton button;
        button.resize(50, 10);
        if (c.fake)
            button.setRenderDataString(QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=1;"));
        else if (c.frames > 0)
            button.setRenderDataString(solidStrip(QString::fromLatin1(c.name), c.frames, QSize(50, 10)));
        SignalSpy values(&button, &vxFrame::valueChanged);
        pressAt(&button, QPointF(30, 5));
        binding::wheel(&button, 1);
        // The press and the wheel step each still emit, so receivers hear of the action even when
        // there is nothing to choose.
        ASSERT_EQ(values.count(), 2) << c.name;
        for (const auto& call : values) {
            // Checked apart from the comparison with 0 so that a NaN or an infinity is reported as
            // such.
            EXPECT_TRUE(std::isfinite(call.at(0).toDouble())) << c.name;
            EXPECT_EQ(call.at(0).toDouble(), 0.0) << c.name;
        }
        EXPECT_EQ(button.position(), 0) << c.name;
        // The emitted 0 is not stored: value() still has the 0.5 that it held before the press.
        EXPECT_DOUBLE_EQ(button.value(), 0.5) << c.name;
    }
}

TEST_F(SmallWidgetTest, FlipBookPlaysOnItsOwnersTimeLine)
{
    RecordingFlipBook book;
    book.resize(10, 10);
    book.setRenderDataString(solidStrip(QStringLiteral("flip"), 5, QSize(10, 10)));
    // duration() is a setting of the book alone. The time line keeps its own 1000 ms until an
    // owner copies the value over, as is done below.
    EXPECT_EQ(book.duration(), 500);
    EXPECT_EQ(book.timeLine().duration(), 1000);
    book.setDuration(200);
    EXPECT_EQ(book.property("duration").toInt(), 200);
    EXPECT_EQ(book.timeLine().duration(), 1000);

    // What an owner does, then the time line runs through; time is stepped
    // here rather than waited for.
    QTimeLine& line = book.timeLine();
    line.setDuration(book.duration());
    line.setFrameRange(0, book.frameCount() - 1);
    line.start();
    // Starting and stopping at once takes the real timer out of play, so the loop below is the
    // only thing that moves the time.
    line.setCurrentTime(0);
    line.stop();
    for (int t = 0; t <= 200; t += 5)
        line.setCurrentTime(t);
    ASSERT_FALSE(book.moves.empty());
    // Sorted and free of repeats together mean strictly rising: the book is moved once for a
    // frame, although time advances in 5 ms steps and several steps fall into the same frame.
    EXPECT_TRUE(std::is_sorted(book.moves.begin(), book.moves.end()));
    EXPECT_EQ(book.moves.back(), 4);
    EXPECT_EQ(std::set<int>(book.moves.begin(), book.moves.end()).size(), book.moves.size());
    EXPECT_EQ(book.position(), 4);

    // The current frame again: a repaint, no move.
    showAndSettle(book);
    book.moves.clear();
    // The widget has to be shown and painted before this point, otherwise a repaint left from
    // showing it could be taken for the one that changeFrame requests.
    ASSERT_FALSE(book.isDirty());
    book.changeFrame(4);
    EXPECT_TRUE(book.moves.empty());
    EXPECT_TRUE(RepaintScheduler::isPending(&book));
    RepaintScheduler::flushRepaints();

    // Frames the strip does not hold move nothing.
    book.changeFrame(9);
    book.changeFrame(-1);
    EXPECT_TRUE(book.moves.empty());

    // play() is the owner's recipe; it really runs.
    book.setDuration(40);
    // Goes back from frame 4, so that finding 4 again at the end proves that play() moved the
    // book. Clearing comes second because this call is recorded too.
    book.setPositionWithoutValue(0);
    book.moves.clear();
    book.play();
    EXPECT_EQ(book.timeLine().state(), QTimeLine::Running);
    QElapsedTimer clock;
    clock.start();
    // The time line needs a running event loop to advance. The limit of five seconds ends the wait
    // if it never stops, and the position check then tells whether the end was reached.
    while (book.timeLine().state() == QTimeLine::Running && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(book.position(), 4);
    book.hide();
}

TEST_F(SmallWidgetTest, FlipBookWithoutFramesPlaysNothing)
{
    RecordingFlipBook book;
    // Without a strip there is no frame range to run through, so play() leaves the time line
    // stopped.
    book.play();
    EXPECT_EQ(book.timeLine().state(), QTimeLine::NotRunning);
    // Even an owner's time line over frames the strip lacks moves nothing.
    book.timeLine().setFrameRange(0, 3);
    // 900 of the default 1000 ms lies well into the range 0 to 3, so the line does ask for a
    // frame, and the book has to turn it down.
    book.timeLine().setCurrentTime(900);
    EXPECT_TRUE(book.moves.empty());
    EXPECT_EQ(book.position(), 0);
}

TEST_F(SmallWidgetTest, DragDropFrameTurnsEventsIntoSignals)
{
    vxDragDropFrame frame;
    frame.resize(20, 20);
    SignalSpy pressed(&frame, &vxDragDropFrame::mousePressed);
    SignalSpy clicked(&frame, &vxFrame::clicked);
    // mouseMoved has two overloads, one with coordinates and one with the event, and qOverload
    // picks which one to watch. A single move emits both.
    SignalSpy movedAt(&frame, qOverload<int, int>(&vxDragDropFrame::mouseMoved));
    SignalSpy movedEvent(&frame, qOverload<QMouseEvent*>(&vxDragDropFrame::mouseMoved));
    pressAt(&frame, QPointF(2, 2));
    releaseAt(&frame, QPointF(2, 2));
    EXPECT_EQ(pressed.count(), 1);
    // Here a press and a release make no clicked signal, which sets this frame apart from
    // vxCellAnimation below.
    EXPECT_EQ(clicked.count(), 0);
    moveTo(&frame, QPointF(10.6, 3.2));
    ASSERT_EQ(movedAt.count(), 1);
    // Coordinates are rounded, not cut off: 10.6 becomes 11 and 3.2 becomes 3. The move follows a
    // release, so no press is needed for it to be reported.
    EXPECT_EQ(movedAt.at(0).at(0).toInt(), 11);
    EXPECT_EQ(movedAt.at(0).at(1).toInt(), 3);
    EXPECT_EQ(movedEvent.count(), 1);

    SignalSpy entered(&frame, &vxDragDropFrame::dataEntered);
    SignalSpy moved(&frame, &vxDragDropFrame::dataMoved);
    SignalSpy left(&frame, &vxDragDropFrame::dataLeft);
    SignalSpy dropped(&frame, &vxDragDropFrame::dataDropped);
    // Receivers accept or refuse drags through the event; the frame does
    // neither, so without this receiver the drag would end at the enter.
    QObject::connect(&frame, &vxDragDropFrame::dataEntered, [](QDragEnterEvent* e) { e->acceptProposedAction(); });
    // The drag events keep only a pointer to the data, so it is declared before them and outlives
    // them.
    QMimeData data;
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDragMoveEvent move(QPoint(2, 2), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDragLeaveEvent leave;
    QDropEvent drop(QPointF(3, 3), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Qt passes drag events only to widgets that accept drops. The enter must come first and be
    // accepted, since it makes the frame the target for the move and the drop.
    frame.setAcceptDrops(true);
    QApplication::sendEvent(&frame, &enter);
    QApplication::sendEvent(&frame, &move);
    QApplication::sendEvent(&frame, &drop);
    // Qt's own routing gives a leave to the drag's current target only,
    // which the drop has ended; the frame's handler is what is tested.
    static_cast<QObject&>(frame).event(&leave);
    EXPECT_EQ(entered.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(left.count(), 1);
    EXPECT_EQ(dropped.count(), 1);
    // The pointer in the signal is that of the event sent, which is what lets a receiver accept or
    // refuse the drag. It is compared as a number and not followed.
    EXPECT_EQ(entered.at(0).at(0).value<quintptr>(), reinterpret_cast<quintptr>(&enter));

    vxLowLevelDraw lowLevel;
    // Finding both names shows that vxLowLevelDraw derives from vxDragDropFrame and that Qt's type
    // information knows it under its own name.
    EXPECT_NE(lowLevel.qt_metacast("vxDragDropFrame"), nullptr);
    EXPECT_NE(lowLevel.qt_metacast("vxLowLevelDraw"), nullptr);
}

TEST_F(SmallWidgetTest, CellAnimationGeometryAndMouse)
{
    vxCellAnimation cells;
    cells.resize(100, 50);
    cells.setNumRows(3);
    cells.setNumColumns(2);
    cells.setBorderHor(4);
    cells.setBorderVer(5);
    // Borders come off both sides first: (100 - 8) / 2 = 46 wide and (50 - 10) / 3 = 13 high,
    // rounded down. Cell (2, 1) therefore starts at 4 + 46 = 50 and 5 + 2 * 13 = 31, and the spare
    // pixel stays below the last row.
    EXPECT_EQ(cells.cellRect(0, 0), QRect(4, 5, 46, 13));
    EXPECT_EQ(cells.cellRect(2, 1), QRect(50, 31, 46, 13));
    cells.setNumRows(4); // 40 / 4 = 10; 92 / 2 = 46
    EXPECT_EQ(cells.cellRect(3, 1).size(), QSize(46, 10));
    cells.setNumColumns(0);
    // No columns must give a null rectangle instead of a division by zero. The mouse checks that
    // follow run in this state, so the signals do not depend on there being cells.
    EXPECT_TRUE(cells.cellRect(0, 0).isNull());

    SignalSpy clicked(&cells, &vxFrame::clicked);
    SignalSpy pressed(&cells, &vxDragDropFrame::mousePressed);
    SignalSpy released(&cells, &vxCellAnimation::mouseReleased);
    SignalSpy moved(&cells, qOverload<int, int>(&vxDragDropFrame::mouseMoved));
    pressAt(&cells, QPointF(10, 10));
    releaseAt(&cells, QPointF(10, 10));
    // A left press and its release give two clicked signals in all. The right press below adds to
    // mousePressed but not to clicked.
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);
    pressAt(&cells, QPointF(10, 10), Qt::RightButton);
    EXPECT_EQ(clicked.count(), 2);
    EXPECT_EQ(pressed.count(), 2);
    moveTo(&cells, QPointF(12, 12));
    // Moves are not passed on here, although vxDragDropFrame emits mouseMoved for them.
    EXPECT_EQ(moved.count(), 0);
}

namespace {

// A strip of four frames of the widget's size, each its own colour, with a
// border colour of its own around frame 0.
QString cellStrip(QSize widget, int border)
{
    QImage strip(widget.width(), widget.height() * 4, QImage::Format_ARGB32_Premultiplied);
    for (int f = 0; f < 4; ++f)
        for (int y = 0; y < widget.height(); ++y)
            for (int x = 0; x < widget.width(); ++x) {
                // The edge is drawn in each of the four frames, in colour 5. No frame is filled
                // with that colour, so a pixel read back tells border from cell. A border of 0
                // leaves no edge pixels.
                const bool edge = x < border || y < border || x >= widget.width() - border
                    || y >= widget.height() - border;
                strip.setPixel(x, f * widget.height() + y, (edge ? frameColour(5) : frameColour(f)).rgb());
            }
    pixmapCache().insert(QStringLiteral("cells.png")) = vxPixmap(strip);
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=cells.png;");
}

// What a widget paints over black; the widget cannot leave parts of it
// undefined.
QImage rendered(QWidget& widget)
{
    // An image without size cannot be painted on, so the caller gets a null QImage. grab() is
    // still called on the empty widget.
    if (widget.width() <= 0 || widget.height() <= 0) {
        widget.grab();
        return QImage();
    }
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    widget.render(&image);
    return image;
}

// The frame each cell of one row shows, read at the cells' centres.
std::vector<int> shownCells(vxCellAnimation& cells)
{
    // Rendered once for the row, then read at the cell centres, away from cell borders and the
    // strip's edge. Only row 0 is looked at, and the result has one entry per column.
    const QImage shown = rendered(cells);
    std::vector<int> frames;
    for (int column = 0; column < cells.numColumns(); ++column) {
        const QPoint centre = cells.cellRect(0, column).center();
        frames.push_back(frameOf(pixelAt(shown, centre.x(), centre.y())));
    }
    return frames;
}

} // namespace

TEST_F(SmallWidgetTest, CellAnimationShowsEachCellsFrame)
{
    const QSize size(90, 30);
    vxCellAnimation cells;
    cells.resize(size);
    cells.setNumColumns(3);
    cells.setBorderHor(2);
    cells.setBorderVer(2);
    // Index 1 selects the second set of render data, the one that setRender2DataString fills.
    cells.setBitmapIndex(1);
    cells.setRender2DataString(cellStrip(size, 2));

    // Before any frames are set, the cells show frame 0.
    EXPECT_EQ(shownCells(cells), (std::vector<int>{0, 0, 0}));
    const QImage bordered = rendered(cells);
    // Both points lie within the 2 pixel border, at the left and at the bottom, where the strip's
    // edge colour must stay visible around the cells.
    EXPECT_EQ(frameOf(pixelAt(bordered, 0, 15)), 5);
    EXPECT_EQ(frameOf(pixelAt(bordered, 45, 29)), 5);

    struct Case
    {
        std::vector<int> frames;
        std::vector<int> shown;
    };
    // All rows use the same widget, so each list must replace the one before: {1} after {3, 1, 2}
    // leaves no 1 and 2 behind. In {2, 9, 1} the 9 is past frame 3, so the final 1 is not used
    // either; a leading -1 ends the list at once.
    const Case cases[] = {
        {{2, 9, 1}, {2, 0, 0}}, // an entry past the strip ends the list
        {{3, 1, 2}, {3, 1, 2}},
        {{1}, {1, 0, 0}},       // a short list
        {{-1, 2, 2}, {0, 0, 0}},
        {{}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        cells.setCellFrames(c.frames);
        EXPECT_EQ(shownCells(cells), c.shown);
    }
    const int raw[] = {3, 3, 3, 3, 3};
    cells.setCellFrames(raw, 2); // the count bounds the read
    EXPECT_EQ(shownCells(cells), (std::vector<int>{3, 3, 0}));
}

TEST_F(SmallWidgetTest, CellAnimationWithoutCellsDrawsNothing)
{
    const QString strip = cellStrip(QSize(40, 20), 0);
    struct Case
    {
        int rows;
        int columns;
        QSize size;
    };
    // No rows, no columns, no height and a negative row count. The strip and the frame list are
    // valid in each case, so only the geometry can keep cells from being drawn.
    for (const Case& c : {Case{0, 2, {40, 20}}, Case{2, 0, {40, 20}}, Case{1, 1, {40, 0}}, Case{-1, 1, {40, 20}}}) {
        vxCellAnimation cells;
        cells.resize(c.size);
        cells.setNumRows(c.rows);
        cells.setNumColumns(c.columns);
        cells.setRenderDataString(strip);
        cells.setCellFrames({1, 2});
        const QImage shown = rendered(cells); // must not divide by zero
        EXPECT_FALSE(containsColour(shown, frameColour(0))) << c.rows << " " << c.columns;
    }
    vxCellAnimation outside;
    outside.resize(40, 20);
    // This widget has no strip either; rendering it with index 12 must simply return without
    // showing frame 0.
    outside.setBitmapIndex(12);
    EXPECT_FALSE(containsColour(rendered(outside), frameColour(0)));
}
