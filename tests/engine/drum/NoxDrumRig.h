#pragma once
// The second sampled drum module under the drum tests' stand-in patch,
// rendered block by block (one block size or a cycle of sizes) with events
// at their samples, as a host that splits its blocks at events drives it.
// Records the main output and output bus `recordedBus`.
#include "DrumModuleRig.h"
#include "engine/drum/NOXDrumModule.h"

#include <algorithm>
#include <vector>

namespace drum_test {

struct NoxRig : PatchedModule<Nox::T8::NOXDrumModule>
{
    using M = Nox::T8::NOXDrumModule;
    using PatchedModule::PatchedModule;

    // The host's transport, as the shell reports it.
    void setTempo(double bpm)
    {
        patch.stream.setTempo(&bpm);
        module->transportChanged(0, 0.0f);
    }
    void hostStart()
    {
        patch.stream.playing = 1;
        module->transportChanged(4, 0.0f);
    }
    void hostStop()
    {
        patch.stream.playing = 0;
        module->transportChanged(2, 0.0f);
    }

    struct Out
    {
        std::vector<float> left, right, busLeft;
    };
    // Renders `frames` samples in blocks of `block` (the largest when 0).
    Out run(int frames, const std::vector<Event>& events = {}, int block = 0)
    {
        return runSplits(frames, events, {block > 0 ? block : maxBlock});
    }
    // Renders in blocks of the given sizes in turn; events (in time order,
    // counted from the start of this run) split the block they fall in.
    Out runSplits(int frames, const std::vector<Event>& events, const std::vector<int>& sizes)
    {
        Out r;
        size_t next = 0;
        size_t size = 0;
        for (int start = 0; start < frames;) {
            const int n = std::min({sizes[size], frames - start, maxBlock});
            size = (size + 1) % sizes.size();
            patch.buses.beginBlock(nullptr, pointers.data(), n, 0);
            processBlock(start, n, events, next);
            const size_t bus = size_t(2 * recordedBus);
            for (int i = 0; i < n; ++i) {
                r.left.push_back(host[0][size_t(i)]);
                r.right.push_back(host[1][size_t(i)]);
                r.busLeft.push_back(host[bus][size_t(i)]);
            }
            start += n;
        }
        return r;
    }
};

} // namespace drum_test
