// The dynamics modules rendered by the tool at 48 kHz after an "AudioInput"
// part, against the same render without them (the input's 20 Hz filter
// acts on both): levels, gain curves sample by sample and time constants.
#include "PatchRenderSupport.h"

#include "tools/common/WavFile.h"
#include "tools/patchrender/PatchRender.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

float fromDb(double db)
{
    return float(std::pow(10.0, db / 20.0));
}

double levelDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(x[i]) * x[i];
    return 10.0 * std::log10(sum / double(to - from));
}

double peakDb(const std::vector<float>& x, size_t from, size_t to)
{
    float peak = 0.0f;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return 20.0 * std::log10(peak);
}

// A square of `hz` whose level steps at the given sample counts.
struct Stretch
{
    int frames;
    double db;
};
std::vector<float> square(float hz, const std::vector<Stretch>& stretches)
{
    std::vector<float> x;
    const int half = int(float(kRate) / hz / 2.0f);
    for (const Stretch& s : stretches)
        for (int i = 0; i < s.frames; ++i) {
            const int n = int(x.size());
            x.push_back((n / half) % 2 ? -fromDb(s.db) : fromDb(s.db));
        }
    return x;
}

std::vector<float> sine(float hz, double db, int frames)
{
    std::vector<float> x(size_t(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = fromDb(db) * std::sin(2.0f * float(M_PI) * hz * float(i) / float(kRate));
    return x;
}

class PatchRenderDynamics : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `input` on both channels through the input part and, unless `type` is
    // empty, a module of `type` named "Fx"; answers the left output. Each
    // setting is "--set" or "--set-text" followed by PART.PARAM=VALUE.
    std::vector<float> render(const std::vector<float>& input, const std::string& type,
                              const std::vector<std::string>& settings = {})
    {
        const auto rendered =
            patchrender_test::renderChannelsAfterInput(QDir(dir.path()), kRate, {input, input}, type, settings);
        EXPECT_TRUE(rendered.written);
        EXPECT_EQ(rendered.status, 0);
        if (rendered.channels.size() != 2)
            return {};
        EXPECT_EQ(rendered.channels[0].size(), input.size());
        return rendered.channels[0];
    }

    // The gain sample by sample: the module's render over the one without
    // it, where that one is not near 0.
    static std::vector<double> gainCurve(const std::vector<float>& out, const std::vector<float>& reference)
    {
        std::vector<double> g(reference.size(), std::nan(""));
        for (size_t i = 0; i < reference.size() && i < out.size(); ++i)
            if (std::fabs(reference[i]) > 1e-6f)
                g[i] = double(out[i]) / reference[i];
        return g;
    }

    // Samples from `from` until the gain has covered `share` of its way from
    // `start` to `end`, between samples by straight lines.
    static double timeToCover(const std::vector<double>& g, size_t from, double start, double end, double share)
    {
        const double goal = start + (end - start) * share;
        double previous = start;
        for (size_t i = from; i < g.size(); ++i) {
            if (std::isnan(g[i]))
                continue;
            if ((end - start) * (g[i] - goal) >= 0.0) {
                const double over = (g[i] - goal) / (g[i] - previous);
                return double(i - from) + 1.0 - over;
            }
            previous = g[i];
        }
        return -1.0;
    }

    QTemporaryDir dir;
};

// Ratio 0 makes every curve the identity: the render is the one without
// the compressor, bit for bit, however loud.
TEST_F(PatchRenderDynamics, CompressorAtRatioZeroPassesBitForBit)
{
    std::vector<float> in = sine(440.0f, -3.0, kRate / 2);
    for (size_t i = 0; i < in.size(); i += 5)
        in[i] += 0.3f * float(int(i % 11) - 5) / 5.0f;
    EXPECT_EQ(render(in, "Compressor", {"--set", "Fx.Ratio=0", "--set-text", "Fx.Knee=100"}), render(in, ""));
}

// Peak mode, threshold -20 dB, ratio 1 and knee 0.5 (the hard knee): a
// square at -8 dBFS comes out at -20 dBFS. After a step from -40 dBFS the
// gain covers 63 % of its way in e^-7 s (0.91 ms); after the step back it
// recovers 63 % in e^-1.15 s (0.317 s).
TEST_F(PatchRenderDynamics, CompressorLimitsAndTakesItsTimes)
{
    const int quiet = kRate / 5;
    const int loud = kRate / 2;
    const std::vector<float> in = square(2000.0f, {{quiet, -40.0}, {loud, -8.0}, {3 * kRate / 2, -40.0}});
    const std::vector<std::string> settings = {"--set-text", "Fx.Mode=Peak", "--set-text", "Fx.Threshold=-20",
                                               "--set", "Fx.Ratio=1"};
    const std::vector<float> out = render(in, "Compressor", settings);
    const std::vector<float> reference = render(in, "");
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(levelDb(out, quiet + loud / 2, quiet + loud), -20.0, 0.5);

    const std::vector<double> g = gainCurve(out, reference);
    EXPECT_EQ(g[size_t(quiet) - 10], 1.0) << "under the curve's foot the gain is 1";
    double settled = 0.0;
    for (int i = quiet + loud - 200; i < quiet + loud; ++i)
        settled += g[size_t(i)] / 200.0;
    const double attack = timeToCover(g, size_t(quiet), 1.0, settled, 1.0 - std::exp(-1.0));
    EXPECT_NEAR(attack / kRate, std::exp(-7.0), 0.05 * std::exp(-7.0));
    const double release = timeToCover(g, size_t(quiet + loud), settled, 1.0, 1.0 - std::exp(-1.0));
    EXPECT_NEAR(release / kRate, std::exp(-1.15), 0.1 * std::exp(-1.15));
}

// Knee 0: every level over the threshold takes the slope 1/R - 1. At
// -30 dB and 100:1 a square at -10 dBFS comes out at -29.8 dBFS.
TEST_F(PatchRenderDynamics, Dyn3CompressorHardKneeSlope)
{
    const std::vector<float> in = square(2000.0f, {{kRate, -10.0}});
    const std::vector<float> out =
        render(in, "Dyn3Compressor",
               {"--set", "Fx.Knee=0", "--set-text", "Fx.Threshold=-30", "--set", "Fx.Ratio=1", "--set", "Fx.Output=0"});
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(levelDb(out, kRate / 2, kRate), -29.8, 0.3);
}

// At its defaults (-30 dBFS, Range +100 %, hold 0.1 s, release 10 ms): a
// burst opens the gate at its first sample over the threshold and passes
// bit for bit from there through the hold; then the gain falls with the
// release time constant, and the noise between bursts comes out more than
// 100 dB lower once the gate has closed.
TEST_F(PatchRenderDynamics, GateOpensHoldsAndCloses)
{
    const int before = kRate / 10;
    const int burst = kRate / 5;
    const int after = kRate / 2;
    std::vector<float> in(size_t(before + burst + after));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.008f, 0.008f); // peaks under -40 dBFS
    for (float& v : in)
        v = noise(random);
    const std::vector<float> tone = sine(1000.0f, -10.0, burst);
    for (int i = 0; i < burst; ++i)
        in[size_t(before + i)] += tone[size_t(i)];
    const std::vector<float> out = render(in, "Gate");
    const std::vector<float> reference = render(in, "");
    ASSERT_EQ(out.size(), in.size());

    const float threshold = std::pow(10.0f, -1.5f);
    size_t first = 0;
    while (first < reference.size() && !(std::fabs(reference[first]) > threshold))
        ++first;
    size_t last = reference.size() - 1;
    while (last > 0 && !(std::fabs(reference[last]) > threshold))
        --last;
    ASSERT_GT(first, size_t(before) - 10);
    ASSERT_LT(last, size_t(before + burst) + 10);
    EXPECT_LT(levelDb(out, 1000, first) - levelDb(reference, 1000, first), -100.0) << "closed before the burst";
    const size_t holdEnd = last + 4800;
    for (size_t i = first; i <= holdEnd; ++i)
        ASSERT_EQ(out[i], reference[i]) << "open at " << i;
    const std::vector<double> g = gainCurve(out, reference);
    EXPECT_LT(g[holdEnd + 1], 1.0);
    // e^-1 after 480 samples: check the samples around it.
    for (size_t n : {240u, 480u, 960u}) {
        size_t i = holdEnd + n;
        while (std::isnan(g[i]))
            ++i;
        EXPECT_NEAR(g[i], std::exp(-double(i - holdEnd) / 480.0), 0.01) << n;
    }
    const size_t closed = holdEnd + 20 * 480;
    ASSERT_LT(closed + 4800, out.size());
    EXPECT_LT(levelDb(out, closed, out.size()) - levelDb(reference, closed, out.size()), -100.0);
}

// At -30 dB: a 6 kHz sine at -6 dBFS has its peaks held at -30 dBFS; one at
// 500 Hz passes at its own level.
TEST_F(PatchRenderDynamics, DeEsserHoldsTheHighBandAtTheThreshold)
{
    const std::vector<std::string> settings = {"--set-text", "Fx.Thresh=-30"};
    const std::vector<float> high = render(sine(6000.0f, -6.0, kRate), "DeEsser", settings);
    ASSERT_EQ(high.size(), size_t(kRate));
    EXPECT_NEAR(peakDb(high, kRate / 2, kRate), -30.0, 1.0);

    const std::vector<float> in = sine(500.0f, -6.0, kRate);
    const std::vector<float> low = render(in, "DeEsser", settings);
    const std::vector<float> reference = render(in, "");
    ASSERT_EQ(low.size(), in.size());
    EXPECT_NEAR(levelDb(low, kRate / 2, kRate) - levelDb(reference, kRate / 2, kRate), 0.0, 0.1);
}

} // namespace
