/*
 * Feeds hand-made host blocks to the processor and checks what arrives at the engine behind it.
 * The engine keeps a list of records, told apart by kind: 's' for a rendered slice, 'm' for a MIDI
 * message and 't' for a transport change. A typical test clears the records, fills a ProcessData
 * with busses, events or parameter points, calls process() and compares the records with a table.
 * Parameter values are read back from the router instead. Records pile up across calls, so a test
 * that processes more than once has to clear them in between.
 */
#include "Vst3Fixture.h"

#include "engine/core/StreamInfo.h"

#include <cmath>

namespace vst3test {
namespace {

// The bus only points to the caller's channel array and samples; both have to stay alive until
// process() has returned.
AudioBusBuffers busOf(float** channels, int32 count)
{
    AudioBusBuffers bus{};
    bus.numChannels = count;
    bus.channelBuffers32 = channels;
    return bus;
}

// Gives every test a processor set up for 44.1 kHz and blocks of 512 frames, with an empty record
// list.
class Vst3Processing : public ::testing::Test
{
protected:
    Vst3Processing() : instance(host)
    {
        ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
        instance.processor->setupProcessing(setup);
        // Removes whatever creation and setup have recorded, so that tests see only their own
        // blocks.
        instance.engine()->clearRecords();
    }

    // Returns copies in the order of recording, so they remain valid after clearRecords(). A kind
    // of 0 selects all of them.
    std::vector<SynthDSP::Record> records(char kind) const
    {
        std::vector<SynthDSP::Record> out;
        const SynthDSP* engine = instance.engine();
        // The count is limited to the capacity, so a recordCount above it cannot lead the loop
        // past the end of the array.
        for (int i = 0; i < std::min(engine->recordCount, SynthDSP::kRecordCapacity); ++i)
            if (kind == 0 || engine->records[static_cast<size_t>(i)].kind == kind)
                out.push_back(engine->records[static_cast<size_t>(i)]);
        return out;
    }

    // In a slice record, a holds the number of frames; the list shows how process() has cut up the
    // block.
    std::vector<int> sliceLengths() const
    {
        std::vector<int> lengths;
        for (const auto& r : records('s'))
            lengths.push_back(r.a);
        return lengths;
    }

    // Members are built in this order and destroyed in reverse, so the host is there for the whole
    // life of the instance that uses it.
    RecordingHost host;
    Instance instance;
};

// Blocks of up to 1536 frames go through whole, longer ones are cut into pieces of 1024 and a
// rest: 1537 gives 1024 + 513, and 10000 gives nine pieces and 784. Most of these lengths exceed
// the 512 frames announced in setup and must still be served. An empty block reaches the engine as
// no slice at all.
TEST_F(Vst3Processing, LongBlocksReachTheEngineInSlicesItCanTake)
{
    const struct
    {
        int frames;
        std::vector<int> slices;
    } cases[] = {
        {512, {512}},
        {1536, {1536}},
        {1537, {1024, 513}},
        {4000, {1024, 1024, 1024, 928}},
        {10000, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 784}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        instance.engine()->clearRecords();
        // The zero-frame case still gets buffers of one frame, so its output pointers refer to
        // real memory.
        OutputBuffers out(std::max(c.frames, 1));
        ProcessData data = makeProcessData(c.frames, &out);
        EXPECT_EQ(instance.processor->process(data), kResultOk);
        EXPECT_EQ(sliceLengths(), c.slices);
    }
}

TEST_F(Vst3Processing, HostBlocksLongerThanTheCopiesAreServedWithoutOverrun)
{
    // Mono input and no output bus: every path through the copies and the sink.
    constexpr int kFrames = 3 * NoxVstProcess::kBufferFrames + 17;
    // The length is 17 frames more than a multiple of kBufferFrames, so the last part does not
    // fill a buffer.
    std::vector<float> mono(kFrames, 0.25f);
    float* inputChannels[1] = {mono.data()};
    AudioBusBuffers input = busOf(inputChannels, 1);
    ProcessData data = makeProcessData(kFrames, nullptr);
    data.numInputs = 1;
    data.inputs = &input;
    EXPECT_EQ(instance.processor->process(data), kResultOk);
    // The slices have to add up to the block, which shows that no frames were lost or rendered
    // twice at the cuts.
    int total = 0;
    for (const auto& r : records('s')) {
        total += r.a;
        // A mono input feeds both sides.
        EXPECT_EQ(r.b, 1);
        EXPECT_FLOAT_EQ(r.value, 0.25f);
    }
    EXPECT_EQ(total, kFrames);

    // The same instance now gets a block without inputs. The slice must report 0 in b, so nothing
    // of the mono input before it is left over.
    instance.engine()->clearRecords();
    ProcessData noInputs = makeProcessData(64, nullptr);
    instance.processor->process(noInputs);
    ASSERT_EQ(records('s').size(), 1u);
    EXPECT_EQ(records('s')[0].b, 0);
}

// Every channel of every input bus reaches the engine, in bus order, with
// its count in the stream information; a host that processes in place (the
// same buffers in and out) still delivers its input.
TEST_F(Vst3Processing, EveryInputChannelReachesTheEngineInBusOrder)
{
    const int frames = 64;
    std::vector<std::vector<float>> channels;
    // The channels hold 0.125, 0.25, 0.375 and 0.5. All four differ, so a swapped or doubled
    // channel shows up by its value.
    for (int c = 0; c < 4; ++c)
        channels.emplace_back(frames, 0.125f * float(c + 1));
    float* first[2] = {channels[0].data(), channels[1].data()};
    float* second[2] = {channels[2].data(), channels[3].data()};
    AudioBusBuffers inputs[2] = {};
    inputs[0].numChannels = 2;
    inputs[0].channelBuffers32 = first;
    inputs[1].numChannels = 2;
    inputs[1].channelBuffers32 = second;
    AudioBusBuffers inPlace{};
    inPlace.numChannels = 2;
    // The output uses the very pointers of the first input bus, so clearing the output too early
    // would wipe channels 0 and 1.
    inPlace.channelBuffers32 = first;
    ProcessData data = makeProcessData(frames, nullptr);
    data.numInputs = 2;
    data.inputs = inputs;
    data.numOutputs = 1;
    data.outputs = &inPlace;
    EXPECT_EQ(instance.processor->process(data), kResultOk);
    ASSERT_EQ(records('s').size(), 1u);
    EXPECT_EQ(records('s')[0].c, 4);
    const auto& seen = instance.engine()->firstInputSamples;
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(seen[size_t(c)], 0.125f * float(c + 1)) << "channel " << c;
    // Only four channels were delivered, so the fifth entry must stay silent.
    EXPECT_EQ(seen[4], 0.0f);

    // More channels than the engine takes: the first eight.
    std::vector<std::vector<float>> many(10, std::vector<float>(frames, 0.5f));
    // The bus needs an array of channel pointers; many must not be resized after this, or they
    // would point to freed samples.
    std::vector<float*> pointers;
    for (auto& m : many)
        pointers.push_back(m.data());
    AudioBusBuffers wide{};
    wide.numChannels = 10;
    wide.channelBuffers32 = pointers.data();
    instance.engine()->clearRecords();
    OutputBuffers out(frames);
    ProcessData wideData = makeProcessData(frames, &out);
    wideData.numInputs = 1;
    wideData.inputs = &wide;
    instance.processor->process(wideData);
    ASSERT_EQ(records('s').size(), 1u);
    EXPECT_EQ(records('s')[0].c, 8);
}

// An input is read where it lies only when no output shares its memory: an
// output over any part of it (cleared before a module reads the input) makes
// the processor read a copy.
TEST_F(Vst3Processing, InputsSharingMemoryWithAnOutputAreReadFromACopy)
{
    constexpr int kFrames = 64;
    const struct
    {
        const char* layout;
        int outputAt; // the output's start in the shared memory; -1 apart
    } cases[] = {
        {"apart", -1},
        {"the same memory", kFrames},
        {"output ending inside the input", kFrames / 2},
        {"output ending just where the input starts", 0},
    };
    // The input starts at sample 64 of the shared memory and is 64 long. An output at 32 covers 32
    // to 95 and so the input's first half; one at 0 covers 0 to 63 and only touches it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        // Both input channels in one stretch of memory, the right after the left.
        std::vector<float> memory(4 * kFrames, 0.5f);
        float* in[2] = {memory.data() + kFrames, memory.data() + kFrames};
        std::vector<float> apart(2 * kFrames);
        float* base = c.outputAt < 0 ? apart.data() : memory.data() + c.outputAt;
        float* out[2] = {base, base};
        AudioBusBuffers input = busOf(in, 2);
        AudioBusBuffers output = busOf(out, 2);
        ProcessData data = makeProcessData(kFrames, nullptr);
        data.numInputs = 1;
        data.inputs = &input;
        data.numOutputs = 1;
        data.outputs = &output;
        instance.engine()->clearRecords();
        EXPECT_EQ(instance.processor->process(data), kResultOk);
        // The first input sample is the telling one: in both overlapping layouts the output lies
        // over it, and a read after clearing would give 0 in place of 0.5.
        EXPECT_FLOAT_EQ(instance.engine()->firstInputSamples[0], 0.5f);
        EXPECT_FLOAT_EQ(instance.engine()->firstInputSamples[1], 0.5f);
    }
}

// The block of 512 is cut where something happens: at 100 for the note and the level, at 300 for
// the decay. That leaves slices of 100, 200 and 212 frames. The note lies between the first two,
// and the point at 700 adds no cut but still sets the final level.
TEST_F(Vst3Processing, EventsAndParameterPointsTakeEffectAtTheirSampleOffsets)
{
    EventList events;
    ParameterChanges changes;
    Event note = EventList::noteOn(100, 0, 60, 1.0f);
    events.addEvent(note);
    changes.addChange(SynthDSP::kLevel, 100, 0.125);
    changes.addChange(SynthDSP::kDecay, 300, 0.75);
    changes.addChange(SynthDSP::kLevel, 700, 0.5); // past the block: applied after it
    OutputBuffers out(512);
    ProcessData data = makeProcessData(512, &out);
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    instance.processor->process(data);

    const auto all = records(0);
    std::vector<char> kinds;
    for (const auto& r : all)
        kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<char>{'s', 'm', 's', 's'}));
    EXPECT_EQ(sliceLengths(), (std::vector<int>{100, 200, 212}));
    ASSERT_GE(all.size(), 2u);
    // Status 0x90 is a note-on for channel 0, and the velocity of 1.0 becomes 127.
    EXPECT_EQ(all[1].a, 0x90);
    EXPECT_EQ(all[1].b, 60);
    EXPECT_EQ(all[1].c, 127);
    EXPECT_FLOAT_EQ(instance.router()->getParameter(SynthDSP::kLevel), 0.5f);
    EXPECT_FLOAT_EQ(instance.router()->getParameter(SynthDSP::kDecay), 0.75f);
    // The note sounds from offset 100 on.
    EXPECT_EQ(out.left[99], 0.0f);
    // The peak is taken from offset 100 on, and together with the silent sample at 99 it fixes the
    // place where the note starts.
    float peak = 0.0f;
    for (int i = 100; i < 512; ++i)
        peak = std::max(peak, std::fabs(out.left[static_cast<size_t>(i)]));
    EXPECT_GT(peak, 0.01f);
}

// Each MIDI channel owns 130 ids in a row: the offset from the first id divided by 130 gives the
// channel, the remainder the controller. Remainder 128 becomes channel pressure and 129 pitch
// bend. Offset 130 * 2 + 129 = 389 is therefore the bend of channel 2, status 0xE2.
TEST_F(Vst3Processing, MidiMappingParametersBecomeControllerMessages)
{
    const ParamID first = NoxVstProcess::kMidiMappingFirstId;
    // Values are cut off, not rounded: 0.5 * 127 gives 63. A bend has 14 bits with the low seven
    // first, so 0.5 * 16383 gives 8191, sent as 0x7F, 0x3F. The value 2.0 is limited to 127. The
    // ids without bytes lie just outside the range or have the top bit set, where signed
    // arithmetic would turn them negative.
    const struct
    {
        ParamID id;
        double value;
        std::vector<int> bytes; // empty: nothing sent
    } cases[] = {
        {first + 130 * 2 + 129, 1.0, {0xE2, 0x7F, 0x7F}},
        {first + 130 * 2 + 129, 0.5, {0xE2, 0x7F, 0x3F}},
        {first + 130 + 7, 1.0, {0xB1, 7, 127}},
        {first + 128, 0.5, {0xD0, 63, 0}},
        {first + 130 * 15 + 1, 2.0, {0xBF, 1, 127}},
        {first - 1, 1.0, {}},
        {first + NoxVstProcess::kMidiMappingCount, 1.0, {}},
        {0xFFFFFFFFu, 1.0, {}},
        {0x80000000u, 1.0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        instance.engine()->clearRecords();
        ParameterChanges changes;
        changes.addChange(c.id, 0, c.value);
        OutputBuffers out(32);
        ProcessData data = makeProcessData(32, &out);
        data.inputParameterChanges = &changes;
        instance.processor->process(data);
        const auto midi = records('m');
        if (c.bytes.empty()) {
            EXPECT_TRUE(midi.empty());
            continue;
        }
        ASSERT_EQ(midi.size(), 1u);
        EXPECT_EQ((std::vector<int>{midi[0].a, midi[0].b, midi[0].c}), c.bytes);
    }
}

// Channels run from 0 to 15 and pitches from 0 to 127. Channel 16 and pitch 128 are the first
// values beyond; passed on unchecked, they would spill into the status byte or set the top bit of
// a data byte.
TEST_F(Vst3Processing, NotesOutsideTheMidiRangeAreDropped)
{
    EventList events;
    Event good = EventList::noteOn(0, 3, 64, 0.5f);
    Event badChannel = EventList::noteOn(0, 16, 64, 0.5f);
    Event badPitch = EventList::noteOn(0, 0, 128, 0.5f);
    Event off = EventList::noteOff(10, 3, 64);
    for (Event* e : {&good, &badChannel, &badPitch, &off})
        events.addEvent(*e);
    OutputBuffers out(64);
    ProcessData data = makeProcessData(64, &out);
    data.inputEvents = &events;
    instance.processor->process(data);
    const auto midi = records('m');
    ASSERT_EQ(midi.size(), 2u);
    // Channel 3 goes into the low half of the status byte, 0x93 for on and 0x83 for off, and
    // velocity 0.5 becomes 63.
    EXPECT_EQ((std::vector<int>{midi[0].a, midi[0].b, midi[0].c}), (std::vector<int>{0x93, 64, 63}));
    EXPECT_EQ((std::vector<int>{midi[1].a, midi[1].b, midi[1].c}), (std::vector<int>{0x83, 64, 0}));
}

// The steps build on each other: each one is judged against the transport the step before has
// left, so their order matters. Expected flags are 4 for start, 2 for stop, 8 for a jump, 0x20 for
// tempo and 0x40 for the bar.
TEST_F(Vst3Processing, HostTransportBecomesTransportChanges)
{
    ProcessContext context{};
    context.timeSigNumerator = 4;
    context.timeSigDenominator = 4;
    context.tempo = 120.0;
    const struct
    {
        const char* step;
        bool playing;
        double tempo;
        double ppq;
        int flags;
        // Counted in quarter notes and signed: from 0 to 16 is four 4/4 bars ahead, and going back
        // gives -16.
        double jump;
    } steps[] = {
        {"first block sets tempo and bar", false, 120.0, 0.0, 0x20 | 0x40, 0.0},
        {"start", true, 120.0, 0.0, 4, 0.0},
        {"jump ahead four bars", true, 120.0, 16.0, 8, 16.0},
        {"loop back four bars", true, 120.0, 0.0, 8, -16.0},
        {"tempo change", true, 121.0, 0.0, 0x20, 0.0},
        {"stop", false, 121.0, 0.0, 2, 0.0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        instance.engine()->clearRecords();
        context.state = s.playing ? uint32(ProcessContext::kPlaying) : 0u;
        context.tempo = s.tempo;
        context.projectTimeMusic = s.ppq;
        // Start of the bar that holds the position, in quarter notes; with four to the bar, 16
        // stays 16.
        context.barPositionMusic = std::floor(s.ppq / 4.0) * 4.0;
        // With zero frames no time passes between steps, so an unchanged position while playing is
        // not taken for a jump. It also shows that transport is handled in blocks without audio.
        ProcessData data = makeProcessData(0, nullptr);
        data.processContext = &context;
        instance.processor->process(data);
        const auto transport = records('t');
        if (s.flags == 0) {
            EXPECT_TRUE(transport.empty());
            continue;
        }
        ASSERT_EQ(transport.size(), 1u);
        EXPECT_EQ(transport[0].a, s.flags);
        EXPECT_NEAR(transport[0].value, s.jump, 1e-6);
    }
    // A block without context leaves the transport alone.
    instance.engine()->clearRecords();
    ProcessData none = makeProcessData(16, nullptr);
    instance.processor->process(none);
    EXPECT_TRUE(records('t').empty());
}

// Three bad inputs in one block: 1.5 is limited to 1.0, a NaN leaves the parameter as it was, and
// an id that belongs to nobody has no effect on MIDI.
TEST_F(Vst3Processing, ParameterValuesOutsideTheRangeAreClampedOrDropped)
{
    ParameterChanges changes;
    changes.addChange(SynthDSP::kLevel, 0, 1.5);
    // A NaN fails every comparison, so limiting to a range with comparisons alone may let it
    // through; it needs a check of its own.
    changes.addChange(SynthDSP::kDecay, 0, std::nan(""));
    changes.addChange(SynthDSP::kParameterCount + 3, 0, 0.5); // between the Router's and the mapping ids
    // Read before the block runs, so the test does not depend on a particular default.
    const float decayBefore = instance.router()->getParameter(SynthDSP::kDecay);
    ProcessData data = makeProcessData(16, nullptr);
    data.inputParameterChanges = &changes;
    instance.processor->process(data);
    EXPECT_FLOAT_EQ(instance.router()->getParameter(SynthDSP::kLevel), 1.0f);
    EXPECT_FLOAT_EQ(instance.router()->getParameter(SynthDSP::kDecay), decayBefore);
    EXPECT_TRUE(records('m').empty());
}

} // namespace
} // namespace vst3test
