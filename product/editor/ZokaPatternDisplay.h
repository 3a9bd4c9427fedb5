#pragma once
// The main page's small step display: ten lanes of sixteen 13-pixel cells
// of the current pattern, drawn from one cell image (the second render
// layer). Cells under the play position glow and fade; a click edits a step
// as a pad press does. It also plays a picture of glowing cells (the
// product's name), once for the first main page and on request. It reads
// the sequencer through its pattern model, which the 'pdch' notification
// hands over together with the drawing buffer. GUI thread only.
#include "gui/vxCellAnimation.h"

#include <QImage>
#include <QPixmap>

#include <array>
#include <cstdint>
#include <memory>

class QTimer;

namespace Nox::T8 {
class AbstractPatternDataModel;
} // namespace Nox::T8

class ZokaPatternDisplay : public vxLowLevelDraw
{
    Q_OBJECT

public:
    static constexpr int kCellSize = 13;
    static constexpr int kLaneCount = 10;
    static constexpr int kStepCount = 16;
    static constexpr int kPictureHold = 1500;  // counts: one per glowing cell per tick
    static constexpr int kPlayTickMs = 100;
    static constexpr int kFadeTickMs = 40;
    // One bit per cell, lane-major from bit 0 of byte 0: the product's name
    // in pixel letters on lanes 2 to 6.
    static const std::array<std::uint8_t, kLaneCount * kStepCount / 8> kPicture;
    static bool pictureBit(int lane, int step);

    explicit ZokaPatternDisplay(QWidget* parent = nullptr);
    ~ZokaPatternDisplay() override;

    // The sequencer's pattern model (data id 67); not owned.
    void setPatternModel(Nox::T8::AbstractPatternDataModel* model) { m_patternModel = model; }
    Nox::T8::AbstractPatternDataModel* patternModel() const { return m_patternModel; }
    // A new, transparent drawing buffer of the display's size.
    void resetBuffer();
    bool hasBuffer() const { return m_buffer != nullptr; }

    // The pattern's data (and so the step layer) changed.
    void setDataDirty() { m_dataDirty = true; m_stepDirty = true; }
    // The play position moved.
    void setStepDirty() { m_stepDirty = true; }
    void setAnimationTick(bool on) { m_animationTick = on; }
    bool dataDirty() const { return m_dataDirty; }
    bool stepDirty() const { return m_stepDirty; }
    bool animationTick() const { return m_animationTick; }
    bool pictureActive() const { return m_pictureActive; }
    bool pictureStartRequested() const { return m_pictureStart; }
    bool animationRunning() const;
    int animationInterval() const;
    int cellLevel(int lane, int step) const { return m_cellLevel[lane * kStepCount + step]; }

    // The top-left corner of a cell at the last paint's size; step may be
    // fractional.
    QPoint cellOrigin(int lane, double step) const;
    // Asks the toolkit for a repaint at its next flush.
    void requestRepaint();

    void paintContents(QPainter* painter) override;
    bool paintLayers(QPaintEvent* event) override;

signals:
    void stateChanged();

public slots:
    void animate();
    // Shows the picture again: data and step dirty, picture start
    // requested, then a repaint.
    void restartExtendedAnimation();

protected:
    void mousePressEvent(QMouseEvent* event) override;

    // Every cell drawn goes through here: column and row of the cell image.
    virtual void drawCell(QPainter& painter, QPoint at, int column, int row);

private:
    void paintDisplay(QPainter& painter);
    void clearBuffer();
    double cellWidthSpan() const;
    double laneHeight() const;

    QImage m_cellImage;
    bool m_cellImageTaken = false;
    std::unique_ptr<QPixmap> m_buffer;
    QTimer* m_animationTimer = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_marginLeft = 1;
    int m_marginRight = 4;
    int m_marginTop = 0;
    int m_marginBottom = 2;
    int m_laneCount = kLaneCount;
    Nox::T8::AbstractPatternDataModel* m_patternModel = nullptr;
    bool m_dataDirty = true;
    bool m_stepDirty = true;
    bool m_pictureStart = false;
    bool m_pictureActive = false;
    bool m_animationTick = false;
    std::array<int, kLaneCount * kStepCount> m_cellLevel{};
    int m_pictureCounter = 0;
    bool m_pictureDone = false;
};
