#pragma once
// Everything about presets for a product's controller: owns the preset
// browser, loads the setting file of a chosen preset into the plug-in and
// the host parameters, saves the current state as a setting file, offers
// the patch actions "OpenPatchMenu", "PresetRight", "PresetLeft" and
// "SavePatch" by name, follows MIDI program numbers, and serves the host's
// program list and program change.
//
// The owner sets the DSP, the router and the menu parent before any load,
// save or menu; without them those do nothing. Actions, menus and saves run
// on the editor's thread; a load runs on the thread that chose the preset,
// under the browser's lock.
#include "engine/core/InterfaceComponent.h"
#include "engine/core/Node.h"
#include "gui/Action.h"
#include "presets/ProgramAdapters.h"

#include <QMap>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class Router;
class PresetBrowser;
namespace noxPlugin {
class CPlugin;
class IDSPParentInterface;
} // namespace noxPlugin

// A node that owns named actions and publishes them as its attributes, so
// that a target string naming the node and an action finds the action.
class BaseActionController : public nox::Node, public nox::CInterfaceComponent
{
public:
    explicit BaseActionController(nox::INode* parent);
    ~BaseActionController() override;

    IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    Action* findAction(const std::string& name);
    bool hasAction(const std::string& name);
    // Takes ownership; an earlier action of that name is deleted.
    virtual void addAction(const QString& name, Action* action);
    virtual void triggerAction(const QString& name);

private:
    QMap<QString, Action*> m_actions;
};

Q_DECLARE_INTERFACE(BaseActionController, "BaseActionController")
Q_DECLARE_INTERFACE(noxPresetBrowser::ProgramChangeDefaultImpl, "noxPresetBrowser::ProgramChangeDefaultImpl")
Q_DECLARE_INTERFACE(noxPresetBrowser::ProgramListDefaultImpl, "noxPresetBrowser::ProgramListDefaultImpl")
Q_DECLARE_INTERFACE(noxPresetBrowser::LoadDefaultPresetImpl, "noxPresetBrowser::LoadDefaultPresetImpl")

class PresetBrowserController : public QObject,
                                public BaseActionController,
                                public noxPresetBrowser::ProgramChangeDefaultImpl,
                                public noxPresetBrowser::ProgramListDefaultImpl,
                                public noxPresetBrowser::LoadDefaultPresetImpl
{
    Q_OBJECT
    Q_INTERFACES(BaseActionController noxPresetBrowser::ProgramChangeDefaultImpl
                     noxPresetBrowser::ProgramListDefaultImpl noxPresetBrowser::LoadDefaultPresetImpl)
public:
    static const std::int32_t kProductCode;

    PresetBrowserController(nox::INode* parent, noxPlugin::CPlugin* plugin, const QString& productName);
    ~PresetBrowserController() override;

    virtual void setDSP(noxPlugin::IDSPParentInterface* dsp);
    void setRouter(Router* router) { m_router = router; }
    void setMenuParent(QWidget* parent) { m_menuParent = parent; }

    PresetBrowser* getPresetBrowser() override { return m_browser; }
    QString saveFolder() const { return m_saveFolder; }
    QMenu* presetMenu() const { return m_presetMenu.data(); }

    // Pops the preset menu up at a global position (not blocking).
    void showPatchMenu(const QPoint& position, int callerId);
    // Asks for a file (Shift: the current preset's), writes the setting and
    // lists it; false when cancelled or when the file could not be written.
    bool saveSetting(QWidget* parent);

    // 1 for caller 0 (the patch buttons), 6 for any other caller.
    static unsigned typeMaskFor(int callerId) { return callerId == 0 ? 1u : 6u; }

public slots:
    void loadItem(int callerId, QString path, int actionIndex);
    void programChange(int index);

protected:
    noxPlugin::CPlugin* plugin() const { return m_plugin; }

private:
    void announcePath(const QByteArray& path);

    noxPlugin::IDSPParentInterface* m_dsp = nullptr;
    Router* m_router = nullptr;
    QWidget* m_menuParent = nullptr;
    noxPlugin::CPlugin* m_plugin;
    std::int32_t m_productCode;
    PresetBrowser* m_browser;
    QString m_saveFolder;
    QPointer<QMenu> m_presetMenu;
    int m_lastProgram = -1;
};

// The four patch actions. Each triggers with triggerStart before and
// triggerEnd after its work. The widget an action works for is its parent
// object, else the widget whose signal triggered it.
class PatchAction : public Action
{
    Q_OBJECT
public:
    explicit PatchAction(PresetBrowserController* controller) : m_controller(controller) {}
    int callerId = 0;

protected:
    QWidget* triggeringWidget();
    PresetBrowserController* m_controller;
};

class OpenPatchMenuAction : public PatchAction
{
    Q_OBJECT
public:
    using PatchAction::PatchAction;
    bool trigger() override;
};

class PatchRightAction : public PatchAction
{
    Q_OBJECT
public:
    using PatchAction::PatchAction;
    bool trigger() override;
};

class PatchLeftAction : public PatchAction
{
    Q_OBJECT
public:
    using PatchAction::PatchAction;
    bool trigger() override;
};

class SavePatchAction : public PatchAction
{
    Q_OBJECT
public:
    using PatchAction::PatchAction;
    bool trigger() override;
};
