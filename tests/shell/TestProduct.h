#pragma once
// A small product for the shell's tests: a host adapter that records what it
// is told, an engine DSP with a parameter table and state blocks, and a
// plug-in object that builds the audio side on first request, registered by
// name like a real product.
#include "engine/core/FourCC.h"
#include "engine/core/vxDSP.h"
#include "shell/HostInterfaces.h"
#include "shell/InstanceAssignments.h"
#include "shell/Plugin.h"
#include "shell/Router.h"

#include <QByteArray>

#include <map>
#include <string>
#include <vector>

namespace testproduct {

struct ParameterChange
{
    noxPlugin::IDSPInterface* child;
    int index;
    float value;
};

struct Gesture
{
    char kind; // 'b' begin, 'p' perform, 'e' end
    int index;
    float value;
};

class HostAdapter : public noxPlugin::CExternalInterfaceAdapter,
                    public noxPlugin::IAutomationInterface,
                    public noxPlugin::IDSPParentInterface
{
public:
    HostAdapter() : noxPlugin::CExternalInterfaceAdapter(noxPlugin::kAutomationId) {}

    void beginEdit(int index) override { gestures.push_back({'b', index, 0.0f}); }
    void performEdit(int index, float value) override { gestures.push_back({'p', index, value}); }
    void endEdit(int index) override { gestures.push_back({'e', index, 0.0f}); }

    bool setData(int, const void*, int) override { return false; }
    const void* getData(int, int* length) override
    {
        if (length)
            *length = 0;
        return nullptr;
    }
    int getStateChunkId(int) override { return 0; }
    void childParameterChanged(noxPlugin::IDSPInterface* child, int index, float value) override
    {
        changes.push_back({child, index, value});
    }
    void childEvent(noxPlugin::IDSPInterface* child, int index) override { events.push_back({child, index, 0.0f}); }

    std::vector<Gesture> gestures;
    std::vector<ParameterChange> changes;
    std::vector<ParameterChange> events;
};

// Engine node with `count` parameters "P0".."Pn" and the state blocks 'chnk',
// 'midi', 'prst' and 'ltcy'.
class EngineDSP : public vxDSP, public nox::CInterfaceComponent
{
public:
    explicit EngineDSP(int count = 100, const std::string& name = "Engine", vxDSP_Parent* parent = nullptr);

    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    int getStateChunkId(int index) override { return index == 0 ? nox::fourcc("prst") : 0; }
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    int mapChildParameter(noxPlugin::IDSPInterface* node, int index) override;

    std::map<int, QByteArray> blocks; // what getData answers
    std::vector<std::pair<int, QByteArray>> received;
    std::vector<std::vector<unsigned char>> midiReceived;
    // A child parameter this node stands for: (node, index) -> own index.
    noxPlugin::IDSPInterface* mappedChild = nullptr;
    int mappedChildIndex = -1;
    int mappedOwnIndex = -1;

    // Emits a kind-2 notice as if the node had changed a parameter itself.
    void raiseOwnChange(int index);

private:
    std::vector<std::string> m_names;
    std::vector<vxParameterInfo> m_table;
};

class Plugin : public CFoundryPlugin
{
public:
    explicit Plugin(noxPlugin::CExternalInterfaceAdapter* adapter) : CFoundryPlugin(adapter) {}
    ~Plugin() override;

    nox::CInterfaceComponent* queryInterface(const int& id) override;

    Router* router() { return m_routerObject; }
    EngineDSP* engine() { return m_engine; }
    InstanceAssignments* assignments() { return m_instanceAssignments; }
    void setSettingsVersion(int version) { m_settingsVersion = version; }

private:
    void buildAudioSide();

    Router* m_routerObject = nullptr;
    EngineDSP* m_engine = nullptr;
};

// Registers the test product's plug-in object under "NOXPluginInstance".
void registerTestProduct();

} // namespace testproduct
