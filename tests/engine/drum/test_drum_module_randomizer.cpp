// The drum module's randomizer: groups, randomizing around one base state,
// undo and redo, and the snapshot flag the module clears on user edits.
#include "DrumInstanceRig.h"
#include "DrumModuleRig.h"

#include "engine/core/FourCC.h"
#include "engine/drum/DrumModuleRandomizer.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

using namespace Nox::T8;
using drum_test::Rig;

namespace {

constexpr int kFirst = DrumModuleRandomizer::kFirstParameter;
constexpr int kLast = kFirst + DrumModuleRandomizer::kParameters; // one past

int nameId(int pad) { return DrumModule::kDataBase + DrumModule::kDataPerPad * pad + 3; }

std::vector<float> values(DrumModule& m)
{
    std::vector<float> v;
    for (int i = kFirst; i < kLast; ++i)
        v.push_back(m.getParameter(i));
    return v;
}

std::string name(DrumModule& m, int pad)
{
    int length = 0;
    const auto* data = static_cast<const char*>(m.getData(nameId(pad), &length));
    return data ? std::string(data, strnlen(data, size_t(length))) : std::string();
}

struct RandomizerRig : Rig
{
    RandomizerRig()
    {
        // Off-default values, so a change shows either way.
        for (int i = kFirst; i < kLast; ++i)
            module->setParameter(i, 0.25f + 0.5f * float(i % 7) / 7.0f);
        module->setData(nameId(0), "Base", 5);
    }
    DrumModuleRandomizer& r() { return module->randomizer(); }
    void onlyGroups(std::initializer_list<int> groups, bool parameters = true)
    {
        r().setAllGroupsEnabled(0);
        for (int g : groups)
            r().setGroupEnabled(g, 1);
        r().setGroupEnabled(DrumModuleRandomizer::kParametersGroup, parameters ? 1 : 0);
    }
};

// The module as a part of a patch in an instance whose audio runs: writes
// from the editor's thread wait in the part's slots for the next block.
struct PatchedRandomizer : drum_test::DrumInstanceRig<DrumModule>
{
    PatchedRandomizer() : DrumInstanceRig("DrumModule", 64)
    {
        if (!drums)
            return;
        module = drums;
        instance->setProcessingActive(true);
        for (int i = kFirst; i < kLast; ++i)
            patch->setPartParameter(0, i, 0.25f + 0.5f * float(i % 7) / 7.0f);
        block();
    }
    void block() { render(64); }
    DrumModuleRandomizer& r() { return module->randomizer(); }

    DrumModule* module = nullptr;
};

} // namespace

TEST(DrumModuleRandomizer, GroupsAndTheirExclusion)
{
    Rig rig;
    DrumModuleRandomizer& r = rig.module->randomizer();
    auto groups = r.getGroups();
    ASSERT_EQ(groups.size(), 14u);
    EXPECT_EQ(groups[0].name, "Presets");
    EXPECT_EQ(groups[0].enabled, 1);
    EXPECT_EQ(groups[1].name, "Parameters");
    EXPECT_EQ(groups[1].enabled, 0);
    for (int g = 2; g < 14; ++g) {
        EXPECT_EQ(groups[size_t(g)].name, "Pad " + std::to_string(g - 1));
        EXPECT_EQ(groups[size_t(g)].id, g);
        EXPECT_EQ(groups[size_t(g)].enabled, 1);
    }

    const struct
    {
        int n, mode, presets, parameters;
    } steps[] = {
        {0, 2, 0, 1}, // toggling "Presets" sets "Parameters" to the opposite
        {0, 2, 1, 0},
        {1, 1, 0, 1},
        {1, 0, 1, 0},
        {1, 7, 1, 0}, // an unknown mode changes nothing
        {99, 1, 1, 0},
    };
    for (const auto& s : steps) {
        r.setGroupEnabled(s.n, s.mode);
        groups = r.getGroups();
        EXPECT_EQ(groups[0].enabled, s.presets) << s.n << " " << s.mode;
        EXPECT_EQ(groups[1].enabled, s.parameters) << s.n << " " << s.mode;
    }
    r.setAllGroupsEnabled(0);
    groups = r.getGroups();
    EXPECT_EQ(groups[0].enabled, 1) << "the two exclusive groups keep theirs";
    EXPECT_EQ(groups[2].enabled, 0);
    EXPECT_EQ(groups[13].enabled, 0);
}

TEST(DrumModuleRandomizer, WithoutParametersARandomizeRestoresTheBase)
{
    RandomizerRig rig;
    const std::vector<float> base = values(*rig.module);
    platform::seedRandom15(3);
    rig.r().randomize();
    EXPECT_EQ(values(*rig.module), base);
    EXPECT_EQ(rig.patch.reported.size(), size_t(DrumModuleRandomizer::kParameters)) << "each told to the parent";
    EXPECT_TRUE(rig.r().snapshotTaken());

    // Data items restored without the flag being cleared: back to the base.
    rig.module->setData(nameId(0), "Changed", 8);
    rig.module->restoreStoredValues(kFirst + 10, std::vector<float>(5, 0.9f).data(), 5);
    rig.r().randomize();
    EXPECT_EQ(values(*rig.module), base);
    EXPECT_EQ(name(*rig.module, 0), "Base");
}

TEST(DrumModuleRandomizer, RandomizesStartFromTheSameBaseAndUserEditsTakeANewOne)
{
    RandomizerRig rig;
    rig.onlyGroups({2}); // "Pad 1"
    const std::vector<float> base = values(*rig.module);
    platform::seedRandom15(11);
    rig.r().randomize();
    const std::vector<float> first = values(*rig.module);
    EXPECT_NE(first, base);
    platform::seedRandom15(11);
    rig.r().randomize();
    EXPECT_EQ(values(*rig.module), first) << "the second does not build on the first";

    // A user edit (of a pad that does not vary): the next randomize starts
    // from the edited settings instead of going back to the old base.
    const int edited = DrumModule::padParameterIndex(4, DrumModule::kPadPitch);
    rig.module->setParameter(edited, 0.75f);
    EXPECT_FALSE(rig.r().snapshotTaken());
    rig.r().randomize();
    EXPECT_EQ(rig.module->getParameter(edited), 0.75f);
    EXPECT_TRUE(rig.r().snapshotTaken());
    rig.r().setGroupEnabled(5, 2);
    EXPECT_TRUE(rig.r().snapshotTaken()) << "group settings leave the flag";
}

TEST(DrumModuleRandomizer, OnlyEnabledPadsAndOnlyTheirSoundVary)
{
    for (bool strong : {false, true}) {
        RandomizerRig rig;
        rig.onlyGroups({4}); // "Pad 3"
        const std::vector<float> base = values(*rig.module);
        int layerChanged = 0;
        unsigned seed = 0;
        for (int round = 0; round < 4; ++round) {
            // A seed whose first value gives the wanted amount.
            float amount = 0.0f;
            do {
                platform::seedRandom15(++seed);
                amount = float(platform::random15()) * 0.8f / 32767.0f;
            } while (strong ? amount <= 0.55f : amount >= 0.45f);
            platform::seedRandom15(seed);
            rig.r().randomize();
            const std::vector<float> after = values(*rig.module);
            int changed = 0;
            for (int i = kFirst; i < kLast; ++i) {
                const size_t at = size_t(i - kFirst);
                const int pad = (i - DrumModule::kPadBase) / DrumModule::kPadParameters;
                const int k = (i - DrumModule::kPadBase) % DrumModule::kPadParameters;
                const int m = (k - DrumModule::kLayerBase) % DrumModule::kLayerParameters;
                const bool layer = k >= DrumModule::kLayerBase;
                const bool never = pad != 2 || (!layer && (k < DrumModule::kPadPitch || k > DrumModule::kPan)) ||
                                   (layer && (m == DrumModule::kStart || m == DrumModule::kEnd ||
                                              m > DrumModule::kLevelVel));
                if (never) {
                    ASSERT_EQ(after[at], base[at]) << "strong " << strong << " index " << i;
                    continue;
                }
                changed += after[at] != base[at];
                layerChanged += layer && after[at] != base[at];
                EXPECT_GE(after[at], 0.0f);
                EXPECT_LE(after[at], 1.0f);
            }
            EXPECT_GT(changed, 20) << strong;
        }
        if (strong)
            EXPECT_GT(layerChanged, 40);
        else
            EXPECT_EQ(layerChanged, 0) << "weak randomizations leave the layers";
    }
}

TEST(DrumModuleRandomizer, UndoAndRedoStepThroughKeptResults)
{
    RandomizerRig rig;
    DrumModuleRandomizer& r = rig.r();
    rig.onlyGroups({2, 3});
    EXPECT_FALSE(r.canUndo());
    const std::vector<float> base = values(*rig.module);
    platform::seedRandom15(7);
    r.randomize();
    EXPECT_FALSE(r.canUndo()) << "only the starting point is stored";
    const std::vector<float> kept = values(*rig.module);
    rig.module->setData(nameId(0), "Kept", 5);
    r.storeSnapshot();
    EXPECT_TRUE(r.canUndo());
    EXPECT_FALSE(r.canRedo());

    rig.patch.reported.clear();
    r.undo();
    EXPECT_EQ(values(*rig.module), base);
    EXPECT_EQ(name(*rig.module, 0), "Base");
    ASSERT_EQ(rig.patch.reported.size(), size_t(DrumModuleRandomizer::kParameters));
    EXPECT_EQ(rig.patch.reported.front().first, kFirst);
    EXPECT_EQ(rig.patch.reported.back().first, kLast - 1);
    EXPECT_EQ(rig.patch.reported.back().second, base.back());
    EXPECT_FALSE(r.canUndo());
    EXPECT_TRUE(r.canRedo());
    EXPECT_TRUE(r.snapshotTaken());

    r.undo(); // nothing further back
    EXPECT_EQ(values(*rig.module), base);
    r.redo();
    EXPECT_EQ(values(*rig.module), kept);
    EXPECT_EQ(name(*rig.module, 0), "Kept");
    EXPECT_FALSE(r.canRedo());
}

// The history is made on the randomizer's first use: undo and redo before
// anything was kept change nothing, and a randomize after them still starts
// from the module's own settings.
TEST(DrumModuleRandomizer, UndoAndRedoBeforeAnyUseChangeNothing)
{
    RandomizerRig rig;
    DrumModuleRandomizer& r = rig.r();
    const std::vector<float> base = values(*rig.module);
    r.undo();
    r.redo();
    EXPECT_EQ(values(*rig.module), base);
    EXPECT_FALSE(r.canUndo());
    EXPECT_FALSE(r.canRedo());

    rig.onlyGroups({2, 3});
    platform::seedRandom15(7);
    r.randomize();
    EXPECT_NE(values(*rig.module), base);
    r.storeSnapshot();
    r.undo();
    EXPECT_EQ(values(*rig.module), base);
}

TEST(DrumModuleRandomizer, ItemsLongerThanTheirSlotAreNeitherCutNorOverrun)
{
    RandomizerRig rig;
    const std::string longName(300, 'n');
    rig.module->setData(nameId(1), longName.c_str(), int(longName.size()) + 1);
    rig.r().randomize(); // the base: pad 2's name does not fit its slot
    rig.module->setData(nameId(1), "Other", 6);
    rig.module->setData(nameId(0), "Edited", 7);
    rig.r().randomize();
    EXPECT_EQ(name(*rig.module, 1), "Other") << "left as it is";
    EXPECT_EQ(name(*rig.module, 0), "Base");

    // A long item in a state that is restored over a short one stays whole.
    rig.module->setData(nameId(1), longName.c_str(), int(longName.size()) + 1);
    rig.r().storeSnapshot();
    rig.r().undo();
    EXPECT_EQ(name(*rig.module, 1), longName);
}

// The randomizer writes as the editor does, through the part's slots; its
// own writes landing a block later do not count as the user's changes.
TEST(DrumModuleRandomizer, WritesWaitForTheBlockAndKeepTheUsersBase)
{
    PatchedRandomizer rig;
    ASSERT_NE(rig.module, nullptr);
    DrumModuleRandomizer& r = rig.r();
    r.setAllGroupsEnabled(0);
    r.setGroupEnabled(2, 1); // "Pad 1"
    r.setGroupEnabled(DrumModuleRandomizer::kParametersGroup, 1);
    const std::vector<float> base = values(*rig.module);

    platform::seedRandom15(11);
    r.randomize();
    EXPECT_EQ(values(*rig.module), base) << "nothing reaches the module before the block";
    std::vector<float> slots;
    for (int i = kFirst; i < kLast; ++i)
        slots.push_back(rig.patch->getPartParameter(0, i));
    EXPECT_NE(slots, base);
    rig.block();
    const std::vector<float> first = values(*rig.module);
    EXPECT_EQ(first, slots);
    EXPECT_TRUE(r.snapshotTaken()) << "the randomizer's own writes landed";

    platform::seedRandom15(11);
    r.randomize();
    rig.block();
    EXPECT_EQ(values(*rig.module), first) << "the second starts from the user's settings again";

    // A snapshot right after a randomize keeps what the randomize wrote,
    // landed or not.
    platform::seedRandom15(12);
    r.randomize();
    r.storeSnapshot();
    rig.block();
    const std::vector<float> kept = values(*rig.module);
    std::vector<float> stored(size_t(DrumModuleRandomizer::kParameters));
    std::memcpy(stored.data(), r.state(), stored.size() * 4);
    EXPECT_EQ(stored, kept);

    // A user edit: the next randomize starts from it.
    const int edited = DrumModule::padParameterIndex(4, DrumModule::kPadPitch);
    rig.patch->setPartParameter(0, edited, 0.875f);
    rig.block();
    EXPECT_FALSE(r.snapshotTaken());
    r.randomize();
    rig.block();
    EXPECT_EQ(rig.module->getParameter(edited), 0.875f);
    EXPECT_TRUE(r.snapshotTaken());
}

// Randomize, undo, redo and snapshots on this thread while the audio thread
// renders. Run under the thread sanitizer build: the writes are its subject.
TEST(DrumModuleRandomizer, RandomizesWhileThePatchRenders)
{
    PatchedRandomizer rig;
    ASSERT_NE(rig.module, nullptr);
    DrumModuleRandomizer& r = rig.r();
    r.setGroupEnabled(DrumModuleRandomizer::kParametersGroup, 1);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load())
            rig.block();
    });
    platform::seedRandom15(5);
    for (int round = 0; round < 6; ++round) {
        r.randomize();
        r.storeSnapshot();
        if (round % 3 == 2) {
            r.undo();
            r.redo();
        }
    }
    done.store(true);
    audio.join();
    rig.block();
    for (int i = kFirst; i < kLast; ++i)
        ASSERT_EQ(rig.module->getParameter(i), rig.patch->getPartParameter(0, i)) << i;
}

TEST(DrumModuleRandomizer, ItsDataItemHoldsTheSnapshot)
{
    RandomizerRig rig;
    rig.r().storeSnapshot();
    int length = 0;
    const auto* item = static_cast<const std::uint8_t*>(rig.module->getData(nox::fourcc("rand"), &length));
    ASSERT_EQ(static_cast<const void*>(item), static_cast<const void*>(&rig.r()));
    ASSERT_EQ(length, 67640);
    // A client copying the item by its length ends with the whole state.
    const std::vector<std::uint8_t> copy(item, item + length);
    EXPECT_EQ(std::memcmp(copy.data() + length - DrumModuleRandomizer::kStateBytes, rig.r().state(),
                          size_t(DrumModuleRandomizer::kStateBytes)),
              0);
    float first = 0.0f;
    std::memcpy(&first, copy.data() + length - DrumModuleRandomizer::kStateBytes, 4);
    EXPECT_EQ(first, rig.module->getParameter(kFirst));
}
