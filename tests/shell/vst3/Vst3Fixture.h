#pragma once
// Host side of the in-process tests: a host context that records the
// component handler's calls, and one instance (processor and controller)
// made through the library's factory like a host makes it.
#include "VstTestProduct.h"

#include "platform/vst3/HostSide.h"
#include "platform/vst3/Strings.h"
#include "shell/Router.h"
#include "shell/vst3/ContextLists.h"
#include "shell/vst3/NoxVstController.h"
#include "shell/vst3/NoxVstFactory.h"
#include "shell/vst3/NoxVstProcess.h"
#include "shell/vst3/ProductRegistration.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vst3test {

using namespace Steinberg;
using namespace Steinberg::Vst;

inline void registerProductOnce()
{
    static const bool done = (registerPluginProduct(), true);
    (void)done;
}

class RecordingHost : public IHostApplication, public IComponentHandler
{
public:
    struct Edit
    {
        char kind; // 'b', 'p', 'e'
        ParamID id;
        ParamValue value;
        std::thread::id thread = std::this_thread::get_id();
    };

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (IHostApplication::iid.equals(iid) || FUnknown::iid.equals(iid)) {
            *obj = static_cast<IHostApplication*>(this);
            return kResultOk;
        }
        if (IComponentHandler::iid.equals(iid)) {
            *obj = static_cast<IComponentHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult getName(String128 name) override
    {
        copyUtf8ToUtf16(name, 128, "tests");
        return kResultOk;
    }
    tresult createInstance(TUID, TUID, void**) override { return kResultFalse; }
    tresult beginEdit(ParamID id) override
    {
        edits.push_back({'b', id, 0.0});
        return kResultOk;
    }
    tresult performEdit(ParamID id, ParamValue value) override
    {
        edits.push_back({'p', id, value});
        return kResultOk;
    }
    tresult endEdit(ParamID id) override
    {
        edits.push_back({'e', id, 0.0});
        return kResultOk;
    }
    tresult restartComponent(int32) override { return kResultOk; }

    FUnknown* context() { return static_cast<IHostApplication*>(this); }
    std::vector<Edit> edits;
};

// Creates through the factory; initialises processor then controller.
class Instance
{
public:
    explicit Instance(RecordingHost& host, bool withController = true);
    ~Instance();

    NoxVstProcess* processor = nullptr;
    NoxVstController* controller = nullptr;

    Plugin* plugin() const { return static_cast<Plugin*>(processor->plugin()); }
    SynthDSP* engine() const { return plugin()->engine(); }
    Router* router() const { return plugin()->router(); }
    void terminate();

private:
    bool m_terminated = false;
};

NoxVstProcess* createProcessor();
NoxVstController* createController();

// A stereo output buffer of `frames` samples per channel.
struct OutputBuffers
{
    explicit OutputBuffers(int frames, float fill = 0.0f);
    std::vector<float> left, right;
    float* channels[2];
    AudioBusBuffers bus{};
};

ProcessData makeProcessData(int frames, OutputBuffers* outputs);

// Bytes of a state written by getState.
std::vector<char> saveState(IComponent* component);

} // namespace vst3test
