// The slice sequencer: hits played in time, keys, stored data and answers.
#include "support/SequencerRig.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/sequencers/SliceSequencer.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;
using seqtest::Received;
using Rig = seqtest::Rig<SliceSequencer>;

// Expected sample positions in these tests are multiples of this: 60 / 120 x 44100 = 22050. A
// four-beat loop is therefore 88200 samples, and a hit on beat 3 falls at sample 66150.
constexpr int kBeat = 22050; // samples per beat at 120 BPM, 44.1 kHz

// Short form of an event for writing patterns as brace lists, so the field order matters. The
// default level of 0.78 gives velocity int(0.78 x 127) = 99, the number the playing tests expect.
struct Hit
{
    float position;
    int slice;
    float level = 0.78f;
    std::uint32_t flags = 0;
    float pitch = 0.0f;
};

// Starts from initVariation and gives each used event the default values before the hit's five
// fields overwrite theirs, so fields that Hit lacks still hold proper defaults. The hits are
// stored in the order given, and their number must fit the variation's event array because it is
// not checked here.
SliceVariation makeVariation(const std::vector<Hit>& hits, float length = 4.0f, float loopStart = 0.0f)
{
    SliceVariation v;
    SliceSequencer::initVariation(v);
    v.length = length;
    v.loopStart = loopStart;
    v.eventCount = int(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        v.events[i] = SliceSequencer::defaultEvent();
        v.events[i].position = hits[i].position;
        v.events[i].slice = hits[i].slice;
        v.events[i].level = hits[i].level;
        v.events[i].flags = hits[i].flags;
        v.events[i].pitch = hits[i].pitch;
    }
    return v;
}

// Makes the stored form: the first 8 bytes of the struct, holding count and length, then 48 bytes
// for each used event, then the loop start as a trailing float. Two events give 8 + 96 + 4 = 108
// bytes. This relies on count, length and events lying in that order at the start of
// SliceVariation.
std::vector<std::uint8_t> blobOf(const SliceVariation& v)
{
    const int events = 8 + 48 * v.eventCount;
    std::vector<std::uint8_t> b(size_t(events + 4));
    std::memcpy(b.data(), &v, size_t(events));
    std::memcpy(b.data() + events, &v.loopStart, 4);
    return b;
}

// Stores a variation through the same setData path an editor uses. The tests that play it call
// flush before pressing a key, so that the audio side has taken the new data. A failed ASSERT here
// leaves this helper but not the calling test.
void load(SliceSequencer& seq, int variation, const SliceVariation& v)
{
    const auto b = blobOf(v);
    ASSERT_TRUE(seq.setData(SliceSequencer::kVariation1 + variation, b.data(), int(b.size())));
}

const std::vector<Hit> kFourBeats = {{0.0f, 0}, {1.0f, 1}, {2.0f, 2}, {3.0f, 3}};

// The slice number equals the beat number, so a note's key tells which hit it came from.
std::vector<Hit> everyBeat(int beats)
{
    std::vector<Hit> hits;
    for (int i = 0; i < beats; ++i)
        hits.push_back({float(i), i});
    return hits;
}

// The event bytes are copied out rather than read through a cast pointer, which keeps the read
// valid whatever the alignment of the offset.
float floatAt(const Received& r, int offset)
{
    float f;
    std::memcpy(&f, r.bytes + offset, 4);
    return f;
}

std::int32_t intAt(const Received& r, int offset)
{
    std::int32_t i;
    std::memcpy(&i, r.bytes + offset, 4);
    return i;
}

// Fetches an answer by id and checks its length. The length starts at -1 so that a call which
// leaves it untouched fails the check. A null or wrongly sized answer gives a zero value instead
// of a bad read.
template <typename T>
T answer(SliceSequencer& seq, int id, int expectedLength)
{
    int length = -1;
    const void* data = seq.getData(id, &length);
    T value{};
    EXPECT_EQ(length, expectedLength) << id;
    if (data && length == int(sizeof(T)))
        std::memcpy(&value, data, sizeof value);
    return value;
}

// ---------------------------------------------------------------------------
// Playing

TEST(SliceSequencerPlay, FourHitsLoopWithTheirFieldsAtEveryBlockSize)
{
    // The same two loops are played in blocks of 1, 64 and 512 samples and in an uneven mix. The
    // first log is checked against fixed numbers, and the others are then compared with it, so
    // block borders may not move or change a hit.
    std::vector<std::vector<Received>> logs;
    for (int split = 0; split < 4; ++split) {
        Rig rig;
        load(*rig.seq, 0, makeVariation(kFourBeats));
        rig.flush();
        rig.midi(0x90, 36, 100);
        if (split == 0)
            rig.run(2 * 88200, 1);
        else if (split == 1)
            rig.run(2 * 88200, 64);
        else if (split == 2)
            rig.run(2 * 88200, 512);
        else
            rig.runSplits(2 * 88200, {7, 300, 1, 4096, 33});
        logs.push_back(rig.recorder.events);
    }
    const auto& log = logs[0];
    ASSERT_EQ(log.size(), 8u);
    for (size_t i = 0; i < log.size(); ++i) {
        const Received& r = log[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.kind(), 0x60); // no note-off before any hit
        EXPECT_EQ(r.key(), 48 + int(i % 4));
        EXPECT_EQ(r.velocity(), 99);
        // Two passes over four beats give eight hits a beat apart, with no gap or doubled hit at
        // the loop border. Hit 4, the first of the second pass, falls at 88200.
        EXPECT_EQ(r.sample, std::int64_t(i) * kBeat);
        EXPECT_EQ(intAt(r, 4), 0);
        EXPECT_EQ(floatAt(r, 8), 0.0f);
        EXPECT_EQ(floatAt(r, 12), 1.0f);
        EXPECT_EQ(r.bytes[16], 1);
        EXPECT_EQ(intAt(r, 20), 0);
        EXPECT_EQ(floatAt(r, 32), 0.5f);
        EXPECT_EQ(floatAt(r, 36), 1.0f);
        EXPECT_EQ(floatAt(r, 40), 1.0f);
        EXPECT_EQ(floatAt(r, 44), 0.0f);
        EXPECT_EQ(floatAt(r, 48), 1.0f);
    }
    for (size_t k = 1; k < logs.size(); ++k) {
        ASSERT_EQ(logs[k].size(), log.size()) << k;
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(logs[k][i].sample, log[i].sample) << k << " " << i;
            // The sample position is compared separately above, and here just the first 52 bytes
            // of the event are. Bytes beyond that may differ without failing the test.
            EXPECT_EQ(std::memcmp(logs[k][i].bytes, log[i].bytes, 52), 0) << k << " " << i;
        }
    }
}

TEST(SliceSequencerPlay, KeysChooseTransposeOrPassOn)
{
    struct Case
    {
        float noteRange;
        int key;
        bool plays;
        int variation;
        float pitch;
        bool passedOn;
    };
    // With range 0, keys 36 to 47 pick variations 0 to 11, and key 62 plays variation 0 at its own
    // pitch. With 0.5 the distance from key 60 becomes the pitch: 62 gives +2 and 58 gives -2.
    // With 1.0, key 50 goes through to the receiver. Keys 35 and 10 neither start playback nor
    // pass on.
    const Case cases[] = {
        {0.0f, 36, true, 0, 0.0f, false},  {0.0f, 47, true, 11, 0.0f, false}, {0.0f, 62, true, 0, 0.0f, false},
        {0.5f, 62, true, 0, 2.0f, false},  {0.5f, 58, true, 0, -2.0f, false}, {1.0f, 50, false, 0, 0.0f, true},
        {0.0f, 35, false, 0, 0.0f, false}, {0.0f, 10, false, 0, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        Rig rig;
        for (int v = 0; v < 12; ++v)
            load(*rig.seq, v, makeVariation(kFourBeats));
        rig.seq->setParameter(SliceSequencer::kNoteRange, c.noteRange);
        rig.flush();
        rig.midi(0x90, c.key, 100);
        // Two beats contain the hits at 0 and 1. The one on beat 2 would fall at sample 44100,
        // just past the end of the run, so exactly two notes are expected.
        rig.run(kBeat * 2, 256);
        EXPECT_EQ(rig.seq->isPlaying(), c.plays);
        const auto notes = rig.recorder.notes();
        if (c.plays) {
            EXPECT_EQ(rig.seq->playingVariation(), c.variation);
            ASSERT_EQ(notes.size(), 2u);
            for (const Received& n : notes)
                EXPECT_EQ(floatAt(n, 8), c.pitch);
        } else {
            EXPECT_TRUE(notes.empty());
        }
        const bool passed = !rig.recorder.events.empty() && rig.recorder.events[0].kind() == 0x90
                            && rig.recorder.events[0].key() == c.key;
        EXPECT_EQ(passed, c.passedOn);
        if (!c.plays && !c.passedOn) {
            EXPECT_TRUE(rig.recorder.events.empty());
        }
    }
}

TEST(SliceSequencerPlay, SyncStartsAtTheHostPositionOrTheLoopStart)
{
    struct Case
    {
        float sync;
        double host;
        float loopStart;
        double expected;
    };
    const float bar = 0.0f, beat = 1.0f / 3, sixteenth = 2.0f / 3, off = 1.0f;
    // A start just before a boundary becomes a small negative position, not one near the end: host
    // 7.99 gives -0.01, so the event at 0 is still ahead. The loop start is added on top: host 5.0
    // with loop start 2 gives 3.0, which fits 2 plus 5 mod 4. With sync off the host position has
    // no effect, and 5.3 starts at the loop start, 2.0.
    const Case cases[] = {
        {bar, 9.99, 0.0f, 1.99},  {bar, 7.99, 0.0f, -0.01},      {beat, 9.5, 0.0f, 1.5},  {beat, 3.99, 0.0f, -0.01},
        {beat, 2.0, 1.0f, 3.0},   {sixteenth, 5.25, 0.0f, 0.25}, {beat, 5.0, 2.0f, 3.0},  {beat, 9.7, 0.0f, 1.7},
        {off, 9.7, 0.0f, 0.0},    {off, 5.3, 2.0f, 2.0},
    };
    auto check = [](const Case& c, float sync) {
        SCOPED_TRACE(c.host);
        Rig rig;
        load(*rig.seq, 0, makeVariation(everyBeat(8), 8.0f, c.loopStart));
        rig.seq->setParameter(SliceSequencer::kSync, sync);
        rig.info.position = c.host;
        rig.flush();
        // The host position and the sync setting must be in place before the key goes down,
        // because the start position is fixed by the key press. It is read straight afterwards,
        // with no block run in between.
        rig.midi(0x90, 36, 100);
        EXPECT_NEAR(rig.seq->position(), c.expected, 1e-6);
        return rig.recorder.notes();
    };
    for (const Case& c : cases)
        check(c, c.sync);
    // The event at 0 is caught from -0.01: it plays 0.01 beats later.
    Rig rig;
    load(*rig.seq, 0, makeVariation({{0.0f, 0}, {4.0f, 1}}, 8.0f));
    rig.info.position = 7.99;
    rig.flush();
    rig.midi(0x90, 36, 100);
    // One beat is enough to reach the event at 0, due after 0.01 x 22050 = 220.5 samples, but not
    // the one at 4. The half sample is why the check allows a difference of 1.
    rig.run(kBeat, 64);
    const auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].key(), 48);
    EXPECT_NEAR(double(notes[0].sample), 0.01 * kBeat, 1.0);
}

TEST(SliceSequencerPlay, LevelsAccentReverseAndQuantize)
{
    // A level that makes velocity 0 sends only a cut note-off.
    {
        Rig rig;
        load(*rig.seq, 0, makeVariation({{0.0f, 5, 0.001f}}));
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(64, 64);
        ASSERT_EQ(rig.recorder.events.size(), 1u);
        const Received& r = rig.recorder.events[0];
        EXPECT_EQ((std::vector<int>{r.bytes[0], r.bytes[1], r.bytes[2]}), (std::vector<int>{0x80, 53, 0x80}));
    }
    // An accent curve is read at the block's pattern position.
    {
        Rig rig;
        float curve[16];
        for (int i = 0; i < 16; ++i)
            curve[i] = i < 4 ? 0.5f : 1.0f;
        rig.parent.answer(nox::fourcc("acnt"), curve, int(sizeof curve));
        load(*rig.seq, 0, makeVariation({{0.0f, 0, 1.0f}, {2.0f, 1, 0.5f}}));
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(kBeat * 3, 64);
        const auto notes = rig.recorder.notes();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].velocity(), 63);     // int(127 x 0.5) x 1.0
        EXPECT_EQ(notes[1].velocity(), 31);     // the second is scheduled at 0: accent 0.5, level 0.5
    }
    // A reversed last hit plays back to the next loop start.
    {
        Rig rig;
        // The hit at 3 in a four-beat loop has 4 - 3 = 1 beat until the loop starts again, and the
        // float at byte 44 carries that length. For the forward hit it stays 0. The run stops 100
        // samples short of the loop's end so that the second pass adds no third note.
        load(*rig.seq, 0, makeVariation({{0.0f, 0}, {3.0f, 1, 0.78f, SliceEvent::kReversed}}));
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(kBeat * 4 - 100, 100);
        const auto notes = rig.recorder.notes();
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(floatAt(notes[0], 44), 0.0f);
        EXPECT_NEAR(floatAt(notes[1], 44), 1.0f, 1e-4);
    }
    // Quantize moves hits toward the 1/16 grid by its depth.
    struct Q
    {
        float depth;
        float position;
        double expected;
    };
    // The grid step is 0.25 beats and the nearest line wins: 1.2 goes to 1.25, while 1.1 goes back
    // to 1.0. Depth scales the move, so half depth takes 1.2 to 1.2 + 0.5 x 0.05 = 1.225. That is
    // sample 27011.25, hence the tolerance of 1.5.
    const Q qs[] = {{1.0f, 1.2f, 1.25}, {0.5f, 1.2f, 1.225}, {1.0f, 1.1f, 1.0}, {0.0f, 1.2f, 1.2}};
    for (const Q& q : qs) {
        Rig rig;
        load(*rig.seq, 0, makeVariation({{q.position, 0}}));
        rig.seq->setParameter(SliceSequencer::kHQDepth, q.depth);
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(kBeat * 2, 64);
        const auto notes = rig.recorder.notes();
        ASSERT_EQ(notes.size(), 1u) << q.position;
        EXPECT_NEAR(double(notes[0].sample), q.expected * kBeat, 1.5) << q.depth << " " << q.position;
    }
}

TEST(SliceSequencerPlay, SpeedSetsPatternBeatsPerHostBeat)
{
    // Hits one pattern beat apart: host beats between them by speed.
    const struct
    {
        float value;
        double hostBeats;
    } speeds[] = {{0.0f, 0.25}, {0.25f, 0.5}, {0.5f, 1.0}, {0.75f, 2.0}, {1.0f, 4.0}};
    for (const auto& s : speeds) {
        Rig rig;
        load(*rig.seq, 0, makeVariation(kFourBeats));
        rig.seq->setParameter(SliceSequencer::kSpeed, s.value);
        rig.flush();
        rig.midi(0x90, 36, 100);
        // The run covers two gaps and ten samples more, so the third hit is included and a fourth
        // is not. Expected positions are cut to whole samples: at speed 0 the second hit is due at
        // 5512.5 and expected at 5512.
        rig.run(std::int64_t(s.hostBeats * kBeat * 2) + 10, 128);
        const auto notes = rig.recorder.notes();
        ASSERT_EQ(notes.size(), 3u) << s.value;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(notes[size_t(i)].sample, std::int64_t(i * s.hostBeats * kBeat)) << s.value << " " << i;
    }
    // A change while playing restarts at the new rate.
    Rig rig;
    load(*rig.seq, 0, makeVariation(kFourBeats));
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.run(kBeat / 2, 64);
    // Only the hit on beat 0 has sounded by the half beat. The gap is measured between the second
    // and third notes because both come after the change, where value 0.75 means two host beats
    // for each pattern beat.
    rig.seq->setParameter(SliceSequencer::kSpeed, 0.75f);
    rig.run(kBeat * 8, 64);
    const auto notes = rig.recorder.notes();
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[2].sample - notes[1].sample, 2 * kBeat);
    EXPECT_TRUE(rig.seq->isPlaying());
}

TEST(SliceSequencerPlay, DoubleTriggersAreBlockedWithTheirLine)
{
    // The mask is set through a free function and outlives the rig, so the old value is kept and
    // put back before the checks. Otherwise later tests in the same process would run with this
    // mask.
    const std::int32_t previousMask = debugMask();
    setDebugMask(128);
    platform::ScopedDebugCapture capture;
    Rig rig;
    // One event looping every 0.04 beats (0.02 s): each repeat within the window.
    load(*rig.seq, 0, makeVariation({{0.0f, 2}}, 0.06f));
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.run(2000, 64);
    setDebugMask(previousMask);
    EXPECT_EQ(rig.recorder.notes().size(), 1u);
    EXPECT_NE(capture.text().find("SliceSeq: double trigger detected and blocked [ patt 0, eve 0 ]"),
              std::string::npos)
        << capture.text();
}

TEST(SliceSequencerPlay, SecondChannelVariationKeyKeepsThePosition)
{
    // The same key is sent on the first and on the second channel. Both switch to variation 1, but
    // the second channel keeps the running position exactly, while the first starts afresh from
    // the synced host position.
    for (int status : {0x90, 0x91}) {
        Rig rig;
        load(*rig.seq, 0, makeVariation(kFourBeats, 8.0f));
        load(*rig.seq, 1, makeVariation(kFourBeats, 8.0f));
        rig.seq->setParameter(SliceSequencer::kSync, 2.0f / 3); // 1/16
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(kBeat * 3 + 5000, 100);
        const double before = rig.seq->position();
        rig.midi(status, 37, 100);
        EXPECT_EQ(rig.seq->playingVariation(), 1);
        if (status == 0x91) {
            EXPECT_DOUBLE_EQ(rig.seq->position(), before);
        } else {
            // Past its last hit the part runs at -4.77 (3.23 less the span
            // of 8); the 1/16 keep form from the host at 0 takes its whole beats.
            EXPECT_NEAR(rig.seq->position(), -4.0, 1e-9);
        }
    }
}

TEST(SliceSequencerPlay, DisplayFollowShiftsTheView)
{
    Rig rig;
    load(*rig.seq, 0, makeVariation(kFourBeats, 16.0f));
    rig.seq->setParameter(SliceSequencer::kViewZoom, 1.0f); // 0.8066667 beats shown
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.run(kBeat, 64); // position 1 > 0 + 0.8067 + 0.1
    const float w = 0.8066667f;
    // The view moves on by one whole width once the position passes its right edge by 0.1 beats.
    // The parameter is a fraction of the 16-beat variation, so a shift of 0.8066667 beats reads
    // about 0.0504.
    EXPECT_NEAR(rig.seq->getParameter(SliceSequencer::kViewShift), w / 16.0f, 1e-6);
    rig.seq->setParameter(SliceSequencer::kPosFollow, 0.0f);
    // With following switched off, two more beats bring the position to about 3, well beyond the
    // view's right edge at about 1.61, and the shift must not change.
    rig.run(kBeat * 2, 64);
    EXPECT_NEAR(rig.seq->getParameter(SliceSequencer::kViewShift), w / 16.0f, 1e-6);
}

// ---------------------------------------------------------------------------
// Faults the playing core guards against

TEST(SliceSequencerMends, ATransposedKeyIsReleasedByItsOwnNoteOff)
{
    Rig rig;
    load(*rig.seq, 2, makeVariation(kFourBeats));
    rig.flush();
    // An engine note on key 36 carrying +2: variation 3.
    unsigned char on[128] = {0x10, 36, 100};
    const std::int32_t shift = 2;
    std::memcpy(on + 4, &shift, 4);
    // The shift in the event counts when the variation is chosen: 36 + 2 = 38 picks index 2. The
    // later note-off names the plain key 36 without a shift, so the sequencer has to connect it
    // with the shifted key or playback would hang. In the second event 120 + 20 = 140 is no valid
    // key, and nothing starts.
    rig.seq->handleEvent(on, 0, true);
    EXPECT_TRUE(rig.seq->isPlaying());
    EXPECT_EQ(rig.seq->playingVariation(), 2);
    rig.midi(0x80, 36, 0);
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
    // A shift past 127 is ignored.
    unsigned char high[128] = {0x10, 120, 100};
    const std::int32_t up = 20;
    std::memcpy(high + 4, &up, 4);
    rig.seq->handleEvent(high, 0, true);
    EXPECT_FALSE(rig.seq->isPlaying());
}

TEST(SliceSequencerMends, AnEmptySpanNeverPlaysNorDivides)
{
    // The loop start is 1, so these lengths give a span of zero and one of -0.5. Answer 82 is the
    // position as a fraction of the span, and it must give the stopped value -1 instead of
    // dividing by such a span.
    for (float length : {1.0f, 0.5f}) {
        Rig rig;
        load(*rig.seq, 0, makeVariation({{1.0f, 0}}, length, 1.0f));
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(kBeat, 64);
        EXPECT_FALSE(rig.seq->isPlaying());
        EXPECT_TRUE(rig.recorder.notes().empty());
        EXPECT_EQ(answer<float>(*rig.seq, 82, 4), -1.0f);
    }
}

TEST(SliceSequencerMends, HighSlicesTravelInTheExplicitField)
{
    Rig rig;
    // Slices map to keys from 48, so slice 79 reaches key 127, the last that exists. From 80 on,
    // the integer at byte 20 carries the slice number plus one: 81 for 80 and 201 for 200. The
    // added one leaves 0 free to mean that the key alone names the slice.
    load(*rig.seq, 0, makeVariation({{0.0f, 79}, {1.0f, 80}, {2.0f, 200}}));
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.run(kBeat * 3, 64);
    const auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].key(), 127);
    EXPECT_EQ(intAt(notes[0], 20), 0);
    EXPECT_EQ(intAt(notes[1], 20), 81);
    EXPECT_EQ(intAt(notes[2], 20), 201);
    EXPECT_LE(notes[2].key(), 127);
}

TEST(SliceSequencerMends, AHoldStopLeavesNoMarkForALaterLatchedRun)
{
    Rig rig;
    load(*rig.seq, 0, makeVariation(kFourBeats));
    rig.seq->setParameter(SliceSequencer::kLatch, 1.0f);
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.flush();
    // This request stops playback although the key is still down and latch is on. The mark it
    // leaves must be gone once the stop is done. If it stayed, the latched run started below would
    // be stopped by it as well.
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("T8zz"), nullptr, 0));
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
    EXPECT_FALSE(rig.seq->holdRequest());
    rig.midi(0x80, 36, 0);
    rig.midi(0x90, 36, 100);
    rig.midi(0x80, 36, 0);
    rig.run(kBeat, 64);
    EXPECT_TRUE(rig.seq->isPlaying()); // latched: the release does not stop it
}

// ---------------------------------------------------------------------------
// Stored data and answers

// Two editor threads asking for different variations at once each read
// their own answer, whole, until they ask again.
TEST(SliceSequencerData, TwoThreadsAskingAtOnceReadTheirOwnAnswers)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    const SliceVariation first = makeVariation(everyBeat(16), 16.0f, 0.0f);
    const SliceVariation second = makeVariation({{0.5f, 3}}, 8.0f, 2.0f);
    load(seq, 0, first);
    load(seq, 1, second);
    std::atomic<int> mismatches{0};
    const auto ask = [&](int id, const std::vector<std::uint8_t>& expected) {
        for (int round = 0; round < 3000; ++round) {
            int length = 0;
            const auto* got = static_cast<const std::uint8_t*>(seq.getData(id, &length));
            // The length is tested first so that memcmp does not run past a shorter answer. The
            // two variations differ in size, 780 bytes for sixteen events and 60 for one, so an
            // answer meant for the other thread already shows in its length.
            if (length != int(expected.size()) || std::memcmp(got, expected.data(), expected.size()) != 0)
                mismatches.fetch_add(1);
        }
    };
    std::thread a(ask, int(SliceSequencer::kVariation1), blobOf(first));
    std::thread b(ask, int(SliceSequencer::kVariation1 + 1), blobOf(second));
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(SliceSequencerData, NewBlobsRoundTripsAndMalformedBlobs)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    // Ids 29 to 40 are the twelve variations. An untouched one still answers with a full blob of
    // 12 bytes: count 0, length 4 and loop start 0. Below, id 33 is therefore index 4 and id 34 is
    // index 5.
    for (int id = 29; id <= 40; ++id) {
        int length = 0;
        const auto* b = static_cast<const std::uint8_t*>(seq.getData(id, &length));
        ASSERT_EQ(length, 12);
        std::int32_t count;
        float len, start;
        std::memcpy(&count, b, 4);
        std::memcpy(&len, b + 4, 4);
        std::memcpy(&start, b + 8, 4);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(len, 4.0f);
        EXPECT_EQ(start, 0.0f);
    }
    const SliceVariation v = makeVariation({{0.5f, 3, 0.4f, SliceEvent::kReversed, -0.25f}, {2.5f, 7}}, 8.0f, 2.0f);
    load(seq, 4, v);
    int length = 0;
    const void* got = seq.getData(33, &length);
    const auto expected = blobOf(v);
    ASSERT_EQ(length, int(expected.size()));
    EXPECT_EQ(std::memcmp(got, expected.data(), expected.size()), 0);

    // Without the trailing loop start, or with one below 0.1: loop start 0.
    load(seq, 5, v);
    // The load just before left a loop start of 2.0 in this variation. Reading 0 afterwards shows
    // that the missing value was reset and not carried over from the earlier data.
    ASSERT_TRUE(seq.setData(34, expected.data(), int(expected.size()) - 4));
    EXPECT_EQ(seq.variation(5).loopStart, 0.0f);
    auto small = expected;
    const float tiny = 0.05f;
    std::memcpy(small.data() + small.size() - 4, &tiny, 4);
    ASSERT_TRUE(seq.setData(34, small.data(), int(small.size())));
    EXPECT_EQ(seq.variation(5).loopStart, 0.0f);

    // Refused and the variation kept.
    struct Bad
    {
        std::int32_t count;
        int length;
    };
    // The refused blobs are a negative count, a count of 209 with a length to match, three events
    // announced with bytes for two, and two events in 10000 bytes. The last is longer than even
    // 208 events with a loop start, which take 8 + 9984 + 4 = 9996. After each refusal the two
    // events and the loop start 2.0 must still be there.
    const Bad bad[] = {{-1, 12}, {209, 8 + 48 * 209}, {3, 8 + 48 * 2}, {2, 10000}};
    for (const Bad& b : bad) {
        std::vector<std::uint8_t> blob(size_t(std::max(b.length, 12)));
        std::memcpy(blob.data(), &b.count, 4);
        EXPECT_FALSE(seq.setData(33, blob.data(), b.length)) << b.count << " " << b.length;
        EXPECT_EQ(seq.variation(4).eventCount, 2);
        EXPECT_EQ(seq.variation(4).loopStart, 2.0f);
    }

    // Tags and names.
    std::uint8_t tags[208];
    for (int i = 0; i < 208; ++i)
        tags[i] = std::uint8_t(i % 128);
    EXPECT_TRUE(seq.setData(41, tags, 208));
    int n = 0;
    EXPECT_EQ(std::memcmp(seq.getData(41, &n), tags, 208), 0);
    EXPECT_EQ(n, 208);
    // The reported length includes the terminating zero: eleven characters and one more make 12.
    // Names are handed in by length without a terminator, as with the four bytes of Fill, and
    // still read back as a finished string.
    EXPECT_STREQ(static_cast<const char*>(seq.getData(42, &n)), "Variation 1");
    EXPECT_EQ(n, 12);
    EXPECT_TRUE(seq.setData(53, "Fill", 4));
    EXPECT_STREQ(static_cast<const char*>(seq.getData(53, &n)), "Fill");
    const std::string tooLong(128, 'x');
    // A name of 128 characters is accepted as a request, so the call returns true, but the stored
    // name stays as it was.
    EXPECT_TRUE(seq.setData(53, tooLong.data(), 128));
    EXPECT_STREQ(static_cast<const char*>(seq.getData(53, &n)), "Fill");
}

TEST(SliceSequencerData, PlayingRangeEdges)
{
    struct Case
    {
        float position;
        float loopStart;
        int first;
    };
    // An event up to 0.05 beats before the length is in range, and one at 3.96 of 4 is not. Just
    // below the loop start there is a small allowance: with loop start 1, an event at 0.995 still
    // counts while one at 0.98 is passed over, which makes the event at 1.5 the first.
    const Case cases[] = {{3.95f, 0.0f, 0}, {3.96f, 0.0f, -1}, {0.98f, 1.0f, 1}, {0.995f, 1.0f, 0}};
    for (const Case& c : cases) {
        SliceVariation v = makeVariation({{c.position, 0}, {1.5f, 1}}, 4.0f, c.loopStart);
        // For the late positions the event at 1.5 has to go. It would come after a later one in
        // the list, and for 3.96 it would be found as the first playable event and hide the
        // expected -1.
        if (c.position > 1.5f)
            v = makeVariation({{c.position, 0}}, 4.0f, c.loopStart);
        EXPECT_EQ(SliceSequencer::firstIndexOf(v), c.first) << c.position;
    }
    // Playback agrees: an event at length - 0.05 plays, at length - 0.04 not.
    for (float at : {3.95f, 3.96f}) {
        Rig rig;
        load(*rig.seq, 0, makeVariation({{0.0f, 0}, {at, 1}}));
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(kBeat * 4, 64);
        EXPECT_EQ(rig.recorder.notes().size(), at < 3.955f ? 2u : 1u) << at;
    }
}

TEST(SliceSequencerData, ViewAndPositionAnswers)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    int length = 0;
    const auto* view = static_cast<const SliceViewData*>(seq.getData(80, &length));
    ASSERT_EQ(length, 4180);
    EXPECT_EQ(view->eventCount, 0);
    EXPECT_EQ(view->slotCount, 0);

    load(seq, 0, makeVariation({{0.0f, 4, 0.5f, SliceEvent::kMuted}, {1.0f, 9, 0.25f, SliceEvent::kReversed}}, 8.0f));
    view = static_cast<const SliceViewData*>(seq.getData(80, &length));
    EXPECT_EQ(view->eventCount, 2);
    // The slot count is the highest slice number plus one, here 9 + 1 = 10, and not the number of
    // events. Values are percentages, so level 0.5 reads 50.
    EXPECT_EQ(view->slotCount, 10);
    EXPECT_EQ(view->value[0], 50);
    EXPECT_EQ(view->muted[0], 1);
    EXPECT_EQ(view->width[1], 0.25f);
    seq.setParameter(SliceSequencer::kViewParam, 1.0f); // Reverse
    view = static_cast<const SliceViewData*>(seq.getData(80, &length));
    EXPECT_EQ(view->value[0], 0);
    EXPECT_EQ(view->value[1], 100);

    // The event parameter list leaves the muted event out.
    seq.getData(62, &length);
    EXPECT_EQ(length, 44);

    // Stopped answers.
    EXPECT_EQ(answer<float>(seq, 81, 4), -1.0f);
    EXPECT_EQ(answer<std::int32_t>(seq, 83, 4), -1);
    EXPECT_EQ(answer<std::int32_t>(seq, nox::fourcc("beat"), 4), -1);
    EXPECT_EQ(seq.getData(nox::fourcc("curp"), &length), nullptr);
    EXPECT_EQ(answer<std::uint8_t>(seq, 55, 1), 1);
    EXPECT_EQ(answer<std::int32_t>(seq, nox::fourcc("trig"), 4), 36);
    EXPECT_EQ(answer<std::int32_t>(seq, nox::fourcc("keyr"), 4), 127);
    const std::int32_t sliceCount = 16;
    // The parent's answer takes precedence. Before it was set, the same question gave 127.
    rig.parent.answer(nox::fourcc("keyr"), sliceCount);
    EXPECT_EQ(answer<std::int32_t>(seq, nox::fourcc("keyr"), 4), 16);
    seq.getData(66, &length);
    EXPECT_EQ(length, 28);

    // Playing at 5.5 of an 8-beat variation.
    load(seq, 0, makeVariation(everyBeat(8), 8.0f));
    rig.info.position = 5.5;
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.flush();
    ASSERT_NEAR(seq.position(), 5.5, 1e-9);
    struct Three
    {
        std::int32_t v[3];
    };
    // Bar, beat and sixteenth count from one: 5.5 is one full bar, one beat and two sixteenths, so
    // 2, 2, 3. The single beat answer below counts from zero within the bar and gives 1.
    const Three cads = answer<Three>(seq, nox::fourcc("CADs"), 12);
    EXPECT_EQ((std::vector<int>{cads.v[0], cads.v[1], cads.v[2]}), (std::vector<int>{2, 2, 3}));
    EXPECT_FLOAT_EQ(answer<float>(seq, 81, 4), 13.5f);
    EXPECT_FLOAT_EQ(answer<float>(seq, 82, 4), 5.5f / 8.0f);
    EXPECT_EQ(answer<std::int32_t>(seq, nox::fourcc("beat"), 4), 1);
    EXPECT_FLOAT_EQ(answer<float>(seq, nox::fourcc("curp"), 4), 5.5f);
    // The samples left until the loop ends: 8 - 5.5 = 2.5 beats, or 55125 samples.
    EXPECT_EQ(answer<std::int32_t>(seq, nox::fourcc("lpfr"), 4), int(2.5 * kBeat));
    EXPECT_EQ(answer<std::int32_t>(seq, nox::fourcc("patt"), 4), 0);
    struct Two
    {
        float v[2];
    };
    const Two range = answer<Two>(seq, 85, 8);
    EXPECT_EQ(range.v[1], 0.5f);
}

TEST(SliceSequencerData, ResetRequestRestoresViewParametersAtIdle)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    seq.setParameter(SliceSequencer::kViewShift, 0.7f);
    seq.setParameter(SliceSequencer::kEditTool, 1.0f);
    seq.setParameter(SliceSequencer::kViewKey, 0.2f);
    // The request only leaves a mark. The parameters keep their values until idle runs, which the
    // check before that call shows with 0.7 still in place.
    EXPECT_TRUE(seq.setData(55, nullptr, 0));
    EXPECT_EQ(seq.getParameter(SliceSequencer::kViewShift), 0.7f);
    seq.idle();
    EXPECT_EQ(seq.getParameter(SliceSequencer::kViewShift), 0.0f);
    EXPECT_EQ(seq.getParameter(SliceSequencer::kEditTool), 0.0f);
    EXPECT_EQ(seq.getParameter(SliceSequencer::kViewKey), 1.0f);
    // Zoomed to the 4-beat variation: a = 0.2016667.
    EXPECT_NEAR(seq.getParameter(SliceSequencer::kViewZoom), std::sqrt((0.8066667 / 4 - 0.050416667) * 1.0530934),
                1e-5);
}

TEST(SliceSequencerData, RequestsFromOtherThreadsWaitForTheNextBlock)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 3, makeVariation(kFourBeats));
    const std::int32_t three = 3;
    // The call returns true once the request is stored, and playback has not changed yet. The
    // flush is what carries it out, so each request here is followed by one before its effect is
    // checked.
    EXPECT_TRUE(seq.setData(nox::fourcc("patt"), &three, 4));
    EXPECT_FALSE(seq.isPlaying());
    rig.flush();
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_EQ(seq.playingVariation(), 3);
    EXPECT_TRUE(seq.setData(nox::fourcc("stop"), nullptr, 0));
    rig.flush();
    EXPECT_FALSE(seq.isPlaying());
    // 'play' starts the edited variation under the play command.
    seq.setParameter(SliceSequencer::kViewVari, 3.0f / 11);
    EXPECT_TRUE(seq.setData(nox::fourcc("play"), nullptr, 0));
    rig.flush();
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_EQ(seq.transportRecord().get(TransportRecord::kPlayMode), 1);
    const std::uint8_t reset = 1;
    EXPECT_TRUE(seq.setData(nox::fourcc("prer"), &reset, 1));
    rig.flush();
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_FALSE(seq.playCommand());
    // Id 67 takes a value on the variation scale.
    const float value = 5.0f / 11;
    EXPECT_TRUE(seq.setData(67, &value, 4));
    rig.flush();
    EXPECT_EQ(seq.playingVariation(), 5);
}

TEST(SliceSequencerData, AnAuditionSoundsTheSliceAtTheNextBlockUntransposed)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    seq.requestAudition(5);
    EXPECT_TRUE(rig.recorder.notes().empty()) << "nothing is sent before the next block";
    rig.flush();
    auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(seq.isPlaying()) << "an audition starts no playback";
    EXPECT_EQ(notes[0].key(), 48 + 5);
    EXPECT_EQ(notes[0].bytes[2], int(0.78f * 127.0f));
    EXPECT_EQ(floatAt(notes[0], 8), 0.0f);
    EXPECT_EQ(intAt(notes[0], 16), 1) << "slice flag";
    EXPECT_EQ(floatAt(notes[0], 44), 0.0f) << "no reverse length";
    rig.flush();
    EXPECT_EQ(rig.recorder.notes().size(), 1u) << "the request is taken once";

    // While a transposed loop plays, the audition keeps its own pitch, and a
    // slice past key 127 travels in the explicit field.
    Rig playing;
    load(*playing.seq, 0, makeVariation(kFourBeats));
    playing.seq->setParameter(SliceSequencer::kNoteRange, 0.5f);
    playing.flush();
    playing.midi(0x90, 62, 100);
    playing.run(kBeat / 2, 256);
    // Removes the loop's own notes from the log so that the one note expected below can come just
    // from the audition. Key 62 transposes the running loop by +2, so a pitch of 0 in that note
    // shows that the transpose was left out.
    playing.recorder.events.clear();
    playing.seq->requestAudition(100);
    // A negative slice is no request. It must neither replace the waiting request for slice 100
    // nor sound a note of its own. Since 48 + 100 is past 127, the note goes out on key 48 with
    // 101 in the explicit field.
    playing.seq->requestAudition(-1);
    playing.flush();
    notes = playing.recorder.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].key(), 48);
    EXPECT_EQ(intAt(notes[0], 20), 101);
    EXPECT_EQ(floatAt(notes[0], 8), 0.0f);
}

TEST(SliceSequencerData, AResetDropsWhatWaitedBeforeItOnly)
{
    const std::uint8_t reset = 1;
    const std::int32_t first = 0;
    const std::int32_t third = 2;
    struct Case
    {
        const char* name;
        bool playing;
        std::function<void(SliceSequencer&)> act;
        bool playingAfter;
        int variation;
        bool command = false;
    };
    // The actions send their requests with no block in between, so the audio side finds them
    // together and has to respect their order. A reset cancels what came before it and stops
    // playback, but a select or a play command that follows it still takes effect.
    const Case cases[] = {
        {"a select before the reset is dropped", false,
         [&](SliceSequencer& s) {
             s.setData(nox::fourcc("patt"), &third, 4);
             s.setData(nox::fourcc("prer"), &reset, 1);
         },
         false, 0},
        {"a select after it starts after the stop", true,
         [&](SliceSequencer& s) {
             s.setData(nox::fourcc("prer"), &reset, 1);
             s.setData(nox::fourcc("patt"), &third, 4);
         },
         true, 2},
        {"'play' after it keeps its play command", false,
         [&](SliceSequencer& s) {
             s.setData(nox::fourcc("play"), nullptr, 0);
             s.setData(nox::fourcc("prer"), &reset, 1);
             s.setData(nox::fourcc("play"), nullptr, 0);
         },
         true, 0, true},
        {"a payload of another length is ignored", true,
         [&](SliceSequencer& s) {
             const std::uint8_t two[2] = {1, 1};
             s.setData(nox::fourcc("prer"), two, 2);
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        SliceSequencer& seq = *rig.seq;
        for (int v = 0; v < 3; ++v)
            load(seq, v, makeVariation(kFourBeats));
        rig.flush();
        // Cases that begin while playing are started through the select request, not a key, so no
        // held key can keep playback going or restart it after the reset.
        if (c.playing) {
            seq.setData(nox::fourcc("patt"), &first, 4);
            rig.run(1000, 100);
            ASSERT_TRUE(seq.isPlaying());
        }
        c.act(seq);
        rig.run(1000, 100);
        EXPECT_EQ(seq.isPlaying(), c.playingAfter);
        EXPECT_EQ(seq.playingVariation(), c.variation);
        EXPECT_EQ(seq.playCommand(), c.command);
    }
    // Stopped, a reset sends nothing.
    Rig rig;
    rig.seq->setData(nox::fourcc("prer"), &reset, 1);
    rig.run(1000, 100);
    EXPECT_TRUE(rig.recorder.events.empty());
}

TEST(SliceSequencerParameters, TableAndPrepare)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    EXPECT_EQ(seq.getParameterCount(false), 9);
    EXPECT_EQ(seq.getParameterCount(true), 56);
    EXPECT_STREQ(seq.getParameterInfo(28)->label, "Note Range");
    EXPECT_STREQ(seq.getParameterInfo(40)->key, "VARIATION12");
    EXPECT_STREQ(seq.getParameterInfo(53)->label, "Variation Name 12");
    EXPECT_EQ(seq.getParameterInfo(53)->controlHint, nox::fourcc("text"));
    // Speed: pattern beats per host beat.
    const struct
    {
        // The factors are the inverse of the host beats in the speed test above: at value 0, four
        // pattern beats pass in one host beat. The loop ends on value 1.0, and that is why 0.25 is
        // expected after prepare at the end of this test.
        float value;
        double factor;
    } speeds[] = {{0.0f, 4.0}, {0.25f, 2.0}, {0.5f, 1.0}, {0.75f, 0.5}, {1.0f, 0.25}};
    for (const auto& s : speeds) {
        seq.setParameter(SliceSequencer::kSpeed, s.value);
        EXPECT_EQ(seq.speedFactor(), s.factor);
    }
    // Prepare stops and re-applies values.
    load(seq, 0, makeVariation(kFourBeats));
    rig.flush();
    rig.midi(0x90, 36, 100);
    ASSERT_TRUE(seq.isPlaying());
    seq.prepare(&rig.info);
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_EQ(seq.speedFactor(), 0.25);
}

// ---------------------------------------------------------------------------
// Starting, stopping and notices

class NoticeLog : public vxObserver
{
public:
    // Keeps a reference, so the log must outlive the observer.
    explicit NoticeLog(std::vector<std::string>& log) : m_log(log) {}
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind != 5)
            return;
        // Unpacks the four-character id from the highest byte down and ends it with a zero, so
        // notices can be compared as readable text. Other kinds of notice are dropped above.
        char code[5] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id), 0};
        m_log.push_back(code);
    }

private:
    std::vector<std::string>& m_log;
};

TEST(SliceSequencerState, IdleSendsViewCurrentEventTransportThenVariation)
{
    Rig rig;
    std::vector<std::string> log;
    NoticeLog observer(log);
    rig.seq->getOrCreateObserverChain()->addObserver(&observer);
    load(*rig.seq, 1, makeVariation(kFourBeats));
    rig.flush();
    rig.seq->idle();
    // Loading the variation caused notices of its own. They are sent by the idle above and thrown
    // away here, so the list checked below holds just what starting and playing brought about. The
    // empty log after one more idle shows that a notice is not repeated without a new change.
    log.clear();
    rig.midi(0x90, 37, 100);
    rig.run(kBeat + 64, 64);
    rig.seq->idle();
    EXPECT_EQ(log, (std::vector<std::string>{"vwpt", "rand", "crev", "tran", "patt"}));
    log.clear();
    rig.seq->idle();
    EXPECT_TRUE(log.empty());
    // The observer was declared after the rig and is destroyed before it. It has to leave the
    // chain first, or the sequencer would be left with a pointer to a dead object.
    rig.seq->getObserverChain()->removeObserver(&observer);
}

TEST(SliceSequencerState, WaysToStop)
{
    struct Case
    {
        const char* name;
        bool latch;
        std::function<void(Rig&)> act;
        bool playing;
    };
    // Releasing a key does not settle the matter at once: a key released and pressed again before
    // the next block keeps playing. In the last case key 60 still plays the pattern at range 0,
    // but at range 1 it is a slice key, and with key 36 released nothing holds playback any
    // longer.
    const Case cases[] = {
        {"last key released", false, [](Rig& r) { r.midi(0x80, 36, 0); }, false},
        {"released while latched", true, [](Rig& r) { r.midi(0x80, 36, 0); }, true},
        {"latch switched off, no key held", true,
         [](Rig& r) {
             r.midi(0x80, 36, 0);
             r.seq->setParameter(SliceSequencer::kLatch, 0.0f);
         },
         false},
        {"latch switched off, key held", true, [](Rig& r) { r.seq->setParameter(SliceSequencer::kLatch, 0.0f); },
         true},
        {"controller 123", false, [](Rig& r) { r.midi(0xB0, 123, 0); }, false},
        {"controller 120", false, [](Rig& r) { r.midi(0xB0, 120, 0); }, false},
        {"host stop", false, [](Rig& r) { r.hostStop(); }, false},
        {"key pressed again before the block", false,
         [](Rig& r) {
             r.midi(0x80, 36, 0);
             r.midi(0x90, 36, 100);
         },
         true},
        {"play slices with only slice keys held", false,
         [](Rig& r) {
             r.seq->setParameter(SliceSequencer::kNoteRange, 0.0f);
             r.midi(0x90, 60, 100);
             r.midi(0x80, 36, 0);
             r.seq->setParameter(SliceSequencer::kNoteRange, 1.0f);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        load(*rig.seq, 0, makeVariation(kFourBeats));
        rig.seq->setParameter(SliceSequencer::kLatch, c.latch ? 1.0f : 0.0f);
        rig.flush();
        rig.midi(0x90, 36, 100);
        // Playback is well under way before the action, and the second run gives the sequencer
        // blocks in which to carry out a stop that is waiting.
        rig.run(1000, 100);
        ASSERT_TRUE(rig.seq->isPlaying());
        c.act(rig);
        rig.run(1000, 100);
        EXPECT_EQ(rig.seq->isPlaying(), c.playing);
    }
}

TEST(SliceSequencerState, PlayCommandHoldsUntilStopAndUntriggerReleases)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, makeVariation(kFourBeats));
    // A variation key selected by 'patt' is released again by 'untr'.
    const std::int32_t zero = 0;
    // A select acts like a pressed key: playback stays on until something releases it, which
    // 'untr' does without a note-off.
    seq.setData(nox::fourcc("patt"), &zero, 4);
    rig.flush();
    ASSERT_TRUE(seq.isPlaying());
    EXPECT_TRUE(seq.setData(nox::fourcc("untr"), nullptr, 0));
    rig.run(200, 100);
    EXPECT_FALSE(seq.isPlaying());
    // Under the play command a release stops nothing; 'stop' does.
    seq.setData(64, nullptr, 0);
    rig.flush();
    ASSERT_TRUE(seq.isPlaying());
    seq.setData(68, nullptr, 0);
    rig.midi(0x80, 36, 0);
    rig.run(200, 100);
    EXPECT_TRUE(seq.isPlaying());
    seq.setData(65, nullptr, 0);
    rig.flush();
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_EQ(seq.transportRecord().get(TransportRecord::kPlayMode), 0);
    // A host stop clears the play command too.
    seq.setData(64, nullptr, 0);
    rig.flush();
    rig.hostStop();
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_FALSE(seq.playCommand());
}

TEST(SliceSequencerThreads, VariationsHandedOverWhilePlayingArriveWhole)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    // Two variations that differ in every hit: slices all 1 or all 2.
    std::vector<Hit> ones, twos;
    // Sixty-four hits 1/16 beat apart fill the four-beat loop. The sets use the same positions and
    // differ in slice, so the notes come out as key 49 or 50 whichever set is playing, and another
    // key would mean damaged data.
    for (int i = 0; i < 64; ++i) {
        ones.push_back({i / 16.0f, 1});
        twos.push_back({i / 16.0f, 2});
    }
    const auto a = blobOf(makeVariation(ones));
    const auto b = blobOf(makeVariation(twos));
    seq.setData(29, a.data(), int(a.size()));
    rig.flush();
    rig.midi(0x90, 36, 100);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // The editor swaps the two blobs without waiting, and also asks for the view and runs
        // idle, so reading the variation overlaps with the hand-over as well.
        for (int n = 0; !done.load(); ++n) {
            const auto& blob = n % 2 ? a : b;
            seq.setData(29, blob.data(), int(blob.size()));
            int length = 0;
            seq.getData(80, &length);
            seq.idle();
        }
    });
    // Four seconds are eight beats, or two passes of 64 hits, which gives the 128 notes expected
    // below. A hand-over must not stop the run, as the last check confirms.
    rig.run(44100 * 4, 64);
    done = true;
    editor.join();
    const auto notes = rig.recorder.notes();
    EXPECT_GE(notes.size(), 128u); // sixteen hits a beat for eight beats
    for (const Received& n : notes)
        ASSERT_TRUE(n.key() == 49 || n.key() == 50) << n.key();
    EXPECT_TRUE(seq.isPlaying());
}

} // namespace
