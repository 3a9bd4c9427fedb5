// "PhrasePlayer": keys loop a phrase read from a MIDI file, transposed to
// each held key, with its controllers and bends.
#include "PhraseSeqTestSupport.h"
#include "support/SequencerRig.h"
#include "SmfTestSupport.h"
#include "engine/core/PartEvent.h"
#include "engine/sequencers/PhrasePlayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;
using smf_test::TimedMessage;
using smf_test::TimedNote;

namespace {

using Rig = seqtest::Rig<PhrasePlayer>;

// One recorded event cut down to plain fields, so that two whole runs can be compared with ==. The
// float is compared exactly, which works because log() puts zero there for everything but bends.
struct Logged
{
    std::int64_t sample;
    int kind, key, velocity;
    float value; // the float at 4 of a bend
    bool operator==(const Logged& o) const
    {
        return sample == o.sample && kind == o.kind && key == o.key && velocity == o.velocity && value == o.value;
    }
};

// Copies the recorder's events in the order they were sent, either all of them (kind below zero)
// or one kind only. Bytes 4 to 7 hold a bend value only in a kEventPitch event, so for other kinds
// they are replaced by 0.0f; otherwise unrelated bytes would take part in the comparison of two
// logs.
std::vector<Logged> log(const Rig& rig, int kind = -1)
{
    std::vector<Logged> out;
    for (const auto& r : rig.recorder.events) {
        float value = 0.0f;
        std::memcpy(&value, r.bytes + 4, sizeof value);
        if (kind < 0 || r.kind() == kind)
            out.push_back({r.sample, r.kind(), r.key(), r.velocity(), r.kind() == kEventPitch ? value : 0.0f});
    }
    return out;
}

// Note 60 on each beat of a bar, half a beat long.
const std::vector<TimedNote> kQuarterNotes = {{0, 0.5, 60, 100}, {1, 0.5, 60, 90}, {2, 0.5, 60, 80}, {3, 0.5, 60, 70}};

// Puts a MIDI file into a phrase slot counted from zero. A failed ASSERT_TRUE returns from this
// helper only: the calling test is marked as failed but runs on with the slot as it was.
void load(Rig& rig, int phrase, const smf_test::Bytes& bytes)
{
    ASSERT_TRUE(rig.seq->setData(PhrasePlayer::kFirstPhrase + phrase, bytes.data(), int(bytes.size())));
}

// The timing used all through these tests is set here: at 44100 Hz and 120 beats a minute a beat
// is 22050 samples and a bar of four is 88200. Key 36 plays the file untransposed.
TEST(PhrasePlayerPlayback, LoopsThePhraseFromTheKeyAtAnyBlockSize)
{
    // Single samples, common block sizes, a block longer than a beat and an uneven mix, so that
    // notes fall at the start, in the middle and at the end of blocks.
    const std::vector<std::vector<int>> splits = {{1}, {64}, {512}, {30000}, {7, 300, 1, 4093, 13}};
    std::vector<Logged> first;
    for (const auto& sizes : splits) {
        Rig rig(44100.0, 120.0);
        load(rig, 0, smf_test::noteFile(kQuarterNotes));
        rig.midi(0x90, 36, 100);
        // Two bars hold exactly eight notes: the ninth would start at sample 176400, the first one
        // after the run.
        rig.runSplits(2 * 88200, sizes);
        const auto ons = log(rig, kEventStep);
        const auto offs = log(rig, 0x80);
        ASSERT_EQ(ons.size(), 8u) << sizes[0];
        ASSERT_EQ(offs.size(), 8u) << sizes[0];
        const int velocities[4] = {100, 90, 80, 70};
        for (int i = 0; i < 8; ++i) {
            // For i = 5, the second note of the second pass, the start is 110250, the velocity 90
            // and the end 121275.
            EXPECT_EQ(ons[size_t(i)].sample, 22050 * i) << i;
            EXPECT_EQ(ons[size_t(i)].key, 60);
            EXPECT_EQ(ons[size_t(i)].velocity, velocities[i % 4]);
            EXPECT_EQ(offs[size_t(i)].sample, 22050 * i + 11025) << i;
            EXPECT_EQ(offs[size_t(i)].key, 60);
        }
        const auto all = log(rig);
        // The first split sets the reference log. Every later split must match it event by event,
        // order included, which the separate checks on starts and ends would not show.
        if (first.empty())
            first = all;
        else
            EXPECT_EQ(all, first) << "the log depends on the block size " << sizes[0];
    }
}

TEST(PhrasePlayerPlayback, EveryHeldKeyOrTheLastPlaysACopy)
{
    struct Case
    {
        float polyphonic;
        // The sounding keys expected: key 43 is 7 above 36, so its copy of note 60 is 67. With the
        // parameter at 0 only the later key sounds, although both are held.
        std::vector<int> keys;
    } cases[] = {{1.0f, {60, 67}}, {0.0f, {67}}};
    for (const Case& c : cases) {
        Rig rig;
        load(rig, 0, smf_test::noteFile(kQuarterNotes));
        rig.seq->setParameter(PhrasePlayer::kPolyphonic, c.polyphonic);
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.midi(0x90, 43, 100);
        rig.run(88200, 64);
        const auto ons = log(rig, kEventStep);
        ASSERT_EQ(ons.size(), 4 * c.keys.size()) << c.polyphonic;
        for (size_t i = 0; i < ons.size(); ++i) {
            // Copies of one note come out together, in the order the keys were pressed. With two
            // keys, i = 5 is key 67 of the third beat, at 22050 * 2 = 44100.
            EXPECT_EQ(ons[i].key, c.keys[i % c.keys.size()]) << i;
            EXPECT_EQ(ons[i].sample, 22050 * std::int64_t(i / c.keys.size()));
        }
        EXPECT_EQ(log(rig, 0x80).size(), ons.size()) << "every copy ends";
    }
}

TEST(PhrasePlayerPlayback, AKeyWithinAFiftiethOfABeatRestartsOneLaterJoins)
{
    struct Case
    {
        std::int64_t at; // samples after the first key
        // The pairs close in on a twentieth of a beat, 22050 / 20 = 1102.5 samples. A second key
        // after 1000 samples gets the phrase's first note at once; after 1103 it has missed that
        // note and first sounds on the next beat, at 22050.
        std::int64_t firstCopy;
    } cases[] = {{441, 441}, {1000, 1000}, {1103, 22050}, {4410, 22050}};
    for (const Case& c : cases) {
        Rig rig;
        load(rig, 0, smf_test::noteFile(kQuarterNotes));
        rig.midi(0x90, 36, 100);
        // Running exactly this many samples sets the moment of the second key.
        rig.run(c.at, 64);
        rig.midi(0x90, 38, 100);
        rig.run(30000, 64);
        std::vector<std::int64_t> raised;
        for (const Logged& l : log(rig, kEventStep))
            if (l.key == 62)
                raised.push_back(l.sample);
        ASSERT_FALSE(raised.empty()) << c.at;
        EXPECT_EQ(raised[0], c.firstCopy) << c.at;
    }
}

TEST(PhrasePlayerPlayback, ReleasingOneOfTwoKeysEndsItsCopiesOnly)
{
    Rig rig;
    // The first note lasts two beats, so both copies, 60 and 72, are still sounding when key 48 is
    // released at a quarter of that time.
    load(rig, 0, smf_test::noteFile({{0, 2.0, 60, 100}, {2, 1.0, 60, 100}}));
    rig.midi(0x90, 36, 100);
    rig.midi(0x90, 48, 100);
    rig.run(11025, 64);
    rig.midi(0x80, 48, 0);
    rig.run(88200, 64);
    const auto all = log(rig);
    ASSERT_GE(all.size(), 3u);
    // Entries 0 and 1 are the two note starts, so entry 2 is the first thing the release causes.
    EXPECT_EQ(all[2].kind, 0x80);
    EXPECT_EQ(all[2].key, 72);
    EXPECT_EQ(all[2].sample, 11025) << "its sounding note ends at the release";
    for (size_t i = 3; i < all.size(); ++i)
        EXPECT_NE(all[i].key, 72) << i;
    // The run ends at sample 99225. The starts are 60 and 72 at 0, then 60 alone at 44100 and
    // again at 88200 in the next pass.
    EXPECT_EQ(log(rig, kEventStep).size(), 4u) << "key 36 goes on alone";
}

TEST(PhrasePlayerPlayback, LatchKeepsThePhraseWithTheLastKeysUntilSwitchedOff)
{
    Rig rig;
    load(rig, 0, smf_test::noteFile(kQuarterNotes));
    rig.seq->setParameter(PhrasePlayer::kLatch, 1.0f);
    rig.flush();
    rig.midi(0x90, 38, 100);
    rig.run(1000, 64);
    rig.midi(0x80, 38, 0);
    // No key is held from here on, yet the run crosses the bar line at 88200. Note 62 there shows
    // that the latch keeps both the loop and the transposition of the released key.
    rig.run(88200, 64);
    auto ons = log(rig, kEventStep);
    ASSERT_EQ(ons.size(), 5u);
    EXPECT_EQ(ons[4].key, 62);
    EXPECT_EQ(ons[4].sample, 88200);
    EXPECT_TRUE(rig.seq->playing());
    // With no key held, switching the latch off has to stop the phrase by itself. The count of
    // starts stays at five over another full bar.
    rig.seq->setParameter(PhrasePlayer::kLatch, 0.0f);
    rig.run(88200, 64);
    EXPECT_FALSE(rig.seq->playing());
    EXPECT_EQ(log(rig, kEventStep).size(), 5u);
}

TEST(PhrasePlayerPlayback, ControllersAndBendsPlayAtTheirTimesAndTheLiveBendOffsetsThem)
{
    Rig rig;
    load(rig, 0,
         smf_test::timedFile({{0.0, 0xB0, 1, 64},
                              {1.0, 0xE0, 127, 127},
                              {2.0, 0xE0, 0, 0},
                              {3.0, 0xE0, 0, 64},
                              {3.5, 0x90, 60, 100}}));
    rig.midi(0x90, 36, 100);
    rig.run(88200, 64);
    // A live bend of 0.5 with its own range bytes.
    unsigned char live[128] = {kEventPitch, 2, 2, 0}; // a whole engine event record
    // The live bend arrives at sample 88200, just as the second pass begins, so the first pass
    // shows the file's bends alone and the second shows them with the offset.
    const float half = 0.5f;
    std::memcpy(live + 4, &half, sizeof half);
    rig.seq->handleEvent(live, 0, true);
    rig.run(88200, 64);
    rig.midi(0x80, 36, 0);
    const auto all = log(rig);
    const auto controllers = log(rig, 0xB0);
    ASSERT_GE(controllers.size(), 2u);
    EXPECT_EQ(controllers[0].sample, 0);
    EXPECT_EQ(controllers[0].key, 1);
    EXPECT_EQ(controllers[0].velocity, 64);
    const auto bends = log(rig, kEventPitch);
    // Three bends a pass, the live one passed on, and the one sent at the stop.
    ASSERT_EQ(bends.size(), 8u);
    // The file's bends are 1, -1 and 0. With the live 0.5 added they become 1.5, held at 1.0, then
    // -0.5 and 0.5. The fourth entry is the live bend itself and the last one is sent when the key
    // is released.
    const float expected[8] = {1.0f, -1.0f, 0.0f, 0.5f, 1.0f, -0.5f, 0.5f, 0.5f};
    const std::int64_t at[8] = {22050, 44100, 66150, 88200, 88200 + 22050, 88200 + 44100, 88200 + 66150, 2 * 88200};
    for (int i = 0; i < 8; ++i) {
        EXPECT_FLOAT_EQ(bends[size_t(i)].value, expected[i]) << i;
        EXPECT_EQ(bends[size_t(i)].sample, at[i]) << i;
    }
    const auto& last = rig.recorder.events.back();
    EXPECT_EQ(last.kind(), kEventPitch) << "the live bend comes back after All Notes Off";
    // The bend sent at the stop carries the range byte of the live event, not just its value.
    EXPECT_EQ(last.bytes[1], 2);
    EXPECT_EQ(all[all.size() - 2].kind, 0xB0);
    EXPECT_EQ(all[all.size() - 2].key, 123);
}

TEST(PhrasePlayerPlayback, PhraseTwelveAndKeysOutOfRangePlayNothing)
{
    {
        Rig rig;
        load(rig, 0, smf_test::noteFile(kQuarterNotes));
        // The file sits in the first slot while the top parameter value selects elsewhere, so a
        // held key neither sounds nor counts as playing.
        rig.seq->setParameter(PhrasePlayer::kCurPhrase, 1.0f);
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(88200, 64);
        EXPECT_TRUE(log(rig, kEventStep).empty());
        EXPECT_FALSE(rig.seq->playing());
    }
    // Note 120 held at key 60 would be 144: not sent, and the loop goes on.
    Rig rig;
    load(rig, 0, smf_test::noteFile({{0, 0.5, 120, 100}, {1, 0.5, 60, 100}}));
    rig.midi(0x90, 60, 100);
    rig.run(2 * 88200, 64);
    const auto ons = log(rig, kEventStep);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].key, 84);
    // The second start is a full bar after the first: the phrase keeps its four-beat length though
    // its last event is at beat 1.5 and one of its notes is never sent.
    EXPECT_EQ(ons[1].sample, 88200 + 22050);
    for (const Logged& l : log(rig))
        EXPECT_LE(l.key, 127);
}

TEST(PhrasePlayerPlayback, SwitchingPhrasesEndsWhatSoundsAndGoesOnAtThePosition)
{
    Rig rig;
    load(rig, 0, smf_test::noteFile({{0, 2.0, 60, 100}}));
    load(rig, 1, smf_test::noteFile({{1, 0.5, 64, 100}, {3, 0.5, 64, 100}}));
    rig.midi(0x90, 36, 100);
    // 11008 is 172 blocks of 64, so the switch falls on a block boundary and the end of the old
    // note can be checked to the sample.
    rig.run(11008, 64);
    // One twelfth selects the second slot, loaded above with index 1.
    rig.seq->setParameter(PhrasePlayer::kCurPhrase, 1.0f / 12.0f);
    rig.run(88200, 64);
    const auto all = log(rig);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[1].kind, 0x80);
    EXPECT_EQ(all[1].key, 60);
    EXPECT_EQ(all[1].sample, 11008) << "the sounding note ends at the switch";
    EXPECT_EQ(all[2].kind, kEventStep);
    EXPECT_EQ(all[2].key, 64);
    // Beat 1 is counted from the key press. Had the new phrase started over at the switch, this
    // note would come at 11008 + 22050 = 33058.
    EXPECT_EQ(all[2].sample, 22050);
}

TEST(PhrasePlayerPlayback, LastEventOnABarLineAddsABar)
{
    Rig rig;
    // The note ends at beat 4.0, exactly on the bar line, which makes the phrase eight beats long
    // instead of four. The ten extra samples in the run let the second pass begin.
    load(rig, 0, smf_test::noteFile({{0, 4.0, 60, 100}}));
    rig.midi(0x90, 36, 100);
    rig.run(8 * 22050 + 10, 512);
    const auto ons = log(rig, kEventStep);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[1].sample, 8 * 22050);
}

TEST(PhrasePlayerConversion, BendsScaleToPlusMinusOne)
{
    const struct
    {
        int data1, data2;
        float value;
    } cases[] = {{127, 127, 1.0f}, {0, 0, -1.0f}, {0, 64, 0.0f}, {0, 127, 8064.0f / 8064.0f}, {0, 96, 4096.0f / 8064.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(PhrasePlayer::bendValue(c.data1, c.data2), c.value) << c.data1 << "/" << c.data2;
}

TEST(PhrasePlayerConversion, LongFilesAreCut)
{
    std::vector<TimedNote> notes;
    // Each note has a start and an end, so this makes 10000 events, the last at beat 1249.875.
    for (int i = 0; i < 5000; ++i)
        notes.push_back({i * 0.25, 0.125, 60, 100});
    const auto bytes = smf_test::noteFile(notes);
    auto phrase = std::make_unique<PhrasePlayer::Phrase>();
    PhrasePlayer::convert(bytes.data(), int(bytes.size()), 4.0, *phrase);
    EXPECT_EQ(phrase->count, PhrasePlayer::kMaxPhraseEvents);
    // The length is cut along with the events; 1024 beats is the room of 4096 of these
    // quarter-beat notes.
    EXPECT_DOUBLE_EQ(phrase->length, 1024.0);
}

// Files loaded on another thread while the phrase plays: every block plays
// one whole phrase or the other, never a half-written one.
TEST(PhrasePlayerData, PhrasesLoadedWhilePlayingSwapWhole)
{
    Rig rig;
    const auto low = smf_test::noteFile(kQuarterNotes);
    // The two phrases use different notes, 60 and 67, and key 36 does not transpose, so any other
    // note in the log would belong to neither file.
    const auto high = smf_test::noteFile({{0.5, 0.25, 67, 90}, {1.5, 0.25, 67, 90}, {2.5, 0.25, 67, 90}});
    load(rig, 0, low);
    rig.midi(0x90, 36, 100);
    // The thread uses the rig and both files by reference, so it must be joined before they go out
    // of scope. The fatal assertion stays below the join for that reason: returning with the
    // thread still joinable would end the program.
    std::thread loader([&] {
        for (int i = 0; i < 200; ++i) {
            const auto& bytes = i % 2 ? high : low;
            rig.seq->setData(PhrasePlayer::kFirstPhrase, bytes.data(), int(bytes.size()));
            std::this_thread::yield();
        }
    });
    // 551250 samples, or 25 beats, played in blocks of 64 while the loader replaces the phrase.
    rig.run(400 * 88200 / 64, 64);
    loader.join();
    // One more bar after the last load, which was the higher phrase (i = 199), played with no
    // loading going on.
    rig.run(88200, 64);
    const auto ons = log(rig, kEventStep);
    ASSERT_FALSE(ons.empty());
    for (const Logged& l : ons)
        EXPECT_TRUE(l.key == 60 || l.key == 67) << l.key;
    EXPECT_TRUE(rig.seq->playing());
}

TEST(PhrasePlayerData, TableFilesAndNames)
{
    Rig rig;
    // Five playing parameters, twelve phrases and twelve names make 29; the count asked for with
    // false leaves the 24 data entries out.
    EXPECT_EQ(rig.seq->getParameterCount(true), 29);
    EXPECT_EQ(rig.seq->getParameterCount(false), 5);
    const std::vector<seqtest::RecordRow> rows = {
        {0, "Latch", "Latch On/Off", 0.0f},         {1, "CurPhrase", "Current Phrase", 0.0f},
        {2, "Polyphonic", "Polyphonic On/Off", 1.0f}, {3, "SwingDepth", "Swing", 0.0f},
        {4, "SwingMode", "Swing Mode", 0.0f},       {5, "Phrase1", "Phrase 1", 0.0f},
        {16, "Phrase12", "Phrase 12", 0.0f},        {17, "PhraseName1", "PhraseName 1", 0.0f},
        {28, "PhraseName12", "PhraseName 12", 0.0f}};
    seqtest::expectRecords(*rig.seq, rows);
    // Only the data entries, from index 5 up, have no type.
    for (const auto& r : rows)
        EXPECT_EQ(rig.seq->getParameterInfo(r.index)->type == nullptr, r.index >= 5) << r.key;

    const auto bytes = smf_test::noteFile(kQuarterNotes);
    load(rig, 4, bytes);
    int length = 0;
    const auto* back = static_cast<const std::uint8_t*>(rig.seq->getData(PhrasePlayer::kFirstPhrase + 4, &length));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + length), bytes);
    EXPECT_EQ(rig.seq->getData(PhrasePlayer::kFirstPhrase, &length), nullptr);
    // The length still held the size of the file read before, so this shows that an empty phrase
    // sets it to zero.
    EXPECT_EQ(length, 0);

    const std::string name125(125, 'n');
    const std::string name126(126, 'n');
    const struct
    {
        std::string name;
        bool accepted;
        // The order of the rows matters: all go to the same slot, and the refused 126 characters
        // must leave the 125 stored by the row before.
        std::string kept;
    } names[] = {{"Offbeat bass", true, "Offbeat bass"}, {name125, true, name125}, {name126, false, name125}};
    // Each name is answered as its whole 128-byte slot, which is taken back
    // as it stands (a stored patch carries it so).
    for (const auto& c : names) {
        EXPECT_EQ(rig.seq->setData(PhrasePlayer::kFirstPhraseName + 2, c.name.data(), int(c.name.size())), c.accepted);
        const auto* name = static_cast<const char*>(rig.seq->getData(PhrasePlayer::kFirstPhraseName + 2, &length));
        ASSERT_NE(name, nullptr);
        ASSERT_EQ(length, 128);
        EXPECT_EQ(std::string(name), c.kept);
        // This copy takes all 128 bytes, including those after the terminating zero, where the
        // string built from the pointer alone stops at it. The slot is therefore accepted at a
        // length greater than the 126 refused for a bare name.
        const std::string slot(name, size_t(length));
        EXPECT_TRUE(rig.seq->setData(PhrasePlayer::kFirstPhraseName + 3, slot.data(), length));
        EXPECT_STREQ(static_cast<const char*>(rig.seq->getData(PhrasePlayer::kFirstPhraseName + 3, &length)),
                     c.kept.c_str());
    }
    ASSERT_NE(rig.seq->getData(PhrasePlayer::kFirstPhraseName + 5, &length), nullptr);
    EXPECT_EQ(length, 128) << "an empty name is answered too";
    // One byte more than a whole slot is refused, and so is an index beyond the last entry, 28.
    EXPECT_FALSE(rig.seq->setData(PhrasePlayer::kFirstPhraseName, std::string(129, 'n').data(), 129));
    EXPECT_FALSE(rig.seq->setData(99, bytes.data(), 4));
    EXPECT_EQ(rig.seq->getData(99, &length), nullptr);
}

} // namespace
