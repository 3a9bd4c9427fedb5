// Groove templates decode the same from either byte order, and a template
// shorter than its header or its regions is refused untouched.
#include "SmfTestSupport.h"

#include "engine/sequencers/GrooveTemplate.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace smf_test;

namespace {

// Builds groove templates as raw bytes in either byte order, hands them to parseGrooveTemplate and
// checks the result, which the decoder writes over the start of the same buffer. makeTemplate lays
// out the stored form; floatAt and intAt read the decoded one: the length at 0, the region count
// at 4, then 16 bytes a region from 8. Since decoding overwrites its input, the bytes are built or
// copied afresh for each call that is accepted. Refusals run on truncated bytes placed against a
// guard page.
struct Region
{
    std::int64_t start, end, target;
    int velocity;
};

// Stores a wide (eight-byte) field in the chosen order.
void putWide(Bytes& b, size_t at, std::int64_t value, bool bigEndian)
{
    for (int i = 0; i < 8; ++i) {
        // The cast to unsigned makes the shift take the two's-complement bytes of the value. Byte
        // i counts from the least significant, so in big-endian order i = 0 goes to offset 7 and i
        // = 7 to offset 0.
        const auto byte = std::uint8_t(std::uint64_t(value) >> (8 * i));
        b[at + size_t(bigEndian ? 7 - i : i)] = byte;
    }
}

Bytes makeTemplate(std::int64_t length, const std::vector<Region>& regions, bool bigEndian, int variable = 5)
{
    // A header of 86 bytes, the variable part, then 43 bytes a region: two regions behind a
    // variable part of 9 give 86 + 9 + 86 = 181. Bytes not set below keep the filler 0xCD.
    Bytes b(86 + size_t(variable) + 43 * regions.size(), 0xCD);
    putWide(b, 53, length, bigEndian);
    putWide(b, 61, std::int64_t(regions.size()), bigEndian);
    b[72] = std::uint8_t(variable);
    for (size_t i = 0; i < regions.size(); ++i) {
        const size_t at = 86 + size_t(variable) + 43 * i;
        putWide(b, at + 0, regions[i].start, bigEndian);
        putWide(b, at + 8, regions[i].end, bigEndian);
        putWide(b, at + 16, regions[i].target, bigEndian);
        // Velocity takes two bytes whose low one sits at 32 or 33 depending on the order. The
        // other is written as zero, so values up to 255 fit.
        b[at + 32] = std::uint8_t(bigEndian ? 0 : regions[i].velocity);
        b[at + 33] = std::uint8_t(bigEndian ? regions[i].velocity : 0);
    }
    return b;
}

float floatAt(const Bytes& b, size_t at)
{
    float v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

std::int32_t intAt(const Bytes& b, size_t at)
{
    std::int32_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

TEST(GrooveTemplate, DecodesEitherByteOrder)
{
    const std::vector<Region> regions = {
        {0, 240000, 120000, 127},
        {240000, 480000, 300000, 64},
    };
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "most significant first" : "least significant first");
        Bytes b = makeTemplate(3840000, regions, bigEndian);
        ASSERT_TRUE(parseGrooveTemplate(b.data(), int(b.size())));
        // Decoded times are the stored ones divided by 960000: 3840000 gives 4, and the first
        // target of 120000 gives 0.125.
        EXPECT_FLOAT_EQ(floatAt(b, 0), 4.0f);
        ASSERT_EQ(intAt(b, 4), 2);
        // start, target, end, velocity
        EXPECT_FLOAT_EQ(floatAt(b, 8), 0.0f);
        EXPECT_FLOAT_EQ(floatAt(b, 12), 0.125f);
        EXPECT_FLOAT_EQ(floatAt(b, 16), 0.25f);
        EXPECT_FLOAT_EQ(floatAt(b, 20), 1.0f);
        EXPECT_FLOAT_EQ(floatAt(b, 24), 0.25f);
        EXPECT_FLOAT_EQ(floatAt(b, 28), 0.3125f);
        EXPECT_FLOAT_EQ(floatAt(b, 32), 0.5f);
        EXPECT_FLOAT_EQ(floatAt(b, 36), 64.0f / 127.0f);
    }
}

TEST(GrooveTemplate, ManyRegionsAreEachReadBeforeTheResultCoversThem)
{
    std::vector<Region> regions;
    for (int i = 0; i < 255; ++i)
        regions.push_back({i * 60000, i * 60000 + 60000, i * 60000 + 30000, i % 128});
    for (bool bigEndian : {false, true}) {
        // Without a variable part the stored regions start at 86 and advance by 43, while the
        // results start at 8 and advance by 16. Result 5 covers bytes 88 to 103, inside stored
        // region 0, so a region has to be read before later results are written.
        Bytes b = makeTemplate(16 * 960000, regions, bigEndian, 0);
        ASSERT_TRUE(parseGrooveTemplate(b.data(), int(b.size())));
        ASSERT_EQ(intAt(b, 4), 255);
        for (size_t i = 0; i < regions.size(); ++i) {
            const size_t at = 8 + 16 * i;
            EXPECT_FLOAT_EQ(floatAt(b, at), float(i) / 16.0f) << i;
            EXPECT_FLOAT_EQ(floatAt(b, at + 4), (float(i) + 0.5f) / 16.0f) << i;
            EXPECT_FLOAT_EQ(floatAt(b, at + 8), (float(i) + 1.0f) / 16.0f) << i;
            EXPECT_FLOAT_EQ(floatAt(b, at + 12), float(i % 128) / 127.0f) << i;
        }
    }
}

TEST(GrooveTemplate, RefusesTemplatesShorterThanTheyClaim)
{
    const std::vector<Region> two = {{0, 1, 2, 3}, {4, 5, 6, 7}};
    struct Case
    {
        const char* name;
        Bytes bytes;
        int length; // handed to the decoder
    };
    const Bytes full = makeTemplate(960000, two, false, 9);
    const Bytes fullBig = makeTemplate(960000, two, true, 9);
    const Bytes none = makeTemplate(960000, {}, false, 0);
    const Case cases[] = {
        {"nothing", {}, 0},
        {"shorter than the header", none, 85},
        {"variable part past the end", makeTemplate(960000, {}, false, 200), 86 + 199},
        {"last region cut", full, int(full.size()) - 1},
        {"last region missing", full, int(full.size()) - 43},
        {"most significant first, last region cut", fullBig, int(fullBig.size()) - 1},
        {"count beyond the regions", [&] {
             // Sets the lowest byte of the count. Three regions would need 86 + 3 * 43 = 215
             // bytes, and 86 are there.
             Bytes b = none;
             b[61] = 3;
             return b;
         }(), int(none.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes tail(c.bytes.begin(), c.bytes.begin() + c.length);
        GuardedBytes guarded(tail.size());
        // Read-only memory ending at a guard page: a refusal reads nothing
        // past the end and writes nothing.
        auto* bytes = const_cast<std::uint8_t*>(guarded.place(tail));
        EXPECT_FALSE(parseGrooveTemplate(bytes, c.length));
    }
    EXPECT_FALSE(parseGrooveTemplate(nullptr, 1000));

    // Exactly long enough: accepted.
    Bytes b = full;
    EXPECT_TRUE(parseGrooveTemplate(b.data(), int(b.size())));
    b = none;
    EXPECT_TRUE(parseGrooveTemplate(b.data(), int(b.size())));
    EXPECT_FLOAT_EQ(floatAt(b, 0), 1.0f);
    EXPECT_EQ(intAt(b, 4), 0);
    EXPECT_EQ(b[8], 0xCD); // nothing past the header is written
}

} // namespace
