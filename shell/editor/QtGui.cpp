#include "shell/editor/QtGui.h"

#include "gui/ChildPainter.h"
#include "gui/vxApplication.h"
#include "platform/os/NativeWindows.h"

#include <QApplication>
#include <QMenu>
#include <QWindow>

namespace nox {

QtGui::QtGui() : QWidget(nullptr, Qt::CustomizeWindowHint | Qt::FramelessWindowHint)
{
    setFocusPolicy(Qt::ClickFocus);
    hide();
}

QtGui::~QtGui()
{
    closePopups();
    if (windowHandle())
        platform::unembedWindow(windowHandle());
}

void QtGui::release()
{
    delete this;
}

int QtGui::getSize(int* width, int* height)
{
    const int ratio = metric(QPaintDevice::PdmDevicePixelRatio);
    const int w = this->width() * ratio;
    const int h = this->height() * ratio;
    if (width)
        *width = w;
    if (height)
        *height = h;
    return h;
}

void QtGui::setHostFlag(int flag)
{
    m_hostFlag = flag;
}

bool QtGui::reparent(void* parent, int x, int y)
{
    // The native window must exist before it can change its parent; it is
    // made without showing it, so no top-level window flashes up.
    winId();
    const int ratio = metric(QPaintDevice::PdmDevicePixelRatio);
    const auto result = platform::embedWindow(windowHandle(), reinterpret_cast<platform::WindowHandle>(parent), x,
                                              y, width() * ratio, height() * ratio);
    if (result == platform::EmbedResult::NoSuchWindow)
        return false;
    if (result == platform::EmbedResult::Embedded)
        setFocus(Qt::OtherFocusReason);
    return true;
}

void QtGui::attach(void* parent, int dx, int dy)
{
    m_parent = parent;
    m_dx = dx;
    m_dy = dy;
    if (parent) {
        // A host window that is not there leaves the editor unattached.
        if (!reparent(parent, dx, dy))
            return;
    } else if (windowHandle()) {
        platform::unembedWindow(windowHandle());
    }
    show();
}

void QtGui::detach()
{
    closePopups();
    if (QWindow* window = windowHandle()) {
        platform::unembedWindow(window);
        hide();
        // A host that destroyed its window took ours with it; the next
        // attach makes a new one.
        if (!platform::nativeWindowExists(window))
            destroy(true, true);
    } else {
        hide();
    }
}

void QtGui::scaleChanged()
{
    if (!windowHandle())
        return;
    const bool shown = isVisible();
    closePopups();
    platform::unembedWindow(windowHandle());
    hide();
    destroy(true, true);
    if (shown)
        QtGui::attach(m_parent, m_dx, m_dy); // the window only: the editor stays attached
    else
        winId(); // made hidden, as before, now at the new scale
}

void QtGui::idle()
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::sendPostedEvents(nullptr, 0);
    RepaintScheduler::flushRepaints();
}

void QtGui::update(int, int, int, int)
{
    updateWidgetsInRect(this, this, QRect(0, 0, width(), height()));
}

void QtGui::setMouseFilter(vxPressHandler* filter)
{
    if (auto* application = qobject_cast<vxApplication*>(QCoreApplication::instance()))
        application->router().pressHandler = filter;
}

void QtGui::closePopups()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        bool ours = qobject_cast<QMenu*>(widget) != nullptr;
        for (QObject* o = widget; o && !ours; o = o->parent())
            ours = o == this;
        if (ours && widget->isVisible())
            widget->hide();
    }
}

bool QtGui::isEmbedded() const
{
    return platform::isEmbedded(windowHandle());
}

} // namespace nox
