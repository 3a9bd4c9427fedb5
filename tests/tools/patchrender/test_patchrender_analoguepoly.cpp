// The analogue polysynth rendered by the tool from patch XML (with values
// given by key) and a MIDI file: pitch while held, silence after release.
#include "PatchRenderSupport.h"
#include "engine/instruments/InstrumentRig.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

// Renders one note through patchrenderMain in this process and judges only the samples that come
// back. renderNote writes a patch and a MIDI file into the temporary directory, runs the tool on
// them and reads the float WAV back. Each failure on that path yields an empty vector, so a caller
// has to check the size before indexing.
class PatchRenderAnaloguePoly : public ::testing::Test
{
protected:
    std::string file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)).toStdString(); }

    // One note on channel 1 held for half a second at 120 bpm; the left output.
    std::vector<float> renderNote(const std::string& values, int note, int rate)
    {
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"AnaloguePoly\" Name=\"Synth\">" + values +
                                "</T8Part></T8Patch>";
        // Pieces holding zero bytes get explicit lengths, since a plain literal would end at its
        // first zero. The delta 83 60 is 3 * 128 + 96 = 480 ticks, the half second.
        const std::string track = std::string("\x00\x90", 2) + char(note) + char(100) + "\x83\x60\x80" + char(note) +
                                  std::string("\x40\x00\xFF\x2F\x00", 5);
        if (!writeBytes(QString::fromStdString(file("patch.xml")), xml) ||
            !writeBytes(QString::fromStdString(file("note.mid")), midiFileOf(track)))
            return {};
        std::vector<std::string> all = {"patchrender", file("patch.xml"), "--midi", file("note.mid"), "--out",
                                        file("out.wav"), "--rate", std::to_string(rate), "--tempo", "120",
                                        "--seconds", "1"};
        // These pointers lead into the strings of `all`, which must stay unchanged until
        // patchrenderMain returns.
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        if (patchrenderMain(int(argv.size()), argv.data()) != 0)
            return {};
        int outRate = 0, channels = 0;
        std::vector<float> out, left;
        if (!readFloatWav(file("out.wav"), outRate, channels, out) || channels < 1 || outRate != rate)
            return {};
        for (size_t i = 0; i < out.size(); i += size_t(channels))
            left.push_back(out[i]);
        return left;
    }

    QTemporaryDir m_dir;
};

TEST_F(PatchRenderAnaloguePoly, PlaysItsPitchAndFallsSilentAfterRelease)
{
    const int rate = 48000;
    const std::vector<float> out =
        renderNote("<Doubling>0</Doubling><MixOsc2>0</MixOsc2><Osc1Shape>0.5</Osc1Shape><Env2Rel>0.2</Env2Rel>", 84, rate);
    ASSERT_EQ(out.size(), size_t(rate));
    // Frames 4800 to 22000 run from 0.1 s to 0.46 s, ending before the release at 24000. The
    // expected 261.63 Hz lies two octaves below note 84's usual 1046.5 Hz.
    const std::vector<float> held(out.begin() + 4800, out.begin() + 22000);
    EXPECT_NEAR(instruments_test::measuredPitch(held, rate), 261.63, 261.63 * 0.002);
    double tail = 0.0;
    // Starts at frame 36000, a quarter second after the release.
    for (size_t i = size_t(rate) * 3 / 4; i < out.size(); ++i)
        tail = std::max(tail, double(std::fabs(out[i])));
    EXPECT_LT(tail, 1e-3);
}

} // namespace
