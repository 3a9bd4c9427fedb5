// The drum synthesizer's noise, sample and ring-modulator layers, each
// played alone: grain envelopes, filters, gain limit, sources and their
// ends, colour stages, level envelopes, partials; extreme settings at
// several rates; block-size independence.
#include "DrumSynthRig.h"

#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Voices.h"
#include "engine/drum/DrumSynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

using namespace Nox::T8;
namespace fs = std::filesystem;

namespace {

using drum_synth_test::magnitudeAt;
using drum_synth_test::peak;
using drum_synth_test::Stereo;

double energy(const std::vector<float>& x, size_t from = 0, size_t to = size_t(-1))
{
    double e = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        e += double(x[i]) * double(x[i]);
    return e;
}

// A 16-bit PCM WAV file at 44.1 kHz.
void writeWav(const fs::path& path, int channels, const std::vector<std::int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = std::uint32_t(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(std::uint16_t(channels));
    u32(44100);
    u32(44100u * 2u * std::uint32_t(channels));
    u16(std::uint16_t(2 * channels));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
}

class DrumSynthLayers : public drum_synth_test::DrumSynthFixture
{
protected:
    // Only `layer` on.
    void alone(int layer)
    {
        for (int l = 0; l < DrumSynth::kLayers; ++l)
            synth->setParameter(DrumSynth::kOnSwitch[l], l == layer ? 1.0f : 0.0f);
    }
    // A choice by its position in the list.
    void choose(const std::string& key, int choice)
    {
        const int i = synth->findParameterIndex(key.c_str(), 0);
        ASSERT_GE(i, 0) << key;
        synth->setParameter(i, synth->getParameterInfo(i)->type->fromIndex(choice));
    }
    // One hit of `layer` alone with `settings`, `frames` long.
    Stereo hit(int layer, const std::function<void()>& settings, int frames, int n = 48,
               std::vector<int> blocks = {512})
    {
        make(rate);
        alone(layer);
        settings();
        note(n);
        return render(frames, blocks);
    }
    DrumSynthVoiceState* voice() const { return synth->voices() ? DrumSynth::stateOf(synth->voices()) : nullptr; }
    int modeOf() const { return voice() ? voice()->mode : -1; }
};

// ---------------------------------------------------------------------------
// Noise layers

constexpr int kModes = 6;
constexpr int kSources = 6;

class DrumSynthNoiseLayer : public DrumSynthLayers
{
protected:
    // A slow, steady layer: no release of level before `seconds`.
    void steady()
    {
        set("MGnHold", 1.0f);
        set("MGnDecay", 1.0f);
    }
    // Bursts at 50 Hz exactly, each falling fast.
    void claps(float count)
    {
        choose("MGnGrainMode", 0);
        set("MGnGrainSpeed", std::log(25.0f) / std::log(500.0f)); // 2 * 500^x = 50 Hz
        set("MGnGrainSpeedVari", 0.0f);
        set("MGnGrainSpeedEnvDepth", count);
        set("MGnGrainDecay", 0.0f);
        set("MGnGrainSpeedDecay", 0.3f);
        choose("MGnBandpass", 3);
        set("MGnFilterEnvDepth", 0.5f);
    }
};

// Starts of bursts: where the 1 ms envelope rises through a fifth of its
// peak after it had fallen below a twentieth.
std::vector<size_t> bursts(const std::vector<float>& x, float rate)
{
    const size_t w = size_t(rate / 1000.0f);
    std::vector<double> env;
    for (size_t i = 0; i + w <= x.size(); i += w)
        env.push_back(std::sqrt(energy(x, i, i + w) / double(w)));
    const double top = *std::max_element(env.begin(), env.end());
    std::vector<size_t> starts;
    bool armed = true;
    for (size_t i = 0; i < env.size(); ++i) {
        if (armed && env[i] >= 0.2 * top) {
            starts.push_back(i * w);
            armed = false;
        } else if (env[i] < 0.05 * top) {
            armed = true;
        }
    }
    return starts;
}

TEST_F(DrumSynthNoiseLayer, CountGivesItsBurstsTheLastLongestThenTheClapFilterMoves)
{
    // One burst at depth 0.
    Stereo one = hit(DrumSynth::kNoise1, [&] { steady(); claps(0.0f); }, 8820);
    EXPECT_EQ(bursts(one.left, rate).size(), 1u);
    EXPECT_EQ(voice()->noise[0].count, 1);
    EXPECT_EQ(voice()->noise[0].filterEnvelope, 0) << "a single burst never starts the clap's filter envelope";

    // Ten at 1.0, every 10 ms.
    make(rate);
    alone(DrumSynth::kNoise1);
    steady();
    claps(1.0f);
    note(48);
    Stereo ten;
    std::vector<int> countAt;
    std::vector<float> filterEnvelope;
    for (int i = 0; i < 300; ++i) {
        render(ten, 44, {44});
        countAt.push_back(voice()->noise[0].count);
        filterEnvelope.push_back(voice()->noise[0].filter[0].envelope);
    }
    const std::vector<size_t> starts = bursts(ten.left, rate);
    ASSERT_EQ(starts.size(), 10u);
    for (size_t k = 1; k < starts.size(); ++k)
        EXPECT_NEAR(double(starts[k] - starts[k - 1]), 882.0, 45.0) << k;
    // Each burst falls more slowly than the one before; the last the slowest.
    const DrumNoiseState& state = voice()->noise[0];
    EXPECT_EQ(state.count, 10);
    EXPECT_FLOAT_EQ(state.rate, 0.0f) << "no grain after the tenth";
    EXPECT_NEAR(state.accumulator, 0.09f * 3.0f / 11.0f * 10.0f, 1e-5) << "the last step counts twice";
    // The filter envelope holds until the tenth burst and then falls.
    for (size_t i = 0; i < countAt.size(); ++i) {
        if (countAt[i] < 10) {
            EXPECT_FLOAT_EQ(filterEnvelope[i], 1.0f) << i;
        }
    }
    EXPECT_LT(filterEnvelope.back(), 0.5f);
    // The last burst falls the slowest.
    const auto held = [&](size_t start) {
        return peak(ten.left, start + 300, start + 400) / peak(ten.left, start, start + 100);
    };
    EXPECT_GT(held(starts[9]), 2.0 * held(starts[5]));
    EXPECT_GT(held(starts[5]), held(starts[1]));
}

TEST_F(DrumSynthNoiseLayer, TheGainLimitBringsTheFirstLoudPeakToOneAndStaysLowered)
{
    make(rate);
    alone(DrumSynth::kNoise1);
    steady();
    set("MGnAntiBoost", 0.0f);
    set("MGnGrainSmooth", 0.0f);
    set("MGnLevel", 1.0f); // 0.5
    set("MGnTweakVol", 0.5f); // 1
    set("MGnSpike", 0.5f);
    note(48);
    const DrumNoiseState& k = voice()->noise[0];
    EXPECT_FLOAT_EQ(k.gain, 600.0f);
    // Level 1 during the hold; the output factor is 0.5.
    std::vector<float> gains;
    Stereo out;
    for (int i = 0; i < 4000; ++i) {
        render(out, 1, {1});
        gains.push_back(k.gain);
    }
    EXPECT_LT(gains.back(), 600.0f);
    for (size_t i = 1; i < gains.size(); ++i)
        ASSERT_LE(gains[i], gains[i - 1]) << i;
    const double scale = 0.5 * voice()->velocityGain;
    const double p = std::max(peak(out.left), peak(out.right)) / scale;
    EXPECT_NEAR(p, 1.0, 1e-4);
    const size_t first = size_t(std::find_if(gains.begin(), gains.end(), [](float g) { return g < 600.0f; }) -
                                gains.begin());
    EXPECT_NEAR(std::max(std::fabs(out.left[first]), std::fabs(out.right[first])) / scale, 1.0, 1e-4);
}

TEST_F(DrumSynthNoiseLayer, EnvRandDrawsNewGrainsEachHitAndStaysUncachedEnvRepeats)
{
    const auto grains = [&](int mode) {
        steady();
        choose("MGnGrainMode", mode);
        set("MGnGrainSpeed", 0.4f);
        set("MGnGrainSpeedVari", 1.0f);
        set("MGnGrainDecay", 0.2f);
    };
    Stereo a = hit(DrumSynth::kNoise1, [&] { grains(1); }, 8192);
    EXPECT_EQ(modeOf(), 1) << "Env-Rand plays uncached";
    const std::uint16_t seed = voice()->noise[0].random.value;
    note(48);
    EXPECT_EQ(modeOf(), 1);
    Stereo b = render(8192);
    EXPECT_NE(a.left, b.left);
    EXPECT_NE(seed, voice()->noise[0].random.value);
    EXPECT_FALSE(synth->cacheValid());

    Stereo c = hit(DrumSynth::kNoise1, [&] { grains(2); }, 8192);
    EXPECT_EQ(modeOf(), 0) << "Env records";
    Stereo d = hit(DrumSynth::kNoise1, [&] { grains(2); }, 8192);
    EXPECT_EQ(c.left, d.left);
    EXPECT_EQ(c.right, d.right);
}

TEST_F(DrumSynthNoiseLayer, EnvGrainsAfterASilentGapKeepTheirDecay)
{
    // Grains at 2 Hz that fall silent within 20 ms: the one at 0.5 s
    // sounds like the first.
    const Stereo s = hit(DrumSynth::kNoise1, [&] {
        steady();
        choose("MGnGrainMode", 2);
        set("MGnGrainSpeed", 0.0f);
        set("MGnGrainSpeedVari", 0.0f);
        set("MGnGrainDecay", 0.0f);
    }, int(0.6f * rate));
    const size_t second = size_t(0.5f * rate);
    const double first = energy(s.left, 0, 882);
    EXPECT_GT(first, 0.0);
    EXPECT_LT(energy(s.left, 1500, second - 10), 1e-6 * first) << "silent between the grains";
    EXPECT_GT(energy(s.left, second, second + 882), 0.3 * first);
}

TEST_F(DrumSynthNoiseLayer, SourcesThatDoNotLoopStopAtTheirEndAndTheChoicesPastThemAreSilent)
{
    for (int source = 0; source < kSources; ++source) {
        const Stereo s = hit(DrumSynth::kNoise1, [&] {
            steady();
            choose("MGnSpektrum", source);
            choose("MGnGrainMode", 2);
            set("MGnGrainSpeed", 1.0f);
            set("MGnGrainDecay", 1.0f);
        }, 66150);
        if (source >= 3) {
            EXPECT_EQ(peak(s.left), 0.0) << source;
            EXPECT_EQ(peak(s.right), 0.0) << source;
            EXPECT_EQ(synth->voiceCount(), 0) << "a silent layer holds no voice";
            continue;
        }
        const int frames = source == 1 ? 45061 : 56623;
        const size_t end = size_t(double(frames - 1) / 1.2) + 1;
        const DrumNoiseState& k = voice()->noise[0];
        if (source == 0) {
            EXPECT_FALSE(k.read.stopped) << "the noise bands loop";
            EXPECT_GT(peak(s.left, 60000), 0.01);
            continue;
        }
        EXPECT_TRUE(k.read.stopped) << source;
        // Afterwards only the toggling 1e-8 passes, filtered and scaled.
        EXPECT_GT(peak(s.left, end - 2000, end), 100.0 * peak(s.left, end + 1000)) << source;
        EXPECT_LT(peak(s.left, end + 1000), 1e-6) << source;
        EXPECT_GT(peak(s.left, end + 1000), 0.0) << source;
    }
}

TEST_F(DrumSynthNoiseLayer, TheSixModesSetUpTheirSectionsAsTheTableSays)
{
    struct Section
    {
        int tap;
        char cutoff; // 'L' low, 'H' high, 'C' centre, 'P' clap low-pass
        bool resonance;
        bool envelope;
        float mix;
    };
    struct Row
    {
        int mode;
        int sections;
        Section s[3];
    };
    const float bandMix = 0.6f;
    const Row rows[] = {
        {0, 3, {{0, 'L', false, true, 1.0f}, {5, 'H', true, true, 1.0f}, {5, 'H', true, true, 1.0f}}},
        {1, 3, {{0, 'L', true, true, 1.0f}, {5, 'H', false, true, 1.0f}, {5, 'H', false, true, 1.0f}}},
        {2, 3, {{3, 'L', true, true, 1.0f}, {5, 'H', false, true, 1.0f}, {5, 'H', false, true, 1.0f}}},
        {3, 3, {{2, 'P', false, true, 1.0f}, {4, 'C', true, false, 0.975f}, {5, 'C', false, false, 1.0f}}},
        {4, 2, {{4, 'C', true, true, bandMix}, {4, 'C', true, true, bandMix}, {}}},
        {5, 1, {{4, 'C', true, true, bandMix}, {}, {}}},
    };
    for (const Row& row : rows) {
        make(rate);
        alone(DrumSynth::kNoise1);
        steady();
        choose("MGnBandpass", row.mode);
        set("MGnMidFreq", 0.5f);
        set("MGnBandWidth", bandMix);
        set("MGnFilterReso", 0.5f);
        set("MGnFilterDecay", 0.5f);
        set("MGnFilterEnvDepth", 0.2f);
        note(48);
        const DrumNoiseState& k = voice()->noise[0];
        const float centre = 0.6f;
        const float width = 0.65f * bandMix + 0.15f;
        const float sr = rate;
        for (int i = 0; i < row.sections; ++i) {
            const Section& s = row.s[i];
            const float cutoff = s.cutoff == 'L'   ? std::min(centre + width / 2, 1.0f)
                                 : s.cutoff == 'H' ? centre - width / 2
                                 : s.cutoff == 'P' ? 0.6f * bandMix + 0.3f
                                                   : centre;
            const DrumLadderFilter& f = k.filter[i];
            EXPECT_EQ(f.tap, s.tap) << row.mode << " " << i;
            EXPECT_NEAR(f.logCutoff, 8.0f * cutoff + 3.1514f - std::log(sr), 1e-4) << row.mode << " " << i;
            EXPECT_NEAR(f.resonance, s.resonance ? 1.06f * 0.45f : 0.0f, 1e-6) << row.mode << " " << i;
            EXPECT_NEAR(f.envelopeDepth, s.envelope ? 0.7f : 0.0f, 1e-6) << row.mode << " " << i;
            EXPECT_FLOAT_EQ(f.mix, s.mix) << row.mode << " " << i;
        }
        EXPECT_EQ(k.filterEnvelope, row.mode == 3 ? 0 : 1) << row.mode;

        // Coefficients move with the envelope every 8 samples, not between.
        if (row.mode == 3)
            continue;
        // (Section 1 of modes 0 to 2 sits at the clamp.)
        const DrumLadderFilter& moving = k.filter[row.mode <= 2 ? 1 : 0];
        std::vector<float> g;
        Stereo out;
        for (int i = 0; i < 64; ++i) {
            render(out, 1, {1});
            g.push_back(moving.g);
        }
        for (int i = 0; i < 64; ++i) {
            if (i % 8 != 0) {
                EXPECT_EQ(g[size_t(i)], g[size_t(i - 1)]) << row.mode << " " << i;
            } else if (i > 0) {
                EXPECT_NE(g[size_t(i)], g[size_t(i - 1)]) << row.mode << " " << i;
            }
        }
        if (row.sections == 3) {
            EXPECT_EQ(k.filter[2].g, k.filter[1].g);
            EXPECT_EQ(k.filter[2].k, k.filter[1].k) << "section 3 takes section 2's coefficients";
        }
    }
}

TEST_F(DrumSynthNoiseLayer, ANarrowLayerIsMonoAndDensityMovesTheReadBetweenBands)
{
    for (int mode = 0; mode < kModes; ++mode) {
        const Stereo narrow = hit(DrumSynth::kNoise1, [&] {
            steady();
            choose("MGnBandpass", mode);
            set("MGnWidth", 0.005f);
        }, 4096);
        EXPECT_EQ(narrow.left, narrow.right) << mode;
        EXPECT_GT(peak(narrow.left), 0.01) << mode;
        const Stereo wide = hit(DrumSynth::kNoise1, [&] {
            steady();
            choose("MGnBandpass", mode);
        }, 4096);
        EXPECT_NE(wide.left, wide.right) << mode;
    }

    // Density picks the bands: 0 the lowest (150 Hz), 1 the highest.
    const auto open = [&](float density, float depth) {
        steady();
        choose("MGnBandpass", 5);
        set("MGnBandWidth", 0.0f); // the band-pass mixed out
        set("MGnDensity", density);
        set("MGnDensityEnvDepth", depth);
        set("MGnDensityDecay", 0.3f);
    };
    const Stereo low = hit(DrumSynth::kNoise1, [&] { open(0.0f, 0.0f); }, 8192);
    EXPECT_GT(magnitudeAt(low.left, 0, 8192, 150.0, rate), 10.0 * magnitudeAt(low.left, 0, 8192, 8000.0, rate));
    const Stereo high = hit(DrumSynth::kNoise1, [&] { open(1.0f, 0.0f); }, 8192);
    EXPECT_LT(10.0 * magnitudeAt(high.left, 0, 8192, 150.0, rate), magnitudeAt(high.left, 0, 8192, 12000.0, rate));
    // Its envelope starts the read higher and falls back to the setting.
    make(rate);
    alone(DrumSynth::kNoise1);
    open(0.0f, 1.0f);
    note(48);
    EXPECT_FLOAT_EQ(voice()->noise[0].bandPosition, 0.5f);
    Stereo moving = render(8192);
    const double early = magnitudeAt(moving.left, 0, 1024, 1500.0, rate);
    const double late = magnitudeAt(moving.left, 7168, 8192, 1500.0, rate);
    EXPECT_GT(early, 3.0 * late);
    EXPECT_LT(voice()->noise[0].bandPosition, 0.1f);
}

// ---------------------------------------------------------------------------
// Sample layers

constexpr int kCymbalFrames[7] = {44100, 44100, 44100, 44100, 44100, 22050, 110250};

class DrumSynthSampleLayer : public DrumSynthLayers
{
protected:
    // Level held for half a second, then slow (by its factors: the table's
    // default filter mode is "LIN-DEC").
    void steady()
    {
        set("MSm1Hold", 1.0f);
        set("MSm1Decay", 1.0f);
        set("MSm1HoldDecay", 1.0f);
        choose("MSm1ClipLPMode", 0);
    }
    // Renders until the voice is gone (at most `seconds`); the frame count.
    size_t renderOut(Stereo& out, float seconds)
    {
        for (int i = 0; synth->voiceCount() > 0 && i < int(seconds * rate / 512.0f); ++i)
            render(out, 512);
        return out.left.size();
    }
};

TEST_F(DrumSynthSampleLayer, LoopingSamplesLastAsTheirEnvelopeAndTheOthersStopAtTheirEnd)
{
    // "808-1" loops: still sounding a second after its 44,100 frames.
    Stereo loop = hit(DrumSynth::kSample1, [&] { steady(); }, 2 * 44100);
    ASSERT_NE(voice(), nullptr);
    EXPECT_FALSE(voice()->sample[0].read.stopped);
    EXPECT_GT(peak(loop.left, 80000, 88200), 0.02 * peak(loop.left, 0, 8820));
    renderOut(loop, 12.0f);
    EXPECT_EQ(synth->voiceCount(), 0) << "it ends with its level envelope";

    // "909-CR" at twice its rate (Tune 1) ends after half its frames, at
    // every engine rate: the samples are 44.1 kHz material.
    for (float r : {44100.0f, 48000.0f, 96000.0f}) {
        rate = r;
        Stereo once = hit(DrumSynth::kSample1, [&] {
            steady();
            choose("MSm1Sample", 6);
            set("MSm1Tune", 1.0f);
        }, int(1.6f * r));
        const DrumSampleLayerState& k = voice()->sample[0];
        EXPECT_TRUE(k.read.stopped) << r;
        EXPECT_EQ(k.frameCount, kCymbalFrames[6]);
        const size_t end = size_t(double(kCymbalFrames[6] - 1) / 2.0 * double(r) / 44100.0);
        // The sample fades out towards its end; afterwards only the
        // toggling 1e-8 passes.
        EXPECT_GT(peak(once.left, end - size_t(0.05f * r), end - 2), 100.0 * peak(once.left, end + 2)) << r;
        EXPECT_LT(peak(once.left, end + 2), 1e-6) << r;
    }
}

TEST_F(DrumSynthSampleLayer, ChoicesPastTheSeventhSampleAreSilent)
{
    for (int choice = 7; choice < 16; ++choice) {
        const Stereo s = hit(DrumSynth::kSample1, [&] { choose("MSm1Sample", choice); }, 4096);
        EXPECT_EQ(peak(s.left), 0.0) << choice;
        EXPECT_EQ(peak(s.right), 0.0) << choice;
    }
    for (int choice = 0; choice < 7; ++choice) {
        const Stereo s = hit(DrumSynth::kSample2, [&] { choose("MSm2Sample", choice); }, 4096);
        EXPECT_GT(peak(s.left), 0.01) << choice;
    }
}

TEST_F(DrumSynthSampleLayer, ANarrowLayerPlaysTheLeftChannelOnBothSides)
{
    const Stereo wide = hit(DrumSynth::kSample1, [&] { set("MSm1Width", 1.0f); }, 8192);
    EXPECT_NE(wide.left, wide.right);
    // At width 1 each side is its own channel: the left side is the left
    // channel, which a narrow layer plays on both sides.
    const Stereo narrow = hit(DrumSynth::kSample1, [&] { set("MSm1Width", 0.005f); }, 8192);
    EXPECT_EQ(narrow.left, narrow.right);
    EXPECT_EQ(narrow.left, wide.left);
    // Through the high-pass and the clip stage too.
    for (int colour = 0; colour < 3; ++colour) {
        const Stereo s = hit(DrumSynth::kSample1, [&] {
            set("MSm1Width", 0.0f);
            set("MSm1FilterFreq", 0.5f);
            set("MSm1Release", 0.5f);
            set("MSm1ClipLPFreq", 0.8f);
            choose("MSm1Clip", colour);
        }, 8192);
        EXPECT_EQ(s.left, s.right) << colour;
        EXPECT_GT(peak(s.left), 1e-3) << colour;
    }
}

TEST_F(DrumSynthSampleLayer, TheLevelHoldsThenFallsByDecayAndHoldDecayOrLinearly)
{
    // The hold-decay factor applies after the hold, with the decay factor.
    make(rate);
    alone(DrumSynth::kSample1);
    choose("MSm1ClipLPMode", 1);
    set("MSm1Hold", 0.2f);       // 100 ms
    set("MSm1Decay", 1.0f);      // slow
    set("MSm1HoldDecay", 0.0f);  // fast
    note(48);
    Stereo out = render(int(0.095f * rate));
    EXPECT_FLOAT_EQ(voice()->level[DrumSynth::kSample1], 1.0f);
    render(out, int(0.105f * rate));
    const float fast = std::exp(-std::exp(4.4f) * 0.1f) * std::exp(-0.1f);
    EXPECT_NEAR(voice()->level[DrumSynth::kSample1], fast, 0.1f * fast);

    // A fade-in holds the level until it is complete: 500 ms at FadeIn 1.
    make(rate);
    alone(DrumSynth::kSample1);
    set("MSm1Hold", 0.0f);
    set("MSm1FadeIn", 1.0f);
    note(48);
    render(out, int(0.45f * rate));
    EXPECT_FLOAT_EQ(voice()->level[DrumSynth::kSample1], 1.0f);
    EXPECT_LT(voice()->sample[0].fade.value, 1.0f);

    // "LIN-DEC": the 24 dB tap, and a linear fall of 1/(x + 0.01) seconds.
    make(rate);
    alone(DrumSynth::kSample1);
    set("MSm1Hold", 0.0f);
    set("MSm1Decay", 1.0f);
    set("MSm1HoldDecay", 1.0f);
    choose("MSm1ClipLPMode", 3);
    note(48);
    EXPECT_EQ(voice()->sample[0].colour.tap, 0);
    EXPECT_TRUE(voice()->sample[0].s.linearDecay);
    Stereo lin = render(int(0.5f * rate));
    // Both factors about exp(-t), the step 0.99 a second.
    const float expected = std::exp(-0.5f) - 0.99f * 0.5f * (1.0f + std::exp(-0.5f)) / 2.0f;
    EXPECT_NEAR(voice()->level[DrumSynth::kSample1], expected, 0.02f);
    renderOut(lin, 2.0f);
    EXPECT_EQ(synth->voiceCount(), 0);
    EXPECT_LT(lin.left.size(), size_t(0.8f * rate));
    // The same without it falls only by the factor.
    make(rate);
    alone(DrumSynth::kSample1);
    set("MSm1Hold", 0.0f);
    set("MSm1Decay", 1.0f);
    set("MSm1HoldDecay", 1.0f);
    choose("MSm1ClipLPMode", 0);
    note(48);
    render(int(0.5f * rate));
    EXPECT_NEAR(voice()->level[DrumSynth::kSample1], std::exp(-0.5f) * std::exp(-0.5f), 0.01f);
}

TEST_F(DrumSynthSampleLayer, ColourStagesAndHighPassSections)
{
    const auto mean = [](const std::vector<float>& x) {
        double m = 0.0;
        for (float v : x)
            m += v;
        return m / double(x.size());
    };
    const auto coloured = [&](int colour, float highPass, float offset) {
        return hit(DrumSynth::kSample1, [&] {
            steady();
            choose("MSm1Clip", colour);
            set("MSm1FilterFreq", highPass);
            set("MSm1ClipLPFreq", 0.9f);
            set("MSm1ClipLPReso", 0.0f);
            set("MSm1Release", offset);
        }, 16384);
    };
    // "Normal" passes the sample; "Clip" turns it into positive pulses.
    const Stereo normal = coloured(0, 0.0f, 0.5f);
    EXPECT_LT(std::fabs(mean(normal.left)), 0.05 * peak(normal.left));
    const Stereo clip = coloured(1, 0.0f, 0.5f);
    EXPECT_GT(mean(clip.left), 0.2 * peak(clip.left));
    // The high-pass sections take the pulses' offset away.
    const Stereo clipHigh = coloured(1, 0.3f, 0.5f);
    EXPECT_LT(std::fabs(mean(clipHigh.left)), 0.05 * peak(clipHigh.left));
    EXPECT_EQ(voice()->sample[0].highPassOn, 1);
    EXPECT_EQ(voice()->sample[0].highPass[1].tap, 5);
    EXPECT_NEAR(voice()->sample[0].highPass[1].logCutoff, 8.0f * 0.33f + 3.1514f - std::log(rate), 1e-4);
    EXPECT_LT(magnitudeAt(clipHigh.left, 0, 16384, 100.0, rate), 0.1 * magnitudeAt(clip.left, 0, 16384, 100.0, rate));

    // "Swing": bounded by its curve, its offset removed by the high-passes
    // (at the lowest setting too); at offset 0 the stage gives silence.
    for (float highPass : {0.0f, 0.5f}) {
        const Stereo swing = coloured(2, highPass, 0.5f);
        EXPECT_GT(peak(swing.left), 1e-3) << highPass;
        EXPECT_LT(std::fabs(mean(swing.left)), 0.05 * peak(swing.left)) << highPass;
        for (float v : swing.left)
            ASSERT_TRUE(std::isfinite(v));
    }
    const Stereo silent = coloured(2, 0.0f, 0.0f);
    for (size_t i = 0; i < silent.left.size(); ++i) {
        ASSERT_EQ(silent.left[i], 0.0f) << i;
        ASSERT_EQ(silent.right[i], 0.0f) << i;
    }
    // The first-order pair only without the "12" tap.
    coloured(2, 0.5f, 0.5f);
    EXPECT_EQ(voice()->sample[0].thirdPair, 1);
    hit(DrumSynth::kSample1, [&] {
        choose("MSm1Clip", 2);
        choose("MSm1ClipLPMode", 2);
    }, 64);
    EXPECT_EQ(voice()->sample[0].thirdPair, 0);
}

// Samples 1 and 3 switch to the fast fade only below their own threshold
// of 5e-5, sample 2 below 0.001 like the other layers.
TEST_F(DrumSynthSampleLayer, OnlySampleTwoTakesTheFastFadeBelowAThousandth)
{
    for (int s = 0; s < 3; ++s) {
        const int layer = DrumSynth::kSample1 + s;
        const std::string prefix = "MSm" + std::to_string(s + 1);
        make(rate);
        alone(layer);
        set(prefix + "Hold", 0.0f);
        set(prefix + "Decay", 0.6f);
        set(prefix + "HoldDecay", 1.0f);
        choose(prefix + "ClipLPMode", 0);
        note(48);
        while (voice() && voice()->level[layer] >= 0.001f)
            render(32, {32});
        ASSERT_NE(voice(), nullptr) << s;
        EXPECT_GT(voice()->level[layer], 5e-5f) << s;
        EXPECT_EQ(voice()->fastFade[layer], s == 1 ? 1 : 0) << s;
    }
}

// ---------------------------------------------------------------------------
// Ring modulator

class DrumSynthRing : public DrumSynthLayers
{
protected:
    // Clean partials: no clipping, the filters open, slow decays.
    void clean()
    {
        set("MRmClip", 0.0f);
        set("MRmLP", 1.0f);
        set("MRmHP", 0.0f);
        set("MRmLinDec", 1.0f);
        for (const char* key : {"MRmDec1", "MRmDec2", "MRmDec3"})
            set(key, 0.9f);
    }
    std::vector<float> ring(const std::function<void()>& settings, int frames, int n = 48)
    {
        Stereo s = hit(DrumSynth::kRing, [&] {
            clean();
            settings();
        }, frames, n);
        EXPECT_EQ(s.left, s.right) << "the same to both channels";
        return s.left;
    }
};

TEST_F(DrumSynthRing, FlamDelaysOnlyTheFirstPartial)
{
    const auto only = [&](int partial, float flam) {
        return ring([&] {
            set("MRmLev1", partial == 1 ? 1.0f : 0.0f);
            set("MRmLev2", partial == 2 ? 1.0f : 0.0f);
            set("MRmLev3", partial == 3 ? 1.0f : 0.0f);
            set("MRmFlam", flam);
        }, int(0.1f * rate));
    };
    const size_t flam = size_t(0.05f * rate); // MRmFlam 1: 50 ms
    const std::vector<float> first = only(1, 1.0f);
    EXPECT_LT(peak(first, 0, flam - 1), 1e-5);
    EXPECT_GT(peak(first, flam + 10), 0.05);
    for (int partial : {2, 3}) {
        const std::vector<float> x = only(partial, 1.0f);
        EXPECT_GT(peak(x, 0, flam / 2), 0.05) << partial;
    }
}

TEST_F(DrumSynthRing, FrequenciesFollowTheNoteAndHalveWithFreq05)
{
    // f1 = 100 + 3900 * 0.05 = 295 Hz; f2 and f3 at 2.3 and 3.7 times it.
    const auto partials = [&](float half, int n) {
        return ring([&] {
            set("MRmFreq1", 0.05f);
            set("MRmFreq2", 1.3f / 19.0f);
            set("MRmFreq3", 2.7f / 19.0f);
            set("MRmLev1", 1.0f);
            set("MRmLev2", 1.0f);
            set("MRmLev3", 1.0f);
            set("MRmFreq05", half);
        }, 16384, n);
    };
    const double f[3] = {295.0, 678.5, 1091.5};
    const std::vector<float> base = partials(0.0f, 48);
    const std::vector<float> halved = partials(1.0f, 48);
    const std::vector<float> octave = partials(0.0f, 60);
    for (double fk : f) {
        const double at = magnitudeAt(base, 4096, 16384, fk, rate);
        EXPECT_GT(at, 10.0 * magnitudeAt(base, 4096, 16384, fk * 1.25, rate)) << fk;
        EXPECT_GT(magnitudeAt(halved, 4096, 16384, fk / 2.0, rate), 10.0 * magnitudeAt(halved, 4096, 16384, fk, rate))
            << fk;
        EXPECT_GT(magnitudeAt(octave, 4096, 16384, fk * 2.0, rate), 10.0 * magnitudeAt(octave, 4096, 16384, fk, rate))
            << fk;
    }
}

TEST_F(DrumSynthRing, AttackClipFadeAndLinearEnvelope)
{
    // The attack: partials rise over 1 ms, and the linear envelope waits.
    make(rate);
    alone(DrumSynth::kRing);
    clean();
    set("MRmAtt", 1.0f);
    set("MRmLinDec", 0.0f); // 0.1 ms to nothing once the attack is over
    note(48);
    Stereo out = render(40, {1});
    EXPECT_FALSE(voice()->ring.attackDone);
    EXPECT_FLOAT_EQ(voice()->ringEnvelope, 1.0f);
    render(out, 200, {1});
    EXPECT_EQ(synth->voiceCount(), 0) << "the linear envelope ended the hit after the attack";

    // The linear envelope: about 10 x^3 seconds to silence.
    make(rate);
    alone(DrumSynth::kRing);
    clean();
    set("MRmLinDec", 0.5f); // 1.25 s
    note(48);
    render(int(1.2f * rate));
    EXPECT_GT(synth->voiceCount(), 0);
    EXPECT_NEAR(voice()->ringEnvelope, 0.04f, 0.01f);
    render(int(0.1f * rate));
    EXPECT_EQ(synth->voiceCount(), 0);

    // The clip: a huge gain squares the wave, bounded by the clamp.
    const std::vector<float> clipped = ring([&] { set("MRmClip", 1.0f); }, 8192);
    const std::vector<float> plain = ring([] {}, 8192);
    const double gain = 0.98; // velocity 100 at Volume 0.7
    EXPECT_LT(peak(clipped), 3.0 * 1.2 * gain);
    EXPECT_GT(peak(clipped), 3.0 * peak(plain));

    // The low-pass takes the highs, the high-pass the lows.
    const auto level = [&](const std::vector<float>& x, double f) { return magnitudeAt(x, 0, 8192, f, rate); };
    const auto partial = [&](float lowPass, float highPass) {
        return ring([&] {
            set("MRmLev1", 1.0f);
            set("MRmLev2", 0.0f);
            set("MRmLev3", 0.0f);
            set("MRmFreq1", 0.05f); // 295 Hz
            set("MRmLP", lowPass);
            set("MRmHP", highPass);
        }, 8192);
    };
    const std::vector<float> open = partial(1.0f, 0.0f);
    EXPECT_LT(level(partial(0.1f, 0.0f), 295.0), 0.1 * level(open, 295.0)) << "low-pass near 100 Hz";
    EXPECT_LT(level(partial(1.0f, 0.75f), 295.0), 0.1 * level(open, 295.0)) << "high-pass near 9 kHz";

    // The fade-in: 50 ms at MRmFadeIn 1.
    const std::vector<float> faded = ring([&] { set("MRmFadeIn", 1.0f); }, int(0.1f * rate));
    EXPECT_LT(peak(faded, 0, size_t(0.005f * rate)), 0.2 * peak(plain, 0, size_t(0.005f * rate)));
}

// ---------------------------------------------------------------------------
// Render cache

TEST_F(DrumSynthLayers, OtherNotesReplayUnpitchedLayersAndRecordTheRingAnew)
{
    const auto twoNotes = [&](int layer) {
        make(rate);
        alone(layer);
        choose("MGnGrainMode", 2);
        note(48);
        EXPECT_EQ(modeOf(), 0) << layer;
        for (int i = 0; i < 100 && synth->voiceCount() > 0; ++i)
            render(44100);
        render(64);
        EXPECT_TRUE(synth->cacheValid()) << layer;
        note(60);
        return modeOf();
    };
    EXPECT_EQ(twoNotes(DrumSynth::kNoise1), 3);
    EXPECT_EQ(twoNotes(DrumSynth::kSample1), 3);
    EXPECT_EQ(twoNotes(DrumSynth::kRing), 0);
}

// ---------------------------------------------------------------------------
// Extreme settings

// Every parameter of a layer at 0 and at 1 together, and each one alone at
// 0 and at 1: the output stays finite, never denormal, and the hit returns
// to silence (by itself for the rows of whole blocks; the single rows are
// stopped after half a second). One module per rate plays every row.
TEST_F(DrumSynthLayers, ExtremeSettingsGiveFiniteOutputThatReturnsToSilence)
{
    struct Block
    {
        int layer;
        int first;
        int count;
    };
    const Block blocks[] = {
        {DrumSynth::kNoise1, 79, 30}, {DrumSynth::kNoise2, 144, 30}, {DrumSynth::kSample1, 174, 19},
        {DrumSynth::kSample2, 193, 19}, {DrumSynth::kSample3, 212, 19}, {DrumSynth::kRing, 231, 22},
    };
    struct Row
    {
        const Block* block;
        int parameter; // -1: every parameter of the block
        float value;
    };
    const unsigned char stop[3] = {0xB0, 123, 0};
    const auto play = [&](const Row& row, float r) {
        alone(row.block->layer);
        for (int i = row.block->first + 1; i < row.block->first + row.block->count; ++i) {
            const bool extreme = row.parameter < 0 || row.parameter == i;
            synth->setParameter(i, extreme ? row.value : synth->getParameterInfo(i)->defaultValue);
        }
        note(60);
        Stereo out;
        if (row.parameter >= 0) {
            render(out, int(0.5f * r), {4096});
            synth->handleEvent(stop, 0, true);
        }
        for (int i = 0; synth->voiceCount() > 0 && i < int(12.0f * r / 4096.0f); ++i)
            render(out, 4096, {4096});
        const std::string what = std::to_string(row.block->layer) + " parameter " + std::to_string(row.parameter) +
                                 " at " + std::to_string(row.value) + ", " + std::to_string(int(r)) + " Hz";
        EXPECT_EQ(synth->voiceCount(), 0) << what;
        for (const std::vector<float>* channel : {&out.left, &out.right}) {
            for (size_t i = 0; i < channel->size(); ++i) {
                const float v = (*channel)[i];
                ASSERT_TRUE(std::isfinite(v)) << what << " at " << i;
                ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL) << what << " at " << i;
                ASSERT_LT(std::fabs(v), 100.0f) << what << " at " << i;
            }
        }
        const Stereo after = render(512);
        EXPECT_EQ(peak(after.left) + peak(after.right), 0.0) << what;
    };
    for (float r : {44100.0f, 48000.0f, 96000.0f}) {
        make(r);
        for (const Block& b : blocks) {
            for (float value : {0.0f, 1.0f})
                play({&b, -1, value}, r);
        }
        // Each parameter alone, in the first block of each kind.
        for (const Block* b : {&blocks[0], &blocks[2], &blocks[5]}) {
            for (int i = b->first + 1; i < b->first + b->count; ++i)
                for (float value : {0.0f, 1.0f})
                    play({b, i, value}, r);
        }
    }
}

// ---------------------------------------------------------------------------
// Every sound preset at every rate, from the bottom key to the top: the
// output stays finite, free of subnormals and below +24 dBFS. A corner in Hz
// that passes the Nyquist frequency at a low rate turns its filter unstable.

class DrumSynthPresetsAtEveryRate : public DrumSynthLayers, public ::testing::WithParamInterface<float>
{
protected:
    void select(int instrument, int model)
    {
        rig->patch()->setPartParameter(0, DrumSynth::kInstrument,
                                       synth->getParameterInfo(DrumSynth::kInstrument)->type->fromIndex(instrument));
        synth->idle();
        rig->patch()->setPartParameter(0, DrumSynth::kModel,
                                       synth->getParameterInfo(DrumSynth::kModel)->type->fromIndex(model));
        synth->idle();
    }
};

TEST_P(DrumSynthPresetsAtEveryRate, StayFiniteAndBoundedUpToTheTopKey)
{
    const float r = GetParam();
    make(r);
    const unsigned char stop[3] = {0xB0, 123, 0};
    for (int instrument = 0; instrument < DrumSynth::kInstruments; ++instrument) {
        int models = 0;
        select(instrument, 0);
        synth->getParameterInfo(DrumSynth::kModel)->type->getChoices(&models);
        ASSERT_GT(models, 0);
        for (int model = 0; model < models; ++model) {
            select(instrument, model);
            const std::string what = std::string(synth->getParameterInfo(DrumSynth::kInstrument)->type->getChoices(
                                         nullptr)[instrument]) +
                                     " " + std::to_string(model) + " at " + std::to_string(int(r)) + " Hz";
            for (int key : {24, 72, 108, 127}) {
                note(key, 127);
                const Stereo out = render(int(0.1f * r), {4096});
                for (const std::vector<float>* channel : {&out.left, &out.right}) {
                    for (size_t i = 0; i < channel->size(); ++i) {
                        const float v = (*channel)[i];
                        ASSERT_TRUE(std::isfinite(v)) << what << ", key " << key << " at " << i;
                        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL) << what << ", key " << key << " at " << i;
                        ASSERT_LT(std::fabs(v), 15.848932f) << what << ", key " << key << " at " << i;
                    }
                }
            }
            synth->handleEvent(stop, 0, true);
            render(4096, {4096});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DrumSynthPresetsAtEveryRate,
                         ::testing::Values(16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                                           192000.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return std::to_string(int(info.param)) + "Hz";
                         });

// ---------------------------------------------------------------------------
// Block sizes

TEST_F(DrumSynthLayers, OutputDoesNotDependOnTheBlockSize)
{
    for (float r : {44100.0f, 48000.0f, 96000.0f}) {
        rate = r;
        std::vector<Stereo> live;
        for (const std::vector<int>& blocks : std::vector<std::vector<int>>{{4096}, {1}, {64}, {7, 300, 13, 1, 555}}) {
            make(r);
            // Every layer but the nine-kick, which keeps a hit out of the
            // cache; the noises on "Env", which repeats its grains.
            alone(DrumSynth::kKick);
            for (int layer : {DrumSynth::kTone1, DrumSynth::kNoise1, DrumSynth::kTone2, DrumSynth::kNoise2,
                              DrumSynth::kSample1, DrumSynth::kSample2, DrumSynth::kSample3, DrumSynth::kRing})
                synth->setParameter(DrumSynth::kOnSwitch[layer], 1.0f);
            choose("MGnGrainMode", 2);
            choose("MGn2GrainMode", 0);
            set("MGn2GrainSpeedEnvDepth", 1.0f);
            choose("MGn2Bandpass", 3);
            choose("MGnSpektrum", 1);
            set("MGnDensityEnvDepth", 0.7f);
            choose("MSm1Clip", 1);
            choose("MSm2Clip", 2);
            set("MSm2FilterFreq", 0.3f);
            choose("MSm3Sample", 6);
            set("MSm3FilterFreq", 0.4f);
            set("MRmNoise", 0.5f);
            set("MRmFlam", 0.3f);
            set("MRmAtt", 0.5f);
            note(48);
            Stereo a;
            render(a, int(0.4f * r), blocks);
            live.push_back(a);
        }
        for (size_t k = 1; k < live.size(); ++k) {
            EXPECT_EQ(live[k].left, live[0].left) << r << " " << k;
            EXPECT_EQ(live[k].right, live[0].right) << r << " " << k;
        }
    }
}

// The synthesizer's sound, pinned: each layer alone and all of them, held,
// released and hit again (the second hit replays or records anew), reduced
// to a 64-bit hash of the output's bits. Any change of sound, however small,
// fails here; a deliberate one updates the table, with the reason in the
// commit. A row's hash shows in the failure message.
std::uint64_t hashOf(const Stereo& s)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a over the bytes
    for (const std::vector<float>* channel : {&s.left, &s.right}) {
        for (float v : *channel) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                h ^= (bits >> (8 * b)) & 0xFFu;
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

TEST_F(DrumSynthLayers, EachLayerAndAllTogetherSoundAsPinned)
{
    constexpr int kAll = -1;
    // Second instances of a layer kind play other settings than the first.
    const struct
    {
        int layer;
        std::function<void()> settings;
        std::uint64_t hash;
    } rows[] = {
        {DrumSynth::kKick, {}, 0x017eb85b596c1845ull},
        {DrumSynth::kNineKick, {}, 0x634ba545ca740ea5ull},
        {DrumSynth::kTone1, [this] { set("MKtSpike", 0.6f); }, 0xdca8a7eaad513629ull},
        {DrumSynth::kNoise1, [this] { set("MGnSpike", 0.2f); }, 0x8fdaff015efb1629ull},
        {DrumSynth::kTone2, [this] { set("MKt2HarmDamp", 0.2f); }, 0x0e0d4fb4897fb4acull},
        {DrumSynth::kNoise2, [this] {
             choose("MGn2GrainMode", 0);
             choose("MGn2Bandpass", 3);
             set("MGn2Spike", 0.95f);
         },
         0x7482614c1ddffc75ull},
        {DrumSynth::kSample1, [this] {
             choose("MSm1Clip", 1);
             set("MSm1Spike", 0.7f);
         },
         0xd7628ca84bcecce5ull},
        {DrumSynth::kSample2, [this] { choose("MSm2Clip", 2); set("MSm2FilterFreq", 0.3f); },
         0x86934704e9075f12ull},
        {DrumSynth::kSample3, [this] { choose("MSm3Sample", 6); set("MSm3FilterFreq", 0.4f); },
         0x4f607611bbab62a6ull},
        {DrumSynth::kRing, [this] { set("MRmFlam", 0.3f); set("MRmAtt", 0.5f); }, 0x2833c109a26be3e5ull},
        {kAll,
         [this] {
             for (int l = 0; l < DrumSynth::kLayers; ++l)
                 synth->setParameter(DrumSynth::kOnSwitch[l], l == DrumSynth::kNineKick ? 0.0f : 1.0f);
             choose("MGnGrainMode", 2);
             choose("MGn2GrainMode", 0);
             choose("MSm1Clip", 1);
             choose("MSm2Clip", 2);
             set("MKtSpike", 0.4f);
             set("MGnSpike", 0.3f);
         },
         0x3c41b01e77232e97ull},
    };
    for (const auto& row : rows) {
        make(rate);
        alone(row.layer);
        if (row.settings)
            row.settings();
        set("Oneshot", 0.0f);
        const std::vector<int> blocks = {64, 333, 512, 7};
        Stereo out;
        note(48);
        render(out, 6000, blocks);
        const unsigned char off[3] = {0x80, 48, 0};
        synth->handleEvent(off, 0, true);
        for (int i = 0; synth->voiceCount() > 0 && i < 40; ++i) {
            render(out, 4096, blocks);
            synth->idle();
        }
        note(55, 90);
        render(out, 9000, blocks);
        ASSERT_GT(peak(out.left), 0.0) << row.layer;
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(hashOf(out)));
        EXPECT_EQ(hashOf(out), row.hash) << "layer " << row.layer << ": " << text;
    }
}

// ---------------------------------------------------------------------------
// Sources as loaded

class DrumSynthSources : public DrumSynthLayers
{
protected:
    void TearDown() override
    {
        rig.reset();
        if (!folder.empty())
            fs::remove_all(folder);
    }
    // A copy of the content folder in which `files` (name, channels, frames)
    // are replaced by noise of that shape.
    std::string folderWith(const std::vector<std::tuple<std::string, int, int>>& files)
    {
        folder = (fs::temp_directory_path() / ("drumsynth-sources-" + std::to_string(::getpid()))).string();
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy(fs::path(ZOKA_DRUMSYNTH_CONTENT) / "Noises", fs::path(folder) / "Noises");
        std::uint32_t x = 1;
        for (const auto& [name, channels, frames] : files) {
            std::vector<std::int16_t> samples(size_t(channels) * size_t(frames));
            for (std::int16_t& v : samples) {
                x = x * 1664525u + 1013904223u;
                v = std::int16_t(int(x >> 16) - 32768);
            }
            writeWav(fs::path(folder) / "Noises" / name, channels, samples);
        }
        return folder;
    }
    std::string folder;
};

TEST_F(DrumSynthSources, EverySourceIsReadWithinItsOwnFramesAsLoaded)
{
    // Bands of one source of different lengths, a one-frame cymbal that
    // plays once and a seven-frame one that loops.
    const std::string shortened = folderWith({{"OP05.wav", 2, 3000}, {"NoiseBand03.wav", 2, 1000},
                                              {"RD11.wav", 2, 5}, {"CY00.wav", 2, 7}, {"CY06.wav", 2, 1},
                                              {"NoiseBand100Hz.wav", 1, 3}});
    make(rate, shortened);
    int frames = 0;
    synth->noiseFrames(1 + 12 + 5, &frames, nullptr);
    ASSERT_EQ(frames, 3000);

    // With and without a start offset of 200 ms (8,820 frames, past every
    // shortened source: the ones that do not loop stop at once).
    for (int source = 0; source < 3; ++source) {
        for (float density : {0.0f, 0.3f, 1.0f}) {
            for (float start : {0.0f, 1.0f}) {
                make(rate, shortened);
                alone(DrumSynth::kNoise1);
                set("MGnHold", 1.0f);
                set("MGnDecay", 1.0f);
                set("MGnTune", 1.0f);
                set("MGnStart", start);
                set("MGnDensity", density);
                choose("MGnSpektrum", source);
                note(48);
                Stereo s = render(44100);
                const DrumNoiseState& k = voice()->noise[0];
                EXPECT_EQ(k.length, source == 0 ? 1000 : source == 1 ? 3000 : 5) << source;
                EXPECT_EQ(k.read.stopped != 0, source != 0) << source;
                if (!k.read.stopped) {
                    EXPECT_LT(k.read.position, float(k.length)) << source;
                }
                for (float v : s.left)
                    ASSERT_TRUE(std::isfinite(v));
            }
        }
    }
    for (int choice : {0, 6}) {
        make(rate, shortened);
        alone(DrumSynth::kSample1);
        choose("MSm1Sample", choice);
        set("MSm1Tune", 1.0f);
        note(48);
        render(4096, {1, 7, 64});
        const DrumSampleLayerState& k = voice()->sample[0];
        EXPECT_EQ(k.frameCount, choice == 0 ? 7 : 1);
        EXPECT_EQ(k.read.stopped != 0, choice == 6);
        EXPECT_LT(k.read.position, 7.0f);
    }
    // The kick, nine-kick and ring read the 100 Hz band within its three frames.
    make(rate, shortened);
    alone(DrumSynth::kRing);
    synth->setParameter(DrumSynth::kOnSwitch[DrumSynth::kKick], 1.0f);
    synth->setParameter(DrumSynth::kOnSwitch[DrumSynth::kNineKick], 1.0f);
    set("KRumble", 1.0f);
    set("MRmNoise", 1.0f);
    note(48);
    const Stereo s = render(8192);
    EXPECT_GT(peak(s.left), 0.01);
}

// A new content folder frees every voice and the background recording
// before the old noises go; the audio side plays on through the instance.
TEST_F(DrumSynthSources, ReloadingTheNoisesWhileVoicesPlay)
{
    for (int l = 0; l < DrumSynth::kLayers; ++l)
        synth->setParameter(DrumSynth::kOnSwitch[l], l == DrumSynth::kNineKick ? 0.0f : 1.0f);
    choose("MGnGrainMode", 2);
    choose("MGn2GrainMode", 2);
    const std::string content = ZOKA_DRUMSYNTH_CONTENT;
    std::atomic<bool> playing{true};
    std::thread ui([&] {
        for (int n = 0; n < 30; ++n) {
            synth->setData(DrumSynth::kDataContentFolder, content.c_str(), int(content.size()));
            for (int i = 0; i < 20; ++i)
                synth->idle();
        }
        playing = false;
    });
    double loudest = 0.0;
    bool finite = true;
    for (int n = 0; playing || n < 100; ++n) {
        if (n % 8 == 0) {
            const unsigned char on[3] = {0x90, std::uint8_t(48 + n % 5), 100};
            rig->instance()->receiveEvent(on, 0, true);
        }
        rig->processPatchBlock(256);
        for (int i = 0; i < 256; ++i) {
            const float v = rig->hostOutput(0)[i];
            finite = finite && std::isfinite(v);
            loudest = std::max(loudest, double(std::fabs(v)));
        }
    }
    ui.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(loudest, 0.01);
    EXPECT_TRUE(synth->samplesLoaded());
}

} // namespace
