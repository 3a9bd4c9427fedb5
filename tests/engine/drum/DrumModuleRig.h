#pragma once
// A drum module under a stand-in patch: the patch answers 'T8pp' with
// itself and gives the module a voice pool, output buses and part settings.
// The rig renders blocks with events at exact sample positions and records
// the main output, one output bus and the two send buses.
#include "engine/content/Sample.h"
#include "engine/core/StreamManager.h"
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumModulePatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace drum_test {

using Nox::T8::DrumModule;
using Nox::T8::Sample;

class FakePatch : public vxDSP_Parent
{
public:
    static constexpr int kHostChannels = 2 + 2 * 8; // main and eight output buses

    FakePatch(float sampleRate, int maxBlockSize)
    {
        stream.sampleRate = sampleRate;
        stream.maxBlockSize = maxBlockSize;
        voices.manager = &manager;
        buses.configure(maxBlockSize, 2, kHostChannels);
        for (int bus = 1; bus <= 8; ++bus)
            buses.setAuxOutput(2 + 2 * bus - 2, true);
        setPartSettings(true, true);
    }

    void setPartSettings(bool sends, bool outputs)
    {
        settings[8] = sends ? 1.0f : 0.0f;
        settings[9] = outputs ? 1.0f : 0.0f;
    }

    const void* getData(int id, int* length) override
    {
        using namespace Nox::T8::DrumPatchLink;
        const void* answer = nullptr;
        int n = int(sizeof(void*));
        if (id == kPatch)
            answer = this;
        else if (id == kVoiceState)
            answer = &voices;
        else if (id == kOutputBuses)
            answer = &buses;
        else if (id == kPartSettings) {
            answer = settings;
            n = int(sizeof settings);
        }
        if (length)
            *length = answer ? n : 0;
        return answer;
    }

    // What the module hands its parent: data items and parameter reports.
    bool setData(int id, const void* data, int length) override
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        handed.push_back({id, bytes ? std::vector<unsigned char>(bytes, bytes + std::max(length, 0))
                                    : std::vector<unsigned char>()});
        return true;
    }
    void childParameterChanged(noxPlugin::IDSPInterface*, int index, float value) override
    {
        reported.push_back({index, value});
    }

    vxStreamInfo stream;
    std::vector<std::pair<int, std::vector<unsigned char>>> handed;
    std::vector<std::pair<int, float>> reported;
    Nox::T8::T8VoiceManager manager;
    Nox::T8::PatchVoiceState voices;
    Nox::T8::T8StreamManager buses;
    float settings[29] = {};
};

// Values of a test sample, -1 to 1, by frame and channel.
using Wave = std::function<float(int frame, int channel)>;

// The frames of a test sample in one of the three layouts.
inline std::unique_ptr<std::uint8_t[]> encodeFrames(int format, int channels, int frames, const Wave& wave,
                                                    std::uint32_t* size)
{
    const int values = channels * frames;
    const int bytes = values * Sample::bytesPerValue(format);
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[size_t(std::max(bytes, 1))]);
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const float v = std::clamp(wave(f, c), -1.0f, 1.0f);
            const int i = f * channels + c;
            if (format == Sample::kFormat16) {
                const auto s = std::int16_t(std::lround(std::min(v * 32768.0f, 32767.0f)));
                std::memcpy(data.get() + 2 * i, &s, 2);
            } else if (format == Sample::kFormat24) {
                const auto s = std::int32_t(std::lround(std::min(v * 8388608.0f, 8388607.0f)));
                data[size_t(3 * i)] = std::uint8_t(s & 0xFF);
                data[size_t(3 * i + 1)] = std::uint8_t((s >> 8) & 0xFF);
                data[size_t(3 * i + 2)] = std::uint8_t((s >> 16) & 0xFF);
            } else {
                std::memcpy(data.get() + 4 * i, &v, 4);
            }
        }
    }
    *size = std::uint32_t(bytes);
    return data;
}

// A sample in memory (of class S, a Sample) in one of the three layouts.
template <class S = Sample, class... Extra>
S* makeSample(int format, int channels, int frames, const Wave& wave, Extra... extra)
{
    std::uint32_t size = 0;
    auto data = encodeFrames(format, channels, frames, wave, &size);
    auto* s = new S(extra..., std::move(data), size);
    s->format = std::int8_t(format);
    s->channels = channels;
    s->frames = frames;
    s->sampleRate = 44100.0f;
    return s;
}

inline Sample* makeSample(int format, int channels, int frames, const Wave& wave)
{
    return makeSample<Sample>(format, channels, frames, wave, "test");
}

struct Event
{
    int at; // sample position from the start of the run
    std::vector<unsigned char> bytes;
};

inline Event noteOn(int at, int note, int velocity = 127)
{
    return {at, {0x90, std::uint8_t(note), std::uint8_t(velocity)}};
}

struct Recording
{
    std::vector<float> left, right;         // the module's own outputs
    std::vector<float> busLeft, busRight;   // output bus `recordedBus`
    std::vector<float> send1Left, send2Left;
    int send1Use = 0;
    int send2Use = 0;
};

// A drum module of type M under the stand-in patch, with the host's
// channels as its outputs.
template <class M>
class PatchedModule
{
public:
    PatchedModule(float sampleRate = 44100.0f, int maxBlockSize = 512)
        : patch(sampleRate, maxBlockSize)
        , maxBlock(maxBlockSize)
        , host(FakePatch::kHostChannels, std::vector<float>(size_t(maxBlockSize)))
    {
        module = std::make_unique<M>(&patch, &patch.stream);
        module->prepare(&patch.stream);
        for (auto& channel : host)
            pointers.push_back(channel.data());
    }

    void set(int index, float value) { module->setParameter(index, value); }
    void setPad(int pad, int k, float value) { set(M::padParameterIndex(pad, k), value); }
    void setLayer(int pad, int layer, int m, float value) { set(M::layerParameterIndex(pad, layer, m), value); }

    // Processes n samples of a block begun at `start` of the run, each event
    // (in time order) handled at its sample; `next` is the first not yet
    // handled. A silent module's main outputs are cleared.
    void processBlock(int start, int n, const std::vector<Event>& events, size_t& next)
    {
        unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
        int position = 0;
        while (position < n) {
            while (next < events.size() && events[next].at <= start + position) {
                module->handleEvent(events[next].bytes.data(), 0, true);
                ++next;
            }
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
    }

    FakePatch patch;
    int maxBlock;
    int recordedBus = 1;
    std::vector<std::vector<float>> host;
    std::vector<float*> pointers;
    std::unique_ptr<M> module;
};

class Rig : public PatchedModule<DrumModule>
{
public:
    using PatchedModule::PatchedModule;

    // Renders `frames` samples in blocks of `block`, events handled at their
    // positions (events must be in time order).
    Recording run(int frames, const std::vector<Event>& events = {}, int block = 0)
    {
        if (block <= 0)
            block = maxBlock;
        Recording r;
        size_t next = 0;
        for (int start = 0; start < frames; start += block) {
            const int n = std::min(block, frames - start);
            patch.buses.beginBlock(nullptr, pointers.data(), n, 0);
            for (int s = 0; s < 2; ++s)
                for (float* role : {patch.buses.sendBus(s)->roles[0], patch.buses.sendBus(s)->roles[1]})
                    std::fill(role, role + maxBlock, 0.0f);
            processBlock(start, n, events, next);
            const int busLeft = 2 + 2 * recordedBus - 2;
            auto* send1 = patch.buses.sendBus(0);
            auto* send2 = patch.buses.sendBus(1);
            r.send1Use = std::max(r.send1Use, send1->useCount);
            r.send2Use = std::max(r.send2Use, send2->useCount);
            for (int i = 0; i < n; ++i) {
                r.left.push_back(host[0][size_t(i)]);
                r.right.push_back(host[1][size_t(i)]);
                r.busLeft.push_back(host[size_t(busLeft)][size_t(i)]);
                r.busRight.push_back(host[size_t(busLeft + 1)][size_t(i)]);
                r.send1Left.push_back(send1->roles[0][i]);
                r.send2Left.push_back(send2->roles[0][i]);
            }
        }
        return r;
    }
};

inline float peak(const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, v.size()); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

// The largest difference between the main outputs of two recordings, over
// the length of `a` (`b` at least as long).
template <class Out>
float largestDifference(const Out& a, const Out& b)
{
    float difference = 0.0f;
    for (size_t i = 0; i < a.left.size(); ++i) {
        difference = std::max(difference, std::fabs(a.left[i] - b.left[i]));
        difference = std::max(difference, std::fabs(a.right[i] - b.right[i]));
    }
    return difference;
}

inline double rms(const std::vector<float>& v, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, v.size());
    for (size_t i = from; i < to; ++i)
        sum += double(v[i]) * v[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// Index of the first value above the threshold, or -1.
inline int firstAbove(const std::vector<float>& v, float threshold)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > threshold)
            return int(i);
    return -1;
}

} // namespace drum_test
