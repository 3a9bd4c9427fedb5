#pragma once
// The front half of the reverbs: one delay line per channel, read by a tail
// tap (pre-delay plus reverb delay, the feed of the late tail) and eight
// reflection taps from a table of fifteen room types, scaled in time by
// "ER Length". Changes while running wait behind a fade-out and fade back
// in (ReverbFade), so tap jumps are never heard as clicks.
//
// Threads: prepare allocates (non-audio side, or a re-prepare at the same
// rate, which only clears); everything else runs on the audio thread.
#include "engine/core/Effect.h"
#include "engine/fx-time/ReverbFade.h"

namespace Nox::T8 {

// The delay line of one channel. Its write index counts down, so a tap of
// offset d reads the input of d samples ago at write index + d.
struct ReverbTapLine
{
    static constexpr int kTaps = 8;

    int preDelay = 0;
    int reverbDelay = 0; // on top of the pre-delay
    int pendingDelays[kTaps] = {};
    float pendingGains[kTaps] = {};
    bool activeMark = false;  // committed: the room type is not Off
    bool pendingMark = false;
    int tailTap = 0;
    int taps[kTaps] = {};
    float gains[kTaps] = {};
    float reflectionSum = 0.0f;
    float* data = nullptr;
    int length = 0;
    int writeIndex = 0;
    DelayBuffer memory;

    // Allocates when n changes; zeroes and rewinds.
    void prepare(int n);
    // Zeroes the memory; write index and reflection sum back to 0.
    void clear();
    void setPending(const int* delays, const float* tapGains, bool mark);
    // The pending fields become the read offsets (limited to the ring).
    void commit();

    int at(int offset) const
    {
        const int r = writeIndex + offset;
        return r > length - 1 ? r - length : r;
    }
};

// A room type's taps for one line: times in seconds and gains with their
// scales applied.
struct RoomTaps
{
    float seconds[ReverbTapLine::kTaps];
    float gains[ReverbTapLine::kTaps];
};

// `Lines` tap lines over one table of `kRoomTypes` rows of `Lines` lines.
template <int Lines>
class TapLineEngine
{
public:
    static constexpr int kRoomTypes = 15;
    struct Table
    {
        RoomTaps rows[kRoomTypes][Lines];
    };

    explicit TapLineEngine(const Table& table) : m_table(table) { prepare(44100.0f); }

    void prepare(float sampleRate);
    // v: the square of the normalised "Pre-Delay" or "Reverb Delay".
    void setPreDelay(float v);
    void setReverbDelay(float v);
    // v: the normalised "ER Length".
    void setSpread(float v);
    // 0 Off, 1..15 the room types.
    void setType(int index);
    // io: the inputs in, the tail feeds out, in place; reflections: the
    // reflection sums, written only while the reflection path is on.
    void render(float* const* io, float* const* reflections, int frames);
    // Zeroes the lines and rewinds them; the pending changes stay.
    void clear();

    bool reflectionsOn() const { return m_reflectionsOn; }
    void setLive(bool on) { m_fade.live = on; }
    bool pending() const { return m_fade.pending(); }
    const ReverbTapLine& line(int i) const { return m_lines[i]; }
    float rate() const { return m_rate; }
    int roomType() const { return m_type; }
    // The furthest committed or pending tap, in samples.
    int longestTap() const;

private:
    int delaySamples(float v) const;
    void rebuildTaps();
    void staged();
    // Blocks, and rooms left by the furthest tap, of fewer frames run frame
    // by frame rather than in chunks.
    static constexpr int kShortestChunk = 16;

    template <bool Fading, bool Reflections>
    void renderBlock(float* const* io, float* const* reflections, int frames);
    template <bool Fading, bool Reflections>
    void renderFrames(float* const* io, float* const* reflections, int frames);

    const Table& m_table;
    float m_rate = 44100.0f;
    float m_spread = 1.0f;
    int m_type = 0;
    ReverbFade m_fade;
    bool m_reflectionsOn = true;
    ReverbTapLine m_lines[Lines];
};

extern template class TapLineEngine<2>;
extern template class TapLineEngine<5>;

// The stereo engine: left and right lines over the stereo room table.
class ReverbEarlyReflections : public TapLineEngine<2>
{
public:
    // Times as listed, gains times 2 (times 1.41253 for the two vintage
    // types). Built once, then only read.
    static const Table& rooms();

    ReverbEarlyReflections() : TapLineEngine<2>(rooms()) {}
};

} // namespace Nox::T8
