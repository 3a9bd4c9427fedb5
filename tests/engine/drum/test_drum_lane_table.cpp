// The lane paths taken from the table measured on known processors: only
// where the processor is one the table knows and has every path it names;
// everywhere else the paths are timed.
#include "engine/drum/DrumLanes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

namespace drumlanes = Nox::T8::drumlanes;
using drumlanes::Path;
using drumlanes::PathSource;
using drumlanes::Processor;

// No path has this number: a slot findPaths left alone shows.
const Path kUnset = Path(drumlanes::kPaths);

TEST(DrumLaneTable, TakenOnlyForAKnownProcessorWithItsPathsAndTimedElsewhere)
{
    const bool avx512 = drumlanes::available(Path::Avx512);
    const struct
    {
        const char* name;
        Processor processor;
        PathSource expected;
    } cases[] = {
        // Each row holds only where AVX-512 is as it was on the machine
        // measured: family 26 with it, family 25 without.
        {"AMD family 26", {true, 0x1A}, avx512 ? PathSource::Table : PathSource::Timing},
        {"AMD family 25", {true, 0x19}, avx512 ? PathSource::Timing : PathSource::Table},
        {"AMD family 27", {true, 0x1B}, PathSource::Timing},
        {"another vendor, family 26", {false, 0x1A}, PathSource::Timing},
        {"another vendor, family 6", {false, 6}, PathSource::Timing},
        {"nothing known", {}, PathSource::Timing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Path fastest[2][drumlanes::kLanes];
        for (auto& row : fastest)
            for (Path& path : row)
                path = kUnset;
        EXPECT_EQ(int(drumlanes::findPaths(c.processor, fastest)), int(c.expected));
        for (int modes = 0; modes < 2; ++modes)
            for (int lanes = 1; lanes <= drumlanes::kLanes; ++lanes)
                EXPECT_TRUE(drumlanes::available(fastest[modes][lanes - 1]))
                    << lanes << " lanes, modes " << modes;
    }
}

// The identity read from the processor, against the one the system shows:
// a family above 15 is only right with the extended part added.
TEST(DrumLaneTable, ThisProcessorMatchesWhatTheSystemReports)
{
    std::ifstream info("/proc/cpuinfo");
    std::string line, vendor;
    int family = -1;
    while (std::getline(info, line) && (vendor.empty() || family < 0)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size())
            continue;
        const std::string value = line.substr(colon + 2);
        if (line.rfind("vendor_id", 0) == 0)
            vendor = value;
        else if (line.rfind("cpu family", 0) == 0)
            family = std::stoi(value);
    }
    if (vendor.empty() || family < 0)
        GTEST_SKIP() << "the system does not report the processor";
    const Processor p = drumlanes::thisProcessor();
    EXPECT_EQ(p.amd, vendor == "AuthenticAMD") << vendor;
    EXPECT_EQ(p.family, family);
}

// Where the table knows this processor, the module renders with its
// choices, not with timed ones.
TEST(DrumLaneTable, TheModulesPathsAreTheTablesWhereItApplies)
{
    Path table[2][drumlanes::kLanes];
    if (drumlanes::findPaths(drumlanes::thisProcessor(), table) != PathSource::Table)
        GTEST_SKIP() << "the table does not know this processor";
    drumlanes::timePaths();
    for (int modes = 0; modes < 2; ++modes)
        for (int lanes = 1; lanes <= drumlanes::kLanes; ++lanes)
            EXPECT_EQ(int(drumlanes::pathFor(lanes, modes != 0)), int(table[modes][lanes - 1]))
                << lanes << " lanes, modes " << modes;
}

} // namespace
