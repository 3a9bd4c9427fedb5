// The doubler with 32 voices, the pitch shifter in mode FSU and the
// MIDI-played harmonizer with 8 held notes and the vocal harmonizer with
// four voices, delays and the equaliser on, 44.1 kHz
// stereo, blocks of 64 and 512 frames, on a sung-like tone. "cpu_per_audio_s"
// is processor seconds per second of audio.
#include "engine/instruments/Harmonizer.h"
#include "engine/instruments/PitchShifter.h"
#include "engine/instruments/VocalDoubler.h"
#include "engine/instruments/VocalHarmonizer.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace {

using Nox::T8::PitchShifter;
using Nox::T8::VocalDoubler;

// Shared by the rigs, the tone generator and the counters, so vibrato speed, pitch and the
// reported cost all refer to the same rate.
constexpr float kRate = 44100.0f;
// The rigs are built for this block size, so an Arg in the registrations below must not exceed it.
constexpr int kMaxBlock = 512;

// Builds a 196 Hz tone with a second harmonic and a 5.5 Hz vibrato of 0.4 semitone either way,
// about 191.5 to 200.6 Hz. The level stays below 0.3 * 1.3 = 0.39.
std::vector<float> sungTone(int frames)
{
    std::vector<float> x(static_cast<size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double hz = 196.0 * std::pow(2.0, 0.4 / 12.0 * std::sin(2.0 * M_PI * 5.5 * i / kRate));
        // Phase is summed in cycles, sample by sample, because the pitch keeps moving; computing
        // it as hz * time would make the phase swing ever wider as i grows.
        phase += hz / kRate;
        x[size_t(i)] = float(0.3 * (std::sin(2.0 * M_PI * phase) + 0.3 * std::sin(4.0 * M_PI * phase)));
    }
    return x;
}

// Runs `type` with `setUp` applied, one block per iteration.
template <typename SetUp>
void run(benchmark::State& state, const char* type, SetUp setUp, int notes = 0)
{
    const int block = int(state.range(0));
    testsupport::ModuleRig rig(type, kRate, kMaxBlock);
    // Leaves before setUp can touch a module that was not built.
    if (!rig.valid()) {
        state.SkipWithError("no module");
        return;
    }
    setUp(rig.module());
    // Keys 52, 55 and so on in steps of three, up to 73 for eight notes. No note-off is ever
    // queued, so they stay held for the whole run.
    for (int n = 0; n < notes; ++n)
        rig.queueMidi(0, 0x90, static_cast<unsigned char>(52 + 3 * n), 100);
    const std::vector<float> line = sungTone(2 * int(kRate));
    // Rounded down to whole blocks so a read never passes the end of the tone: 88200 samples give
    // 88192 for blocks of 64 and 88064 for 512.
    const int length = int(line.size()) / block * block;
    int at = 0;
    long long frames = 0;
    for (auto _ : state) {
        const float* input[2] = {line.data() + at, line.data() + at};
        rig.processBlock(input, 2, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        at = (at + block) % length;
        frames += block;
    }
    // The rate flag divides seconds of audio by processor time and the invert flag turns the
    // result over: 10 s of audio rendered in 0.5 s gives 20, shown as 0.05.
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void doubler32(benchmark::State& state)
{
    run(state, "VocalDoubler", [](vxDSP* m) { m->setParameter(VocalDoubler::kVoiceNum, 1.0f); });
}

void shifterFsu(benchmark::State& state)
{
    run(state, "PitchShifter", [](vxDSP* m) {
        m->setParameter(PitchShifter::kMode, 1.0f);
        m->setParameter(PitchShifter::kShift, 0.5f + 7.0f / 96.0f);
        // The cast is unchecked and relies on the type name passed to run. prepare comes after
        // both parameters are set and before the first block.
        static_cast<PitchShifter*>(m)->prepare(nullptr);
    });
}

void harmonizer8(benchmark::State& state)
{
    run(state, "Harmonizer", [](vxDSP* m) { m->setParameter(Nox::T8::Harmonizer::kThru, 1.0f); }, 8);
}

BENCHMARK(harmonizer8)->Name("Harmonizer/8Voices")->Arg(64)->Arg(512);
BENCHMARK(doubler32)->Name("VocalDoubler/32Voices")->Arg(64)->Arg(512);
BENCHMARK(shifterFsu)->Name("PitchShifter/FSU")->Arg(64)->Arg(512);

} // namespace

namespace {

// Four voices with delays and the equaliser on; "longest_block_us" is the
// longest block seen (processor time of the thread).
void vocalHarmonizer(benchmark::State& state)
{
    using Nox::T8::VocalHarmonizer;
    const int block = int(state.range(0));
    testsupport::ModuleRig rig("VocalHarmonizer", kRate, kMaxBlock);
    // A null result covers both a missing module and one of another type.
    auto* module = dynamic_cast<VocalHarmonizer*>(rig.module());
    if (!module) {
        state.SkipWithError("no module");
        return;
    }
    module->setParameter(VocalHarmonizer::kEQOn, 1.0f);
    module->setParameter(VocalHarmonizer::kEQHigh, 0.8f);
    module->setParameter(VocalHarmonizer::kEQLow, 0.3f);
    // Relies on the delay parameters having consecutive indices; the values start at 0.3 and rise
    // by 0.1 a voice.
    for (int i = 0; i < VocalHarmonizer::kVoices; ++i)
        module->setParameter(VocalHarmonizer::kDelay1 + i, 0.3f + 0.1f * float(i));
    const std::vector<float> line = sungTone(2 * int(kRate));
    const int length = int(line.size()) / block * block;
    int at = 0;
    long long frames = 0;
    double longest = 0.0;
    for (auto _ : state) {
        const float* input[2] = {line.data() + at, line.data() + at};
        timespec t0{}, t1{};
        // Thread processor time leaves out spells when the thread is not scheduled, which would
        // otherwise pass for slow blocks.
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        rig.processBlock(input, 2, block);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        // The nanosecond difference can be negative when a second boundary is crossed; the seconds
        // term makes up for it. From 1.9999999 to 2.0000001 gives 1 - 0.9999998 = 0.0000002 s.
        longest = std::max(longest, double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        at = (at + block) % length;
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // A plain counter, so the maximum is reported as it is, not divided by time or iterations.
    state.counters["longest_block_us"] = longest * 1e6;
}

BENCHMARK(vocalHarmonizer)->Name("VocalHarmonizer/4Voices")->Arg(64)->Arg(512);

} // namespace
