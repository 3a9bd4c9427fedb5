#pragma once
// What the instruments' benchmark rows have in common: the instrument of a
// registered name on a 48 kHz stream with the patch's polyphony at its
// largest, the timed loop that plays it block by block after its notes, and
// the "voices" and "cpu_per_audio_s" columns (processor seconds per second
// of audio).
#include "engine/core/Voices.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

namespace voicebench {

constexpr float kRate = 48000.0f;
constexpr int kMaxBlock = 512;
constexpr int kPatchMaxPoly = 39;

// The rig's module with the largest polyphony; null, with the row skipped,
// when the type builds none.
inline vxDSP* prepareInstrument(benchmark::State& state, testsupport::ModuleRig& rig)
{
    vxDSP* module = rig.module();
    if (!module) {
        state.SkipWithError("no module");
        return nullptr;
    }
    rig.patch()->setParameter(kPatchMaxPoly, 1.0f);
    return module;
}

// Starts `notes` engine notes from `firstKey` at velocity 100, then times
// blocks of `block` frames with `input` (`inputChannels` of them).
inline void timeNotes(benchmark::State& state, testsupport::ModuleRig& rig, int firstKey, int notes, int block,
                      const float* const* input = nullptr, int inputChannels = 0)
{
    vxDSP* module = rig.module();
    for (int i = 0; i < notes; ++i) {
        const unsigned char on[128] = {0x10, static_cast<unsigned char>(firstKey + i), 100};
        module->handleEvent(on, 0, true);
    }
    long long frames = 0;
    for (auto _ : state) {
        rig.processBlock(input, inputChannels, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    int sounding = 0;
    if (auto* user = dynamic_cast<Nox::T8::T8VoiceUser*>(module))
        sounding = user->voiceCount();
    state.counters["voices"] = double(sounding);
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace voicebench
