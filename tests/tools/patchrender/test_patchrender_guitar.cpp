// The guitar tones rendered by the tool at 48 kHz after an "AudioInput"
// part, each measured against the same render without the module: the
// amplifier's two modes and its feedback message, the fuzz-wah's band-pass
// peaks, its message and its tempo-synced sweep.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

struct Stereo
{
    std::vector<float> left, right;
};

class PatchRenderGuitar : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `in` through the input part and, unless `type` is empty, a module of
    // `type` named "Fx"; `options` are passed on as they stand.
    Stereo render(const Stereo& in, const std::string& type, const std::vector<std::string>& options = {})
    {
        const auto rendered = patchrender_test::renderChannelsAfterInput(QDir(dir.path()), kRate, {in.left, in.right},
                                                                          type, options);
        EXPECT_TRUE(rendered.written);
        EXPECT_EQ(rendered.status, 0);
        Stereo result;
        if (rendered.channels.size() != 2)
            return result;
        result.left = rendered.channels[0];
        result.right = rendered.channels[1];
        EXPECT_EQ(result.left.size(), in.left.size());
        return result;
    }

    static Stereo sines(float leftHz, float rightHz, float seconds = 1.0f, float level = 0.25f)
    {
        Stereo s;
        const int frames = int(seconds * float(kRate));
        for (int i = 0; i < frames; ++i) {
            s.left.push_back(level * std::sin(2.0f * float(M_PI) * leftHz * float(i) / float(kRate)));
            s.right.push_back(level * std::sin(2.0f * float(M_PI) * rightHz * float(i) / float(kRate)));
        }
        return s;
    }

    static double rms(const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to && i < x.size(); ++i)
            sum += double(x[i]) * x[i];
        return std::sqrt(sum / double(std::max<size_t>(1, to - from)));
    }

    static void expectFiniteAndBounded(const std::vector<float>& x, float bound)
    {
        for (float v : x)
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < bound) << v;
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderGuitar, AmpSimulatorMonoGivesTwoEqualOutputsStereoTwoCloseOnes)
{
    // Mono: unlike inputs, one chain, equal outputs.
    for (const char* drive : {"0", "5.5", "11"}) {
        SCOPED_TRACE(drive);
        const Stereo in = sines(196.0f, 293.7f);
        const Stereo out = render(in, "AmpSimulator", {"--set-text", std::string("Fx.Drive=") + drive});
        ASSERT_FALSE(out.left.empty());
        EXPECT_EQ(out.left, out.right);
        EXPECT_GT(rms(out.left, kRate / 2, kRate), 1e-3);
        expectFiniteAndBounded(out.left, 4.0f);
    }
    // Stereo: the same input on both sides; the right chain is the lighter
    // form, so the outputs differ a little.
    const Stereo in = sines(196.0f, 196.0f);
    const Stereo dry = render(in, "");
    const Stereo out = render(in, "AmpSimulator", {"--set-text", "Fx.Stereo=Stereo", "--set-text", "Fx.Drive=8"});
    ASSERT_FALSE(out.left.empty());
    expectFiniteAndBounded(out.left, 4.0f);
    expectFiniteAndBounded(out.right, 4.0f);
    EXPECT_NE(out.left, out.right);
    double apart = 0.0;
    for (size_t i = kRate / 2; i < out.left.size(); ++i)
        apart += std::pow(double(out.left[i]) - out.right[i], 2.0);
    apart = std::sqrt(apart / double(out.left.size() - kRate / 2));
    const double level = rms(out.left, kRate / 2, out.left.size());
    EXPECT_LT(apart, 0.5 * level);
    EXPECT_GT(apart, 1e-4 * level);
    // The amplifier changes the sound: not the plain render.
    EXPECT_NE(out.left, dry.left);
}

// 'T8zz' silences the feedback path: Feedback at 100 % then plays as at 0 %.
TEST_F(PatchRenderGuitar, AmpSimulatorT8zzPlaysAsWithoutFeedback)
{
    const Stereo in = sines(110.0f, 110.0f, 0.5f, 0.4f);
    const std::vector<std::string> driven = {"--set-text", "Fx.Drive=9", "--set-text", "Fx.SoftClip=60"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), driven.begin(), driven.end());
        return render(in, "AmpSimulator", more);
    };
    const Stereo open = with({"--set-text", "Fx.Feedback=100"});
    const Stereo closed = with({"--set-text", "Fx.Feedback=0"});
    const Stereo silenced = with({"--set-text", "Fx.Feedback=100", "--data", "Fx.T8zz="});
    ASSERT_FALSE(open.left.empty());
    EXPECT_NE(open.left, closed.left);
    EXPECT_EQ(silenced.left, closed.left);
}

// "Wah" on, "Bandpass", Depth at its middle, both mixes at 100 %: a
// logarithmic sine sweep peaks within a third of an octave of the Min Freq
// (428 Hz) at Pedal 0 and of the Max Freq (2.07 kHz) at Pedal 1.
TEST_F(PatchRenderGuitar, FuzzWahBandPassPeaksAtThePedalsEnds)
{
    const double low = 100.0, high = 8000.0, seconds = 4.0;
    const double span = std::log(high / low);
    Stereo sweep;
    for (int i = 0; i < int(seconds * kRate); ++i) {
        const double t = double(i) / kRate;
        const double phase = 2.0 * M_PI * low * seconds / span * (std::exp(t / seconds * span) - 1.0);
        sweep.left.push_back(float(0.1 * std::sin(phase)));
    }
    sweep.right = sweep.left;
    const Stereo dry = render(sweep, "");
    ASSERT_FALSE(dry.left.empty());
    struct Row
    {
        const char* pedal;
        double peakHz;
    };
    for (const Row& r : {Row{"0", 428.0}, Row{"100", 2070.0}}) {
        SCOPED_TRACE(r.pedal);
        const Stereo out = render(sweep, "FuzzWah",
                                  {"--set-text", "Fx.Wah=On", "--set-text", "Fx.FilterMode=Bandpass", "--set-text",
                                   "Fx.ModDepth=0", "--set-text", "Fx.WahMix=100", "--set-text", "Fx.FuzzMix=100",
                                   "--set-text", std::string("Fx.Pedal=") + r.pedal});
        ASSERT_EQ(out.left.size(), dry.left.size());
        // Gain in windows of 1/48 octave, past the first half second.
        double best = 0.0, bestHz = 0.0;
        const int window = int(seconds * kRate / (48.0 * span / std::log(2.0)));
        for (int at = kRate / 2; at + window <= int(out.left.size()); at += window / 2) {
            const double gain = rms(out.left, size_t(at), size_t(at + window)) /
                                std::max(1e-9, rms(dry.left, size_t(at), size_t(at + window)));
            if (gain > best) {
                best = gain;
                bestHz = low * std::exp((double(at) + 0.5 * window) / kRate / seconds * span);
            }
        }
        EXPECT_NEAR(std::log2(bestHz / r.peakHz), 0.0, 1.0 / 3.0) << "peak at " << bestHz << " Hz";
    }
}

// 'PTCC' switches the modulation to the follower: the render is the one
// with "Env" set; in LFO mode the sweep follows the tempo.
TEST_F(PatchRenderGuitar, FuzzWahPtccAndTheTempoOfItsSweep)
{
    const Stereo in = sines(1000.0f, 1000.0f, 2.0f, 0.2f);
    const std::vector<std::string> moving = {"--set-text", "Fx.ModDepth=100", "--set-text", "Fx.ModRate=4"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), moving.begin(), moving.end());
        return render(in, "FuzzWah", more);
    };
    const Stereo lfo = with({});
    const Stereo env = with({"--set-text", "Fx.ModMode=Env"});
    const Stereo message = with({"--data", "Fx.PTCC="});
    ASSERT_FALSE(lfo.left.empty());
    EXPECT_NE(lfo.left, env.left);
    EXPECT_EQ(message.left, env.left);

    // The level of the 1 kHz sine rises and falls as the band passes it:
    // one cycle per quarter note.
    for (double bpm : {120.0, 150.0}) {
        SCOPED_TRACE(bpm);
        const Stereo out = with({"--tempo", std::to_string(bpm)});
        const int step = kRate / 200;
        std::vector<double> envelope;
        for (size_t at = 0; at + size_t(step) <= out.left.size(); at += size_t(step))
            envelope.push_back(rms(out.left, at, at + size_t(step)));
        double mean = 0.0;
        for (double e : envelope)
            mean += e;
        mean /= double(envelope.size());
        // The lag (in 5 ms steps) of the strongest self-likeness between 0.25 and 0.75 s.
        int bestLag = 0;
        double best = -1e30;
        for (int lag = 50; lag <= 150; ++lag) {
            double sum = 0.0;
            for (size_t i = 40; i + size_t(lag) < envelope.size(); ++i)
                sum += (envelope[i] - mean) * (envelope[i + size_t(lag)] - mean);
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_NEAR(bestLag * 0.005, 60.0 / bpm, 0.02);
    }
}

} // namespace
