// The drum machine as a host runs it, for what the host's threads require:
// component-handler calls only on the UI thread while the editor is open
// and learnt controllers move parameters inside process, and an instance
// that the host releases only after the library's static objects are gone.
// The late release passes when the process ends cleanly.
#include "platform/os/SystemFolders.h"
#include "platform/vst3/HostSide.h"
#include "product/ZokaPlugin.h"
#include "shell/vst3/NoxVstFactory.h"
#include "shell/vst3/NoxVstProcess.h"
#include "tools/contentbuilder/ContentArchive.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>

#include <cstring>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int kBlock = 128;
constexpr double kRate = 48000.0;
// The MIDI-mapping parameter of controller 7 on channel 1: the patch volume
// is learnt on it by default.
constexpr ParamID kVolumeController = 9999 + 7;

class Host : public IHostApplication, public IComponentHandler
{
public:
    struct Edit
    {
        char kind;
        ParamID id;
        ParamValue value;
        std::thread::id thread;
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
        name[0] = 0;
        return kResultOk;
    }
    tresult createInstance(TUID, TUID, void**) override { return kResultFalse; }
    tresult beginEdit(ParamID id) override { return record('b', id, 0.0); }
    tresult performEdit(ParamID id, ParamValue value) override { return record('p', id, value); }
    tresult endEdit(ParamID id) override { return record('e', id, 0.0); }
    tresult restartComponent(int32) override { return kResultOk; }
    FUnknown* context() { return static_cast<IHostApplication*>(this); }

    std::vector<Edit> edits;

private:
    tresult record(char kind, ParamID id, ParamValue value)
    {
        edits.push_back({kind, id, value, std::this_thread::get_id()});
        return kResultOk;
    }
};

template <class T>
T* create(const char* category, const Uid& iid)
{
    IPluginFactory* factory = getNoxPluginFactory();
    T* made = nullptr;
    for (int32 i = 0; i < factory->countClasses() && !made; ++i) {
        PClassInfo info{};
        factory->getClassInfo(i, &info);
        void* obj = nullptr;
        if (std::strcmp(info.category, category) == 0 && factory->createInstance(info.cid, iid.bytes, &obj) == kResultOk)
            made = static_cast<T*>(obj);
    }
    factory->release();
    return made;
}

void installContent()
{
    const QString content =
        platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0) + QStringLiteral("/Noxtone/Zoka");
    QDir().mkpath(content);
    std::string log;
    ASSERT_TRUE(contentbuilder::writeArchive(content.toStdString(), log)) << log;
    registerZokaProduct();
}

struct Unit
{
    void start(Host& host)
    {
        component = create<IComponent>(kVstAudioEffectClass, IComponent::iid);
        controller = create<IEditController>(kVstComponentControllerClass, IEditController::iid);
        ASSERT_TRUE(component && controller);
        ASSERT_EQ(component->initialize(host.context()), kResultOk);
        ASSERT_EQ(controller->initialize(host.context()), kResultOk);
        controller->setComponentHandler(&host);
        component->queryInterface(IAudioProcessor::iid.bytes, reinterpret_cast<void**>(&processor));
        ASSERT_NE(processor, nullptr);
        ProcessSetup setup{kRealtime, kSample32, kBlock, kRate};
        processor->setupProcessing(setup);
        component->setActive(true);
        processor->setProcessing(true);
    }
    void stop()
    {
        if (!component)
            return;
        processor->setProcessing(false);
        component->setActive(false);
        controller->terminate();
        component->terminate();
        controller->release();
        processor->release();
        component->release();
        component = nullptr;
    }
    void process(ParameterChanges& changes)
    {
        std::vector<float> left(kBlock), right(kBlock);
        float* channels[2] = {left.data(), right.data()};
        AudioBusBuffers output{};
        output.numChannels = 2;
        output.channelBuffers32 = channels;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kBlock;
        data.numOutputs = 1;
        data.outputs = &output;
        data.inputParameterChanges = &changes;
        processor->process(data);
    }
    NoxVstProcess* nox() const { return dynamic_cast<NoxVstProcess*>(component); }

    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
};

// Built before main: destroyed after every static the library makes on
// first use, as a host that releases its plug-ins from an exit handler.
struct LateRelease
{
    ~LateRelease() { unit.stop(); }
    Unit unit;
} g_late;

} // namespace

TEST(HostThreads, LearntControllersInsideProcessReachTheHostOnTheUiThreadInOrder)
{
    installContent();
    Host host;
    Unit unit;
    unit.start(host);
    IPlugView* view = unit.controller->createView("editor");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    unit.nox()->timerTick();
    host.edits.clear();

    constexpr int kBlocks = 40;
    std::thread audio([&] {
        ParameterChanges changes;
        for (int block = 0; block < kBlocks; ++block) {
            changes.clear();
            changes.addChange(kVolumeController, kBlock / 2, double(block + 1) / 127.0);
            unit.process(changes);
        }
    });
    audio.join();
    EXPECT_TRUE(host.edits.empty());
    unit.nox()->timerTick();

    // The learnt volume, one change a block, block after block.
    std::vector<float> volumes;
    for (const Host::Edit& e : host.edits) {
        EXPECT_EQ(e.thread, std::this_thread::get_id());
        EXPECT_EQ(e.kind, 'p');
        EXPECT_EQ(e.id, host.edits.front().id);
        volumes.push_back(static_cast<float>(e.value));
    }
    ASSERT_EQ(volumes.size(), size_t(kBlocks));
    // Controller steps may map to one volume; the order never goes back.
    for (int block = 1; block < kBlocks; ++block)
        EXPECT_GE(volumes[size_t(block)], volumes[size_t(block - 1)]) << block;
    EXPECT_GT(volumes.back(), volumes.front());
    view->removed();
    view->release();
    unit.stop();
    // The editor hands a helper object to the event loop for deletion; a
    // host's loop runs on, this test's must be turned once or the object
    // outlives the process when no later test turns it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(HostThreads, AnInstanceReleasedAfterTheLibrarysStaticsAreGone)
{
    installContent();
    static Host* host = new Host; // the host outlives its plug-ins
    g_late.unit.start(*host);
    ParameterChanges changes;
    changes.addChange(kVolumeController, 0, 0.5);
    g_late.unit.process(changes);
    g_late.unit.nox()->timerTick();
}
