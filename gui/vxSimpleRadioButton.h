#pragma once
// A one-of-n switch: the first layer's film strip is divided into n equal
// positions along a line, and a click, a drag or the wheel selects one,
// reported as a value k / (n - 1) and shown at once. GUI thread only.
#include "gui/vxFrame.h"

class vxSimpleRadioButton : public vxFrame
{
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(bool horizontal READ horizontal WRITE setHorizontal)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)

public:
    explicit vxSimpleRadioButton(QWidget* parent = nullptr);

    // The shown position over 0..1; 0.5 while the strip has fewer than two
    // frames.
    double value() const;
    bool horizontal() const { return m_horizontal; }
    bool inverted() const { return m_inverted; }
    void setHorizontal(bool on) { m_horizontal = on; }
    void setInverted(bool on) { m_inverted = on; }
    // The strip's frames (a stand-in image counts one).
    int frameCount() const;

signals:
    void mouseReleased();

public slots:
    void setValue(double value) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void selectAt(QPointF point);
    // Emits the choice of position k and shows it.
    void choose(int k);

    bool m_horizontal = true;
    bool m_pressed = false;
    bool m_inverted = false;
};
