#pragma once
// The editor of a plug-in instance: the widget the host adapter embeds and
// the object the plug-in object hands out as interface 1005. It wires the
// editor's parts together: the Dispatcher that binds controls to engine
// parameters, the Router's edit slots that pass gestures on to the host,
// the page and action controller, the outer frame, the MIDI-learn context
// menu, the keyboard link, and the editor's part of the plug-in state. The
// product derives its editor from it and builds its form in PluginFrame.
//
// Threads: the editor and everything it owns belong to the thread that
// built it, the Qt application's. restoreState may come from any thread (it
// is relayed); saveState off that thread answers the block last made on it.
#include "engine/core/InterfaceComponent.h"
#include "gui/ContextMenu.h"
#include "shell/HostInterfaces.h"
#include "shell/editor/FoundryController.h"
#include "shell/editor/MainFrame.h"
#include "shell/editor/QtGui.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QString>

class CFoundryController;
class CFoundryKeyboardController;
class CFoundryMidiLearn;
class Dispatcher;
class InstanceAssignments;
class QDataStream;
class Router;
class CFoundryGUI;
namespace noxPlugin {
class CPlugin;
}

// Carries a state restore from another thread into the editor's thread.
class FQGUIInterProcess : public QObject
{
    Q_OBJECT
public:
    explicit FQGUIInterProcess(CFoundryGUI* editor) : m_editor(editor) {}

    // Works on its own copy of the bytes, so the caller's may go at once.
    Q_INVOKABLE bool restoreState(QByteArray data, bool isPreset);
    // The editor goes: a restore still queued does nothing.
    void forgetEditor() { m_editor = nullptr; }

private:
    CFoundryGUI* m_editor;
};

class CFoundryGUI : public nox::QtGui,
                    public Ui_MainFrame,
                    public nox::CInterfaceComponent,
                    public noxPlugin::ISettingsCompatibilityListener
{
    Q_OBJECT
public:
    static constexpr int kInterfaceId = 1005;

    explicit CFoundryGUI(noxPlugin::CPlugin* plugin);
    ~CFoundryGUI() override;

    // Widgets exist only on the Qt application's thread: an editor asked for
    // anywhere else is not built.
    static bool canBuildHere();

    void attach(void* parent, int dx, int dy) override;
    void detach() override;
    void idle() override;
    void parameterChanged(int hostIndex, float value) override;
    void setAutomationState(int hostIndex, int state) override;
    int hostParameterAt(int x, int y) override;
    bool restoreState(const char* data, long size, bool isPreset) override;
    const char* saveState(int* size) override;

    virtual bool restoreControllerState(QDataStream& stream, bool isPreset);
    virtual bool saveControllerState(QDataStream& stream);
    // Whether saveControllerState would write what it wrote for the kept
    // block; asked on every idle. An override of saveControllerState that
    // writes more overrides this too.
    virtual bool controllerStateUnchanged();
    virtual void setPitchWheelName(const QString& name) { m_pitchWheelName = name; }
    virtual void setModWheelName(const QString& name) { m_modWheelName = name; }
    void setSettingsCompatible(bool compatible) override;
    virtual Dispatcher* dispatcher() { return m_dispatcher; }

    CFoundryController* controller() const { return m_controller; }
    vxContextMenu* contextMenu() const { return m_contextMenu; }
    CFoundryMidiLearn* midiLearn() const { return m_midiLearn; }
    CFoundryKeyboardController* keyboardController() const { return m_keyboardController; }
    noxPlugin::CPlugin* plugin() const { return m_plugin; }
    void setMenuColors(const MenuColors& colors) { m_menuColors = colors; }

public slots:
    virtual void enterPage();
    virtual void leavePage();
    void automationRequestedAt(QWidget* receiver, QPoint pos);
    virtual void contextMenuRequested(noxPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);

private:
    bool onEditorThread() const;
    // Makes the state block on the editor's thread and keeps it for callers
    // on other threads.
    QByteArray makeStateBlock();
    void refreshStateCache();
    // Takes the controller's mark of the block just made.
    void markCachedBlock();

    noxPlugin::CPlugin* m_plugin;
    Router* m_router = nullptr;
    InstanceAssignments* m_assignments = nullptr;
    CFoundryKeyboardController* m_keyboardController = nullptr;
    noxPlugin::IAutomationInterface* m_automation = nullptr;
    noxPlugin::IAutomationInterface* m_automationRequests = nullptr;
    CFoundryController* m_controller = nullptr;
    Dispatcher* m_dispatcher = nullptr;
    QByteArray m_stateBuffer;
    QString m_modWheelName;
    QString m_pitchWheelName;
    bool m_firstIdle = true;
    MenuColors m_menuColors;
    vxContextMenu* m_contextMenu = nullptr;
    CFoundryMidiLearn* m_midiLearn = nullptr;
    FQGUIInterProcess* m_interProcess = nullptr;

    mutable QMutex m_cacheMutex;
    QByteArray m_cachedBlock;     // guarded; made on the editor's thread
    QByteArray m_offThreadBuffer; // guarded; what saveState answered off it
    // What the kept block was made from (editor thread).
    CFoundryController::StateMark m_cachedMark;
    bool m_cacheMarked = false;
};
