/*
 * Turns parameter values into a button's checked or three-state display, and mouse and wheel input
 * into value signals. Values arrive through setValue, which reduces them to a state with signals
 * blocked. Clicks run the other way: QPushButton toggles itself, its toggled signal reaches
 * buttonToggled, and emitUserValue sends the number out. Hold mode bypasses QPushButton's press
 * and release and emits directly from the mouse handlers. Drawing, animation and blink steps are
 * handed to ChildPainterButton, while the two derived buttons catch special presses before the
 * common handling sees them.
 */
#include "gui/vxPushButton.h"

#include "gui/ChildPainter.h"
#include "platform/os/KeyState.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVariant>
#include <QWheelEvent>

#include <algorithm>

namespace {
// Wheel travel per unit of angle delta: 0.02 per notch of 120.
constexpr float kWheelScale = 1.0f / 6000.0f;
// The travel must exceed this, not just reach it: two notches of 120 sum to 0.04 and do nothing,
// the third makes 0.06 and acts.
constexpr float kWheelThreshold = 0.04f;
} // namespace

// ---- vxPushButton ----

vxPushButton::vxPushButton(QWidget* parent) : QPushButton(parent), ChildPainterButton(this)
{
    adoptToolkitStyle();
    // With these two attributes Qt erases nothing before a paint, so the layers have to cover the
    // whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    ZOKA_CHECK_CONNECT(connect(&_timer, &QTimer::timeout, this, &vxPushButton::animationTimerExpired));
    // Because every unblocked change of the check state arrives at buttonToggled and emits a
    // value, code that only updates the display must block signals around setChecked.
    ZOKA_CHECK_CONNECT(connect(this, &QAbstractButton::toggled, this, &vxPushButton::buttonToggled));
    ZOKA_CHECK_CONNECT(connect(&_blinkTimer, &QTimer::timeout, this, &vxPushButton::blinkTimerExpired));
    setProperty("target", QString());
    setFocusPolicy(Qt::NoFocus);
}

vxPushButton::~vxPushButton() = default;

bool vxPushButton::isOn()
{
    // A button held down counts as on before its release has toggled it.
    return isDown() || isChecked();
}

void vxPushButton::refresh()
{
    scheduleRepaint();
}

void vxPushButton::paintContents(QPainter* painter)
{
    refreshEnabled();
    ChildPainterButton::paintContents(painter);
}

bool vxPushButton::paintLayers(QPaintEvent* event)
{
    return paintButtonLayers(event);
}

void vxPushButton::setAutomationLayer(int layerNumber)
{
    automationLayer = layerNumber;
    scheduleRepaint();
}

void vxPushButton::setAutomation(int state)
{
    automation = state;
    scheduleRepaint();
}

void vxPushButton::animationTimerExpired()
{
    animationStep();
}

void vxPushButton::blinkTimerExpired()
{
    blinkExpired();
}

// Three-state thresholds split the range in thirds: 0.2 gives state 0, 0.5 gives 1 and 0.7 gives
// 2. Checked goes with state 2 alone, the same pairing buttonToggled keeps.
void vxPushButton::applyEffectiveValue(double effective)
{
    bool checked = false;
    int triState = 0;
    if (!isThreeState()) {
        checked = effective >= 0.5;
    } else {
        checked = effective > 0.666;
        triState = effective > 0.666 ? 2 : (effective > 0.3333 ? 1 : 0);
    }
    if (checked == isChecked() && triState == m_triState)
        return;
    m_triState = triState;
    {
        // Without the blocker, setChecked would fire toggled, and buttonToggled would emit the
        // incoming value back as a user edit.
        const QSignalBlocker blocker(this);
        setChecked(checked);
    }
    scheduleRepaint();
}

void vxPushButton::setValue(double value)
{
    // The raw value is stored without the offset, so a later offset starts from it again. With the
    // offset enabled, 0.4 plus 0.2 gives 0.6, which checks a two-state button.
    m_value = value;
    const double effective = m_enableOffsetCorona ? std::clamp(value + m_valueOffset, 0.0, 1.0) : value;
    applyEffectiveValue(effective);
}

void vxPushButton::setValueOffset(double off)
{
    applyEffectiveValue(std::clamp(m_value + off, 0.0, 1.0));
    m_valueOffset = std::clamp(off, -1.0, 1.0);
    scheduleRepaint();
}

void vxPushButton::setEnableOffsetCorona(bool enable)
{
    if (enable == m_enableOffsetCorona)
        return;
    m_enableOffsetCorona = enable;
    scheduleRepaint();
}

void vxPushButton::emitUserValue(double value)
{
    // Decided once before emitting, so begin and end stay paired even if a connected slot changes
    // m_holdGesture meanwhile.
    const bool bracket = !m_holdGesture;
    if (bracket)
        emit beginValueChange();
    emit valueChanged(value);
    if (bracket)
        emit endValueChange();
}

void vxPushButton::buttonToggled(bool checked)
{
    if (!isThreeState()) {
        emitUserValue(checked ? 1.0 : 0.0);
        return;
    }
    // The checked argument is ignored here; each call steps the cycle 0, 1, 2, 0 and emits 0, 0.5
    // or 1.
    m_triState = (m_triState + 1) % 3;
    emitUserValue(m_triState * 0.5);
    {
        // Qt has already flipped the check state on a click, so going from 0 to 1 leaves the
        // button checked. It is put back silently to match the new state; an unblocked call would
        // re-enter this slot and step again.
        const QSignalBlocker blocker(this);
        setChecked(m_triState == 2);
    }
    scheduleRepaint();
}

bool vxPushButton::event(QEvent* event)
{
    if (handleCommonEvent(event))
        return true;
    return QPushButton::event(event);
}

void vxPushButton::mousePressEvent(QMouseEvent* event)
{
    m_pressed = true;
    // Wheel travel left over from before a press must not count towards the next wheel step.
    m_wheelAccumulator = 0.0f;
    if (m_paramChangeMode == Hold) {
        // A momentary switch: the value follows the mouse button, and the
        // button's own press, release and click never happen.
        if (!m_holdGesture) {
            // Set before the signals, so the release knows a bracket is open. A repeated press
            // without a release sends 1.0 again but opens no second bracket.
            m_holdGesture = true;
            emit beginValueChange();
        }
        emit valueChanged(1.0);
        event->accept();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void vxPushButton::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = false;
    if (m_paramChangeMode == OneShot) {
        // Sent before QPushButton handles the release, so it precedes any click or toggle that
        // follows from it.
        emitUserValue(1.0);
    } else if (m_paramChangeMode == Hold) {
        // While the press's bracket is open this emits only the value, and endValueChange follows
        // below. Without an open bracket, emitUserValue supplies its own pair.
        emitUserValue(0.0);
        if (m_holdGesture) {
            m_holdGesture = false;
            emit endValueChange();
        }
        event->accept();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

// Qt delivers the second press of a double click as this event instead of a press. Passing it to
// the virtual mousePressEvent keeps fast clicking from losing every other click, and lets derived
// buttons apply their own press rules.
void vxPushButton::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        // The second press of a double click; its own release follows.
        mousePressEvent(event);
        return;
    }
    // Allocated on the heap because postEvent takes ownership and deletes the event after
    // delivery.
    auto* release = new QMouseEvent(QEvent::MouseButtonRelease, QPointF(event->localPos().toPoint()),
                                    QPointF(event->windowPos().toPoint()), QPointF(event->screenPos().toPoint()),
                                    Qt::LeftButton, event->buttons(), event->modifiers());
    QCoreApplication::postEvent(this, release);
}

void vxPushButton::mouseMoveEvent(QMouseEvent* event)
{
    if (m_paramChangeMode == Hold) {
        event->accept();
        return;
    }
    QPushButton::mouseMoveEvent(event);
}

void vxPushButton::wheelEvent(QWheelEvent* event)
{
    if (!m_useWheel) {
        // QWidget's handler ignores the event, so it travels on to the parent, for example a
        // scroll area.
        QWidget::wheelEvent(event);
        return;
    }
    const QPoint angle = event->angleDelta();
    // A sideways wheel counts when there is no vertical movement.
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    m_wheelAccumulator += static_cast<float>(delta) * kWheelScale;
    // Upward travel acts only on a checked button and downward only on an unchecked one. With two
    // states buttonToggled just emits, so the check state waits for a setValue; with three, upward
    // goes from 2 to 0 and downward steps from 0 to 1 to 2.
    if (m_wheelAccumulator > kWheelThreshold) {
        if (isChecked())
            buttonToggled(false);
        m_wheelAccumulator = 0.0f;
    } else if (m_wheelAccumulator < -kWheelThreshold) {
        if (!isChecked())
            buttonToggled(true);
        m_wheelAccumulator = 0.0f;
    }
    event->accept();
}

void vxPushButton::enterEvent(QEvent* event)
{
    QPushButton::enterEvent(event);
    emit enteredPushButton();
}

void vxPushButton::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    emit leftPushButton();
}

void vxPushButton::paintEvent(QPaintEvent* event)
{
    paintLayers(event);
}

void vxPushButton::contextMenuEvent(QContextMenuEvent* event)
{
    emit contextMenuRequested(globalPositionOf(this, event->pos()));
    event->accept();
}

void vxPushButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        scheduleRepaint();
    QPushButton::changeEvent(event);
}

void vxPushButton::childEvent(QChildEvent* event)
{
    if (childEventHook(event))
        QPushButton::childEvent(event);
}

void vxPushButton::moveEvent(QMoveEvent* event)
{
    // The hook decides whether QPushButton sees the event; the repaint happens either way.
    if (moveEventHook(event))
        QPushButton::moveEvent(event);
    scheduleRepaint();
}

void vxPushButton::resizeEvent(QResizeEvent* event)
{
    if (resizeEventHook(event))
        QPushButton::resizeEvent(event);
    scheduleRepaint();
}

// ---- vxMultiStateButton ----

vxMultiStateButton::vxMultiStateButton(QWidget* parent) : vxPushButton(parent) {}

void vxMultiStateButton::setStateIndex(int s)
{
    m_stateIndex = s;
    // An index outside layer 0's frames is still stored and reported by stateIndex, but the strip
    // keeps its previous frame.
    if (s >= 0 && s < frameCount(layer(0)))
        setStateFrame(s);
    repaintOverlappingSiblings();
}

void vxMultiStateButton::mousePressEvent(QMouseEvent* event)
{
    // The press ends here, so QPushButton never goes down and no press value is emitted.
    if ((event->buttons() & Qt::RightButton) && m_specialRightClick) {
        emit rightPressed();
        event->accept();
        return;
    }
    vxPushButton::mousePressEvent(event);
}

// ---- vxSoloMuteButton ----

vxSoloMuteButton::vxSoloMuteButton(QWidget* parent) : vxPushButton(parent) {}

void vxSoloMuteButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Modifiers are read from the platform rather than from the event. Alt is tested first, so
        // Alt and Ctrl together clear the group.
        const Qt::KeyboardModifiers held = platform::asyncKeyboardModifiers();
        if (held & Qt::AltModifier) {
            m_groupGesture = true;
            emit unSoloMuteAll();
            event->accept();
            return;
        }
        if (held & Qt::ControlModifier) {
            m_groupGesture = true;
            emit muteSoloExclusive();
            event->accept();
            return;
        }
    }
    vxPushButton::mousePressEvent(event);
}

void vxSoloMuteButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The release of a group gesture is swallowed; passed on, it would make a OneShot button emit
    // 1.0 or a Hold button emit 0.0 for a press that never reached them.
    if (m_groupGesture && event->button() == Qt::LeftButton) {
        m_groupGesture = false;
        event->accept();
        return;
    }
    vxPushButton::mouseReleaseEvent(event);
}
