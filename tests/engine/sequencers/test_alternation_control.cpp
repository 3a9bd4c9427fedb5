// "AlternationControl": repeated notes alternate between sample layers or
// between target parts.
#include "MidiProcessorRig.h"
#include "support/ModuleRig.h"

#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/AlternationControl.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Nox::T8;
using seqtest::intAt;
using seqtest::PartRowRig;

namespace {

// Half of the 44100 samples that make up a second.
constexpr int kHalfSecond = 22050;

struct AlternationRig : PartRowRig<AlternationControl>
{
    // With the default single part, at(0) is where the tests look for every note's event.
    explicit AlternationRig(int parts = 1) : PartRowRig<AlternationControl>(parts) {}
    // The layer each note carries, after waiting `gap` samples before it.
    std::vector<int> layers(const std::vector<int>& gaps, int key = 60)
    {
        std::vector<int> out;
        for (int gap : gaps) {
            run(gap, 512);
            // Clearing after the wait and before the note leaves only this note's event to read. A
            // note that reaches nobody is listed as -1, so it shows up in the comparison instead
            // of shortening the list.
            clear();
            note(key, 100);
            out.push_back(at(0).empty() ? -1 : intAt(at(0)[0], AlternationControl::kLayerOffset));
        }
        return out;
    }
};

TEST(AlternationControl, ZonesMoveOnWithNotesApartAndFallBackAfterTheTimeout)
{
    // The time is measured from the last note that moved the alternative on, not from the last
    // note played. In the third case the note after 1393 samples stays on 1, and the next, one
    // sample later, moves to 2 because 1394 samples have passed in total. A gap of three seconds
    // and one sample returns to 1.
    const struct
    {
        const char* what;
        std::vector<int> gaps;
        std::vector<int> layers;
    } cases[] = {
        {"half a second apart", {0, kHalfSecond, kHalfSecond}, {1, 2, 3}},
        {"closer than Min Time", {0, kHalfSecond, 100, 100}, {1, 2, 2, 2}},
        {"Min Time is a lower bound", {0, 1393, 1}, {1, 1, 2}},
        {"after more than Max Time", {0, kHalfSecond, 3 * 44100 + 1}, {1, 2, 1}},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so that neither the current alternative nor the elapsed time
        // carries over.
        AlternationRig rig;
        EXPECT_EQ(rig.layers(c.gaps), c.layers) << c.what;
    }
    AlternationRig rig;
    rig.layers({0});
    ASSERT_EQ(rig.at(0).size(), 1u);
    EXPECT_EQ(rig.at(0)[0].key(), 60);
    rig.clear();
    rig.midi(0x80, 60, 0);
    ASSERT_EQ(rig.at(0).size(), 1u) << "note ends pass to every target";
}

TEST(AlternationControl, ResetAfterWrapsAndFirstAlternateStartsThere)
{
    AlternationRig rig;
    // The choice is set as a fraction of 8: 3/8 makes the layers wrap after three, so the fourth
    // note is back on 1.
    rig.part->setParameter(AlternationControl::kNumAlt, 3.0f / 8.0f);
    const std::vector<int> gaps(7, kHalfSecond);
    EXPECT_EQ(rig.layers(gaps), (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));

    AlternationRig second;
    // The first alternative counts from 0 in the parameter and from 1 in the layer, so 4/8 starts
    // at layer 5. With two alternatives the row is then 5, 6, 5 and so on.
    second.part->setParameter(AlternationControl::kFirstAlt, 4.0f / 8.0f); // "5"
    second.part->setParameter(AlternationControl::kNumAlt, 2.0f / 8.0f);
    EXPECT_EQ(second.layers(gaps), (std::vector<int>{5, 6, 5, 6, 5, 6, 5}));

    // The Reset choice starts over at the first alternative, now.
    second.part->setParameter(AlternationControl::kReset, 1.0f);
    EXPECT_EQ(second.layers({0}), (std::vector<int>{5}));
}

TEST(AlternationControl, RandomStartsAnywhereInZeroToTen)
{
    std::set<int> starts;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        // Seeding comes before the rig is built, so the start depends on the seed alone and a
        // failing run repeats exactly.
        platform::seedRandom15(seed);
        AlternationRig rig;
        rig.part->setParameter(AlternationControl::kFirstAlt, 1.0f);
        // Layers count from 1, the starts here from 0. A note that never arrived would enter the
        // set as -2 and fail the check of the smallest start.
        starts.insert(rig.layers({0})[0] - 1);
    }
    EXPECT_EQ(*starts.begin(), 0);
    EXPECT_EQ(*starts.rbegin(), 10);
    // Eleven different integers with 0 as the smallest and 10 as the largest leave no value out.
    EXPECT_EQ(starts.size(), 11u);
}

TEST(AlternationControl, NotesOutsideTheKeyRangeUseTheCurrentAlternativeWithoutMovingIt)
{
    AlternationRig rig;
    // Key limits are stored as key / 127, so the range runs from 60 to 72.
    rig.part->setParameter(AlternationControl::kLoKey, 60.0f / 127.0f);
    rig.part->setParameter(AlternationControl::kHiKey, 72.0f / 127.0f);
    EXPECT_EQ(rig.layers({0, kHalfSecond}), (std::vector<int>{1, 2}));
    EXPECT_EQ(rig.layers({kHalfSecond, kHalfSecond}, 59), (std::vector<int>{2, 2}));
    EXPECT_EQ(rig.layers({0}, 73), (std::vector<int>{2}));
    // Keys 59 and 73 left the alternative at 2 but did not restart the timer: the two half-second
    // waits before the notes at 59 add up, so key 72 moves on to 3 with no wait of its own.
    EXPECT_EQ(rig.layers({0}, 72), (std::vector<int>{3})) << "the range's own keys count; the timer ran on";
    // A key offset the note carries counts towards its key.
    rig.clear();
    rig.run(kHalfSecond, 512);
    // Key 50 with an offset of 12 counts as 62, which lies in the range, so the alternative moves
    // from 3 to 4. Taken as 50 it would have stayed on 3.
    rig.note(50, 100, 12);
    EXPECT_EQ(intAt(rig.at(0)[0], AlternationControl::kLayerOffset), 4);
}

TEST(AlternationControl, PartsGiveEachNoteToOnePartSkippingAMutedOne)
{
    AlternationRig rig(3);
    rig.part->setParameter(AlternationControl::kDest, 1.0f);
    std::vector<std::vector<int>> reached;
    for (int i = 0; i < 5; ++i) {
        rig.run(kHalfSecond, 512);
        rig.clear();
        rig.note(60, 100);
        reached.push_back(rig.partsReached());
    }
    EXPECT_EQ(reached, (std::vector<std::vector<int>>{{0}, {1}, {2}, {0}, {1}}));
    // The fifth note went to part 1 and the log was cleared just before it, so the first event
    // there is that note.
    EXPECT_EQ(intAt(rig.at(1)[0], AlternationControl::kLayerOffset), 0) << "the layer is left alone";

    // Five notes have gone to parts 0, 1, 2, 0, 1, so the sixth falls to part 2.
    rig.entries[2].mute = 1;
    rig.run(kHalfSecond, 512);
    rig.clear();
    rig.note(60, 100);
    EXPECT_TRUE(rig.partsReached().empty()) << "the muted part's turn goes unplayed";
    int length = 0;
    const auto* current = static_cast<const std::int32_t*>(rig.part->getData(11, &length));
    ASSERT_EQ(length, 4);
    // The counter moved on although nothing sounded, and it is not wrapped to the number of parts:
    // the sixth note stands at 5, and 5 modulo 3 is the muted part 2.
    EXPECT_EQ(*current, 5);

    AlternationRig none(0);
    none.part->setParameter(AlternationControl::kDest, 1.0f);
    none.note(60, 100); // no parts: dropped, and nothing breaks
}

struct NoticeLog : vxObserver
{
    void notify(nox::INode*, int kind, int id, float, const void*, int) override { notices.push_back({kind, id}); }
    std::vector<std::pair<int, int>> notices;
};

TEST(AlternationControl, SyncRetypesTheTimesOfThisInstanceOnly)
{
    AlternationRig rig;
    AlternationRig other;
    NoticeLog log;
    rig.part->getOrCreateObserverChain()->addObserver(&log);
    const float stored = 12.0f / 18.0f; // a quarter note when synced
    rig.part->setParameter(AlternationControl::kMinTime, stored);
    rig.part->setParameter(AlternationControl::kSyncMinTime, 0.5f); // on from one half
    rig.part->getObserverChain()->idle();
    // The pair is searched for among the notices rather than compared with the whole log, so
    // further notices do not fail the test.
    EXPECT_NE(std::find(log.notices.begin(), log.notices.end(), std::pair<int, int>{2, 0}), log.notices.end());

    char text[vxParameterType::kTextSize] = {};
    rig.part->getParameterInfo(AlternationControl::kMinTime)->type->getValueText(text, rig.part->getParameter(0));
    EXPECT_STREQ(text, "4");
    EXPECT_EQ(rig.part->getParameter(AlternationControl::kMinTime), stored) << "the stored value stays";
    other.part->getParameterInfo(AlternationControl::kMinTime)->type->getValueText(text, stored);
    EXPECT_STRNE(text, "4") << "another instance still reads seconds";

    // A quarter note at 120 bpm: notes 0.4 s apart stay, 0.6 s apart move on.
    EXPECT_EQ(rig.layers({0, int(0.4 * 44100), int(0.6 * 44100)}), (std::vector<int>{1, 1, 2}));
    // The log is declared after the rig and so destroyed before it; it has to leave the chain
    // first, or the chain would keep a pointer to a dead observer.
    rig.part->getObserverChain()->removeObserver(&log);
}

TEST(AlternationControl, PatchXmlGivesTheTimesBackInEitherMode)
{
    for (const bool synced : {false, true}) {
        testsupport::ModuleRig rig("AlternationControl");
        ASSERT_TRUE(rig.valid());
        T8Patch* patch = rig.patch();
        const float minTime = 0.3f;
        const float maxTime = 0.85f;
        patch->setPartParameter(0, AlternationControl::kMinTime, minTime);
        patch->setPartParameter(0, AlternationControl::kMaxTime, maxTime);
        // The switches are set after the times, so the synced pass also shows that turning sync on
        // leaves the stored fractions alone.
        patch->setPartParameter(0, AlternationControl::kSyncMinTime, synced ? 1.0f : 0.0f);
        patch->setPartParameter(0, AlternationControl::kSyncMaxTime, synced ? 1.0f : 0.0f);
        int length = 0;
        const char* text = patch->writeState(&length);
        ASSERT_NE(text, nullptr);
        const std::string xml(text, size_t(length));
        T8Patch* copy = rig.instance()->createPatch(xml.c_str(), length);
        ASSERT_NE(copy, nullptr);
        vxDSP* module = copy->getPart(0);
        // Compared exactly, so the text must carry enough digits to give back the same float.
        EXPECT_EQ(module->getParameter(AlternationControl::kMinTime), minTime) << synced;
        EXPECT_EQ(module->getParameter(AlternationControl::kMaxTime), maxTime) << synced;
        EXPECT_EQ(module->getParameter(AlternationControl::kSyncMinTime), synced ? 1.0f : 0.0f);
        // Starting the copy hands it to the instance, which then frees it.
        rig.instance()->startPatch(copy);
    }
}

} // namespace
