// Seeded mutations of valid MIDI files: whatever the bytes hold, the reader
// reads only inside them (an exact heap copy for the address sanitizer, and
// memory followed by a guard page for every build), and what it accepts is
// consistent.
#include "SmfTestSupport.h"

#include "engine/sequencers/SmfReader.h"
#include "engine/sequencers/SmfWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

using namespace smf_test;

namespace {

// Builds a file with a tempo track, a track of 24 short notes and a track mixing one-byte, text
// and two-byte events. Times are in quarter notes; the 0.0 steps put a note start at the same time
// as the end before it.
Bytes writerFile()
{
    SmfWriter writer;
    writer.init(4096);
    writer.begin("Zenvolt", "notice");
    writer.writeTempo(133.0);
    writer.nextTrack("PhraseSequencer exported MIDI");
    for (int i = 0; i < 24; ++i) {
        writer.advance(i % 3 == 0 ? 0.0 : 0.25);
        writer.writeEvent(0x90, 48 + i, 100);
        writer.advance(0.125);
        writer.writeEvent(0x80, 48 + i, 0);
    }
    writer.nextTrack("second");
    writer.writeEvent(0xC1, 3, 0);
    writer.writeMetaText("marker", 6);
    writer.writeEvent(0xE1, 0, 64);
    int length = 0;
    const std::uint8_t* bytes = writer.finish(length);
    // The bytes are copied out because the writer is a local object and is gone when this function
    // returns.
    return Bytes(bytes, bytes + length);
}

// The three files start the mutations from different parts of the format: the writer's own output,
// hand-written tracks with running status and system exclusive data, and a time-code division.
// Some tracks have no End of Track, which the reader accepts.
std::vector<Bytes> validFiles()
{
    std::vector<Bytes> files;
    files.push_back(writerFile());

    FileBuilder a;
    a.format = 1;
    a.track({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x58, 4, 6, 3, 24, 8, 0, 0xFF, 0x2F, 0});
    a.track(concat({metaText(3, "Lead"), {0, 0xC0, 5, 0x83, 0x60, 0x90, 0x40, 0x7F, 0x10, 0x41, 0x7F, 0, 0xD0, 0x22}}));
    a.track(concat({{0, 0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, metaText(1, "hello"),
                    {0x81, 0x70, 0xB0, 7, 100, 0, 0xFF, 0x00, 2, 0, 1, 0, 0xFF, 0x2F, 0}}));
    files.push_back(a.build());

    FileBuilder b;
    b.division = 0xE728;
    b.track(concat({metaText(2, "c"), {0x84, 0x58, 0x90, 60, 100, 0, 0xFF, 0x21, 1, 2, 0x30, 62, 0, 0, 0xFF, 0x03, 3, 'e', 'n', 'd'}}));
    files.push_back(b.build());
    return files;
}

// Makes one change, chosen evenly from seven kinds. Emptied files are possible, so the cases that
// need an existing byte check for one first, and pick() treats a range of 0 as 1 to avoid a
// division by zero.
void mutate(Bytes& file, std::mt19937& random)
{
    static const std::uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xC0, 0xF0, 0xF7, 0xFF, 0x2F, 0x51, 0x58};
    const auto pick = [&](size_t n) { return size_t(random() % (n ? n : 1)); };
    switch (random() % 7) {
    case 0:
        if (!file.empty())
            file[pick(file.size())] = std::uint8_t(random());
        break;
    case 1:
        if (!file.empty())
            file[pick(file.size())] = interesting[pick(sizeof interesting)];
        break;
    case 2:
        if (!file.empty())
            file[pick(file.size())] ^= std::uint8_t(1u << (random() % 8));
        break;
    case 3:
        // The new size may be anything from 0 to the present size, so this cuts the file or leaves
        // it alone but does not lengthen it.
        file.resize(pick(file.size() + 1));
        break;
    case 4:
        file.insert(file.begin() + long(pick(file.size() + 1)), std::uint8_t(random()));
        break;
    case 5:
        if (!file.empty())
            file.erase(file.begin() + long(pick(file.size())));
        break;
    default: {
        // A length field grown or shrunk: chunk lengths sit 4 bytes after
        // each "MTrk" and the header's at 4.
        if (file.size() > 8) {
            // The place is drawn from the whole file, not looked up. It is at most size - 5, so at
            // + 3 stays inside; that byte is the lowest of a big-endian length whenever the draw
            // hits the start of one.
            const size_t at = pick(file.size() - 4);
            file[at + 3] = std::uint8_t(file[at + 3] + (random() % 2 ? 1 : -1) * int(1 + random() % 8));
        }
        break;
    }
    }
}

// Reads every byte the records offer and checks what the reader promises.
void checkAccepted(SmfReader& reader, std::uint32_t& sink)
{
    for (int t = 0; t < reader.trackCount(); ++t) {
        const SmfEvent* events = reader.events(t);
        // Starting from zero makes the first comparison reject a negative time too.
        double previous = 0.0;
        for (int i = 0; i < reader.eventCount(t); ++i) {
            const SmfEvent& e = events[i];
            ASSERT_TRUE(std::isfinite(e.time));
            ASSERT_GE(e.time, previous);
            previous = e.time;
            // Channel messages keep their values in the record and have no data pointer. Meta
            // events, below 0x80, and system exclusive must have one, even when the length is 0.
            if (e.kind >= 0x80 && e.kind != 0xF0) {
                ASSERT_EQ(e.data, nullptr);
                continue;
            }
            ASSERT_NE(e.data, nullptr);
            ASSERT_GE(e.length, e.kind == 0xF0 ? 1 : 0);
            // Summing the bytes forces a real read of each one, so a record pointing at freed or
            // foreign memory is caught here.
            for (int k = 0; k < e.length; ++k)
                sink += e.data[k];
            if (e.kind == 0xF0) {
                ASSERT_EQ(e.data[0], 0xF0);
            } else {
                // The terminator lies one byte beyond the stated length and must be readable as
                // well.
                ASSERT_EQ(e.data[e.length], 0);
            }
        }
    }
    if (reader.sequenceName())
        sink += std::uint32_t(std::strlen(reader.sequenceName()));

    // The count is kept because merging changes it. With fewer than two tracks the checks for a
    // merged track do not apply.
    const int tracks = reader.trackCount();
    reader.mergeTracks();
    if (tracks < 2)
        return;
    ASSERT_EQ(reader.trackCount(), 1);
    const int count = reader.eventCount(0);
    ASSERT_GE(count, 1);
    const SmfEvent* merged = reader.events(0);
    // Together with the loop this demands exactly one End of Track, in last place.
    EXPECT_EQ(merged[count - 1].kind, 0x2F);
    for (int i = 0; i < count; ++i) {
        if (i + 1 < count) {
            ASSERT_NE(merged[i].kind, 0x2F);
        }
        if (i > 0) {
            ASSERT_GE(merged[i].time, merged[i - 1].time);
        }
    }
}

TEST(SmfReaderMutation, ReadsOnlyInsideTheBytesWhateverTheyHold)
{
    const std::vector<Bytes> files = validFiles();
    // The fixed seed gives the same generator values in each run, so a round number from a failure
    // can be found again.
    std::mt19937 random(20261213);
    // Must hold the longest mutated file; a round adds at most four bytes to one of the valid
    // files.
    GuardedBytes guarded(8192);
    std::uint32_t sink = 0;
    int accepted = 0;
    const int rounds = 30000;
    for (int round = 0; round < rounds; ++round) {
        Bytes file = files[size_t(round) % files.size()];
        const int mutations = 1 + int(random() % 4);
        for (int m = 0; m < mutations; ++m)
            mutate(file, random);
        SCOPED_TRACE(round);

        // Exactly as many heap bytes as the file: the address sanitizer
        // reports any read outside them.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[file.size() ? file.size() : 1]);
        std::copy(file.begin(), file.end(), exact.get());
        SmfReader fromHeap;
        const bool ok = fromHeap.load(exact.get(), int(file.size()));
        exact.reset(); // records must not point into the caller's bytes

        SmfReader fromGuarded;
        // Both loads see the same bytes and must agree, so the verdict cannot depend on what lies
        // around the file in memory.
        ASSERT_EQ(fromGuarded.load(guarded.place(file), int(file.size())), ok);
        ASSERT_EQ(fromGuarded.trackCount(), fromHeap.trackCount());
        if (!ok) {
            ASSERT_EQ(fromHeap.trackCount(), 0);
            continue;
        }
        ++accepted;
        checkAccepted(fromHeap, sink);
        // A failed ASSERT inside checkAccepted leaves only that function, so the test has to stop
        // itself.
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // The mutations leave enough files readable to exercise the records.
    EXPECT_GT(accepted, rounds / 20);
    // At least one file must be refused, or the mutations would not be reaching the reader's error
    // paths.
    EXPECT_LT(accepted, rounds);
    // Recording the sum gives it a visible use, so the reads that feed it cannot be dropped as
    // having no effect.
    RecordProperty("sink", int(sink & 0xFFFF));
    RecordProperty("accepted", accepted);
}

} // namespace
