// The keyboard models at 48 kHz stereo in blocks of 64 and 512 frames: 48
// electric-piano voices with noise and bell, the organ with ten keys held
// and every drawbar out, 8 string voices on a noise-burst excitation.
// "cpu_per_audio_s" is processor seconds per second of audio.
#include "engine/content/ContentItem.h"
#include "engine/content/Sample.h"
#include "engine/instruments/ElectricPianoModel.h"
#include "engine/instruments/PhysicalModel.h"
#include "engine/instruments/TonewheelOrgan.h"
#include "support/ModuleRig.h"
#include "VoiceBench.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using Nox::T8::ElectricPianoModel;
using Nox::T8::PhysicalModel;
using Nox::T8::Sample;
using Nox::T8::TonewheelOrgan;

using voicebench::kMaxBlock;
using voicebench::kRate;

// Builds 600 mono 16-bit frames of noise whose limit falls in a straight line: 10000 at frame 0,
// 5000 at frame 300, 16 at frame 599. The fixed seed gives each run the same excitation. The
// sample comes back as a raw pointer, which prime passes straight to installContent.
Sample* noiseBurst()
{
    const int frames = 600;
    auto data = std::make_unique<std::uint8_t[]>(size_t(frames) * 2);
    std::mt19937 random(9);
    for (int i = 0; i < frames; ++i) {
        // The product is taken before the division because (frames - i) / frames alone is 0 in
        // integers for every i above 0. Its largest size, 10000 * 600, fits an int.
        const auto v = std::int16_t((int(random() % 20001) - 10000) * (frames - i) / frames);
        std::memcpy(data.get() + 2 * i, &v, 2);
    }
    auto* sample = new Sample("burst", std::move(data), std::uint32_t(frames * 2));
    sample->format = Sample::kFormat16;
    sample->channels = 1;
    sample->frames = frames;
    sample->sampleRate = 44100.0f;
    return sample;
}

// Picks the set-up by the module's real type, so one render serves all three instruments; a module
// of another type keeps its defaults.
void prime(vxDSP* module)
{
    if (dynamic_cast<ElectricPianoModel*>(module)) {
        module->setParameter(ElectricPianoModel::kPolyphony, 1.0f);
        module->setParameter(ElectricPianoModel::kBellMix, 0.8f);
        module->setParameter(ElectricPianoModel::kNoiseMix, 0.8f);
        module->setParameter(ElectricPianoModel::kDecay, 1.0f);
        module->setParameter(ElectricPianoModel::kNoiseDecay, 1.0f);
    } else if (auto* organ = dynamic_cast<TonewheelOrgan*>(module)) {
        const std::vector<std::uint8_t> bank = Nox::T8::tonewheel::makeBank(44100.0f);
        auto data = std::make_unique<std::uint8_t[]>(bank.size());
        // The content item takes ownership of an array, which a vector cannot give up, so the
        // bank's bytes are copied into one.
        std::memcpy(data.get(), bank.data(), bank.size());
        organ->installContent(new Nox::T8::T8ContentItem("wheels", std::move(data), std::uint32_t(bank.size())));
        // The loop index is itself the parameter number: the drawbars are parameters 0 to
        // kDrawbars - 1.
        for (int d = 0; d < TonewheelOrgan::kDrawbars; ++d)
            module->setParameter(d, 1.0f);
    } else if (auto* strings = dynamic_cast<PhysicalModel*>(module)) {
        strings->installContent(noiseBurst());
    }
}

void render(benchmark::State& state, const char* type, int notes, int block)
{
    testsupport::ModuleRig rig(type, kRate, kMaxBlock);
    vxDSP* module = voicebench::prepareInstrument(state, rig);
    if (!module)
        return;
    prime(module);
    // An untimed block runs after the settings and content are in place and before timeNotes is
    // given the notes, starting at key 36.
    rig.processBlock(nullptr, 0, 64);
    voicebench::timeNotes(state, rig, 36, notes, block);
}

void electricPiano(benchmark::State& state) { render(state, "ElectricPianoModel", 48, int(state.range(0))); }
void tonewheelOrgan(benchmark::State& state) { render(state, "TonewheelOrgan", 10, int(state.range(0))); }
void physicalModel(benchmark::State& state) { render(state, "PhysicalModel", 8, int(state.range(0))); }

// Each Arg is a block size in frames, which the wrapper reads back through state.range(0).
BENCHMARK(electricPiano)->Name("ElectricPianoModel/48voices")->Arg(64)->Arg(512);
BENCHMARK(tonewheelOrgan)->Name("TonewheelOrgan/10keys")->Arg(64)->Arg(512);
BENCHMARK(physicalModel)->Name("PhysicalModel/8voices")->Arg(64)->Arg(512);

} // namespace
