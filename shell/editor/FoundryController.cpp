/*
 * Runs the editor's pages and named commands. A name is looked up in the action map and the action
 * found is triggered; a page action comes back through showPageForAction, which records the
 * action's name and lets openPage save and delete the page on screen, create the next one and hand
 * it its stored bytes. Page states sit in one map keyed by page name: saveState writes it out,
 * restoreState replaces it, and stateMatches relies on its implicit sharing to notice changes
 * cheaply. The rest feeds setting files to the plug-in and router and moves MIDI assignments
 * between files and memory. A page area must be set before a page can open.
 */
#include "shell/editor/FoundryController.h"

#include "engine/core/FourCC.h"
#include "gui/Dialogs.h"
#include "gui/Page.h"
#include "presets/TfxFile.h"
#include "shell/FoundryDSP.h"
#include "shell/InstanceAssignments.h"
#include "shell/PageRegistry.h"
#include "shell/Plugin.h"
#include "shell/editor/MissingContentPage.h"
#include "shell/editor/MultiPurposeDisplay.h"
#include "shell/editor/OverlayPages.h"
#include "shell/editor/PageActions.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Pins how strings and byte arrays are laid out. Blocks are read back with the version they were
// written with, and stateMatches compares raw bytes, so the probe and savePageState must agree on
// it too.
const QDataStream::Version kStreamVersion = QDataStream::Qt_4_3;
const QString kAssignmentSuffix = QStringLiteral(".noxMIDI");
const QString kCompiledDefault = QStringLiteral(":/MIDIAssignments/Default.noxMIDI");
const std::int32_t kProductCode = nox::fourcc("Zoka");
const std::int32_t kManufacturer = nox::fourcc("Vxta");
const std::int32_t kManufacturerReversed = nox::fourcc("atxV");
const int kChunk = nox::fourcc("chnk");
const int kPresetLoaded = nox::fourcc("plfi");

} // namespace

// The open page's state written again and again into one buffer.
struct CFoundryController::StateProbe
{
    // The members are built in the order bytes, buffer, stream and destroyed in reverse, so the
    // buffer never outlives its array nor the stream its device. Keep that order when adding
    // members.
    StateProbe()
    {
        buffer.open(QIODevice::WriteOnly);
        stream.setDevice(&buffer);
        stream.setVersion(kStreamVersion);
    }
    QByteArray bytes;
    QBuffer buffer{&bytes};
    QDataStream stream;
};

const char* const CFoundryController::kDefaultPage = "_defaultpage_";
const char* const CFoundryController::kMissingContentPage = "MissingContentPage";

// The startup assignments are captured before Last.noxMIDI is loaded at the end, so a reset that
// falls back on them does not return to what that file brought in.
CFoundryController::CFoundryController(nox::INode* parent, noxPlugin::CPlugin* plugin,
                                       noxPlugin::IDSPInterface* routerDSP, InstanceAssignments* assignments,
                                       bool withAssignmentActions)
    : nox::Node(parent), m_plugin(plugin), m_routerDSP(routerDSP), m_assignments(assignments)
{
    registerAction(QStringLiteral("ShowVersion"), new ShowVersionAction(this));
    registerAction(QStringLiteral("ShowMissingContentPage"),
                   new CreatePageAction(this, QString::fromLatin1(kMissingContentPage)));
    registerAction(QStringLiteral("ShowDefaultPage"), new DefaultPageAction(this));
    if (!withAssignmentActions)
        return;

    // Only the instance's own controller (the one with the assignment
    // commands) keeps the assignments to fall back on; learn controllers
    // made for context menus leave them alone.
    if (m_assignments)
        m_startupAssignments = m_assignments->toBytes();
    registerAction(QStringLiteral("LoadAssignments"), new LoadAssignmentsAction(this));
    registerAction(QStringLiteral("SaveAssignments"), new SaveAssignmentsAction(this));
    registerAction(QStringLiteral("ResetAssignments"), new ResetAssignmentsAction(this));
    m_productName = QStringLiteral("Zoka");
    const QString programFiles = programFilesFolder();
    const QString base = programFiles.isEmpty() ? QString() : programFiles + QStringLiteral("/Noxtone/");
    const QString sub = m_productName + QStringLiteral("/MIDIAssignments");
    // The program-files folder is the user's own data folder here, so this
    // never writes where the user cannot.
    if (!base.isEmpty())
        QDir(base).mkpath(sub);
    m_assignmentFolder = m_lastAssignmentFolder = base + sub;
    // On a first run the folder exists but Last.noxMIDI may not; loadAssignmentsFile then returns
    // without touching the assignments. Without a usable folder the member is cleared, and the
    // file dialogs get an empty start folder.
    if (!base.isEmpty() && QFileInfo(m_lastAssignmentFolder).isDir())
        loadAssignmentsFile(m_lastAssignmentFolder + QStringLiteral("/Last.noxMIDI"));
    else
        m_lastAssignmentFolder.clear();
}

// The page is closed while the actions and the state map still exist, because closing it saves its
// state and emits signals.
CFoundryController::~CFoundryController()
{
    waitForBlurThreads();
    openPage(QString());
    m_lockWidget = nullptr;
    // One action may be registered under several names, so the set reduces the map's values to one
    // pointer each; deleting straight from the map would delete such an action twice.
    QSet<Action*> owned;
    for (Action* action : m_actions)
        owned.insert(action);
    m_actions.clear();
    for (Action* action : owned)
        delete action;
}

// A guarded pointer is null once its thread object has been deleted, so those are skipped. For the
// others this blocks until the thread has finished.
void CFoundryController::waitForBlurThreads()
{
    for (const QPointer<BlurThread>& thread : m_blurThreads) {
        if (thread)
            thread->wait();
    }
    m_blurThreads.clear();
}

void CFoundryController::registerAction(const QString& name, Action* action)
{
    Action* previous = m_actions.value(name, nullptr);
    m_actions.insert(name, action);
    if (previous && previous != action) {
        // The scan runs after the insert, so the name just replaced no longer counts. With one
        // action under "A" and "B", replacing "A" finds it still under "B" and keeps it; replacing
        // "B" later finds no entry and deletes it.
        bool stillRegistered = false;
        for (Action* other : m_actions)
            stillRegistered = stillRegistered || other == previous;
        if (!stillRegistered)
            delete previous;
    }
}

// The pointer is borrowed: the map keeps ownership, and registering another action under the same
// name can delete it. An unknown name gives null.
nox::INode::IAttribute* CFoundryController::getAttribute(const std::string& name)
{
    return m_actions.value(QString::fromUtf8(name.c_str()), nullptr);
}

bool CFoundryController::hasAttribute(const std::string& name)
{
    return m_actions.contains(QString::fromUtf8(name.c_str()));
}

// The name is that of an action, not of a page in the registry: "ShowMissingContentPage" is looked
// up here and its action opens "MissingContentPage". The default page name must therefore be an
// action's name as well.
void CFoundryController::showPage(QString name)
{
    if (name == QLatin1String(kDefaultPage))
        name = m_defaultPageName;
    if (Action* action = m_actions.value(name, nullptr))
        action->trigger();
}

// Searches by value. An action registered under two names reports the one that sorts first, since
// the map is walked in key order. The null string for an unregistered action is what
// showPageForAction tests for.
QString CFoundryController::actionName(Action* action) const
{
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it) {
        if (it.value() == action)
            return it.key();
    }
    return QString();
}

Page* CFoundryController::showPageForAction(Action* action, const QString& pageName)
{
    const QString name = actionName(action);
    if (name.isNull())
        return nullptr;
    // Set before the page opens, because openPage emits pageCreated and the editor then rebuilds
    // its cached state block, which begins with this name.
    m_currentActionName = name;
    return openPage(pageName);
}

Page* CFoundryController::openPage(const QString& pageName)
{
    if (m_display)
        m_display->setDisplayEnabled(false);
    if (m_pageArea) {
        QImage snapshot;
        // The picture is needed only when one page follows another, and it must be taken before
        // the old page is deleted. Widgets the page had put off are built first, or they would be
        // missing from it.
        if (!pageName.isEmpty() && m_currentPage) {
            buildCurrentPage();
            snapshot = QImage(m_pageArea->size(), QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, so places no widget paints would show garbage
            // without this fill.
            snapshot.fill(Qt::transparent);
            m_pageArea->render(&snapshot, QPoint(0, 0), QRegion(),
                               QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        if (m_currentPage) {
            // The order matters: the state is saved under m_currentPageName, which still names the
            // closing page, and the signal goes out while its widgets exist so that listeners can
            // let go of them.
            savePageState();
            emit pageAboutToBeDestroyed();
            delete m_currentPage;
        }
        m_currentPage = nullptr;
        if (!pageName.isEmpty()) {
            m_currentPage = PageRegistry::instance().create(pageName.toUtf8().toStdString(), m_pageArea);
            if (m_currentPage) {
                if (auto* overlay = qobject_cast<FullScreenPage*>(m_currentPage)) {
                    auto* thread = new BlurThread(snapshot);
                    // Queued, so setBackground runs from the overlay's own event loop whichever
                    // thread emits. If the overlay is deleted first, Qt discards the pending call.
                    // Until the blurred image arrives the overlay has the plain snapshot.
                    connect(thread, &BlurThread::imageGenerated, overlay, &FullScreenPage::setBackground,
                            Qt::QueuedConnection);
                    overlay->setUnalteredBackground(snapshot);
                    // Drops entries whose thread object is already gone, so the list does not grow
                    // with each overlay opened.
                    m_blurThreads.erase(std::remove_if(m_blurThreads.begin(), m_blurThreads.end(),
                                                       [](const QPointer<BlurThread>& t) { return t.isNull(); }),
                                        m_blurThreads.end());
                    m_blurThreads.emplace_back(thread);
                    thread->start(QThread::InheritPriority);
                    overlay->setGeometry(0, 0, m_pageArea->width(), m_pageArea->height());
                }
                if (auto* wantsController = dynamic_cast<SetControllerInterface*>(m_currentPage.data()))
                    wantsController->setController(this);
                m_currentPage->show();
            }
            m_currentPageName = pageName;
        }
    }
    if (m_currentPage) {
        auto it = m_pageStates.constFind(m_currentPageName);
        if (it != m_pageStates.cend()) {
            // A copy keeps the bytes alive even if the page changes the state map while it
            // restores. The restore comes before pageCreated, so listeners see the page with its
            // state in place.
            QByteArray bytes = it.value();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            stream.setVersion(kStreamVersion);
            m_currentPage->restoreState(stream);
        }
    }
    // Also emitted after a plain close, so a slot must not assume that a page is open.
    emit pageCreated();
    if (m_display && !pageName.isEmpty())
        m_display->setDisplayEnabled(true);
    return m_currentPage;
}

// The cast of a null page gives null, so this may be called with no page open; widgetsBuilt keeps
// a second call from building twice.
void CFoundryController::buildCurrentPage()
{
    auto* deferred = dynamic_cast<DeferredPageInterface*>(m_currentPage.data());
    if (deferred && !deferred->widgetsBuilt())
        deferred->buildWidgets();
}

// The zero timer fires after control has returned to the event loop, so a handler inside the open
// page can ask for another page without being deleted while it runs. There is one slot for the
// name: asking for "A" and then "B" before the timer fires shows "B".
void CFoundryController::showPageDelayed(const QString& name)
{
    m_delayedPageName = name;
    QTimer::singleShot(0, this, SLOT(onDelayTimer()));
}

void CFoundryController::onDelayTimer()
{
    showPage(m_delayedPageName);
}

void CFoundryController::showInfoText(const QString& text)
{
    if (m_display)
        m_display->showInfoText(text);
}

void CFoundryController::savePageState()
{
    if (!m_currentPage)
        return;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(kStreamVersion);
    m_currentPage->saveState(stream);
    // Inserting detaches the map from any StateMark sharing it, so marks taken before this no
    // longer match.
    m_pageStates.insert(m_currentPageName, bytes);
}

bool CFoundryController::saveState(QDataStream& stream)
{
    if (!m_currentPage)
        return false;
    stream << m_currentActionName;
    // Must come before the count is written. On a page's first save this adds its entry, so with
    // an empty map an earlier count would say 0 while one entry follows, and the reader would
    // ignore it.
    savePageState();
    stream << quint32(m_pageStates.size());
    for (auto it = m_pageStates.cend(); it != m_pageStates.cbegin();) {
        --it;
        stream << it.key() << it.value();
    }
    return false;
}

CFoundryController::StateMark CFoundryController::stateMark() const
{
    return StateMark{m_currentPage.data(), m_currentPageName, m_currentActionName, m_pageStates};
}

bool CFoundryController::stateMatches(const StateMark& mark)
{
    // Any change of page, action or stored states (a restore, a page switch,
    // another save) leaves the map the mark shares.
    if (!m_currentPage || m_currentPage.data() != mark.page || !m_pageStates.isSharedWith(mark.states)
        || m_currentPageName != mark.pageName || m_currentActionName != mark.action)
        return false;
    // constFind and cend leave the map shared. A non-const find would detach it from the mark, and
    // the next comparison would fail although nothing had changed.
    const auto stored = m_pageStates.constFind(m_currentPageName);
    if (stored == m_pageStates.cend())
        return false;
    if (!m_probe)
        m_probe = std::make_unique<StateProbe>();
    // Rewinding does not shorten the buffer, so old bytes may remain past the write position. Only
    // the part up to pos counts: after 40 bytes, a state of 24 gives a length of 24 and the
    // leftover 16 are ignored. The status is reset because a stream error sticks.
    m_probe->buffer.seek(0);
    m_probe->stream.resetStatus();
    m_currentPage->saveState(m_probe->stream);
    const qint64 length = m_probe->buffer.pos();
    return m_probe->stream.status() == QDataStream::Ok && length == stored->size()
        && std::memcmp(m_probe->bytes.constData(), stored->constData(), static_cast<size_t>(length)) == 0;
}

// The whole block is read into a local map before anything changes.
bool CFoundryController::restoreState(QDataStream& stream, bool isPreset)
{
    QString action;
    stream >> action;
    QMap<QString, QByteArray> restored;
    quint32 count = 0;
    stream >> count;
    // The count comes from the data, so the loop also ends at the first failed read. If the count
    // says 1000 but two entries follow, the third read fails and both are dropped rather than kept
    // as half a state.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString key;
        QByteArray value;
        stream >> key >> value;
        if (stream.status() != QDataStream::Ok) {
            restored.clear();
            break;
        }
        restored.insert(key, value);
    }

    // A preset replaces the stored states and leaves the open page up; the same goes for a block
    // that arrives while m_currentPageName is the missing-content page.
    if (!isPreset && m_currentPageName != QLatin1String(kMissingContentPage)) {
        // Only page actions may run from stored state: a state must not open
        // dialogs or throw the user's assignments away.
        QString name = action;
        if (name == QLatin1String(kDefaultPage))
            name = m_defaultPageName;
        Action* found = m_actions.value(name, nullptr);
        if (found && found->restorableFromState()) {
            // The open page closes first (keeping its state in the old map),
            // so the page the state names opens with the state stored for it.
            if (m_currentPage)
                openPage(QString());
            m_pageStates = restored;
            found->trigger();
            return true;
        }
    }
    m_pageStates = restored;
    return true;
}

void CFoundryController::loadItem(int callerId, QString path, int actionIndex)
{
    Q_UNUSED(callerId);
    Q_UNUSED(actionIndex);
    noxTfxReader reader(kProductCode);
    std::unique_ptr<noxTfxData> data(reader.read(path.toUtf8().constData()));
    if (!data)
        return;
    // Lives until the function returns, so it spans the chunk, the parameters and the preset path
    // alike.
    noxPlugin::StateLoadScope load(m_plugin);
    if (m_plugin) {
        for (const auto& [id, bytes] : data->blocks) {
            // Either character order of the manufacturer code is accepted. The size test protects
            // the cast, since setChunk takes an int.
            if ((id == kManufacturer || id == kManufacturerReversed) && bytes.size() <= std::size_t(INT_MAX))
                m_plugin->setChunk(kChunk, bytes.data(), static_cast<int>(bytes.size()));
        }
    }
    if (!m_routerDSP)
        return;
    // A negative count would become a huge number in the cast to size_t below, so it is raised to
    // 0.
    const int count = std::max(m_routerDSP->getParameterCount(false), 0);
    // Stops at the shorter list: 120 stored values against 100 parameters set 0 to 99, while 80
    // stored values leave 80 to 99 unwritten here. These values go in after the chunk.
    for (std::size_t i = 0; i < data->parameters.size() && i < std::size_t(count); ++i)
        m_routerDSP->setParameter(static_cast<int>(i), data->parameters[i]);
    // The engine instance keeps the preset's path under this item.
    const QByteArray name = QString(path).remove(QStringLiteral(".tfx"), Qt::CaseInsensitive).toUtf8();
    // The size includes the terminating zero: "/p/A.tfx" is stored as "/p/A" and passed as 5
    // bytes.
    m_routerDSP->setData(CFoundryDSP::kPresetPath, name.constData(), name.size() + 1);
    m_routerDSP->setData(kPresetLoaded, nullptr, 0);
}

void CFoundryController::loadAssignments(QWidget* parent)
{
    const QString file = dialogs()->getOpenFileName(parent, tr("Load MIDI Assignments"), m_lastAssignmentFolder,
                                                    tr("MIDI Assignments (*.noxMIDI)"));
    if (!file.isEmpty())
        loadAssignmentsFile(file);
}

void CFoundryController::saveAssignments(QWidget* parent)
{
    QString file = dialogs()->getSaveFileName(parent, tr("Save MIDI Assignments"), m_lastAssignmentFolder,
                                              tr("MIDI Assignments (*.noxMIDI)"), QFileDialog::Options());
    if (file.isEmpty())
        return;
    if (!file.endsWith(kAssignmentSuffix))
        file += kAssignmentSuffix;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray bytes = m_assignments ? m_assignments->toBytes() : QByteArray();
    // Written aside and moved over the old file only when complete.
    QSaveFile out(file);
    // The chain stops at the first failure. If 200 of 300 bytes are written, commit is not
    // reached, and QSaveFile discards its temporary file and leaves the old one as it was.
    const bool saved = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
    if (!saved) {
        dialogs()->warning(parent, tr("Save MIDI Assignments"),
                           tr("The MIDI assignments could not be saved to %1.").arg(file));
    }
}

// Takes the first source that exists: the user's Default.noxMIDI, the product's own map, the
// compiled-in resource, then the assignments captured at construction.
void CFoundryController::resetAssignments()
{
    const QString user = m_assignmentFolder + QStringLiteral("/Default.noxMIDI");
    if (!m_assignmentFolder.isEmpty() && QFileInfo(user).isFile()) {
        loadAssignmentsFile(user);
    } else if (!m_productDefaultAssignments.isEmpty()) {
        if (m_assignments)
            m_assignments->fromBytes(m_productDefaultAssignments);
    } else if (QFile::exists(kCompiledDefault)) {
        loadAssignmentsFile(kCompiledDefault);
    } else {
        std::printf("%s not found, reverting to the startup state.\n", user.toLocal8Bit().constData());
        if (m_assignments)
            m_assignments->fromBytes(m_startupAssignments);
    }
}

// A file that cannot be opened leaves the current assignments alone, which the constructor counts
// on for Last.noxMIDI.
void CFoundryController::loadAssignmentsFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    if (m_assignments)
        m_assignments->fromBytes(bytes);
}
