#include "product/ZokaPlugin.h"

#include "engine/modules/EngineModules.h"
#include "gui/Pixmap.h"
#include "gui/vxApplication.h"
#include "presets/PresetBrowser.h"
#include "product/ZokaController.h"
#include "product/ZokaDSP.h"
#include "product/ZokaGUI.h"
#include "product/editor/MainPage.h"
#include "resources/ArtResources.h"
#include "resources/FormResources.h"
#include "shell/InstanceAssignments.h"
#include "shell/Router.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPointer>
#include <QResource>

namespace {

constexpr std::size_t kPixmapCacheRoom = 1024;
// The editor's fonts, pixel font first; one that is not compiled in is
// skipped by Qt.
const char* const kFonts[] = {kPixelFontResource, kCondensedFontResource};

// QApplication keeps references to its arguments for its whole life.
int s_argumentCount = 1;
char s_programName[] = "Example";
char* s_arguments[] = {s_programName, nullptr};

noxPlugin::CInitObject* zokaInitObjectCreator() { return new ZokaInitObject; }

noxPlugin::CPlugin* zokaPluginCreator(noxPlugin::CExternalInterfaceAdapter* adapter)
{
    return new ZokaPlugin(adapter);
}

// Once per application object: registered again, a font would be listed
// twice. A host that replaces its application gets them in the new one.
void registerFonts()
{
    static QPointer<QCoreApplication> registeredIn;
    QCoreApplication* application = QCoreApplication::instance();
    if (!qobject_cast<QGuiApplication*>(application) || registeredIn == application)
        return;
    for (const char* font : kFonts) {
        // A font stored as is is handed over where it lies in the library,
        // which stays loaded: no copy of the file to read and page in.
        const QResource resource(QString::fromLatin1(font));
        if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.size() > 0)
            QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                reinterpret_cast<const char*>(resource.data()), static_cast<int>(resource.size())));
        else
            QFontDatabase::addApplicationFont(QString::fromLatin1(font));
    }
    registeredIn = application;
}

} // namespace

// ---------------------------------------------------------------------------

ZokaInitObject::ZokaInitObject()
{
    addInterfaceWithId(this, getInterfaceId());
    // Qt's platform was chosen by the shell's init object, and only where
    // the host had chosen none. A host that runs Qt itself keeps its own
    // application object: a second one cannot exist.
    if (!QCoreApplication::instance())
        new vxApplication(s_argumentCount, s_arguments); // kept to process exit
    for (Qt::UIEffect effect : {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
                                Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox})
        QApplication::setEffectEnabled(effect, false);
    vxApplication::setupEnvironment();
    if (pixmapCache().capacity() < kPixmapCacheRoom)
        pixmapCache().reserve(kPixmapCacheRoom);
    registerArtResources();
    registerFormResources();
    registerFonts();
}

ZokaInitObject::~ZokaInitObject()
{
    removeInterface(this);
}

// ---------------------------------------------------------------------------

ZokaPlugin::ZokaPlugin(noxPlugin::CExternalInterfaceAdapter* hostAdapter) : CFoundryPlugin(hostAdapter)
{
    CFoundryPlugin::addInterfaceWithId(static_cast<noxPlugin::IPostInitInterface*>(this), noxPlugin::kPostInitId);
}

ZokaPlugin::~ZokaPlugin()
{
    // The editor goes first: its bindings reach into the engine and the
    // controller keeps it as the menus' parent.
    if (m_editorObject) {
        if (m_controller)
            m_controller->setEditor(nullptr);
        CFoundryPlugin::removeInterface(m_editorObject);
        m_editor = nullptr;
        m_editorObject->release();
        m_editorObject = nullptr;
    }
    // The controller watches nodes of the DSP: it goes while they still exist.
    delete m_controller;
    m_controller = nullptr;
    if (m_routerObject)
        m_routerObject->release(); // releases the DSP as well
    m_routerObject = nullptr;
    m_router = nullptr;
    m_dsp = nullptr;
    CFoundryPlugin::removeAllInterfaces();
}

nox::CInterfaceComponent* ZokaPlugin::queryInterface(const int& id)
{
    if (id == noxPlugin::kRouterId && !m_routerObject)
        buildAudioSide();
    if (id == noxPlugin::kEditorId && !m_editorObject)
        buildEditor();
    if (id == CFoundryPlugin::getInterfaceId())
        return static_cast<CFoundryPlugin*>(this);
    return CFoundryPlugin::queryInterface(id);
}

void ZokaPlugin::buildAudioSide()
{
    auto* hostParent = dynamic_cast<noxPlugin::IDSPParentInterface*>(m_hostAdapter);
    m_routerObject = new Router(m_hostAdapter);
    m_dsp = new ZokaDSP(m_routerObject, hostParent, m_streamInfo);
    m_dsp->setName("Zoka");
    m_routerObject->setDSP(m_dsp);

    auto* automation =
        dynamic_cast<noxPlugin::IAutomationInterface*>(CFoundryPlugin::queryInterface(noxPlugin::kAutomationId));
    m_routerObject->setAutomation(automation);
    m_dsp->setAutomation(automation);

    m_assignmentContext = new AssignmentContext{m_dsp};
    m_instanceAssignments =
        new InstanceAssignments(m_routerObject->getParentInterface(), m_routerObject, m_dsp, m_dsp);
    m_dsp->installDefaultMidiAssignments(m_instanceAssignments);
    m_defaultAssignments = m_instanceAssignments->toBytes();

    CFoundryPlugin::addInterfaceWithId(m_routerObject, noxPlugin::kRouterId);
    CFoundryPlugin::addInterfaceWithId(m_dsp, noxPlugin::kEngineId);
    CFoundryPlugin::addInterface(m_instanceAssignments);
    m_router = m_routerObject;

    auto* dspInterface = static_cast<noxPlugin::IDSPInterface*>(m_dsp);
    m_controller = new ZokaController(dspInterface, this);
    m_controller->setDSP(dspInterface);
    m_controller->setName("ZokaController");
    m_controller->keepRouter(m_routerObject);
    CFoundryPlugin::addInterfaceWithId(static_cast<noxPresetBrowser::ProgramChangeDefaultImpl*>(m_controller),
                       noxPlugin::kProgramChangeId);
    CFoundryPlugin::addInterfaceWithId(static_cast<noxPresetBrowser::ProgramListDefaultImpl*>(m_controller),
                       noxPlugin::kProgramListId);
    QObject::connect(m_instanceAssignments, SIGNAL(programChange(int)), m_controller, SLOT(programChange(int)));
}

void ZokaPlugin::buildEditor()
{
    // Widgets exist only on the Qt application's thread: asked elsewhere,
    // there is no editor, and the default kit is loaded without one.
    if (!CFoundryGUI::canBuildHere()) {
        if (m_controller)
            m_controller->triggerAction(QStringLiteral("LoadDefaultKit"));
        return;
    }
    m_editorObject = new ZokaGUI(this);
    CFoundryPlugin::addInterfaceWithId(m_editorObject, noxPlugin::kEditorId);
    m_editor = m_editorObject;
    if (m_controller)
        m_controller->setEditor(m_editorObject);
}

bool ZokaPlugin::postInit()
{
    if (!m_controller)
        return true;
    PresetBrowser* browser = m_controller->getPresetBrowser();
    if (browser && browser->itemCount() > 0)
        browser->loadPatchByIndex(static_cast<unsigned>(browser->findItemIndex(QStringLiteral("Default"))));
    return true;
}

// ---------------------------------------------------------------------------

void registerZokaProduct()
{
    // Every built module type, so any patch a user loads finds its parts.
    Nox::T8::registerEngineModules();
    noxPlugin::InitObjectFactory::instance().registerCreator(noxPlugin::kInitObjectName, &zokaInitObjectCreator);
    noxPlugin::PluginFactory::instance().registerCreator(noxPlugin::kPluginInstanceName, &zokaPluginCreator);
    registerZokaPages();
}

void unregisterZokaProduct()
{
    noxPlugin::PluginFactory::instance().unregisterCreator(noxPlugin::kPluginInstanceName);
}
