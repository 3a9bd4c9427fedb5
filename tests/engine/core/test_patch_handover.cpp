// What the patch hands between the building thread and the audio thread:
// automation-lane switches of assignment chains and part lists replaced
// while blocks run.
#include "PatchTestSupport.h"

#include "engine/core/ThreadRole.h"

#include <atomic>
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
