#pragma once
// Linear value display and its draggable form. The meter shows a value along
// a horizontal or vertical track by moving, stretching, clipping or
// animating a handle layer, with an optional marker for a modulated value
// and a morph bar. The fader adds dragging, the wheel and Alt-click; like
// every value control it emits changes and shows only what setValue
// brings back. GUI thread only.
#include "gui/vxFrame.h"

#include <QPoint>

#include <optional>

class vxMeter : public vxFrame
{
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ zeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ defaultValue WRITE setDefaultValue)
    Q_PROPERTY(double minWidth READ minWidth WRITE setMinWidth)
    Q_PROPERTY(FaderMode faderMode READ faderMode WRITE setFaderMode)
    Q_PROPERTY(int coronaLayer READ coronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int handleLayer READ handleLayer WRITE setHandleLayer)
    Q_PROPERTY(int beginHandleOffset READ beginHandleOffset WRITE setBeginHandleOffset)
    Q_PROPERTY(int endHandleOffset READ endHandleOffset WRITE setEndHandleOffset)
    Q_PROPERTY(bool horizontal READ horizontal WRITE setHorizontal)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted)
    Q_PROPERTY(bool invMouseWheel READ invMouseWheel WRITE setInvMouseWheel)
    Q_PROPERTY(bool enableOffsetCorona READ enableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ offsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(double morphLength READ morphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ showMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ morphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ morphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ morphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(double valueOffset READ valueOffset WRITE setValueOffset)

public:
    enum FaderMode { MoveFader = 0, ResizeFader = 1, ClipFader = 2, ClipFaderRelative = 3, AnimatedFader = 4 };
    Q_ENUM(FaderMode)
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(OffsetCoronaType)

    explicit vxMeter(QWidget* parent = nullptr, const char* name = nullptr);
    ~vxMeter() override;

    double value() const { return m_value; }
    double zeroValue() const { return m_zeroValue; }
    double defaultValue() const { return m_defaultValue; }
    double minWidth() const { return m_minWidth; }
    FaderMode faderMode() const { return static_cast<FaderMode>(m_faderMode); }
    int coronaLayer() const { return m_coronaLayer; }
    int handleLayer() const { return m_handleLayer; }
    int beginHandleOffset() const { return m_beginHandleOffset; }
    int endHandleOffset() const { return m_endHandleOffset; }
    bool horizontal() const { return m_horizontal; }
    bool inverted() const { return m_inverted; }
    bool invMouseWheel() const { return m_invMouseWheel; }
    bool enableOffsetCorona() const { return m_enableOffsetCorona; }
    OffsetCoronaType offsetCoronaType() const { return static_cast<OffsetCoronaType>(m_offsetCoronaType); }
    double morphLength() const { return m_morphLength; }
    bool showMorph() const { return m_showMorph; }
    QPoint morphOffset() const { return m_morphOffset; }
    int morphEnableLayer() const { return m_morphEnableLayer; }
    int morphDisableLayer() const { return m_morphDisableLayer; }
    double valueOffset() const { return m_valueOffset; }

    void paintContents(QPainter* painter) override;
    virtual void paintHandle(QPainter* painter);
    virtual void paintValueLayers(QPainter* painter);
    virtual void paintOffsetCorona(QPainter* painter);
    virtual int handlePosition();

    // The track along the value: the widget's width or height, and that
    // length less both handle offsets.
    int trackLength() const;
    int usableTrack() const;
    double displayValue() const { return m_inverted ? 1.0 - m_value : m_value; }

signals:
    void changeMorphLength(double value);
    void unassignMorph();

public slots:
    void setValue(double val) override;
    void setZeroValue(double val);
    void setDefaultValue(double defVal);
    void setFaderMode(FaderMode mode);
    void setHandleLayer(int layer);
    void setCoronaLayer(int layer);
    void setEnableOffsetCorona(bool enable);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setBeginHandleOffset(int offset);
    void setEndHandleOffset(int offset);
    void setHorizontal(bool horz);
    void setInverted(bool inverted);
    void setInvMouseWheel(bool invMouseWheel);
    void setMorphLength(double value);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setMinWidth(double width);
    void setValueOffset(double off);

protected:
    // A layer number 1..8 whose layer can be drawn: intensity above 0 and
    // frames or a text. Null otherwise.
    RenderData* drawableLayer(int number);

    int m_faderMode = MoveFader;
    double m_value = 0.0;
    double m_zeroValue = 0.0;
    double m_defaultValue = 0.5;
    double m_valueOffset = 0.0;
    bool m_horizontal = false;
    bool m_enableOffsetCorona = false;
    int m_offsetCoronaType = Relative;
    int m_coronaLayer = -1;
    int m_handleLayer = 1;
    int m_beginHandleOffset = 0;
    int m_endHandleOffset = 0;
    bool m_inverted = false;
    bool m_invMouseWheel = false;
    bool m_showMorph = false;
    double m_morphLength = 0.0;
    int m_morphEnableLayer = 0;
    int m_morphDisableLayer = 0;
    QPoint m_morphOffset{0, 0};
    double m_minWidth = 0.0;
};

class vxFader : public vxMeter
{
    Q_OBJECT
public:
    explicit vxFader(QWidget* parent = nullptr, const char* name = nullptr);
    ~vxFader() override;

    bool isDragging() const { return m_dragging; }
    // The value at a pointer position; none when the handle offsets leave
    // no track to divide by.
    std::optional<double> valueAt(QPoint point) const;

signals:
    void displayValueRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    enum DragMode { kDragValue = 1, kDragValueWithMorph = 2, kDragMorph = 3 };

    int dragModeFor(Qt::KeyboardModifiers modifiers) const;
    double draggedValue() const;
    void setValueByUser(double x);
    void moveTo(QMouseEvent* event);

    int m_wheelStreak = 0;
    bool m_dragging = false;
    // An Alt-click's gesture, closed at the release.
    bool m_altGesture = false;
    QPoint m_pressPoint{0, 0};
    double m_lastPointerValue = 0.0;
    int m_dragMode = kDragValue;
};
