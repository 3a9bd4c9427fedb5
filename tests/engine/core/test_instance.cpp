/*
 * Drives an engine instance as a host does, with audio blocks on one side and idle() calls on the
 * other, and checks patches, master parameters, MIDI and stored settings. A patch goes from
 * createPatch through startPatch or replacePatch into the running list. Once stopped, it leaves
 * the list during a block, or during idle() when no blocks come, and idle() then releases it. The
 * fixture supplies a prepared instance that records its program change reports. The last two tests
 * add a second thread to check who may touch the list and when MIDI is delivered.
 */
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/core/ThreadRole.h"
#include "engine/core/Voices.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;

namespace {

const char kPatchXml[] = "<?xml version=\"1.0\"?>\n<T8Patch></T8Patch>\n";

struct ProgramReport
{
    int channel, bank, program;
    bool unchanged;
};

class RecordingInstance : public T8Instance
{
public:
    using T8Instance::T8Instance;
    // Called from idle(), not from receiveEvent(), so a test has to call idle() before it looks at
    // programs.
    void onProgramChange(int channel, int bank, int program, bool unchanged) override
    {
        programs.push_back({channel, bank, program, unchanged});
    }
    std::vector<ProgramReport> programs;
};

// Tells whether a node went away.
class GoneWatcher : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int, float, const void*, int) override
    {
        if (kind == 0)
            gone = true;
    }
    bool gone = false;
};

struct InstanceFixture : ::testing::Test
{
    InstanceFixture()
    {
        // One test passes 4096 frames to process() against this maximum, to check that a block
        // longer than prepared for is cut.
        info.maxBlockSize = 256;
        info.outputChannels = 2;
        instance = std::make_unique<RecordingInstance>(nullptr, &info);
        instance->prepare(&info);
    }

    // The array's size includes the closing zero, which is not part of the XML, hence the minus
    // one.
    T8Patch* newPatch() { return instance->createPatch(kPatchXml, static_cast<int>(sizeof kPatchXml - 1)); }

    void processBlock(int frames = 64)
    {
        std::vector<float> left(256, 1.0f), right(256, 1.0f);
        float* buffers[2] = {left.data(), right.data()};
        unsigned flags = 0;
        instance->process(nullptr, buffers, frames, &flags, 0);
    }

    int runningCount()
    {
        int n = 0;
        instance->forEachRunning([&](T8Instance::RunningPatch&) { ++n; });
        return n;
    }

    std::string settingsText()
    {
        int length = 0;
        auto* text = static_cast<const char*>(instance->getData(nox::fourcc("T8in"), &length));
        return text ? std::string(text, static_cast<size_t>(length)) : std::string();
    }

    bool setSettings(const std::string& xml)
    {
        return instance->setData(nox::fourcc("T8in"), xml.c_str(), static_cast<int>(xml.size()));
    }

    // Declared before the instance so that it is destroyed after it, because the instance keeps
    // the address given to prepare().
    vxStreamInfo info;
    std::unique_ptr<RecordingInstance> instance;
};

} // namespace

TEST_F(InstanceFixture, NewInstanceDefaults)
{
    // With true the count takes in 8 further parameters. Index 23 is therefore the first past the
    // table, and asking for its info gives null.
    EXPECT_EQ(instance->getInstanceParameterCount(false), 15);
    EXPECT_EQ(instance->getInstanceParameterCount(true), 23);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(T8Instance::kMaxPolyphony), 1.0f);
    EXPECT_EQ(instance->voiceManager()->polyphonyLimit(), 1024);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(T8Instance::kMaxCPUUsage), 1.0f);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(T8Instance::kMasterVolume), 0.5f);
    EXPECT_EQ(vxParameterTypeNote::octaveLabel(), 3);

    struct TextCase
    {
        int index;
        const char* text;
    } texts[] = {{0, "0.0"}, {3, "1024"}, {5, "91"}, {6, "93"}, {11, "C0"}, {12, "C5"}, {13, "C3"}, {14, "90"}};
    for (const auto& t : texts) {
        const vxParameterInfo* record = instance->getInstanceParameterInfo(t.index);
        ASSERT_NE(record, nullptr);
        char text[vxParameterType::kTextSize];
        record->type->getValueText(text, instance->getInstanceParameter(t.index));
        EXPECT_STREQ(text, t.text) << record->key;
    }
    EXPECT_EQ(instance->getInstanceParameterInfo(23), nullptr);
}

TEST_F(InstanceFixture, ParameterStepsAndLimits)
{
    instance->setInstanceParameter(T8Instance::kMaxPolyphony, 0.0f);
    EXPECT_EQ(instance->voiceManager()->polyphonyLimit(), 32);
    instance->setInstanceParameter(T8Instance::kMaxPolyphony, 1.0f);
    EXPECT_EQ(instance->voiceManager()->polyphonyLimit(), 1024);

    instance->setInstanceParameter(T8Instance::kOctaveDisplay, 0.0f);
    // The label is a static of the type, so this setting is shared by the whole process rather
    // than kept per instance.
    EXPECT_EQ(vxParameterTypeNote::octaveLabel(), 0);
    instance->setInstanceParameter(T8Instance::kOctaveDisplay, 1.0f);
    EXPECT_EQ(vxParameterTypeNote::octaveLabel(), 4);
    instance->setInstanceParameter(T8Instance::kOctaveDisplay, 0.5f);

    instance->setInstanceParameter(-1, 1.0f);
    instance->setInstanceParameter(15, 1.0f);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(99), 0.0f);

    // Master settings reach running patches.
    T8Patch* patch = newPatch();
    instance->startPatch(patch);
    // A change on the instance is passed on to patches already running, so the patch's own copy
    // reads 0.25 without a new start.
    instance->setInstanceParameter(T8Instance::kMasterVolume, 0.25f);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kMasterVolume), 0.25f);
}

TEST_F(InstanceFixture, RefusedXmlLeavesNoPatchInBuild)
{
    platform::ScopedDebugCapture quiet;
    const char garbage[] = "not xml at all";
    EXPECT_EQ(instance->createPatch(garbage, sizeof garbage - 1), nullptr);
    // A failed build must clear this pointer, or it would be left referring to a patch that was
    // never handed out.
    EXPECT_EQ(instance->patchInBuild(), nullptr);
    EXPECT_EQ(instance->createPatch(nullptr, 0), nullptr);

    T8Patch* patch = newPatch();
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(instance->patchInBuild(), patch);
    instance->startPatch(patch);
    EXPECT_EQ(instance->patchInBuild(), nullptr);
    EXPECT_EQ(runningCount(), 1);
}

TEST_F(InstanceFixture, ReplacedPatchHandsOverRoutingAndIsReleasedOnIdle)
{
    T8Patch* a = newPatch();
    instance->replacePatch(a);
    const int copied[] = {T8Patch::kMute, T8Patch::kSolo, T8Patch::kLevel, T8Patch::kPan, T8Patch::kOutputBus,
                          T8Patch::kMidiChannel, T8Patch::kMidiBus, T8Patch::kAutomationChannel, T8Patch::kUiGroup};
    float value = 0.1f;
    // The value grows before each call, so the nine parameters get 0.15, 0.20 and so on up to
    // 0.55. Distinct values reveal a copy that went to the wrong index.
    for (int index : copied)
        a->setParameter(index, value += 0.05f);
    GoneWatcher watcher;
    vxDSPProxy proxy(a, &watcher);
    proxy.attach();

    T8Patch* b = newPatch();
    instance->replacePatch(b);
    EXPECT_EQ(instance->currentPatch(), b);
    for (int index : copied)
        EXPECT_FLOAT_EQ(b->getParameter(index), a->getParameter(index)) << index;
    // The replaced patch is disabled but stays on the list beside b until a block is processed.
    EXPECT_FLOAT_EQ(a->getParameter(T8Patch::kDisabled), 1.0f);
    EXPECT_EQ(runningCount(), 2);

    processBlock(); // a is silent: taken off at this service
    EXPECT_EQ(runningCount(), 1);
    // Leaving the list is not yet the release: the audio side takes the patch off, and freeing it
    // waits for idle().
    EXPECT_FALSE(watcher.gone);
    instance->idle(); // released here, on the UI side
    EXPECT_TRUE(watcher.gone);
}

TEST_F(InstanceFixture, StopImmediatelyAndUnknownPatches)
{
    T8Patch* a = newPatch();
    instance->startPatch(a);
    processBlock();
    EXPECT_TRUE(instance->stopPatch(a, true));
    processBlock();
    EXPECT_EQ(runningCount(), 0);
    instance->idle();
    T8Patch* stray = newPatch();
    // The stray was created but never started, so there is nothing to stop, and the test has to
    // release it itself.
    EXPECT_FALSE(instance->stopPatch(stray, false));
    stray->release();
}

TEST_F(InstanceFixture, StoppedPatchLeavesWhenTheHostStopsProcessing)
{
    T8Patch* a = newPatch();
    instance->startPatch(a);
    GoneWatcher watcher;
    vxDSPProxy proxy(a, &watcher);
    proxy.attach();
    instance->stopPatch(a, false);
    // No block is processed here, so idle() has to finish the patch itself, which may take a
    // number of calls. The bound keeps a patch that never leaves from looping forever.
    for (int i = 0; i < 51 && !watcher.gone; ++i)
        instance->idle();
    EXPECT_EQ(runningCount(), 0);
    instance->idle();
    EXPECT_TRUE(watcher.gone);
}

TEST_F(InstanceFixture, BankSelectAndProgramChangesAreReportedFromIdle)
{
    // Status 0xB2 is a control change on the channel counted as 2. Controllers 0 and 32 carry the
    // high and low seven bits of the bank: 1 * 128 + 5 = 133.
    const unsigned char bankHigh[] = {0xB2, 0, 1};
    const unsigned char bankLow[] = {0xB2, 32, 5};
    const unsigned char program[] = {0xC2, 10, 0};
    // The second round selects the same bank and program again, so its report is marked unchanged.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(instance->receiveEvent(bankHigh, 0, true));
        EXPECT_TRUE(instance->receiveEvent(bankLow, 0, true));
        EXPECT_TRUE(instance->receiveEvent(program, 0, true));
        instance->idle();
    }
    ASSERT_EQ(instance->programs.size(), 2u);
    EXPECT_EQ(instance->programs[0].channel, 2);
    EXPECT_EQ(instance->programs[0].bank, 133);
    EXPECT_EQ(instance->programs[0].program, 10);
    EXPECT_FALSE(instance->programs[0].unchanged);
    EXPECT_TRUE(instance->programs[1].unchanged);
    instance->idle();
    EXPECT_EQ(instance->programs.size(), 2u);

    const unsigned char clock[] = {0xF8, 0, 0};
    EXPECT_FALSE(instance->receiveEvent(clock, 0, true));
    EXPECT_FALSE(instance->receiveEvent(nullptr, 0, true));
}

TEST_F(InstanceFixture, UniversalSysExSetsMasterValuesWithinItsLength)
{
    T8Patch* patch = newPatch();
    instance->startPatch(patch);
    // In these device control messages the byte after 0x04 selects volume (01), fine tuning (03)
    // or coarse tuning (04). The value follows with its low seven bits first: 0x00 0x20 is 0x20 *
    // 128 = 4096, about a quarter of the 14-bit range.
    struct Case
    {
        std::vector<unsigned char> bytes;
        int parameter;
        float expected;
    } cases[] = {
        {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F, 0x7F, 0xF7}, T8Instance::kMasterVolume, 1.0f},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x04, 0x00, 0x40, 0xF7}, T8Instance::kMasterTranspose, 0.5f},
        {{0xF0, 0x7F, 0x7F, 0x04, 0x03, 0x00, 0x20, 0xF7}, T8Instance::kMasterFineTune, 0.25f},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(instance->receiveSysEx(c.bytes.data(), static_cast<int>(c.bytes.size()), 0, true));
        EXPECT_NEAR(instance->getInstanceParameter(c.parameter), c.expected, 1e-4);
    }
    EXPECT_NEAR(patch->getParameter(T8Patch::kMasterVolume), 1.0f, 1e-4);

    // Cut short: nothing past the given length is read or applied.
    instance->setInstanceParameter(T8Instance::kMasterVolume, 0.5f);
    // Six bytes end after the low half of the value. Without the high half nothing may be applied,
    // so the volume keeps the 0.5 just set.
    const unsigned char shortMessage[] = {0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x7F};
    instance->receiveSysEx(shortMessage, 6, 0, true);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(T8Instance::kMasterVolume), 0.5f);
    EXPECT_FALSE(instance->receiveSysEx(shortMessage, 0, 0, true));
}

TEST_F(InstanceFixture, SettingsRoundTripAsXml)
{
    const std::string fresh = settingsText();
    for (const char* expected :
         {"<MasterVolume>0.5000</MasterVolume>", "<MasterFineTune>0.5000</MasterFineTune>",
          "<MasterTranspose>0.5000</MasterTranspose>", "<MaxPolyphony>1.0000</MaxPolyphony>",
          "<MaxCPUUsage>1.0000</MaxCPUUsage>"})
        EXPECT_NE(fresh.find(expected), std::string::npos) << expected << " in " << fresh;
    EXPECT_EQ(fresh.find("ViewGroupName"), std::string::npos);

    // Element names match whatever their case, and 0.0000 sets the lowest polyphony, 32. An empty
    // element stands for the parameter's default.
    EXPECT_TRUE(setSettings("<t8instance><maxpolyphony>0.0000</maxpolyphony><MasterVolume/>"
                            "<ViewGroupName2>Drums &amp; Bass</ViewGroupName2></t8instance>"));
    EXPECT_EQ(instance->voiceManager()->polyphonyLimit(), 32);
    EXPECT_FLOAT_EQ(instance->getInstanceParameter(T8Instance::kMasterVolume), 0.5f); // default
    int length = 0;
    auto* name = static_cast<const char*>(instance->getData(16, &length));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Drums & Bass");
    // The decoded name has 12 characters; the length counts the closing zero as well.
    EXPECT_EQ(length, 13);

    const std::string stored = settingsText();
    auto copy = std::make_unique<RecordingInstance>(nullptr, &info);
    EXPECT_TRUE(copy->setData(nox::fourcc("T8in"), stored.c_str(), static_cast<int>(stored.size())));
    EXPECT_EQ(copy->voiceManager()->polyphonyLimit(), 32);
    EXPECT_STREQ(static_cast<const char*>(copy->getData(16, &length)), "Drums & Bass");

    // Another root or malformed text changes nothing.
    EXPECT_TRUE(setSettings("<Other><MaxPolyphony>1.0</MaxPolyphony></Other>"));
    // The result tells that the item was recognised, not that its text was usable: it is true for
    // both texts, yet the polyphony stays at 32.
    EXPECT_TRUE(setSettings("<<<"));
    EXPECT_EQ(instance->voiceManager()->polyphonyLimit(), 32);
}

TEST_F(InstanceFixture, SettingsKeepTheUsersPolyphonyDuringAnOverload)
{
    PatchVoiceState patchVoices;
    patchVoices.manager = instance->voiceManager();
    T8VoiceUser user;
    user.init(&patchVoices);
    for (int i = 0; i < 40; ++i)
        ASSERT_NE(user.allocateVoice(0, nullptr), nullptr);
    instance->voiceManager()->enforceVoiceLimit(true, false); // the budget sheds a voice
    ASSERT_LT(instance->voiceManager()->effectiveLimit(), 1024);
    // Two numbers are kept apart: the parameter reads the lowered limit, while the stored settings
    // hold the user's 1.0. Saving the lowered one would turn a passing overload into a lasting
    // setting.
    EXPECT_LT(instance->getInstanceParameter(T8Instance::kMaxPolyphony), 1.0f); // the limit in force
    EXPECT_NE(settingsText().find("<MaxPolyphony>1.0000</MaxPolyphony>"), std::string::npos);
    user.freeAllVoices();
}

TEST_F(InstanceFixture, DataItems)
{
    EXPECT_TRUE(instance->setData(17, "Drums", 6));
    int length = 0;
    EXPECT_STREQ(static_cast<const char*>(instance->getData(17, &length)), "Drums");
    EXPECT_EQ(length, 6);
    EXPECT_TRUE(instance->setData(17, "", 1));
    EXPECT_EQ(instance->getData(17, &length), nullptr);
    EXPECT_EQ(length, 0);

    const std::int32_t belowMain[2] = {0, 1};
    EXPECT_TRUE(instance->setData(nox::fourcc("auxo"), belowMain, sizeof belowMain));
    const unsigned char on = 1;
    EXPECT_TRUE(instance->setData(nox::fourcc("auxM"), &on, 1));
    EXPECT_TRUE(instance->streamManager()->auxToMain());
    // The flag is a single byte, so a length of 2 is refused even though the item is known.
    EXPECT_FALSE(instance->setData(nox::fourcc("auxM"), &on, 2));

    EXPECT_FALSE(instance->setData(nox::fourcc("zzzz"), "x", 1));
    EXPECT_EQ(instance->getData(nox::fourcc("zzzz"), &length), nullptr);
    EXPECT_EQ(instance->getData(nox::fourcc("T8ls"), &length), nullptr);
}

TEST(Instance, ZeroSampleRateIsRefused)
{
    platform::ScopedDebugCapture quiet;
    vxStreamInfo info;
    info.sampleRate = 0.0f;
    T8Instance instance(nullptr, &info); // budget set up without dividing by zero
    EXPECT_GT(instance.softBudget(), 0);
    vxStreamInfo bad;
    bad.sampleRate = 0.0f;
    EXPECT_FALSE(instance.prepare(&bad));
    EXPECT_TRUE(quiet.contains("sample rate"));
    vxStreamInfo good;
    EXPECT_TRUE(instance.prepare(&good));
    // A refused prepare() does not spoil the instance: a later one with a usable rate succeeds,
    // and the instance then points to that record.
    EXPECT_EQ(instance.getStreamInfo(), &good);
}

TEST_F(InstanceFixture, ProcessClearsTheHostOutputAndMeasuresTheBlock)
{
    // Host buffers hold what the host asks for; ours hold the maximum block.
    std::vector<float> left(4096, 1.0f), right(4096, 1.0f);
    float* buffers[2] = {left.data(), right.data()};
    unsigned flags = 0;
    instance->startPatch(newPatch());
    instance->process(nullptr, buffers, 128, &flags, 0);
    EXPECT_FLOAT_EQ(left[0], 0.0f);
    EXPECT_FLOAT_EQ(right[127], 0.0f);
    // 128 frames were asked for, so samples 0 to 127 are cleared and sample 128 keeps its 1.0.
    EXPECT_FLOAT_EQ(left[128], 1.0f);
    EXPECT_GE(instance->lastBlockTicks(), 0);
    // A block longer than the buffers is cut, never overrun.
    instance->process(nullptr, buffers, 4096, &flags, 0);
}

// The host may start calling process again while idle is finishing patches
// on its own; the two must never walk and change the list together.
TEST_F(InstanceFixture, IdleAndProcessNeverServiceTheListTogether)
{
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        float* buffers[2] = {left.data(), right.data()};
        unsigned flags = 0;
        int blocks = 0;
        while (!stop.load()) {
            instance->process(nullptr, buffers, 64, &flags, 0);
            if (++blocks % 7 == 0)
                std::this_thread::yield();
        }
    });
    for (int round = 0; round < 300; ++round) {
        T8Patch* patch = newPatch();
        instance->startPatch(patch);
        // Even rounds stop the patch at once and odd ones do not, so both ways off the list meet
        // concurrent blocks.
        instance->stopPatch(patch, round % 2 == 0);
        for (int i = 0; i < 3; ++i)
            instance->idle();
    }
    stop.store(true);
    audio.join();
    // With the audio thread joined, idle() alone has to finish what is left. The bound turns a
    // patch that never leaves into a failed check instead of an endless loop.
    for (int i = 0; i < 400 && runningCount() > 0; ++i)
        instance->idle();
    EXPECT_EQ(runningCount(), 0);
}

// Host MIDI that reaches the audio side while a whole-state load holds the
// engine is kept, and reaches the patches at the first block after the load:
// a note-off sent then still ends its note.
TEST_F(InstanceFixture, HostMidiThatMeetsALoadReachesThePatchesAfterIt)
{
    T8Patch* patch = newPatch();
    instance->startPatch(patch);
    processBlock();
    auto held = [&](int key) { return patch->heldNotes().isHeld(key); };
    const unsigned char on[3] = {0x90, 60, 100};
    const unsigned char off[3] = {0x80, 60, 0};
    const unsigned char otherOn[3] = {0x90, 64, 90};

    // Marks this thread as the audio side for the rest of the test, so the receiveEvent() and
    // process() calls below count as coming from there.
    AudioThreadScope audio;
    EXPECT_TRUE(instance->receiveEvent(on, 0, true));
    EXPECT_TRUE(held(60));

    // A handshake: the loader stores 1 once it holds the engine, and the test stores 2 when the
    // loader may let go.
    std::atomic<int> step{0};
    std::thread loader([&] {
        instance->beginExclusive();
        step.store(1);
        while (step.load() != 2)
            std::this_thread::yield();
        instance->endExclusive();
    });
    while (step.load() != 1)
        std::this_thread::yield();
    EXPECT_TRUE(instance->receiveEvent(off, 0, true));
    EXPECT_TRUE(instance->receiveEvent(otherOn, 0, true));
    // Has to return without waiting for the load. The loader lets go after step becomes 2 further
    // down, so a call that blocked here would hang the test.
    processBlock(); // meets the load
    EXPECT_TRUE(held(60));
    EXPECT_FALSE(held(64));
    step.store(2);
    loader.join();

    // Delivers both kept events: the note-off ends key 60, and the note-on makes key 64 held.
    processBlock();
    EXPECT_FALSE(held(60));
    EXPECT_TRUE(held(64));
}
