/*
 * Draws a pattern as a grid of cells with a fading glow at each lane's play marker, and edits
 * steps by mouse. Resting cells are kept in m_buffer, refilled only when the data is dirty;
 * m_cellLevel holds each cell's glow, drawn on top. The timer calls animate, which sets flags and
 * requests a repaint; paintDisplay then lowers the levels and picks the timer's interval. A
 * picture mode borrows the same levels and timer until its glow has faded. Cells appear only once
 * both a model and a buffer have been supplied.
 */
#include "product/editor/ZokaPatternDisplay.h"

#include "engine/drum/PatternModel.h"
#include "platform/os/Random.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

using Nox::T8::PatternCell;

namespace {

// Cell image grid: column 0 holds the set steps (rows 0 to 2, one per
// level) and the empty step (row 4); column 2 the glow frames by level.
constexpr int kStepColumn = 0;
constexpr int kEmptyRow = 4;
constexpr int kGlowColumn = 2;
constexpr int kHighestLevelRow = 2;

// Glow levels of the play position: over a set step, over an empty step of
// a lane that plays, over one of a silent lane; a played set step's glow
// ends one tick later.
constexpr int kGlowOverSetStep = 7;
constexpr int kGlowActiveLane = 4;
constexpr int kGlowSilentLane = 3;
constexpr int kGlowPlayedStep = 6;
constexpr int kPictureGlow = 4;
constexpr double kPictureFadeChance = 0.7; // a level drops when the draw is above it

constexpr float kLevelStep = 0.3333333f;
constexpr float kLowestLevelAbove = 0.4f;

// The product's name in pixel letters on lanes 2 to 6.
constexpr int kPictureFirstLane = 2;
constexpr const char* kPictureRows[] = {
    "###.###.#.#..#..",
    "..#.#.#.##..#.#.",
    ".#..#.#.#...###.",
    "#...#.#.##..#.#.",
    "###.###.#.#.#.#.",
};

constexpr std::array<std::uint8_t, 20> makePicture()
{
    std::array<std::uint8_t, 20> bits{};
    int lane = kPictureFirstLane;
    for (const char* row : kPictureRows) {
        // Reads 16 characters of each row, so a shorter row would be read past its end.
        for (int step = 0; step < 16; ++step) {
            if (row[step] == '#') {
                // The '#' at lane 3, step 2 gives k = 50, which is bit 2 of byte 6; pictureBit
                // does the same sum to read it back.
                const int k = lane * 16 + step;
                bits[static_cast<std::size_t>(k / 8)] |= static_cast<std::uint8_t>(1u << (k % 8));
            }
        }
        ++lane;
    }
    return bits;
}

bool stepOn(const PatternCell& cell)
{
    return (cell.enabled & 1) != 0;
}

float stepValue(const PatternCell& cell)
{
    return cell.values.empty() ? 0.0f : cell.values[0];
}

// The row of a set step's level: ~trunc(-3 v) gives 0, 1, 2 for 1/3, 2/3
// and 1; a value that rounding moved past either end stays on the grid.
int levelRow(float value)
{
    const float scaled = value * -3.0f;
    // Negated so that NaN lands here too; the cast below then sees only values an int can hold.
    if (!(scaled > -4.0f))
        return kHighestLevelRow;
    if (!(scaled < 1.0f))
        return 0;
    // For 0.6667 the product is about -2 and ~(-2) is 1; for 0 the result ~0 is -1, which the
    // clamp lifts to row 0.
    return std::clamp(~static_cast<int>(scaled), 0, kHighestLevelRow);
}

} // namespace

const std::array<std::uint8_t, ZokaPatternDisplay::kLaneCount * ZokaPatternDisplay::kStepCount / 8>
    ZokaPatternDisplay::kPicture = makePicture();

ZokaPatternDisplay::ZokaPatternDisplay(QWidget* parent) : vxLowLevelDraw(parent)
{
    // The timer repeats until stopped and is deleted by Qt with this widget, its parent.
    m_animationTimer = new QTimer(this);
    connect(m_animationTimer, &QTimer::timeout, this, &ZokaPatternDisplay::animate);
}

ZokaPatternDisplay::~ZokaPatternDisplay() = default;

bool ZokaPatternDisplay::pictureBit(int lane, int step)
{
    const int k = lane * kStepCount + step;
    return (kPicture[static_cast<std::size_t>(k / 8)] >> (k % 8)) & 1;
}

void ZokaPatternDisplay::requestRepaint()
{
    scheduleRepaint();
    // A widget whose buffer is already dirty is not queued again by the
    // toolkit; the display's own animation must still be drawn.
    if (isVisible())
        addPending(this);
}

void ZokaPatternDisplay::resetBuffer()
{
    // At least one pixel each way, since a pixmap of zero size is null and cannot be painted on.
    // The data is not marked dirty here, so the caller must do that to get the cells redrawn.
    m_buffer = std::make_unique<QPixmap>(std::max(1, width()), std::max(1, height()));
    m_buffer->fill(Qt::transparent);
}

bool ZokaPatternDisplay::animationRunning() const
{
    return m_animationTimer->isActive();
}

int ZokaPatternDisplay::animationInterval() const
{
    return m_animationTimer->interval();
}

double ZokaPatternDisplay::cellWidthSpan() const
{
    return m_width - m_marginLeft - m_marginRight;
}

double ZokaPatternDisplay::laneHeight() const
{
    return static_cast<double>(m_height - m_marginBottom - m_marginTop) / m_laneCount;
}

QPoint ZokaPatternDisplay::cellOrigin(int lane, double step) const
{
    // At a width of 213 the span is 213 - 1 - 4 = 208, so step 3 starts at x = 1 + 39 = 40, and
    // step 3.5 at 1 + 45 = 46.
    return QPoint(m_marginLeft + static_cast<int>(std::trunc(step * cellWidthSpan() / kStepCount)),
                  m_marginTop + static_cast<int>(std::trunc(lane * laneHeight())));
}

// The cells are drawn over the background; the layers are not.
void ZokaPatternDisplay::paintContents(QPainter*) {}

bool ZokaPatternDisplay::paintLayers(QPaintEvent* event)
{
    // The base layers go first so that the cells land on top of them.
    ChildPainter::paintLayers(event);
    QPainter painter(this);
    paintDisplay(painter);
    return false;
}

void ZokaPatternDisplay::drawCell(QPainter& painter, QPoint at, int column, int row)
{
    painter.drawImage(at, m_cellImage, QRect(column * kCellSize, row * kCellSize, kCellSize, kCellSize));
}

void ZokaPatternDisplay::clearBuffer()
{
    if (m_buffer)
        m_buffer->fill(Qt::transparent);
}

void ZokaPatternDisplay::paintDisplay(QPainter& painter)
{
    // Cleared even when the paint gives up below; animate reads it to tell whether a step change
    // is still waiting.
    m_stepDirty = false;
    // Rendered once and kept; a null result is tried again at the next paint.
    if (m_cellImage.isNull())
        m_cellImage = layer(1).renderImage(0);
    if (m_cellImage.isNull() || !m_buffer || !m_patternModel)
        return;
    m_width = width();
    m_height = height();
    // Lane 0's grid step serves as the unit for all lanes. The negated test also turns away NaN,
    // and no division by zero can follow.
    const float stepLength = m_patternModel->getLaneInfo(0).gridStep;
    if (!(stepLength > 0.0f))
        return;
    // The model may have fewer lanes than the display; the cap also keeps the m_cellLevel index in
    // range.
    const int lanes = std::min(m_patternModel->getLaneCount(), m_laneCount);

    if (!m_pictureActive && !m_pictureStart && !m_animationTick) {
        if (m_dataDirty) {
            m_dataDirty = false;
            clearBuffer();
            // Lives only in this block, so painting on the buffer has ended before the buffer
            // itself is drawn.
            QPainter into(m_buffer.get());
            for (int l = 0; l < lanes; ++l) {
                const int count = std::clamp(m_patternModel->getEventCount(l), 0, kStepCount);
                for (int e = 0; e < count; ++e) {
                    const PatternCell cell = m_patternModel->getEvent(l, e);
                    // Start in steps, possibly fractional: the cell is drawn at its exact place,
                    // but its glow belongs to the whole step below, so 3.5 uses level 3.
                    const float s = cell.start / stepLength;
                    if (!(s >= 0.0f && s < kStepCount))
                        continue;
                    if (stepOn(cell)) {
                        drawCell(into, cellOrigin(l, s), kStepColumn, levelRow(stepValue(cell)));
                        m_cellLevel[static_cast<std::size_t>(l * kStepCount + static_cast<int>(s))] = 0;
                    } else {
                        drawCell(into, cellOrigin(l, s), kStepColumn, kEmptyRow);
                    }
                }
                // Steps for which the model has no event are shown as empty.
                for (int e = count; e < kStepCount; ++e)
                    drawCell(into, cellOrigin(l, e), kStepColumn, kEmptyRow);
            }
        }
        painter.drawPixmap(0, 0, *m_buffer);

        bool playing = false;
        for (int l = 0; l < lanes; ++l) {
            const PatternCell marker = m_patternModel->getPlayMarker(l);
            // Rounds to the nearest step: 3.6 becomes 4.
            const float position = std::trunc(marker.start / stepLength + 0.5f);
            // A stopped sequencer's marker lies before the pattern.
            if (!(position >= 0.0f))
                continue;
            playing = true;
            // A marker that rounds to 16 lights nothing, but still counts as playing and keeps the
            // timer going.
            if (position >= kStepCount)
                continue;
            // The loop at the end lowers this level in the same paint: 7 is first drawn as 6 and
            // is gone at the next, while 4 is drawn as 3, 2, 1.
            int& level = m_cellLevel[static_cast<std::size_t>(l * kStepCount + static_cast<int>(position))];
            if (stepOn(marker))
                level = kGlowOverSetStep;
            else
                level = (m_patternModel->getLaneInfo(l).active & 1) ? kGlowActiveLane : kGlowSilentLane;
        }
        if (playing) {
            m_animationTimer->start(kPlayTickMs);
        } else {
            m_animationTimer->stop();
            m_cellLevel.fill(0);
        }
    }

    // The buffer stays empty for the whole picture, so the pattern does not show behind it.
    if (m_pictureStart)
        clearBuffer();
    if (m_animationTick || m_pictureStart || m_pictureActive)
        painter.drawPixmap(0, 0, *m_buffer);

    if (m_pictureStart) {
        for (int l = 0; l < kLaneCount; ++l) {
            for (int s = 0; s < kStepCount; ++s) {
                const bool on = pictureBit(l, s);
                m_cellLevel[static_cast<std::size_t>(l * kStepCount + s)] = on ? kPictureGlow : 0;
                // Lit cells can share kEmptyRow because it equals kPictureGlow, the glow frame for
                // level 4.
                drawCell(painter, cellOrigin(l, s), on ? kGlowColumn : kStepColumn, kEmptyRow);
            }
        }
        m_pictureActive = true;
        m_pictureCounter = kPictureHold;
        m_animationTimer->start(kFadeTickMs);
        m_pictureStart = false;
        return;
    }

    bool glowing = false;
    for (int l = 0; l < m_laneCount; ++l) {
        for (int s = 0; s < kStepCount; ++s) {
            int& level = m_cellLevel[static_cast<std::size_t>(l * kStepCount + s)];
            if (level > 0) {
                glowing = true;
                if (m_pictureActive) {
                    // The picture has 40 lit cells, so 1500 counts last 37 full paints, about 1.5
                    // seconds at 40 ms; from the 38th on, levels may drop at random.
                    --m_pictureCounter;
                    if (m_pictureCounter < 0
                        && platform::random15() * (1.0 / platform::kRandomMax) > kPictureFadeChance)
                        --level;
                    drawCell(painter, cellOrigin(l, s), kGlowColumn, level);
                } else {
                    // The lane test comes first so that the model is not asked for a lane it
                    // lacks.
                    if (level == kGlowPlayedStep && l < lanes && stepOn(m_patternModel->getEvent(l, s)))
                        level = 0;
                    else
                        --level;
                    if (level > 0)
                        drawCell(painter, cellOrigin(l, s), kGlowColumn, level);
                }
            } else if (m_pictureActive) {
                drawCell(painter, cellOrigin(l, s), kStepColumn, kEmptyRow);
            }
        }
    }
    // The first interval after a play position is kPlayTickMs; once ticking, the fade goes on at
    // the faster rate.
    if (glowing && m_animationTick)
        m_animationTimer->start(kFadeTickMs);
    // Reached when no level was above 0 in this paint, so the frame shows only empty cells. The
    // next animate call leaves picture mode.
    if (!glowing && m_pictureActive) {
        clearBuffer();
        m_pictureDone = true;
    }
}

void ZokaPatternDisplay::animate()
{
    if (!m_pictureDone) {
        // With a step change still unpainted the tick is not set, so the paint can read the play
        // markers instead of only fading.
        if (!m_stepDirty)
            m_animationTick = true;
        requestRepaint();
        return;
    }
    m_pictureDone = false;
    // The picture emptied the buffer, so the pattern has to be drawn into it again.
    m_dataDirty = true;
    m_stepDirty = true;
    m_pictureStart = false;
    m_pictureActive = false;
    m_animationTick = false;
    requestRepaint();
    m_animationTimer->stop();
}

void ZokaPatternDisplay::restartExtendedAnimation()
{
    m_dataDirty = true;
    m_stepDirty = true;
    // Only a request: the next paint that has a buffer and a model lays out the picture and starts
    // the timer.
    m_pictureStart = true;
    m_pictureActive = false;
    m_animationTick = false;
    requestRepaint();
}

void ZokaPatternDisplay::mousePressEvent(QMouseEvent* event)
{
    vxLowLevelDraw::mousePressEvent(event);
    if (!m_patternModel)
        return;
    // The geometry of the last paint, or of the widget when none came yet.
    const int w = m_width > 0 ? m_width : width();
    const int h = m_height > 0 ? m_height : height();
    const float span = static_cast<float>(w - m_marginLeft - m_marginRight);
    const double laneSpan = static_cast<double>(h - m_marginBottom - m_marginTop) / m_laneCount;
    if (!(span > 0.0f) || !(laneSpan > 0.0))
        return;
    const float x = std::round(static_cast<float>(event->localPos().x()));
    const double y = std::round(event->localPos().y());
    // The inverse of cellOrigin: with a span of 208, x = 40 gives 39 * 16 / 208 = 3. Truncation
    // goes towards zero, so a press just left of the margin still hits step 0.
    const float s = std::trunc((x - m_marginLeft) * 16.0f / span);
    const double l = std::trunc((y - 1.0 - m_marginTop) / laneSpan);
    if (!(s >= 0.0f && s < kStepCount) || !(l >= 0.0 && l < m_laneCount))
        return;
    const int step = static_cast<int>(s);
    const int lane = static_cast<int>(l);
    const PatternCell cell = m_patternModel->getEvent(lane, step);
    // The right button switches the step on or off and leaves its value alone.
    if (event->buttons() & Qt::RightButton) {
        m_patternModel->setEventEnabled(lane, step, 1, stepOn(cell) ? 0 : 1);
    } else if (stepOn(cell)) {
        const float v = stepValue(cell);
        // Repeated clicks go 1, 0.667, 0.333, then off. The value returns to 1 as the step goes
        // off.
        if (v >= kLowestLevelAbove) {
            m_patternModel->setEventValue(lane, step, 0, v - kLevelStep);
        } else {
            m_patternModel->setEventValue(lane, step, 0, 1.0f);
            m_patternModel->setEventEnabled(lane, step, 1, 0);
        }
    } else {
        m_patternModel->setEventEnabled(lane, step, 1, 1);
        m_patternModel->setEventValue(lane, step, 0, 1.0f);
    }
    // Sent only after an edit; the presses turned away above return earlier. Nothing is marked
    // dirty here, so the redraw relies on setDataDirty being called.
    emit stateChanged();
}
