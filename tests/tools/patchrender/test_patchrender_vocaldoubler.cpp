// The doubler and the pitch shifter rendered by the tool after an
// "AudioInput" part: level and pitch of what comes out.
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

class PatchRenderVocalDoubler : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A tone of peak 0.3 that starts at phase zero; one second long unless the caller asks for
    // more frames.
    static std::vector<float> sine(double hz, int frames = kRate)
    {
        std::vector<float> x(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
            x[size_t(i)] = float(0.3 * std::sin(2.0 * M_PI * hz * double(i) / double(kRate)));
        return x;
    }

    // Frequency from the rising zero crossings after `from`.
    static double hzFrom(const std::vector<float>& s, size_t from)
    {
        // A crossing is placed between its two samples by linear interpolation: -0.1 followed by
        // 0.3 crosses a quarter of a sample after the first. The first crossing only opens the
        // measurement, so N crossings count N - 1 cycles over the time from first to last. With
        // fewer than two crossings the result is 0, which cents turns into minus infinity, so a
        // silent render fails the pitch checks.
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

    // Turns each "Part.Parameter=value" into the two arguments the tool expects, keeping the order
    // given.
    static std::vector<std::string> sets(const std::vector<std::string>& values)
    {
        std::vector<std::string> options;
        for (const std::string& v : values) {
            options.push_back("--set");
            options.push_back(v);
        }
        return options;
    }

    // Signed distance in hundredths of a semitone, 1200 to the octave. The 10 cents allowed by the
    // tests is about 1.3 Hz at 220 Hz.
    static double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

    QTemporaryDir dir;
};

TEST_F(PatchRenderVocalDoubler, MutedCopiesLeaveTheInputTimesTheLeadGain)
{
    const std::vector<float> in = sine(220.0);
    // The reference goes through the same helper with no effect type, so whatever the input part
    // does to the signal is in both renders and cancels out of the comparison.
    const std::vector<float> plain = patchrender_test::renderAfterInput(QDir(dir.path()), kRate, in, "");
    const std::vector<float> doubled =
        patchrender_test::renderAfterInput(QDir(dir.path()), kRate, in, "VocalDoubler", sets({"Fx.DoubVol=0"}));
    ASSERT_EQ(plain.size(), in.size());
    ASSERT_EQ(doubled.size(), in.size());
    // Comes to 0.99998, so the expected output is nearly the plain render itself.
    const float lead = 2.0f * 0.7071f * 0.7071f;
    // The copies' level glides down from its default over the first fifth of a second.
    for (size_t i = size_t(kRate / 4); i < in.size(); ++i)
        ASSERT_NEAR(doubled[i], plain[i] * lead, 1e-5f) << i;
}

TEST_F(PatchRenderVocalDoubler, CopiesWithoutPitchVariationKeepTheInputPitch)
{
    const std::vector<float> in = sine(220.0);
    // With the lead turned down, the pitch measured is that of the copies and not of the input
    // passing through.
    const std::vector<float> out = patchrender_test::renderAfterInput(QDir(dir.path()), kRate, in, "VocalDoubler",
                                                                      sets({"Fx.Pitch=0", "Fx.LeadVol=0"}));
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(cents(hzFrom(out, size_t(kRate / 4)), 220.0), 0.0, 10.0);
}

TEST_F(PatchRenderVocalDoubler, PitchShifterSoundsAnOctaveUpInVocalMode)
{
    const std::vector<float> in = sine(220.0);
    // Twelve semitones double the frequency, hence the 440 Hz expected from a 220 Hz input.
    const std::vector<float> out = patchrender_test::renderAfterInput(
        QDir(dir.path()), kRate, in, "PitchShifter", patchrender_test::setTextOptions({"Fx.Shift=12", "Fx.Mode=Vocal"}));
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(cents(hzFrom(out, size_t(kRate / 5)), 440.0), 0.0, 10.0);
}

} // namespace

namespace {

TEST_F(PatchRenderVocalDoubler, HarmonizerPlaysTheInputAtTheKeysItIsGiven)
{
    struct Row
    {
        int note;
        double hz;
    };
    // Key 60 is expected to give the input's own pitch and key 72, twelve semitones higher, its
    // octave.
    for (const Row row : {Row{60, 220.0}, Row{72, 440.0}}) {
        SCOPED_TRACE(row.note);
        const std::string midi = patchrender_test::timedMidiFile(
            {{0, {0x90, static_cast<unsigned char>(row.note), 127}}, {1920, {0x80, static_cast<unsigned char>(row.note), 0}}});
        // The key number is part of the file name, so each row writes and reads its own file.
        const QString midiPath = QDir(dir.path()).filePath(QString("keys%1.mid").arg(row.note));
        ASSERT_TRUE(patchrender_test::writeBytes(midiPath, midi));
        const std::vector<float> in = sine(220.0, 2 * kRate);
        std::vector<std::string> options = patchrender_test::setTextOptions({"Fx.Formant=0", "Fx.KeyFormant=100"});
        options.push_back("--midi");
        options.push_back(midiPath.toStdString());
        const std::vector<float> out = patchrender_test::renderAfterInput(QDir(dir.path()), kRate, in, "Harmonizer", options);
        ASSERT_EQ(out.size(), in.size());
        // The note is held for the first second (two beats at 120 BPM).
        const std::vector<float> held(out.begin() + kRate / 2, out.begin() + kRate);
        EXPECT_NEAR(cents(hzFrom(held, 0), row.hz), 0.0, 10.0);
    }
}

} // namespace

namespace {

TEST_F(PatchRenderVocalDoubler, VocalHarmonizerVoiceSingsAFifthAboveTheInput)
{
    const std::vector<float> in = sine(220.0, 2 * kRate);
    // A single voice is left sounding: the other three are off and the lead is at -Inf. Seven
    // semitones above 220 Hz is 220 x 2^(7/12) = 329.63 Hz, the figure checked below.
    const std::vector<float> out = patchrender_test::renderAfterInput(
        QDir(dir.path()), kRate, in, "VocalHarmonizer",
        patchrender_test::setTextOptions({"Fx.Mode1=Chroma", "Fx.Note1=+7", "Fx.On2=Off", "Fx.On3=Off", "Fx.On4=Off",
                                          "Fx.Pan1=C", "Fx.LeadVol=-Inf"}));
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NEAR(cents(hzFrom(out, size_t(kRate / 2)), 329.63), 0.0, 10.0);
}

} // namespace
