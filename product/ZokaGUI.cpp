/*
 * Assembles the drum machine's editor and ties it to the engine behind the plug-in. The
 * constructor connects the preset browser to the dispatcher, registers the page actions, builds
 * the frame, hands its parts to the shell controller, and last announces itself to the product
 * controller and loads the default kit. Engine and product controller are not cached but looked up
 * through the router on each use, and either may be null. The first show gives missing content one
 * more chance before the page that reports it opens.
 */
#include "product/ZokaGUI.h"

#include "gui/Dispatcher.h"
#include "gui/Notification.h"
#include "presets/PresetBrowser.h"
#include "product/ZokaController.h"
#include "product/ZokaContent.h"
#include "product/ZokaPlugin.h"
#include "product/editor/ZokaNotificationFactory.h"
#include "shell/HostInterfaces.h"
#include "shell/Plugin.h"
#include "shell/Router.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/PageActions.h"

#include <QCoreApplication>
#include <QSettings>
#include <QShowEvent>

namespace {

constexpr int kPresetPathId = 3001;
constexpr int kUnservedPresetId = 3002;
constexpr int kDisplayTimeMs = 2000;

// Asking a ZokaPlugin for its router builds the audio side if it does not exist yet, so this
// lookup can create the engine. A null plug-in, or one without a router, gives null.
vxDSP* engineNode(noxPlugin::CPlugin* plugin)
{
    auto* router = plugin ? dynamic_cast<Router*>(plugin->queryInterface(noxPlugin::kRouterId)) : nullptr;
    return router ? dynamic_cast<vxDSP*>(router->getDSP()) : nullptr;
}

// Repaints only when the value really changes.
void setLayerIntensity(QWidget* widget, RenderData& layer, int intensity)
{
    if (layer.drawIntensity == intensity)
        return;
    layer.drawIntensity = intensity;
    widget->update();
}

} // namespace

ZokaGUI::ZokaGUI(noxPlugin::CPlugin* plugin) : CFoundryGUI(plugin)
{
    setObjectName(QStringLiteral("ZokaGUI"));
    m_factory = new ZokaNotificationFactory;
    dispatcher()->setFactory(m_factory);

    ZokaController* product = productController();
    vxDSP* engine = engineNode(plugin);
    if (product && engine) {
        PresetBrowser* browser = product->getPresetBrowser();
        auto* source = static_cast<noxPlugin::IDSPInterface*>(engine);
        for (int id : {kPresetPathId, kUnservedPresetId}) {
            if (!browser)
                break;
            // The factory may decline an id by returning null; that id is then skipped and the
            // other is still tried.
            Notification* notification = m_factory->create(browser, std::string(), source, id);
            if (!notification)
                continue;
            connect(browser, SIGNAL(destroyed(QObject*)), dispatcher(), SLOT(disconnectObject(QObject*)));
            dispatcher()->addConnection(browser, source, id, notification, true);
        }
    }

    CFoundryController* shell = controller();
    // Pages are opened by name, so the actions have to be registered before showPage below asks
    // for "MainPage".
    shell->registerAction(QStringLiteral("MainPage"),
                          new CreatePageWithDSPAction(shell, engine, QStringLiteral("MainPage")));
    auto* toggle = new TogglePageAction(shell, QStringLiteral("SetupPage"));
    // The page can close without a click on the button; this keeps the button's checked state in
    // step with it.
    connect(toggle, SIGNAL(pageClosed()), this, SLOT(uncheckSetupPageButton()));
    shell->registerAction(QStringLiteral("SetupPage"), toggle);

    // The frame's widget pointers are null before this call, so whatever uses them has to follow
    // it.
    Ui_ZokaFrame::setupUi(PluginFrame);
    PluginFrame->setFixedSize(kWidth, kHeight);
    setGeometry(PluginFrame->geometry());

    shell->setDisplay(MultiDisplay);
    shell->setDefaultPageName(QStringLiteral("MainPage"));
    // Set before showPage, so the first page has an area to appear in.
    shell->setPageArea(PageFrame);
    shell->showPage(QStringLiteral("MainPage"));
    // The bottom bar: what the missing-content page disables while it is open.
    shell->setLockWidget(BottomFrame);

    MultiDisplay->setTextFormat(QStringLiteral("%n: %v %u"));
    MultiDisplay->hideTimer().setInterval(kDisplayTimeMs);
    MultiDisplay->setAutoHide(true);
    MultiDisplay->setGeometry(356, 4, 194, 27);
    SetupPage->setGeometry(550, 7, 57, 21);

    setLayerIntensity(BottomFrame, BottomFrame->layer(0), 255);
    setLayerIntensity(BottomFrame, BottomFrame->layer(1), 0);

    // PatchName lies exactly over the display, so it has to disappear while info text is showing
    // and return afterwards.
    connect(MultiDisplay, SIGNAL(showingInfoText(bool)), PatchName, SLOT(setHidden(bool)));

    QFont saveFont = PresetSave->font();
    // Stretch is a percentage of the normal character width: 125 is a quarter wider.
    saveFont.setStretch(125);
    PresetSave->setFont(saveFont);
    QFont arrowFont = PresetLeft->font();
    arrowFont.setStretch(112);
    PresetLeft->setFont(arrowFont);
    PresetRight->setFont(arrowFont);

    for (vxPushButton* arrow : {PresetLeft, PresetRight}) {
        setLayerIntensity(arrow, arrow->layer(7), 255);
        setLayerIntensity(arrow, arrow->layer(0), 0);
    }

    setFixedSize(kWidth, kHeight);
    if (layout())
        layout()->activate();

    // Reset brings back the drum machine's own controller map.
    if (auto* zoka = dynamic_cast<ZokaPlugin*>(plugin))
        shell->setProductDefaultAssignments(zoka->defaultAssignments());

    if (product) {
        // The controller knows its editor and the shell knows the content before the kit is
        // loaded, so the action runs with both in place.
        product->setEditor(this);
        shell->setContentInterface(product->content());
        product->triggerAction(QStringLiteral("LoadDefaultKit"));
    }
}

ZokaGUI::~ZokaGUI()
{
    if (ZokaController* product = productController()) {
        // Clears the link only if it still points here. ZokaPlugin's destructor has already
        // cleared it, and releases the editor before the router, so the lookup still finds the
        // existing engine.
        if (product->editor() == this)
            product->setEditor(nullptr);
    }
    // The Dispatcher owns the factory.
    m_factory = nullptr;
}

ZokaController* ZokaGUI::productController() const
{
    vxDSP* engine = engineNode(plugin());
    if (!engine)
        return nullptr;
    // Finds the controller by the name ZokaPlugin gives it with setName; the two strings have to
    // agree.
    return dynamic_cast<ZokaController*>(engine->findChild("ZokaController"));
}

void ZokaGUI::uncheckSetupPageButton()
{
    if (SetupPage)
        SetupPage->setChecked(false);
}

void ZokaGUI::setVisible(bool visible)
{
    // Runs before the base call, so the widgets exist by the time the editor appears.
    if (visible)
        controller()->buildCurrentPage();
    CFoundryGUI::setVisible(visible);
}

void ZokaGUI::showEvent(QShowEvent* event)
{
    CFoundryGUI::showEvent(event);
    if (!m_firstShowPending)
        return;
    // Cleared before any work, so this check runs once per editor, even if showing a page leads to
    // another show event.
    m_firstShowPending = false;
    ZokaController* product = productController();
    if (!product || !product->data().contentMissing)
        return;
    // Another instance's page may have located the content since this one
    // started: the stored location is tried again before the page opens.
    QSettings settings(QSettings::UserScope, QCoreApplication::organizationName(),
                       QCoreApplication::applicationName());
    // No stored value gives an empty string, and no mount is tried. Otherwise a final slash is
    // ensured: "/kits/zoka" becomes "/kits/zoka/".
    QString stored = settings.value(product->content()->settingsKey()).toString();
    if (!stored.isEmpty()) {
        if (!stored.endsWith(QLatin1Char('/')))
            stored += QLatin1Char('/');
        product->content()->mount(stored);
    }
    // Read again, because a successful mount changes the answer; the flag, not a return value,
    // decides whether the page opens.
    if (product->data().contentMissing)
        controller()->showPage(QStringLiteral("ShowMissingContentPage"));
}
