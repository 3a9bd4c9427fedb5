// The file audition rendered by the tool: a tone file given through the
// audition's content item plays into the main output, from the next bar
// line when synced and at once when not.
#include "PatchRenderSupport.h"
#include "tools/common/WavFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <string>
#include <vector>

namespace {

using patchrender_test::writeBytes;

// Runs the render tool as a separate process on a one-part patch and finds where sound first
// appears in the WAV it writes. SetUp makes the tone file, render turns a sync setting into the
// left channel, and firstSounding gives the sample index to compare with the bar line. Both
// renders of a test share the temporary folder and its file names, so each result is read into
// memory before the next run.
class PatchRenderPreview : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkdir("Sounds"));
        // Six seconds outlast the 3 s render, so the tone cannot run out even when its start waits
        // for a bar.
        std::vector<float> tone(size_t(6 * 44100));
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * float(std::sin(2.0 * M_PI * 440.0 * double(i) / 44100.0));
        ASSERT_TRUE(writeFloatWav(path("Sounds/tone.wav").toStdString(), 44100, 1, tone));
    }
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // Left channel of a render of the audition with the tone given.
    std::vector<float> render(const char* sync)
    {
        std::vector<float> left;
        const std::string xml = std::string("<T8Patch Version=\"1.0\"><T8Part Type=\"Preview\" Name=\"Audition\">")
                              + "<Sync>" + sync + "</Sync></T8Part></T8Patch>";
        EXPECT_TRUE(writeBytes(path("preview.xml"), xml));
        QProcess process;
        // The arguments go to the tool without a shell, so $Sounds arrives as written.
        process.start(QStringLiteral(ZOKA_PATCHRENDER),
                      {path("preview.xml"), "--out", path("out.wav"), "--rate", "44100", "--tempo", "120", "--seconds",
                       "3", "--content", path("Sounds"), "--data", "Audition.6=$Sounds/tone.wav"});
        if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
            ADD_FAILURE() << "the tool did not run";
            return left;
        }
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        int rate = 0, channels = 0;
        std::vector<float> all;
        // A channel count of zero would leave the loop below with a step of zero, and it would not
        // end.
        if (!readFloatWav(path("out.wav").toStdString(), rate, channels, all) || channels < 1)
            return left;
        for (size_t i = 0; i < all.size(); i += size_t(channels))
            left.push_back(all[i]);
        return left;
    }
    static size_t firstSounding(const std::vector<float>& s)
    {
        // The tone peaks at 0.5 and its second sample is already about 0.031, so 0.01 is crossed
        // almost at once. Silence gives the full length, 132300 here, which fails the upper bounds
        // in the test.
        for (size_t i = 0; i < s.size(); ++i)
            if (std::fabs(s[i]) > 0.01f)
                return i;
        return s.size();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(PatchRenderPreview, ASyncedAuditionStartsOnTheNextBarLine)
{
    const auto synced = render("1");
    ASSERT_EQ(synced.size(), size_t(3 * 44100));
    const size_t start = firstSounding(synced);
    EXPECT_GE(start, 88200u) << "one bar of 4/4 at 120 bpm";
    EXPECT_LT(start, 88200u + 1024u);

    const auto free = render("0");
    EXPECT_LT(firstSounding(free), 1024u);
}
