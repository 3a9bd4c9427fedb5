// "Transient": transparent at 0 %, a negative Attack dividing the upper
// band by the factor a positive one multiplies it with, the limit, the
// one-second tail, and a band split designed the same however often
// prepare ran.
#include "DriveTestRig.h"

#include "engine/fx-time/kernels/Lattice.h"
#include "engine/fx-tone/Transient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

// Bursts of a tone with sharp onsets and decays, on both channels.
Audio bursts(int frames, float level = 0.4f)
{
    Audio a(frames);
    for (int i = 0; i < frames; ++i) {
        const int inBurst = i % 12000;
        const float envelope = level * std::exp(-float(inBurst) / 2000.0f);
        for (int c = 0; c < 2; ++c)
            a.channel[c][size_t(i)] =
                envelope * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / 48000.0f + float(c));
    }
    return a;
}

TEST(Transient, AtZeroPercentTheOutputIsTheInputTimesTheGain)
{
    // At the defaults, bit for bit.
    {
        ToneRig rig("Transient");
        Audio audio = bursts(48000, 0.9f);
        const Audio dry = audio;
        rig.run(audio, {333});
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(audio.channel[c], dry.channel[c]) << "channel " << c;
    }
    struct Case
    {
        float output;
        float limit;
        float gain;
    };
    for (const Case& k : {Case{0.25f, 1.0f, std::exp(-0.25f * 4.60517f)}, Case{0.75f, 0.0f, std::exp(0.25f * 4.60517f)},
                          Case{1.0f, 0.0f, 10.0f}}) {
        auto rig = preparedWith("Transient", {{Transient::kOutput, k.output}, {Transient::kLimit, k.limit}});
        Audio audio = bursts(24000);
        const Audio dry = audio;
        rig->run(audio, {512});
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 24000; ++i)
                ASSERT_NEAR(audio.channel[c][size_t(i)], dry.channel[c][size_t(i)] * k.gain, 1e-5f * k.gain)
                    << "Output " << k.output << ", channel " << c << " at " << i;
    }
}

// The upper band as the module splits it: 0.5 of the detector tap of a
// state in the detector's mode, designed for the default 100 Hz.
std::vector<float> upperBand(const std::vector<float>& x, float rate)
{
    TransientState state;
    state.reset();
    state.setMode(TransientState::kModeDetector);
    state.design(100.0f / rate);
    std::vector<float> v(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        state.step(state.channels[0], x[i]);
        v[i] = 0.5f * *state.channels[0].tapA;
    }
    return v;
}

TEST(Transient, NegativeAttackDividesTheUpperBandByThePositiveFactor)
{
    const float rate = 48000.0f;
    for (float amount : {0.2f, 0.5f}) {
        auto up = preparedWith("Transient", {{Transient::kAttack, 0.5f + amount}, {Transient::kLimit, 0.0f}});
        auto down = preparedWith("Transient", {{Transient::kAttack, 0.5f - amount}, {Transient::kLimit, 0.0f}});
        Audio a = bursts(36000), b = bursts(36000);
        const Audio dry = a;
        up->run(a, {512});
        down->run(b, {512});
        const std::vector<float> v = upperBand(dry.channel[0], rate);
        int shaped = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            if (std::fabs(v[i]) < 1e-3f)
                continue;
            // Positive: x + (N - 1) v; negative: x + (1/N - 1) v.
            const float factor = 1.0f + (a.channel[0][i] - dry.channel[0][i]) / v[i];
            ASSERT_GE(factor, 1.0f - 1e-3f) << i;
            if (factor > 1.01f)
                ++shaped;
            ASSERT_NEAR(b.channel[0][i], dry.channel[0][i] + (1.0f / factor - 1.0f) * v[i], 1e-4f)
                << "Attack -" << amount << " at " << i;
        }
        EXPECT_GT(shaped, 1000) << "the onsets are shaped";
    }
}

TEST(Transient, LimitKeepsEverySampleWithinOne)
{
    struct Case
    {
        float limit;
        bool within;
    };
    // On only above one half.
    for (const Case& c : {Case{1.0f, true}, Case{0.51f, true}, Case{0.5f, false}, Case{0.0f, false}}) {
        auto rig = preparedWith("Transient", {{Transient::kLimit, c.limit},
                                 {Transient::kOutput, 1.0f},
                                 {Transient::kAttack, 1.0f},
                                 {Transient::kSustain, 1.0f}});
        Audio audio = bursts(36000, 0.9f);
        Audio loud = noise(12000, 2);
        for (int i = 0; i < 12000; ++i)
            audio.channel[1][size_t(i)] = 2.0f * loud.channel[1][size_t(i)];
        rig->run(audio, {512});
        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (float v : audio.channel[ch])
                peak = std::max(peak, std::fabs(v));
        if (c.within)
            EXPECT_LE(peak, 1.0f) << "Limit " << c.limit;
        else
            EXPECT_GT(peak, 2.0f) << "Limit " << c.limit;
    }
}

// Sustain lifts decays only: with a slow follower set faster than the fast
// one, a start from rest and every onset after silence rise past the lagging
// fast follower, and the lag must not turn into gain (it gave +40 to +60
// dBFS at the first sample).
TEST(Transient, SustainNeverLiftsAnOnset)
{
    for (float rate : {16000.0f, 48000.0f, 192000.0f})
        for (float sustain : {0.75f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, Sustain " << sustain);
            ToneRig rig("Transient", rate);
            for (auto [index, value] : {std::pair{int(Transient::kLimit), 0.0f}, {int(Transient::kSustain), sustain},
                                        {int(Transient::kSlowEnv), 0.0f}, {int(Transient::kFastEnv), 0.9f}})
                rig.set(index, value);
            rig.prepare(rate, 512);
            // Noise, a gap of silence, noise again.
            const int part = int(rate / 4);
            Audio audio = noise(3 * part, 4);
            for (int c = 0; c < 2; ++c)
                std::fill(audio.channel[c].begin() + part, audio.channel[c].begin() + 2 * part, 0.0f);
            rig.run(audio, {512});
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 3 * part; ++i)
                    ASSERT_LT(std::fabs(audio.channel[c][size_t(i)]), 1.0f) << "channel " << c << " at " << i;
        }
}

TEST(Transient, ProcessesOneSecondOfSilenceBeforeReportingIt)
{
    for (float rate : {44100.0f, 96000.0f}) {
        auto rig = preparedWith("Transient", {{Transient::kAttack, 0.9f}}, rate);
        EXPECT_EQ(dynamic_cast<T8Effect*>(rig->module)->tailFrames(), int(rate));
        const int block = 512;
        Audio audio = bursts(block);
        rig->loud(audio, 0, block);
        int rendered = 0;
        for (; rendered < 1000; ++rendered) {
            Audio quiet(block);
            if (rig->silent(quiet, 0, block) & 2u)
                break;
        }
        EXPECT_EQ(rendered, (int(rate) + block - 1) / block) << rate;
    }
}

// The split is bound to the detector's mode before the corner is designed:
// the first prepare, the tenth and a value set later all give the design a
// state in that mode gets.
TEST(Transient, BandSplitDesignDoesNotDependOnHowOftenPrepareRan)
{
    // Right after construction (its first prepare), at the default corner.
    {
        ToneRig fresh("Transient", 48000.0f, 4096, false);
        const TransientState& s = dynamic_cast<Transient*>(fresh.module)->bandSplit();
        EXPECT_EQ(s.mode, TransientState::kModeDetector);
        EXPECT_EQ(s.f2, s.f1) << "designed in the detector's mode";
    }
    for (float v : {0.1f, 0.5f, 1.0f}) {
        auto rig = preparedWith("Transient", {{Transient::kHPFilterCutoff, v}});
        auto* t = dynamic_cast<Transient*>(rig->module);
        ASSERT_NE(t, nullptr);
        TransientState expected;
        expected.reset();
        expected.setMode(TransientState::kModeDetector);
        expected.design(200.0f * v * (1.0f / 48000.0f));
        auto same = [&](const char* when) {
            const TransientState& s = t->bandSplit();
            EXPECT_EQ(s.mode, TransientState::kModeDetector) << when;
            EXPECT_EQ(s.f1, expected.f1) << when << ", " << v;
            EXPECT_EQ(s.f2, expected.f2) << when << ", " << v;
            EXPECT_EQ(s.f2, s.f1) << when << ", " << v;
            EXPECT_EQ(s.damping, expected.damping) << when << ", " << v;
            EXPECT_EQ(s.smoothing, expected.smoothing) << when << ", " << v;
        };
        same("first prepare");
        for (int n = 0; n < 9; ++n)
            rig->prepare(48000.0f, 4096);
        same("tenth prepare");
        rig->set(Transient::kHPFilterCutoff, 0.3f);
        rig->set(Transient::kHPFilterCutoff, v);
        same("set again");
    }
}

} // namespace
