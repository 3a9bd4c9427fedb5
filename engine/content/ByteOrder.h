#pragma once
// Loads of fixed-width numbers from byte arrays in a named byte order. File
// fields are read through these, never through casts of the raw bytes, so
// alignment and the host's own order play no part.
#include <cstdint>
#include <cstring>

namespace Nox::T8::bytes {

inline std::uint16_t loadLE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t loadLE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline std::uint64_t loadLE64(const std::uint8_t* p)
{
    return std::uint64_t(loadLE32(p)) | (std::uint64_t(loadLE32(p + 4)) << 32);
}

inline std::uint16_t loadBE16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t loadBE32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline std::uint64_t loadBE64(const std::uint8_t* p)
{
    return (std::uint64_t(loadBE32(p)) << 32) | std::uint64_t(loadBE32(p + 4));
}

inline float floatFromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline double doubleFromBits(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline void storeLE16(std::uint8_t* p, std::uint32_t value)
{
    p[0] = std::uint8_t(value);
    p[1] = std::uint8_t(value >> 8);
}

inline void storeLE32(std::uint8_t* p, std::uint32_t value)
{
    storeLE16(p, value);
    storeLE16(p + 2, value >> 16);
}

// Four characters in reading order, compared as bytes.
inline bool isId(const std::uint8_t* p, const char (&id)[5])
{
    return std::memcmp(p, id, 4) == 0;
}

} // namespace Nox::T8::bytes
