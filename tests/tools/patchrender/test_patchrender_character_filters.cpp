// The character filters rendered by the tool at 48 kHz after an
// "AudioInput" part, each measured against the same render without the
// module: the ladder's slopes and the saturation filter's four-pole low- and
// high-pass responses, settings by --set-text.
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

class PatchRenderCharacterFilters : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // `input` on both channels through the input part and, unless `type` is
    // empty, a module of `type` named "Fx"; answers the left output.
    std::vector<float> render(const std::vector<float>& input, const std::string& type,
                              const std::vector<std::string>& sets = {})
    {
        std::vector<float> left = patchrender_test::renderAfterInput(dir.path(), input, type, sets, kRate);
        EXPECT_FALSE(left.empty()) << type;
        return left;
    }

    // Level of the module's render of a sine against the render without it,
    // over the second half, in dB.
    double levelDb(float hz, float amplitude, const std::string& type, const std::vector<std::string>& sets)
    {
        std::vector<float> in(static_cast<size_t>(kRate));
        for (int i = 0; i < kRate; ++i)
            in[size_t(i)] = amplitude * std::sin(2.0f * float(M_PI) * hz * float(i) / float(kRate));
        const std::vector<float> out = render(in, type, sets);
        const std::vector<float> reference = render(in, "");
        EXPECT_EQ(out.size(), in.size());
        EXPECT_EQ(reference.size(), in.size());
        return patchrender_test::secondHalfLevelDb(out, reference);
    }

    QTemporaryDir dir;
};

// Cutoff 500 Hz, no resonance, a -20 dBFS sine: an octave from 2 kHz to
// 4 kHz takes 24 dB off through "LP24" and 12 dB through "LP12".
TEST_F(PatchRenderCharacterFilters, VintageFilterSlopesFollowTheirPoles)
{
    struct Row
    {
        const char* mode;
        double octave;
    };
    const float amplitude = 0.1f;
    for (const Row& r : {Row{"LP24", -24.0}, Row{"LP12", -12.0}}) {
        const std::vector<std::string> sets = {"Fx.Cutoff=500", "Fx.Resonance=0", std::string("Fx.Mode=") + r.mode};
        const double low = levelDb(2000.0f, amplitude, "VintageFilter", sets);
        const double high = levelDb(4000.0f, amplitude, "VintageFilter", sets);
        EXPECT_NEAR(high - low, r.octave, 3.0) << r.mode << ": " << low << " dB at 2 kHz, " << high << " at 4 kHz";
    }
}

// Cutoff 1 kHz: through "LP4" a 10 kHz sine comes out at least 40 dB below a
// 100 Hz sine of the same level, and "HP4" turns that round, in both models.
TEST_F(PatchRenderCharacterFilters, SaturationFilterFourPoleResponsesSeparateByFortyDecibels)
{
    struct Row
    {
        const char* model;
        const char* response;
        float pass;
        float stop;
    };
    const float amplitude = 0.25f;
    for (const Row& r : {Row{"DCF", "LP4", 100.0f, 10000.0f}, Row{"DCF", "HP4", 10000.0f, 100.0f},
                         Row{"VCF", "LP4", 100.0f, 10000.0f}, Row{"VCF", "HP4", 10000.0f, 100.0f}}) {
        const std::vector<std::string> sets = {std::string("Fx.FilterType=") + r.model,
                                               std::string("Fx.FilterAlgorithm=") + r.response,
                                               "Fx.CutoffFrequency=1000"};
        const double pass = levelDb(r.pass, amplitude, "SaturationFilter", sets);
        const double stop = levelDb(r.stop, amplitude, "SaturationFilter", sets);
        EXPECT_LT(stop - pass, -40.0) << r.model << " " << r.response << ": " << pass << " dB passed, " << stop
                                      << " dB stopped";
    }
}

} // namespace
