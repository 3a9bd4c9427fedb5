#pragma once
// The drum machine's two roots as the shell finds them by name: the
// process-wide init object ("NOXInitObject") and the per-instance plug-in
// object ("NOXPluginInstance"). The plug-in object builds the instance's
// parts on first request: asking for the router (1002) builds the router,
// the DSP, the MIDI assignments and the controller; asking for the editor
// (1005) builds it, on the Qt application's thread only.
//
// Everything here runs on the host's UI thread.
#include "shell/InitObject.h"
#include "shell/Plugin.h"

#include <QByteArray>

class Router;
class ZokaController;
class ZokaDSP;
class ZokaGUI;

class ZokaInitObject : public CFoundryInitObject
{
public:
    // Makes the application object when the host runs none; it lives for
    // the whole process, so a later init object (a host that closes its last
    // instance and opens another) finds it, with the fonts registered in it.
    ZokaInitObject();
    ~ZokaInitObject() override;
};

class ZokaPlugin : public CFoundryPlugin, public noxPlugin::IPostInitInterface
{
public:
    explicit ZokaPlugin(noxPlugin::CExternalInterfaceAdapter* hostAdapter);
    ~ZokaPlugin() override;

    nox::CInterfaceComponent* queryInterface(const int& id) override;
    // Loads the preset "Default" (else the first) when presets exist.
    bool postInit() override;

    Router* router() const { return m_routerObject; }
    ZokaDSP* dsp() const { return m_dsp; }
    ZokaController* controller() const { return m_controller; }
    ZokaGUI* editor() const { return m_editorObject; }
    InstanceAssignments* assignments() const { return m_instanceAssignments; }
    // The default controller map as the audio side installed it (stored form).
    QByteArray defaultAssignments() const { return m_defaultAssignments; }

private:
    void buildAudioSide();
    void buildEditor();

    Router* m_routerObject = nullptr;
    ZokaDSP* m_dsp = nullptr;
    ZokaController* m_controller = nullptr;
    ZokaGUI* m_editorObject = nullptr;
    QByteArray m_defaultAssignments;
};

// Registers both creators by name; call once when the library loads.
void registerZokaProduct();
// Removes the plug-in creator again at unload.
void unregisterZokaProduct();
