// The surround and stereo utilities at 48 kHz in blocks of 64 and 512
// frames: both panners with "Auto" rotation on and a parameter moved every
// block (their gains recomputed at every control step and ramped),
// "SurroundDownmix" and "ChannelRouter" on six channels of noise with
// changes every block, and "StereoWidth" in each of its modes on stereo
// noise. The "cpu_per_audio_s" column is processor seconds per second of
// audio.
#include "bench/engine/fx-tone/ToneBench.h"
#include "engine/core/Part.h"

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

namespace {

using namespace Nox::T8;
using namespace tonebench;

// `fixed` once; then every block the parameter `moving` alternates between
// two values.
void renderUtility(benchmark::State& state, const char* type, int channels, const Settings& fixed, int moving,
                   std::pair<float, float> values, int block)
{
    const auto rig = makeModule(state, type, block, true, fixed);
    if (!rig)
        return;
    vxDSP* module = rig->module;
    const std::vector<float> source = noise(3, block);
    Channels buffers(8, block);
    run(state, module, buffers, block, withProcessChannels(0u, channels), [&](long long frames, long long blocks) {
        module->setParameter(moving, blocks % 2 ? values.first : values.second);
        for (int c = 0; c < channels; ++c)
            buffers.fill(c, source, (frames + 101 * c) % kNoiseFrames);
    });
}

// Auto "Right" at 2 Hz; Rotate moves every block.
void surroundPan(benchmark::State& state, int block)
{
    renderUtility(state, "SurroundPan", 6, {{9, 1.0f}, {11, 0.55f}, {0, 0.7f}, {5, 0.8f}}, 8, {0.45f, 0.55f}, block);
}
void stereoSurroundPan(benchmark::State& state, int block)
{
    renderUtility(state, "StereoSurroundPan", 6, {{8, 1.0f}, {10, 0.55f}, {0, 0.7f}}, 7, {0.45f, 0.55f}, block);
}
// Rear kept apart, so all six channels are written; the front width moves.
void surroundDownmix(benchmark::State& state, int block)
{
    renderUtility(state, "SurroundDownmix", 6, {{6, 0.0f}}, 2, {0.3f, 0.7f}, block);
}
// The centre's source alternates between C and Ls.
void channelRouter(benchmark::State& state, int block)
{
    renderUtility(state, "ChannelRouter", 6, {{0, 2.0f / 6.0f}, {1, 1.0f / 6.0f}}, 4, {5.0f / 6.0f, 3.0f / 6.0f},
                  block);
}
// In its mode with a 4 ms delay; the width moves.
void stereoWidth(benchmark::State& state, float mode, int block)
{
    renderUtility(state, "StereoWidth", 2, {{0, mode}, {5, 0.7f}}, 1, {0.4f, 0.6f}, block);
}

BENCHMARK_CAPTURE(surroundPan, block64, 64);
BENCHMARK_CAPTURE(surroundPan, block512, 512);
BENCHMARK_CAPTURE(stereoSurroundPan, block64, 64);
BENCHMARK_CAPTURE(stereoSurroundPan, block512, 512);
BENCHMARK_CAPTURE(surroundDownmix, block64, 64);
BENCHMARK_CAPTURE(surroundDownmix, block512, 512);
BENCHMARK_CAPTURE(channelRouter, block64, 64);
BENCHMARK_CAPTURE(channelRouter, block512, 512);
BENCHMARK_CAPTURE(stereoWidth, adjust_block64, 0.0f, 64);
BENCHMARK_CAPTURE(stereoWidth, adjust_block512, 0.0f, 512);
BENCHMARK_CAPTURE(stereoWidth, comb_block64, 0.5f, 64);
BENCHMARK_CAPTURE(stereoWidth, comb_block512, 0.5f, 512);
BENCHMARK_CAPTURE(stereoWidth, phase_block64, 1.0f, 64);
BENCHMARK_CAPTURE(stereoWidth, phase_block512, 1.0f, 512);

} // namespace
