// The wrapper's audio path allocates nothing and takes no lock once it has
// run once: the VST 3 adapter's counting test, over processReplacing with
// events, host parameter changes and host time.
#include "Vst2Fixture.h"

#include "VstTestProduct.h"

#include "support/RealtimeProbe.h"

namespace vst2test {
namespace {

TEST(Vst2Realtime, ProcessReplacingAllocatesNothingAndTakesNoLock)
{
    FakeHost host;
    host.record = false;
    host.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    host.time.tempo = 120.0;
    host.time.timeSigNumerator = 4;
    host.time.timeSigDenominator = 4;
    Effect e(host);
    e.resume(44100.0f, 4096);
    std::vector<float> left(4096), right(4096);
    float* outputs[2] = {left.data(), right.data()};

    MidiBlock block;
    for (int n = 0; n < 128; ++n) {
        if (n % 4 == 3)
            block.add(n * 31 % 4096, static_cast<unsigned char>(0xB0 + n % 16), static_cast<unsigned char>(n % 120), 64);
        else
            block.add(n * 31 % 4096, static_cast<unsigned char>((n % 2 ? 0x80 : 0x90) + n % 16),
                      static_cast<unsigned char>(36 + n % 24), 100);
    }
    VstEvents* events = block.events();
    auto runBlock = [&](int k) {
        for (VstInt32 i = 0; i < e.effect->numParams; ++i)
            e.effect->setParameter(e.effect, i, 0.25f + 0.01f * static_cast<float>((i + k) % 50));
        host.time.ppqPos = k * 4096.0 / 22050.0;
        host.time.tempo = k % 2 ? 121.0 : 120.0;
        e.dispatch(effProcessEvents, 0, 0, events);
        e.effect->processReplacing(e.effect, nullptr, outputs, 4096);
    };
    runBlock(0); // the first call may set things up
    e.dispatch(effEditIdle);

    testsupport::RealtimeProbe probe;
    probe.stop();
    for (int k = 1; k < 8; ++k) {
        probe.resume();
        runBlock(k);
        probe.stop();
    }
    EXPECT_EQ(probe.allocations(), 0);
    EXPECT_EQ(probe.locks(), 0);
}

} // namespace
} // namespace vst2test
