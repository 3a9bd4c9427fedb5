#include "shell/editor/QtGui.h"

#include "gui/ChildPainter.h"
#include "gui/vxApplication.h"
#include "platform/os/NativeWindows.h"

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMenu>
#include <QVariant>
#include <QWindow>

#include <cmath>

namespace nox {

namespace {

constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 4.0;

int scaled(int length, int ratio, double scale)
{
    return static_cast<int>(std::lround(length * ratio * scale));
}

} // namespace

QtGui::QtGui() : QWidget(nullptr, Qt::CustomizeWindowHint | Qt::FramelessWindowHint)
{
    setFocusPolicy(Qt::ClickFocus);
    hide();
}

QtGui::~QtGui()
{
    closePopups();
    if (m_scaledView && m_scaledView->windowHandle())
        platform::unembedWindow(m_scaledView->windowHandle());
    dropScaledView();
    if (windowHandle())
        platform::unembedWindow(windowHandle());
}

QWidget* QtGui::surface()
{
    return m_scaledView ? static_cast<QWidget*>(m_scaledView) : this;
}

void QtGui::release()
{
    delete this;
}

int QtGui::getSize(int* width, int* height)
{
    const int ratio = metric(QPaintDevice::PdmDevicePixelRatio);
    const int w = scaled(this->width(), ratio, m_scale);
    const int h = scaled(this->height(), ratio, m_scale);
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
    QWidget* shown = surface();
    shown->winId();
    int width = 0;
    int height = 0;
    getSize(&width, &height);
    const auto result = platform::embedWindow(shown->windowHandle(), reinterpret_cast<platform::WindowHandle>(parent),
                                              x, y, width, height);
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
    } else if (surface()->windowHandle()) {
        platform::unembedWindow(surface()->windowHandle());
    }
    // Shown inside the scaled view, the editor has no window on screen.
    show();
    surface()->show();
}

void QtGui::detach()
{
    closePopups();
    QWidget* shown = surface();
    if (QWindow* window = shown->windowHandle()) {
        platform::unembedWindow(window);
        shown->hide();
        // A host that destroyed its window took ours with it; the next
        // attach makes a new one.
        if (!platform::nativeWindowExists(window)) {
            if (m_scaledView) {
                dropScaledView();
                makeScaledView();
            } else {
                destroy(true, true);
            }
        }
    } else {
        shown->hide();
    }
    hide();
}

bool QtGui::setScale(double factor)
{
    if (!(factor >= kMinScale && factor <= kMaxScale))
        return false;
    if (factor == m_scale)
        return true;
    const bool shown = surface()->isVisible();
    if (shown)
        QtGui::detach(); // the window only, as below
    dropScaledView();
    m_scale = factor;
    // Shown larger, the editor draws the art made at twice its size.
    setProperty("artRatio", m_scale > 1.0 ? 2 : 1);
    if (m_scale != 1.0)
        makeScaledView();
    if (shown)
        QtGui::attach(m_parent, m_dx, m_dy); // the window only: the editor stays attached
    return true;
}

void QtGui::makeScaledView()
{
    // The view draws the editor through a transformed painter: text and
    // lines at the view's resolution, with the editor's own layout.
    m_scaledView = new QGraphicsView();
    m_scaledView->setWindowFlags(windowFlags());
    m_scaledView->setFrameShape(QFrame::NoFrame);
    m_scaledView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scaledView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scaledView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scaledView->setFocusPolicy(Qt::NoFocus);
    auto* scene = new QGraphicsScene(m_scaledView);
    m_scaledView->setScene(scene);
    m_proxy = scene->addWidget(this);
    scene->setSceneRect(QRectF(QPointF(0, 0), QSizeF(size())));
    m_scaledView->setTransform(QTransform::fromScale(m_scale, m_scale));
    int width = 0;
    int height = 0;
    getSize(&width, &height);
    const int ratio = metric(QPaintDevice::PdmDevicePixelRatio);
    m_scaledView->setFixedSize(width / ratio, height / ratio);
}

void QtGui::dropScaledView()
{
    if (!m_scaledView)
        return;
    // Out of the scene first: the scene would delete what it holds.
    m_proxy->setWidget(nullptr);
    m_proxy = nullptr;
    delete m_scaledView;
    m_scaledView = nullptr;
    hide();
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
    return platform::isEmbedded(m_scaledView ? m_scaledView->windowHandle() : windowHandle());
}

} // namespace nox
