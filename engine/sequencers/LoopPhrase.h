#pragma once
// What the two note-phrase sequencers share of their phrases: a loop of
// notes in beats, stored as a 12-byte header (count, end, start) and the
// notes in use, little-endian as in the data blob; what the audio thread's
// recording hands back to the owned copies; and what it shows the editors of
// the played loop.
#include "engine/sequencers/SequencerPart.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Nox::T8 {

template <typename Note, int Capacity>
struct LoopPhrase
{
    static constexpr int kCapacity = Capacity;
    static constexpr int kHeaderBytes = 12;
    static constexpr int kNoteBytes = int(sizeof(Note));
    std::int32_t count = 0;
    float end = 8.0f;
    float start = 0.0f;
    Note notes[Capacity] = {};

    int blobBytes() const { return kHeaderBytes + kNoteBytes * count; }
    float loopLength() const { return end - start; }

    // The first note at or after the loop start, when it starts before
    // end - 0.05; -1 otherwise.
    int firstLoopNote() const
    {
        for (int i = 0; i < count; ++i)
            if (notes[i].start >= start)
                return notes[i].start < end - 0.05f ? i : -1;
        return -1;
    }

    // The header and the notes in use of `source`; the rest stays as it is.
    void copyUsed(const LoopPhrase& source)
    {
        count = source.count;
        start = source.start;
        end = source.end;
        std::memcpy(notes, source.notes, sizeof(Note) * std::size_t(source.count));
    }

    // The first note with `pitch` at `at` beats (within 0.0001); -1 when none.
    int findNote(std::int32_t pitch, float at) const
    {
        for (int i = 0; i < count; ++i)
            if (notes[i].pitch == pitch && std::fabs(notes[i].start - at) < 0.0001f)
                return i;
        return -1;
    }

    // Moves `pos` by whole loops into the loop (from 0.02 beats before its
    // start to its end) and answers the first note from there: the first
    // that starts later than 0.02 beats before `pos` and before the end, or
    // -1. The loop must be longer than 0.
    int seekLoop(double& pos) const
    {
        const double length = loopLength();
        if (pos < start - 0.02)
            pos += std::ceil((start - 0.02 - pos) / length) * length;
        if (pos > end)
            pos -= std::ceil((pos - end) / length) * length;
        for (int i = 0; i < count; ++i)
            if (notes[i].start > pos - 0.02 && notes[i].start < end)
                return i;
        return -1;
    }

    // Where playback resumes at `pos`: the note seekLoop finds; without one,
    // when `searchBack`, the last note that starts before the end, searched
    // down to note `lowest` (a long note already under way plays again at
    // once); otherwise the loop's `first` note, `pos` moved a loop back.
    // -1 when none.
    int resumeAt(double& pos, int first, bool searchBack, int lowest) const
    {
        const int cursor = seekLoop(pos);
        if (cursor >= 0)
            return cursor;
        if (searchBack) {
            for (int i = count - 1; i >= lowest; --i)
                if (notes[i].start < end)
                    return i;
        } else if (pos >= 0.0 && first >= 0) {
            pos -= loopLength();
            return first;
        }
        return -1;
    }
};

// A note the audio thread recorded, on its way back to the owned phrase.
template <typename Note>
struct RecordedNoteChange
{
    enum Kind : std::int32_t
    {
        kInsert = 0,
        kUpdate = 1, // length and flags of the note at the same start and pitch
        kErase = 2,
    };
    std::int32_t kind;
    std::int32_t phrase;
    Note note;
};

// What the audio thread shows the editors of the played loop, word by word.
struct LoopPlayView
{
    std::atomic<bool> playing{false};
    std::atomic<float> position{0.0f};
    std::atomic<float> start{0.0f};
    std::atomic<float> end{8.0f};
    std::atomic<float> samplesPerBeat{0.0f};
    std::atomic<std::int32_t> beat{-1};
    std::atomic<std::int32_t> firstSounding{-1};

    // Audio thread, every block; the beat in the bar only while playing.
    void publish(bool isPlaying, double pos, float loopStart, float loopEnd, double beatSamples)
    {
        playing.store(isPlaying, std::memory_order_relaxed);
        position.store(float(pos), std::memory_order_relaxed);
        start.store(loopStart, std::memory_order_relaxed);
        end.store(loopEnd, std::memory_order_relaxed);
        samplesPerBeat.store(float(beatSamples), std::memory_order_relaxed);
        if (isPlaying)
            beat.store(std::int32_t(std::fmod(pos + 4.0, 4.0)), std::memory_order_relaxed);
    }

    // What an editor asks of the loop, read once.
    struct Reading
    {
        bool playing;
        float pos;
        float start;
        float end;
        float inLoop; // a position before the loop start moved a loop on

        // The position in the loop, or from 0 to 1 through it (`fraction`);
        // -1 when stopped.
        float loopPosition(bool fraction) const
        {
            if (!playing)
                return -1.0f;
            return !fraction ? inLoop : (end > start ? (inLoop - start) / (end - start) : 0.0f);
        }
    };
    Reading read() const
    {
        Reading r;
        r.playing = playing.load(std::memory_order_relaxed);
        r.pos = position.load(std::memory_order_relaxed);
        r.start = start.load(std::memory_order_relaxed);
        r.end = end.load(std::memory_order_relaxed);
        r.inLoop = r.pos < r.start ? r.pos + (r.end - r.start) : r.pos;
        return r;
    }

    // The answers to 'beat' (the beat in the bar), 'curp' (beats from the
    // loop start, while playing) and 'lpfr' (samples to the loop end, while
    // playing), written to `number` or `word`; false for any other id.
    bool answer(std::int32_t id, float& number, std::int32_t& word, const void*& data, int& size) const
    {
        using namespace phrase_sequencer_ids;
        const Reading r = read();
        if (id == kIdBeat) {
            word = beat.load(std::memory_order_relaxed);
            data = &word;
            size = 4;
        } else if (id == kIdCurrentPosition) {
            if (r.playing) {
                number = r.pos - r.start;
                data = &number;
                size = 4;
            }
        } else if (id == kIdLoopFrames) {
            if (r.playing) {
                word = std::int32_t((r.end - r.inLoop) * samplesPerBeat.load(std::memory_order_relaxed));
                data = &word;
                size = 4;
            }
        } else {
            return false;
        }
        return true;
    }
};

} // namespace Nox::T8
