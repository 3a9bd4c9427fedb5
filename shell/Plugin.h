#pragma once
// One plug-in object per plug-in instance. The host adapter creates it by
// the name "NOXPluginInstance" and hands itself over as the adapter; every
// other part of the instance is reached through it by interface id. The
// shell's plug-in object adds the instance's idle work, a queue of actions
// run from that idle, and the one door for stored state: chunks by
// four-character id, the shell's own ones in a versioned envelope.
//
// Threads: idle and editorIdle run on the host's UI thread (the 40 ms
// timer); setChunk and getChunk on their caller's thread (UI thread, or the
// preset browser's). None of it runs on the audio thread.
#include "engine/core/InterfaceComponent.h"
#include "engine/core/StreamInfo.h"
#include "shell/Factory.h"
#include "shell/HostInterfaces.h"

#include <QList>
#include <QString>

#include <cstdint>

class Action;
class InstanceAssignments;
namespace nox {
class INode;
}
namespace Nox::T8 {
class T8Instance;
}

namespace noxPlugin {

class CInitObject;

class CPlugin : public nox::CMappedInterfaceCompound
{
public:
    using nox::CMappedInterfaceCompound::CMappedInterfaceCompound;

    virtual void release() = 0;
    virtual void idle() = 0;
    virtual void editorIdle() = 0;
    virtual bool setChunk(int id, const char* data, int size) = 0;
    // The caller deletes the array (delete[]) except for 'ltcy'.
    virtual const char* getChunk(int id, int* size) = 0;

    // Loads of stored state (host state, setting files, programs, kits)
    // bracket their work, so that rules meant for a user's or host's moves
    // leave what was stored as it was stored. Calls nest.
    virtual void beginStateLoad() {}
    virtual void endStateLoad() {}
};

// Told when the outermost state load of a plug-in object begins and ends.
class IStateLoadListener
{
public:
    virtual ~IStateLoadListener() = default;
    virtual void stateLoadBegins() = 0;
    virtual void stateLoadEnds() = 0;
};

// Brackets one state load for as long as it lives.
class StateLoadScope
{
public:
    explicit StateLoadScope(CPlugin* plugin) : m_plugin(plugin)
    {
        if (m_plugin)
            m_plugin->beginStateLoad();
    }
    ~StateLoadScope()
    {
        if (m_plugin)
            m_plugin->endStateLoad();
    }
    StateLoadScope(const StateLoadScope&) = delete;
    StateLoadScope& operator=(const StateLoadScope&) = delete;

private:
    CPlugin* m_plugin;
};

// Registry names and types through which the host adapter creates the
// product's objects.
inline constexpr const char* kInitObjectName = "NOXInitObject";
inline constexpr const char* kPluginInstanceName = "NOXPluginInstance";
using InitObjectFactory = nox::CFactory<CInitObject>;
using PluginFactory = nox::CFactory1<CPlugin, CExternalInterfaceAdapter*>;

} // namespace noxPlugin

// Holds the engine instance's node: the start of the MIDI assignments'
// stored node paths.
struct AssignmentContext
{
    nox::INode* root = nullptr;
};

class CFoundryPlugin : public noxPlugin::CPlugin
{
public:
    static constexpr std::int32_t kFormatVersion = 104000000;
    // Newest settings version this build reads.
    static constexpr std::int32_t kNewestSettingsVersion = 104000000;
    static constexpr std::uint32_t kChunkTrailer = 0xDEADBEEF;
    static constexpr int kMaxStoredAssignments = 4096;

    explicit CFoundryPlugin(noxPlugin::CExternalInterfaceAdapter* hostAdapter);
    ~CFoundryPlugin() override;

    void release() override;
    void idle() override;
    void editorIdle() override;
    bool setChunk(int id, const char* data, int size) override;
    const char* getChunk(int id, int* size) override;

    // True after an envelope whose settings were too new; cleared by the
    // next accepted one.
    virtual bool settingsRefused();

    void beginStateLoad() override;
    void endStateLoad() override;
    bool loadingState() const { return m_stateLoads > 0; }
    // The engine instance behind the router, when there is one.
    Nox::T8::T8Instance* engine() const;
    // One listener (the product's controller), not owned; null removes it.
    void setStateLoadListener(noxPlugin::IStateLoadListener* listener) { m_stateLoadListener = listener; }

    // Runs on a later idle, one action per idle; the queue owns it.
    void queueAction(Action* action);
    int pendingActionCount() const { return m_pendingActions.size(); }

    noxPlugin::CExternalInterfaceAdapter* hostAdapter() const { return m_hostAdapter; }
    vxStreamInfo* streamInfo() const { return m_streamInfo; }

protected:
    noxPlugin::CExternalInterfaceAdapter* m_hostAdapter; // not owned
    vxStreamInfo* m_streamInfo;                           // owned; interface 1
    InstanceAssignments* m_instanceAssignments = nullptr; // owned; set by the product
    AssignmentContext* m_assignmentContext = nullptr;     // owned; set by the product
    noxPlugin::IDSPInterface* m_router = nullptr;         // set by the product
    noxPlugin::IRTASGUIInterface* m_editor = nullptr;     // set by the product
    std::int32_t m_settingsVersion = 0;
    bool m_settingsIncompatible = false;
    std::uint32_t m_chunkTrailer = kChunkTrailer;
    QString m_productName = QStringLiteral("Zoka");

private:
    bool setEnvelope(int id, const char* data, int size);

    // idle's record of m_router's MIDI side.
    noxPlugin::IDSPInterface* m_routerMidiOf = nullptr;
    noxPlugin::IMIDIInterface* m_routerMidi = nullptr;
    void tellEditorCompatible(bool compatible);

    QList<Action*> m_pendingActions;
    int m_stateLoads = 0;
    noxPlugin::IStateLoadListener* m_stateLoadListener = nullptr;
};
