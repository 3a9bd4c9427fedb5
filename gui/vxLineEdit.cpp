/*
 * Shows a normalised parameter value as text and turns wheel, arrow keys and typed text back into
 * values. User input is only emitted through valueChanged: m_value and the shown text follow when
 * setValue is called, and setValue emits no valueChanged, so the two cannot feed each other in a
 * loop. focusLostReturn is the common end of an edit, reached from the Return signal, from losing
 * focus and from the wheel timer. takesInput decides whether mouse and key events reach QLineEdit,
 * which is how the double-click mode keeps the field passive until editing starts.
 */
#include "gui/vxLineEdit.h"

#include "gui/ConnectCheck.h"
#include "gui/Dispatcher.h"
#include "gui/ValueText.h"
#include "gui/vxApplication.h"
#include "gui/vxStyle.h"
#include "platform/os/KeyState.h"

#include <QContextMenuEvent>
#include <QDynamicPropertyChangeEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QTimer>
#include <QVariant>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <locale.h>

namespace {

constexpr double kWheelUnitsPerStep = 6000.0; // 0.02 per notch of 120
// Applied while Ctrl is held: a wheel notch drops from 0.02 to 0.002 and a continuous arrow step
// from 0.01 to 0.001.
constexpr double kFine = 0.1;
constexpr double kContinuousStep = 0.01;
constexpr int kWheelCommitMilliseconds = 500;

// Not owned. Whoever sets it must reset it before the router is destroyed.
vxEventRouter* g_textEntryRouter = nullptr; // GUI thread only

locale_t cLocale()
{
    // Created once on first use and kept for the life of the process, so callers must not free it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

double limited(double x)
{
    // NaN is tested first because std::clamp would hand it through: its comparisons with NaN are
    // all false.
    return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
}

} // namespace

vxLineEdit::vxLineEdit(QWidget* parent) : QLineEdit(parent), RepaintScheduler(this)
{
    setStyle(toolkitStyle());
    QPalette colours = parent ? parent->palette() : palette();
    for (int group = 0; group < QPalette::NColorGroups; ++group) {
        const auto g = static_cast<QPalette::ColorGroup>(group);
        colours.setBrush(g, backgroundRole(), QBrush(Qt::transparent));
        colours.setBrush(g, QPalette::Base, QBrush(Qt::transparent));
    }
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Disabled, QPalette::Inactive})
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
            colours.setColor(g, role, Qt::black);
    setPalette(colours);
    setFrame(false);
    setMouseTracking(true);
    // QLineEdit emits returnPressed for both Return and Enter, so either key ends the edit.
    VX_CHECKED_CONNECT(connect(this, SIGNAL(returnPressed()), this, SLOT(focusLostReturn())));
    setProperty("target", QString());
}

vxLineEdit::~vxLineEdit() = default;

// ---- the text-entry flag ----

void vxLineEdit::setTextEntryRouter(vxEventRouter* router)
{
    g_textEntryRouter = router;
}

vxEventRouter* vxLineEdit::textEntryRouter()
{
    // The cast gives null when there is no application object or it is of another class, and then
    // the router set by hand is used.
    if (auto* app = qobject_cast<vxApplication*>(QCoreApplication::instance()))
        return &app->router();
    return g_textEntryRouter;
}

void vxLineEdit::setTextEntry(bool on)
{
    if (vxEventRouter* router = textEntryRouter())
        router->textEntryActive = on;
}

// ---- properties ----

void vxLineEdit::setFormat(const QString& format)
{
    m_format = format;
    refreshText(false);
}

void vxLineEdit::setDoubleClickToEdit(bool on)
{
    m_doubleClickToEdit = on;
    setCursor(on ? Qt::ArrowCursor : Qt::IBeamCursor);
}

void vxLineEdit::setUpperCase(bool upperCase)
{
    m_upperCase = upperCase;
}

QSize vxLineEdit::minimumSizeHint() const
{
    return QSize(1, 1);
}

// ---- values and texts ----

void vxLineEdit::refreshText(bool deferred)
{
    QString shown = formatValueText(m_format, m_value, this);
    if (shown == text())
        return;
    if (m_upperCase)
        shown = shown.toUpper();
    if (!deferred) {
        // setText also clears the modified flag, so focusLostReturn will treat the field as
        // untouched until the user types again.
        setText(shown);
        return;
    }
    // With signals blocked, the new text sends no textChanged. A block the caller had already set
    // is left in place afterwards.
    const bool wasBlocked = signalsBlocked();
    if (!wasBlocked)
        blockSignals(true);
    setText(shown);
    addPending(this);
    if (!wasBlocked)
        blockSignals(false);
}

void vxLineEdit::setValue(double val)
{
    m_value = limited(val);
    refreshText(true);
}

QString vxLineEdit::requestValueString(QString format, double value)
{
    // "%t" stands for the field's own text. For other formats a slot replaces the string through
    // the reference, which needs a direct connection; with no slot the format comes back
    // unchanged.
    if (format == QLatin1String("%t"))
        return text();
    emit getValueText(format, value);
    return format;
}

double vxLineEdit::valueFromText(QString text)
{
    // Starts from the current value, so text that no slot converts leaves the value as it was.
    double v = m_value;
    emit getValueFromText(text, v);
    return v;
}

void vxLineEdit::sendValue(double x)
{
    emit valueChanged(limited(x));
}

void vxLineEdit::focusLostReturn()
{
    if (!isModified()) {
        emit textEditFinished(text());
        return;
    }
    ValueTextConversion last;
    last.letter = 0;
    // Formats once more only to learn the last conversion: its letter, range and scale. The letter
    // is preset to 0, which matches none of the cases that send a value.
    formatValueText(m_format, m_value, nullptr, &last);
    if (last.letter == 'u' || last.letter == 'v') {
        sendValue(valueFromText(text()));
    } else {
        // Typed numbers read the same whatever the process locale is.
        const QByteArray typed = text().toUtf8();
        char* end = nullptr;
        double number = strtod_l(typed.constData(), &end, cLocale());
        const double lower = last.minimum;
        const double upper = last.maximum;
        // Text that does not start with a number is dropped and the old value shown again. Text
        // after the number is ignored, so "0.5 dB" reads as 0.5. Equal bounds would divide by zero
        // below.
        if (end == typed.constData() || std::isnan(number) || lower == upper) {
            refreshText(false);
        } else {
            // Undoes the display scale, which counts from the lower bound: with lower 0 and scale
            // 100, a typed 50 becomes 0.5.
            if (last.scale != 0.0)
                number = (number - lower) / last.scale + lower;
            // The bounds may be given in reverse, and std::clamp requires the smaller one first.
            number = std::clamp(number, std::min(lower, upper), std::max(lower, upper));
            switch (last.letter) {
            case 'd':
                // Decibels to linear gain: 0 gives 1, -20 gives 0.1, and anything above 0 is
                // limited to 1 by sendValue.
                sendValue(std::pow(10.0, number * 0.05));
                break;
            case 'f':
                // Position on a logarithmic scale: between 20 and 20000, a typed 200 gives log(10)
                // / log(1000), a third.
                sendValue(std::log(number / lower) / std::log(upper / lower));
                break;
            case 'l':
                // Position on a linear scale: between -12 and 12, a typed 6 gives 18 / 24 = 0.75.
                sendValue((number - lower) / (upper - lower));
                break;
            default:
                break;
            }
        }
    }
    emit textEditFinished(text());
}

void vxLineEdit::wheelTimerExpired()
{
    m_enterKey = false;
    m_returnKey = false;
    focusLostReturn();
}

// ---- events ----

bool vxLineEdit::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        auto* change = static_cast<QDynamicPropertyChangeEvent*>(event);
        if (change->propertyName() == "target") {
            if (Dispatcher* dispatcher = findDispatcher(this)) {
                // Old connections go first, so a field given a new target does not stay tied to
                // the previous one. Qt stores the property before sending this event, so the new
                // name can be read below.
                dispatcher->disconnectObject(this);
                const std::string target = property("target").toString().toStdString();
                if (dispatcher->connectTarget(this, target))
                    return true;
            }
        }
    }
    return QLineEdit::event(event);
}

void vxLineEdit::connectNotify(const QMetaMethod& signal)
{
    // Text formatted before this slot was connected did not include its answer, so the next
    // setVisible formats it again.
    if (signal == QMetaMethod::fromSignal(&vxLineEdit::getValueText))
        m_refreshOnShow = true;
    QLineEdit::connectNotify(signal);
}

void vxLineEdit::setVisible(bool visible)
{
    // The refresh comes before the base call, so a field being shown already has its new text. The
    // flag makes it happen once per connection.
    if (m_refreshOnShow) {
        m_refreshOnShow = false;
        refreshText(true);
    }
    QLineEdit::setVisible(visible);
}

void vxLineEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked();
    if (takesInput())
        QLineEdit::mousePressEvent(event);
}

void vxLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (takesInput())
        QLineEdit::mouseReleaseEvent(event);
}

void vxLineEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (takesInput())
        QLineEdit::mouseMoveEvent(event);
}

void vxLineEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_doubleClickToEdit) {
        QLineEdit::mouseDoubleClickEvent(event);
        return;
    }
    // In double-click mode focusInEvent does not pass focus on to QLineEdit, so the base handler
    // is called here with an event of its own. This also covers a field that already has focus,
    // for which setFocus sends no event.
    setFocus(Qt::MouseFocusReason);
    QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QLineEdit::focusInEvent(&focusIn);
    m_editing = true;
    setTextEntry(true);
    setCursor(Qt::IBeamCursor);
    selectAll();
}

void vxLineEdit::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    // One notch of 120 gives 0.02, so 0.5 becomes 0.52. Horizontal movement counts only when there
    // is no vertical one.
    float step = static_cast<float>((angle.y() != 0 ? angle.y() : angle.x()) / kWheelUnitsPerStep);
    if (event->modifiers().testFlag(Qt::ControlModifier))
        step *= static_cast<float>(kFine);
    const float next = std::clamp(static_cast<float>(m_value) + step, 0.0f, 1.0f);
    emit valueChanged(next);
    event->accept();
    if (!m_wheelTimer) {
        m_wheelTimer = new QTimer(this);
        m_wheelTimer->setSingleShot(true);
        // Never early: the finish follows the last notch by the full time.
        m_wheelTimer->setTimerType(Qt::PreciseTimer);
        VX_CHECKED_CONNECT(connect(m_wheelTimer, SIGNAL(timeout()), this, SLOT(wheelTimerExpired())));
    }
    // Each notch restarts the timer, so a run of notches ends in one focusLostReturn, 500 ms after
    // the last.
    m_wheelTimer->start(kWheelCommitMilliseconds);
}

void vxLineEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        // A negative step count means a continuous value. With 4 steps, one key press moves the
        // value by 1 / 5 = 0.2, and Ctrl has no effect.
        double d = m_steps < 0 ? kContinuousStep : 1.0 / (m_steps + 1);
        if (key == Qt::Key_Down)
            d = -d;
        if (m_steps < 0 && platform::asyncKeyboardModifiers().testFlag(Qt::ControlModifier))
            d *= kFine;
        // Limited: a parameter stores whatever it is given.
        sendValue(m_value + d);
        event->accept();
        return;
    }
    m_enterKey = key == Qt::Key_Enter;
    m_returnKey = key == Qt::Key_Return;
    // Inside this call QLineEdit emits returnPressed, so the typed value is sent before done(true)
    // goes out.
    if (takesInput())
        QLineEdit::keyPressEvent(event);
    if (m_enterKey || m_returnKey) {
        emit done(true);
        event->accept();
    } else if (key == Qt::Key_Escape) {
        emit done(false);
    }
    // Return gives the focus to the window, which ends the edit through focusOutEvent. Enter stays
    // in the field and selects the text, ready to be overtyped.
    if (m_returnKey && hasFocus()) {
        if (QWidget* top = window(); top && top != this)
            top->setFocus(Qt::OtherFocusReason);
    } else if (m_enterKey) {
        selectAll();
    }
}

void vxLineEdit::keyReleaseEvent(QKeyEvent* event)
{
    if (takesInput())
        QLineEdit::keyReleaseEvent(event);
}

void vxLineEdit::focusInEvent(QFocusEvent* event)
{
    // In double-click mode focus alone starts no edit, so the text-entry flag stays off until
    // mouseDoubleClickEvent sets it.
    if (!m_doubleClickToEdit) {
        QLineEdit::focusInEvent(event);
        setTextEntry(true);
    }
    m_enterKey = false;
    m_returnKey = false;
}

void vxLineEdit::focusOutEvent(QFocusEvent* event)
{
    // Editing is switched off before focusLostReturn sends the value, so slots reacting to it see
    // isEditing() as false.
    m_editing = false;
    setTextEntry(false);
    if (m_doubleClickToEdit)
        setCursor(Qt::ArrowCursor);
    QLineEdit::focusOutEvent(event);
    focusLostReturn();
}

void vxLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
}

void vxLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // Replaces the standard menu of QLineEdit: the owner decides what to show.
    emit contextMenuRequested(event->globalPos());
}

bool vxLineEdit::focusNextPrevChild(bool next)
{
    bool swallow = false;
    // A slot claims the Tab key by setting swallow through the reference, which needs a direct
    // connection. Returning true then tells Qt that the key is dealt with, and the focus stays
    // here.
    emit requestSwallowTab(!next, swallow);
    if (swallow) {
        selectAll();
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}
