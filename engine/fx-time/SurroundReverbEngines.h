#pragma once
// The five-channel engines of the surround reverb, in the engine channel
// order left, right, centre, left surround, right surround: early
// reflections over five tap lines with a room table of their own, and a tail
// of five all-pass chains of which four form the stereo tail's loop and the
// fifth hangs off it (fed the negated sum of chains 0 and 1, never fed back).
//
// Threads: prepare allocates (non-audio side, or a re-prepare at the same
// rate, which only clears); everything else runs on the audio thread.
#include "engine/fx-time/ReverbEarlyReflections.h"
#include "engine/fx-time/ReverbTail.h"

namespace Nox::T8 {

constexpr int kSurroundChannels = 5;

// Five first-order low-passes sharing one pole: y = g (x + x1) + k y1.
struct SurroundLowpass
{
    float in[kSurroundChannels] = {};
    float out[kSurroundChannels] = {};
    float pole = 0.0f;
    float gain = 0.0f;

    // w = 2 f / rate.
    void setCutoff(float w)
    {
        pole = crossoverPole(w);
        gain = (1.0f - pole) * 0.5f;
    }
    void clear()
    {
        for (int c = 0; c < kSurroundChannels; ++c)
            in[c] = out[c] = 0.0f;
    }
};

class SurroundEarlyReflections : public TapLineEngine<kSurroundChannels>
{
public:
    enum Line { kLeft, kRight, kCentre, kLeftSurround, kRightSurround };

    // Times and gains before the line and type scales.
    struct RawTable
    {
        RoomTaps rows[kRoomTypes][kSurroundChannels];
    };
    // The tap times of each type lie within these bounds, in seconds.
    struct Bounds
    {
        float shortest, longest;
    };
    static const Bounds kTypeBounds[kRoomTypes];

    // The rows listed for Booth and Opera, the rows taken from the stereo
    // table, and the rest made by a fixed rule (in the .cpp). Built once,
    // then only read.
    static const RawTable& rawRooms();
    // The raw gains times their line and type scales.
    static const Table& rooms();
    static float lineScale(int type, int line);
    static float typeScale(int type, int line);

    SurroundEarlyReflections() : TapLineEngine<kSurroundChannels>(rooms()) {}
};

class SurroundReverbTail : public ReverbChains<kSurroundChannels>
{
public:
    static const float kChainSeconds[kSurroundChannels];
    static const float kStageSeconds[kSurroundChannels][ReverbAllpassChain::kStages];

    SurroundReverbTail();

    // Five tail feeds in, five tail outputs out, in place.
    void render(float* const* io, int frames);

private:
    // Blocks, and stage delays, of fewer frames run frame by frame rather
    // than in spans.
    static constexpr int kShortestSpan = 16;

    template <bool Fading>
    void renderBlock(float* const* io, int frames);
};

} // namespace Nox::T8
