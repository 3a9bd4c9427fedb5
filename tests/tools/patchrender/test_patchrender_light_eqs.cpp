// The light equalisers and the enhancer rendered by the tool at 48 kHz after
// an "AudioInput" part, each measured against the same render without the
// module (the input's 20 Hz filter and the patch's output stage act on
// both): levels of sines in dB, settings by --set-text.
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

class PatchRenderLightEqs : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `input` on both channels through the input part and, unless `type` is
    // empty, a module of `type` named "Fx"; answers the left output.
    std::vector<float> render(const std::vector<float>& input, const std::string& type,
                              const std::vector<std::string>& sets = {})
    {
        std::vector<std::string> arguments;
        for (const std::string& set : sets) {
            arguments.push_back("--set-text");
            arguments.push_back(set);
        }
        std::vector<float> left = patchrender_test::renderAfterInput(QDir(dir.path()), kRate, input, type, arguments);
        EXPECT_FALSE(left.empty()) << type;
        return left;
    }

    // Level of the module's render against `reference` over the second
    // half, in dB.
    double levelDb(float hz, const std::string& type, const std::vector<std::string>& sets,
                   const std::string& referenceType = "", const std::vector<std::string>& referenceSets = {})
    {
        const std::vector<float> in = sine(hz);
        const std::vector<float> out = render(in, type, sets);
        const std::vector<float> reference = render(in, referenceType, referenceSets);
        EXPECT_EQ(out.size(), in.size());
        EXPECT_EQ(reference.size(), in.size());
        double a = 0.0, b = 0.0;
        for (size_t i = in.size() / 2; i < out.size() && i < reference.size(); ++i) {
            a += double(reference[i]) * reference[i];
            b += double(out[i]) * out[i];
        }
        return 10.0 * std::log10(b / a);
    }

    static std::vector<float> sine(float hz, int frames = kRate)
    {
        std::vector<float> x(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            x[size_t(i)] = 0.25f * std::sin(2.0f * float(M_PI) * hz * float(i) / float(kRate));
        return x;
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderLightEqs, ThreeBandEQAtItsDefaultsReturnsTheInputBitForBit)
{
    std::vector<float> in = sine(440.0f);
    for (size_t i = 0; i < in.size(); i += 7)
        in[i] += 0.1f * float(int(i % 13) - 6) / 6.0f;
    EXPECT_EQ(render(in, "ThreeBandEQ"), render(in, ""));
}

struct Level
{
    std::vector<std::string> sets;
    float hz;
    double dB;
    double tolerance;
};

TEST_F(PatchRenderLightEqs, ThreeBandEQBandsGiveTheirLevels)
{
    const Level rows[] = {
        {{"Fx.MidGain=15"}, 800.0f, 15.0, 0.5},
        {{"Fx.MidGain=-15"}, 800.0f, -15.0, 0.5},
        {{"Fx.LowGain=15"}, 30.0f, 15.0, 1.0},
        {{"Fx.HighGain=15"}, 18000.0f, 15.0, 1.0},
    };
    for (const Level& r : rows)
        EXPECT_NEAR(levelDb(r.hz, "ThreeBandEQ", r.sets), r.dB, r.tolerance) << r.sets[0] << " at " << r.hz << " Hz";
}

// Against the equaliser with every slider at 0 dB.
TEST_F(PatchRenderLightEqs, GraphicEQBandsGiveTheirLevels)
{
    const Level rows[] = {
        {{"Fx.Band1k=12"}, 1000.0f, 12.0, 1.5},
        {{"Fx.Band1k=-12"}, 1000.0f, -12.0, 1.5},
        {{"Fx.Band1k=12"}, 16000.0f, 0.0, 1.0},
    };
    for (const Level& r : rows)
        EXPECT_NEAR(levelDb(r.hz, "GraphicEQ", r.sets, "GraphicEQ"), r.dB, r.tolerance)
            << r.sets[0] << " at " << r.hz << " Hz";
}

// At the default crossovers (200 Hz, 2 kHz), every band through at 0 dB is
// flat within 1.5 dB (the upper crossover bumps by about 1 dB), and a
// killed band takes a sine inside it down by 40 dB at least.
TEST_F(PatchRenderLightEqs, KillEQIsFlatThroughAndKillsItsBands)
{
    for (float hz : {20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 3000.0f, 5000.0f, 10000.0f, 20000.0f})
        EXPECT_NEAR(levelDb(hz, "KillEQ", {}), 0.0, 1.5) << hz << " Hz";
    const Level kills[] = {
        {{"Fx.Low=Kill"}, 50.0f, 0.0, 0.0},
        {{"Fx.Mid=Kill"}, 632.0f, 0.0, 0.0},
        {{"Fx.High=Kill"}, 8000.0f, 0.0, 0.0},
    };
    for (const Level& k : kills)
        EXPECT_LT(levelDb(k.hz, "KillEQ", k.sets), -40.0) << k.sets[0] << " at " << k.hz << " Hz";
}

TEST_F(PatchRenderLightEqs, EnhancerAtItsDefaultsPassesTheInput)
{
    const std::vector<float> in = sine(3000.0f);
    const std::vector<float> out = render(in, "Enhancer");
    const std::vector<float> without = render(in, "");
    ASSERT_EQ(out.size(), without.size());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], without[i], 1e-6f) << i;
    // Harmonics at their top add sound above the high frequency.
    EXPECT_GT(levelDb(3000.0f, "Enhancer", {"Fx.Harmonics=12", "Fx.HighFreq=1000"}), 0.5);
}

} // namespace
