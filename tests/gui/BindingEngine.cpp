/*
 * Builds a small tree of DSP nodes, a controller and a knob widget that GUI binding tests can
 * drive and then inspect. Values and notices raised on an EngineNode go out through its observer
 * chain, while TestKnob turns mouse and wheel input into begin, change and end signals and logs
 * what is pushed into it. RecordingFactory makes notifications that write back to it when
 * destroyed, so it must outlive them while their owner is set. The closing helpers send synthetic
 * Qt events to a widget.
 */
#include "BindingEngine.h"

#include <QApplication>

namespace binding {

namespace {
vxParameterTypeInt modeType("%d", nullptr, 0, 4);
}

const vxParameterInfo kTable[kParameterCount] = {
    {kLevel, "A_Level", 0, 0.8f, "Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kMode, "A_Mode", 0, 0.0f, "Mode", &modeType, nullptr, vxParameterInfo::kStepped, nullptr},
    {kRaw, "A_Raw", 0, 0.25f, "Raw", nullptr, nullptr, 0, nullptr},
    {kTune, "A_Tune", 0, 0.5f, "Tune", &vxTypes::percent, nullptr, 0, nullptr},
};

EngineNode::EngineNode(vxDSP_Parent* parent, const char* name)
    : vxDSP(parent, nullptr)
    , m_mute(this, nox::fourcc("mute"))
{
    setName(name);
    setParameterTable(kTable, kParameterCount, kParameterCount);
}

float EngineNode::getParameterExtra(int index, int* extra)
{
    // Uses find so that a query never inserts an entry.
    auto it = offsets.find(index);
    // The flag tells a stored offset of 0.0 from no offset at all; callers may pass null.
    if (extra)
        *extra = it != offsets.end() ? 1 : 0;
    return it != offsets.end() ? it->second : 0.0f;
}

void EngineNode::raiseNotice(int id)
{
    if (auto* chain = getObserverChain())
        chain->notify(this, 5, id, 0.0f, nullptr, 0);
}

void EngineNode::raiseValue(int id, float value)
{
    // Only observers see this value; the node's own parameter is not written here.
    if (auto* chain = getObserverChain())
        chain->notify(this, 1, id, value, nullptr, 0);
}

nox::INode::IAttribute* EngineNode::getAttribute(const std::string& name)
{
    return name == "Mute" ? &m_mute : vxDSP::getAttribute(name);
}

bool EngineNode::hasAttribute(const std::string& name)
{
    return name == "Mute" || vxDSP::hasAttribute(name);
}

Engine::Engine()
{
    // Parents come first because each child's constructor takes its parent's pointer.
    instance.setName("instance");
    patch = std::make_unique<EngineNode>(&instance, "patch");
    syn = std::make_unique<EngineNode>(patch.get(), "syn");
    seq = std::make_unique<EngineNode>(patch.get(), "seq");
    controller = std::make_unique<ControllerNode>(&instance);
    controller->setName("FQ_Controller");
}

Engine::~Engine()
{
    // Children first: a node leaves its parent when it goes.
    controller.reset();
    seq.reset();
    syn.reset();
    patch.reset();
}

bool CountingAction::trigger()
{
    ++triggers;
    return true;
}

bool CountingAction::untrigger()
{
    ++untriggers;
    return true;
}

ControllerNode::ControllerNode(nox::INode* parent) : nox::Node(parent)
{
    for (const char* name : {"ShowVersion", "HoldUntriggering"}) {
        actions[name] = std::make_unique<CountingAction>();
        actions[name]->setName(QString::fromLatin1(name));
    }
}

nox::INode::IAttribute* ControllerNode::getAttribute(const std::string& name)
{
    // The map keeps ownership; an unknown name gives null.
    auto it = actions.find(name);
    return it == actions.end() ? nullptr : it->second.get();
}

bool ControllerNode::hasAttribute(const std::string& name)
{
    return actions.count(name) != 0;
}

TestKnob::TestKnob(QWidget* parent) : vxFrame(parent)
{
    resize(40, 200);
}

void TestKnob::setValue(double value)
{
    // Emits no signal, so a value pushed in does not come back as a user edit.
    m_value = value;
    shown.push_back(value);
}

void TestKnob::setValueOffset(double value) { offsets.push_back(value); }
void TestKnob::setDefaultValue(double value) { defaults.push_back(value); }
void TestKnob::setAutomation(int state)
{
    automationStates.push_back(state);
    vxFrame::setAutomation(state);
}

void TestKnob::mousePressEvent(QMouseEvent* event)
{
    m_pressY = event->pos().y();
    m_pressValue = m_value;
    emit beginValueChange();
    event->accept();
}

void TestKnob::mouseMoveEvent(QMouseEvent* event)
{
    // Measured from the press point, so moves do not accumulate. Y grows downwards: pressing at y
    // 150 with value 0.25 and moving to y 100 gives 0.25 + 50 / 100 = 0.75. The result is not
    // clamped, and m_value changes only through setValue.
    emit valueChanged(m_pressValue + (m_pressY - event->pos().y()) / 100.0);
    event->accept();
}

void TestKnob::mouseReleaseEvent(QMouseEvent* event)
{
    emit endValueChange();
    event->accept();
}

void TestKnob::wheelEvent(QWheelEvent* event)
{
    // Integer division drops partial notches: a delta of 60 gives 0, yet all three signals still
    // fire.
    const int notches = event->angleDelta().y() / 120;
    emit beginValueChange();
    emit valueChanged(m_value + 0.01 * notches);
    emit endValueChange();
    event->accept();
}

bool RecordingNotification::trigger()
{
    // Reads the parameter at trigger time; -1 records that there was no DSP.
    shown.push_back(dsp ? dsp->getParameter(id) : -1.0f);
    return true;
}

RecordingNotification::~RecordingNotification()
{
    if (owner) {
        ++owner->destroyed;
        // Only alive is updated; made keeps the stale pointer, so check alive before dereferencing
        // one.
        owner->alive.erase(this);
    }
}

Notification* RecordingFactory::create(QObject* widget, std::string target, noxPlugin::IDSPInterface* dsp, int id)
{
    // Logged before the check, so refused ids appear here too, such as 100, but not in made or
    // targets, whose indexes match.
    requested.push_back(id);
    const bool known = (id >= 0 && id < 100) || id == nox::fourcc("pdch") || id == nox::fourcc("cech");
    if (!known)
        return nullptr;
    auto* notification = new RecordingNotification;
    notification->dsp = dsp;
    notification->id = id;
    notification->widget = widget;
    notification->owner = this;
    alive.insert(notification);
    made.push_back(notification);
    targets.push_back(target);
    return notification;
}

void press(QWidget* widget, QPoint at)
{
    QMouseEvent event(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void move(QWidget* widget, QPoint to)
{
    // A move changes no button, hence NoButton, while the left button stays listed as held.
    QMouseEvent event(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void release(QWidget* widget, QPoint at)
{
    QMouseEvent event(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void wheel(QWidget* widget, int notches)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Mirrors the division by 120 in TestKnob::wheelEvent, so 2 notches add 0.02.
    QWheelEvent event(at, widget->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace binding
