#pragma once
// A small engine for the binding tests: an instance node with a patch, the
// patch with two engine nodes "syn" and "seq" sharing one parameter table,
// and a controller node publishing actions, plus widgets with the binding
// surface of the toolkit's value controls.
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/vxDSP.h"
#include "gui/Action.h"
#include "gui/Notification.h"
#include "gui/vxFrame.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace binding {

enum Parameter
{
    kLevel = 0, // decibels, continuous
    kMode = 1,  // five steps
    kRaw = 2,   // a record without a type
    kTune = 3,  // continuous, with a display offset
    kParameterCount = 4,
};

extern const vxParameterInfo kTable[kParameterCount];

class EngineNode : public vxDSP
{
public:
    EngineNode(vxDSP_Parent* parent, const char* name);

    // The offset the editor shows for a parameter; none unless set.
    float getParameterExtra(int index, int* extra) override;
    // A user notice, as engine code raises it on whatever thread it runs.
    void raiseNotice(int id);
    // A value notice for a parameter or a pseudo-parameter ('mute').
    void raiseValue(int id, float value);
    // "Mute" names the node's pseudo-parameter 'mute'.
    nox::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    std::map<int, float> offsets;

private:
    vxDSP::vxParameter m_mute;
};

// instance > patch > syn, seq; instance > FQ_Controller.
class Engine
{
public:
    Engine();
    ~Engine();

    vxDSP_Parent instance;
    std::unique_ptr<EngineNode> patch;
    std::unique_ptr<EngineNode> syn;
    std::unique_ptr<EngineNode> seq;
    std::unique_ptr<nox::Node> controller;
};

// An action that counts how it was triggered.
class CountingAction : public Action
{
    Q_OBJECT
public:
    bool trigger() override;
    bool untrigger() override;
    int triggers = 0;
    int untriggers = 0;
};

// A controller node that publishes its actions as attributes.
class ControllerNode : public nox::Node
{
public:
    explicit ControllerNode(nox::INode* parent);
    nox::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;
    std::map<std::string, std::unique_ptr<CountingAction>> actions;
};

// A value control: a drag upwards from the press raises the value by the
// distance over 100 pixels, each wheel notch moves it by 0.01.
class TestKnob : public vxFrame
{
    Q_OBJECT
public:
    explicit TestKnob(QWidget* parent = nullptr);

    std::vector<double> shown;
    std::vector<double> offsets;
    std::vector<double> defaults;
    std::vector<int> automationStates;

signals:
    void getValueFromText(QString text, double& value);
    void displayValueRequested();
    void stateChanged();

public slots:
    void setValue(double value) override;
    void setValueOffset(double value);
    void setDefaultValue(double value);
    void setAutomation(int state);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    double m_value = 0.0;
    double m_pressValue = 0.0;
    int m_pressY = 0;
};

// Shows a value but has no way to change it.
class Display : public QObject
{
    Q_OBJECT
public:
    std::vector<double> shown;
public slots:
    void setValue(double value) { shown.push_back(value); }
};

// A notification that records what it showed.
class RecordingNotification : public DSPNotification
{
    Q_OBJECT
public:
    bool trigger() override;
    std::vector<float> shown; // the DSP's value of the notice id when triggered
    class RecordingFactory* owner = nullptr;
    ~RecordingNotification() override;
};

// Knows the ids 0 to 99 and the code 'pdch' and 'cech'; null for others.
class RecordingFactory : public UserNotificationFactory
{
public:
    Notification* create(QObject* widget, std::string target, noxPlugin::IDSPInterface* dsp, int id) override;
    std::vector<RecordingNotification*> made;
    std::vector<std::string> targets;
    std::vector<int> requested; // every id asked for, known or not
    int destroyed = 0;          // notifications deleted so far
    std::set<RecordingNotification*> alive;
};

// Synthesised input, sent the way the window system would deliver it.
void press(QWidget* widget, QPoint at);
void move(QWidget* widget, QPoint to);
void release(QWidget* widget, QPoint at);
void wheel(QWidget* widget, int notches);

} // namespace binding
