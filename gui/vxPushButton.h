#pragma once
// The toolkit's push buttons, drawn entirely from layers (see
// ChildPainterButton). A button shows a parameter's value as checked (two
// states) or as one of three states, and turns clicks into values; Hold and
// OneShot modes make it a momentary switch. Parameter values never make it
// emit. Every value it emits lies between beginValueChange and
// endValueChange (a Hold press opens the pair, its release closes it), so a
// host sees each click as one whole edit. GUI thread only.
#include "gui/ChildPainterButton.h"

#include <QPoint>
#include <QPushButton>

class vxPushButton : public QPushButton, public ChildPainterButton
{
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(ParamChangeModes paramChangeMode READ paramChangeMode WRITE setParamChangeMode)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(bool useWheel READ useWheel WRITE setUseWheel)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(int animationSpeed READ animationSpeedValue WRITE setAnimationSpeed)
    Q_PROPERTY(bool drawHoverBeforeDown READ drawHoverBeforeDownFlag WRITE setDrawHoverBeforeDown)
    Q_PROPERTY(int triStateLayer READ triStateLayerNumber WRITE setTriStateLayer)
    Q_PROPERTY(QString renderOffData READ renderOffData WRITE setRenderOffDataString)
    Q_PROPERTY(QString renderOnData READ renderOnData WRITE setRenderOnDataString)
    Q_PROPERTY(QString renderDisabledData READ renderDisabledData WRITE setRenderDisabledDataString)
    Q_PROPERTY(QString renderHoverData READ renderHoverData WRITE setRenderHoverDataString)

public:
    enum ParamChangeModes { None = 0, OneShot = 1, Hold = 2 };
    Q_ENUM(ParamChangeModes)

    explicit vxPushButton(QWidget* parent = nullptr);
    ~vxPushButton() override;

    ParamChangeModes paramChangeMode() const { return m_paramChangeMode; }
    double value() const { return isChecked() ? 1.0 : 0.0; }
    // The last value given to setValue.
    double storedValue() const { return m_value; }
    double valueOffset() const { return m_valueOffset; }
    bool offsetCoronaEnabled() const { return m_enableOffsetCorona; }
    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }
    bool useWheel() const { return m_useWheel; }
    bool drawHoverBeforeDownFlag() const { return drawHoverBeforeDown; }
    int triStateLayerNumber() const { return triStateLayer; }

    QString renderOffData() const { return layer(0).toString(); }
    QString renderOnData() const { return onLayer.toString(); }
    QString renderDisabledData() const { return disabledLayer.toString(); }
    QString renderHoverData() const { return hoverLayer.toString(); }
    QString render2Data() const { return layer(1).toString(); }
    QString render3Data() const { return layer(2).toString(); }
    QString render4Data() const { return layer(3).toString(); }
    QString render5Data() const { return layer(4).toString(); }
    QString render6Data() const { return layer(5).toString(); }
    QString render7Data() const { return layer(6).toString(); }
    QString render8Data() const { return layer(7).toString(); }

    void paintContents(QPainter* painter) override;
    bool paintLayers(QPaintEvent* event) override;
    bool isOn() override;

    virtual void refresh();

signals:
    void valueChanged(double value);
    void contextMenuRequested(QPoint pos);
    void enteredPushButton();
    void leftPushButton();
    void dragAndDropEvent(QEvent* e);
    void beginValueChange();
    void endValueChange();

public slots:
    void setRenderOffDataString(QString s) { layer(0).fromString(s, true); }
    void setRenderOnDataString(QString s) { onLayer.fromString(s, true); }
    void setRenderDisabledDataString(QString s) { disabledLayer.fromString(s, true); }
    void setRenderHoverDataString(QString s) { hoverLayer.fromString(s, true); }
    void setRender2DataString(QString s) { layer(1).fromString(s, true); }
    void setRender3DataString(QString s) { layer(2).fromString(s, true); }
    void setRender4DataString(QString s) { layer(3).fromString(s, true); }
    void setRender5DataString(QString s) { layer(4).fromString(s, true); }
    void setRender6DataString(QString s) { layer(5).fromString(s, true); }
    void setRender7DataString(QString s) { layer(6).fromString(s, true); }
    void setRender8DataString(QString s) { layer(7).fromString(s, true); }
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    void setParamChangeMode(ParamChangeModes pcm) { m_paramChangeMode = pcm; }
    void setUseWheel(bool useWheel) { m_useWheel = useWheel; }
    void animationTimerExpired();
    void blinkTimerExpired();
    virtual void setValue(double value);
    void setEnableOffsetCorona(bool enable);
    void setValueOffset(double off);
    void setAnimationSpeed(int speed) { setAnimationSpeedValue(speed); }
    void setDrawHoverBeforeDown(bool on) { setDrawHoverBeforeDownValue(on); }
    void setTriStateLayer(int layerNumber) { setTriStateLayerValue(layerNumber); }

protected slots:
    void buttonToggled(bool checked);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void emitDragAndDrop(QEvent* event) override { emit dragAndDropEvent(event); }

    // Checked and tri-state from an effective value, applied silently.
    void applyEffectiveValue(double effective);
    // valueChanged, bracketed by begin and end unless a Hold press has the
    // bracket open already.
    void emitUserValue(double value);

    ParamChangeModes m_paramChangeMode = None;
    double m_valueOffset = 0.0;
    double m_value = 0.0;
    bool m_enableOffsetCorona = false;
    bool m_pressed = false;
    bool m_holdGesture = false; // a Hold press emitted beginValueChange; its release ends it
    bool m_useWheel = false;
    float m_wheelAccumulator = 0.0f;
};

// A push button whose state index picks the frame its strips show; the
// owner sets the index, a click does not change it.
class vxMultiStateButton : public vxPushButton
{
    Q_OBJECT
    Q_PROPERTY(int stateIndex READ stateIndex WRITE setStateIndex)
    Q_PROPERTY(bool specialRightClick READ specialRightClick WRITE setSpecialRightClick)

public:
    explicit vxMultiStateButton(QWidget* parent = nullptr);

    int stateIndex() const { return m_stateIndex; }
    bool specialRightClick() const { return m_specialRightClick; }

signals:
    void rightPressed();

public slots:
    void setStateIndex(int s);
    void setSpecialRightClick(bool s) { m_specialRightClick = s; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

    int m_stateIndex = 0;
    bool m_specialRightClick = false;
};

// A push button of a solo or mute group. Alt-click asks the owner to clear
// the whole group (unSoloMuteAll), Ctrl-click to make this button the only
// one on (muteSoloExclusive); either leaves the button itself to the owner.
class vxSoloMuteButton : public vxPushButton
{
    Q_OBJECT

public:
    explicit vxSoloMuteButton(QWidget* parent = nullptr);

signals:
    void unSoloMuteAll();
    void muteSoloExclusive();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_groupGesture = false; // the press was a group gesture; so is its release
};
