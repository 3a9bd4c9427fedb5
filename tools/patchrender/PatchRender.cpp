// patchrender: renders any engine patch as a user of the engine would.
//   patchrender PATCH.xml --out OUT.wav [--midi IN.mid] [--in IN.wav] [--rate HZ] [--block N]
//               [--tempo BPM] [--seconds S | --bars N] [--set PART.PARAM=VALUE ...]
//               [--set-text PART.PARAM=TEXT ...] [--content FOLDER_OR_ARCHIVE]
//               [--events EVENTS.txt] [--data PART.ID=TEXT ...] [--channels N]
//   patchrender --list
// Every failure is one line on standard error and a non-zero exit; the
// output files are written only once the whole render has succeeded.
//
// The file holds every channel the patch renders, in the order a host with
// that many outputs receives them (six: left, centre, right, surround left,
// surround right, LFE); `--channels N` gives at most N, mixed down as a host
// with N outputs hears them.
#include "tools/patchrender/PatchRender.h"

#include "tools/common/MidiFile.h"
#include "tools/common/WavFile.h"

#include "engine/content/Sample.h"
#include "engine/content/SampleFile.h"
#include "engine/core/Instance.h"
#include "engine/core/MidiPart.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/T8File.h"
#include "engine/modules/EngineModules.h"
#include "platform/os/Random.h"
#include "streams/StreamLibT8FileBridge.h"
#include "streams/StreamManager.h"
#include "streams/StreamPaths.h"

#include <QByteArray>
#include <QFileInfo>
#include <QtGlobal>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Nox::T8;

namespace {

constexpr int kMaxInputChannels = 8;
constexpr int kStereo = 2;
constexpr int kMaxOutputChannels = 8;
constexpr double kQuarterNotesPerBar = 4.0;
constexpr unsigned kTransportStarted = 4;
// The host's idle timer: the engine's housekeeping runs this often.
constexpr double kIdleSeconds = 0.04;

// A failure to report: one line, then exit 1.
struct Failure
{
    std::string text;
};

[[noreturn]] void fail(const std::string& text)
{
    throw Failure{text};
}

int usage()
{
    std::fprintf(stderr,
                 "usage: patchrender PATCH.xml --out OUT.wav [--midi IN.mid] [--in IN.wav] [--rate HZ] [--block N]\n"
                 "                   [--tempo BPM] [--seconds S | --bars N] [--set PART.PARAM=VALUE ...]\n"
                 "                   [--set-text PART.PARAM=TEXT ...] [--content FOLDER_OR_ARCHIVE]\n"
                 "                   [--events EVENTS.txt] [--data PART.ID=TEXT ...] [--channels N]\n"
                 "       patchrender --list\n");
    return 2;
}

// Locale-independent number parsing; the whole text must be the number.
bool parseNumber(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    const auto result = std::from_chars(begin, end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

double numberOption(const std::string& option, const std::string& text, double low, double high)
{
    double v = 0.0;
    if (!parseNumber(text, v) || v < low || v > high)
        fail(option + " " + text + ": not a number from " + std::to_string(low) + " to " + std::to_string(high));
    return v;
}

struct Assignment
{
    std::string part;
    std::string key; // parameter name or index; data item number or code
    std::string value;
    std::string original;
};

// "PART.KEY=VALUE"; the part name may hold dots, the key may not.
Assignment splitAssignment(const std::string& option, const std::string& text)
{
    const size_t equals = text.find('=');
    const size_t dot = equals == std::string::npos ? std::string::npos : text.rfind('.', equals);
    if (equals == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 == equals)
        fail(option + " " + text + ": expected PART.NAME=VALUE");
    return {text.substr(0, dot), text.substr(dot + 1, equals - dot - 1), text.substr(equals + 1), text};
}

struct Options
{
    std::string patch;
    std::string out;
    std::string midi;
    std::string in;
    std::string content;
    std::string events;
    double rate = 0.0; // 0: the input's rate, else 48000
    int block = 512;
    double tempo = 120.0;
    double seconds = 0.0;
    double bars = 0.0;
    int channels = 0; // 0: every channel the patch renders
    std::vector<Assignment> sets;
    std::vector<Assignment> textSets;
    std::vector<Assignment> data;
};

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                fail(a + ": a value must follow");
            return argv[++i];
        };
        if (a == "--out")
            o.out = value();
        else if (a == "--midi")
            o.midi = value();
        else if (a == "--in")
            o.in = value();
        else if (a == "--content")
            o.content = value();
        else if (a == "--events")
            o.events = value();
        else if (a == "--rate")
            o.rate = numberOption(a, value(), 8000.0, 384000.0);
        else if (a == "--block")
            o.block = int(numberOption(a, value(), 1.0, 8192.0));
        else if (a == "--tempo")
            o.tempo = numberOption(a, value(), 1.0, 999.0);
        else if (a == "--seconds")
            o.seconds = numberOption(a, value(), 1e-6, 3600.0);
        else if (a == "--bars")
            o.bars = numberOption(a, value(), 1e-6, 10000.0);
        else if (a == "--set")
            o.sets.push_back(splitAssignment(a, value()));
        else if (a == "--set-text")
            o.textSets.push_back(splitAssignment(a, value()));
        else if (a == "--data")
            o.data.push_back(splitAssignment(a, value()));
        else if (a == "--channels") {
            const std::string text = value();
            const double n = numberOption(a, text, kStereo, kMaxOutputChannels);
            if (n != std::floor(n))
                fail(a + " " + text + ": not a whole number");
            o.channels = int(n);
        }
        else if (a.size() > 1 && a[0] == '-')
            fail(a + ": unknown option");
        else if (o.patch.empty())
            o.patch = a;
        else
            fail(a + ": a second patch");
    }
    if (o.patch.empty())
        fail("no patch given");
    if (o.out.empty())
        fail("no --out file given");
    if (o.seconds > 0.0 && o.bars > 0.0)
        fail("--seconds and --bars: give one of them");
    return o;
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        fail(path + ": cannot open");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Audio in: the file as read, converted to floats a block at a time as the
// render goes, so a long input is not held twice.

struct SampleRelease
{
    void operator()(Sample* sample) const { sample->release(); }
};

struct InputAudio
{
    float rate = 0.0f;
    int channels = 0;
    long long frameCount = 0;
    std::unique_ptr<Sample, SampleRelease> sample;
    long long frames() const { return frameCount; }

    // Channel `c`'s `n` values from `first` on; past the file's end the
    // input is silent.
    void read(int c, long long first, int n, float* out) const
    {
        const std::uint8_t* data = sample->data();
        const int format = sample->format;
        const int bytes = Sample::bytesPerValue(format);
        const int have = int(std::clamp<long long>(frameCount - first, 0, n));
        for (int i = 0; i < have; ++i) {
            const std::uint8_t* p = data + (size_t(first + i) * size_t(channels) + size_t(c)) * size_t(bytes);
            float v = 0.0f;
            if (format == Sample::kFormat16) {
                std::int16_t s;
                std::memcpy(&s, p, 2);
                v = float(s) / 32768.0f;
            } else if (format == Sample::kFormat24) {
                const std::int32_t s = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                                    std::uint32_t(p[2]) << 24) >> 8;
                v = float(s) / 8388608.0f;
            } else {
                std::memcpy(&v, p, 4);
            }
            out[i] = v;
        }
        std::fill(out + have, out + n, 0.0f);
    }
};

InputAudio readInput(const std::string& path)
{
    std::unique_ptr<T8File> file(T8File_stdio::open(path.c_str(), false));
    if (!file)
        fail(path + ": cannot open");
    std::unique_ptr<Sample, SampleRelease> sample(new Sample(path.c_str()));
    SampleFile reader;
    const bool loaded = reader.load(sample.get(), file.get(), 0, true, 0.0f);
    const std::string why = reader.message();
    if (!loaded || sample->frames <= 0 || sample->channels <= 0)
        fail(path + ": not an audio file" + (why.empty() ? "" : " (" + why + ")"));
    if (sample->channels > kMaxInputChannels)
        fail(path + ": " + std::to_string(sample->channels) + " channels, at most " + std::to_string(kMaxInputChannels));
    const int channels = sample->channels;
    const int frames = sample->frames;
    const int bytes = Sample::bytesPerValue(sample->format);
    if (bytes == 0 || !sample->data() || std::int64_t(sample->size()) < std::int64_t(bytes) * channels * frames)
        fail(path + ": sample data shorter than its frames");
    InputAudio in;
    in.rate = sample->sampleRate;
    in.channels = channels;
    in.frameCount = frames;
    in.sample = std::move(sample);
    return in;
}

// ---------------------------------------------------------------------------
// What MIDI parts send to their targets.

class EventRecorder : public MidiPartEventTap
{
public:
    struct Sent
    {
        long long sample;
        const T8MidiPart* part;
        unsigned char bytes[4];
    };

    explicit EventRecorder(vxStreamInfo& info) : m_info(info) {}

    // Where the piece being rendered starts, in samples and quarter notes.
    void pieceStarts(long long sample)
    {
        m_pieceStart = sample;
        m_pieceStartPosition = m_info.position;
    }

    void eventSent(const T8MidiPart& part, const unsigned char* event) override
    {
        // MIDI parts move the position on through the stretches they render.
        long long sample = m_pieceStart;
        if (m_info.positionStep > 0.0)
            sample += std::llround((m_info.position - m_pieceStartPosition) / m_info.positionStep);
        Sent s{sample, &part, {event[0], event[1], event[2], event[0] < 0x80 ? event[3] : (unsigned char)0}};
        sent.push_back(s);
    }

    std::vector<Sent> sent;

private:
    vxStreamInfo& m_info;
    long long m_pieceStart = 0;
    double m_pieceStartPosition = 0.0;
};

std::string eventLines(const EventRecorder& recorder, T8Patch& patch)
{
    std::string text;
    char line[160];
    for (const EventRecorder::Sent& s : recorder.sent) {
        const int index = patch.findPart(const_cast<T8MidiPart*>(s.part));
        const char* name = index >= 0 ? patch.getPartName(index) : nullptr;
        const std::string part = name && *name ? name : "?";
        const unsigned char kind = s.bytes[0];
        if (kind >= 0x80)
            std::snprintf(line, sizeof line, "%lld %s %d %d %d\n", s.sample, part.c_str(), kind, s.bytes[1], s.bytes[2]);
        else if (kind == kEventStep || kind == kEventNoteOnExtended)
            std::snprintf(line, sizeof line, "%lld %s note %d %d %d\n", s.sample, part.c_str(), s.bytes[1], s.bytes[2],
                          s.bytes[3]);
        else
            std::snprintf(line, sizeof line, "%lld %s event %d %d %d\n", s.sample, part.c_str(), kind, s.bytes[1],
                          s.bytes[2]);
        text += line;
    }
    return text;
}

// ---------------------------------------------------------------------------
// Parts and parameters by name.

int findPartByName(T8Patch& patch, const Assignment& a, const std::string& option)
{
    for (int i = 0; i < patch.getPartCount(); ++i) {
        const char* name = patch.getPartName(i);
        if (name && a.part == name)
            return i;
    }
    fail(option + " " + a.original + ": no part named \"" + a.part + "\"");
}

int findParameter(vxDSP* module, const Assignment& a, const std::string& option)
{
    const int total = module->getParameterCount(true);
    double number = 0.0;
    if (parseNumber(a.key, number) && number == std::floor(number)) {
        const int index = int(number);
        const vxParameterInfo* r = index >= 0 && index < total ? module->getParameterInfo(index) : nullptr;
        if (r && r->type)
            return index;
        fail(option + " " + a.original + ": part \"" + a.part + "\" has no parameter " + a.key);
    }
    for (int i = 0; i < total; ++i) {
        const vxParameterInfo* r = module->getParameterInfo(i);
        if (r && r->type && r->key && a.key == r->key)
            return i;
    }
    fail(option + " " + a.original + ": part \"" + a.part + "\" has no parameter \"" + a.key + "\"");
}

void applySets(T8Patch& patch, const Options& o)
{
    for (const Assignment& a : o.sets) {
        const int part = findPartByName(patch, a, "--set");
        const int index = findParameter(patch.getPart(part), a, "--set");
        double v = 0.0;
        if (!parseNumber(a.value, v) || v < 0.0 || v > 1.0)
            fail("--set " + a.original + ": " + a.value + " is not a value from 0 to 1");
        patch.setPartParameter(part, index, float(v));
    }
    for (const Assignment& a : o.textSets) {
        const int part = findPartByName(patch, a, "--set-text");
        vxDSP* module = patch.getPart(part);
        const int index = findParameter(module, a, "--set-text");
        const vxParameterType* type = module->getParameterInfo(index)->type;
        // A text the type cannot read leaves whatever value it was given.
        const float low = type->parseText(a.value.c_str(), 0.0f);
        const float high = type->parseText(a.value.c_str(), 1.0f);
        if (low != high || !std::isfinite(low))
            fail("--set-text " + a.original + ": \"" + a.value + "\" is not a value of " + a.part + "." + a.key);
        patch.setPartParameter(part, index, std::clamp(low, 0.0f, 1.0f));
    }
    for (const Assignment& a : o.data) {
        const int part = findPartByName(patch, a, "--data");
        int id = 0;
        double number = 0.0;
        if (parseNumber(a.key, number) && number == std::floor(number) && number >= 0.0 && number < 2147483647.0)
            id = int(number);
        else if (a.key.size() == 4)
            id = int(std::uint32_t(std::uint8_t(a.key[0])) << 24 | std::uint32_t(std::uint8_t(a.key[1])) << 16 |
                     std::uint32_t(std::uint8_t(a.key[2])) << 8 | std::uint32_t(std::uint8_t(a.key[3])));
        else
            fail("--data " + a.original + ": " + a.key + " is neither a number nor a four-character code");
        if (!patch.getPart(part)->setData(id, a.value.data(), int(a.value.size())))
            fail("--data " + a.original + ": part \"" + a.part + "\" refuses data item " + a.key);
    }
}

// ---------------------------------------------------------------------------

int list()
{
    registerEngineModules();
    for (const ModuleTypeEntry& type : moduleTypeRegistry())
        std::printf("%s %d %s\n", type.typeName, type.category, type.creator ? "built" : "not built yet");
    return 0;
}

// A folder or archive mounts as "$" and its base name: "Zoka.big" as
// "$Zoka", as the product mounts it, a folder "Sounds" as "$Sounds".
void mountContent(const std::string& path)
{
    std::string name = path;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.erase(dot);
    name = "$" + name;
    CStreamManager* manager = CStreamManager::instance();
    manager->mount(path, name);
    CStreamPath* mount = manager->findMount(name);
    if (!mount)
        fail(path + ": not a content folder or archive");
    // The first mount of a name serves the whole process: a second run in
    // one process with another folder of that name would read the first.
    const auto absolute = [](const std::string& p) {
        return streams::normaliseStreamPath(QFileInfo(QString::fromStdString(p)).absoluteFilePath());
    };
    if (absolute(mount->physicalPath()) != absolute(path))
        fail(path + ": " + name + " is already mounted from " + mount->physicalPath());
    setFileOpenCallback(&CStreamLibT8FileBridge::open);
}

// Writes beside the target, then renames: a failed write leaves nothing.
void writeTemporary(const std::string& path, const std::string& temporary, bool ok)
{
    if (!ok) {
        std::remove(temporary.c_str());
        fail(path + ": cannot write");
    }
}

// The engine's patch reader is tolerant; the tool wants to know that the
// file is whole and that every part it names can be built.
void checkPatchXml(const std::string& path, const std::string& xml)
{
    QXmlStreamReader reader(QByteArray::fromRawData(xml.data(), int(xml.size())));
    std::vector<std::string> types;
    bool sawPatch = false;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("T8Patch"))
            sawPatch = true;
        else if (reader.name() == QLatin1String("T8Part"))
            types.push_back(reader.attributes().value(QLatin1String("Type")).toString().toStdString());
    }
    if (reader.hasError())
        fail(path + ": malformed patch XML (line " + std::to_string(reader.lineNumber()) + ": " +
             reader.errorString().toStdString() + ")");
    if (!sawPatch)
        fail(path + ": no T8Patch element");
    for (const std::string& type : types) {
        const ModuleTypeEntry* entry = findModuleType(type.c_str());
        if (!entry)
            fail(path + ": unknown part type \"" + type + "\"");
        if (!entry->creator)
            fail(path + ": part type \"" + type + "\" is not built yet");
    }
}

// One render of the whole patch for a host with `hostChannels` outputs,
// written to `out` block by block. It stops at the first block that carries
// more channels out of the patch than the host has, while a host may have
// more (up to `mostChannels`): the render then starts again for one with
// that many.
struct Pass
{
    int extent = 0;       // the most channels a block carried out of the patch
    bool finite = true;   // every value written was finite
    bool stopped = false; // stopped for a host with more outputs
    std::string events;   // the event lines, when asked for
};

Pass renderPass(const Options& o, const InputAudio& input, const std::vector<MidiMessage>& midi, const std::string& xml,
                double rate, long long frames, int hostChannels, int mostChannels, FloatWavWriter& out)
{
    vxStreamInfo info;
    info.sampleRate = float(rate);
    info.maxBlockSize = o.block;
    info.outputChannels = hostChannels;
    info.inputChannels = o.in.empty() ? 2 : input.channels;
    info.setTempo(&o.tempo);
    info.barLength = kQuarterNotesPerBar;
    info.playing = 1;
    info.offline = 1;

    auto instance = std::make_unique<T8Instance>(nullptr, &info);
    instance->prepare(&info);
    T8Patch* patch = instance->createPatch(xml.data(), int(xml.size()));
    if (!patch)
        fail(o.patch + ": not a patch (malformed patch XML)");
    instance->startPatch(patch);
    applySets(*patch, o);
    // A host's idle timer runs between loading a plug-in and playing it:
    // work a module leaves to idle (a sound preset chosen by the patch) is
    // done before the first note.
    instance->idle();

    EventRecorder recorder(info);
    struct TapGuard
    {
        ~TapGuard() { setMidiPartEventTap(nullptr); }
    } tapGuard;
    if (!o.events.empty())
        setMidiPartEventTap(&recorder);

    Pass pass;
    // One block of each channel: the file is written as the render goes.
    std::vector<float> inputBlock(size_t(input.channels) * size_t(o.block));
    std::vector<float> outputBlock(size_t(hostChannels) * size_t(o.block));
    float* inputs[kMaxInputChannels] = {};
    const float* written[kMaxOutputChannels] = {};
    for (int c = 0; c < input.channels; ++c)
        inputs[c] = inputBlock.data() + size_t(c) * size_t(o.block);
    for (int c = 0; c < hostChannels; ++c)
        written[c] = outputBlock.data() + size_t(c) * size_t(o.block);

    // Messages in sample order; the position of each is exact.
    struct Timed
    {
        long long sample;
        MidiMessage message;
    };
    std::vector<Timed> timed;
    const double samplesPerQuarter = 60.0 * rate / o.tempo;
    for (const MidiMessage& m : midi)
        timed.push_back({std::llround(m.quarterNotes * samplesPerQuarter), m});
    size_t next = 0;

    instance->transportChanged(int(kTransportStarted), 0.0f);
    const long long idleEvery = std::max<long long>(1, std::llround(kIdleSeconds * rate));
    long long sinceIdle = 0;
    for (long long blockStart = 0; blockStart < frames; blockStart += o.block) {
        const int blockFrames = int(std::min<long long>(o.block, frames - blockStart));
        // The host's transport at the block: position in quarter notes from bar 0.
        info.position = double(blockStart) / samplesPerQuarter;
        for (int c = 0; c < input.channels; ++c)
            input.read(c, blockStart, blockFrames, inputs[c]);
        int done = 0;
        while (done < blockFrames) {
            const long long at = blockStart + done;
            while (next < timed.size() && timed[next].sample <= at) {
                const MidiMessage& m = timed[next].message;
                const unsigned char bytes[4] = {m.bytes[0], m.bytes[1], m.bytes[2], 0};
                recorder.pieceStarts(at);
                instance->receiveEvent(bytes, 0, true);
                ++next;
            }
            int n = blockFrames - done;
            if (next < timed.size())
                n = int(std::min<long long>(n, timed[next].sample - at));
            // The host's input reaches the engine as the block's context.
            float* pieceInputs[kMaxInputChannels] = {};
            for (int c = 0; c < input.channels; ++c)
                pieceInputs[c] = inputs[c] + done;
            float* outputs[kMaxOutputChannels] = {};
            for (int c = 0; c < hostChannels; ++c)
                outputs[c] = outputBlock.data() + size_t(c) * size_t(o.block) + done;
            unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
            recorder.pieceStarts(at);
            instance->process(input.channels == 0 ? nullptr : pieceInputs, outputs, n, &flags, 0);
            pass.extent = std::max(pass.extent, patch->renderedChannels());
            info.advance(n);
            done += n;
        }
        if (pass.extent > hostChannels && hostChannels < mostChannels) {
            pass.stopped = true;
            return pass;
        }
        for (int c = 0; c < hostChannels; ++c)
            pass.finite = pass.finite && std::all_of(written[c], written[c] + blockFrames,
                                                     [](float v) { return std::isfinite(v); });
        out.write(written, blockFrames);
        sinceIdle += blockFrames;
        if (sinceIdle >= idleEvery) {
            instance->idle();
            sinceIdle = 0;
        }
    }
    setMidiPartEventTap(nullptr);

    if (!o.events.empty())
        pass.events = eventLines(recorder, *patch);
    return pass;
}

int render(const Options& o)
{
    registerEngineModules();
    if (!o.content.empty())
        mountContent(o.content);

    InputAudio input;
    if (!o.in.empty())
        input = readInput(o.in);
    const double rate = o.rate > 0.0 ? o.rate : (input.rate > 0.0f ? double(input.rate) : 48000.0);
    if (!o.in.empty() && std::fabs(double(input.rate) - rate) > 0.5)
        fail(o.in + ": rate " + std::to_string(int(input.rate)) + " Hz differs from --rate " + std::to_string(int(rate)));

    std::vector<MidiMessage> midi;
    if (!o.midi.empty()) {
        std::string error;
        if (!readMidiFile(o.midi, midi, error))
            fail(o.midi + ": " + error);
    }
    const double samplesPerQuarter = 60.0 * rate / o.tempo;

    long long frames = 0;
    if (o.seconds > 0.0)
        frames = std::llround(o.seconds * rate);
    else if (o.bars > 0.0)
        frames = std::llround(o.bars * kQuarterNotesPerBar * samplesPerQuarter);
    else if (!o.in.empty())
        frames = input.frames();
    else if (!midi.empty())
        frames = std::llround(midi.back().quarterNotes * samplesPerQuarter + rate);
    else
        frames = std::llround(4 * kQuarterNotesPerBar * samplesPerQuarter);
    frames = std::max<long long>(frames, 1);

    const std::string xml = readWholeFile(o.patch);
    checkPatchXml(o.patch, xml);

    // How many channels the patch renders shows only while it plays: a
    // stereo host first, as most patches are stereo; a patch that carries
    // more is played again from its start, as soon as it shows them, for a
    // host with that many outputs (or --channels), from the random state a
    // fresh process starts with.
    // The render goes to a file beside the output, removed unless the whole
    // render succeeds. A file that cannot be created is reported after the
    // render, as the render's own faults come first.
    struct PartFile
    {
        std::string path;
        FloatWavWriter writer;
        bool opened = false;
        bool kept = false;
        bool open(int rate, int channels, long long frames)
        {
            if (opened)
                writer.close();
            opened = writer.open(path, rate, channels, static_cast<std::uint64_t>(frames));
            return opened;
        }
        ~PartFile()
        {
            if (kept)
                return;
            if (opened)
                writer.close();
            std::remove(path.c_str());
        }
    } part;
    part.path = o.out + ".part";
    const std::string& outTemporary = part.path;
    const int limit = o.channels > 0 ? o.channels : kMaxOutputChannels;
    part.open(int(rate), kStereo, frames);
    Pass pass = renderPass(o, input, midi, xml, rate, frames, kStereo, limit, part.writer);
    while (pass.stopped) {
        const int channels = std::min(pass.extent, limit);
        platform::seedRandom15(1);
        part.open(int(rate), channels, frames);
        pass = renderPass(o, input, midi, xml, rate, frames, channels, limit, part.writer);
    }
    if (!pass.finite)
        fail(o.patch + ": the render is not finite");
    const bool written = part.opened && part.writer.close();
    part.opened = false;
    writeTemporary(o.out, outTemporary, written);
    std::string eventsTemporary;
    if (!o.events.empty()) {
        eventsTemporary = o.events + ".part";
        const std::string& text = pass.events;
        std::FILE* f = std::fopen(eventsTemporary.c_str(), "wb");
        bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (f)
            ok = std::fclose(f) == 0 && ok;
        if (!ok) {
            std::remove(outTemporary.c_str());
            writeTemporary(o.events, eventsTemporary, false);
        }
    }
    part.kept = true;
    if (std::rename(outTemporary.c_str(), o.out.c_str()) != 0) {
        std::remove(outTemporary.c_str());
        if (!eventsTemporary.empty())
            std::remove(eventsTemporary.c_str());
        fail(o.out + ": cannot write");
    }
    if (!eventsTemporary.empty() && std::rename(eventsTemporary.c_str(), o.events.c_str()) != 0) {
        std::remove(eventsTemporary.c_str());
        fail(o.events + ": cannot write");
    }
    return 0;
}

} // namespace

int patchrenderMain(int argc, char** argv)
{
    // The libraries' notes (archives read, and the like) would break the
    // one-line report; only their critical messages pass.
    struct QuietLibraries
    {
        QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtCriticalMsg || type == QtFatalMsg)
                std::fprintf(stderr, "patchrender: %s\n", text.toLocal8Bit().constData());
        });
        ~QuietLibraries() { qInstallMessageHandler(previous); }
    } quiet;
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0)
        return list();
    if (argc < 2)
        return usage();
    try {
        return render(parseOptions(argc, argv));
    } catch (const Failure& f) {
        std::fprintf(stderr, "patchrender: %s\n", f.text.c_str());
        return 1;
    }
}
