#pragma once
// The second sampled drum module under the drum tests' stand-in patch,
// rendered block by block (one block size or a cycle of sizes) with events
// at their samples, as a host that splits its blocks at events drives it.
// Records the main output and output bus `recordedBus`.
#include "DrumModuleRig.h"
#include "engine/drum/NOXDrumModule.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace drum_test {

struct NoxRig
{
    using M = Nox::T8::NOXDrumModule;

    explicit NoxRig(float rate = 44100.0f, int maxBlock = 512)
        : patch(rate, maxBlock)
        , maxBlock(maxBlock)
        , host(FakePatch::kHostChannels, std::vector<float>(size_t(maxBlock)))
    {
        module = std::make_unique<M>(&patch, &patch.stream);
        module->prepare(&patch.stream);
        for (auto& channel : host)
            pointers.push_back(channel.data());
    }

    void set(int index, float value) { module->setParameter(index, value); }
    void setPad(int pad, int k, float value) { set(M::padParameterIndex(pad, k), value); }
    void setLayer(int pad, int layer, int m, float value) { set(M::layerParameterIndex(pad, layer, m), value); }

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
            unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
            int position = 0;
            while (position < n) {
                while (next < events.size() && events[next].at <= start + position)
                    module->handleEvent(events[next++].bytes.data(), 0, true);
                int until = n;
                if (next < events.size())
                    until = std::min(n, events[next].at - start);
                if (until > position) {
                    module->process(nullptr, pointers.data(), until - position, &flags, position);
                    position = until;
                }
            }
            if (flags & noxPlugin::IDSPInterface::kOutputsUninitialised) {
                std::fill(host[0].begin(), host[0].begin() + n, 0.0f);
                std::fill(host[1].begin(), host[1].begin() + n, 0.0f);
            }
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

    FakePatch patch;
    int maxBlock;
    int recordedBus = 1;
    std::vector<std::vector<float>> host;
    std::vector<float*> pointers;
    std::unique_ptr<M> module;
};

} // namespace drum_test
