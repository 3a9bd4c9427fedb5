/*
 * Builds the VST 3 objects that tests drive, going through the plug-in factory as a host would. An
 * Instance initializes a processor and, on request, a controller, then terminates and releases
 * them on destruction. The remaining helpers prepare output buffers and process data and capture a
 * component's state as bytes.
 */
#include "Vst3Fixture.h"

#include "shell/PluginInfo.h"

namespace vst3test {

NoxVstProcess* createProcessor()
{
    registerProductOnce();
    IPluginFactory* factory = getNoxPluginFactory();
    PClassInfo info{};
    factory->getClassInfo(0, &info);
    void* obj = nullptr;
    EXPECT_EQ(factory->createInstance(info.cid, IComponent::iid.bytes, &obj), kResultOk);
    factory->release();
    // The void pointer holds an IComponent address, so it must be cast back to that type first;
    // going straight to the class could miss a base offset. The caller owns the reference.
    return static_cast<NoxVstProcess*>(static_cast<IComponent*>(obj));
}

NoxVstController* createController()
{
    registerProductOnce();
    IPluginFactory* factory = getNoxPluginFactory();
    PClassInfo info{};
    factory->getClassInfo(1, &info);
    void* obj = nullptr;
    EXPECT_EQ(factory->createInstance(info.cid, IEditController::iid.bytes, &obj), kResultOk);
    factory->release();
    return static_cast<NoxVstController*>(static_cast<IEditController*>(obj));
}

Instance::Instance(RecordingHost& host, bool withController)
{
    processor = createProcessor();
    EXPECT_EQ(processor->initialize(host.context()), kResultOk);
    if (withController) {
        controller = createController();
        EXPECT_EQ(controller->initialize(host.context()), kResultOk);
        controller->setComponentHandler(&host);
    }
}

void Instance::terminate()
{
    // A test may terminate early; the flag keeps the destructor from doing it a second time.
    if (m_terminated)
        return;
    m_terminated = true;
    if (controller)
        controller->terminate();
    processor->terminate();
}

Instance::~Instance()
{
    terminate();
    if (controller)
        controller->release();
    static_cast<IComponent*>(processor)->release();
}

OutputBuffers::OutputBuffers(int frames, float fill)
    : left(static_cast<size_t>(frames), fill), right(static_cast<size_t>(frames), fill)
{
    // The bus points at channels, which point into the vectors, so this object must stay alive and
    // in place while any ProcessData uses it.
    channels[0] = left.data();
    channels[1] = right.data();
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
}

ProcessData makeProcessData(int frames, OutputBuffers* outputs)
{
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    // Null outputs give a call with zero output buses.
    data.numOutputs = outputs ? 1 : 0;
    data.outputs = outputs ? &outputs->bus : nullptr;
    return data;
}

std::vector<char> saveState(IComponent* component)
{
    MemoryStream stream;
    EXPECT_EQ(component->getState(&stream), kResultOk);
    return stream.bytes();
}

} // namespace vst3test
