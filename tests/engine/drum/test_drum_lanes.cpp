// The choice of lane path: the fastest by timing, the default unless
// another clearly beats it, a pinned path whatever the timing says. And the
// lanes' reading: each step where one voice's reader takes it.
#include "engine/drum/DrumLanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace drumlanes = Nox::T8::drumlanes;
using drumlanes::Path;

TEST(DrumLanePaths, TheFastestTimeWinsOnlyByMoreThanNoise)
{
    const struct
    {
        const char* name;
        double seconds[drumlanes::kPaths]; // reference, baseline, AVX2, AVX-512
        Path preferred;
        Path expected;
    } cases[] = {
        // Where the widest path is slow for few lanes, a narrower one.
        {"narrow beats wide", {6.9e-7, 7.3e-7, 1.0e-6, 1.1e-6}, Path::Avx512, Path::Reference},
        {"wide is fastest", {7.2e-7, 7.0e-7, 6.1e-7, 4.9e-7}, Path::Avx512, Path::Avx512},
        {"tie keeps the default", {5.0e-7, 5.0e-7, 4.95e-7, 5.0e-7}, Path::Avx512, Path::Avx512},
        {"within noise keeps the default", {7.0e-7, 7.1e-7, 6.9e-7, 7.1e-7}, Path::Avx512, Path::Avx512},
        {"beyond noise leaves it", {7.0e-7, 7.1e-7, 6.0e-7, 7.1e-7}, Path::Avx512, Path::Avx2},
        // Paths this processor lacks (no time) are never taken.
        {"unavailable fastest", {7.0e-7, 6.0e-7, 0.0, 0.0}, Path::Baseline, Path::Baseline},
        {"unavailable default", {5.0e-7, 6.0e-7, 0.0, -1.0}, Path::Avx512, Path::Reference},
        {"nothing timed", {0.0, 0.0, 0.0, 0.0}, Path::Avx2, Path::Avx2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(drumlanes::fastestPath(c.seconds, c.preferred)), int(c.expected)) << c.name;
}

TEST(DrumLanePaths, EveryLaneCountGetsAnAvailablePathAndAPinnedPathHolds)
{
    drumlanes::timePaths();
    drumlanes::timePaths(); // once only: returns at once
    for (int modes = 0; modes < 2; ++modes)
        for (int lanes = 1; lanes <= drumlanes::kLanes; ++lanes) {
            const Path path = drumlanes::pathFor(lanes, modes != 0);
            EXPECT_TRUE(drumlanes::available(path)) << lanes << " lanes, modes " << modes;
            EXPECT_NE(drumlanes::kernel(path, lanes, modes != 0, true), nullptr);
            EXPECT_NE(drumlanes::kernel(path, lanes, modes != 0, false), nullptr);
        }
    for (Path pinned : {Path::Reference, Path::Baseline, Path::Avx2, Path::Avx512}) {
        if (!drumlanes::available(pinned))
            continue;
        drumlanes::choosePath(pinned);
        EXPECT_TRUE(drumlanes::pathChosen());
        for (int modes = 0; modes < 2; ++modes)
            for (int lanes = 1; lanes <= drumlanes::kLanes; ++lanes)
                EXPECT_EQ(int(drumlanes::pathFor(lanes, modes != 0)), int(pinned))
                    << "pinned " << int(pinned) << ", " << lanes << " lanes, modes " << modes;
        drumlanes::chooseBestPath();
        EXPECT_FALSE(drumlanes::pathChosen());
    }
}

TEST(DrumLanePaths, TimingFillsEveryLaneCountWithAnAvailablePath)
{
    Path fastest[2][drumlanes::kLanes];
    ASSERT_TRUE(drumlanes::measurePaths(fastest));
    for (const auto& row : fastest)
        for (Path path : row)
            EXPECT_TRUE(drumlanes::available(path));
    // Lane counts that run the same kernel on every path were timed alike.
    for (int modes = 0; modes < 2; ++modes)
        for (int a = 1; a <= drumlanes::kLanes; ++a)
            for (int b = a + 1; b <= drumlanes::kLanes; ++b) {
                bool same = true;
                for (int p = 0; p < drumlanes::kPaths; ++p)
                    same = same && drumlanes::kernel(Path(p), a, modes != 0, true) ==
                                       drumlanes::kernel(Path(p), b, modes != 0, true);
                if (same) {
                    EXPECT_EQ(int(fastest[modes][a - 1]), int(fastest[modes][b - 1])) << a << " and " << b << " lanes";
                }
            }
    // Out-of-range counts fall back to the active path.
    EXPECT_EQ(int(drumlanes::pathFor(0, false)), int(drumlanes::activePath()));
    EXPECT_EQ(int(drumlanes::pathFor(drumlanes::kLanes + 1, true)), int(drumlanes::activePath()));
}

// A voice's fraction one sub-sample on, as its reader takes it: the sum,
// less one where it passes 1.
float wrapped(float fraction, float increment, bool& stepped)
{
    fraction += increment;
    stepped = fraction > 1.0f;
    return stepped ? fraction - 1.0f : fraction;
}

// Fractions on either side of where a sub-sample's sum passes 1, for
// increments across their range: the lanes test the fraction before the
// sum against an edge worked out from the increment, and an edge off by one
// value moves a step by a sample.
TEST(DrumLaneReading, EveryPathStepsWhereTheReaderSteps)
{
    // Among them, increments where 1 - increment + 2^-24 rounds past the
    // edge (0x1.000002p-24, 0x1.ebe06p-13, 0x1.f18d54p-3).
    const float increments[] = {0.0f,        1e-40f,      0x1p-25f,       0x1p-24f,    0x1.000002p-24f, 0x1.8p-24f,
                                1e-7f,       0x1.ebe06p-13f, 0.1f,        0x1.f18d54p-3f, 1.0f / 3.0f,  0.49999997f,
                                0.5f,        0.50000006f, 0.7071068f,     0.999999f,   0.99999994f,     1.0f};
    struct Lane
    {
        float fraction;
        float increment;
    };
    std::vector<Lane> lanes;
    for (float increment : increments) {
        // The largest fraction whose sum stays at 1 or below (halving the
        // range of the values' bits: the sum grows with the fraction), and
        // the values beside it.
        std::uint32_t low = 0, high = 0x3F800000; // 0 and 1
        while (low < high) {
            const std::uint32_t middle = low + (high - low + 1) / 2;
            float f;
            std::memcpy(&f, &middle, sizeof f);
            if (f + increment <= 1.0f)
                low = middle;
            else
                high = middle - 1;
        }
        float edge;
        std::memcpy(&edge, &low, sizeof edge);
        for (float f : {std::nextafter(edge, 0.0f), edge, std::nextafter(edge, 2.0f)})
            if (f >= 0.0f && f <= 1.0f)
                lanes.push_back({f, increment});
        lanes.push_back({1e-30f, increment});
        lanes.push_back({1.0f, increment});
    }

    constexpr int kRegion = 2 * (2 * drumlanes::kChunk + 1) + 2;
    std::vector<float> decoded(size_t(drumlanes::kLanes * kRegion + 8), 0.0f);
    auto block = std::make_unique<drumlanes::LaneBlock>();
    for (Path path : {Path::Reference, Path::Baseline, Path::Avx2, Path::Avx512}) {
        if (!drumlanes::available(path))
            continue;
        for (size_t first = 0; first < lanes.size(); first += drumlanes::kLanes) {
            const int count = int(std::min(lanes.size() - first, size_t(drumlanes::kLanes)));
            drumlanes::LaneBlock& b = *block;
            b = drumlanes::LaneBlock{};
            for (int l = 0; l < count; ++l) {
                b.fraction[l] = lanes[first + size_t(l)].fraction;
                b.rates[0][drumlanes::kIncrement][l] = lanes[first + size_t(l)].increment;
                b.index[l] = l * kRegion;
                b.fade[l] = 1.0f;
            }
            // Two samples: four sub-samples from each fraction.
            drumlanes::kernel(path, count, false, true)(b, decoded.data(), 0, 2);
            for (int l = 0; l < count; ++l) {
                const Lane& lane = lanes[first + size_t(l)];
                float fraction = lane.fraction;
                int steps = 0;
                for (int i = 0; i < 4; ++i) {
                    bool stepped = false;
                    fraction = wrapped(fraction, lane.increment, stepped);
                    steps += stepped ? 1 : 0;
                }
                EXPECT_EQ(b.fraction[l], fraction)
                    << "path " << int(path) << ", fraction " << lane.fraction << ", increment " << lane.increment;
                EXPECT_EQ(b.index[l] - l * kRegion, steps)
                    << "path " << int(path) << ", fraction " << lane.fraction << ", increment " << lane.increment;
            }
        }
    }
}

} // namespace
