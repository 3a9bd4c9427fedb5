/*
 * Writes interleaved float samples as a RIFF/WAVE file. The 44-byte header is laid out in memory
 * through a moving pointer, then the samples follow in chunks converted to little-endian bytes. A
 * failure to open, write or close gives false.
 */
#include "WavFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// The pointer is taken by reference and left just past the value, so calls in a row lay out fields
// without gaps.
void put16(unsigned char*& p, std::uint16_t v)
{
    *p++ = static_cast<unsigned char>(v);
    *p++ = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char*& p, std::uint32_t v)
{
    for (int b = 0; b < 4; ++b)
        *p++ = static_cast<unsigned char>(v >> (8 * b));
}
constexpr std::uint16_t kFormatFloat = 3;
constexpr size_t kHeaderBytes = 44;
// Values converted and written per call: one write per chunk, not per value.
constexpr size_t kChunkValues = 16384;
} // namespace

bool writeFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& interleaved)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
    unsigned char header[kHeaderBytes];
    unsigned char* p = header;
    std::memcpy(p, "RIFF", 4);
    p += 4;
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
    put32(p, 36 + dataBytes);
    std::memcpy(p, "WAVEfmt ", 8);
    p += 8;
    put32(p, 16);
    put16(p, kFormatFloat);
    put16(p, static_cast<std::uint16_t>(channels));
    put32(p, static_cast<std::uint32_t>(rate));
    // Bytes per second, 4 per sample: 44100 Hz in stereo gives 352800.
    put32(p, static_cast<std::uint32_t>(rate * channels * 4));
    put16(p, static_cast<std::uint16_t>(channels * 4));
    put16(p, 32);
    std::memcpy(p, "data", 4);
    p += 4;
    put32(p, dataBytes);
    bool ok = std::fwrite(header, 1, kHeaderBytes, f) == kHeaderBytes;

    // The file is little-endian whatever the machine's byte order.
    std::vector<unsigned char> chunk(kChunkValues * 4);
    for (size_t done = 0; ok && done < interleaved.size(); done += kChunkValues) {
        const size_t n = std::min(kChunkValues, interleaved.size() - done);
        unsigned char* out = chunk.data();
        for (size_t i = 0; i < n; ++i) {
            std::uint32_t bits = 0;
            static_assert(sizeof(bits) == sizeof(float));
            // Copying the bits avoids reading a float through an integer pointer, which C++ does
            // not allow.
            std::memcpy(&bits, &interleaved[done + i], 4);
            put32(out, bits);
        }
        ok = std::fwrite(chunk.data(), 4, n, f) == n;
    }
    // fclose comes first so that the file is closed after a failed write too; its own result
    // counts because buffered data may fail only then.
    return std::fclose(f) == 0 && ok;
}
