// The application's event handling, driven through the running QApplication.
#include "GuiTestSupport.h"

#include "gui/ChildPainter.h"
#include "gui/vxApplication.h"
#include "gui/vxFrame.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/KeyState.h"
#include "platform/os/NativeWindows.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QThread>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Types are recorded before QWidget handles the event, so ignored events count as well. Modifiers
// are kept for presses and releases only, so the two lists do not share indices.
class EventLog : public QWidget
{
public:
    std::vector<QEvent::Type> types;
    std::vector<Qt::KeyboardModifiers> modifiers;

protected:
    bool event(QEvent* event) override
    {
        types.push_back(event->type());
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
            modifiers.push_back(static_cast<QMouseEvent*>(event)->modifiers());
        return QWidget::event(event);
    }
};

// Each test sends events through the fixture's own router and looks at what reaches the receiver,
// what the router changed on the way, and which automation requests came out of it.
class ApplicationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called on the class, not on the member: a new router alone does not give a fresh start.
        vxEventRouter::forgetLastEvents();
        router.onAutomationRequest = [this](QWidget* w, QPoint p) { automation.push_back({w, p}); };
    }

    bool send(QObject* receiver, QEvent* event)
    {
        // The qualified call skips any override of notify in the running application, so an event
        // passes through this router alone before Qt delivers it.
        return router.notify(receiver, event, [](QObject* r, QEvent* e) { return qApp->QApplication::notify(r, e); });
    }

    // The point (2.4, 3.6) rounds to (2, 4) but truncates to (2, 3), so the automation test can
    // tell the two apart. A release reports no button as still held.
    static QMouseEvent mouse(QEvent::Type type, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        return QMouseEvent(type, QPointF(2.4, 3.6), Qt::LeftButton,
                           type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
    }

    vxEventRouter router;
    std::vector<std::pair<QWidget*, QPoint>> automation;
    platform::ScopedKeyState keys;
};

int countOf(const std::vector<QEvent::Type>& types, QEvent::Type type)
{
    return static_cast<int>(std::count(types.begin(), types.end(), type));
}

} // namespace

TEST_F(ApplicationTest, RepaintsFlushAfterEventsButNotAfterPaints)
{
    vxFrame frame;
    frame.resize(5, 5);
    frame.show();
    // Showing the frame causes events and repaints of its own. They are used up here so that the
    // pending state checked below comes from refresh alone.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    RepaintScheduler::flushRepaints();
    // Keys reach widgets only while an editor window is active.
    frame.setFocusPolicy(Qt::StrongFocus);
    QApplication::setActiveWindow(&frame);
    frame.setFocus();

    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<QEvent>()> make;
        bool flushes;
    };
    // Input and timer events must flush the waiting repaint; the two events that belong to
    // painting must leave it waiting.
    const Case cases[] = {
        {"click", [] { return std::make_unique<QMouseEvent>(mouse(QEvent::MouseButtonPress)); }, true},
        {"key", [] { return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier); }, true},
        {"timer", [] { return std::make_unique<QTimerEvent>(12345); }, true},
        {"paint", [] { return std::make_unique<QPaintEvent>(QRect(0, 0, 1, 1)); }, false},
        {"update request", [] { return std::make_unique<QEvent>(QEvent::UpdateRequest); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget target;
        QApplication::setActiveWindow(&frame);
        frame.refresh();
        // Without a pending request the flushing rows would pass whatever the router did.
        ASSERT_TRUE(RepaintScheduler::isPending(&frame));
        auto event = c.make();
        send(&target, event.get());
        EXPECT_EQ(RepaintScheduler::isPending(&frame), !c.flushes);
        // The paint rows leave the frame pending, so it is cleared before the next row.
        RepaintScheduler::flushRepaints();
    }
}

TEST_F(ApplicationTest, CtrlClickAsksForAutomationOnRelease)
{
    EventLog bound;
    EventLog other;
    QMouseEvent press = mouse(QEvent::MouseButtonPress, Qt::ControlModifier);
    QMouseEvent release = mouse(QEvent::MouseButtonRelease, Qt::ControlModifier);
    send(&bound, &press);
    // The press only arms the request; the matching release sends it.
    EXPECT_TRUE(automation.empty());
    send(&bound, &release);
    ASSERT_EQ(automation.size(), 1u);
    EXPECT_EQ(automation[0].first, &bound);
    EXPECT_EQ(automation[0].second, QPoint(2, 4));

    // A release on another widget disarms the request. The later release on the pressed widget
    // therefore adds nothing and the count stays at 1.
    send(&bound, &press);
    send(&other, &release);
    send(&bound, &release);
    EXPECT_EQ(automation.size(), 1u);
    EXPECT_FALSE(router.ctrlPressPending);
}

TEST_F(ApplicationTest, AltHeldOnTheKeyboardIsAddedToMouseEvents)
{
    EventLog widget;
    // The event itself carries no modifier, so the Alt that the widget sees can only come from the
    // keyboard state.
    keys.set(Qt::AltModifier);
    QMouseEvent press = mouse(QEvent::MouseButtonPress);
    EXPECT_TRUE(send(&widget, &press));
    ASSERT_EQ(widget.modifiers.size(), 1u);
    EXPECT_EQ(widget.modifiers[0], Qt::AltModifier);
    keys.set(Qt::NoModifier);
}

TEST_F(ApplicationTest, ArrowKeyRepeatsWithin10msAreDropped)
{
    QLineEdit edit;
    EventLog target;
    target.setFocusPolicy(Qt::StrongFocus);
    target.show();
    QApplication::setActiveWindow(&target);
    target.setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // The two sends follow each other directly, so the second falls within the 10 ms and is
    // dropped: one press arrives. After the 20 ms sleep the same event passes and the count
    // becomes 2.
    send(&target, &down);
    send(&target, &down);
    EXPECT_EQ(countOf(target.types, QEvent::KeyPress), 1);
    QThread::msleep(20);
    send(&target, &down);
    EXPECT_EQ(countOf(target.types, QEvent::KeyPress), 2);
}

TEST_F(ApplicationTest, KeysStayWithTheHostWithoutAnEditorWindow)
{
    QApplication::setActiveWindow(nullptr);
    EventLog target;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // The key is refused before delivery: the result is false and the widget's event method never
    // sees the press.
    EXPECT_FALSE(send(&target, &key));
    EXPECT_EQ(countOf(target.types, QEvent::KeyPress), 0);
}

TEST_F(ApplicationTest, DropsFromOutside)
{
    struct Case
    {
        Qt::KeyboardModifiers held;
        Qt::DropActions possible;
        Qt::DropAction expected;
    };
    // In these rows copy wins when it is among the possible actions, with or without Alt, and move
    // is taken when it is the only one. The drop event has no modifier; Alt comes from the
    // keyboard state.
    const Case cases[] = {
        {Qt::AltModifier, Qt::MoveAction | Qt::CopyAction, Qt::CopyAction},
        {Qt::NoModifier, Qt::MoveAction, Qt::MoveAction},
        {Qt::NoModifier, Qt::MoveAction | Qt::CopyAction, Qt::CopyAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.possible));
        keys.set(c.held);
        QWidget target;
        target.setAcceptDrops(true);
        QMimeData data;
        QDropEvent drop(QPointF(1, 1), c.possible, &data, Qt::LeftButton, Qt::NoModifier);
        send(&target, &drop);
        EXPECT_EQ(drop.dropAction(), c.expected);
    }
    keys.set(Qt::NoModifier);
}

TEST_F(ApplicationTest, MousePressesAreLoggedOnlyWhenSwitchedOn)
{
    EventLog widget;
    widget.setObjectName(QStringLiteral("Pad"));
    platform::ScopedDebugCapture capture;
    QMouseEvent press = mouse(QEvent::MouseButtonPress);
    send(&widget, &press);
    EXPECT_FALSE(capture.contains("MouseButtonPress"));
    // The switch belongs to the class, so it is turned off right after the press, before any
    // check, and does not carry over into other tests.
    vxEventRouter::setMousePressLogging(true);
    send(&widget, &press);
    vxEventRouter::setMousePressLogging(false);
    EXPECT_TRUE(capture.contains("got MouseButtonPress event for Pad de"));
}

TEST_F(ApplicationTest, PressBringsTheHostWindowForward)
{
    // The root of a window is reported as its handle plus 1000. The expected value below thus
    // shows that the root was brought forward and not the pressed window itself.
    struct Recorder : platform::NativeWindowBackend
    {
        std::vector<platform::WindowHandle> foreground;
        std::intptr_t sendMessage(const platform::NativeMessage&) override { return 0; }
        void setForegroundWindow(platform::WindowHandle w) override { foreground.push_back(w); }
        platform::WindowHandle rootWindow(platform::WindowHandle w) override { return w + 1000; }
    } recorder;
    platform::NativeWindowBackend* previous = platform::setNativeWindowBackend(&recorder);
    QWidget window;
    window.show();
    QMouseEvent press = mouse(QEvent::MouseButtonPress);
    send(&window, &press);
    QLineEdit edit;
    edit.show();
    send(&edit, &press);
    // The recorder is a local object, so the previous backend must be back before the function
    // ends. This comes before the ASSERT, which returns early on failure.
    platform::setNativeWindowBackend(previous);
    // Two presses but one entry: the press on the line edit brings nothing forward, yet it still
    // counts as the last pressed widget.
    ASSERT_EQ(recorder.foreground.size(), 1u);
    EXPECT_EQ(recorder.foreground[0], static_cast<platform::WindowHandle>(window.winId()) + 1000);
    EXPECT_EQ(vxEventRouter::lastPressedWidget(), &edit);
}

TEST_F(ApplicationTest, ClicksOnHostWindowsAreHeldBackWhileModal)
{
    // An X11 button press for a window id: type 4, button 1, window at byte 12.
    auto press = [](std::uint32_t window) {
        std::array<unsigned char, 32> bytes{};
        bytes[0] = 4;
        bytes[1] = 1;
        std::memcpy(bytes.data() + 12, &window, sizeof window);
        return bytes;
    };
    vxAppNativeEventFilter& filter = *vxAppNativeEventFilter::instance();
    const QByteArray type("xcb_generic_event_t");
    auto hostClick = press(0x7fff0001u);
    long result = 0;
    // The same click passes while no dialog is open, so the later refusal is due to the modal
    // state and not to the bytes.
    EXPECT_FALSE(filter.nativeEventFilter(type, hostClick.data(), &result));

    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    // Returning true stops the event before Qt handles it.
    EXPECT_TRUE(filter.nativeEventFilter(type, hostClick.data(), &result));
    EXPECT_EQ(result, 1);
    // The modal dialog must stay usable, so a click on its own window passes.
    auto ownClick = press(static_cast<std::uint32_t>(dialog.winId()));
    EXPECT_FALSE(filter.nativeEventFilter(type, ownClick.data(), &result));
    dialog.hide();
}

TEST_F(ApplicationTest, DeviceNotices)
{
    vxNativeMessageHandler handler;
    std::vector<std::pair<bool, QString>> seen;
    auto signal = [&seen](bool attached, QString path) { seen.push_back({attached, path}); };
    vxVolumeNotice notice;
    notice.deviceType = 2;
    notice.unitMask = 0b1100; // C and D: the lowest counts
    notice.flags = 1;
    platform::NativeMessage message;
    message.message = platform::kMessageDeviceChange;
    message.wParam = 0x8000;
    // The message holds the address of the notice, so the later change of flags is seen without
    // setting this again.
    message.lParam = reinterpret_cast<std::intptr_t>(&notice);
    long result = 0;
    handler.handle(&message, &result, false, signal);
    message.wParam = 0x8004;
    handler.handle(&message, &result, false, signal);
    notice.flags = 0;
    handler.handle(&message, &result, false, signal);
    // Three calls give two entries: the first reports attached, the second detached, and the
    // third, with flags at 0, reports nothing. The lowest set bit of 0b1100 is bit 2, and two
    // letters after A is C.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(true, QStringLiteral("C:/")));
    EXPECT_EQ(seen[1], std::make_pair(false, QStringLiteral("C:/")));
}
