#pragma once
// Groups of toolkit buttons by integer id: a group box that relays its
// members' presses, releases and clicks with their ids, keeps them
// exclusive when asked, and repaints its drawn buttons when one changes.
// vxButtonGroup adds a position, a value (the clicked id over 0..1) and
// layers of its own. A member that is destroyed leaves its group. GUI
// thread only.
#include "gui/ChildPainter.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QMap>

class QAbstractButton;

class vxButtonGroupBase : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(bool exclusive READ isExclusive WRITE setExclusive)
    Q_PROPERTY(bool radioButtonExclusive READ isRadioButtonExclusive WRITE setRadioButtonExclusive)
    Q_PROPERTY(int selectedId READ selectedId WRITE setButton)

public:
    explicit vxButtonGroupBase(QWidget* parent = nullptr);
    ~vxButtonGroupBase() override;

    // Adds a button under an id and answers the id it got, -1 when the group
    // takes no such button. -1 asks for the lowest free id, below -1 for the
    // next automatic id (-2, -3, ... over the whole process).
    int insert(QAbstractButton* button, int id = -1);
    void remove(QAbstractButton* button);
    // The button's id, -1 for a button that is no member.
    int id(QAbstractButton* button) const;
    QAbstractButton* find(int id) const { return m_buttons.value(id, nullptr); }
    int count() const { return m_buttons.size(); }

    bool isExclusive() const { return m_exclusive; }
    bool isRadioButtonExclusive() const { return m_radioButtonExclusive; }
    void setExclusive(bool on);
    void setRadioButtonExclusive(bool on);
    // The one checkable member that is checked; -1 for none or several.
    int selectedId() const;

signals:
    void pressed(int id);
    void released(int id);
    void clicked(int id);

public slots:
    void setButton(int id);

protected slots:
    void buttonPressed();
    void buttonReleased();
    void buttonClicked();

private slots:
    void memberDestroyed(QObject* object);

protected:
    void repaintChildButtons();

private:
    void updateExclusive();
    int senderId() const;

    bool m_exclusive = false;
    bool m_radioButtonExclusive = true;
    QMap<int, QAbstractButton*> m_buttons;
    QButtonGroup m_group;
};

class vxButtonGroup : public vxButtonGroupBase, public ChildPainter
{
    Q_OBJECT
    Q_INTERFACES(ChildPainter)
    Q_PROPERTY(bool emitValue READ emitValue WRITE setEmitValue)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(int automation READ automationState WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ automationLayerNumber WRITE setAutomationLayer)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(QString render1Data READ render1Data WRITE setRender1DataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)

public:
    explicit vxButtonGroup(QWidget* parent = nullptr);
    ~vxButtonGroup() override;

    virtual double value() const { return m_value; }
    int position() const { return m_position; }
    bool emitValue() const { return m_emitValue; }
    int automationState() const { return automation; }
    int automationLayerNumber() const { return automationLayer; }

    QString render1Data() const { return layer(0).toString(); }
    QString render2Data() const { return layer(1).toString(); }
    QString render3Data() const { return layer(2).toString(); }
    QString render4Data() const { return layer(3).toString(); }
    QString render5Data() const { return layer(4).toString(); }
    QString render6Data() const { return layer(5).toString(); }
    QString render7Data() const { return layer(6).toString(); }
    QString render8Data() const { return layer(7).toString(); }

    void paintContents(QPainter* painter) override;

signals:
    void positionChanged(int pos);
    void valueChanged(double value);
    void sendRenderDataString(QString s);

public slots:
    virtual void setPosition(int pos);
    virtual void setEmitValue(bool emitValue);
    // Stores the value (clamped to 0..1) and moves the position to the
    // member it stands for.
    virtual void setValue(double value);
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    void childButtonClicked(int id);
    void setRender1DataString(QString s) { layer(0).fromString(s, true); }
    void setRender2DataString(QString s) { layer(1).fromString(s, true); }
    void setRender3DataString(QString s) { layer(2).fromString(s, true); }
    void setRender4DataString(QString s) { layer(3).fromString(s, true); }
    void setRender5DataString(QString s) { layer(4).fromString(s, true); }
    void setRender6DataString(QString s) { layer(5).fromString(s, true); }
    void setRender7DataString(QString s) { layer(6).fromString(s, true); }
    void setRender8DataString(QString s) { layer(7).fromString(s, true); }
    void sendRenderDataState(bool on);
    void sendRenderDataState(int state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_position = 0;
    bool m_emitValue = false;
    double m_value = 0.0;
};
