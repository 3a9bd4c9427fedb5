// "RexPlayer": the slices of a sliced loop played as notes in tempo, its
// variations, their edits and the randomizer.
#include "support/SequencerRig.h"
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/sequencers/RexPlayer.h"
#include "engine/sequencers/SliceShuffle.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Nox::T8;

namespace {

using Rig = seqtest::Rig<RexPlayer>;

// One recorded event reduced to plain fields. Equality compares every field, the sample position
// and the float pitch included, so two whole logs can be compared at once and a shift of a single
// sample shows up as a difference.
struct Logged
{
    std::int64_t sample;
    int kind, key, velocity;
    float pitch;
    bool operator==(const Logged& o) const
    {
        return sample == o.sample && kind == o.kind && key == o.key && velocity == o.velocity && pitch == o.pitch;
    }
};

// A negative kind takes every event, otherwise only events of that kind pass. The pitch is copied
// out of byte 8 of the raw event. It is kept for note events only and is 0 for the others, because
// those bytes need not hold a pitch there and would disturb the comparison of logs.
std::vector<Logged> log(const Rig& rig, int kind = -1)
{
    std::vector<Logged> out;
    for (const auto& r : rig.recorder.events) {
        float pitch = 0.0f;
        std::memcpy(&pitch, r.bytes + 8, sizeof pitch);
        if (kind < 0 || r.kind() == kind)
            out.push_back({r.sample, r.kind(), r.key(), r.velocity(), r.kind() == kEventStep ? pitch : 0.0f});
    }
    return out;
}

// Event i gets slice i and note 24 + i, so the key in a log tells which slice was played. Position
// and length are in beats. Fields not set here keep the defaults of RexVariation. Callers pass the
// positions in rising order and no more of them than the events array holds.
RexVariation variationOf(const std::vector<float>& positions, float length)
{
    RexVariation v;
    v.eventCount = int(positions.size());
    v.length = length;
    for (size_t i = 0; i < positions.size(); ++i) {
        v.events[i].note = std::uint8_t(RexPlayer::kFirstSliceNote + i);
        v.events[i].sliceIndex = int(i);
        v.events[i].position = positions[i];
    }
    return v;
}

// Eight slices on the half beats of a 4-beat loop.
RexVariation eighths()
{
    return variationOf({0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f}, 4.0f);
}

// The same variation goes into every slot, so a test doesn't depend on which one is current. The
// size passed covers an 8-byte header and 32 bytes for each event in use, so eight events take 264
// bytes. A failed ASSERT leaves only this helper, before the flush, and the calling test runs on.
void setAll(Rig& rig, const RexVariation& v)
{
    for (int i = 0; i < RexPlayer::kVariations; ++i)
        ASSERT_TRUE(rig.seq->setData(RexPlayer::kFirstVariation + i, &v, 8 + 32 * v.eventCount));
    rig.flush();
}

TEST(RexPlayerPlayback, ALoopKeyPlaysTheSlicesInTurnAtAnyBlockSize)
{
    // A slice lasts 11,025 samples, so a block of 30,000 holds two or three notes, while blocks of
    // 1 and 64 mostly hold none. The last entry mixes sizes, which puts the notes at irregular
    // offsets within their blocks.
    const std::vector<std::vector<int>> splits = {{1}, {64}, {512}, {30000}, {7, 300, 1, 4093, 13}};
    std::vector<Logged> first;
    for (const auto& sizes : splits) {
        Rig rig;
        setAll(rig, eighths());
        rig.midi(0x90, 60, 100);
        // At 22,050 samples a beat this is eight beats, two passes of the loop. The sixteenth note
        // falls at 165,375, and the next one would fall on sample 176,400, just past the end of
        // the run.
        rig.runSplits(2 * 88200, sizes);
        const auto all = log(rig);
        ASSERT_EQ(all.size(), 31u) << sizes[0] << ": 16 notes, each after the first with a note-off";
        for (int i = 0; i < 16; ++i) {
            const Logged& note = all[size_t(i == 0 ? 0 : 2 * i)];
            EXPECT_EQ(note.kind, kEventStep) << i;
            EXPECT_EQ(note.key, 24 + i % 8) << i;
            EXPECT_EQ(note.velocity, 100);
            EXPECT_EQ(note.pitch, 0.0f);
            EXPECT_EQ(note.sample, 11025 * i) << i;
            if (i > 0) {
                // The log alternates, so note i stands at index 2i and the note-off before it at
                // 2i - 1. That note-off belongs to the previous slice. Adding 7 instead of
                // subtracting 1 keeps the remainder positive: for i = 8 it gives 15 % 8 = 7, key
                // 31, the last slice of the first pass.
                const Logged& off = all[size_t(2 * i - 1)];
                EXPECT_EQ(off.kind, 0x80) << i;
                EXPECT_EQ(off.key, 24 + (i + 7) % 8) << i;
                EXPECT_EQ(off.sample, note.sample);
            }
        }
        // The run with blocks of one sample becomes the reference, and each later split has to
        // give the same events in the same order.
        if (first.empty())
            first = all;
        else
            EXPECT_EQ(all, first) << "the log depends on the block size " << sizes[0];
    }
}

TEST(RexPlayerPlayback, TheSplitModeDecidesLoopKeysAndSliceKeys)
{
    // With split 0.3, keys from 36 up start the loop and the pitch counts from key 60, so 36 gives
    // -24. Lower keys play single slices, and 35 is silent because the eight slices end at key 31.
    // With split 1.0 neither key loops. With split 0.0 key 30 loops at pitch 6, which is its
    // distance from key 24.
    struct Case
    {
        float split; // SplitMode value
        int key;
        bool loops;
        float pitch;       // of the loop's notes
        int sliceNote;     // a slice note sent alone, or -1
    } cases[] = {
        {0.3f, 60, true, 0.0f, -1},  {0.3f, 72, true, 12.0f, -1}, {0.3f, 36, true, -24.0f, -1},
        {0.3f, 30, false, 0, 30},    {0.3f, 35, false, 0, -1},    {1.0f, 60, false, 0, -1},
        {1.0f, 25, false, 0, 25},    {0.0f, 30, true, 6.0f, -1},
    };
    for (const Case& c : cases) {
        Rig rig;
        setAll(rig, eighths());
        rig.seq->setParameter(RexPlayer::kSplitMode, c.split);
        rig.flush();
        rig.midi(0x90, c.key, 90);
        // Notes at 0, 11,025 and 22,050 fit into 30,000 samples and the fourth at 33,075 doesn't,
        // hence the three notes expected of a loop.
        rig.run(30000, 64);
        const auto notes = log(rig, kEventStep);
        EXPECT_EQ(rig.seq->playing(), c.loops) << c.key;
        if (c.loops) {
            ASSERT_EQ(notes.size(), 3u) << c.key;
            EXPECT_EQ(notes[1].pitch, c.pitch) << c.key;
            EXPECT_EQ(notes[1].velocity, 90);
        } else if (c.sliceNote >= 0) {
            ASSERT_EQ(notes.size(), 1u) << c.key;
            EXPECT_EQ(notes[0].key, c.sliceNote);
            EXPECT_EQ(notes[0].sample, 0);
            // The release of a slice key passes its note-off on at once; no block has to run
            // before it is in the log.
            rig.midi(0x80, c.key, 0);
            const auto offs = log(rig, 0x80);
            ASSERT_EQ(offs.size(), 1u);
            EXPECT_EQ(offs[0].key, c.sliceNote);
        } else {
            EXPECT_TRUE(notes.empty()) << c.key;
        }
    }
}

TEST(RexPlayerPlayback, OneBarOfAnEightBeatLoopPlaysItsFirstFourBeats)
{
    Rig rig;
    // If the event at 3.96 counted as part of the first bar, it would sound at sample 87,318, just
    // ahead of the loop's restart at 88,200, and the pattern of four keys checked below would
    // break.
    setAll(rig, variationOf({0, 1, 2, 3, 3.96f, 5, 6, 7}, 8.0f));
    rig.seq->setParameter(RexPlayer::kLength, 0.25f); // "1 Bar"
    rig.flush();
    EXPECT_EQ(rig.seq->loopLength(), 4.0);
    EXPECT_EQ(rig.seq->loopCount(), 4) << "the event at 3.96 lies past 3.95";
    rig.midi(0x90, 60, 100);
    rig.run(2 * 88200, 64);
    const auto notes = log(rig, kEventStep);
    ASSERT_EQ(notes.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(notes[size_t(i)].key, 24 + i % 4);
        EXPECT_EQ(notes[size_t(i)].sample, 22050 * i);
    }
}

TEST(RexPlayerPlayback, RetriggerDecidesWhetherASecondKeyRestarts)
{
    for (const float retrigger : {0.0f, 1.0f}) {
        Rig rig;
        setAll(rig, eighths());
        rig.seq->setParameter(RexPlayer::kRetrigger, retrigger);
        rig.flush();
        rig.midi(0x90, 60, 100);
        // Sample 16,000 lies between the second slice at 11,025 and the third at 22,050. It is
        // also exactly 250 blocks of 64, so the second key arrives on a block boundary and a
        // restart can be expected on that very sample.
        rig.run(16000, 64);
        rig.midi(0x90, 65, 70);
        rig.run(20000, 64);
        const auto notes = log(rig, kEventStep);
        ASSERT_GE(notes.size(), 4u);
        if (retrigger > 0.0f) {
            EXPECT_EQ(notes[2].key, 24) << "from the start";
            EXPECT_EQ(notes[2].sample, 16000);
            EXPECT_EQ(notes[2].pitch, 5.0f);
            EXPECT_EQ(notes[2].velocity, 70);
        } else {
            EXPECT_EQ(notes[2].key, 26) << "the loop goes on";
            EXPECT_EQ(notes[2].sample, 22050);
            EXPECT_EQ(notes[2].pitch, 0.0f) << "queued before the key";
            EXPECT_EQ(notes[3].key, 27);
            EXPECT_EQ(notes[3].sample, 33075);
            EXPECT_EQ(notes[3].pitch, 5.0f);
            EXPECT_EQ(notes[3].velocity, 70);
        }
    }
}

TEST(RexPlayerPlayback, HostSyncStartsAtTheHostsPlaceInTheBar)
{
    Rig rig;
    setAll(rig, variationOf({0, 1, 2, 3, 4, 5, 6, 7}, 8.0f));
    rig.seq->setParameter(RexPlayer::kHostSync, 1.0f);
    rig.seq->setParameter(RexPlayer::kLength, 0.0f); // "Original"
    // Beat 13 is one beat into a bar of four, but five beats into this 8-beat loop. Key 25 below
    // shows that the place in the bar decides; the place in the loop would give key 29.
    rig.info.position = 13.0;
    rig.hostStart();
    rig.flush();
    rig.midi(0x90, 60, 100);
    rig.run(30000, 64);
    const auto notes = log(rig, kEventStep);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].key, 25) << "beat 1";
    EXPECT_EQ(notes[0].sample, 0);
    EXPECT_EQ(notes[1].sample, 22050);
}

TEST(RexPlayerPlayback, LatchAndHoldKeepOrEndTheLoop)
{
    Rig rig;
    setAll(rig, eighths());
    rig.midi(0x90, 60, 100);
    rig.run(1000, 64);
    rig.midi(0x80, 60, 0);
    EXPECT_FALSE(rig.seq->playing()) << "no latch: the release stops";
    const auto all = log(rig);
    // The stop adds two events at the end of the log, a controller message and then the bend, and
    // their order is part of the check.
    EXPECT_EQ(all[all.size() - 2].kind, 0xB0);
    EXPECT_EQ(all.back().kind, kEventPitch) << "the last bend is sent again";

    rig.seq->setParameter(RexPlayer::kLatch, 1.0f);
    // Clearing the log makes index 0 below the first event of the restarted loop, which is what
    // the check for a stray note-off relies on.
    rig.recorder.events.clear();
    rig.midi(0x90, 60, 100);
    rig.midi(0x80, 60, 0);
    rig.run(30000, 64);
    EXPECT_TRUE(rig.seq->playing());
    const auto notes = log(rig, 0x80);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(log(rig)[0].kind, kEventStep) << "after a stop no note-off goes out for no note";
    // The key was released while latched, so nothing but the latch keeps the loop going, and
    // switching it off has to stop playback without waiting for a block.
    rig.seq->setParameter(RexPlayer::kLatch, 0.0f);
    EXPECT_FALSE(rig.seq->playing());

    // 'T8zz' with a key held ends the loop at the key's release, latched or not.
    rig.seq->setParameter(RexPlayer::kLatch, 1.0f);
    rig.midi(0x90, 60, 100);
    rig.seq->setData(nox::fourcc("T8zz"), nullptr, 0);
    rig.run(1000, 64);
    EXPECT_TRUE(rig.seq->playing());
    rig.midi(0x80, 60, 0);
    EXPECT_FALSE(rig.seq->playing());
}

TEST(RexPlayerPlayback, MutedForeignAndUnplayableEventsKeepTheLoopSafe)
{
    {
        // A muted event and one of another kind are skipped; the loop goes on.
        RexVariation v = eighths();
        v.events[1].flags = RexEvent::kMuted;
        v.events[2].kind = 0x20;
        Rig rig;
        setAll(rig, v);
        rig.midi(0x90, 60, 100);
        // The run ends 100 samples after the loop has wrapped at 88,200. The list therefore closes
        // with key 24 of the second pass, which proves that the skipped events, keys 25 and 26,
        // did not end the loop.
        rig.run(88200 + 100, 64);
        std::vector<int> keys;
        for (const Logged& l : log(rig, kEventStep))
            keys.push_back(l.key);
        EXPECT_EQ(keys, (std::vector<int>{24, 27, 28, 29, 30, 31, 24}));
    }
    {
        // A loop of length 0 plays nothing.
        Rig rig;
        // Storing such a variation succeeds, as setAll asserts, so it is the start of the loop
        // that has to refuse it.
        setAll(rig, variationOf({0, 1}, 0.0f));
        rig.midi(0x90, 60, 100);
        rig.run(30000, 64);
        EXPECT_TRUE(log(rig, kEventStep).empty());
        EXPECT_FALSE(rig.seq->playing());
    }
}

TEST(RexPlayerImport, SlicesBecomeEveryVariationWithItsLength)
{
    // An end at 3.95 is taken as 4 beats, while 8.05 stays as it is. Between 1 and 92 slices are
    // accepted; 93 and 0 are refused.
    struct Case
    {
        int slices;
        float end;
        bool taken;
        float length;
    } cases[] = {{8, 4.0f, true, 4.0f}, {8, 3.95f, true, 4.0f}, {8, 8.05f, true, 8.05f}, {92, 8.0f, true, 8.0f},
                 {93, 8.0f, false, 0.0f}, {0, 4.0f, false, 0.0f}};
    for (const Case& c : cases) {
        Rig rig;
        Sample sample("loop");
        sample.sliceCount = std::uint32_t(c.slices);
        // One entry more than sliceCount is added, the last one marking the end of the loop. Eight
        // slices ending at 4.0 give 0, 0.5 and so on to 3.5, then 4.0. With no slices only the end
        // entry is made and the division is not reached.
        for (int i = 0; i <= c.slices; ++i)
            sample.slices.push_back({i * 100, i < c.slices ? c.end * i / c.slices : c.end});
        EXPECT_EQ(rig.seq->importSlices(sample), c.taken) << c.slices;
        for (int k = 0; k < RexPlayer::kVariations; ++k) {
            // A new part starts with empty working variations but 16 events in each saved one. A
            // refused import must leave both as they are, and an accepted one writes both, so a
            // later revert returns to the imported slices.
            const RexVariation& v = rig.seq->variation(k);
            EXPECT_EQ(v.eventCount, c.taken ? c.slices : 0) << c.slices;
            EXPECT_FLOAT_EQ(v.length, c.length) << c.slices << " ending at " << c.end;
            EXPECT_EQ(rig.seq->savedVariation(k).eventCount, c.taken ? c.slices : 16) << "the defaults stay";
        }
        if (c.taken) {
            const RexEvent& e = rig.seq->variation(2).events[c.slices - 1];
            EXPECT_EQ(e.note, 24 + c.slices - 1);
            EXPECT_EQ(e.sliceIndex, c.slices - 1);
            EXPECT_EQ(e.velocity, 100);
        }
    }
}

TEST(RexPlayerData, MalformedBlobsAndEditsAreRefused)
{
    Rig rig;
    setAll(rig, eighths());
    // The cases are a negative count, one event above the limit of 92, data one event short of its
    // count, and data shorter than the count and length header.
    struct BlobCase
    {
        std::int32_t count;
        int length;
    } blobs[] = {{-1, 8}, {93, 8 + 32 * 93}, {8, 8 + 32 * 7}, {8, 4}};
    // The buffer has room for 93 events, so even the oversized case passes a length that really
    // lies within it. Only the count in its first four bytes changes from case to case.
    std::vector<std::uint8_t> bytes(8 + 32 * 93, 0);
    for (const BlobCase& b : blobs) {
        std::memcpy(bytes.data(), &b.count, 4);
        EXPECT_FALSE(rig.seq->setData(RexPlayer::kFirstVariation, bytes.data(), b.length)) << b.count;
        EXPECT_EQ(rig.seq->variation(0).eventCount, 8) << "the variation is kept";
    }
    // Op 0 sets the note to 24 plus the value, so 103 reaches 127, the top MIDI note, and 104
    // would pass it. Op 1 mutes the event and op 7 is unknown. The index must lie within the eight
    // events, and the payload must be 16 bytes.
    struct EditCase
    {
        std::int32_t index, op, value;
        int length;
        bool accepted;
    } edits[] = {{-1, 0, 3, 16, false}, {8, 0, 3, 16, false}, {2, 0, -1, 16, false}, {2, 0, 104, 16, false},
                 {2, 0, 103, 16, true}, {2, 0, 5, 12, false}, {2, 7, 0, 16, false},   {2, 1, 0, 16, true}};
    for (const EditCase& e : edits) {
        std::int32_t payload[4] = {e.index, e.op, e.value, 0};
        EXPECT_EQ(rig.seq->setData(RexPlayer::kDataEditEvent, payload, e.length), e.accepted)
            << e.index << " " << e.op << " " << e.value;
    }
    // The rows run in order on the same part. The short payload with value 5 comes after the
    // accepted 103, so 127 here also shows that a refused edit writes nothing; otherwise the note
    // would be 29.
    EXPECT_EQ(rig.seq->variation(0).events[2].note, 127);
    EXPECT_TRUE(rig.seq->variation(0).events[2].muted());
    const std::string name127(127, 'v');
    const std::string name128(128, 'v');
    // Names travel with their length and without a closing zero, and 127 characters is the longest
    // accepted. The refused name of 128 must leave the stored one in place, while an untouched
    // slot answers with its numbered default.
    EXPECT_TRUE(rig.seq->setData(RexPlayer::kFirstVariationName, name127.data(), 127));
    EXPECT_FALSE(rig.seq->setData(RexPlayer::kFirstVariationName, name128.data(), 128));
    int length = 0;
    const auto* name = static_cast<const char*>(rig.seq->getData(RexPlayer::kFirstVariationName, &length));
    EXPECT_EQ(std::string(name, size_t(length)), name127);
    name = static_cast<const char*>(rig.seq->getData(RexPlayer::kFirstVariationName + 3, &length));
    EXPECT_EQ(std::string(name, size_t(length)), "Variation 4");
}

TEST(RexPlayerData, RevertCopyPasteAndAudition)
{
    Rig rig;
    setAll(rig, eighths());
    std::int32_t edit[4] = {0, 0, 7, 0};
    ASSERT_TRUE(rig.seq->setData(RexPlayer::kDataEditEvent, edit, 16));
    EXPECT_EQ(rig.seq->variation(0).events[0].note, 31);
    // The copy has to come before the revert. The clipboard then holds the edited note 31 while
    // variation 0 goes back to its saved 24, and the paste shows that the clipboard is a copy of
    // its own.
    ASSERT_TRUE(rig.seq->setData(RexPlayer::kDataCopy, nullptr, 0));
    ASSERT_TRUE(rig.seq->setData(RexPlayer::kDataRevert, nullptr, 0));
    EXPECT_EQ(rig.seq->variation(0).events[0].note, 24);
    rig.seq->setParameter(RexPlayer::kCurVariation, 1.0f);
    ASSERT_TRUE(rig.seq->setData(RexPlayer::kDataPaste, nullptr, 0));
    EXPECT_EQ(rig.seq->variation(3).events[0].note, 31) << "pasted into the current variation";
    EXPECT_EQ(rig.seq->variation(0).events[0].note, 24);

    // Audition: the event's note goes out at the next block.
    std::int32_t audition[4] = {0, 2, 0, 0};
    // Op 2 only leaves a request, so the log stays empty until a block runs. Key 31 then comes
    // from variation 3, the current one; variation 0 holds 24 for the same event.
    ASSERT_TRUE(rig.seq->setData(RexPlayer::kDataEditEvent, audition, 16));
    EXPECT_TRUE(log(rig).empty());
    rig.run(64, 64);
    const auto notes = log(rig, kEventStep);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].key, 31);
    EXPECT_EQ(notes[0].velocity, 100);

    // A paste of an empty clipboard leaves the variation alone.
    Rig fresh;
    setAll(fresh, eighths());
    // The call still reports success, although there is nothing to paste.
    ASSERT_TRUE(fresh.seq->setData(RexPlayer::kDataPaste, nullptr, 0));
    EXPECT_EQ(fresh.seq->variation(0).eventCount, 8);
}

TEST(RexPlayerData, TheViewFollowsSwingQuantizeAndMutes)
{
    Rig rig;
    RexVariation v = variationOf({0.0f, 0.3f, 1.0f, 2.0f}, 4.0f);
    v.events[2].flags = RexEvent::kMuted;
    setAll(rig, v);
    auto view = [&] {
        int length = 0;
        const auto* data = static_cast<const RexViewData*>(rig.seq->getData(RexPlayer::kDataView, &length));
        EXPECT_EQ(length, int(sizeof(RexViewData)));
        return *data;
    };
    RexViewData plain = view();
    EXPECT_EQ(plain.count, 4);
    EXPECT_FLOAT_EQ(plain.loopLength, 4.0f);
    EXPECT_FLOAT_EQ(plain.start[1], 0.3f);
    // Event 1 at 0.3 passes over the muted event at 1.0 and ends at 2.0, hence 1.7. Without the
    // skip its length would be 0.7.
    EXPECT_FLOAT_EQ(plain.duration[1], 1.7f) << "an unmuted event lasts to the next unmuted one";
    EXPECT_FLOAT_EQ(plain.duration[2], 1.0f) << "a muted one to the next";
    EXPECT_EQ(plain.active[2], 0);
    EXPECT_EQ(plain.slice[3], 3);
    // The last event has no follower and lasts to the end of the loop, 4.0 - 2.0.
    EXPECT_FLOAT_EQ(plain.duration[3], 2.0f);

    rig.seq->setParameter(RexPlayer::kHQDepth, 1.0f);
    rig.seq->setParameter(RexPlayer::kHQGrid, 2.0f / 3.0f); // 1/16
    // The nearest sixteenth to 0.3 is 0.25, and full depth moves the event all the way there. The
    // swing set next then acts on the quantized place and adds a third of a sixteenth, giving
    // about 0.333.
    EXPECT_FLOAT_EQ(view().start[1], 0.25f);
    rig.seq->setParameter(RexPlayer::kSwingDepth, 1.0f);
    rig.seq->setParameter(RexPlayer::kSwingMode, 1.0f / 3.0f); // 1/16
    EXPECT_NEAR(view().start[1], 0.25f + 0.25f * 0.333333f, 1e-6);
}

TEST(RexPlayerData, TableAndPlayState)
{
    Rig rig;
    // The argument decides whether the nine entries from index 12 on, such as the variations,
    // their names and the import, are counted with the twelve playing parameters.
    EXPECT_EQ(rig.seq->getParameterCount(true), 21);
    EXPECT_EQ(rig.seq->getParameterCount(false), 12);
    const struct
    {
        int index;
        const char* key;
        const char* label;
        float value;
        const char* text;
    } rows[] = {{0, "Latch", "Latch On/Off", 0.0f, nullptr},      {1, "Speed", "Speed", 0.5f, "Normal"},
                {2, "SplitMode", "Split Mode", 0.3f, "Loop from C1"}, {3, "Keytrack", "Keytracking", 1.0f, nullptr},
                {6, "SwingMode", "Swing Mode", 0.33f, "1/16"},      {9, "HQGrid", "Quantize Grid", 0.0f, "1/32"},
                {10, "HostSync", "Host Sync", 0.0f, "Off"},         {11, "Length", "Loop Length", 0.4f, "2 Bar"},
                {12, "VARIATION1", "Variation 1", 0.0f, nullptr},    {19, "VARIATIONNAME4", "Variation Name 4", 0.0f, nullptr},
                {20, "IMPORT_REXFILE", "Import RexFile", 0.0f, nullptr}};
    for (const auto& r : rows) {
        const vxParameterInfo* info = rig.seq->getParameterInfo(r.index);
        ASSERT_NE(info, nullptr) << r.index;
        EXPECT_STREQ(info->key, r.key);
        EXPECT_STREQ(info->label, r.label);
        EXPECT_EQ(info->defaultValue, r.value) << r.key;
        if (r.text) {
            char text[64] = {};
            info->type->getValueText(text, r.value);
            EXPECT_STREQ(text, r.text);
        }
    }
    int length = 0;
    // 36 is also the lowest key that starts the loop at the default split of 0.3.
    EXPECT_EQ(*static_cast<const std::int32_t*>(rig.seq->getData(nox::fourcc("trig"), &length)), 36);
    EXPECT_EQ(*static_cast<const float*>(rig.seq->getData(RexPlayer::kDataPlayPosition, &length)), -1.0f);
    setAll(rig, eighths());
    rig.midi(0x90, 60, 100);
    rig.run(12000, 64);
    // The reported position is the beats since the key plus 8, here about 8.544. Beat 0.544 lies
    // within the second slice, which began at 0.5, so the playing event is 1.
    EXPECT_NEAR(*static_cast<const float*>(rig.seq->getData(RexPlayer::kDataPlayPosition, &length)),
                8.0 + 12000.0 / 22050.0, 1e-4);
    EXPECT_EQ(*static_cast<const std::int32_t*>(rig.seq->getData(RexPlayer::kDataPlayingEvent, &length)), 1);
    EXPECT_EQ(rig.seq->getData(99, &length), nullptr);
    EXPECT_EQ(length, 0);
}

// ---------------------------------------------------------------------------
// The randomizer

TEST(RexPlayerRandomize, EveryRotationEndsAndKeepsNotesWithinTheSlices)
{
    struct Case
    {
        const char* what;
        RexVariation variation;
    } cases[] = {
        {"two bars of sixteenths", variationOf({0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7, 7.5f}, 8.0f)},
        {"shorter than a bar", variationOf({0, 0.5f, 1, 1.5f}, 2.0f)},
        {"one event", variationOf({0}, 4.0f)},
        {"empty", variationOf({}, 4.0f)},
    };
    for (const Case& c : cases) {
        platform::seedRandom15(7);
        Rig rig;
        setAll(rig, c.variation);
        rig.seq->setParameter(RexPlayer::kLength, 0.0f);
        // The test does not revert between the runs, so the limits on notes and positions must
        // hold after each of the twenty. For the empty variation the inner loop has no turns, and
        // only the success of the call is checked.
        for (int i = 0; i < 2 * slice_shuffle::kRotations; ++i) {
            ASSERT_TRUE(rig.seq->setData(RexPlayer::kDataRandomize, nullptr, 0));
            const RexVariation& v = rig.seq->variation(0);
            for (int e = 0; e < v.eventCount; ++e) {
                EXPECT_GE(v.events[e].note, 24) << c.what;
                EXPECT_LT(v.events[e].note, 24 + v.eventCount) << c.what;
                if (e > 0) {
                    EXPECT_LE(v.events[e - 1].position, v.events[e].position) << c.what << " stays sorted";
                }
            }
        }
        rig.midi(0x90, 60, 100);
        rig.run(88200, 512);
        // An empty variation must not start the loop. The 2-beat one wraps within these four beats
        // and has to be playing still.
        EXPECT_EQ(rig.seq->playing(), c.variation.eventCount > 0) << c.what;
    }
}

TEST(RexPlayerRandomize, TheSameSeedGivesTheSameOrderAndRevertUndoesIt)
{
    const RexVariation source = variationOf({0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f, 4, 4.5f, 5, 5.5f, 6, 6.5f, 7, 7.5f}, 8.0f);
    std::vector<std::vector<int>> runs;
    for (int run = 0; run < 2; ++run) {
        // Seeding comes before the rig is built, so that any numbers drawn while the part is set
        // up repeat as well.
        platform::seedRandom15(11);
        Rig rig;
        setAll(rig, source);
        rig.seq->setParameter(RexPlayer::kLength, 0.0f);
        std::vector<int> notes;
        for (int i = 0; i < slice_shuffle::kRotations; ++i) {
            rig.seq->setData(RexPlayer::kDataRandomize, nullptr, 0);
            for (int e = 0; e < 16; ++e)
                notes.push_back(rig.seq->variation(0).events[e].note);
        }
        runs.push_back(notes);
        bool changed = false;
        // The list holds 16 notes for each rotation, so k % 16 is the event and 24 + k % 16 its
        // note in the source. One difference anywhere is enough.
        for (size_t k = 0; k < notes.size(); ++k)
            changed = changed || notes[k] != 24 + int(k % 16);
        EXPECT_TRUE(changed) << "ten rotations leave the order as it was";
        rig.seq->setData(RexPlayer::kDataRevert, nullptr, 0);
        for (int e = 0; e < 16; ++e)
            EXPECT_EQ(rig.seq->variation(0).events[e].note, 24 + e);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(SliceShuffleSteps, ColumnsAndReshuffleGap)
{
    // Each array is indexed by the rotation: 0 only replaces, 3 only shifts and 9 does all three.
    // They have ten entries, so a larger kRotations needs longer arrays here.
    const bool shift[10] = {false, false, false, true, false, true, false, true, false, true};
    const bool repeat[10] = {false, true, true, false, false, false, true, true, false, true};
    const bool replace[10] = {true, true, true, false, true, true, true, false, true, true};
    for (int r = 0; r < slice_shuffle::kRotations; ++r) {
        const auto c = slice_shuffle::columnsOf(r);
        EXPECT_EQ(c.shift, shift[r]) << r;
        EXPECT_EQ(c.repeat, repeat[r]) << r;
        EXPECT_EQ(c.replace, replace[r]) << r;
    }
    // A bar is four beats and may fall slightly short: 3.9 still counts as one, 3.8 as none. Zero
    // and negative lengths give no bars.
    const std::pair<double, int> bars[] = {{3.8, 0}, {3.9, 1}, {4.0, 1}, {8.0, 2}, {0.0, 0}, {-4.0, 0}};
    for (const auto& [length, count] : bars)
        EXPECT_EQ(slice_shuffle::wholeBars(length), count) << length;
}

} // namespace
