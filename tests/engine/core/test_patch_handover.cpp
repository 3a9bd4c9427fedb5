// What the patch hands between the building thread and the audio thread:
// automation-lane switches of assignment chains and part lists replaced
// while blocks run.
#include "PatchTestSupport.h"

#include "engine/core/ThreadRole.h"

#include <atomic>
#include <functional>
#include <utility>
#include <thread>

using namespace patchtest;

namespace {

std::string written(T8Patch& patch)
{
    int length = 0;
    const char* text = patch.writeState(&length);
    return text ? std::string(text, static_cast<size_t>(length)) : std::string();
}

int activeCount(const T8Assignment* chain, int* total)
{
    int on = 0;
    *total = 0;
    for (const T8Assignment* a = chain; a; a = a->next) {
        ++*total;
        on += a->isActive() ? 1 : 0;
    }
    return on;
}

const std::string kLanePatch = "<T8Patch><T8Part Type=\"ProbeSynth\">"
                               "<T8Assign Source=\"AutoLane3\" Dest=\"Gain\" Active=\"0\"/>"
                               "<T8Assign Source=\"AutoLane3\" Dest=\"Tone\" Active=\"0\"/>"
                               "</T8Part></T8Patch>";

} // namespace

TEST_F(PatchFixture, LaneSwitchReachesTheChainItsStoredStateAndLaterChains)
{
    ASSERT_TRUE(load(kLanePatch));
    const int lane = T8Patch::kFirstAutoLaneSource + 2;
    int total = 0;
    ASSERT_EQ(activeCount(patch->assignmentsOf(lane), &total), 0);
    ASSERT_EQ(total, 2);
    EXPECT_NE(written(*patch).find("Active=\"0\""), std::string::npos);

    patch->switchAssignments(lane, true);
    EXPECT_EQ(activeCount(patch->assignmentsOf(lane), &total), 2);
    EXPECT_EQ(written(*patch).find("Active=\"0\""), std::string::npos);
    patch->applyAssignments(lane, 1.0f);
    EXPECT_FLOAT_EQ(part<TestInstrument>(0)->getParameter(0), 1.0f);

    // A chain built from copies later (a learn) keeps the lane's switch,
    // also for the assignment it adds.
    T8Assignment settings;
    settings.destinationEntry = nullptr;
    settings.active = 1; // a learn adds its assignment switched on
    settings.dest = T8Patch::kLevel;
    patch->addAssignment(lane, settings);
    patch->switchAssignments(lane, false);
    EXPECT_EQ(activeCount(patch->assignmentsOf(lane), &total), 0);
    EXPECT_EQ(total, 3);
    patch->addAssignment(lane, settings);
    EXPECT_EQ(activeCount(patch->assignmentsOf(lane), &total), 0);
    EXPECT_EQ(total, 4);
    patch->switchAssignments(-1, true); // ignored
    patch->switchAssignments(T8Patch::kSources, true);
}

TEST_F(PatchFixture, LaneSwitchOnTheAudioThreadIsNeverLostToAChainPublishedMeanwhile)
{
    ASSERT_TRUE(load(kLanePatch));
    const int lane = T8Patch::kFirstAutoLaneSource + 2;
    std::atomic<bool> stop{false};
    std::atomic<int> lastSwitch{0};
    std::thread audio([&] {
        AudioThreadScope scope;
        for (int n = 0; n < 400; ++n) {
            run(32);
            const bool on = (n & 1) != 0;
            patch->switchAssignments(lane, on);
            lastSwitch.store(on ? 1 : 2);
        }
        stop.store(true);
    });
    T8Assignment settings;
    settings.dest = T8Patch::kLevel;
    int added = 0;
    while (!stop.load() && added < 200) {
        patch->addAssignment(lane, settings);
        patch->idle();
        ++added;
    }
    audio.join();
    int total = 0;
    const int on = activeCount(patch->assignmentsOf(lane), &total);
    EXPECT_EQ(on, lastSwitch.load() == 1 ? total : 0);
    patch->idle();
}

namespace {

// Runs a hook in the middle of its block, standing in for the building
// thread's edits landing while the audio thread is inside a block.
class HookPart : public vxDSP
{
public:
    HookPart(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info) {}
    void process(void*, float**, int, unsigned*, int) override
    {
        if (auto hook = std::exchange(s_hook, nullptr))
            hook();
    }
    static inline std::function<void()> s_hook;
};

// Counts the calls the audio side makes into it while its prepare runs on
// another thread; `touched` is plain, so the thread sanitizer sees such a
// call too.
class ResetProbe : public vxDSP
{
public:
    ResetProbe(vxDSP_Parent* parent, vxStreamInfo* info) : vxDSP(parent, info) {}
    bool prepare(vxStreamInfo* info) override
    {
        resetting.store(true);
        touched = 0;
        std::this_thread::yield();
        touched = 0;
        resetting.store(false);
        resets.fetch_add(1);
        return vxDSP::prepare(info);
    }
    void process(void*, float** buffers, int frames, unsigned* flags, int offset) override
    {
        meet();
        processed.fetch_add(1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                buffers[c][offset + i] += 1.0f;
        *flags &= ~static_cast<unsigned>(kProcessNoOutput);
    }
    bool handleEvent(const unsigned char*, int, bool) override
    {
        meet();
        return true;
    }
    void transportChanged(int, float) override { meet(); }
    bool setData(int, const void*, int) override
    {
        meet();
        return true;
    }

    std::atomic<bool> resetting{false};
    std::atomic<int> resets{0};
    std::atomic<int> callsDuringReset{0};
    std::atomic<int> processed{0};
    int touched = 0;

private:
    void meet()
    {
        if (resetting.load())
            callsDuringReset.fetch_add(1);
        ++touched;
    }
};

class PartListFixture : public PatchFixture
{
protected:
    void SetUp() override
    {
        PatchFixture::SetUp();
        registerModuleType("ProbeHook", createModuleOf<HookPart>, kCategoryAudio);
        registerModuleType("ProbeReset", createModuleOf<ResetProbe>, kCategoryInstrument);
    }
    void TearDown() override
    {
        HookPart::s_hook = nullptr;
        PatchFixture::TearDown();
        unregisterModuleType("ProbeHook");
        unregisterModuleType("ProbeReset");
    }
    const std::string synth = "<T8Part Type=\"ProbeSynth\"/>";
};

} // namespace

// Two changes before the audio thread takes the first: the list it never
// took shares parts with the one it plays, and lookups may hold it.
TEST_F(PartListFixture, AListNeverTakenLivesUntilTheListPlayedBeforeItGoes)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeHook\"/><T8Part Type=\"ProbeSynth\"/>"
                     "<T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    run(16);
    auto* first = part<TestInstrument>(1);
    auto* second = part<TestInstrument>(2);
    ASSERT_TRUE(first && second);
    HookPart::s_hook = [&] {
        ASSERT_TRUE(patch->replacePart(2, synth.c_str(), 0, true, true));
        ASSERT_TRUE(patch->replacePart(1, synth.c_str(), 0, true, true));
        patch->idle();
    };
    // The block goes on to play both parts it started with.
    run(16);
    EXPECT_EQ(first->processCalls, 2);
    EXPECT_EQ(second->processCalls, 2);
    EXPECT_NE(patch->getPart(1), first);
    EXPECT_NE(patch->getPart(2), second);
    run(16);
    patch->idle();
    EXPECT_EQ(part<TestInstrument>(1)->processCalls, 1);
    EXPECT_EQ(part<TestInstrument>(2)->processCalls, 1);
}

TEST_F(PartListFixture, PlacesStayThroughReplacementsAndGoWithRemoval)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    const int place = patch->placeOf(patch->getPart(1));
    ASSERT_NE(place, 0);
    EXPECT_NE(patch->placeOf(patch->getPart(0)), place);
    EXPECT_EQ(patch->placeOf(patch.get()), 0);

    ASSERT_TRUE(patch->insertPart(0, synth.c_str(), 0, true));
    EXPECT_EQ(patch->partAtPlace(place), patch->getPart(2));
    ASSERT_TRUE(patch->replacePart(2, synth.c_str(), 0, true, true));
    EXPECT_EQ(patch->partAtPlace(place), patch->getPart(2));
    EXPECT_TRUE(patch->setPlaceParameter(place, 0, 0.2f));
    float value = 0.0f;
    EXPECT_TRUE(patch->getPlaceParameter(place, 0, &value));
    EXPECT_FLOAT_EQ(value, 0.2f);
    EXPECT_FLOAT_EQ(patch->getPartParameter(2, 0), 0.2f);
    T8Patch::ResolvedParameter resolved;
    ASSERT_TRUE(patch->resolvePlaceParameter(place, 0, resolved));
    EXPECT_TRUE(patch->stillResolved(resolved));

    ASSERT_TRUE(patch->removePart(2));
    EXPECT_FALSE(patch->stillResolved(resolved));
    EXPECT_EQ(patch->partAtPlace(place), nullptr);
    EXPECT_FALSE(patch->setPlaceParameter(place, 0, 0.7f));
    EXPECT_FALSE(patch->getPlaceParameter(place, 0, &value));
    EXPECT_FALSE(patch->resolvePlaceParameter(place, 0, resolved));
    for (int i = 0; i < patch->getPartCount(); ++i)
        EXPECT_FLOAT_EQ(patch->getPartParameter(i, 0), 0.5f) << i;
    run(16);
    patch->idle();
}

TEST_F(PartListFixture, TwoReplacementsPerBlockWhileTheAudioThreadPlays)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/><T8Part Type=\"ProbeSynth\"/>"
                     "<T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    run(16);
    std::atomic<int> blocks{0};
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        AudioThreadScope scope;
        while (!stop.load()) {
            run(32);
            // Lookups of the audio thread walk the newest list, taken or not.
            patch->setPartParameter(1, 0, 0.25f);
            blocks.fetch_add(1);
        }
    });
    for (int n = 0; n < 150; ++n) {
        const int seen = blocks.load();
        ASSERT_TRUE(patch->replacePart(n % 3, synth.c_str(), 0, true, true));
        ASSERT_TRUE(patch->replacePart((n + 1) % 3, synth.c_str(), 0, true, true));
        patch->idle();
        while (blocks.load() == seen)
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    run(16);
    patch->idle();
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(part<TestInstrument>(i)->processCalls, 0) << i;
}


// A part that fell silent is reset by idle while the audio thread goes on
// playing the patch, sending it MIDI, transport and the patch's settings:
// no call reaches the part while it is reset, and it plays again after.
TEST_F(PartListFixture, ASilentPartIsResetOnIdleWithNoCallFromTheAudioThreadMeanwhile)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeReset\"/><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    auto* probe = part<ResetProbe>(0);
    ASSERT_NE(probe, nullptr);
    run(64);
    const int resetsBefore = probe->resets.load();
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        AudioThreadScope scope;
        for (int b = 0; !stop.load(); ++b) {
            // Muted for a while and back: the fade falls within a few blocks.
            if (b % 24 == 0)
                patch->setPartParameter(0, nox::fourcc("mute"), (b / 24) % 2 ? 0.0f : 1.0f);
            const unsigned char note[3] = {0x90, static_cast<unsigned char>(40 + b % 12), 100};
            patch->handleEvent(note, 0, true);
            patch->transportChanged(4, 0.0f);
            patch->setParameter(T8Patch::kLevel, (b % 2) ? 0.5f : 0.6f);
            run(256);
            blocks.fetch_add(1);
        }
    });
    for (int n = 0; n < 20000 && probe->resets.load() - resetsBefore < 20; ++n) {
        const int seen = blocks.load();
        patch->idle();
        while (blocks.load() == seen)
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    EXPECT_GE(probe->resets.load() - resetsBefore, 20);
    EXPECT_EQ(probe->callsDuringReset.load(), 0);

    // Unmuted, it comes back once the reset has gone round.
    patch->setPartParameter(0, nox::fourcc("mute"), 0.0f);
    for (int n = 0; n < 4; ++n) {
        run(256);
        patch->idle();
    }
    const int processed = probe->processed.load();
    run(256);
    EXPECT_GT(probe->processed.load(), processed);
}

// The records getParameterInfo rewrites (a smart knob shown as what it
// drives, an LFO rate as a note value while synced, a depth in semitones
// while aimed at pitch) are asked for and drawn on one thread while the
// audio thread applies the parameters they follow; once it stops, each
// record shows what the last values chose.
TEST_F(PatchFixture, RewrittenRecordsFollowValuesTheAudioThreadApplies)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/>"
                     "<T8Assign Source=\"Edit1\" Dest=\"Level\"/></T8Patch>"));
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        AudioThreadScope scope;
        for (int b = 0; !stop.load(); ++b) {
            patch->setParameter(T8Patch::kMod1Sync, (b % 2) ? 1.0f : 0.0f);
            patch->setParameter(T8Patch::kMod1Dest, (b % 3) ? 0.2f : 0.4f);
            patch->setParameter(T8Patch::kEdit1, static_cast<float>(b % 10) / 10.0f);
            patch->setParameter(T8Patch::kEdit1Display, (b % 4) ? 0.0f : 1.0f);
            run(64);
            blocks.fetch_add(1);
        }
    });
    char text[vxParameterType::kTextSize] = {};
    for (int n = 0; n < 400 || blocks.load() < 100; ++n) {
        for (int index : {int(T8Patch::kEdit1), int(T8Patch::kMod1Rate), int(T8Patch::kMod1Depth)}) {
            const vxParameterInfo* record = patch->getParameterInfo(index);
            ASSERT_NE(record, nullptr);
            ASSERT_NE(record->type, nullptr);
            record->type->getValueText(text, patch->getParameter(index));
        }
    }
    stop.store(true);
    audio.join();

    patch->setParameter(T8Patch::kMod1Sync, 1.0f);
    patch->setParameter(T8Patch::kMod1Dest, 0.2f); // Pitch
    patch->setParameter(T8Patch::kEdit1Display, 0.0f);
    const vxParameterType* rate = patch->getParameterInfo(T8Patch::kMod1Rate)->type;
    ASSERT_NE(rate, nullptr);
    EXPECT_GT(rate->getStepCount(), 0) << "a synced rate is a note value";
    patch->setParameter(T8Patch::kMod1Sync, 0.0f);
    EXPECT_EQ(patch->getParameterInfo(T8Patch::kMod1Rate)->type->getStepCount(), 0);
    EXPECT_NE(patch->getParameterInfo(T8Patch::kMod1Depth)->type,
              patch->getParameterInfo(T8Patch::kMod2Depth)->type)
        << "the depth of an LFO aimed at pitch reads in semitones";
    // The knob reads as the level it drives.
    patch->setParameter(T8Patch::kLevel, 0.7072f);
    patch->getParameterInfo(T8Patch::kEdit1)->type->getValueText(text, 0.0f);
    char level[vxParameterType::kTextSize] = {};
    patch->getParameterInfo(T8Patch::kLevel)->type->getValueText(level, patch->getParameter(T8Patch::kLevel));
    EXPECT_STREQ(text, level);
}
