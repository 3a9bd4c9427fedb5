// The two eight-band parametric equalisers: their parameter table, the band
// settings the parameters give, measured responses, the output gain and its
// glide, curves, meters, the twin of the stored settings, and the surround
// equaliser's channels and flags.
#include "ToneEffectRig.h"

#include "support/ModuleRig.h"
#include "support/RealtimeProbe.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/fx-tone/ParametricEQ.h"
#include "engine/fx-tone/SurroundParametricEQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

using Eq = ParametricEQBase;

// The cast result is dereferenced at once, so the rig must hold one of the two equalisers; both
// derive from the common base, which lets one set of tests read the bands of either.
Eq& eqOf(ToneRig& rig)
{
    return *dynamic_cast<Eq*>(rig.module);
}

// Sets a parameter from the text a user would type.
void setText(ToneRig& rig, int index, const char* text)
{
    // The record is looked up at call time because the gain and Q records of the low and high
    // bands change with the band's type. A test that wants "9" read in the bell's range therefore
    // has to set the type first and the gain after it. The present value goes along as the
    // parser's second argument.
    const vxParameterInfo* record = rig.module->getParameterInfo(index);
    rig.set(index, record->type->parseText(text, rig.module->getParameter(index)));
}

// Gives the text of the stored value under the record in force now, so one stored value can read
// differently over time: 0.75 in the low gain reads "+6.0" while the band is a shelf and "+9.0"
// once it is a bell.
std::string valueText(vxDSP* module, int index)
{
    char text[vxParameterType::kTextSize] = {};
    const vxParameterInfo* record = module->getParameterInfo(index);
    record->type->getValueText(text, module->getParameter(index));
    return text;
}

// ---------------------------------------------------------------------------
// The table

TEST(ParametricEQTable, HoldsTheSameTwentyFiveRecordsInBothModules)
{
    struct Record
    {
        const char* key;
        const char* label;
        float defaultValue;
        float plain; // the default's plain value; NAN for choices
        const char* text; // the default's text for choices
    };
    // The position of a row is the parameter's index, and the loop below compares it with the
    // enum-based indices and with info->index. Moving a row or adding one in the middle shifts
    // everything after it.
    const Record records[Eq::kParameterCount] = {
        {"LowCutFreq", "Low Cut Freq", 0.0f, 20.0f, nullptr},
        {"LowCutType", "Low Cut Type", 0.4f, NAN, "12 dB"},
        {"LowCutIn", "Low Cut", 0.0f, NAN, "Out"},
        {"LowFreq", "Low Freq", 0.4114f, 100.0f, nullptr},
        {"LowGain", "Low Gain", 0.5f, 0.0f, nullptr},
        {"LowQ", "Low Q", 0.57f, 1.0f, nullptr},
        {"LowType", "Low Type", 0.0f, NAN, "Shelf"},
        {"LowIn", "Low", 1.0f, NAN, "In"},
        {"LowMidFreq", "Low Mid Freq", 0.3038f, 200.0f, nullptr},
        {"LowMidGain", "Low Mid Gain", 0.5f, 0.0f, nullptr},
        {"LowMidQ", "Low Mid Q", 0.2839f, 1.0f, nullptr},
        {"LowMidIn", "Low Mid", 1.0f, NAN, "In"},
        {"HighMidFreq", "High Mid Freq", 0.575f, 2000.0f, nullptr},
        {"HighMidGain", "High Mid Gain", 0.5f, 0.0f, nullptr},
        {"HighMidQ", "High Mid Q", 0.2839f, 1.0f, nullptr},
        {"HighMidIn", "High Mid", 1.0f, NAN, "In"},
        {"HighFreq", "High Freq", 0.5721f, 6000.0f, nullptr},
        {"HighGain", "High Gain", 0.5f, 0.0f, nullptr},
        {"HighQ", "High Q", 0.57f, 1.0f, nullptr},
        {"HighType", "High Type", 0.0f, NAN, "Shelf"},
        {"HighIn", "High", 1.0f, NAN, "In"},
        {"HighCutFreq", "High Cut Freq", 1.0f, 20000.0f, nullptr},
        {"HighCutType", "High Cut Type", 0.4f, NAN, "12 dB"},
        {"HighCutIn", "High Cut", 0.0f, NAN, "Out"},
        {"Gain", "Output", 0.5f, 0.0f, nullptr},
    };
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        ToneRig rig(type);
        ASSERT_NE(rig.module, nullptr) << type;
        EXPECT_EQ(rig.module->getParameterCount(true), 25);
        EXPECT_EQ(rig.module->getParameterCount(false), 25);
        // The two modules differ in one respect here: the stereo one carries flag 2 on its four
        // type choices, while the surround one has flags of 0 on all 25 records.
        const bool flagged = std::string(type) == "ParametricEQ";
        for (int i = 0; i < Eq::kParameterCount; ++i) {
            const Record& r = records[i];
            const vxParameterInfo* info = rig.module->getParameterInfo(i);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->index, i);
            EXPECT_STREQ(info->key, r.key);
            EXPECT_STREQ(info->label, r.label);
            EXPECT_EQ(info->defaultValue, r.defaultValue) << r.key;
            EXPECT_EQ(rig.module->getParameter(i), r.defaultValue) << r.key;
            const bool stepped = i == Eq::kLowCutType || i == Eq::kLowType || i == Eq::kHighType ||
                                 i == Eq::kHighCutType;
            EXPECT_EQ(info->flags, flagged && stepped ? 2 : 0) << type << " " << r.key;
            // Choices are compared by their exact text. Continuous values are compared in plain
            // units with a tolerance of 1 % of (1 + |plain|), since defaults such as 0.4114 for
            // 100 Hz are rounded: that allows about 1 Hz at 100 Hz, 200 Hz at 20 kHz and 0.01 dB
            // at 0 dB.
            if (r.text)
                EXPECT_EQ(valueText(rig.module, i), r.text) << r.key;
            else
                EXPECT_NEAR(info->type->toPlain(r.defaultValue), r.plain, 0.01f * (1.0f + std::fabs(r.plain)))
                    << r.key;
        }
        // 25 is the first index past the table and -1 the last before it; both must answer null
        // instead of a neighbouring record.
        EXPECT_EQ(rig.module->getParameterInfo(25), nullptr);
        EXPECT_EQ(rig.module->getParameterInfo(-1), nullptr);
    }
    // Each module has type objects of its own.
    ToneRig stereo("ParametricEQ"), surround("SurroundParametricEQ");
    EXPECT_NE(stereo.module->getParameterInfo(0)->type, surround.module->getParameterInfo(0)->type);
}

// The records of the low and high gains and Qs follow their band's type, per
// instance; the stored values keep, their plain meaning changes.
TEST(ParametricEQBands, ShelfOrBellMovesTheRangeOfEachInstanceAlone)
{
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        ToneRig shelf(type), bell(type), untouched(type);
        // The raw value goes in while both rigs are still shelves, and only then is one of them
        // switched to Bell. So the checks below show that the switch leaves the stored 0.75 alone
        // and changes only its meaning.
        for (ToneRig* rig : {&shelf, &bell}) {
            rig->set(Eq::kLowGain, 0.75f);
            rig->set(Eq::kHighGain, 0.75f);
        }
        setText(bell, Eq::kLowType, "Bell");
        setText(bell, Eq::kHighType, "Bell");

        struct Row
        {
            int gain, q, band, shelfType;
        };
        // Band 2 is the low band and band 5 the high one; their shelves have the filter types 5
        // and 6, and a bell has type 4 in either place. The Qs are left at their default of 0.57,
        // which reads 1.00 on a shelf and 2.51 on a bell. The band itself holds a bandwidth, about
        // the reciprocal of Q, hence roughly 0.4.
        for (const Row& r : {Row{Eq::kLowGain, Eq::kLowQ, 2, 5}, Row{Eq::kHighGain, Eq::kHighQ, 5, 6}}) {
            EXPECT_EQ(valueText(shelf.module, r.gain), "+6.0") << type;
            EXPECT_EQ(valueText(bell.module, r.gain), "+9.0") << type;
            EXPECT_EQ(valueText(shelf.module, r.q), "1.00") << type;
            EXPECT_EQ(valueText(bell.module, r.q), "2.51") << type;
            // A record points at a different type object for each of the two ranges, while two
            // instances of one module with the same band type share the object. Switching one
            // instance must therefore swap its own pointer and leave the shared object as it is,
            // or the untouched rig would change too.
            EXPECT_NE(shelf.module->getParameterInfo(r.gain)->type, bell.module->getParameterInfo(r.gain)->type);
            EXPECT_EQ(untouched.module->getParameterInfo(r.gain)->type, shelf.module->getParameterInfo(r.gain)->type);
            EXPECT_EQ(shelf.module->getParameter(r.gain), bell.module->getParameter(r.gain));

            EXPECT_FLOAT_EQ(eqOf(shelf).band(r.band).gainDb(), 6.0f);
            EXPECT_EQ(eqOf(shelf).band(r.band).type(), r.shelfType);
            EXPECT_FLOAT_EQ(eqOf(bell).band(r.band).gainDb(), 9.0f);
            EXPECT_EQ(eqOf(bell).band(r.band).type(), 4);
            EXPECT_NEAR(eqOf(bell).band(r.band).bandwidth(), 1.0f / 2.5f, 1e-3f);
        }
        // Back to Shelf, back to +6 dB.
        setText(bell, Eq::kLowType, "Shelf");
        EXPECT_EQ(valueText(bell.module, Eq::kLowGain), "+6.0");
        EXPECT_FLOAT_EQ(eqOf(bell).band(2).gainDb(), 6.0f);
    }
}

// A cut takes two neighbouring bands: 0 and 1 for the low cut, 6 and 7 for the high cut. The test
// checks how a slope is split between them and which of the two runs.
TEST(ParametricEQBands, CutSlopesSetTheirTwoSections)
{
    struct Row
    {
        const char* slope;
        int typeA; // the low cut's; the high cut's is one less
        float bandwidthA;
        int typeB;
        float bandwidthB;
        bool bOn;
    };
    // Slopes add up across the sections: 18 dB is a 6 dB section with a 12 dB one, 24 dB is two of
    // 12 dB. The bandwidths of the 24 dB row are those of a fourth-order Butterworth filter, 2 cos
    // 22.5° = 1.847759 and 2 cos 67.5° = 0.765367. For 6 and 12 dB the second section still has a
    // defined type and bandwidth but stays off.
    const Row rows[] = {
        {"6 dB", 1, 1.414f, 3, 1.414f, false},
        {"12 dB", 3, 1.414f, 3, 1.414f, false},
        {"18 dB", 1, 1.414f, 3, 1.111f, true},
        {"24 dB", 3, 1.847759f, 3, 0.765367f, true},
    };
    for (const Row& r : rows) {
        // Type and bandwidth have to be right while the cut is Out as well; only the active state
        // follows the switch.
        for (bool in : {false, true}) {
            ToneRig rig("ParametricEQ");
            setText(rig, Eq::kLowCutType, r.slope);
            setText(rig, Eq::kHighCutType, r.slope);
            setText(rig, Eq::kLowCutIn, in ? "In" : "Out");
            setText(rig, Eq::kHighCutIn, in ? "In" : "Out");
            const Eq& eq = eqOf(rig);
            for (int cut : {0, 6}) {
                // A high cut's filter types lie one below those of the low cut, so 1 and 3 become
                // 0 and 2 in both sections.
                const int shift = cut == 0 ? 0 : -1;
                const EqBand& a = eq.band(cut);
                const EqBand& b = eq.band(cut + 1);
                EXPECT_EQ(a.type(), r.typeA + shift) << r.slope;
                EXPECT_FLOAT_EQ(a.bandwidth(), r.bandwidthA) << r.slope;
                EXPECT_EQ(a.latestActive(), in) << r.slope;
                EXPECT_EQ(b.type(), r.typeB + shift) << r.slope;
                EXPECT_FLOAT_EQ(b.bandwidth(), r.bandwidthB) << r.slope;
                EXPECT_EQ(b.latestActive(), in && r.bOn) << r.slope;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Measured responses: a sine through the equaliser, its level in dB.

struct Response
{
    std::vector<std::pair<int, const char*>> settings;
    float hz;
    double dB;
    double tolerance;
};

// Plays one second of a sine, as the frame count equals the rate, and returns the ratio of output
// to input RMS in dB. Taking the ratio cancels the sine's own level, and both sides use the same
// window. The settings are made before prepare, and leaving out the first half second keeps the
// filters' start-up out of the figure.
double measure(const char* type, const Response& r, float rate = 48000.0f)
{
    ToneRig rig(type, rate, 512, false);
    for (const auto& [index, text] : r.settings)
        setText(rig, index, text);
    rig.prepare(rate, 512);
    const int frames = int(rate);
    Audio audio = sine(frames, r.hz, rate);
    const Audio input = audio;
    rig.run(audio, {512});
    // Steady state: the second half.
    return decibels(rms(audio.channel[0], frames / 2, frames) / rms(input.channel[0], frames / 2, frames));
}

TEST(ParametricEQResponse, SinesComeOutAtTheLevelTheBandsGive)
{
    // The cuts are probed at their corner, where -3 dB is due whatever the slope, and at whole
    // octaves beyond it: 24 dB per octave gives -24 dB one octave below 100 Hz, 18 dB per octave
    // gives -36 dB two octaves above 1 kHz. The last row sets a band to +18 dB but switches it
    // Out, so only the output gain of -20 dB may show.
    const Response rows[] = {
        {{{Eq::kLowMidFreq, "1000"}, {Eq::kLowMidGain, "12"}, {Eq::kLowMidQ, "1"}}, 1000.0f, 12.0, 0.1},
        {{{Eq::kHighMidFreq, "3000"}, {Eq::kHighMidGain, "-18"}, {Eq::kHighMidQ, "4"}}, 3000.0f, -18.0, 0.1},
        {{{Eq::kLowCutFreq, "100"}, {Eq::kLowCutType, "24 dB"}, {Eq::kLowCutIn, "In"}}, 100.0f, -3.0, 0.3},
        {{{Eq::kLowCutFreq, "100"}, {Eq::kLowCutType, "24 dB"}, {Eq::kLowCutIn, "In"}}, 50.0f, -24.0, 1.0},
        {{{Eq::kLowCutFreq, "100"}, {Eq::kLowCutType, "6 dB"}, {Eq::kLowCutIn, "In"}}, 100.0f, -3.0, 0.3},
        {{{Eq::kHighCutFreq, "1000"}, {Eq::kHighCutType, "12 dB"}, {Eq::kHighCutIn, "In"}}, 1000.0f, -3.0, 0.3},
        {{{Eq::kHighCutFreq, "1000"}, {Eq::kHighCutType, "18 dB"}, {Eq::kHighCutIn, "In"}}, 4000.0f, -36.0, 1.5},
        {{{Eq::kLowGain, "6"}}, 20.0f, 6.0, 0.5},
        {{{Eq::kLowGain, "6"}}, 5000.0f, 0.0, 0.1},
        {{{Eq::kHighGain, "-12"}}, 18000.0f, -12.0, 0.5},
        {{{Eq::kGain, "6"}}, 440.0f, 6.0, 0.02},
        {{{Eq::kGain, "-20"}, {Eq::kLowMidGain, "18"}, {Eq::kLowMidIn, "Out"}}, 200.0f, -20.0, 0.02},
    };
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"})
        for (const Response& r : rows) {
            std::string what = std::string(type) + " at " + std::to_string(r.hz) + " Hz:";
            for (const auto& [index, text] : r.settings)
                what += std::string(" ") + std::to_string(index) + "=" + text;
            EXPECT_NEAR(measure(type, r), r.dB, r.tolerance) << what;
        }
}

TEST(ParametricEQResponse, DefaultsAndGainsWithinATenthOfADecibelCopyTheInput)
{
    // These gains all lie less than 0.1 dB from zero, and the output stage must then be off. The
    // samples are compared exactly, which a multiplication would not survive: 0.05 dB is already a
    // factor of about 1.0058.
    for (const char* gain : {"0", "0.05", "-0.09"}) {
        ToneRig rig("ParametricEQ");
        setText(rig, Eq::kGain, gain);
        EXPECT_FALSE(eqOf(rig).outputGain().latestActive()) << gain;
        Audio audio = noise(5000, 3);
        const Audio input = audio;
        rig.run(audio, {512});
        EXPECT_EQ(audio.channel[0], input.channel[0]) << gain;
        EXPECT_EQ(audio.channel[1], input.channel[1]) << gain;
    }
    // The other side of the threshold: 0.15 dB must switch the output gain on.
    ToneRig rig("ParametricEQ");
    setText(rig, Eq::kGain, "0.15");
    EXPECT_TRUE(eqOf(rig).outputGain().latestActive());
}

// At low rates the top settings put the bands past the Nyquist frequency:
// each band is held below it, and with every value at its top (low cut at
// 8 kHz, 24 dB; bells of +18 dB and Q 10) a 440 Hz tone glides into the
// cut and stays there instead of ringing up. What is left is the tone's own
// rounding noise, lifted some 70 dB just below the Nyquist frequency.
TEST(ParametricEQResponse, BandsPastTheNyquistFrequencyAreHeldBelowIt)
{
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"})
        for (float rate : {16000.0f, 22050.0f}) {
            ToneRig rig(type, rate, 512);
            const int frames = int(rate);
            Audio audio = sine(frames, 440.0f, rate);
            // A second of the tone at the default settings comes first, so that the jump to the
            // top values meets filters that already hold signal and has to glide from there.
            rig.run(audio, {512});
            for (int index = 0; index < Eq::kParameterCount; ++index)
                rig.set(index, 1.0f);
            audio = sine(frames, 440.0f, rate);
            rig.run(audio, {64});
            // The band's frequency is a relative figure here, not one in Hz. At a rate of 16 kHz
            // the Nyquist frequency is 8 kHz, so a high cut set to 20 kHz would lie at 2.5 times
            // that without the limit.
            for (int band = 0; band < Eq::kBandCount; ++band)
                EXPECT_LE(eqOf(rig).band(band).frequency(), 0.98f) << type << " at " << rate << ", band " << band;
            for (int i = 0; i < frames; ++i) {
                const float v = audio.channel[0][size_t(i)];
                ASSERT_TRUE(std::isfinite(v)) << type << " at " << rate << ", sample " << i;
                // Finite values are demanded from the first sample on, but the level only in the
                // second half, because during the first the tone is still fading into the low cut.
                if (i >= frames / 2) {
                    ASSERT_LT(std::fabs(v), 0.05f) << type << " at " << rate << ", sample " << i;
                }
            }
        }
}

// A change is taken up at the end of the next block and glides for about
// 20 ms; the output gain glides exactly as long as a band at every rate.
TEST(ParametricEQGlide, GainAndBandsGlideAlikeForTwentyMilliseconds)
{
    struct Row
    {
        float rate;
        int samples; // 0: only that gain and band agree
    };
    for (const Row& r : {Row{44100.0f, 884}, Row{48000.0f, 962}, Row{96000.0f, 0}, Row{22050.0f, 0}}) {
        ToneRig rig("ParametricEQ", r.rate, 512);
        Eq& eq = eqOf(rig);
        setText(rig, Eq::kGain, "6");
        setText(rig, Eq::kLowMidGain, "6");
        // A constant input of 1 shows the gain directly in the output. The new setting is taken up
        // only at the end of this block, so even its last sample must still be exactly 1.
        Audio ones(64, 1.0f);
        rig.loud(ones, 0, 64);
        EXPECT_EQ(ones.channel[0][63], 1.0f) << "the block after a change plays the old setting";
        int gainSamples = 0, bandSamples = 0;
        // Blocks of one frame measure the glide to the sample. Still gliding after n frames means
        // that at least one more is needed, hence n + 1: a glide seen after frame 883 but not
        // after 884 is recorded as 884. The limit of 10000 ends the loop if a glide never
        // finishes.
        for (int n = 1; n < 10000 && (eq.outputGain().gliding() || eq.band(3).gliding()); ++n) {
            Audio one(1, 1.0f);
            rig.loud(one, 0, 1);
            if (eq.outputGain().gliding())
                gainSamples = n + 1;
            if (eq.band(3).gliding())
                bandSamples = n + 1;
        }
        EXPECT_EQ(gainSamples, bandSamples) << r.rate;
        // 884 samples at 44.1 kHz and 962 at 48 kHz are both just over 20 ms. For the other rates
        // the divisor is never below 32000, so at 22.05 kHz the glide is expected to take about
        // 640 samples, which is nearer 29 ms there; at 96 kHz it is about 1920.
        if (r.samples)
            EXPECT_EQ(gainSamples, r.samples) << r.rate;
        else
            EXPECT_NEAR(gainSamples / std::max(r.rate, 32000.0f), 0.02, 0.001) << r.rate;
        // After the glide the gain must sit on its target, 6 dB as a linear factor of about 1.995.
        EXPECT_FLOAT_EQ(eq.outputGain().gain(), std::pow(10.0f, 6.0f / 20.0f));
    }
}

TEST(ParametricEQGlide, AChangeEveryBlockAllocatesNothingAndLocksNothing)
{
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        ToneRig rig(type, 48000.0f, 512);
        // Switches every band and cut In so that their filters have work to do. The search is
        // case-sensitive: it finds keys such as "LowCutIn" but not "LowGain", whose "in" is lower
        // case.
        for (int i = 0; i < Eq::kParameterCount; ++i)
            if (std::string(rig.module->getParameterInfo(i)->key).find("In") != std::string::npos)
                rig.set(i, 1.0f);
        Audio audio = noise(512 * 40, 4);
        // The probe starts after the rig and the noise have been built and stops before the
        // checks, so that only the parameter changes and the rendering in between are counted.
        testsupport::RealtimeProbe probe;
        for (int b = 0; b < 40; ++b) {
            // The index wraps after 25 blocks, and as 25 is odd the second pass gives the first 15
            // parameters the other value: parameter 0 gets 0.7 in block 0 and 0.3 in block 25.
            // Real changes thus keep coming, including switches and types.
            rig.set(b % Eq::kParameterCount, b % 2 ? 0.3f : 0.7f);
            rig.loud(audio, 512 * b, 512);
        }
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0) << type;
        EXPECT_EQ(probe.locks(), 0) << type;
    }
}

// ---------------------------------------------------------------------------
// Curves

std::vector<float> curve(vxDSP* module)
{
    // The length is in bytes, so it is divided by four to count floats. It starts at -1 so that an
    // answer which leaves it alone gives an empty vector. The values are copied so that they can
    // still be compared after further requests.
    int length = -1;
    const auto* data = static_cast<const float*>(module->getData(Eq::kDataCurve, &length));
    if (!data || length < 0)
        return {};
    return std::vector<float>(data, data + length / 4);
}

// The count fills the first four of eight zeroed bytes, so the stated length can be wrong, up to
// 8, without reaching past the buffer.
bool setPoints(vxDSP* module, std::int32_t count, int length = 4)
{
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, &count, 4);
    return module->setData(Eq::kDataCurvePoints, bytes, length);
}

// Returns -1, which is no valid count, when there is no answer or when it is not exactly four
// bytes long.
int points(vxDSP* module)
{
    int length = 0;
    const void* data = module->getData(Eq::kDataCurvePoints, &length);
    std::int32_t count = -1;
    if (data && length == 4)
        std::memcpy(&count, data, 4);
    return count;
}

TEST(ParametricEQCurve, CountsAreCheckedAndFewPointsStillSpanTenSteps)
{
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        ToneRig rig(type);
        // A count of points gives one value fewer: 512 points answer with 511 floats, 5 points
        // with 4.
        EXPECT_EQ(points(rig.module), 512);
        EXPECT_EQ(curve(rig.module).size(), 511u);
        setText(rig, Eq::kLowCutFreq, "100");
        setText(rig, Eq::kLowCutType, "24 dB");
        setText(rig, Eq::kLowCutIn, "In");

        EXPECT_TRUE(setPoints(rig.module, 5));
        EXPECT_EQ(points(rig.module), 5);
        const std::vector<float> few = curve(rig.module);
        ASSERT_EQ(few.size(), 4u) << "four floats, 16 bytes";
        // Eleven points from 20 Hz to 20 kHz: the second lies at 39.9 Hz,
        // where the fourth-order cut at 100 Hz has taken about 32 dB.
        const double second = 20.0 * std::pow(1000.0, 0.1);
        // The Butterworth response of order four, whose frequency ratio enters with the power 8.
        // It also tells the spacings apart: if four steps spanned the whole range, the second
        // point would lie near 112 Hz, where the cut takes only about 1.4 dB.
        const double expected = -10.0 * std::log10(1.0 + std::pow(100.0 / second, 8.0));
        EXPECT_NEAR(few[1], expected, 0.5);

        struct Refused
        {
            std::int32_t count;
            int length;
        };
        // Counts just outside 1 to 512, and lengths other than four bytes around an otherwise good
        // count. The 5 set earlier must survive each refusal, which shows that nothing is stored
        // before the checks have passed.
        for (const Refused& r : {Refused{0, 4}, Refused{513, 4}, Refused{-1, 4}, Refused{7, 3}, Refused{7, 8},
                                 Refused{7, 0}}) {
            EXPECT_FALSE(setPoints(rig.module, r.count, r.length)) << r.count << "/" << r.length;
            EXPECT_EQ(points(rig.module), 5);
        }
        EXPECT_FALSE(rig.module->setData(Eq::kDataCurvePoints, nullptr, 4));
        EXPECT_EQ(points(rig.module), 5);
        // Starts at a value other than zero so that the check proves the refusal itself wrote the
        // 0.
        int length = 7;
        EXPECT_EQ(rig.module->getData(99, &length), nullptr);
        EXPECT_EQ(length, 0);
    }
}

TEST(ParametricEQCurve, ShowsTheBandsThatAreIn)
{
    for (const char* type : {"ParametricEQ", "SurroundParametricEQ"}) {
        ToneRig rig(type);
        // Every band Out, whatever their gains: 0 dB everywhere.
        for (int in : {Eq::kLowIn, Eq::kLowMidIn, Eq::kHighMidIn, Eq::kHighIn})
            setText(rig, in, "Out");
        setText(rig, Eq::kLowMidGain, "12");
        setText(rig, Eq::kHighGain, "-12");
        setText(rig, Eq::kGain, "6");
        for (float v : curve(rig.module))
            ASSERT_EQ(v, 0.0f);

        // A 24 dB low cut at 100 Hz: -3 dB at the point nearest 100 Hz.
        setText(rig, Eq::kLowCutFreq, "100");
        setText(rig, Eq::kLowCutType, "24 dB");
        setText(rig, Eq::kLowCutIn, "In");
        const std::vector<float> cut = curve(rig.module);
        ASSERT_EQ(cut.size(), 511u);
        // Value k lies at 20 Hz times 1000 to the power k/511. The last one, k = 510, therefore
        // falls just short of the top, near 19.7 kHz, and neighbours are about 1.4 % apart, close
        // enough to find the corner within 0.3 dB.
        const int n = 511;
        int nearest = 0;
        for (int k = 0; k < n; ++k) {
            const double f = 20.0 * std::pow(1000.0, double(k) / n);
            const double best = 20.0 * std::pow(1000.0, double(nearest) / n);
            if (std::fabs(std::log(f / 100.0)) < std::fabs(std::log(best / 100.0)))
                nearest = k;
        }
        EXPECT_NEAR(cut[size_t(nearest)], -3.0f, 0.3f) << type;
        EXPECT_NEAR(cut.back(), 0.0f, 0.05f);

        // The low mid band in: +12 dB at its 1 kHz, and the output gain never
        // shows.
        setText(rig, Eq::kLowCutIn, "Out");
        setText(rig, Eq::kLowMidFreq, "1000");
        setText(rig, Eq::kLowMidIn, "In");
        const std::vector<float> bell = curve(rig.module);
        float peak = -100.0f;
        for (float v : bell)
            peak = std::max(peak, v);
        // The output gain is still at +6 dB from above, so a curve that included it would peak at
        // 18 dB.
        EXPECT_NEAR(peak, 12.0f, 0.2f);
    }
}

// ---------------------------------------------------------------------------
// Meters

float meter(vxDSP* module, int id)
{
    int length = 0;
    const void* data = module->getData(id, &length);
    float v = -1.0f;
    if (data && length == 4)
        std::memcpy(&v, data, 4);
    return v;
}

TEST(ParametricEQMeters, StartOnTheFirstReadAndHalveTheirPeakAtEachRead)
{
    ToneRig rig("ParametricEQ");
    Audio loud(256);
    loud.channel[0][10] = 5.0f;
    loud.channel[1][20] = -0.5f;
    rig.loud(loud, 0, 256);
    EXPECT_EQ(meter(rig.module, ParametricEQ::kDataMeterLeft), 0.0f) << "not metered before the first read";
    EXPECT_EQ(meter(rig.module, ParametricEQ::kDataMeterRight), 0.0f);

    Audio again(256);
    again.channel[0][10] = 5.0f;
    again.channel[1][20] = -0.5f;
    rig.loud(again, 0, 256);
    EXPECT_FLOAT_EQ(meter(rig.module, ParametricEQ::kDataMeterLeft), 1.0f) << "a peak of 5 reads 1";
    // The reading is linear in dB, with 100 dB to the full scale and a peak of 5 at the top: 0.5
    // is 20 dB lower and reads 1 - 20/100 = 0.8. Its sample is negative, so the meter goes by
    // magnitude. A peak halved by a read loses 6.02 dB, which is the 0.0602 below.
    EXPECT_FLOAT_EQ(meter(rig.module, ParametricEQ::kDataMeterRight), 0.8f) << "-20 dB below 5";
    // Without audio between two reads the second is 6 dB lower.
    EXPECT_NEAR(meter(rig.module, ParametricEQ::kDataMeterLeft), 1.0f - 0.0602f, 1e-4f);

    // A tail that runs out resets both peaks; a glide still running keeps
    // the module processing.
    Audio quiet(256);
    // The call itself moves the module on, so the body is empty. Bit 2 in the returned flags says
    // that the tail has run out.
    while (!(rig.silent(quiet, 0, 256) & 2u)) {
    }
    EXPECT_EQ(meter(rig.module, ParametricEQ::kDataMeterLeft), 0.0f);
    EXPECT_EQ(meter(rig.module, ParametricEQ::kDataMeterRight), 0.0f);
    setText(rig, Eq::kLowMidGain, "9");
    EXPECT_FALSE(rig.silent(quiet, 0, 256) & 2u) << "the change is taken up";
    EXPECT_FALSE(rig.silent(quiet, 0, 256) & 2u) << "its glide runs";
}

// ---------------------------------------------------------------------------
// The twin of the stored settings

// A parent that answers as a patch does: 'T8pp' and its stored values.
class FakePatch : public vxDSP_Parent
{
public:
    // The answer to 'T8pp' is this object's own pointer, so the length given is that of a pointer;
    // other ids go to the base class.
    const void* getData(int id, int* length) override
    {
        if (id != nox::fourcc("T8pp"))
            return vxDSP_Parent::getData(id, length);
        *length = int(sizeof(void*));
        return this;
    }
    // The asking module is ignored, as a test hangs just one module on this parent. For an index
    // that was not stored it returns false and leaves the caller's value alone.
    bool getPartParameterOf(vxDSP*, int index, float* value) override
    {
        auto found = stored.find(index);
        if (found == stored.end())
            return false;
        *value = found->second;
        return true;
    }
    std::map<int, float> stored;
};

// The inverse of the curve's spacing, rounded to the nearest value: 200 Hz is a third of the way
// from 20 Hz to 20 kHz, so with 511 values k is 170.3 and index 170 is read. The clamp brings 20
// kHz, which would be 511, back to 510. The curve must not be empty.
float curveAt(const std::vector<float>& c, double hz)
{
    const int n = int(c.size());
    const double k = std::log(hz / 20.0) / std::log(1000.0) * n;
    return c[size_t(std::clamp(int(std::lround(k)), 0, n - 1))];
}

TEST(ParametricEQTwin, ShowsTheStoredFrequenciesGainsAndQsWithTheLiveSwitches)
{
    // Declared before the rig and so destroyed after it, which keeps the parent alive for as long
    // as the module can ask it.
    FakePatch patch;
    ToneRig rig("ParametricEQ", 48000.0f, 4096, true, true, &patch);
    // Copies a parameter's live value into the patch. A setText followed by store changes both
    // sides; a setText without it stands for automation, which moves the live value only.
    auto store = [&](int index) { patch.stored[index] = rig.module->getParameter(index); };
    for (int i = 0; i < Eq::kParameterCount; ++i)
        store(i);
    // The high band a bell of +9 dB, stored and live alike.
    setText(rig, Eq::kHighType, "Bell");
    // The gain follows the type so that "9" is read in the bell's range; both are then stored,
    // leaving live and stored alike for this band apart from its frequency.
    setText(rig, Eq::kHighGain, "9");
    store(Eq::kHighType);
    store(Eq::kHighGain);
    // Automation moves the live LowMidGain (200 Hz) to +12 dB, the live
    // HighFreq from 6 kHz to 10 kHz and switches the live High Mid band
    // (stored In, -12 dB) Out.
    setText(rig, Eq::kHighMidGain, "-12");
    store(Eq::kHighMidGain);
    setText(rig, Eq::kLowMidGain, "12");
    setText(rig, Eq::kHighFreq, "10000");
    setText(rig, Eq::kHighMidIn, "Out");

    const std::vector<float> live = curve(rig.module);
    int length = 0;
    const auto* twinData = static_cast<const float*>(rig.module->getData(ParametricEQ::kDataTwinCurve, &length));
    ASSERT_NE(twinData, nullptr);
    ASSERT_EQ(length, 511 * 4);
    const std::vector<float> twin(twinData, twinData + 511);
    EXPECT_NEAR(curveAt(live, 200.0), 12.0f, 0.3f);
    EXPECT_NEAR(curveAt(twin, 200.0), 0.0f, 0.1f) << "the stored gain";
    EXPECT_NEAR(curveAt(live, 10000.0), 9.0f, 0.3f);
    EXPECT_NEAR(curveAt(twin, 6000.0), 9.0f, 0.3f) << "the stored frequency";
    // The high bell's skirt reaches 2 kHz; the stored High Mid switch would
    // show -12 dB there.
    EXPECT_NEAR(curveAt(twin, 2000.0), 0.0f, 1.0f) << "the live switch: High Mid is Out";

    // The live bands keep the live settings.
    EXPECT_FLOAT_EQ(eqOf(rig).band(3).gainDb(), 12.0f);
    EXPECT_FALSE(eqOf(rig).band(4).latestActive());
    // A later change of the stored value shows at the next request.
    setText(rig, Eq::kLowMidGain, "-6");
    store(Eq::kLowMidGain);
    // The twin is brought up to date when it is asked for, so the data has to be requested again
    // after the store.
    twinData = static_cast<const float*>(rig.module->getData(ParametricEQ::kDataTwinCurve, &length));
    ASSERT_NE(twinData, nullptr);
    EXPECT_NEAR(curveAt(std::vector<float>(twinData, twinData + 511), 200.0), -6.0f, 0.3f);

    // The twin follows the curve count of its module.
    EXPECT_TRUE(setPoints(rig.module, 21));
    rig.module->getData(ParametricEQ::kDataTwinCurve, &length);
    EXPECT_EQ(length, 20 * 4);
}

TEST(ParametricEQTwin, AModuleOutsideAPatchHasNone)
{
    ToneRig rig("ParametricEQ");
    // Not zero at the start, so that the 0 below must come from the module's refusal.
    int length = 9;
    EXPECT_EQ(rig.module->getData(ParametricEQ::kDataTwinCurve, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(dynamic_cast<ParametricEQ&>(eqOf(rig)).twin(), nullptr);
    ToneRig surround("SurroundParametricEQ");
    EXPECT_EQ(surround.module->getData(ParametricEQ::kDataTwinCurve, &length), nullptr);
}

// In a real patch: a value set on the module past the patch (as an
// assignment's offset reaches it) shows live, the patch's value in the twin.
TEST(ParametricEQTwin, ReadsThePatchItStandsIn)
{
    testsupport::ModuleRig rig("ParametricEQ", 48000.0f, 512);
    ASSERT_TRUE(rig.valid());
    vxDSP* module = rig.module();
    const vxParameterInfo* gain = module->getParameterInfo(Eq::kLowMidGain);
    // Set on the module directly, so the patch keeps its default of 0 dB while the live band moves
    // to +12 dB.
    module->setParameter(Eq::kLowMidGain, gain->type->parseText("12", 0.5f));
    int length = 0;
    const auto* twinData = static_cast<const float*>(module->getData(ParametricEQ::kDataTwinCurve, &length));
    ASSERT_NE(twinData, nullptr);
    const std::vector<float> twin(twinData, twinData + length / 4);
    const std::vector<float> live = curve(module);
    EXPECT_NEAR(curveAt(live, 200.0), 12.0f, 0.3f);
    EXPECT_NEAR(curveAt(twin, 200.0), 0.0f, 0.05f);
}

// An editor asks for curves, the twin and the meters while the audio thread
// renders and automation moves the bands (run it under the thread
// sanitizer).
TEST(ParametricEQTwin, EditorRequestsRunBesideTheAudioThread)
{
    testsupport::ModuleRig rig("ParametricEQ", 48000.0f, 256);
    ASSERT_TRUE(rig.valid());
    vxDSP* module = rig.module();
    std::atomic<bool> done{false};
    std::thread editor([&] {
        int requests = 0;
        // Runs until the audio side is done, but for at least 50 rounds, so that the requests are
        // still made if the rendering finishes before this thread gets going.
        while (!done.load() || requests < 50) {
            int length = 0;
            // Runs from 64 to 463 and so stays within the accepted counts, while the curves'
            // length keeps changing between requests.
            const std::int32_t count = 64 + requests % 400;
            module->setData(Eq::kDataCurvePoints, &count, 4);
            for (int id : {int(Eq::kDataCurve), ParametricEQ::kDataTwinCurve, ParametricEQ::kDataMeterLeft,
                           ParametricEQ::kDataMeterRight}) {
                const auto* data = static_cast<const float*>(module->getData(id, &length));
                for (int i = 0; data && i < length / 4; ++i)
                    ASSERT_TRUE(std::isfinite(data[i]));
            }
            ++requests;
        }
    });
    Audio audio = noise(256 * 200, 17);
    for (int b = 0; b < 200; ++b) {
        // Steps through the parameters block by block and swaps between 0.2 and 0.8 every seven
        // blocks, so later passes bring real changes: parameter 0 gets 0.2 in block 0 and 0.8 in
        // block 25.
        module->setParameter(b % Eq::kParameterCount, (b / 7) % 2 ? 0.8f : 0.2f);
        const float* in[2] = {audio.channel[0].data() + 256 * b, audio.channel[1].data() + 256 * b};
        rig.processBlock(in, 2, 256);
    }
    done.store(true);
    // The editor thread uses the module and the local flag, so it has to be joined before either
    // goes away. Only the last block rendered is looked at afterwards.
    editor.join();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(std::isfinite(rig.output(c)[i]));
}

// ---------------------------------------------------------------------------
// The surround equaliser

TEST(SurroundParametricEQ, FiltersFiveChannelsAlikeAndPassesTheRest)
{
    ToneRig surround("SurroundParametricEQ", 48000.0f, 512, false);
    ToneRig stereo("ParametricEQ", 48000.0f, 512, false);
    for (ToneRig* rig : {&surround, &stereo}) {
        setText(*rig, Eq::kLowMidFreq, "700");
        setText(*rig, Eq::kLowMidGain, "9");
        setText(*rig, Eq::kHighCutIn, "In");
        setText(*rig, Eq::kHighCutFreq, "5000");
        rig->prepare(48000.0f, 512);
    }
    // The first five channels get the same signal, so any difference between their outputs comes
    // from the filtering and not from the input. The channels after them keep their own noise, and
    // the copies are taken before rendering overwrites the buffers.
    Audio same = noise(6000, 21);
    for (int c = 1; c < 5; ++c)
        same.channel[c] = same.channel[0];
    const Audio input = same;
    Audio pair = same;
    for (int b = 0; b * 500 < same.frames(); ++b) {
        // Changes glide on all five channels together.
        if (b == 3)
            for (ToneRig* rig : {&surround, &stereo})
                setText(*rig, Eq::kGain, "-6");
        if (b == 5)
            for (ToneRig* rig : {&surround, &stereo})
                setText(*rig, Eq::kLowMidGain, "-9");
        // Both modules get the same block lengths and the same changes before the same blocks. A
        // change is taken up at a block's end, so only then can the results be compared sample for
        // sample, as they are below.
        surround.loud(same, b * 500, 500, kProcessChannels6);
        stereo.loud(pair, b * 500, 500);
    }
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(same.channel[c], pair.channel[0]) << "channel " << c;
    for (int c = 5; c < kChannels; ++c)
        EXPECT_EQ(same.channel[c], input.channel[c]) << "channel " << c << " passes";
}

TEST(SurroundParametricEQ, TailBlocksMarkFiveChannelsAndLoudBlocksKeepTheCallersBits)
{
    ToneRig rig("SurroundParametricEQ");
    Audio audio = noise(256, 3);
    for (unsigned extent : {0u, unsigned(kProcessChannels4), unsigned(kProcessChannels6)})
        EXPECT_EQ(rig.loud(audio, 0, 256, extent) & kProcessChannelMask, extent);

    struct Row
    {
        unsigned extent;
        unsigned after;
        int channels;
    };
    // A tail adds its five-channel mark to the bits that came in, and the larger extent wins: with
    // nothing marked the count is 5, with six channels marked it remains 6.
    for (const Row& r : {Row{0u, kProcessFiveChannels, 5}, Row{kProcessChannels6, kProcessFiveChannels | kProcessChannels6, 6}}) {
        rig.loud(audio, 0, 256);
        // Filled with 2 to stand for leftovers in the buffers. The module has to clear the
        // channels it marks before it renders its tail into them, or the value would still be
        // there at sample 100. The loud block before it makes sure a tail is due.
        Audio quiet(256, 2.0f);
        const unsigned flags = rig.silent(quiet, 0, 256, r.extent);
        EXPECT_EQ(flags & kProcessChannelMask, r.after);
        EXPECT_EQ(processChannelCount(flags), r.channels);
        for (int c = 0; c < r.channels; ++c)
            EXPECT_LT(std::fabs(quiet.channel[c][100]), 1.0f) << "channel " << c << " was zeroed before the tail";
    }
    // Past the tail with nothing pending: the flags stay as they came.
    Audio quiet(256);
    unsigned flags = 0;
    do {
        flags = rig.silent(quiet, 0, 256);
    } while (!(flags & 2u));
    EXPECT_EQ(flags & kProcessChannelMask, 0u);
    // A change past the tail is rendered, and marks five channels.
    setText(rig, Eq::kLowGain, "3");
    // Bit 2 is part of the mask, so equality with the five-channel mark alone also shows that the
    // module no longer reports itself finished.
    EXPECT_EQ(rig.silent(quiet, 0, 256) & (kProcessChannelMask | 2u), kProcessFiveChannels);
}

} // namespace
