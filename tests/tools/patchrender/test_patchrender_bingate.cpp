// The spectral gate and the chord display rendered by the tool after an
// "AudioInput" part, against the render of the same input without them:
// the gate's latency and level, its level and band limits, its stereo
// widening above a frequency; the chord display's untouched audio.
#include "PatchRenderSupport.h"

#include "engine/instruments/OverlapFFT.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kLatency = 2048;
constexpr double kPi = 3.14159265358979323846;

class PatchRenderFrequencyBinGate : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `input` on both channels through the input part and, unless `type`
    // is empty, a module of `type` with the tool's further arguments.
    std::vector<std::vector<float>> render(const std::vector<float>& input, const std::string& type,
                                           const std::vector<std::string>& arguments = {})
    {
        const auto rendered =
            patchrender_test::renderChannelsAfterInput(QDir(dir.path()), kRate, {input, input}, type, arguments);
        EXPECT_TRUE(rendered.written);
        EXPECT_EQ(rendered.status, 0);
        EXPECT_EQ(rendered.channels.size(), 2u);
        return rendered.channels;
    }

    static std::vector<float> sine(double hz, float level, int frames = kRate)
    {
        std::vector<float> x(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            x[size_t(i)] = level * float(std::sin(2.0 * kPi * hz * i / kRate));
        return x;
    }

    // Level of `out` against `reference` delayed by the latency, in dB,
    // over the second half.
    static double delayedLevelDb(const std::vector<float>& out, const std::vector<float>& reference)
    {
        double a = 0.0, b = 0.0;
        for (size_t i = out.size() / 2; i < out.size(); ++i) {
            a += double(reference[i - kLatency]) * reference[i - kLatency];
            b += double(out[i]) * out[i];
        }
        return 10.0 * std::log10(b / a);
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderFrequencyBinGate, WithTheDefaultsASineComesOutTheLatencyLaterAt1_125TimesItsLevel)
{
    const float level = float(std::pow(10.0, -30.0 / 20.0));
    const auto x = sine(1000.0, level);
    const auto plain = render(x, "");
    const auto out = render(x, "Spectral");
    ASSERT_EQ(out[0].size(), plain[0].size());
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(delayedLevelDb(out[size_t(c)], plain[size_t(c)]), 20.0 * std::log10(1.125), 0.1);
        // In phase with the delayed input, sample for sample.
        double worst = 0.0;
        for (size_t i = out[0].size() / 2; i < out[0].size(); ++i)
            worst = std::max(worst, std::fabs(out[size_t(c)][i] - 1.125 * plain[size_t(c)][i - kLatency]));
        EXPECT_LT(worst, 0.02 * 1.125 * level);
    }
}

TEST_F(PatchRenderFrequencyBinGate, MaxLevelAtItsMinimumSilencesEveryBin)
{
    const auto out = render(sine(1000.0, 0.5f), "Spectral", {"--set", "Fx.MaxLev=0"});
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
}

TEST_F(PatchRenderFrequencyBinGate, MaxFreqBelowMinFreqStopsTheBandBetween)
{
    const std::vector<std::string> stop = {"--set-text", "Fx.MinFreq=2000", "--set-text", "Fx.MaxFreq=500"};
    struct Row
    {
        double hz;
        double lowDb, highDb;
    };
    // Inside the stopped band at least 60 dB down; outside it at the gate's
    // level, also on the bins next to either edge (2039 Hz lies on the
    // first bin above the stopped band's last, 469 Hz one below its first).
    const double pass = 20.0 * std::log10(1.125);
    for (const Row row : {Row{1000.0, -300.0, -60.0}, Row{1400.0, -300.0, -60.0}, Row{200.0, pass - 0.2, pass + 0.2},
                          Row{2150.0, pass - 0.2, pass + 0.2},
                          Row{2039.0625, pass - 0.2, pass + 0.2}, Row{468.75, pass - 0.2, pass + 0.2}, Row{400.0, pass - 0.2, pass + 0.2}}) {
        SCOPED_TRACE(row.hz);
        const auto x = sine(row.hz, 0.02f);
        const auto plain = render(x, "");
        const auto out = render(x, "Spectral", stop);
        const double db = delayedLevelDb(out[0], plain[0]);
        EXPECT_GE(db, row.lowDb);
        EXPECT_LE(db, row.highDb);
    }
}

// Correlation of the two channels over the bins of [lowHz, highHz],
// frame by frame of 2,048 samples after the latency.
double bandCorrelation(const std::vector<std::vector<float>>& out, double lowHz, double highHz)
{
    const int n = Nox::T8::OverlapFFT::kSize;
    double cross = 0.0, left = 0.0, right = 0.0;
    std::vector<float> a(size_t(2 * n)), b(size_t(2 * n));
    for (size_t start = 2 * kLatency; start + size_t(n) <= out[0].size(); start += size_t(n)) {
        for (int i = 0; i < n; ++i) {
            a[size_t(2 * i)] = out[0][start + size_t(i)];
            b[size_t(2 * i)] = out[1][start + size_t(i)];
            a[size_t(2 * i + 1)] = b[size_t(2 * i + 1)] = 0.0f;
        }
        Nox::T8::complexFft(a.data(), n, false);
        Nox::T8::complexFft(b.data(), n, false);
        for (int k = int(lowHz * n / kRate); k <= int(highHz * n / kRate); ++k) {
            const double ar = a[size_t(2 * k)], ai = a[size_t(2 * k + 1)];
            const double br = b[size_t(2 * k)], bi = b[size_t(2 * k + 1)];
            cross += ar * br + ai * bi;
            left += ar * ar + ai * ai;
            right += br * br + bi * bi;
        }
    }
    return cross / std::sqrt(left * right);
}

TEST_F(PatchRenderFrequencyBinGate, StereoDecorrelatesTheChannelsAboveStereoLowPassOnly)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-0.01f, 0.01f);
    std::vector<float> mono(static_cast<size_t>(2 * kRate));
    for (float& v : mono)
        v = value(random);
    const auto narrow = render(mono, "Spectral");
    EXPECT_GT(bandCorrelation(narrow, 4000.0, 16000.0), 0.999) << "without Stereo the channels agree";
    const auto wide =
        render(mono, "Spectral", {"--set", "Fx.Stereo=1", "--set-text", "Fx.StereoLP=2000"});
    EXPECT_GT(bandCorrelation(wide, 100.0, 1800.0), 0.99);
    EXPECT_LT(bandCorrelation(wide, 2500.0, 16000.0), 0.3);
    // Half the scale turns by half the angles: less apart.
    const auto half = render(mono, "Spectral", {"--set", "Fx.Stereo=0.5", "--set-text", "Fx.StereoLP=2000"});
    const double halfAbove = bandCorrelation(half, 2500.0, 16000.0);
    EXPECT_GT(halfAbove, bandCorrelation(wide, 2500.0, 16000.0) + 0.2);
    EXPECT_LT(halfAbove, 0.9);
}

// Harmonize keeps the bins near the harmonics of the last note the part
// was played. 440 Hz is the second harmonic of A3 (220 Hz) and lies half
// way between the first two of D4 (293.7 Hz): with a tolerance of a quarter
// harmonic it passes while A3 is the note and is gone once D4 is. (The
// tolerance must span the bins a 440 Hz sine falls on: 23.4 Hz apart at
// 48 kHz, near 0.1 harmonic of 220 Hz each.)
TEST_F(PatchRenderFrequencyBinGate, HarmonizeFollowsTheNotesOfTheMidiFile)
{
    const auto x = sine(440.0, 0.03f, 2 * kRate);
    // At 120 beats a minute a second is 960 ticks.
    const std::string keys = patchrender_test::timedMidiFile({{0, {0x90, 57, 100}},
                                                              {480, {0x80, 57, 0}},
                                                              {960, {0x90, 62, 100}},
                                                              {1440, {0x80, 62, 0}}});
    const QString midi = QDir(dir.path()).filePath("keys.mid");
    ASSERT_TRUE(patchrender_test::writeBytes(midi, keys));
    const std::vector<std::string> harmonize = {"--set", "Fx.HarmOn=1", "--set", "Fx.Harm=0.5", "--tempo", "120"};
    std::vector<std::string> played = harmonize;
    played.insert(played.end(), {"--midi", midi.toStdString()});
    const auto plain = render(x, "Spectral");
    const auto out = render(x, "Spectral", played);
    ASSERT_EQ(out[0].size(), plain[0].size());
    // Level of `y` against the plain gate's over [from, to) seconds.
    auto levelDb = [&](const std::vector<float>& y, double from, double to) {
        double a = 0.0, b = 0.0;
        for (size_t i = size_t(from * kRate); i < size_t(to * kRate); ++i) {
            a += double(plain[0][i]) * plain[0][i];
            b += double(y[i]) * y[i];
        }
        return 10.0 * std::log10(b / a);
    };
    // From a frame and the latency after each note.
    EXPECT_NEAR(levelDb(out[0], 0.2, 1.0), 0.0, 1.0) << "A3: 440 Hz is its second harmonic";
    EXPECT_LT(levelDb(out[0], 1.2, 2.0), -20.0) << "D4: 440 Hz lies between its harmonics";
    // Before any note the harmonics are those of A3.
    const auto unplayed = render(x, "Spectral", harmonize);
    EXPECT_NEAR(levelDb(unplayed[0], 0.2, 2.0), 0.0, 1.0);
}

TEST_F(PatchRenderFrequencyBinGate, TheChordDisplayLeavesItsAudioAsItCame)
{
    std::vector<float> x = sine(261.63, 0.15f);
    const auto e = sine(329.63, 0.15f), g = sine(392.0, 0.15f);
    std::mt19937 random(8);
    std::uniform_real_distribution<float> value(-0.05f, 0.05f);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += e[i] + g[i] + value(random);
    const auto plain = render(x, "");
    const auto out = render(x, "ChordDisplay");
    EXPECT_EQ(out, plain);
}

} // namespace
