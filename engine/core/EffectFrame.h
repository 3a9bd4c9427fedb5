#pragma once
// What the effect modules share beside their base (T8Effect): filter and
// rate formulas, the choice rule, the silence-and-tail rule of process, the
// glide of smoothed values, per-instance parameter records, the synced-rate
// note list and the channel-group bits.
//
// Threads: everything here may run on the audio thread (no allocation, no
// lock) except EffectRecords' constructor, which copies a table on the side
// that builds the module.
#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"

#include <atomic>
#include <cmath>
#include <memory>

namespace Nox::T8 {

// ---------------------------------------------------------------------------
// Note-value list of synced rates: cycles per beat, by position.

constexpr int kRateNoteCount = 16;
extern const float RateNoteCycles[kRateNoteCount];
extern const char* const kRateNoteNames; // "8/4|6/4|...|16"
// The choice type of that list, shared by every synced rate record.
vxParameterTypeString& rateNoteChoices();

// ---------------------------------------------------------------------------
// Channel groups of the process flags word. The engine writes one extent
// bit (withProcessChannels); effects add and clear the bits as groups, each
// group bit standing for its channels and all below, so five live channels
// are the 4- and 5-channel bits together. processChannelCount reads the
// highest bit, so both forms name the same extent.
constexpr unsigned kProcessFiveChannels = kProcessChannels4 | kProcessChannels5;

// Whether the group of `groupBit` (one of kProcessChannels4..8) carries
// signal: its bit or a higher one is set, in either form.
inline bool channelGroupCarries(unsigned flags, unsigned groupBit)
{
    return (flags & unsigned(kProcessChannelMask) & ~(groupBit - 1u)) != 0;
}

// The group bits of `channels` in the cumulative form: every group bit up to
// the extent (3 or 4 give the 4-channel bit, 7 or 8 all four, 2 none).
inline unsigned channelGroupBits(int channels)
{
    unsigned bits = 0;
    if (channels >= 3)
        bits |= kProcessChannels4;
    if (channels >= 5)
        bits |= kProcessChannels5;
    if (channels >= 6)
        bits |= kProcessChannels6;
    if (channels >= 7)
        bits |= kProcessChannels8;
    return bits;
}

// Adds the groups of `channels`; groups already set stay.
inline unsigned addChannelGroups(unsigned flags, int channels)
{
    return flags | channelGroupBits(channels);
}

// The flags with exactly the groups of `channels`: a module that folds its
// channels down clears the groups above.
inline unsigned withChannelGroups(unsigned flags, int channels)
{
    return (flags & ~unsigned(kProcessChannelMask)) | channelGroupBits(channels);
}

// ---------------------------------------------------------------------------
// Silence-and-tail rule of an effect's process.
//
// Flags: value 1 (kProcessNoInput) the input of this block is silent; 2 the
// module's output is silent; 4 (kProcessNoOutput) nothing rendered into the
// buffers yet. `countdown` is the effect's silence countdown, `tail` the
// frames its output may go on after the input fell silent.
namespace EffectSilence {

// Start of a block: with silent input the countdown runs down and the block
// is rendered while it was above 0; with input the countdown is reloaded.
// False when the tail has run out: the caller then calls goneSilent and
// returns.
inline bool tailRunning(unsigned flags, int frames, int& countdown, int tail)
{
    if (!(flags & kProcessNoInput)) {
        countdown = tail;
        return true;
    }
    if (countdown > 0) {
        countdown -= frames;
        return true;
    }
    return false;
}

// Marks the output silent; the buffers and the other values stay as found.
inline void goneSilent(unsigned* flags)
{
    *flags |= 2u;
}

// Before rendering a tail into buffers nobody has rendered into yet: they
// may hold stale memory, so they are zeroed first.
void clearUnrendered(float** buffers, int channels, int frames, int offset, unsigned flags);

// After rendering: the output is neither silent nor unrendered.
inline void rendered(unsigned* flags)
{
    *flags &= ~(2u | unsigned(kProcessNoOutput));
}

// End of a block rendered with silent input: the countdown is reloaded while
// any output sample exceeds `level` in magnitude, so an audible tail is
// never cut.
void rescanTail(float* const* buffers, int channels, int frames, int offset, unsigned flagsAtStart, int& countdown,
                int tail, float level = 1e-6f);

} // namespace EffectSilence

// ---------------------------------------------------------------------------
// Non-finite samples: one NaN or infinity that reaches a filter, a delay
// line or a transform frame stays there for good. A module checks its input
// and its output once a block and, after a block that held one, clears the
// states it may have reached.
namespace EffectSamples {

// Whether every sample of the channels is finite; null channels are skipped.
bool allFinite(const float* const* buffers, int channels, int frames, int offset);

// Subnormal samples become 0; answers whether every sample is finite.
bool flushOutput(float* const* buffers, int channels, int frames, int offset);

} // namespace EffectSamples

// A filter state or output kept from sample to sample: below 1e-15 in
// magnitude it is an exact 0, so that a decay (or the difference of two
// nearly equal values) never runs into denormals.
inline float flushTiny(float x)
{
    return std::fabs(x) < 1e-15f ? 0.0f : x;
}

// ---------------------------------------------------------------------------
// Glide of a smoothed value: once per block the step is (target - current)
// times the control step, or the current value snaps to the target when that
// step is below 1e-6; each sample adds the step.
struct Glide
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;

    void beginBlock(float controlStep)
    {
        step = (target - current) * controlStep;
        if (std::fabs(step) < 1e-6f) {
            current = target;
            step = 0.0f;
        }
    }
    float next() { return current += step; }
    void snap()
    {
        current = target;
        step = 0.0f;
    }
};

// ---------------------------------------------------------------------------
// A fixed grid of control blocks, counted across process calls from the last
// reset: a module takes its once-per-block steps (glide steps, fades, the
// start and end of a cross-fade) at the grid's blocks instead of the host's,
// so where the host cuts its blocks changes nothing. 64 frames: at host
// blocks of 64 the steps fall where they always did.
class ControlGrid
{
public:
    static constexpr int kFrames = 64;

    // One stretch of a process call inside one control block.
    struct Piece
    {
        int frames;
        bool begins; // the control block starts with this piece
        bool ends;   // and ends with it
    };

    // The next control block starts at the next frame; `frames` (1 or more)
    // is its length.
    void reset(int frames = kFrames)
    {
        m_frames = frames > 0 ? frames : 1;
        m_done = 0;
    }
    // The length of its blocks.
    int frames() const { return m_frames; }
    // Per frame: true on the first frame of each control block.
    bool due()
    {
        const bool begins = m_done == 0;
        if (++m_done >= m_frames)
            m_done = 0;
        return begins;
    }
    // The next piece of a call with `frames` (1 or more) frames left.
    Piece next(int frames)
    {
        const bool begins = m_done == 0;
        const int n = frames < m_frames - m_done ? frames : m_frames - m_done;
        m_done += n;
        const bool ends = m_done >= m_frames;
        if (ends)
            m_done = 0;
        return {n, begins, ends};
    }

private:
    int m_frames = kFrames;
    int m_done = 0;
};

// ---------------------------------------------------------------------------
// A module's parameter records, copied per instance from its static table,
// for the records a module rewrites (a type that follows a switch, a default
// a message changes): one instance never changes what another reads.
//
// A record whose type follows another parameter is never rewritten in place:
// withType hands out a copy of it with that type, filled once (lock-free,
// without allocating, on any thread) and never written again, and makes it
// the record of its index. A reader on any thread thus always holds a whole
// record.
class EffectRecords
{
public:
    // Allocates: construction side only.
    EffectRecords(const vxParameterInfo* table, int count);
    EffectRecords(const EffectRecords&) = delete;
    EffectRecords& operator=(const EffectRecords&) = delete;

    // The copy, to install with vxDSP::setParameterTable; its types are the
    // ones at construction (a module whose types follow a switch answers
    // getParameterInfo through record or withType).
    const vxParameterInfo* table() const { return m_records.get(); }
    int count() const { return m_count; }
    // The record of `index` as this instance reads it now: its copy, or the
    // one withType chose last. Null for an index outside the table.
    const vxParameterInfo* record(int index) const;
    // The record of `index` with its type set to `type`; it becomes the
    // record of `index`. Any thread.
    const vxParameterInfo* withType(int index, vxParameterType* type);
    // Construction side only, before the table is shared: rewrites the copy.
    void setBaseType(int index, vxParameterType* type);
    void setDefault(int index, float value);

private:
    struct Alternate
    {
        std::atomic<bool> ready{false};
        int index = -1;
        vxParameterInfo record{};
    };

    std::unique_ptr<vxParameterInfo[]> m_records;
    std::unique_ptr<std::atomic<const vxParameterInfo*>[]> m_current;
    // Room for every (index, type) pair an instance can meet: the switched
    // records have a few types each.
    std::unique_ptr<Alternate[]> m_alternates;
    int m_count = 0;
    int m_capacity = 0;
    std::atomic<int> m_claimed{0};
};

} // namespace Nox::T8
