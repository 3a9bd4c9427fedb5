// The Sampler at 48 kHz stereo: 1, 16 and 64 voices holding a looped sine,
// every voice with 16 matrix rows in use, in blocks of 64 and 512 frames.
// "cpu_per_audio_s" is processor seconds per second of audio. A second table
// gives the cost of one control tick per voice.
#include "bench/BenchMain.h"
#include "engine/content/Sample.h"
#include "engine/instruments/Sampler.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Nox::T8::Sample;
using Nox::T8::Sampler;
using Nox::T8::T8Synth;

constexpr float kRate = 48000.0f;
constexpr int kPatchMaxPoly = 39;

// A 441 Hz sine at 44100 Hz takes 100 frames a cycle. The loop ends at the last frame and is as
// long as the sample, so the whole of it repeats and a held note does not run out during the
// timing.
Sample* loopedSine()
{
    const int frames = 4410;
    auto data = std::make_unique<std::uint8_t[]>(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = std::int16_t(12000.0 * std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
        std::memcpy(data.get() + 2 * i, &v, 2);
    }
    auto* sample = new Sample("bench", std::move(data), std::uint32_t(frames * 2));
    sample->format = Sample::kFormat16;
    sample->channels = 1;
    sample->frames = frames;
    sample->sampleRate = 44100.0f;
    sample->loopEnd = frames;
    sample->loopLength = frames;
    return sample;
}

// Sixteen rows: LFOs, envelopes and controllers onto pitch, cutoff, pan,
// amp and the buses, with a stateful modifier on some.
void fillMatrix(Sampler& sampler)
{
    // The three arrays are read in parallel, one column per matrix row: row 1 takes source 4,
    // modifier 48 and destination 3. All three must keep 16 entries, as the loop below indexes
    // them without a check.
    const int sources[] = {3, 4, 5, 6, 10, 26, 28, 32, 22, 23, 3, 4, 5, 31, 30, 9};
    const int modifiers[] = {0, 48, 0, 49, 0, 34, 0, 44, 0, 0, 35, 0, 50, 0, 0, 45};
    const int destinations[] = {2, 3, 6, 5, 3, 4, 17, 18, 3, 2, 6, 15, 16, 3, 19, 3};
    for (int row = 0; row < 16; ++row) {
        // A row spans five parameters, so row 3 begins 15 past the first. Fields 0, 1 and 3 are
        // choices (source, modifier, destination); 2 and 4 are plain amounts.
        const int cell = T8Synth::kBase + T8Synth::kMatrixRow + 5 * row;
        const auto choose = [&](int field, int choice) {
            const vxParameterInfo* info = sampler.getParameterInfo(cell + field);
            // setParameter wants a parameter value, not a list index, so the parameter's own type
            // converts the choice.
            sampler.setParameter(cell + field, info->type->fromIndex(choice));
        };
        choose(0, sources[row]);
        choose(1, modifiers[row]);
        sampler.setParameter(cell + 2, 0.6f);
        choose(3, destinations[row]);
        sampler.setParameter(cell + 4, 0.55f);
    }
}

// Brings a Sampler to the state both benchmarks start from: matrix filled, transport running,
// notes sounding. The constructor cannot report failure, so it returns early with sampler null and
// callers must test that first.
struct Setup
{
    explicit Setup(int voices) : rig("Sampler", kRate, 4096)
    {
        sampler = dynamic_cast<Sampler*>(rig.module());
        if (!sampler)
            return;
        // The patch's own voice limit (32 by default) would cap the rows.
        rig.patch()->setParameter(kPatchMaxPoly, 1.0f);
        sampler->installContent(loopedSine());
        fillMatrix(*sampler);
        rig.setTransport(true);
        rig.processBlock(nullptr, 0, 64);
        for (int i = 0; i < voices; ++i) {
            // Keys run up from 32 without repeats; 64 voices end at key 95, still inside the MIDI
            // range.
            const unsigned char on[3] = {0x90, static_cast<unsigned char>(32 + i), 100};
            sampler->handleEvent(on, 0, true);
        }
        // The note-ons are followed by 512 untimed frames, which keeps the first block after them
        // out of the measurement.
        rig.processBlock(nullptr, 0, 512);
    }
    testsupport::ModuleRig rig;
    // Points into the module held by rig, so it is good only as long as this Setup lives.
    Sampler* sampler = nullptr;
};

void render(benchmark::State& state, int voices, int block)
{
    Setup s(voices);
    if (!s.sampler) {
        state.SkipWithError("no Sampler");
        return;
    }
    long long frames = 0;
    for (auto _ : state) {
        s.rig.processBlock(nullptr, 0, block);
        benchmark::DoNotOptimize(s.rig.output(0)[0]);
        frames += block;
    }
    // Reports the voices really in use after the run, so a row whose voices were capped or ended
    // shows it.
    state.counters["voices"] = double(s.sampler->stateStoreInUse());
    // kIsRate divides the audio seconds by the elapsed time and kInvert turns the result over:
    // 96000 frames rendered in 0.02 s are 2 s of audio, giving 0.01.
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void controlTick(benchmark::State& state, int voices)
{
    Setup s(voices);
    if (!s.sampler) {
        state.SkipWithError("no Sampler");
        return;
    }
    long long ticks = 0;
    for (auto _ : state) {
        s.sampler->tickAllVoices();
        // Counts voices, not calls, so the inverted rate is the time for one voice: 1000 calls
        // with 16 voices count 16000 ticks.
        ticks += s.sampler->stateStoreInUse();
    }
    state.counters["s_per_voice_tick"] =
        benchmark::Counter(double(ticks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    for (int voices : {1, 16, 64}) {
        for (int block : {64, 512}) {
            const std::string row = "Sampler/" + std::to_string(voices) + "voices/" + std::to_string(block);
            // The lambda runs later, inside runRegistered, when the loop variables are gone, so it
            // captures them by value.
            benchmark::RegisterBenchmark(row.c_str(), [voices, block](benchmark::State& state) {
                render(state, voices, block);
            });
        }
        const std::string row = "Sampler/" + std::to_string(voices) + "voices/control-tick";
        benchmark::RegisterBenchmark(row.c_str(), [voices](benchmark::State& state) { controlTick(state, voices); });
    }
    return benchsupport::runRegistered(argc, argv);
}
