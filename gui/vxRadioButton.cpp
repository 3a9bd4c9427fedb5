/*
 * Implements two radio buttons: one that looks up and changes its id in a button-group parent, and
 * a drawn one built on it that leaves painting, animation and common events to its
 * ChildPainterButton base. The automation setters store a value and schedule a repaint, and
 * paintEvent hands the work to paintLayers. Two timers connected in the constructor drive the
 * animation steps and the blinking.
 */
#include "gui/vxRadioButton.h"

#include "gui/ChildPainter.h"
#include "gui/vxButtonGroup.h"

#include <QContextMenuEvent>
#include <QMouseEvent>

namespace {
// Recognises the parent by its meta-object class name, so the cast relies on vxButtonGroup
// deriving from vxButtonGroupBase. Returns null without a parent or with another kind.
vxButtonGroupBase* groupParent(const QWidget* button)
{
    QWidget* parent = button->parentWidget();
    if (!parent || !parent->inherits("vxButtonGroup"))
        return nullptr;
    return static_cast<vxButtonGroupBase*>(parent);
}
} // namespace

// ---- vxDesignerRadioButton ----

vxDesignerRadioButton::vxDesignerRadioButton(QWidget* parent) : QRadioButton(parent) {}

int vxDesignerRadioButton::buttonGroupId() const
{
    vxButtonGroupBase* group = groupParent(this);
    return group ? group->id(const_cast<vxDesignerRadioButton*>(this)) : -1;
}

void vxDesignerRadioButton::setButtonGroupId(int id)
{
    if (vxButtonGroupBase* group = groupParent(this)) {
        // The group is asked to drop the old entry before it receives the button under the new id.
        group->remove(this);
        group->insert(this, id);
    }
}

// ---- vxRadioButton ----

vxRadioButton::vxRadioButton(QWidget* parent) : vxDesignerRadioButton(parent), ChildPainterButton(this)
{
    adoptToolkitStyle();
    // With these two attributes Qt erases nothing before a paint event, so pixels that paintLayers
    // leaves uncovered are not cleared for it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    ZOKA_CHECK_CONNECT(connect(&_timer, &QTimer::timeout, this, &vxRadioButton::animationTimerExpired));
    ZOKA_CHECK_CONNECT(connect(&_blinkTimer, &QTimer::timeout, this, [this] { blinkExpired(); }));
    setProperty("target", QString());
    setFocusPolicy(Qt::NoFocus);
}

vxRadioButton::~vxRadioButton() = default;

// A button held down already counts as on, before the release makes it checked.
bool vxRadioButton::isOn()
{
    return isDown() || isChecked();
}

void vxRadioButton::paintContents(QPainter* painter)
{
    refreshEnabled();
    ChildPainterButton::paintContents(painter);
}

bool vxRadioButton::paintLayers(QPaintEvent* event)
{
    return paintButtonLayers(event);
}

void vxRadioButton::setAutomationLayer(int layerNumber)
{
    automationLayer = layerNumber;
    scheduleRepaint();
}

void vxRadioButton::setAutomation(int state)
{
    automation = state;
    scheduleRepaint();
}

void vxRadioButton::animationTimerExpired()
{
    animationStep();
}

void vxRadioButton::contextMenuEvent(QContextMenuEvent* e)
{
    emit contextMenuRequested(globalPositionOf(this, e->pos()));
    e->accept();
}

bool vxRadioButton::event(QEvent* event)
{
    // An event handled here goes no further: QRadioButton and the specific handlers, such as
    // paintEvent, do not see it.
    if (handleCommonEvent(event))
        return true;
    return vxDesignerRadioButton::event(event);
}

bool vxRadioButton::hitButton(const QPoint& pos) const
{
    // Drawn buttons answer over their whole area, not a style's indicator.
    return rect().contains(pos);
}

void vxRadioButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base treats the second press like an ordinary one, so doubleClicked comes in addition to
    // the normal press handling.
    vxDesignerRadioButton::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
}

void vxRadioButton::paintEvent(QPaintEvent* event)
{
    paintLayers(event);
}

void vxRadioButton::moveEvent(QMoveEvent* event)
{
    vxDesignerRadioButton::moveEvent(event);
    scheduleRepaint();
}

void vxRadioButton::resizeEvent(QResizeEvent* event)
{
    vxDesignerRadioButton::resizeEvent(event);
    scheduleRepaint();
}
