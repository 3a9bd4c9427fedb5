#pragma once
// One time-based effect created by its registered name outside a patch and
// driven block by block with the flags word a patch hands it.
#include "support/LooseModule.h"

#include "engine/core/Part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace fxtime {

using Stereo = std::vector<float>[2];

struct Signal
{
    std::vector<float> left, right;
    explicit Signal(int frames = 0) : left(size_t(frames), 0.0f), right(size_t(frames), 0.0f) {}
    int frames() const { return int(left.size()); }
};

class TimeEffectRig : public testsupport::LooseModule
{
public:
    explicit TimeEffectRig(const char* type, float rate = 44100.0f, double tempo = 120.0, int maxBlock = 512,
                           bool prepared = true)
        : LooseModule(type, rate, maxBlock, prepared, true, nullptr, &tempo)
    {
    }

    void setTempo(double tempo)
    {
        info.setTempo(&tempo);
        module->transportChanged(0x20, 0.0f);
    }

    // One block in place. Silent input: the flags say so and the buffers
    // hold `stale` (what an earlier block left in the patch's memory).
    // Answers the flags the module returned.
    unsigned block(float* left, float* right, int frames, bool silent, int offset = 0)
    {
        float* buffers[2] = {left, right};
        unsigned flags = 2u | Nox::T8::kProcessNoOutput;
        if (silent)
            flags |= Nox::T8::kProcessNoInput;
        else
            flags &= ~unsigned(Nox::T8::kProcessNoOutput);
        module->process(nullptr, buffers, frames, &flags, offset);
        info.advance(frames);
        return flags;
    }

    // Runs the signal through in blocks (input present throughout); the
    // hook runs before each block with the block's first frame.
    Signal run(const Signal& in, int blockFrames, const std::function<void(int)>& before = {})
    {
        Signal out = in;
        for (int at = 0; at < in.frames(); at += blockFrames) {
            const int n = std::min(blockFrames, in.frames() - at);
            if (before)
                before(at);
            block(out.left.data() + at, out.right.data() + at, n, false);
        }
        return out;
    }

    // Silent input in blocks: answers what was rendered (zero where the
    // module reported silence) and how many blocks it rendered.
    Signal runSilent(int frames, int blockFrames, int* renderedBlocks = nullptr)
    {
        Signal out(frames);
        int rendered = 0;
        for (int at = 0; at < frames; at += blockFrames) {
            const int n = std::min(blockFrames, frames - at);
            const unsigned flags = block(out.left.data() + at, out.right.data() + at, n, true);
            if (flags & 2u) {
                std::fill(out.left.begin() + at, out.left.begin() + at + n, 0.0f);
                std::fill(out.right.begin() + at, out.right.begin() + at + n, 0.0f);
            } else {
                ++rendered;
            }
        }
        if (renderedBlocks)
            *renderedBlocks = rendered;
        return out;
    }

    // Zeros with the input present long enough for the fade-in of the
    // memory's input after prepare to finish.
    void settle(int frames = 88200) { run(Signal(frames), 512); }
};

// An impulse of `level` at frame 0 on the chosen channels.
inline Signal impulse(int frames, bool left = true, bool right = true, float level = 1.0f)
{
    Signal s(frames);
    if (left)
        s.left[0] = level;
    if (right)
        s.right[0] = level;
    return s;
}

// Frames of the local peaks above `threshold`, one per separated echo (a
// gap of at least `gap` frames between them).
inline std::vector<int> echoes(const std::vector<float>& x, float threshold, int from = 1, int gap = 100)
{
    std::vector<int> found;
    for (int i = from; i < int(x.size()); ++i) {
        if (std::fabs(x[size_t(i)]) <= threshold)
            continue;
        if (!found.empty() && i - found.back() < gap) {
            if (std::fabs(x[size_t(i)]) > std::fabs(x[size_t(found.back())]))
                found.back() = i;
            continue;
        }
        found.push_back(i);
    }
    return found;
}

inline float largestStep(const std::vector<float>& x, int from, int to)
{
    float step = 0.0f;
    for (int i = std::max(from, 1); i < to; ++i)
        step = std::max(step, std::fabs(x[size_t(i)] - x[size_t(i - 1)]));
    return step;
}

} // namespace fxtime
