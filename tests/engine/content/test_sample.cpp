// Sample descriptions, stored analysis records and the makers' metadata chunk.
#include "ContentTestSupport.h"

#include "engine/content/PitchAnalysis.h"
#include "engine/content/SampleFile.h"
#include "engine/core/T8File.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <clocale>
#include <memory>
#include <thread>

using namespace content_test;
using Nox::T8::PitchAnalysis;
using Nox::T8::Sample;

namespace {

// Each row is described into a string that already holds text, under a locale whose decimal mark
// is a comma, and compared whole, so a wrong digit, unit or separator fails.
TEST(SampleDescribe, TextOfTheSample)
{
    struct Case
    {
        int bits, channels;
        float rate;
        // The length in seconds counts the cut frames too, the frame figure does not: (960000 +
        // 40000) / 48000 gives 20.8 sec beside "960000 frames".
        int frames, cutFrames;
        float tempo;
        const char* text;
    };
    const Case cases[] = {
        {24, 2, 44100.0f, 88200, 0, 120.0f, "24 bit, 2 channel, 44100 Hz, 2.0 sec (88200 frames), 120.0 bpm"},
        {16, 1, 48000.0f, 960000, 40000, 0.0f, "16 bit, 1 channel, 48000 Hz, 20.8 sec (960000 frames)"},
        {32, 1, 22050.4f, 11025, 0, 0.0f, "32 bit, 1 channel, 22050 Hz, 0.5 sec (11025 frames)"},
        // A rate no reader accepts still describes without overflowing.
        {16, 1, 2147483646.0f, 0, 0, 0.0f, "16 bit, 1 channel, 0 Hz, 0.0 sec (0 frames)"},
    };
    // The decimal point does not follow the process locale.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // A copy, because the next setlocale call may overwrite the string this one returned.
    const std::string saved = previous ? previous : "C";
    // Where this locale is not installed the call returns null and changes nothing, so the rows
    // still run, under the locale set before.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Case& c : cases) {
        Sample s("x");
        s.shownBitDepth = std::int8_t(c.bits);
        s.channels = c.channels;
        s.sampleRate = c.rate;
        s.frames = c.frames;
        s.cutFrames = c.cutFrames;
        s.tempo = c.tempo;
        std::string text = "old";
        s.describe(text);
        EXPECT_EQ(text, c.text);
    }
    // The locale belongs to the whole process. The loop uses EXPECT, not ASSERT, so a failed row
    // still gets here and later tests find the locale as it was.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(SampleZones, OwnZoneAnswersEveryKey)
{
    Sample s("x");
    for (int key : {0, 60, 127}) {
        const SampleZone* zone = s.zoneFor(key, key);
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(zone->sample, &s);
        EXPECT_EQ(zone->gain, 1.0f);
    }
}

// One entry is two little endian floats, 8 bytes; the first float counts up from 100 so that an
// entry can be told by its place.
Bytes pitchRecord(int entries)
{
    Bytes b;
    for (int i = 0; i < entries; ++i) {
        putFloatLE(b, 100.0f + float(i));
        putFloatLE(b, 0.5f);
    }
    return b;
}

TEST(SampleStoredAnalysis, PitchRecordMustFitTheFrames)
{
    // 1000 frames: 1000 / 256 + 2 = 5 entries.
    for (int entries : {4, 5, 6}) {
        Sample s("x");
        // Set before the record is added, since the number of entries it must have is worked out
        // from the frame count.
        s.frames = 1000;
        const Bytes record = pitchRecord(entries);
        s.addStoredAnalysis(PitchAnalysis::kTag, int(record.size()), record.data(), false);
        auto* pitch = static_cast<PitchAnalysis*>(s.findMetadata(PitchAnalysis::kTag));
        if (entries != 5) {
            EXPECT_EQ(pitch, nullptr) << entries;
            continue;
        }
        ASSERT_NE(pitch, nullptr);
        EXPECT_EQ(pitch->lastIndex, 4);
        EXPECT_EQ(pitch->entries[3].period, 103.0f);
        std::int32_t tag = 0;
        int length = 0;
        const void* data = pitch->getData(&tag, &length);
        EXPECT_EQ(tag, PitchAnalysis::kTag);
        // Five entries of 8 bytes; a hard stop, as the comparison below reads 40 bytes.
        ASSERT_EQ(length, 40);
        EXPECT_EQ(std::memcmp(data, record.data(), 40), 0);
    }
}

// Stands for "write the real size"; a value no row claims, so that negative lengths such as -8 can
// still be written as they are.
constexpr int kTrueLength = INT_MIN;

Bytes vxtaRecord(const char* tag, const Bytes& data, int claimedLength = kTrueLength)
{
    Bytes b;
    putId(b, tag);
    putLE(b, std::uint32_t(claimedLength != kTrueLength ? claimedLength : int(data.size())), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Cutting a 48-byte PitA record (8 of header, 40 of data) to 44 takes its last float while the
// header still claims 40.
Bytes shortened(Bytes b, size_t length)
{
    b.resize(length);
    return b;
}

// The makers' chunk comes before the frames in AIFF and CAF and after them in
// WAV: the records are read once the frame count is known either way.
std::unique_ptr<Sample> loadWithVxta(const Bytes& vxta, int container)
{
    // 2000 bytes are 1000 mono 16-bit frames, the count that a pitch record of 5 entries fits.
    Bytes frames16(2000, 0);
    Bytes file;
    if (container == 0) {
        file = riffFile({chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", frames16), chunk("Vxta", vxta)});
    } else if (container == 1) {
        Bytes comm;
        putBE(comm, 1, 2);
        putBE(comm, 1000, 4);
        putBE(comm, 16, 2);
        // 44100 as an 80-bit extended float: the exponent is 0x400E - 0x3FFF = 15, and the
        // mantissa's top 16 bits, 0xAC44, are 44100.
        const std::uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
        comm.insert(comm.end(), rate, rate + 10);
        // SSND opens with two 4-byte fields, offset and block size, ahead of the frames.
        Bytes ssnd(8, 0);
        ssnd.insert(ssnd.end(), frames16.begin(), frames16.end());
        file = formFile("AIFF", {chunk("COMM", comm, true), chunk("Vxta", vxta, true), chunk("SSND", ssnd, true)});
    } else {
        Bytes desc;
        putDoubleBE(desc, 44100.0);
        putId(desc, "lpcm");
        putBE(desc, 0, 4);
        putBE(desc, 2, 4);
        putBE(desc, 1, 4);
        putBE(desc, 1, 4);
        putBE(desc, 16, 4);
        Bytes data(4, 0);
        data.insert(data.end(), frames16.begin(), frames16.end());
        file = cafFile({cafChunk("desc", desc), cafChunk("Vxta", vxta), cafChunk("data", data)});
    }
    const std::string path = scratchPath("vxta.bin");
    writeFile(path, file);
    auto sample = std::make_unique<Sample>("vxta");
    std::unique_ptr<Nox::T8::T8File> f(Nox::T8::openFile(path.c_str(), false));
    Nox::T8::SampleFile reader;
    // EXPECT, as ASSERT needs a function that returns void; a sample comes back even after a
    // failed load.
    EXPECT_TRUE(reader.load(sample.get(), f.get(), 0, true, 0.0f)) << reader.message();
    return sample;
}

// Records added on one thread while another walks the list: every record
// a reader meets is whole, and none is lost.
TEST(SampleMetadata, RecordsAddedWhileAnotherThreadReadsTheList)
{
    Sample s("x");
    constexpr int kRecords = 2000;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            // Asks for the tag that is added last, so the searches before that find nothing and
            // cannot stop early at a match.
            const Sample::Metadata* found = s.findMetadata(kRecords - 1);
            if (found) {
                EXPECT_EQ(found->tag, kRecords - 1);
            }
        }
    });
    std::thread adder([&] {
        for (int tag = 0; tag < kRecords; ++tag)
            s.addMetadata(new Sample::Metadata(tag));
    });
    // The adder ends first, so the reader keeps searching until the last record is in; both are
    // joined before the sample goes away.
    adder.join();
    done.store(true);
    reader.join();
    for (int tag : {0, kRecords / 2, kRecords - 1}) {
        const Sample::Metadata* found = s.findMetadata(tag);
        ASSERT_NE(found, nullptr) << tag;
        EXPECT_EQ(found->tag, tag);
    }
}

TEST(SampleMakersChunk, RecordsAreReadWithinTheChunk)
{
    struct Case
    {
        const char* name;
        Bytes chunkBody;
        bool pitch;
        // Whether the chunk's raw bytes stay with the sample. A whole PitA record means no copy,
        // even when its size is refused; where none is reached, the copy is kept.
        bool keepsCopy;
    };
    const Case cases[] = {
        {"pitch after another record", join({vxtaRecord("StPi", Bytes(12, 1)), vxtaRecord("PitA", pitchRecord(5))}), true, false},
        {"beat record only", vxtaRecord("B3ta", Bytes(4, 0)), false, true},
        {"zero tag ends the records", join({Bytes(8, 0), vxtaRecord("PitA", pitchRecord(5))}), false, true},
        {"record longer than the chunk", join({vxtaRecord("StPi", Bytes(4, 0), 1000), vxtaRecord("PitA", pitchRecord(5))}), false, true},
        {"negative record length", join({vxtaRecord("StPi", Bytes(4, 0), -8), vxtaRecord("PitA", pitchRecord(5))}), false, true},
        {"pitch record cut short by the chunk", shortened(vxtaRecord("PitA", pitchRecord(5)), 44), false, true},
        {"pitch record of the wrong size", vxtaRecord("PitA", pitchRecord(6)), false, false},
    };
    for (int container = 0; container < 3; ++container) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " in container " + std::to_string(container));
            const std::unique_ptr<Sample> s = loadWithVxta(c.chunkBody, container);
            EXPECT_EQ(s->findMetadata(PitchAnalysis::kTag) != nullptr, c.pitch);
            EXPECT_EQ(!s->keptMetadataChunk.empty(), c.keepsCopy);
            if (c.keepsCopy) {
                EXPECT_EQ(s->keptMetadataChunk, c.chunkBody);
            }
            EXPECT_EQ(s->tempo, 0.0f);
        }
    }
}

} // namespace
