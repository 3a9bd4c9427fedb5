// The drum machine's process call as a host makes it: the bundle loaded
// through its entry point, the "Default" preset's current pattern playing at
// 120 BPM, 48 kHz stereo, at several block sizes, with and without host
// automation of all 75 parameters in every block. The counter
// "cpu_per_audio_second" is CPU seconds per second of audio.
#include "tools/contentbuilder/ContentArchive.h"
#include "tools/plughost/PluginHost.h"

#include "platform/vst3/HostSide.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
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

// Content and factory presets in a home of the benchmark's own.
struct Installed
{
    Installed()
    {
        setenv("HOME", home.path().toUtf8().constData(), 1);
        setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const QString runtime = home.path() + "/runtime";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", runtime.toUtf8().constData(), 1);
        const QString content = home.path() + "/data/Noxtone/Zoka";
        QDir().mkpath(content);
        std::string log;
        ok = contentbuilder::writeArchive(content.toStdString(), log) &&
             contentbuilder::writeFactoryPresets((content + "/Presets").toStdString(), log);
    }
    QTemporaryDir home;
    bool ok = false;
};

void processCall(benchmark::State& state)
{
    static Installed installed;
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
