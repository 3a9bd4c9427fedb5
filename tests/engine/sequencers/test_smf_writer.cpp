// The MIDI file writer, checked on the bytes it writes.
#include "SmfTestSupport.h"

#include "engine/sequencers/SmfReader.h"
#include "engine/sequencers/SmfWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace smf_test;

namespace {

// Copies the file out of the writer's buffer, so the result outlives a later begin() or finish().
// A null from finish() becomes an empty vector, which lets tests compare "no file" like any other
// byte sequence.
Bytes finished(SmfWriter& writer)
{
    int length = -1;
    const std::uint8_t* bytes = writer.finish(length);
    if (!bytes)
        return {};
    return Bytes(bytes, bytes + length);
}

// The events of the first track, after its 22-byte header, End of Track cut.
Bytes firstTrackEvents(SmfWriter& writer)
{
    Bytes file = finished(writer);
    // 26 is the 14-byte file header, the 8-byte chunk header and the 4 bytes of End of Track;
    // anything shorter has no room for both cuts below. The cut at the end is taken from the
    // file's end, so the result is one track's events only while the file has a single track.
    if (file.size() < 26)
        return {};
    return Bytes(file.begin() + 22, file.end() - 4);
}

// Reads a big-endian length as the chunk headers store it. It doesn't check bounds, so callers
// make sure four bytes exist at the offset.
std::uint32_t be32(const Bytes& b, size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

struct Fixture : ::testing::Test
{
    SmfWriter writer;
    void SetUp() override
    {
        // The buffer is large enough that these tests never meet its limit, and begin() gets no
        // texts so that the first byte after the track header belongs to the test's own first
        // event.
        writer.init(65536);
        writer.begin(nullptr, nullptr);
    }
};

using SmfWriterBytes = Fixture;

// The cases sit on both sides of each step to a longer number, seven bits to a byte with the high
// bit set on all but the last. 128 is 1 * 128 + 0, hence 0x81 0x00; 0x0FFFFFFF fills all 28 bits
// of four bytes.
TEST_F(SmfWriterBytes, DeltaTimesAreVariableLengthNumbers)
{
    struct Case
    {
        std::uint32_t ticks;
        Bytes delta;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {2097152, {0x81, 0x80, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        // Starting afresh clears the elapsed time and running status of the previous case, so each
        // expected event carries its 0x90.
        writer.begin(nullptr, nullptr);
        // advance() takes beats and a beat is 480 ticks, so dividing turns the wanted tick count
        // back into beats.
        writer.advance(c.ticks / 480.0);
        writer.writeEvent(0x90, 60, 100);
        Bytes expected = c.delta;
        expected.insert(expected.end(), {0x90, 60, 100});
        EXPECT_EQ(firstTrackEvents(writer), expected);
    }
}

TEST_F(SmfWriterBytes, TimesRoundToTicksAndCarryTheFraction)
{
    // 0.25 beat apart: 120 ticks each.
    for (int i = 0; i < 3; ++i) {
        writer.advance(i == 0 ? 0.0 : 0.25);
        writer.writeEvent(0x90, 60, 100);
    }
    EXPECT_EQ(firstTrackEvents(writer), (Bytes{0, 0x90, 60, 100, 120, 60, 100, 120, 60, 100}));

    // A third of a beat is 160 ticks; the fractions of many sevenths add up
    // to the rounded total, never drifting.
    writer.begin(nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
        writer.advance(i == 0 ? 0.0 : 1.0 / 3.0);
        writer.writeEvent(0x90, 60, 100);
    }
    // 160 is 1 * 128 + 32, written as 0x81 0x20. The second and third notes leave out 0x90 because
    // the status hasn't changed.
    EXPECT_EQ(firstTrackEvents(writer), (Bytes{0, 0x90, 60, 100, 0x81, 0x20, 60, 100, 0x81, 0x20, 60, 100}));

    writer.begin(nullptr, nullptr);
    const int count = 70;
    for (int i = 0; i < count; ++i) {
        // A seventh of a beat is 68.57 ticks, so the deltas have to vary: the first event lands on
        // tick 69 and the second on 137, 68 later. Rounding every step by itself would give 70 *
        // 69 = 4830 ticks at the end instead of 4800.
        writer.advance(1.0 / 7.0);
        writer.writeEvent(0x80, 60, 0);
    }
    SmfReader reader;
    const Bytes file = finished(writer);
    ASSERT_TRUE(reader.load(file.data(), int(file.size())));
    // The extra event is End of Track, which the reader counts too.
    ASSERT_EQ(reader.eventCount(0), count + 1);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(std::round(reader.events(0)[i].time * 480.0), std::floor((i + 1) * 480.0 / 7.0 + 0.5)) << i;
}

// One track built from a run of calls, so each expected line depends on the status left by the
// calls before it. The 99s given to the one-byte messages must not appear, and the two rejected
// calls must leave not even a delta time behind.
TEST_F(SmfWriterBytes, RunningStatusAndDataByteCounts)
{
    writer.writeEvent(0x90, 60, 100);
    writer.writeEvent(0x90, 64, 90);  // same status: left out
    writer.writeEvent(0x80, 60, 0);
    writer.writeMetaText("x", 1);     // meta: status again afterwards
    writer.writeEvent(0x80, 64, 0);
    writer.writeTempo(120.0);         // tempo: status again afterwards
    writer.writeEvent(0x80, 64, 0);
    writer.writeEvent(0xC3, 5, 99);   // program change: one data byte
    writer.writeEvent(0xD3, 7, 99);   // channel pressure: one data byte
    writer.writeEvent(0xE0, 0, 64);
    writer.writeEvent(0x70, 1, 2);    // not a channel status: nothing
    writer.writeEvent(0xF0, 1, 2);
    writer.writeEvent(0x90, 200, -5); // data bytes held to 0..127
    EXPECT_EQ(firstTrackEvents(writer), (Bytes{
                                            0, 0x90, 60, 100,
                                            0, 64, 90,
                                            0, 0x80, 60, 0,
                                            0, 0xFF, 0x01, 1, 'x',
                                            0, 0x80, 64, 0,
                                            0, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                            0, 0x80, 64, 0,
                                            0, 0xC3, 5,
                                            0, 0xD3, 7,
                                            0, 0xE0, 0, 64,
                                            0, 0x90, 127, 0,
                                        }));
}

TEST_F(SmfWriterBytes, TempoHoldsMicrosecondsPerQuarter)
{
    struct Case
    {
        double bpm;
        // Where this is empty, finish() gives null because nothing follows the track header, and
        // firstTrackEvents() turns that into an empty vector.
        Bytes event; // empty: no event
    };
    // The period is 60,000,000 / bpm: 120 gives 500,000, or 0x07A120. At 1 bpm it would be
    // 60,000,000, above the three-byte limit of 16,777,215. Infinity would divide to 0 like a very
    // fast tempo, yet it is dropped rather than held to 1.
    const Case cases[] = {
        {120.0, {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20}},    // 500,000
        {140.0, {0, 0xFF, 0x51, 3, 0x06, 0x8A, 0x1B}},    // 428,571.43 truncated
        {1.0, {0, 0xFF, 0x51, 3, 0xFF, 0xFF, 0xFF}},      // too slow for three bytes: held
        {1e9, {0, 0xFF, 0x51, 3, 0x00, 0x00, 0x01}},      // never a period of 0
        {0.0, {}},
        {-120.0, {}},
        {std::numeric_limits<double>::quiet_NaN(), {}},
        {std::numeric_limits<double>::infinity(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        writer.begin(nullptr, nullptr);
        writer.writeTempo(c.bpm);
        EXPECT_EQ(firstTrackEvents(writer), c.event);
    }
}

TEST_F(SmfWriterBytes, HeaderAndTracks)
{
    writer.begin("Zenvolt", "(c) notice");
    writer.writeTempo(120.0);
    Bytes file = finished(writer);
    // Format 0 with one track and 0x01E0 = 480 ticks to a quarter. The format changes to 1 once a
    // second track is opened below.
    const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    ASSERT_GE(file.size(), header.size() + 4);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), header);
    EXPECT_EQ(be32(file, 18), file.size() - 22);
    // The notice precedes the name although begin() takes the name first.
    const Bytes events = concat({metaText(2, "(c) notice"), metaText(3, "Zenvolt"),
                                 {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0}});
    EXPECT_EQ(Bytes(file.begin() + 22, file.end()), events);

    // finish() doesn't close the writer: the same file goes on here, and the first track keeps the
    // bytes already checked, since the second chunk is looked for right behind them.
    writer.nextTrack("PhraseSequencer exported MIDI");
    writer.writeEvent(0x90, 60, 100);
    writer.nextTrack("third");
    file = finished(writer);
    EXPECT_EQ(file[9], 1);  // format 1
    EXPECT_EQ(file[11], 3); // three tracks
    // Walk the chunks: each length leads exactly to the next chunk.
    size_t at = 14;
    int chunks = 0;
    while (at < file.size()) {
        ASSERT_EQ(Bytes(file.begin() + long(at), file.begin() + long(at) + 4), (Bytes{'M', 'T', 'r', 'k'}));
        // The length counts only what follows the 8-byte chunk header, so both are added to reach
        // the next chunk.
        const size_t end = at + 8 + be32(file, at + 4);
        ASSERT_LE(end, file.size());
        EXPECT_EQ(Bytes(file.begin() + long(end) - 4, file.begin() + long(end)), (Bytes{0, 0xFF, 0x2F, 0}));
        at = end;
        ++chunks;
    }
    EXPECT_EQ(chunks, 3);
    // The second track starts with its name, with running status reset.
    EXPECT_EQ(Bytes(file.begin() + 22 + long(events.size()) + 8, file.begin() + 22 + long(events.size()) + 8 + 33),
              metaText(3, "PhraseSequencer exported MIDI"));
}

TEST(SmfWriter, FinishGivesNullWhenNothingFollowsTheHeader)
{
    SmfWriter writer;
    int length = -1;
    EXPECT_EQ(writer.finish(length), nullptr); // never initialised
    writer.begin("name", nullptr);
    writer.writeEvent(0x90, 60, 100);
    EXPECT_EQ(writer.finish(length), nullptr); // no buffer: nothing written

    // 16 bytes can't even hold the 22 bytes of file and track header.
    writer.init(16); // under the margin
    writer.begin("name", nullptr);
    EXPECT_EQ(writer.finish(length), nullptr);

    writer.init(2048);
    writer.writeEvent(0x90, 60, 100); // before begin: nothing
    EXPECT_EQ(writer.finish(length), nullptr);
    writer.begin(nullptr, nullptr);
    EXPECT_EQ(writer.finish(length), nullptr);
    EXPECT_EQ(length, 0);
    writer.begin("Slice Sequence", nullptr);
    EXPECT_NE(writer.finish(length), nullptr);
    // Headers 22, then delta, 0xFF, type and length 4, the 14 letters, and End of Track 4: 44
    // bytes.
    EXPECT_EQ(length, 22 + 4 + 14 + 4);
}

// 127 is the longest text whose length still fits in a single variable-length byte. That byte is
// at 25, behind the 22 header bytes, the delta, 0xFF and the type.
TEST(SmfWriter, LongTextsAreCutTo127Bytes)
{
    SmfWriter writer;
    writer.init(2048);
    const std::string longText(300, 'a');
    writer.begin(longText.c_str(), nullptr);
    const Bytes file = finished(writer);
    ASSERT_EQ(file.size(), 22u + 4 + 127 + 4);
    EXPECT_EQ(file[25], 127);
    SmfReader reader;
    ASSERT_TRUE(reader.load(file.data(), int(file.size())));
    EXPECT_EQ(std::string(reader.sequenceName()), std::string(127, 'a'));
}

// The slice player's writer, filled far past its limit with everything the
// writer offers: nothing is allocated, and the file reads back whole.
TEST(SmfWriter, FullBufferStillGivesAWellFormedFile)
{
    SmfWriter writer;
    writer.init(2048);
    const std::string name(120, 'n');
    // The rounds reuse one buffer without another init(), so begin() alone must recover a writer
    // that was left full.
    for (int round = 0; round < 3; ++round) {
        AllocationScope allocations;
        writer.begin("Slice Sequence", name.c_str());
        writer.writeTempo(97.0);
        for (int i = 0; i < 5000; ++i) {
            writer.advance(0.37);
            // Neighbouring statuses always differ, so running status saves nothing here. With
            // two-byte deltas the events alone would need over 20,000 bytes, about ten times the
            // buffer.
            writer.writeEvent(i % 3 == 0 ? 0xC0 : 0x90 + (i % 2), i % 128, 100);
            if (i % 50 == 7)
                writer.writeMetaText(name.c_str(), 1);
            if (i % 90 == 3)
                writer.writeTempo(60.0 + i);
            if (i % 200 == 11)
                writer.nextTrack(name.c_str());
            if (i % 300 == 5)
                writer.writeDeltaTime();
        }
        // Even when full, four bytes stay free for the End of Track that finish() adds.
        EXPECT_LE(writer.position() + 4, 2048);
        int length = 0;
        const std::uint8_t* bytes = writer.finish(length);
        // Checked before the copy into a vector below, which allocates and would be counted as
        // well.
        EXPECT_EQ(allocations.count(), 0u);
        ASSERT_NE(bytes, nullptr);
        ASSERT_LE(length, 2048);
        const Bytes file(bytes, bytes + length);

        // Every chunk closes with End of Track and its length is right.
        size_t at = 14;
        int chunks = 0;
        while (at < file.size()) {
            ASSERT_LE(at + 8, file.size());
            const size_t end = at + 8 + be32(file, at + 4);
            ASSERT_LE(end, file.size());
            EXPECT_EQ(Bytes(file.begin() + long(end) - 4, file.begin() + long(end)), (Bytes{0, 0xFF, 0x2F, 0}));
            at = end;
            ++chunks;
        }
        // Landing exactly on the end shows that no partial event or chunk trails the last track.
        EXPECT_EQ(at, file.size());
        EXPECT_EQ(chunks, file[10] * 256 + file[11]);
        EXPECT_GT(chunks, 1);

        SmfReader reader;
        ASSERT_TRUE(reader.load(file.data(), int(file.size())));
        EXPECT_EQ(reader.trackCount(), chunks);
        for (int t = 0; t < reader.trackCount(); ++t) {
            ASSERT_GT(reader.eventCount(t), 0);
            EXPECT_EQ(reader.events(t)[reader.eventCount(t) - 1].kind, 0x2F) << t;
        }
    }
}

} // namespace
