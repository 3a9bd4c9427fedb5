// processReplacing of the drum machine's VST 2 effect at 48 kHz, blocks of
// 64 and 512 frames, each with 128 MIDI events (notes and controllers) and
// a new value for every one of the 75 host parameters. The counter "CPU s
// per audio s" is the CPU time one second of stereo audio costs.
#include "shell/vst2/Vst2Entry.h"
#include "shell/vst3/ProductRegistration.h"
#include "tools/contentbuilder/ContentArchive.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kEvents = 128;

// File-wide because the callback hands its address to the effect. The benchmark rewrites the
// position before each block.
VstTimeInfo hostTime{};

// Answers just the version and time requests; any other opcode gets 0.
VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&hostTime);
    default:
        return 0;
    }
}

// The content in a folder of the benchmark's own, never the user's.
void installContent()
{
    // Static, so the folder lasts until the process exits and serves each run of the benchmark.
    static QTemporaryDir folder;
    static const bool done = [] {
        // The variables are set before the content is written and the product registered, and the
        // 1 replaces values already set. A chosen QT_QPA_PLATFORM is kept.
        setenv("XDG_DATA_HOME", folder.path().toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit().constData(), 1);
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const QString content = folder.path() + QStringLiteral("/Noxtone/Zoka");
        QDir().mkpath(content);
        std::string log;
        contentbuilder::writeArchive(content.toStdString(), log);
        registerPluginProduct();
        return true;
    }();
    (void)done;
}

void processReplacing(benchmark::State& state)
{
    installContent();
    const int frames = static_cast<int>(state.range(0));
    AEffect* effect = Steinberg::Vst::noxVstPluginMain(&hostCallback);
    if (!effect) {
        state.SkipWithError("no effect");
        return;
    }
    // The effect is opened first, then told rate and block size, and switched on last, so it
    // starts with both known.
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, kRate);
    effect->dispatcher(effect, effSetBlockSize, 0, frames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);

    std::vector<VstMidiEvent> midi(kEvents);
    // VstEvents declares just a short array at its end, so room for all 128 pointers is laid out
    // by hand. The events themselves stay in midi, which must not be resized afterwards.
    std::vector<char> storage(offsetof(VstEvents, events) + sizeof(VstEvent*) * kEvents);
    auto* events = reinterpret_cast<VstEvents*>(storage.data());
    events->numEvents = kEvents;
    for (int n = 0; n < kEvents; ++n) {
        VstMidiEvent& e = midi[static_cast<size_t>(n)];
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        // Spreads the events over the block in rising order: at 64 frames two share each frame, at
        // 512 they are 4 frames apart and the last is at 508.
        e.deltaFrames = n * frames / kEvents;
        // Out of four events two are note-ons, one is a note-off and one is controller 1. The data
        // bytes stay in the 7-bit range, as 40 + n % 80 ends at 119.
        const int kind = n % 4;
        e.midiData[0] = static_cast<char>(kind == 3 ? 0xB0 : kind == 1 ? 0x80 : 0x90);
        e.midiData[1] = static_cast<char>(kind == 3 ? 1 : 60 + n % 12);
        e.midiData[2] = static_cast<char>(kind == 1 ? 0 : 40 + n % 80);
        events->events[n] = reinterpret_cast<VstEvent*>(&e);
    }
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    float* outputs[2] = {left.data(), right.data()};
    hostTime = VstTimeInfo{};
    hostTime.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    hostTime.sampleRate = kRate;
    hostTime.tempo = 120.0;
    hostTime.timeSigNumerator = 4;
    hostTime.timeSigDenominator = 4;

    long long block = 0;
    for (auto _ : state) {
        // Adding the block number shifts each value by 0.01 per block, wrapping from 0.99 to 0, so
        // no parameter repeats its last value.
        for (VstInt32 i = 0; i < effect->numParams; ++i)
            effect->setParameter(effect, i, static_cast<float>((i + block) % 100) / 100.0f);
        hostTime.samplePos = static_cast<double>(block * frames);
        // At 120 BPM a quarter note is half a second, 24,000 frames. The bar start rounds down to
        // a multiple of 4: position 9.6 gives 8.
        hostTime.ppqPos = hostTime.samplePos / (kRate * 0.5);
        hostTime.barStartPos = static_cast<double>(static_cast<long long>(hostTime.ppqPos / 4.0) * 4);
        // The events go in before the audio call, since their deltaFrames count from the start of
        // the block processed next.
        effect->dispatcher(effect, effProcessEvents, 0, 0, events, 0.0f);
        effect->processReplacing(effect, nullptr, outputs, frames);
        benchmark::DoNotOptimize(left.data());
        ++block;
    }
    // The rate is audio seconds per CPU second; inverting it gives the cost, so 0.05 means 5 % of
    // one core.
    state.counters["CPU s per audio s"] = benchmark::Counter(
        static_cast<double>(frames) / kRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Switched off before closing. Closing comes last because the effect must not be used after
    // it.
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

BENCHMARK(processReplacing)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

} // namespace
