/*
 * Lays out, paints and plays a piano keyboard in a widget. keyRect turns a key number into a
 * rectangle, and drawing, hit testing and velocity all go through it, so what is seen and what is
 * clicked agree. setInt and setColour store a field and schedule a repaint only when the value
 * changes. The mouse handlers find the key with keyAt and emit the note and hover signals, with
 * m_playingKey holding the one note the mouse sounds. They leave heldKeys alone, so a press lights
 * a key only when other code sets its mark.
 */
#include "gui/vxKeyboardDisplay.h"

#include "gui/ChildPainter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Proportions of a black key to a white one.
constexpr double kBlackWidth = 0.6;
constexpr double kBlackHeight = 0.62;
constexpr int kMaxVelocity = 127;
constexpr int kFullIntensity = 256;

// The index of a black key's offset (C#, D#, F#, G#, A#), -1 for white keys.
int blackIndex(int key)
{
    // C++ keeps the sign of a remainder, so the second modulo brings negative numbers into 0..11:
    // 61 gives 1, and -2 gives 10.
    switch (((key % 12) + 12) % 12) {
    case 1: return 0;
    case 3: return 1;
    case 6: return 2;
    case 8: return 3;
    case 10: return 4;
    default: return -1;
    }
}
} // namespace

vxKeyboardDisplay::vxKeyboardDisplay(QWidget* parent) : QWidget(parent), ChildPainter(this)
{
    adoptToolkitStyle();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, Qt sends move events only while a button is down, and plain hovering would
    // go unreported.
    setMouseTracking(true);
}

// The signal still reaches its receivers from here, because the QObject destructor that drops the
// connections runs later.
vxKeyboardDisplay::~vxKeyboardDisplay()
{
    // A note the mouse still holds must not hang.
    releasePlayingKey();
}

bool vxKeyboardDisplay::isBlackKey(int key)
{
    return blackIndex(key) >= 0;
}

void vxKeyboardDisplay::setInt(int& field, int value)
{
    if (field == value)
        return;
    field = value;
    scheduleRepaint();
}

void vxKeyboardDisplay::setColour(QColor& field, const QColor& value)
{
    if (field == value)
        return;
    field = value;
    scheduleRepaint();
}

void vxKeyboardDisplay::setDrawLeftToRight(bool on)
{
    if (on == m_drawLeftToRight)
        return;
    m_drawLeftToRight = on;
    scheduleRepaint();
}

void vxKeyboardDisplay::setCurKeyswitch(int key)
{
    if (key == m_curKeyswitch)
        return;
    // The old mark is cleared before the new one is set, so at most one key is marked. Both
    // indices are checked because -1 stands for no keyswitch.
    if (m_curKeyswitch >= 0 && m_curKeyswitch < kNoteCount)
        m_keyswitchMarks[static_cast<std::size_t>(m_curKeyswitch)] = false;
    m_curKeyswitch = key;
    if (key >= 0 && key < kNoteCount && !m_keyswitchMarks[static_cast<std::size_t>(key)]) {
        m_keyswitchMarks[static_cast<std::size_t>(key)] = true;
        scheduleRepaint();
    }
}

void vxKeyboardDisplay::testNoteOn(int key, int)
{
    // Only the display changes: no noteOn is emitted and the velocity is ignored. A note out of
    // range or already held causes no repaint.
    if (key < 0 || key >= kNoteCount || heldKeys[static_cast<std::size_t>(key)])
        return;
    heldKeys[static_cast<std::size_t>(key)] = true;
    scheduleRepaint();
}

void vxKeyboardDisplay::testNoteOff(int key)
{
    if (key < 0 || key >= kNoteCount || !heldKeys[static_cast<std::size_t>(key)])
        return;
    heldKeys[static_cast<std::size_t>(key)] = false;
    scheduleRepaint();
}

// ---- Geometry ----

int vxKeyboardDisplay::whiteKeysBelow(int key) const
{
    int count = 0;
    for (int k = m_lowKey; k < key; ++k)
        if (!isBlackKey(k))
            ++count;
    return count;
}

int vxKeyboardDisplay::whiteKeyCount() const
{
    // The + 1 makes the count include highKey itself: 36..96 gives 36 white keys.
    return m_highKey < m_lowKey ? 0 : whiteKeysBelow(m_highKey + 1);
}

QRectF vxKeyboardDisplay::keyRect(int key) const
{
    const int whites = whiteKeyCount();
    // A range holding only a black key has no white keys, so this test also guards the division
    // below.
    if (key < m_lowKey || key > m_highKey || whites == 0 || width() <= 0 || height() <= 0)
        return QRectF();
    const double whiteWidth = static_cast<double>(width()) / whites;
    QRectF area;
    const int black = blackIndex(key);
    if (black < 0) {
        area = QRectF(whiteKeysBelow(key) * whiteWidth, 0.0, whiteWidth, height());
    } else {
        // Centred on the line between its white neighbours, then moved by
        // its offset.
        const double w = whiteWidth * kBlackWidth;
        // With 36 white keys on a width of 720, a white key is 20 wide and a black one 12. Key 37
        // has one white key below it, so with offset 0 it starts at 20 - 6 = 14 and ends at 26.
        const double x = whiteKeysBelow(key) * whiteWidth - w / 2 + m_blackOffsets[static_cast<std::size_t>(black)];
        area = QRectF(x, 0.0, w, height() * kBlackHeight);
    }
    // Mirrors the finished rectangle, offset included: on a width of 720, a key at 0..20 moves to
    // 700..720.
    if (!m_drawLeftToRight)
        area.moveLeft(width() - area.right());
    return area;
}

int vxKeyboardDisplay::keyAt(QPointF point) const
{
    // Black keys lie over parts of their white neighbours, so they must be asked first, or a press
    // on one would find the white key beneath.
    for (int key = m_lowKey; key <= m_highKey; ++key)
        if (isBlackKey(key) && keyRect(key).contains(point))
            return key;
    for (int key = m_lowKey; key <= m_highKey; ++key)
        if (!isBlackKey(key) && keyRect(key).contains(point))
            return key;
    return -1;
}

int vxKeyboardDisplay::velocityAt(int key, QPointF point) const
{
    const QRectF area = keyRect(key);
    if (area.isEmpty())
        return 1;
    // Depth is measured on the key's own height, and a black key reaches full velocity higher up.
    // In a widget 100 high, y = 31 is half of a black key and gives 64, but on a white key it
    // gives 40.
    const double depth = std::clamp((point.y() - area.top()) / area.height(), 0.0, 1.0);
    return std::clamp(1 + static_cast<int>(std::lround(depth * (kMaxVelocity - 1))), 1, kMaxVelocity);
}

// ---- Drawing ----

void vxKeyboardDisplay::drawKey(QPainter* painter, int key)
{
    const QRectF area = keyRect(key);
    if (area.isEmpty())
        return;
    const bool black = isBlackKey(key);
    const bool active = key >= m_activeLowKey && key <= m_activeHighKey;
    QColor fill = black ? QColor(Qt::black) : QColor(Qt::white);
    double opacity = 1.0;
    // The first match wins: held, then current keyswitch, then a key outside the active range but
    // within lowestKey..highestKey. Only inactive keys that match none of these are dimmed.
    if (key >= 0 && key < kNoteCount && heldKeys[static_cast<std::size_t>(key)]) {
        fill = palette().color(QPalette::Highlight);
    } else if (keyswitchMarked(key)) {
        fill = black ? m_curKeyswitchBlackColor : m_curKeyswitchWhiteColor;
    } else if (!active && key >= m_lowestKey && key <= m_highestKey) {
        fill = black ? m_keyswitchBlackColor : m_keyswitchWhiteColor;
    } else if (!active) {
        // 256 is full strength, so an intensity of 128 gives an opacity of 0.5.
        opacity = std::clamp(m_inactiveDrawIntensity, 0, kFullIntensity) / static_cast<double>(kFullIntensity);
    }
    painter->save();
    painter->setOpacity(opacity);
    painter->setPen(QColor(0x40, 0x40, 0x40));
    painter->setBrush(fill);
    // The outline of drawRect reaches one pixel past the right and bottom edges, so the rectangle
    // is shrunk to keep it inside the key.
    painter->drawRect(area.adjusted(0.0, 0.0, -1.0, -1.0));
    painter->restore();
}

void vxKeyboardDisplay::drawOctaveNumbers(QPainter* painter)
{
    // Layer numbers count from 1 while layer() counts from 0. A number outside 1..kLayerCount,
    // such as the default 0, turns the octave numbers off.
    if (m_octaveNoLayer < 1 || m_octaveNoLayer > kLayerCount)
        return;
    const RenderData& numbers = layer(m_octaveNoLayer - 1);
    if (numbers.drawIntensity <= 0)
        return;
    QColor colour = numbers.textColor;
    colour.setAlpha(std::clamp(numbers.drawIntensity, 0, 255));
    painter->setPen(colour);
    painter->setFont(font());
    for (int key = m_lowKey; key <= m_highKey; ++key) {
        // Only multiples of 12 pass, so the division in the label is exact, below zero too.
        if (((key % 12) + 12) % 12 != 0)
            continue;
        // Middle C (60) is C3.
        const QString label = numbers.text + QString::number(key / 12 - 2);
        const QRectF area = keyRect(key).translated(numbers.textOffset);
        painter->drawText(area, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, label);
    }
}

void vxKeyboardDisplay::paintContents(QPainter* painter)
{
    for (int key = m_lowKey; key <= m_highKey; ++key)
        if (!isBlackKey(key))
            drawKey(painter, key);
    // Black keys come second, or the white keys would cover them.
    for (int key = m_lowKey; key <= m_highKey; ++key)
        if (isBlackKey(key))
            drawKey(painter, key);
    // The layers lie over the keys (frame, gloss); the octave-number layer
    // only lends its text settings.
    const int skip = m_octaveNoLayer >= 1 && m_octaveNoLayer <= kLayerCount ? 1 << (m_octaveNoLayer - 1) : 0;
    // Bit 0 stands for the first layer: octave layer 3 gives a mask of 1 << 2 = 4.
    drawLayers(painter, 0, 0, skip);
    drawOctaveNumbers(painter);
}

void vxKeyboardDisplay::paintEvent(QPaintEvent* event)
{
    paintLayers(event);
}

void vxKeyboardDisplay::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    scheduleRepaint();
}

void vxKeyboardDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scheduleRepaint();
}

// ---- Mouse ----

void vxKeyboardDisplay::updateHover(int key)
{
    if (key == m_hoveredKey)
        return;
    m_hoveredKey = key;
    emit hoveringKey(key);
}

void vxKeyboardDisplay::releasePlayingKey()
{
    if (m_playingKey < 0)
        return;
    // The field is cleared before the signal goes out, so a slot that leads back here finds no key
    // and cannot cause a second noteOff.
    const int key = m_playingKey;
    m_playingKey = -1;
    emit noteOff(key);
}

void vxKeyboardDisplay::mousePressEvent(QMouseEvent* event)
{
    const int key = keyAt(event->localPos());
    updateHover(key);
    if (event->button() == Qt::RightButton) {
        if (key >= 0)
            emit contextMenuRequested(key, globalPositionOf(this, event->pos()));
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    // Ends a note whose button release never arrived, which keeps every noteOn paired with a
    // noteOff.
    releasePlayingKey();
    if (key >= 0) {
        m_playingKey = key;
        emit noteOn(key, velocityAt(key, event->localPos()));
    }
    event->accept();
}

void vxKeyboardDisplay::mouseMoveEvent(QMouseEvent* event)
{
    const int key = keyAt(event->localPos());
    updateHover(key);
    if (m_glissando && m_playingKey >= 0 && (event->buttons() & Qt::LeftButton) && key >= 0
        && key != m_playingKey) {
        // The old note ends before the new one starts: dragging from 60 to 62 emits noteOff(60),
        // then noteOn(62). Where there is no key under the mouse, the old note keeps sounding.
        releasePlayingKey();
        m_playingKey = key;
        emit noteOn(key, velocityAt(key, event->localPos()));
    }
    event->accept();
}

void vxKeyboardDisplay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        releasePlayingKey();
    event->accept();
}

void vxKeyboardDisplay::leaveEvent(QEvent* event)
{
    // Only the hover ends here. A held note lasts until the button is released, which Qt still
    // reports to this widget when the mouse is outside it.
    updateHover(-1);
    QWidget::leaveEvent(event);
}
