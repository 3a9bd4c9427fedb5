// The vocoders rendered by the tool after an "AudioInput" part from a
// two-channel input file: a 1 kHz sine modulator on the left shapes a
// white-noise carrier on the right in both engines.
#include "GoertzelBands.h"
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

class PatchRenderVocoder : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    static double bandPower(const std::vector<float>& x, size_t from, float lo, float hi)
    {
        return patchrender_test::bandPower(x, from, lo, hi, kRate);
    }

    QTemporaryDir dir;
};

TEST_F(PatchRenderVocoder, ASineModulatorKeepsTheCarriersEnergyAroundItsPitch)
{
    const int frames = kRate;
    std::vector<float> modulator(static_cast<size_t>(frames)), carrier(static_cast<size_t>(frames));
    // The fixed seed gives the same carrier in each run, so the measured ratios do not vary from
    // run to run.
    std::mt19937 random(21);
    std::uniform_real_distribution<float> white(-0.3f, 0.3f);
    for (int i = 0; i < frames; ++i) {
        modulator[size_t(i)] = 0.5f * std::sin(2.0f * float(M_PI) * 1000.0f * float(i) / kRate);
        carrier[size_t(i)] = white(random);
    }
    for (const std::string type : {"Vocoder", "MIDIVocoder"}) {
        for (const char* mode : {"Analog", "Digital"}) {
            // Channel order matters: the modulator goes in on the left and the carrier on the
            // right. All four combinations of type and mode get the same input.
            const auto rendered = patchrender_test::renderChannelsAfterInput(
                QDir(dir.path()), kRate, {modulator, carrier}, type, {}, std::string("<Mode>") + mode + "</Mode>");
            ASSERT_TRUE(rendered.written);
            ASSERT_EQ(rendered.status, 0);
            ASSERT_EQ(rendered.channels.size(), 2u);
            for (const auto& out : rendered.channels) {
                // Skips the first 11025 samples, a quarter of a second, so the start of the render
                // stays out of the measurement.
                const size_t settled = kRate / 4;
                // An octave around 1 kHz, from 1000 / √2 to 1000 x √2; the band below is the same
                // shape two octaves higher, around 4 kHz.
                const double around1k = bandPower(out, settled, 707.0f, 1414.0f);
                const double around4k = bandPower(out, settled, 2828.0f, 5657.0f);
                // Catches silent output by itself, since the ratio below means nothing without
                // energy here. The 20 dB asked for there is a power ratio of 100.
                EXPECT_GT(around1k, 0.0) << type << " " << mode;
                EXPECT_GT(10.0 * std::log10(around1k / around4k), 20.0) << type << " " << mode;
            }
        }
    }
}

} // namespace
