// The MIDI file reader: files written by hand and by the writer, malformed
// files in memory that faults on any read past its end or any write.
#include "SmfTestSupport.h"

#include "engine/core/T8File.h"
#include "engine/sequencers/SmfReader.h"
#include "engine/sequencers/SmfWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

using namespace smf_test;

namespace {

// One record as the reader should deliver it, with the time in quarter notes. The defaults let a
// channel message be written as time, status and data bytes, and an End of Track as time and kind
// alone.
struct Expected
{
    double time;
    int kind;
    int data1 = 0;
    int data2 = 0;
    std::string data = {}; // meta or system-exclusive bytes
    float value = 0.0f;
};

void expectTrack(const SmfReader& reader, int track, const std::vector<Expected>& expected)
{
    SCOPED_TRACE("track " + std::to_string(track));
    // Asserted, not just expected, because the loop indexes the reader's records by the size of
    // the expected list.
    ASSERT_EQ(reader.eventCount(track), int(expected.size()));
    const SmfEvent* events = reader.events(track);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const SmfEvent& e = events[i];
        const Expected& x = expected[i];
        EXPECT_DOUBLE_EQ(e.time, x.time);
        EXPECT_EQ(e.kind, x.kind);
        EXPECT_EQ(e.data1, x.data1);
        EXPECT_EQ(e.data2, x.data2);
        // Compared exactly: the tempo or bar length must be the very float that the test names,
        // and 0 for records that carry neither.
        EXPECT_EQ(e.value, x.value);
        if (e.kind >= 0x80 && e.kind != 0xF0) {
            EXPECT_EQ(e.data, nullptr);
            continue;
        }
        ASSERT_NE(e.data, nullptr);
        // Built from pointer and length because the data may hold zero bytes, such as a sequence
        // number of 00 07.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.data), size_t(e.length)), x.data);
        if (e.kind != 0xF0) {
            EXPECT_EQ(e.data[e.length], 0); // texts are terminated
        }
    }
}

// The state after a failed load. Asking for track 0 must still be allowed and give a null pointer
// and a count of 0.
void expectEmpty(const SmfReader& reader)
{
    EXPECT_EQ(reader.trackCount(), 0);
    EXPECT_EQ(reader.sequenceName(), nullptr);
    EXPECT_EQ(reader.tempo(), 0.0f);
    EXPECT_EQ(reader.barLength(), 0.0f);
    EXPECT_EQ(reader.events(0), nullptr);
    EXPECT_EQ(reader.eventCount(0), 0);
}

// The file stores F0, a length of 5 and five bytes. The record holds six, because the reader puts
// the F0 back in front.
const std::string kSysex = std::string("\xF0\x7E\x7F\x09\x01\xF7", 6);

// Format 1, three tracks: tempo map, a named part, system exclusive and text.
Bytes threeTrackFile()
{
    // The tempo is 07 A1 20, or 500000 microseconds per quarter note: 60000000 / 500000 = 120.
    // Delta times take seven bits per byte, so 83 60 is 3 × 128 + 96 = 480 ticks, one quarter
    // note, and 81 70 is 128 + 112 = 240.
    FileBuilder b;
    b.format = 1;
    b.track({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20,          // 120 bpm
             0, 0xFF, 0x58, 4, 4, 2, 24, 8,               // 4/4
             0, 0xFF, 0x2F, 0});
    b.track(concat({metaText(3, "Lead"),
                    {0, 0xC0, 5,                          // program change
                     0x83, 0x60, 0x90, 0x40, 0x7F,        // 480 ticks later
                     0, 0xD0, 0x22,                       // channel pressure
                     0, 0xFF, 0x2F, 0}}));
    b.track(concat({{0, 0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                    metaText(1, "hello"),
                    {0x81, 0x70, 0xB0, 7, 100,            // 240 ticks
                     0, 0xFF, 0x2F, 0}}));
    return b.build();
}

// Shared by the tests that load the same file from memory, from disk and through a file callback.
// The name comes from the second track, as the first has none, and tempo and bar length belong to
// the whole reader as well as to their own records.
void expectThreeTrackFile(const SmfReader& reader)
{
    EXPECT_EQ(reader.format(), 1);
    ASSERT_EQ(reader.trackCount(), 3);
    EXPECT_EQ(reader.ticksPerQuarter(), 480);
    EXPECT_EQ(reader.tempo(), 120.0f);
    EXPECT_EQ(reader.barLength(), 4.0f);
    ASSERT_NE(reader.sequenceName(), nullptr);
    EXPECT_STREQ(reader.sequenceName(), "Lead");
    expectTrack(reader, 0,
                {{0, 0x51, 0, 0, "\x07\xA1\x20", 120.0f},
                 {0, 0x58, 0, 0, std::string("\x04\x02\x18\x08", 4), 4.0f},
                 {0, 0x2F}});
    expectTrack(reader, 1, {{0, 0x03, 0, 0, "Lead"}, {0, 0xC0, 5}, {1, 0x90, 0x40, 0x7F}, {1, 0xD0, 0x22}, {1, 0x2F}});
    expectTrack(reader, 2, {{0, 0xF0, 0, 0, kSysex}, {0, 0x01, 0, 0, "hello"}, {0.5, 0xB0, 7, 100}, {0.5, 0x2F}});
}

TEST(SmfReader, ReadsHandWrittenFiles)
{
    {
        SCOPED_TRACE("format 1");
        SmfReader reader;
        const Bytes file = threeTrackFile();
        ASSERT_TRUE(reader.load(file.data(), int(file.size())));
        expectThreeTrackFile(reader);
    }
    {
        // At 96 ticks per quarter, 0x30 is 48 ticks or 0.5, and 0x60 adds 1 to reach 1.5. The bar
        // of 6/8 is 6 × 4 / 8 = 3 quarter notes. Sequence number and port also appear decoded in
        // data1.
        SCOPED_TRACE("format 0, 96 ticks, 6/8, running status across a meta event");
        FileBuilder b;
        b.division = 96;
        b.track(concat({metaText(3, "Song"),
                        {0, 0xFF, 0x58, 4, 6, 3, 24, 8,
                         0, 0x90, 60, 100,
                         0, 0xFF, 0x00, 2, 0x00, 0x07,    // sequence number 7
                         0x30, 62, 80,                    // running status from before the meta event
                         0, 0xFF, 0x21, 1, 3,             // port 3
                         0x60, 0x80, 60, 0,
                         0, 0xFF, 0x2F, 0}}));
        const Bytes file = b.build();
        SmfReader reader;
        ASSERT_TRUE(reader.load(file.data(), int(file.size())));
        EXPECT_EQ(reader.format(), 0);
        EXPECT_EQ(reader.barLength(), 3.0f);
        // Without a tempo event the answer is 0, not an assumed 120.
        EXPECT_EQ(reader.tempo(), 0.0f);
        EXPECT_STREQ(reader.sequenceName(), "Song");
        expectTrack(reader, 0,
                    {{0, 0x03, 0, 0, "Song"},
                     {0, 0x58, 0, 0, std::string("\x06\x03\x18\x08", 4), 3.0f},
                     {0, 0x90, 60, 100},
                     {0, 0x00, 7, 0, std::string("\x00\x07", 2)},
                     {0.5, 0x90, 62, 80},
                     {0.5, 0x21, 3, 0, "\x03"},
                     {1.5, 0x80, 60, 0},
                     {1.5, 0x2F}});
    }
    {
        SCOPED_TRACE("time-code division E7 28");
        FileBuilder b;
        // E7 is -25 as a signed byte and 28 is 40, so there are 25 × 40 = 1000 ticks a second. The
        // reader takes 600 of them as a quarter note, which is 0.6 seconds or 100 bpm. The delta
        // time 84 58 is 4 × 128 + 88 = 600, so the note falls at 1.
        b.division = 0xE728;
        b.track({0x84, 0x58, 0x90, 60, 100, 0, 0xFF, 0x2F, 0}); // 600 ticks
        const Bytes file = b.build();
        SmfReader reader;
        ASSERT_TRUE(reader.load(file.data(), int(file.size())));
        EXPECT_EQ(reader.ticksPerQuarter(), 600);
        expectTrack(reader, 0, {{1, 0x90, 60, 100}, {1, 0x2F}});
    }
    {
        SCOPED_TRACE("header chunk longer than 6 bytes, no tracks declared");
        // The header length is 8, so AA BB belong to the header and must be skipped before the
        // track chunk is looked for.
        Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0xAA, 0xBB};
        const Bytes track = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
        file.insert(file.end(), track.begin(), track.end());
        SmfReader reader;
        ASSERT_TRUE(reader.load(file.data(), int(file.size())));
        expectTrack(reader, 0, {{0, 0x2F}});
        // Byte 11 is the low byte of the track count. With 0 declared the load still succeeds, the
        // chunk that follows is ignored and the track of the earlier load is gone.
        file[11] = 0;
        ASSERT_TRUE(reader.load(file.data(), int(file.size())));
        EXPECT_EQ(reader.trackCount(), 0);
    }
}

// More than 32 tracks is not an error: the load succeeds and the rest are left out. Each track
// plays its own number as the key, so key 31 in the last one shows that the first 32 were kept, in
// order.
TEST(SmfReader, KeepsTheFirst32Tracks)
{
    FileBuilder b;
    b.format = 1;
    for (int t = 0; t < 40; ++t)
        b.track({0, 0x90, t, 100, 0, 0xFF, 0x2F, 0});
    const Bytes file = b.build();
    SmfReader reader;
    ASSERT_TRUE(reader.load(file.data(), int(file.size())));
    ASSERT_EQ(reader.trackCount(), 32);
    EXPECT_EQ(reader.events(31)[0].data1, 31);
    EXPECT_EQ(reader.events(32), nullptr);
}

// The first usable tempo sets the reader's tempo and is written into the later tempo records too.
// In the first case 0F 42 40 would be 60 bpm, yet both records say 120.
TEST(SmfReader, TempoRecords)
{
    struct Case
    {
        const char* name;
        Bytes track;
        float tempo;
        // A record too short for a tempo, or with a period of 0, gets 0 and does not count as the
        // first; the next usable one does. This also keeps a period of 0 from being divided by.
        std::vector<float> values; // of the tempo records in order
    };
    const Case cases[] = {
        {"two tempos: the first wins everywhere",
         {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0x83, 0x60, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 0, 0xFF, 0x2F, 0},
         120.0f, {120.0f, 120.0f}},
        {"too short to be a tempo, then a tempo",
         {0, 0xFF, 0x51, 2, 0x07, 0xA1, 0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40, 0, 0xFF, 0x2F, 0}, 60.0f, {0.0f, 60.0f}},
        {"a period of zero", {0, 0xFF, 0x51, 3, 0, 0, 0, 0, 0xFF, 0x2F, 0}, 0.0f, {0.0f}},
        {"empty", {0, 0xFF, 0x51, 0, 0, 0xFF, 0x2F, 0}, 0.0f, {0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        b.track(c.track);
        const Bytes file = b.build();
        SmfReader reader;
        ASSERT_TRUE(reader.load(file.data(), int(file.size())));
        EXPECT_EQ(reader.tempo(), c.tempo);
        std::vector<float> values;
        for (int i = 0; i < reader.eventCount(0); ++i)
            if (reader.events(0)[i].kind == 0x51)
                values.push_back(reader.events(0)[i].value);
        EXPECT_EQ(values, c.values);
    }
}

// Records at the same time keep the order of their tracks: at 0 it is track 0, 1, 2, and at 1 the
// end of key 60 comes before that of key 62. The ten records become eight, because only one of the
// three End of Track records remains.
TEST(SmfReader, MergeOrdersByTimeAndEndsWithOneEndOfTrack)
{
    FileBuilder b;
    b.format = 1;
    b.track({0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0}); // ends at 1
    b.track({0, 0x91, 62, 100, 0x83, 0x60, 0x81, 62, 0, 0x81, 0x70, 0x91, 64, 100, 0, 0xFF, 0x2F, 0});
    b.track(concat({metaText(1, "t"), {0x87, 0x40, 0x92, 65, 1, 0, 0xFF, 0x2F, 0}})); // note at 2
    const Bytes file = b.build();
    SmfReader reader;
    ASSERT_TRUE(reader.load(file.data(), int(file.size())));
    reader.mergeTracks();
    ASSERT_EQ(reader.trackCount(), 1);
    expectTrack(reader, 0,
                {{0, 0x90, 60, 100},
                 {0, 0x91, 62, 100},
                 {0, 0x01, 0, 0, "t"},
                 {1, 0x80, 60, 0},
                 {1, 0x81, 62, 0},
                 {1.5, 0x91, 64, 100},
                 {2, 0x92, 65, 1},
                 {2, 0x2F}}); // the first track's End of Track, moved to the end
    reader.mergeTracks(); // one track: nothing changes
    EXPECT_EQ(reader.eventCount(0), 8);
}

// The merged track has to close even where its sources do not. The latest merged record is at 96
// ticks, 96 / 480 = 0.2, and the single End of Track goes there.
TEST(SmfReader, MergeStopsAtTheLastRecordOfTracksWithoutEndOfTrack)
{
    FileBuilder b;
    b.format = 1;
    b.track({0, 0x90, 60, 100, 0x60, 0x80, 60, 0});             // no End of Track
    b.track({0x30, 0x91, 62, 100});                             // none either
    // This track ends at 0, so its note at 16 ticks is left out of the merge although the load
    // accepted it.
    b.track({0, 0xFF, 0x2F, 0, 0x10, 0x92, 1, 1});              // a record after its end is never merged
    b.track({});                                                // empty
    const Bytes file = b.build();
    SmfReader reader;
    ASSERT_TRUE(reader.load(file.data(), int(file.size())));
    // The empty chunk counts as a track; it adds nothing to the merge.
    ASSERT_EQ(reader.trackCount(), 4);
    reader.mergeTracks();
    // One tick at the 480 per quarter of this file, so the expected times can be written in ticks.
    const double tick = 1.0 / 480;
    expectTrack(reader, 0, {{0, 0x90, 60, 100}, {48 * tick, 0x91, 62, 100}, {96 * tick, 0x80, 60, 0}, {96 * tick, 0x2F}});
}

TEST(SmfReader, NeverWritesTheCallersBytes)
{
    const Bytes original = threeTrackFile();
    // Sized to the file alone, so the guard page also catches a read past its end during this
    // load.
    GuardedBytes guarded(original.size());
    const std::uint8_t* bytes = guarded.place(original); // read-only: a write faults
    SmfReader reader;
    ASSERT_TRUE(reader.load(bytes, int(original.size())));
    expectThreeTrackFile(reader);
    EXPECT_EQ(std::memcmp(bytes, original.data(), original.size()), 0);

    // The records do not depend on the bytes once loaded.
    {
        // The source is overwritten and then destroyed before the records are checked, so one that
        // still pointed into it would show EE bytes or read freed memory.
        Bytes temporary = original;
        ASSERT_TRUE(reader.load(temporary.data(), int(temporary.size())));
        std::fill(temporary.begin(), temporary.end(), 0xEE);
        EXPECT_EQ(temporary.size(), original.size());
    }
    expectThreeTrackFile(reader);
}

// The text's last byte is the last byte of the file, with the guard page behind it. The terminator
// can therefore neither be read from the file nor written there; it has to come from the reader's
// own copy.
TEST(SmfReader, TextEndingAtTheEndOfTheBytesIsTerminated)
{
    FileBuilder b;
    b.track({0, 0xFF, 0x03, 4, 'a', 'b', 'c', 'd'});
    const Bytes file = b.build();
    GuardedBytes guarded(file.size());
    SmfReader reader;
    ASSERT_TRUE(reader.load(guarded.place(file), int(file.size())));
    ASSERT_NE(reader.sequenceName(), nullptr);
    EXPECT_STREQ(reader.sequenceName(), "abcd");
}

TEST(SmfReader, MalformedFilesGiveAnEmptyReader)
{
    const Bytes good = threeTrackFile();
    // Takes the file by value, so the shared good file is not touched and calls can be nested to
    // change two bytes.
    auto withByte = [](Bytes b, size_t at, std::uint8_t value) {
        b[at] = value;
        return b;
    };
    auto oneTrack = [](std::initializer_list<int> track) {
        FileBuilder b;
        b.track(track);
        return b.build();
    };
    // The first track of oneTrack files begins at byte 22; its length is at 18-21.
    struct Case
    {
        const char* name;
        Bytes file;
    };
    // The offsets follow the header layout: bytes 4 to 7 are the header length, 12 and 13 the
    // division, and 14 to 17 the letters of the first track chunk. Cutting the last byte of the
    // good file leaves its third chunk one byte shorter than its length says.
    const Case cases[] = {
        {"empty", {}},
        {"header shorter than 22 bytes", Bytes(good.begin(), good.begin() + 21)},
        {"not MThd", withByte(good, 3, 'D')},
        {"division 0", withByte(withByte(good, 12, 0), 13, 0)},
        {"time-code division of 0 frames", withByte(withByte(good, 12, 0xE7), 13, 0)},
        {"header length past the file", withByte(withByte(good, 6, 0xFF), 7, 0xFF)},
        {"chunk other than MTrk", withByte(good, 17, 'X')},
        {"track length past the file", withByte(oneTrack({0, 0x90, 60, 100}), 21, 5)},
        {"24-bit track length past the file", withByte(oneTrack({0, 0x90, 60, 100}), 19, 0x01)},
        {"fewer track chunks than declared", Bytes(good.begin(), good.end() - 1)},
        {"delta time running off the end", oneTrack({0, 0x90, 60, 100, 0x81, 0x80})},
        {"no event after a delta time", oneTrack({0, 0x90, 60, 100, 0x10})},
        {"data bytes missing at the end", oneTrack({0, 0x90, 60})},
        {"data byte missing with running status", oneTrack({0, 0x90, 60, 100, 0, 61})},
        {"one-byte event missing its data", oneTrack({0, 0xC0})},
        {"data byte without a status", oneTrack({0, 60, 100})},
        {"undefined status F1", oneTrack({0, 0xF1, 1, 2})},
        {"escaped sysex F7", oneTrack({0, 0xF7, 1, 2})},
        {"meta type missing", oneTrack({0, 0xFF})},
        {"meta length missing", oneTrack({0, 0xFF, 0x01})},
        {"meta length past the bytes", oneTrack({0, 0xFF, 0x01, 10, 'a', 'b'})},
        {"meta length running off the end", oneTrack({0, 0xFF, 0x01, 0x81})},
        {"sysex length past the bytes", oneTrack({0, 0xF0, 0x7F, 1, 2, 0xF7})},
    };
    // Has to hold the largest case, which is a changed copy of the good file.
    GuardedBytes guarded(good.size() + 64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each case tests the failure from the untouched state; the same reader
        // is then filled and made to fail again, so that leftovers from a good load would be seen.
        SmfReader reader;
        EXPECT_FALSE(reader.load(guarded.place(c.file), int(c.file.size())));
        expectEmpty(reader);
        // A reader that held a file is emptied by a failed load.
        ASSERT_TRUE(reader.load(good.data(), int(good.size())));
        EXPECT_FALSE(reader.load(guarded.place(c.file), int(c.file.size())));
        expectEmpty(reader);
    }

    // A meta event whose length reaches past its own chunk, though not past
    // the bytes, must not read the next chunk.
    FileBuilder b;
    b.format = 1;
    // The text claims 12 bytes where its chunk has 2 left. The other 10 would come from the 12
    // bytes of the next chunk, so a check against the end of the file alone would let it through.
    b.track({0, 0xFF, 0x01, 12, 'a', 'b'});
    b.track({0, 0xFF, 0x2F, 0});
    const Bytes spill = b.build();
    SmfReader reader;
    EXPECT_FALSE(reader.load(spill.data(), int(spill.size())));
    expectEmpty(reader);

    // Neither call describes readable memory, so both must be refused before any byte is read.
    EXPECT_FALSE(reader.load(nullptr, 100));
    EXPECT_FALSE(reader.load(good.data(), -1));
}

// A loaded file costs memory in proportion to its bytes, whatever its
// lengths claim: one record per two bytes at most, doubled by growth, plus
// the first block of each track and a copy of the data.
TEST(SmfReader, MemoryFollowsTheBytesNotTheClaims)
{
    // The 1 is the copy of the data. Half a record per byte becomes a whole one when capacity
    // doubles, and the factor 2 also leaves room for the old block while it is being copied. The
    // last term is 32 tracks with a first block of 32 records.
    auto bound = [](size_t fileBytes) { return fileBytes * (1 + 2 * sizeof(SmfEvent)) + 32 * 32 * sizeof(SmfEvent); };

    FileBuilder claims;
    claims.format = 1;
    // 255 tracks are declared but one chunk is present. Memory set aside from the declared count
    // would show up in the peak.
    claims.declaredTracks = 255;
    Bytes notes;
    for (int i = 0; i < 40; ++i)
        notes.insert(notes.end(), {0, 0x90, 60, 100});
    claims.track(notes);
    Bytes file = claims.build();
    // Bytes 18 to 21 hold the track length, really 160. Setting byte 19 to FF makes it 0xFF00A0,
    // or 16711840.
    file[19] = 0xFF; // the track claims 16 MB
    {
        SmfReader reader;
        // Opened after the reader is built, so the peak covers the load. It is checked although
        // the load fails, since the space could be claimed before the error is found.
        AllocationScope allocations;
        EXPECT_FALSE(reader.load(file.data(), int(file.size())));
        EXPECT_LE(allocations.peakBytes(), bound(file.size()));
    }

    // Running status: two bytes per record, the densest a file can be.
    FileBuilder dense;
    // A program change has one data byte, so after the first status each record is a delta time
    // and that byte. 100000 of these and the first event give the 100001 records expected below.
    Bytes events = {0, 0xC0, 1};
    for (int i = 0; i < 100000; ++i)
        events.insert(events.end(), {0, std::uint8_t(i & 0x7F)});
    dense.track(events);
    file = dense.build();
    SmfReader reader;
    AllocationScope allocations;
    ASSERT_TRUE(reader.load(file.data(), int(file.size())));
    EXPECT_EQ(reader.eventCount(0), 100001);
    EXPECT_LE(allocations.peakBytes(), bound(file.size()));
}

TEST(SmfReader, ReadsFilesThroughTheEngineFileInterface)
{
    const std::string path = std::string(std::getenv("HOME")) + "/three.mid";
    const Bytes file = threeTrackFile();
    {
        // The inner block closes the stream before the reader opens the path, so the data is on
        // disk in full.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    {
        SmfReader reader(path.c_str());
        expectThreeTrackFile(reader);
    }
    {
        // A constructor cannot return failure, so a path that does not open and a null path both
        // show as an empty reader.
        SmfReader missing((path + ".none").c_str());
        expectEmpty(missing);
        SmfReader none(nullptr);
        expectEmpty(none);
    }

    // A file interface that hands out a few bytes per read, or stops short.
    struct Trickle : Nox::T8::T8File
    {
        Bytes bytes;
        int at = 0;
        int cut = 0;
        int size() override { return int(bytes.size()); }
        int position() override { return at; }
        // The offset counts from the start of the file. The comma expression moves the position
        // and then gives true; a negative offset leaves it where it was.
        bool seek(int offset) override { return offset >= 0 && (at = offset, true); }
        int read(void* buffer, int n) override
        {
            // At most 7 bytes are given per call, so the reader must go on asking until it has the
            // whole file. size() still reports the full length while the last cut bytes are held
            // back, which makes the file end earlier than announced.
            n = std::min({n, 7, int(bytes.size()) - cut - at});
            if (n <= 0)
                return 0;
            std::memcpy(buffer, bytes.data() + at, size_t(n));
            at += n;
            return n;
        }
        bool write(const void*, int) override { return false; }
    };
    // Static so that the lambda can use it without a capture; only a lambda without captures
    // converts to a plain function pointer.
    static int s_cut;
    s_cut = 0;
    auto open = [](const char*, bool) -> Nox::T8::T8File* {
        auto* f = new Trickle;
        f->bytes = threeTrackFile();
        f->cut = s_cut;
        return f;
    };
    // The callback holds for the whole process, so the one before it is kept and put back at the
    // end of the test.
    const auto previous = Nox::T8::setFileOpenCallback(open);
    {
        SmfReader reader("anything");
        expectThreeTrackFile(reader);
    }
    s_cut = 3;
    {
        // All but the last 3 bytes arrive, enough to parse the first two tracks. The reader must
        // still give nothing, not a partial file.
        SmfReader reader("anything");
        expectEmpty(reader);
    }
    Nox::T8::setFileOpenCallback(previous);
}

// Writer and reader agree on seeded random phrases over several tracks.
TEST(SmfRoundTrip, WhatTheWriterMakesReadsBack)
{
    std::mt19937 random(4711);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        SmfWriter writer;
        writer.init(65536);
        const std::string name = "Zenvolt " + std::to_string(round);
        // The notice is given in odd rounds only. It comes before the name as a text of type 2,
        // which is why the expected record is inserted at the front.
        writer.begin(name.c_str(), round % 2 ? "notice" : nullptr);
        // From 40.0 to 239.9 in steps of 0.1.
        const double bpm = 40.0 + random() % 2000 / 10.0;
        writer.writeTempo(bpm);

        std::vector<std::vector<Expected>> tracks(1);
        tracks[0].push_back({0, 3, 0, 0, name});
        if (round % 2)
            tracks[0].insert(tracks[0].begin(), {0, 2, 0, 0, "notice"});
        // A placeholder: the tempo's bytes and value are filled in after loading, once the rounded
        // period is known.
        tracks[0].push_back({0, 0x51, 0, 0, "", 0.0f});
        const int trackCount = 1 + round % 4;
        for (int t = 1; t < trackCount; ++t) {
            const std::string trackName = "track " + std::to_string(t);
            writer.nextTrack(trackName.c_str());
            tracks.push_back({{0, 3, 0, 0, trackName}});
            // Ticks are summed as integers and divided once for each expected time, so the
            // expectation gathers no rounding error while the writer is fed fractions of a quarter
            // note.
            std::uint64_t ticks = 0;
            const int events = int(random() % 300);
            for (int i = 0; i < events; ++i) {
                // At least a quarter of the steps are 0, so events at equal times are common and
                // must keep their order. Steps go up to 4999 ticks, which needs delta times of one
                // and of two bytes.
                const std::uint32_t step = random() % 4 == 0 ? 0 : random() % 5000;
                ticks += step;
                writer.advance(step / 480.0);
                if (random() % 10 == 0) {
                    // From 0 to 39 copies of one letter, so empty texts are covered.
                    const std::string text(random() % 40, char('a' + random() % 26));
                    const int type = 1 + int(random() % 7);
                    writer.writeMetaText(text.c_str(), type);
                    tracks.back().push_back({ticks / 480.0, type, 0, 0, text});
                } else {
                    const int status = 0x80 + int(random() % 0x70);
                    const int d1 = int(random() % 128), d2 = int(random() % 128);
                    // True for C0 to DF, program change and channel pressure, which have one data
                    // byte. The writer is still handed d2, but it must read back as 0.
                    const bool one = (status & 0xE0) == 0xC0;
                    writer.writeEvent(status, d1, d2);
                    tracks.back().push_back({ticks / 480.0, status, d1, one ? 0 : d2});
                }
            }
        }
        int length = 0;
        const std::uint8_t* bytes = writer.finish(length);
        ASSERT_NE(bytes, nullptr);
        SmfReader reader;
        ASSERT_TRUE(reader.load(bytes, length));
        ASSERT_EQ(reader.trackCount(), trackCount);
        EXPECT_EQ(reader.format(), trackCount > 1 ? 1 : 0);
        EXPECT_STREQ(reader.sequenceName(), name.c_str());
        // The file holds whole microseconds, so the tempo read back is not quite the one written.
        // 133 bpm gives 451127.8, stored as 451127, and reads as slightly more than 133.
        const double period = std::trunc(60000000.0 / bpm);
        EXPECT_FLOAT_EQ(reader.tempo(), float(60000000.0 / period));
        for (int t = 0; t < trackCount; ++t) {
            std::vector<Expected>& x = tracks[size_t(t)];
            if (t == 0)
                for (Expected& e : x)
                    if (e.kind == 0x51) {
                        // expectTrack compares values exactly, so the record is held to the
                        // reader's own tempo, which was compared with the calculated one just
                        // above.
                        e.value = reader.tempo();
                        const auto us = std::uint32_t(period);
                        // The period is three bytes, highest first: 451127 is 06 E2 37. The
                        // slowest tempo here, 40 bpm, gives 1500000, well within 24 bits.
                        e.data = {char(us >> 16), char(us >> 8), char(us)};
                    }
            // Closing a track is left to the writer: its End of Track is expected at the time of
            // the last event, or at 0 when the track holds only its name.
            x.push_back({x.back().time, 0x2F});
            expectTrack(reader, t, x);
        }
    }
}

} // namespace
