#include "engine/sequencers/GrooveTemplate.h"

#include <cstring>

namespace {

// Offsets in the stored template. Wide fields are eight bytes, of which only
// the low four are read.
constexpr int kLengthField = 53;
constexpr int kCountField = 61;
constexpr int kCountLowBigEndian = 68; // the count's low byte when stored most significant first
constexpr int kVariableLength = 72;
constexpr int kFirstRegion = 86; // plus the variable part
constexpr int kRegionBytes = 43;
constexpr int kRegionStart = 0;
constexpr int kRegionEnd = 8;
constexpr int kRegionTarget = 16;
constexpr int kRegionVelocity = 32; // two bytes, only the low one read
constexpr double kUnitsPerBeat = 960000.0;

// The low four bytes of a wide field as a signed 32-bit value.
std::int32_t wideLow32(const std::uint8_t* field, bool bigEndian)
{
    std::uint32_t value;
    if (bigEndian)
        value = (std::uint32_t(field[4]) << 24) | (std::uint32_t(field[5]) << 16) | (std::uint32_t(field[6]) << 8) |
                field[7];
    else
        value = field[0] | (std::uint32_t(field[1]) << 8) | (std::uint32_t(field[2]) << 16) |
                (std::uint32_t(field[3]) << 24);
    return std::int32_t(value);
}

float beats(const std::uint8_t* field, bool bigEndian)
{
    return float(wideLow32(field, bigEndian) / kUnitsPerBeat);
}

void storeFloat(std::uint8_t* at, float value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

bool parseGrooveTemplate(std::uint8_t* bytes, int length)
{
    if (!bytes || length < kFirstRegion)
        return false;
    const bool bigEndian = bytes[kCountLowBigEndian] != 0;
    const int count = bigEndian ? bytes[kCountLowBigEndian] : bytes[kCountField];
    const int firstRegion = kFirstRegion + bytes[kVariableLength];
    if (firstRegion + count * kRegionBytes > length)
        return false;

    const float templateLength = beats(bytes + kLengthField, bigEndian);
    const std::int32_t decodedCount = count;
    // Decoded region i ends at byte 24 + 16 i, before stored region i begins
    // (86 + 43 i at the least), so each region is read before it is covered.
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* region = bytes + firstRegion + i * kRegionBytes;
        const float start = beats(region + kRegionStart, bigEndian);
        const float end = beats(region + kRegionEnd, bigEndian);
        const float target = beats(region + kRegionTarget, bigEndian);
        const float velocity = region[kRegionVelocity + (bigEndian ? 1 : 0)] / 127.0f;
        std::uint8_t* out = bytes + kGrooveResultHeaderBytes + i * kGrooveResultRegionBytes;
        storeFloat(out, start);
        storeFloat(out + 4, target);
        storeFloat(out + 8, end);
        storeFloat(out + 12, velocity);
    }
    storeFloat(bytes, templateLength);
    std::memcpy(bytes + 4, &decodedCount, sizeof decodedCount);
    return true;
}
