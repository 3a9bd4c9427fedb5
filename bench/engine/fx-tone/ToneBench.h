#pragma once
// What the tone effects' benchmark rows have in common: a module made by its
// registered name on a 48 kHz stream, a noise table, the timed loop that
// feeds it block by block, and the "cpu_per_audio_s" column (processor
// seconds per second of audio).
#include "engine/core/vxDSP.h"
#include "support/LooseModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tonebench {

constexpr float kRate = 48000.0f;
constexpr int kNoiseFrames = 48000;
// Rows that ask for a tempo get this one before their module is created.
constexpr double kTempo = 120.0;

struct Setting
{
    int index;
    float value;
};
using Settings = std::vector<Setting>;

// The module of `type` on a stream of `block` frames, given `before` and then
// prepared; null, with the row skipped, when the type builds none.
inline std::unique_ptr<testsupport::LooseModule> makeModule(benchmark::State& state, const char* type, int block,
                                                            bool withTempo, const Settings& before = {})
{
    auto rig = std::make_unique<testsupport::LooseModule>(type, kRate, block, false, true, nullptr,
                                                          withTempo ? &kTempo : nullptr);
    if (!rig->module) {
        state.SkipWithError("the type builds no module");
        return nullptr;
    }
    for (const Setting& s : before)
        rig->set(s.index, s.value);
    rig->module->prepare(&rig->info);
    return rig;
}

// Uniform noise in [-amplitude, amplitude), long enough for a block read at
// up to `spare` frames past any start below kNoiseFrames.
inline std::vector<float> noise(unsigned seed, int block, float amplitude = 0.5f, int spare = 7)
{
    std::vector<float> table(static_cast<size_t>(kNoiseFrames + block + spare));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-amplitude, amplitude);
    for (float& v : table)
        v = sample(random);
    return table;
}

// `count` channel buffers of one block each.
class Channels
{
public:
    Channels(int count, int block)
        : block_(block), buffers_(size_t(count), std::vector<float>(size_t(block)))
    {
        for (auto& b : buffers_)
            pointers_.push_back(b.data());
    }

    // Channel `c` from `source`, starting at `at`.
    void fill(int c, const std::vector<float>& source, long long at)
    {
        std::copy(source.begin() + at, source.begin() + at + block_, buffers_[size_t(c)].begin());
    }
    // A stereo pair from one source, the right channel `rightLead` frames on.
    void fillStereo(const std::vector<float>& source, long long at, int rightLead)
    {
        fill(0, source, at);
        fill(1, source, at + rightLead);
    }
    float* operator[](int c) { return pointers_[size_t(c)]; }
    float** pointers() { return pointers_.data(); }

private:
    int block_;
    std::vector<std::vector<float>> buffers_;
    std::vector<float*> pointers_;
};

// One block of audio through the module; `flags` on top of the audio bit.
inline void processBlock(vxDSP* module, Channels& channels, int block, unsigned flags = 0u)
{
    unsigned f = 2u | flags;
    module->process(nullptr, channels.pointers(), block, &f, 0);
}

// One of `moving` per block, in turn; each full round alternates between
// `even` and `odd` values.
inline void moveInTurn(vxDSP* module, const std::vector<int>& moving, long long blocks, float odd, float even)
{
    const auto count = static_cast<long long>(moving.size());
    module->setParameter(moving[size_t(blocks % count)], (blocks / count) % 2 ? odd : even);
}

inline void reportCpuPerAudioSecond(benchmark::State& state, long long frames)
{
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The timed loop: `beforeBlock(frames, blocks)` fills the channels (and moves
// what the row moves), then the block is processed and counted.
template <typename BeforeBlock>
void run(benchmark::State& state, vxDSP* module, Channels& channels, int block, unsigned flags,
         BeforeBlock&& beforeBlock)
{
    long long frames = 0;
    long long blocks = 0;
    for (auto _ : state) {
        beforeBlock(frames, blocks);
        processBlock(module, channels, block, flags);
        benchmark::DoNotOptimize(channels[0][0]);
        frames += block;
        ++blocks;
    }
    reportCpuPerAudioSecond(state, frames);
}

// `render(state, block)` as a row per block size, named
// "<type>/<block>/<label>".
template <typename Render>
void registerBlocks(const std::string& type, const std::string& label, Render render)
{
    for (int block : {64, 512}) {
        const std::string name = type + "/" + std::to_string(block) + "/" + label;
        benchmark::RegisterBenchmark(name.c_str(), [render, block](benchmark::State& state) { render(state, block); });
    }
}

} // namespace tonebench
