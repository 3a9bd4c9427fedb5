// The knob: angles, drags, wheel, Alt-click, morph editing and drawing.
#include "ControlTestSupport.h"
#include "GuiTestSupport.h"

#include "gui/vxPoti.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace controls;

namespace {

// Drives a knob with synthetic mouse and wheel input and checks what it emits, stores and paints.
// This fixture records signals in log and step sizes in steps; the painting tests have a fixture
// of their own and read pixels. A drag emits valueChanged and leaves the value alone until the
// owner answers with setValue, a part that echo plays. echo runs inside the emission, so the knob
// has its answer before the mouse handler goes on; with echo unset the value stays put.
struct PotiTest : ::testing::Test
{
    PotiTest()
    {
        poti.resize(100, 100);
        QObject::connect(&poti, &vxFrame::beginValueChange, [this] { log.add("begin"); });
        QObject::connect(&poti, &vxFrame::endValueChange, [this] { log.add("end"); });
        QObject::connect(&poti, &vxFrame::valueChanged, [this](double x) {
            log.add("value", x);
            if (echo)
                poti.setValue(echo(x));
        });
        QObject::connect(&poti, &vxPoti::changeMorphLength, [this](double x) { log.add("morph", x); });
        QObject::connect(&poti, &vxPoti::unassignMorph, [this] { log.add("unassign"); });
        QObject::connect(&poti, &vxPoti::displayValueRequested, [this] { log.add("display"); });
        QObject::connect(&poti, &vxPoti::valueChangedBy, [this](double, double by) { steps.push_back(by); });
    }

    // The parameter answers every change with this value; none: no echo.
    void echoAsSent()
    {
        echo = [](double x) { return x; };
    }

    vxPoti poti;
    SignalLog log;
    std::vector<double> steps;
    std::function<double(double)> echo;
    // Half of the 100 by 100 set in the constructor; a test that resizes the knob needs a centre
    // of its own.
    const QPointF centre{50, 50};
};

// Returns the buffer as it stands, so callers run scheduleRepaint and updateBuffer first.
QImage frameOf(const vxPoti& poti)
{
    return poti.buffer();
}

} // namespace

// Angles run clockwise from straight down and the range covers 30 to 330 degrees, so the value is
// (angle - 30) / 300: left is 90 degrees and 60 / 300 = 0.2. The gap at the bottom belongs to no
// value; a pointer there goes to the end nearer the current value. Inverting mirrors the result, 1
// - 0.2 = 0.8.
TEST_F(PotiTest, CircularDragTakesTheAngleOfThePointer)
{
    struct Case
    {
        const char* what;
        double start;
        QPointF to;
        bool inverted;
        double expected;
    };
    const Case cases[] = {
        {"below, value high: snaps to the end", 0.7, {50, 90}, false, 1.0},
        {"below, value low: snaps to the start", 0.3, {50, 90}, false, 0.0},
        {"straight up", 0.1, {50, 10}, false, 0.5},
        {"straight left", 0.9, {10, 50}, false, 0.2},
        {"straight right", 0.1, {90, 50}, false, 0.8},
        {"left, inverted", 0.9, {10, 50}, true, 0.8},
    };
    poti.setKnobMode(vxPoti::Circular);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        poti.setInverted(c.inverted);
        poti.setValue(c.start);
        log.clear();
        press(&poti, {70, 70});
        drag(&poti, c.to);
        release(&poti, c.to);
        ASSERT_EQ(log.values.size(), 1u);
        EXPECT_NEAR(log.values[0], c.expected, 1e-12);
        EXPECT_DOUBLE_EQ(poti.value(), c.start); // no echo: the knob stays
    }
}

// Only the angle travelled counts, and 270 degrees make the whole range; Ctrl cuts the turn to a
// tenth. The cases across the bottom pass the place where the measured angle jumps between 360 and
// 0. Taking that jump for travel would throw the value to an end.
TEST_F(PotiTest, RelativeCircularTurnsByTheAngleTravelled)
{
    struct Case
    {
        const char* what;
        double start;
        double fromDegrees;
        double toDegrees; // clockwise when larger
        Qt::KeyboardModifiers modifiers;
        double expected;
    };
    const Case cases[] = {
        {"270 degrees from the bottom", 0.0, 0, 270, Qt::NoModifier, 1.0},
        {"270 degrees from the left, clamped", 0.5, 90, 360, Qt::NoModifier, 1.0},
        {"270 degrees with Ctrl", 0.2, 0, 270, Qt::ControlModifier, 0.3},
        {"across the bottom", 0.5, 330, 390, Qt::NoModifier, 0.5 + 60.0 / 270.0},
        {"back across the bottom", 0.5, 30, -30, Qt::NoModifier, 0.5 - 60.0 / 270.0},
    };
    poti.resize(200, 200);
    const QPointF middle(100, 100);
    poti.setKnobMode(vxPoti::RelativeCircular);
    echoAsSent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        poti.setValue(c.start);
        const double direction = c.toDegrees > c.fromDegrees ? 1 : -1;
        // Whole-pixel points, so that the measured turn is the one travelled.
        auto at = [&](double degrees) {
            const QPointF p = onCircle(middle, 80, degrees);
            return QPointF(std::round(p.x()), std::round(p.y()));
        };
        press(&poti, at(c.fromDegrees), c.modifiers);
        // The pointer walks in steps of 10 degrees because the knob sees only positions: a single
        // jump of 270 degrees looks the same as 90 degrees the other way. Each span is a multiple
        // of 10, so the walk ends exactly on toDegrees.
        for (double d = c.fromDegrees; direction * (c.toDegrees - d) > 0;) {
            d += direction * 10;
            drag(&poti, at(d), c.modifiers);
        }
        release(&poti, at(c.toDegrees), c.modifiers);
        EXPECT_NEAR(poti.value(), c.expected, 0.01);
    }
}

// The default resolution is 0.005 per pixel, so 100 pixels are half the range. With travel on both
// axes the larger one is used, not the sum: 150 right and 100 up add 0.75.
TEST_F(PotiTest, VerticalDragMovesByResolutionPerPixel)
{
    struct Case
    {
        const char* what;
        QPoint by;
        Qt::KeyboardModifiers modifiers;
        double added;
    };
    const Case cases[] = {
        {"100 up", {0, -100}, Qt::NoModifier, 0.5},
        {"100 right", {100, 0}, Qt::NoModifier, 0.5},
        {"100 up and 150 right: the larger travel counts", {150, -100}, Qt::NoModifier, 0.75},
        {"100 down", {0, 100}, Qt::NoModifier, -0.5},
        {"100 up with Ctrl", {0, -100}, Qt::ControlModifier, 0.05},
    };
    for (int mode : {vxPoti::Default, vxPoti::UpDown}) {
        poti.setKnobMode(static_cast<vxPoti::KnobMode>(mode));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            poti.setValue(0.2);
            log.clear();
            steps.clear();
            press(&poti, {120, 120}, c.modifiers);
            drag(&poti, QPointF(120 + c.by.x(), 120 + c.by.y()), c.modifiers);
            release(&poti, QPointF(120 + c.by.x(), 120 + c.by.y()), c.modifiers);
            ASSERT_EQ(log.values.size(), 1u);
            EXPECT_NEAR(log.values[0], std::clamp(0.2 + c.added, 0.0, 1.0), 1e-6);
            ASSERT_EQ(steps.size(), 1u);
            // The step is reported unclamped: 100 down gives -0.5, although the value can only
            // fall by 0.2.
            EXPECT_NEAR(steps[0], c.added, 1e-6);
        }
    }
}

// At 0.005 per pixel, 40 pixels are 0.2 and 60 are 0.3. A positive step count holds the value at
// the end for half a step, 1 / 4 / 2 = 0.125 for 4 steps: 1.1 is within 1.125 and stays at 1.0,
// while 1.2 wraps to 0.2. Zero and negative counts have no such margin.
TEST_F(PotiTest, ContinuousDialWrapsPastTheEnds)
{
    struct Case
    {
        int steps;
        double start;
        int up; // pixels
        double expected;
    };
    const Case cases[] = {
        {-1, 0.9, 40, 0.1},  // 1.1 goes on from 0.0
        {-1, 0.1, -40, 0.9}, // -0.1 goes on from 1.0
        {0, 0.9, 40, 0.1},   // no steps: no margin, and no division by zero
        {-5, 0.9, 40, 0.1},
        {4, 0.9, 40, 1.0},   // margin 0.125: 1.1 is held at the end
        {4, 0.9, 60, 0.2},   // 1.2 is past the margin
    };
    poti.setcontinuousDial(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        poti.setcontinuousDialSteps(c.steps);
        poti.setValue(c.start);
        log.clear();
        press(&poti, {50, 100});
        drag(&poti, QPointF(50, 100 - c.up));
        release(&poti, QPointF(50, 100 - c.up));
        ASSERT_EQ(log.values.size(), 1u);
        EXPECT_NEAR(log.values[0], c.expected, 1e-6);
    }
}

// Positive angles are taken modulo 360, so 370 reads 10 and 360 reads 0. A negative one is reduced
// and then raised by 360: -390 leaves -30 and reads 330, while -360 leaves 0 and reads 360.
TEST_F(PotiTest, AnglesAreReducedToOneTurn)
{
    const std::pair<int, int> cases[] = {
        {-30, 330}, {370, 10}, {360, 0}, {-360, 360}, {-720, 360}, {-390, 330}, {0, 0},
    };
    for (const auto& [written, read] : cases) {
        poti.setMinAngle(written);
        poti.setMaxAngle(written);
        EXPECT_EQ(poti.minAngle(), read) << written;
        EXPECT_EQ(poti.maxAngle(), read) << written;
        EXPECT_EQ(poti.property("minAngle").toInt(), read) << written;
    }
}

// An angle needs a direction from the centre. A pointer on the centre has none, and a knob of size
// 0 gives none even for (3, 4). pointAngle then returns an empty optional and the drag sends
// nothing.
TEST_F(PotiTest, NoAngleWithoutADirection)
{
    poti.setKnobMode(vxPoti::Circular);
    // The pointer on the centre, and a knob without size.
    press(&poti, centre);
    drag(&poti, centre);
    release(&poti, centre);
    vxPoti empty;
    empty.resize(0, 0);
    empty.setKnobMode(vxPoti::RelativeCircular);
    int emitted = 0;
    QObject::connect(&empty, &vxFrame::valueChanged, [&emitted](double) { ++emitted; });
    press(&empty, {0, 0});
    drag(&empty, {3, 4});
    release(&empty, {3, 4});
    EXPECT_TRUE(log.values.empty());
    EXPECT_EQ(emitted, 0);
    EXPECT_FALSE(poti.pointAngle(centre).has_value());
    EXPECT_FALSE(empty.pointAngle({1, 1}).has_value());
}

TEST_F(PotiTest, SetValueShowsAFrameAndEmitsNothing)
{
    for (int i = 0; i < 5; ++i)
        poti.layer(0).frames.push_back(vxPixmap(solidImage(1, 1, QColor(i, 0, 0))));
    struct Case
    {
        double value;
        double stored;
        int frame;
    };
    const Case cases[] = {{0.6, 0.6, 2}, {0.62, 0.62, 2}, {0.63, 0.63, 3}, {1.7, 1.0, 4}, {-1.0, 0.0, 0}};
    for (const Case& c : cases) {
        poti.setValue(c.value);
        EXPECT_DOUBLE_EQ(poti.value(), c.stored) << c.value;
        EXPECT_EQ(poti.position(), c.frame) << c.value;
    }
    poti.setPosition(3);
    EXPECT_EQ(poti.position(), 3);
    EXPECT_DOUBLE_EQ(poti.value(), 0.75);
    EXPECT_TRUE(log.entries.empty());

    // Without a strip the position reads as value 0.
    vxPoti plain;
    plain.setPosition(2);
    EXPECT_DOUBLE_EQ(plain.value(), 0.0);
}

// 20 pixels up are 0.1, so the first drag asks for 0.6 while the value still reads 0.5. Once
// setValue has answered, the next 20 pixels lead to 0.7. Both values lie inside one begin and end
// pair.
TEST_F(PotiTest, UserChangesAreBracketedAndWaitForTheEcho)
{
    press(&poti, {50, 50});
    drag(&poti, {50, 30});
    EXPECT_DOUBLE_EQ(poti.value(), 0.5);
    poti.setValue(0.6); // the echo
    drag(&poti, {50, 10});
    release(&poti, {50, 10});
    const std::vector<std::string> expected = {"begin", "value 0.6", "value 0.7", "end", "display"};
    ASSERT_EQ(log.entries.size(), expected.size());
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "value", "value", "end", "display"}));
    EXPECT_NEAR(log.values[0], 0.6, 1e-6);
    EXPECT_NEAR(log.values[1], 0.7, 1e-6);

    // A right-button release asks for no value display.
    log.clear();
    press(&poti, {50, 50}, Qt::NoModifier, Qt::RightButton);
    release(&poti, {50, 50}, Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "end"}));
}

// Travel is measured from an anchor that moves only when the echo changes the value. If the anchor
// followed the pointer, each 4 pixels would ask for 0.52 and be rounded back for ever. Kept at the
// press, the travel adds up to 12 pixels and 0.56, which rounds to 0.6; y = 88 is then the new
// anchor.
TEST_F(PotiTest, DragFromTheOldAnchorUntilTheEchoMoves)
{
    // A ten-step parameter that rounds small changes back.
    echo = [](double x) { return std::round(x * 10) / 10; };
    poti.setValue(0.5);
    press(&poti, {50, 100});
    drag(&poti, {50, 96}); // +0.02: rounds back
    drag(&poti, {50, 92}); // +0.04 from the press: still back
    drag(&poti, {50, 88}); // +0.06: moves to 0.6
    drag(&poti, {50, 86}); // +0.01 from the new anchor
    release(&poti, {50, 86});
    ASSERT_EQ(log.values.size(), 4u);
    EXPECT_NEAR(log.values[0], 0.52, 1e-6);
    EXPECT_NEAR(log.values[1], 0.54, 1e-6);
    EXPECT_NEAR(log.values[2], 0.56, 1e-6);
    EXPECT_NEAR(log.values[3], 0.61, 1e-6);
}

// A notch of 0.01 is lost on a parameter that rounds to tenths, so the step grows while the value
// stands still: 0.51 to 0.54 fall back to 0.5, and 0.55 rounds up to 0.6. After that move the step
// is 0.01 again.
TEST_F(PotiTest, WheelStepsGrowUntilASteppedValueMoves)
{
    echo = [](double x) { return std::round(x * 10) / 10; };
    poti.setValue(0.5);
    for (int i = 0; i < 7; ++i)
        wheelNotches(&poti, 1);
    const double expected[] = {0.01, 0.01, 0.02, 0.03, 0.04, 0.05, 0.01};
    ASSERT_EQ(steps.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(steps[static_cast<size_t>(i)], expected[i], 1e-12) << i;
    EXPECT_NEAR(poti.value(), 0.6, 1e-12);
    // Wheel changes are not gestures.
    for (const std::string& name : log.names())
        EXPECT_EQ(name, "value");

    echoAsSent();
    steps.clear();
    poti.setValue(0.5);
    wheelNotches(&poti, -1);
    wheelNotches(&poti, 1, Qt::ControlModifier);
    wheelNotches(&poti, 1, Qt::NoModifier, true); // horizontal: the other way
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_NEAR(steps[0], -0.01, 1e-12);
    EXPECT_NEAR(steps[1], 0.001, 1e-12);
    EXPECT_NEAR(steps[2], -0.01, 1e-12);
    EXPECT_NEAR(poti.value(), 0.481, 1e-12);
}

// Alt makes the press a command of its own, and the drag after it adds nothing. The default is
// passed on without arithmetic, so the log entry can be compared as text. While the morph is
// shown, the same click asks to unassign it and sends no value.
TEST_F(PotiTest, AltClickSetsTheDefault)
{
    poti.setDefaultValue(0.3);
    press(&poti, {50, 50}, Qt::AltModifier);
    drag(&poti, {50, 10}, Qt::AltModifier); // ignored
    release(&poti, {50, 10}, Qt::AltModifier);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"begin", "value 0.3", "end", "display"}));

    log.clear();
    poti.setShowMorph(true);
    press(&poti, {50, 50}, Qt::AltModifier);
    release(&poti, {50, 50}, Qt::AltModifier);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"begin", "unassign", "end", "display"}));
}

// No echo is set, yet the value ends at 0.25, so the knob sets the default itself on release. The
// first value logged is the drag, 0.8 + 10 * 0.005 = 0.85; the default follows before end and so
// belongs to the same gesture.
TEST_F(PotiTest, SnapToDefaultSetsAndEmitsOnEveryRelease)
{
    poti.setReleaseMode(vxPoti::snapToDefault);
    poti.setDefaultValue(0.25);
    for (int i = 0; i < 2; ++i) {
        log.clear();
        poti.setValue(0.8);
        press(&poti, {50, 50});
        drag(&poti, {50, 40});
        release(&poti, {50, 40});
        EXPECT_DOUBLE_EQ(poti.value(), 0.25);
        EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "value", "value", "end", "display"}));
        EXPECT_DOUBLE_EQ(log.values.back(), 0.25);
    }
}

// The morph end is value plus length. Shift-drag takes the length from 0.2 to 0.3 and the end to
// 0.7. The plain drag lowers the value to 0.3, so the length must grow to 0.4 for the end to stay
// at 0.7; hence one drag sends both a value and a morph length.
TEST_F(PotiTest, MorphEditing)
{
    // The owner shows what the parameter answers: value and morph length.
    echoAsSent();
    QObject::connect(&poti, &vxPoti::changeMorphLength, &poti, &vxPoti::setMorphLength);
    poti.setShowMorph(true);
    poti.setValue(0.4);
    poti.setMorphLength(0.2);

    // Shift-drag moves the morph end only.
    press(&poti, {50, 50}, Qt::ShiftModifier);
    drag(&poti, {50, 30}, Qt::ShiftModifier);
    release(&poti, {50, 30}, Qt::ShiftModifier);
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "morph", "end", "display"}));
    EXPECT_NEAR(poti.morphLength(), 0.3, 1e-6);
    EXPECT_DOUBLE_EQ(poti.value(), 0.4);

    // Plain dragging moves the value and keeps the morph end where it was.
    log.clear();
    press(&poti, {50, 50});
    drag(&poti, {50, 70});
    release(&poti, {50, 70});
    EXPECT_EQ(log.names(), (std::vector<std::string>{"begin", "value", "morph", "end", "display"}));
    EXPECT_NEAR(poti.value(), 0.3, 1e-6);
    EXPECT_NEAR(poti.value() + poti.morphLength(), 0.7, 1e-6);
}

// ---- drawing ----

namespace {

// The size is odd, so the centre (20.5, 20.5) is the middle of a pixel. The pixmap cache outlives
// a single knob, so it is emptied before and after each test to keep images out of the next one.
struct PotiPaintTest : ::testing::Test
{
    PotiPaintTest()
    {
        poti.resize(41, 41);
        pixmapCache().clear();
    }
    ~PotiPaintTest() override { pixmapCache().clear(); }

    // Whether the pixel at an angle (degrees clockwise from down) and a
    // distance from the centre is drawn.
    bool drawnAt(double degrees, double radius = 15)
    {
        // Both calls come before the read, so that the pixel reflects the properties just set. At
        // radius 15 one pixel covers about 4 degrees, which is why the angles tried keep 5 degrees
        // or more from the edges of a drawn sector.
        poti.scheduleRepaint();
        poti.updateBuffer();
        const QPointF p = onCircle(QPointF(20.5, 20.5), radius, degrees);
        return qAlpha(poti.buffer().pixel(static_cast<int>(p.x()), static_cast<int>(p.y()))) != 0;
    }

    vxPoti poti;
};

} // namespace

// With several frames the layer is a film strip: 0.9 * 4 = 3.6 gives frame 4 and red 40. Inverting
// mirrors the value first, so 0.3 becomes 0.7, then 2.8 and frame 3. A single frame leaves nothing
// to choose, and the image travels round the circle instead.
TEST_F(PotiPaintTest, ValueLayersAsFilmStripsOrOnTheCircle)
{
    for (int i = 0; i < 5; ++i)
        poti.layer(1).frames.push_back(vxPixmap(solidImage(1, 1, QColor(10 * i, 0, 0))));
    struct Case
    {
        double value;
        bool inverted;
        int red; // frame 10 * index
    };
    const Case cases[] = {{0.0, false, 0}, {0.5, false, 20}, {0.9, false, 40}, {0.9, true, 0}, {0.3, true, 30}};
    for (const Case& c : cases) {
        poti.setInverted(c.inverted);
        poti.setValue(c.value);
        poti.scheduleRepaint();
        poti.updateBuffer();
        EXPECT_EQ(qRed(frameOf(poti).pixel(0, 0)), c.red) << c.value << " " << c.inverted;
    }

    // On a circle of radius 10 around the centre moved by (2, 3).
    poti.layer(1).frames.assign(1, vxPixmap(solidImage(1, 1, Qt::blue)));
    poti.setInverted(false);
    poti.resize(40, 40);
    poti.setKnobRadius(10);
    poti.setKnobOffset({2, 3});
    struct Place
    {
        double value;
        QPoint at;
    };
    // Angles 30 + 300 * value; the centre is (20 + 2, 20 + 3).
    const Place places[] = {{0.5, {22, 13}}, {0.2, {12, 23}}, {0.8, {32, 23}}};
    for (const Place& p : places) {
        poti.setValue(p.value);
        poti.scheduleRepaint();
        poti.updateBuffer();
        EXPECT_EQ(frameOf(poti).pixel(p.at), qRgba(0, 0, 255, 255)) << p.value;
        // Counting over the whole buffer shows that the image's earlier place has been wiped.
        int drawn = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                drawn += qAlpha(frameOf(poti).pixel(x, y)) != 0;
        EXPECT_EQ(drawn, 1) << p.value;
    }
}

TEST_F(PotiPaintTest, CoronaIsCutToItsSector)
{
    poti.layer(2).frames.push_back(vxPixmap(solidImage(41, 41, Qt::green)));
    // Layer setters count from 1 while layer() counts from 0, so 3 means the layer filled above.
    // The morph, caution and automation setters count the same way.
    poti.setCoronaLayer(3);
    poti.setValue(0.5); // straight up: 180 degrees

    // Not enabled: nothing.
    poti.setValueOffset(0.25);
    // 215 degrees lies inside the sector this offset would open, 180 to 255, so an empty pixel
    // means the corona is off.
    EXPECT_FALSE(drawnAt(215));

    poti.setEnableOffsetCorona(true);
    struct Case
    {
        const char* what;
        int type;
        double offset;
        double zero;
        std::vector<std::pair<double, bool>> probes; // angle, drawn
    };
    // Angles are 30 + 300 * value. A relative sector lies between the value and the value plus
    // offset, an absolute one between the zero value and the value plus offset. An offset of 0
    // makes a relative sector empty, which must draw nothing and not a full circle, hence the
    // probes all round.
    const Case cases[] = {
        // 0.5 .. 0.75 is 180 .. 255 degrees.
        {"relative, up", vxPoti::Relative, 0.25, 0.0, {{215, true}, {250, true}, {170, false}, {265, false}}},
        // 0.25 .. 0.5 is 105 .. 180 degrees.
        {"relative, down", vxPoti::Relative, -0.25, 0.0, {{140, true}, {100, false}, {190, false}}},
        {"relative, none", vxPoti::Relative, 0.0, 0.0, {{180, false}, {90, false}, {270, false}, {0, false}}},
        // From the zero value 0 (30 degrees) to 0.5.
        {"absolute", vxPoti::Absolute, 0.0, 0.0, {{40, true}, {170, true}, {20, false}, {190, false}}},
        // From the value plus the offset (0.6, 210 degrees) to the zero value 1 (330 degrees).
        {"absolute from the top", vxPoti::Absolute, 0.1, 1.0, {{220, true}, {320, true}, {200, false}, {345, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        poti.setOffsetCoronaType(static_cast<vxPoti::OffsetCoronaType>(c.type));
        poti.setValueOffset(c.offset);
        poti.setZeroValue(c.zero);
        for (const auto& [angle, drawn] : c.probes)
            EXPECT_EQ(drawnAt(angle), drawn) << angle;
    }
}

// Two layers share the arc and are told apart by colour, green while the morph is shown and red
// while it is hidden. The hidden arc for 0.25 covers 30 to 105 degrees, whatever the morph length.
TEST_F(PotiPaintTest, MorphArcIsCutToTheMorphRange)
{
    poti.layer(3).frames.push_back(vxPixmap(solidImage(41, 41, Qt::green)));
    poti.layer(4).frames.push_back(vxPixmap(solidImage(41, 41, Qt::red)));
    poti.setMorphEnableLayer(4);
    poti.setMorphDisableLayer(5);
    poti.setValue(0.25);
    poti.setMorphLength(0.5);

    // Hidden: the disabled layer from the zero value 0 to the value.
    EXPECT_TRUE(drawnAt(60));
    EXPECT_FALSE(drawnAt(120));
    poti.updateBuffer();
    const QPointF hiddenProbe = onCircle(QPointF(20.5, 20.5), 15, 60);
    EXPECT_EQ(qRed(poti.buffer().pixel(hiddenProbe.toPoint())), 255);

    // Shown: 0.25 .. 0.75, 105 .. 255 degrees, on the enabled layer.
    poti.setShowMorph(true);
    EXPECT_TRUE(drawnAt(180));
    EXPECT_FALSE(drawnAt(95));
    EXPECT_FALSE(drawnAt(265));
    poti.updateBuffer();
    const QPointF probe = onCircle(QPointF(20.5, 20.5), 15, 180);
    EXPECT_EQ(qGreen(poti.buffer().pixel(probe.toPoint())), 255);

    // Inverted: 0.25 .. 0.75 mirrors onto itself; a length of 0.25 does not.
    poti.setMorphLength(0.25);
    EXPECT_TRUE(drawnAt(130));
    EXPECT_FALSE(drawnAt(200));
    poti.setInverted(true);
    EXPECT_TRUE(drawnAt(200));
    EXPECT_FALSE(drawnAt(130));
}

// The first layer's pattern formats the value by itself, while %v in the second is left for the
// getValueText handler, which edits the text through its reference. Inverting mirrors the number
// too, 1 - 0.25 = 0.75.
TEST_F(PotiPaintTest, TextsCarryTheValueAndCautionAndAutomationShowFrames)
{
    poti.setRenderDataString(QStringLiteral("#OBJECT#RenderData:text[QString]=%.0>0<100l%;"));
    poti.setRender2DataString(QStringLiteral("#OBJECT#RenderData:text[QString]=[%v];"));
    QObject::connect(&poti, &vxFrame::getValueText, [](QString& text, double value) {
        text.replace(QStringLiteral("%v"), QString::number(value, 'f', 2));
    });
    poti.setValue(0.25);
    EXPECT_EQ(poti.layerText(0), QStringLiteral("25%"));
    EXPECT_EQ(poti.layerText(1), QStringLiteral("[0.25]"));
    poti.setInverted(true);
    EXPECT_EQ(poti.layerText(0), QStringLiteral("75%"));

    for (int i = 0; i < 3; ++i) {
        poti.layer(5).frames.push_back(vxPixmap(solidImage(1, 1, QColor(0, 50 * (i + 1), 0))));
        poti.layer(6).frames.push_back(vxPixmap(solidImage(1, 1, QColor(0, 0, 50 * (i + 1)))));
    }
    poti.setCautionLayer(6);
    poti.setAutomationLayer(7);
    struct Case
    {
        int caution;
        int automation;
        QRgb pixel;
    };
    // An index past the three frames draws nothing instead of falling back to the last frame.
    // Caution covers automation although its layer number is the lower one: 2 with 0 gives green
    // 150, not blue 50.
    const Case cases[] = {
        {-1, -1, 0},                          // neither shown
        {1, -1, qRgba(0, 100, 0, 255)},       // caution frame 1
        {5, -1, 0},                           // no such caution frame
        {2, 0, qRgba(0, 150, 0, 255)},        // caution drawn over automation
        {-1, 2, qRgba(0, 0, 150, 255)},       // automation frame 2
    };
    for (const Case& c : cases) {
        poti.setCaution(c.caution);
        poti.setAutomation(c.automation);
        poti.updateBuffer();
        EXPECT_EQ(poti.buffer().pixel(0, 0), c.pixel) << c.caution << " " << c.automation;
    }
}
