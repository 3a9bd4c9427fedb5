#pragma once
// A whole product instance as the host adapter builds it: the plug-in object
// created by name over a recording host adapter, its audio side built.
#include "engine/core/vxDSP.h"
#include "shell/HostInterfaces.h"

#include <QByteArray>

#include <memory>
#include <vector>

class Router;
class ZokaController;
class ZokaDSP;
class ZokaPlugin;
namespace Nox::T8 {
class T8Patch;
}

namespace producttest {

// A node like a real host adapter: the DSP "Zoka" is its child, so the
// editor's "../Zoka" paths resolve.
class HostAdapter : public noxPlugin::CExternalInterfaceAdapter,
                    public noxPlugin::IAutomationInterface,
                    public vxDSP_Parent
{
public:
    struct Change
    {
        noxPlugin::IDSPInterface* child;
        int index;
        float value;
    };

    HostAdapter() : noxPlugin::CExternalInterfaceAdapter(noxPlugin::kAutomationId) {}

    struct Gesture
    {
        char kind; // 'b' begin, 'p' perform, 'e' end
        int index;
        float value;
    };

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
    void childEvent(noxPlugin::IDSPInterface*, int) override {}

    std::vector<Change> changes;
    std::vector<Gesture> gestures;
};

// Registers the product, creates the plug-in object by name and asks it for
// the router, as the host adapter does. The test archive is mounted first
// unless the instance is to find its content (or miss it) by itself.
struct Instance
{
    explicit Instance(bool mountTestArchive = true);
    ~Instance();

    HostAdapter adapter;
    ZokaPlugin* plugin = nullptr;
    Router* router = nullptr;
    ZokaDSP* dsp = nullptr;
    ZokaController* controller = nullptr;

    Nox::T8::T8Patch* patch() const;
    vxDSP* seq() const;
    vxDSP* syn() const;
    // Runs the engine for a number of frames (stereo, output discarded).
    void render(int frames);
    // A chunk through the plug-in object's door, as the host stores it.
    QByteArray chunk(int id);
    bool setChunk(int id, const QByteArray& bytes);
};

// Whether the drum module keeps its per-pad data items (kit and instrument
// names, waves); asked once of a throwaway instance.
bool drumModuleKeepsItems();

#define REQUIRE_DRUM_MODULE_ITEMS()                                                                      \
    do {                                                                                                 \
        if (!producttest::drumModuleKeepsItems())                                                        \
            GTEST_SKIP() << "the drum module does not keep its data items yet";                          \
    } while (false)

} // namespace producttest
