// The shared layout decoder on hand-made bytes: each layout's extremes and a
// value between, read at their true level, with the read units and level
// factor the players use in their loops agreeing with it.
#include "engine/content/SampleLayoutReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using Nox::T8::Sample;
namespace layout = Nox::T8::sample_layout;

namespace {

struct LayoutCase
{
    int format;
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected; // true level
};

std::vector<std::uint8_t> floatBytes(std::initializer_list<float> values)
{
    std::vector<std::uint8_t> out;
    for (float v : values) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}

} // namespace

TEST(SampleLayoutReader, ReadsEveryLayoutAtItsTrueLevel)
{
    const std::vector<LayoutCase> cases = {
        // 16-bit little endian: -32768, 32767, 16384, -1
        {Sample::kFormat16,
         {0x00, 0x80, 0xff, 0x7f, 0x00, 0x40, 0xff, 0xff},
         {-1.0f, 32767.0f / 32768.0f, 0.5f, -1.0f / 32768.0f}},
        // packed 24-bit: -8388608, 8388607, 4194304, -1
        {Sample::kFormat24,
         {0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x40, 0xff, 0xff, 0xff},
         {-1.0f, 8388607.0f / 8388608.0f, 0.5f, -1.0f / 8388608.0f}},
        // floats stay as stored, beyond full scale included
        {Sample::kFormatFloat, floatBytes({-1.0f, 1.0f, 0.25f, 1.5f}), {-1.0f, 1.0f, 0.25f, 1.5f}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.format);
        ASSERT_TRUE(layout::isDecodable(c.format));
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(layout::read(c.bytes.data(), c.format, i), c.expected[i]) << i;
            float units = 0.0f;
            switch (c.format) {
            case Sample::kFormat16: units = layout::readUnits<Sample::kFormat16>(c.bytes.data(), i); break;
            case Sample::kFormat24: units = layout::readUnits<Sample::kFormat24>(c.bytes.data(), i); break;
            default: units = layout::readUnits<Sample::kFormatFloat>(c.bytes.data(), i); break;
            }
            EXPECT_FLOAT_EQ(units * layout::levelScale(c.format), c.expected[i]) << i;
        }
    }
    // The extremes of the integer layouts stay distinct from each other.
    EXPECT_NE(layout::read(cases[0].bytes.data(), Sample::kFormat16, 0),
              -layout::read(cases[0].bytes.data(), Sample::kFormat16, 1));
}

TEST(SampleLayoutReader, UnknownLayoutReadsSilence)
{
    const std::uint8_t bytes[8] = {0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78};
    for (int format : {0, 8, 20, 64}) {
        EXPECT_FALSE(layout::isDecodable(format));
        EXPECT_EQ(layout::read(bytes, format, 0), 0.0f);
    }
}

// Float data beyond full scale is heard up to +24 dBFS; values past that,
// infinities and NaN (data that never went through the file reader) are
// limited as they are read, so no player sums what is no number.
TEST(SampleLayoutReader, FloatsAreLimitedAsTheyAreRead)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float stored;
        float read;
    } rows[] = {
        {1.5f, 1.5f},          {-15.9f, -15.9f},  {layout::kFloatLimit, layout::kFloatLimit},
        {16.5f, 16.0f},        {-1e30f, -16.0f},  {std::numeric_limits<float>::max(), 16.0f},
        {inf, 16.0f},          {-inf, -16.0f},    {nan, 0.0f},
    };
    for (const auto& row : rows) {
        const std::vector<std::uint8_t> bytes = floatBytes({row.stored});
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(layout::read(bytes.data(), Sample::kFormatFloat, 0), row.read);
        EXPECT_EQ(layout::readUnits<Sample::kFormatFloat>(bytes.data(), 0), row.read);
    }
}
