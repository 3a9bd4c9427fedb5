/*
 * Binds GUI objects to DSP parameters, user notices and actions named by target strings, and
 * carries changes both ways. connectObject splits a target, connectSingle resolves each part, and
 * the binding lands in a table that disconnectObject later clears. notify brings changes in from
 * the DSPs: on the GUI thread it delivers at once, while other threads only count user notices in
 * a published copy of the table, and idle delivers those. Widget signals travel back through the
 * relay slots. Removed records wait on retired lists for some idle passes, since a walk under way
 * may still hold them.
 */
#include "gui/Dispatcher.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "gui/Action.h"
#include "gui/Notification.h"
#include "gui/ParameterConnection.h"

#include <QMetaMethod>
#include <QVariant>
#include <QWidget>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

constexpr int kValueNotice = 1;
constexpr int kUserNotice = 5;
using nox::kMuteCode;
using nox::kSoloCode;
// Idle passes a released connection waits before it is freed: an observer
// chain walk under way when it left the chain is over by then.
constexpr unsigned kIdlePassesBeforeFree = 2;

// Few widgets share one parameter or notice; copies of those lists stay on
// the stack.
template <class T>
using ShortList = boost::container::small_vector<T*, 8>;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlphanumeric(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The id of a user target: a run of digits is a number, up to four letters
// and digits a four-character code (the longer reading wins, digits on a
// tie). False when the text starts with neither.
bool parseUserId(const std::string& text, int* id)
{
    // "123" has 3 digits against a code of 3, and the tie makes it the number 123. "12345" is a
    // number too, as a code stops at 4. "12ab" has 2 digits against 4, so it is a code. Whatever
    // follows the chosen run is ignored.
    size_t digits = 0;
    while (digits < text.size() && isDigit(text[digits]))
        ++digits;
    size_t code = 0;
    while (code < text.size() && code < 4 && isAlphanumeric(text[code]))
        ++code;
    if (digits > 0 && digits >= code) {
        const auto result = std::from_chars(text.data(), text.data() + digits, *id);
        // A number too large for an int fails here, and the target is then refused as malformed.
        return result.ec == std::errc();
    }
    if (code == 0)
        return false;
    // The first character goes into the top byte and missing ones stay zero: "ab" gives
    // 0x61620000.
    unsigned packed = 0;
    for (size_t k = 0; k < code; ++k)
        packed |= static_cast<unsigned>(static_cast<unsigned char>(text[k])) << (24 - 8 * k);
    *id = static_cast<int>(packed);
    return true;
}

// Connects a signal of sender to a signal or slot of receiver when both
// exist; an empty handle otherwise.
QMetaObject::Connection connectByName(QObject* sender, const char* signal, QObject* receiver, const char* method)
{
    if (!sender || !receiver)
        return {};
    const QMetaObject* senderMeta = sender->metaObject();
    const QMetaObject* receiverMeta = receiver->metaObject();
    // Looking the methods up first makes a missing one an ordinary case: a widget without the
    // signal just gets no link, and Qt prints no warning. Normalizing lets the signatures differ
    // in spacing.
    const int signalIndex = senderMeta->indexOfSignal(QMetaObject::normalizedSignature(signal).constData());
    const int methodIndex = receiverMeta->indexOfMethod(QMetaObject::normalizedSignature(method).constData());
    if (signalIndex < 0 || methodIndex < 0)
        return {};
    return QObject::connect(sender, senderMeta->method(signalIndex), receiver, receiverMeta->method(methodIndex));
}

} // namespace

// The constructing thread is stored as the GUI thread, so the dispatcher has to be created there.
Dispatcher::Dispatcher(nox::INode* root)
    : QObject(nullptr)
    , m_root(root)
    , m_lastHit(kNoHit)
    , m_guiThread(std::this_thread::get_id())
{
}

Dispatcher::~Dispatcher()
{
    // The proxies are detached before the bindings go, so that no DSP reports into tables that are
    // being torn down.
    for (vxDSPProxy* proxy : m_proxies) {
        proxy->detach();
        delete proxy;
    }
    for (auto& entry : m_parameterBindings)
        for (auto& list : entry.second.lists)
            for (ParameterConnection* connection : list)
                delete connection;
    for (auto& entry : m_userBindings)
        for (UserBinding* binding : entry.second)
            deleteBinding(binding);
    for (UserBinding* binding : m_idleBindings)
        deleteBinding(binding);
    // Nothing walks the bindings any more, so the waiting records are freed without their idle
    // passes.
    freeRetired(true);
    delete m_factory;
}

void Dispatcher::setFactory(UserNotificationFactory* factory)
{
    // The dispatcher owns the factory. Without this test, setting the same one again would delete
    // it and keep the dangling pointer.
    if (factory == m_factory)
        return;
    delete m_factory;
    m_factory = factory;
}

// ---------------------------------------------------------------------------
// Binding

bool Dispatcher::connectObject(QObject* object, std::string target, vxDSPProxy* proxy, int* parameterIndex)
{
    // For "a|b|c" the parts are bound in turn and only the result of "c" is returned.
    // parameterIndex likewise ends up with the index of the last part that bound a parameter.
    size_t start = 0;
    for (;;) {
        const size_t bar = target.find('|', start);
        if (bar == std::string::npos)
            return connectSingle(object, target.substr(start), proxy, parameterIndex);
        connectObject(object, target.substr(start, bar - start), proxy, parameterIndex);
        start = bar + 1;
    }
}

bool Dispatcher::connectTarget(QObject* object, std::string target)
{
    // A parameter binding only has to make sure the DSP has an observer
    // chain; no proxy of the caller's is to watch it.
    int scratchIndex = 0;
    return connectObject(object, std::move(target), nullptr, &scratchIndex);
}

bool Dispatcher::connectSingle(QObject* object, const std::string& target, vxDSPProxy* proxy, int* parameterIndex)
{
    // A negative answer means the text is not a usable user target and is tried as an attribute; 0
    // means its id was malformed, which ends the attempt.
    const int user = connectUserTarget(object, target);
    if (user >= 0)
        return user == 1;
    if (!m_root)
        return false;
    nox::INode::IAttribute* attribute = nox::findAttribute(m_root, target);
    if (!attribute)
        return false;
    if (auto* parameter = dynamic_cast<vxDSP::vxParameter*>(attribute)) {
        if (!parameter->owner)
            return false;
        return bindParameter(object, parameter->owner, parameter->index, proxy, parameterIndex);
    }
    if (auto* action = dynamic_cast<Action*>(attribute)) {
        std::vector<QMetaObject::Connection> links;
        // Such an action follows the button being held, with press and release as separate events;
        // other actions fire on the finished click.
        if (target.find("Untriggering") != std::string::npos) {
            links.push_back(connectByName(object, "pressed()", action, "trigger()"));
            links.push_back(connectByName(object, "released()", action, "untrigger()"));
        } else {
            links.push_back(connectByName(object, "clicked()", action, "trigger()"));
        }
        links.push_back(connect(action, &Action::dspStateChanged, this, &Dispatcher::stateChanged));
        links.push_back(connectByName(object, "stateChanged()", this, "stateChanged()"));
        // Links to signals the object lacks are empty and are dropped. The rest are stored under
        // the object, including the one from the action to this dispatcher, so disconnectObject
        // can cut them.
        for (auto& link : links)
            if (link)
                m_actionLinks.emplace_back(object, link);
        // Creates an entry without parameter places. disconnectObject returns early for objects it
        // does not find here, and would then leave the links standing.
        m_boundObjects[object];
        // UniqueConnection keeps an object with several targets from being disconnected several
        // times when it is destroyed.
        if (object)
            connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)), Qt::UniqueConnection);
        return false; // the binding stands nevertheless
    }
    return false;
}

// Returns 1 when bound, 0 for a malformed id and -1 when the target should be tried another way.
// In "x/y/user:12" the node path is "x/y" and the id is 12, read after the last colon.
int Dispatcher::connectUserTarget(QObject* object, const std::string& target)
{
    if (target.find(':') == std::string::npos || !m_root)
        return -1;
    bool notified = true;
    size_t at = target.find("/user:");
    if (at == std::string::npos) {
        at = target.find("/idle:");
        notified = false;
        if (at == std::string::npos)
            return -1;
    }
    nox::INode* node = nox::findNode(m_root, target.substr(0, at));
    auto* dsp = dynamic_cast<noxPlugin::IDSPInterface*>(node);
    if (!dsp)
        return -1;
    int id = 0;
    if (!parseUserId(target.substr(target.rfind(':') + 1), &id))
        return 0;
    if (!m_factory)
        return -1;
    Notification* notification = m_factory->create(object, target, dsp, id);
    if (!notification)
        return -1;
    if (object) {
        connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)), Qt::UniqueConnection);
        connectByName(object, "stateChanged()", this, "stateChanged()");
    }
    addConnection(object, dsp, id, notification, notified);
    // Raises the notice once so that the new binding is triggered right away; earlier bindings of
    // the same DSP and id are triggered too. An idle binding is not in that table and waits for
    // the next pass.
    notify(node, kUserNotice, id, 0.0f, nullptr, 0);
    return 1;
}

bool Dispatcher::bindParameter(QObject* object, noxPlugin::IDSPInterface* dsp, int index, vxDSPProxy* proxy,
                               int* parameterIndex)
{
    vxDSP* node = dynamic_cast<vxDSP*>(dsp);
    auto entry = findBindings(dsp);
    if (entry == m_parameterBindings.end()) {
        DSPBindings bindings;
        // The count is fixed at the first binding of a DSP. The places of 'mute' and 'solo' are
        // derived from it, so it must not change while lists exist.
        bindings.parameterCount = std::max(dsp->getParameterCount(true), 0);
        entry = m_parameterBindings.emplace(dsp, std::move(bindings)).first;
        // An insertion can shift the positions of other entries, so the remembered one is dropped.
        m_lastHit = kNoHit;
        if (node)
            observeDSP(node);
    }
    const int list = listFor(entry->second, index);
    if (list < 0)
        return false;
    // notify uses this set as a quick filter. disconnectObject does not shrink it, so an index may
    // stay after its last binding; the lookup then finds no widget.
    m_boundIndexes.insert(index);

    if (node) {
        node->getOrCreateObserverChain();
        // The caller's proxy watches one DSP at a time, so it leaves the old one before it is
        // pointed at the new one.
        if (proxy && proxy->watched() != node) {
            proxy->detach();
            proxy->setWatched(node);
            proxy->attach();
        }
    }
    if (parameterIndex)
        *parameterIndex = index;

    auto* connection = new ParameterConnection(object, vxDSP::vxParameter(dsp, index));
    // These signals carry neither DSP nor index. The relay slots recover both from sender(), so
    // the connection must stay the direct sender; an object relaying in between would break the
    // lookup.
    connect(connection, &ParameterConnection::signalBeginValueChange, this,
            qOverload<>(&Dispatcher::beginValueChange));
    connect(connection, &ParameterConnection::signalEndValueChange, this, qOverload<>(&Dispatcher::endValueChange));
    connect(connection, &ParameterConnection::signalValueChange, this, qOverload<>(&Dispatcher::valueChanged));
    connect(connection, &ParameterConnection::signalDisplayValueRequested, this,
            qOverload<>(&Dispatcher::displayValueRequested));
    connect(connection, &ParameterConnection::signalContextMenuRequested, this,
            qOverload<QPoint>(&Dispatcher::contextMenuRequested));
    connect(connection, &ParameterConnection::stateChanged, this, &Dispatcher::stateChanged);
    if (object)
        connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)), Qt::UniqueConnection);

    // The connection's first values went to the widget, which may have
    // changed the bindings meanwhile: look the entry up again.
    entry = findBindings(dsp);
    if (entry == m_parameterBindings.end()) {
        // The bindings were cleared meanwhile, so the connection is given up. It is retired rather
        // than deleted, since code further up the call stack may still be using it.
        retire(connection);
        return true;
    }
    ConnectionLists& lists = entry->second.lists;
    // Lists grow only up to the highest place bound so far, so readers must check the size before
    // using a place.
    if (lists.size() < static_cast<size_t>(list) + 1)
        lists.resize(static_cast<size_t>(list) + 1);
    lists[static_cast<size_t>(list)].push_back(connection);
    // Stores the place in the lists, not the parameter index, so disconnectObject can go straight
    // to it.
    m_boundObjects[object].emplace_back(dsp, list);
    emit automationStateRequested(dsp, index);
    return true;
}

Dispatcher::ParameterBindingMap::iterator Dispatcher::findBindings(noxPlugin::IDSPInterface* dsp)
{
    // Successive lookups often ask for the same DSP, so the last position is tried before
    // searching. Comparing the key makes an outdated position harmless: it fails the test and the
    // search runs.
    if (m_lastHit < m_parameterBindings.size()) {
        auto hit = m_parameterBindings.begin() + static_cast<std::ptrdiff_t>(m_lastHit);
        if (hit->first == dsp)
            return hit;
    }
    auto found = m_parameterBindings.find(dsp);
    m_lastHit = found == m_parameterBindings.end()
                    ? kNoHit
                    : static_cast<size_t>(found - m_parameterBindings.begin());
    return found;
}

// The list of a parameter index: its own for the DSP's parameters, two more
// after them for 'mute' and 'solo'; -1 for anything else, which would
// otherwise size the lists by a four-character code.
int Dispatcher::listFor(const DSPBindings& bindings, int index)
{
    if (index >= 0 && index < bindings.parameterCount)
        return index;
    // With 10 parameters 'mute' gets place 10 and 'solo' place 11, just past the real indexes 0 to
    // 9.
    if (index == kMuteCode)
        return bindings.parameterCount;
    if (index == kSoloCode)
        return bindings.parameterCount + 1;
    return -1;
}

void Dispatcher::observeDSP(vxDSP* dsp)
{
    // Callers pass the result of a dynamic_cast, which is null for a DSP interface that is not a
    // vxDSP.
    if (!dsp)
        return;
    // One proxy per DSP is enough; a second one would deliver the same notices twice.
    for (vxDSPProxy* proxy : m_proxies)
        if (proxy->watched() == dsp)
            return;
    auto* proxy = new vxDSPProxy(dsp, this);
    dsp->getOrCreateObserverChain();
    proxy->attach();
    m_proxies.push_back(proxy);
}

void Dispatcher::addConnection(QObject* object, noxPlugin::IDSPInterface* dsp, int id, Notification* notification,
                               bool notified)
{
    // The binding takes over the notification, and deleteBinding frees both together.
    auto* binding = new UserBinding;
    binding->id = id;
    binding->notification = notification;
    binding->dsp = dsp;
    binding->object = object;
    m_boundObjects[object];
    // Idle bindings stay out of the shared table: no notice addresses them, so other threads need
    // not see them and nothing is published.
    if (!notified) {
        m_idleBindings.push_back(binding);
        return;
    }
    observeDSP(dynamic_cast<vxDSP*>(dsp));
    m_userBindings[dsp].push_back(binding);
    publishUserBindings();
}

// For callers that bring a finished notification: it becomes the dispatcher's, and unlike
// connectUserTarget this does not trigger it at once.
void Dispatcher::connectParameter(QObject* object, noxPlugin::IDSPInterface* dsp, int id, Notification* notification)
{
    if (object)
        connect(object, SIGNAL(destroyed(QObject*)), this, SLOT(disconnectObject(QObject*)), Qt::UniqueConnection);
    addConnection(object, dsp, id, notification, true);
}

std::vector<vxDSP::vxParameter> Dispatcher::getParameters(QObject* object) const
{
    std::vector<vxDSP::vxParameter> parameters;
    for (const auto& entry : m_parameterBindings)
        for (const auto& list : entry.second.lists)
            for (ParameterConnection* connection : list)
                if (connection->widget() == object)
                    parameters.emplace_back(entry.first, connection->index());
    return parameters;
}

// Null removes the bindings of all objects: each predicate below then keeps nothing. An object
// being destroyed serves only as a key to compare, and its members are not used.
void Dispatcher::disconnectObject(QObject* obj)
{
    auto dropFrom = [this, obj](std::vector<ParameterConnection*>& list) {
        // A stable partition leaves the remaining widgets in the order they were bound, which is
        // the order they are updated in.
        auto keep = std::stable_partition(list.begin(), list.end(), [obj](ParameterConnection* connection) {
            return obj && connection->widget() != obj;
        });
        for (auto it = keep; it != list.end(); ++it)
            retire(*it);
        list.erase(keep, list.end());
    };
    if (obj) {
        auto bound = m_boundObjects.find(obj);
        if (bound == m_boundObjects.end())
            return;
        // The places are moved out first because erasing the entry destroys them. An object bound
        // twice to one parameter has the same place twice, and the second visit finds nothing
        // left.
        const auto places = std::move(bound->second);
        m_boundObjects.erase(bound);
        for (const auto& [dsp, index] : places) {
            auto entry = findBindings(dsp);
            if (entry != m_parameterBindings.end() && static_cast<size_t>(index) < entry->second.lists.size())
                dropFrom(entry->second.lists[static_cast<size_t>(index)]);
        }
    } else {
        m_boundObjects.clear();
        for (auto& entry : m_parameterBindings)
            for (auto& list : entry.second.lists)
                dropFrom(list);
    }
    if (!obj) {
        m_parameterBindings.clear();
        m_lastHit = kNoHit;
    }

    std::vector<UserBinding*> removed;
    for (auto entry = m_userBindings.begin(); entry != m_userBindings.end();) {
        auto& list = entry->second;
        auto keep = std::stable_partition(list.begin(), list.end(),
                                          [obj](UserBinding* binding) { return obj && binding->object != obj; });
        removed.insert(removed.end(), keep, list.end());
        list.erase(keep, list.end());
        entry = list.empty() ? m_userBindings.erase(entry) : entry + 1;
    }
    // Publishing has to come before retiring. retire notes the publish count, and freeRetired
    // takes a higher count as proof that both copies dropped the record; noted too early, the
    // count would rise while one copy still held it.
    if (!removed.empty() || !obj)
        publishUserBindings();
    for (UserBinding* binding : removed)
        retire(binding, true);

    auto keepIdle = std::stable_partition(m_idleBindings.begin(), m_idleBindings.end(),
                                          [obj](UserBinding* binding) { return obj && binding->object != obj; });
    // False because idle bindings are not in the published copies, so only the idle passes have to
    // run out.
    for (auto it = keepIdle; it != m_idleBindings.end(); ++it)
        retire(*it, false);
    m_idleBindings.erase(keepIdle, m_idleBindings.end());

    // Action links are plain Qt connections; a new target replaces them too.
    auto keepLinks = std::stable_partition(m_actionLinks.begin(), m_actionLinks.end(),
                                           [obj](const auto& link) { return obj && link.first != obj; });
    for (auto it = keepLinks; it != m_actionLinks.end(); ++it)
        QObject::disconnect(it->second);
    m_actionLinks.erase(keepLinks, m_actionLinks.end());
}

// ---------------------------------------------------------------------------
// Release and deferred free

void Dispatcher::publishUserBindings()
{
    // Other threads read only the published copies, so each change to m_userBindings has to be
    // followed by this call.
    m_userBindingCopies.publish(m_userBindings);
}

void Dispatcher::retire(ParameterConnection* connection)
{
    connection->release();
    m_retiredConnections.push_back({connection, m_idlePass, m_userBindingCopies.publishCount(), false});
}

void Dispatcher::retire(UserBinding* binding, bool inCopies)
{
    // Loops that copied the pointer earlier test this flag before triggering, so a binding removed
    // by one trigger is not reached by the next.
    binding->released = true;
    m_retiredBindings.push_back({binding, m_idlePass, m_userBindingCopies.publishCount(), inCopies});
}

void Dispatcher::deleteBinding(UserBinding* binding)
{
    delete binding->notification;
    delete binding;
}

void Dispatcher::freeRetired(bool everything)
{
    const auto due = [this, everything](unsigned idlePass) {
        // A record retired while m_idlePass is 7 is due once the counter reaches 9.
        return everything || m_idlePass >= idlePass + kIdlePassesBeforeFree;
    };
    for (auto it = m_retiredConnections.begin(); it != m_retiredConnections.end();) {
        if (due(it->idlePass)) {
            delete it->item;
            it = m_retiredConnections.erase(it);
        } else {
            ++it;
        }
    }

    // A record released with the last publish still sits in the other copy;
    // writing that copy too (which waits out its readers) makes it
    // unreachable.
    if (!everything) {
        for (const auto& retired : m_retiredBindings) {
            // A record retired at publish count 4 becomes unreachable at 5. If the bindings
            // stopped changing, the count would stay at 4 and the record would be kept for good,
            // so one more publish is made. It serves all the waiting records, hence the break.
            if (retired.inCopies && due(retired.idlePass)
                && retired.publishCount == m_userBindingCopies.publishCount()) {
                publishUserBindings();
                break;
            }
        }
    }
    for (auto it = m_retiredBindings.begin(); it != m_retiredBindings.end();) {
        const bool unreachable = !it->inCopies || it->publishCount < m_userBindingCopies.publishCount();
        if (everything || (due(it->idlePass) && unreachable)) {
            deleteBinding(it->item);
            it = m_retiredBindings.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------------------
template <class F>
void Dispatcher::forEachBoundWidget(noxPlugin::IDSPInterface* dsp, int index, F&& f)
{
    auto entry = findBindings(dsp);
    if (entry == m_parameterBindings.end())
        return;
    const int list = listFor(entry->second, index);
    if (list < 0 || static_cast<size_t>(list) >= entry->second.lists.size())
        return;
    const auto& connections = entry->second.lists[static_cast<size_t>(list)];
    // f can make a widget change its bindings, which would invalidate a walk over the live list.
    // Retired connections are not freed at once, so the copied pointers stay valid, and the widget
    // test below skips those without one.
    const ShortList<ParameterConnection> targets(connections.begin(), connections.end());
    for (ParameterConnection* connection : targets)
        if (connection->widget())
            f(connection);
}

// Notices

void Dispatcher::notify(nox::INode* node, int kind, int id, float value, const void*, int)
{
    if (kind == kValueNotice) {
        // Values raised elsewhere are held by the observer chain and come
        // back from its idle on the GUI thread.
        if (!m_notifyEnabled || !onGuiThread() || m_boundIndexes.find(id) == m_boundIndexes.end())
            return;
        auto* dsp = dynamic_cast<noxPlugin::IDSPInterface*>(node);
        forEachBoundWidget(dsp, id, [&](ParameterConnection* connection) {
            updateConnection(connection, dsp, id, value);
        });
        return;
    }
    if (kind != kUserNotice)
        return;
    auto* dsp = dynamic_cast<noxPlugin::IDSPInterface*>(node);
    if (!dsp)
        return;
    if (!onGuiThread()) {
        // The reader holds its copy for the whole block, and a publish that wants to write that
        // copy waits for it. Triggering is left to the GUI thread; here only the counter moves.
        UserBindingCopies<UserBindingMap>::Reader reader(m_userBindingCopies);
        const UserBindingMap& table = reader.table();
        auto entry = table.find(dsp);
        if (entry == table.end())
            return;
        for (UserBinding* binding : entry->second)
            if (binding->id == id)
                binding->count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto entry = m_userBindings.find(dsp);
    if (entry == m_userBindings.end())
        return;
    // trigger may bind or unbind, so the matches are copied before the first call.
    ShortList<UserBinding> matching;
    for (UserBinding* binding : entry->second)
        if (binding->id == id)
            matching.push_back(binding);
    for (UserBinding* binding : matching) {
        if (binding->released)
            continue;
        // fetch_add returns the old value, so + 1 gives the count including this notice. If it is
        // 4 and another thread raises it to 5 during the trigger, 4 is stored as delivered and the
        // next idle pass sees the difference.
        const int count = binding->count.fetch_add(1, std::memory_order_relaxed) + 1;
        binding->notification->trigger();
        binding->deliveredCount.store(count, std::memory_order_relaxed);
    }
}

void Dispatcher::flushNotifications()
{
    if (!onGuiThread())
        return;
    // Runs before this pass copies any binding pointers, so nothing collected below can be freed
    // by it.
    freeRetired(false);

    // Notices between two passes are merged: a count of 7 against 3 delivered means one trigger,
    // after which 7 is stored. The list is gathered first because a trigger may change
    // m_userBindings.
    std::vector<UserBinding*> pending;
    for (const auto& entry : m_userBindings)
        for (UserBinding* binding : entry.second)
            if (binding->count.load(std::memory_order_relaxed)
                != binding->deliveredCount.load(std::memory_order_relaxed))
                pending.push_back(binding);
    for (UserBinding* binding : pending) {
        if (binding->released)
            continue;
        // Taken before the trigger: a notice counted meanwhile stays pending.
        const int count = binding->count.load(std::memory_order_relaxed);
        binding->notification->trigger();
        binding->deliveredCount.store(count, std::memory_order_relaxed);
    }

    // Idle bindings are triggered on each pass whatever their counts say. The copy keeps the loop
    // valid when a trigger adds or removes one.
    const std::vector<UserBinding*> idle = m_idleBindings;
    for (UserBinding* binding : idle) {
        if (binding->released)
            continue;
        binding->notification->trigger();
        binding->deliveredCount.store(binding->count.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    // Ages the retired records, so freeing depends on idle being called regularly.
    ++m_idlePass;
}

void Dispatcher::idle()
{
    flushNotifications();
}

// ---------------------------------------------------------------------------
// Parameter updates

void Dispatcher::updateConnection(ParameterConnection* connection, noxPlugin::IDSPInterface* node, int index,
                                  float value)
{
    noxPlugin::IDSPInterface* own = connection->dsp();
    if (!own)
        return;
    // A null node means refresh: the connection's own DSP and index are used and the current value
    // is read. Otherwise the notice's value is taken as given.
    if (!node) {
        node = own;
        index = connection->index();
        value = node->getParameter(index);
    }
    const vxParameterInfo* record = connection->record();
    // For a stepped type the value goes to its step index and back, so the widget shows exactly
    // the value of a step. A step count of 0 leaves it unchanged.
    if (record && record->type && record->type->getStepCount() != 0)
        value = record->type->fromIndex(record->type->toIndex(value));
    emit connection->setValue(value);
    int hasOffset = 0;
    const float offset = node->getParameterExtra(index, &hasOffset);
    // Without an offset no signal is sent, so the widget is not told of a zero in its place.
    if (hasOffset)
        emit connection->setValueOffset(offset);
    emit someValueChanged(node, index, value);
}

void Dispatcher::updateAllConnections()
{
    // All pointers are gathered first because an update can make a widget rebind and change the
    // maps being walked.
    std::vector<ParameterConnection*> all;
    for (const auto& entry : m_parameterBindings)
        for (const auto& list : entry.second.lists)
            all.insert(all.end(), list.begin(), list.end());
    for (ParameterConnection* connection : all)
        if (connection->widget())
            updateConnection(connection, nullptr, 0, 0.0f);
}

void Dispatcher::setAutomationState(noxPlugin::IDSPInterface* dsp, int index, int state)
{
    // index may also be the 'mute' or 'solo' code, which the lookup turns into a list place.
    forEachBoundWidget(dsp, index, [&](ParameterConnection* connection) {
        emit connection->setAutomationState(state);
    });
}

void Dispatcher::disableNotify()
{
    // Value notices that arrive from now on are dropped, not queued; user notices still go
    // through.
    m_notifyEnabled = false;
}

void Dispatcher::enableNotify()
{
    m_notifyEnabled = true;
    // Makes up for the dropped notices by reading the current values from the DSPs.
    updateAllConnections();
}

// ---------------------------------------------------------------------------
// Relays of a connection's signals

ParameterConnection* Dispatcher::relaySender() const
{
    // Null when a slot is called directly, when something other than a connection sent the signal,
    // or when the connection has no DSP; the relays then stay silent.
    auto* connection = qobject_cast<ParameterConnection*>(sender());
    return connection && connection->dsp() ? connection : nullptr;
}

void Dispatcher::beginValueChange()
{
    // Slot and signal share a name and differ in their arguments: the slot takes none, and the
    // signal emitted here adds the DSP and index.
    if (ParameterConnection* connection = relaySender())
        emit beginValueChange(connection->dsp(), connection->index());
}

void Dispatcher::endValueChange()
{
    if (ParameterConnection* connection = relaySender())
        emit endValueChange(connection->dsp(), connection->index());
}

void Dispatcher::valueChanged()
{
    // The connection's signal has no value, so it is read from the DSP at this moment.
    if (ParameterConnection* connection = relaySender())
        emit valueChanged(connection->dsp(), connection->index(),
                          connection->dsp()->getParameter(connection->index()));
}

void Dispatcher::contextMenuRequested(QPoint pos)
{
    if (ParameterConnection* connection = relaySender())
        emit contextMenuRequested(connection->dsp(), connection->index(), pos);
}

void Dispatcher::displayValueRequested()
{
    if (ParameterConnection* connection = relaySender())
        emit displayValueRequested(connection->dsp(), connection->index(),
                                   connection->dsp()->getParameter(connection->index()));
}

Dispatcher* findDispatcher(QWidget* widget)
{
    static const QByteArray kName = QByteArrayLiteral("dispatcher");
    // The search starts at the widget itself, and the nearest one with a usable pointer wins; a
    // null or unsuitable property lets it go on to the parent.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        // The editor sets it as a dynamic property: looking among those
        // first spares a walk through every class's own properties at each
        // ancestor.
        if (!w->dynamicPropertyNames().contains(kName))
            continue;
        const QVariant value = w->property(kName.constData());
        if (value.isValid() && value.canConvert<void*>())
            if (void* pointer = value.value<void*>())
                return static_cast<Dispatcher*>(pointer);
    }
    return nullptr;
}
