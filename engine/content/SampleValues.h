#pragma once
// Reading a sample's stored values in any of its layouts, and how many frames
// its data really hold, for the analyses that scan whole samples.
#include "engine/content/Sample.h"
#include "engine/content/SampleLayoutReader.h"

#include <cstdint>
#include <cstring>

namespace Nox::T8::sample_values {

// Value at an interleaved index, in 16-bit units: 16-bit data as stored,
// packed 24-bit data reduced to their top 16 bits.
inline std::int32_t as16(const std::uint8_t* data, int format, std::size_t index)
{
    if (format == Sample::kFormat24) {
        const std::uint8_t* b = data + 3 * index;
        const std::int32_t v =
            std::int32_t(std::uint32_t(b[0]) << 8 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 24) >> 8;
        return v >> 8;
    }
    std::int16_t v;
    std::memcpy(&v, data + 2 * index, sizeof v);
    return v;
}

// Value at an interleaved index as a float, full scale 1; anything but the
// integer layouts is read as floats.
inline float asFloat(const std::uint8_t* data, int format, std::size_t index)
{
    if (format == Sample::kFormat16 || format == Sample::kFormat24)
        return sample_layout::read(data, format, index);
    return sample_layout::read<Sample::kFormatFloat>(data, index);
}

// Frames that can be read: the sample's frame count, cut to what its data
// hold; 0 for an unknown layout, no channels or no data.
inline int readableFrames(const Sample& s)
{
    const int bytes = Sample::bytesPerValue(s.format);
    if (bytes == 0 || s.channels <= 0 || s.frames <= 0 || !s.data())
        return 0;
    const std::uint64_t frameBytes = std::uint64_t(bytes) * std::uint64_t(s.channels);
    const std::uint64_t held = s.size() / frameBytes;
    return int(held < std::uint64_t(s.frames) ? held : std::uint64_t(s.frames));
}

} // namespace Nox::T8::sample_values
