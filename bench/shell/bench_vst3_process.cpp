// One process call of a 512-frame block with 128 note events and 0, 16 or
// 2,080 parameter-change queues (2,080: every MIDI-mapping parameter).
#include "VstTestProduct.h"

#include "platform/vst3/HostSide.h"
#include "shell/vst3/NoxVstController.h"
#include "shell/vst3/NoxVstFactory.h"
#include "shell/vst3/NoxVstProcess.h"
#include "shell/vst3/ProductRegistration.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr int kFrames = 512;
constexpr int kNotes = 128;

// The host lives on the stack of processBlock, so its reference counts are constants and no
// release deletes it. It offers no other interface, an empty name and no objects of its own.
class Host : public IHostApplication
{
public:
    tresult queryInterface(const TUID, void** obj) override
    {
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
};

// The caller owns the one reference returned and has to release it. The void pointer is cast
// unchecked, so iid must be the id of T.
template <class T>
T* create(IPluginFactory* factory, int32 index, const Uid& iid)
{
    PClassInfo info{};
    factory->getClassInfo(index, &info);
    void* obj = nullptr;
    factory->createInstance(info.cid, iid.bytes, &obj);
    return static_cast<T*>(obj);
}

void processBlock(benchmark::State& state)
{
    // The static runs the registration once per process, although the benchmark function is
    // entered for each argument.
    static const bool registered = (registerPluginProduct(), true);
    (void)registered;
    const int queues = static_cast<int>(state.range(0));

    Host host;
    IPluginFactory* factory = getNoxPluginFactory();
    auto* component = create<IComponent>(factory, 0, IComponent::iid);
    auto* controller = create<IEditController>(factory, 1, IEditController::iid);
    factory->release();
    component->initialize(&host);
    controller->initialize(&host);
    void* obj = nullptr;
    component->queryInterface(IAudioProcessor::iid.bytes, &obj);
    auto* processor = static_cast<IAudioProcessor*>(obj);
    ProcessSetup setup{kRealtime, kSample32, kFrames, 44100.0};
    processor->setupProcessing(setup);

    EventList events(kNotes);
    // The offsets rise in steps of 4, so the last event sits at 127 * 4 = 508, still inside the
    // 512 frames.
    for (int n = 0; n < kNotes; ++n) {
        Event e = n % 2 ? EventList::noteOff(n * 4, 0, static_cast<int16>(36 + n % 24))
                        : EventList::noteOn(n * 4, 0, static_cast<int16>(36 + n % 24), 0.8f);
        events.addEvent(e);
    }
    ParameterChanges changes(std::max(queues, 1), 2);
    for (int q = 0; q < queues; ++q) {
        // Small queue counts use the product's own ids from 0; the large run takes ids from the
        // start of the MIDI-mapping range.
        const ParamID id = queues <= vst3test::SynthDSP::kParameterCount
                               ? static_cast<ParamID>(q)
                               : NoxVstProcess::kMidiMappingFirstId + static_cast<ParamID>(q);
        // Each queue gets two points, and the modulo keeps both inside the block: queue 100
        // changes at 700 % 512 = 188 and at 900 % 512 = 388.
        changes.addChange(id, (q * 7) % kFrames, 0.25);
        changes.addChange(id, (q * 7 + 200) % kFrames, 0.75);
    }
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = channels;
    ProcessContext context{};
    context.state = ProcessContext::kPlaying;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    // One ProcessData serves every iteration, so each block replays the same events and changes;
    // just the musical position moves on.
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = kFrames;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    data.processContext = &context;

    for (auto _ : state) {
        processor->process(data);
        // At 120 BPM and 44,100 Hz a quarter note lasts 22,050 frames, so a block advances about
        // 0.023 quarter notes.
        context.projectTimeMusic += kFrames / 22050.0;
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);

    // The extra processor reference goes first; component and controller are terminated while
    // their own references still keep them alive.
    processor->release();
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
}

BENCHMARK(processBlock)->Arg(0)->Arg(16)->Arg(NoxVstProcess::kMidiMappingCount)->Unit(benchmark::kMicrosecond);

} // namespace
