// The pitch meter: its note text and frequency meter for silence and
// steady tones, the text's format in any process locale, and its range.
#include "support/ModuleRig.h"

#include "engine/instruments/PitchDetectorDisplay.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Nox::T8::PitchDetectorDisplay;

constexpr float kRate = 44100.0f;

struct MeterRig
{
    explicit MeterRig(float rate = kRate) : rig("PitchDetector", rate, 512), rate(rate)
    {
        // The cast gives null if the rig built another type of module; SilenceShowsNoPeriod
        // asserts that it did not.
        meter = dynamic_cast<PitchDetectorDisplay*>(rig.module());
    }
    // `hz` (0: silence) on both channels for `frames`; answers the left
    // output.
    std::vector<float> play(double hz, int frames)
    {
        std::vector<float> out, left(512), right(512);
        // Blocks are at most the 512 frames the rig was set up with. For 44100 frames that is 86
        // full blocks and a last one of 68.
        for (int done = 0; done < frames; done += 512) {
            const int n = std::min(512, frames - done);
            // The phase counts from done + i, so the sine runs on across block edges; a restart in
            // each block would add a false period of 512 samples.
            for (int i = 0; i < n; ++i)
                left[size_t(i)] = right[size_t(i)] = float(0.3 * std::sin(2.0 * M_PI * hz * (done + i) / rate));
            const float* input[2] = {left.data(), right.data()};
            if (hz > 0.0)
                rig.processBlock(input, 2, n);
            else
                rig.processBlock(nullptr, 0, n);
            out.insert(out.end(), rig.output(0), rig.output(0) + n);
        }
        return out;
    }
    std::string text(int* length = nullptr)
    {
        // The -1 shows up in a length check if getData leaves the length unset.
        int n = -1;
        const char* data = static_cast<const char*>(meter->getData(PitchDetectorDisplay::kDataText, &n));
        if (length)
            *length = n;
        return data ? std::string(data) : std::string("(null)");
    }
    float tune()
    {
        int n = 0;
        const void* data = meter->getData(PitchDetectorDisplay::kDataTune, &n);
        EXPECT_EQ(n, 4);
        // -1 lies outside the meter's 0 to 1 range, so missing data cannot pass for a reading.
        float v = -1.0f;
        if (data)
            std::memcpy(&v, data, sizeof v);
        return v;
    }

    testsupport::ModuleRig rig;
    float rate;
    PitchDetectorDisplay* meter = nullptr;
};

// Name with octave, cents and Hz read back from a note text.
struct ReadText
{
    std::string note;
    // So large a default makes every cents comparison fail when the text could not be parsed.
    double cents = 1e9;
    double hz = 0.0;
};
ReadText readText(const std::string& text)
{
    ReadText r;
    // The plus belongs to the format and the number carries its own sign. In "A4 +-30.0 (432.441
    // Hz)" the note is what precedes " +", and scanning starts at "-30.0". The text "--" has no
    // plus and keeps the defaults, with hz at 0.
    const size_t plus = text.find(" +");
    if (plus == std::string::npos)
        return r;
    r.note = text.substr(0, plus);
    std::sscanf(text.c_str() + plus + 2, "%lf (%lf Hz)", &r.cents, &r.hz);
    return r;
}

TEST(PitchDetectorDisplay, SilenceShowsNoPeriod)
{
    MeterRig r;
    ASSERT_NE(r.meter, nullptr);
    int length = 0;
    EXPECT_EQ(r.text(&length), "--");
    // The length from getData counts the terminating zero: two dashes give 3.
    EXPECT_EQ(length, 3);
    EXPECT_EQ(r.tune(), 0.5f);
    r.play(0.0, int(kRate) / 2);
    EXPECT_EQ(r.text(&length), "--");
    EXPECT_EQ(length, 3);
    EXPECT_EQ(r.tune(), 0.5f);
}

TEST(PitchDetectorDisplay, SteadyTonesReadTheirNoteDeviationAndFrequency)
{
    struct Row
    {
        double hz;
        const char* note;
        double cents;
        double centsTolerance;
        double hzTolerance;
    };
    // The detuned rows check the choice of the nearest note: 45 cents above C3 is just short of
    // the 50 cents where C#3 would take over. B3 and C4 check the octave change.
    const Row rows[] = {
        {440.0, "A4", 0.0, 2.0, 0.5},
        {440.0 * std::pow(2.0, -30.0 / 1200.0), "A4", -30.0, 2.0, 0.5},
        // Octaves count from C; the other notes only need their names.
        {261.6256, "C4", 0.0, 5.0, 1.0},
        {246.9417 * std::pow(2.0, 20.0 / 1200.0), "B3", 20.0, 5.0, 1.0},
        {130.8128 * std::pow(2.0, 45.0 / 1200.0), "C3", 45.0, 5.0, 1.0},
        {523.2511, "C5", 0.0, 5.0, 2.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hz);
        MeterRig r;
        r.play(row.hz, int(kRate));
        int length = 0;
        const std::string text = r.text(&length);
        EXPECT_EQ(length, int(text.size()) + 1);
        EXPECT_LT(length, PitchDetectorDisplay::kTextSize);
        const ReadText read = readText(text);
        EXPECT_EQ(read.note, row.note) << text;
        EXPECT_NEAR(read.cents, row.cents, row.centsTolerance) << text;
        EXPECT_NEAR(read.hz, row.hz, row.hzTolerance) << text;
        // The meter is linear from 100 Hz at 0 to 600 Hz at 1, so 440 Hz reads 0.68. The Hz
        // tolerance is scaled by the same 0.002.
        EXPECT_NEAR(r.tune(), std::clamp((row.hz - 100.0) * 0.002, 0.0, 1.0), 0.002 * row.hzTolerance);
    }
}

TEST(PitchDetectorDisplay, TheTextKeepsTheFormatsPlusAndThePointInAnyLocale)
{
    const char* before = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = before ? before : "C";
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    char text[PitchDetectorDisplay::kTextSize];
    // 30 cents below A4 at 44.1 kHz.
    const float period = float(44100.0 / (440.0 * std::pow(2.0, -30.0 / 1200.0)));
    const int n = PitchDetectorDisplay::noteText(text, period, 44100.0f);
    // Restored before the checks, so that the process locale does not stay changed for other
    // tests.
    std::setlocale(LC_ALL, saved.c_str());
    if (!comma)
        GTEST_LOG_(INFO) << "no comma-decimal locale here: the text was formatted in the C locale only";
    EXPECT_STREQ(text, "A4 +-30.0 (432.441 Hz)");
    // Unlike the length from getData, this count leaves out the terminating zero.
    EXPECT_EQ(n, int(std::strlen(text)));
    EXPECT_EQ(PitchDetectorDisplay::noteText(text, float(44100.0 / 440.0), 44100.0f), 20);
    EXPECT_STREQ(text, "A4 +0.0 (440.000 Hz)");
    // A negative period stands for "none found" and gives the same dashes as silence.
    EXPECT_EQ(PitchDetectorDisplay::noteText(text, -1.0f, 44100.0f), 2);
    EXPECT_STREQ(text, "--");
    // The lowest periods stay within the buffer.
    PitchDetectorDisplay::noteText(text, 1e-30f, 44100.0f);
    // A period of 1e-30 samples means about 4.4e34 Hz, 35 digits before the point, which is far
    // longer than any real reading.
    EXPECT_LT(std::strlen(text), size_t(PitchDetectorDisplay::kTextSize));
}

TEST(PitchDetectorDisplay, TheRangeLimitsWhatCanBeFound)
{
    // 150 Hz lies below "Very High" (205 Hz up): no period there, or one of
    // a harmonic; in "Low" the tone itself is read.
    MeterRig low;
    low.meter->setParameter(PitchDetectorDisplay::kRange, 0.25f);
    low.play(150.0, int(kRate));
    EXPECT_NEAR(readText(low.text()).hz, 150.0, 0.5);
    MeterRig high;
    high.meter->setParameter(PitchDetectorDisplay::kRange, 1.0f);
    high.play(150.0, int(kRate));
    // Both permitted results pass: dashes read back as 0 Hz, 150 away, and a harmonic such as 300
    // Hz is just as far off.
    EXPECT_GT(std::fabs(readText(high.text()).hz - 150.0), 10.0) << high.text();
    // The longest period is 44100 / 205 = 215.1 samples, or 53.8 after the factor 0.25. A 150 Hz
    // tone has 294 samples, 73.5 on the same scale, and so falls outside.
    EXPECT_FLOAT_EQ(high.meter->finder().maximumLag, kRate / 205.0f * 0.25f);
}

} // namespace
