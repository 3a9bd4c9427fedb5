/*
 * Checks the per-voice effect slot from outside: its parameter descriptors first, then its sound.
 * Signal tests build a Slot for one kind, push a stereo sine through it in blocks and compare the
 * output with the input sample by sample or by its peak. Peaks are read only from a late frame on,
 * after filters and envelopes have settled. The parameters must have their kind and values before
 * the effect is reset on them; the last test changes the kind afterwards and relies on processing
 * alone to notice.
 */
#include "engine/core/ParameterTypes.h"
#include "engine/drum/DrumEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using Nox::T8::PerVoiceFx;
using Nox::T8::PerVoiceFxParams;

namespace {

constexpr float kRate = 44100.0f;
constexpr float kPi = 3.14159265f;

// One slot with its six values, set up as an owner does.
struct Slot
{
    explicit Slot(int kind, std::vector<float> settings = {})
    {
        // Filled before init receives the array, so no uninitialised value can be read through it.
        std::fill(std::begin(values), std::end(values), 0.5f);
        params.init(1.0f / kRate, 512, values);
        params.setKind(kind);
        // The kind's own defaults first, then the case's values.
        for (int p = 0; p < PerVoiceFxParams::kParameters; ++p) {
            const char* label = "";
            float defaultValue = 0.5f;
            params.getParameterInfo(p, &label, &defaultValue);
            set(p, defaultValue);
        }
        // A negative entry, or one missing from the end, leaves the kind's default: {1.0, 0.5,
        // 0.5} on the equaliser sets three values and "M Freq" stays at 0.5. At most kParameters
        // entries fit, since set() writes the array without a range check.
        for (size_t p = 0; p < settings.size(); ++p)
            if (settings[p] >= 0.0f)
                set(int(p), settings[p]);
        fx.reset(&params);
    }
    // Writes both the array given to init and the parameter object, so the two agree whichever one
    // is read.
    void set(int p, float x)
    {
        values[p] = x;
        params.setParameter(p, x);
    }
    // Runs interleaved stereo frames through the slot in blocks of 256.
    std::vector<float> run(std::vector<float> frames)
    {
        // Counts frames, not floats. With 4000 frames the loop makes 15 blocks of 256 and a last
        // one of 160, so a short final block is covered too.
        const int count = int(frames.size() / 2);
        for (int start = 0; start < count; start += 256)
            fx.process(frames.data() + 2 * start, std::min(256, count - start));
        return frames;
    }

    float values[PerVoiceFxParams::kParameters];
    PerVoiceFxParams params;
    PerVoiceFx fx;
};

std::vector<float> sine(float hz, float amplitude, int frames)
{
    std::vector<float> v(size_t(2 * frames));
    for (int i = 0; i < frames; ++i)
        v[size_t(2 * i)] = v[size_t(2 * i + 1)] = amplitude * std::sin(2.0f * kPi * hz * float(i) / kRate);
    return v;
}

// fromFrame is doubled because the samples are interleaved; both channels count. A NaN never
// raises the peak, as max keeps p when the comparison is false, so finiteness needs its own test.
float peakFrom(const std::vector<float>& v, size_t fromFrame)
{
    float p = 0.0f;
    for (size_t i = 2 * fromFrame; i < v.size(); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

float gainDb(const std::vector<float>& out, float amplitude, size_t fromFrame)
{
    return 20.0f * std::log10(peakFrom(out, fromFrame) / amplitude);
}

} // namespace

TEST(PerVoiceFx, DescriptorsFollowTheKind)
{
    struct Case
    {
        int kind;
        int p;
        const char* label;
        float defaultValue;
        float plainAtOne;
    } cases[] = {
        {PerVoiceFxParams::kNone, 0, "", 0.5f, 1.0f},
        {PerVoiceFxParams::kEq, 0, "Low", 0.5f, 15.0f},
        {PerVoiceFxParams::kEq, 3, "M Freq", 0.5f, 16000.0f},
        {PerVoiceFxParams::kFilter, 2, "Slope", 0.0f, 12.0f},
        {PerVoiceFxParams::kGate, 1, "Range", 1.0f, 100.0f},
        {PerVoiceFxParams::kAutopan, 0, "Rate", 0.5f, 20.0f},
        {PerVoiceFxParams::kCrush, 0, "Rate", 0.75f, 20000.0f},
        {PerVoiceFxParams::kRingMod, 3, "Mix", 1.0f, 100.0f},
        {PerVoiceFxParams::kParaEq, 3, "", 0.5f, 1.0f}, // not used by the kind
        {PerVoiceFxParams::kClip, 5, "", 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " p " << c.p);
        PerVoiceFxParams params;
        params.init(1.0f / kRate, 512, nullptr);
        params.setKind(c.kind);
        // Both outputs start with values no case expects, which shows that the call overwrites
        // them, even for a parameter the kind does not use.
        const char* label = "left over";
        float defaultValue = -1.0f;
        vxParameterType* type = params.getParameterInfo(c.p, &label, &defaultValue);
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(label, c.label);
        EXPECT_FLOAT_EQ(defaultValue, c.defaultValue);
        // The tolerance is relative, a thousandth of the expected value: 16 for 16000, but 0.015
        // for 15.
        EXPECT_NEAR(type->toPlain(1.0f), c.plainAtOne, c.plainAtOne * 1e-3f);
    }
    // An unused parameter keeps a generic slot label.
    PerVoiceFxParams params;
    params.init(1.0f / kRate, 512, nullptr);
    const char* label = "FX2 P5";
    params.getParameterInfo(4, &label, nullptr);
    EXPECT_STREQ(label, "FX2 P5");
}

// An unused parameter keeps a label only when it names a generic slot
// parameter, "FX<digits> P<digits>", somewhere in it.
TEST(PerVoiceFx, UnusedParametersKeepOnlyGenericSlotLabels)
{
    // The match is case-sensitive, wants exactly one space and a digit directly after each prefix,
    // and may begin anywhere: "FXFX3 P4" matches from its second FX, while "FX1 PP1" has no digit
    // after the first P.
    const struct Case
    {
        const char* label;
        bool kept;
    } cases[] = {
        {"FX1 P1", true},       {"FX12 P30", true},   {"Pad 3 FX2 P4", true}, {"FX1 P2 Level", true},
        {"FXFX3 P4", true},     {"FX FX2 P1", true},  {"FX1 P", false},       {"FX P1", false},
        {"FX1P1", false},       {"FX1  P1", false},   {"fx1 p1", false},      {"FX1 p1", false},
        {"FXa P1", false},      {"F X1 P1", false},   {"Level", false},       {"", false},
        {"FX1 PP1", false},     {"xFX9 P0x", true},
    };
    PerVoiceFxParams params;
    params.init(1.0f / kRate, 512, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const char* label = c.label;
        float defaultValue = -1.0f;
        params.getParameterInfo(4, &label, &defaultValue);
        EXPECT_STREQ(label, c.kept ? c.label : "");
        EXPECT_FLOAT_EQ(defaultValue, 0.5f);
    }
    // A null label must come back as an empty string, so callers can print it without a check.
    const char* none = nullptr;
    params.getParameterInfo(5, &none, nullptr);
    EXPECT_STREQ(none, "");
}

TEST(PerVoiceFx, NeutralEqualisersPassTheSignal)
{
    for (int kind : {int(PerVoiceFxParams::kEq), int(PerVoiceFxParams::kParaEq)}) {
        SCOPED_TRACE(kind);
        Slot slot(kind);
        const std::vector<float> in = sine(1234.0f, 0.7f, 4000);
        const std::vector<float> out = slot.run(in);
        float difference = 0.0f;
        // Comparing sample by sample also catches a delay or phase shift, which a peak would miss.
        for (size_t i = 0; i < in.size(); ++i)
            difference = std::max(difference, std::fabs(out[i] - in[i]));
        EXPECT_LT(difference, 1e-5f);
    }
}

TEST(PerVoiceFx, EqualiserBandsBoostAndCut)
{
    struct Case
    {
        std::vector<float> settings;
        float hz;
        float minDb;
        // The bound e^2.07 is a gain of about 7.92, or 18 dB, so 19 leaves one dB to spare.
        float maxDb;
    } cases[] = {
        {{1.0f, 0.5f, 0.5f}, 40.0f, 12.0f, 19.0f},  // low shelf up, at most e^2.07
        {{0.0f, 0.5f, 0.5f}, 40.0f, -40.0f, -8.0f}, // low shelf down
        {{0.5f, 1.0f, 0.5f}, 15000.0f, 8.0f, 19.0f}, // high shelf up
        {{0.5f, 0.5f, 1.0f, 0.5f}, 800.0f, 6.0f, 19.0f}, // mid at its centre
        {{1.0f, 0.5f, 0.5f}, 5000.0f, -1.0f, 1.0f}, // a low boost leaves the highs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        Slot slot(PerVoiceFxParams::kEq, c.settings);
        // Measuring starts after 20000 frames; the 10000 left still hold nine periods of the 40 Hz
        // sine, enough to reach its true peak.
        const float db = gainDb(slot.run(sine(c.hz, 0.01f, 30000)), 0.01f, 20000);
        EXPECT_GT(db, c.minDb);
        EXPECT_LT(db, c.maxDb);
    }
}

TEST(PerVoiceFx, FilterSlopeChoosesLowOrHighPass)
{
    // Inverts 20 * 1000^x: 500 is 20 * 25, so x = ln 25 / ln 1000, about 0.466.
    const float cutoff = std::log(25.0f) / std::log(1000.0f); // 500 Hz
    struct Case
    {
        float slope;
        float hz;
        float minDb;
        float maxDb;
    } cases[] = {
        {0.0f, 60.0f, -1.5f, 1.5f},      // low-pass passes the lows
        {0.0f, 6000.0f, -80.0f, -25.0f}, // and cuts the highs
        {1.0f, 60.0f, -80.0f, -25.0f},   // high-pass the other way round
        {1.0f, 6000.0f, -1.5f, 1.5f},
        {0.5f, 6000.0f, -80.0f, -15.0f}, // band-pass: both sides down
        {0.5f, 60.0f, -80.0f, -15.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slope " << c.slope << " at " << c.hz);
        Slot slot(PerVoiceFxParams::kFilter, {cutoff, 0.3f, c.slope, 0.5f});
        const float db = gainDb(slot.run(sine(c.hz, 0.1f, 30000)), 0.1f, 15000);
        EXPECT_GT(db, c.minDb);
        EXPECT_LT(db, c.maxDb);
    }
}

TEST(PerVoiceFx, DynamicsKeepTheirLimits)
{
    {
        SCOPED_TRACE("limiter ceiling");
        // The second value acts as its square: 0.8 gives a ceiling of 0.64, so the peak must lie
        // between 0.576 and 0.6464. The lower bound rejects a limiter that merely mutes.
        Slot slot(PerVoiceFxParams::kLimiter, {1.0f, 0.8f, 0.0f, 0.25f});
        const std::vector<float> out = slot.run(sine(200.0f, 1.0f, 20000));
        EXPECT_LT(peakFrom(out, 10000), 0.8f * 0.8f * 1.01f);
        EXPECT_GT(peakFrom(out, 10000), 0.8f * 0.8f * 0.9f);
    }
    {
        SCOPED_TRACE("gate closes to its floor");
        // Range at 1.0 must bring the quiet sine down by about 114 dB, a factor of 2e-6.
        Slot slot(PerVoiceFxParams::kGate, {0.5f, 1.0f, 0.01f, 0.0f});
        const std::vector<float> out = slot.run(sine(200.0f, 0.001f, 44100));
        EXPECT_LT(peakFrom(out, 40000), 0.001f * 2e-6f);
    }
    {
        SCOPED_TRACE("gate with negative range ducks loud input");
        // Range at 0.25 must halve the loud sine, from 0.5 to 0.25.
        Slot slot(PerVoiceFxParams::kGate, {0.5f, 0.25f, 0.0f, 0.5f});
        const std::vector<float> out = slot.run(sine(200.0f, 0.5f, 20000));
        EXPECT_NEAR(peakFrom(out, 10000), 0.5f * 0.5f, 0.01f);
    }
}

TEST(PerVoiceFx, EveryKindStaysFiniteAndFallsSilent)
{
    // Running up to kKindCount takes in a newly added kind without editing the test.
    for (int kind = 1; kind < PerVoiceFxParams::kKindCount; ++kind) {
        SCOPED_TRACE(kind);
        for (float extreme : {0.0f, 1.0f}) {
            Slot slot(kind, std::vector<float>(6, extreme));
            std::vector<float> in = sine(220.0f, 0.9f, 44100);
            // Appends 88200 silent frames, two seconds; only the last 8200 are checked for
            // silence, leaving long tails time to decay.
            in.resize(in.size() + 2 * 88200, 0.0f);
            const std::vector<float> out = slot.run(in);
            for (float v : out)
                ASSERT_TRUE(std::isfinite(v));
            EXPECT_LT(peakFrom(out, 44100 + 80000), 1e-3f) << "extreme " << extreme;
        }
    }
}

TEST(PerVoiceFx, SwitchingTheKindResetsAtTheNextBlock)
{
    float values[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    PerVoiceFxParams params;
    params.init(1.0f / kRate, 512, values);
    PerVoiceFx fx;
    params.setKind(PerVoiceFxParams::kTube);
    fx.reset(&params);
    std::vector<float> frames = sine(100.0f, 0.5f, 256);
    fx.process(frames.data(), 256);
    EXPECT_EQ(fx.resetKind(), PerVoiceFxParams::kTube);

    // Para EQ at its defaults passes the block untouched: no Tube state leaks in.
    params.setKind(PerVoiceFxParams::kParaEq);
    // No reset call comes between the change of kind and this block. The comparison starts at its
    // first sample, so the switch gets no settling time.
    const std::vector<float> in = sine(100.0f, 0.5f, 256);
    frames = in;
    fx.process(frames.data(), 256);
    EXPECT_EQ(fx.resetKind(), PerVoiceFxParams::kParaEq);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(frames[i], in[i], 1e-5f);
}
