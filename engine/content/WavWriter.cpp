/*
 * Writes a WAV file front to back, then goes back to fill in the sizes known only at the end. The
 * calls run open, one data chunk (write24, or writeDataHeader and then the raw bytes), optionally
 * writeAcid, and last close, as Sample::saveWav does. open wraps the file in a WavOutputFile,
 * where writeDataHeader leaves the data length for close to turn into a frame count. close takes
 * the current position as the file's length, so the position must be at the end by then.
 */
#include "engine/content/WavWriter.h"

#include "engine/content/ByteOrder.h"
#include "engine/content/Sample.h"
#include "engine/content/WavHeader.h"
#include "engine/core/T8File.h"
#include "platform/os/Random.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Nox::T8::bytes;

namespace {

constexpr double kFull24 = 8388608.0; // 2^23
constexpr std::int32_t kMax24 = 8388607;
constexpr std::int32_t kMin24 = -8388608;
constexpr std::uint32_t kAcidLength = 24;
constexpr std::uint32_t kAcidFlags = 5; // one-shot off, stretch on, root note unset

// T8File::write counts in int, so a longer block is refused rather than turned into a negative
// count.
bool writeBytes(Nox::T8::T8File* file, const std::uint8_t* data, size_t n)
{
    return n <= 0x7FFFFFFF && file->write(data, static_cast<int>(n));
}

// What open answers: the opened file, with what close must know to finish
// the header.
class WavOutputFile : public Nox::T8::T8File
{
public:
    WavOutputFile(Nox::T8::T8File* file, int bits, int channels) : bits(bits), channels(channels), m_file(file) {}
    int size() override { return m_file->size(); }
    int position() override { return m_file->position(); }
    bool seek(int offset) override { return m_file->seek(offset); }
    int read(void* buffer, int n) override { return m_file->read(buffer, n); }
    bool write(const void* data, int n) override { return m_file->write(data, n); }
    bool flush() override { return m_file->flush(); }

    const int bits;
    const int channels;
    std::uint32_t dataBytes = 0; // as the "data" chunk header gives it

private:
    // Owned, so deleting the wrapper in close also deletes the opened file.
    std::unique_ptr<Nox::T8::T8File> m_file;
};

} // namespace

Nox::T8::T8File* WavFileWriter::open(const char* path, int rate, int bits, int channels)
{
    std::unique_ptr<Nox::T8::T8File> file(Nox::T8::openFile(path, true));
    if (!file)
        return nullptr;
    // Sized for the 50-byte float header, the longer of the two; integer PCM sends only the first
    // 36 bytes.
    std::uint8_t header[wavheader::bytesBeforeData(32)];
    wavheader::write(header, rate, bits, channels, 0, 0);
    // Handed to the file at once: a device or disc that is full says so here.
    if (!writeBytes(file.get(), header, size_t(wavheader::bytesBeforeData(bits))) || !file->flush())
        return nullptr;
    return new WavOutputFile(file.release(), bits, channels);
}

bool WavFileWriter::writeDataHeader(Nox::T8::T8File* file, std::uint32_t length)
{
    if (!file)
        return false;
    // A file of another class is accepted too; close then leaves its frame count alone.
    if (auto* wav = dynamic_cast<WavOutputFile*>(file))
        wav->dataBytes = length;
    std::uint8_t header[8];
    std::memcpy(header, "data", 4);
    storeLE32(header + 4, length);
    return writeBytes(file, header, sizeof header);
}

std::int32_t WavFileWriter::to24(float x, double dither, double previousDither)
{
    const double c = double(x) * kFull24 + dither - previousDither;
    if (std::isnan(c))
        return 0;
    if (c >= 0.0)
        return c >= double(kMax24) ? kMax24 : static_cast<std::int32_t>(c);
    // The cast truncates toward zero, so one is taken off first to bring negative values down:
    // -0.5 becomes -1.5 and then -1. Both branches clip before casting, because a cast out of
    // range is undefined.
    const double below = c - 1.0;
    return below <= double(kMin24) ? kMin24 : static_cast<std::int32_t>(below);
}

bool WavFileWriter::write24(Nox::T8::T8File* file, const float* values, int count)
{
    // The largest count, 715827881, gives 2147483643 data bytes, so even with a pad byte the block
    // fits the int that write takes.
    if (!file || count < 0 || (count > 0 && !values) || count > 0x7FFFFFFF / 3 - 1)
        return false;
    const std::uint32_t length = std::uint32_t(count) * 3;
    if (!writeDataHeader(file, length))
        return false;
    // The pad byte is part of the block but not of length, so the chunk header gives the unpadded
    // size.
    std::vector<std::uint8_t> block(length + (length & 1), 0);
    double previous = 0.0;
    for (int i = 0; i < count; ++i) {
        // Uniform from 0 to just below 1 out of the 15-bit generator.
        const double dither = double(platform::random15()) * 32769.0 / 1073741824.0;
        // Each dither is added to one value and taken off the next, so over a run the offsets
        // cancel except for the last.
        const std::int32_t v = to24(values[i], dither, previous);
        previous = dither;
        block[3 * size_t(i)] = std::uint8_t(v);
        block[3 * size_t(i) + 1] = std::uint8_t(v >> 8);
        block[3 * size_t(i) + 2] = std::uint8_t(v >> 16);
    }
    return writeBytes(file, block.data(), block.size());
}

bool WavFileWriter::writeAcid(Nox::T8::T8File* file, float tempo)
{
    if (!file)
        return false;
    // Zeroed because bytes 12 to 23 are not set below and must go out as 0.
    std::uint8_t acid[8 + kAcidLength] = {};
    std::memcpy(acid, "acid", 4);
    storeLE32(acid + 4, kAcidLength);
    storeLE32(acid + 8, kAcidFlags);
    storeLE16(acid + 24, 4); // meter denominator
    storeLE16(acid + 26, 4); // meter numerator
    storeLE32(acid + 28, floatBits(tempo));
    return writeBytes(file, acid, sizeof acid);
}

bool WavFileWriter::close(Nox::T8::T8File* file)
{
    if (!file)
        return false;
    std::unique_ptr<Nox::T8::T8File> closing(file);
    const int end = file->position();
    std::uint8_t field[4];
    // The RIFF size leaves out the first 8 bytes: 4 data bytes of 16-bit PCM end at 36 + 8 + 4 =
    // 48, and 40 is stored.
    storeLE32(field, std::uint32_t(end - 8));
    bool ok = end >= 8 && file->seek(wavheader::kRiffSizeAt) && file->write(field, 4);
    auto* wav = dynamic_cast<WavOutputFile*>(file);
    if (wav && wavheader::isFloat(wav->bits)) {
        const std::uint32_t frameBytes = std::uint32_t(wav->channels) * 4u;
        storeLE32(field, frameBytes > 0 ? wav->dataBytes / frameBytes : 0);
        ok = ok && file->seek(wavheader::kFactFramesAt) && file->write(field, 4);
    }
    // flush stands first so that it runs even after a failed step; the file is deleted on return
    // either way.
    return file->flush() && ok;
}

namespace Nox::T8 {

bool Sample::saveWav(const char* path, bool reduceTo24)
{
    if (!path)
        return false;
    // The sample is known by the file it was written to.
    rename(path);
    int bits = format;
    if (format == kFormatFloat && reduceTo24)
        bits = 24;
    T8File* file = WavFileWriter::open(path, static_cast<int>(sampleRate + 0.5f), bits, channels);
    if (!file)
        return false;
    // Formed in 64 bits so the product cannot overflow, and checked below before any narrowing.
    // The limit there leaves room for the pad byte.
    const std::int64_t values = std::int64_t(frames) * channels;
    const std::int64_t needed = values * bytesPerValue(format);
    bool ok = frames >= 0 && channels > 0 && needed <= std::int64_t(size()) && needed <= 0x7FFFFFFE &&
              (needed == 0 || data());
    if (ok) {
        if (bits == 24 && format == kFormatFloat) {
            std::vector<float> floats(static_cast<size_t>(values));
            if (values > 0)
                std::memcpy(floats.data(), data(), size_t(needed));
            ok = WavFileWriter::write24(file, floats.data(), static_cast<int>(values));
        } else if (bits == kFormat16 || bits == kFormat24 || bits == kFormatFloat) {
            ok = WavFileWriter::writeDataHeader(file, std::uint32_t(needed)) &&
                 (needed == 0 || file->write(data(), static_cast<int>(needed)));
            // Packed 24-bit data of odd length keeps the chunk even.
            if (ok && (needed & 1)) {
                const std::uint8_t pad = 0;
                ok = file->write(&pad, 1);
            }
        } else {
            ok = false;
        }
    }
    if (ok && sliceCount > 0)
        ok = WavFileWriter::writeAcid(file, tempo);
    // close stands first, so the file is released even when an earlier step failed.
    return WavFileWriter::close(file) && ok;
}

} // namespace Nox::T8
