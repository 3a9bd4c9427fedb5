// The MIDI-played harmonizer in a patch: voices at the notes' pitches over a
// live input, the period before one is found, releases, the test tone, the
// stored-only switches and the analysis sizes at any rate.
#include "InstrumentRig.h"
#include "LiveInputRig.h"
#include "tools/patchrender/GoertzelBands.h"
#include "support/ModuleRig.h"

#include "engine/instruments/Harmonizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace Nox::T8;
using instruments_test::measuredPitch;

constexpr float kRate = 44100.0f;
constexpr int kBlock = 256;

std::function<float(int)> sine(double hz, double level = 0.4)
{
    return [=](int i) { return float(level * std::sin(2.0 * M_PI * hz * i / kRate)); };
}

struct HarmonizerRig : instruments_test::LiveInputRig<Harmonizer>
{
    explicit HarmonizerRig(float rate = kRate) : LiveInputRig("Harmonizer", rate, kBlock) {}
};

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(HarmonizerModule, NotesPlayTheInputAtTheirPitchRelativeToMiddleC)
{
    struct Row
    {
        int note;
        double hz;
    };
    for (const Row row : {Row{60, 220.0}, Row{72, 440.0}, Row{67, 220.0 * std::pow(2.0, 7.0 / 12.0)}}) {
        SCOPED_TRACE(row.note);
        HarmonizerRig r;
        ASSERT_NE(r.module, nullptr);
        r.setText(Harmonizer::kFormant, "0");
        r.setText(Harmonizer::kKeyFormant, "100");
        r.render(sine(220.0), 4410);
        r.rig.queueMidi(r.rig.now(), 0x90, static_cast<unsigned char>(row.note), 127);
        r.render(sine(220.0), int(kRate / 2));
        EXPECT_NEAR(r.module->period(), kRate / 220.0f, 2.0f);
        const std::vector<float> out = r.render(sine(220.0), int(kRate));
        EXPECT_NEAR(cents(measuredPitch(out, kRate), row.hz), 0.0, 10.0);
    }
}

TEST(HarmonizerModule, WithoutAFoundPeriodGrainsRepeatAt1800Hz)
{
    HarmonizerRig r;
    ASSERT_NE(r.module, nullptr);
    EXPECT_FLOAT_EQ(r.module->period(), kRate / 1800.0f);
    // A steady level has no period to find.
    r.render([](int) { return 0.3f; }, 8192);
    EXPECT_FLOAT_EQ(r.module->period(), kRate / 1800.0f);
}

TEST(HarmonizerModule, WithoutAFoundPeriodTheGrainsRepeatAt1800HzTimesTheRatio)
{
    // An 80 Hz sine is longer than the detector's longest lag, so no period
    // is found. Each grain switch crossfades between two reads of the sine,
    // so the output carries it shifted to either side of the grain rate.
    const double in = 80.0;
    for (int note : {55, 60, 67}) {
        SCOPED_TRACE(note);
        HarmonizerRig r;
        ASSERT_NE(r.module, nullptr);
        r.rig.queueMidi(0, 0x90, static_cast<unsigned char>(note), 127);
        r.render(sine(in), int(kRate / 2));
        const std::vector<float> out = r.render(sine(in), int(kRate / 2));
        ASSERT_FLOAT_EQ(r.module->period(), kRate / 1800.0f);
        const double grains = 1800.0 * std::pow(2.0, (note - 60) / 12.0);
        auto power = [&](double hz) { return patchrender_test::bandPower(out, 0, float(hz), float(hz), kRate); };
        // Lines where a grain rate a tenth away would put them.
        const double elsewhere = std::max({power(0.9 * grains - in), power(0.9 * grains + in),
                                           power(1.1 * grains - in), power(1.1 * grains + in)});
        EXPECT_GT(power(grains - in), 30.0 * elsewhere);
        EXPECT_GT(power(grains + in), 30.0 * elsewhere);
    }
}

TEST(HarmonizerModule, AllNotesOffControllersLeaveOnlyTheThruSignal)
{
    for (unsigned char controller : {120, 123}) {
        SCOPED_TRACE(int(controller));
        HarmonizerRig r;
        ASSERT_NE(r.module, nullptr);
        r.setText(Harmonizer::kThru, "-6");
        const float thru = std::pow(10.0f, -6.0f / 20.0f);
        r.rig.queueMidi(0, 0x90, 64, 100);
        r.rig.queueMidi(0, 0x90, 67, 100);
        r.render(sine(220.0), 8192);
        ASSERT_NE(r.module->voices(), nullptr);
        r.rig.queueMidi(r.rig.now(), 0xB0, controller, 0);
        r.render(sine(220.0), 4096);
        EXPECT_EQ(r.module->voices(), nullptr);
        const int from = r.done;
        const std::vector<float> out = r.render(sine(220.0), 1024);
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR(out[size_t(i)], sine(220.0)(from + i) * thru, 1e-5f) << i;
    }
}

TEST(HarmonizerModule, TheTestToneReplacesTheInput)
{
    HarmonizerRig r;
    ASSERT_NE(r.module, nullptr);
    r.module->setParameter(Harmonizer::kThru, 1.0f);
    r.module->setParameter(Harmonizer::kTest, 1.0f);
    const std::vector<float> out = r.render(sine(220.0), 4410);
    for (int i = 0; i < 4410; ++i)
        ASSERT_NEAR(out[size_t(i)], 0.25f * std::sin(2.0 * M_PI * 4000.0 * i / kRate), 2e-3f) << i;
}

TEST(HarmonizerModule, ModeAndPolyphonicChangeNothingThatPlays)
{
    std::vector<float> outs[2];
    for (int k = 0; k < 2; ++k) {
        HarmonizerRig r;
        ASSERT_NE(r.module, nullptr);
        r.module->setParameter(Harmonizer::kMode, float(k));
        r.module->setParameter(Harmonizer::kPoly, float(k));
        r.rig.queueMidi(0, 0x90, 64, 100);
        outs[k] = r.render(sine(220.0), 8192);
    }
    EXPECT_EQ(outs[0], outs[1]);
}

TEST(HarmonizerModule, AnalysisSizesHoldAtAnyRate)
{
    struct Row
    {
        float rate;
        int decimation;
    };
    for (const Row row : {Row{6000.0f, 1}, Row{44100.0f, 6}, Row{96000.0f, 13}}) {
        SCOPED_TRACE(row.rate);
        HarmonizerRig r(row.rate);
        ASSERT_NE(r.module, nullptr);
        EXPECT_EQ(r.module->decimation(), row.decimation);
        r.rig.queueMidi(0, 0x90, 60, 100);
        const std::vector<float> out = r.render(sine(150.0), 8192);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(HarmonizerModule, TheDetectorLooksNoFurtherBackThanCMinus86Lags)
{
    // Set up and asked for the same longest lag, so its window and lags
    // stay inside the newest c decimated samples of the 2c ring. A period
    // a few lags inside the limit is found; one a few lags beyond is not.
    for (float rate : {6000.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        HarmonizerRig r(rate);
        ASSERT_NE(r.module, nullptr);
        const int limit = r.module->decimatedLength() - 86;
        EXPECT_EQ(r.module->detectorLagLimit(), limit);
        EXPECT_EQ(r.module->lagLimit(), limit);
        const float decimatedRate = rate / float(r.module->decimation());
        struct Row
        {
            int lags; // the input's period in decimated samples
            bool found;
        };
        for (const Row row : {Row{limit - 4, true}, Row{limit + 4, false}}) {
            SCOPED_TRACE(row.lags);
            HarmonizerRig fresh(rate);
            const double hz = decimatedRate / float(row.lags);
            fresh.render([&](int i) { return float(0.4 * std::sin(2.0 * M_PI * hz * i / rate)); }, int(rate / 2));
            if (row.found)
                EXPECT_NEAR(fresh.module->period(), rate / hz, 0.02 * rate / hz);
            else
                EXPECT_FLOAT_EQ(fresh.module->period(), rate / 1800.0f);
        }
    }
}

} // namespace
