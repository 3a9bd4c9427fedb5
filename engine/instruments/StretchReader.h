#pragma once
// The read engine of the time-stretching sample players: an outgoing and an
// incoming head, each with a main and a second tap, crossfaded once per
// segment. The reader knows nothing of how segments are chosen: it plays
// until the current crossfade completes, swaps the heads and returns, and
// its owner places the next incoming head and calls again.
//
// Positions are interleaved indices (frame x channels) with a separate
// fraction per tap, so long samples keep full precision. Every layout is
// read in its read units (sample_layout::readUnits); the owner folds the
// layout's level factor into the gains, coefficients and scale, which is
// what baseScale gives.
//
// Audio thread only; a plain record owned by value inside a voice. Nothing
// here allocates. Whatever the owner writes, render keeps every tap inside
// 0 ... (endFrame - 1) x channels before it reads.
#include <cstdint>

namespace Nox::T8 {

struct StretchReader
{
    // Writes up to count frames (mono data: only left) and returns how many.
    // Fewer than count: the segment's crossfade completed (done clear; place
    // the next incoming head and call again) or playback ended (done set).
    // speed is source frames read per output frame.
    std::int32_t render(float* left, float* right, std::int32_t count, float speed);
    // The incoming head becomes the outgoing one; the phase moves back by
    // one segment.
    // A new read: both heads step one frame, A sounding and B silent,
    // the phase at the first segment's start, ends checked.
    void startHeads()
    {
        stepA = stepB = channels;
        gainA = gainB = 1.0f;
        gainA2 = gainB2 = 0.0f;
        phase = -0.5f;
        done = false;
        checkEnd = true;
    }
    void startNextSegment(float increment);
    // Tap 1 = posA, 2 = posB, 3 = posA2, 4 = posB2 has reached its end:
    // loops it back, or sets done and returns false without a loop.
    bool stepBack(int tap);
    // False only when every tap lies strictly inside its range.
    bool isPastEnd(std::int32_t endIndexA, std::int32_t endIndexB) const;

    // Output scale for data of this layout: each output frame sums two
    // reads, and 16-bit data is read as raw integers.
    static float baseScale(int format);
    // Index a head with this step may not pass.
    std::int32_t endIndex(std::int32_t step) const;
    // Frame of a head's main tap, with its fraction.
    double headFrame(std::int32_t pos, float frac) const { return double(pos / channels) + double(frac); }

    std::int32_t channels = 1;
    std::int32_t endFrame = 0;
    std::int32_t loopLength = 0;
    std::int32_t posA = 0, posA2 = 0, posB = 0, posB2 = 0;
    float fracA = 0.0f, fracA2 = 0.0f, fracB = 0.0f, fracB2 = 0.0f;
    std::int32_t stepA = 1, stepB = 1;
    float gainA = 1.0f, gainA2 = 0.0f, gainB = 1.0f, gainB2 = 0.0f;
    float phase = -0.5f;
    float rate = 0.0f;
    bool done = false;
    bool checkEnd = true;
    // The sample's stored frames, their layout and their count; endFrame is
    // kept within dataFrames.
    const std::uint8_t* data = nullptr;
    int format = 0;
    std::int32_t dataFrames = 0;
    float c0 = 0.0f, c1 = 0.0f, c2 = 0.0f, c3 = 0.0f;
    float scale = 0.0f;

private:
    bool sanitise();
    template <int Format, int Channels, int Taps>
    std::int32_t run(float* left, float* right, std::int32_t count, float speed);
};

} // namespace Nox::T8
