/*
 * Drives one VST 2 effect through a whole command and turns the outcome into an exit code. All
 * three commands open the library, create an effect and talk to it through its dispatcher and
 * function pointers. Rendering runs block by block: MIDI messages that fall inside the block are
 * queued, the shared time info is moved to the block's start, the queue is dispatched, and the
 * processed audio is gathered for one write at the end. The state check carries a chunk from one
 * effect to another and compares both bytes and parameter values. A library has to be declared
 * before the instances that use it, so that it is unloaded after they have closed their effects.
 */
#include "Vst2Commands.h"

#include "tools/common/MidiFile.h"
#include "Vst2Host.h"
#include "tools/common/WavFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kOutputChannels = 2;
constexpr double kBeatsPerBar = 4.0;
// Sizes both the pointer table and the reserved event list in EventBlock, so the two cannot
// disagree.
constexpr size_t kMaxEventsPerBlock = 4096;

std::string number(double value, int precision)
{
    char buffer[64];
    // to_chars writes no terminator, so the range stops one byte short and the zero below has a
    // place. It also ignores the locale, which keeps the decimal point a point.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::fixed, precision);
    *result.ptr = 0;
    return buffer;
}

// Creating needs the entry that opening finds, so a failed open skips create and its own reason is
// the one printed. The instance must have been built on the same library object.
bool load(Vst2Library& library, Vst2Instance& instance, const std::string& bundle)
{
    std::string error;
    if (!library.open(bundle, error) || !instance.create(error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return false;
    }
    return true;
}

void printAutomation(const Vst2Instance& instance)
{
    // Entries come out in the order the callbacks arrived, so a begin, its values and its end can
    // be read as one gesture. A value is printed just for audioMasterAutomate, as the other two
    // are stored with 0.
    for (const auto& a : instance.automation) {
        if (a.opcode == audioMasterAutomate)
            std::printf("Automation: parameter %d value %s\n", a.index, number(a.value, 6).c_str());
        else
            std::printf("Automation: parameter %d %s\n", a.index, a.opcode == audioMasterBeginEdit ? "begin" : "end");
    }
}

// VstEvents with room for the block's MIDI events.
class EventBlock
{
public:
    // The size counts the fields ahead of the events array plus one pointer for each possible
    // event. With 8-byte pointers the table takes 4096 * 8 = 32768 bytes.
    EventBlock() : m_storage(offsetof(VstEvents, events) + sizeof(VstEvent*) * kMaxEventsPerBlock)
    {
        // Reserving up front means add() does not reallocate while the list stays within the limit
        // it enforces.
        m_events.reserve(kMaxEventsPerBlock);
    }
    void clear() { m_events.clear(); }
    // Copies a three-byte MIDI message, with offset counted in frames from the start of the block.
    // Once the list is full the message is not stored and the answer is false.
    bool add(int offset, const unsigned char* bytes)
    {
        if (m_events.size() >= kMaxEventsPerBlock)
            return false;
        // Zero initialisation leaves the fields not set below, and the fourth MIDI byte, at 0.
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = offset;
        for (int i = 0; i < 3; ++i)
            e.midiData[i] = static_cast<char>(bytes[i]);
        m_events.push_back(e);
        return true;
    }
    // Builds the pointer table anew from the list. The result points into this object, so it holds
    // until the next add() or clear(), and the block must outlive the effect's use of it.
    VstEvents* events()
    {
        auto* block = reinterpret_cast<VstEvents*>(m_storage.data());
        block->numEvents = static_cast<VstInt32>(m_events.size());
        for (size_t i = 0; i < m_events.size(); ++i)
            block->events[i] = reinterpret_cast<VstEvent*>(&m_events[i]);
        return block;
    }
    bool empty() const { return m_events.empty(); }

private:
    std::vector<char> m_storage;
    std::vector<VstMidiEvent> m_events;
};

} // namespace

int vst2Info(const std::string& bundle)
{
    // Destruction runs in reverse order: the instance sends effClose first, then the library is
    // unloaded. Swapping the two declarations would call into code that is gone.
    Vst2Library library;
    Vst2Instance instance(library);
    if (!load(library, instance, bundle))
        return 1;
    const AEffect* e = instance.effect();
    // The effect is open but not started here. The text calls use zeroed 64-byte buffers, so a
    // string the effect leaves untouched prints as empty.
    std::printf("Effect: \"%s\" vendor \"%s\" product \"%s\" category %d VST %d\n",
                instance.text(effGetEffectName, 0, 64).c_str(), instance.text(effGetVendorString, 0, 64).c_str(),
                instance.text(effGetProductString, 0, 64).c_str(), static_cast<int>(instance.dispatch(effGetPlugCategory)),
                static_cast<int>(instance.dispatch(effGetVstVersion)));
    std::printf("Unique id 0x%08X version 0x%08X flags 0x%X\n", static_cast<unsigned>(e->uniqueID),
                static_cast<unsigned>(e->version), static_cast<unsigned>(e->flags));
    std::printf("Inputs %d outputs %d programs %d parameters %d\n", e->numInputs, e->numOutputs, e->numPrograms,
                e->numParams);
    for (VstInt32 o = 0; o < e->numOutputs; ++o) {
        VstPinProperties pin{};
        // A non-zero answer says the pin was filled in. The label is printed with its array size
        // as the precision, so one without a terminator does not run past the field.
        if (instance.dispatch(effGetOutputProperties, o, 0, &pin))
            std::printf("Output %d: \"%.*s\"\n", o, static_cast<int>(sizeof(pin.label)), pin.label);
    }
    for (VstInt32 p = 0; p < e->numPrograms; ++p)
        std::printf("Program %d: \"%s\"\n", p, instance.text(effGetProgramNameIndexed, p, 64).c_str());
    for (VstInt32 i = 0; i < e->numParams; ++i) {
        // getParameter takes a non-const effect, hence the cast on a pointer that is const here.
        std::printf("Parameter %d: \"%s\" display \"%s\" label \"%s\" value %s\n", i,
                    instance.text(effGetParamName, i, 64).c_str(), instance.text(effGetParamDisplay, i, 64).c_str(),
                    instance.text(effGetParamLabel, i, 64).c_str(),
                    number(e->getParameter(const_cast<AEffect*>(e), i), 4).c_str());
    }
    return 0;
}

int vst2Render(const std::string& bundle, const Vst2RenderOptions& options)
{
    Vst2Library library;
    Vst2Instance instance(library);
    if (!load(library, instance, bundle))
        return 1;
    return vst2RenderWith(instance, options);
}

// Expects an instance whose create() has succeeded. Checks that can fail come before start(), so
// those early returns leave the effect as it was; after the loop it is stopped again.
int vst2RenderWith(Vst2Instance& instance, const Vst2RenderOptions& options)
{
    std::vector<MidiMessage> messages;
    std::string error;
    if (!options.midi.empty() && !readMidiFile(options.midi, messages, error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    if (options.midi.empty())
        holdCurrentPattern(messages);
    AEffect* effect = instance.effect();
    if (effect->numOutputs < 1 || !effect->processReplacing) {
        std::fprintf(stderr, "plughost: the plug-in has no audio output\n");
        return 1;
    }
    // Set before start() because the effect may ask for the time or the sample rate while it is
    // being resumed, and both answers are read from this struct.
    instance.time.sampleRate = options.rate;
    instance.start(static_cast<float>(options.rate), options.block);

    // At 44100 Hz and 120 BPM a beat is 44100 * 60 / 120 = 22050 frames, so four bars of four
    // beats give 352800 frames.
    const double samplesPerBeat = options.rate * 60.0 / options.tempo;
    const auto totalFrames = static_cast<long long>(std::llround(options.bars * kBeatsPerBar * samplesPerBeat));
    const int block = options.block;
    // A negative input count would become a huge size after the cast, so it is raised to 0. These
    // buffers are never written here and feed the effect silence.
    std::vector<std::vector<float>> inputs(static_cast<size_t>(std::max(effect->numInputs, 0)),
                                           std::vector<float>(static_cast<size_t>(block), 0.0f));
    std::vector<std::vector<float>> outputs(static_cast<size_t>(effect->numOutputs),
                                            std::vector<float>(static_cast<size_t>(block), 0.0f));
    // The pointers are taken once the channel lists have their final size; resizing a channel
    // afterwards would leave them dangling.
    std::vector<float*> inputPointers, outputPointers;
    for (auto& channel : inputs)
        inputPointers.push_back(channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back(channel.data());

    EventBlock events;
    std::vector<float> wav;
    wav.reserve(static_cast<size_t>(totalFrames) * kOutputChannels);
    size_t nextMessage = 0;
    // The last block may be shorter: 352800 frames in blocks of 512 are 689 full blocks and one of
    // 32.
    for (long long done = 0; done < totalFrames; done += block) {
        const int frames = static_cast<int>(std::min<long long>(block, totalFrames - done));
        events.clear();
        const double blockEnd = static_cast<double>(done + frames);
        // nextMessage carries over between blocks, so the messages need to be in time order. The
        // first one at or past the block's end stops the scan and waits for a later block.
        for (; nextMessage < messages.size(); ++nextMessage) {
            const MidiMessage& m = messages[nextMessage];
            const double at = m.quarterNotes * samplesPerBeat;
            if (at >= blockEnd)
                break;
            // The offset is relative to the block. Beat 1 at frame 22050 falls in the block
            // starting at 22016 and gets offset 34. A message earlier than the block is moved to
            // its first frame.
            const int offset = std::max(0, static_cast<int>(std::floor(at - static_cast<double>(done))));
            events.add(offset, m.bytes);
        }
        const double beats = static_cast<double>(done) / samplesPerBeat;
        VstTimeInfo& t = instance.time;
        // The flags tell the effect which of the fields below it may read, so a field added here
        // needs its flag too.
        t.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
        t.samplePos = static_cast<double>(done);
        t.sampleRate = options.rate;
        t.ppqPos = beats;
        // The bar start is in beats as well: at beat 5.5, floor(5.5 / 4) * 4 gives 4.
        t.barStartPos = std::floor(beats / kBeatsPerBar) * kBeatsPerBar;
        t.tempo = options.tempo;
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
        // Events go in just before the block they belong to. Their storage stays untouched until
        // the clear() of the next round, after processReplacing has returned.
        if (!events.empty())
            instance.dispatch(effProcessEvents, 0, 0, events.events());
        effect->processReplacing(effect, inputPointers.empty() ? nullptr : inputPointers.data(), outputPointers.data(),
                                 frames);
        const float* left = outputPointers[0];
        // A mono effect has its one channel written to both sides of the file.
        const float* right = outputPointers.size() > 1 ? outputPointers[1] : left;
        for (int i = 0; i < frames; ++i) {
            wav.push_back(left[i]);
            wav.push_back(right[i]);
        }
    }
    instance.stop();
    if (!writeFloatWav(options.out, static_cast<int>(options.rate), kOutputChannels, wav)) {
        std::fprintf(stderr, "plughost: cannot write %s\n", options.out.c_str());
        return 1;
    }
    printAutomation(instance);
    std::printf("Rendered %lld frames at %s Hz, %s BPM to %s (VST 2)\n", totalFrames, number(options.rate, 0).c_str(),
                number(options.tempo, 2).c_str(), options.out.c_str());
    return 0;
}

namespace {
// The effect owns the memory it points to and may reuse it later, so the bytes are copied at once.
// A size of 0 or less, or a null pointer, gives an empty vector.
std::vector<char> chunkOf(Vst2Instance& instance)
{
    void* data = nullptr;
    const VstIntPtr size = instance.dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    return std::vector<char>(static_cast<char*>(data), static_cast<char*>(data) + size);
}
} // namespace

// Moves every parameter away from its default, saves the chunk, loads it
// into a fresh effect, saves again and compares.
int vst2State(const std::string& bundle)
{
    Vst2Library library;
    Vst2Instance first(library);
    if (!load(library, first, bundle))
        return 1;
    first.start(44100.0f, 512);
    AEffect* a = first.effect();
    // The formula spreads the values over 0 to 1: parameter 0 gets 0.37, parameter 5 gets 0.935,
    // and parameter 6 wraps from 1.048 to 0.048. Parameters the effect calls not automatable keep
    // their values.
    for (VstInt32 i = 0; i < a->numParams; ++i)
        if (first.dispatch(effCanBeAutomated, i))
            a->setParameter(a, i, static_cast<float>(std::fmod(0.37 + 0.113 * i, 1.0)));
    std::vector<float> left(64), right(64);
    float* outputs[2] = {left.data(), right.data()};
    // From here audioMasterGetTime answers 0, so the block below runs without host time. It is
    // processed before saving, so the chunk is taken after the effect has run with the new values.
    first.answerTime = false;
    a->processReplacing(a, nullptr, outputs, 64);
    const std::vector<char> saved = chunkOf(first);
    if (saved.empty()) {
        std::fprintf(stderr, "plughost: effGetChunk gave nothing\n");
        return 1;
    }
    // Built on the same library, so both effects are alive together and can be read side by side
    // below.
    Vst2Instance second(library);
    std::string error;
    if (!second.create(error)) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 1;
    }
    // effSetChunk takes a writable pointer; the copy keeps saved unchanged for the byte
    // comparison.
    std::vector<char> copy = saved;
    if (second.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data()) != 1) {
        std::fprintf(stderr, "plughost: effSetChunk refused the saved chunk\n");
        return 1;
    }
    const std::vector<char> again = chunkOf(second);
    AEffect* b = second.effect();
    int differences = 0;
    for (VstInt32 i = 0; i < a->numParams; ++i) {
        const float x = a->getParameter(a, i);
        const float y = b->getParameter(b, i);
        // The comparison is exact on purpose: a restored value that is off by rounding counts as a
        // difference.
        if (x != y) {
            std::printf("Parameter %d differs: %s / %s\n", i, number(x, 6).c_str(), number(y, 6).c_str());
            ++differences;
        }
    }
    // Bytes and values are both checked, since equal chunks alone do not show that the second
    // effect reports the same parameters.
    const bool same = saved == again;
    printAutomation(first);
    std::printf("Chunk: %zu bytes, %d parameters; restored state %s\n", saved.size(), a->numParams,
                same && differences == 0 ? "identical" : "DIFFERS");
    return same && differences == 0 ? 0 : 1;
}
