// Pitch correction and the pitch meter rendered by the tool after an
// "AudioInput" part: the corrected pitch measured on the last half second
// of a two-second render, and the meter's untouched pass-through.
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

class PatchRenderAutoTune : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    static std::vector<float> sine(double hz, int frames = 2 * kRate)
    {
        std::vector<float> x(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            x[size_t(i)] = float(0.3 * std::sin(2.0 * M_PI * hz * double(i) / double(kRate)));
        return x;
    }

    // Frequency from the rising zero crossings of the last half second.
    static double lastHalfSecondHz(const std::vector<float>& s)
    {
        const size_t from = s.size() - size_t(kRate / 2);
        double first = -1.0, last = -1.0;
        int cycles = 0;
        for (size_t i = from + 1; i < s.size(); ++i) {
            if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
                const double t = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
                if (first < 0.0)
                    first = t;
                else
                    ++cycles;
                last = t;
            }
        }
        return cycles > 0 ? double(cycles) * kRate / (last - first) : 0.0;
    }

    static double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

    QTemporaryDir dir;
};

TEST_F(PatchRenderAutoTune, CorrectsASungToneToTheKeyAndScaleOnBothChannels)
{
    struct Row
    {
        double inputHz;
        std::vector<std::string> sets;
        double expectedHz;
    };
    const Row rows[] = {
        // 30 cents sharp of A4, chromatic: back to A4.
        {440.0 * std::pow(2.0, 30.0 / 1200.0),
         {"Fx.Key=A", "Fx.Scale=Chromatic", "Fx.RetuneTime=1", "Fx.Range=Mid"}, 440.0},
        // A#4 is not in C major: up to B4.
        {440.0 * std::pow(2.0, 1.0 / 12.0), {"Fx.Key=C", "Fx.Scale=Major", "Fx.RetuneTime=1", "Fx.Range=Mid"},
         493.8833},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.inputHz);
        const std::vector<float> in = sine(row.inputHz);
        const patchrender_test::Rendered r = patchrender_test::renderChannelsAfterInput(
            QDir(dir.path()), kRate, {in, in}, "AutoTune", patchrender_test::setTextOptions(row.sets));
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.channels.size(), 2u);
        ASSERT_EQ(r.channels[0].size(), in.size());
        EXPECT_EQ(r.channels[0], r.channels[1]);
        EXPECT_NEAR(cents(lastHalfSecondHz(r.channels[0]), row.expectedHz), 0.0, 5.0);
    }
}

TEST_F(PatchRenderAutoTune, PitchDetectorPassesItsInputThroughUnchanged)
{
    std::vector<float> in = sine(440.0, kRate);
    for (size_t i = 0; i < in.size(); i += 5)
        in[i] += 0.05f * float(int(i % 11) - 5) / 5.0f;
    const std::vector<float> through = patchrender_test::renderAfterInput(QDir(dir.path()), kRate, in, "PitchDetector");
    ASSERT_FALSE(through.empty());
    EXPECT_EQ(through, patchrender_test::renderAfterInput(QDir(dir.path()), kRate, in, ""));
}

} // namespace
