// The small instruments at 48 kHz stereo in blocks of 64 and 512 frames:
// 32 FMSynth voices at full modulation, 8 AudioInputSynth voices ringing
// their resonators over a noise input, 16 VocalCords voices.
// "cpu_per_audio_s" is processor seconds per second of audio.
#include "engine/instruments/AudioInputSynth.h"
#include "engine/instruments/FMSynth.h"
#include "engine/instruments/VocalCords.h"
#include "support/ModuleRig.h"
#include "VoiceBench.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Nox::T8::AudioInputSynth;
using Nox::T8::FMSynth;

using voicebench::kMaxBlock;
using voicebench::kRate;

// Shared by the three instruments. Settings depend on the module's real type; VocalCords matches
// neither cast and plays with its defaults. The noise input is passed to all of them.
void render(benchmark::State& state, const char* type, int voices, int block)
{
    testsupport::ModuleRig rig(type, kRate, kMaxBlock);
    vxDSP* module = voicebench::prepareInstrument(state, rig);
    if (!module)
        return;
    if (dynamic_cast<FMSynth*>(module)) {
        // Sweeps the whole parameter range by index, so a parameter added to FMSynth is set to 0.8
        // too and changes what this row measures.
        for (int i = 0; i < FMSynth::kParameterCount; ++i)
            module->setParameter(i, 0.8f);
    } else if (dynamic_cast<AudioInputSynth*>(module)) {
        module->setParameter(AudioInputSynth::kPolyphony, 1.0f);
        module->setParameter(AudioInputSynth::kMode, 1.0f);
    }
    std::vector<float> noise(kMaxBlock);
    std::mt19937 random(5);
    // The integers run from -1000 to 1000, so the noise stays within 0.25 either way; the fixed
    // seed repeats it in each run.
    for (float& x : noise)
        x = float(int(random() % 2001) - 1000) * 2.5e-4f;
    // Both channels read the same buffer. It holds kMaxBlock frames and must outlive timeNotes,
    // which is given these pointers.
    const float* input[2] = {noise.data(), noise.data()};
    rig.processBlock(input, 2, 64);
    voicebench::timeNotes(state, rig, 40, voices, block, input, 2);
}

void fmSynth(benchmark::State& state) { render(state, "FMSynth", 32, int(state.range(0))); }
void audioInputSynthReso(benchmark::State& state) { render(state, "AudioInputSynth", 8, int(state.range(0))); }
void vocalCords(benchmark::State& state) { render(state, "VocalCords", 16, int(state.range(0))); }

BENCHMARK(fmSynth)->Name("FMSynth/32voices")->Arg(64)->Arg(512);
BENCHMARK(audioInputSynthReso)->Name("AudioInputSynth/Reso/8voices")->Arg(64)->Arg(512);
BENCHMARK(vocalCords)->Name("VocalCords/16voices")->Arg(64)->Arg(512);

} // namespace
