// The on-screen keyboard: its properties and marks, how it draws the keys
// and how the mouse plays them.
#include "ButtonTestSupport.h"

#include "gui/vxKeyboardDisplay.h"

#include <QApplication>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <vector>

using namespace buttons;

namespace {

// Counts the repaints the keyboard asks for.
class CountingKeyboard : public vxKeyboardDisplay
{
public:
    using vxKeyboardDisplay::vxKeyboardDisplay;
    int repaints = 0;
    // The keyboard's own code calls this virtual, so repaint requests raised inside its setters
    // are counted as well. Forwarding to the base keeps the real repaint handling running.
    // Requests made while the base constructor runs do not arrive here, because the override is
    // not in effect yet.
    void scheduleRepaint() override
    {
        ++repaints;
        vxKeyboardDisplay::scheduleRepaint();
    }
    // The slot is looked up by name at run time, so a renamed testNoteOn or a changed argument
    // type still compiles and merely makes invokeMethod return false. On the same thread the call
    // is direct, and the key's state has changed by the time this returns.
    void noteOnForTest(int key, int vel)
    {
        QMetaObject::invokeMethod(this, "testNoteOn", Q_ARG(int, key), Q_ARG(int, vel));
    }
    void noteOffForTest(int key) { QMetaObject::invokeMethod(this, "testNoteOff", Q_ARG(int, key)); }
};

// For a press or release, button is the one that changed, while held is the state after the event:
// a release passes NoButton there, and a drag passes NoButton as button with LeftButton held.
// sendEvent delivers synchronously and does not take ownership, so the event can live on the stack
// and the caller can check signals at once.
void mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

class KeyboardTest : public ::testing::Test
{
protected:
    // The resize and the setters may ask for repaints themselves, so the counter is cleared last
    // and each test starts from zero.
    KeyboardTest()
    {
        // One octave, C3 to B3: seven white keys of 20 pixels.
        keyboard.resize(140, 60);
        keyboard.setLowKey(48);
        keyboard.setHighKey(59);
        keyboard.repaints = 0;
    }
    CountingKeyboard keyboard;
};

// The buffer is brought up to date by hand, so the colour can be read without showing the widget
// or running an event loop.
QRgb colourOf(vxKeyboardDisplay& keyboard, QPointF at)
{
    keyboard.updateBuffer();
    return keyboard.buffer().pixel(at.toPoint());
}

} // namespace

// Setting a property to the value it already has must cost nothing, and a real change must cost
// exactly one repaint. The first block relies on the fixture's low key of 48 and on left to right
// being the default.
TEST_F(KeyboardTest, PropertiesRepaintOnlyWhenTheyChange)
{
    keyboard.setProperty("lowKey", 48);
    keyboard.setProperty("inactiveDrawIntensity", keyboard.inactiveDrawIntensity());
    keyboard.setProperty("drawLeftToRight", true);
    keyboard.setProperty("keyswitchWhiteColor", keyboard.keyswitchWhiteColor());
    // Glissando does change here, but it only affects how the mouse plays, so no repaint is
    // expected.
    keyboard.setProperty("glissando", true);
    EXPECT_TRUE(keyboard.glissando());
    EXPECT_EQ(keyboard.repaints, 0);

    const char* ints[] = {"lowKey", "highKey", "selectedKey", "octaveNoLayer", "lowestKey", "highestKey",
                          "activeLowKey", "activeHighKey", "inactiveDrawIntensity", "blackOffsetCis",
                          "blackOffsetDis", "blackOffsetFis", "blackOffsetGis", "blackOffsetAis"};
    for (const char* name : ints) {
        const int before = keyboard.repaints;
        // Adding one to the current value guarantees a change whatever the default is. setProperty
        // on an undeclared name would just store a dynamic property, so the repaint count is the
        // check that a real setter ran.
        keyboard.setProperty(name, keyboard.property(name).toInt() + 1);
        EXPECT_EQ(keyboard.repaints, before + 1) << name;
        EXPECT_TRUE(keyboard.property(name).isValid()) << name;
    }
    const char* colours[] = {"keyswitchWhiteColor", "keyswitchBlackColor", "curKeyswitchWhiteColor",
                             "curKeyswitchBlackColor", "rexWhiteColor", "rexBlackColor"};
    for (const char* name : colours) {
        const int before = keyboard.repaints;
        keyboard.setProperty(name, QColor(1, 2, 3));
        EXPECT_EQ(keyboard.repaints, before + 1) << name;
        EXPECT_EQ(keyboard.property(name).value<QColor>(), QColor(1, 2, 3)) << name;
    }
    const int before = keyboard.repaints;
    keyboard.setProperty("drawLeftToRight", false);
    EXPECT_EQ(keyboard.repaints, before + 1);
    // What is read back is the layer's own serialised text, which need not equal the string passed
    // in. The checks therefore compare it with layer(1), the layer behind render2Data, and look
    // for the text entry in it.
    const QString layer = QStringLiteral("#OBJECT#RenderData:text[QString]=C;");
    keyboard.setProperty("render2Data", layer);
    EXPECT_EQ(keyboard.property("render2Data").toString(), keyboard.layer(1).toString());
    EXPECT_TRUE(keyboard.render2Data().contains(QStringLiteral("text[QString]=C;")));
}

TEST_F(KeyboardTest, HeldAndKeyswitchMarks)
{
    // Key 60 lies just above the displayed range of 48 to 59 and is still tracked, so marks do not
    // depend on which keys are visible. The second note-on changes nothing and adds no repaint.
    keyboard.noteOnForTest(60, 100);
    keyboard.noteOnForTest(60, 100);
    EXPECT_TRUE(keyboard.heldKeys[60]);
    EXPECT_EQ(keyboard.repaints, 1);
    keyboard.noteOffForTest(60);
    EXPECT_FALSE(keyboard.heldKeys[60]);
    keyboard.noteOffForTest(60);
    EXPECT_EQ(keyboard.repaints, 2);
    // Keys outside 0 to 127 have no entry in heldKeys and must be ignored without a repaint.
    keyboard.noteOnForTest(128, 1);
    keyboard.noteOnForTest(-1, 1);
    keyboard.noteOffForTest(200);
    EXPECT_EQ(keyboard.repaints, 2);
    for (bool held : keyboard.heldKeys)
        EXPECT_FALSE(held);

    keyboard.repaints = 0;
    // There is one current keyswitch at a time: marking 38 takes the mark off 36, with one repaint
    // for each of the two calls.
    keyboard.setCurKeyswitch(36);
    keyboard.setCurKeyswitch(38);
    EXPECT_FALSE(keyboard.keyswitchMarked(36));
    EXPECT_TRUE(keyboard.keyswitchMarked(38));
    EXPECT_EQ(keyboard.repaints, 2);
    keyboard.setCurKeyswitch(38);
    // Setting -1 clears the mark but asks for no repaint, so the count stays at 2. Code that wants
    // the change on screen needs another repaint request.
    keyboard.setCurKeyswitch(-1);
    EXPECT_FALSE(keyboard.keyswitchMarked(38));
    EXPECT_EQ(keyboard.curKeyswitch(), -1);
    EXPECT_EQ(keyboard.repaints, 2);
    keyboard.setCurKeyswitch(300);
    EXPECT_EQ(keyboard.repaints, 2);
}

TEST_F(KeyboardTest, PointsMapToKeys)
{
    struct Case
    {
        QPointF at;
        int key;
    };
    // With 20 pixels per white key, C spans 0 to 20 and D 20 to 40. C sharp straddles their border
    // near the top: x = 15 hits it, x = 13 misses it, and at y = 45 the point is below it. There x
    // = 20 lies exactly on the border and goes to the left key, 48. Points beside the keyboard
    // give -1.
    const Case cases[] = {
        {{10, 55}, 48}, {{30, 55}, 50},  {{139, 55}, 59}, {{20, 10}, 49},  {{15, 10}, 49},
        {{13, 10}, 48}, {{20, 45}, 48},  {{80, 10}, 54},  {{130, 10}, 59}, {{-1, 10}, -1},
        {{141, 30}, -1}, {{70, 55}, 53},  {{90, 55}, 55},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyboard.keyAt(c.at), c.key) << c.at.x() << "," << c.at.y();

    // Offsets move the black keys; the mirrored keyboard runs right to left.
    keyboard.setBlackOffsetCis(4);
    // An offset of 4 shifts C sharp to the right, so x = 15 now falls on the C beside it and x =
    // 28 is on the black key.
    EXPECT_EQ(keyboard.keyAt({15, 10}), 48);
    EXPECT_EQ(keyboard.keyAt({28, 10}), 49);
    keyboard.setDrawLeftToRight(false);
    // Mirroring turns x into 140 - x: 130 becomes 10, which is C, and 10 becomes 130, which is B.
    EXPECT_EQ(keyboard.keyAt({130, 55}), 48);
    EXPECT_EQ(keyboard.keyAt({10, 55}), 59);

    // Nothing to hit without keys.
    keyboard.setLowKey(70);
    keyboard.setHighKey(60);
    EXPECT_EQ(keyboard.keyAt({10, 55}), -1);
}

TEST_F(KeyboardTest, MousePlaysHoversAndAsksForMenus)
{
    SignalSpy on(&keyboard, &vxKeyboardDisplay::noteOn);
    SignalSpy off(&keyboard, &vxKeyboardDisplay::noteOff);
    SignalSpy hover(&keyboard, &vxKeyboardDisplay::hoveringKey);
    SignalSpy menu(&keyboard, &vxKeyboardDisplay::contextMenuRequested);

    mouse(&keyboard, QEvent::MouseMove, {10, 55}, Qt::NoButton, Qt::NoButton);
    mouse(&keyboard, QEvent::MouseMove, {12, 50}, Qt::NoButton, Qt::NoButton);
    mouse(&keyboard, QEvent::MouseMove, {30, 55}, Qt::NoButton, Qt::NoButton);
    // The second move stays on key 48 and sends nothing, so three moves give two signals.
    // Asserting the count first keeps the indexed reads below in range.
    ASSERT_EQ(hover.count(), 2);
    EXPECT_EQ(hover.at(0).at(0).toInt(), 48);
    EXPECT_EQ(hover.at(1).at(0).toInt(), 50);

    // Deeper on the key is louder.
    mouse(&keyboard, QEvent::MouseButtonPress, {30, 59}, Qt::LeftButton, Qt::LeftButton);
    mouse(&keyboard, QEvent::MouseButtonRelease, {30, 59}, Qt::LeftButton, Qt::NoButton);
    // At x = 30 no black key is in the way, so even y = 1 hits D. This press is left without a
    // release on purpose of the drag that follows.
    mouse(&keyboard, QEvent::MouseButtonPress, {30, 1}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(on.count(), 2);
    EXPECT_EQ(on.at(0).at(0).toInt(), 50);
    EXPECT_GE(on.at(0).at(1).toInt(), 120);
    EXPECT_LE(on.at(1).at(1).toInt(), 5);
    // The quietest press must still be at least 1, since MIDI treats a note-on with velocity 0 as
    // a note-off.
    EXPECT_GE(on.at(1).at(1).toInt(), 1);
    ASSERT_EQ(off.count(), 1);
    EXPECT_EQ(off.at(0).at(0).toInt(), 50);

    // Without glissando a drag keeps the key it started on.
    mouse(&keyboard, QEvent::MouseMove, {50, 55}, Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(on.count(), 2);
    mouse(&keyboard, QEvent::MouseButtonRelease, {50, 55}, Qt::LeftButton, Qt::NoButton);
    // The release happens over E, yet the note-off names D, the key that is sounding. Otherwise D
    // would hang.
    EXPECT_EQ(off.at(1).at(0).toInt(), 50);

    // With it the drag plays every key it crosses.
    keyboard.setGlissando(true);
    mouse(&keyboard, QEvent::MouseButtonPress, {10, 55}, Qt::LeftButton, Qt::LeftButton);
    // This point is on C sharp, so the path is C, C sharp, D. The later move to x = 32 stays on D
    // and must not strike it again.
    mouse(&keyboard, QEvent::MouseMove, {20, 20}, Qt::NoButton, Qt::LeftButton);
    mouse(&keyboard, QEvent::MouseMove, {30, 55}, Qt::NoButton, Qt::LeftButton);
    mouse(&keyboard, QEvent::MouseMove, {32, 55}, Qt::NoButton, Qt::LeftButton);
    mouse(&keyboard, QEvent::MouseButtonRelease, {32, 55}, Qt::LeftButton, Qt::NoButton);
    std::vector<int> played;
    // The first two note-ons and note-offs belong to the presses above, so the glissando starts at
    // index 2.
    for (int i = 2; i < on.count(); ++i)
        played.push_back(on.at(i).at(0).toInt());
    std::vector<int> ended;
    for (int i = 2; i < off.count(); ++i)
        ended.push_back(off.at(i).at(0).toInt());
    EXPECT_EQ(played, (std::vector<int>{48, 49, 50}));
    EXPECT_EQ(ended, (std::vector<int>{48, 49, 50}));

    mouse(&keyboard, QEvent::MouseButtonPress, {70, 55}, Qt::RightButton, Qt::RightButton);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(0).toInt(), 53);
    EXPECT_EQ(menu.at(0).at(1).toPoint(), keyboard.mapToGlobal(QPoint(70, 55)));
    // Two single presses and three glissando notes make 5; the right button asks for the menu
    // without playing.
    EXPECT_EQ(on.count(), 5);
}

TEST_F(KeyboardTest, DrawsKeysInTheirStates)
{
    const QPointF lowC(10, 55);   // 48, white
    const QPointF lowD(30, 55);   // 50, white
    const QPointF lowE(50, 55);   // 52, white
    const QPointF cSharp(20, 10); // 49, black
    const QRgb white = QColor(Qt::white).rgb();
    EXPECT_EQ(colourOf(keyboard, lowC), white);
    EXPECT_EQ(colourOf(keyboard, cSharp), QColor(Qt::black).rgb());

    keyboard.noteOnForTest(48, 100);
    // Kept for the end of the test, where the same key must show the same colour in the mirrored
    // layout.
    const QRgb held = colourOf(keyboard, lowC);
    EXPECT_NE(held, white);
    EXPECT_EQ(held, keyboard.palette().color(QPalette::Highlight).rgb());
    EXPECT_EQ(colourOf(keyboard, lowD), white);

    keyboard.setCurKeyswitch(50);
    EXPECT_EQ(colourOf(keyboard, lowD), keyboard.curKeyswitchWhiteColor().rgb());

    // Outside the sounding range: keyswitch keys in their colour, the rest
    // dimmed.
    keyboard.setActiveLowKey(52);
    // The keys now fall into three groups: 52 and up sound, 49 to 51 are keyswitches, and 48 lies
    // below both and is dimmed.
    keyboard.setLowestKey(49);
    // Clearing the mark asks for no repaint, so the change of selectedKey after it supplies one
    // before the buffer is read.
    keyboard.setCurKeyswitch(-1);
    keyboard.setSelectedKey(1); // any repaint
    EXPECT_EQ(colourOf(keyboard, lowD), keyboard.keyswitchWhiteColor().rgb());
    EXPECT_EQ(colourOf(keyboard, cSharp), keyboard.keyswitchBlackColor().rgb());
    // The held colour wins over dimming, so C has to be released before its dimmed look can be
    // seen.
    keyboard.noteOffForTest(48);
    EXPECT_LT(qAlpha(colourOf(keyboard, lowC)), 255);
    EXPECT_EQ(colourOf(keyboard, lowE), white);

    // Mirrored, the lowest key is at the right.
    keyboard.noteOnForTest(48, 100);
    keyboard.setDrawLeftToRight(false);
    EXPECT_EQ(colourOf(keyboard, {130, 55}), held);
    // The left end now shows B, which is not held.
    EXPECT_NE(colourOf(keyboard, lowC), held);
}

TEST_F(KeyboardTest, OctaveNumbersComeFromTheirLayer)
{
    keyboard.resize(280, 60); // 20 pixels per white key over two octaves
    keyboard.setHighKey(71);
    keyboard.setRender3DataString(QStringLiteral("#OBJECT#RenderData:text[QString]=C;textColor[QColor]=0x00c000;"));
    keyboard.updateBuffer();
    EXPECT_FALSE(containsColour(keyboard.buffer(), QColor(0, 0xc0, 0)));
    // The number counts layers from one: 3 selects the layer filled through render3Data. Until it
    // is set, that layer's text is not drawn, as the check above shows.
    keyboard.setOctaveNoLayer(3);
    keyboard.updateBuffer();
    const QImage shown = keyboard.buffer();
    // The strips are the lower halves of the two C keys, 48 at x = 0 and 60 at x = 140. The strip
    // checked last, from x = 40 to 120, covers E to A and must stay free of numbers.
    EXPECT_TRUE(containsColour(shown.copy(0, 30, 20, 30), QColor(0, 0xc0, 0)));
    EXPECT_TRUE(containsColour(shown.copy(140, 30, 20, 30), QColor(0, 0xc0, 0)));
    EXPECT_FALSE(containsColour(shown.copy(40, 30, 80, 30), QColor(0, 0xc0, 0)));
}
