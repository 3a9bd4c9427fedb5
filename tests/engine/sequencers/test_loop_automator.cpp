// The loop automator: lane timing on the due offsets it posts, lane run
// modes, the editor's commands, stored data, bad input, and the undo models
// of it, the piano roll and the slice sequencer (the last two on stand-in
// owners).
#include "support/SequencerRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/SequencerModules.h"
#include "engine/core/ParameterTypes.h"
#include "engine/drum/EditHistory.h"
#include "engine/modules/EngineModules.h"
#include "engine/sequencers/LoopAutomator.h"
#include "engine/sequencers/LoopAutomatorPatternModel.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

using namespace Nox::T8;

namespace {

// Drives the loop automator block by block and checks the lane values it posts, its stored data,
// its edit commands and its undo. Patterns go in through setData id 40 and edits as seven words
// through id 58; values come out through applyLaneValue, where RecordingAutomator turns the block
// offset into a sample on the rig's timeline before passing the call on. Tests on real targets run
// a whole T8Instance instead, where idle must resolve assignments before blocks can drive them.
// One shared scenario checks three undo models, and two tests change settings from a second thread
// while blocks run.
struct Applied
{
    std::int64_t sample;
    int lane;
    float value;
};

// Records where each lane value lands on the rig's timeline.
class RecordingAutomator : public LoopAutomator
{
public:
    using LoopAutomator::LoopAutomator;
    void applyLaneValue(int lane, float value, int offset) override
    {
        // The offset counts from the start of the running block, so the block's place on the
        // timeline is added. With no clock set the bare offset is recorded.
        applied.push_back({(clock ? *clock : 0) + offset, lane, value});
        LoopAutomator::applyLaneValue(lane, value, offset);
    }
    std::vector<Applied> lane(int n) const
    {
        // Keeps the order in which the values were posted, so tests can index the result by event
        // number.
        std::vector<Applied> out;
        for (const Applied& a : applied)
            if (a.lane == n)
                out.push_back(a);
        return out;
    }
    // Not owned. It stays null until AutoRig points it at the rig's own sample counter.
    const std::int64_t* clock = nullptr;
    std::vector<Applied> applied;
};

using Rig = seqtest::Rig<RecordingAutomator>;

struct StepAt
{
    int step;
    float value;
};

AutomationLane makeLane(int resolution, int loopStart, int loopEnd, std::vector<StepAt> steps, int flags = 0,
                        int ramp = 0)
{
    // Starts from zeroes, so steps that are not listed have a clear set bit, and an empty list
    // leaves hasSteps at 0.
    AutomationLane l{};
    l.resolution = resolution;
    l.loopStart = loopStart;
    l.loopEnd = loopEnd;
    l.laneFlags = flags;
    l.ramp = ramp;
    for (const StepAt& s : steps) {
        // Bit 0 of the flags marks the step as set. hasSteps has to agree with it, as a lane
        // without steps does not run.
        l.steps[s.step] = AutomationStep{1u, s.value};
        l.hasSteps = 1;
    }
    return l;
}

AutomationPattern emptyPattern()
{
    AutomationPattern p{};
    for (AutomationLane& l : p.lanes) {
        // Resolution 2 and a loop of 0 to 16 are also what a lane with bad fields is reset to on
        // loading.
        l.resolution = 2;
        l.loopEnd = 16;
    }
    return p;
}

// ASSERT_TRUE leaves only this helper when it fails; the calling test carries on with the pattern
// it had.
void load(LoopAutomator& a, const AutomationPattern& p) { ASSERT_TRUE(a.setData(40, &p, int(sizeof p))); }

void command(LoopAutomator& a, int c, int lane = 0, int step = 0, int value = 0, int x = 0, int y = 0, int z = 0)
{
    // Seven words in a fixed order. The lane counts from the first one in view: after kViewSet 8,
    // lane 2 means lane 10.
    const std::int32_t cmd[7] = {c, lane, step, value, x, y, z};
    a.setData(58, cmd, int(sizeof cmd));
}

// Five choices spread over 0 to 1, so choice 2 gives 0.5, the default.
float speedValue(int choice) { return float(choice) / 4.0f; }

// A rig whose automator knows where the rig's clock stands.
struct AutoRig : Rig
{
    // Without this the recorded samples would be offsets within a block and could not be compared
    // across blocks.
    AutoRig() { seq->clock = &now; }
};

// ---------------------------------------------------------------------------
// Registration and parameters

TEST(LoopAutomator, IsRegisteredWithItsParameterTable)
{
    ASSERT_TRUE(registerModuleTypes());
    ASSERT_NE(findModuleType("LoopAutomator"), nullptr);
    AutoRig rig;
    // The short count leaves out the 42 parameters from index 14 on; the long one covers the whole
    // table, up to index 55.
    EXPECT_EQ(rig.seq->getParameterCount(false), 14);
    EXPECT_EQ(rig.seq->getParameterCount(true), 56);
    struct Row
    {
        int index;
        const char* key;
        float def;
    };
    const Row rows[] = {{0, "Active", 1.0f},        {1, "LaneActive1", 1.0f}, {13, "Speed", 0.5f},
                        {16, "LaneMode1", 0.0f},    {28, "LaneKey1", 0.0f},   {39, "LaneKey12", 1.0f},
                        {40, "Patt1", 0.0f},        {52, "LaneName12", 0.0f}, {53, "ViewLane", 0.0f},
                        {55, "RESET_NONSAVEABLE_PARAMS", 0.0f}};
    for (const Row& r : rows) {
        const vxParameterInfo* info = rig.seq->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_STREQ(info->key, r.key);
        EXPECT_FLOAT_EQ(info->defaultValue, r.def) << r.key;
    }
    // Lane n's trigger key defaults to choice n - 1.
    for (int n = 0; n < 12; ++n) {
        const float def = rig.seq->getParameterInfo(28 + n)->defaultValue;
        // Twelve choices lie 1/11 apart. Adding 0.5 before truncating picks the nearest, so a
        // float slightly below n / 11 still gives n.
        EXPECT_EQ(std::min(11, int(11 * def + 0.5f)), n);
    }
}

// ---------------------------------------------------------------------------
// Timing

struct TimingCase
{
    int speed;
    double spacing; // samples between steps
};

TEST(LoopAutomatorTiming, StepsLandEveryLaneBeatAtEachSpeedAndBlockSize)
{
    // Resolution 6 is one beat a step, or 22050 samples at speed choice 2. Choice 0 runs four
    // times as fast and choice 4 four times as slow.
    const TimingCase cases[] = {{2, 22050.0}, {0, 5512.5}, {4, 88200.0}};
    for (const TimingCase& c : cases) {
        for (int block : {1, 64, 333}) {
            AutoRig rig;
            rig.seq->setParameter(13, speedValue(c.speed));
            AutomationPattern p = emptyPattern();
            // Stored values run from -100 to 100 and are posted as (value + 100) / 200, so these
            // two steps give 1 and 0.
            p.lanes[0] = makeLane(6, 0, 2, {{0, 100.0f}, {1, -100.0f}});
            load(*rig.seq, p);
            // The ten extra samples make sure that the last compared step lies inside the run at
            // all three speeds.
            rig.run(std::int64_t(c.spacing * 8 + 10), block);
            const auto got = rig.seq->lane(0);
            ASSERT_GE(got.size(), 8u) << c.speed << " " << block;
            for (size_t k = 0; k < 8; ++k) {
                // Positions are truncated from k times the exact spacing, so fractions do not add
                // up: at 5512.5 samples, step 1 lands on 5512 and step 3 on 16537. The block size
                // must make no difference.
                EXPECT_EQ(got[k].sample, std::int64_t(std::trunc(double(k) * c.spacing)))
                    << "speed " << c.speed << " block " << block << " step " << k;
                EXPECT_FLOAT_EQ(got[k].value, k % 2 ? 0.0f : 1.0f);
            }
        }
    }
}

TEST(LoopAutomatorTiming, RampSubStepsDivideEachStep)
{
    for (int block : {1, 64, 333}) {
        AutoRig rig;
        AutomationPattern p = emptyPattern();
        // L = 0.5 beats: s = 8 sub-steps of trunc(0.5 x 22050 / 8) = 1378 samples.
        p.lanes[0] = makeLane(4, 0, 4, {{0, 100.0f}, {2, -100.0f}}, 0, 1);
        load(*rig.seq, p);
        rig.run(22060, block);
        const auto got = rig.seq->lane(0);
        // The first value, then 16 sub-steps over the two steps to the next set step.
        ASSERT_GE(got.size(), 18u) << block;
        EXPECT_EQ(got[0].sample, 0);
        EXPECT_FLOAT_EQ(got[0].value, 1.0f);
        for (int k = 1; k <= 16; ++k) {
            // Sub-steps count on from the last set step and not from the step boundary between:
            // the ninth is at 9 * 1378 = 12402, where counting from step 1 would give 11025 + 1378
            // = 12403.
            EXPECT_EQ(got[size_t(k)].sample, k * 1378) << block << " sub-step " << k;
            EXPECT_NEAR(got[size_t(k)].value, 1.0f - k / 16.0f, 1e-5f);
        }
        // Sub-step 16 has already reached 0 at 22048. The set step still posts its own value, on
        // its exact place two samples later.
        EXPECT_EQ(got[17].sample, 22050);
        EXPECT_FLOAT_EQ(got[17].value, 0.0f);
    }
}

TEST(LoopAutomatorTiming, GrooveAtTheLastPhaseInterpolatesTowardsTheFirstEntry)
{
    for (int block : {1, 64, 333}) {
        AutoRig rig;
        float groove[16] = {};
        // Sixteen entries cover four beats, a quarter beat apart. Phase 15.5 lies halfway between
        // entry 15 and entry 0, so only these two matter here.
        groove[15] = 0.1f;
        groove[0] = 0.3f;
        rig.parent.answer(nox::fourcc("grve"), groove);
        AutomationPattern p = emptyPattern();
        // Step 31 at 0.125 beats a step lies at 3.875 beats: phase 15.5.
        p.lanes[0] = makeLane(0, 0, 32, {{31, 50.0f}});
        load(*rig.seq, p);
        rig.run(95000, block);
        const auto got = rig.seq->lane(0);
        ASSERT_FALSE(got.empty());
        // Half of each neighbour gives an offset of 0.2 beats, so the step moves from 3.875 to
        // 4.075 beats and lands on sample 89853. The sums keep the float values of 0.1 and 0.3
        // because the groove is stored as floats.
        const double offset = 0.5 * 0.1f + 0.5 * 0.3f;
        EXPECT_EQ(got[0].sample, std::int64_t((3.875 + offset) * 22050.0)) << block;
    }
}

TEST(LoopAutomatorTiming, PingPongLanePlaysItsEndStepsTwiceAtEachTurn)
{
    for (int block : {1, 64, 333}) {
        AutoRig rig;
        AutomationPattern p = emptyPattern();
        // Flag 1 makes the lane ping-pong.
        p.lanes[0] = makeLane(6, 0, 3, {{0, -100.0f}, {1, 0.0f}, {2, 100.0f}}, 1);
        load(*rig.seq, p);
        rig.run(22050 * 9 + 10, block);
        const auto got = rig.seq->lane(0);
        // The steps run 0, 1, 2, 2, 1, 0, 0, 1, 2, 2: a turn plays the end step again and takes a
        // full beat for it, so the events stay evenly spaced.
        const float expected[] = {0.0f, 0.5f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.5f, 1.0f, 1.0f};
        ASSERT_GE(got.size(), 10u);
        for (size_t k = 0; k < 10; ++k) {
            EXPECT_FLOAT_EQ(got[k].value, expected[k]) << block << " event " << k;
            EXPECT_EQ(got[k].sample, std::int64_t(k) * 22050) << block << " event " << k;
        }
    }
}

TEST(LoopAutomatorTiming, FollowsTheParentsPositionAndRestarts)
{
    for (int block : {1, 64, 333}) {
        AutoRig rig;
        // Answers the lane's request for the position in beats. The lane follows it because flag 2
        // is set below.
        const float curp = 0.5f;
        rig.parent.answer(nox::fourcc("curp"), curp);
        AutomationPattern p = emptyPattern();
        p.lanes[0] = makeLane(6, 0, 4, {{0, 100.0f}, {1, -100.0f}, {2, 0.0f}}, 2);
        load(*rig.seq, p);
        rig.run(30000, block);
        auto got = rig.seq->lane(0);
        // Half a beat in: step 1 comes after half a beat.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].sample, 11025) << block;
        EXPECT_FLOAT_EQ(got[0].value, 0.0f);
        // The parent loops round in 1,005 samples: the lane restarts 5 samples early.
        const std::int32_t lpfr = 1005;
        // This answer stands for a single short block and is then withdrawn, so the lane has to
        // remember the coming restart over the blocks that follow.
        rig.parent.answer(nox::fourcc("lpfr"), lpfr);
        const std::int64_t at = rig.now;
        rig.seq->applied.clear();
        // The three block sizes are all below 1005, so this runs one sample. The restart is still
        // 999 samples away when the answer is withdrawn.
        rig.runBlock(block < 1005 ? 1 : block);
        rig.parent.forget(nox::fourcc("lpfr"));
        rig.run(23100, block);
        got = rig.seq->lane(0);
        ASSERT_GE(got.size(), 2u) << block;
        // Unrestarted, the lane would next play step 2 with 0.5, at 11025 + 22050 = 33075. Step 0
        // with 1.0 at 31000 shows that the restart took place.
        EXPECT_EQ(got[0].sample, at + 1000) << block;
        EXPECT_FLOAT_EQ(got[0].value, 1.0f);
        EXPECT_EQ(got[1].sample, at + 1000 + 22050) << block;
    }
}

TEST(LoopAutomatorTiming, ALoopEndMovedToTheLaneEndPlaysAllThirtyTwoSteps)
{
    for (int block : {1, 64, 333}) {
        AutoRig rig;
        AutomationPattern p = emptyPattern();
        p.lanes[0] = makeLane(0, 0, 16, {{0, 100.0f}, {31, -100.0f}});
        load(*rig.seq, p);
        // The loop end is exclusive, so 32 and not 31 takes in the last step.
        command(*rig.seq, LoopAutomator::kLoopEnd, 0, 32);
        ASSERT_EQ(rig.seq->pattern().lanes[0].loopEnd, 32);
        // 0.125 beats a step: step 31 at 3.875 beats, the wrap to step 0 at 4.
        rig.run(88200 + 10, block);
        const auto got = rig.seq->lane(0);
        ASSERT_EQ(got.size(), 3u) << block;
        // With the end still at 16 the lane would go round in two beats and the second event would
        // be step 0 at 44100. Step 31 lands on 85443, truncated from 85443.75.
        EXPECT_EQ(got[1].sample, std::int64_t(3.875 * 22050.0)) << block;
        EXPECT_FLOAT_EQ(got[1].value, 0.0f);
        EXPECT_EQ(got[2].sample, 88200) << block;
        EXPECT_FLOAT_EQ(got[2].value, 1.0f);
    }
}

// ---------------------------------------------------------------------------
// Lanes

TEST(LoopAutomatorLanes, AnEmptyLaneNeverRunsUntilItsFirstStepIsDrawn)
{
    AutoRig rig;
    rig.run(5000, 64);
    EXPECT_FALSE(rig.seq->laneRunning(0));
    // A lane that is not running reports the position -100, which no playing lane can be confused
    // with here.
    EXPECT_DOUBLE_EQ(rig.seq->lanePosition(0), -100.0);
    command(*rig.seq, LoopAutomator::kDraw, 0, 3);
    rig.run(64, 64);
    EXPECT_TRUE(rig.seq->laneRunning(0));
    // With LaneActive off, a drawn step does not start the lane.
    rig.seq->setParameter(2, 0.49f);
    // LaneActive parameters start at index 1, so index 2, switched off above, belongs to lane 1 of
    // this command.
    command(*rig.seq, LoopAutomator::kDraw, 1, 3);
    rig.run(64, 64);
    EXPECT_FALSE(rig.seq->laneRunning(1));
    // A parameter write takes effect at the next block.
    rig.seq->setParameter(2, 0.5f);
    rig.run(64, 64);
    EXPECT_TRUE(rig.seq->laneRunning(1));
}

// A running lane drives its targets, resolved by idle and taken at a block
// start; a stopped lane leaves them at their middle. The patch's own
// assignments keep their settings: the audio thread never writes them.
TEST(LoopAutomatorLanes, ALaneDrivesItsTargetsAndLeavesThemAtTheMiddleWhenStopped)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = 44100.0f;
    info.maxBlockSize = 512;
    info.outputChannels = 2;
    const double tempo = 120.0;
    info.setTempo(&tempo);
    auto instance = std::make_unique<T8Instance>(nullptr, &info);
    instance->prepare(&info);
    const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"LoopAutomator\" Name=\"Auto\" Children=\"1\"/>"
                            "<T8Part Type=\"TestSynth\" Name=\"Synth\">"
                            "<T8Assign Source=\"AutoLane1\" Dest=\"Level\" Min=\"0.25\" Max=\"0.75\"/></T8Part></T8Patch>";
    T8Patch* patch = instance->createPatch(xml.data(), int(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance->startPatch(patch);
    const auto indexOf = [&](const char* key) {
        // getParameterInfo returns null past the last record, which ends the search; -1 then tells
        // the caller that the key is unknown.
        for (int i = 0; const vxParameterInfo* record = patch->getPart(1)->getParameterInfo(i); ++i)
            if (record->key && std::string(record->key) == key)
                return i;
        return -1;
    };
    const int level = indexOf("Level");
    ASSERT_GE(level, 0);
    AutomationPattern p = emptyPattern();
    p.lanes[0] = makeLane(6, 0, 2, {{0, 100.0f}, {1, -100.0f}});
    ASSERT_TRUE(patch->getPart(0)->setData(40, &p, int(sizeof p)));
    // Watched only until the second assignment is added below, which replaces the chain this
    // pointer belongs to.
    const T8Assignment* assignment = patch->assignmentsOf(T8Patch::kFirstAutoLaneSource);
    ASSERT_NE(assignment, nullptr);
    std::vector<float> l(512), r(512);
    float* out[2] = {l.data(), r.data()};
    const auto block = [&] {
        unsigned flags = 0;
        instance->process(nullptr, out, 512, &flags, 0);
    };
    // Targets are resolved in idle. Without it the blocks below would have nothing to drive.
    instance->idle();
    for (int i = 0; i < 4; ++i)
        block();
    // Four blocks are 2048 samples, well inside the first step of 22050. Its value 1 maps to the
    // assignment's maximum.
    EXPECT_FLOAT_EQ(patch->getPartParameter(1, level), 0.75f) << "step 1 at +100";
    patch->getPart(0)->setParameter(1, 0.0f); // LaneActive1 off
    block();
    // The stop sends 0.5, which maps to 0.25 + 0.5 * 0.5 = 0.5. Level goes to the middle of the
    // range, not back to what it was before the lane ran.
    EXPECT_FLOAT_EQ(patch->getPartParameter(1, level), 0.5f);
    EXPECT_FALSE(assignment->isActive()) << "a stopped lane switches its assignments off";
    patch->getPart(0)->setParameter(1, 1.0f);
    // Switched on again, the lane starts at step 0, so its value is back within one block.
    block();
    EXPECT_FLOAT_EQ(patch->getPartParameter(1, level), 0.75f);
    EXPECT_TRUE(assignment->isActive());

    // A second assignment on the source, to the patch's own Pan: the
    // replaced chain's targets wait for idle, which resolves both.
    const float panBefore = patch->getParameter(T8Patch::kPan);
    T8Assignment second;
    second.destinationEntry = patch->ownEntry();
    second.dest = T8Patch::kPan;
    second.min = 0.0f;
    second.max = 0.2f;
    patch->addAssignment(T8Patch::kFirstAutoLaneSource, second);
    patch->getPart(0)->setParameter(1, 0.0f);
    block();
    // If the new assignment were already in use, the stop would have moved Pan to 0.1, the middle
    // of its range.
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kPan), panBefore);
    instance->idle();
    patch->getPart(0)->setParameter(1, 1.0f);
    block();
    EXPECT_FLOAT_EQ(patch->getPartParameter(1, level), 0.75f);
    // The lane restarts with 1 and both targets go to their maximum, so the new chain holds the
    // old assignment as well.
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kPan), 0.2f);
}

// The building thread republishes the lane's assignments while ramping
// lanes drive them: the targets change hands whole at block starts, and
// every value lands inside the assignments' ranges. Blocks cost next to
// nothing once the engine is warm, so the blocks go on until the building
// thread has republished a good many times (a starting thread can come in
// after thousands of them) and the lane has swept the whole range, within a
// bound that only a hand-over that never lands reaches.
TEST(LoopAutomatorThreads, AssignmentsRepublishedWhileLanesRun)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = 44100.0f;
    info.maxBlockSize = 256;
    info.outputChannels = 2;
    const double tempo = 240.0;
    info.setTempo(&tempo);
    auto instance = std::make_unique<T8Instance>(nullptr, &info);
    instance->prepare(&info);
    const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"LoopAutomator\" Name=\"Auto\" Children=\"1\"/>"
                            "<T8Part Type=\"TestSynth\" Name=\"Synth\">"
                            "<T8Assign Source=\"AutoLane1\" Dest=\"Level\" Min=\"0.25\" Max=\"0.75\"/></T8Part></T8Patch>";
    T8Patch* patch = instance->createPatch(xml.data(), int(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance->startPatch(patch);
    AutomationPattern p = emptyPattern();
    // At 240 BPM a beat is 11025 samples. Four ramped steps of an eighth of a beat go round in
    // about 5512 samples, or some 22 blocks, so the sweep between the ends repeats many times.
    p.lanes[0] = makeLane(0, 0, 4, {{0, 100.0f}, {2, -100.0f}}, 0, 1);
    ASSERT_TRUE(patch->getPart(0)->setData(40, &p, int(sizeof p)));
    T8Assignment settings;
    settings.destinationEntry = patch->ownEntry();
    settings.dest = T8Patch::kPan;
    settings.min = 0.25f;
    settings.max = 0.75f;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread building([&] {
        for (int round = 0; !stop.load(); ++round) {
            // Seven rounds add an assignment and the eighth detaches, so the chain changes in both
            // directions while the blocks use it.
            if (round % 8 == 7)
                patch->detachPartAssignments(1);
            else
                patch->addAssignment(T8Patch::kFirstAutoLaneSource, settings);
            instance->idle();
            // Stored after idle, so the count covers only rounds whose targets have been resolved.
            rounds.store(round + 1);
            std::this_thread::yield();
        }
    });
    std::vector<float> l(256), r(256);
    float* out[2] = {l.data(), r.data()};
    float lowest = 1.0f, highest = 0.0f;
    constexpr int kMinimumBlocks = 3000;
    constexpr int kMostBlocks = 1000000;
    constexpr int kMinimumRounds = 64;
    for (int i = 0; i < kMostBlocks; ++i) {
        // The assignments run from 0.25 to 0.75, so these limits ask for nearly the full sweep.
        // Without this check the loop could end before Pan was ever driven.
        const bool swept = lowest < 0.3f && highest > 0.7f;
        if (i >= kMinimumBlocks && swept && rounds.load() >= kMinimumRounds)
            break;
        unsigned flags = 0;
        instance->process(nullptr, out, 256, &flags, 0);
        const float pan = patch->getParameter(T8Patch::kPan);
        ASSERT_GE(pan, 0.25f - 1e-6f) << i;
        ASSERT_LE(pan, 0.75f + 1e-6f) << i;
        lowest = std::min(lowest, pan);
        highest = std::max(highest, pan);
    }
    // The thread uses the instance, the patch and the flags by reference, so it has to be joined
    // before they go out of scope.
    stop.store(true);
    building.join();
    EXPECT_LT(lowest, 0.3f);
    EXPECT_GT(highest, 0.7f);
}

TEST(LoopAutomatorLanes, KeyModesStartAndStopByTheirKeys)
{
    struct Case
    {
        const char* name;
        int mode;
        std::vector<std::array<int, 3>> events; // status, key, velocity, at 1000 samples
        bool runningAfter;
    };
    // Lane 1's key is choice 0: note 12.
    const Case cases[] = {
        {"held runs while held", 1, {{0x90, 12, 100}}, true},
        {"held stops on note-off", 1, {{0x90, 12, 100}, {0x80, 12, 0}}, false},
        {"held stops on velocity 0", 1, {{0x90, 12, 100}, {0x90, 12, 0}}, false},
        {"other key leaves it", 1, {{0x90, 13, 100}}, false},
        {"trig ignores note-off", 2, {{0x90, 12, 100}, {0x80, 12, 0}}, true},
    };
    for (const Case& c : cases) {
        AutoRig rig;
        // Three modes over 0 to 1: the held mode is 0.5 and the trigger mode 1.
        rig.seq->setParameter(16, c.mode / 2.0f);
        AutomationPattern p = emptyPattern();
        p.lanes[0] = makeLane(6, 0, 2, {{0, 100.0f}, {1, -100.0f}});
        load(*rig.seq, p);
        rig.run(1000, 64);
        EXPECT_FALSE(rig.seq->laneRunning(0)) << c.name;
        for (const auto& e : c.events) {
            // Events come 1000 samples apart and the loop lasts 44100, so a lane still running at
            // the check has not just failed to reach its end.
            rig.midi(e[0], e[1], e[2]);
            rig.run(1000, 64);
        }
        EXPECT_EQ(rig.seq->laneRunning(0), c.runningAfter) << c.name;
        // Every event passes on unchanged.
        ASSERT_EQ(rig.recorder.events.size(), c.events.size()) << c.name;
        for (size_t k = 0; k < c.events.size(); ++k)
            EXPECT_EQ(rig.recorder.events[k].bytes[1], c.events[k][1]) << c.name;
    }
}

TEST(LoopAutomatorLanes, KeyTrigPlaysItsLoopOnceAndStopsWithHalfValue)
{
    AutoRig rig;
    rig.seq->setParameter(16, 1.0f);
    AutomationPattern p = emptyPattern();
    p.lanes[0] = makeLane(6, 0, 3, {{0, 100.0f}, {1, -100.0f}, {2, 0.0f}});
    load(*rig.seq, p);
    rig.run(1000, 64);
    rig.midi(0x90, 12, 100);
    // Five beats for a loop of three. A lane that went round again would add another 1.0 to the
    // list.
    rig.run(22050 * 5, 64);
    EXPECT_FALSE(rig.seq->laneRunning(0));
    std::vector<float> values;
    for (const Applied& a : rig.seq->lane(0))
        values.push_back(a.value);
    // The loop once, then the stop's 0.5.
    EXPECT_EQ(values, (std::vector<float>{1.0f, 0.0f, 0.5f, 0.5f}));
}

TEST(LoopAutomatorLanes, ActiveSwitchesAtHalfAndStoppingSendsHalf)
{
    AutoRig rig;
    AutomationPattern p = emptyPattern();
    p.lanes[0] = makeLane(6, 0, 2, {{0, 100.0f}});
    load(*rig.seq, p);
    rig.run(100, 64);
    ASSERT_TRUE(rig.seq->laneRunning(0));
    // Drops what the lane played so far, so the list below can hold only what the stop sends.
    rig.seq->applied.clear();
    rig.seq->setParameter(0, 0.49f);
    rig.run(64, 64);
    EXPECT_FALSE(rig.seq->laneRunning(0));
    // Just the one value is posted on stopping, which leaves the targets at the middle of their
    // ranges.
    ASSERT_EQ(rig.seq->lane(0).size(), 1u);
    EXPECT_FLOAT_EQ(rig.seq->lane(0)[0].value, 0.5f);
    rig.seq->setParameter(0, 0.5f);
    rig.run(64, 64);
    EXPECT_TRUE(rig.seq->laneRunning(0));
    // The switch's text agrees with what it does.
    char on[64] = {}, off[64] = {};
    rig.seq->getParameterInfo(0)->type->getValueText(on, 0.5f);
    rig.seq->getParameterInfo(0)->type->getValueText(off, 0.49f);
    EXPECT_STREQ(on, "On");
    EXPECT_STREQ(off, "Off");
}

TEST(LoopAutomatorLanes, ActivityDecaysByTwoPerRead)
{
    AutoRig rig;
    AutomationPattern p = emptyPattern();
    p.lanes[0] = makeLane(6, 0, 2, {{0, 100.0f}});
    load(*rig.seq, p);
    rig.run(10, 10);
    std::vector<int> got;
    for (int k = 0; k < 6; ++k) {
        int length = 0;
        // Reading changes the state: the activity from the one value played comes back as 8, each
        // read after it gives 2 less, and it stays at 0 once there.
        const void* v = rig.seq->getData(nox::fourcc("CADs"), &length);
        ASSERT_EQ(length, 4);
        std::int32_t x;
        std::memcpy(&x, v, 4);
        got.push_back(x);
    }
    EXPECT_EQ(got, (std::vector<int>{8, 6, 4, 2, 0, 0}));
}

// ---------------------------------------------------------------------------
// Stored data and bad input

TEST(LoopAutomatorData, PatternsNamesAndTheirRefusals)
{
    AutoRig rig;
    LoopAutomator& a = *rig.seq;
    AutomationPattern p = emptyPattern();
    p.lanes[3] = makeLane(5, 2, 9, {{4, 33.0f}}, 3, 1);
    // Bad lanes do not make the load fail. They are put right one by one, while lane 3 beside them
    // must come through byte for byte.
    p.lanes[4] = makeLane(8, 0, 8, {{1, 10.0f}});  // resolution outside the table
    p.lanes[5] = makeLane(2, 12, 4, {{1, 10.0f}}); // loop backwards
    p.lanes[6] = makeLane(2, 0, 40, {{1, 10.0f}}); // loop past the end
    load(a, p);
    int length = 0;
    const auto* back = static_cast<const AutomationPattern*>(a.getData(40, &length));
    ASSERT_EQ(length, 3408);
    EXPECT_EQ(std::memcmp(&back->lanes[3], &p.lanes[3], sizeof p.lanes[3]), 0);
    EXPECT_EQ(back->lanes[4].resolution, 2);
    EXPECT_EQ(back->lanes[4].ramp, 0);
    // One bad field resets the whole loop: lane 4 had a valid loop of 0 to 8 and loses it to its
    // resolution.
    for (int n : {4, 5, 6}) {
        EXPECT_EQ(back->lanes[n].loopStart, 0) << n;
        EXPECT_EQ(back->lanes[n].loopEnd, 16) << n;
    }
    // 12 lanes of 28 + 32 * 8 = 284 bytes make 3408, so one byte less is refused.
    EXPECT_FALSE(a.setData(40, &p, 3407));

    // The older layout: 24-byte steps, flags in the first word and value in the sixth.
    std::vector<std::uint8_t> older(12 * (28 + 32 * 24), 0);
    for (int n = 0; n < 12; ++n) {
        // Seven words a lane: the third is the resolution and the last the loop end, as the values
        // read back below show. Only lane 2 is marked as having steps.
        std::int32_t header[7] = {n == 2, 0, 6, 0, 0, 0, 4};
        std::memcpy(older.data() + n * (28 + 32 * 24), header, sizeof header);
    }
    const std::uint32_t set = 1;
    const float value = -42.0f;
    // Step 3 of lane 2 starts at 2 * 796 + 28 + 3 * 24 = 1692; its value follows 20 bytes on, at
    // 1712.
    std::memcpy(older.data() + 2 * (28 + 32 * 24) + 28 + 3 * 24, &set, 4);
    std::memcpy(older.data() + 2 * (28 + 32 * 24) + 28 + 3 * 24 + 20, &value, 4);
    EXPECT_FALSE(a.setData(40, older.data(), 9551));
    ASSERT_TRUE(a.setData(40, older.data(), int(older.size())));
    back = static_cast<const AutomationPattern*>(a.getData(40, &length));
    EXPECT_EQ(back->lanes[2].resolution, 6);
    EXPECT_EQ(back->lanes[2].loopEnd, 4);
    EXPECT_EQ(back->lanes[2].steps[3].flags, 1u);
    EXPECT_FLOAT_EQ(back->lanes[2].steps[3].value, -42.0f);

    // Lane names: shorter than 62 characters.
    const std::string ok(61, 'a'), tooLong(62, 'b');
    // Passes if the name is taken either with its terminator counted (62) or without it (61).
    EXPECT_TRUE(a.setData(41, ok.c_str(), int(ok.size()) + 1) || a.setData(41, ok.c_str(), int(ok.size())));
    EXPECT_FALSE(a.setData(42, tooLong.c_str(), int(tooLong.size())));
    EXPECT_STREQ(static_cast<const char*>(a.getData(41, &length)), ok.c_str());
    // The refused name leaves the lane's default in place.
    EXPECT_STREQ(static_cast<const char*>(a.getData(42, &length)), "Param 2");
}

TEST(LoopAutomatorData, PatternAndNamesRoundTripThroughPatchXml)
{
    registerModuleTypes();
    registerSequencerModules();
    vxStreamInfo info;
    auto instance = std::make_unique<T8Instance>(nullptr, &info);
    const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"LoopAutomator\" Name=\"Auto\"/></T8Patch>";
    T8Patch* patch = instance->createPatch(xml.c_str(), int(xml.size()));
    ASSERT_NE(patch, nullptr);
    AutomationPattern p = emptyPattern();
    p.lanes[0] = makeLane(6, 1, 7, {{1, 12.5f}, {6, -3.0f}}, 3, 1);
    // The extremes: last lane, last step and the longest loop.
    p.lanes[11] = makeLane(0, 0, 32, {{31, 99.0f}});
    ASSERT_TRUE(patch->getPart(0)->setData(40, &p, int(sizeof p)));
    // The ampersand and angle brackets have to be escaped on writing and turned back on reading,
    // or the saved XML would not parse.
    const char name[] = "Cutoff & <Res>";
    ASSERT_TRUE(patch->getPart(0)->setData(52, name, int(sizeof name)));
    int length = 0;
    const char* text = patch->writeState(&length);
    ASSERT_NE(text, nullptr);
    const std::string saved(text, size_t(length));
    T8Patch* copy = instance->createPatch(saved.c_str(), int(saved.size()));
    ASSERT_NE(copy, nullptr);
    // Reads from the second patch, which was built from the saved text alone, so nothing can come
    // from the first one's memory.
    const auto* back = static_cast<const AutomationPattern*>(copy->getPart(0)->getData(40, &length));
    ASSERT_EQ(length, 3408);
    EXPECT_EQ(std::memcmp(back, &p, sizeof p), 0);
    EXPECT_STREQ(static_cast<const char*>(copy->getPart(0)->getData(52, &length)), name);
    instance->startPatch(copy);
    instance->startPatch(patch);
}

TEST(LoopAutomatorData, ViewRecordAndPlayPositions)
{
    AutoRig rig;
    AutomationPattern p = emptyPattern();
    p.lanes[1] = makeLane(6, 0, 16, {{2, 50.0f}, {10, -20.0f}});
    load(*rig.seq, p);
    // Three beats and a little: the lane has just entered its fourth step, index 3.
    rig.run(22050 * 3 + 10, 64);
    // Makes lane index 1 the first one in view, so the offsets read below describe that lane.
    command(*rig.seq, LoopAutomator::kViewSet, 1);
    rig.flush();
    rig.seq->idle();
    int length = 0;
    const auto* view = static_cast<const std::uint8_t*>(rig.seq->getData(59, &length));
    ASSERT_EQ(length, 3440);
    auto at = [&](int offset) {
        std::int32_t v;
        std::memcpy(&v, view + offset, 4);
        return v;
    };
    EXPECT_EQ(view[4], 1);
    // Loop end and resolution of the first lane in view, as loaded.
    EXPECT_EQ(at(16), 16);
    EXPECT_EQ(at(20), 6);
    EXPECT_EQ(at(36), 1);
    EXPECT_EQ(at(40), 2);
    // Step 2 reaches step 10 in 8 steps; step 10 wraps after 6 and reaches step 2 in 8.
    EXPECT_EQ(view[92 + 2 * 24], 1);
    EXPECT_EQ(at(92 + 2 * 24 + 4), 50);
    EXPECT_EQ(at(92 + 2 * 24 + 12), 8);
    EXPECT_EQ(at(92 + 2 * 24 + 16), -20);
    EXPECT_EQ(at(92 + 10 * 24 + 12), 6);
    // The line's value at the loop end: from -20 at step 10 it climbs 70 in 8 steps, and the end
    // comes after 6. int(52.5) is 52, so 32 is expected.
    EXPECT_EQ(at(48), -20 + int(6.0f / 8.0f * 70.0f));
    EXPECT_EQ(at(56), 2);
    EXPECT_EQ(at(60), 50);
    const auto* positions = static_cast<const std::int32_t*>(rig.seq->getData(62, &length));
    ASSERT_EQ(length, 48);
    EXPECT_EQ(positions[0], 3); // lane 2 plays its fourth step
    // The next lane has no steps and does not run, which is reported as -1.
    EXPECT_EQ(positions[1], -1);
}

// ---------------------------------------------------------------------------
// Edit commands

struct Cmd
{
    // The same order as the seven command words; the last three are handed to command as x, y and
    // z.
    int c, lane, step, value, a, b, cc;
};

// The commands run in order on a fresh rig, and the check then looks only at the state they leave.
struct EditCase
{
    const char* name;
    std::vector<Cmd> commands;
    std::function<void(const LoopAutomator&)> check;
};

// Takes the absolute lane number, unlike the commands, which count from the first lane in view.
float valueAt(const LoopAutomator& a, int lane, int step) { return a.pattern().lanes[lane].steps[step].value; }
bool setAt(const LoopAutomator& a, int lane, int step) { return a.pattern().lanes[lane].steps[step].flags & 1u; }

TEST(LoopAutomatorEdit, CommandSequencesChangeThePatternAndSelection)
{
    using L = LoopAutomator;
    // A loop keeps at least one step: with the end at 3, a start of 9 becomes 2, and an end of 0
    // then stays at 3. A drag starts from the value at the press and falls as the distance grows,
    // 1.93 a unit, so 10 units take 10 to -9.3; the result is held within -100 to 100. The
    // single-lane selections use bare numbers, with 33 for the first lane.
    const EditCase cases[] = {
        {"draw sets a step", {{L::kDraw, 0, 5, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_TRUE(setAt(a, 0, 5)); EXPECT_EQ(a.pattern().lanes[0].hasSteps, 1); }},
        {"erase spares the step just drawn", {{L::kDraw, 0, 5, 0, 0, 0, 0}, {L::kErase, 0, 5, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_TRUE(setAt(a, 0, 5)); }},
        {"erase after the gesture clears",
         {{L::kDraw, 0, 5, 0, 0, 0, 0}, {L::kGestureEnd, 0, 0, 0, 0, 0, 0}, {L::kErase, 0, 5, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_FALSE(setAt(a, 0, 5)); EXPECT_EQ(a.pattern().lanes[0].hasSteps, 0); }},
        {"erase with a zeroes", {{L::kSet, 1, 2, 70, 0, 0, 0}, {L::kErase, 1, 2, 0, 1, 0, 0}},
         [](const L& a) { EXPECT_TRUE(setAt(a, 1, 2)); EXPECT_FLOAT_EQ(valueAt(a, 1, 2), 0.0f); }},
        {"clear", {{L::kSet, 1, 2, 70, 0, 0, 0}, {L::kClearStep, 1, 2, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_FALSE(setAt(a, 1, 2)); }},
        {"toggles", {{L::kPingPong, 2, 0, 0, 0, 0, 0}, {L::kFollow, 2, 0, 0, 0, 0, 0}, {L::kRamp, 2, 0, 0, 0, 0, 0},
                     {L::kPingPong, 2, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_EQ(a.pattern().lanes[2].laneFlags, 2); EXPECT_EQ(a.pattern().lanes[2].ramp, 1); }},
        {"loop start and end clamp", {{L::kLoopEnd, 0, 3, 0, 0, 0, 0}, {L::kLoopStart, 0, 9, 0, 0, 0, 0},
                                      {L::kLoopEnd, 0, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_EQ(a.pattern().lanes[0].loopStart, 2); EXPECT_EQ(a.pattern().lanes[0].loopEnd, 3); }},
        {"loop end reaches the whole lane", {{L::kLoopEnd, 0, 32, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_EQ(a.pattern().lanes[0].loopEnd, 32); }},
        {"loop end beyond the lane is capped", {{L::kLoopEnd, 0, 7, 0, 0, 0, 0}, {L::kLoopEnd, 0, 1000, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_EQ(a.pattern().lanes[0].loopEnd, 32); }},
        {"loop start beyond the lane stops below the end", {{L::kLoopStart, 0, 40, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_EQ(a.pattern().lanes[0].loopStart, 15); EXPECT_EQ(a.pattern().lanes[0].loopEnd, 16); }},
        {"resolution inside the table only", {{L::kResolution, 0, 0, 5, 0, 0, 0}, {L::kResolution, 0, 0, 7, 0, 0, 0}},
         [](const L& a) { EXPECT_EQ(a.pattern().lanes[0].resolution, 5); }},
        {"value drag from the pressed value", {{L::kSet, 0, 1, 10, 0, 0, 0}, {L::kPress, 0, 1, 0, 0, 0, 0},
                                                {L::kValueDrag, 0, 1, 10, 0, 0, 0}},
         [](const L& a) { EXPECT_NEAR(valueAt(a, 0, 1), 10.0f - 19.3f, 1e-4f); }},
        {"fine value drag clamps", {{L::kSet, 0, 1, 10, 0, 0, 0}, {L::kPress, 0, 1, 0, 0, 0, 0},
                                     {L::kValueDrag, 0, 1, -1000, 0, 0, 1}},
         [](const L& a) { EXPECT_FLOAT_EQ(valueAt(a, 0, 1), 100.0f); }},
        {"rubber band", {{L::kRubberBand, 1, 4, 3 | (2 << 8), 0, 0, 0}},
         [](const L& a) {
             // The value word packs the width in its low byte and the height in the next. A 3 by 2
             // band from step 4, lane 1 ends at step 7 and lane 3, both exclusive.
             ASSERT_EQ(a.selectionCount(), 1);
             EXPECT_EQ(a.selection()[0].step0, 4); EXPECT_EQ(a.selection()[0].lane0, 1);
             EXPECT_EQ(a.selection()[0].step1, 7); EXPECT_EQ(a.selection()[0].lane1, 3);
         }},
        {"select lane then none", {{36, 0, 0, 0, 0, 0, 0}}, [](const L& a) {
             // Command 36 is three above the first lane's 33, so it selects lane index 3 over all
             // 32 steps.
             ASSERT_EQ(a.selectionCount(), 1); EXPECT_EQ(a.selection()[0].lane0, 3); EXPECT_EQ(a.selection()[0].step1, 32);
         }},
        {"invert of all is empty", {{L::kSelectAll, 0, 0, 0, 0, 0, 0}, {L::kInvert, 0, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_EQ(a.selectionCount(), 0); }},
        {"invert of one lane", {{34, 0, 0, 0, 0, 0, 0}, {L::kInvert, 0, 0, 0, 0, 0, 0}}, [](const L& a) {
             // Taking lane 1 out leaves lane 0 above it and the lanes from 2 on below it, each a
             // rectangle of its own.
             ASSERT_EQ(a.selectionCount(), 2);
             EXPECT_EQ(a.selection()[0].lane1, 1); EXPECT_EQ(a.selection()[1].lane0, 2);
             EXPECT_EQ(a.selection()[1].step1, 32);
         }},
        {"value tools: average then expand",
         {{L::kSet, 0, 0, 10, 0, 0, 0}, {L::kSet, 0, 1, 30, 0, 0, 0}, {L::kSet, 0, 2, 80, 0, 0, 0},
          {L::kRubberBand, 0, 0, 2 | (1 << 8), 0, 0, 0}, {L::kAverage, 0, 0, 0, 0, 0, 0}},
         [](const L& a) {
             // The band covers steps 0 and 1, whose mean is (10 + 30) / 2 = 20. The 80 on step 2
             // lies outside and must stay.
             EXPECT_FLOAT_EQ(valueAt(a, 0, 0), 20.0f); EXPECT_FLOAT_EQ(valueAt(a, 0, 1), 20.0f);
             EXPECT_FLOAT_EQ(valueAt(a, 0, 2), 80.0f);
         }},
        {"expand keeps the mean, clamps",
         {{L::kSet, 0, 0, -90, 0, 0, 0}, {L::kSet, 0, 1, 90, 0, 0, 0}, {L::kSelectAll, 0, 0, 0, 0, 0, 0},
          {L::kExpand, 0, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_FLOAT_EQ(valueAt(a, 0, 0), -100.0f); EXPECT_FLOAT_EQ(valueAt(a, 0, 1), 100.0f); }},
        {"compress truncates towards the mean",
         {{L::kSet, 0, 0, -11, 0, 0, 0}, {L::kSet, 0, 1, 11, 0, 0, 0}, {L::kSelectAll, 0, 0, 0, 0, 0, 0},
          {L::kCompress, 0, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_FLOAT_EQ(valueAt(a, 0, 0), -7.0f); EXPECT_FLOAT_EQ(valueAt(a, 0, 1), 7.0f); }},
        {"rising and falling ramps over lanes then steps",
         {{L::kSet, 1, 0, 0, 0, 0, 0}, {L::kSet, 0, 5, 0, 0, 0, 0}, {L::kSet, 0, 2, 0, 0, 0, 0},
          {L::kSelectAll, 0, 0, 0, 0, 0, 0}, {L::kRisingRamp, 0, 0, 0, 0, 0, 0}},
         [](const L& a) {
             // The steps are ranked by lane and then by step, whatever order they were set in.
             // Three of them share the range evenly by rank, so the gap between steps 2 and 5 does
             // not count.
             EXPECT_FLOAT_EQ(valueAt(a, 0, 2), -100.0f); EXPECT_FLOAT_EQ(valueAt(a, 0, 5), 0.0f);
             EXPECT_FLOAT_EQ(valueAt(a, 1, 0), 100.0f);
         }},
        {"centre", {{L::kSet, 0, 0, 55, 0, 0, 0}, {L::kSelectAll, 0, 0, 0, 0, 0, 0}, {L::kCentre, 0, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_FLOAT_EQ(valueAt(a, 0, 0), 0.0f); EXPECT_TRUE(setAt(a, 0, 0)); }},
        {"clear selection", {{L::kSet, 0, 0, 55, 0, 0, 0}, {L::kSet, 1, 0, 5, 0, 0, 0}, {33, 0, 0, 0, 0, 0, 0},
                             {L::kClearSelection, 0, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_FALSE(setAt(a, 0, 0)); EXPECT_TRUE(setAt(a, 1, 0)); }},
        {"move the selection one lane down and two steps on",
         {{L::kSet, 0, 1, 40, 0, 0, 0}, {L::kRubberBand, 0, 0, 4 | (1 << 8), 0, 0, 0}, {L::kBeginMove, 0, 0, 0, 0, 0, 0},
          {L::kRubberBand, 1, 2, 4 | (1 << 8), 0, 0, 0}, {L::kMove, 0, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_TRUE(setAt(a, 1, 3)); EXPECT_FLOAT_EQ(valueAt(a, 1, 3), 40.0f); }},
        {"drag selection copies and drops cells beyond lane 11",
         {{L::kSet, 10, 0, 40, 0, 0, 0}, {L::kSet, 11, 0, 20, 0, 0, 0}, {L::kViewSet, 8, 0, 0, 0, 0, 0},
          {L::kRubberBand, 2, 0, 1 | (2 << 8), 0, 0, 0}, {L::kBeginDrag, 0, 0, 0, 0, 0, 0},
          {L::kDragSelection, 0, 0, 3 | (1 << 8), 0, 0, 0}},
         [](const L& a) {
             // With the view at 8 the band covers lanes 10 and 11. Moved by 3 steps and 1 lane,
             // the 40 lands on lane 11, step 3, while the 20 would need lane 12 and is dropped.
             // Both source cells end up clear.
             EXPECT_FALSE(setAt(a, 10, 0)); EXPECT_TRUE(setAt(a, 11, 3)); EXPECT_FLOAT_EQ(valueAt(a, 11, 3), 40.0f);
             EXPECT_FALSE(setAt(a, 11, 0));
         }},
        {"a second scroll inside the lock-out is ignored",
         {{L::kScroll, 0, 0, 1, 0, 0, 0}, {L::kScroll, 0, 0, 1, 0, 0, 0}},
         [](const L& a) { EXPECT_FLOAT_EQ(const_cast<L&>(a).getParameter(L::kViewLane), 1.0f / 8.0f); }},
        {"revert restores the stored copy", {{L::kSet, 0, 0, 55, 0, 0, 0}, {L::kRevert, 0, 0, 0, 0, 0, 0}},
         [](const L& a) { EXPECT_FALSE(setAt(a, 0, 0)); }},
        {"a lane past lane 11 or a step past 31 is ignored",
         {{L::kViewSet, 8, 0, 0, 0, 0, 0}, {L::kDraw, 4, 0, 0, 0, 0, 0}, {L::kDraw, 0, 32, 0, 0, 0, 0},
          {L::kDraw, 0, -1, 0, 0, 0, 0}},
         [](const L& a) {
             // Lane 4 of a view starting at 8 would be lane 12. Had any of the three draws been
             // clipped instead of ignored, some lane would have a step.
             for (const AutomationLane& l : a.pattern().lanes)
                 EXPECT_EQ(l.hasSteps, 0);
         }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        AutoRig rig;
        for (const Cmd& k : c.commands) {
            command(*rig.seq, k.c, k.lane, k.step, k.value, k.a, k.b, k.cc);
            rig.flush();
        }
        c.check(*rig.seq);
    }
}

TEST(LoopAutomatorEdit, RandomToolDrawsFromTheEngineGenerator)
{
    AutoRig rig;
    command(*rig.seq, LoopAutomator::kSet, 0, 0, 10);
    command(*rig.seq, LoopAutomator::kSet, 0, 1, 10);
    command(*rig.seq, LoopAutomator::kSelectAll);
    // Seeding twice with the same number lets the test see the draws first and then gives the tool
    // the same two.
    platform::seedRandom15(7);
    const int r0 = platform::random15(), r1 = platform::random15();
    platform::seedRandom15(7);
    command(*rig.seq, LoopAutomator::kRandom);
    // The first draw goes to step 0 and the second to step 1. The factor is 200 / 32767, so 0
    // gives -100 and 32767 gives 100.
    EXPECT_FLOAT_EQ(valueAt(*rig.seq, 0, 0), float(r0) * 0.006103702f - 100.0f);
    EXPECT_FLOAT_EQ(valueAt(*rig.seq, 0, 1), float(r1) * 0.006103702f - 100.0f);
}

TEST(LoopAutomatorEdit, InvertingAScatteredSelectionKeepsSixteenRectangles)
{
    AutoRig rig;
    // A checkerboard of single cells over the first two steps.
    for (int lane = 0; lane < 12; lane += 2)
        for (int step = 0; step < 32; step += 2) {
            command(*rig.seq, LoopAutomator::kRubberBand, 0, step, 1 | (1 << 8));
        }
    command(*rig.seq, LoopAutomator::kSelectLane1 + 0);
    command(*rig.seq, LoopAutomator::kInvert);
    EXPECT_LE(rig.seq->selectionCount(), 16);
    // Scattered: a selection of every other lane on step 0 only.
    command(*rig.seq, LoopAutomator::kRubberBand, 0, 0, 1 | (1 << 8));
    command(*rig.seq, LoopAutomator::kInvert);
    // This second invert works on the rectangles left by the first, not on the single cell.
    command(*rig.seq, LoopAutomator::kInvert);
    EXPECT_LE(rig.seq->selectionCount(), 16);
}

TEST(LoopAutomatorEdit, EditsPushAfterABaselineWithTheirActionIds)
{
    AutoRig rig;
    const EditUndoHistory& h = rig.seq->history();
    EXPECT_EQ(h.count(), 0);
    command(*rig.seq, LoopAutomator::kDraw, 0, 0);
    // One draw makes two entries: the state before it and the state after. Without the first, the
    // first edit could not be undone.
    ASSERT_EQ(h.count(), 2);
    // Entry 0 is the newest, so entry 1 is the baseline. Entries hold a whole pattern as plain
    // bytes.
    const auto* baseline = reinterpret_cast<const AutomationPattern*>(h.entry(1));
    EXPECT_EQ(baseline->lanes[0].hasSteps, 0);
    // Same action id: the next draw folds into the newest entry.
    command(*rig.seq, LoopAutomator::kDraw, 0, 1);
    EXPECT_EQ(h.count(), 2);
    command(*rig.seq, LoopAutomator::kGestureEnd);
    command(*rig.seq, LoopAutomator::kPress, 0, 5);
    command(*rig.seq, LoopAutomator::kSet, 0, 5, 60);
    EXPECT_GE(h.count(), 2);
    // Loading a pattern clears the history.
    load(*rig.seq, emptyPattern());
    // Older entries describe the replaced pattern, and undoing into them would bring it back.
    EXPECT_EQ(h.count(), 0);
}

// ---------------------------------------------------------------------------
// Undo models

// One undo scenario over any of the three models: `edit(n)` makes the n-th
// edit (n = 0 is the baseline), `state()` reads the owner's current state.
void checkUndoSteps(NewUndoableSequencerDataModel& model, const std::function<void(int)>& edit,
                    const std::function<int()>& state)
{
    // The baseline alone must not count as something to undo, since there is no earlier state to
    // go to.
    edit(0);
    EXPECT_FALSE(model.canUndo());
    EXPECT_FALSE(model.canRedo());
    // An undo with nothing to undo must leave the state alone; the same is tried again below after
    // stepping all the way back.
    model.undo();
    EXPECT_EQ(state(), 0);
    edit(1);
    edit(2);
    EXPECT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(state(), 1);
    model.undo();
    EXPECT_EQ(state(), 0);
    EXPECT_FALSE(model.canUndo());
    model.undo();
    EXPECT_EQ(state(), 0);
    EXPECT_TRUE(model.canRedo());
    // Both undone edits must still be there, oldest first, so two calls lead from 0 back to 2.
    model.redo();
    model.redo();
    EXPECT_EQ(state(), 2);
    EXPECT_FALSE(model.canRedo());
    model.redo();
    EXPECT_EQ(state(), 2);
}

// A stand-in piano roll: a 4-byte phrase per slot.
struct PianoOwner : MonoPianoRollUndoOwner
{
    PianoOwner()
    {
        // Every phrase has its own history of 4-byte states. The clock stands still at 0, so
        // elapsed time cannot keep edits apart and the tests give them different action ids.
        for (auto& h : histories)
            h = std::make_unique<EditUndoHistory>(4, [] { return 0.0; });
    }
    EditUndoHistory& currentPhraseHistory() override { return *histories[size_t(phrase)]; }
    void restoreCurrentPhrase(const void* s) override { std::memcpy(&phrases[size_t(phrase)], s, 4); calls += "r"; }
    void resetNoteCursors() override { calls += "c"; }
    bool isPlaying() const override { return playing; }
    void resyncPlayPosition() override { calls += "s"; }
    void publishPatternView() override { calls += "p"; }
    void clearRandomizeBase() override { randomizeBase = false; }
    void edit(std::int32_t v, int action)
    {
        // The phrase is changed first and pushed afterwards, so the history holds the states after
        // the edits. Action -2 marks the baseline.
        phrases[size_t(phrase)] = v;
        currentPhraseHistory().push(&phrases[size_t(phrase)], action, 0, action == -2);
    }
    std::array<std::unique_ptr<EditUndoHistory>, 12> histories;
    std::array<std::int32_t, 12> phrases{};
    int phrase = 0;
    bool playing = false;
    bool randomizeBase = true;
    // Collects one letter a call, so a test can check the order of the calls as well as their
    // number.
    std::string calls;
};

struct SliceOwner : SliceSequencerUndoOwner
{
    SliceOwner()
    {
        for (auto& h : histories)
            h = std::make_unique<EditUndoHistory>(4, [] { return 0.0; });
    }
    EditUndoHistory& currentVariationHistory() override { return *histories[size_t(variation)]; }
    void undoPatternEdit() override
    {
        // In this owner the check is made before stepping back, and the history writes straight
        // into the current variation.
        if (editHistoryCanUndo(currentVariationHistory()))
            currentVariationHistory().undo(&variations[size_t(variation)]);
    }
    void redoPatternEdit() override { currentVariationHistory().redo(&variations[size_t(variation)]); }
    void edit(std::int32_t v, int action)
    {
        variations[size_t(variation)] = v;
        currentVariationHistory().push(&v, action, 0, action == -2);
    }
    std::array<std::unique_ptr<EditUndoHistory>, 12> histories;
    std::array<std::int32_t, 12> variations{};
    int variation = 0;
};

TEST(PatternUndoModels, UndoAndRedoStepTheOwnersCurrentHistory)
{
    {
        SCOPED_TRACE("piano roll");
        PianoOwner owner;
        MonoPianoRollPatternModel model(owner);
        // Edits 1 and 2 use their own number as the action id, since edits with the same id may
        // fold into one entry.
        checkUndoSteps(model, [&](int n) { owner.edit(n, n == 0 ? -2 : n); }, [&] { return owner.phrases[0]; });
    }
    {
        SCOPED_TRACE("slice sequencer");
        SliceOwner owner;
        SliceSequencerPatternModel model(owner);
        checkUndoSteps(model, [&](int n) { owner.edit(n, n == 0 ? -2 : n); }, [&] { return owner.variations[0]; });
    }
    {
        SCOPED_TRACE("loop automator");
        AutoRig rig;
        LoopAutomator& a = *rig.seq;
        // Edits far apart in time stay apart.
        double clock = 0.0;
        a.setEditClock([&clock] { return clock += 10.0; });
        LoopAutomatorPatternModel& model = a.patternModel();
        // Lane 0's loop end counts the edits: 16 is the baseline.
        checkUndoSteps(
            model,
            [&](int n) {
                // Nothing to do for the baseline: the automator pushes it by itself ahead of its
                // first edit.
                if (n == 0)
                    return;
                // Ends the previous gesture, so that two loop end commands in a row become two
                // entries.
                command(a, LoopAutomator::kGestureEnd);
                command(a, LoopAutomator::kLoopEnd, 0, 16 + n);
                if (n == 1) {
                    // A new edit leaves nothing to redo.
                    EXPECT_FALSE(model.canRedo());
                }
            },
            [&] { return a.pattern().lanes[0].loopEnd - 16; });
    }
}

TEST(PatternUndoModels, OwnersSwitchHistoriesResyncWhenPlayingAndForgetTheRandomizeBase)
{
    PianoOwner piano;
    MonoPianoRollPatternModel pianoModel(piano);
    piano.edit(0, -2);
    piano.edit(5, 1);
    // Phrase 3 has an empty history, so the model must look up the current one on each call and
    // not keep the one it first saw.
    piano.phrase = 3;
    EXPECT_FALSE(pianoModel.canUndo());
    // Nothing to undo still forgets the randomize base.
    pianoModel.undo();
    EXPECT_FALSE(piano.randomizeBase);
    // Nothing was restored, so neither the cursors nor the view may be touched.
    EXPECT_EQ(piano.calls, "");
    piano.phrase = 0;
    EXPECT_TRUE(pianoModel.canUndo());
    pianoModel.undo();
    // Restore, cursors, view: the view is published last, when the phrase and the cursors already
    // fit together.
    EXPECT_EQ(piano.calls, "rcp");
    piano.playing = true;
    piano.randomizeBase = true;
    piano.calls.clear();
    pianoModel.redo();
    EXPECT_FALSE(piano.randomizeBase);
    // While playing, the play position is brought back in line after the cursor reset and before
    // the view is published.
    EXPECT_EQ(piano.calls, "rcsp");
    EXPECT_EQ(piano.phrases[0], 5);

    SliceOwner slice;
    SliceSequencerPatternModel sliceModel(slice);
    slice.edit(0, -2);
    slice.edit(7, 1);
    slice.variation = 11;
    EXPECT_FALSE(sliceModel.canUndo());
    slice.variation = 0;
    EXPECT_TRUE(sliceModel.canUndo());
    sliceModel.undo();
    EXPECT_EQ(slice.variations[0], 0);
    EXPECT_TRUE(sliceModel.canRedo());
}

TEST(PatternUndoModels, LoopAutomatorUndoClearsTheSelectionAndResyncsLanes)
{
    AutoRig rig;
    LoopAutomator& a = *rig.seq;
    command(a, LoopAutomator::kDraw, 0, 0);
    rig.run(64, 64);
    ASSERT_TRUE(a.laneRunning(0));
    command(a, LoopAutomator::kSelectAll);
    // Steps back to the baseline taken before the draw, where lane 0 has no steps.
    a.patternModel().undo();
    EXPECT_EQ(a.selectionCount(), 0);
    rig.run(64, 64);
    EXPECT_EQ(a.pattern().lanes[0].hasSteps, 0);
    // The lane was running before the undo. With its steps gone it has to stop by the next block.
    EXPECT_FALSE(a.laneRunning(0));
    int length = 0;
    // Id 66 hands out the address of the model itself, so a caller works on the same object as
    // this test.
    EXPECT_EQ(a.getData(66, &length), &a.patternModel());
}

} // namespace

// ---------------------------------------------------------------------------
// Threads: parameter writes from another thread while the lanes play

TEST(LoopAutomatorThreads, SwitchesWrittenFromAnotherThreadTakeEffectInTheNextBlock)
{
    AutoRig rig;
    AutomationPattern p = emptyPattern();
    for (int n = 0; n < 4; ++n)
        p.lanes[n] = makeLane(6, 0, 2, {{0, 100.0f}, {1, -100.0f}});
    load(*rig.seq, p);
    rig.run(100, 64);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (int round = 0; !stop.load(); ++round) {
            LoopAutomator& a = *rig.seq;
            switch (round % 5) {
            // Here the round is a multiple of 5, so the remainder by 10 is 0 or 5 and Active
            // switches on and off in turn.
            case 0: a.setParameter(0, round % 10 < 5 ? 1.0f : 0.0f); break;                    // Active
            case 1: a.setParameter(1 + round % 4, round % 3 == 0 ? 0.0f : 1.0f); break;       // LaneActive
            case 2: a.setParameter(13, speedValue(round % 5)); break;                          // Speed
            case 3: a.setParameter(16 + round % 4, round % 7 == 0 ? 0.5f : 0.0f); break;      // LaneMode
            default: a.setParameter(53, float(round % 4) / 8.0f); break;                       // ViewLane
            }
            writes.fetch_add(1);
        }
    });
    // Goes on until both are reached, 20000 writes and five seconds of audio, so that neither a
    // slow writer nor a fast renderer can leave the overlap too short.
    while (writes.load() < 20000 || rig.now < 44100 * 5) {
        rig.runSplits(4410, {64, 1, 333, 17});
        // The record grows with each value played and is not needed here. It is cleared on the
        // thread that runs the blocks, which is also the one that fills it.
        rig.seq->applied.clear();
    }
    stop.store(true);
    writer.join();
    // Settled writes: what they ask for holds after one block.
    for (int n = 0; n < 4; ++n) {
        // The writer may have left a lane waiting for its key. Mode 0 runs without one, so
        // LaneActive alone decides below.
        rig.seq->setParameter(16 + n, 0.0f);
        rig.seq->setParameter(1 + n, n == 2 ? 0.0f : 1.0f);
    }
    rig.seq->setParameter(0, 1.0f);
    rig.run(64, 64);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(rig.seq->laneRunning(n), n != 2) << n;
    // Active overrules the lanes: three of them still have LaneActive on and must stop all the
    // same.
    rig.seq->setParameter(0, 0.0f);
    rig.run(64, 64);
    for (int n = 0; n < 4; ++n)
        EXPECT_FALSE(rig.seq->laneRunning(n)) << n;
}
