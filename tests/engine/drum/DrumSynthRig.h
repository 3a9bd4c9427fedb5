#pragma once
// The drum synthesizer in a module rig for the drum tests: made at a rate
// with its content, set by parameter key, played with step events and
// rendered in blocks that may cycle through several sizes.
#include "support/ModuleRig.h"

#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/drum/DrumSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace drum_synth_test {

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

// The largest magnitude over [from, to).
inline double peak(const std::vector<float>& x, size_t from = 0, size_t to = size_t(-1))
{
    double p = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, double(std::fabs(x[i])));
    return p;
}

// Magnitude of the component at f Hz over [from, to) frames (Goertzel, Hann).
inline double magnitudeAt(const std::vector<float>& x, size_t from, size_t to, double f, float rate)
{
    const double w = 2.0 * M_PI * f / double(rate);
    double s1 = 0.0, s2 = 0.0;
    const size_t n = to - from;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        const double s0 = hann * double(x[from + i]) + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2);
}

class DrumSynthFixture : public ::testing::Test
{
protected:
    using DrumSynth = Nox::T8::DrumSynth;

    void SetUp() override { make(44100.0f); }

    // An empty folder leaves the synthesizer without its samples.
    void make(float sampleRate, const std::string& folder = ZOKA_DRUMSYNTH_CONTENT)
    {
        rig = std::make_unique<testsupport::ModuleRig>("DrumSynth", sampleRate, 4096);
        synth = dynamic_cast<DrumSynth*>(rig->module());
        ASSERT_NE(synth, nullptr);
        if (!folder.empty()) {
            synth->setData(DrumSynth::kDataContentFolder, folder.c_str(), int(folder.size()));
            ASSERT_TRUE(synth->samplesLoaded());
        }
        rate = sampleRate;
    }
    void set(const std::string& key, float value)
    {
        const int i = synth->findParameterIndex(key.c_str(), 0);
        ASSERT_GE(i, 0) << key;
        synth->setParameter(i, value);
    }
    bool note(int n, int velocity = 100, float gain = 1.0f)
    {
        unsigned char e[Nox::T8::PartEvent::kSize] = {};
        e[0] = Nox::T8::kEventStep;
        e[1] = std::uint8_t(n);
        e[2] = std::uint8_t(velocity);
        std::memcpy(e + 12, &gain, sizeof gain);
        return synth->handleEvent(e, 0, true);
    }
    // frames rendered in blocks cycling through `blocks`, appended to out.
    void render(Stereo& out, int frames, std::vector<int> blocks = {512})
    {
        size_t at = out.left.size();
        out.left.resize(at + size_t(frames), 0.0f);
        out.right.resize(at + size_t(frames), 0.0f);
        for (size_t k = 0; frames > 0; ++k) {
            const int n = std::min(frames, blocks[k % blocks.size()]);
            float* buffers[2] = {out.left.data() + at, out.right.data() + at};
            unsigned flags = Nox::T8::kProcessNoOutput | 2u;
            synth->process(nullptr, buffers, n, &flags, 0);
            at += size_t(n);
            frames -= n;
        }
    }
    Stereo render(int frames, std::vector<int> blocks = {512})
    {
        Stereo s;
        render(s, frames, blocks);
        return s;
    }

    std::unique_ptr<testsupport::ModuleRig> rig;
    DrumSynth* synth = nullptr;
    float rate = 44100.0f;
};

} // namespace drum_synth_test
