/*
 * Relays mouse and drag events as signals, and draws a grid whose cells each cut their own area
 * out of one frame of a tall strip image. The setters for geometry and bitmap store a number and
 * clear m_prepared; the next paint fetches the strip through prepare() and keeps it until the flag
 * is cleared again. Painting goes from the inherited layers to the border to the cells. Receivers
 * of the event signals need direct connections, as the event pointer is good only during the call.
 */
#include "gui/vxCellAnimation.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

// ---- vxDragDropFrame ----

vxDragDropFrame::vxDragDropFrame(QWidget* parent) : vxFrame(parent) {}

void vxDragDropFrame::mousePressEvent(QMouseEvent* event)
{
    emit mousePressed(event);
}

void vxDragDropFrame::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->localPos();
    emit mouseMoved(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y())));
    emit mouseMoved(event);
}

void vxDragDropFrame::dragEnterEvent(QDragEnterEvent* event)
{
    emit dataEntered(event);
}

void vxDragDropFrame::dragMoveEvent(QDragMoveEvent* event)
{
    emit dataMoved(event);
}

void vxDragDropFrame::dragLeaveEvent(QDragLeaveEvent* event)
{
    emit dataLeft(event);
}

void vxDragDropFrame::dropEvent(QDropEvent* event)
{
    emit dataDropped(event);
}

// ---- vxLowLevelDraw ----

vxLowLevelDraw::vxLowLevelDraw(QWidget* parent) : vxDragDropFrame(parent) {}

// ---- vxCellAnimation ----

vxCellAnimation::vxCellAnimation(QWidget* parent) : vxLowLevelDraw(parent) {}

vxCellAnimation::~vxCellAnimation()
{
    m_image = QImage();
}

void vxCellAnimation::setNumRows(int r)
{
    m_numRows = r;
    m_prepared = false;
}

void vxCellAnimation::setNumColumns(int c)
{
    m_numColumns = c;
    m_prepared = false;
}

void vxCellAnimation::setBorderHor(int b)
{
    m_borderHor = b;
    m_prepared = false;
}

void vxCellAnimation::setBorderVer(int b)
{
    m_borderVer = b;
    m_prepared = false;
}

void vxCellAnimation::setBitmapIndex(int b)
{
    m_bitmapIndex = b;
    m_prepared = false;
}

void vxCellAnimation::setCellFrames(std::vector<int> frames)
{
    m_cellFrames = std::move(frames);
    scheduleRepaint();
}

// A null pointer or a count of 0 or less becomes an empty list, which shows frame 0 in the whole
// grid.
void vxCellAnimation::setCellFrames(const int* frames, int count)
{
    if (!frames || count <= 0)
        setCellFrames(std::vector<int>());
    else
        setCellFrames(std::vector<int>(frames, frames + count));
}

int vxCellAnimation::cellWidth() const
{
    if (m_numColumns <= 0)
        return 0;
    // Rounding can make the grid wider than its space: width 100, border 5 and 4 columns give 90 /
    // 4 = 22.5, so 23 per cell and 92 in all, 2 pixels into the right border.
    return static_cast<int>(std::floor((width() - 2.0 * m_borderHor) / m_numColumns + 0.5));
}

int vxCellAnimation::cellHeight() const
{
    if (m_numRows <= 0)
        return 0;
    return static_cast<int>(std::floor((height() - 2.0 * m_borderVer) / m_numRows + 0.5));
}

QRect vxCellAnimation::cellRect(int row, int column) const
{
    if (m_numRows <= 0 || m_numColumns <= 0 || height() <= 0 || row < 0 || row >= m_numRows || column < 0
        || column >= m_numColumns)
        return QRect();
    const int w = cellWidth();
    const int h = cellHeight();
    const int x = m_borderHor + column * w;
    const int y = m_borderVer + row * h;
    return QRect(x, y, w, h);
}

void vxCellAnimation::paintContents(QPainter*) {}

// A failure leaves m_prepared false, so the next paint tries again.
bool vxCellAnimation::prepare()
{
    if (m_prepared)
        return true;
    if (m_bitmapIndex < 0 || m_bitmapIndex >= kLayerCount)
        return false;
    m_image = layer(m_bitmapIndex).renderImage(0);
    if (m_image.isNull())
        return false;
    m_imageWidth = m_image.width();
    m_imageHeight = m_image.height();
    m_prepared = true;
    return true;
}

bool vxCellAnimation::paintLayers(QPaintEvent* event)
{
    ChildPainter::paintLayers(event);
    const int W = width();
    const int H = height();
    // A grid without cells or height has nothing to show.
    if (m_numRows <= 0 || m_numColumns <= 0 || H <= 0 || W <= 0)
        return false;
    if (!prepare())
        return false;
    QPainter painter(this);
    // A strip 450 high over a widget 100 high holds 4 whole frames, so the last is 3. A strip
    // lower than the widget gives -1: no entry passes the test below and the cells fall back to
    // frame 0.
    const int lastFrame = m_imageHeight / H - 1;

    if (m_borderVer > 0) {
        const QRect top(0, 0, W, m_borderVer);
        const QRect bottom(0, H - m_borderVer, W, m_borderVer);
        painter.drawImage(top, m_image, top);
        painter.drawImage(bottom, m_image, bottom);
    }
    if (m_borderHor > 0) {
        const QRect left(0, 0, m_borderHor, H);
        const QRect right(W - m_borderHor, 0, m_borderHor, H);
        painter.drawImage(left, m_image, left);
        painter.drawImage(right, m_image, right);
    }

    std::size_t next = 0;
    for (int row = 0; row < m_numRows; ++row) {
        for (int column = 0; column < m_numColumns; ++column) {
            int frame = 0;
            // With 4 frames, the list 2, 9, 1 gives frame 2 to the first cell; the 9 moves next to
            // the end, so the 1 is not reached.
            if (next < m_cellFrames.size()) {
                // An entry outside the strip ends the list.
                if (m_cellFrames[next] >= 0 && m_cellFrames[next] <= lastFrame)
                    frame = m_cellFrames[next++];
                else
                    next = m_cellFrames.size();
            }
            QRect cell = cellRect(row, column);
            const int bottom = std::min(cell.y() + cell.height(), m_imageHeight - m_borderVer);
            cell.setHeight(bottom - cell.y());
            // The cell's entry is already taken here, so skipping a cell doesn't shift the frames
            // of those after it.
            if (cell.width() <= 0 || cell.height() <= 0)
                continue;
            // The source lies frame * H lower: for frame 2 and H = 100, a cell at y = 5 reads from
            // 205.
            painter.drawImage(cell, m_image, cell.translated(0, frame * H));
        }
    }
    return false;
}

void vxCellAnimation::mousePressEvent(QMouseEvent* event)
{
    emit mousePressed(event);
    // QWidget's handler ignores the event, so a left press is accepted again below; other buttons
    // stay ignored and go on to the parent. Calling vxDragDropFrame's handler instead would emit
    // mousePressed twice.
    QWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        event->accept();
    }
}

void vxCellAnimation::mouseReleaseEvent(QMouseEvent* event)
{
    emit mouseReleased(event);
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit clicked();
        event->accept();
    }
}

void vxCellAnimation::mouseMoveEvent(QMouseEvent* event)
{
    // Bypasses vxDragDropFrame, so the grid emits no mouseMoved.
    QWidget::mouseMoveEvent(event);
}
