// "LegatoIntervalControl": a note played over a held one goes only to the
// part for the interval, and the held note is let go after a waiting time.
#include "MidiProcessorRig.h"

#include "engine/sequencers/LegatoIntervalControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Nox::T8;
using seqtest::PartRowRig;

namespace {

constexpr int kDefaultParts = 13;

struct LegatoRig : PartRowRig<LegatoIntervalControl>
{
    explicit LegatoRig(int parts = kDefaultParts) : PartRowRig<LegatoIntervalControl>(parts) {}
    std::string label()
    {
        int length = 0;
        const char* text = static_cast<const char*>(part->getData(LegatoIntervalControl::kDataPartLabel, &length));
        EXPECT_EQ(length, LegatoIntervalControl::kLabelBytes);
        return text;
    }
    // Note-offs (0x80) each part received, as (part, key, sample).
    std::vector<std::tuple<int, int, std::int64_t>> offs()
    {
        std::vector<std::tuple<int, int, std::int64_t>> out;
        for (size_t p = 0; p < recorders.size(); ++p)
            for (const auto& r : at(int(p)))
                if (r.kind() == 0x80)
                    out.emplace_back(int(p), r.key(), r.sample);
        return out;
    }
};

TEST(LegatoIntervalControl, EachLegatoStepGoesToItsIntervalPartOnly)
{
    const struct
    {
        int step;
        int part;
        const char* label;
    } cases[] = {
        {-12, 1, "Extra Down Interv."}, {-7, 1, "Extra Down Interv."}, {-5, 2, "Interval -5"},
        {-1, 6, "Interval -1"},          {1, 7, "Interval +1"},        {5, 11, "Interval +5"},
        {7, 12, "Extra Up Interv."},      {0, 0, "Normal"}, // the same key again: Normal
    };
    for (const auto& c : cases) {
        LegatoRig rig;
        ASSERT_TRUE(rig.part->layoutValid());
        rig.note(60, 100);
        EXPECT_EQ(rig.partsReached(), std::vector<int>{0}) << "nothing held: Normal";
        EXPECT_EQ(rig.label(), "Normal");
        rig.clear();
        rig.note(60 + c.step, 90);
        EXPECT_EQ(rig.partsReached(), std::vector<int>{c.part}) << c.step;
        ASSERT_EQ(rig.at(c.part).size(), 1u);
        EXPECT_EQ(rig.at(c.part)[0].kind(), 0x10);
        EXPECT_EQ(rig.at(c.part)[0].key(), 60 + c.step);
        EXPECT_EQ(rig.label(), c.label) << c.step;
    }
}

TEST(LegatoIntervalControl, TheLayoutFollowsTheSettings)
{
    // No extra parts, two intervals each way: 1 + 2 + 2 parts.
    LegatoRig rig(5);
    EXPECT_FALSE(rig.part->layoutValid());
    rig.part->setParameter(LegatoIntervalControl::kHasExtraLowPart, 0.0f);
    rig.part->setParameter(LegatoIntervalControl::kHasExtraHighPart, 0.49f);
    rig.part->setParameter(LegatoIntervalControl::kDownIntervals, 10.0f / 12.0f);
    rig.part->setParameter(LegatoIntervalControl::kUpIntervals, 2.0f / 12.0f);
    ASSERT_TRUE(rig.part->layoutValid());
    const struct
    {
        int step;
        int part;
    } cases[] = {{-3, 0}, {-2, 1}, {-1, 2}, {1, 3}, {2, 4}, {3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(rig.part->partFor(60 + c.step, 60), c.part) << c.step;
    int length = 0;
    EXPECT_EQ(*static_cast<const std::uint8_t*>(rig.part->getData(LegatoIntervalControl::kDataLayoutValid, &length)),
              1);
    EXPECT_EQ(length, 1);
    rig.note(60, 100);
    rig.note(62, 100);
    EXPECT_EQ(rig.label(), "Interval +2");
    rig.part->setParameter(LegatoIntervalControl::kHasExtraHighPart, 0.5f);
    EXPECT_FALSE(rig.part->layoutValid()) << "on from one half: the layout wants a part more";
}

TEST(LegatoIntervalControl, AMismatchedLayoutSendsEveryNoteToPartZero)
{
    LegatoRig rig(12);
    EXPECT_FALSE(rig.part->layoutValid());
    rig.note(60, 100);
    rig.note(67, 100);
    rig.note(55, 100);
    EXPECT_EQ(rig.partsReached(), std::vector<int>{0});
    EXPECT_EQ(rig.at(0).size(), 3u);
    EXPECT_EQ(rig.label(), "Normal");
    rig.run(64, 64);
    for (const auto& [part, key, sample] : rig.offs())
        EXPECT_EQ(part, 0) << key;
}

TEST(LegatoIntervalControl, ThePreviousNoteEndsAfterTheWaitOnItsSample)
{
    const struct
    {
        int waitMs;
        int block;
        std::int64_t sample;
    } cases[] = {
        {0, 256, 512},           // the start of the next block
        {10, 256, 512 + 441},    // 10 ms later, inside a block
        {10, 64, 512 + 441},
        {100, 4096, 512 + 4410},
    };
    for (const auto& c : cases) {
        LegatoRig rig;
        rig.part->setParameter(LegatoIntervalControl::kNoteChokeTime, float(c.waitMs) / 1000.0f);
        rig.note(60, 100);
        rig.run(512, 512);
        rig.note(65, 100);
        rig.run(8192, c.block);
        const auto offs = rig.offs();
        ASSERT_EQ(offs.size(), 1u) << c.waitMs;
        EXPECT_EQ(std::get<0>(offs[0]), 0) << "to the part the note went to";
        EXPECT_EQ(std::get<1>(offs[0]), 60);
        EXPECT_EQ(std::get<2>(offs[0]), c.sample) << c.waitMs << " ms in blocks of " << c.block;
        EXPECT_EQ(rig.part->pendingCount(), 0);
    }
}

TEST(LegatoIntervalControl, RestrikingAPendingKeyInTheSamePartCancelsItsRelease)
{
    LegatoRig rig;
    rig.part->setParameter(LegatoIntervalControl::kNoteChokeTime, 0.1f);
    rig.note(60, 100);
    rig.note(62, 100);     // 60 waits for its release in part 0
    rig.midi(0x80, 60, 0); // 62 still sounds
    rig.midi(0x80, 62, 0); // nothing held now
    rig.clear();
    rig.note(60, 100); // nothing held: part 0, where 60 still sounds
    EXPECT_TRUE(rig.partsReached().empty()) << "the sounding note carries on, no new start";
    EXPECT_EQ(rig.label(), "Normal");
    rig.run(44100, 512);
    EXPECT_TRUE(rig.offs().empty()) << "and its release is gone";

    // In another part the key starts there, and the first one still ends.
    LegatoRig other;
    other.part->setParameter(LegatoIntervalControl::kNoteChokeTime, 0.1f);
    other.note(60, 100);
    other.note(62, 100);     // 60 waits for its release in part 0
    other.midi(0x80, 62, 0); // back to 60, from 62 a step of -2: part 5
    ASSERT_EQ(other.at(5).size(), 2u);
    EXPECT_EQ(other.at(5)[0].kind(), 0x10);
    EXPECT_EQ(other.at(5)[0].key(), 60);
    other.clear();
    other.run(44100, 512);
    std::vector<std::pair<int, int>> ended;
    for (const auto& [part, key, sample] : other.offs())
        ended.emplace_back(part, key);
    EXPECT_EQ(ended, (std::vector<std::pair<int, int>>{{0, 60}, {8, 62}}));
}

TEST(LegatoIntervalControl, AKeyIsPendingOnceSoTheListCannotOverflow)
{
    LegatoRig rig;
    rig.part->setParameter(LegatoIntervalControl::kNoteChokeTime, 1.0f);
    // Trill between two keys far more often than the list holds.
    for (int i = 0; i < 400; ++i) {
        rig.note(60 + (i % 2) * 2, 100);
        rig.midi(0x80, 60 + ((i + 1) % 2) * 2, 0);
    }
    EXPECT_LE(rig.part->pendingCount(), 2);
    // Every key of the keyboard at once, each held over the next.
    for (int key = 0; key < 128; ++key)
        rig.note(key, 100);
    EXPECT_LE(rig.part->pendingCount(), LegatoIntervalControl::kMaxPending);
    rig.run(48000, 512);
    EXPECT_EQ(rig.part->pendingCount(), 0);
}

TEST(LegatoIntervalControl, KeysOutsideTheKeyboardGoToPartZeroUntracked)
{
    LegatoRig rig;
    rig.note(60, 100);
    rig.clear();
    rig.note(120, 100, 20); // 140
    rig.note(5, 100, -10);  // -5
    EXPECT_EQ(rig.partsReached(), std::vector<int>{0});
    EXPECT_EQ(rig.at(0).size(), 2u);
    rig.clear();
    rig.note(67, 100); // still legato from 60
    EXPECT_EQ(rig.partsReached(), std::vector<int>{12});
}

TEST(LegatoIntervalControl, ReleasingTheLastNoteEndsItInItsPart)
{
    LegatoRig rig;
    rig.note(60, 100);
    rig.note(64, 100);
    rig.clear();
    rig.midi(0x80, 64, 0); // 60 sounds again: from 64, -4: part 3
    rig.clear();
    rig.midi(0x80, 60, 0);
    // The part it sounded in gets the release, and every target gets it as well.
    EXPECT_EQ(rig.at(3).size(), 2u);
    for (int p = 0; p < kDefaultParts; ++p) {
        if (p != 3) {
            EXPECT_EQ(rig.at(p).size(), 1u) << p;
        }
    }
    EXPECT_EQ(rig.label(), "");
}

} // namespace
