/*
 * Builds the controller node of the drum machine: it mounts the sound content, registers the
 * actions and keeps proxies on the DSP, "syn" and "seq". A menu choice travels from buildMenu(),
 * which stores a key in each item, to load(), which hands that key to the content and then tells
 * the router. Content loads run inside a state-load scope, so m_loads and m_adjusters can tell
 * loaded Adjuster values from later moves. notify() reacts to those moves alone and sets the
 * voice's effect switch. setDSP() must have supplied the nodes before the sequencer actions or the
 * Adjuster rule have an effect.
 */
#include "product/ZokaController.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/T8File.h"
#include "engine/core/vxDSP.h"
#include "gui/ChildPainter.h"
#include "gui/ContextMenu.h"
#include "platform/os/SystemFolders.h"
#include "product/ZokaContent.h"
#include "product/ZokaDSP.h"
#include "product/ZokaHostParameters.h"
#include "shell/Router.h"
#include "streams/StreamLibT8FileBridge.h"
#include "streams/StreamManager.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QSettings>
#include <QWidget>

namespace {

constexpr char kDefaultKitKey[] = "05 Electro.xml-1";
constexpr char kKitLoaderName[] = "KitLoader";
// Cutting eleven characters leaves the one-based voice number: "InstrLoader10" gives "10", so
// folder 9.
constexpr int kLoaderNumberStart = 11; // "InstrLoader" is eleven characters
constexpr int kMenuOffsetX = 3;
constexpr int kMenuOffsetY = 2;
constexpr float kTubeThreshold = 0.00001f;
constexpr float kParaEqNeutral = 0.5f;
// These are positions in the effect type parameter's list, compared with what toIndex() returns,
// not raw parameter values.
constexpr int kEffectParaEq = 2;
constexpr int kEffectTube = 10;

// Indexed by voice. The leading space separates the label from the file name it is appended to.
const char* const kVoiceLabels[ZokaContent::kVoiceCount] = {
    " Kick", " Snare", " Rim", " Clap", " ClosedHH", " OpenHH", " HiTom", " LoTom", " Ride", " Crash",
};

// Runs the work between triggerStart and triggerEnd; answers true.
template <class Work>
bool framed(Action* action, Work&& work)
{
    emit action->triggerStart();
    work();
    emit action->triggerEnd();
    return true;
}

// Points a proxy at a node and reports to the given listener. A proxy that already watches this
// node is kept and only gets the listener, so repeated calls do not attach it twice.
void repoint(std::unique_ptr<vxDSPProxy>& proxy, vxDSP* node, vxObserver* listener)
{
    if (proxy && proxy->watched() == node) {
        proxy->setTarget(listener);
        return;
    }
    // The old proxy leaves its node's observer chain before the assignment below destroys it.
    if (proxy)
        proxy->detach();
    proxy = std::make_unique<vxDSPProxy>(node, listener);
    proxy->attach();
}

} // namespace

// Detaches while the proxies still exist; the unique pointers free them after this body.
ZokaControllerData::~ZokaControllerData()
{
    for (auto* proxy : {dspProxy.get(), synProxy.get(), seqProxy.get()}) {
        if (proxy)
            proxy->detach();
    }
}

ZokaController::ZokaController(noxPlugin::IDSPParentInterface* dsp, noxPlugin::CPlugin* plugin)
    : PresetBrowserController(dynamic_cast<nox::INode*>(dsp), plugin, QStringLiteral("Zoka"))
{
    m_data.content = new ZokaContent;
    Nox::T8::setFileOpenCallback(&CStreamLibT8FileBridge::open);

    QSettings settings(QSettings::UserScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName());
    QString location =
        settings.value(m_data.content->settingsKey(), platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0) + QStringLiteral("/Noxtone/Zoka"))
            .toString();
    // mount() requires the trailing slash, and a location from the settings may lack it.
    if (!location.endsWith(QLatin1Char('/')))
        location += QLatin1Char('/');
    // The mount listener is set only after this first attempt. A success here therefore does not
    // ask for the default kit, at a point where the actions are not yet registered.
    m_data.contentMissing = !m_data.content->mount(location);
    // Content located later (the missing-content page) makes the instance
    // play at once: it leaves the missing state and gets the default kit,
    // or, when a kit came in meanwhile (a state restored while the content
    // was missing names one), that kit's samples.
    m_data.content->setMountListener([this] {
        m_data.contentMissing = false;
        if (!m_data.content->hasKit())
            triggerAction(QStringLiteral("LoadDefaultKit"));
        else
            loadContent([this] { m_data.content->reloadMissingSamples(); });
    });

    // The listener gives this controller stateLoadBegins() and stateLoadEnds(); the destructor
    // must take it back, as the plugin would otherwise keep a dangling pointer.
    if (auto* foundry = dynamic_cast<CFoundryPlugin*>(plugin))
        foundry->setStateLoadListener(this);

    addAction(QStringLiteral("OpenLoadMenu"), new OpenLoadMenuAction(this));
    addAction(QStringLiteral("PlaySequencer"), new PlaySequencerAction(this));
    addAction(QStringLiteral("StopSequencer"), new StopSequencerAction(this));
    addAction(QStringLiteral("LoadDefaultKit"), new LoadDefaultKitAction(this));
    addAction(QStringLiteral("TurnOnGodMode"), new TurnOnGodModeAction(this));
    addAction(QStringLiteral("RenameKit"), new RenameKitAction(this));
}

ZokaController::~ZokaController()
{
    if (auto* foundry = dynamic_cast<CFoundryPlugin*>(plugin()))
        foundry->setStateLoadListener(nullptr);
    // The pointer is null when the menu has already deleted itself after hiding, and deleting null
    // does nothing.
    delete m_menu.data();
    // m_data is destroyed after this body, so the proxy outlives the derived part of the
    // controller for a moment. Without a listener it cannot call notify() in that time.
    if (m_data.synProxy)
        m_data.synProxy->setTarget(nullptr);
    delete m_data.content;
    m_data.content = nullptr;
}

// A null or foreign DSP makes the casts fail, and the proxies and the content are then pointed at
// null.
void ZokaController::setDSP(noxPlugin::IDSPParentInterface* dsp)
{
    PresetBrowserController::setDSP(dsp);
    auto* zoka = dynamic_cast<ZokaDSP*>(dsp);
    auto* node = dynamic_cast<vxDSP*>(dsp);
    vxDSP* syn = zoka ? zoka->syn() : nullptr;
    vxDSP* seq = zoka ? zoka->seq() : nullptr;
    repoint(m_data.dspProxy, node, nullptr);
    repoint(m_data.synProxy, syn, this);
    repoint(m_data.seqProxy, seq, nullptr);
    m_data.content->watchSyn(syn);
    m_data.content->watchDsp(node);
    // Must follow the repointing, since it reads the Adjusters through the new "syn" proxy.
    rememberAdjusters();
}

void ZokaController::rememberAdjusters()
{
    vxDSP* syn = m_data.synProxy ? m_data.synProxy->watched() : nullptr;
    for (int v = 0; v < zoka::kVoiceCount; ++v)
        m_adjusters[v] = syn ? syn->getParameterFromOutside(zoka::kPadStride * v + zoka::kPadAdjuster) : 0.0f;
}

void ZokaController::stateLoadBegins()
{
    // A count rather than a flag, so that nested loads keep the Adjuster rule off until the
    // outermost one ends.
    ++m_loads;
}

void ZokaController::stateLoadEnds()
{
    if (m_loads > 0)
        --m_loads;
    // Reads the values the load left before held notices arrive. If it left 0.7, a late notice of
    // 0.7 equals the remembered value and is dropped, while a later move to 0.6 goes through.
    rememberAdjusters();
}

void ZokaController::setEditor(QWidget* editor)
{
    m_editor = editor;
    setMenuParent(editor);
}

void ZokaController::keepRouter(Router* router)
{
    m_router = router;
    setRouter(router);
}

// Looks for the voice whose Adjuster has this id; ids of other parameters match none and fall
// through the loop.
void ZokaController::notify(nox::INode* node, int kind, int id, float value, const void*, int)
{
    constexpr int kParameterChange = 1;
    vxDSP* syn = m_data.synProxy ? m_data.synProxy->watched() : nullptr;
    if (kind != kParameterChange || !syn || node != static_cast<nox::INode*>(syn))
        return;
    for (int v = 0; v < zoka::kVoiceCount; ++v) {
        const int base = zoka::kPadStride * v;
        if (id == base + zoka::kPadAdjuster) {
            // Notices held past the load carry the loaded value: no move.
            if (m_loads > 0 || value == m_adjusters[v])
                return;
            m_adjusters[v] = value;
            zokaSwitchVoiceEffect(syn, value, base + zoka::kPadEffectType, base + zoka::kPadEffectSwitch);
            return;
        }
    }
}

void zokaSwitchVoiceEffect(vxDSP* syn, float adjuster, int typeIndex, int switchIndex)
{
    if (!syn)
        return;
    const vxParameterInfo* record = syn->getParameterInfo(typeIndex);
    const float typeValue = syn->getParameterFromOutside(typeIndex);
    // Without a record or type the index is 0, which is neither effect, so the switch goes off.
    const int type = (record && record->type) ? record->type->toIndex(typeValue) : 0;
    // The switch is written for other effect types too, as off. A Tube voice at 0.2 gets 1, at 0
    // it gets 0; a Para EQ voice at 0.5 gets 0, at 0.4 it gets 1.
    bool on = false;
    if (type == kEffectTube)
        on = adjuster > kTubeThreshold;
    else if (type == kEffectParaEq)
        on = adjuster != kParaEqNeutral;
    // Through the patch: the switch reaches the module on the audio thread.
    syn->setParameterFromOutside(switchIndex, on ? 1.0f : 0.0f);
}

// Opens the folder first, so a missing folder returns null and leaves an earlier menu in place.
QMenu* ZokaController::buildMenu(int folder, const QPoint& position)
{
    const std::vector<CInfo*>* entries = m_data.content->openFolder(folder);
    if (!entries)
        return nullptr;
    // In this mode the opened folder's entries are repeated for each of the ten voices, so 3 files
    // give 30 items. The kit menu stays as it is.
    const bool extended = m_data.godMode && folder >= 0;
    const int first = extended ? 0 : folder;
    const int last = extended ? zoka::kVoiceCount - 1 : folder;

    delete m_menu.data();
    auto* menu = new CFoundryContextMenu(m_editor);
    m_menu = menu;
    // Deferred deletion keeps the menu and its actions alive until control returns to the event
    // loop, so a choice made while it closes can still be handled.
    connect(menu, SIGNAL(aboutToHide()), menu, SLOT(deleteLater()));
    for (int i = first; i <= last; ++i) {
        for (CInfo* entry : *entries) {
            const QString name = QString::fromStdString(entry->name());
            QString text = name;
            if (extended)
                text += QLatin1String(kVoiceLabels[i]);
            // For a kit, "05 Electro.xml" becomes "Electro.xml" here and "Electro" after the chop.
            text = zokaWithoutNumberPrefix(text);
            if (i < 0)
                text.chop(4); // ".xml"
            QAction* item = menu->addAction(text);
            // The key is built from the untouched file name, not from the shown text, because the
            // number prefix is part of the file's name.
            item->setData(zokaItemKey(name, i));
        }
    }
    // Keeps the folder the menu was opened for, even where the item keys carry other voice
    // indices; load() passes on both.
    m_data.menuFolder = folder;
    connect(menu, SIGNAL(triggered(QAction*)), this, SLOT(load(QAction*)));
    // popup() returns at once; the choice arrives later in load().
    menu->popup(position);
    return menu;
}

void ZokaController::load(QAction* action)
{
    if (!action)
        return;
    const int folder = m_data.menuFolder;
    // The scope closes when loadContent() returns, so the host and router below are told after the
    // load is over.
    loadContent([&] { m_data.content->loadItem(folder, action->data().toString(), folder < 0); });
    if (!m_router)
        return;
    if (noxPlugin::IDSPParentInterface* host = m_router->getParentInterface())
        host->childParameterChanged(nullptr, -1, 0.0f);
    if (folder < 0)
        m_router->sendAllParameters();
}

bool OpenLoadMenuAction::trigger()
{
    // sender() is null when the action is triggered directly rather than by a signal; without a
    // button there is no place for a menu.
    QObject* origin = sender();
    if (!origin)
        return false;
    const QString name = origin->objectName();
    const int folder = name == QLatin1String(kKitLoaderName) ? ZokaContent::kKitFolder
                                                              : name.mid(kLoaderNumberStart).toInt() - 1;
    auto* widget = qobject_cast<QWidget*>(origin);
    if (!widget || !widget->parentWidget())
        return false;
    // Starts from the button's top left corner. For a button 20 pixels high the menu opens 3 to
    // the right and 20 - 1 - 2 = 17 down, so it overlaps the lower edge.
    QPoint point = globalPositionOf(widget->parentWidget(), widget->pos());
    point.rx() += kMenuOffsetX;
    point.ry() += (widget->height() - 1) - kMenuOffsetY;
    return framed(this, [&] { m_controller->buildMenu(folder, point); });
}

bool PlaySequencerAction::trigger()
{
    return framed(this, [&] {
        vxDSPProxy* seq = m_controller->data().seqProxy.get();
        const char payload = 1;
        // The node may have gone away while the proxy remains, so both are checked.
        if (seq && seq->watched())
            seq->setData(ZokaController::kPlayData, &payload, 1);
    });
}

bool StopSequencerAction::trigger()
{
    return framed(this, [&] {
        vxDSPProxy* seq = m_controller->data().seqProxy.get();
        const char payload = 1;
        if (seq && seq->watched())
            seq->setData(ZokaController::kStopData, &payload, 1);
    });
}

bool LoadDefaultKitAction::trigger()
{
    return framed(this, [&] {
        m_controller->loadContent([&] {
            // Passes wholeKit as false, whereas a kit chosen from the menu passes true.
            m_controller->content()->loadItem(ZokaContent::kKitFolder, QString::fromLatin1(kDefaultKitKey), false);
        });
    });
}

QWidget* TurnOnGodModeAction::findPatternDisplay(QWidget* widget)
{
    if (!widget)
        return nullptr;
    const QList<QWidget*> children = widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // Matches by class name through the meta-object, so subclasses of the display count as
        // well.
        if (child->inherits("ZokaPatternDisplay"))
            return child;
    }
    for (QWidget* child : children) {
        if (QWidget* found = findPatternDisplay(child))
            return found;
    }
    return nullptr;
}

bool TurnOnGodModeAction::trigger()
{
    return framed(this, [&] {
        // The mode toggles even when no display is found; buildMenu() and RenameKitAction read it
        // the next time they run.
        m_controller->data().godMode = !m_controller->data().godMode;
        auto* origin = qobject_cast<QWidget*>(sender());
        // The search starts at the button's grandparent, which must therefore contain the display.
        QWidget* top = origin ? origin->parentWidget() : nullptr;
        top = top ? top->parentWidget() : nullptr;
        if (QWidget* display = findPatternDisplay(top)) {
            QMetaObject::invokeMethod(display, "restartExtendedAnimation");
            display->update();
        }
    });
}

bool RenameKitAction::trigger()
{
    return framed(this, [&] {
        // Outside this mode nothing is renamed, yet the start and end signals are still sent and
        // the result is true.
        if (m_controller->data().godMode)
            m_controller->content()->renameKit();
    });
}
