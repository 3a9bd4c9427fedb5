// The drum machine's process call as a host makes it: the bundle loaded
// through its entry point, the "Default" preset's current pattern playing at
// 120 BPM, 48 kHz stereo, at several block sizes, with and without host
// automation of all 75 parameters in every block. The counter
// "cpu_per_audio_second" is CPU seconds per second of audio.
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

void processCall(benchmark::State& state)
{
    static BundleHome installed;
    const int block = static_cast<int>(state.range(0));
    const bool automated = state.range(1) != 0;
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
    ParameterChanges changes(kHostParameters + 1, 2);
    ProcessContext context{};
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    data.processContext = &context;
    data.numSamples = block;

    const double samplesPerBeat = kRate * 60.0 / kTempo;
    std::int64_t done = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        events.clear();
        changes.clear();
        if (done == 0) {
            Event hold = EventList::noteOn(0, 0, 60, 1.0f);
            events.addEvent(hold);
        }
        if (automated) {
            for (int p = 0; p < kHostParameters; ++p)
                changes.addChange(static_cast<ParamID>(p), 0, 0.25 + 0.5 * ((done / block + p) % 2));
        }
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

} // namespace

BENCHMARK(processCall)->ArgsProduct({{32, 64, 512}, {0, 1}})->ArgNames({"block", "automated"})->Unit(benchmark::kMicrosecond);

namespace {

constexpr double kIoSeconds = 60.0;

void wavWriting(benchmark::State& state)
{
    QTemporaryDir folder;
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
        FloatWavWriter writer;
        if (!writer.open(path, static_cast<int>(kRate), 2)) {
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

BENCHMARK(wavWriting)->Unit(benchmark::kMillisecond);
BENCHMARK(midiReading)->Unit(benchmark::kMicrosecond);
