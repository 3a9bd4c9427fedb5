#include "tools/common/WavFile.h"

#include <cstdint>
#include <cstdio>

namespace {
void put16(std::FILE* f, std::uint16_t v)
{
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}
void put32(std::FILE* f, std::uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
constexpr std::uint16_t kFormatFloat = 3;
} // namespace

bool writeFloatWav(const std::string& path, int rate, int channels, const std::vector<float>& interleaved)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * sizeof(float));
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, kFormatFloat);
    put16(f, static_cast<std::uint16_t>(channels));
    put32(f, static_cast<std::uint32_t>(rate));
    put32(f, static_cast<std::uint32_t>(rate * channels * 4));
    put16(f, static_cast<std::uint16_t>(channels * 4));
    put16(f, 32);
    std::fwrite("data", 1, 4, f);
    put32(f, dataBytes);
    for (float sample : interleaved) {
        std::uint32_t bits = 0;
        static_assert(sizeof(bits) == sizeof(sample));
        __builtin_memcpy(&bits, &sample, 4);
        put32(f, bits);
    }
    return std::fclose(f) == 0;
}
