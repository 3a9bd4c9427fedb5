#pragma once
// The layout of the WAV files the project writes, up to the "data" chunk:
// RIFF/WAVE, then a 16-byte "fmt " chunk for integer PCM, or, for 32-bit
// float (format 3), an 18-byte one (cbSize 0) and a "fact" chunk holding the
// frame count, as RIFF asks of every format but PCM. Header-only, so the
// command-line tools write the same layout without linking the engine.
#include <cstdint>
#include <cstring>

namespace wavheader {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
// Where the sizes that are known only at the end stand.
constexpr int kRiffSizeAt = 4;
constexpr int kFactFramesAt = 46; // float files only
constexpr int kDataChunkBytes = 8; // "data" and its length

constexpr bool isFloat(int bits) { return bits == 32; }

// Bytes before the "data" chunk.
constexpr int bytesBeforeData(int bits) { return isFloat(bits) ? 50 : 36; }

inline void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

inline void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int b = 0; b < 4; ++b)
        p[b] = std::uint8_t(v >> (8 * b));
}

// Writes bytesBeforeData(bits) bytes: every field but the RIFF size and the
// frame count final; those two as given.
inline void write(std::uint8_t* out, int rate, int bits, int channels, std::uint32_t riffSize, std::uint32_t frames)
{
    const bool floating = isFloat(bits);
    std::memcpy(out, "RIFF", 4);
    put32(out + kRiffSizeAt, riffSize);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, floating ? 18 : 16);
    put16(out + 20, floating ? kFormatFloat : kFormatPcm);
    put16(out + 22, std::uint32_t(channels));
    put32(out + 24, std::uint32_t(rate));
    put32(out + 28, std::uint32_t(std::int64_t(rate) * bits * channels / 8));
    put16(out + 32, std::uint32_t(channels * bits / 8));
    put16(out + 34, std::uint32_t(bits));
    if (!floating)
        return;
    put16(out + 36, 0); // cbSize: no extension follows
    std::memcpy(out + 38, "fact", 4);
    put32(out + 42, 4);
    put32(out + kFactFramesAt, frames);
}

} // namespace wavheader
