/*
 * Connects an editor widget to the host's window: attaching goes in, keys and wheel turns go in as
 * Qt events, and sizes and pixels come back out. After construction the editor is checked through
 * liveGui or editorWidget before use, since the raw pointer m_gui is kept even when the controller
 * no longer has a plug-in. m_rect holds the last known editor size and is the base from which a
 * resize works out how much the host's window must change. attached stores the host window in
 * m_systemWindow, which attachedToParent and resizeHostWindow then read.
 */
#include "shell/vst3/NoxVstView.h"

#include "gui/ChildPainter.h"
#include "platform/os/HostWindows.h"
#include "platform/os/NativeWindows.h"
#include "shell/HostInterfaces.h"
#include "shell/vst3/NoxVstController.h"
#include "shell/vst3/NoxVstProcess.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>

namespace Steinberg {
namespace Vst {

namespace {

// Window class names that resizeHostWindow compares with the host's window and its root to choose
// which of them to resize.
constexpr const char* kWrapperClass = "SteinbergPluginWrapper";
constexpr const char* kWrapperRootClass = "SteinbergWindowClass";
constexpr const char* kPlugClass = "AbletonVstPlugClass";
constexpr int kWheelStep = 120; // Qt's angle delta of one wheel notch

// Without a QGuiApplication instance the cast gives null and the answer is false, so the platform
// name is read only when a GUI application exists.
bool onXcb()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

// Old and new size are passed as equal, so this records the editor's first size in m_rect without
// asking for any change. Without an editor the size is 0 by 0.
NoxVstView::NoxVstView(NoxVstController* controller, noxPlugin::IRTASGUIInterface* gui)
    : EditorView(controller), m_noxController(controller), m_gui(gui)
{
    int width = 0;
    int height = 0;
    if (m_gui)
        m_gui->getSize(&width, &height);
    resizeHostWindow(width, height, width, height);
}

NoxVstView::~NoxVstView() = default;

// The two interfaces this class adds are tried first; other ids, and a null obj, go on to the base
// class.
tresult NoxVstView::queryInterface(const TUID iid, void** obj)
{
    if (obj && (answerInterface<IPlugViewContentScaleSupport>(this, iid, obj) ||
                answerInterface<INoxViewSnapshot>(this, iid, obj)))
        return kResultOk;
    return EditorView::queryInterface(iid, obj);
}

noxPlugin::IRTASGUIInterface* NoxVstView::liveGui() const
{
    return m_noxController && m_noxController->hasPlugin() ? m_gui : nullptr;
}

// A cross-cast from the interface to the widget. It gives null both when the plug-in is gone and
// when the editor is not a QWidget, so callers need one check for either case.
QWidget* NoxVstView::editorWidget() const { return dynamic_cast<QWidget*>(liveGui()); }

tresult NoxVstView::isPlatformTypeSupported(FIDString type)
{
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 && onXcb() ? kResultTrue : kResultFalse;
}

tresult NoxVstView::attached(void* parent, FIDString type)
{
    if (!type || std::strcmp(type, kPlatformTypeX11EmbedWindowID) != 0)
        return kResultFalse;
    // A host window needs Qt on the X server; without a parent the editor
    // shows as a window of its own on any platform.
    if (parent && !onXcb())
        return kResultFalse;
    // Must be set before attachedToParent, which takes the parent from it. A null parent also
    // makes later resizes stop after storing the rectangle.
    m_systemWindow = parent;
    attachedToParent();
    return kResultOk;
}

// The editor is attached before the controller hears of the view. The controller is told even if
// there is no live editor.
void NoxVstView::attachedToParent()
{
    m_parentWindow = m_systemWindow;
    if (noxPlugin::IRTASGUIInterface* gui = liveGui())
        gui->attach(m_parentWindow, 0, 0);
    if (m_noxController)
        m_noxController->editorAttached(this);
}

// Mirrors attachedToParent: the editor is detached first, then the controller is told.
void NoxVstView::removedFromParent()
{
    m_parentWindow = nullptr;
    if (noxPlugin::IRTASGUIInterface* gui = liveGui())
        gui->detach();
    if (m_noxController)
        m_noxController->editorRemoved(this);
}

// The key code wins over the character. Qt numbers letter keys by their capitals, so 'a' (97)
// becomes 65, Qt::Key_A. Other characters pass through unchanged, and an unlisted code with no
// character gives 0.
int NoxVstView::mapKey(char16 key, int16 keyCode)
{
    switch (keyCode) {
    case kKeyBack: return Qt::Key_Backspace;
    case kKeyReturn: return Qt::Key_Return;
    case kKeyEnd: return Qt::Key_End;
    case kKeyHome: return Qt::Key_Home;
    case kKeyLeft: return Qt::Key_Left;
    case kKeyUp: return Qt::Key_Up;
    case kKeyRight: return Qt::Key_Right;
    case kKeyDown: return Qt::Key_Down;
    case kKeyEnter: return Qt::Key_Enter;
    case kKeyDelete: return Qt::Key_Delete;
    case kKeyShift: return Qt::Key_Shift;
    case kKeyControl: return Qt::Key_Control;
    case kKeyAlt: return Qt::Key_Alt;
    default: break;
    }
    if (key >= 'a' && key <= 'z')
        return key - 'a' + 'A';
    return key;
}

Qt::KeyboardModifiers NoxVstView::mapModifiers(int16 modifiers)
{
    Qt::KeyboardModifiers result = Qt::NoModifier;
    if (modifiers & kShiftKey)
        result |= Qt::ShiftModifier;
    if (modifiers & kAlternateKey)
        result |= Qt::AltModifier;
    // Command and Control both become Qt's Control, so a shortcut works with whichever of the two
    // the host reports.
    if (modifiers & (kCommandKey | kControlKey))
        result |= Qt::ControlModifier;
    return result;
}

// Sends the key to the focus widget inside the editor. The result is kResultOk only if the widget
// accepted the event; otherwise the host learns that the key was not used.
tresult NoxVstView::sendKey(bool press, char16 key, int16 keyCode, int16 modifiers)
{
    QWidget* editor = editorWidget();
    QWidget* focus = qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::focusWidget() : nullptr;
    // A focus widget of some other window (the host's own, where the host
    // runs Qt itself) is not ours to feed.
    if (!editor || !focus || (focus != editor && !editor->isAncestorOf(focus)))
        return kResultFalse;
    QString text;
    // Keys without a character, such as the arrows, keep an empty text, so they insert nothing in
    // a text field. Letter case follows the Shift flag, not the character given: 'A' without Shift
    // is sent as "a".
    if (key != 0) {
        text = QString(QChar(key));
        text = (modifiers & kShiftKey) ? text.toUpper() : text.toLower();
    }
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, mapKey(key, keyCode), mapModifiers(modifiers),
                    text, false, 1);
    const bool delivered = QApplication::sendEvent(focus, &event);
    return delivered && event.isAccepted() ? kResultOk : kResultFalse;
}

tresult NoxVstView::onKeyDown(char16 key, int16 keyCode, int16 modifiers)
{
    return sendKey(true, key, keyCode, modifiers);
}

tresult NoxVstView::onKeyUp(char16 key, int16 keyCode, int16 modifiers)
{
    return sendKey(false, key, keyCode, modifiers);
}

tresult NoxVstView::onWheel(float distance)
{
    QWidget* editor = editorWidget();
    // The comparison with itself fails only for NaN, which could not be converted to an integer
    // below.
    if (!editor || !(distance == distance))
        return kResultFalse;
    // The host gives no position, so the wheel goes to the child under the mouse cursor. With the
    // cursor outside the editor or over no child, the editor itself gets it.
    QPoint local = editor->mapFromGlobal(QCursor::pos());
    QWidget* target = editor->rect().contains(local) ? editor->childAt(local) : nullptr;
    if (!target)
        target = editor;
    // Through the editor: a scaled editor's children have unscaled windows.
    local = target->mapFrom(editor, local);
    // A distance of 1.0 gives 120, one notch, and -0.5 gives -60. Fractions of a unit after the
    // multiplication are dropped.
    const int delta = static_cast<int>(distance * kWheelStep);
    QWheelEvent event(QPointF(local), QPointF(QCursor::pos()), QPoint(), QPoint(0, delta), Qt::NoButton,
                      QGuiApplication::keyboardModifiers(), Qt::NoScrollPhase, false);
    const bool delivered = QApplication::sendEvent(target, &event);
    return delivered && event.isAccepted() ? kResultOk : kResultFalse;
}

tresult NoxVstView::onSize(ViewRect* newSize)
{
    if (!newSize)
        return kInvalidArgument;
    refreshRect();
    return kResultOk;
}

// Keeps the proposed top left corner and replaces the size. With an 800 by 600 editor, a proposal
// of 10, 20, 500, 500 comes back as 10, 20, 810, 620. Without a live editor the last stored size
// is used.
tresult NoxVstView::checkSizeConstraint(ViewRect* rect)
{
    if (!rect)
        return kInvalidArgument;
    refreshRect();
    rect->right = rect->left + (m_rect.right - m_rect.left);
    rect->bottom = rect->top + (m_rect.bottom - m_rect.top);
    return kResultOk;
}

tresult NoxVstView::setFrame(IPlugFrame* frame)
{
    const tresult result = EditorView::setFrame(frame);
    // A frame that offers the host's run loop drives the instance's timer
    // where the host context did not.
    if (frame && m_noxController) {
        void* loop = nullptr;
        // A successful query returns a counted reference, which is released below whether or not
        // there was a processor to hand the loop to.
        if (frame->queryInterface(Linux::IRunLoop::iid.bytes, &loop) == kResultOk && loop) {
            if (NoxVstProcess* processor = m_noxController->processor())
                processor->useRunLoop(static_cast<Linux::IRunLoop*>(loop));
            static_cast<Linux::IRunLoop*>(loop)->release();
        }
    }
    return result;
}

// The new size is read back from the editor after scaling instead of being computed from the
// factor. m_rect still holds the size before scaling here, and resizeHostWindow needs that as the
// old size before it overwrites it.
tresult NoxVstView::setContentScaleFactor(ScaleFactor factor)
{
    noxPlugin::IRTASGUIInterface* gui = liveGui();
    if (!gui || !gui->setScale(factor))
        return kResultFalse;
    int width = 0;
    int height = 0;
    gui->getSize(&width, &height);
    const int oldWidth = m_rect.right - m_rect.left;
    const int oldHeight = m_rect.bottom - m_rect.top;
    resizeHostWindow(width, height, oldWidth, oldHeight);
    return kResultOk;
}

// Without a live editor m_rect keeps its last value.
void NoxVstView::refreshRect()
{
    if (noxPlugin::IRTASGUIInterface* gui = liveGui()) {
        int width = 0;
        int height = 0;
        gui->getSize(&width, &height);
        m_rect = ViewRect{0, 0, width, height};
    }
}

// Draws the whole picture to learn its size, so the answer comes from the same rounding that
// copySnapshot meets when it compares sizes.
tresult NoxVstView::getSnapshotSize(int32* width, int32* height)
{
    QWidget* editor = editorWidget();
    if (!editor || !width || !height)
        return kResultFalse;
    const QImage image = snapshot(editor);
    *width = image.width();
    *height = image.height();
    return kResultOk;
}

// The caller provides room for width times height pixels, laid out without gaps between rows. If
// the editor's size has changed since getSnapshotSize, the sizes differ and the call fails before
// any pixel is written.
tresult NoxVstView::copySnapshot(uint32* pixels, int32 width, int32 height)
{
    QWidget* editor = editorWidget();
    if (!editor || !pixels || width <= 0 || height <= 0)
        return kResultFalse;
    const QImage image = snapshot(editor).convertToFormat(QImage::Format_ARGB32);
    if (image.width() != width || image.height() != height)
        return kResultFalse;
    // Row by row, because the image's lines are reached through their own pointers while the
    // target row y starts at y times width.
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels + std::size_t(y) * std::size_t(width), image.constScanLine(y),
                    std::size_t(width) * sizeof(uint32));
    return kResultOk;
}

// Needs a live editor, which both callers check through editorWidget, because m_gui is used
// directly here.
QImage NoxVstView::snapshot(QWidget* editor) const
{
    RepaintScheduler::flushRepaints();
    // Drawn as the editor's own scale draws it, whatever the screen's; a
    // pixmap, as on screen, so that fonts take the screen's resolution.
    const qreal ratio = editor->devicePixelRatioF() * m_gui->scale();
    // The size is in device pixels: a 400 by 300 editor at screen ratio 1 and scale 1.5 gives 600
    // by 450. Setting the same ratio on the pixmap lets render work in the editor's own
    // coordinates and still fill it.
    QPixmap pixmap((QSizeF(editor->size()) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so areas the editor does not paint must be cleared
    // first.
    pixmap.fill(Qt::transparent);
    editor->render(&pixmap, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    QImage image = pixmap.toImage();
    image.setDevicePixelRatio(1.0);
    return image;
}

void NoxVstView::resizeWindow(std::uintptr_t window, int width, int height, int oldWidth, int oldHeight)
{
    platform::HostWindowSystem* windows = platform::hostWindowSystem();
    platform::WindowRect rect;
    if (!windows->windowRect(window, &rect))
        return;
    // Only the editor's share of the window changes; neither side may go
    // below nothing.
    const int newWidth = std::max(0, rect.width() - oldWidth) + width;
    const int newHeight = std::max(0, rect.height() - oldHeight) + height;
    windows->setWindowSize(window, newWidth, newHeight);
}

void NoxVstView::resizeHostWindow(int width, int height, int oldWidth, int oldHeight)
{
    // Stored before the early returns, so the size is known even while there is no host window.
    m_rect = ViewRect{0, 0, width, height};
    if (!m_systemWindow)
        return;
    platform::HostWindowSystem* windows = platform::hostWindowSystem();
    const auto window = reinterpret_cast<std::uintptr_t>(m_systemWindow);
    const std::uintptr_t root = windows->rootWindow(window);
    if (!root)
        return;
    const std::string windowClass = windows->className(window);
    const std::string rootClass = windows->className(root);
    // A wrapper window is resized through its root if the root has the matching class, else
    // directly. The plug class is always resized directly. For other windows the host is asked
    // through its frame, if one is set.
    if (windowClass == kWrapperClass) {
        resizeWindow(rootClass == kWrapperRootClass ? root : window, width, height, oldWidth, oldHeight);
    } else if (windowClass == kPlugClass) {
        resizeWindow(window, width, height, oldWidth, oldHeight);
    } else if (m_frame) {
        // resizeView takes a pointer to a mutable rectangle, so it gets a copy and m_rect stays as
        // stored.
        ViewRect rect = m_rect;
        m_frame->resizeView(this, &rect);
    }
}

} // namespace Vst
} // namespace Steinberg
