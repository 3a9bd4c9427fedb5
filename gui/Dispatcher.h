#pragma once
// Binds the editor's widgets to the engine by their target strings: to a DSP
// parameter (through a ParameterConnection), to a DSP's user notices
// (through a Notification the factory makes) or to an Action a controller
// node publishes. Carries the engine's changes back to the widgets.
//
// Threads: everything runs on the GUI thread, except notify for user notices
// (kind 5), which may come from any thread. There it only counts the notice
// in a published copy of the user bindings; the widgets follow on the next
// idle tick. Binding records and connections the audio side can reach are
// freed on a later idle tick, never while it may still hold them.
#include "engine/core/Observer.h"
#include "engine/core/vxDSP.h"
#include "gui/IEditorDispatcher.h"
#include "gui/UserBindingCopies.h"

#include <QMetaObject>
#include <QObject>
#include <QPoint>

#include <boost/container/flat_map.hpp>
#include <boost/container/flat_set.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class Notification;
class ParameterConnection;
class QWidget;
class UserNotificationFactory;

Q_DECLARE_INTERFACE(vxObserver, "vxObserver")

// One widget's binding to a DSP's user notice.
struct UserBinding
{
    std::atomic<int> count{0};          // notices seen; any thread increments it
    std::atomic<int> deliveredCount{0}; // count when the notification last ran
    int id = 0;                         // parameter index or four-character code
    Notification* notification = nullptr; // owned
    noxPlugin::IDSPInterface* dsp = nullptr;
    QObject* object = nullptr;
    bool released = false; // unbound; waits to be freed
};

class Dispatcher : public QObject, public vxObserver, public IEditorDispatcher
{
    Q_OBJECT
    Q_INTERFACES(vxObserver)
public:
    using ConnectionLists = std::vector<std::vector<ParameterConnection*>>;
    using UserBindingMap = boost::container::flat_map<noxPlugin::IDSPInterface*, std::vector<UserBinding*>>;

    explicit Dispatcher(nox::INode* root);
    ~Dispatcher() override;

    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Binds object to the targets of a '|'-separated list; the result is
    // that of the last target. proxy, when given, is set to watch the DSP of
    // a parameter binding; the parameter's index goes to parameterIndex.
    virtual bool connectObject(QObject* object, std::string target, vxDSPProxy* proxy, int* parameterIndex);
    virtual bool connectTarget(QObject* object, std::string target);
    void setAutomationState(noxPlugin::IDSPInterface* dsp, int index, int state) override;
    virtual void updateAllConnections();

    void observeDSP(vxDSP* dsp);
    void addConnection(QObject* object, noxPlugin::IDSPInterface* dsp, int id, Notification* notification,
                       bool notified);
    // A notified user binding for a notification the caller made.
    void connectParameter(QObject* object, noxPlugin::IDSPInterface* dsp, int id, Notification* notification);
    std::vector<vxDSP::vxParameter> getParameters(QObject* object) const;
    // Sends one parameter's state to one connection; without a node the
    // value is read from the connection's DSP.
    void updateConnection(ParameterConnection* connection, noxPlugin::IDSPInterface* node, int index, float value);

    // Takes ownership; a factory set before is deleted.
    void setFactory(UserNotificationFactory* factory);
    UserNotificationFactory* factory() const { return m_factory; }
    bool notifyEnabled() const { return m_notifyEnabled; }
    nox::INode* root() const { return m_root; }

    // Observer part.
    void notify(nox::INode* node, int kind, int id, float value, const void* data, int length) override;
    void flushNotifications();
    bool wantsImmediate() override { return false; }

signals:
    void beginValueChange(noxPlugin::IDSPInterface* dsp, long parameterIndex);
    void endValueChange(noxPlugin::IDSPInterface* dsp, long parameterIndex);
    void valueChanged(noxPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void contextMenuRequested(noxPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);
    void displayValueRequested(noxPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void automationStateRequested(noxPlugin::IDSPInterface* dsp, long parameterIndex);
    void someValueChanged(noxPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void stateChanged();

public slots:
    void beginValueChange();
    void endValueChange();
    void valueChanged();
    void contextMenuRequested(QPoint pos);
    void displayValueRequested();
    // Removes every binding of obj; null removes all bindings.
    void disconnectObject(QObject* obj);
    void idle() override;
    void disableNotify() override;
    void enableNotify() override;

private:
    struct DSPBindings
    {
        int parameterCount = 0; // of the DSP when first bound; 'mute' and 'solo' follow it
        ConnectionLists lists;
    };
    using ParameterBindingMap = boost::container::flat_map<noxPlugin::IDSPInterface*, DSPBindings>;

    template <class T>
    struct Retired
    {
        T* item;
        unsigned idlePass;     // idle passes when it was released
        unsigned publishCount; // publishes of the copies by then
        bool inCopies;         // whether readers of the copies can reach it
    };
    static constexpr size_t kNoHit = static_cast<size_t>(-1);

    bool connectSingle(QObject* object, const std::string& target, vxDSPProxy* proxy, int* parameterIndex);
    // 1 bound, 0 refused, -1 not a user target (the attribute route follows).
    int connectUserTarget(QObject* object, const std::string& target);
    bool bindParameter(QObject* object, noxPlugin::IDSPInterface* dsp, int index, vxDSPProxy* proxy,
                       int* parameterIndex);
    ParameterBindingMap::iterator findBindings(noxPlugin::IDSPInterface* dsp);
    static int listFor(const DSPBindings& bindings, int index);
    // Calls f for every connection with a widget bound to the parameter; a
    // copy of the list is walked, so f may unbind.
    template <class F> void forEachBoundWidget(noxPlugin::IDSPInterface* dsp, int index, F&& f);
    ParameterConnection* relaySender() const;
    bool onGuiThread() const { return std::this_thread::get_id() == m_guiThread; }
    void publishUserBindings();
    void retire(ParameterConnection* connection);
    void retire(UserBinding* binding, bool inCopies);
    void freeRetired(bool everything);
    static void deleteBinding(UserBinding* binding);

    nox::INode* m_root;
    std::vector<vxDSPProxy*> m_proxies;
    ParameterBindingMap m_parameterBindings;
    // Every parameter index ever bound, of any DSP: a value notice of any
    // other index needs neither the notifying node's DSP nor its bindings
    // (a state load raises thousands).
    boost::container::flat_set<int> m_boundIndexes;
    UserBindingCopies<UserBindingMap> m_userBindingCopies;
    UserBindingMap m_userBindings;
    std::vector<UserBinding*> m_idleBindings;
    UserNotificationFactory* m_factory = nullptr;
    bool m_notifyEnabled = true;
    size_t m_lastHit; // position in m_parameterBindings; its size means none

    const std::thread::id m_guiThread;
    std::vector<std::pair<QObject*, QMetaObject::Connection>> m_actionLinks;
    // Every object that may hold a binding of any kind, with the parameter
    // lists its connections went into: disconnecting one that holds none
    // (each widget as it gets its first target) walks no list, and one that
    // holds some walks only those.
    boost::container::flat_map<const QObject*, std::vector<std::pair<noxPlugin::IDSPInterface*, int>>>
        m_boundObjects;
    std::vector<Retired<ParameterConnection>> m_retiredConnections;
    std::vector<Retired<UserBinding>> m_retiredBindings;
    unsigned m_idlePass = 0;
};

// The Dispatcher that serves a widget: the first widget from this one upward
// whose dynamic property "dispatcher" holds a non-null pointer; else null.
Dispatcher* findDispatcher(QWidget* widget);
