// The drum machine's process call as a host makes it: the bundle loaded
// through its entry point, the "Default" preset's current pattern playing at
// 120 BPM, 48 kHz stereo, at several block sizes. Rows without automation,
// rows where all 75 parameters toggle between two values in every block (one
// point each at offset 0), and rows where 10 or all 75 parameters move as a
// host's automation lanes do: a slow sweep, two points per block at offsets
// 0 and half the block. Beside the lanes, the same blocks cut at the same
// offsets with no value changed (one parameter held at its value), so the
// cost of the points beyond the cut is the lanes row minus this one. The
// counter "cpu_per_audio_second" is CPU seconds per second of audio.
//
// Beside it, plughost's own share of a render: writing a minute of stereo
// float WAV in the host's blocks of 512, and reading a MIDI file of a minute
// of a ten-voice drum pattern, with the same counter, so they compare with
// the process call directly.
#include "bench/product/BundleHome.h"
#include "tools/common/MidiFile.h"
#include "tools/plughost/PluginHost.h"
#include "tools/common/WavFile.h"

#include "platform/vst3/HostSide.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;
constexpr int kHostParameters = 75;
// The ten voice Levels: the lanes of a host mixing the drums.
constexpr int kFirstLevelParameter = 35;
// A lane sweeps this far either side of its start value, once in this time.
constexpr double kLaneDepth = 0.04;
constexpr double kLaneSeconds = 4.0;
// The blocks of host lists filled ahead and taken in turn: few, so they stay
// in the caches as a host's freshly written list does (a long run of them
// pushed the engine's own data out and slowed the process call).
constexpr int kListRun = 4;

enum class Automation
{
    none,
    toggled,
    lanes,
    // The lanes' offsets, one parameter's points holding its value.
    cutOnly,
};

void runProcessCalls(benchmark::State& state, int block, Automation automation, int lanes)
{
    static BundleHome installed;
    if (!installed.ok) {
        state.SkipWithError("content could not be installed");
        return;
    }
    PluginModule module;
    std::string error;
    if (!module.open(ZOKA_PRODUCT_BUNDLE, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    PluginInstance instance(module);
    if (!instance.create(error) || !instance.start(kRate, block, false)) {
        state.SkipWithError("the bundle does not start");
        return;
    }
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    EventList events(16);
    // Each lane's first parameter and the middle of its sweep: its start
    // value, kept far enough from the ends that the sweep stays inside.
    std::vector<ParamID> laneIds;
    std::vector<double> laneCentres;
    for (int k = 0; k < lanes; ++k) {
        const auto id = static_cast<ParamID>(lanes == kHostParameters ? k : kFirstLevelParameter + k);
        const double start = instance.controller() ? instance.controller()->getParamNormalized(id) : 0.5;
        laneIds.push_back(id);
        laneCentres.push_back(std::min(std::max(start, kLaneDepth), 1.0 - kLaneDepth));
    }
    // The host's lists of a run of blocks, filled before the timed loop and
    // taken in turn: the rows time the process call, not the host filling
    // its lists. Each lane's sweep turns by a fixed angle from point to
    // point, so every block of the run differs from the one before.
    const int queueCount =
        automation == Automation::toggled ? kHostParameters : automation == Automation::cutOnly ? 1 : lanes;
    const int listCount = automation == Automation::none ? 1 : kListRun;
    // The value the cut-only row's parameter has already, read back from the
    // processor so no point changes it.
    double heldValue = 0.0;
    if (automation == Automation::cutOnly) {
        laneIds.assign(1, static_cast<ParamID>(kFirstLevelParameter));
        heldValue = instance.controller() ? instance.controller()->getParamNormalized(laneIds[0]) : 0.5;
    }
    std::vector<std::unique_ptr<ParameterChanges>> lists;
    const double lanePhasePerFrame = 2.0 * M_PI / (kLaneSeconds * kRate);
    const double turn = lanePhasePerFrame * (block / 2);
    const double turnCos = std::cos(turn);
    const double turnSin = std::sin(turn);
    std::vector<double> laneCos, laneSin;
    for (int k = 0; k < lanes; ++k) {
        laneCos.push_back(std::cos(2.0 * M_PI * k / lanes));
        laneSin.push_back(std::sin(2.0 * M_PI * k / lanes));
    }
    for (int n = 0; n < listCount; ++n) {
        lists.push_back(std::make_unique<ParameterChanges>(kHostParameters + 1, 2));
        ParameterChanges& changes = *lists.back();
        for (int q = 0; q < queueCount; ++q) {
            const auto id = automation == Automation::toggled ? static_cast<ParamID>(q) : laneIds[size_t(q)];
            int32 index = 0;
            IParamValueQueue* queue = changes.addParameterData(id, index);
            int32 point = 0;
            if (automation == Automation::toggled) {
                queue->addPoint(0, 0.25 + 0.5 * ((n + q) % 2), point);
                continue;
            }
            if (automation == Automation::cutOnly) {
                for (int offset : {0, block / 2})
                    queue->addPoint(offset, heldValue, point);
                continue;
            }
            double& c = laneCos[size_t(q)];
            double& s = laneSin[size_t(q)];
            for (int offset : {0, block / 2}) {
                queue->addPoint(offset, laneCentres[size_t(q)] + kLaneDepth * s, point);
                const double turned = c * turnCos - s * turnSin;
                s = s * turnCos + c * turnSin;
                c = turned;
            }
        }
    }
    ProcessContext context{};
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &events;
    data.processContext = &context;
    data.numSamples = block;

    const double samplesPerBeat = kRate * 60.0 / kTempo;
    std::int64_t done = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        events.clear();
        if (done == 0) {
            Event hold = EventList::noteOn(0, 0, 60, 1.0f);
            events.addEvent(hold);
        }
        data.inputParameterChanges = lists[size_t(done / block) % lists.size()].get();
        const double beats = static_cast<double>(done) / samplesPerBeat;
        context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid |
                        ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
        context.sampleRate = kRate;
        context.projectTimeSamples = done;
        context.projectTimeMusic = beats;
        context.tempo = kTempo;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        instance.processor()->process(data);
        benchmark::DoNotOptimize(left.data());
        done += block;
        frames += block;
    }
    state.counters["cpu_per_audio_second"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    instance.stop();
}

void processCall(benchmark::State& state)
{
    runProcessCalls(state, static_cast<int>(state.range(0)), Automation::none, 0);
}

void processCallToggled(benchmark::State& state)
{
    runProcessCalls(state, static_cast<int>(state.range(0)), Automation::toggled, 0);
}

void processCallLanes(benchmark::State& state)
{
    runProcessCalls(state, static_cast<int>(state.range(0)), Automation::lanes, static_cast<int>(state.range(1)));
}

void processCallCutOnly(benchmark::State& state)
{
    runProcessCalls(state, static_cast<int>(state.range(0)), Automation::cutOnly, 0);
}

} // namespace

BENCHMARK(processCall)->ArgsProduct({{32, 64, 512}})->ArgNames({"block"})->Unit(benchmark::kMicrosecond);
BENCHMARK(processCallToggled)->ArgsProduct({{32, 64, 512}})->ArgNames({"block"})->Unit(benchmark::kMicrosecond);
BENCHMARK(processCallLanes)
    ->ArgsProduct({{64}, {10, kHostParameters}})
    ->ArgNames({"block", "lanes"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(processCallCutOnly)->ArgsProduct({{64}})->ArgNames({"block"})->Unit(benchmark::kMicrosecond);

namespace {

constexpr double kIoSeconds = 60.0;

// As plughost writes a render, its length known: over the file an earlier
// render left (fresh:0), or into a new one (fresh:1), whose removal is not
// counted.
void wavWriting(benchmark::State& state)
{
    QTemporaryDir folder;
    const bool fresh = state.range(0) != 0;
    const std::string path = (folder.path() + "/out.wav").toStdString();
    constexpr int kBlock = 512;
    std::vector<float> left(kBlock), right(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        left[size_t(i)] = std::sin(0.01f * float(i));
        right[size_t(i)] = std::cos(0.01f * float(i));
    }
    const float* const channels[2] = {left.data(), right.data()};
    const auto frames = static_cast<std::int64_t>(kIoSeconds * kRate);
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            std::remove(path.c_str());
            state.ResumeTiming();
        }
        FloatWavWriter writer;
        if (!writer.open(path, static_cast<int>(kRate), 2, static_cast<std::uint64_t>(frames))) {
            state.SkipWithError("cannot write the file");
            return;
        }
        for (std::int64_t done = 0; done < frames; done += kBlock)
            writer.write(channels, static_cast<int>(std::min<std::int64_t>(kBlock, frames - done)));
        if (!writer.close())
            state.SkipWithError("cannot close the file");
    }
    state.counters["cpu_per_audio_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kIoSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A type-0 file: sixteenths at 120 BPM, ten General MIDI drum notes with a
// note-off each, as a drum pattern export has them.
void writePatternFile(const std::string& path, double seconds)
{
    const int ppq = 480;
    const int sixteenth = ppq / 4;
    const unsigned char notes[10] = {36, 38, 42, 46, 39, 41, 45, 48, 49, 51};
    std::vector<unsigned char> track;
    auto variable = [&track](std::uint32_t v) {
        unsigned char bytes[4];
        int n = 0;
        do {
            bytes[n++] = static_cast<unsigned char>(v & 0x7F);
            v >>= 7;
        } while (v);
        while (n-- > 0)
            track.push_back(static_cast<unsigned char>(bytes[n] | (n ? 0x80 : 0)));
    };
    const int steps = static_cast<int>(seconds * 8.0);
    std::uint32_t pending = 0; // ticks since the last event
    auto event = [&](unsigned char status, unsigned char note, unsigned char velocity) {
        variable(pending);
        pending = 0;
        track.insert(track.end(), {status, note, velocity});
    };
    for (int step = 0; step < steps; ++step) {
        auto hit = [step](int v) { return (step * 7 + v * 3) % 5 <= 1; };
        for (int v = 0; v < 10; ++v)
            if (hit(v))
                event(0x99, notes[v], 100);
        pending += sixteenth / 2;
        for (int v = 0; v < 10; ++v)
            if (hit(v))
                event(0x89, notes[v], 0);
        pending += sixteenth / 2;
    }
    variable(pending);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::ofstream file(path, std::ios::binary);
    const unsigned char header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, ppq >> 8, ppq & 0xFF};
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    const auto n = static_cast<std::uint32_t>(track.size());
    const unsigned char chunk[8] = {'M', 'T', 'r', 'k', static_cast<unsigned char>(n >> 24),
                                    static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n)};
    file.write(reinterpret_cast<const char*>(chunk), sizeof chunk);
    file.write(reinterpret_cast<const char*>(track.data()), static_cast<std::streamsize>(track.size()));
}

void midiReading(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::string path = (folder.path() + "/pattern.mid").toStdString();
    writePatternFile(path, kIoSeconds);
    std::size_t count = 0;
    for (auto _ : state) {
        std::vector<MidiMessage> messages;
        std::string error;
        if (!readMidiFile(path, messages, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        count = messages.size();
        benchmark::DoNotOptimize(messages.data());
    }
    state.counters["messages"] = static_cast<double>(count);
    state.counters["cpu_per_audio_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kIoSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(wavWriting)->Arg(0)->Arg(1)->ArgName("fresh")->Unit(benchmark::kMillisecond);
BENCHMARK(midiReading)->Unit(benchmark::kMicrosecond);
