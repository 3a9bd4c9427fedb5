/*
 * Renders each widget into an offscreen buffer that already contains the picture behind it, cut
 * from the nearest painting ancestor's buffer. A change marks a painter dirty, puts its widget in
 * a process-wide pending set and does the same for its children, since their buffers hold a copy
 * of it. flushRepaints later paints the pending widgets, and paintLayers refreshes a stale buffer
 * before copying it to the screen. The pending set, the suspension count and the flush flag are
 * plain globals, so all of this must stay on the GUI thread.
 */
#include "gui/ChildPainter.h"

#include "gui/vxStyle.h"
#include "platform/os/NativeWindows.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <map>
#include <set>

namespace {

// Process-wide, GUI thread only.
std::map<QWidget*, bool>& pendingSet()
{
    static std::map<QWidget*, bool> pending;
    return pending;
}
int g_suspensions = 0;
bool g_flushing = false;
unsigned g_repaintMessage = 0;

} // namespace

// Source rectangles for drawImage are in image pixels, while widgets count in logical units: at
// ratio 2, a 20 by 8 area at (10, 5) becomes 40 by 16 at (20, 10).
QRect pixelRect(const QRect& logical, const QImage& image)
{
    const qreal ratio = image.devicePixelRatio();
    if (ratio == 1.0 || ratio <= 0.0)
        return logical;
    return QRect(qRound(logical.x() * ratio), qRound(logical.y() * ratio), qRound(logical.width() * ratio),
                 qRound(logical.height() * ratio));
}

// ---- RepaintScheduler ----

RepaintScheduler::RepaintScheduler(QWidget* widget) : m_widget(widget) {}

// The pending set holds raw pointers, so a widget must leave it before it dies.
RepaintScheduler::~RepaintScheduler()
{
    removePending(m_widget);
}

void RepaintScheduler::repaintNow()
{
    if (m_widget)
        m_widget->repaint(m_widget->rect());
}

void RepaintScheduler::addPending(QWidget* widget)
{
    if (widget)
        pendingSet()[widget] = true;
}

void RepaintScheduler::removePending(QWidget* widget)
{
    pendingSet().erase(widget);
}

bool RepaintScheduler::isPending(const QWidget* widget)
{
    return pendingSet().count(const_cast<QWidget*>(widget)) != 0;
}

std::size_t RepaintScheduler::pendingCount()
{
    return pendingSet().size();
}

// Paints each pending widget at most once per call, then sends one message to each window
// involved. Does nothing while a suspender lives or when called from within a flush.
void RepaintScheduler::flushRepaints()
{
    if (g_suspensions > 0 || g_flushing)
        return;
    g_flushing = true;
    auto& pending = pendingSet();
    std::set<QWidget*> repainted;
    std::set<QWidget*> windows;
    while (true) {
        // The first pending widget not yet repainted in this flush.
        auto it = pending.begin();
        // The search restarts from the beginning each round because painting may add or remove
        // entries. A widget scheduled again during the flush stays pending for the next one, which
        // keeps the loop finite.
        while (it != pending.end() && repainted.count(it->first))
            ++it;
        if (it == pending.end())
            break;
        QWidget* widget = it->first;
        pending.erase(it);
        repainted.insert(widget);
        // Repainting a widget from inside its own paint event would recurse.
        if (widget->testAttribute(Qt::WA_WState_InPaintEvent))
            continue;
        // The widget may go while painting; only keep a living window.
        QPointer<QWidget> window = widget->window();
        widget->repaint(widget->rect());
        if (window)
            windows.insert(window.data());
    }
    g_flushing = false;
    if (windows.empty())
        return;
    if (g_repaintMessage == 0)
        g_repaintMessage = platform::registerWindowMessage(repaintMessageName());
    for (QWidget* window : windows) {
        platform::NativeMessage message;
        message.window = static_cast<platform::WindowHandle>(window->winId());
        message.message = g_repaintMessage;
        platform::sendMessage(message);
    }
}

// ---- RepaintSuspender ----

RepaintSuspender::RepaintSuspender(bool flushAfterwards) : m_flush(flushAfterwards)
{
    ++g_suspensions;
}

// With nested suspenders the inner one's flush returns at once, because the count is still above
// zero; the widgets wait for a flush after the outermost has gone.
RepaintSuspender::~RepaintSuspender()
{
    --g_suspensions;
    if (m_flush)
        RepaintScheduler::flushRepaints();
}

// ---- ChildPainter ----

vxStyle* toolkitStyle()
{
    static vxStyle* style = [] {
        auto* made = new vxStyle; // lives to process exit
        // The filter is installed only on the first call, so the application object must exist by
        // then for it to take effect.
        if (QCoreApplication* app = QCoreApplication::instance())
            app->installEventFilter(made);
        return made;
    }();
    return style;
}

ChildPainter::ChildPainter(QWidget* widget)
    : RepaintScheduler(widget), m_paintedWidget(widget)
{
    for (int i = 0; i < kLayerCount; ++i)
        m_layers[static_cast<std::size_t>(i)].setOwner(this, i + 1);
}

ChildPainter::~ChildPainter() = default;

void ChildPainter::adoptToolkitStyle()
{
    if (m_paintedWidget)
        m_paintedWidget->setStyle(toolkitStyle());
}

// Looks the painter up by class name through Qt's meta-object, which answers null for objects
// whose class doesn't list it as a base.
ChildPainter* ChildPainter::painterOf(QObject* object)
{
    if (!object)
        return nullptr;
    return static_cast<ChildPainter*>(object->qt_metacast("ChildPainter"));
}

void ChildPainter::scheduleRepaint()
{
    // Already dirty means the children were scheduled too, so repeated changes before the next
    // render cost nothing. A hidden widget is only marked, not queued.
    if (m_dirty)
        return;
    m_dirty = true;
    if (m_paintedWidget && m_paintedWidget->testAttribute(Qt::WA_WState_Visible))
        addPending(m_paintedWidget);
    scheduleChildRepaints();
}

bool ChildPainter::isPassThrough(const QWidget* widget)
{
    return widget->layout() != nullptr || widget->inherits("QSplitter")
        || widget->objectName() == QLatin1String("qt_scrollarea_viewport");
}

namespace {
// Descends through containers that paint nothing themselves; a plain widget that is neither a
// painter nor a pass-through ends the search on its branch.
void scheduleChildrenOf(QWidget* parent)
{
    for (QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        if (ChildPainter* painter = ChildPainter::painterOf(child))
            painter->scheduleRepaint();
        else if (ChildPainter::isPassThrough(static_cast<QWidget*>(child)))
            scheduleChildrenOf(static_cast<QWidget*>(child));
    }
}
} // namespace

void ChildPainter::scheduleChildRepaints()
{
    if (m_paintedWidget)
        scheduleChildrenOf(m_paintedWidget);
}

void ChildPainter::bufferRendered(QImage&, int) {}

int ChildPainter::artRatioOf(const QWidget* widget)
{
    const QWidget* window = widget ? widget->window() : nullptr;
    return window && window->property("artRatio").toInt() == 2 ? 2 : 1;
}

void ChildPainter::applyArtRatio(int ratio)
{
    for (RenderData& layer : m_layers)
        layer.setArtRatio(ratio);
}

// Text is baked into the buffer, so a new font or text color makes it stale even when nobody
// scheduled a repaint. Only the first layer's text is considered.
bool ChildPainter::needsRerender()
{
    if (!m_paintedWidget || m_layers[0].text.isEmpty())
        return false;
    if (m_paintedWidget->font() != m_bufferFont)
        return true;
    const QColor current = m_paintedWidget->palette().color(QPalette::WindowText);
    return QBrush(current) != QBrush(m_bufferTextColor);
}

// Sums the offsets on the way up: a widget at (10, 5) in a pass-through container at (20, 30) lies
// at (30, 35) in the ancestor returned. The answer is null for a widget without a parent.
QWidget* ChildPainter::findBackgroundWidget(QWidget* widget, int* dx, int* dy)
{
    *dx = widget->x();
    *dy = widget->y();
    QWidget* ancestor = widget->parentWidget();
    while (ancestor && !ancestor->isWindow() && isPassThrough(ancestor) && !painterOf(ancestor)) {
        *dx += ancestor->x();
        *dy += ancestor->y();
        ancestor = ancestor->parentWidget();
    }
    return ancestor;
}

void ChildPainter::paintBackground(QPainter* painter, const QRect& rect)
{
    int dx = 0;
    int dy = 0;
    QWidget* background = findBackgroundWidget(m_paintedWidget, &dx, &dy);
    if (ChildPainter* backgroundPainter = painterOf(background)) {
        // Recurses up the chain of painting ancestors, so the source is current before a piece of
        // it is copied.
        backgroundPainter->updateBuffer();
        const QImage& source = backgroundPainter->m_buffer;
        if (!source.isNull())
            painter->drawImage(rect.topLeft(), source,
                               pixelRect(QRect(rect.x() + dx, rect.y() + dy, rect.width(), rect.height()), source));
    }
    // Remembered so that paintLayers can tell when the widget has moved over its background.
    m_backgroundDx = dx;
    m_backgroundDy = dy;
}

// Answers whether the buffer was rendered anew. A change of size or art ratio forces it: a 100 by
// 40 widget at ratio 2 needs 200 by 80 pixels.
bool ChildPainter::updateBuffer()
{
    if (!m_paintedWidget)
        return false;
    const int ratio = artRatioOf(m_paintedWidget);
    if (ratio != m_artRatio) {
        m_artRatio = ratio;
        applyArtRatio(ratio);
    }
    const QSize pixels = m_paintedWidget->size() * m_artRatio;
    if (m_buffer.size() != pixels)
        m_dirty = true;
    else if (!m_dirty && !needsRerender())
        return false;
    // Cleared first: where nothing paints the buffer stays transparent.
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(m_artRatio);
    image.fill(Qt::transparent);
    if (!image.isNull()) {
        QPainter painter(&image);
        paintBackground(&painter, m_paintedWidget->rect());
        paintContents(&painter);
    }
    m_buffer = image;
    // The font and color used for this render, which needsRerender compares with the widget's
    // current ones.
    m_bufferFont = m_paintedWidget->font();
    m_bufferTextColor = m_paintedWidget->palette().color(QPalette::WindowText);
    m_dirty = false;
    return true;
}

bool ChildPainter::paintLayers(QPaintEvent* event)
{
    int dx = 0;
    int dy = 0;
    // The buffer contains a piece of the background, so a move shows the wrong piece until it is
    // rendered again.
    if (painterOf(findBackgroundWidget(m_paintedWidget, &dx, &dy))
        && (dx != m_backgroundDx || dy != m_backgroundDy))
        m_dirty = true;
    const bool rendered = updateBuffer();
    {
        // The inner scope ends this painter before bufferRendered is called.
        QPainter painter(m_paintedWidget);
        if (m_buffer.isNull())
            paintBackground(&painter, event->rect());
        else
            painter.drawImage(event->rect().topLeft(), m_buffer, pixelRect(event->rect(), m_buffer));
    }
    if (rendered)
        bufferRendered(m_buffer, -1);
    return false;
}

void ChildPainter::drawLayers(QPainter* painter, int frame, int firstLayer, int skipMask)
{
    // Runs from the highest layer down, so layer 1 is drawn last and ends up on top. Bit k - 1 of
    // skipMask leaves out layer k: a mask of 4 skips layer 3.
    for (int k = kLayerCount; k > firstLayer; --k) {
        if (k < 1 || (skipMask & (1 << (k - 1))))
            continue;
        RenderData& layer = m_layers[static_cast<std::size_t>(k - 1)];
        if (layer.drawIntensity <= 0 || layer.drawMode == RenderData::AboveText)
            continue;
        int number = frame;
        if (k == automationLayer) {
            // A negative automation value means there is nothing to show on the automation layer.
            if (automation < 0)
                continue;
            number = automation;
        }
        const QImage image = layer.renderImage(number);
        if (!image.isNull() || !layer.text.isEmpty())
            layer.drawLayer(painter, image, layer.pixmapOffset);
    }
}

bool ChildPainter::drawLayerAtValue(QPainter* painter, double value, int index)
{
    if (index < 0 || index >= kLayerCount)
        return false;
    RenderData& layer = m_layers[static_cast<std::size_t>(index)];
    if (layer.drawIntensity <= 0 || layer.drawMode == RenderData::AboveText)
        return false;
    int frame = 0;
    const int n = static_cast<int>(layer.frames.size());
    if (!layer.fakePixmap && n > 1) {
        // Maps a value in 0..1 to the nearest frame: with 64 frames, 0.5 gives 31.5 + 0.5, frame
        // 32.
        frame = static_cast<int>((n - 1) * value + 0.5);
    } else if (!layer.fakePixmap && n == 0 && layer.text.isEmpty()) {
        // An empty layer counts as handled, although nothing is drawn.
        return true;
    }
    layer.drawLayer(painter, layer.renderImage(frame), layer.pixmapOffset);
    return true;
}

// The rectangle is in root's coordinates, and widget must be root or lie below it for mapTo to
// work. A widget outside the rectangle ends the descent, since Qt clips children to their parent.
void updateWidgetsInRect(QWidget* root, QWidget* widget, const QRect& rect)
{
    if (!root || !widget || !widget->isVisible())
        return;
    const QRect mapped(widget->mapTo(root, QPoint(0, 0)), widget->size());
    if (!mapped.intersects(rect))
        return;
    widget->update();
    for (QObject* child : widget->children())
        if (child->isWidgetType())
            updateWidgetsInRect(root, static_cast<QWidget*>(child), rect);
}

// Goes through the top-level window, so only the window's own position is mapped to the screen.
// The widget must not be null.
QPoint globalPositionOf(const QWidget* widget, const QPoint& local)
{
    const QWidget* top = widget->window();
    return top->mapToGlobal(widget->mapTo(top, local));
}
