/*
 * Routes Qt events and native window messages for a user interface that lives inside a host's
 * window. An event enters vxEventRouter::notify, which applies the mouse, key and drop rules and
 * then hands it to the given deliver function; deliverCounted tracks nesting and flushes repaints
 * when an outermost delivery ends. A mouse press records the item view that handleKey later sends
 * keys to, so the globals tie separate events together. Native messages take another path:
 * vxNativeMessageHandler sends some on to the root window, and the event filter swallows button
 * messages for foreign windows while a modal widget is open.
 */
#include "gui/vxApplication.h"

#include "gui/ChildPainter.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/KeyState.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextEdit>
#include <QThread>
#include <QWindow>

#include <cmath>
#include <cstdio>

namespace {

// Process-wide, main thread only.
bool g_logMousePresses = false;
// QPointer turns null when its widget is destroyed, so a remembered widget cannot dangle between
// events.
QPointer<QWidget> g_lastPressed;
QPointer<QAbstractItemView> g_lastItemView;
// The last arrow key event that was let through, kept to measure how fast the next one follows;
// not valid until there was one.
struct ArrowEvent
{
    bool valid = false;
    QEvent::Type type = QEvent::None;
    int key = 0;
    qint64 time = 0;
} g_lastArrow;
// True until the first outermost delivery has sent the pending show requests. forgetLastEvents
// leaves it alone, so this happens once per process.
bool g_firstShowRequests = true;

qint64 nowMilliseconds()
{
    // The timer starts at the first call, so the result only serves for differences between two
    // calls.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Asks the keyboard itself instead of an event's modifiers, which may lack Alt.
bool altHeld()
{
    return platform::asyncKeyboardModifiers().testFlag(Qt::AltModifier);
}

bool isMouseEvent(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
        || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

void logMousePress(QObject* receiver, QMouseEvent* mouse)
{
    const QByteArray name = receiver->objectName().toUtf8();
    const char* className = receiver->metaObject()->className();
    const int x = static_cast<int>(std::lround(mouse->localPos().x()));
    const int y = static_cast<int>(std::lround(mouse->localPos().y()));
    std::printf("got MouseButtonPress event for %s de %s %d %d\n", name.constData(), className, x, y);
    std::fflush(stdout);
    char line[512];
    std::snprintf(line, sizeof line, "got MouseButtonPress event for %s de %s, %dx%d\n", name.constData(),
                  className, x, y);
    platform::outputDebugString(line);
}

} // namespace

// ---- vxEventRouter ----

void vxEventRouter::setMousePressLogging(bool on)
{
    g_logMousePresses = on;
}

bool vxEventRouter::mousePressLogging()
{
    return g_logMousePresses;
}

QWidget* vxEventRouter::lastPressedWidget()
{
    return g_lastPressed.data();
}

QWidget* vxEventRouter::lastItemView()
{
    return g_lastItemView.data();
}

void vxEventRouter::forgetLastEvents()
{
    g_lastPressed = nullptr;
    g_lastItemView = nullptr;
    g_lastArrow = ArrowEvent();
}

bool vxEventRouter::notify(QObject* receiver, QEvent* event, const Deliver& deliver)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress && g_logMousePresses && receiver)
        logMousePress(receiver, static_cast<QMouseEvent*>(event));

    // Events of other threads go straight to delivery, because the routing state below belongs to
    // the main thread.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread())
        return deliver(receiver, event);

    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // A drop without a source widget comes from outside the application. It is offered to the
        // receiver as a copy, and the action is settled again after delivery.
        if (!drop->source())
            drop->setDropAction(Qt::CopyAction);
    }

    // Ctrl-click: the press is noted, the release on the same widget asks
    // for host automation.
    if (type == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if ((mouse->buttons() & Qt::LeftButton) && (mouse->modifiers() & Qt::ControlModifier)) {
            // Noted before the two early returns below, so the release can still ask for
            // automation when the press itself is never delivered.
            ctrlPressPending = true;
            ctrlPressTarget = receiver;
            // Bit 2 of the handler's answer means the press is consumed: it is accepted and goes
            // no further.
            if (pressHandler && (pressHandler->handlePress(receiver, event) & 2)) {
                event->accept();
                return true;
            }
            if (altHeld())
                return true;
        }
    } else if (type == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (ctrlPressPending && receiver == ctrlPressTarget && receiver && receiver->isWidgetType()) {
            QWidget* widget = static_cast<QWidget*>(receiver);
            if (widget != QApplication::activeModalWidget() && widget != QApplication::activePopupWidget()
                && onAutomationRequest)
                onAutomationRequest(widget, mouse->localPos().toPoint());
        }
        // Any button release ends the pending state, whether or not it hit the noted widget, so an
        // old press cannot pair with a later release.
        ctrlPressPending = false;
        ctrlPressTarget = nullptr;
    }

    // Alt held on the keyboard but missing from the event: send a copy that
    // carries it instead.
    if (isMouseEvent(type)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->modifiers() & Qt::AltModifier) && altHeld()) {
            QMouseEvent copy(type, QPointF(mouse->localPos().toPoint()), QPointF(mouse->windowPos().toPoint()),
                             QPointF(mouse->screenPos().toPoint()), mouse->button(), mouse->buttons(),
                             mouse->modifiers() | Qt::AltModifier);
            // The copy comes back through notify if this router serves the application. It carries
            // Alt by then, so this branch is skipped and the recursion ends; the original is not
            // delivered.
            QCoreApplication::sendEvent(receiver, &copy);
            return true;
        }
    }

    const bool mouse = isMouseEvent(type);
    if (mouse)
        ++mouseDispatchDepth;
    if (type == QEvent::MouseButtonPress) {
        QWidget* widget = receiver && receiver->isWidgetType() ? static_cast<QWidget*>(receiver) : nullptr;
        // A press in a QLineEdit leaves foreground window, focus and active window untouched. For
        // other widgets effectiveWinId also works without a native window of their own, as it
        // answers the nearest native ancestor's.
        if (widget && !qobject_cast<QLineEdit*>(widget)) {
            const auto native = static_cast<platform::WindowHandle>(widget->effectiveWinId());
            if (native)
                platform::setForegroundWindow(platform::rootWindow(native));
            widget->window()->setFocus(Qt::OtherFocusReason);
            QApplication::setActiveWindow(widget->window());
        }
        g_lastPressed = widget;
        QAbstractItemView* view = nullptr;
        // Qt sends presses in a scroll area to its viewport child, so the item view has to be
        // found among the parents. A press anywhere else stores null, and keys stop being sent to
        // the old view.
        if (widget && widget->objectName() == QLatin1String("qt_scrollarea_viewport")) {
            for (QWidget* w = widget->parentWidget(); w && !view; w = w->parentWidget())
                view = qobject_cast<QAbstractItemView*>(w);
        }
        g_lastItemView = view;
    }

    bool result = false;
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        bool handled = false;
        // When handleKey reports the key as handled, its result is final; otherwise the key takes
        // the normal delivery below.
        result = handleKey(receiver, event, deliver, handled);
        if (handled) {
            if (mouse)
                --mouseDispatchDepth;
            return result;
        }
    }

    result = deliverCounted(receiver, event, deliver);

    if (type == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(event);
        // Settles the action after the receiver had its say: Alt forces a copy, and any other
        // accepted drop becomes a move. The check that follows turns drops from outside back into
        // copies where copying is possible, so the foreign source is not told to move its data.
        if (altHeld())
            drop->setDropAction(Qt::CopyAction);
        else if (drop->dropAction() != Qt::IgnoreAction)
            drop->setDropAction(Qt::MoveAction);
        if (!drop->source() && (drop->possibleActions() & Qt::CopyAction))
            drop->setDropAction(Qt::CopyAction);
    }
    if (mouse)
        --mouseDispatchDepth;
    return result;
}

// Decides whether a key is dropped, sent to the remembered item view, refused or left to normal
// delivery. `handled` starts true, so each early return is a final answer; only reaching the end
// clears it.
bool vxEventRouter::handleKey(QObject* receiver, QEvent* event, const Deliver& deliver, bool& handled)
{
    auto* key = static_cast<QKeyEvent*>(event);
    handled = true;
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        // After an arrow press let through at 100 ms, one at 108 is dropped and one at 110 passes.
        // Dropped events do not update the time, so a steady stream still gets through at
        // intervals. A release differs in type and is not held back by its press.
        const qint64 now = nowMilliseconds();
        // Repeats that come faster than the editor can draw are dropped.
        if (g_lastArrow.valid && g_lastArrow.type == event->type() && g_lastArrow.key == key->key()
            && now - g_lastArrow.time < 10)
            return true;
        g_lastArrow = {true, event->type(), key->key(), now};
    }
    // The view gets the key whatever the receiver was, but only while its window is active and no
    // modal widget is open. Line edits and combo boxes keep their keys, and Space takes the
    // ordinary way.
    QAbstractItemView* view = g_lastItemView.data();
    if (view && view->window() == QApplication::activeWindow() && !QApplication::activeModalWidget()
        && !qobject_cast<QLineEdit*>(receiver) && !qobject_cast<QComboBox*>(receiver)
        && key->key() != Qt::Key_Space)
        return deliverCounted(view, event, deliver);

    QWidget* focus = QApplication::focusWidget();
    // Compared with the full StrongFocus mask because a plain bit test would also accept widgets
    // that take focus by Tab or by click alone.
    const bool focusTakesKeys = focus
        && ((focus->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus || qobject_cast<QLineEdit*>(focus)
            || qobject_cast<QTextEdit*>(focus) || qobject_cast<QAbstractItemView*>(focus));
    if (!focusTakesKeys) {
        // qobject_cast gives null for a null focus, so having no focus widget leads to the window
        // checks. A combo box gets here only with a weaker focus policy, and its keys are refused
        // while its list is closed.
        if (auto* combo = qobject_cast<QComboBox*>(focus)) {
            if (!combo->view() || !combo->view()->isVisible())
                return false;
        } else if (!QApplication::activePopupWidget() && !QApplication::activeModalWidget()
                   && !QApplication::activeWindow()) {
            return false; // the key stays with the host
        }
    }
    handled = false;
    return false;
}

bool vxEventRouter::deliverCounted(QObject* receiver, QEvent* event, const Deliver& deliver)
{
    // Handlers may send further events from inside deliver. Only the outermost call flushes, so
    // repaints wait until the whole chain is done; Paint and UpdateRequest are left out so that
    // painting does not set off a flush itself.
    const bool outermost = dispatchDepth == 0;
    ++dispatchDepth;
    const bool result = deliver(receiver, event);
    --dispatchDepth;
    const QEvent::Type type = event->type();
    if (outermost && type != QEvent::Paint && type != QEvent::UpdateRequest) {
        if (g_firstShowRequests) {
            // Cleared before sending, since the posted events may come back through here as
            // outermost deliveries and would start the same round again.
            g_firstShowRequests = false;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::ShowWindowRequest);
        }
        RepaintScheduler::flushRepaints();
    }
    return result;
}

// ---- vxApplication ----

vxApplication::vxApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    m_router.onAutomationRequest = [this](QWidget* widget, QPoint pos) { emit requestAutomationAt(widget, pos); };
}

bool vxApplication::notify(QObject* receiver, QEvent* event)
{
    // The qualified call bypasses virtual dispatch, so delivery reaches Qt's own notify instead of
    // entering the router again.
    return m_router.notify(receiver, event,
                           [this](QObject* r, QEvent* e) { return QApplication::notify(r, e); });
}

bool vxApplication::handleNativeMessage(platform::NativeMessage* message, long* result)
{
    vxNativeMessageHandler handler;
    return handler.handle(message, result, m_router.textEntryActive, [this](bool attached, QString path) {
        if (attached)
            emit deviceAttached(path);
        else
            emit deviceRemoved(path);
    });
}

void vxApplication::setupEnvironment()
{
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->installNativeEventFilter(vxAppNativeEventFilter::instance());
    // Gives widgets native windows of their own; the message handler forwards only from such child
    // windows.
    QCoreApplication::setAttribute(Qt::AA_NativeWindows);
}

void vxApplication::someValueChanged(double)
{
    // Drops the value and passes on the emitting object, which is null when the slot is called
    // directly instead of through a signal.
    emit someValueChanged(sender());
}

// ---- native messages ----

bool isQtWindow(platform::WindowHandle window)
{
    if (!window)
        return false;
    // The handle is tested first because winId would create a native window for a QWindow that has
    // none yet.
    for (QWindow* w : QGuiApplication::allWindows())
        if (w->handle() && static_cast<platform::WindowHandle>(w->winId()) == window)
            return true;
    return false;
}

bool vxNativeMessageHandler::handle(platform::NativeMessage* message, long* result, bool textEntryActive,
                                    const std::function<void(bool, QString)>& deviceSignal)
{
    if (!message)
        return false;
    using namespace platform;
    const WindowHandle window = message->window;
    // Forwarding needs a root window other than the receiver, so top-level Qt windows are
    // excluded.
    const bool childQtWindow = isQtWindow(window) && rootWindow(window) != window;
    switch (message->message) {
    case kMessageKillFocus: {
        const auto gaining = static_cast<WindowHandle>(message->wParam);
        if (isQtWindow(gaining) || !isQtWindow(window))
            return false;
        QWidget* popup = QApplication::activePopupWidget();
        // Focus went from a Qt window to a foreign one, so open popups are closed from the top.
        // The loop ends at the popup that owns the losing window or is the active modal widget,
        // and also when a popup stays open after close(), which would otherwise repeat forever.
        while (popup) {
            const auto native = static_cast<WindowHandle>(popup->effectiveWinId());
            if (native == window || popup == QApplication::activeModalWidget())
                break;
            popup->close();
            QWidget* next = QApplication::activePopupWidget();
            if (next == popup)
                break;
            popup = next;
        }
        return false;
    }
    case kMessageDrawItem:
    case kMessageMeasureItem: {
        if (!childQtWindow)
            return false;
        NativeMessage forwarded = *message;
        forwarded.window = rootWindow(window);
        const auto answer = sendMessage(forwarded);
        if (result)
            *result = static_cast<long>(answer);
        return true;
    }
    case kMessageKeyDown:
    case kMessageKeyUp:
    case kMessageChar:
    case kMessageSysKeyDown:
    case kMessageSysKeyUp:
    case kMessageImeChar:
    case kMessageImeKeyDown: {
        // Set while the message is sent again, so that a copy arriving here is answered with false
        // and not forwarded in turn.
        static bool forwarding = false;
        if (!childQtWindow || forwarding)
            return false;
        const auto held = asyncKeyboardModifiers();
        const bool ctrlShift = held.testFlag(Qt::ControlModifier) && held.testFlag(Qt::ShiftModifier);
        // While text is being entered, plain keys stay with the child; Ctrl+Shift or Alt still
        // forwards them, Ctrl alone does not. Without text entry every key is forwarded.
        if (!(ctrlShift || held.testFlag(Qt::AltModifier) || !textEntryActive))
            return false;
        forwarding = true;
        // The child window gets the key first and the root second; the root's answer is the one
        // returned.
        sendMessage(*message);
        NativeMessage forwarded = *message;
        forwarded.window = rootWindow(window);
        const auto answer = sendMessage(forwarded);
        forwarding = false;
        if (result)
            *result = static_cast<long>(answer);
        return true;
    }
    case kMessageLeftButtonDown:
    case kMessageLeftButtonUp:
    case kMessageRightButtonDown:
    case kMessageRightButtonUp:
    case kMessageMiddleButtonDown:
    case kMessageMiddleButtonUp: {
        constexpr unsigned kClickForwardQuery = 0x49434b44;
        if (!childQtWindow || !hostQuery || hostQuery(kClickForwardQuery) == 0)
            return false;
        // The position in root coordinates: add the offsets of the widget
        // and its ancestors.
        QWidget* widget = QWidget::find(static_cast<WId>(window));
        // Each half is a signed 16-bit coordinate: 0xffff means -1, not 65535.
        int x = static_cast<short>(message->lParam & 0xffff);
        int y = static_cast<short>((message->lParam >> 16) & 0xffff);
        // Stops at the window, whose own position is relative to the screen. A click at (5, 7) in
        // a child placed at (10, 20) becomes (15, 27).
        for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
            x += w->x();
            y += w->y();
        }
        NativeMessage forwarded = *message;
        forwarded.window = rootWindow(window);
        // Masked to 16 bits, or the sign bits of a negative x would overwrite the half that holds
        // y.
        forwarded.lParam = static_cast<std::intptr_t>((static_cast<unsigned>(y) & 0xffffu) << 16
                                                      | (static_cast<unsigned>(x) & 0xffffu));
        const auto answer = sendMessage(forwarded);
        if (result)
            *result = static_cast<long>(answer);
        return true;
    }
    case kMessageDeviceChange: {
        constexpr std::uintptr_t kArrival = 0x8000;
        constexpr std::uintptr_t kRemoveComplete = 0x8004;
        constexpr unsigned kVolume = 2;
        const auto* notice = reinterpret_cast<const vxVolumeNotice*>(message->lParam);
        if ((message->wParam != kArrival && message->wParam != kRemoveComplete) || !notice
            || notice->deviceType != kVolume || !(notice->flags & 1u))
            return false;
        // The lowest set bit names the drive and ends the search: a mask of 0x8 is bit 3 and gives
        // "D:/". The message is not consumed afterwards.
        for (int bit = 0; bit < 26; ++bit) {
            if (notice->unitMask & (1u << bit)) {
                const QString path = QStringLiteral("%1:/").arg(QChar(QLatin1Char(static_cast<char>('A' + bit))));
                if (deviceSignal)
                    deviceSignal(message->wParam == kArrival, path);
                break;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

vxAppNativeEventFilter* vxAppNativeEventFilter::instance()
{
    static vxAppNativeEventFilter* filter = new vxAppNativeEventFilter; // lives to process exit
    return filter;
}

bool vxAppNativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return false;
    platform::NativeMessage decoded;
    if (!platform::decodeNativeButtonEvent(eventType.constData(), message, decoded))
        return false;
    if (isQtWindow(decoded.window))
        return false;
    if (decoded.message < platform::kMessageLeftButtonDown || decoded.message > platform::kMessageLastButton)
        return false;
    // The button message was meant for a foreign window while a modal widget is open: the modal's
    // window is activated and the message stopped by returning true.
    modal->window()->activateWindow();
    if (result)
        *result = 1;
    return true;
}
