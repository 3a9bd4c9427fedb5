/*
 * Assembles the plug-in's editor and ties its parts together. Control changes travel from the
 * dispatcher to the router by signals, while the controller switches pages and tells the editor
 * when to connect or release keyboard widgets. State calls may arrive on other threads: a restore
 * is then queued to the relay object, and a save is answered from a cached block guarded by
 * m_cacheMutex. The editor's thread rebuilds that cache after page changes, restores and saves,
 * and from idle when the controller no longer matches the mark taken with it.
 */
#include "shell/editor/FoundryGUI.h"

#include "engine/core/vxDSP.h"
#include "gui/ChildPainter.h"
#include "gui/Dispatcher.h"
#include "gui/vxApplication.h"
#include "shell/InstanceAssignments.h"
#include "shell/Plugin.h"
#include "shell/Router.h"
#include "shell/FoundryDSP.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/KeyboardController.h"
#include "shell/editor/MidiLearn.h"
#include "shell/editor/MultiPurposeDisplay.h"
#include "shell/editor/PageActions.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QMutexLocker>
#include <QThread>

#include <climits>

namespace {
const QDataStream::Version kStreamVersion = QDataStream::Qt_4_3;
const char* const kIncompatiblePage = "IncompatibleSettingsPage";
} // namespace

// Reached through the queued call made by CFoundryGUI::restoreState. It now runs on the relay's
// thread, so the editor's thread test passes and the block is read instead of queued again. With
// the editor gone it answers false.
bool FQGUIInterProcess::restoreState(QByteArray data, bool isPreset)
{
    if (!m_editor)
        return false;
    return m_editor->restoreState(data.constData(), data.size(), isPreset);
}

// Widgets need a QApplication and must be created on its thread. The cast gives null both when
// there is no application and when it is a plain QCoreApplication.
bool CFoundryGUI::canBuildHere()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    return application && QThread::currentThread() == application->thread();
}

// The router, assignments and automation interfaces are optional: each stays null if the plug-in
// does not offer it, and the code below tests for that.
CFoundryGUI::CFoundryGUI(noxPlugin::CPlugin* plugin)
    : nox::CInterfaceComponent(kInterfaceId), m_plugin(plugin)
{
    if (m_plugin) {
        m_router = dynamic_cast<Router*>(m_plugin->queryInterface(noxPlugin::kRouterId));
        m_assignments = dynamic_cast<InstanceAssignments*>(m_plugin->queryInterface(noxPlugin::kMidiAssignmentsId));
        m_automation =
            dynamic_cast<noxPlugin::IAutomationInterface*>(m_plugin->queryInterface(noxPlugin::kAutomationId));
    }
    m_interProcess = new FQGUIInterProcess(this);
    setupUi(this);

    nox::INode* root = nullptr;
    // With a router, the node tree hangs from the router's DSP; otherwise the object the plug-in
    // returns under the same id is tried as a plain node. The root may stay null.
    if (m_router)
        root = dynamic_cast<vxDSP*>(m_router->getDSP());
    else if (m_plugin)
        root = dynamic_cast<nox::INode*>(m_plugin->queryInterface(noxPlugin::kRouterId));

    m_dispatcher = new Dispatcher(root);
    // The void pointer carries no type, so whoever reads the property must cast it back to exactly
    // Dispatcher*.
    PluginFrame->setProperty("dispatcher", QVariant::fromValue<void*>(m_dispatcher));
    if (m_router) {
        PluginFrame->setProperty("router", QVariant::fromValue<void*>(static_cast<void*>(m_router)));
        m_router->setDispatcher(m_dispatcher);
        // Cuts every connection going out from the router's own signals. The ones made below run
        // from the dispatcher to the router and are not affected.
        QObject::disconnect(m_router, nullptr, nullptr, nullptr);
        // These signatures are matched as text at run time. A mismatch compiles and leaves the
        // signal unconnected with just a warning, so change both sides together.
        connect(m_dispatcher, SIGNAL(beginValueChange(noxPlugin::IDSPInterface*,long)), m_router,
                SLOT(touchParameter(noxPlugin::IDSPInterface*,long)));
        connect(m_dispatcher, SIGNAL(valueChanged(noxPlugin::IDSPInterface*,long,float)), m_router,
                SLOT(editParameter(noxPlugin::IDSPInterface*,long,float)));
        connect(m_dispatcher, SIGNAL(endValueChange(noxPlugin::IDSPInterface*,long)), m_router,
                SLOT(releaseParameter(noxPlugin::IDSPInterface*,long)));
        connect(m_dispatcher, SIGNAL(stateChanged()), m_router, SLOT(activateCompareLight()));
        connect(m_dispatcher, SIGNAL(automationStateRequested(noxPlugin::IDSPInterface*,long)), m_router,
                SLOT(resendAutomationState(noxPlugin::IDSPInterface*,long)));
        // The slot takes two arguments and the signal three; Qt drops the trailing value.
        connect(m_dispatcher, SIGNAL(someValueChanged(noxPlugin::IDSPInterface*,long,float)), m_router,
                SLOT(onSomeValueChanged(noxPlugin::IDSPInterface*,long)));
    }
    connect(m_dispatcher, SIGNAL(contextMenuRequested(noxPlugin::IDSPInterface*,long,QPoint)), this,
            SLOT(contextMenuRequested(noxPlugin::IDSPInterface*,long,QPoint)));

    // The last argument makes this the instance's own controller, the one that registers the
    // assignment commands and loads Last.noxMIDI.
    m_controller = new CFoundryController(root, m_plugin, m_router, m_assignments, true);
    m_controller->setName("FQ_Controller");
    connect(m_controller, SIGNAL(pageCreated()), this, SLOT(enterPage()));
    connect(m_controller, SIGNAL(pageAboutToBeDestroyed()), this, SLOT(leavePage()));
    if (m_router)
        connect(m_controller, SIGNAL(pageCreated()), m_router, SLOT(resetAutomationLightsFromCache()));
    // One string serves as both action name and page name. That lets showPage find it, and
    // setSettingsCompatible can compare it with the current action's name.
    m_controller->registerAction(QString::fromLatin1(kIncompatiblePage),
                                 new CreatePageAction(m_controller, QString::fromLatin1(kIncompatiblePage)));
}

CFoundryGUI::~CFoundryGUI()
{
    if (m_contextMenu)
        m_contextMenu->hide();
    // The MIDI-learn object was built with a pointer to the controller, so it goes before the
    // controller does.
    delete m_midiLearn;
    m_midiLearn = nullptr;
    delete m_keyboardController;
    m_keyboardController = nullptr;
    // The controller closes its page on the way out; nothing of that reaches
    // a half-gone editor or the Router.
    QObject::disconnect(m_controller, nullptr, nullptr, nullptr);
    delete m_controller;
    m_controller = nullptr;
    if (m_router) {
        // The router lets go of the dispatcher before it is deleted. The dispatcher itself
        // outlives the controller, whose destructor still closes a page.
        m_router->setDispatcher(nullptr);
        QObject::disconnect(m_dispatcher, nullptr, m_router, nullptr);
    }
    delete m_dispatcher;
    m_dispatcher = nullptr;
    // A restore still queued for the relay finds no editor.
    m_interProcess->forgetEditor();
    m_interProcess->deleteLater();
    m_interProcess = nullptr;
}

bool CFoundryGUI::onEditorThread() const { return QThread::currentThread() == thread(); }

void CFoundryGUI::attach(void* parent, int dx, int dy)
{
    nox::QtGui::attach(parent, dx, dy);
    auto* midi = m_plugin ? dynamic_cast<noxPlugin::IDSPAsyncMidiInterface*>(m_plugin->queryInterface(noxPlugin::kEngineId))
                          : nullptr;
    auto* foundry = dynamic_cast<CFoundryPlugin*>(m_plugin);
    // Settings refused before the editor was opened are reported now. This comes before the
    // keyboard part, so connectWidgets below finds the widgets of the page that ends up open.
    if (foundry && foundry->settingsRefused())
        m_controller->showPage(QString::fromLatin1(kIncompatiblePage));
    if (midi) {
        // Attaching again without a detach in between replaces the old keyboard controller instead
        // of leaking it.
        delete m_keyboardController;
        m_keyboardController = new CFoundryKeyboardController(midi);
        if (!m_modWheelName.isEmpty())
            m_keyboardController->setModWheelName(m_modWheelName);
        if (!m_pitchWheelName.isEmpty())
            m_keyboardController->setPitchWheelName(m_pitchWheelName);
        m_keyboardController->connectWidgets(this);
    }
    m_automationRequests =
        m_plugin ? dynamic_cast<noxPlugin::IAutomationInterface*>(m_plugin->queryInterface(noxPlugin::kAutomationId))
                 : nullptr;
    auto* application = qobject_cast<vxApplication*>(QCoreApplication::instance());
    // The call with -1, the value hostParameterAt uses for no parameter, serves as a question: a
    // false answer means requests are not taken. The pointer is then cleared, which turns off
    // automationRequestedAt and the disconnect in detach. The unique connection keeps a repeated
    // attach from requesting twice per click.
    if (m_automationRequests && m_automationRequests->requestAutomation(-1) && application) {
        connect(application, SIGNAL(requestAutomationAt(QWidget*,QPoint)), this,
                SLOT(automationRequestedAt(QWidget*,QPoint)), Qt::UniqueConnection);
    } else {
        m_automationRequests = nullptr;
    }
}

void CFoundryGUI::detach()
{
    if (m_contextMenu)
        m_contextMenu->close();
    // Keyboards are released while their widgets still exist, and with the pointer null a later
    // page change or idle skips the keyboard work.
    if (m_keyboardController) {
        m_keyboardController->removeAllKeyboards();
        delete m_keyboardController;
        m_keyboardController = nullptr;
    }
    if (m_automationRequests) {
        if (auto* application = qobject_cast<vxApplication*>(QCoreApplication::instance()))
            disconnect(application, SIGNAL(requestAutomationAt(QWidget*,QPoint)), this,
                       SLOT(automationRequestedAt(QWidget*,QPoint)));
    }
    nox::QtGui::detach();
}

void CFoundryGUI::idle()
{
    m_dispatcher->flushNotifications();
    if (m_keyboardController)
        m_keyboardController->updateHeldNotes();
    if (m_firstIdle) {
        m_firstIdle = false;
        m_controller->showInfoText(QStringLiteral("Zoka"));
    }
    if (m_assignments) {
        noxPlugin::IDSPInterface* node = nullptr;
        int index = -1;
        // The parameter is handed on only with a node and an index of 0 or more, so a partly
        // filled answer never reaches the display.
        if (m_assignments->takeLastChangedParameter(&node, &index) && node && index >= 0) {
            if (MultiPurposeDisplay* display = m_controller->display())
                display->someValueChanged(node, index);
        }
    }
    // Delivers this thread's posted events even if Qt's own event loop is not running, among them
    // restores queued by other threads. It comes before the cache test so that such a restore is
    // already in the state compared there.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, 0);
    RepaintScheduler::flushRepaints();
    // The block is made again only when the state it holds has changed.
    if (!m_cacheMarked || !controllerStateUnchanged())
        refreshStateCache();
}

void CFoundryGUI::parameterChanged(int hostIndex, float value)
{
    if (m_router)
        m_router->setParameter(hostIndex, value);
}

void CFoundryGUI::setAutomationState(int hostIndex, int state)
{
    if (m_router)
        m_router->setAutomationState(hostIndex, state);
}

// Finds the host index of the control at a point in the editor, or -1. If the control has two
// parameters, the first unknown to the router and the second at host index 12, the answer is 12,
// provided its automationLayer property is above 0. A missing property fails the conversion and
// gives -1.
int CFoundryGUI::hostParameterAt(int x, int y)
{
    if (!m_router || !m_dispatcher)
        return -1;
    QWidget* widget = childAt(x, y);
    if (!widget)
        return -1;
    for (const vxDSP::vxParameter& parameter : m_dispatcher->getParameters(widget)) {
        const int hostIndex = m_router->findParameter(parameter.owner, parameter.index);
        if (hostIndex == -1)
            continue;
        bool ok = false;
        const int layer = widget->property("automationLayer").toInt(&ok);
        if (ok && layer > 0)
            return hostIndex;
    }
    return -1;
}

void CFoundryGUI::automationRequestedAt(QWidget* receiver, QPoint pos)
{
    if (!m_automationRequests || !receiver)
        return;
    // The position is relative to the receiver, while hostParameterAt expects editor coordinates:
    // a click at (5, 6) in a widget placed at (100, 40) becomes (105, 46).
    const QPoint here = receiver == this ? pos : receiver->mapTo(this, pos);
    const int hostIndex = hostParameterAt(here.x(), here.y());
    if (hostIndex >= 0)
        m_automationRequests->requestAutomation(hostIndex);
}

void CFoundryGUI::contextMenuRequested(noxPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos)
{
    auto* assignments =
        m_plugin ? dynamic_cast<InstanceAssignments*>(m_plugin->queryInterface(noxPlugin::kMidiAssignmentsId))
                 : nullptr;
    if (!assignments)
        return;
    auto* learn = new CFoundryMidiLearn(m_controller, dsp, assignments, static_cast<int>(parameterIndex));
    // The menu is emptied before the old MIDI-learn object is deleted, so none of that object's
    // entries are left in it.
    if (m_contextMenu)
        m_contextMenu->clear();
    else
        m_contextMenu = new vxContextMenu(m_menuColors, this);
    delete m_midiLearn;
    m_midiLearn = learn;
    m_midiLearn->fillMenu(m_contextMenu);
    // A menu whose entries are all hidden is not shown. popup returns at once, so the learn object
    // has to live on in m_midiLearn while the user chooses.
    bool anyVisible = false;
    for (QAction* action : m_contextMenu->actions())
        anyVisible = anyVisible || action->isVisible();
    if (anyVisible)
        m_contextMenu->popup(pos);
}

// Both changes are delayed to the event loop. The way back to the default page is taken only if
// the incompatible page's action is the current one, so a user who has moved to another page stays
// there.
void CFoundryGUI::setSettingsCompatible(bool compatible)
{
    if (!compatible) {
        m_controller->showPageDelayed(QString::fromLatin1(kIncompatiblePage));
    } else if (m_controller->currentActionName() == QLatin1String(kIncompatiblePage)) {
        m_controller->showPageDelayed(m_controller->defaultPageName());
    }
}

// Runs on pageCreated, by which time the page has its restored state, so the cached block includes
// it. After a plain close there is no page and the cache becomes empty.
void CFoundryGUI::enterPage()
{
    if (m_keyboardController)
        m_keyboardController->connectWidgets(this);
    refreshStateCache();
}

// Runs before the page is deleted, while the keyboards to be removed still exist.
void CFoundryGUI::leavePage()
{
    if (m_keyboardController)
        m_keyboardController->removeAllKeyboards();
}

bool CFoundryGUI::restoreControllerState(QDataStream& stream, bool isPreset)
{
    m_controller->restoreState(stream, isPreset);
    return true;
}

bool CFoundryGUI::saveControllerState(QDataStream& stream)
{
    m_controller->saveState(stream);
    return true;
}

// A missing controller counts as changed; refreshStateCache then returns at its own test.
bool CFoundryGUI::controllerStateUnchanged() { return m_controller && m_controller->stateMatches(m_cachedMark); }

// Call this right after makeStateBlock. Saving inserts into the controller's state map and
// detaches it from earlier marks, so a mark taken before the save would not match and idle would
// rebuild the block each time.
void CFoundryGUI::markCachedBlock()
{
    if (!m_controller)
        return;
    m_cachedMark = m_controller->stateMark();
    m_cacheMarked = true;
}

bool CFoundryGUI::restoreState(const char* data, long size, bool isPreset)
{
    // A block that cannot be one of ours is not read; the answer stays true.
    if (size < 0 || size > INT_MAX || (size > 0 && !data))
        return true;
    // Copies the caller's bytes, so a queued restore does not depend on the caller's buffer after
    // this returns.
    const QByteArray bytes(data, static_cast<int>(size));
    // On another thread the block is only posted, so true here means accepted, not yet restored.
    if (!m_interProcess || QThread::currentThread() != m_interProcess->thread()) {
        if (m_interProcess)
            QMetaObject::invokeMethod(m_interProcess, "restoreState", Qt::QueuedConnection, Q_ARG(QByteArray, bytes),
                                      Q_ARG(bool, isPreset));
        return true;
    }
    QDataStream stream(bytes);
    stream.setVersion(kStreamVersion);
    restoreControllerState(stream, isPreset);
    // A preset restore may replace the stored states without opening a page. No pageCreated
    // follows then, so the cache has to be renewed here.
    refreshStateCache();
    return true;
}

// The result is empty when no page is open, because the controller then writes nothing; saveState
// turns that into null.
QByteArray CFoundryGUI::makeStateBlock()
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    saveControllerState(stream);
    return bytes;
}

void CFoundryGUI::refreshStateCache()
{
    if (!m_controller)
        return;
    // The block is built before the lock is taken, so a save on another thread waits only for the
    // assignment. The mark needs no lock, as only the editor's thread uses it.
    const QByteArray block = makeStateBlock();
    markCachedBlock();
    QMutexLocker lock(&m_cacheMutex);
    m_cachedBlock = block;
}

// The returned pointer belongs to the editor and holds until the next save of the same kind. Each
// path has its own buffer, so a save on the editor's thread does not overwrite bytes another
// thread is still reading. A null result leaves size untouched.
const char* CFoundryGUI::saveState(int* size)
{
    if (!onEditorThread()) {
        // No widget is touched here: the block made last on the editor's
        // thread stands in.
        QMutexLocker lock(&m_cacheMutex);
        if (m_cachedBlock.isEmpty())
            return nullptr;
        m_offThreadBuffer = m_cachedBlock;
        // Forces a private copy, so the pointer read after the lock is released does not share its
        // bytes with the cache.
        m_offThreadBuffer.detach();
        if (size)
            *size = m_offThreadBuffer.size();
        return m_offThreadBuffer.constData();
    }
    // On the editor's thread the state is always written afresh, and the cache and mark are
    // renewed with it so the next idle has nothing to rebuild unless something changes.
    const QByteArray block = makeStateBlock();
    markCachedBlock();
    {
        QMutexLocker lock(&m_cacheMutex);
        m_cachedBlock = block;
    }
    if (block.isEmpty())
        return nullptr;
    m_stateBuffer = block;
    m_stateBuffer.detach();
    if (size)
        *size = m_stateBuffer.size();
    return m_stateBuffer.constData();
}
