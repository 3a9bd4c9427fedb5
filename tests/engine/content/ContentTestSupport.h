/*
 * Builds audio container files in memory byte by byte, moves byte vectors to and from a scratch
 * folder, and turns a sample's stored values back into floats for comparison. The put functions
 * append to a vector, the chunk functions wrap a body in its id and size, and the file functions
 * join finished chunks behind a header, so sizes are settled from the inside outwards. writeFile
 * and readFile do not report a failed open: the write is skipped and the read gives an empty
 * vector.
 */
#pragma once
// Shared helpers of the content tests: scratch files, little chunk builders
// for hand-made files, and decoding a sample's frames to floats.
#include "engine/content/Sample.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace content_test {

using Bytes = std::vector<std::uint8_t>;

// Tests run in parallel processes: each process has a folder of its own,
// removed when the process ends.
inline std::filesystem::path scratchFolder()
{
    return std::filesystem::temp_directory_path() / ("zoka-content-tests-" + std::to_string(getpid()));
}

struct ScratchCleanup
{
    // The error_code overload keeps a failed removal from throwing, which in a destructor would
    // end the process.
    ~ScratchCleanup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(scratchFolder(), ignored);
    }
};
// Being inline, this is one object however many test files include the header, so the folder is
// removed once, at normal exit.
inline ScratchCleanup scratchCleanup;

inline std::string scratchPath(const std::string& name)
{
    const std::filesystem::path folder = scratchFolder();
    // An existing folder is no error here, so each call may ask for it again.
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline Bytes readFile(const std::string& path)
{
    Bytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    std::uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

// Appends the low width bytes of v, lowest first: 0x1234 with width 2 gives 34 12. Higher bits are
// dropped.
inline void putLE(Bytes& b, std::uint64_t v, int width)
{
    for (int i = 0; i < width; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

inline void putBE(Bytes& b, std::uint64_t v, int width)
{
    for (int i = width - 1; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// Copies exactly four characters and no terminator, so a short id needs its spaces, as in "fmt ".
inline void putId(Bytes& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

inline void putFloatLE(Bytes& b, float f)
{
    std::uint32_t v;
    // Copies the bit pattern; the shifts in putLE then fix the byte order whatever the host uses.
    std::memcpy(&v, &f, 4);
    putLE(b, v, 4);
}

inline void putFloatBE(Bytes& b, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    putBE(b, v, 4);
}

inline void putDoubleBE(Bytes& b, double d)
{
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    putBE(b, v, 8);
}

// A chunk of a RIFF (little-endian) or FORM (big-endian) file, padded even.
inline Bytes chunk(const char* id, const Bytes& body, bool bigEndian = false)
{
    Bytes b;
    putId(b, id);
    if (bigEndian)
        putBE(b, body.size(), 4);
    else
        putLE(b, body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    // The pad byte is not counted in the size: a body of 3 bytes stores size 3 and makes a chunk
    // of 12 bytes.
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

// Unlike chunk, the size takes eight bytes and an odd body gets no pad byte.
inline Bytes cafChunk(const char* id, const Bytes& body)
{
    Bytes b;
    putId(b, id);
    putBE(b, body.size(), 8);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes riffFile(const std::vector<Bytes>& chunks)
{
    Bytes content;
    putId(content, "WAVE");
    for (const Bytes& c : chunks)
        content.insert(content.end(), c.begin(), c.end());
    Bytes b;
    putId(b, "RIFF");
    // Counts "WAVE" and the chunks but not the eight bytes of id and size in front, so a file
    // without chunks stores 4.
    putLE(b, content.size(), 4);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

inline Bytes formFile(const char* formType, const std::vector<Bytes>& chunks)
{
    Bytes content;
    putId(content, formType);
    for (const Bytes& c : chunks)
        content.insert(content.end(), c.begin(), c.end());
    Bytes b;
    putId(b, "FORM");
    putBE(b, content.size(), 4);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

inline Bytes cafFile(const std::vector<Bytes>& chunks)
{
    Bytes b;
    putId(b, "caff");
    // The CAF header is version 1 and flags 0. It holds no total size.
    putBE(b, 1, 2);
    putBE(b, 0, 2);
    for (const Bytes& c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

// "fmt " body: tag, channels, rate, bits (block alignment from the bits).
inline Bytes fmtBody(int tag, int channels, int rate, int bits, int blockAlign = 0)
{
    Bytes b;
    // A given block alignment wins; otherwise bits round up to whole bytes, so 12-bit stereo gives
    // 2 * 2 = 4.
    const int align = blockAlign ? blockAlign : channels * ((bits + 7) / 8);
    putLE(b, std::uint32_t(tag), 2);
    putLE(b, std::uint32_t(channels), 2);
    putLE(b, std::uint32_t(rate), 4);
    putLE(b, std::uint32_t(std::uint64_t(std::uint32_t(rate)) * std::uint32_t(align)), 4); // wraps like a 32-bit field
    putLE(b, std::uint32_t(align), 2);
    putLE(b, std::uint32_t(bits), 2);
    return b;
}

// 16-bit mono frames 0, 1, 2, ...
inline Bytes rampData16(int frames)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        putLE(b, std::uint32_t(i), 2);
    return b;
}

// The frame values as floats, whatever the layout.
inline std::vector<float> decodedFrames(const Nox::T8::Sample& s)
{
    std::vector<float> out;
    const std::uint8_t* d = s.data();
    // The count comes from the sample's own fields, so its data must really hold that many values.
    const size_t values = size_t(s.frames) * size_t(s.channels);
    for (size_t i = 0; i < values; ++i) {
        switch (s.format) {
        case 16: {
            std::int16_t v;
            std::memcpy(&v, d + 2 * i, 2);
            out.push_back(float(v) / 32768.0f);
            break;
        }
        case 24: {
            std::int32_t v = d[3 * i] | (d[3 * i + 1] << 8) | (d[3 * i + 2] << 16);
            // Bit 23 is the sign: 0xFFFFFF is 16777215, and less 16777216 it becomes -1.
            if (v & 0x800000)
                v -= 0x1000000;
            out.push_back(float(v) / 8388608.0f);
            break;
        }
        case 32: {
            float f;
            std::memcpy(&f, d + 4 * i, 4);
            out.push_back(f);
            break;
        }
        // An unknown format adds nothing, so the result stays empty.
        default:
            break;
        }
    }
    return out;
}

} // namespace content_test
