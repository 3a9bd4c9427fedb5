// The safety limiter and the maximizer on loud stereo noise (peaks up to 4,
// so both limit all the time; the maximizer with its 2.45 ms look-ahead and
// in the short mode), and the pumper triggering on "Auto" at "1/16": 48 kHz,
// blocks of 64 and 512 frames. The "cpu_per_audio_s" column is processor
// seconds per second of audio.
#include "bench/engine/fx-tone/ToneBench.h"
#include "engine/fx-tone/Maximizer.h"
#include "engine/fx-tone/Pumper.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Nox::T8;
using namespace tonebench;

// `settings` after prepare.
void renderLoud(benchmark::State& state, const char* type, const Settings& settings, bool setUpLatency, int block)
{
    const auto rig = makeModule(state, type, block, true);
    if (!rig)
        return;
    vxDSP* module = rig->module;
    for (const Setting& s : settings)
        module->setParameter(s.index, s.value);
    if (setUpLatency)
        module->setData(Maximizer::kDataLatencySetUp, nullptr, 0);

    const std::vector<float> source = noise(1, block, 4.0f);
    Channels buffers(2, block);
    run(state, module, buffers, block, 0u, [&](long long frames, long long) {
        const long long at = frames % kNoiseFrames;
        buffers.fillStereo(source, at, 7);
    });
}

struct Row
{
    const char* type;
    const char* name;
    Settings settings;
    bool setUpLatency;
};

const bool kRegistered = [] {
    const Row rows[] = {
        {"SafetyLimiter", "loud-noise", {}, false},
        {"Maximizer", "loud-noise-2.45ms", {}, true},
        {"Maximizer", "loud-noise-short", {}, false},
        {"Pumper", "auto-1-16", {{Pumper::kSpeed, 0.7f}}, false},
    };
    for (const Row& row : rows)
        registerBlocks(row.type, row.name, [row](benchmark::State& state, int block) {
            renderLoud(state, row.type, row.settings, row.setUpLatency, block);
        });
    return true;
}();

} // namespace
