#pragma once
// One tone effect created by its registered name outside a patch, with eight
// channel buffers, driven block by block with the flags word a patch hands
// it.
#include "support/LooseModule.h"

#include "engine/core/Observer.h"
#include "engine/core/Part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace fxtone {

constexpr int kChannels = 8;

// Channels of samples.
struct Audio
{
    std::vector<float> channel[kChannels];
    explicit Audio(int frames = 0, float value = 0.0f)
    {
        for (auto& c : channel)
            c.assign(size_t(frames), value);
    }
    int frames() const { return int(channel[0].size()); }
};

// Noise of about -6 dBFS on every channel, each with its own seed.
inline Audio noise(int frames, unsigned seed = 1)
{
    Audio a(frames);
    for (int c = 0; c < kChannels; ++c) {
        std::mt19937 random(seed * 31u + unsigned(c));
        std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
        for (float& v : a.channel[c])
            v = sample(random);
    }
    return a;
}

inline Audio sine(int frames, float hz, float rate, float level = 0.5f)
{
    Audio a(frames);
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < frames; ++i)
            a.channel[c][size_t(i)] = level * std::sin(2.0f * float(M_PI) * hz * float(i) / rate);
    return a;
}

class ToneRig : public testsupport::LooseModule
{
public:
    // `prepared`: the module's prepare runs with the stream; `withStream`:
    // the creator gets the stream information at all.
    explicit ToneRig(const char* type, float rate = 48000.0f, int maxBlock = 4096, bool prepared = true,
                     bool withStream = true, vxDSP_Parent* parent = nullptr)
        : LooseModule(type, rate, maxBlock, prepared, withStream, parent)
    {
    }

    void prepare(float rate, int maxBlock)
    {
        info.sampleRate = rate;
        info.maxBlockSize = maxBlock;
        module->prepare(&info);
    }

    // One block in place over `audio` from `at`, with the flags given;
    // answers the flags the module returned.
    unsigned block(Audio& audio, int at, int frames, unsigned flags)
    {
        float* buffers[kChannels];
        for (int c = 0; c < kChannels; ++c)
            buffers[c] = audio.channel[c].data();
        module->process(nullptr, buffers, frames, &flags, at);
        return flags;
    }

    // A block with input, as a patch hands it after a part rendered.
    unsigned loud(Audio& audio, int at, int frames, unsigned extent = 0)
    {
        return block(audio, at, frames, 2u | extent);
    }
    // A block with nothing rendered into it yet.
    unsigned silent(Audio& audio, int at, int frames, unsigned extent = 0)
    {
        return block(audio, at, frames, Nox::T8::kProcessNoInput | 2u | Nox::T8::kProcessNoOutput | extent);
    }

    // The whole signal in place with input, in pieces of the given lengths
    // taken round robin.
    void run(Audio& audio, const std::vector<int>& pieces)
    {
        size_t next = 0;
        for (int at = 0; at < audio.frames();) {
            const int n = std::min(pieces[next++ % pieces.size()], audio.frames() - at);
            loud(audio, at, n);
            at += n;
        }
    }
};

inline double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * double(x[size_t(i)]);
    return std::sqrt(sum / std::max(1, to - from));
}

inline double decibels(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The module of a rig as its own class, for its working values.
template <class Module>
Module& moduleOf(ToneRig& rig)
{
    auto* module = dynamic_cast<Module*>(rig.module);
    EXPECT_NE(module, nullptr);
    return *module;
}

// The parameter changes observers hear: index and value.
class ParameterNotices : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float value, const void*, int) override
    {
        if (kind == 1)
            seen.push_back({id, value});
    }
    std::vector<std::pair<int, float>> seen;
};

} // namespace fxtone
