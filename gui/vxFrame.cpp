/*
 * Turns positions, values and bindings into a layered picture. Setters only store the new state
 * and call scheduleRepaint; drawing happens later in paintEvent, where paintLayers lets
 * ChildPainter do its part first and then puts the layer texts on top. The child, move and resize
 * handlers first ask a ChildPainter hook whether Qt's own handling should still run.
 */
#include "gui/vxFrame.h"

#include "gui/ChildPainter.h"
#include "gui/Dispatcher.h"

#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariant>

#include <algorithm>

vxFrame::vxFrame(QWidget* parent, const char* name) : QWidget(parent, Qt::WindowFlags()), ChildPainter(this)
{
    adoptToolkitStyle();
    m_position = 0;
    if (name)
        setObjectName(QString::fromUtf8(name));
    // Qt no longer clears the area before a paint event, so the layers have to cover the whole
    // widget or old pixels stay visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_WState_ExplicitShowHide);
    setAttribute(Qt::WA_NoSystemBackground);
    // Adding the property already sends a DynamicPropertyChange event, so event() runs from inside
    // this constructor, before any derived part exists.
    setProperty("target", QString());
}

vxFrame::~vxFrame() = default;

QString vxFrame::requestValueString(QString format, double value)
{
    // A directly connected slot rewrites format in place. With no receiver the format comes back
    // unchanged, so "%v" would be shown as it stands.
    emit getValueText(format, value);
    return format;
}

void vxFrame::paintContents(QPainter* painter)
{
    drawLayers(painter, m_position, 0, 0);
}

bool vxFrame::paintLayers(QPaintEvent* event)
{
    ChildPainter::paintLayers(event);
    QPainter painter(this);
    drawLayerTexts(&painter);
    // False keeps paintEvent from calling QWidget::paintEvent; the base result is dropped on
    // purpose of this.
    return false;
}

void vxFrame::drawLayerTexts(QPainter* painter)
{
    for (int i = 0; i < kLayerCount; ++i) {
        RenderData& current = layer(i);
        if (current.text.isEmpty())
            continue;
        // A prerendered text is already an image the size of its own drawing, so font, colour and
        // alignment below do not apply; a null image draws nothing.
        if (current.prerender) {
            if (!current.prerenderedImage().isNull())
                painter->drawImage(QPoint(0, 0), current.prerenderedImage());
            continue;
        }
        QColor colour = current.textColor;
        // The intensity fades the text through its alpha, which QColor accepts only from 0 to 255:
        // 300 becomes 255.
        colour.setAlpha(std::clamp(current.drawIntensity, 0, 255));
        painter->setPen(colour);
        painter->setFont(font());
        const int flags = Qt::TextSingleLine
            | (current.textAlignment >= 0 && current.textAlignment <= 8
                   ? RenderData::alignmentFlags(current.textAlignment)
                   : static_cast<int>(Qt::AlignJustify));
        // The offset moves the rectangle without shrinking it: in a widget 100 wide, an offset of
        // 10 shifts centred text 10 to the right.
        painter->drawText(QRect(current.textOffset, size()), flags, current.text);
    }
}

void vxFrame::setAutomationLayer(int value)
{
    if (value == automationLayer)
        return;
    automationLayer = value;
    scheduleRepaint();
}

void vxFrame::setAutomation(int state)
{
    if (state == automation)
        return;
    automation = state;
    scheduleRepaint();
}

void vxFrame::setPosition(int pos)
{
    if (pos != m_position)
        setPositionWithoutValue(pos);
}

void vxFrame::setPositionWithoutValue(int pos)
{
    if (pos == m_position)
        return;
    m_position = pos;
    scheduleRepaint();
}

void vxFrame::sendRenderDataState(bool on)
{
    emit sendRenderDataString(layer(on ? 1 : 0).toString());
}

void vxFrame::sendRenderDataState(int state)
{
    // Out-of-range states use the nearest layer: 9 sends layer 7, -2 sends layer 0.
    emit sendRenderDataString(layer(std::clamp(state, 0, 7)).toString());
}

void vxFrame::setValue(double value)
{
    RenderData& first = layer(0);
    const int n = static_cast<int>(first.frames.size());
    if (!first.fakePixmap && n > 1) {
        // Adding 0.5 before the cast rounds to the nearest frame. With 5 frames, 0.9 gives 4.1 and
        // so frame 4. The value is expected within 0 to 1, as nothing limits it here.
        setPosition(static_cast<int>((n - 1) * value + 0.5));
        return;
    }
    if (first.text.isEmpty())
        return;
    const QString text = requestValueString(QStringLiteral("%v"), value);
    if (text != first.text) {
        first.text = text;
        if (first.owner())
            first.owner()->scheduleRepaint();
    }
    scheduleRepaint();
}

void vxFrame::refresh()
{
    scheduleRepaint();
}

bool vxFrame::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        auto* change = static_cast<QDynamicPropertyChangeEvent*>(event);
        if (change->propertyName() == "target") {
            if (Dispatcher* dispatcher = findDispatcher(this)) {
                event->accept();
                // The old binding goes first, so it is gone even if the new target cannot be
                // connected; in that case the event still passes to QWidget.
                dispatcher->disconnectObject(this);
                const std::string target = property("target").toString().toStdString();
                if (dispatcher->connectTarget(this, target))
                    return true;
            }
        }
    }
    return QWidget::event(event);
}

void vxFrame::childEvent(QChildEvent* event)
{
    if (childEventHook(event))
        QWidget::childEvent(event);
}

void vxFrame::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        // Must follow the base call, because QWidget::mousePressEvent ignores the event. Other
        // buttons stay ignored and travel on to the parent.
        event->accept();
    }
}

void vxFrame::enterEvent(QEvent*)
{
    emit enteredFrame();
}

void vxFrame::leaveEvent(QEvent*)
{
    emit leftFrame();
}

void vxFrame::paintEvent(QPaintEvent* event)
{
    if (paintLayers(event))
        QWidget::paintEvent(event);
}

void vxFrame::moveEvent(QMoveEvent* event)
{
    if (moveEventHook(event))
        QWidget::moveEvent(event);
    scheduleRepaint();
}

void vxFrame::resizeEvent(QResizeEvent* event)
{
    if (resizeEventHook(event))
        QWidget::resizeEvent(event);
    scheduleRepaint();
}

void vxFrame::contextMenuEvent(QContextMenuEvent* event)
{
    emit contextMenuRequested(globalPositionOf(this, event->pos()));
}
