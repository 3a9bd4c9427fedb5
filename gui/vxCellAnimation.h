#pragma once
// Frames for widgets that handle the mouse and drag-and-drop themselves or
// do their own drawing, and a grid of cells each showing its own area of
// one frame of a vertical film strip. GUI thread only.
#include "gui/vxFrame.h"

#include <QImage>

#include <vector>

class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;

// Turns drag-and-drop and mouse events into signals carrying the event; the
// receivers accept or refuse drags through it.
class vxDragDropFrame : public vxFrame
{
    Q_OBJECT

public:
    explicit vxDragDropFrame(QWidget* parent = nullptr);

signals:
    void dataDropped(QDropEvent* event);
    void dataMoved(QDragMoveEvent* event);
    void dataLeft(QDragLeaveEvent* event);
    void dataEntered(QDragEnterEvent* event);
    void mouseMoved(int x, int y);
    void mouseMoved(QMouseEvent* ev);
    void mousePressed(QMouseEvent* event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// Marks widgets that do their own drawing.
class vxLowLevelDraw : public vxDragDropFrame
{
    Q_OBJECT

public:
    explicit vxLowLevelDraw(QWidget* parent = nullptr);
};

// A grid of numRows by numColumns cells inside a border. The strip (frame 0
// of layer bitmapIndex) holds frames of the widget's height stacked from
// the top; frame 0 also gives the border. Each cell shows its own area of
// the frame its owner names for it.
class vxCellAnimation : public vxLowLevelDraw
{
    Q_OBJECT
    Q_PROPERTY(int numRows READ numRows WRITE setNumRows)
    Q_PROPERTY(int numColumns READ numColumns WRITE setNumColumns)
    Q_PROPERTY(int borderHor READ borderHor WRITE setBorderHor)
    Q_PROPERTY(int borderVer READ borderVer WRITE setBorderVer)
    Q_PROPERTY(int bitmapIndex READ bitmapIndex WRITE setBitmapIndex)

public:
    explicit vxCellAnimation(QWidget* parent = nullptr);
    ~vxCellAnimation() override;

    int numRows() const { return m_numRows; }
    int numColumns() const { return m_numColumns; }
    int borderHor() const { return m_borderHor; }
    int borderVer() const { return m_borderVer; }
    int bitmapIndex() const { return m_bitmapIndex; }

    // The frame of each cell in row order, and repaints. The list may be
    // shorter than the grid, and an entry outside the strip ends it: the
    // cells after it show frame 0.
    void setCellFrames(std::vector<int> frames);
    void setCellFrames(const int* frames, int count);
    const std::vector<int>& cellFrames() const { return m_cellFrames; }

    // A cell's area in the widget; empty when the grid has no cells.
    QRect cellRect(int row, int column) const;

    void paintContents(QPainter* painter) override;
    bool paintLayers(QPaintEvent* event) override;

signals:
    void mouseReleased(QMouseEvent* e);

public slots:
    void setNumRows(int r);
    void setNumColumns(int c);
    void setBorderHor(int b);
    void setBorderVer(int b);
    void setBitmapIndex(int b);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // The cell width and height, rounded half up; 0 when there are none.
    int cellWidth() const;
    int cellHeight() const;
    bool prepare();

    QImage m_image;
    int m_borderHor = 0;
    int m_borderVer = 0;
    int m_numRows = 1;
    int m_numColumns = 1;
    int m_bitmapIndex = 0;
    bool m_prepared = false;
    std::vector<int> m_cellFrames;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
};
