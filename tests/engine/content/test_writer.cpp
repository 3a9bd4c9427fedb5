// The WAV writer: the reader reads back what it wrote bit for bit, libsndfile
// reads it too, and the 24-bit reduction maps full scale correctly.
#include "ContentTestSupport.h"

#include "engine/content/SampleFile.h"
#include "engine/content/WavWriter.h"
#include "engine/core/T8File.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <memory>

using namespace content_test;
using Nox::T8::Sample;

namespace {

// Answers 0 when fewer than four bytes remain at the offset, so a file that is too short fails a
// comparison instead of being read past its end. The memcpy also copes with offsets that are not
// multiples of four, such as 42 and 46 in the float header.
std::uint32_t le32(const Bytes& bytes, size_t at)
{
    std::uint32_t v = 0;
    if (at + 4 <= bytes.size())
        std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Loads the file at path through the engine's own reader. A file that does not open or does not
// load gives null, so callers assert on the result before they use it.
std::unique_ptr<Sample> readBack(const std::string& path)
{
    auto sample = std::make_unique<Sample>("back");
    std::unique_ptr<Nox::T8::T8File> file(Nox::T8::openFile(path.c_str(), false));
    Nox::T8::SampleFile reader;
    if (!file || !reader.load(sample.get(), file.get(), 0, true, 0.0f))
        return nullptr;
    return sample;
}

// Fills the sample with the byte pattern i * 37 + 11 modulo 256: 11, 48, 85 and so on. As 37 is
// odd, the pattern repeats after 256 bytes and no sooner, so shifted or swapped bytes show up in a
// comparison.
std::unique_ptr<Sample> makeSample(int format, int channels, int frames)
{
    const int bytes = Sample::bytesPerValue(format) * channels * frames;
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size_t(bytes)]);
    for (int i = 0; i < bytes; ++i)
        data[size_t(i)] = std::uint8_t(i * 37 + 11);
    // Ownership of the buffer moves into the sample here, so data is null afterwards and later
    // writes must go through s->data().
    auto s = std::make_unique<Sample>("made", std::move(data), std::uint32_t(bytes));
    s->format = std::int8_t(format);
    s->shownBitDepth = std::int8_t(format);
    s->channels = channels;
    s->frames = frames;
    s->sampleRate = 48000.0f;
    // The byte pattern read as floats could hold NaNs or huge values, which would spoil the
    // comparison of decoded values. A ramp replaces it: i = 0 gives -1.0, i = 10 gives 0.0, i = 20
    // gives 1.0, then it starts again.
    if (format == Sample::kFormatFloat) {
        auto* f = reinterpret_cast<float*>(s->data());
        for (int i = 0; i < channels * frames; ++i)
            f[i] = float((i % 21) - 10) / 10.0f; // -1.0 .. +1.0
    }
    return s;
}

// Each case is saved, checked byte by byte against the expected layout, loaded with the engine's
// reader and then decoded with libsndfile as an independent judge.
TEST(WavWriter, ReaderReadsBackBitForBit)
{
    struct Case
    {
        int format, channels, frames;
        int subtype; // what libsndfile must see
    };
    const Case cases[] = {
        {16, 2, 2, SF_FORMAT_PCM_16},
        {16, 1, 1001, SF_FORMAT_PCM_16},
        {24, 1, 3, SF_FORMAT_PCM_24}, // odd byte count: pad byte
        {24, 2, 500, SF_FORMAT_PCM_24},
        {32, 2, 777, SF_FORMAT_FLOAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.frames));
        const std::unique_ptr<Sample> s = makeSample(c.format, c.channels, c.frames);
        const std::string path = scratchPath("written.wav");
        // With false the sample keeps its own format; the reduced-file test below passes true and
        // gets 24 bits from float data.
        ASSERT_TRUE(s->saveWav(path.c_str(), false));
        // Saving also renames the sample to the path it was written to.
        EXPECT_EQ(std::string(s->name()), path);
        const Bytes file = readFile(path);
        // Three mono frames of 24 bits make 24 / 8 * 1 * 3 = 9 bytes. That is odd, so one pad byte
        // follows and the file has 44 + 9 + 1 = 54 bytes.
        const std::uint32_t dataBytes = std::uint32_t(c.format / 8 * c.channels * c.frames);
        // Float data is not PCM: its "fmt " chunk has the cbSize field, and
        // a "fact" chunk with the frame count comes before the data.
        const bool floating = c.format == 32;
        // PCM: 12 bytes of RIFF header, 8 + 16 of "fmt " and 8 of data chunk header make 44.
        // Float: 12, then 8 + 18, then 12 of "fact", then 8 make 58.
        const size_t dataAt = floating ? 58 : 44;
        ASSERT_EQ(file.size(), dataAt + dataBytes + (dataBytes & 1));
        // The RIFF length leaves out the first eight bytes, which are the RIFF id and the length
        // field itself.
        EXPECT_EQ(le32(file, 4), file.size() - 8);
        EXPECT_EQ(std::memcmp(file.data() + 12, "fmt ", 4), 0);
        EXPECT_EQ(le32(file, 16), floating ? 18u : 16u);
        if (floating) {
            // cbSize is two bytes wide, and the next two bytes already belong to the "fact" id at
            // 38, so the upper half is masked off.
            EXPECT_EQ(le32(file, 36) & 0xFFFF, 0u) << "cbSize";
            EXPECT_EQ(std::memcmp(file.data() + 38, "fact", 4), 0);
            EXPECT_EQ(le32(file, 42), 4u);
            EXPECT_EQ(le32(file, 46), std::uint32_t(c.frames));
        }
        EXPECT_EQ(std::memcmp(file.data() + dataAt - 8, "data", 4), 0);
        // Unlike the RIFF length, the data length does not count the pad byte.
        EXPECT_EQ(le32(file, dataAt - 4), dataBytes);

        const std::unique_ptr<Sample> back = readBack(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->format, c.format);
        EXPECT_EQ(back->channels, c.channels);
        EXPECT_EQ(back->frames, c.frames);
        EXPECT_EQ(back->sampleRate, 48000.0f);
        ASSERT_EQ(back->size(), s->size());
        EXPECT_EQ(std::memcmp(back->data(), s->data(), s->size()), 0);

        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_TRUE(f);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | c.subtype);
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplerate, 48000);
        // libsndfile counts frames here, but the buffer needs room for one value per channel in
        // each frame.
        std::vector<float> theirs(size_t(c.frames * c.channels));
        sf_readf_float(f, theirs.data(), c.frames);
        sf_close(f);
        const std::vector<float> ours = decodedFrames(*back);
        for (size_t i = 0; i < ours.size(); ++i)
            ASSERT_FLOAT_EQ(ours[i], theirs[i]) << i;
    }
}

// The slices and the tempo set here make the writer append an "acid" chunk after the audio, from
// which the reader recovers the tempo.
TEST(WavWriter, SlicedSampleEndsWithTheTempoChunk)
{
    const std::unique_ptr<Sample> s = makeSample(16, 1, 100);
    s->sliceCount = 2;
    s->slices.assign(3, Sample::Slice());
    s->tempo = 120.0f;
    const std::string path = scratchPath("acid.wav");
    ASSERT_TRUE(s->saveWav(path.c_str(), false));
    const Bytes file = readFile(path);
    // 100 mono frames of 16 bits take 200 bytes, so the chunk starts at 44 + 200 = 244. Its 32
    // bytes are 8 of chunk header and 24 of content, and the tempo is the float in the last four.
    ASSERT_EQ(file.size(), 44u + 200u + 32u);
    EXPECT_EQ(std::memcmp(file.data() + 244, "acid", 4), 0);
    float tempo;
    std::memcpy(&tempo, file.data() + file.size() - 4, 4);
    EXPECT_EQ(tempo, 120.0f);
    const std::unique_ptr<Sample> back = readBack(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tempo, 120.0f);
}

// The range is lopsided: positive full scale stops at 8388607 and negative at -8388608. Larger
// values and infinity are held at the limit, and NaN becomes 0. For zero input the two noise
// values decide: dither 0.5 with previous 0.25 gives 0, while 0.25 with 0.5 gives -1.
TEST(WavWriter, ReductionTo24BitsMapsFullScale)
{
    struct Case
    {
        float x;
        double dither, previous;
        std::int32_t expected;
    };
    const Case cases[] = {
        {1.0f, 0.0, 0.0, 8388607},
        {1.0f, 0.99, 0.0, 8388607},
        {-1.0f, 0.0, 0.0, -8388608},
        {-1.0f, 0.0, 0.99, -8388608},
        {0.0f, 0.5, 0.25, 0},
        {0.0f, 0.25, 0.5, -1},
        {0.5f, 0.0, 0.0, 4194304},
        {-0.5f, 0.0, 0.0, -4194305},
        {100.0f, 0.0, 0.0, 8388607},
        {-100.0f, 0.0, 0.0, -8388608},
        {std::numeric_limits<float>::infinity(), 0.0, 0.0, 8388607},
        {std::numeric_limits<float>::quiet_NaN(), 0.0, 0.0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WavFileWriter::to24(c.x, c.dither, c.previous), c.expected) << c.x;
}

TEST(WavWriter, ReducedFileHoldsDitheredValues)
{
    // A fixed seed repeats the same random sequence on each run, so a failure can be reproduced.
    platform::seedRandom15(7);
    const std::unique_ptr<Sample> s = makeSample(32, 1, 3);
    auto* f = reinterpret_cast<float*>(s->data());
    f[0] = 1.0f;
    f[1] = -1.0f;
    f[2] = 0.25f;
    const std::string path = scratchPath("reduced.wav");
    ASSERT_TRUE(s->saveWav(path.c_str(), true));
    const Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 44u + 9u + 1u); // one pad byte
    std::uint32_t riffLength, dataLength;
    std::memcpy(&riffLength, file.data() + 4, 4);
    std::memcpy(&dataLength, file.data() + 40, 4);
    EXPECT_EQ(dataLength, 9u);
    // The file has 54 bytes, and 54 - 8 = 46.
    EXPECT_EQ(riffLength, 46u); // counts the pad byte
    const std::unique_ptr<Sample> back = readBack(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->format, 24);
    const std::vector<float> v = decodedFrames(*back);
    // +1.0 has no exact 24-bit value, so it comes back one step below, while -1.0 is exact. The
    // dither may move 0.25 by a step or so, hence the tolerance of two steps.
    EXPECT_EQ(v[0], 8388607.0f / 8388608.0f);
    EXPECT_EQ(v[1], -1.0f);
    EXPECT_NEAR(v[2], 0.25f, 2.0f / 8388608.0f);
}

// The folder does not exist, so opening fails: the save answers false and open answers null.
// Closing a null writer is allowed and reports failure.
TEST(WavWriter, UnopenablePathFails)
{
    const std::unique_ptr<Sample> s = makeSample(16, 1, 10);
    EXPECT_FALSE(s->saveWav("/nonexistent-folder/x.wav", false));
    EXPECT_EQ(WavFileWriter::open("/nonexistent-folder/x.wav", 44100, 16, 1), nullptr);
    EXPECT_FALSE(WavFileWriter::close(nullptr));
}

// A device with no room left takes nothing: the header's write fails, and a
// save reports it.
TEST(WavWriter, AFullDeviceFailsTheHeader)
{
    // On Linux /dev/full can be opened but refuses the data, so this reaches a failure that the
    // missing folder above cannot.
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(WavFileWriter::open("/dev/full", 48000, bits, 2), nullptr);
        const std::unique_ptr<Sample> s = makeSample(bits, 2, 64);
        EXPECT_FALSE(s->saveWav("/dev/full", false));
    }
}

// A file that takes a given number of writes, then refuses every further
// one, as a disc that fills up while a file is written; or one whose
// buffered bytes do not reach the disc.
class RefusingFile : public Nox::T8::T8File
{
public:
    // The open callback has no parameter for test settings, so they are static and must be set
    // before a save opens its file.
    static int allowedWrites;
    static bool flushFails;
    static Nox::T8::T8File* open(const char*, bool) { return new RefusingFile; }
    int size() override { return m_end; }
    int position() override { return m_position; }
    bool seek(int offset) override
    {
        m_position = offset;
        return offset >= 0;
    }
    int read(void*, int) override { return 0; }
    bool write(const void*, int n) override
    {
        // The count is tested before it drops: with 2 allowed, two writes pass and the third finds
        // 0 and fails, as do those after it.
        if (allowedWrites-- <= 0)
            return false;
        m_position += n;
        // Going back to fill in a length moves the position but must not shrink the file, so the
        // end is kept apart.
        m_end = std::max(m_end, m_position);
        return true;
    }
    bool flush() override { return !flushFails; }

private:
    int m_position = 0;
    int m_end = 0;
};
int RefusingFile::allowedWrites = 0;
bool RefusingFile::flushFails = false;

// A complete save takes four writes for 16 bits and five for float. The 16 mono frames make 32 or
// 64 data bytes, both even, so no pad byte enters the count.
TEST(WavWriter, AFailedHeaderDataOrLengthWriteIsReported)
{
    struct Case
    {
        int bits;
        int allowedWrites;
        bool flushFails;
        bool saved;
        const char* what;
    };
    // A save writes the header, the data chunk's header, the data, then the
    // RIFF length and, for float, the frame count.
    const Case cases[] = {
        {16, 0, false, false, "header"},
        {16, 1, false, false, "data chunk header"},
        {16, 2, false, false, "data"},
        {16, 3, false, false, "RIFF length"},
        {16, 4, false, true, "everything"},
        {16, 4, true, false, "flush"},
        {32, 3, false, false, "RIFF length"},
        {32, 4, false, false, "frame count"},
        {32, 5, false, true, "everything"},
        {32, 5, true, false, "flush"},
    };
    // The callback is shared by the whole program and must be put back. The loop uses EXPECT and
    // not ASSERT, because an early return would leave the refusing file installed for later tests.
    const Nox::T8::FileOpenFunction previous = Nox::T8::setFileOpenCallback(&RefusingFile::open);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " " + c.what);
        RefusingFile::allowedWrites = c.allowedWrites;
        RefusingFile::flushFails = c.flushFails;
        const std::unique_ptr<Sample> s = makeSample(c.bits, 1, 16);
        EXPECT_EQ(s->saveWav("refusing.wav", false), c.saved);
    }
    Nox::T8::setFileOpenCallback(previous);
}

} // namespace
