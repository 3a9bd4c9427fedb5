/*
 * Declares a widget that is driven from outside through slots and answers through signals, with
 * m_position and the inherited layers as its shared state. Values enter by setValue, which either
 * picks a frame through setPosition or asks getValueText for a text. Derived classes change the
 * behaviour by overriding the virtual slots, and the same layers are open as string properties.
 */
#pragma once
// The common base of the toolkit's own widgets: eight drawing layers through
// the buffered painter, one animation frame chosen by a position, a value
// shown as a frame or as the text of layer 1, and a binding named by the
// dynamic property "target". GUI thread only.
#include "gui/ChildPainter.h"

#include <QString>
#include <QWidget>

// Lets other code ask a widget for the text of a value without knowing its class.
class ValueStringRequester
{
public:
    virtual ~ValueStringRequester() = default;
    virtual QString requestValueString(QString format, double value) = 0;
};
// Gives the interface the identifier that Q_INTERFACES and qobject_cast rely on; it has to come
// before the class that lists the interface.
Q_DECLARE_INTERFACE(ValueStringRequester, "ValueStringRequester")

class vxFrame : public QWidget, public ChildPainter, public ValueStringRequester
{
    Q_OBJECT
    Q_INTERFACES(ChildPainter ValueStringRequester)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)

public:
    // A null name leaves the object name empty.
    explicit vxFrame(QWidget* parent = nullptr, const char* name = nullptr);
    ~vxFrame() override;

    int position() const { return m_position; }
    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }

    QString requestValueString(QString format, double value) override;
    void paintContents(QPainter* painter) override;
    bool paintLayers(QPaintEvent* event) override;

    QString renderData() const { return layer(0).toString(); }
    QString render2Data() const { return layer(1).toString(); }
    QString render3Data() const { return layer(2).toString(); }
    QString render4Data() const { return layer(3).toString(); }
    QString render5Data() const { return layer(4).toString(); }
    QString render6Data() const { return layer(5).toString(); }
    QString render7Data() const { return layer(6).toString(); }
    QString render8Data() const { return layer(7).toString(); }

    // Draws the texts of the layers on a painter (the frame's text pass).
    void drawLayerTexts(QPainter* painter);

signals:
    void positionChanged(int pos);
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
    // The receiver answers by writing to txt, so it must be connected directly: a queued slot
    // would run after the caller has used the text. With several receivers, the last one to write
    // decides.
    void getValueText(QString& txt, double value);
    // The position is in screen coordinates, so a menu can open there without knowing the widget.
    void contextMenuRequested(QPoint pos);
    void clicked();
    void enteredFrame();
    void leftFrame();
    // Has the same signature as the render data slots below, so one frame can pass a layer on to
    // another by a plain connection.
    void sendRenderDataString(QString s);

public slots:
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    virtual void setPosition(int pos);
    // Both position setters are virtual, and setPosition calls this one, so an override here also
    // sees changes made there. Neither checks the position against the number of frames.
    virtual void setPositionWithoutValue(int pos);
    void sendRenderDataState(bool on);
    // The bool and int forms agree for 0 and 1. A connection by function pointer has to name the
    // overload it wants.
    void sendRenderDataState(int state);
    virtual void setValue(double value);
    virtual void refresh();
    void setRenderDataString(QString s) { layer(0).fromString(s, true); }
    void setRender2DataString(QString s) { layer(1).fromString(s, true); }
    void setRender3DataString(QString s) { layer(2).fromString(s, true); }
    void setRender4DataString(QString s) { layer(3).fromString(s, true); }
    void setRender5DataString(QString s) { layer(4).fromString(s, true); }
    void setRender6DataString(QString s) { layer(5).fromString(s, true); }
    void setRender7DataString(QString s) { layer(6).fromString(s, true); }
    void setRender8DataString(QString s) { layer(7).fromString(s, true); }

protected:
    bool event(QEvent* event) override;
    void childEvent(QChildEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // Derived classes may read it directly, but should write it through the setters, since a bare
    // assignment schedules no repaint.
    int m_position = 0;
};
