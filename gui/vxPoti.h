#pragma once
// The rotary knob: a frame whose layers draw a dial (film strip or a pointer
// on a circle), value arcs for a modulation offset and a morph range, and
// texts with the value filled in. Turned by circular or vertical dragging
// and the wheel; Alt-click sets the default, Shift-drag the morph length.
// The knob shows only what setValue brings: user gestures emit and wait for
// the parameter's echo. GUI thread only.
#include "gui/vxFrame.h"

#include <QPoint>
#include <QPointF>

#include <optional>

class QImage;

class vxPoti : public vxFrame
{
    Q_OBJECT
    Q_PROPERTY(KnobMode knobMode READ knobMode WRITE setKnobMode)
    Q_PROPERTY(int minAngle READ minAngle WRITE setMinAngle)
    Q_PROPERTY(int maxAngle READ maxAngle WRITE setMaxAngle)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ zeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(double resolution READ resolution WRITE setResolution)
    Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool continuousDial READ continuousDial WRITE setcontinuousDial)
    Q_PROPERTY(int continuousDialSteps READ continuousDialSteps WRITE setcontinuousDialSteps)
    Q_PROPERTY(ReleaseMode releaseMode READ releaseMode WRITE setReleaseMode)
    Q_PROPERTY(double morphLength READ morphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ showMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ morphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ morphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ morphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(int coronaLayer READ coronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int coronaBackgroundLayer READ coronaBackgroundLayer WRITE setCoronaBackgroundLayer)
    Q_PROPERTY(bool enableOffsetCorona READ enableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ offsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(QPoint knobOffset READ knobOffset WRITE setKnobOffset)
    Q_PROPERTY(int knobRadius READ knobRadius WRITE setKnobRadius)
    Q_PROPERTY(double valueOffset READ valueOffset WRITE setValueOffset)
    Q_PROPERTY(int cautionLayer READ cautionLayer WRITE setCautionLayer)
    Q_PROPERTY(int caution READ caution WRITE setCaution)

public:
    enum KnobMode { Circular = 0, RelativeCircular = 1, UpDown = 2, Default = 3 };
    Q_ENUM(KnobMode)
    enum ReleaseMode { doNothing = 0, snapToDefault = 1 };
    Q_ENUM(ReleaseMode)
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(OffsetCoronaType)

    explicit vxPoti(QWidget* parent = nullptr, const char* name = nullptr);
    ~vxPoti() override;

    KnobMode knobMode() const { return static_cast<KnobMode>(m_knobMode); }
    ReleaseMode releaseMode() const { return static_cast<ReleaseMode>(m_releaseMode); }
    int minAngle() const { return m_minAngle; }
    int maxAngle() const { return m_maxAngle; }
    double value() const { return m_value; }
    double zeroValue() const { return m_zeroValue; }
    double defaultValue() const { return m_defaultValue; }
    double resolution() const { return m_resolution; }
    double minWidth() const { return m_minWidth; }
    bool inverted() const { return m_inverted; }
    bool continuousDial() const { return m_continuousDial; }
    int continuousDialSteps() const { return m_continuousDialSteps; }
    double morphLength() const { return m_morphLength; }
    bool showMorph() const { return m_showMorph; }
    QPoint morphOffset() const { return m_morphOffset; }
    int morphEnableLayer() const { return m_morphEnableLayer; }
    int morphDisableLayer() const { return m_morphDisableLayer; }
    int coronaLayer() const { return m_coronaLayer; }
    int coronaBackgroundLayer() const { return m_coronaBackgroundLayer; }
    bool enableOffsetCorona() const { return m_enableOffsetCorona; }
    OffsetCoronaType offsetCoronaType() const { return static_cast<OffsetCoronaType>(m_offsetCoronaType); }
    QPoint knobOffset() const { return m_knobOffset; }
    int knobRadius() const { return m_knobRadius; }
    double valueOffset() const { return m_valueOffset; }
    int cautionLayer() const { return m_cautionLayer; }
    int caution() const { return m_caution; }
    bool isDragging() const { return m_dragging; }

    void setCautionLayer(int layer);
    void setCaution(int caution);

    // Emits a user change of the value (or of the morph length) by the
    // current drag mode.
    virtual void setValueByUser(double x);
    virtual void emitValueChangedBy(double by);

    // The angle of a point around the widget centre, clockwise from straight
    // down, in (0, 2pi]; none for a widget without size or a point on the
    // centre, where no direction can be told.
    std::optional<double> pointAngle(QPointF point) const;
    // The angle of a value on the sweep, in [0, 2pi).
    double valueAngle(double x) const;
    // The text of a layer with the value filled in, as it is drawn.
    QString layerText(int index);

    void paintContents(QPainter* painter) override;
    bool paintLayers(QPaintEvent* event) override;

signals:
    void changeMorphLength(double value);
    void unassignMorph();
    void displayValueRequested();
    void valueChangedBy(double, double by);

public slots:
    void setKnobMode(KnobMode mode);
    void setReleaseMode(ReleaseMode mode);
    void setMinAngle(int angle);
    void setMaxAngle(int angle);
    void setMorphLength(double value);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setKnobOffset(QPoint offset);
    void setKnobRadius(int r);
    void setInverted(bool inv);
    void setcontinuousDial(bool continuousDial);
    void setcontinuousDialSteps(int continuousDialSteps);
    void setMinWidth(double width);
    void setValue(double value) override;
    void setPosition(int pos) override;
    void setCoronaLayer(int layer);
    void setCoronaBackgroundLayer(int layer);
    void setEnableOffsetCorona(bool enable);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setValueOffset(double off);
    void setZeroValue(double value);
    void setDefaultValue(double value);
    void setResolution(double value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    enum DragMode { kDragValue = 1, kDragValueWithMorph = 2, kDragMorph = 3 };

    static int normaliseAngle(int angle);
    int dragModeFor(Qt::KeyboardModifiers modifiers) const;
    // The value the current drag mode moves: the value, or the morph end.
    double draggedValue() const;
    // Start and end of the sweep in radians; the end is past the start.
    double sweepStart() const;
    double sweepEnd() const;
    // Frame 0 of a layer with its effects, cleared outside the sector from
    // the angle of s to that of e around the frame's centre moved by
    // centreOffset, drawn at its pixmap offset.
    void drawSector(QPainter* painter, int index, double s, double e, QPoint centreOffset);
    void drawValueLayer(QPainter* painter, int index, double v);
    static bool hasFrames(const RenderData& layer);

    double m_value = 0.5;
    int m_knobMode = Default;
    int m_releaseMode = doNothing;
    int m_minAngle = 30;
    int m_maxAngle = 330;
    int m_continuousDialSteps = -1;
    bool m_continuousDial = false;
    bool m_inverted = false;
    bool m_dragging = false;
    bool m_showMorph = false;
    int m_morphEnableLayer = 0;
    int m_morphDisableLayer = 0;
    double m_morphLength = 0.0;
    QPoint m_morphOffset{0, 0};
    QPoint m_knobOffset{0, 0};
    int m_knobRadius = 0;
    int m_wheelStreak = 0;
    int m_anchorY = -1;
    int m_anchorX = -1;
    double m_anchorValue = 0.0;
    double m_valueOffset = 0.0;
    double m_zeroValue = 0.0;
    double m_defaultValue = 0.5;
    double m_resolution = static_cast<double>(0.005f);
    double m_minWidth = 0.02;
    int m_caution = 0;
    int m_cautionLayer = -1;
    int m_coronaLayer = -1;
    int m_coronaBackgroundLayer = -1;
    bool m_enableOffsetCorona = false;
    int m_offsetCoronaType = Relative;
    int m_dragMode = kDragValue;
};
