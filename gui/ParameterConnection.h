#pragma once
// Joins one widget to one DSP parameter. It connects whichever of a fixed
// set of signals and slots the widget declares, sets the parameter when the
// widget reports a new value, hands the widget its value, offset, default
// and automation state, and turns values into text and typed text back into
// values through the parameter's type. Made, used and deleted by the
// Dispatcher on the GUI thread.
//
// Its proxy sits in the DSP's observer chain, so it learns when the DSP
// goes away and leaves it alone afterwards. An audio-thread walk of that
// chain may still reach the proxy just after release(), so the Dispatcher
// frees a released connection only on a later idle tick.
#include "engine/core/Observer.h"
#include "engine/core/vxDSP.h"

#include <QObject>
#include <QPoint>
#include <QString>

class ParameterConnection : public QObject
{
    Q_OBJECT
public:
    ParameterConnection(QObject* widget, const vxDSP::vxParameter& parameter);
    ~ParameterConnection() override;

    QObject* widget() const { return m_widget; }
    int index() const { return m_index; }
    // Null once the DSP went away.
    noxPlugin::IDSPInterface* dsp() const;
    // The parameter's record; the fixed records for 'mute' and 'solo'.
    const vxParameterInfo* record();

    // Cuts every link to the widget and leaves the DSP's observer chain;
    // the connection does nothing afterwards.
    void release();

signals:
    void setValue(double val);
    void setValueOffset(double val);
    void setDefaultValue(double val);
    void setAutomationState(int state);
    void activateItem(int item);
    void setEnableOffsetCorona(bool enable);
    void signalBeginValueChange();
    void signalValueChange();
    void signalEndValueChange();
    void signalContextMenuRequested(QPoint pos);
    void signalDisplayValueRequested();
    void stateChanged();

public slots:
    void valueChanged(double val);
    void beginValueChange();
    void endValueChange();
    void activated(int);
    void getValueText(QString& ins, double value);
    void getValueFromText(QString ins, double& value);
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();

private:
    void connectWidget();
    bool isPseudoParameter() const;

    QObject* m_widget;
    vxDSPProxy m_proxy;
    int m_index;
};
