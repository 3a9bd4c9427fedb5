// The audio path allocates nothing and takes no lock once it has run once.
// The shared probe counts every allocation and mutex lock made while the
// processor runs.
#include "Vst3Fixture.h"

#include "support/RealtimeProbe.h"

namespace vst3test {
namespace {

TEST(Vst3Realtime, ProcessingAllocatesNothingAndTakesNoLock)
{
    RecordingHost host;
    Instance instance(host);
    ProcessSetup setup{kRealtime, kSample32, 4096, 44100.0};
    instance.processor->setupProcessing(setup);

    EventList events(256);
    ParameterChanges changes(SynthDSP::kParameterCount + NoxVstProcess::kMidiMappingCount, 4);
    ProcessContext context{};
    context.state = ProcessContext::kPlaying;
    context.tempo = 120.0;
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    OutputBuffers out(4096);
    ProcessData data = makeProcessData(4096, &out);
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    data.processContext = &context;

    auto fill = [&](int block) {
        events.clear();
        changes.clear();
        for (int n = 0; n < 128; ++n) {
            Event e = (n % 2) ? EventList::noteOff(n * 31 % 4096, 0, static_cast<int16>(36 + n % 24))
                              : EventList::noteOn(n * 31 % 4096, static_cast<int16>(n % 16), static_cast<int16>(36 + n % 24), 0.8f);
            events.addEvent(e);
        }
        for (int i = 0; i < SynthDSP::kParameterCount; ++i)
            changes.addChange(static_cast<ParamID>(i), (i * 97 + block) % 4096, 0.25 + 0.01 * i);
        for (int k = 0; k < NoxVstProcess::kMidiMappingCount; ++k)
            changes.addChange(NoxVstProcess::kMidiMappingFirstId + static_cast<ParamID>(k), (k * 13) % 4096, 0.5);
        context.projectTimeMusic = block * 4096.0 / 22050.0;
        context.tempo = block % 2 ? 121.0 : 120.0;
    };

    fill(0);
    instance.processor->process(data); // the first call may set things up
    instance.plugin()->idle();         // builds learned assignments, frees retired tables

    testsupport::RealtimeProbe probe;
    probe.stop();
    for (int block = 1; block < 8; ++block) {
        fill(block);
        probe.resume();
        instance.processor->process(data);
        probe.stop();
    }
    EXPECT_EQ(probe.allocations(), 0);
    EXPECT_EQ(probe.locks(), 0);
}

} // namespace
} // namespace vst3test
