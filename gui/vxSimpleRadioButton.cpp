/*
 * Turns a left click, a drag or a wheel step into one of n positions, n being the frame count of
 * the first layer. Pointer input goes through selectAt and the wheel computes its own index, but
 * both end in choose, which emits the value and then shows it. Inversion mirrors only what is
 * shown: the emitted value stays k / (n - 1).
 */
#include "gui/vxSimpleRadioButton.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
// Keeps a pointer exactly on a boundary in the position before it.
constexpr float kBoundaryBias = 0.01f;
} // namespace

vxSimpleRadioButton::vxSimpleRadioButton(QWidget* parent) : vxFrame(parent) {}

int vxSimpleRadioButton::frameCount() const
{
    const RenderData& first = layer(0);
    return first.fakePixmap ? 1 : static_cast<int>(first.frames.size());
}

// Gives the position as shown, without undoing an inversion; wheelEvent does that itself. With 5
// frames, position 1 yields 0.25.
double vxSimpleRadioButton::value() const
{
    const int n = frameCount();
    if (layer(0).fakePixmap || n < 2)
        return 0.5;
    return static_cast<double>(m_position) / (n - 1);
}

void vxSimpleRadioButton::setValue(double value)
{
    vxFrame::setValue(m_inverted ? 1.0 - value : value);
}

void vxSimpleRadioButton::choose(int k)
{
    const int n = frameCount();
    // With fewer than two positions there is nothing to choose between.
    const double chosen = n < 2 ? 0.0 : static_cast<double>(k) / (n - 1);
    // The signal goes out before the display changes, so directly connected slots still read the
    // old position from value().
    emit valueChanged(chosen);
    if (n < 2)
        setPosition(0);
    else
        vxFrame::setValue(m_inverted ? 1.0 - chosen : chosen);
}

void vxSimpleRadioButton::selectAt(QPointF point)
{
    const int n = frameCount();
    const QImage first = layer(0).renderImage(0);
    // Positions are measured along the rendered first frame, not along the widget.
    const int extent = m_horizontal ? first.width() : first.height();
    if (n < 2 || extent <= 0) {
        choose(0);
        return;
    }
    const double p = std::round(m_horizontal ? point.x() : point.y());
    // With 4 frames on 100 pixels, 25 gives 1 - 0.01, cut to 0, while 26 gives 1.03, cut to 1.
    int k = static_cast<int>(p * n / extent - static_cast<double>(kBoundaryBias));
    // Mirrors the index so that, after choose inverts the display, the frame shown matches the
    // place under the pointer. With 4 frames, a hit on the first place becomes k = 3, emits 1.0
    // and shows frame 0.
    if (m_inverted)
        k = n - 1 - k;
    // A drag can leave the frame, so the index is held within the strip.
    choose(std::clamp(k, 0, n - 1));
}

void vxSimpleRadioButton::mousePressEvent(QMouseEvent* event)
{
    // Other buttons are left to the context menu.
    if (event->button() != Qt::LeftButton)
        return;
    selectAt(event->localPos());
    m_pressed = true;
    event->accept();
}

void vxSimpleRadioButton::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    selectAt(event->localPos());
    event->accept();
}

void vxSimpleRadioButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    emit mouseReleased();
    event->accept();
}

void vxSimpleRadioButton::wheelEvent(QWheelEvent* event)
{
    event->accept();
    const int n = frameCount();
    if (n < 2) {
        choose(0);
        return;
    }
    const double current = value();
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    int direction = delta > 0 ? 1 : -1;
    // Wheel-up raises k when horizontal or inverted is set alone, and lowers it when both or
    // neither are.
    if (m_horizontal == m_inverted)
        direction = -direction;
    const double shown = m_inverted ? 1.0 - current : current;
    // The bias is added here, so that a product just under a whole number is not cut to the index
    // below. With 5 frames, 0.75 gives 3.01 and thus 3.
    const int k = direction + static_cast<int>((n - 1) * shown + static_cast<double>(kBoundaryBias));
    choose(std::clamp(k, 0, n - 1));
}
