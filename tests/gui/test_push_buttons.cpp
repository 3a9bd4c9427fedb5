// Drawn push buttons: values to states and back, change modes, the wheel,
// their looks and animations, overlapping siblings, texts and binding.
#include "BindingEngine.h"
#include "ButtonTestSupport.h"

#include "gui/Dispatcher.h"
#include "gui/vxFrame.h"
#include "gui/vxPushButton.h"
#include "platform/os/KeyState.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMetaProperty>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace buttons;

namespace {

// Checks drawn push buttons by sending them input, then reading their signals and the colours in
// their buffers. Strips are built from frameColour, so frameOf can turn a pixel back into a frame
// index, and shownFrame does so after updating the buffer. The repaint queue and the pixmap cache
// are shared between widgets, so SetUp first flushes repaints left by earlier tests and then
// empties the cache. A fixture derived from this one ties buttons to an engine through a
// dispatcher.
class PushButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RepaintScheduler::flushRepaints();
        pixmapCache().clear();
    }
    void TearDown() override { pixmapCache().clear(); }
};

// Takes the first argument of each emission in order, so one comparison covers both the values and
// their number.
std::vector<double> values(const SignalSpy& spy)
{
    std::vector<double> result;
    for (const QList<QVariant>& arguments : spy)
        result.push_back(arguments.at(0).toDouble());
    return result;
}

// Press and release go to the same point, so the button must be large enough to cover (2, 2).
void click(QWidget* widget)
{
    binding::press(widget, QPoint(2, 2));
    binding::release(widget, QPoint(2, 2));
}

// held is the state after the event, as Qt reports it: a press includes its own button, a release
// of the last one passes NoButton.
void sendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(2, 2), QPointF(widget->mapToGlobal(QPoint(2, 2))), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The frame of the strip a button's buffer shows at a point.
int shownFrame(vxPushButton& button, int x = 1, int y = 1)
{
    // The buffer is brought up to date before the pixel is read. Where nothing is drawn the result
    // is -1.
    button.updateBuffer();
    return frameOf(button.buffer().pixel(x, y));
}

} // namespace

// A value is reduced to a state. Two states split at 0.5, and the value property then reads the
// state, 1.0 after writing 0.5. Three states split at thirds, so 0.3333 is state 0, 0.3334 state 1
// and 0.667 state 2, and only state 2 counts as checked. A signal from the setter would send an
// engine's value straight back to it.
TEST_F(PushButtonTest, ValuesSetTheStateSilently)
{
    vxPushButton two;
    two.setCheckable(true);
    SignalSpy emitted(&two, &vxPushButton::valueChanged);
    SignalSpy toggled(&two, &QAbstractButton::toggled);
    two.setValue(0.5);
    EXPECT_TRUE(two.isChecked());
    EXPECT_DOUBLE_EQ(two.property("value").toDouble(), 1.0);
    two.setValue(0.4999);
    EXPECT_FALSE(two.isChecked());
    EXPECT_DOUBLE_EQ(two.property("value").toDouble(), 0.0);

    vxPushButton three;
    three.setCheckable(true);
    three.setTriStateLayer(2);
    SignalSpy emittedThree(&three, &vxPushButton::valueChanged);
    three.setValue(0.3334);
    EXPECT_EQ(three.triState(), 1);
    EXPECT_FALSE(three.isChecked());
    three.setValue(0.667);
    EXPECT_EQ(three.triState(), 2);
    EXPECT_TRUE(three.isChecked());
    three.setValue(0.3333);
    EXPECT_EQ(three.triState(), 0);

    EXPECT_EQ(emitted.count(), 0);
    EXPECT_EQ(emittedThree.count(), 0);
    EXPECT_EQ(toggled.count(), 0);
}

// The button keeps the last value apart from its state, so a new offset alone can switch it: 0.3 -
// 0.1 = 0.2 falls below 0.5. Offsets are clamped to -1 and 1, but the sum may leave the range 0 to
// 1: 0.3 + 1.0 = 1.3 is on and 0.3 - 1.0 = -0.7 is off.
TEST_F(PushButtonTest, OffsetCoronaAddsTheOffsetToTheValue)
{
    vxPushButton button;
    button.setCheckable(true);
    button.setEnableOffsetCorona(true);
    button.setValueOffset(0.3);
    EXPECT_FALSE(button.isChecked()); // 0 + 0.3
    button.setValue(0.3);
    EXPECT_TRUE(button.isChecked()); // 0.6
    button.setValueOffset(-0.1);
    EXPECT_FALSE(button.isChecked()); // 0.2
    button.setValueOffset(2.0);
    EXPECT_DOUBLE_EQ(button.valueOffset(), 1.0);
    EXPECT_TRUE(button.isChecked());
    button.setValueOffset(-5.0);
    EXPECT_DOUBLE_EQ(button.valueOffset(), -1.0);
    EXPECT_FALSE(button.isChecked());

    // Without the corona only setValueOffset itself looks at the offset.
    button.setEnableOffsetCorona(false);
    // The offset is still -1.0; added here it would give -0.4 and leave the button off.
    button.setValue(0.6);
    EXPECT_TRUE(button.isChecked());
}

// Each click moves to the next state and sends that state's value, and the first state follows the
// last. Unlike the wheel, a click changes the button itself without waiting for an answer.
TEST_F(PushButtonTest, ClicksBecomeValues)
{
    vxPushButton two;
    two.resize(10, 10);
    two.setCheckable(true);
    SignalSpy spyTwo(&two, &vxPushButton::valueChanged);
    click(&two);
    click(&two);
    EXPECT_EQ(values(spyTwo), (std::vector<double>{1.0, 0.0}));

    vxPushButton three;
    three.resize(10, 10);
    three.setCheckable(true);
    three.setTriStateLayer(2);
    SignalSpy spyThree(&three, &vxPushButton::valueChanged);
    std::vector<std::pair<int, bool>> states;
    for (int i = 0; i < 3; ++i) {
        click(&three);
        states.emplace_back(three.triState(), three.isChecked());
    }
    EXPECT_EQ(values(spyThree), (std::vector<double>{0.5, 1.0, 0.0}));
    EXPECT_EQ(states, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}, {0, false}}));
}

// A one-shot button has no state to toggle and sends 1.0 for each release. Qt delivers the second
// press of a double click as MouseButtonDblClick; if that did not count as a press, the release
// after it would send nothing and a quick second click would be lost.
TEST_F(PushButtonTest, OneShotEmitsOnReleaseOnlyAndADoubleClickIsASecondClick)
{
    vxPushButton button;
    button.resize(10, 10);
    button.setParamChangeMode(vxPushButton::OneShot);
    SignalSpy spy(&button, &vxPushButton::valueChanged);
    binding::press(&button, QPoint(2, 2));
    EXPECT_EQ(spy.count(), 0);
    binding::release(&button, QPoint(2, 2));
    EXPECT_EQ(values(spy), (std::vector<double>{1.0}));

    // What the window system delivers for the second click of a double click.
    sendMouse(&button, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    sendMouse(&button, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(values(spy), (std::vector<double>{1.0, 1.0}));
}

// Three notches make one switch, whether they come singly or together. Up asks a checked button to
// go off. The wheel only sends the value, so the button stays checked until setValue answers, and
// three more notches ask again.
TEST_F(PushButtonTest, WheelSwitchesAfterEnoughTravel)
{
    vxPushButton button;
    button.resize(10, 10);
    button.setCheckable(true);
    button.setValue(1.0);
    SignalSpy spy(&button, &vxPushButton::valueChanged);

    // These notches are not stored up either: once the wheel is enabled, a single notch still
    // sends nothing.
    binding::wheel(&button, 3); // ignored without useWheel
    EXPECT_EQ(spy.count(), 0);

    button.setUseWheel(true);
    binding::wheel(&button, 1);
    EXPECT_EQ(spy.count(), 0);
    binding::wheel(&button, 1);
    binding::wheel(&button, 1);
    EXPECT_EQ(values(spy), (std::vector<double>{0.0}));
    EXPECT_TRUE(button.isChecked()); // the parameter's echo unchecks it

    // The travel starts again from 0.
    binding::wheel(&button, 1);
    binding::wheel(&button, 1);
    EXPECT_EQ(spy.count(), 1);
    binding::wheel(&button, 1);
    EXPECT_EQ(spy.count(), 2);

    // Downwards an unchecked button turns on; upwards it stays as it is.
    button.setValue(0.0);
    spy.clear();
    binding::wheel(&button, 3);
    EXPECT_EQ(spy.count(), 0);
    binding::wheel(&button, -3);
    EXPECT_EQ(values(spy), (std::vector<double>{1.0}));
}

// The test calls animationTimerExpired itself. No events are processed in between, so the running
// timer cannot fire and skip a frame. Four frames take three calls to reach frame 3 and a fourth
// to finish, which sets shownOn and stops the timer.
TEST_F(PushButtonTest, OffStripAnimatesTheTransitionFrameByFrame)
{
    const int n = 4;
    vxPushButton button;
    button.resize(4, 4);
    button.setCheckable(true);
    button.setRenderOffDataString(solidStrip(QStringLiteral("anim"), n, QSize(4, 4)));
    button.setAnimationSpeed(10);
    EXPECT_EQ(shownFrame(button), 0);

    button.setValue(1.0);
    EXPECT_EQ(shownFrame(button), 0);
    EXPECT_TRUE(button._timer.isActive());
    EXPECT_EQ(button._timer.interval(), 10);
    std::vector<int> on;
    for (int i = 1; i < n; ++i) {
        button.animationTimerExpired();
        on.push_back(shownFrame(button));
    }
    EXPECT_EQ(on, (std::vector<int>{1, 2, 3}));
    button.animationTimerExpired();
    EXPECT_TRUE(button.shownOn());
    EXPECT_EQ(shownFrame(button), n - 1); // no on layer: the last off frame
    EXPECT_FALSE(button._timer.isActive());

    button.setValue(0.0);
    std::vector<int> off{shownFrame(button)};
    // The finishing call shows frame 0 once more, hence the two zeros at the end. The size limit
    // ends the loop if shownOn stays set.
    while (button.shownOn() && off.size() < 10) {
        button.animationTimerExpired();
        off.push_back(shownFrame(button));
    }
    EXPECT_EQ(off, (std::vector<int>{3, 2, 1, 0, 0}));
    EXPECT_FALSE(button._timer.isActive());

    // Checking again starts over from the first frame.
    button.setValue(1.0);
    EXPECT_EQ(shownFrame(button), 0);
    button.animationTimerExpired();
    EXPECT_EQ(shownFrame(button), 1);

    // Without animation the look jumps.
    vxPushButton still;
    still.resize(4, 4);
    still.setCheckable(true);
    still.setRenderOffDataString(solidStrip(QStringLiteral("still"), n, QSize(4, 4)));
    EXPECT_EQ(shownFrame(still), 0);
    still.setValue(1.0);
    EXPECT_EQ(shownFrame(still), n - 1);
    EXPECT_FALSE(still._timer.isActive());
}

// The colours tell which layer is on top: 0 to 2 for the off strip, 4 for the on look, 1 and 2 for
// the hover strip. A disabled button without a layer of its own takes the off strip's last frame,
// but with one it takes the frame of its position, here 0 of five.
TEST_F(PushButtonTest, OnDisabledAndHoverLooks)
{
    const QSize size(4, 4);
    vxPushButton button;
    button.resize(size);
    button.setCheckable(true);
    button.setRenderOffDataString(solidStrip(QStringLiteral("off"), 3, size));
    EXPECT_EQ(shownFrame(button), 0);

    // Disabled without a disabled layer: the off strip's last frame.
    button.setEnabled(false);
    EXPECT_EQ(shownFrame(button), 2);
    button.setRenderDisabledDataString(solidStrip(QStringLiteral("dis"), 5, size));
    EXPECT_EQ(shownFrame(button), 0); // disabled strip at the position frame
    button.setEnabled(true);

    button.setRenderOnDataString(solidLayer(QStringLiteral("on.png"), size, frameColour(4)));
    button.setValue(1.0);
    EXPECT_EQ(shownFrame(button), 4);

    // The hover strip goes over the on look, unless the on look is drawn
    // after it; it loops while the mouse stays.
    SignalSpy entered(&button, &vxPushButton::enteredPushButton);
    // No pointer moves in the test, so the state Qt keeps for a hovered widget is set by hand
    // along with the event.
    button.setAttribute(Qt::WA_UnderMouse);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(entered.count(), 1);
    button.setRenderHoverDataString(QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=hov_00.png;"));
    EXPECT_EQ(shownFrame(button), 4); // no hover strip yet
    // A strip is named by its first frame and goes on with the next number, so hover_01 joins it
    // without being mentioned in the string.
    pixmapCache().insert(QStringLiteral("hover_00.png")) = vxPixmap(solidImage(4, 4, frameColour(1)));
    pixmapCache().insert(QStringLiteral("hover_01.png")) = vxPixmap(solidImage(4, 4, frameColour(2)));
    button.setRenderHoverDataString(QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=hover_00.png;"));
    button.setAnimationSpeed(10);
    EXPECT_EQ(shownFrame(button), 1);
    EXPECT_TRUE(button._timer.isActive());
    button.animationTimerExpired();
    EXPECT_EQ(shownFrame(button), 2);
    button.animationTimerExpired();
    EXPECT_EQ(shownFrame(button), 1);
    button.setDrawHoverBeforeDown(true);
    EXPECT_EQ(shownFrame(button), 4);

    button.setAttribute(Qt::WA_UnderMouse, false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(shownFrame(button), 4);
}

// The off and on looks fill rows 0 and 1 only, so y = 3 tells whether the third layer is painted.
// Once named as the middle layer it appears just for values in the middle third: 0.5 shows it,
// while 0.9 and 0.1 leave the row empty, which reads as -1.
TEST_F(PushButtonTest, MiddleStateShowsItsOwnLayer)
{
    // The off look covers the top half only, so the bottom half shows what
    // the decorations draw.
    vxPushButton button;
    button.resize(4, 4);
    button.setCheckable(true);
    button.setRenderOffDataString(solidLayer(QStringLiteral("t_off.png"), QSize(4, 2), frameColour(0)));
    button.setRenderOnDataString(solidLayer(QStringLiteral("t_on.png"), QSize(4, 2), frameColour(1)));
    button.setRender3DataString(solidLayer(QStringLiteral("t_mid.png"), QSize(4, 4), frameColour(2)));
    EXPECT_EQ(shownFrame(button, 1, 1), 0);
    EXPECT_EQ(shownFrame(button, 1, 3), 2); // a decoration

    // As the middle state's layer it is no decoration; it stands in for the
    // off look in the middle state only.
    button.setTriStateLayer(3);
    EXPECT_EQ(shownFrame(button, 1, 3), -1);
    button.setValue(0.5);
    EXPECT_EQ(shownFrame(button, 1, 3), 2);
    button.setValue(0.9);
    EXPECT_EQ(shownFrame(button, 1, 1), 1);
    EXPECT_EQ(shownFrame(button, 1, 3), -1);
    button.setValue(0.1);
    EXPECT_EQ(shownFrame(button, 1, 1), 0);
    EXPECT_EQ(shownFrame(button, 1, 3), -1);
}

// The on look appears although the button is not checkable, so blinking does not depend on the
// checked state.
TEST_F(PushButtonTest, BlinkShowsTheOnLookForOneInterval)
{
    vxPushButton button;
    button.resize(4, 4);
    button.setRenderOffDataString(solidLayer(QStringLiteral("boff.png"), QSize(4, 4), frameColour(0)));
    button.setRenderOnDataString(solidLayer(QStringLiteral("bon.png"), QSize(4, 4), frameColour(1)));
    EXPECT_EQ(shownFrame(button), 0);
    button.startBlink(20);
    EXPECT_EQ(shownFrame(button), 1);
    EXPECT_EQ(button._blinkTimer.interval(), 20);
    // Here the real timer has to fire, which needs events to be processed. The loop ends with the
    // blink, and the limit of 5 seconds turns a blink that never ends into a failed check instead
    // of a hang.
    QElapsedTimer clock;
    clock.start();
    while (button.blinking() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(button.blinking());
    EXPECT_FALSE(button._blinkTimer.isActive());
    EXPECT_EQ(shownFrame(button), 0);
}

// A button's buffer holds each visible button that overlaps it, itself included, in child order.
// Points are local to the button: x = 12 in A is column 2 of B, which is transparent, so A shows
// through, and x = 17 is column 7 and shows B. In B's buffer the same places are 2 and 7.
TEST_F(PushButtonTest, OverlappingSiblingsShareOnePicture)
{
    // A at 0..19, B at 10..29; B's first five columns are transparent.
    QWidget parent;
    parent.resize(30, 10);
    // The children are declared after the parent and so destroyed before it; a parent that went
    // first would delete objects living on the stack.
    vxPushButton a(&parent);
    a.setGeometry(0, 0, 20, 10);
    a.setCheckable(true);
    a.setRenderOffDataString(solidLayer(QStringLiteral("a_off.png"), QSize(20, 10), frameColour(0)));
    a.setRenderOnDataString(solidLayer(QStringLiteral("a_on.png"), QSize(20, 10), frameColour(1)));
    vxPushButton b(&parent);
    b.setGeometry(10, 0, 20, 10);
    QImage partly = solidImage(20, 10, frameColour(2));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 5; ++x)
            partly.setPixel(x, y, 0);
    pixmapCache().insert(QStringLiteral("b_off.png")) = vxPixmap(partly);
    b.setRenderOffDataString(QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=b_off.png;"));
    vxPushButton apart(&parent);
    // Lies wholly inside A, so being hidden is what keeps it out of A's list.
    apart.setGeometry(0, 0, 5, 5);
    apart.hide();
    // A drawn sibling that is no button is never part of a button's picture.
    vxFrame frame(&parent);
    frame.setGeometry(0, 0, 30, 10);
    // Puts the frame beneath the buttons. It overlaps both and must still be missing from their
    // lists.
    frame.lower();
    showAndSettle(parent);
    ASSERT_FALSE(a.isDirty());
    ASSERT_FALSE(b.isDirty());
    EXPECT_EQ(a.overlappingButtons(), (std::vector<ChildPainterButton*>{&a, &b}));
    EXPECT_EQ(b.overlappingButtons(), (std::vector<ChildPainterButton*>{&a, &b}));

    // Each buffer: A beneath, B above, in child order.
    EXPECT_EQ(frameOf(a.buffer().pixel(12, 5)), 0);
    EXPECT_EQ(frameOf(a.buffer().pixel(17, 5)), 2);
    EXPECT_EQ(frameOf(b.buffer().pixel(2, 5)), 0);
    EXPECT_EQ(frameOf(b.buffer().pixel(7, 5)), 2);

    // A change of A repaints B, whose buffer then shows A's new look.
    a.setValue(1.0);
    EXPECT_TRUE(RepaintScheduler::isPending(&a));
    EXPECT_TRUE(RepaintScheduler::isPending(&b));
    RepaintScheduler::flushRepaints();
    EXPECT_EQ(frameOf(b.buffer().pixel(2, 5)), 1);
    EXPECT_EQ(frameOf(a.buffer().pixel(3, 5)), 1);

    // And a repaint of B repaints A.
    b.refresh();
    EXPECT_TRUE(RepaintScheduler::isPending(&a));
    RepaintScheduler::flushRepaints();
}

// 20 by 20 pixels at ratio 2 are 10 by 10 in widget coordinates, just the size of the button, and
// the two corners show that the frame reaches right across it. Going back to a frame at ratio 1
// shows that the choice follows the current frame and does not stick to the button.
TEST_F(PushButtonTest, FramesAtAnotherPixelRatioAreDrawnOnTheWidget)
{
    QImage doubled = solidImage(20, 20, frameColour(3));
    doubled.setDevicePixelRatio(2.0);
    pixmapCache().insert(QStringLiteral("hidpi.png")) = vxPixmap(doubled);
    vxPushButton button;
    button.resize(10, 10);
    button.setRenderOffDataString(QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=hidpi.png;"));

    // The buffer, at ratio 1, leaves the look out; the widget shows it at
    // its logical size.
    button.updateBuffer();
    EXPECT_EQ(qAlpha(button.buffer().pixel(5, 5)), 0);
    // grab paints the widget itself, so it also catches what is drawn past the buffer.
    const QImage shown = button.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(10, 10));
    EXPECT_EQ(frameOf(pixelAt(shown, 0, 0)), 3);
    EXPECT_EQ(frameOf(pixelAt(shown, 9, 9)), 3);

    // A frame at ratio 1 goes through the buffer as usual.
    button.setRenderOffDataString(solidLayer(QStringLiteral("lodpi.png"), QSize(10, 10), frameColour(1)));
    button.updateBuffer();
    EXPECT_EQ(frameOf(button.buffer().pixel(5, 5)), 1);
}

// The index chooses the frame and is stored as written. 5 and -1 have no frame in a strip of four:
// frame 3 stays in view, and stateIndex still returns the number that was set.
TEST_F(PushButtonTest, MultiStateButtonShowsItsStateIndex)
{
    vxMultiStateButton button;
    button.resize(4, 4);
    button.setRenderOffDataString(solidStrip(QStringLiteral("multi"), 4, QSize(4, 4)));
    button.setStateIndex(3);
    EXPECT_EQ(shownFrame(button), 3);
    button.setStateIndex(5);
    EXPECT_EQ(button.stateIndex(), 5);
    EXPECT_EQ(shownFrame(button), 3);
    button.setStateIndex(-1);
    EXPECT_EQ(shownFrame(button), 3);
    click(&button); // a click does not change the index
    EXPECT_EQ(button.stateIndex(), -1);

    // The special right click is a command of its own. It sends rightPressed once and leaves
    // pressed, valueChanged and the checked state alone, even though the button is checkable by
    // now.
    button.setSpecialRightClick(true);
    button.setCheckable(true);
    SignalSpy right(&button, &vxMultiStateButton::rightPressed);
    SignalSpy values(&button, &vxPushButton::valueChanged);
    SignalSpy pressed(&button, &QAbstractButton::pressed);
    const bool checked = button.isChecked();
    sendMouse(&button, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton);
    sendMouse(&button, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton);
    EXPECT_EQ(right.count(), 1);
    EXPECT_EQ(values.count(), 0);
    EXPECT_EQ(pressed.count(), 0);
    EXPECT_EQ(button.isChecked(), checked);
}

// A text marked prerender gives way to a cached image whose name ends in the button's object name.
// Btn finds one and shows it without the text; Other finds none and falls back to the text. Text
// and image have different colours, so a search through the grab tells which was painted.
TEST_F(PushButtonTest, LayerTextsAndPrerenderedImages)
{
    const QColor textColour(0, 255, 0);
    const QColor imageColour = frameColour(5);
    pixmapCache().insert(QStringLiteral("prerendered9_Btn.png")) = vxPixmap(solidImage(40, 20, imageColour));
    const QString onText = QStringLiteral(
        "#OBJECT#RenderData:text[QString]=WW;textColor[QColor]=0x00ff00;prerender[bool]=1;");
    // An opaque black decoration under everything, so that the grabs hold
    // nothing but what the buttons draw.
    const QString black = QStringLiteral("#OBJECT#RenderData:fakePixmap[bool]=1;colorTL[QColor]=0x000000;"
                                         "colorBR[QColor]=0x000000;colorIntensity[int]=256;");

    vxPushButton withImage;
    withImage.setObjectName(QStringLiteral("Btn"));
    withImage.resize(40, 20);
    withImage.setRender8DataString(black);
    withImage.setCheckable(true);
    withImage.setRenderOnDataString(onText);
    withImage.setValue(1.0);
    const QImage first = withImage.grab().toImage();
    EXPECT_EQ(frameOf(pixelAt(first, 20, 10)), 5);
    EXPECT_FALSE(containsColour(first, textColour));

    // Off, the on layer's image is not shown.
    withImage.setValue(0.0);
    EXPECT_FALSE(containsColour(withImage.grab().toImage(), imageColour));

    // Image missing: the text shows.
    vxPushButton missing;
    missing.setObjectName(QStringLiteral("Other"));
    missing.resize(40, 20);
    missing.setRender8DataString(black);
    missing.setCheckable(true);
    missing.setRenderOnDataString(onText);
    missing.setValue(1.0);
    const QImage second = missing.grab().toImage();
    EXPECT_TRUE(containsColour(second, textColour));
    EXPECT_FALSE(containsColour(second, imageColour));

    // An ordinary decoration text.
    vxPushButton plain;
    plain.resize(40, 20);
    plain.setRender3DataString(QStringLiteral("#OBJECT#RenderData:text[QString]=WW;textColor[QColor]=0x00ff00;"));
    EXPECT_TRUE(containsColour(plain.grab().toImage(), textColour));
}

// Signals and slots are looked up by their text signature, in Qt's normalized form without a space
// after the comma, so a renamed or retyped one fails here at run time and not in the build. The
// lookups search base classes as well, so the absent names must not arrive by inheritance either.
TEST_F(PushButtonTest, BindingSurfaceIsExactlyTheButtonsOwn)
{
    const QMetaObject* meta = &vxPushButton::staticMetaObject;
    for (const char* present :
         {"valueChanged(double)", "contextMenuRequested(QPoint)", "beginValueChange()", "endValueChange()"})
        EXPECT_GE(meta->indexOfSignal(present), 0) << present;
    for (const char* present : {"setValue(double)", "setValueOffset(double)", "setAutomation(int)"})
        EXPECT_GE(meta->indexOfSlot(present), 0) << present;
    for (const char* absent : {"getValueText(QString&,double)", "getValueFromText(QString,double&)",
                               "displayValueRequested()", "stateChanged()"})
        EXPECT_LT(meta->indexOfSignal(absent), 0) << absent;
    EXPECT_LT(meta->indexOfSlot("setDefaultValue(double)"), 0);
    EXPECT_STREQ(meta->property(meta->indexOfProperty("paramChangeMode")).enumerator().name(), "ParamChangeModes");

    vxPushButton button;
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(button.property("target").isValid());
    SignalSpy menu(&button, &vxPushButton::contextMenuRequested);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 4));
    QApplication::sendEvent(&button, &event);
    ASSERT_EQ(menu.count(), 1);
    // The event carries a point local to the button, while the signal must carry a global one.
    EXPECT_EQ(menu.at(0).at(0).toPoint(), button.mapToGlobal(QPoint(3, 4)));
}

namespace {

// Puts buttons under an editor widget that carries the dispatcher as a property, so a test binds
// one by setting a target path. The pointer is stored as void*, and a reader has to cast it back
// to Dispatcher. Members are destroyed in reverse order: the editor with its buttons first, then
// the dispatcher, then the engine it was built on.
struct BoundButtonTest : PushButtonTest
{
    BoundButtonTest() { editor.setProperty("dispatcher", QVariant::fromValue(static_cast<void*>(&dispatcher))); }

    binding::CountingAction* action(const char* name)
    {
        return static_cast<binding::ControllerNode*>(engine.controller.get())->actions[name].get();
    }

    binding::Engine engine;
    Dispatcher dispatcher{&engine.instance};
    QWidget editor;
};

} // namespace

// Setting the target property is enough to bind, and a second target replaces the first: only Tune
// is left, and the engine's 0.0 for it unchecks the button. The click then takes Tune to 1.0,
// while Level keeps the value it had.
TEST_F(BoundButtonTest, TargetChangesRebindTheButton)
{
    auto* button = new vxPushButton(&editor);
    button->resize(10, 10);
    button->setCheckable(true);
    button->setProperty("target", QStringLiteral("./patch/syn/A_Level"));
    engine.syn->setParameter(binding::kLevel, 1.0f);
    EXPECT_TRUE(button->isChecked());

    button->setProperty("target", QStringLiteral("./patch/syn/A_Tune"));
    const auto bound = dispatcher.getParameters(button);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].index, binding::kTune);
    engine.syn->setParameter(binding::kTune, 0.0f);
    EXPECT_FALSE(button->isChecked());
    click(button);
    EXPECT_FLOAT_EQ(engine.syn->getParameter(binding::kTune), 1.0f);
    EXPECT_FLOAT_EQ(engine.syn->getParameter(binding::kLevel), 1.0f);
}

// Hold sends 1.0 on press and 0.0 on release and ends unchecked, so two targets make four values,
// and a move while held adds none. Neither action runs, although both were bound. The last click,
// in ordinary mode, triggers ShowVersion and so shows that the binding was in place.
TEST_F(BoundButtonTest, HoldModeIsMomentaryAndKeepsActionsOut)
{
    auto* button = new vxPushButton(&editor);
    button->resize(10, 10);
    button->setCheckable(true);
    button->setParamChangeMode(vxPushButton::Hold);
    SignalSpy spy(button, &vxPushButton::valueChanged);
    SignalSpy clicked(button, &QAbstractButton::clicked);

    for (const char* target : {"./FQ_Controller/HoldUntriggering", "./FQ_Controller/ShowVersion"}) {
        button->setProperty("target", QString::fromLatin1(target));
        binding::press(button, QPoint(2, 2));
        binding::move(button, QPoint(3, 3));
        EXPECT_EQ(values(spy).back(), 1.0);
        binding::release(button, QPoint(2, 2));
        EXPECT_EQ(values(spy).back(), 0.0);
        EXPECT_FALSE(button->isChecked());
        EXPECT_FALSE(button->isDown());
    }
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(action("HoldUntriggering")->triggers, 0);
    EXPECT_EQ(action("HoldUntriggering")->untriggers, 0);
    EXPECT_EQ(action("ShowVersion")->triggers, 0);

    // The same binding in the ordinary mode does reach the action.
    button->setParamChangeMode(vxPushButton::None);
    click(button);
    EXPECT_EQ(action("ShowVersion")->triggers, 1);
}

// The log writes b for begin, p with the value and e for end. The rows build on one another: the
// clicks take the parameter to 1 and back to 0, the wheel takes it to 1 again, and the engine
// returns it to 0 so that hold starts from off. Mode and wheel settings carry over as well, so the
// order of the rows matters.
TEST_F(BoundButtonTest, EveryUserChangeIsOneWholeGesture)
{
    // What the editor's host sees of a bound button, in order.
    std::string log;
    // Dispatcher has overloaded signals of these names, so qOverload picks the form that carries
    // the interface and the index.
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long>(&Dispatcher::beginValueChange),
                     [&](noxPlugin::IDSPInterface*, long index) { log += "b" + std::to_string(index) + " "; });
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long, float>(&Dispatcher::valueChanged),
                     [&](noxPlugin::IDSPInterface*, long, float value) { log += "p" + std::to_string(int(value)) + " "; });
    QObject::connect(&dispatcher, qOverload<noxPlugin::IDSPInterface*, long>(&Dispatcher::endValueChange),
                     [&](noxPlugin::IDSPInterface*, long index) { log += "e" + std::to_string(index) + " "; });

    auto* button = new vxPushButton(&editor);
    button->resize(10, 10);
    button->setCheckable(true);
    button->setProperty("target", QStringLiteral("./patch/syn/A_Tune"));
    engine.syn->setParameter(binding::kTune, 0.0f);
    const std::string b = "b" + std::to_string(binding::kTune) + " ";
    const std::string e = "e" + std::to_string(binding::kTune) + " ";

    struct Row
    {
        const char* gesture;
        std::function<void()> act;
        std::string expected;
    };
    const Row rows[] = {
        {"click on", [&] { click(button); }, b + "p1 " + e},
        {"click off", [&] { click(button); }, b + "p0 " + e},
        {"wheel", [&] {
             button->setUseWheel(true);
             binding::wheel(button, -3);
         }, b + "p1 " + e},
        {"engine echo", [&] { engine.syn->setParameter(binding::kTune, 0.0f); }, ""},
        {"press and leave", [&] {
             // The release lies outside the 10 by 10 button, so no click results. Not even a begin
             // is logged, so the gesture must not open before there is a value to send.
             binding::press(button, QPoint(2, 2));
             binding::release(button, QPoint(50, 50));
         }, ""},
        {"hold", [&] {
             // Press and release each send a value, yet both lie inside one begin and end pair, so
             // the host sees a single gesture.
             button->setParamChangeMode(vxPushButton::Hold);
             binding::press(button, QPoint(2, 2));
             binding::release(button, QPoint(2, 2));
         }, b + "p1 p0 " + e},
        {"one shot", [&] {
             button->setParamChangeMode(vxPushButton::OneShot);
             button->setCheckable(false);
             click(button);
         }, b + "p1 " + e},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.gesture);
        log.clear();
        row.act();
        EXPECT_EQ(log, row.expected);
    }
}

// With Alt or Ctrl held, a click asks the owner for a change to the whole group: one signal for
// each, no value, and the button's own state stays as it is. click has no way to pass modifiers,
// so ScopedKeyState supplies them.
TEST_F(PushButtonTest, SoloMuteButtonAsksTheOwnerForGroupChanges)
{
    vxSoloMuteButton button;
    button.resize(10, 10);
    button.setCheckable(true);
    SignalSpy all(&button, &vxSoloMuteButton::unSoloMuteAll);
    SignalSpy exclusive(&button, &vxSoloMuteButton::muteSoloExclusive);
    SignalSpy values(&button, &vxPushButton::valueChanged);
    {
        platform::ScopedKeyState keys(Qt::AltModifier);
        click(&button);
        keys.set(Qt::ControlModifier);
        click(&button);
    }
    EXPECT_EQ(all.count(), 1);
    EXPECT_EQ(exclusive.count(), 1);
    EXPECT_EQ(values.count(), 0);
    EXPECT_FALSE(button.isChecked());

    // The inner block has ended and taken its Alt and Ctrl state with it. This one stands for no
    // keys held, so the plain click sends its value and checks the button.
    platform::ScopedKeyState none;
    click(&button);
    EXPECT_EQ(values.count(), 1);
    EXPECT_TRUE(button.isChecked());
}
