// The small instruments rendered by the tool from patch XML and a MIDI file,
// played on a channel other than the first: pitch, level and the release
// after the note-off.
#include "PatchRenderSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

// Renders instruments and one effect through the tool and measures the left channel for pitch,
// peak level and silence. Most tests go through renderNote, which builds a one-part patch named
// "Synth" and a one-note MIDI file, while the effect test feeds a signal through renderAfterInput
// and addresses its part as "Fx". Files share one temporary folder per test under fixed names, so
// a later render replaces an earlier one and results are kept as vectors. A failed renderNote
// gives an empty vector, which is why the tests check the size before they measure.
class PatchRenderSmallInstruments : public ::testing::Test
{
protected:
    std::string file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // One note on MIDI channel 3, held for one beat at 120 bpm (0.5 s).
    // Answers the left output, empty when the tool failed.
    std::vector<float> renderNote(const std::string& type, int note, int velocity, int rate,
                                  const std::vector<std::string>& options = {})
    {
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"" + type + "\" Name=\"Synth\"/></T8Patch>";
        // The lengths are passed explicitly because a plain C string would end at the first zero
        // byte. The bytes 83 60 are the delta time 3 * 128 + 96 = 480 ticks, one beat, and status
        // bytes 92 and 82 are note-on and note-off for channel 3, counted from zero.
        const std::string track = std::string("\x00\x92", 2) + char(note) + char(velocity) + "\x83\x60\x82" +
                                  char(note) + std::string("\x40\x00\xFF\x2F\x00", 5);
        if (!writeBytes(QString::fromStdString(file("patch.xml")), xml) ||
            !writeBytes(QString::fromStdString(file("note.mid")), midiFileOf(track)))
            return {};
        std::vector<std::string> all = {file("patch.xml"), "--midi", file("note.mid"), "--out", file("out.wav"),
                                        "--rate", std::to_string(rate), "--tempo", "120", "--seconds", "1"};
        all.insert(all.end(), options.begin(), options.end());
        if (patchrender_test::runPatchRender(all) != 0)
            return {};
        return patchrender_test::leftChannelOf(file("out.wav"), rate);
    }

    static double pitchBetween(const std::vector<float>& s, size_t from, size_t to, double rate)
    {
        return patchrender_test::pitchBetween(s, from, to, rate);
    }
    static float peakBetween(const std::vector<float>& s, size_t from, size_t to)
    {
        float peak = 0.0f;
        // The range is cut at the end of the vector, and an empty range gives 0, so a check for
        // silence would also pass on missing output.
        for (size_t i = from; i < to && i < s.size(); ++i)
            peak = std::max(peak, std::fabs(s[i]));
        return peak;
    }

    QTemporaryDir m_dir;
};

TEST_F(PatchRenderSmallInstruments, TestSynthPlaysA440AndRingsOutAfterTheNoteOff)
{
    ASSERT_TRUE(m_dir.isValid());
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> out = renderNote("TestSynth", 69, 100, rate);
        ASSERT_EQ(out.size(), size_t(rate));
        // Pitch is measured from 0.1 s to 0.4 s, inside the held half second, so neither the start
        // of the note nor its release affects it.
        EXPECT_NEAR(pitchBetween(out, size_t(rate / 10), size_t(rate * 4 / 10), rate), 440.0, 0.5);
        EXPECT_NEAR(peakBetween(out, 0, size_t(rate / 2)), 0.385f, 0.002f);
        // 0.99 per sample after the note-off at 0.5 s: gone within 0.1 s.
        EXPECT_EQ(peakBetween(out, size_t(rate * 6 / 10), out.size()), 0.0f);
    }
}

TEST_F(PatchRenderSmallInstruments, FMSynthPlaysA440AndEndsAfterTheNoteOff)
{
    ASSERT_TRUE(m_dir.isValid());
    const int rate = 44100;
    const std::vector<float> plain =
        renderNote("FMSynth", 69, 127, rate, {"--set", "Synth.M1Depth=0", "--set", "Synth.M2Depth=0"});
    ASSERT_EQ(plain.size(), size_t(rate));
    EXPECT_NEAR(pitchBetween(plain, size_t(rate / 10), size_t(rate * 4 / 10), rate), 440.0, 0.5);
    EXPECT_GT(peakBetween(plain, 0, size_t(rate / 2)), 0.3f);
    // The voice ends 1,375 samples after the note-off, at the end of its block.
    EXPECT_LT(peakBetween(plain, size_t(rate / 2) + 1375, plain.size()), 1e-6f);
    // Between samples 23425 and 27521 a residue below 1e-6 is accepted; from there on the output
    // must be exactly zero. The extra 4096 samples leave room for the block in which the voice
    // ends.
    EXPECT_EQ(peakBetween(plain, size_t(rate / 2) + 1375 + 4096, plain.size()), 0.0f);

    // A high key with both ratios and depths at 1 tests the level: the peak may not pass 1.0, and
    // the lower bound keeps a silent render from passing.
    const std::vector<float> full = renderNote("FMSynth", 100, 127, rate,
                                               {"--set", "Synth.M1Ratio=1", "--set", "Synth.M1Depth=1", "--set",
                                                "Synth.M2Ratio=1", "--set", "Synth.M2Depth=1"});
    ASSERT_EQ(full.size(), size_t(rate));
    EXPECT_LE(peakBetween(full, 0, full.size()), 1.0f);
    EXPECT_GT(peakBetween(full, 0, size_t(rate / 2)), 0.1f);
}

TEST_F(PatchRenderSmallInstruments, TuningReferencePassesTheInputUntilItsToneIsOn)
{
    ASSERT_TRUE(m_dir.isValid());
    const int rate = 44100;
    std::vector<float> input(size_t(rate / 2));
    // The factor i % 7 steps the sine's level on every sample, which spreads the signal over many
    // frequencies, so that filtering as well as a change of gain would show in the exact
    // comparison.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.25f * float(std::sin(2.0 * M_PI * 97.0 * double(i) / rate)) * float(i % 7) / 7.0f;
    const QDir folder(m_dir.path());
    const std::vector<float> without = patchrender_test::renderAfterInput(folder, rate, input, "");
    const std::vector<float> off = patchrender_test::renderAfterInput(folder, rate, input, "TuningReference");
    // Two failed renders could compare equal as empty vectors, so the reference's length is
    // checked first.
    ASSERT_EQ(without.size(), input.size());
    EXPECT_EQ(off, without) << "at its defaults the tone is off";

    const std::vector<float> silence(size_t(rate), 0.0f);
    // The input is silent here, so the pitch measured can only come from the module's own tone.
    const std::vector<float> tone = patchrender_test::renderAfterInput(
        folder, rate, silence, "TuningReference", {"--set", "Fx.On=1", "--set", "Fx.Reference=0.4"});
    ASSERT_EQ(tone.size(), silence.size());
    EXPECT_NEAR(pitchBetween(tone, size_t(rate / 4), size_t(rate * 3 / 4), rate), 432.0, 0.5);
}

TEST_F(PatchRenderSmallInstruments, VocalCordsSingsTheNoteAndFallsSilentAfterIt)
{
    ASSERT_TRUE(m_dir.isValid());
    const int rate = 48000;
    const std::vector<float> out = renderNote("VocalCords", 60, 127, rate, {"--set-text", "Synth.Mono=Mono"});
    ASSERT_EQ(out.size(), size_t(rate));
    EXPECT_GT(peakBetween(out, size_t(rate / 10), size_t(rate / 2)), 0.02f);
    EXPECT_LT(peakBetween(out, size_t(rate * 9 / 10), out.size()), 1e-4f);
    // peakBetween can't reveal a NaN, because std::max keeps the old peak when the comparison with
    // NaN is false. Finiteness is therefore checked sample by sample.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return std::isfinite(x) && std::fabs(x) < 1.0f; }));
}

TEST_F(PatchRenderSmallInstruments, ScratcherDragsALoadedSampleAlongAGivenCurve)
{
    ASSERT_TRUE(m_dir.isValid());
    ASSERT_TRUE(QDir(m_dir.path()).mkpath("ScratchSounds"));
    std::vector<float> sine(44100 * 2);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * float(std::sin(2.0 * M_PI * 441.0 * double(i) / 44100.0));
    ASSERT_TRUE(writeFloatWav(file("ScratchSounds/sine.wav"), 44100, 1, sine));
    // Key 69's movement equals its time and its fade stays open.
    const std::vector<std::string> gesture = {
        "--content", file("ScratchSounds"), "--data", "Synth.5=$ScratchSounds/sine.wav",
        "--data", "Synth.213=2\n0, 0, 0\n100, 100, 0", "--data", "Synth.214=2\n0, 1, 0\n100, 1, 0"};
    // The sample is stored at 44100 Hz. Played at 48000 Hz without allowing for the difference,
    // its 441 Hz tone would come out at 480 Hz, far outside the tolerance.
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        const std::vector<float> out = renderNote("Scratcher", 69, 64, rate, gesture);
        ASSERT_EQ(out.size(), size_t(rate));
        EXPECT_NEAR(pitchBetween(out, size_t(rate / 10), size_t(rate * 4 / 10), rate), 441.0, 0.9);
        EXPECT_LT(peakBetween(out, size_t(rate * 9 / 10), out.size()), 1e-4f);
    }
}

// Magnitude at `hz` over a Hann window of s[from, to).
double magnitudeAt(const std::vector<float>& s, size_t from, size_t to, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    // There is no bounds check, so the caller must ensure from < to and to <= s.size().
    const size_t n = to - from;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        re += w * s[from + i] * std::cos(2.0 * M_PI * hz * double(i) / rate);
        im += w * s[from + i] * std::sin(2.0 * M_PI * hz * double(i) / rate);
    }
    // The sum isn't scaled by the length: a steady sine of amplitude A gives about A * n / 4, so
    // with n = 13230 an amplitude of 0.5 yields roughly 1650.
    return std::sqrt(re * re + im * im);
}

TEST_F(PatchRenderSmallInstruments, AudioInputSynthRingsTheHostInputWithTheKey)
{
    ASSERT_TRUE(m_dir.isValid());
    const int rate = 44100;
    std::vector<float> input(size_t(rate), 0.0f);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(i) / rate));
    ASSERT_TRUE(writeFloatWav(file("in.wav"), rate, 1, input));
    const std::vector<float> out =
        renderNote("AudioInputSynth", 69, 127, rate,
                   {"--in", file("in.wav"), "--set-text", "Synth.Mode=Ring", "--set", "Synth.Thru=0"});
    ASSERT_EQ(out.size(), size_t(rate));
    const size_t from = size_t(rate / 10), to = size_t(rate * 4 / 10);
    // Ring modulation of the 1000 Hz input by key 69's 440 Hz leaves the difference, 560 Hz, and
    // the sum, 1440 Hz.
    const double low = magnitudeAt(out, from, to, 560.0, rate), high = magnitudeAt(out, from, to, 1440.0, rate);
    EXPECT_GT(low, 1.0);
    EXPECT_GT(high, 1.0);
    // The input's own frequency must lie 40 dB, a factor of 100, below the weaker sideband. This
    // would fail if the input were passed through or the key's tone had an offset.
    EXPECT_LT(20.0 * std::log10(magnitudeAt(out, from, to, 1000.0, rate) / std::min(low, high)), -40.0);
}

} // namespace
