// The time-stretching player rendered by the tool from patch XML, a sample
// in a content folder and a MIDI file: the loaded tone keeps its pitch at
// the host tempo and plays as long as the tempo says.
#include "PatchRenderSupport.h"
#include "tools/common/WavFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using patchrender_test::midiFileOf;
using patchrender_test::writeBytes;

// Checks that a one-second tone is stretched to the host tempo without a change of pitch. The test
// writes the sample, patch and MIDI file once, then runs the tool as a separate process at each
// tempo and reads the output back to find where the tone ends and how high it sounds. SetUp must
// have made the Sounds folder before the sample is written, because the same folder is handed to
// the tool as its content folder.
class PatchRenderStretcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("Sounds"));
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    static int runTool(const QStringList& arguments, std::string* err)
    {
        QProcess process;
        process.start(QStringLiteral(ZOKA_PATCHRENDER), arguments);
        // A process that doesn't start within 10 s or finish within 120 s gives -1 and leaves err
        // untouched; a crash also gives -1, but with err filled.
        if (!process.waitForStarted(10000) || !process.waitForFinished(120000))
            return -1;
        *err = process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Key 60 held for four beats, as a format-0 MIDI file at 480 ticks per beat.
    static std::string heldNote()
    {
        // The delta 8F 00 is 15 * 128 = 1920 ticks, four beats. The key is thus held for 2 s at
        // 120 bpm and 4 s at 60, longer than the stretched tone, so the sample's end and not the
        // note-off sets the measured length.
        const std::string track = std::string("\x00\x90\x3C\x64\x8F\x00\x80\x3C\x00\x00\xFF\x2F\x00", 13);
        return midiFileOf(track);
    }

    static double pitchBetween(const std::vector<float>& s, size_t from, size_t to, double rate)
    {
        return patchrender_test::pitchBetween(s, from, to, rate);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(PatchRenderStretcher, ToneKeepsItsPitchAndFollowsTheHostTempo)
{
    constexpr int rate = 44100;
    std::vector<float> tone(static_cast<size_t>(rate)); // one second: two beats at 120 bpm
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / rate));
    ASSERT_TRUE(writeFloatWav(path("Sounds/tone.wav").toStdString(), rate, 1, tone));
    ASSERT_TRUE(writeBytes(path("stretch.xml"),
                           "<T8Patch Version=\"1.0\"><T8Part Type=\"Stretcher\" Name=\"Stretch\"/></T8Patch>"));
    ASSERT_TRUE(writeBytes(path("60.mid"), heldNote()));
    for (const char* tempo : {"120", "60"}) {
        SCOPED_TRACE(tempo);
        std::string err;
        ASSERT_EQ(runTool({path("stretch.xml"), "--out", path("out.wav"), "--midi", path("60.mid"), "--rate", "44100",
                           "--tempo", tempo, "--seconds", "3", "--content", path("Sounds"), "--data",
                           "Stretch.37=$Sounds/tone.wav"},
                          &err),
                  0)
            << err;
        int outRate = 0, channels = 0;
        std::vector<float> all;
        ASSERT_TRUE(readFloatWav(path("out.wav").toStdString(), outRate, channels, all));
        ASSERT_GE(channels, 1);
        std::vector<float> left;
        for (size_t i = 0; i < all.size(); i += size_t(channels))
            left.push_back(all[i]);
        float peak = 0.0f;
        for (float v : left)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.01f);
        size_t last = 0;
        // The last sample above a tenth of the peak marks the tone's end, whatever gain the output
        // has.
        for (size_t i = 0; i < left.size(); ++i)
            if (std::fabs(left[i]) > 0.1f * peak)
                last = i;
        const double seconds = std::string(tempo) == "120" ? 1.0 : 2.0;
        EXPECT_NEAR(double(last) / outRate, seconds, 0.01);
        // Plain slower playback at 60 bpm would halve the pitch to 220 Hz; the tolerance is 1 %.
        EXPECT_NEAR(pitchBetween(left, size_t(outRate / 10), size_t(outRate * seconds * 0.9), outRate), 440.0, 4.4);
    }
}
