// `plughost editor` over the test bundle, under an X server of its own
// (xvfb-run): the X path with real clicks and the snapshot path without a
// display give the same picture of the test page, through both entries.
#include "tests/support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

using RunResult = testsupport::ProcessResult;

// Both kinds of run differ only in the environment: DISPLAY is kept for the X path and taken out
// for the snapshot path, so the tool has to choose its path from what it finds there.
RunResult plughost(const QStringList& arguments, bool withDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!withDisplay)
        env.remove(QStringLiteral("DISPLAY"));
    // A Qt platform set for the test process would otherwise be inherited and decide the path in
    // place of DISPLAY.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return testsupport::runProcess(QStringLiteral(ZOKA_PLUGHOST), arguments, env);
}

const QString kBundle = QStringLiteral(ZOKA_TEST_BUNDLE);

// The test page's form: page, button and knob colours.
const QRect kButton(40, 40, 120, 60);
// QRect::center() works from the inclusive right and bottom edges: the button's centre is (99, 69)
// and the knob's (289, 189), both well inside their shapes.
const QRect kKnob(240, 140, 100, 100);
const QColor kPage(40, 90, 160);
const QColor kButtonColour(220, 60, 40);
const QColor kKnobColour(60, 200, 80);

// Compares each colour channel on its own, limit included, and ignores alpha: for kPage a red of
// 48 still matches, 49 does not.
bool near(QColor a, QColor b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Share of pixels with no channel more than 8 apart.
double agreement(const QImage& a, const QImage& b)
{
    // The null check also keeps the division below away from zero pixels, and the size check keeps
    // every read of b inside the image.
    if (a.size() != b.size() || a.isNull())
        return 0.0;
    long same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            same += near(a.pixelColor(x, y), b.pixelColor(x, y)) ? 1 : 0;
    return double(same) / (double(a.width()) * a.height());
}

class EditorTool : public ::testing::TestWithParam<bool>
{
protected:
    // A skip in SetUp keeps the test body from running, so the snapshot half is left out too when
    // there is no display. An empty DISPLAY counts as none.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X server";
    }
    // Builds the command line for the entry under test. It reads GetParam(), so it works only
    // inside a TEST_P body or its fixture.
    QStringList arguments(const QString& png, const QStringList& more = {})
    {
        QStringList list{QStringLiteral("editor"), kBundle, QStringLiteral("--png"), png};
        list += more;
        if (GetParam())
            list << QStringLiteral("--vst2");
        return list;
    }
    // Each test gets a fresh fixture and so a directory of its own, which is removed with its
    // files when the test ends.
    QTemporaryDir dir;
};

} // namespace

TEST_P(EditorTool, XWindowAndSnapshotShowTheTestPage)
{
    const QString xPng = dir.filePath("x.png");
    const QString snapPng = dir.filePath("snapshot.png");
    const RunResult x = plughost(arguments(xPng), true);
    ASSERT_FALSE(x.crashed);
    ASSERT_EQ(x.exitCode, 0) << x.output;
    EXPECT_NE(x.output.find("View: 400 x 300"), std::string::npos) << x.output;
    const RunResult snap = plughost(arguments(snapPng), false);
    ASSERT_EQ(snap.exitCode, 0) << snap.output;

    const QImage fromX(xPng);
    const QImage fromSnapshot(snapPng);
    ASSERT_EQ(fromX.size(), QSize(400, 300));
    ASSERT_EQ(fromSnapshot.size(), QSize(400, 300));
    for (const QImage* image : {&fromX, &fromSnapshot}) {
        // The point (5, 5) lies outside button and knob, so it shows the bare page.
        EXPECT_TRUE(near(image->pixelColor(5, 5), kPage));
        EXPECT_TRUE(near(image->pixelColor(kButton.center()), kButtonColour));
        EXPECT_TRUE(near(image->pixelColor(kKnob.center()), kKnobColour));
    }
    // Of the 400 x 300 = 120000 pixels at most 1200 may differ, which leaves room for edges drawn
    // differently.
    EXPECT_GE(agreement(fromX, fromSnapshot), 0.99);
}

TEST_P(EditorTool, AClickOnTheButtonReachesTheHost)
{
    // The point 100,70 is inside kButton, which covers x 40 to 159 and y 40 to 99.
    const RunResult run = plughost(arguments(dir.filePath("click.png"), {"--click", "100,70"}), true);
    ASSERT_FALSE(run.crashed);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The button is bound to host parameter 4.
    EXPECT_NE(run.output.find("Edit perform 4 "), std::string::npos) << run.output;

    // Without a display there is nothing to click into.
    const RunResult refused = plughost(arguments(dir.filePath("none.png"), {"--click", "100,70"}), false);
    // The refusal has to be an orderly one: a failing exit code and a message that names DISPLAY,
    // not a crash.
    EXPECT_FALSE(refused.crashed);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("DISPLAY"), std::string::npos) << refused.output;
}

TEST_P(EditorTool, RendersWithTheSameInstanceAfterwards)
{
    const QString wav = dir.filePath("after.wav");
    const RunResult run = plughost(
        arguments(dir.filePath("render.png"), {"--render", wav, "--bars", "1", "--tempo", "120"}), true);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(QFile::exists(wav));
}

// False runs the tool without an entry option, true adds --vst2. The last argument turns the flag
// into a readable suffix for the test names.
INSTANTIATE_TEST_SUITE_P(Entries, EditorTool, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Vst2" : "Vst3"; });
