#pragma once
// A Sampler inside a one-part patch, fed events directly and rendered block
// by block, with the samples it plays made in the test.
#include "engine/content/SynthSamples.h"
#include "engine/instruments/Sampler.h"
#include "support/ModuleRig.h"

#include <cmath>
#include <vector>

namespace instruments_test {

using Nox::T8::Sample;
using Nox::T8::Sampler;
using Nox::T8::T8Synth;
using Nox::T8::T8Voice;

// A sine of `hz` at `rate`, `seconds` long, stored in `format`.
inline Sample* sineSample(float hz, float rate, float seconds, int format = 16, float level = 0.5f)
{
    std::vector<float> v(size_t(rate * seconds));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = level * float(std::sin(2.0 * M_PI * double(hz) * double(i) / double(rate)));
    return synth::makeSample(v, 1, rate, format).release();
}

struct SamplerRig
{
    explicit SamplerRig(float rate = 48000.0f) : rig("Sampler", rate, 512)
    {
        sampler = dynamic_cast<Sampler*>(rig.module());
    }

    void set(int row, float x) { sampler->setParameter(T8Synth::kBase + row, x); }
    bool event(std::initializer_list<unsigned char> bytes)
    {
        unsigned char e[32] = {};
        int i = 0;
        for (unsigned char b : bytes)
            e[i++] = b;
        return sampler->handleEvent(e, 0, true);
    }
    bool noteOn(int note, int velocity = 100) { return event({0x90, (unsigned char)note, (unsigned char)velocity}); }
    bool noteOff(int note, int velocity = 64) { return event({0x80, (unsigned char)note, (unsigned char)velocity}); }
    bool cc(int controller, int value) { return event({0xB0, (unsigned char)controller, (unsigned char)value}); }

    // Renders `frames` in blocks of `block`; left channel appended to `out`.
    void render(int frames, std::vector<float>* out = nullptr, int block = 256)
    {
        while (frames > 0) {
            const int n = std::min(frames, block);
            rig.processBlock(nullptr, 0, n);
            if (out)
                out->insert(out->end(), rig.output(0), rig.output(0) + n);
            frames -= n;
        }
    }
    std::vector<T8Voice*> voices() const
    {
        std::vector<T8Voice*> list;
        for (T8Voice* v = sampler->voices(); v; v = v->nextInUser)
            list.push_back(v);
        return list;
    }
    T8Voice* voiceFor(int note) const
    {
        for (T8Voice* v : voices())
            if (T8Synth::synthVoice(v).note == note)
                return v;
        return nullptr;
    }

    testsupport::ModuleRig rig;
    Sampler* sampler = nullptr;
};

// Frequency from rising zero crossings over the middle of a signal.
inline double measuredPitch(const std::vector<float>& s, double rate)
{
    const size_t from = s.size() / 4, to = s.size() * 3 / 4;
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? double(crossings) * rate / (last - first) : 0.0;
}

} // namespace instruments_test
