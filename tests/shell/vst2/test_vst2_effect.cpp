// The VST 2 effect as a host drives it: the entry, the effect record, the
// dispatcher's answers, parameters, processing, programs and chunks, and
// what NOXVst2Wrapper adds to the generic wrapper.
#include "Vst2Fixture.h"

#include "VstTestProduct.h"
#include "engine/core/StreamInfo.h"
#include "platform/vst3/Strings.h"
#include "shell/HostInterfaces.h"
#include "shell/PluginInfo.h"
#include "shell/Router.h"
#include "shell/vst2/Vst2Entry.h"
#include "shell/vst3/ContextLists.h"
#include "shell/vst3/NoxVstFactory.h"
#include "shell/vst3/NoxVstController.h"
#include "shell/vst3/NoxVstProcess.h"
#include "shell/vst3/NoxVstView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace vst2test {
namespace {

// The plug-in list is keyed by the host context a processor was given, and that is this effect's
// own wrapper. With several effects alive, each one therefore finds its own processor.
NoxVstProcess* processorOf(const Effect& e)
{
    return hostContextPlugins().find(static_cast<IHostApplication*>(e.wrapper()));
}

// The cast holds because the registered product is the test one, whose plug-in object is always of
// this class.
vst3test::Plugin* pluginOf(const Effect& e) { return static_cast<vst3test::Plugin*>(processorOf(e)->plugin()); }

std::vector<vst3test::SynthDSP::Record> records(const Effect& e, char kind)
{
    std::vector<vst3test::SynthDSP::Record> out;
    const vst3test::SynthDSP* engine = pluginOf(e)->engine();
    // The engine's counter can run past its fixed record array, so the loop stops at whichever is
    // smaller.
    for (int i = 0; i < std::min(engine->recordCount, vst3test::SynthDSP::kRecordCapacity); ++i)
        if (engine->records[static_cast<size_t>(i)].kind == kind)
            out.push_back(engine->records[static_cast<size_t>(i)]);
    return out;
}

TEST(Vst2Entry, RefusesHostsWithoutVersionAndDescribesTheEffect)
{
    {
        FakeHost host;
        // A host answering version 0 gets no effect, and neither does a missing callback.
        host.versionAnswer = 0;
        EXPECT_EQ(noxVstPluginMain(&FakeHost::callback), nullptr);
        EXPECT_EQ(noxVstPluginMain(nullptr), nullptr);
    }
    FakeHost host;
    Effect e(host);
    ASSERT_NE(e.effect, nullptr);
    const AEffect& a = *e.effect;
    EXPECT_EQ(a.magic, 0x56737450);
    // The four characters of "Zoka" with the first in the lowest byte: 'Z' is 0x5A, 'o' 0x6F, 'k'
    // 0x6B and 'a' 0x61.
    EXPECT_EQ(a.uniqueID, 0x616B6F5A);
    EXPECT_EQ(a.version, 0x0104000F);
    // The test product has an editor.
    EXPECT_EQ(a.flags, effFlagsHasEditor | effFlagsIsSynth | effFlagsCanReplacing | effFlagsProgramChunks);
    EXPECT_EQ(a.numOutputs, 2);
    EXPECT_EQ(a.numParams, vst3test::SynthDSP::kParameterCount);
    EXPECT_EQ(a.numPrograms, 1);
    EXPECT_NE(a.processReplacing, nullptr);
    EXPECT_EQ(a.processDoubleReplacing, nullptr);
    VstPinProperties pin{};
    ASSERT_EQ(e.dispatch(effGetOutputProperties, 0, 0, &pin), 1);
    EXPECT_STREQ(pin.label, "MainOut1");
    // With 2 outputs the valid pin indices are 0 and 1, so 2 is the first one refused.
    EXPECT_EQ(e.dispatch(effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(e.dispatch(effGetOutputProperties, 0, 0, nullptr), 0);

    EXPECT_EQ(uniqueIdFromText("ABCD"), 0x44434241);
    EXPECT_EQ(uniqueIdFromText("Zoka"), 0x616B6F5A);
    EXPECT_EQ(NOXVst2Wrapper::versionFromText("1.4.0.15ceeea"), 0x0104000F);
    // A part larger than a byte keeps its low 8 bits: 300 is 0x12C, which leaves 0x2C. Missing
    // parts count as 0.
    EXPECT_EQ(NOXVst2Wrapper::versionFromText("2.300"), 0x022C0000);
    EXPECT_EQ(NOXVst2Wrapper::versionFromText("x"), 0);
}

TEST(Vst2Entry, AnswersItsTextsAndCapabilitiesAndNothingElse)
{
    FakeHost host;
    Effect e(host);
    EXPECT_EQ(e.text(effGetEffectName, 0, 64), "Zoka");
    EXPECT_EQ(e.text(effGetVendorString, 0, 64), "Noxtone");
    EXPECT_EQ(e.text(effGetProductString, 0, 64), "Zoka");
    EXPECT_EQ(e.dispatch(effGetPlugCategory), 2);
    EXPECT_EQ(e.dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(e.dispatch(effGetVendorVersion), 0x0104000F);

    const struct
    {
        const char* text;
        // In VST 2 a 1 means yes, -1 means no and 0 means not known. The two spellings of the MIDI
        // capability show that case does not matter there.
        VstIntPtr answer;
    } canDo[] = {
        {NOXVst2Wrapper::kHandshakeCapability, NOXVst2Wrapper::kHandshake},
        {"NOXTONEWRAPPERHANDSHAKE", NOXVst2Wrapper::kHandshake},
        {NOXVst2Wrapper::kSendMidiCapability, -1},
        {"receiveVstMidiEvent", 1},
        {"ReceiveVstMidiEvent", 1},
        {"receiveVstTimeInfo", 1},
        {"sendVstEvents", -1},
        {"sendVstMidiEvent", -1},
        {"receiveVstEvents", -1},
        {"bypass", -1},
        {"somethingNobodyKnows", 0},
        {"", 0},
    };
    for (const auto& c : canDo)
        EXPECT_EQ(e.dispatch(effCanDo, 0, 0, const_cast<char*>(c.text)), c.answer) << c.text;
    EXPECT_EQ(e.dispatch(effCanDo, 0, 0, nullptr), 0);

    // Opcodes the effect does not serve must answer 0 and leave the buffer alone; the 0x5A filler
    // shows any byte written.
    for (VstInt32 opcode : {9, 16, 17, 18, 20, 21, 22, 28, 30, 31, 32, 36, 38, 41, 43, 46, 54, 55, 57, 61, 62, 63, 64,
                            65, 66, 70, 73, 74, 75, 76, 80, 200, -1}) {
        char buffer[256];
        std::memset(buffer, 0x5A, sizeof(buffer));
        EXPECT_EQ(e.dispatch(opcode, 0, 0, buffer, 0.0f), 0) << opcode;
        for (char c : buffer)
            ASSERT_EQ(c, 0x5A) << "opcode " << opcode << " wrote into the buffer";
    }
}

TEST(Vst2Entry, ParametersCarryTextsCutToTheirVst2Lengths)
{
    FakeHost host;
    Effect e(host);
    const struct
    {
        VstInt32 index;
        const char* name;
        const char* label;
    } cases[] = {{0, "Level", "%"}, {1, "Decay", "ms"}, {2, "Mode", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(e.text(effGetParamName, c.index), c.name);
        EXPECT_EQ(e.text(effGetParamLabel, c.index), c.label);
        // Checks the length alone, because the display text depends on the parameter's current
        // value.
        EXPECT_LE(e.text(effGetParamDisplay, c.index).size(), 7u);
        VstParameterProperties p{};
        ASSERT_EQ(e.dispatch(effGetParameterProperties, c.index, 0, &p), 1);
        EXPECT_STREQ(p.label, c.name);
        EXPECT_EQ(p.flags & kVstParameterSupportsDisplayCategory, 0);
    }
    VstParameterProperties mode{};
    e.dispatch(effGetParameterProperties, 2, 0, &mode);
    // The mode parameter is a stepped one, so it is described by an integer range that ends at 3
    // instead of a plain 0 to 1 value.
    EXPECT_TRUE(mode.flags & kVstParameterUsesIntegerMinMax);
    EXPECT_EQ(mode.maxInteger, 3);

    // Every name is cut to 7 characters and a zero, whatever the room.
    for (VstInt32 i = 0; i < e.effect->numParams; ++i) {
        char buffer[64];
        std::memset(buffer, 0x5A, sizeof(buffer));
        ASSERT_EQ(e.dispatch(effGetParamName, i, 0, buffer), 1);
        EXPECT_LE(strnlen(buffer, sizeof(buffer)), 7u);
        // Seven characters and the zero take up bytes 0 to 7, so byte 8 is the first that must
        // keep its filler.
        EXPECT_EQ(buffer[8], 0x5A);
    }

    // Indices outside and null buffers: 0, nothing written.
    for (VstInt32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay, effGetParameterProperties,
                            effCanBeAutomated, effString2Parameter}) {
        // One below the range, the first index past it, and one so large that using it unchecked
        // would read far outside the parameter table.
        for (VstInt32 index : {-1, e.effect->numParams, 1 << 30}) {
            char buffer[256];
            std::memset(buffer, 0x5A, sizeof(buffer));
            EXPECT_EQ(e.dispatch(opcode, index, 0, buffer), 0) << opcode << " " << index;
            EXPECT_EQ(buffer[0], 0x5A);
        }
        // Whether a parameter can be automated is answered without a buffer, so a null pointer is
        // no error for that opcode.
        if (opcode != effCanBeAutomated) {
            EXPECT_EQ(e.dispatch(opcode, 0, 0, nullptr), 0) << opcode;
        }
    }
    EXPECT_EQ(e.effect->getParameter(e.effect, -1), 0.0f);
    EXPECT_EQ(e.effect->getParameter(e.effect, e.effect->numParams), 0.0f);
    e.effect->setParameter(e.effect, e.effect->numParams, 0.5f); // ignored

    EXPECT_EQ(e.dispatch(effCanBeAutomated, 0), 1);
    EXPECT_EQ(e.dispatch(effCanBeAutomated, vst3test::SynthDSP::kLocked), 0);

    // A text without its zero within the read length is cut, not overrun.
    std::vector<char> unterminated(4096, '5');
    EXPECT_EQ(e.dispatch(effString2Parameter, 1, 0, unterminated.data()), 1);
    char number[] = "500";
    // The text is read in the parameter's display unit, milliseconds here, so writing "500" makes
    // the display show "500" again.
    EXPECT_EQ(e.dispatch(effString2Parameter, 1, 0, number), 1);
    EXPECT_EQ(e.text(effGetParamDisplay, 1), "500");
}

TEST(Vst2Entry, HostValuesReachTheEngineAtTheNextBlockAndAnswerAtOnce)
{
    FakeHost host;
    Effect e(host);
    e.resume();
    Router* router = pluginOf(e)->router();
    const float before = router->getParameter(vst3test::SynthDSP::kLevel);
    e.effect->setParameter(e.effect, vst3test::SynthDSP::kLevel, 0.25f);
    EXPECT_EQ(e.effect->getParameter(e.effect, vst3test::SynthDSP::kLevel), 0.25f);
    // The effect answers from the value just written, while the router keeps the old one until a
    // block is processed.
    EXPECT_EQ(router->getParameter(vst3test::SynthDSP::kLevel), before);
    std::vector<float> left, right;
    e.process(64, left, right);
    EXPECT_FLOAT_EQ(router->getParameter(vst3test::SynthDSP::kLevel), 0.25f);
    // The NaN must not spoil later writes, and 7.0 is clamped to the top of the range. What the
    // NaN itself leaves behind is not checked.
    e.effect->setParameter(e.effect, 1, std::nanf(""));
    e.effect->setParameter(e.effect, 1, 7.0f);
    EXPECT_EQ(e.effect->getParameter(e.effect, 1), 1.0f);

    // Values written from other threads while the audio thread runs: the
    // last one written wins, nothing tears.
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> l, r;
        while (!stop.load())
            e.process(32, l, r);
    });
    std::vector<std::thread> writers;
    // Each writer has its own parameter, 0 to 2, so they compete with the audio thread and not
    // with one another for a value.
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&, t] {
            for (int k = 0; k < 2000; ++k)
                e.effect->setParameter(e.effect, t, static_cast<float>(k % 100) / 100.0f);
        });
    for (auto& w : writers)
        w.join();
    // Written after all writers have joined, so it is certainly the last value for parameter 0.
    e.effect->setParameter(e.effect, 0, 0.75f);
    stop = true;
    audio.join();
    // The audio thread may have stopped before it saw 0.75; one more block makes sure the value
    // reaches the engine.
    e.process(32, left, right);
    EXPECT_FLOAT_EQ(router->getParameter(0), 0.75f);
    e.dispatch(effEditIdle); // the controller catches up on the UI thread
    EXPECT_FLOAT_EQ(static_cast<float>(processorOf(e)->linkedController()->getParamNormalized(0)), 0.75f);
}

TEST(Vst2Entry, ChangesInsideThePluginReachTheHostAsAutomation)
{
    FakeHost host;
    Effect e(host);
    NoxVstProcess* processor = processorOf(e);
    processor->beginEdit(1);
    processor->performEdit(1, 0.625f);
    processor->endEdit(1);
    // Exactly three calls in gesture order. An extra automation call, for example an echo of the
    // edit, would fail here.
    ASSERT_EQ(host.calls.size(), 3u);
    EXPECT_EQ(host.calls[0].opcode, audioMasterBeginEdit);
    EXPECT_EQ(host.calls[1].opcode, audioMasterAutomate);
    EXPECT_EQ(host.calls[1].index, 1);
    EXPECT_FLOAT_EQ(host.calls[1].value, 0.625f);
    EXPECT_EQ(host.calls[2].opcode, audioMasterEndEdit);
    EXPECT_FLOAT_EQ(e.effect->getParameter(e.effect, 1), 0.625f);

    // A change the plug-in makes by itself (a preset, MIDI learn): only the value.
    host.calls.clear();
    // Without a child node the index is the host's own. There is no begin or end around it, so the
    // host sees a single automation call.
    processor->childParameterChanged(nullptr, 0, 0.5f);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, audioMasterAutomate);
    EXPECT_FLOAT_EQ(e.effect->getParameter(e.effect, 0), 0.5f);
    // The MIDI-mapping parameters are no VST 2 parameters.
    EXPECT_EQ(e.wrapper()->performEdit(NoxVstProcess::kMidiMappingFirstId, 1.0), kResultFalse);
}

TEST(Vst2Entry, NotesAndControllersPlayAtTheirDeltaFrames)
{
    FakeHost host;
    Effect e(host);
    e.resume();
    // Drops what resuming the effect may have recorded, so the records below belong to this one
    // block.
    pluginOf(e)->engine()->clearRecords();
    MidiBlock block;
    block.add(100, 0x90, 60, 127);
    block.add(300, 0xB1, 7, 127);
    block.add(400, 0xE2, 0x7F, 0x7F);
    block.add(450, 0x80, 60, 0);
    EXPECT_EQ(e.dispatch(effProcessEvents, 0, 0, block.events()), 1);
    std::vector<float> left, right;
    e.process(512, left, right);

    std::vector<int> slices;
    for (const auto& r : records(e, 's'))
        slices.push_back(r.a);
    // The block of 512 is rendered in slices that end at each event: 0 to 100, 300, 400, 450 and
    // 512, so the lengths are 100, 200, 100, 50 and 62.
    EXPECT_EQ(slices, (std::vector<int>{100, 200, 100, 50, 62}));
    const auto midi = records(e, 'm');
    ASSERT_EQ(midi.size(), 4u);
    EXPECT_EQ((std::vector<int>{midi[0].a, midi[0].b, midi[0].c}), (std::vector<int>{0x90, 60, 127}));
    EXPECT_EQ((std::vector<int>{midi[1].a, midi[1].b, midi[1].c}), (std::vector<int>{0xB1, 7, 127}));
    EXPECT_EQ((std::vector<int>{midi[2].a, midi[2].b, midi[2].c}), (std::vector<int>{0xE2, 0x7F, 0x7F}));
    EXPECT_EQ(midi[3].a, 0x80);
    // The note starts at frame 100, so frame 99 must still be silent, which shows the note was not
    // moved to the start of the block.
    EXPECT_EQ(left[99], 0.0f);
    float peak = 0.0f;
    for (int i = 100; i < 450; ++i)
        peak = std::max(peak, std::fabs(left[static_cast<size_t>(i)]));
    EXPECT_GT(peak, 0.01f);

    // Malformed event blocks are skipped.
    EXPECT_EQ(e.dispatch(effProcessEvents, 0, 0, nullptr), 1);
    VstEvents empty{};
    // A negative count must be treated as no events and not be used as a loop bound or a size.
    empty.numEvents = -5;
    EXPECT_EQ(e.dispatch(effProcessEvents, 0, 0, &empty), 1);
}

TEST(Vst2Entry, BlocksOfAnyLengthAndMissingBuffersAreServed)
{
    FakeHost host;
    Effect e(host);
    std::vector<float> left, right;
    // Not resumed yet: silence, and the notes of the block are dropped.
    MidiBlock block;
    block.add(0, 0x90, 60, 127);
    // These notes arrive before the effect is switched on. The buffers start at 0.5, so the zeros
    // below show that the effect wrote silence.
    e.dispatch(effProcessEvents, 0, 0, block.events());
    e.process(256, left, right);
    for (float x : left)
        ASSERT_EQ(x, 0.0f);

    e.resume();
    // The effect was told 512 frames at most. 1537 is three such blocks plus one frame and 5000 is
    // nine plus 392, so longer requests must be served too; 0 must do no harm.
    for (int frames : {0, 1, 1537, 5000, 64}) {
        SCOPED_TRACE(frames);
        e.dispatch(effProcessEvents, 0, 0, block.events());
        e.process(frames, left, right);
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(std::isfinite(left[static_cast<size_t>(i)]) && std::isfinite(right[static_cast<size_t>(i)]));
    }
    // Missing buffers: what there is gets silence.
    e.effect->processReplacing(e.effect, nullptr, nullptr, 64);
    std::vector<float> only(64, 0.5f);
    // One channel is missing: the one that exists must be silenced, not left with its old 0.5.
    float* outputs[2] = {only.data(), nullptr};
    e.effect->processReplacing(e.effect, nullptr, outputs, 64);
    for (float x : only)
        ASSERT_EQ(x, 0.0f);
}

TEST(Vst2Entry, TheSequencerFollowsTheHostTransport)
{
    FakeHost host;
    Effect e(host);
    e.resume();
    pluginOf(e)->engine()->clearRecords();
    host.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    host.time.tempo = 130.0;
    host.time.ppqPos = 4.0;
    host.time.barStartPos = 4.0;
    host.time.timeSigNumerator = 3;
    host.time.timeSigDenominator = 4;
    host.time.sampleRate = 44100.0;
    std::vector<float> left, right;
    e.process(128, left, right);
    // Masked to the four fields the sequencer needs, so the effect is free to ask for more.
    EXPECT_EQ(host.lastTimeFlagsAsked & (kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid),
              kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid);
    const vxStreamInfo* info = processorOf(e)->streamInfo();
    EXPECT_TRUE(info->isPlaying());
    EXPECT_DOUBLE_EQ(info->getTempo(), 130.0);
    // Bar length is counted in quarter notes: 3 beats of a quarter each make 3.
    EXPECT_DOUBLE_EQ(info->getBarLength(), 3.0);
    EXPECT_FALSE(records(e, 't').empty());

    // A scanner answers 0: processing goes on without a transport.
    host.answerTime = false;
    // Clears the transport records of the first block, so that an empty list proves the second one
    // ran without a transport.
    pluginOf(e)->engine()->clearRecords();
    e.process(128, left, right);
    EXPECT_TRUE(records(e, 't').empty());
    // Slices are still recorded, which shows the engine kept rendering and did not just skip the
    // block.
    EXPECT_FALSE(records(e, 's').empty());
}

TEST(Vst2Entry, RateAndBlockSizeSetWhileSuspendedAreTheNextRendersOwn)
{
    FakeHost host;
    Effect e(host);
    e.resume(44100.0f, 512);
    const vxStreamInfo* info = processorOf(e)->streamInfo();
    EXPECT_FLOAT_EQ(info->getSampleRate(), 44100.0f);
    e.dispatch(effMainsChanged, 0, 0);
    e.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e.dispatch(effSetBlockSize, 0, 2048);
    // The new rate is only noted while suspended; the stream info keeps 44100 until the effect is
    // switched on again.
    EXPECT_FLOAT_EQ(info->getSampleRate(), 44100.0f);
    e.dispatch(effMainsChanged, 0, 1);
    EXPECT_FLOAT_EQ(info->getSampleRate(), 48000.0f);
    EXPECT_EQ(processorOf(e)->processSetup().maxSamplesPerBlock, 2048);
    std::vector<float> left, right;
    e.process(2048, left, right);
    EXPECT_EQ(processorOf(e)->processSetup().sampleRate, 48000.0);
}

// Asks the effect for its state and returns a copy. The memory behind the pointer belongs to the
// effect, so a copy is needed to compare states later or to use one after its effect is gone. An
// empty result means there was no state.
std::vector<char> chunkOf(Effect& e, bool preset = false)
{
    void* data = nullptr;
    const VstIntPtr size = e.dispatch(effGetChunk, preset ? 1 : 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    return std::vector<char>(static_cast<char*>(data), static_cast<char*>(data) + size);
}

TEST(Vst2Entry, ChunksRestoreEveryParameterAndBlockBitForBit)
{
    FakeHost host;
    std::vector<char> saved;
    std::vector<float> values;
    {
        Effect first(host);
        first.resume();
        for (VstInt32 i = 0; i < first.effect->numParams; ++i)
            first.effect->setParameter(first.effect, i, std::fmod(0.37f + 0.113f * i, 1.0f));
        pluginOf(first)->engine()->blocks[nox::fourcc("prst")] = QByteArray("kit: rock", 9);
        std::vector<float> left, right;
        // One block carries the written values to the engine before the state is saved.
        first.process(64, left, right);
        for (VstInt32 i = 0; i < first.effect->numParams; ++i)
            values.push_back(first.effect->getParameter(first.effect, i));
        saved = chunkOf(first);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(first.dispatch(effGetChunk, 0, 0, nullptr), 0);
    }
    Effect second(host);
    EXPECT_EQ(second.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(saved.size()), saved.data()), 1);
    // Compared exactly and not within a tolerance: a state that passes through a chunk may not
    // lose a single bit.
    for (VstInt32 i = 0; i < second.effect->numParams; ++i)
        EXPECT_EQ(second.effect->getParameter(second.effect, i), values[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(pluginOf(second)->engine()->blocks[nox::fourcc("prst")], QByteArray("kit: rock", 9));
    // Saving the restored state again must give the same bytes, also when the host asks for a
    // preset instead of the whole bank.
    EXPECT_EQ(chunkOf(second), saved);
    EXPECT_EQ(chunkOf(second, true), saved);
}

TEST(Vst2Entry, ForeignChunksAreRefusedWithTheStateUnchanged)
{
    FakeHost host;
    Effect e(host);
    const std::vector<char> good = chunkOf(e);
    ASSERT_GT(good.size(), 16u);
    // Moves the state away from the one in the good chunk, so a refused chunk that was partly
    // applied would be noticed.
    e.effect->setParameter(e.effect, 0, 0.125f);
    const std::vector<char> before = chunkOf(e);

    // A chunk starts with two 8-byte sizes, the processor part's and then the controller part's.
    // This replaces both and leaves the rest as it was.
    auto withSizes = [&](std::int64_t a, std::int64_t b) {
        std::vector<char> c = good;
        std::memcpy(c.data(), &a, 8);
        std::memcpy(c.data() + 8, &b, 8);
        return c;
    };
    std::vector<char> garbage(good.size(), 0);
    // A repeatable pattern without meaning: byte 1 is 989 cut to 0xDD and byte 2 is 1979 cut to
    // 0xBB.
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(i * 7919 >> 3);
    // The bytes after the 16-byte header. As both sizes at once it claims twice what is there, so
    // each size looks possible alone but their sum does not.
    const std::int64_t total = static_cast<std::int64_t>(good.size()) - 16;
    std::vector<char> badComponent = good;
    std::memset(badComponent.data() + 16, 0x7F, 4); // a value count far past the end
    const struct
    {
        const char* name;
        std::vector<char> bytes;
        VstIntPtr size; // -1: the bytes' own
    } cases[] = {
        {"empty", {}, 0},
        {"header only", std::vector<char>(good.begin(), good.begin() + 16), -1},
        {"truncated", std::vector<char>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), -1},
        {"one byte short", std::vector<char>(good.begin(), good.end() - 1), -1},
        {"foreign bytes", garbage, -1},
        {"negative sizes", withSizes(-1, -1), -1},
        {"sizes past the end", withSizes(total, total), -1},
        {"huge size", withSizes(std::int64_t(1) << 62, 0), -1},
        {"no processor part", withSizes(0, total), -1},
        {"processor part refused", badComponent, -1},
        {"absurdly long", good, VstIntPtr(1) << 40},
        {"negative length", good, -16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Of the negative sizes, -1 alone stands for the real length. The -16 of the last case
        // goes to the effect as it is.
        const VstIntPtr size = c.size >= 0 || c.size < -1 ? c.size : static_cast<VstIntPtr>(c.bytes.size());
        std::vector<char> bytes = c.bytes;
        void* data = bytes.empty() ? nullptr : bytes.data();
        EXPECT_EQ(e.dispatch(effSetChunk, 0, size, data), 0);
        // The whole state is compared byte for byte, since a chunk refused halfway could have
        // changed something other than parameter 0.
        EXPECT_EQ(chunkOf(e), before);
        EXPECT_FLOAT_EQ(e.effect->getParameter(e.effect, 0), 0.125f);
    }
}

// A program list and program change of the plug-in object.
class FakePrograms : public noxPlugin::IProgramListInterface
{
public:
    int programCount() override { return static_cast<int>(names.size()); }
    bool programName(int index, char* buffer, unsigned* length) override
    {
        // The length is the room in the buffer including the zero. A length of 0 must be refused,
        // because subtracting 1 from it would wrap to a huge unsigned number.
        if (index < 0 || index >= programCount() || !buffer || !length || *length == 0)
            return false;
        const std::string& name = names[static_cast<size_t>(index)];
        const size_t n = std::min<size_t>(name.size(), *length - 1);
        std::memcpy(buffer, name.data(), n);
        buffer[n] = 0;
        // Remembers the room that was offered, so a test can check that the wrapper never claims
        // more than its buffer has.
        lengthsAsked.push_back(*length);
        return true;
    }
    bool programNameAlt(int index, char* buffer, unsigned* length) override
    {
        // Writes the normal name and replaces its first character with '/', so a test can tell
        // which of the two calls was used. The mark is set only after the name was written.
        return programName(index, buffer, length) && (buffer[0] = '/', true);
    }
    std::vector<std::string> names;
    std::vector<unsigned> lengthsAsked;
};

class FakeProgramChange : public noxPlugin::IProgramChangeInterface
{
public:
    bool setProgram(int index) override
    {
        // Kept as a list, so a test sees calls that should not have happened as well as the last
        // choice.
        selected.push_back(index);
        return true;
    }
    int currentProgram() override { return selected.empty() ? 0 : selected.back(); }
    std::vector<int> selected;
};

// Longer than any name limit checked below, so each limit shows in the length that remains.
const std::string kLongName(300, 'L');

TEST(Vst2Programs, HostTypesDecideBetweenPresetListAndOneDefaultProgram)
{
    const struct
    {
        const char* product;
        int code;
        // The longest name the controller's list holds for this host, without the zero: 127 fills
        // a String128, and 23 is a 24-byte VST 2 name.
        size_t nameLength; // 0: one program "default"
    } cases[] = {
        {"Noxtone Studio", 0, 127}, {"NOXTONE SESSION", 0, 127}, {"noxtone player", 4, 23},
        {"Cubase Pro 12", 2, 0},    {"Tracktion", 1, 0},           {nullptr, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product ? c.product : "(no answer)");
        FakeHost host;
        host.product = c.product;
        FakePrograms programs;
        programs.names = {"Default", kLongName, "Rock"};
        FakeProgramChange change;
        Effect e(host);
        pluginOf(e)->addInterface(&programs);
        pluginOf(e)->addInterface(&change);
        NoxVstProcess* processor = processorOf(e);
        NoxVstController* controller = processor->linkedController();
        EXPECT_EQ(e.wrapper()->getHostType(), c.code);
        EXPECT_EQ(controller->hasProgramList(), c.code == 0 || c.code == 4);
        // The interfaces were added after the effect was made, so the processor has to be told
        // before the program count and names can follow them.
        processor->programListChanged();
        if (c.nameLength == 0) {
            EXPECT_EQ(e.effect->numPrograms, 1);
            EXPECT_EQ(e.text(effGetProgramNameIndexed, 0, 24), "default");
            // With a single program the name can still follow the plug-in, but choosing a program
            // must not reach the program change interface.
            processor->programNameChanged("Rock Kit");
            EXPECT_EQ(e.text(effGetProgramName, 0, 24), "Rock Kit");
            EXPECT_EQ(e.dispatch(effSetProgram, 0, 0), 0);
            EXPECT_TRUE(change.selected.empty());
        } else {
            EXPECT_EQ(e.effect->numPrograms, 3);
            EXPECT_EQ(e.text(effGetProgramNameIndexed, 2, 24), "Rock");
            // VST 2 names are cut to 24 bytes; the list holds the longer ones.
            EXPECT_EQ(e.text(effGetProgramNameIndexed, 1, 64).size(), 23u);
            String128 name{};
            ASSERT_EQ(controller->getProgramName(NoxVstController::kProgramListId, 1, name), kResultOk);
            EXPECT_EQ(utf16ToUtf8(name, 128).size(), c.nameLength);
            e.dispatch(effSetProgram, 0, 2);
            EXPECT_EQ(change.selected, std::vector<int>{2});
            EXPECT_EQ(e.dispatch(effGetProgram), 2);
            // The choice was carried out at once, so nothing may be left waiting to be sent later.
            EXPECT_FALSE(e.wrapper()->programChangePending());
        }
        char buffer[32];
        std::memset(buffer, 0x5A, sizeof(buffer));
        EXPECT_EQ(e.dispatch(effGetProgramNameIndexed, 7, 0, buffer), 0);
        EXPECT_EQ(e.dispatch(effGetProgramNameIndexed, -1, 0, buffer), 0);
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(e.dispatch(effGetProgramNameIndexed, 0, 0, nullptr), 0);
        // Must leave the effect intact for both kinds of host, because neither has 99 programs.
        e.dispatch(effSetProgram, 0, 99); // outside: ignored
        pluginOf(e)->removeInterface(&programs);
        pluginOf(e)->removeInterface(&change);
    }
}

TEST(Vst2Programs, LongProgramNamesComeThroughTheVendorRequestWithinItsBuffer)
{
    FakeHost host;
    host.product = "Noxtone Studio";
    FakePrograms programs;
    programs.names = {"Default", std::string(3000, 'x')};
    Effect e(host);
    pluginOf(e)->addInterface(&programs);
    char* name = nullptr;
    // The request takes the address of a char pointer and sets it to a name held by the wrapper,
    // so the caller supplies no buffer of its own.
    EXPECT_EQ(e.dispatch(effVendorSpecific, NOXVst2Wrapper::kVendorIndex, NOXVst2Wrapper::kProgramNameRequest, &name,
                         1.0f),
              NOXVst2Wrapper::kHandshake);
    ASSERT_NE(name, nullptr);
    // The 3000 characters do not fit, so the name fills the wrapper's buffer up to the place of
    // the zero.
    EXPECT_EQ(std::strlen(name), NOXVst2Wrapper::kProgramNameBuffer - 1);
    ASSERT_FALSE(programs.lengthsAsked.empty());
    EXPECT_LE(programs.lengthsAsked.back(), NOXVst2Wrapper::kProgramNameBuffer);
    EXPECT_EQ(e.dispatch(effVendorSpecific, NOXVst2Wrapper::kVendorIndex, NOXVst2Wrapper::kAltProgramNameRequest,
                         &name, 0.0f),
              NOXVst2Wrapper::kHandshake);
    // The mark set by programNameAlt shows that the second request took the other route to the
    // name.
    EXPECT_EQ(name[0], '/');
    // Without a place for the pointer the request is refused instead of written through.
    EXPECT_EQ(e.dispatch(effVendorSpecific, NOXVst2Wrapper::kVendorIndex, NOXVst2Wrapper::kProgramNameRequest,
                         nullptr, 0.0f),
              0);
    pluginOf(e)->removeInterface(&programs);
}

TEST(Vst2Wrapper, HostTypeTableInItsOrder)
{
    const struct
    {
        const char* product;
        // Some names match in any case and others only as written: "CUBASE" still gives 2, but
        // "Wavelab" and "symbiosis" fall through to 1, the code for all names that match nothing.
        int code;
    } cases[] = {
        {"Noxtone Studio", 0},   {"noxtone studio", 0}, {"Noxtone Session", 0},  {"Noxtone Player", 4},
        {"Cubase", 2},           {"CUBASE Pro 12.0.52", 2}, {"Cubase Elements 11", 2}, {"Nuendo", 1},
        {"WaveLab", 3},          {"WaveLab Elements", 3}, {"Wavelab", 1},         {"WaveLab elements", 1},
        {"Symbiosis", 5},        {"symbiosis", 1},      {"", 1},                 {"Ardour", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NOXVst2Wrapper::hostTypeOfProduct(c.product), c.code) << c.product;
    // Through the host's product string, asked once and kept.
    FakeHost host;
    host.product = "Cubase LE AI Elements 12";
    Effect e(host);
    EXPECT_EQ(e.wrapper()->getHostType(), 2);
    host.product = "Symbiosis";
    // The host now answers another name, yet the code stays 2, because it was settled by the first
    // question.
    EXPECT_EQ(e.wrapper()->getHostType(), 2);
}

TEST(Vst2Wrapper, HostStringsAndVendorSpecificCalls)
{
    FakeHost host;
    host.vendor = "Some Vendor";
    host.product = "Some Host";
    Effect e(host);
    NOXVst2Wrapper* w = e.wrapper();
    EXPECT_EQ(w->getHostVendorString(), "Some Vendor");
    EXPECT_EQ(w->getHostProductString(), "Some Host");
    host.product = nullptr;
    // Unlike the host type, this string is asked for anew each time, so it follows the host's
    // missing answer.
    EXPECT_EQ(w->getHostProductString(), "");

    char id[16] = {};
    // Gives the 16 bytes of the processor's class id, by which a host can match this effect to its
    // VST 3 counterpart. Both spellings of the first code must work.
    EXPECT_EQ(e.dispatch(effVendorSpecific, 0x73744341 /*stCA*/, 0x46554944 /*FUID*/, id), 1);
    const FUID expected = FUID::fromBytes(classIdFromText(pluginConfigValue(QStringLiteral("ProcessorFUID"))));
    EXPECT_EQ(std::memcmp(id, expected.data(), 16), 0);
    char id2[16] = {};
    EXPECT_EQ(e.dispatch(effVendorSpecific, 0x73744361 /*stCa*/, 0x46554944, id2), 1);
    EXPECT_EQ(std::memcmp(id2, expected.data(), 16), 0);
    EXPECT_EQ(e.dispatch(effVendorSpecific, 0x73744341, 0x46554944, nullptr), 0);
    // Both codes have to match: the right index with another value is refused like a wholly
    // unknown pair.
    EXPECT_EQ(e.dispatch(effVendorSpecific, 0x73744341, 0x12345678, id), 0);
    EXPECT_EQ(e.dispatch(effVendorSpecific, 1, 2, id), 0);
    // Other codes of this system go to the processor.
    EXPECT_EQ(e.dispatch(effVendorSpecific, NOXVst2Wrapper::kVendorIndex, 5, nullptr, 0.0f), 0);
    EXPECT_EQ(processorOf(e)->vendorSpecific(NoxVST2Interface::kHostRequest, 0, nullptr, 1.0f),
              NoxVST2Interface::kHandshake);
    // The handshake also depends on the float argument, where 1.0 is accepted and 0.5 is not.
    EXPECT_EQ(processorOf(e)->vendorSpecific(NoxVST2Interface::kHostRequest, 0, nullptr, 0.5f), 0);
    EXPECT_EQ(processorOf(e)->canDo("NOXTONEPROCESSORHANDSHAKE"), NoxVST2Interface::kHandshake);
}

TEST(Vst2Wrapper, ResizeRequestsGoToHostsOfCodeZeroOnly)
{
    for (const char* product : {"Noxtone Studio", "Other"}) {
        SCOPED_TRACE(product);
        FakeHost host;
        host.product = product;
        Effect e(host);
        const std::int32_t size[3] = {640, 480, 0};
        processorOf(e)->setData(nox::fourcc("resz"), size, sizeof(size));
        const auto calls = host.callsOf(audioMasterSizeWindow);
        // This product name has host code 1, so the request ends in the wrapper. For code 0 it
        // arrives with the width as index and the height as value.
        if (std::string(product) == "Other") {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].index, 640);
            EXPECT_EQ(calls[0].value, 480.0f);
        }
    }
}

} // namespace
} // namespace vst2test

namespace vst2test {
namespace {

// Sees what the chunk loader hands the processor.
class RecordingWrapper : public NOXVst2Wrapper
{
public:
    using NOXVst2Wrapper::NOXVst2Wrapper;

    // Notes the preset flag and the "StateType" attribute of the stream, then lets the base class
    // load the state, so the chunk is handled as usual. A stream without attributes or without
    // that entry is noted as an empty text.
    tresult readComponentState(IBStream* stream, bool isPreset) override
    {
        presetFlags.push_back(isPreset);
        std::u16string type;
        IStreamAttributes* attributes = nullptr;
        if (stream->queryInterface(IStreamAttributes::iid.bytes, reinterpret_cast<void**>(&attributes)) == kResultOk &&
            attributes) {
            TChar text[64] = {};
            if (attributes->getAttributes()->getString("StateType", text, sizeof(text)) == kResultOk)
                type = text;
            // A successful queryInterface added a reference, which has to be given back here.
            attributes->release();
        }
        stateTypes.push_back(type);
        return NOXVst2Wrapper::readComponentState(stream, isPreset);
    }

    std::vector<bool> presetFlags;
    std::vector<std::u16string> stateTypes;
};

TEST(Vst2Wrapper, ChunksCarryTheHostsPresetFlagAndNoCallbackMeansHostTypeOne)
{
    FakeHost host;
    Effect source(host); // registers the product
    IPluginFactory* factory = getNoxPluginFactory();
    const FUID processorClass = FUID::fromBytes(classIdFromText(pluginConfigValue(QStringLiteral("ProcessorFUID"))));
    TUID cid{};
    processorClass.toTUID(cid);
    IAudioProcessor* processor = Vst2Wrapper::createProcessor(factory, cid);
    ASSERT_NE(processor, nullptr);
    auto* wrapper = new RecordingWrapper(processor, Vst2Wrapper::createController(factory, processor),
                                         &FakeHost::callback, Vst2WrapperInfo{});
    factory->release();
    ASSERT_TRUE(wrapper->init());
    // Connects the callbacks of an effect built by hand, a step the normal entry is not there to
    // do in this test.
    connectEffect(wrapper->getAEffect());

    std::vector<char> chunk = chunkOf(source);
    for (VstInt32 isPreset : {0, 1}) {
        EXPECT_EQ(wrapper->dispatch(effSetChunk, isPreset, static_cast<VstIntPtr>(chunk.size()), chunk.data(), 0.0f), 1);
    }
    // The opcode's index decides: 0 is the whole project, with the state type "Project", and 1 is
    // a preset, with no state type at all.
    EXPECT_EQ(wrapper->presetFlags, (std::vector<bool>{false, true}));
    EXPECT_EQ(wrapper->stateTypes, (std::vector<std::u16string>{u"Project", u""}));
    delete wrapper;

    // Without a host callback: host type 1 and empty host strings.
    factory = getNoxPluginFactory();
    // A wrapper owns its processor, so the second one gets a new processor instead of sharing the
    // first.
    processor = Vst2Wrapper::createProcessor(factory, cid);
    auto* alone = new RecordingWrapper(processor, Vst2Wrapper::createController(factory, processor), nullptr,
                                       Vst2WrapperInfo{});
    factory->release();
    ASSERT_TRUE(alone->init());
    EXPECT_EQ(alone->getHostType(), 1);
    EXPECT_EQ(alone->getHostVendorString(), "");
    EXPECT_EQ(alone->getHostProductString(), "");
    // Without a callback there is nobody to ask, so the request must answer 0 and not call through
    // a null pointer.
    EXPECT_EQ(alone->hostVendorSpecific(1, 2, nullptr, 0.0f), 0);
    delete alone;
}

} // namespace
} // namespace vst2test

namespace vst2test {
namespace {

// Reaches the editor through the wrapper's own processor. The result is null when there is no
// plug-in object, so callers check it before use.
vst3test::Editor* editorOf(Effect& e)
{
    auto* plugin = static_cast<vst3test::Plugin*>(e.wrapper()->noxProcessor()->plugin());
    return plugin ? plugin->editor() : nullptr;
}

class KeyAndWheelSink : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Wheel)
            wheels.push_back(static_cast<QWheelEvent*>(event)->angleDelta().y());
        // False lets the event go on to its receiver, so watching the wheel does not change what
        // the editor sees.
        return false;
    }
    std::vector<int> wheels;
};

class KeyWidget : public QWidget
{
public:
    using QWidget::QWidget;
    void keyPressEvent(QKeyEvent* event) override
    {
        keys.push_back(event->key());
        // An accepted key event is not passed on to the parent widgets, so each key is counted
        // once.
        event->accept();
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        releases.push_back(event->key());
        event->accept();
    }
    std::vector<int> keys;
    std::vector<int> releases;
};

} // namespace

TEST(Vst2Editor, RectOpenCloseAndKeys)
{
    FakeHost host;
    Effect e(host);
    vst3test::Editor* editor = editorOf(e);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->hostFlag(), 0); // an ordinary host

    ERect* rect = nullptr;
    ASSERT_EQ(e.dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    EXPECT_EQ(rect->bottom, vst3test::Editor::kHeight);
    EXPECT_EQ(rect->right, vst3test::Editor::kWidth);

    // No X server here: the editor opens as a window of its own.
    EXPECT_EQ(e.dispatch(effEditOpen, 0, 0, nullptr), 1);
    EXPECT_TRUE(editor->isVisible());
    rect = nullptr;
    ASSERT_EQ(e.dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, vst3test::Editor::kWidth);

    auto* sink = new KeyWidget(editor->PluginFrame);
    sink->setFocusPolicy(Qt::StrongFocus);
    sink->show();
    // Qt gives the focus widget only for an active window, and the keys are sent to that widget,
    // so both steps must come before the first key.
    QApplication::setActiveWindow(editor);
    sink->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), sink);
    EXPECT_EQ(e.dispatch(effEditKeyDown, 'a', 0, nullptr, 0.0f), 1);
    EXPECT_EQ(e.dispatch(effEditKeyUp, 'a', 0, nullptr, 0.0f), 1);
    // A character travels in the index and a special key in the value. Left has no character, so
    // its index is 0.
    EXPECT_EQ(e.dispatch(effEditKeyDown, 0, 11, nullptr, 0.0f), 1); // left
    EXPECT_EQ(sink->keys, (std::vector<int>{Qt::Key_A, Qt::Key_Left}));
    // Left was pressed but never released, so a release made up by the wrapper would show here.
    EXPECT_EQ(sink->releases, (std::vector<int>{Qt::Key_A}));

    KeyAndWheelSink wheels;
    // A filter on the application sees the events of all its widgets, so the test does not depend
    // on which one gets the wheel event.
    qApp->installEventFilter(&wheels);
    EXPECT_EQ(e.dispatch(effVendorSpecific, 0x73744341, 0x57686565, nullptr, 1.0f), 1);
    qApp->removeEventFilter(&wheels);
    ASSERT_FALSE(wheels.wheels.empty());
    // A wheel distance of 1.0 becomes 120, the angle Qt reports for one notch of an ordinary mouse
    // wheel.
    EXPECT_EQ(wheels.wheels.front(), 120);

    EXPECT_EQ(e.dispatch(effEditClose), 1);
    EXPECT_FALSE(editor->isVisible());
}

TEST(Vst2Editor, IdleRunsTheTickAndAResizeReachesTheHost)
{
    FakeHost host;
    Effect e(host);
    EXPECT_EQ(e.wrapper()->runLoopTimerCount(), 1); // the processor's tick
    vst3test::Editor* editor = editorOf(e);
    ERect* rect = nullptr;
    e.dispatch(effEditGetRect, 0, 0, &rect);
    ASSERT_EQ(e.dispatch(effEditOpen, 0, 0, nullptr), 1);
    // Offscreen nothing can be embedded: the view is told the host's window
    // as if it had been.
    static_cast<NoxVstView*>(e.wrapper()->editorView())->setSystemWindow(reinterpret_cast<void*>(0x99));

    bool posted = false;
    // A queued call runs once Qt's events are processed, so the flag shows that the host's idle
    // call also drives the Qt event loop.
    QMetaObject::invokeMethod(qApp, [&] { posted = true; }, Qt::QueuedConnection);
    editor->setFixedSize(420, 310);
    const std::int32_t size[2] = {420, 310};
    dynamic_cast<noxPlugin::IDSPParentInterface*>(
        e.wrapper()->noxProcessor()->plugin()->queryInterface(noxPlugin::kHostParentId))
        ->setData(nox::fourcc("resz"), size, sizeof size);
    // Whatever was recorded up to here is dropped; the resize must reach the host from an idle
    // call.
    host.calls.clear();
    // Waits up to 20 times 10 ms and stops at the first resize request, so the test does not rely
    // on one idle call being enough.
    for (int i = 0; i < 20 && host.callsOf(audioMasterSizeWindow).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        e.dispatch(effEditIdle);
    }
    EXPECT_TRUE(posted);
    const auto sizes = host.callsOf(audioMasterSizeWindow);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].index, 420);
    // This is the rectangle fetched before the resize: it is updated in place, so a host that kept
    // the pointer sees the new size.
    EXPECT_EQ(rect->right, 420);
    EXPECT_EQ(rect->bottom, 310);
    e.dispatch(effEditClose);
}

TEST(Vst2Editor, ProgramListHostsSetTheEditorsHostFlag)
{
    FakeHost host;
    host.product = "Noxtone Player";
    Effect e(host);
    ASSERT_NE(editorOf(e), nullptr);
    // This host has code 4, one of the two codes with a program list; the host of the first editor
    // test has neither and leaves the flag at 0.
    EXPECT_EQ(editorOf(e)->hostFlag(), 1);
}

} // namespace vst2test
