#pragma once
// The drum sequencer's pattern store: patterns of ten lanes of 16 steps, the
// factory patterns, the compact stored form of a pattern, the chain of
// patterns queued for chained playback, and the step arithmetic of playback
// (swing, velocity, due time) as free functions.
//
// Nothing here allocates or locks; everything may run on any thread.
#include <atomic>
#include <cstdint>

namespace Nox::T8 {

constexpr int kDrumLaneCount = 10;
constexpr int kDrumStepCount = 16;
constexpr int kDrumTripletStepCount = 12;
constexpr int kDrumPatternCount = 16;
constexpr float kDrumStepLength = 0.25f;
constexpr float kDrumPatternLength = 4.0f;
// Pattern lengths a stored pattern may carry: at least one step, and short
// enough that step due times stay far inside 32-bit sample offsets.
constexpr float kDrumMinPatternLength = 0.25f;
constexpr float kDrumMaxPatternLength = 64.0f;

struct DrumStep
{
    std::int32_t flags; // bit 0: on
    std::int32_t level; // 0 soft, 1 medium, 2 full

    bool isOn() const { return (flags & 1) != 0; }
    bool operator==(const DrumStep& o) const { return flags == o.flags && level == o.level; }
    bool operator!=(const DrumStep& o) const { return !(*this == o); }
};

// The value of a cleared step.
constexpr DrumStep kDefaultDrumStep{0, 2};

struct DrumLane
{
    float stepLength;      // kept with the pattern; playback uses the sequencer's
    std::int32_t stepCount; // 16, or 12 when cleared with triplets on
    std::int32_t active;   // 1 when at least one step is on
    DrumStep steps[kDrumStepCount];
};

struct DrumPattern
{
    float length; // beats
    std::int32_t reserved;
    DrumLane lanes[kDrumLaneCount];
};

// One lane set to its cleared state.
void clearDrumLane(DrumLane& lane, bool triplets);
// Length 4, reserved 0, every lane cleared.
void clearDrumPattern(DrumPattern& pattern, bool triplets);
// Sets the steps and active flags of `pattern` from factory pattern `index`
// (0 to 15); lengths and step counts stay as they are.
void applyFactorySteps(int index, DrumPattern& pattern);
// Whether any of the lane's 16 steps is on.
bool laneHasSteps(const DrumLane& lane);

// Stored form: length, reserved, then per lane step length, step count,
// active and two groups of a mask byte followed by the steps that differ
// from the default step. Little-endian.
constexpr int kDrumLaneRecordMinSize = 14;
constexpr int kDrumPatternBlobMaxSize = 8 + kDrumLaneCount * (kDrumLaneRecordMinSize + kDrumStepCount * 8);

// Writes the stored form into `out` (at least kDrumPatternBlobMaxSize bytes);
// answers its size.
int serializeDrumPattern(const DrumPattern& pattern, std::uint8_t* out);
// Reads a stored form. Refuses (false, `out` untouched) a form shorter than
// its masks announce, a pattern length that is not a number or outside
// kDrumMinPatternLength..kDrumMaxPatternLength, and a lane whose step count
// is not 1 to 16 or whose step length is not a positive number. Bytes after
// the last lane are ignored. Steps that are off come back at level 2 and
// reserved as 0.
bool deserializeDrumPattern(const void* data, int length, DrumPattern& out);

// The patterns queued for chained playback, by the order in which they
// joined. Written on the audio thread; other threads read only members().
class PatternChain
{
public:
    static constexpr int kCapacity = kDrumPatternCount;

    PatternChain() { clear(); }

    int count() const;
    void clear();
    // A pattern already in the chain moves to its end.
    void add(int pattern);
    void remove(int pattern);
    bool contains(int pattern) const { return valid(pattern) && order[pattern] >= 0; }
    // The chained pattern that follows `current` in order of joining,
    // wrapping to the first; `current` when the chain is empty.
    int next(int current) const;
    // Fills `list` with the chained patterns in ascending pattern order;
    // answers their number.
    int fillList();
    // Bit n set while pattern n is chained; any thread.
    std::uint32_t members() const { return m_members.load(std::memory_order_relaxed); }

    std::int32_t capacity = kCapacity;
    std::int32_t order[kCapacity];
    std::int32_t list[kCapacity];
    std::int32_t nextOrder = 0;
    std::uint8_t ordered = 1;

private:
    static bool valid(int pattern) { return pattern >= 0 && pattern < kCapacity; }
    void publish();

    std::atomic<std::uint32_t> m_members{0};
};

// The host key that plays a lane through the General MIDI drum map, for keys
// 36 to 59; -1 for keys that play nothing.
int drumLaneForKey(int key);

// Swing delay in beats of a step at `t` beats: rises over the first quarter
// of each half beat to a twelfth of a beat and falls back over the second.
double drumSwingDelay(double t, double grooveDepth);
// Velocity of a sounding step of `level` under `dynamics` (0 to 1).
int drumStepVelocity(int level, double dynamics);
// Sample offset, from the start of the block whose lane position is
// `lanePosition`, of a step at `t` beats delayed by `swing`, rounded toward
// zero and kept inside 32-bit offsets.
std::int32_t drumStepDueTime(double t, double swing, double lanePosition, double samplesPerBeat);

} // namespace Nox::T8
