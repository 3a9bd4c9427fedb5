// The meter's five handle modes, its marker and morph bar, and the fader's
// pointer, wheel and Alt-click gestures.
#include "ControlTestSupport.h"
#include "GuiTestSupport.h"

#include "gui/vxMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace controls;

namespace {

// The first and last row (vertical) or column (horizontal) holding a drawn
// pixel; -1, -1 when nothing is drawn.
std::pair<int, int> drawnSpan(const QImage& image, bool horizontal)
{
    // Walks along the measured axis and, at each place, across it until a drawn pixel turns up.
    // Both ends are inclusive, and a gap between drawn parts does not split the span.
    int first = -1;
    int last = -1;
    const int length = horizontal ? image.width() : image.height();
    const int cross = horizontal ? image.height() : image.width();
    for (int a = 0; a < length; ++a)
        for (int c = 0; c < cross; ++c) {
            const QRgb p = horizontal ? image.pixel(a, c) : image.pixel(c, a);
            if (qAlpha(p) != 0) {
                if (first < 0)
                    first = a;
                last = a;
                break;
            }
        }
    return {first, last};
}

struct MeterPaintTest : ::testing::Test
{
    // Marks the buffer as out of date before rendering, so every call measures the present
    // settings. No window has to be shown for this.
    std::pair<int, int> span()
    {
        meter.scheduleRepaint();
        meter.updateBuffer();
        return drawnSpan(meter.buffer(), meter.horizontal());
    }

    vxMeter meter;
};

} // namespace

// The 5-pixel handle must reach from two pixels before the centre to two after. The track is 200 -
// 10 - 10 = 180 long: value 0.25 lies at 10 + 0.25 * 180 = 55, and inverted at 10 + 0.75 * 180 =
// 145. No fader mode is set, so this is also the meter's default.
TEST_F(MeterPaintTest, MoveFaderCentresTheHandleOnTheValue)
{
    meter.layer(0).frames.push_back(vxPixmap(solidImage(5, 5, Qt::white)));
    meter.setBeginHandleOffset(10);
    meter.setEndHandleOffset(10);
    struct Case
    {
        bool horizontal;
        bool inverted;
        double value;
        int centre;
    };
    const Case cases[] = {
        {false, true, 1.0, 10}, {false, true, 0.0, 190}, {false, true, 0.5, 100},
        {false, false, 1.0, 190}, {false, false, 0.25, 55}, {true, false, 0.0, 10}, {true, true, 0.25, 145},
    };
    for (const Case& c : cases) {
        // The size turns with the direction, so the long side of 200 is always the track and one
        // set of centres fits both.
        meter.resize(c.horizontal ? QSize(200, 20) : QSize(20, 200));
        meter.setHorizontal(c.horizontal);
        meter.setInverted(c.inverted);
        meter.setValue(c.value);
        const auto [first, last] = span();
        EXPECT_EQ(first, c.centre - 2) << c.horizontal << c.inverted << c.value;
        EXPECT_EQ(last, c.centre + 2) << c.horizontal << c.inverted << c.value;
    }
}

// These modes fill a stretch of the track instead of moving a handle, so the drawn span itself
// shows the value.
TEST_F(MeterPaintTest, ClipAndResizeModes)
{
    meter.layer(0).frames.push_back(vxPixmap(solidImage(4, 4, Qt::white)));
    meter.setHorizontal(true);
    struct Case
    {
        const char* what;
        int mode;
        int offsets;
        bool inverted;
        double value;
        std::pair<int, int> drawn;
    };
    // Without offsets 0.3 covers 0.3 * 200 = 60 columns, 0 to 59. With offsets of 10 the track has
    // 180 columns: relative at 0.75 fills from the middle, 100, up to 10 + 135 = 145, exclusive.
    // Resize inverted at 0.25 takes 45 columns back from 190 and so starts at 145. An empty resize
    // draws nothing at all, while relative at the middle keeps two pixels.
    const Case cases[] = {
        {"relative, at the middle: two pixels", vxMeter::ClipFaderRelative, 10, false, 0.5, {99, 100}},
        {"relative, three quarters", vxMeter::ClipFaderRelative, 10, false, 0.75, {100, 144}},
        {"relative, a quarter", vxMeter::ClipFaderRelative, 10, false, 0.25, {55, 99}},
        {"relative, inverted", vxMeter::ClipFaderRelative, 10, true, 0.25, {100, 144}},
        {"clip", vxMeter::ClipFader, 0, false, 0.3, {0, 59}},
        {"clip, offsets", vxMeter::ClipFader, 10, false, 0.5, {10, 99}},
        {"clip, inverted", vxMeter::ClipFader, 0, true, 0.3, {140, 199}},
        {"resize", vxMeter::ResizeFader, 0, false, 0.3, {0, 59}},
        {"resize, offsets", vxMeter::ResizeFader, 10, false, 0.5, {10, 99}},
        {"resize, inverted: grows from the end", vxMeter::ResizeFader, 10, true, 0.25, {145, 189}},
        {"resize, nothing", vxMeter::ResizeFader, 0, false, 0.0, {-1, -1}},
    };
    meter.resize(200, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meter.setFaderMode(static_cast<vxMeter::FaderMode>(c.mode));
        meter.setBeginHandleOffset(c.offsets);
        meter.setEndHandleOffset(c.offsets);
        meter.setInverted(c.inverted);
        meter.setValue(c.value);
        EXPECT_EQ(span(), c.drawn);
        // Centred across: 8 / 2 - (4 - 1) / 2 gives rows 3 to 6.
        if (c.drawn.first >= 0) {
            // Checks the row before and the row after as well, so a picture that is too tall or
            // moved by one row is noticed. The {-1, -1} row is left out because it has no column
            // to read.
            EXPECT_EQ(qAlpha(meter.buffer().pixel(c.drawn.first, 2)), 0);
            EXPECT_NE(qAlpha(meter.buffer().pixel(c.drawn.first, 3)), 0);
            EXPECT_NE(qAlpha(meter.buffer().pixel(c.drawn.first, 6)), 0);
            EXPECT_EQ(qAlpha(meter.buffer().pixel(c.drawn.first, 7)), 0);
        }
    }
}

// Here the value selects a picture. Frame i has red 10 * i, so the colour read back names the
// frame.
TEST_F(MeterPaintTest, AnimatedFaderShowsTheFrameOfTheValue)
{
    meter.resize(4, 4);
    meter.setFaderMode(vxMeter::AnimatedFader);
    meter.layer(0).frames.push_back(vxPixmap(solidImage(1, 1, QColor(0, 0, 0))));
    meter.setValue(0.9);
    meter.updateBuffer();
    EXPECT_EQ(qAlpha(meter.buffer().pixel(0, 0)), 0); // one frame: nothing
    for (int i = 1; i < 5; ++i)
        meter.layer(0).frames.push_back(vxPixmap(solidImage(1, 1, QColor(10 * i, 0, 0))));
    // With five frames the value is scaled by 4 and rounded: 0.9 gives 3.6 and frame 4, 0.6 gives
    // 2.4 and frame 2, 0.65 gives 2.6 and frame 3.
    const std::pair<double, int> cases[] = {{0.0, 0}, {0.5, 20}, {0.9, 40}, {0.6, 20}, {0.65, 30}};
    for (const auto& [value, red] : cases) {
        meter.setValue(value);
        meter.scheduleRepaint();
        meter.updateBuffer();
        EXPECT_EQ(meter.buffer().pixel(0, 0), qRgba(red, 0, 0, 255)) << value;
    }
    // The value is still 0.65 from the last row; inverted it becomes 0.35, and 0.35 * 4 = 1.4
    // selects frame 1.
    meter.setInverted(true);
    meter.scheduleRepaint();
    meter.updateBuffer();
    EXPECT_EQ(meter.buffer().pixel(0, 0), qRgba(10, 0, 0, 255));
}

TEST_F(MeterPaintTest, OffsetCoronaMarksTheModulatedValue)
{
    meter.resize(20, 100);
    // Turns the handle off, so any drawn pixel belongs to the marker.
    meter.setHandleLayer(-1);
    meter.layer(1).frames.push_back(vxPixmap(solidImage(3, 3, Qt::white)));
    // The setters count layers from 1 while layer() counts from 0, so number 2 is the layer(1)
    // filled above.
    meter.setCoronaLayer(2);
    meter.setValue(0.5);
    struct Case
    {
        bool enabled;
        double offset;
        std::pair<int, int> drawn;
    };
    // The marker is centred on value plus offset over 100 rows: 0.5 + 0.25 gives 75, rows 74 to
    // 76, and 0.5 - 0.3 gives 20, rows 19 to 21. At 0.5 + 0.9 the sum is past the end, and the
    // marker stops inside the widget.
    const Case cases[] = {
        {true, 0.0, {-1, -1}},  // no offset: no marker
        {false, 0.25, {-1, -1}}, // not enabled
        {true, 0.25, {74, 76}},
        {true, -0.3, {19, 21}},
        {true, 0.9, {96, 98}}, // held so that it stays on the track
    };
    for (const Case& c : cases) {
        meter.setEnableOffsetCorona(c.enabled);
        meter.setValueOffset(c.offset);
        EXPECT_EQ(span(), c.drawn) << c.enabled << " " << c.offset;
    }
}

// Both pictures cover the whole widget, so the measured span is the rectangle the meter lets
// through, and the colour tells which of the two layers it came from.
TEST_F(MeterPaintTest, MorphBarKeepsOnlyItsRectangle)
{
    meter.resize(100, 4);
    meter.setHorizontal(true);
    meter.setHandleLayer(-1);
    meter.layer(2).frames.push_back(vxPixmap(solidImage(100, 4, Qt::green)));
    meter.layer(3).frames.push_back(vxPixmap(solidImage(100, 4, Qt::red)));
    // Layer numbers count from 1: 3 is the green layer(2), 4 the red layer(3).
    meter.setMorphEnableLayer(3);
    meter.setMorphDisableLayer(4);
    meter.setValue(0.25);
    // Value and length together put the morph end at 0.5, column 50 of 100.
    meter.setMorphLength(0.25);
    struct Case
    {
        const char* what;
        bool shown;
        double minWidth;
        bool inverted;
        QPoint offset;
        std::pair<int, int> drawn;
        QRgb colour;
    };
    // Shown, the bar runs from 0.25 to 0.5, columns 25 to 49. A minimum width of 0.5 makes it 50
    // columns around the middle, 37.5, which gives 12 to 61. Inverting mirrors the columns, so 25
    // to 49 become 50 to 74.
    const Case cases[] = {
        {"hidden: zero value to the value", false, 0.0, false, {0, 0}, {0, 24}, qRgba(255, 0, 0, 255)},
        {"hidden, inverted", false, 0.0, true, {0, 0}, {75, 99}, qRgba(255, 0, 0, 255)},
        {"shown: the value to the morph end", true, 0.0, false, {0, 0}, {25, 49}, qRgba(0, 255, 0, 255)},
        {"shown, widened", true, 0.5, false, {0, 0}, {12, 61}, qRgba(0, 255, 0, 255)},
        {"shown, moved", true, 0.0, false, {5, 0}, {30, 54}, qRgba(0, 255, 0, 255)},
        {"shown, inverted", true, 0.0, true, {0, 0}, {50, 74}, qRgba(0, 255, 0, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meter.setShowMorph(c.shown);
        meter.setMinWidth(c.minWidth);
        meter.setInverted(c.inverted);
        meter.setMorphOffset(c.offset);
        EXPECT_EQ(span(), c.drawn);
        EXPECT_EQ(meter.buffer().pixel(c.drawn.first, 2), c.colour);
    }
}

// ---- the fader ----

namespace {

// Logs the fader's gestures and plays the owner of the value. While echo is empty, sent values are
// only logged and the fader's own value stays as it was; with echo set, the fader receives what
// echo makes of them.
struct FaderTest : ::testing::Test
{
    FaderTest()
    {
        fader.resize(20, 200);
        QObject::connect(&fader, &vxFrame::beginValueChange, [this] { log.add("begin"); });
        QObject::connect(&fader, &vxFrame::endValueChange, [this] { log.add("end"); });
        QObject::connect(&fader, &vxFrame::valueChanged, [this](double x) {
            log.add("value", x);
            // The value is logged before it is echoed, so the log holds what the fader sent, not
            // what the owner made of it.
            if (echo)
                fader.setValue(echo(x));
        });
        QObject::connect(&fader, &vxMeter::changeMorphLength, [this](double x) { log.add("morph", x); });
        QObject::connect(&fader, &vxMeter::unassignMorph, [this] { log.add("unassign"); });
        QObject::connect(&fader, &vxFader::displayValueRequested, [this] { log.add("display"); });
    }

    vxFader fader;
    SignalLog log;
    std::function<double(double)> echo;
};

} // namespace

// Plain presses and drags put the value where the pointer is, while Ctrl drags add a quarter of
// the pointer's movement to the value sent last.
TEST_F(FaderTest, JumpsToThePointerAndDragsFineWithCtrl)
{
    press(&fader, {10, 50});
    drag(&fader, {10, 90}, Qt::ControlModifier);
    drag(&fader, {10, 130}, Qt::ControlModifier);
    drag(&fader, {10, 130});
    drag(&fader, {10, 150}, Qt::ControlModifier);
    release(&fader, {10, 150});
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "value", "value", "value", "value", "value", "end"}));
    // 50 of 200 is 0.25. With Ctrl, 40 pixels are 0.2 of the track and count as 0.05, so 0.3 and
    // 0.35 follow. Without Ctrl the value jumps to 130 / 200 = 0.65, and the last 20 pixels add
    // 0.025. No echo is set, so these sums build on the sent values and not on the fader's own.
    const double expected[] = {0.25, 0.3, 0.35, 0.65, 0.675};
    ASSERT_EQ(log.values.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(log.values[i], expected[i], 1e-12) << i;

    // Inverted, with handle offsets: the track runs from 10 to 190 upwards.
    log.clear();
    fader.setInverted(true);
    fader.setBeginHandleOffset(10);
    fader.setEndHandleOffset(10);
    press(&fader, {10, 55});
    drag(&fader, {10, 250}); // past the end: held at 0
    release(&fader, {10, 250});
    ASSERT_EQ(log.values.size(), 2u);
    // (190 - 55) / 180 = 0.75.
    EXPECT_NEAR(log.values[0], 0.75, 1e-12);
    EXPECT_NEAR(log.values[1], 0.0, 1e-12);
}

// The echo matters here: the fader holds 0.5 after the press, so the drag to the same place has
// nothing new to send. Only the move to 120, value 0.6, does.
TEST_F(FaderTest, NoChangeNoEmission)
{
    echo = [](double x) { return x; };
    press(&fader, {10, 100});
    drag(&fader, {10, 100});
    drag(&fader, {10, 120});
    release(&fader, {10, 120});
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "value", "value", "end"}));
}

// An Alt press is a complete gesture of its own: begin, change and end come at once, and later
// moves do nothing. The release then finds no open drag and asks for the value display.
TEST_F(FaderTest, AltClickSetsTheDefaultAndClosesItsGesture)
{
    fader.setDefaultValue(0.7);
    press(&fader, {10, 50}, Qt::AltModifier);
    drag(&fader, {10, 80}, Qt::AltModifier); // ignored
    release(&fader, {10, 80}, Qt::AltModifier);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"begin", "value 0.7", "end", "display"}));

    log.clear();
    // With the morph shown, the same click removes the morph assignment instead of setting the
    // default value.
    fader.setShowMorph(true);
    press(&fader, {10, 50}, Qt::AltModifier);
    release(&fader, {10, 50}, Qt::AltModifier);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"begin", "unassign", "end", "display"}));
}

TEST_F(FaderTest, RightButtonAndLoneReleases)
{
    press(&fader, {10, 50}, Qt::NoModifier, Qt::RightButton);
    // Sent directly, because a move event names no changed button, only the held one.
    sendMouse(&fader, QEvent::MouseMove, {10, 90}, Qt::NoButton, Qt::RightButton);
    release(&fader, {10, 90}, Qt::NoModifier, Qt::RightButton);
    EXPECT_TRUE(log.entries.empty());

    // A release without a drag asks for the value display.
    log.clear();
    release(&fader, {10, 90});
    EXPECT_EQ(log.entries, (std::vector<std::string>{"display"}));
}

TEST_F(FaderTest, MorphLengthFollowsShiftDrags)
{
    echo = [](double x) { return x; };
    // Plays the owner for the morph length, as echo does for the value. The fixture connected its
    // log first, so the signal is logged before the length changes.
    QObject::connect(&fader, &vxMeter::changeMorphLength, &fader, &vxMeter::setMorphLength);
    fader.setShowMorph(true);
    fader.setValue(0.2);
    fader.setMorphLength(0.1);

    press(&fader, {10, 100}, Qt::ShiftModifier);
    // A Shift press opens the gesture without moving the value or the morph end.
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin"}));
    drag(&fader, {10, 120}, Qt::ShiftModifier);
    release(&fader, {10, 120}, Qt::ShiftModifier);
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "morph", "end"}));
    // The morph end follows the pointer: 120 of 200 is 0.6, less the value 0.2 gives a length of
    // 0.4.
    EXPECT_NEAR(fader.morphLength(), 0.4, 1e-12);

    // A plain drag keeps the morph end at 0.6.
    log.clear();
    press(&fader, {10, 60});
    release(&fader, {10, 60});
    // The value moves to 60 / 200 = 0.3 first, then the length is sent again as 0.6 - 0.3 = 0.3 to
    // hold the end.
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "value", "morph", "end"}));
    EXPECT_NEAR(fader.value(), 0.3, 1e-12);
    EXPECT_NEAR(fader.value() + fader.morphLength(), 0.6, 1e-12);
}

// Fixed small notches could never leave a coarse step, since the owner would round them back each
// time. The amount therefore grows while the value stays put.
TEST_F(FaderTest, WheelStreakGrowsUntilASteppedValueMoves)
{
    // A parameter of four steps that rounds small changes back.
    echo = [](double x) { return std::round(x * 4) / 4; };
    fader.setValue(0.5);
    for (int i = 0; i < 7; ++i)
        wheelNotches(&fader, 1);
    // The first six all start from 0.5, because the echo rounds them back: 0.62 * 4 = 2.48 gives 2
    // and so 0.5 again. 0.74 * 4 = 2.96 gives 3, the value moves to 0.75, and the next notch is
    // back to the small amount, 0.77.
    const double sent[] = {0.52, 0.52, 0.54, 0.56, 0.62, 0.74, 0.77};
    ASSERT_EQ(log.values.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_NEAR(log.values[i], sent[i], 1e-12) << i;
    EXPECT_DOUBLE_EQ(fader.value(), 0.75);
    for (const std::string& name : log.names())
        EXPECT_EQ(name, "value"); // the wheel makes no gesture

    // An owner that accepts every value, so the notches below are not affected by a streak.
    echo = [](double x) { return x; };
    log.clear();
    fader.setValue(0.5);
    wheelNotches(&fader, 1, Qt::ShiftModifier);
    fader.setInvMouseWheel(true);
    wheelNotches(&fader, 1);
    fader.setValue(0.99);
    fader.setInvMouseWheel(false);
    wheelNotches(&fader, 1);
    ASSERT_EQ(log.values.size(), 3u);
    EXPECT_NEAR(log.values[0], 0.502, 1e-12);
    // The inverted wheel goes down from the echoed value: 0.502 - 0.02.
    EXPECT_NEAR(log.values[1], 0.482, 1e-12);
    EXPECT_NEAR(log.values[2], 1.0, 1e-12); // held at the end
}

// Offsets that use up the widget's length leave no place to map a position to a value. Presses,
// drags, Alt clicks and the wheel must then send neither values nor gestures.
TEST_F(FaderTest, WithoutATrackNothingChanges)
{
    // On a height of 200 the first pair leaves a length of 0, the second one of -30.
    for (const auto& [begin, end] : {std::pair{100, 100}, std::pair{150, 80}}) {
        fader.setBeginHandleOffset(begin);
        fader.setEndHandleOffset(end);
        EXPECT_FALSE(fader.valueAt({10, 100}).has_value());
        press(&fader, {10, 100});
        drag(&fader, {10, 120});
        release(&fader, {10, 120});
        press(&fader, {10, 100}, Qt::AltModifier);
        release(&fader, {10, 100}, Qt::AltModifier);
        wheelNotches(&fader, 1);
        for (const std::string& name : log.names())
            EXPECT_EQ(name, "display");
        log.clear();
    }
}
