#pragma once
// The sampled drum module's layer voices rendered side by side, one voice
// channel per lane: each lane reads its decoded sample values, runs the
// voice filter and ramps its gains, all lanes together in vector registers.
//
// Paths: the reference keeps every product and sum of one voice at a time in
// its order; the others regroup the filter's band recursion (one product and
// one sum on the chain from sample to sample instead of five operations)
// and, where products fuse, its pre-filter (one fused product instead of
// three operations) and the interpolation's product and sum, and stay
// within a millionth of full scale of it. The baseline runs on
// every x86-64 processor (SSE2); AVX2 with fused products runs where the
// processor has both, and the same again with AVX-512's larger register
// file where it has that too. Which one renders a batch is timed on the
// processor, per lane count, or taken from a table measured on it (see
// pathFor). Each wider path is compiled in a file of its own with its own
// flags.
#include <cstdint>

namespace Nox::T8::drumlanes {

constexpr int kLanes = 16;
constexpr int kChunk = 64;
// A lane makes at most two control updates in a chunk (one every
// kRampSamples samples), so it has at most three sets of rates.
constexpr int kSlots = 3;
// An update ramps the gains to its targets over this many samples.
constexpr int kRampSamples = 32;
// kLeftStep and kRightStep: in slot 0, the steps the gains ramp by as the
// chunk starts (a run leaves there the steps it ends with); in a later slot,
// the gains the update ramps to. The run works the steps out at the update's
// sample from its own running gains, so the module need not ramp them too.
enum Rate { kIncrement, kPre, kFrequency, kDamping, kHighPass, kMode, kLeftStep, kRightStep, kRates };
// An update that leaves every rate but the gains as they were (a steady
// voice's): its slot holds only the gains' targets.
constexpr int kGainsOnly = 4;
static_assert(kSlots <= kGainsOnly, "a slot's number lies below the gains-only bit");
enum RowChange : std::uint8_t { kRowGains = 1, kRowRates = 2 };

// Lane state while the lanes run. Filled and read by the module between
// runs; a run reads and writes it lane-wise (vectors of 4 or 8 lanes, and
// 16 floats of output: each row lies within a cache line or two).
struct alignas(64) LaneBlock
{
    // Sample reading: fraction, increment, the last and current values and
    // the index of the current value in the decoded values. A lane's values
    // lie one after the other in the order it reads them, so a step moves
    // the index on by one.
    float fraction[kLanes] = {};
    float increment[kLanes] = {};
    float last[kLanes] = {};
    float current[kLanes] = {};
    std::int32_t index[kLanes] = {};
    // All bits set: the lane's input comes from `input` instead.
    std::int32_t external[kLanes] = {};
    // Filter state.
    float statePre[kLanes] = {};
    float statePrevious[kLanes] = {};
    float stateBand[kLanes] = {};
    float stateLow[kLanes] = {};
    float saturation[kLanes] = {};
    // Gains, the fade-in and its step.
    float left[kLanes] = {};
    float right[kLanes] = {};
    float fade[kLanes] = {};
    float fadeStep[kLanes] = {};
    // What a control update sets, for the start of the chunk (slot 0) and
    // after each of a lane's updates within it; `change` holds the slot a
    // lane takes at a sample (0: none), plus kGainsOnly where it takes only
    // the gains' targets from there; `changed` which kinds of change any
    // lane makes at the sample (kRowGains, kRowRates; 0: none).
    float rates[kSlots][kRates][kLanes] = {};
    std::int32_t change[kChunk][kLanes] = {};
    std::uint8_t changed[kChunk] = {};
    // Per sample of the chunk and lane: the input of external lanes, and
    // the output times the left and the right gain side by side (lane l's
    // at 2 l and 2 l + 1), ready to add to a pad's interleaved area.
    float input[kChunk][kLanes] = {};
    float out[kChunk][2 * kLanes] = {};
};

enum class Path { Reference = 0, Baseline = 1, Avx2 = 2, Avx512 = 3 };
constexpr int kPaths = 4;

// Runs lanes [0, vectors * width) for the samples [first, first + count) of
// the chunk, reading `decoded` at the lanes' indices (and the two values
// after each: they must be readable, though a lane that does not step there
// never uses them). With `modes` false
// every lane is a low-pass; with `plain` no lane fades in (its fade is 1)
// or takes its input from `input`.
using Kernel = void (*)(LaneBlock&, const float* decoded, int first, int count);

// Whether the processor has the AVX-512 foundation, which the widest sample
// decoding and mixing take (the widest lane path needs more). Asks the
// processor at every call: each caller keeps the answer from library load,
// so the audio thread never waits on a first-use guard.
bool hasAvx512();
// The same for AVX2, which the wider decoding and mixing take.
bool hasAvx2();

// The lanes a vector of the path holds.
int width(Path path);
// Whether this processor runs the path.
bool available(Path path);
// The widest available path, found once when the library loads.
Path bestPath();
// The path the module renders with: the best one unless a test chose
// another with choosePath (the reference, to compare against).
Path activePath();
void choosePath(Path path);
void chooseBestPath();
// Whether choosePath chose a path (since the last chooseBestPath).
bool pathChosen();

// The widest path is not the fastest on every processor (a wider register
// can cost more per instruction than it saves, most of all for the few
// lanes most batches hold), so the kernels are timed where they run, or
// their choice taken from a table measured on that kind of processor.
//
// The path for a batch of `lanes` lanes: the one choosePath chose if any,
// else the one timePaths found for that many lanes and modes, else
// (not found yet, or timing gave nothing usable) bestPath(). Lock-free; for
// the audio thread.
Path pathFor(int lanes, bool modes);
// Finds the paths once (findPaths for this processor), on the first call;
// later calls return at once. Timing takes well under a millisecond and
// allocates; not for the audio thread: the drum module calls it when it is
// constructed.
void timePaths();
// A processor as the table of measured choices tells one from another.
struct Processor
{
    bool amd = false; // the vendor is AMD
    int family = 0;   // the family as the processor reports it, extended part added
};
// This processor's identity.
Processor thisProcessor();
// Where a processor's paths come from: the table of choices measured on the
// kinds of machine the product runs on, where it knows the processor and
// every path it names is available here; else timing them; else (timing
// gave nothing usable) bestPath() throughout.
enum class PathSource { Table, Timing, Default };
PathSource findPaths(const Processor& processor, Path (&fastest)[2][kLanes]);
// Each path's kernel for each lane count and modes flag timed on a chunk
// of the lane run (the least of a few runs, in seconds; 0 where the path is
// not available), then the fastest taken. False when the clock gave nothing
// usable; then `fastest` holds bestPath() throughout. For timePaths and its
// benchmark.
bool measurePaths(Path (&fastest)[2][kLanes]);
// The path to take given each path's time (index: Path; 0 or less where
// it is not available): the fastest, but the default (`preferred`, itself
// available) unless another beats it by more than timing noise.
Path fastestPath(const double (&seconds)[kPaths], Path preferred);
// The kernel of the path for `lanes` lanes (1 to kLanes).
Kernel kernel(Path path, int lanes, bool modes, bool plain);

// Per-path tables, each defined in its path's file. `reads`: how many of
// the last vector's lanes are in use (eight-lane paths).
Kernel referenceKernel(int vectors, bool modes, bool plain);
Kernel baselineKernel(int vectors, bool modes, bool plain);
Kernel avx2Kernel(int vectors, bool modes, bool plain, int reads);
Kernel avx512Kernel(int vectors, bool modes, bool plain, int reads);

} // namespace Nox::T8::drumlanes
