// The slice player rendered by the tool from patch XML holding the loop's
// path and its slice list as text: each key plays its own slice, for as
// long as the slice lasts, shortened with a fade or reversed as asked.
#include "PatchRenderSupport.h"
#include "tools/common/WavFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using patchrender_test::midiFileOf;
using patchrender_test::pitchBetween;
using patchrender_test::writeBytes;

constexpr int kRate = 44100;
constexpr int kSlice = kRate / 2;
const double kTones[4] = {220.0, 330.0, 440.0, 550.0};

class PatchRenderSlicePlayer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("Sounds"));
        // Four half-second tones, each falling in level so that a reversed
        // slice shows by growing.
        std::vector<float> loop(size_t(4 * kSlice));
        for (size_t i = 0; i < loop.size(); ++i) {
            const double inSlice = double(i % kSlice) / kSlice;
            loop[i] = float((0.6 - 0.4 * inSlice) * std::sin(2.0 * M_PI * kTones[i / kSlice] * double(i) / kRate));
        }
        ASSERT_TRUE(writeFloatWav(path("Sounds/tones.wav").toStdString(), kRate, 1, loop));
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    static std::string sliceList()
    {
        std::string text = "v30 4 slices 4000000 uBeats: uBeat cue start end rev tail tag lev mute path";
        char row[128];
        for (int i = 0; i < 4; ++i) {
            std::snprintf(row, sizeof row, "\r\n%8d %6d %6d %6d %6d 500 2 500 0\ttones.wav", 1000000 * i, kSlice * i,
                          kSlice * i, kSlice * (i + 1), kSlice * (i + 1));
            text += row;
        }
        return text;
    }

    // The patch: the loop, its slice list and the Length value.
    bool writePatch(const char* length)
    {
        const std::string xml = std::string("<T8Patch Version=\"1.0\"><T8Part Type=\"SlicePlayer\" Name=\"Slices\">")
                              + "<Extension>" + length + "</Extension><FiltOn>0</FiltOn><Sustain>1</Sustain>"
                              + "<Hold>1</Hold><Attack>0</Attack>"
                              + "<Content>$Sounds/tones.wav</Content><SliceInfo>" + sliceList()
                              + "</SliceInfo></T8Part></T8Patch>";
        return writeBytes(path("slices.xml"), xml);
    }

    static int runTool(const QStringList& arguments, std::string* err)
    {
        QProcess process;
        process.start(QStringLiteral(ZOKA_PATCHRENDER), arguments);
        if (!process.waitForStarted(10000) || !process.waitForFinished(120000))
            return -1;
        *err = process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Renders a MIDI track through the patch; the left channel.
    std::vector<float> render(const std::string& track)
    {
        std::vector<float> left;
        EXPECT_TRUE(writeBytes(path("notes.mid"), midiFileOf(track)));
        std::string err;
        const int code = runTool({path("slices.xml"), "--out", path("out.wav"), "--midi", path("notes.mid"), "--rate",
                                  "44100", "--tempo", "120", "--seconds", "2", "--content", path("Sounds")},
                                 &err);
        EXPECT_EQ(code, 0) << err;
        int rate = 0, channels = 0;
        std::vector<float> all;
        if (code != 0 || !readFloatWav(path("out.wav").toStdString(), rate, channels, all) || channels < 1)
            return left;
        for (size_t i = 0; i < all.size(); i += size_t(channels))
            left.push_back(all[i]);
        return left;
    }

    static float rms(const std::vector<float>& s, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to && i < s.size(); ++i)
            sum += double(s[i]) * double(s[i]);
        return to > from ? float(std::sqrt(sum / double(to - from))) : 0.0f;
    }
    // Last frame of [from, to) above a fraction of the range's peak.
    static size_t lastSounding(const std::vector<float>& s, size_t from, size_t to, float fraction)
    {
        float peak = 0.0f;
        for (size_t i = from; i < to && i < s.size(); ++i)
            peak = std::max(peak, std::fabs(s[i]));
        size_t last = from;
        for (size_t i = from; i < to && i < s.size(); ++i)
            if (std::fabs(s[i]) > fraction * peak)
                last = i;
        return last;
    }

    QTemporaryDir m_dir;
};

// Key 50 on the first beat, key 48 on the third, each held one beat.
const std::string kTwoKeys = std::string("\x00\x90\x32\x64\x83\x60\x80\x32\x00\x83\x60\x90\x30\x64\x83\x60\x80\x30\x00"
                                         "\x00\xFF\x2F\x00",
                                         23);

} // namespace

TEST_F(PatchRenderSlicePlayer, EachKeyPlaysItsSliceForTheSlicesLength)
{
    ASSERT_TRUE(writePatch("0.5")); // Length 100 %
    const auto out = render(kTwoKeys);
    ASSERT_GE(out.size(), size_t(2 * kRate));
    EXPECT_NEAR(pitchBetween(out, 2000, kSlice - 2000, kRate), 440.0, 3.0);
    EXPECT_NEAR(pitchBetween(out, kRate + 2000, kRate + kSlice - 2000, kRate), 220.0, 2.0);
    EXPECT_NEAR(double(lastSounding(out, 0, kRate, 0.05f)) / kRate, 0.5, 0.01);
    EXPECT_LT(rms(out, kSlice + 2000, kRate - 100), 0.001f) << "silence between the two slices";
}

TEST_F(PatchRenderSlicePlayer, ShortLengthFadesTheSliceOut)
{
    ASSERT_TRUE(writePatch("0")); // Length 67 %
    const auto out = render(kTwoKeys);
    ASSERT_GE(out.size(), size_t(kRate));
    EXPECT_NEAR(double(lastSounding(out, 0, kRate, 0.02f)) / kRate, 0.67 * 0.5, 0.01);
}

TEST_F(PatchRenderSlicePlayer, KeyFortySevenHeldPlaysTheSliceReversed)
{
    ASSERT_TRUE(writePatch("0.5"));
    // Key 47 held over the whole render, key 50 on the first beat.
    const std::string track = std::string("\x00\x90\x2F\x64\x00\x90\x32\x64\x83\x60\x80\x32\x00\x87\x40\x80\x2F\x00"
                                          "\x00\xFF\x2F\x00",
                                          22);
    const auto out = render(track);
    ASSERT_GE(out.size(), size_t(kRate));
    EXPECT_NEAR(pitchBetween(out, 4000, kSlice - 2000, kRate), 440.0, 3.0);
    // The tone falls forwards, so reversed it grows.
    EXPECT_GT(rms(out, kSlice - 4000, kSlice - 1000), 1.5f * rms(out, 3000, 6000));
}
