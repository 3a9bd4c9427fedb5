// The audio file reader against files written by libsndfile (an independent
// writer) in each container and sample format, against hand-made files for
// the metadata chunks, and against damaged files.
#include "ContentTestSupport.h"

#include "engine/content/SampleFile.h"
#include "engine/core/T8File.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>

using namespace content_test;
using Nox::T8::Sample;
using Nox::T8::SampleFile;

namespace {

// What one load left behind. The sample is created before the file is opened, so it is there even
// after a failed load, and tests look at ok before they trust its fields. The message may be set
// with ok true as well: the reader then gives a sample with a warning, such as "Invalid loop end".
struct LoadResult
{
    std::unique_ptr<Sample> sample;
    bool ok = false;
    std::string message;
};

// Opens the file, loads it and copies the message out of the reader, which goes away on return
// together with the open file. The sample must therefore stand on its own afterwards. A limit of 0
// is the default; the preview test passes 20 seconds.
LoadResult loadPath(const std::string& path, bool allow32 = true, float limit = 0.0f)
{
    LoadResult r;
    r.sample = std::make_unique<Sample>(path.c_str());
    std::unique_ptr<Nox::T8::T8File> file(Nox::T8::openFile(path.c_str(), false));
    // A file that does not open comes back as ok false with an empty message, the same as files
    // the reader refuses without a word.
    if (!file)
        return r;
    SampleFile reader;
    r.ok = reader.load(r.sample.get(), file.get(), 0, allow32, limit);
    r.message = reader.message();
    return r;
}

// Goes through a real file so that hand-made bytes take the same path as the reference files. The
// scratch name is the same for each call, so a new call replaces the bytes of the one before.
LoadResult loadBytes(const Bytes& bytes, bool allow32 = true, float limit = 0.0f)
{
    const std::string path = scratchPath("reader-bytes.bin");
    writeFile(path, bytes);
    return loadPath(path, allow32, limit);
}

// A stereo test signal: full-scale negative and positive first, then a
// sweep of values across the range.
std::vector<double> testSignal(int frames)
{
    // Interleaved values, left then right. Left is a sine of amplitude 0.9; right is a sawtooth
    // with a period of 200 frames: frame 0 gives -1.0, frame 100 gives 0.0 and frame 199 gives
    // 0.99. There must be at least one frame, as the first two values are set by index below.
    std::vector<double> v(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        v[2 * size_t(i)] = std::sin(i * 0.05) * 0.9;
        v[2 * size_t(i) + 1] = (i % 200) / 100.0 - 1.0;
    }
    // Without these two lines frame 0 would be 0.0 and -1.0, and no value would reach positive
    // full scale, where a sign or rounding error shows first.
    v[0] = -1.0;
    v[1] = 1.0;
    return v;
}

// Writes the test signal through libsndfile and returns true only if it opened the file and took
// all the frames. The file is closed before returning, so the caller can read, cut or patch it at
// once.
bool writeReference(const std::string& path, int format, int frames, int channels = 2, int rate = 44100,
                    const SF_INSTRUMENT* instrument = nullptr)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    // The instrument is handed over ahead of the frames, because it belongs in the header that
    // precedes them.
    if (instrument)
        sf_command(f, SFC_SET_INSTRUMENT, const_cast<SF_INSTRUMENT*>(instrument), sizeof *instrument);
    std::vector<double> signal = testSignal(frames);
    // Any other channel count reuses the stereo values in order, wrapping round when they run out.
    // One channel of 1000 frames takes the first 1000 of the 2000 values; four channels need 4000
    // and go through them twice.
    if (channels != 2) {
        std::vector<double> mono(size_t(frames) * size_t(channels));
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = signal[i % signal.size()];
        signal = mono;
    }
    // The writef call counts frames, not values, so the result is compared with frames whatever
    // the channel count.
    const sf_count_t written = sf_writef_double(f, signal.data(), frames);
    sf_close(f);
    return written == frames;
}

// What libsndfile reads back from the file, in our layout's float values.
std::vector<float> referenceFrames(const std::string& path, int subtype)
{
    // libsndfile wants the format field zero when it opens a file for reading, which the empty
    // braces provide. A file it cannot open yields an empty vector, which then fails the size
    // comparison in the caller.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> out;
    if (!f)
        return out;
    const size_t n = size_t(info.frames) * size_t(info.channels);
    if (subtype == SF_FORMAT_FLOAT) {
        out.resize(n);
        sf_readf_float(f, out.data(), info.frames);
    } else if (subtype == SF_FORMAT_DOUBLE) {
        // Read at full width and narrowed here, so the rounding to float is the plain C++
        // conversion.
        std::vector<double> d(n);
        sf_readf_double(f, d.data(), info.frames);
        out.assign(d.begin(), d.end());
    } else {
        std::vector<int> ints(n);
        sf_readf_int(f, ints.data(), info.frames);
        out.resize(n);
        for (size_t i = 0; i < n; ++i) {
            // Integers come left-aligned in 32 bits; keep the file's own depth.
            switch (subtype) {
            // Eight-bit files are kept in the 16-bit layout, so they share its shift: the highest
            // 8-bit value, 127, arrives as 0x7F000000, becomes 0x7F00 = 32512 and gives 32512 /
            // 32768 = 0.9921875. Unsigned bytes have already been centred on zero by libsndfile.
            case SF_FORMAT_PCM_S8:
            case SF_FORMAT_PCM_U8:
            case SF_FORMAT_PCM_16: out[i] = float(ints[i] >> 16) / 32768.0f; break;
            // 8388608 is 2^23. A 24-bit integer fits a float's precision and the division is by a
            // power of two, so nothing is rounded and the tests can compare for equality.
            case SF_FORMAT_PCM_24: out[i] = float(ints[i] >> 8) / 8388608.0f; break;
            // The conversion to float rounds here, as a 32-bit integer can have more digits than a
            // float holds; the scaling by 2^-31 is then exact. 0x7FFFFFFF rounds up to 2^31 and
            // gives 1.0.
            default: out[i] = float(ints[i]) * 0x1p-31f; break;
            }
        }
    }
    sf_close(f);
    return out;
}

// One row is one instance of each ReferenceFiles test. The name becomes both the test's suffix and
// its scratch file, so it has to be unique and made of letters, digits and underscores, as gtest
// demands.
struct ReferenceCase
{
    const char* name;
    int format;    // libsndfile container | subtype | endianness
    int ourFormat; // the layout we keep
    // The depth of the file itself, which differs from the layout for 8-bit files (kept as 16) and
    // doubles (kept as 32). The damage test also works out the size of the stored frames from it.
    int shownBits;
};

// Rows with SF_ENDIAN_LITTLE ask for little-endian frames inside AIFF and CAF, whose headers stay
// big-endian. CAF has just 16- and 24-bit rows, since the hand-made CAF files further down expect
// 8-bit integers and 32-bit floats to be refused.
const ReferenceCase kReferenceCases[] = {
    {"wav_u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 16, 8},
    {"wav_16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, 16},
    {"wav_24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, 24},
    {"wav_32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32, 32},
    {"wav_float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, 32},
    {"wav_double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 32, 64},
    {"wavex_16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16, 16},
    {"wavex_24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 24, 24},
    {"wavex_float", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 32, 32},
    {"rf64_16", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 16, 16},
    {"rf64_24", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 24, 24},
    {"rf64_float", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 32, 32},
    {"w64_u8", SF_FORMAT_W64 | SF_FORMAT_PCM_U8, 16, 8},
    {"w64_16", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 16, 16},
    {"w64_24", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 24, 24},
    {"w64_32", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 32, 32},
    {"w64_float", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 32, 32},
    {"w64_double", SF_FORMAT_W64 | SF_FORMAT_DOUBLE, 32, 64},
    {"aiff_s8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 16, 8},
    {"aiff_16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16, 16},
    {"aiff_24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24, 24},
    {"aiff_32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32, 32},
    {"aifc_float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 32, 32},
    {"aifc_double", SF_FORMAT_AIFF | SF_FORMAT_DOUBLE, 32, 64},
    {"aifc_sowt_16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 16, 16},
    {"caf_16", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 16, 16},
    {"caf_24", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 24, 24},
    {"caf_le_16", SF_FORMAT_CAF | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 16, 16},
    {"caf_le_24", SF_FORMAT_CAF | SF_FORMAT_PCM_24 | SF_ENDIAN_LITTLE, 24, 24},
};

// Must stay above 600, the loop end used in the loop test, and large enough that the cuts made in
// the damage tests fall inside the frames.
constexpr int kReferenceFrames = 1000;

// Both ReferenceFiles tests use this path for a case, and both write the file anew, so neither
// depends on the other having run or on their order.
std::string referencePath(const ReferenceCase& c)
{
    return scratchPath(std::string("ref_") + c.name);
}

// Empty on purpose: it just carries the row to the tests, one comparing good files and one, at the
// end, damaging them.
class ReferenceFiles : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P(ReferenceFiles, GiveTheFramesLibsndfileReads)
{
    const ReferenceCase& c = GetParam();
    const std::string path = referencePath(c);
    ASSERT_TRUE(writeReference(path, c.format, kReferenceFrames)) << sf_strerror(nullptr);
    const LoadResult r = loadPath(path);
    ASSERT_TRUE(r.ok) << r.message;
    // Checked in addition to ok, because a load can succeed and still leave a warning.
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.sample->format, c.ourFormat);
    EXPECT_EQ(r.sample->shownBitDepth, c.shownBits);
    EXPECT_EQ(r.sample->channels, 2);
    EXPECT_EQ(r.sample->frames, kReferenceFrames);
    EXPECT_EQ(r.sample->sampleRate, 44100.0f);
    // Frames times channels times the bytes of the layout, not of the file: an 8-bit file of 2000
    // bytes of audio takes 4000 here, as does a 16-bit one, and a 24-bit one takes 6000.
    EXPECT_EQ(r.sample->size(), std::uint32_t(kReferenceFrames * 2 * Sample::bytesPerValue(c.ourFormat)));

    const std::vector<float> ours = decodedFrames(*r.sample);
    const std::vector<float> expected = referenceFrames(path, c.format & SF_FORMAT_SUBMASK);
    ASSERT_EQ(ours.size(), expected.size());
    // Exact equality, not a tolerance: both sides scale the same integers by the same powers of
    // two, or keep the same floats, so a difference of one bit is an error in the reader.
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i], expected[i]) << "value " << i;
    // Full-scale negative and positive stay apart.
    EXPECT_LT(ours[0], -0.99f);
    // The bounds leave room for the coarsest depth, where the highest value is 127/128 = 0.992.
    EXPECT_GT(ours[1], 0.99f);
}

// Covers the damage test at the end as well, although that is defined later: gtest pairs tests
// with their rows at start-up. The lambda turns the row's name into the readable suffix.
INSTANTIATE_TEST_SUITE_P(Containers, ReferenceFiles, ::testing::ValuesIn(kReferenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files above the in-memory limit are read piece by piece: same frames.
TEST(ReaderLargeFile, ReadPieceByPieceGivesTheSameFrames)
{
    // The formats cover both byte orders and the containers whose chunk headers differ in size.
    // The same scratch file is overwritten in each round.
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                       SF_FORMAT_AIFF | SF_FORMAT_PCM_24, SF_FORMAT_RF64 | SF_FORMAT_PCM_16,
                       SF_FORMAT_W64 | SF_FORMAT_PCM_16, SF_FORMAT_CAF | SF_FORMAT_PCM_16}) {
        const std::string path = scratchPath("large.bin");
        const int frames = 1500000; // about 6 MB at 16 bits stereo
        ASSERT_TRUE(writeReference(path, format, frames));
        const LoadResult r = loadPath(path);
        ASSERT_TRUE(r.ok) << std::hex << format << " " << r.message;
        ASSERT_EQ(r.sample->frames, frames);
        const std::vector<float> ours = decodedFrames(*r.sample);
        const std::vector<float> expected = referenceFrames(path, format & SF_FORMAT_SUBMASK);
        // Compared as whole vectors inside ASSERT_TRUE, so that a failure names the format instead
        // of printing three million values.
        ASSERT_TRUE(ours == expected) << std::hex << format;
    }
}

// A file cut inside its frames is refused, read piece by piece as from
// memory: nothing is read from past its end.
TEST(ReaderLargeFile, AFileCutInsideItsFramesIsRefusedAtEverySize)
{
    const std::string path = scratchPath("cut.bin");
    // 1000 frames are read from memory, 1500000 piece by piece, so both ways of reading meet the
    // same damage.
    for (int frames : {1000, 1500000}) {
        for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24}) {
            ASSERT_TRUE(writeReference(path, format, frames));
            // The header goes on claiming the full size. 1001 is not a whole number of frames: at
            // 16 bits stereo it takes 250 frames and 1 byte, at 24 bits 166 frames and 5 bytes.
            // The smaller file holds at least 4000 bytes of frames, so the cut does not reach its
            // header.
            ASSERT_EQ(::truncate(path.c_str(), off_t(std::filesystem::file_size(path)) - 1001), 0);
            const LoadResult r = loadPath(path);
            EXPECT_FALSE(r.ok) << frames << " frames, format " << std::hex << format;
            EXPECT_FALSE(r.message.empty()) << frames << " frames, format " << std::hex << format;
        }
    }
}

TEST(ReaderLoops, LoopsWrittenByLibsndfileAreRead)
{
    // The root key 64 differs from 60, the value a sample has when no chunk gives one, so a chunk
    // that was skipped cannot pass for one that was read.
    SF_INSTRUMENT instrument{};
    instrument.basenote = 64;
    instrument.velocity_hi = 127;
    instrument.key_hi = 127;
    instrument.loop_count = 1;
    instrument.loops[0].mode = SF_LOOP_FORWARD;
    instrument.loops[0].start = 100;
    instrument.loops[0].end = 600;
    instrument.loops[0].count = 0;
    // This libsndfile writes instrument chunks into WAV files only.
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24}) {
        const std::string path = scratchPath("loop.bin");
        ASSERT_TRUE(writeReference(path, format, kReferenceFrames, 2, 44100, &instrument));
        // What libsndfile itself reads back is the reference.
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_TRUE(f);
        SF_INSTRUMENT back{};
        // If libsndfile did not store the loop, the test stops here, so a gap in the writer is not
        // blamed on the reader.
        ASSERT_EQ(sf_command(f, SFC_GET_INSTRUMENT, &back, sizeof back), SF_TRUE);
        sf_close(f);
        ASSERT_EQ(back.loop_count, 1);

        const LoadResult r = loadPath(path);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.sample->rootKey, 64) << std::hex << format;
        // Both ends exclusive: libsndfile's 600 is the first frame after the loop.
        EXPECT_EQ(r.sample->loopEnd, int(back.loops[0].end)) << std::hex << format;
        // The start is derived from the end and the length: 600 - 500 = 100. The literal 500 below
        // keeps the check from resting entirely on what libsndfile read back.
        EXPECT_EQ(r.sample->loopEnd - r.sample->loopLength, int(back.loops[0].start)) << std::hex << format;
        EXPECT_EQ(r.sample->loopLength, 500);
    }
}

// ---------------------------------------------------------------------------
// Hand-made files for the chunks libsndfile does not write.

Bytes wav16(int frames, const std::vector<Bytes>& extra, int rate = 44100)
{
    // Mono, 16 bits, with the extra chunks between the format and the frames. The reader thus
    // meets them before it reaches the data chunk; the tests for chunks behind the frames build
    // their own list.
    std::vector<Bytes> chunks{chunk("fmt ", fmtBody(1, 1, rate, 16))};
    chunks.insert(chunks.end(), extra.begin(), extra.end());
    chunks.push_back(chunk("data", rampData16(frames)));
    return riffFile(chunks);
}

// Nine 4-byte fields (36 bytes) followed by one loop record of 24 bytes, 60 in all. The record is
// written even when the loop count is 0. The fraction counts in 2^32nds of a semitone, and the
// loop end names the last frame played, so it is inclusive.
Bytes smplBody(std::uint32_t rootKey, std::uint32_t fraction, std::uint32_t loops, std::uint32_t start,
               std::uint32_t end, std::uint32_t endFraction)
{
    Bytes b;
    for (int i = 0; i < 3; ++i)
        putLE(b, 0, 4);
    putLE(b, rootKey, 4);
    putLE(b, fraction, 4);
    putLE(b, 0, 4);
    putLE(b, 0, 4);
    putLE(b, loops, 4);
    putLE(b, 0, 4);
    putLE(b, 0, 4);       // loop id
    putLE(b, 0, 4);       // type
    putLE(b, start, 4);
    putLE(b, end, 4);
    putLE(b, endFraction, 4);
    putLE(b, 0, 4);       // play count
    return b;
}

// 24 bytes in all. The rows below pair flag 2 with the root key and fine tune and flag 4 with the
// tempo; in the flag 4 rows the root key field is 0 and the sample still keeps 60.
Bytes acidBody(std::uint32_t flags, std::uint32_t rootKey, float fine, float tempo)
{
    Bytes b;
    putLE(b, flags, 4);
    putLE(b, rootKey, 4);
    putFloatLE(b, fine);
    putLE(b, 0, 4);
    putLE(b, 0, 4);
    putFloatLE(b, tempo);
    return b;
}

// Works on its own copy and is applied before chunk() adds the header, so the chunk is well formed
// but too small for what its fields promise.
Bytes shortened(Bytes b, size_t length)
{
    b.resize(length);
    return b;
}

TEST(ReaderWaveChunks, LoopTuneAndTempoFields)
{
    // A row lists the extra chunks and the values expected from them. Root key 60 with zeros
    // elsewhere is what a sample has when a chunk gives nothing usable, so those rows show that
    // the field was ignored.
    struct Case
    {
        const char* name;
        std::vector<Bytes> extra;
        int rootKey;
        float fineTune;
        int loopEnd;
        int loopLength;
        float tempo;
        const char* message;
    };
    // Fraction 0xC0000000 is 0.75 of a semitone: above a half, so key 62 becomes 63 with -0.25.
    // The loop 100..199 has an inclusive end and gives end 200, length 100. Cutting smpl to 40
    // bytes leaves the 36-byte header, so the key survives and the loop does not. An end past the
    // 1000 frames turns into a loop over all of them, with a warning. Of acid key 0x1C5 the low
    // seven bits, 0x45, are kept.
    const Case cases[] = {
        {"smpl loop 100..199", {chunk("smpl", smplBody(62, 0, 1, 100, 199, 0x80000000u))}, 62, 0.0f, 200, 100, 0.0f, ""},
        {"smpl fraction above a half raises the key", {chunk("smpl", smplBody(62, 0xC0000000u, 0, 0, 0, 0))}, 63, -0.25f, 0, 0, 0.0f, ""},
        {"smpl key out of range is ignored", {chunk("smpl", smplBody(0x7FFFFFFF, 0xC0000000u, 0, 0, 0, 0))}, 60, 0.0f, 0, 0, 0.0f, ""},
        {"smpl too short for its loop", {chunk("smpl", shortened(smplBody(62, 0, 1, 100, 199, 0), 40))}, 62, 0.0f, 0, 0, 0.0f, ""},
        {"smpl loop end beyond the frames", {chunk("smpl", smplBody(60, 0, 1, 100, 5000, 0))}, 60, 0.0f, 1000, 1000, 0.0f, "Invalid loop end"},
        {"smpl loop start after its end", {chunk("smpl", smplBody(60, 0, 1, 500, 199, 0))}, 60, 0.0f, 200, 0, 0.0f, "Invalid loop length"},
        {"acid tempo", {chunk("acid", acidBody(4, 0, 0, 120.0f))}, 60, 0.0f, 0, 0, 120.0f, ""},
        {"acid tempo 20 ignored", {chunk("acid", acidBody(4, 0, 0, 20.0f))}, 60, 0.0f, 0, 0, 0.0f, ""},
        {"acid tempo 1000 ignored", {chunk("acid", acidBody(4, 0, 0, 1000.0f))}, 60, 0.0f, 0, 0, 0.0f, ""},
        {"acid root key", {chunk("acid", acidBody(2, 0x1C5, 0.25f, 0))}, 0x45, 0.25f, 0, 0, 0.0f, ""},
        {"acid too short", {chunk("acid", Bytes(20, 0xFF))}, 60, 0.0f, 0, 0, 0.0f, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 1000 frames are the bound that the out-of-range loop row is limited to.
        const LoadResult r = loadBytes(wav16(1000, c.extra));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.sample->rootKey, c.rootKey);
        EXPECT_FLOAT_EQ(r.sample->fineTune, c.fineTune);
        EXPECT_EQ(r.sample->loopEnd, c.loopEnd);
        EXPECT_EQ(r.sample->loopLength, c.loopLength);
        EXPECT_EQ(r.sample->tempo, c.tempo);
        EXPECT_EQ(r.message, c.message);
    }
}

// Frames stored as they come are taken from the reader's copy of the file
// once the walk is over: chunks behind them are still read from that copy,
// the frames stay whole, and of two data chunks the last gives the frames.
TEST(ReaderWaveChunks, ChunksBehindStoredFramesAreReadAndTheFramesStayWhole)
{
    // The value i is moved up by 8 bits, so at 24 bits it reads as i * 256 / 8388608 = i / 32768,
    // the same as in the 16-bit ramp. One expected formula then serves both depths.
    auto ramp24 = [](int frames) {
        Bytes b;
        for (int i = 0; i < frames; ++i)
            putLE(b, std::uint32_t(i) << 8, 3);
        return b;
    };
    // Key 62 and loop end 200 differ from the defaults 60 and 0, which proves that the chunk was
    // reached.
    const Bytes smpl = chunk("smpl", smplBody(62, 0, 1, 100, 199, 0));
    struct Case
    {
        const char* name;
        std::vector<Bytes> chunks;
        int frames;
        int loopEnd;
    };
    // 999 frames of 3 bytes make 2997, an odd length, so finding the loop behind them also depends
    // on RIFF's rule that chunks start at even offsets. In the last row the loop end 200 still
    // lies inside the 300 frames that count.
    const Case cases[] = {
        {"16 bits, loop behind", {chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", rampData16(1000)), smpl}, 1000, 200},
        {"24 bits, loop behind", {chunk("fmt ", fmtBody(1, 1, 44100, 24)), chunk("data", ramp24(999)), smpl}, 999, 200},
        {"two data chunks", {chunk("fmt ", fmtBody(1, 1, 44100, 16)), chunk("data", rampData16(1000)), smpl,
                             chunk("data", rampData16(300))}, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadResult r = loadBytes(riffFile(c.chunks));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.sample->rootKey, 62);
        EXPECT_EQ(r.sample->loopEnd, c.loopEnd);
        ASSERT_EQ(r.sample->frames, c.frames);
        const std::vector<float> v = decodedFrames(*r.sample);
        ASSERT_EQ(v.size(), size_t(c.frames));
        // Checking the whole ramp shows both that the right data chunk was used and that reading
        // the later chunks did not overwrite or shift any frame.
        for (int i = 0; i < c.frames; ++i)
            ASSERT_EQ(v[size_t(i)], float(i) / 32768.0f) << i;
    }
}

// Stored frames stay in the block the file was read into when they lie on a
// 16-byte boundary there and move to its start otherwise: either way they
// start on one and are the file's bytes.
TEST(ReaderWaveChunks, StoredFramesAreTheFileBytesOnASixteenByteBoundary)
{
    auto ramp24 = [](int frames) {
        Bytes b;
        for (int i = 0; i < frames; ++i)
            putLE(b, std::uint32_t(i) << 8, 3);
        return b;
    };
    struct Case
    {
        const char* name;
        int bits;
        Bytes pad; // body of a chunk before the frames; empty: none
        int frames;
    };
    // Offsets of the frames in the file: 12 bytes of RIFF header, 24 of fmt and 8 of data header
    // make 44. An extra chunk adds its 8-byte header and its body, so 2 bytes give 54 and 12 bytes
    // give 64, while 5 bytes give 58 with the pad byte. Of these only 64 is a multiple of 16, so
    // that row covers frames that can stay in place and the others cover frames that must move.
    const Case cases[] = {
        {"16 bits, 44-byte header", 16, {}, 1000},
        {"24 bits, 44-byte header", 24, {}, 999},
        {"16 bits, 2 bytes further", 16, Bytes(2, 0), 1000},
        {"16 bits, 12 bytes further", 16, Bytes(12, 0), 1000},
        {"24 bits, odd chunk before", 24, Bytes(5, 0), 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frames = c.bits == 16 ? rampData16(c.frames) : ramp24(c.frames);
        std::vector<Bytes> chunks{chunk("fmt ", fmtBody(1, 1, 44100, c.bits))};
        if (!c.pad.empty())
            chunks.push_back(chunk("junk", c.pad));
        chunks.push_back(chunk("data", frames));
        const LoadResult r = loadBytes(riffFile(chunks));
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_EQ(r.sample->frames, c.frames);
        // Has to come before the byte comparison and has to stop the test: std::equal reads as
        // many bytes from the sample as the file's frames have.
        ASSERT_EQ(r.sample->size(), frames.size());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.sample->data()) % 16, 0u);
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), r.sample->data()));
    }
}

TEST(ReaderFormats, RefusalsAndSpecialLayouts)
{
    // The format is compared only for rows that load; refused rows carry 0 there. An empty message
    // in a refused row is itself expected: the reader turns such files down without an
    // explanation.
    struct Case
    {
        const char* name;
        Bytes file;
        bool allow32;
        bool ok;
        const char* message;
        int format;
    };
    // The 8 at the end is the bytes of one frame: two channels of 4 bytes each, although the
    // format says 24 bits. The reader goes by the 4 bytes and takes the values as floats.
    Bytes stereo24in4 = fmtBody(1, 2, 44100, 24, 8);
    Bytes floats;
    for (float f : {0.5f, -0.5f, 1.0f, -1.0f})
        putFloatLE(floats, f);
    Bytes ints32;
    for (std::uint32_t v : {0x7FFFFFFFu, 0x80000000u})
        putLE(ints32, v, 4);
    Bytes doubles(16, 0);
    // The tag in the message is shown as a signed 16-bit number, so 0xFFFF reads -1. Without the
    // 32-bit allowance 64-bit floats are refused too, as they would be kept in the 32-bit layout.
    // A data chunk ahead of fmt fails because the format is not yet known when the frames are
    // reached. The rates 1 and 768000 load while 0 and 768001 do not, which fixes both ends of the
    // range as inclusive.
    const Case cases[] = {
        {"format tag 2", riffFile({chunk("fmt ", fmtBody(2, 1, 44100, 16)), chunk("data", rampData16(4))}), true, false, "Unsupported data format (2)", 0},
        {"format tag 0xFFFF shows signed", riffFile({chunk("fmt ", fmtBody(0xFFFF, 1, 44100, 16)), chunk("data", rampData16(4))}), true, false, "Unsupported data format (-1)", 0},
        {"fmt shorter than 16 bytes", riffFile({chunk("fmt ", Bytes(14, 1)), chunk("data", rampData16(4))}), true, false, "", 0},
        {"12 bits read as 16", riffFile({chunk("fmt ", fmtBody(1, 1, 44100, 12, 2)), chunk("data", rampData16(4))}), true, true, "", 16},
        {"40 bits refused", riffFile({chunk("fmt ", fmtBody(1, 1, 44100, 40)), chunk("data", Bytes(10, 0))}), true, false, "Unsupported bit depth (40)", 0},
        {"64-bit integer refused", riffFile({chunk("fmt ", fmtBody(1, 1, 44100, 64)), chunk("data", doubles)}), true, false, "Unsupported bit depth (64)", 0},
        {"24 bits in 4 bytes are floats", riffFile({chunk("fmt ", stereo24in4), chunk("data", floats)}), true, true, "", 32},
        {"32-bit float without allowance", riffFile({chunk("fmt ", fmtBody(3, 1, 44100, 32)), chunk("data", floats)}), false, false, "Unsupported bit depth (32)", 0},
        {"32-bit integer without allowance", riffFile({chunk("fmt ", fmtBody(1, 1, 44100, 32)), chunk("data", ints32)}), false, false, "Unsupported bit depth (32)", 0},
        {"64-bit float without allowance", riffFile({chunk("fmt ", fmtBody(3, 1, 44100, 64)), chunk("data", doubles)}), false, false, "Unsupported bit depth (64)", 0},
        {"data before fmt", riffFile({chunk("data", rampData16(4)), chunk("fmt ", fmtBody(1, 1, 44100, 16))}), true, false, "Unknown data format", 0},
        {"zero channels", riffFile({chunk("fmt ", fmtBody(1, 0, 44100, 16)), chunk("data", rampData16(4))}), true, false, "Unknown data format", 0},
        {"makers' sampler file", wav16(100, {chunk("noxi", Bytes(8, 0))}), true, false, "Unsupported Tessaly file", 0},
        {"not audio", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}, true, false, "", 0},
        {"RIFF of another form", [] { Bytes b = riffFile({}); std::memcpy(b.data() + 8, "AVI ", 4); return b; }(), true, false, "", 0},
        {"rate 0x7FFFFFFE", wav16(4, {}, 0x7FFFFFFE), true, false, "Unsupported sample rate", 0},
        {"rate 0", wav16(4, {}, 0), true, false, "Unsupported sample rate", 0},
        {"rate past the highest", wav16(4, {}, 768001), true, false, "Unsupported sample rate", 0},
        {"highest rate", wav16(4, {}, 768000), true, true, "", 16},
        {"lowest rate", wav16(4, {}, 1), true, true, "", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadResult r = loadBytes(c.file, c.allow32);
        // Expectations rather than assertions, so a row with the wrong outcome still reports its
        // message and the remaining rows still run.
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.message, c.message);
        if (c.ok) {
            EXPECT_EQ(r.sample->format, c.format);
        }
    }
}

// A user's float file may hold values far beyond full scale, infinities,
// NaN, or (64 bits) values beyond the float range: the reader stores them
// limited to +-16 (+24 dBFS), NaN as 0, and values within that as they are.
TEST(ReaderFormats, FloatValuesAreLimitedWhenTheFileIsRead)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 16.0 is the highest value kept as it is and 17.0 the first row above the limit. Finite
    // values beyond the limit and infinities keep their sign.
    const struct
    {
        double stored;
        float read;
    } rows[] = {
        {0.75, 0.75f}, {-4.0, -4.0f}, {15.5, 15.5f},  {16.0, 16.0f}, {17.0, 16.0f}, {1e30, 16.0f},
        {-1e30, -16.0f}, {inf, 16.0f}, {-inf, -16.0f}, {nan, 0.0f},  {1e300, 16.0f}, {-1e300, -16.0f},
    };
    // The same rows go through both widths. Only the 64-bit pass can store 1e300 as such, since a
    // float ends near 3.4e38; there the limit has to be applied before the value is narrowed.
    for (const int bits : {32, 64}) {
        Bytes data;
        for (const auto& row : rows) {
            if (bits == 32) {
                putFloatLE(data, float(row.stored));
            } else {
                std::uint64_t v;
                // Copies the bit pattern of the double into an integer, so that putLE can write it
                // byte by byte; a cast would convert the value instead.
                std::memcpy(&v, &row.stored, sizeof v);
                putLE(data, v, 8);
            }
        }
        // A last value in range: the reader silences a stray last one.
        if (bits == 32)
            putFloatLE(data, 0.0f);
        else
            putLE(data, 0, 8);
        const LoadResult r = loadBytes(riffFile({chunk("fmt ", fmtBody(3, 1, 44100, bits)), chunk("data", data)}));
        ASSERT_TRUE(r.ok) << r.message;
        const std::vector<float> v = decodedFrames(*r.sample);
        // One more than the rows, for the closing zero. The loop below stops before it.
        ASSERT_EQ(v.size(), std::size(rows) + 1);
        for (size_t i = 0; i < std::size(rows); ++i)
            EXPECT_EQ(v[i], rows[i].read) << bits << " bits, stored " << rows[i].stored;
    }
}

TEST(ReaderFormats, ThirtyTwoBitIntegersBecomeFloatsKeepingTheSign)
{
    Bytes ints;
    // Divided by 2^31 these are -1.0, just under 1.0, 0.5 and 0.0. Reading the first as unsigned
    // would turn it into +1.0, which the expectations below would catch.
    for (std::uint32_t v : {0x80000000u, 0x7FFFFFFFu, 0x40000000u, 0u})
        putLE(ints, v, 4);
    const LoadResult r = loadBytes(riffFile({chunk("fmt ", fmtBody(1, 1, 44100, 32)), chunk("data", ints)}));
    ASSERT_TRUE(r.ok) << r.message;
    const std::vector<float> v = decodedFrames(*r.sample);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0], -1.0f);
    EXPECT_EQ(v[1], 1.0f); // 2^31 - 1 rounds to 1.0 in a float, with its sign
    EXPECT_EQ(v[2], 0.5f);
    EXPECT_EQ(v[3], 0.0f);
}

TEST(ReaderLimits, PreviewKeepsTwentySeconds)
{
    // Twenty seconds at 48000 are 960000 frames, so 40000 of the million are cut, and the sample
    // reports that number.
    const LoadResult r = loadBytes(wav16(1000000, {}, 48000), true, 20.0f);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.sample->frames, 960000);
    EXPECT_EQ(r.sample->cutFrames, 40000);
    const std::vector<float> v = decodedFrames(*r.sample);
    // The ramp wraps at 16 bits: 959999 & 0xFFFF is 42495, which as a signed 16-bit value is
    // -23041. Checking the last kept frame shows that the cut takes frames from the end.
    EXPECT_EQ(v[959999], float(std::int16_t(959999 & 0xFFFF)) / 32768.0f);
}

TEST(ReaderLimits, DamageAfterTheFramesStillGivesTheSample)
{
    Bytes file = wav16(100, {});
    // A chunk header that claims 5000 bytes with only 10 behind it. The frames come before it and
    // are whole, so the load succeeds and the damage shows up as a message.
    Bytes tail;
    putId(tail, "junk");
    putLE(tail, 5000, 4);
    tail.resize(tail.size() + 10, 0);
    file.insert(file.end(), tail.begin(), tail.end());
    // The RIFF size covers the whole file.
    const std::uint32_t riffSize = std::uint32_t(file.size() - 8);
    // Bytes 4 to 7 hold the RIFF size, which leaves out the first 8 bytes of the file. Without the
    // update the new chunk would lie outside the RIFF and the reader could stop before it. The
    // copy uses the machine's byte order, which matches RIFF on a little-endian one.
    std::memcpy(file.data() + 4, &riffSize, 4);
    const LoadResult r = loadBytes(file);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "File is corrupt");
    EXPECT_EQ(r.sample->frames, 100);
}

// AIFF: markers, tempo and slices.
Bytes commBody(int channels, std::uint32_t frames, int bits, const char* compression = nullptr)
{
    // 18 bytes for plain AIFF: channels, frame count, bits and rate. With a compression type come
    // its 4 characters and two zero bytes, an empty name padded to an even length, as AIFC has it.
    Bytes b;
    putBE(b, std::uint32_t(channels), 2);
    putBE(b, frames, 4);
    putBE(b, std::uint32_t(bits), 2);
    // 44100 as an 80-bit extended number.
    const std::uint8_t rate[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), rate, rate + 10);
    if (compression) {
        putId(b, compression);
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

// Two 4-byte fields, the sound offset and the block size, both zero, come before the ramp. The
// values are 2 bytes wide whatever depth COMM states, so callers must choose a count that gives
// enough bytes.
Bytes ssndBody(int values)
{
    Bytes b;
    putBE(b, 0, 4);
    putBE(b, 0, 4);
    for (int i = 0; i < values; ++i)
        putBE(b, std::uint32_t(i), 2);
    return b;
}

// A 2-byte count, then 10 bytes per marker: id, position and a name stored as a length byte and
// three letters. Length byte and letters make 4, an even number, so no padding is needed between
// markers.
Bytes markBody(const std::vector<std::pair<int, std::uint32_t>>& markers)
{
    Bytes b;
    putBE(b, markers.size(), 2);
    for (const auto& [markerId, position] : markers) {
        putBE(b, std::uint32_t(markerId), 2);
        putBE(b, position, 4);
        b.push_back(3);
        b.insert(b.end(), {'a', 'b', 'c'});
    }
    return b;
}

// 20 bytes: eight single-byte settings, then the sustain loop as mode, begin marker and end
// marker, then a release loop of zeros. The loop holds marker ids, not frames, so it means nothing
// without a MARK chunk.
Bytes instBody(int rootKey, int fine, int playMode, int beginId, int endId)
{
    Bytes b{std::uint8_t(rootKey), std::uint8_t(fine), 0, 127, 0, 127, 0, 0};
    putBE(b, std::uint32_t(playMode), 2);
    putBE(b, std::uint32_t(beginId), 2);
    putBE(b, std::uint32_t(endId), 2);
    putBE(b, 0, 2);
    putBE(b, 0, 2);
    putBE(b, 0, 2);
    return b;
}

// The number of beats that comes out is beats * 4 / denominator, the 4 being the fixed numerator:
// 2 and 1 give 8 beats, 1 and 4 give 1. A denominator of 0 is used to check that no tempo results.
Bytes bascBody(int beats, int key, int denominator)
{
    Bytes b;
    putBE(b, 1, 4);
    putBE(b, 0, 2);
    putBE(b, std::uint32_t(beats), 2);
    putBE(b, std::uint32_t(key), 2);
    putBE(b, 0, 2);
    putBE(b, 4, 2);
    putBE(b, std::uint32_t(denominator), 2);
    return b;
}

// The slice count sits at byte 74 and the slices start at byte 80, 24 bytes each with the start
// frame first. A claimed count of 0 or more replaces the true one, to make a chunk that promises
// more slices than it holds.
Bytes trnsBody(const std::vector<std::uint32_t>& starts, int claimedCount = -1)
{
    Bytes b(74, 0);
    putBE(b, std::uint32_t(claimedCount >= 0 ? claimedCount : int(starts.size())), 2);
    b.resize(80, 0);
    for (std::uint32_t start : starts) {
        putBE(b, start, 4);
        b.resize(b.size() + 20, 0);
    }
    return b;
}

TEST(ReaderAiffChunks, MarkersTempoAndSlices)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> extra;
        int rootKey;
        int loopEnd;
        int loopLength;
        float tempo;
        std::vector<std::int32_t> sliceStarts;
    };
    // INST stands before the MARK it refers to, so its ids can be resolved only once both are
    // read. In the marker count row b[1] is the low byte of the count, raised to 200 with one
    // marker present. The tempo is 44100 * 8 * 60 / 1000 = 21168, taken as it is, whereas an acid
    // tempo of 1000 is ignored. Slice starts are limited to 0..1000: 0xFFFFFFF0 comes out as 0 and
    // 5000 as 1000. The list ends with an extra entry at the frame count.
    const Case cases[] = {
        {"sustain loop from markers", {chunk("INST", instBody(50, 0, 1, 1, 2), true), chunk("MARK", markBody({{1, 200}, {2, 700}}), true)}, 50, 700, 500, 0.0f, {}},
        {"loop not forward: markers unused", {chunk("INST", instBody(50, 0, 0, 1, 2), true), chunk("MARK", markBody({{1, 200}, {2, 700}}), true)}, 50, 0, 0, 0.0f, {}},
        {"marker count beyond the chunk", {chunk("INST", instBody(50, 0, 1, 1, 2), true), chunk("MARK", [] { Bytes b = markBody({{1, 200}}); b[1] = 200; return b; }(), true)}, 50, 0, 0, 0.0f, {}},
        {"INST too short", {chunk("INST", Bytes(10, 7), true)}, 60, 0, 0, 0.0f, {}},
        {"basc tempo: 8 beats over 1000 frames", {chunk("basc", bascBody(2, 0, 1), true)}, 60, 0, 0, float(44100.0 * 8 * 60 / 1000), {}},
        {"basc zero denominator", {chunk("basc", bascBody(2, 0, 0), true)}, 60, 0, 0, 0.0f, {}},
        {"trns slices loop whole", {chunk("trns", trnsBody({0, 250, 500}), true)}, 60, 1000, 1000, 0.0f, {0, 250, 500, 1000}},
        {"trns slice starts kept inside the frames", {chunk("trns", trnsBody({0, 0xFFFFFFF0u, 5000}), true)}, 60, 1000, 1000, 0.0f, {0, 0, 1000, 1000}},
        {"trns count beyond the chunk refused", {chunk("trns", trnsBody({0, 250}, 40), true)}, 60, 0, 0, 0.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> chunks{chunk("COMM", commBody(1, 1000, 16), true)};
        chunks.insert(chunks.end(), c.extra.begin(), c.extra.end());
        chunks.push_back(chunk("SSND", ssndBody(1000), true));
        const LoadResult r = loadBytes(formFile("AIFF", chunks));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.sample->rootKey, c.rootKey);
        EXPECT_EQ(r.sample->loopEnd, c.loopEnd);
        EXPECT_EQ(r.sample->loopLength, c.loopLength);
        EXPECT_FLOAT_EQ(r.sample->tempo, c.tempo);
        // Collects the start frames alone, so the row can be compared as a list that includes the
        // closing entry.
        std::vector<std::int32_t> starts;
        for (const Sample::Slice& s : r.sample->slices)
            starts.push_back(s.startFrame);
        EXPECT_EQ(starts, c.sliceStarts);
    }
}

TEST(ReaderAiffChunks, SlicesGetBeatsFromTheTempo)
{
    // One beat (1 * 4 / 4) spans the 1000 frames, so the slice at frame 500 lies at beat 0.5 and
    // the end at beat 1.0.
    const LoadResult r = loadBytes(formFile("AIFF", {chunk("COMM", commBody(1, 1000, 16), true),
                                                     chunk("basc", bascBody(1, 0, 4), true),
                                                     chunk("trns", trnsBody({0, 500}), true),
                                                     chunk("SSND", ssndBody(1000), true)}));
    ASSERT_TRUE(r.ok) << r.message;
    // The count covers the two real slices, while the vector has a third entry that marks the end
    // of the last one.
    ASSERT_EQ(r.sample->sliceCount, 2u);
    ASSERT_EQ(r.sample->slices.size(), 3u);
    EXPECT_FLOAT_EQ(r.sample->slices[1].beat, 0.5f);
    EXPECT_EQ(r.sample->slices[2].startFrame, 1000);
    EXPECT_FLOAT_EQ(r.sample->slices[2].beat, 1.0f);
}

TEST(ReaderAiffChunks, CompressionTypes)
{
    struct Case
    {
        const char* type;
        int bits;
        bool ok;
        const char* message;
    };
    // "sowt" stands for little-endian frames, and its depth is shown as negative in the message,
    // hence -32. Eight bits are refused under "NONE" here, although the aiff_s8 reference file
    // loads.
    const Case cases[] = {
        {"NONE", 16, true, ""},
        {"twos", 24, true, ""},
        {"sowt", 16, true, ""},
        {"sowt", 24, true, ""},
        {"42n1", 24, false, "Unsupported data format (42n1)"},
        {"sowt", 32, false, "Unsupported bit depth (-32)"},
        {"NONE", 8, false, "Unsupported bit depth (8)"},
        {"ulaw", 16, false, "Unsupported data format (ulaw)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.bits));
        // 200 values are 400 bytes, just enough for 100 frames at 32 bits, the widest row, so no
        // row fails for want of data.
        const LoadResult r = loadBytes(formFile("AIFC", {chunk("COMM", commBody(1, 100, c.bits, c.type), true),
                                                         chunk("SSND", ssndBody(200), true)}));
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(ReaderAiffChunks, FrameCountLargerThanTheDataIsCut)
{
    // The SSND chunk is whole and only COMM's frame count is too high, so the sample gets the 100
    // frames that exist, 200 bytes. A chunk whose own size runs past the end of the file is
    // refused instead, as the damage test shows.
    const LoadResult r = loadBytes(formFile("AIFF", {chunk("COMM", commBody(1, 100000, 16), true),
                                                     chunk("SSND", ssndBody(100), true)}));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.sample->frames, 100);
    EXPECT_EQ(r.sample->size(), 200u);
}

// CAF: description, tuning, markers.
Bytes descBody(double rate, const char* formatId, std::uint32_t flags, std::uint32_t channels, std::uint32_t bits)
{
    // 32 bytes: an 8-byte rate, then six 4-byte fields. Channels land at byte 24 and bits at byte
    // 28, the offsets layoutOf uses to damage CAF files.
    Bytes b;
    putDoubleBE(b, rate);
    putId(b, formatId);
    putBE(b, flags, 4);
    putBE(b, channels * bits / 8, 4);
    putBE(b, 1, 4);
    putBE(b, channels, 4);
    putBE(b, bits, 4);
    return b;
}

Bytes cafData(int values)
{
    Bytes b;
    putBE(b, 0, 4); // edit count
    for (int i = 0; i < values; ++i)
        putBE(b, std::uint32_t(i), 2);
    return b;
}

// Two 4-byte fields, then 28 bytes per marker with its type first and its position, a double,
// second. A claimed count of 0 means the true one.
Bytes cafMarkBody(const std::vector<std::pair<const char*, double>>& markers, std::uint32_t claimed = 0)
{
    Bytes b;
    putBE(b, 0, 4);
    putBE(b, claimed ? claimed : markers.size(), 4);
    for (const auto& [type, position] : markers) {
        putId(b, type);
        putDoubleBE(b, position);
        b.resize(b.size() + 16, 0);
    }
    return b;
}

TEST(ReaderCafChunks, DescriptionTuningAndMarkers)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> extra;
        Bytes desc;
        bool ok;
        const char* message;
        int rootKey;
        float fineTune;
        int loopEnd;
        int loopLength;
    };
    Bytes base;
    putFloatBE(base, 61.75f);
    Bytes nanBase;
    putFloatBE(nanBase, std::nanf(""));
    // Base note 61.75 is nearer to 62, so the key goes up and the tune is -0.25. The loop markers
    // at 100 and 300 give end 300 and length 200; an end marker alone gives a loop from frame 0.
    // With an excessive count the marker that is there is still used, unlike in AIFF, where the
    // loop is dropped. NaN, 1e300 and 1e12 must be caught as doubles, before they are turned into
    // integers.
    const Case cases[] = {
        {"plain", {}, descBody(44100, "lpcm", 0, 1, 16), true, "", 60, 0.0f, 0, 0},
        {"float frames refused", {}, descBody(44100, "lpcm", 1, 1, 32), false, "Unsupported bit depth (32)", 60, 0.0f, 0, 0},
        {"8 bits refused", {}, descBody(44100, "lpcm", 0, 1, 8), false, "Unsupported bit depth (8)", 60, 0.0f, 0, 0},
        {"not linear", {}, descBody(44100, "aac ", 0, 1, 16), false, "Unsupported data format (aac )", 60, 0.0f, 0, 0},
        {"base note rounds up", {cafChunk("inst", base)}, descBody(44100, "lpcm", 0, 1, 16), true, "", 62, -0.25f, 0, 0},
        {"base note not a number", {cafChunk("inst", nanBase)}, descBody(44100, "lpcm", 0, 1, 16), true, "", 60, 0.0f, 0, 0},
        {"loop markers", {cafChunk("mark", cafMarkBody({{"slbg", 100.0}, {"slen", 300.0}}))}, descBody(44100, "lpcm", 0, 1, 16), true, "", 60, 0.0f, 300, 200},
        {"marker count beyond the chunk", {cafChunk("mark", cafMarkBody({{"slen", 300.0}}, 1000000))}, descBody(44100, "lpcm", 0, 1, 16), true, "", 60, 0.0f, 300, 300},
        {"marker position out of range", {cafChunk("mark", cafMarkBody({{"slen", 1e300}}))}, descBody(44100, "lpcm", 0, 1, 16), true, "", 60, 0.0f, 0, 0},
        {"rate far too high", {}, descBody(1e12, "lpcm", 0, 1, 16), false, "Unsupported sample rate", 60, 0.0f, 0, 0},
        {"rate not a number", {}, descBody(std::nan(""), "lpcm", 0, 1, 16), false, "Unsupported sample rate", 60, 0.0f, 0, 0},
        {"negative rate", {}, descBody(-44100, "lpcm", 0, 1, 16), false, "Unsupported sample rate", 60, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> chunks{cafChunk("desc", c.desc)};
        chunks.insert(chunks.end(), c.extra.begin(), c.extra.end());
        chunks.push_back(cafChunk("data", cafData(1000)));
        const LoadResult r = loadBytes(cafFile(chunks));
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.message, c.message);
        // A refused row is done here; its remaining columns are not compared.
        if (!r.ok)
            continue;
        EXPECT_EQ(r.sample->rootKey, c.rootKey);
        EXPECT_FLOAT_EQ(r.sample->fineTune, c.fineTune);
        EXPECT_EQ(r.sample->loopEnd, c.loopEnd);
        EXPECT_EQ(r.sample->loopLength, c.loopLength);
    }
}

TEST(ReaderCafChunks, MinfChunkIsNoted)
{
    // The chunk's presence is what counts: its four bytes are all zero and the sample still gets
    // 1.
    const LoadResult r = loadBytes(cafFile({cafChunk("desc", descBody(44100, "lpcm", 0, 1, 16)),
                                            cafChunk("minf", Bytes(4, 0)), cafChunk("data", cafData(10))}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.sample->minf, 1);
}

// ---------------------------------------------------------------------------
// Damaged copies of every reference file give no sample and no crash.

struct Layout
{
    int chunkHeader;    // bytes of a chunk header
    int sizeOffset;     // of the size field in the header
    int sizeWidth;      // 4 or 8 bytes
    bool bigEndian;
    const char* formatId;
    const char* dataId;
    int channelsOffset; // in the format chunk's data
    int bitsOffset;
    int fieldWidth;     // of those two fields
    bool compressionNamesBits = false; // AIFC floats: the type, not the field, gives the depth
};

Layout layoutOf(int format)
{
    // AIFF and the RIFF family have a 4-byte id and a 4-byte size, CAF a 4-byte id and an 8-byte
    // size, W64 a 16-byte id and an 8-byte size. The default serves WAV, WAVEX and RF64. The last
    // member stays false here; the test sets it, as it depends on the sample format too.
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_AIFF: return {8, 4, 4, true, "COMM", "SSND", 0, 6, 2};
    case SF_FORMAT_CAF: return {12, 4, 8, true, "desc", "data", 24, 28, 4};
    case SF_FORMAT_W64: return {24, 16, 8, false, "fmt ", "data", 2, 14, 2};
    default: return {8, 4, 4, false, "fmt ", "data", 2, 14, 2};
    }
}

// A plain byte search, not a walk over the chunks, so it also finds the W64 ids, which begin with
// the same four letters. Returns the buffer's size if there is no match. Writing the test as i + 4
// <= size keeps it right for buffers shorter than 4 bytes.
size_t findId(const Bytes& b, const char* id, size_t from)
{
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, id, 4) == 0)
            return i;
    return b.size();
}

// Overwrites width bytes at the given place, which must lie inside the buffer. 0x0102 in two bytes
// becomes 01 02 big-endian and 02 01 little-endian; bits above the width are dropped.
void putField(Bytes& b, size_t at, std::uint64_t value, int width, bool bigEndian)
{
    for (int i = 0; i < width; ++i) {
        const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
        b[at + size_t(i)] = std::uint8_t(value >> shift);
    }
}

TEST_P(ReferenceFiles, DamagedCopiesGiveNoSample)
{
    const ReferenceCase& c = GetParam();
    const std::string path = referencePath(c);
    ASSERT_TRUE(writeReference(path, c.format, kReferenceFrames));
    const Bytes original = readFile(path);
    Layout layout = layoutOf(c.format);
    const int subtype = c.format & SF_FORMAT_SUBMASK;
    layout.compressionNamesBits = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF &&
                                  (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE);
    const bool rf64 = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64;
    const size_t fmtAt = findId(original, layout.formatId, 8);
    // Searching from the format chunk on keeps an earlier match out. If the format id was not
    // found, this search starts at the end and fails too, so the one assertion below covers both.
    const size_t dataAt = findId(original, layout.dataId, fmtAt);
    ASSERT_LT(dataAt, original.size());
    const size_t fmtData = fmtAt + size_t(layout.chunkHeader);
    const size_t dataBody = dataAt + size_t(layout.chunkHeader);

    struct Variant
    {
        std::string name;
        Bytes bytes;
    };
    std::vector<Variant> variants;
    // Keeps the first bytes of the original; the limit to its size keeps the range valid if a
    // length lies beyond the end.
    auto truncated = [&](const char* name, size_t length) {
        variants.push_back({name, Bytes(original.begin(), original.begin() + std::ptrdiff_t(std::min(length, original.size())))});
    };
    // Starts from a fresh copy of the original, so a variant has just the one field altered and a
    // failure points at that field.
    auto changed = [&](const char* name, size_t at, std::uint64_t value, int width, bool bigEndian) {
        Bytes b = original;
        putField(b, at, value, width, bigEndian);
        variants.push_back({name, b});
    };
    truncated("empty", 0);
    truncated("4 bytes", 4);
    truncated("inside the container header", 10);
    truncated("inside the format chunk header", fmtAt + 2);
    truncated("inside the format chunk", fmtData + 4);
    truncated("inside the data chunk header", dataAt + 3);
    truncated("just after the data chunk header", dataBody);
    truncated("inside the frames", dataBody + 100);
    // The frames take 1000 * 2 * bytes per value, 4000 at 16 bits, so the cut is at 3999. AIFF and
    // CAF have 8 and 4 bytes of their own ahead of the frames, which makes the cut fall that much
    // shorter.
    truncated("one byte short of the frames", dataBody + kReferenceFrames * 2 * size_t(c.shownBits / 8) - 1);
    // Written big-endian in each container, because an id is a row of characters and has no byte
    // order. In W64 this changes the first 4 of the 16 id bytes, enough to stop it matching.
    changed("format chunk renamed", fmtAt, 0x6A756E6B, 4, true);
    changed("data chunk renamed", dataAt, 0x6A756E6B, 4, true);
    changed("no channels", fmtData + size_t(layout.channelsOffset), 0, layout.fieldWidth, layout.bigEndian);
    // For AIFC floats the depth follows from the compression type, so a changed bits field need
    // not make the file unreadable.
    if (!layout.compressionNamesBits) {
        changed("bits 0", fmtData + size_t(layout.bitsOffset), 0, layout.fieldWidth, layout.bigEndian);
        changed("bits 40", fmtData + size_t(layout.bitsOffset), 40, layout.fieldWidth, layout.bigEndian);
    }
    changed("format chunk size huge", fmtAt + size_t(layout.sizeOffset), 0x7FFFFFF0, layout.sizeWidth, layout.bigEndian);
    // All ones less 16 is -17 as a signed number, in 4 bytes as in 8. A reader that adds it to its
    // position would step backwards and could walk the same chunk again.
    changed("format chunk size negative", fmtAt + size_t(layout.sizeOffset), ~std::uint64_t(0) - 16, layout.sizeWidth, layout.bigEndian);
    // RF64 keeps the true data size in its ds64 chunk, so the damage goes there: 12 bytes of file
    // header, 8 of chunk header and the 8-byte RIFF size come first, which puts the field at byte
    // 28. In 1 << 40 the low 32 bits are zero, so a size cut to 32 bits would read as 0.
    if (rf64) {
        changed("ds64 data size huge", 12 + 8 + 8, 0x7FFFFFF0, 8, false);
        changed("ds64 data size beyond 32 bits", 12 + 8 + 8, std::uint64_t(1) << 40, 8, false);
        changed("ds64 renamed", 12, 0x6A756E6B, 4, true);
    } else {
        changed("data size huge", dataAt + size_t(layout.sizeOffset), 0x7FFFFFF0, layout.sizeWidth, layout.bigEndian);
        changed("data size negative", dataAt + size_t(layout.sizeOffset), ~std::uint64_t(0) - 16, layout.sizeWidth, layout.bigEndian);
    }
    // The sound offset is the first field of the SSND body. Added to the position of the frames,
    // this value points far past the end of the file.
    if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF)
        changed("sound offset beyond the chunk", dataBody, 0x7FFFFFF0, 4, true);

    // The message is printed but not required, since some refusals, such as that of a file that is
    // not audio, come without one.
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        const LoadResult r = loadBytes(v.bytes);
        EXPECT_FALSE(r.ok) << r.message;
    }
}

} // namespace
