#pragma once
// The one routine that decodes a sample's stored frames, shared by every
// sample player and by the analyses, so that all of them hear the same
// values for each layout: 16-bit integers, packed 24-bit integers (little
// endian, sign in the top byte) and 32-bit floats.
//
// Players with hot loops read in the layout's read units and fold the level
// factor into a gain they apply anyway: 16-bit values come back as the
// stored integers (levelScale 1/32768), 24-bit values and floats at full
// scale 1 (levelScale 1). `read` gives the true level directly.
#include "engine/content/Sample.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Nox::T8::sample_layout {

constexpr float kInt16Scale = 1.0f / 32768.0f;
constexpr float kInt24Scale = 1.0f / 8388608.0f;

// The largest magnitude a float value keeps (+24 dBFS). A user's file may
// hold values far beyond full scale, infinities or NaN; every player and
// analysis reads them limited, so none of them plays or sums what is no
// number.
constexpr float kFloatLimit = 16.0f;

// A stored float as the players hear it: limited to +-kFloatLimit, NaN 0.
inline float limitedFloat(float v)
{
    if (v >= -kFloatLimit && v <= kFloatLimit)
        return v;
    return v > 0.0f ? kFloatLimit : (v < 0.0f ? -kFloatLimit : 0.0f);
}

// True for the layouts a player can decode.
constexpr bool isDecodable(int format)
{
    return format == Sample::kFormat16 || format == Sample::kFormat24 || format == Sample::kFormatFloat;
}

// Factor from the layout's read units to the true level.
constexpr float levelScale(int format)
{
    return format == Sample::kFormat16 ? kInt16Scale : 1.0f;
}

// Value at an interleaved index, in the layout's read units.
template <int Format>
inline float readUnits(const std::uint8_t* data, std::size_t index)
{
    static_assert(isDecodable(Format), "no such sample layout");
    if constexpr (Format == Sample::kFormat16) {
        std::int16_t v;
        std::memcpy(&v, data + 2 * index, sizeof v);
        return float(v);
    } else if constexpr (Format == Sample::kFormat24) {
        const std::uint8_t* b = data + 3 * index;
        const std::int32_t v =
            std::int32_t(std::uint32_t(b[0]) << 8 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 24) >> 8;
        return float(v) * kInt24Scale;
    } else {
        float v;
        std::memcpy(&v, data + 4 * index, sizeof v);
        return limitedFloat(v);
    }
}

// Value at an interleaved index at its true level (full scale 1).
template <int Format>
inline float read(const std::uint8_t* data, std::size_t index)
{
    if constexpr (Format == Sample::kFormat16)
        return readUnits<Format>(data, index) * kInt16Scale;
    else
        return readUnits<Format>(data, index);
}

// The same for a layout known only at run time; 0 for an unknown layout.
inline float read(const std::uint8_t* data, int format, std::size_t index)
{
    switch (format) {
    case Sample::kFormat16:
        return read<Sample::kFormat16>(data, index);
    case Sample::kFormat24:
        return read<Sample::kFormat24>(data, index);
    case Sample::kFormatFloat:
        return read<Sample::kFormatFloat>(data, index);
    default:
        return 0.0f;
    }
}

} // namespace Nox::T8::sample_layout
