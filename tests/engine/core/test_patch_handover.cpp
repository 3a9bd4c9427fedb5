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

class PartListFixture : public PatchFixture
{
protected:
    void SetUp() override
    {
        PatchFixture::SetUp();
        registerModuleType("ProbeHook", createModuleOf<HookPart>, kCategoryAudio);
    }
    void TearDown() override
    {
        HookPart::s_hook = nullptr;
        PatchFixture::TearDown();
        unregisterModuleType("ProbeHook");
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
