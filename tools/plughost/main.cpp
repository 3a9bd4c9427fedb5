// plughost: a command-line VST 3 host for the plug-in bundle.
//   plughost info BUNDLE
//   plughost render BUNDLE --out FILE.wav [--tempo BPM] [--bars N] [--rate HZ] [--block N] [--midi FILE.mid]
//     (without --midi the current pattern's key is held: the pattern plays)
//   plughost state BUNDLE
//   plughost editor BUNDLE --png FILE.png [--wait MS] [--scale F] [--click X,Y[,right]]...
//     [--midi FILE.mid --render FILE.wav --bars N --tempo BPM]
// Each also with --vst2: the same library through its VST 2.4 entry.
#include "PluginHost.h"
#include "EditorCommand.h"
#include "Vst2Commands.h"
#include "tools/common/MidiFile.h"
#include "tools/common/WavFile.h"

#include "platform/vst3/HostSide.h"
#include "platform/vst3/Strings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

#if defined(__SANITIZE_ADDRESS__)
// The plug-in's Qt platform plug-ins (offscreen, xcb with its D-Bus link)
// keep a few allocations until exit; they are not the plug-in's to free.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    // LeakSanitizer calls this function by name and reads one pattern per line. A leak is left out
    // of the report when a frame of its allocation stack matches, here by library name.
    return "leak:libqoffscreen.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libfontconfig.so\n"
           "leak:libQt5XcbQpa.so\n"
           "leak:libdbus-1.so\n";
}
#endif

namespace {

constexpr int kOutputChannels = 2;
constexpr double kBeatsPerBar = 4.0;

// Answers 2, so a caller can tell a wrong command line from a command that ran and failed with 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: plughost info BUNDLE\n"
                 "       plughost render BUNDLE --out FILE.wav [--tempo BPM] [--bars N] [--rate HZ] [--block N] "
                 "[--midi FILE.mid]\n"
                 "       plughost state BUNDLE\n"
                 "       plughost editor BUNDLE --png FILE.png [--wait MS] [--scale F] [--click X,Y[,right]]... "
                 "[--midi FILE.mid --render FILE.wav --bars N --tempo BPM]\n"
                 "       (each also with --vst2: through the VST 2.4 entry)\n");
    return 2;
}

// The limit is the length of a String128, which bounds the read.
std::string text(const char16* s) { return utf16ToUtf8(s, 128); }

// Locale-independent number text.
std::string number(double value, int precision)
{
    char buffer[64];
    // The last byte of the buffer is kept back for the terminator, which to_chars does not write.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::fixed, precision);
    *result.ptr = 0;
    return buffer;
}

// The whole text has to be a finite number. "120" passes; "120bpm" stops early, an empty text
// gives an error, and "inf" and "nan" parse but are turned down by isfinite. The decimal mark is a
// point in every locale.
bool parseNumber(const char* text, double& value)
{
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Lists the factory's classes first, which needs no instance, then creates one for the busses and
// parameters. The instance is not started, and it is destroyed on return while the caller's module
// is still open.
int info(PluginModule& module)
{
    IPluginFactory* factory = module.factory();
    PFactoryInfo factoryInfo{};
    factory->getFactoryInfo(&factoryInfo);
    std::printf("Factory: vendor \"%s\", %d classes\n", factoryInfo.vendor, factory->countClasses());
    for (int32 i = 0; i < factory->countClasses(); ++i) {
        PClassInfo2 c{};
        // The second factory interface adds sub-categories and versions. Where it is absent or
        // refuses the index, the basic record is printed instead.
        if (module.factory2() && module.factory2()->getClassInfo2(i, &c) == kResultOk) {
            std::printf("Class %d: \"%s\" category \"%s\" sub-categories \"%s\" version \"%s\" sdk \"%s\"\n", i, c.name,
                        c.category, c.subCategories, c.version, c.sdkVersion);
        } else {
            PClassInfo basic{};
            factory->getClassInfo(i, &basic);
            std::printf("Class %d: \"%s\" category \"%s\"\n", i, basic.name, basic.category);
        }
    }

    PluginInstance instance(module);
    std::string error;
    if (!instance.create(error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    // Busses are counted per media type and direction, so the four combinations are walked by
    // table and the bus index starts again at 0 in each.
    const struct
    {
        MediaType type;
        BusDirection direction;
        const char* label;
    } kinds[] = {{kAudio, kInput, "audio input"},
                 {kAudio, kOutput, "audio output"},
                 {kEvent, kInput, "event input"},
                 {kEvent, kOutput, "event output"}};
    for (const auto& kind : kinds) {
        const int32 count = instance.component()->getBusCount(kind.type, kind.direction);
        for (int32 b = 0; b < count; ++b) {
            BusInfo bus{};
            if (instance.component()->getBusInfo(kind.type, kind.direction, b, bus) == kResultOk)
                std::printf("Bus %s %d: \"%s\" %d channels\n", kind.label, b, text(bus.name).c_str(), bus.channelCount);
        }
    }

    IEditController* controller = instance.controller();
    const int32 count = controller->getParameterCount();
    // What a host lists for its user: every parameter not marked hidden.
    int32 shown = 0;
    // A pass of its own, because the count is printed ahead of the list.
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo p{};
        if (controller->getParameterInfo(i, p) == kResultOk && !(p.flags & ParameterInfo::kIsHidden))
            ++shown;
    }
    std::printf("Parameters: %d, %d shown\n", count, shown);
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo p{};
        // A parameter that cannot be described is left out of the list, though the total above
        // still counts it.
        if (controller->getParameterInfo(i, p) != kResultOk)
            continue;
        String128 valueText{};
        // A refused conversion may have left part of a text behind, so it is emptied and the line
        // shows "".
        if (controller->getParamStringByValue(p.id, p.defaultNormalizedValue, valueText) != kResultOk)
            valueText[0] = 0;
        std::printf("Parameter %u: \"%s\" default %s text \"%s\" units \"%s\" steps %d flags %d\n", p.id,
                    text(p.title).c_str(), number(p.defaultNormalizedValue, 4).c_str(), text(valueText).c_str(),
                    text(p.units).c_str(), p.stepCount, p.flags);
    }
    return 0;
}

// Reads key and value pairs after the program, command and bundle. A number that does not parse or
// is out of range matches no branch and ends in the final else, so "--block 512.5" and an unknown
// key are refused alike. When a key is repeated the last value wins.
bool parseRenderOptions(int argc, char** argv, RenderOptions& options)
{
    for (int i = 3; i < argc; ++i) {
        const std::string key = argv[i];
        // A key at the end of the line has no value to read.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        double x = 0.0;
        if (key == "--out") {
            options.out = value;
        } else if (key == "--midi") {
            options.midi = value;
        } else if (key == "--tempo" && parseNumber(value, x) && x >= 10.0 && x <= 999.0) {
            options.tempo = x;
        } else if (key == "--bars" && parseNumber(value, x) && x > 0.0 && x <= 10000.0) {
            options.bars = x;
        } else if (key == "--rate" && parseNumber(value, x) && x >= 8000.0 && x <= 384000.0) {
            options.rate = x;
        } else if (key == "--block" && parseNumber(value, x) && x >= 1.0 && x <= 65536.0 && x == std::floor(x)) {
            // The value is whole and at most 65536 at this point, so the cast loses nothing.
            options.block = static_cast<int>(x);
        } else {
            return false;
        }
    }
    // The output path is the one option without a usable default.
    return !options.out.empty();
}

int render(PluginModule& module, const RenderOptions& options)
{
    PluginInstance instance(module);
    std::string error;
    if (!instance.create(error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    return renderWith(instance, options);
}

} // namespace

// Takes an instance that has been created but need not be started, renders offline and returns the
// exit code. MIDI is read before the plug-in is started, so a bad file is reported without
// touching it.
int renderWith(PluginInstance& instance, const RenderOptions& options)
{
    std::vector<MidiMessage> messages;
    std::string error;
    if (!options.midi.empty() && !readMidiFile(options.midi, messages, error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    // Without a file the list is filled here, so the loop below handles both cases the same way.
    if (options.midi.empty())
        holdCurrentPattern(messages);
    if (!instance.start(options.rate, options.block, true)) {
        std::fprintf(stderr, "plughost: the plug-in refused the processing set-up\n");
        return 1;
    }

    // For example, 48000 Hz at 90 BPM gives 32000 frames per beat, and two bars of four beats give
    // 256000 frames.
    const double samplesPerBeat = options.rate * 60.0 / options.tempo;
    const auto totalFrames = static_cast<int64>(std::llround(options.bars * kBeatsPerBar * samplesPerBeat));
    const int block = options.block;

    // Buffers for every bus the plug-in declares; only the first output's
    // left and right are written to the file.
    auto makeBusses = [&](BusDirection direction, std::vector<std::vector<float>>& storage,
                          std::vector<std::vector<float*>>& pointers, std::vector<AudioBusBuffers>& busses) {
        const int32 count = instance.component()->getBusCount(kAudio, direction);
        for (int32 b = 0; b < count; ++b) {
            BusInfo bus{};
            instance.component()->getBusInfo(kAudio, direction, b, bus);
            pointers.emplace_back();
            for (int32 c = 0; c < bus.channelCount; ++c) {
                // One buffer per channel, as long as a full block. If the outer vector grows, the
                // inner ones are moved and their samples stay where they are, so the pointers
                // taken below still hold.
                storage.emplace_back(static_cast<size_t>(block), 0.0f);
                pointers.back().push_back(storage.back().data());
            }
        }
        // The bus structs are built in a second pass, when no channel list grows any more. Taking
        // data() earlier could leave a struct with the address of a list that has since moved.
        for (auto& channels : pointers) {
            AudioBusBuffers buffers{};
            buffers.numChannels = static_cast<int32>(channels.size());
            buffers.channelBuffers32 = channels.data();
            busses.push_back(buffers);
        }
    };
    std::vector<std::vector<float>> inputStorage, outputStorage;
    std::vector<std::vector<float*>> inputPointers, outputPointers;
    std::vector<AudioBusBuffers> inputs, outputs;
    // The reservations spare moves while the lists fill; they do not limit the number of channels.
    inputStorage.reserve(64);
    outputStorage.reserve(256);
    makeBusses(kInput, inputStorage, inputPointers, inputs);
    makeBusses(kOutput, outputStorage, outputPointers, outputs);
    // The loop reads channel 0 of output 0 without further checks, so its existence is settled
    // here.
    if (outputs.empty() || outputs[0].numChannels < 1) {
        std::fprintf(stderr, "plughost: the plug-in has no audio output\n");
        return 1;
    }

    EventList events(1024);
    ParameterChanges changes(256, 64);
    ProcessContext context{};
    // Filled once. The struct points to the events, changes and context, which the loop refills in
    // place, so only numSamples has to be set again for a block.
    ProcessData data{};
    data.processMode = kOffline;
    data.symbolicSampleSize = kSample32;
    data.numInputs = static_cast<int32>(inputs.size());
    data.numOutputs = static_cast<int32>(outputs.size());
    data.inputs = inputs.empty() ? nullptr : inputs.data();
    data.outputs = outputs.data();
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    data.processContext = &context;

    FloatWavWriter wav;
    // Opened before the loop with the expected frame count, because the audio is written block by
    // block and not held in memory. An unusable path is thus found before rendering starts.
    if (!wav.open(options.out, static_cast<int>(options.rate), kOutputChannels,
                  static_cast<std::uint64_t>(std::max<int64>(totalFrames, 0)))) {
        std::fprintf(stderr, "plughost: cannot write %s\n", options.out.c_str());
        return 1;
    }
    size_t nextMessage = 0;
    for (int64 done = 0; done < totalFrames; done += block) {
        const int frames = static_cast<int>(std::min<int64>(block, totalFrames - done));
        // Both lists are emptied before the block is filled; otherwise the previous block's notes
        // and controller values would be sent again.
        events.clear();
        changes.clear();
        const double blockEnd = static_cast<double>(done + frames);
        // Relies on the messages being in time order. One that lies at or beyond the block's end
        // stays next in line for a later block.
        for (; nextMessage < messages.size(); ++nextMessage) {
            const MidiMessage& m = messages[nextMessage];
            const double at = m.quarterNotes * samplesPerBeat;
            if (at >= blockEnd)
                break;
            // With 44100 Hz, 120 BPM and blocks of 512, beat 2 is at frame 44100, in the block
            // that starts at 44032, so its offset is 68. Anything earlier than the block is placed
            // on frame 0.
            const int offset = std::max(0, static_cast<int>(std::floor(at - static_cast<double>(done))));
            // The low four bits of the first byte are the channel, the high four the kind: 0x93 is
            // a note-on for channel 3, counted from 0.
            const int16 channel = m.bytes[0] & 0x0F;
            const unsigned status = m.bytes[0] & 0xF0u;
            // MIDI uses a note-on with velocity 0 as a note-off, so that case falls to the next
            // branch. Velocity is scaled to 0 to 1: 100 becomes about 0.787.
            if (status == 0x90 && m.bytes[2] > 0) {
                Event e = EventList::noteOn(offset, channel, m.bytes[1], m.bytes[2] / 127.0f);
                events.addEvent(e);
            } else if (status == 0x80 || status == 0x90) {
                Event e = EventList::noteOff(offset, channel, m.bytes[1]);
                events.addEvent(e);
            } else if (instance.midiMapping() && (status == 0xB0 || status == 0xD0 || status == 0xE0)) {
                // Controllers reach the plug-in through its MIDI-mapping parameters.
                const CtrlNumber number = static_cast<CtrlNumber>(
                    status == 0xB0 ? int(m.bytes[1]) : status == 0xD0 ? int(kAfterTouch) : int(kPitchBend));
                ParamID id = 0;
                // A controller the plug-in has no parameter for is skipped; continue still moves
                // on to the next message.
                if (instance.midiMapping()->getMidiControllerAssignment(0, channel, number, id) != kResultOk)
                    continue;
                // Pitch bend is 14 bits with the low seven first: bytes 0 and 64 give 8192 /
                // 16383, just over 0.5. Channel pressure has its value in the second byte, a
                // controller in the third.
                const double value = status == 0xE0 ? ((m.bytes[2] << 7) | m.bytes[1]) / 16383.0
                                     : status == 0xD0 ? m.bytes[1] / 127.0
                                                      : m.bytes[2] / 127.0;
                changes.addChange(id, offset, value);
            }
        }
        // Positions describe the first frame of the block; events inside it are placed by their
        // own offsets.
        const double beats = static_cast<double>(done) / samplesPerBeat;
        // Marks which context fields are valid. A field filled in below without its flag may be
        // ignored by the plug-in.
        context.state = ProcessContext::kPlaying | ProcessContext::kProjectTimeMusicValid | ProcessContext::kTempoValid |
                        ProcessContext::kBarPositionValid | ProcessContext::kTimeSigValid | ProcessContext::kContTimeValid;
        context.sampleRate = options.rate;
        context.projectTimeSamples = done;
        context.continousTimeSamples = done;
        context.projectTimeMusic = beats;
        // The start of the current bar in beats: at beat 9.5, floor(9.5 / 4) * 4 gives 8.
        context.barPositionMusic = std::floor(beats / kBeatsPerBar) * kBeatsPerBar;
        context.tempo = options.tempo;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        // The final block can be shorter than the buffers, so the plug-in is told how many frames
        // count.
        data.numSamples = frames;
        instance.processor()->process(data);
        const float* left = outputs[0].channelBuffers32[0];
        // A mono output is written to both channels of the file.
        const float* right = outputs[0].numChannels > 1 ? outputs[0].channelBuffers32[1] : left;
        const float* const written[kOutputChannels] = {left, right};
        wav.write(written, frames);
    }
    instance.stop();
    // The close is checked like the open: when it fails, the command reports the file as not
    // written and gives 1.
    if (!wav.close()) {
        std::fprintf(stderr, "plughost: cannot write %s\n", options.out.c_str());
        return 1;
    }
    std::printf("Rendered %lld frames at %s Hz, %s BPM to %s\n", static_cast<long long>(totalFrames),
                number(options.rate, 0).c_str(), number(options.tempo, 2).c_str(), options.out.c_str());
    return 0;
}

namespace {

// Moves every parameter of the first instance away from its default, saves,
// restores into a fresh instance, saves again and compares.
int state(PluginModule& module)
{
    std::string error;
    PluginInstance first(module);
    if (!first.create(error) || !first.start(44100.0, 512, true)) {
        // A failed start() sets no reason, so an empty error selects the general text.
        std::fprintf(stderr, "plughost: %s\n", error.empty() ? "cannot start the plug-in" : error.c_str());
        return 1;
    }
    IEditController* controller = first.controller();
    const int32 count = controller->getParameterCount();
    ParameterChanges changes(count + 16, 1);
    std::vector<ParamID> ids;
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo p{};
        if (controller->getParameterInfo(i, p) != kResultOk)
            continue;
        // Every parameter a user can set, automatable or not; not the
        // hidden or read-only ones.
        if (p.flags & ~(ParameterInfo::kCanAutomate | ParameterInfo::kIsList))
            continue;
        // Remembered so that the comparison further down covers exactly the parameters that were
        // moved.
        ids.push_back(p.id);
        // The value depends on the parameter's index, so neighbours differ: index 0 gets 0.37,
        // index 10 wraps from 1.5 to 0.5. Skipped parameters use up their index too.
        changes.addChange(p.id, 0, std::fmod(0.37 + 0.113 * i, 1.0));
    }
    // Serves as the output buffer; its size of two channels by 64 frames has to match numChannels
    // and numSamples below.
    float silence[2][64] = {};
    float* channels[2] = {silence[0], silence[1]};
    AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = channels;
    // Starts out zeroed, so the input busses, events and process context stay null for this block.
    ProcessData data{};
    data.processMode = kOffline;
    data.symbolicSampleSize = kSample32;
    data.numSamples = 64;
    data.numOutputs = 1;
    data.outputs = &out;
    data.inputParameterChanges = &changes;
    // The changes travel to the plug-in inside the process call, so one block has to run before
    // the state is saved.
    first.processor()->process(data);

    std::vector<char> saved;
    if (!first.saveState(saved)) {
        std::fprintf(stderr, "plughost: getState failed\n");
        return 1;
    }
    // A new instance holds none of the moved values, so what matches afterwards came through the
    // saved state. The first one stays alive because its values are read below.
    PluginInstance second(module);
    if (!second.create(error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    if (!second.loadState(saved)) {
        std::fprintf(stderr, "plughost: setState refused the saved state\n");
        return 1;
    }
    std::vector<char> again;
    if (!second.saveState(again)) {
        std::fprintf(stderr, "plughost: getState failed after the restore\n");
        return 1;
    }
    int differences = 0;
    for (ParamID id : ids) {
        const double a = first.controller()->getParamNormalized(id);
        const double b = second.controller()->getParamNormalized(id);
        // Compared exactly, so a value altered by rounding on its way through the state is
        // reported.
        if (a != b) {
            std::printf("Parameter %u differs: %s / %s\n", id, number(a, 6).c_str(), number(b, 6).c_str());
            ++differences;
        }
    }
    const bool same = saved == again;

    // The same state read back into the instance that wrote it.
    std::vector<char> reread;
    // Comes after the parameter comparison, because loading writes over the first instance's
    // values. A failed load skips the save.
    if (!first.loadState(saved) || !first.saveState(reread)) {
        std::fprintf(stderr, "plughost: the instance refused its own state\n");
        return 1;
    }
    const bool sameInPlace = reread == saved;
    std::printf("State: %zu bytes, %zu parameters moved; in a new instance %s, in the same instance %s\n",
                saved.size(), ids.size(), same && differences == 0 ? "identical" : "DIFFERS",
                sameInPlace ? "identical" : "DIFFERS");
    // Success needs the three checks together: equal bytes from the new instance, no differing
    // parameter, and equal bytes from the instance that wrote them.
    return same && differences == 0 && sameInPlace ? 0 : 1;
}

} // namespace

#if defined(__SANITIZE_THREAD__)
// Debian's Qt is built without the sanitizer: what it allocates and frees
// from its own threads (the image loader's pool) is not ours to see.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    // ThreadSanitizer reads one suppression per line. "race" drops reports whose stack matches the
    // pattern; "called_from_lib" ignores the intercepted calls made directly from that library.
    return "race:libQt5Gui.so\n"
           "race:QRunnable\n"
           "race:BlurThread\n"
           "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libQt5Widgets.so.5\n"
           "called_from_lib:libQt5XcbQpa.so.5\n"
           "called_from_lib:libxcb.so.1\n"
           "called_from_lib:libglib-2.0.so.0\n"
           // The loader's thread-local blocks of a plug-in's pool threads.
           "race:_dl_deallocate_tls\n";
}
#endif

// Settles the whole command line before a bundle is loaded, so a usage error never runs plug-in
// code. Then one of the two plug-in interfaces carries out the command, and its result becomes the
// exit code.
int main(int argc, char** argv)
{
    // --vst2 anywhere selects the VST 2.4 entry; the other arguments stay.
    std::vector<char*> arguments(argv, argv + argc);
    // The search starts after the program name; min() keeps the start within the list when argc is
    // 0.
    const auto vst2 = std::find_if(arguments.begin() + std::min(argc, 1), arguments.end(),
                                   [](const char* a) { return std::strcmp(a, "--vst2") == 0; });
    const bool useVst2 = vst2 != arguments.end();
    if (useVst2) {
        // Removes the first occurrence, so the fixed positions used below, command at 1 and bundle
        // at 2, hold wherever the option stood.
        arguments.erase(vst2);
        // Counted before the closing null is added, which must not count as an argument. argv is
        // taken last, since adding to the vector may move its storage.
        argc = static_cast<int>(arguments.size());
        arguments.push_back(nullptr);
        argv = arguments.data();
    }
    // The command and the bundle path are both required, as argv[1] and argv[2] are read without
    // further checks.
    if (argc < 3)
        return usage();
    const std::string command = argv[1];
    RenderOptions options;
    if (command == "render" && !parseRenderOptions(argc, argv, options))
        return usage();
    EditorOptions editorOptions;
    if (command == "editor" && !parseEditorOptions(argc, argv, editorOptions))
        return usage();
    if (command != "info" && command != "render" && command != "state" && command != "editor")
        return usage();
    // These two commands take no options, so whatever follows the bundle is refused.
    if ((command == "info" || command == "state") && argc != 3)
        return usage();

    if (useVst2) {
        int result = 1;
        if (command == "info") {
            result = vst2Info(argv[2]);
        } else if (command == "editor") {
            result = vst2EditorCommand(argv[2], editorOptions);
        } else if (command == "render") {
            // Filled by position, so the order must follow the struct's fields. Tempo, bars and
            // rate are all doubles, and the compiler would accept them swapped.
            const Vst2RenderOptions vst2Options{options.out,  options.midi, options.tempo,
                                                options.bars, options.rate, options.block};
            result = vst2Render(argv[2], vst2Options);
        } else {
            result = vst2State(argv[2]);
        }
        std::fflush(stdout);
        return result;
    }

    int result = 1;
    {
        // The module lives in its own scope: its destructor runs before the flush below, so text
        // printed to stdout during that teardown is flushed as well.
        PluginModule module;
        std::string error;
        if (!module.open(argv[2], error)) {
            std::fprintf(stderr, "plughost: %s\n", error.c_str());
            return 1;
        }
        if (command == "info")
            result = info(module);
        else if (command == "editor")
            result = editorCommand(module, editorOptions);
        else if (command == "render")
            result = render(module, options);
        else
            result = state(module);
    }
    std::fflush(stdout);
    return result;
}
