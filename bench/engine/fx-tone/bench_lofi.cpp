// The lo-fi effects on stereo noise at 48 kHz, blocks of 64 and 512 frames:
// "Vinyl" with its noise at the top and the drive up (so the rumble, the
// crackle and the pops run as well as the colour filter), and "Decimator"
// in plain and in anti-alias mode, its deep LFO moving the hold ratio all
// the time. The "cpu_per_audio_s" column is processor seconds per second of
// audio. Registered from here into bench_engine_fx_tone.
#include "bench/engine/fx-tone/ToneBench.h"
#include "engine/fx-tone/Decimator.h"
#include "engine/fx-tone/Vinyl.h"
#include "platform/os/Random.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace Nox::T8;
using namespace tonebench;

void renderLofi(benchmark::State& state, const char* type, const Settings& settings, int block)
{
    const auto rig = makeModule(state, type, block, false, settings);
    if (!rig)
        return;
    platform::seedRandom15(1);

    const std::vector<float> source = noise(3, block);
    Channels buffers(2, block);
    run(state, rig->module, buffers, block, 0u, [&](long long frames, long long) {
        const long long at = frames % kNoiseFrames;
        buffers.fillStereo(source, at, 1);
    });
}

struct Row
{
    const char* name;
    const char* type;
    Settings settings;
};

const int kRegistered = [] {
    // A deep LFO at 5 Hz over a hold of about 10 samples.
    const Settings moving = {{Decimator::kSampleRate, 0.5f}, {Decimator::kLfoDepth, 1.0f},
                             {Decimator::kLfoRate, 0.7f}, {Decimator::kBitDepth, 0.6f}};
    Settings antiAlias = moving;
    antiAlias.push_back({Decimator::kAntiAlias, 1.0f});
    const Row rows[] = {
        {"Vinyl/noise_drive", "Vinyl", {{Vinyl::kNoise, 1.0f}, {Vinyl::kDrive, 0.8f}, {Vinyl::kPops, 1.0f}}},
        {"Decimator/plain_lfo", "Decimator", moving},
        {"Decimator/anti_alias_lfo", "Decimator", antiAlias},
    };
    for (const Row& row : rows)
        for (int block : {64, 512}) {
            const std::string name = std::string(row.name) + "/block:" + std::to_string(block);
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderLofi(state, row.type, row.settings, block);
            });
        }
    return 0;
}();

} // namespace
