/*
 * Paints a rotary control from numbered layers and turns dragging and wheel input into change
 * signals. Angles are measured clockwise from straight down, and pointAngle, valueAngle and the
 * drawing code share that convention. A press stores an anchor, moves turn the distance from it
 * into a value, and setValueByUser emits that value without storing it. The listener is expected
 * to call setValue before the emit returns, because the drag and wheel code compare draggedValue
 * afterwards. paintContents draws the ordinary layers, while paintLayers adds the texts and then
 * the layers that belong above them.
 */
#include "gui/vxPoti.h"

#include "gui/ValueText.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// 270 degrees of relative turning cover the whole range.
constexpr double kRelativeTurnScale = 2.0 / (3.0 * kPi);
// Applied while Ctrl is held, to circular turning, straight dragging and the wheel alike.
constexpr double kFine = 0.1;
constexpr double kWheelUnitsPerStep = 12000.0; // 0.01 per notch of 120

double clamp01(double x)
{
    return std::clamp(x, 0.0, 1.0);
}

double radians(int degrees)
{
    return degrees * kPi / 180.0;
}

int sign(double x)
{
    return x > 0 ? 1 : (x < 0 ? -1 : 0);
}

QPoint rounded(const QPointF& p)
{
    return QPoint(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())));
}

} // namespace

vxPoti::vxPoti(QWidget* parent, const char* name) : vxFrame(parent, name)
{
    setProperty("target", QString());
    // The wheel bit alone: the knob takes the focus by no other way.
    setFocusPolicy(static_cast<Qt::FocusPolicy>(0x4));
}

vxPoti::~vxPoti() = default;

// ---- properties ----

int vxPoti::normaliseAngle(int angle)
{
    // 450 becomes 90 and -90 becomes 270. The 360 from a negative full turn is kept apart from 0:
    // with a minimum of 0, a maximum of 360 spans the full circle and a maximum of 0 spans
    // nothing. Widening to long long lets the smallest int be negated.
    if (angle >= 0)
        return angle % 360;
    // A negative multiple of 360 comes out as 360.
    return 360 - (-(static_cast<long long>(angle)) % 360);
}

void vxPoti::setKnobMode(KnobMode mode)
{
    m_knobMode = mode;
}

void vxPoti::setReleaseMode(ReleaseMode mode)
{
    m_releaseMode = mode;
}

void vxPoti::setMinAngle(int angle)
{
    const int a = normaliseAngle(angle);
    if (a == m_minAngle)
        return;
    m_minAngle = a;
    scheduleRepaint();
}

void vxPoti::setMaxAngle(int angle)
{
    // A maximum below the minimum is valid; sweepEnd then carries the sweep on past straight down.
    const int a = normaliseAngle(angle);
    if (a == m_maxAngle)
        return;
    m_maxAngle = a;
    scheduleRepaint();
}

void vxPoti::setMorphLength(double value)
{
    if (value == m_morphLength)
        return;
    // The length is painted only while the morph is shown, and setShowMorph repaints when that
    // changes.
    m_morphLength = value;
    if (m_showMorph)
        scheduleRepaint();
}

void vxPoti::setShowMorph(bool on)
{
    if (on == m_showMorph)
        return;
    m_showMorph = on;
    scheduleRepaint();
}

void vxPoti::setMorphEnableLayer(int layer)
{
    if (layer == m_morphEnableLayer)
        return;
    m_morphEnableLayer = layer;
    scheduleRepaint();
}

void vxPoti::setMorphDisableLayer(int layer)
{
    if (layer == m_morphDisableLayer)
        return;
    m_morphDisableLayer = layer;
    scheduleRepaint();
}

void vxPoti::setMorphOffset(QPoint offset)
{
    if (offset == m_morphOffset)
        return;
    m_morphOffset = offset;
    scheduleRepaint();
}

void vxPoti::setKnobOffset(QPoint offset)
{
    if (offset == m_knobOffset)
        return;
    m_knobOffset = offset;
    scheduleRepaint();
}

void vxPoti::setKnobRadius(int r)
{
    if (r == m_knobRadius)
        return;
    m_knobRadius = r;
    scheduleRepaint();
}

void vxPoti::setInverted(bool inv)
{
    if (inv == m_inverted)
        return;
    m_inverted = inv;
    scheduleRepaint();
}

void vxPoti::setcontinuousDial(bool continuousDial)
{
    m_continuousDial = continuousDial;
}

void vxPoti::setcontinuousDialSteps(int continuousDialSteps)
{
    m_continuousDialSteps = continuousDialSteps;
}

void vxPoti::setMinWidth(double width)
{
    m_minWidth = clamp01(width);
    scheduleRepaint();
}

void vxPoti::setCoronaLayer(int layer)
{
    if (layer == m_coronaLayer)
        return;
    m_coronaLayer = layer;
    scheduleRepaint();
}

void vxPoti::setCoronaBackgroundLayer(int layer)
{
    if (layer == m_coronaBackgroundLayer)
        return;
    m_coronaBackgroundLayer = layer;
    scheduleRepaint();
}

void vxPoti::setEnableOffsetCorona(bool enable)
{
    if (enable == m_enableOffsetCorona)
        return;
    m_enableOffsetCorona = enable;
    scheduleRepaint();
}

void vxPoti::setOffsetCoronaType(OffsetCoronaType type)
{
    if (type == m_offsetCoronaType)
        return;
    m_offsetCoronaType = type;
    scheduleRepaint();
}

void vxPoti::setValueOffset(double off)
{
    m_valueOffset = std::isnan(off) ? 0.0 : std::clamp(off, -1.0, 1.0);
    scheduleRepaint();
}

void vxPoti::setZeroValue(double value)
{
    m_zeroValue = clamp01(value);
    scheduleRepaint();
}

void vxPoti::setDefaultValue(double value)
{
    m_defaultValue = clamp01(value);
}

void vxPoti::setResolution(double value)
{
    m_resolution = value;
}

void vxPoti::setCautionLayer(int layer)
{
    m_cautionLayer = layer;
    scheduleRepaint();
}

void vxPoti::setCaution(int caution)
{
    // A frame index into the caution layer; paintContents draws nothing for one outside its
    // frames.
    m_caution = caution;
    scheduleRepaint();
}

// ---- values ----

void vxPoti::setValue(double value)
{
    // There is no early return for an equal value, so the position is worked out again from the
    // frames layer 0 has now.
    m_value = std::isnan(value) ? 0.0 : clamp01(value);
    const RenderData& first = layer(0);
    const int n = first.fakePixmap ? 1 : static_cast<int>(first.frames.size());
    // The nearest frame of layer 0: with 101 frames, 0.304 gives 30.4 + 0.5 and so 30. With one
    // frame or none the cast yields 0 for any value in range.
    setPositionWithoutValue(static_cast<int>((n - 1) * m_value + 0.5));
    scheduleRepaint();
}

// Turns a frame position into a value, so position 30 of 101 frames becomes 0.3. With fewer than
// two real frames there is no scale to read from, and the value falls to 0.
void vxPoti::setPosition(int pos)
{
    if (pos != m_position)
        setPositionWithoutValue(pos);
    const RenderData& first = layer(0);
    const int n = static_cast<int>(first.frames.size());
    if (!first.fakePixmap && n > 1)
        setValue(static_cast<double>(m_position) / (n - 1));
    else
        setValue(0.0);
}

// The quantity the current mode moves: the value, or the morph's far end.
double vxPoti::draggedValue() const
{
    return m_dragMode == kDragMorph ? m_value + m_morphLength : m_value;
}

void vxPoti::setValueByUser(double x)
{
    switch (m_dragMode) {
    case kDragMorph:
        emit changeMorphLength(x - m_value);
        break;
    case kDragValueWithMorph: {
        // The end is taken before valueChanged, whose listener may move m_value. With value 0.2
        // and length 0.5 it is 0.7; a value that lands on 0.3 makes the new length 0.4.
        const double end = m_value + m_morphLength;
        emit valueChanged(x);
        // The echo may have moved the value: keep a bound morph end in place.
        emit changeMorphLength(end - m_value);
        break;
    }
    default:
        emit valueChanged(x);
        break;
    }
}

void vxPoti::emitValueChangedBy(double by)
{
    emit valueChangedBy(0.0, by);
}

// ---- angles ----

std::optional<double> vxPoti::pointAngle(QPointF point) const
{
    // Screen y grows downwards, so it is flipped before atan2. The result lies above 0 and up to a
    // full turn: left is 90 degrees, up 180, right 270 and straight down 360. The exact centre has
    // no direction and gives none.
    const double dy = height() / 2.0 - point.y();
    const double dx = point.x() - width() / 2.0;
    if (width() <= 0 || height() <= 0 || (dx == 0.0 && dy == 0.0))
        return std::nullopt;
    const double a = std::atan2(dy, dx);
    return a >= -kPi / 2 ? 3 * kPi / 2 - a : -kPi / 2 - a;
}

double vxPoti::sweepStart() const
{
    return radians(m_minAngle);
}

// Kept at or above the start, even past a full turn: a minimum of 300 and a maximum of 60 give 300
// to 420 degrees, a sweep of 120.
double vxPoti::sweepEnd() const
{
    return radians(m_maxAngle < m_minAngle ? m_maxAngle + 360 : m_maxAngle);
}

// Maps 0..1 onto the sweep and folds the result back below a full turn. For a sweep of 300 to 420
// degrees, 0.75 gives 390 and so 30. One subtraction is enough, as the normalised limits keep the
// sum below two turns.
double vxPoti::valueAngle(double x) const
{
    const double t = sweepStart();
    double angle = t + (sweepEnd() - t) * x;
    if (angle >= kTwoPi)
        angle -= kTwoPi;
    return angle;
}

// ---- mouse and wheel ----

int vxPoti::dragModeFor(Qt::KeyboardModifiers modifiers) const
{
    // Shift alone selects the morph end whether or not the morph is shown. Ctrl is masked out,
    // since it selects fine movement.
    const Qt::KeyboardModifiers shiftAlt = modifiers & (Qt::ShiftModifier | Qt::AltModifier);
    if (shiftAlt == Qt::ShiftModifier)
        return kDragMorph;
    if (m_showMorph && shiftAlt == Qt::NoModifier)
        return kDragValueWithMorph;
    return kDragValue;
}

void vxPoti::mousePressEvent(QMouseEvent* event)
{
    vxFrame::mousePressEvent(event);
    // A second button pressed during a drag must not open a second gesture; the release closes
    // one.
    if (!m_dragging) {
        emit beginValueChange();
        m_dragging = true;
    }
    m_dragMode = dragModeFor(event->modifiers());
    // Alt alone with the left button detaches a shown morph, or else asks for the default value.
    if (event->modifiers() == Qt::AltModifier && event->button() == Qt::LeftButton) {
        if (m_showMorph)
            emit unassignMorph();
        else
            setValueByUser(m_defaultValue);
    }
    const QPoint at = rounded(event->localPos());
    m_anchorX = at.x();
    m_anchorY = at.y();
    // Read after the Alt-click's signal, so the anchor holds the value the listener has just set.
    m_anchorValue = draggedValue();
}

void vxPoti::mouseMoveEvent(QMouseEvent* event)
{
    // Ignoring moves with Alt alone keeps an Alt-click from being undone by a slight movement of
    // the hand.
    if (event->modifiers() == Qt::AltModifier || !m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    const bool fine = event->modifiers().testFlag(Qt::ControlModifier);
    const QPoint at = rounded(event->localPos());

    if (m_knobMode == Circular || m_knobMode == RelativeCircular) {
        const std::optional<double> theta = pointAngle(event->localPos());
        if (!theta)
            return;
        double x = 0.0;
        // Ctrl makes the absolute circular mode relative too, because fine movement needs a
        // starting direction to scale from.
        if (m_knobMode == RelativeCircular || fine) {
            const std::optional<double> from = pointAngle(QPointF(m_anchorX, m_anchorY));
            if (!from) {
                // No direction to turn from yet: start from here.
                m_anchorX = at.x();
                m_anchorY = at.y();
                m_anchorValue = draggedValue();
                return;
            }
            // The turn is brought into half a circle either way, so crossing straight down does
            // not jump: from 350 to 10 degrees the raw -340 becomes +20.
            double delta = *theta - *from;
            while (delta > kPi)
                delta -= kTwoPi;
            while (delta <= -kPi)
                delta += kTwoPi;
            if (fine)
                delta *= kFine;
            if (m_inverted)
                delta = -delta;
            // Adds to the current value rather than the anchor's, as the anchor position advances
            // after each circular move. A turn of 27 degrees changes the value by 0.1.
            x = draggedValue() + delta * kRelativeTurnScale;
        } else {
            const double t = sweepStart();
            const double u = sweepEnd();
            double angle = *theta;
            // Lifts the pointer's angle into a sweep that runs past a full turn: for 300 to 420
            // degrees, a pointer at 30 counts as 390, which gives 0.75.
            if (angle < t)
                angle += kTwoPi;
            if (angle < t || angle > u)
                angle = draggedValue() > 0.5 ? u : t;
            // Equal limits leave no sweep to divide by, so the value is 0 before any mirroring.
            x = u > t ? (angle - t) / (u - t) : 0.0;
            if (m_inverted)
                x = 1.0 - x;
        }
        setValueByUser(clamp01(x));
        m_anchorX = at.x();
        m_anchorY = at.y();
        m_anchorValue = draggedValue();
        return;
    }

    const int dx = at.x() - m_anchorX;
    const int dy = at.y() - m_anchorY;
    // The axis with the larger movement decides, and a tie goes to the vertical one. Up and right
    // both make travel negative and so raise the value: with a resolution of 0.005, 20 pixels up
    // add 0.1.
    const int travel = std::abs(dx) <= std::abs(dy) ? dy : -dx;
    const double step = fine ? m_resolution * kFine : m_resolution;
    double x = m_anchorValue - travel * step;
    if (m_continuousDial) {
        // No steps (or a count that makes none) leave no margin.
        const double margin = m_continuousDialSteps > 0 ? 0.5 / m_continuousDialSteps : 0.0;
        // The margin is half a step, so the dial has to pass the end by that much before it wraps.
        // With 8 steps it is 0.0625: 1.05 is clamped to 1, while 1.1 wraps to 0.1.
        if (x > 1.0 + margin)
            x -= 1.0;
        else if (x < -margin)
            x += 1.0;
    }
    setValueByUser(clamp01(x));
    // Carries the raw movement since the anchor, neither clamped nor wrapped.
    emitValueChangedBy(-travel * step);
    // Measured from the old anchor until the echo moves the value, so that
    // a stepped parameter that rounds small changes back still follows.
    if (m_anchorValue != draggedValue()) {
        m_anchorX = at.x();
        m_anchorY = at.y();
        m_anchorValue = draggedValue();
    }
}

void vxPoti::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // The snap comes before endValueChange, so the return to the default belongs to the same
    // gesture. Unlike other user changes it sets the value directly as well as emitting it.
    if (m_releaseMode == snapToDefault) {
        setValue(m_defaultValue);
        emit valueChanged(m_defaultValue);
    }
    if (m_dragging) {
        emit endValueChange();
        m_dragging = false;
    }
    if (event->button() == Qt::LeftButton)
        emit displayValueRequested();
    // Puts back the mode for no modifiers, so draggedValue means the value again after a morph
    // drag.
    m_dragMode = m_showMorph ? kDragValueWithMorph : kDragValue;
}

void vxPoti::wheelEvent(QWheelEvent* event)
{
    m_dragMode = dragModeFor(event->modifiers());
    const QPoint angle = event->angleDelta();
    const bool horizontal = angle.y() == 0 && angle.x() != 0;
    // The sideways delta counts only when there is no vertical one, and with its sign reversed.
    double step = (horizontal ? -angle.x() : angle.y()) / kWheelUnitsPerStep;
    if (event->modifiers().testFlag(Qt::ControlModifier))
        step *= kFine;
    // The streak counts steps in one direction that left the value unchanged, and multiplies the
    // next one. If the parameter rounds to steps of 0.025, two notches of 0.01 from 0 have no
    // effect, and the third, doubled to 0.02, lands on 0.025. Reversing the wheel starts over.
    if (m_wheelStreak != 0 && sign(m_wheelStreak) == sign(step))
        step *= std::abs(m_wheelStreak);
    else
        m_wheelStreak = 0;
    const double before = draggedValue();
    setValueByUser(clamp01(before + step));
    // Includes the streak's factor but not the clamping, so at the end of the range it still
    // reports the full step.
    emitValueChangedBy(step);
    // A stepped parameter that rounds small steps back gets larger ones.
    if (draggedValue() == before)
        m_wheelStreak += sign(step);
    else
        m_wheelStreak = 0;
    event->accept();
}

// ---- painting ----

bool vxPoti::hasFrames(const RenderData& layer)
{
    return layer.fakePixmap || !layer.frames.empty();
}

// Draws the part of a layer's picture that lies between the angles of values s and e. index starts
// at 0, and both values are expected within 0..1. centreOffset moves the centre of the cut and
// leaves the picture where it is.
void vxPoti::drawSector(QPainter* painter, int index, double s, double e, QPoint centreOffset)
{
    RenderData& current = layer(index);
    QImage image = current.prepareImage(current.renderImage(0), width(), height());
    if (image.isNull())
        return;
    const QPointF centre(image.width() / 2.0 + centreOffset.x(), image.height() / 2.0 + centreOffset.y());
    // The larger side exceeds half the diagonal, so with no centre offset both points lie outside
    // a widget-sized image and the cut reaches its corners.
    const double radius = std::max(width(), height());
    const double a = valueAngle(s);
    const double b = valueAngle(e);
    const QPointF from(centre.x() - radius * std::sin(a), centre.y() + radius * std::cos(a));
    const QPointF to(centre.x() - radius * std::sin(b), centre.y() + radius * std::cos(b));
    // Equal angles mean an empty sector, so nothing of the picture is shown.
    if (a == b)
        image.fill(Qt::transparent);
    else
        clearOutsideSector(image, centre, from, to);
    current.composite(painter, image, current.pixmapOffset);
}

// Without a knob radius the layer is drawn in place at the value. With one, its picture travels
// around a circle and its frame follows the value too.
void vxPoti::drawValueLayer(QPainter* painter, int index, double v)
{
    if (m_knobRadius <= 0) {
        drawLayerAtValue(painter, v, index);
        return;
    }
    RenderData& current = layer(index);
    int frame = 0;
    const int n = static_cast<int>(current.frames.size());
    // Nearest frame: with 5 frames, v = 0.8 gives 3.2 + 0.5 and so frame 3.
    if (!current.fakePixmap && n > 1)
        frame = static_cast<int>((n - 1) * v + 0.5);
    const double theta = valueAngle(v);
    const double cx = width() / 2.0 + m_knobOffset.x();
    const double cy = height() / 2.0 + m_knobOffset.y();
    // Angle 0 is at the bottom and grows clockwise. In a 100 by 100 widget with radius 40 and no
    // knob offset, 180 degrees lands at (50, 10), the top.
    const QPointF onCircle(cx - m_knobRadius * std::sin(theta), cy + m_knobRadius * std::cos(theta));
    current.drawLayer(painter, current.renderImage(frame), rounded(onCircle) + current.pixmapOffset);
}

void vxPoti::paintContents(QPainter* painter)
{
    const double v = m_inverted ? 1.0 - m_value : m_value;
    const int morphLayer = m_showMorph ? m_morphEnableLayer : m_morphDisableLayer;
    const int otherMorphLayer = m_showMorph ? m_morphDisableLayer : m_morphEnableLayer;
    // Counts downwards, so layer 1 is painted over the others. When one number has several roles,
    // the first matching test below decides.
    for (int k = kLayerCount; k >= 1; --k) {
        RenderData& current = layer(k - 1);
        // Layers meant to lie above the text are left for paintLayers, which draws them after the
        // texts.
        if (current.drawIntensity <= 0 || current.drawMode == RenderData::AboveText)
            continue;
        const int n = static_cast<int>(current.frames.size());

        if (k == automationLayer) {
            // The index has to name an existing frame, unless the layer has fakePixmap set or
            // holds a text.
            if (automation >= 0 && (current.fakePixmap || automation < n || !current.text.isEmpty()))
                current.drawLayer(painter, current.renderImage(automation), current.pixmapOffset);
            continue;
        }
        if (k == m_cautionLayer) {
            if (m_caution >= 0 && m_caution < n)
                current.drawLayer(painter, current.renderImage(m_caution), current.pixmapOffset);
            continue;
        }
        if (k == m_coronaBackgroundLayer && hasFrames(current)) {
            // A background with two or more frames uses the second while the corona is enabled and
            // the first while it is not.
            const int frame = (!current.fakePixmap && n > 1 && m_enableOffsetCorona) ? 1 : 0;
            current.drawLayer(painter, current.renderImage(frame), current.pixmapOffset);
            continue;
        }
        if (k == m_coronaLayer && hasFrames(current)) {
            if (!m_enableOffsetCorona)
                continue;
            // A corona with several frames is drawn like an ordinary value layer; one with a
            // single picture is cut to a sector.
            if (!current.fakePixmap && n > 1) {
                drawValueLayer(painter, k - 1, v);
                continue;
            }
            double s = m_value;
            double e = m_value;
            // Absolute spans from the zero value to the value with its offset. Otherwise the
            // sector covers just the offset: value 0.6 with offset -0.2 gives 0.4 to 0.6, and an
            // offset of 0 leaves it empty.
            if (m_offsetCoronaType == Absolute) {
                const double m = clamp01(m_value + m_valueOffset);
                // Covers at least half of m_minWidth on both sides of zero, as far as the range
                // allows.
                s = clamp01(std::min(m_zeroValue - m_minWidth / 2, m));
                e = std::clamp(std::max(m_zeroValue + m_minWidth / 2, m), s, 1.0);
            } else if (m_valueOffset > 0) {
                e = m_value + m_valueOffset;
            } else if (m_valueOffset < 0) {
                s = m_value + m_valueOffset;
            }
            drawSector(painter, k - 1, clamp01(s), clamp01(e), QPoint(0, 0));
            continue;
        }
        if (k == otherMorphLayer && k != morphLayer)
            continue;
        if (k == morphLayer && hasFrames(current)) {
            const double m = clamp01(m_value + m_valueOffset);
            double s = 0.0;
            double e = 0.0;
            if (!m_showMorph) {
                // The bar joins zero and the value: zero 0.5, width 0.04 and m = 0.3 give 0.3 to
                // 0.52. The lower bound s on the next line keeps the ends in order.
                s = clamp01(std::min(m_zeroValue - m_minWidth / 2, m));
                e = std::clamp(std::max(m_zeroValue + m_minWidth / 2, m), s, 1.0);
            } else {
                // A negative length puts the morph end below the value, so the ends are sorted.
                s = std::min(m, m + m_morphLength);
                e = std::max(m, m + m_morphLength);
                // A sector that is too small grows evenly around its middle, and the clamp comes
                // afterwards so that the growth cannot leave the range.
                if (e - s < m_minWidth) {
                    const double middle = (s + e) / 2;
                    s = middle - m_minWidth / 2;
                    e = middle + m_minWidth / 2;
                }
                s = clamp01(s);
                e = clamp01(e);
            }
            if (m_inverted) {
                // The ends trade places when mirrored: 0.1 to 0.4 becomes 0.6 to 0.9.
                const double oldS = s;
                s = 1.0 - e;
                e = 1.0 - oldS;
            }
            drawSector(painter, k - 1, s, e, m_morphOffset);
            continue;
        }
        drawValueLayer(painter, k - 1, v);
    }
}

QString vxPoti::layerText(int index)
{
    // The text uses the mirrored value, so it agrees with the frames paintContents draws for v.
    const double v = m_inverted ? 1.0 - m_value : m_value;
    return formatValueText(layer(index).text, v, this);
}

bool vxPoti::paintLayers(QPaintEvent* event)
{
    ChildPainter::paintLayers(event);
    QPainter painter(this);
    for (int i = 0; i < kLayerCount; ++i) {
        RenderData& current = layer(i);
        if (current.text.isEmpty())
            continue;
        // The first layer with a text and a ready prerendered image ends the text pass, so texts
        // of later layers are not drawn here.
        if (current.prerender && !current.prerenderedImage().isNull()) {
            painter.drawImage(QPoint(0, 0), current.prerenderedImage());
            break;
        }
        QColor colour = current.textColor;
        // QColor takes an alpha up to 255, so a higher intensity is capped.
        colour.setAlpha(std::min(current.drawIntensity, 255));
        painter.save();
        painter.setOpacity(current.drawIntensity / 255.0);
        painter.setPen(colour);
        painter.setFont(font());
        // Alignment codes 0 to 8 are translated; other numbers fall back to justified text.
        const int flags = Qt::TextSingleLine
            | (current.textAlignment >= 0 && current.textAlignment <= 8
                   ? RenderData::alignmentFlags(current.textAlignment)
                   : static_cast<int>(Qt::AlignJustify));
        painter.drawText(QRect(current.textOffset, size()), flags, layerText(i));
        painter.restore();
    }
    // A second pass, run after the texts so that these layers cover them. It again ends with layer
    // 1 on top.
    for (int k = kLayerCount; k >= 1; --k) {
        RenderData& current = layer(k - 1);
        if (current.drawMode != RenderData::AboveText || current.fakePixmap || current.drawIntensity <= 0)
            continue;
        // The frame is m_position, which setValue works out from the frame count of layer 0 and
        // not of this layer.
        current.drawLayer(&painter, current.renderImage(m_position), current.pixmapOffset);
    }
    return false;
}
