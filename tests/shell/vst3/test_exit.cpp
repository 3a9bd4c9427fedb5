// Hosts that end an instance late: one releases it only after the library's
// static objects have been destroyed (from a static of its own), another
// unloads the library and exits with an instance still alive. Each case
// passes when its process ends cleanly, so this program keeps them apart
// from the other tests.
#include "Vst3Fixture.h"

#include <dlfcn.h>

namespace vst3test {
namespace {

// Built before main, so destroyed after every static the library makes on
// first use: its destructor meets the library as a host's late release does.
struct LateRelease
{
    ~LateRelease()
    {
        if (controller) {
            controller->terminate();
            controller->release();
        }
        if (processor) {
            processor->terminate();
            static_cast<IComponent*>(processor)->release();
        }
    }
    RecordingHost* host = nullptr; // never freed: the host outlives its plug-ins
    NoxVstProcess* processor = nullptr;
    NoxVstController* controller = nullptr;
} g_late;

TEST(Vst3Exit, AnInstanceReleasedAfterTheLibrarysStaticsAreGone)
{
    g_late.host = new RecordingHost;
    g_late.processor = createProcessor();
    ASSERT_EQ(g_late.processor->initialize(g_late.host->context()), kResultOk);
    g_late.controller = createController();
    ASSERT_EQ(g_late.controller->initialize(g_late.host->context()), kResultOk);
    g_late.controller->setComponentHandler(g_late.host);
    ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
    ASSERT_EQ(g_late.processor->setupProcessing(setup), kResultOk);
    ASSERT_EQ(g_late.processor->setActive(true), kResultOk);
    OutputBuffers out(256);
    ProcessData data = makeProcessData(256, &out);
    EXPECT_EQ(g_late.processor->process(data), kResultOk);
    g_late.processor->timerTick();
}

TEST(Vst3Exit, TheBundleUnloadedWithAnInstanceAlive)
{
    const std::string library = std::string(ZOKA_TEST_BUNDLE) + "/Contents/x86_64-linux/ZokaTest.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Entry = bool (*)(void*);
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactory>(dlsym(handle, "GetPluginFactory"));
    ASSERT_TRUE(entry && getFactory);
    ASSERT_TRUE(entry(nullptr));
    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), kResultOk);
    void* object = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, IComponent::iid.bytes, &object), kResultOk);
    auto* component = static_cast<IComponent*>(object);
    auto* host = new RecordingHost; // alive to the end, as in a host
    ASSERT_EQ(component->initialize(host->context()), kResultOk);
    factory->release();
    // No ModuleExit, no terminate: the host leaves with the instance alive.
    dlclose(handle);
}

} // namespace
} // namespace vst3test
