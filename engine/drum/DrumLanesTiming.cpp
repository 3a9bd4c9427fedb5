// The lane path chosen per lane count by timing each path's kernels on this
// processor: the widest instruction set is not the fastest everywhere.
#include "engine/drum/DrumLanes.h"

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

// 0: not timed (the best path); else 1 + the Path for [modes][lanes - 1].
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

} // namespace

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
        if (!measurePaths(fastest))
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
