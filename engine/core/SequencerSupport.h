#pragma once
// What every sequencer part keeps the same way, beside T8MidiPartArp: due
// times of notes, play positions that block size never moves, the host's
// tempo, the published transport record and the notices that wait for idle.
#include "engine/core/RelaxedValue.h"
#include "engine/core/StreamInfo.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class T8ObserverChain;

// Sample offset, from the start of the block whose play position is
// `position`, of a note at `t` beats moved by `offset` beats; rounded toward
// zero and kept inside 32-bit offsets. The running position carries a
// little rounding error: a note that falls on a whole sample must not land
// one sample early, so the value is nudged away from zero first.
std::int32_t sequencerDueTime(double t, double offset, double position, double samplesPerBeat);

// A play position kept as a base plus the samples played since the last
// alignment, so that where a note lands never depends on the block size
// (adding frames x beats per sample each block would). Written on the audio
// thread; an editor may read it meanwhile, so each field goes in and out
// whole (a reader may see a base and a count of different blocks, which
// only misplaces a drawn cursor for one frame).
class PlayPosition
{
public:
    double position(double beatsPerSample) const
    {
        return base() + static_cast<double>(elapsed()) * beatsPerSample;
    }
    // A new alignment; a position that is not finite becomes 0.
    void set(double position);
    // Folds the samples played into the base (before the step changes).
    void rebase(double beatsPerSample);
    void advance(std::int64_t frames) { storeRelaxed(m_elapsed, elapsed() + frames); }
    // Moves the base (a loop wrap) without a new alignment.
    void shift(double beats) { storeRelaxed(m_base, base() + beats); }
    double base() const { return loadRelaxed(m_base); }
    std::int64_t elapsed() const { return loadRelaxed(m_elapsed); }

private:
    double m_base = 0.0;
    std::int64_t m_elapsed = 0;
};

// The host's tempo as sequencers take it. A host that gives no tempo (or no
// step) leaves the last good values: a zero step would make every note due
// at once, for ever.
struct TempoIntake
{
    double sampleRate = 44100.0;
    double invSampleRate = 1.0 / 44100.0;
    double barBeats = 4.0;
    double samplesPerBeat = 0.0; // per sequencer beat (host beats / speed)
    double beatsPerSample = 0.0; // sequencer beats

    // The host's bar length folded into 2..7 beats (halved above 7, doubled
    // below 2); `fallback` for a length that is not positive and finite.
    static double foldBarLength(double beats, double fallback);
    static bool hasTempo(const vxStreamInfo* info);
    // Sample rate and bar length, when the stream gives them.
    void takeRateAndBar(const vxStreamInfo* info);
    // Samples per beat and beats per sample at `speedFactor` sequencer beats
    // per host beat; false (and nothing changes) without a tempo.
    bool takeTempo(const vxStreamInfo* info, double speedFactor);
};

// The seven-word 'tran' record a sequencer publishes: [0] -1, [1] running
// (1 playing, 0 stopped, -1 before the first block), [2] recording,
// [3] play mode (0 stopped, 1 held by the play command, 2 latched), [4]-[6]
// -1. Words are written on the audio thread and read whole from any thread.
// getData answers a copy taken when asked: the asker reads its bytes plainly
// while the audio thread goes on writing the words.
class TransportRecord
{
public:
    enum Word
    {
        kRunning = 1,
        kRecording = 2,
        kPlayMode = 3,
        kWords = 7,
    };
    explicit TransportRecord(std::int32_t running = -1, std::int32_t recording = -1);
    // True when the word changed.
    bool set(int word, std::int32_t value) { return m_words[word].exchange(value, std::memory_order_relaxed) != value; }
    std::int32_t get(int word) const { return m_words[word].load(std::memory_order_relaxed); }
    // The words as an int32 array, as getData answers them: a copy taken
    // now, valid until the next ask (the asking side; never the audio thread).
    const void* data() const
    {
        for (int i = 0; i < kWords; ++i)
            m_answer[i] = get(i);
        return m_answer;
    }
    static constexpr int size() { return kWords * static_cast<int>(sizeof(std::int32_t)); }

private:
    std::atomic<std::int32_t> m_words[kWords];
    mutable std::int32_t m_answer[kWords] = {};
};

// What another thread asks of playback waits here until the audio thread
// takes it at the start of its next block; a second ask before then is one.
class PendingFlag
{
public:
    void raise() { m_flag.store(true, std::memory_order_release); }
    // Audio thread: true once per raise. Looks before it writes: most blocks
    // find nothing, and a plain load costs far less than an exchange.
    bool take()
    {
        if (!m_flag.load(std::memory_order_relaxed))
            return false;
        return m_flag.exchange(false, std::memory_order_acq_rel);
    }
    void drop() { m_flag.store(false, std::memory_order_relaxed); }
    bool waiting() const { return m_flag.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_flag{false};
};

// A pending request with a value (a pattern, a lane); the newest wins.
class PendingRequest
{
public:
    static constexpr std::int32_t kNone = -1;
    void post(std::int32_t value) { m_value.store(value, std::memory_order_release); }
    // Audio thread: the value, or kNone when nothing waits.
    std::int32_t take()
    {
        if (m_value.load(std::memory_order_relaxed) == kNone)
            return kNone;
        return m_value.exchange(kNone, std::memory_order_acq_rel);
    }
    void drop() { m_value.store(kNone, std::memory_order_relaxed); }
    // Any thread: whether a value waits for the audio thread.
    bool waiting() const { return m_value.load(std::memory_order_acquire) != kNone; }

private:
    std::atomic<std::int32_t> m_value{kNone};
};

// Observer notices (kind 5 with a data id) raised on the audio thread and
// sent from idle, slot by slot in slot order; a notice raised twice before
// idle goes out once.
template <int Slots>
class PendingNotices
{
public:
    PendingNotices()
    {
        for (auto& slot : m_slots)
            slot.store(kNone, std::memory_order_relaxed);
    }
    void queue(int slot, std::int32_t id) { m_slots[slot].store(id, std::memory_order_relaxed); }
    std::int32_t peek(int slot) const { return m_slots[slot].load(std::memory_order_relaxed); }
    // Takes one slot's notice; kNone when there is none. An empty slot is
    // only read: the locked exchange is for the rare slot that holds one.
    std::int32_t take(int slot)
    {
        if (m_slots[slot].load(std::memory_order_relaxed) == kNone)
            return kNone;
        return m_slots[slot].exchange(kNone, std::memory_order_relaxed);
    }

    static constexpr std::int32_t kNone = -1;

private:
    std::atomic<std::int32_t> m_slots[Slots];
};

} // namespace Nox::T8
