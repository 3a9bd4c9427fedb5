// The loop automator at its busiest: all twelve lanes ramping at the finest
// resolution (0.125 beats a step, so two sub-steps a step) at Speed
// "1/1 Note", each lane's source assigned to a parameter, in blocks of 64
// and 512 at 48 kHz and 120 BPM; "cpu_per_audio_s" is processor seconds
// per second of audio.
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"
#include "engine/sequencers/LoopAutomator.h"
#include "engine/sequencers/SequencerModules.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

void loopAutomatorRampingLanes(benchmark::State& state)
{
    registerModuleTypes();
    registerSequencerModules();
    vxStreamInfo info;
    info.sampleRate = 48000.0f;
    info.tempo = 120.0;
    info.positionStep = 120.0 / (60.0 * 48000.0);
    info.samplesPerBeat = 24000.0;
    auto instance = std::make_unique<T8Instance>(nullptr, &info);
    // Lane n drives the automator's own trigger key n: a parameter that only stores.
    std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"LoopAutomator\" Name=\"Auto\">";
    for (int n = 1; n <= 12; ++n)
        xml += "<T8Assign Source=\"AutoLane" + std::to_string(n) + "\" Dest=\"LaneKey" + std::to_string(n) + "\"/>";
    xml += "</T8Part></T8Patch>";
    T8Patch* patch = instance->createPatch(xml.c_str(), int(xml.size()));
    if (!patch) {
        state.SkipWithError("no patch");
        return;
    }
    auto* automator = dynamic_cast<LoopAutomator*>(patch->getPart(0));
    if (!automator) {
        state.SkipWithError("no automator");
        return;
    }
    automator->prepare(&info);
    automator->setParameter(LoopAutomator::kSpeed, 0.0f);
    AutomationPattern p{};
    for (AutomationLane& l : p.lanes) {
        l.hasSteps = 1;
        l.resolution = 0;
        l.ramp = 1;
        l.loopEnd = 32;
        for (int s = 0; s < 32; s += 2)
            l.steps[s] = AutomationStep{1u, s % 4 ? -100.0f : 100.0f};
    }
    automator->setData(LoopAutomator::kPatternItem, &p, int(sizeof p));
    const int block = int(state.range(0));
    std::vector<float> left(static_cast<size_t>(block), 0.0f), right(static_cast<size_t>(block), 0.0f);
    float* buffers[2] = {left.data(), right.data()};
    std::int64_t frames = 0;
    for (auto _ : state) {
        unsigned flags = 0;
        automator->process(nullptr, buffers, block, &flags, 0);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    instance->startPatch(patch); // the instance frees it
}
BENCHMARK(loopAutomatorRampingLanes)->Arg(64)->Arg(512);

} // namespace
