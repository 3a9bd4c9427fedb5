// The Linux form of embedding: the host's X11 window becomes a foreign
// QWindow and the editor's window its child.
#include "platform/os/NativeWindows.h"

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <qpa/qplatformwindow.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

namespace {

// The window ids handled in this file are X11 ids, so under another Qt platform plug-in they would
// mean nothing.
bool onXcb()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

xcb_connection_t* connection()
{
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native)
        return nullptr;
    return static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection"));
}

// Asks the server directly, so a stale id costs a failed request and no
// asynchronous error.
bool xcbWindowExists(xcb_window_t window)
{
    xcb_connection_t* c = connection();
    if (!c || window == 0)
        return false;
    // xcb allocates both the reply and the error with malloc and leaves them to the caller. At
    // least one of them stays null, which free accepts.
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error);
    const bool exists = reply != nullptr && error == nullptr;
    std::free(reply);
    std::free(error);
    return exists;
}

} // namespace

NativeWindowBackend::EmbedResult NativeWindowBackend::embedWindow(QWindow* window, WindowHandle parent, int x,
                                                                  int y, int width, int height)
{
    if (!window || !onXcb())
        return EmbedResult::Unsupported;
    if (!xcbWindowExists(static_cast<xcb_window_t>(parent)))
        return EmbedResult::NoSuchWindow;
    QWindow* host = QWindow::fromWinId(static_cast<WId>(parent));
    if (!host)
        return EmbedResult::NoSuchWindow;
    // The old parent is remembered before the move and deleted only after it, because a QWindow
    // takes its children down with it: deleted first, it would destroy the editor's window too.
    // The type test spares a parent that is an ordinary Qt window.
    QWindow* previous = window->parent();
    window->setParent(host);
    if (previous && previous != host && previous->type() == Qt::ForeignWindow)
        delete previous;
    // Qt geometry is in device-independent pixels, so the given values are divided by the scale: a
    // width of 300 at ratio 1.5 becomes 200. Fractions are cut off, so 101 at ratio 2 becomes 50.
    const qreal ratio = window->devicePixelRatio() > 0 ? window->devicePixelRatio() : 1.0;
    window->setGeometry(int(x / ratio), int(y / ratio), int(width / ratio), int(height / ratio));
    return EmbedResult::Embedded;
}

void NativeWindowBackend::unembedWindow(QWindow* window)
{
    if (!window)
        return;
    QWindow* host = window->parent();
    if (!host)
        return;
    // Detached first, so that deleting the host's QWindow below does not delete this one as its
    // child.
    window->setParent(nullptr);
    // The foreign stand-in for the host's window is ours; the window is not.
    if (host->type() == Qt::ForeignWindow)
        delete host;
}

bool NativeWindowBackend::isEmbedded(QWindow* window)
{
    // handle() is null until Qt has created the platform window, and such a window counts as not
    // embedded.
    return window && window->handle() && window->handle()->isEmbedded();
}

bool NativeWindowBackend::nativeWindowExists(QWindow* window)
{
    // True here means only that nothing shows the window to be gone. The handle test also has to
    // precede winId(), which would create a native window where none exists.
    if (!window || !window->handle() || !onXcb())
        return true;
    return xcbWindowExists(static_cast<xcb_window_t>(window->winId()));
}

EmbedResult embedWindow(QWindow* window, WindowHandle parent, int x, int y, int width, int height)
{
    return nativeWindowBackend()->embedWindow(window, parent, x, y, width, height);
}

void unembedWindow(QWindow* window)
{
    nativeWindowBackend()->unembedWindow(window);
}

bool isEmbedded(QWindow* window)
{
    return nativeWindowBackend()->isEmbedded(window);
}

bool nativeWindowExists(QWindow* window)
{
    return nativeWindowBackend()->nativeWindowExists(window);
}

} // namespace platform
