/*
 * Declares a radio button whose group id lives in its parent, and a drawn variant that combines it
 * with the ChildPainterButton painting base. The variant exposes the base's layers, automation
 * state and animation speed as Qt properties, so that they can be set by name as well as from
 * code. Layer settings travel as strings: a getter serialises the layer and the matching slot
 * parses the text back into it. The painting overrides let the base ask for the button's state and
 * contents.
 */
#pragma once
// Radio buttons that join a vxButtonGroup parent by id (buttonGroupId), and
// their drawn variant, painted like vxPushButton. GUI thread only.
#include "gui/ChildPainterButton.h"

#include <QPoint>
#include <QRadioButton>

// Keeps no copy of the id: each read asks the group, and a write made while the button has no
// vxButtonGroup parent is lost. Give the button its parent first, then set buttonGroupId.
class vxDesignerRadioButton : public QRadioButton
{
    Q_OBJECT
    Q_PROPERTY(int buttonGroupId READ buttonGroupId WRITE setButtonGroupId)

public:
    explicit vxDesignerRadioButton(QWidget* parent = nullptr);

    // The id in a vxButtonGroup parent, -1 with any other parent.
    int buttonGroupId() const;
    // Joins the parent group again under the id; ignored with another parent.
    void setButtonGroupId(int id);
};

// The QObject-derived base must stay first in the list, because moc requires it there. The second
// base supplies the layers and the painting state but no signals, so those are declared here.
class vxRadioButton : public vxDesignerRadioButton, public ChildPainterButton
{
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(bool drawHoverBeforeDown READ drawHoverBeforeDownFlag WRITE setDrawHoverBeforeDown)
    Q_PROPERTY(int animationSpeed READ animationSpeedValue WRITE setAnimationSpeed)
    Q_PROPERTY(QString renderOffData READ renderOffData WRITE setRenderOffDataString)
    Q_PROPERTY(QString renderOnData READ renderOnData WRITE setRenderOnDataString)
    Q_PROPERTY(QString renderHoverData READ renderHoverData WRITE setRenderHoverDataString)

public:
    explicit vxRadioButton(QWidget* parent = nullptr);
    ~vxRadioButton() override;

    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }
    bool drawHoverBeforeDownFlag() const { return drawHoverBeforeDown; }
    // The numbered properties are one ahead of the layer index: the off picture is layer(0),
    // render2Data is layer(1), and so on up to render8Data, which is layer(7). The on and hover
    // pictures are separate members outside that numbering.
    QString renderOffData() const { return layer(0).toString(); }
    QString renderOnData() const { return onLayer.toString(); }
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

signals:
    // Carries the position in global coordinates, already converted from the widget's own, so that
    // a menu can be opened there directly.
    void contextMenuRequested(QPoint pos);
    void doubleClicked();
    void dragAndDropEvent(QEvent* e);

public slots:
    void setAnimationSpeed(int speed) { setAnimationSpeedValue(speed); }
    // The slots from here on use the same index mapping as the getters; a change to one side must
    // be made to the other, or a property would be read from a different layer than it was written
    // to.
    void setRenderOffDataString(QString s) { layer(0).fromString(s, true); }
    void setRenderOnDataString(QString s) { onLayer.fromString(s, true); }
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
    // Connected to the timeout of the base's _timer; each tick advances the animation by one
    // animationStep call.
    void animationTimerExpired();
    // Being declared among the public slots, this handler can also be called from outside the
    // class, unlike the protected one it overrides.
    void contextMenuEvent(QContextMenuEvent* e) override;
    void setDrawHoverBeforeDown(bool on) { setDrawHoverBeforeDownValue(on); }

protected:
    bool event(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Lets the painting base raise a signal that belongs to this class. The event is passed as a
    // bare pointer, so receivers should be connected directly and must not keep it after the call.
    void emitDragAndDrop(QEvent* event) override { emit dragAndDropEvent(event); }
};
