/*
 * Paints a linear value control from numbered layers and turns mouse and wheel input into change
 * signals. Setters store state and usually schedule a repaint; paintContents then draws the value
 * layers, the handle and the offset marker, in that order. User input ends in setValueByUser,
 * which emits without storing, so the shown value moves when a listener calls setValue. The fader
 * reads m_value again straight after emitting, to hold the morph end in place and to notice wheel
 * steps that had no effect. Both rely on the listener's call arriving before the emit returns.
 */
#include "gui/vxMeter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kWheelUnitsPerStep = 6000.0; // 0.02 per notch of 120
// Applied while Shift is held: a notch of 0.02 becomes 0.002.
constexpr double kFineWheel = 0.1;
// Applied while Ctrl is held: the value covers a quarter of the pointer's distance.
constexpr double kFineDrag = 0.25;
// Wheel steps without effect raise the multiplier by one up to this count; from there it doubles.
constexpr int kStreakDoublesFrom = 3;

double clamp01(double x)
{
    // std::clamp hands a NaN back unchanged, so it is caught first and becomes 0.
    return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
}

int sign(double x)
{
    return x > 0 ? 1 : (x < 0 ? -1 : 0);
}

} // namespace

// ---- vxMeter ----

vxMeter::vxMeter(QWidget* parent, const char* name) : vxFrame(parent, name) {}

vxMeter::~vxMeter() = default;

void vxMeter::setValue(double val)
{
    // The raw argument is compared with the stored, clamped value. A NaN equals nothing, so it
    // passes this test and is stored as 0.
    if (val == m_value)
        return;
    m_value = clamp01(val);
    scheduleRepaint();
}

void vxMeter::setZeroValue(double val)
{
    if (val == m_zeroValue)
        return;
    // Stored as given; paintValueLayers clamps the bar ends it works out from this.
    m_zeroValue = val;
    scheduleRepaint();
}

void vxMeter::setDefaultValue(double defVal)
{
    if (defVal == m_defaultValue)
        return;
    m_defaultValue = defVal;
    scheduleRepaint();
}

void vxMeter::setFaderMode(FaderMode mode)
{
    if (mode == m_faderMode)
        return;
    m_faderMode = mode;
    scheduleRepaint();
}

void vxMeter::setHandleLayer(int layer)
{
    if (layer == m_handleLayer)
        return;
    m_handleLayer = layer;
    scheduleRepaint();
}

void vxMeter::setCoronaLayer(int layer)
{
    if (layer == m_coronaLayer)
        return;
    m_coronaLayer = layer;
    scheduleRepaint();
}

void vxMeter::setEnableOffsetCorona(bool enable)
{
    if (enable == m_enableOffsetCorona)
        return;
    m_enableOffsetCorona = enable;
    scheduleRepaint();
}

void vxMeter::setOffsetCoronaType(OffsetCoronaType type)
{
    if (type == m_offsetCoronaType)
        return;
    m_offsetCoronaType = type;
    scheduleRepaint();
}

void vxMeter::setBeginHandleOffset(int offset)
{
    if (offset == m_beginHandleOffset)
        return;
    m_beginHandleOffset = offset;
    scheduleRepaint();
}

void vxMeter::setEndHandleOffset(int offset)
{
    if (offset == m_endHandleOffset)
        return;
    m_endHandleOffset = offset;
    scheduleRepaint();
}

void vxMeter::setHorizontal(bool horz)
{
    if (horz == m_horizontal)
        return;
    m_horizontal = horz;
    scheduleRepaint();
}

void vxMeter::setInverted(bool inverted)
{
    if (inverted == m_inverted)
        return;
    m_inverted = inverted;
    scheduleRepaint();
}

void vxMeter::setInvMouseWheel(bool invMouseWheel)
{
    // Read by wheelEvent alone and not by painting, so no repaint is needed.
    m_invMouseWheel = invMouseWheel;
}

void vxMeter::setMorphLength(double value)
{
    if (value == m_morphLength)
        return;
    // The bar uses the length only while the morph is shown. Otherwise storing it is enough, since
    // setShowMorph repaints when the morph is switched on.
    m_morphLength = value;
    if (m_showMorph)
        scheduleRepaint();
}

void vxMeter::setShowMorph(bool on)
{
    if (on == m_showMorph)
        return;
    m_showMorph = on;
    scheduleRepaint();
}

void vxMeter::setMorphEnableLayer(int layer)
{
    m_morphEnableLayer = layer;
    scheduleRepaint();
}

void vxMeter::setMorphDisableLayer(int layer)
{
    m_morphDisableLayer = layer;
    scheduleRepaint();
}

void vxMeter::setMorphOffset(QPoint offset)
{
    m_morphOffset = offset;
    scheduleRepaint();
}

void vxMeter::setMinWidth(double width)
{
    m_minWidth = width;
}

void vxMeter::setValueOffset(double off)
{
    // One whole range in either direction is enough to carry any value to either end. A NaN counts
    // as no offset.
    m_valueOffset = std::isnan(off) ? 0.0 : std::clamp(off, -1.0, 1.0);
    scheduleRepaint();
}

int vxMeter::trackLength() const
{
    return m_horizontal ? width() : height();
}

int vxMeter::usableTrack() const
{
    // Zero or negative when the handle offsets use up the widget; valueAt and wheelEvent test for
    // that before they go on.
    return trackLength() - m_beginHandleOffset - m_endHandleOffset;
}

int vxMeter::handlePosition()
{
    return static_cast<int>(trackLength() * displayValue() + m_beginHandleOffset);
}

RenderData* vxMeter::drawableLayer(int number)
{
    // Numbers start at 1 and indexes at 0. Unset numbers such as -1 and 0 give null here, so
    // callers can pass their layer fields unchecked.
    if (number < 1 || number > kLayerCount)
        return nullptr;
    RenderData& current = layer(number - 1);
    if (current.drawIntensity <= 0)
        return nullptr;
    // A layer with fakePixmap set counts as having a picture even when its frame list is empty.
    if (!current.fakePixmap && current.frames.empty() && current.text.isEmpty())
        return nullptr;
    return &current;
}

void vxMeter::paintContents(QPainter* painter)
{
    // Later calls paint over earlier ones, so the marker lies on top of the handle.
    paintValueLayers(painter);
    paintHandle(painter);
    if (m_enableOffsetCorona && m_valueOffset != 0.0)
        paintOffsetCorona(painter);
}

void vxMeter::paintHandle(QPainter* painter)
{
    RenderData* handle = drawableLayer(m_handleLayer);
    if (!handle)
        return;
    // Opacity and the clips set below must not leak into the marker pass, so each path out after
    // this line restores the painter.
    painter->save();
    if (handle->drawIntensity != 255)
        painter->setOpacity(handle->drawIntensity / 255.0);

    const double v = displayValue();
    const int length = trackLength();
    const int usable = usableTrack();
    const int begin = m_beginHandleOffset;
    const int end = m_endHandleOffset;
    const int cross = m_horizontal ? height() : width();
    // The handle's point on the track, already mirrored by displayValue. With a length of 100,
    // both offsets 10 and v = 0.5, usable is 80 and pos is 50.
    const int pos = static_cast<int>(usable * v + begin);

    if (m_faderMode == AnimatedFader) {
        const int n = static_cast<int>(handle->frames.size());
        // This mode needs at least two real frames and otherwise draws nothing. Adding 0.5 before
        // the cast picks the nearest frame: with 5 frames and v = 0.6, 2.4 + 0.5 gives frame 2.
        if (!handle->fakePixmap && n > 1) {
            const QImage frame = handle->renderImage(static_cast<int>((n - 1) * v + 0.5));
            const QImage image = handle->prepareImage(frame, frame.width(), frame.height());
            painter->drawImage(handle->pixmapOffset
                                   + RenderData::alignmentOffset(image.size(), size(), handle->pixmapAlignment),
                               image);
        }
        painter->restore();
        return;
    }

    const QImage frame = handle->renderImage(0);
    const QImage image = handle->prepareImage(frame, frame.width(), frame.height());
    if (image.isNull()) {
        painter->restore();
        return;
    }
    const int along = m_horizontal ? image.width() : image.height();
    const int across = m_horizontal ? image.height() : image.width();
    // Centres the image across the track: in a widget 20 wide, an image 7 wide starts at 10 - 3 =
    // 7 and covers 7 to 13.
    const int crossStart = cross / 2 - (across - 1) / 2;
    // Rectangles are built along/across and turned into x/y here.
    auto rect = [this](int alongStart, int alongLength, int acrossStart, int acrossLength) {
        return m_horizontal ? QRect(alongStart, acrossStart, alongLength, acrossLength)
                            : QRect(acrossStart, alongStart, acrossLength, alongLength);
    };
    const QPoint offset = handle->pixmapOffset;
    const int offsetAlong = m_horizontal ? offset.x() : offset.y();
    const int offsetAcross = m_horizontal ? offset.y() : offset.x();

    switch (m_faderMode) {
    case MoveFader:
        // The image keeps its size and its middle sits on pos: 11 pixels long at pos 50, it starts
        // at 45.
        painter->drawImage(
            rect(pos - (along - 1) / 2 + offsetAlong, along, crossStart + offsetAcross, across).topLeft(), image);
        break;
    case ResizeFader: {
        // The image is stretched to the filled part. Inverted, that part runs from the handle to
        // the far end: with a length of 100, offsets of 10 and a value of 0.25, v is 0.75, len is
        // 60, and the rectangle starts at 70 and is 20 long, a quarter of the usable 80.
        const int len = static_cast<int>(usable * v);
        const QRect target = m_inverted
            ? rect(len + begin, length - end - (len + begin), crossStart + offsetAcross, across)
            : rect(begin + offsetAlong, len, crossStart + offsetAcross, across);
        if (target.width() > 0 && target.height() > 0)
            painter->drawImage(target, image);
        break;
    }
    case ClipFader: {
        // The image is stretched over the whole usable track and the clip uncovers a part of it,
        // so the picture stays still while the edge moves. The clip is measured from the widget's
        // edge, not from the begin offset.
        const QRect target = rect(begin, usable, crossStart, across);
        const QRect clip = m_inverted ? rect(pos, length - pos, 0, cross) : rect(0, pos, 0, cross);
        if (target.width() > 0 && target.height() > 0 && clip.width() > 0 && clip.height() > 0) {
            painter->setClipRect(clip);
            painter->drawImage(target, image);
        }
        break;
    }
    case ClipFaderRelative: {
        const QRect target = rect(begin + offsetAlong, usable, crossStart + offsetAcross, across);
        // The image is uncovered between the middle of the track and the handle. With usable 80
        // and begin 10 the middle is 50; a handle at 70 shows 20 pixels from 50 on.
        const int middle = usable / 2 + begin;
        int first = std::min(middle, pos);
        int last = std::max(middle, pos);
        if (first == last) {
            // An empty clip still shows the middle, two pixels wide.
            first -= 1;
            last += 1;
        }
        // The clip takes the same shift along the track as the image, so both stay aligned.
        const QRect clip = rect(first + offsetAlong, last - first, 0, cross);
        if (target.width() > 0 && target.height() > 0) {
            painter->setClipRect(clip);
            painter->drawImage(target, image);
        }
        break;
    }
    default:
        break;
    }
    painter->restore();
}

void vxMeter::paintOffsetCorona(QPainter* painter)
{
    RenderData* corona = drawableLayer(m_coronaLayer);
    if (!corona)
        return;
    const QImage frame = corona->renderImage(0);
    const QImage image = corona->prepareImage(frame, frame.width(), frame.height());
    if (image.isNull())
        return;
    // The marker stands at the value plus its offset, limited to the range first and mirrored
    // afterwards.
    double e = clamp01(m_value + m_valueOffset);
    if (m_inverted)
        e = 1.0 - e;
    const int along = m_horizontal ? image.width() : image.height();
    const int across = m_horizontal ? image.height() : image.width();
    const int cross = m_horizontal ? height() : width();
    int pos = static_cast<int>(usableTrack() * e + m_beginHandleOffset);
    // Holds the image inside the far end of the track, before its own pixmapOffset is added: with
    // a length of 100 and an image 11 long, pos stops at 89 and the image starts at 84.
    pos = std::min(pos, trackLength() - along);
    const int alongStart = pos - (along - 1) / 2;
    const int acrossStart = cross / 2 - (across - 1) / 2;
    const QPoint at = (m_horizontal ? QPoint(alongStart, acrossStart) : QPoint(acrossStart, alongStart))
        + corona->pixmapOffset;
    painter->save();
    painter->setOpacity(corona->drawIntensity / 255.0);
    painter->drawImage(at, image);
    painter->restore();
}

void vxMeter::paintValueLayers(QPainter* painter)
{
    // Two layers can serve as the bar, one with the morph shown and one without. The one not in
    // use is skipped below, unless both settings name the same layer.
    const int morphLayer = m_showMorph ? m_morphEnableLayer : m_morphDisableLayer;
    const int otherMorphLayer = m_showMorph ? m_morphDisableLayer : m_morphEnableLayer;
    // Counts downwards, so layer 1 is painted last and ends up on top.
    for (int k = kLayerCount; k >= 1; --k) {
        RenderData* current = drawableLayer(k);
        // The handle and the marker are drawn by their own passes.
        if (!current || k == m_handleLayer || k == m_coronaLayer)
            continue;
        if (k == automationLayer) {
            // A negative automation value means there is no frame to show.
            if (automation >= 0)
                current->drawLayer(painter, current->renderImage(automation), current->pixmapOffset);
            continue;
        }
        // A morph layer holding just a text has no picture to cut and falls through to
        // drawLayerAtValue.
        const bool hasFrames = current->fakePixmap || !current->frames.empty();
        if (k == otherMorphLayer && k != morphLayer)
            continue;
        if (k == morphLayer && hasFrames) {
            const double m = clamp01(m_value + m_valueOffset);
            double s = 0.0;
            double e = 0.0;
            if (!m_showMorph) {
                // Without the morph the bar joins the zero value and the current one, and covers
                // at least half of m_minWidth on both sides of zero. With zero 0.5, width 0.02 and
                // m = 0.8 it runs from 0.49 to 0.8; with m = 0.5, from 0.49 to 0.51.
                s = clamp01(std::min(m_zeroValue - m_minWidth / 2, m));
                // Using s as the lower bound keeps the ends in order; s is already within 0..1, so
                // the bounds given to std::clamp are valid.
                e = std::clamp(std::max(m_zeroValue + m_minWidth / 2, m), s, 1.0);
            } else {
                // The length may be negative, so the ends are sorted: m = 0.6 with length -0.2
                // gives 0.4 to 0.6.
                s = std::min(m, m + m_morphLength);
                e = std::max(m, m + m_morphLength);
                // A bar that is too short grows around its middle. The ends are clamped
                // afterwards, so at the edge of the range it can still come out narrower than
                // m_minWidth.
                if (e - s < m_minWidth) {
                    const double middle = (s + e) / 2;
                    s = middle - m_minWidth / 2;
                    e = middle + m_minWidth / 2;
                }
                s = clamp01(s);
                e = clamp01(e);
            }
            // Mirroring also swaps the ends: 0.2 to 0.5 becomes 0.5 to 0.8. The old start has to
            // be saved before it is overwritten.
            if (m_inverted) {
                const double oldS = s;
                s = 1.0 - e;
                e = 1.0 - oldS;
            }
            const QImage frame = current->renderImage(0);
            QImage image = current->prepareImage(frame, frame.width(), frame.height());
            if (image.isNull())
                continue;
            // The loop below reads pixels as 32-bit QRgb and writes 0 for transparent, so the
            // format has to match.
            if (image.format() != QImage::Format_ARGB32_Premultiplied)
                image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            const int imageLength = m_horizontal ? image.width() : image.height();
            const int first = static_cast<int>(imageLength * s);
            // QRect's corner points are inclusive, hence the -1: a length of 100 with s = 0.25 and
            // e = 0.5 keeps pixels 25 to 49. When both ends meet, the rectangle is empty and the
            // whole image is cleared. m_morphOffset shifts this window, not the image.
            const int last = static_cast<int>(imageLength * e) - 1;
            const QRect kept = (m_horizontal ? QRect(QPoint(first, 0), QPoint(last, image.height() - 1))
                                             : QRect(QPoint(0, first), QPoint(image.width() - 1, last)))
                                   .translated(m_morphOffset);
            for (int y = 0; y < image.height(); ++y) {
                // A non-const scanLine detaches the image, so the clearing does not reach other
                // QImages that share its pixels.
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(line[x]) != 0 && !kept.contains(x, y))
                        line[x] = 0;
            }
            current->composite(painter, image, current->pixmapOffset);
            continue;
        }
        drawLayerAtValue(painter, m_value, k - 1);
    }
}

// ---- vxFader ----

vxFader::vxFader(QWidget* parent, const char* name) : vxMeter(parent, name)
{
    // Move events now arrive with no button pressed too, which is why moveTo tests the buttons
    // before it starts a drag.
    setAttribute(Qt::WA_MouseTracking);
    // The wheel bit alone: the fader takes the focus by no other way.
    setFocusPolicy(static_cast<Qt::FocusPolicy>(0x4));
}

vxFader::~vxFader() = default;

// Inverse of the handle position in paintHandle, and not clamped. With begin 10 and usable 80,
// pixel 50 gives 0.5 and pixel 0 gives -0.125; moveTo clamps the result before emitting.
std::optional<double> vxFader::valueAt(QPoint point) const
{
    const int usable = usableTrack();
    if (usable <= 0)
        return std::nullopt;
    const int p = m_horizontal ? point.x() : point.y();
    const double x = static_cast<double>(p - m_beginHandleOffset) / usable;
    return m_inverted ? 1.0 - x : x;
}

// With the morph shown, Shift alone drags the morph end, no modifier drags the value while the end
// stays put, and Alt, with or without Shift, drags the value by itself. Ctrl is masked out because
// it selects fine movement.
int vxFader::dragModeFor(Qt::KeyboardModifiers modifiers) const
{
    if (!m_showMorph)
        return kDragValue;
    const Qt::KeyboardModifiers shiftAlt = modifiers & (Qt::ShiftModifier | Qt::AltModifier);
    if (shiftAlt == Qt::ShiftModifier)
        return kDragMorph;
    if (shiftAlt == Qt::NoModifier)
        return kDragValueWithMorph;
    return kDragValue;
}

// The quantity the current mode moves: the value itself, or the morph's far end.
double vxFader::draggedValue() const
{
    return m_dragMode == kDragMorph ? m_value + m_morphLength : m_value;
}

void vxFader::setValueByUser(double x)
{
    switch (m_dragMode) {
    case kDragMorph:
        emit changeMorphLength(x - m_value);
        break;
    case kDragValueWithMorph: {
        // Taken before valueChanged, whose listener may move m_value at once. With value 0.3 and
        // length 0.4 the end is 0.7; once the value has become 0.5, the length sent is 0.2.
        const double end = m_value + m_morphLength;
        emit valueChanged(x);
        emit changeMorphLength(end - m_value);
        break;
    }
    default:
        emit valueChanged(x);
        break;
    }
}

void vxFader::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // Fixed at the press, so changing Shift or Alt during a drag does not change what is dragged.
    m_dragMode = dragModeFor(event->modifiers());
    if (event->buttons() & Qt::RightButton)
        return;
    // Without a track the fader changes nothing.
    const std::optional<double> at = valueAt(event->pos());
    if (!at)
        return;
    m_lastPointerValue = *at;
    m_pressPoint = event->pos();
    // Alt alone with the left button detaches a shown morph or else asks for the default value.
    // m_altGesture makes the release send the matching endValueChange.
    if (event->modifiers() == Qt::AltModifier && event->button() == Qt::LeftButton) {
        emit beginValueChange();
        m_altGesture = true;
        if (m_showMorph)
            emit unassignMorph();
        else
            setValueByUser(m_defaultValue);
        return;
    }
    // Grabbing the morph end opens the gesture but changes nothing until the pointer moves.
    if (m_dragMode == kDragMorph) {
        emit beginValueChange();
        m_dragging = true;
        return;
    }
    // An ordinary left press starts the drag at once and sends the value to the pointer.
    moveTo(event);
}

void vxFader::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // Keeps small movements during an Alt-click from overwriting the default just requested.
    if (event->modifiers() == Qt::AltModifier)
        return;
    moveTo(event);
}

void vxFader::moveTo(QMouseEvent* event)
{
    const std::optional<double> at = valueAt(event->pos());
    if (!at)
        return;
    // The gesture opens here before its first value is sent, and needs the left button.
    if (!m_dragging) {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        m_dragging = true;
        emit beginValueChange();
    }
    double g = *at;
    // While Ctrl is held the reference point stays fixed: from 0.5, a pointer at 0.7 gives 0.55.
    // Without Ctrl the reference follows the pointer, so fine movement starts from the last normal
    // position.
    if (event->modifiers().testFlag(Qt::ControlModifier))
        g = m_lastPointerValue + (g - m_lastPointerValue) * kFineDrag;
    else
        m_lastPointerValue = g;
    if (g != draggedValue())
        setValueByUser(clamp01(g));
}

void vxFader::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A release that ends a drag stops here, so displayValueRequested follows a left release
    // without a drag, such as after an Alt-click.
    if (m_dragging) {
        m_dragging = false;
        emit endValueChange();
        return;
    }
    // The Alt-click's gesture is closed here, so that the host's edit ends.
    if (m_altGesture) {
        m_altGesture = false;
        emit endValueChange();
    }
    if (event->button() == Qt::LeftButton)
        emit displayValueRequested();
}

void vxFader::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (usableTrack() <= 0)
        return;
    m_dragMode = dragModeFor(event->modifiers());
    const QPoint angle = event->angleDelta();
    // The sideways delta is used when there is no vertical one.
    double step = (angle.y() != 0 ? angle.y() : angle.x()) / kWheelUnitsPerStep;
    if (m_invMouseWheel)
        step = -step;
    if (event->modifiers().testFlag(Qt::ShiftModifier))
        step *= kFineWheel;
    // The streak counts steps in one direction that left the value unchanged, and multiplies the
    // next one. A parameter that keeps rounding back sees 0.02, 0.02, 0.04, 0.06 and then 0.12;
    // turning the other way starts again.
    if (m_wheelStreak != 0 && sign(m_wheelStreak) == sign(step))
        step *= std::abs(m_wheelStreak);
    else
        m_wheelStreak = 0;
    const double before = draggedValue();
    setValueByUser(clamp01(before + step));
    // Compares after the emit, so an effective step is one whose listener has already called
    // setValue.
    if (draggedValue() == before) {
        if (std::abs(m_wheelStreak) < kStreakDoublesFrom)
            m_wheelStreak += sign(step);
        else
            m_wheelStreak *= 2;
    } else {
        m_wheelStreak = 0;
    }
}
