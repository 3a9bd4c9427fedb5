// The choice of lane path: the fastest by timing, the default unless
// another clearly beats it, a pinned path whatever the timing says.
#include "engine/drum/DrumLanes.h"

#include <gtest/gtest.h>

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

} // namespace
