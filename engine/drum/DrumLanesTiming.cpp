// The lane path chosen per lane count by timing each path's kernels on this
// processor, or from a table measured on processors the product runs on:
// the widest instruction set is not the fastest everywhere.
#include "engine/drum/DrumLanes.h"

#include <cpuid.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace Nox::T8::drumlanes {
namespace {

// A lane's values as the module lays them out: a chunk reaches at most two
// steps per sample, two values each, and the two after.
constexpr int kRegion = 2 * (2 * kChunk + 1) + 2;
// Rounds of one run of every kernel each, the least time of a kernel's
// rounds kept: a round the machine spends elsewhere then counts for nothing.
constexpr int kRounds = 5;
// Rounds first whose times are not kept: they bring the code and the data
// in and wake the wide vector units, which a cold start runs slower.
constexpr int kWarmRounds = 2;
// How much faster than the default another path must be to be taken: less
// is within what a loaded machine's timings scatter by.
constexpr double kNoise = 0.03;

// 0: not found yet (the best path); else 1 + the Path for [modes][lanes - 1].
// Zero-initialised before any code runs.
std::atomic<signed char> fastestFor[2][kLanes];
std::once_flag timed;

// Whole-number values of a tone under a slow swell, as 16-bit frames decode
// to. Two rotating phasors stand in for a sine call per value: the values
// only have to be ordinary, and this runs on every start.
void fillDecoded(std::vector<float>& decoded)
{
    decoded.assign(size_t(kLanes * kRegion + 8), 0.0f);
    const double fastCos = std::cos(0.37), fastSin = std::sin(0.37);
    const double slowCos = std::cos(0.011), slowSin = std::sin(0.011);
    double fastRe = 1.0, fastIm = 0.0, slowRe = 1.0, slowIm = 0.0;
    for (float& value : decoded) {
        value = float(std::round(12000.0 * fastIm * slowIm));
        const double fr = fastRe * fastCos - fastIm * fastSin;
        fastIm = fastRe * fastSin + fastIm * fastCos;
        fastRe = fr;
        const double sr = slowRe * slowCos - slowIm * slowSin;
        slowIm = slowRe * slowSin + slowIm * slowCos;
        slowRe = sr;
    }
}

// Lanes that read and filter as a low drum does: the cost of a run depends
// on what it computes, not on the values, as long as none is denormal.
void fill(LaneBlock& b, bool modes)
{
    for (int l = 0; l < kLanes; ++l) {
        for (auto& slot : b.rates) {
            slot[kIncrement][l] = 0.45f + 0.01f * float(l);
            slot[kPre][l] = 0.9f;
            slot[kFrequency][l] = 0.3f + 0.02f * float(l);
            slot[kDamping][l] = 0.6f;
            slot[kHighPass][l] = 1.0f;
            slot[kMode][l] = modes ? float(l % 4) : 0.0f;
            slot[kLeftStep][l] = slot[kRightStep][l] = 0.0f;
        }
        b.left[l] = b.right[l] = 1e-5f;
        b.fade[l] = 1.0f;
        b.saturation[l] = 1e-12f;
    }
}

void restart(LaneBlock& b, const std::vector<float>& decoded)
{
    for (int l = 0; l < kLanes; ++l) {
        b.index[l] = l * kRegion;
        b.fraction[l] = 0.0f;
        b.current[l] = decoded[size_t(l * kRegion)];
        b.statePre[l] = b.statePrevious[l] = b.stateBand[l] = b.stateLow[l] = 0.0f;
    }
}

// The choices measured on a kind of processor, one row per modes flag and a
// digit per lane count from 1 (the Path's number). Timing there costs the
// start of every process and picks these anyway.
struct Measured
{
    Processor processor;
    // Whether the machine measured had AVX-512: one family holds kinds with
    // and without it, which choose apart.
    bool avx512;
    const char* paths[2];
};

const Measured kMeasured[] = {
    // AMD family 26 (EPYC, AVX-512): AVX-512 at every lane count in 40
    // fresh processes and 200 timings in one, with and without modes;
    // at 9 and 10 lanes AVX2 within 3 % of it at times.
    {{true, 0x1A}, true, {"3333333333333333", "3333333333333333"}},
    // AMD family 25 without AVX-512 (EPYC): AVX2 in 12 fresh processes at
    // 1, 2, 4, 8 and 16 lanes with and without modes, at least a quarter
    // ahead of the other paths at each.
    {{true, 0x19}, false, {"2222222222222222", "2222222222222222"}},
};

bool fromTable(const Processor& processor, Path (&fastest)[2][kLanes])
{
    for (const Measured& m : kMeasured) {
        if (m.processor.amd != processor.amd || m.processor.family != processor.family ||
            m.avx512 != available(Path::Avx512))
            continue;
        Path paths[2][kLanes];
        for (int modes = 0; modes < 2; ++modes)
            for (int l = 0; l < kLanes; ++l) {
                paths[modes][l] = Path(m.paths[modes][l] - '0');
                // Measured with a path this processor lacks: not this kind.
                if (!available(paths[modes][l]))
                    return false;
            }
        std::copy(&paths[0][0], &paths[0][0] + 2 * kLanes, &fastest[0][0]);
        return true;
    }
    return false;
}

} // namespace

Processor thisProcessor()
{
    Processor p;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx))
        return p;
    // "AuthenticAMD" in ebx, edx, ecx.
    p.amd = ebx == 0x68747541u && edx == 0x69746e65u && ecx == 0x444d4163u;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return p;
    const int base = int((eax >> 8) & 0xFu);
    p.family = base == 0xF ? base + int((eax >> 20) & 0xFFu) : base;
    return p;
}

PathSource findPaths(const Processor& processor, Path (&fastest)[2][kLanes])
{
    if (fromTable(processor, fastest))
        return PathSource::Table;
    return measurePaths(fastest) ? PathSource::Timing : PathSource::Default;
}

Path fastestPath(const double (&seconds)[kPaths], Path preferred)
{
    int fastest = -1;
    for (int p = 0; p < kPaths; ++p)
        if (seconds[p] > 0.0 && (fastest < 0 || seconds[p] < seconds[fastest]))
            fastest = p;
    if (fastest < 0)
        return preferred;
    const double kept = seconds[int(preferred)];
    if (kept > 0.0 && kept <= seconds[fastest] * (1.0 + kNoise))
        return preferred;
    return Path(fastest);
}

bool measurePaths(Path (&fastest)[2][kLanes])
{
    const Path preferred = bestPath();
    for (auto& row : fastest)
        std::fill(std::begin(row), std::end(row), preferred);
    auto block = std::make_unique<LaneBlock>();
    std::vector<float> decoded;
    fillDecoded(decoded);
    for (int modes = 0; modes < 2; ++modes) {
        fill(*block, modes != 0);
        // Lane counts share kernels (a vector holds four or eight lanes):
        // each distinct one is timed once.
        std::vector<Kernel> kernels;
        Kernel of[kPaths][kLanes] = {};
        for (int p = 0; p < kPaths; ++p)
            for (int lanes = 1; lanes <= kLanes; ++lanes) {
                of[p][lanes - 1] = kernel(Path(p), lanes, modes != 0, true);
                if (of[p][lanes - 1] && std::find(kernels.begin(), kernels.end(), of[p][lanes - 1]) == kernels.end())
                    kernels.push_back(of[p][lanes - 1]);
            }
        std::vector<double> least(kernels.size(), 0.0);
        // Rounds up to 0 warm up; their times are not kept.
        for (int round = 1 - kWarmRounds; round <= kRounds; ++round)
            for (size_t k = 0; k < kernels.size(); ++k) {
                restart(*block, decoded);
                const auto start = std::chrono::steady_clock::now();
                kernels[k](*block, decoded.data(), 0, kChunk);
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (round > 0 && (round == 1 || seconds < least[k]))
                    least[k] = seconds;
            }
        for (double seconds : least)
            if (!(seconds > 0.0))
                return false;
        for (int lanes = 1; lanes <= kLanes; ++lanes) {
            double seconds[kPaths] = {};
            for (int p = 0; p < kPaths; ++p)
                if (of[p][lanes - 1])
                    seconds[p] = least[size_t(std::find(kernels.begin(), kernels.end(), of[p][lanes - 1]) -
                                              kernels.begin())];
            fastest[modes][lanes - 1] = fastestPath(seconds, preferred);
        }
    }
    return true;
}

void timePaths()
{
    std::call_once(timed, [] {
        Path fastest[2][kLanes];
        if (findPaths(thisProcessor(), fastest) == PathSource::Default)
            return;
        for (int modes = 0; modes < 2; ++modes)
            for (int l = 0; l < kLanes; ++l)
                fastestFor[modes][l].store(static_cast<signed char>(int(fastest[modes][l]) + 1), std::memory_order_relaxed);
    });
}

Path pathFor(int lanes, bool modes)
{
    if (pathChosen() || lanes < 1 || lanes > kLanes)
        return activePath();
    const int timedPath = fastestFor[modes ? 1 : 0][lanes - 1].load(std::memory_order_relaxed);
    return timedPath == 0 ? bestPath() : Path(timedPath - 1);
}

} // namespace Nox::T8::drumlanes
