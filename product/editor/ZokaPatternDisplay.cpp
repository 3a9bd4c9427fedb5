#include "product/editor/ZokaPatternDisplay.h"

#include "engine/drum/PatternModel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

const std::array<std::uint8_t, ZokaPatternDisplay::kLaneCount * ZokaPatternDisplay::kStepCount / 8>
    ZokaPatternDisplay::kPicture = {};

ZokaPatternDisplay::ZokaPatternDisplay(QWidget* parent) : vxLowLevelDraw(parent)
{
    m_animationTimer = new QTimer(this);
    connect(m_animationTimer, &QTimer::timeout, this, &ZokaPatternDisplay::animate);
}

ZokaPatternDisplay::~ZokaPatternDisplay() = default;

void ZokaPatternDisplay::resetBuffer()
{
    m_buffer = std::make_unique<QPixmap>(qMax(1, width()), qMax(1, height()));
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

QPoint ZokaPatternDisplay::cellOrigin(int lane, double step) const
{
    return QPoint(m_marginLeft + static_cast<int>(step * cellWidthSpan() / kStepCount),
                  m_marginTop + static_cast<int>(lane * laneHeight()));
}

double ZokaPatternDisplay::cellWidthSpan() const
{
    return m_width - m_marginLeft - m_marginRight;
}

double ZokaPatternDisplay::laneHeight() const
{
    return static_cast<double>(m_height - m_marginBottom - m_marginTop) / m_laneCount;
}

void ZokaPatternDisplay::paintContents(QPainter*) {}

bool ZokaPatternDisplay::paintLayers(QPaintEvent*)
{
    return true;
}

void ZokaPatternDisplay::animate() {}

void ZokaPatternDisplay::restartExtendedAnimation()
{
    m_dataDirty = true;
    m_stepDirty = true;
    m_pictureStart = true;
    m_pictureActive = false;
    m_animationTick = false;
    update();
}

void ZokaPatternDisplay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void ZokaPatternDisplay::paintDisplay(QPainter&) {}

void ZokaPatternDisplay::drawCell(QPainter& painter, int x, int y, int column, int row)
{
    painter.drawImage(QPoint(x, y), m_cellImage, QRect(column * kCellSize, row * kCellSize, kCellSize, kCellSize));
}

void ZokaPatternDisplay::clearBuffer()
{
    if (m_buffer)
        m_buffer->fill(Qt::transparent);
}
