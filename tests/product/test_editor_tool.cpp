// `plughost editor` over the drum machine's bundle, under an X server of its
// own (xvfb-run), with the content the content builder makes and its
// "Default" preset installed in a home of the test's own: the view's size,
// the X path against the snapshot path, the content scale, and clicks as a
// user makes them, heard in a render by the same instance.
#include "engine/drum/DrumPattern.h"
#include "tests/support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using RunResult = testsupport::ProcessResult;

class ZokaEditorTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X server";
        ASSERT_TRUE(home.isValid());
        const QString folder = home.path() + QStringLiteral("/.local/share/Noxtone/Zoka");
        QDir().mkpath(folder);
        const RunResult built = run(QStringLiteral(ZOKA_CONTENTBUILDER),
                                    {"--out", folder, "--presets", folder + QStringLiteral("/Presets")}, true);
        ASSERT_EQ(built.exitCode, 0) << built.output;
    }

    RunResult run(const QString& program, const QStringList& arguments, bool withDisplay)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (!withDisplay)
            env.remove(QStringLiteral("DISPLAY"));
        return testsupport::runProcess(program, arguments, env);
    }

    RunResult editor(const QString& png, const QStringList& more, bool withDisplay)
    {
        QStringList arguments{"editor", QStringLiteral(ZOKA_PRODUCT_BUNDLE), "--png", png};
        arguments += more;
        return run(QStringLiteral(ZOKA_PLUGHOST), arguments, withDisplay);
    }

    QTemporaryDir home;
};

// Where the main page puts what the tests click, in the editor's pixels.
// The voice strips start at x 273, 57 apart; a strip's Mute at (4, 202,
// 21 x 28) and its voice button at (1, 263, 54 x 30) inside it.
constexpr int kStripX = 273;
constexpr int kStripPitch = 57;
QString centreOfMute(int voice) { return QStringLiteral("%1,%2").arg(kStripX + voice * kStripPitch + 14).arg(217); }
QString centreOfVoiceButton(int voice)
{
    return QStringLiteral("%1,%2").arg(kStripX + voice * kStripPitch + 28).arg(279);
}
// The pads: 39 x 41 at (padX, 5) inside the pad row at (265, 294).
QString centreOfPad(int step)
{
    constexpr int kPadX[16] = {0, 36, 72, 108, 144, 180, 216, 252, 288, 324, 360, 396, 432, 467, 504, 540};
    return QStringLiteral("%1,%2").arg(265 + kPadX[step] + 19).arg(294 + 5 + 20);
}
// The step display at (80, 66): steps 11 pixels wide from x 1, lanes 10.1
// pixels high.
QString centreOfCell(int lane, int step)
{
    return QStringLiteral("%1,%2").arg(80 + 1 + 11 * step + 5).arg(66 + 1 + int(lane * 10.1) + 5);
}

constexpr int kKick = 0;
constexpr int kClap = 3;
constexpr double kStepSeconds = 0.125; // a sixteenth at 120 BPM

// The first factory pattern's steps of a lane.
std::vector<bool> laneSteps(int lane)
{
    Nox::T8::DrumPattern pattern{};
    Nox::T8::clearDrumPattern(pattern, false);
    Nox::T8::applyFactorySteps(0, pattern);
    std::vector<bool> on;
    for (const auto& step : pattern.lanes[lane].steps)
        on.push_back(step.isOn());
    return on;
}

// Left channel of plughost's float WAV.
std::vector<float> readLeft(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const int data = bytes.indexOf("data");
    if (bytes.size() < 44 || data < 0 || data + 8 > bytes.size())
        return {};
    const int count = (bytes.size() - data - 8) / 4;
    std::vector<float> left;
    for (int i = 0; i + 1 < count; i += 2) {
        float value = 0.0f;
        std::memcpy(&value, bytes.constData() + data + 8 + 4 * i, 4);
        left.push_back(value);
    }
    return left;
}

double stepEnergy(const std::vector<float>& samples, int step)
{
    const auto from = static_cast<size_t>(step * kStepSeconds * 44100.0);
    const auto to = std::min(samples.size(), static_cast<size_t>((step + 1) * kStepSeconds * 44100.0));
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}

double stepDifference(const std::vector<float>& a, const std::vector<float>& b, int step)
{
    const auto from = static_cast<size_t>(step * kStepSeconds * 44100.0);
    const auto to = std::min({a.size(), b.size(), static_cast<size_t>((step + 1) * kStepSeconds * 44100.0)});
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += double(a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

double agreement(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0.0;
    long same = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            same += near(a.pixelColor(x, y), b.pixelColor(x, y)) ? 1 : 0;
    return double(same) / (double(a.width()) * a.height());
}

} // namespace

TEST_F(ZokaEditorTool, XWindowAndSnapshotShowTheSameEditor)
{
    const QString xPng = home.filePath(QStringLiteral("x.png"));
    const QString snapPng = home.filePath(QStringLiteral("snapshot.png"));
    const RunResult x = editor(xPng, {}, true);
    ASSERT_FALSE(x.crashed);
    ASSERT_EQ(x.exitCode, 0) << x.output;
    EXPECT_NE(x.output.find("View: 860 x 400"), std::string::npos) << x.output;
    const RunResult snap = editor(snapPng, {}, false);
    ASSERT_EQ(snap.exitCode, 0) << snap.output;
    const QImage fromX(xPng);
    const QImage fromSnapshot(snapPng);
    ASSERT_EQ(fromX.size(), QSize(860, 400));
    ASSERT_EQ(fromSnapshot.size(), QSize(860, 400));
    EXPECT_GE(agreement(fromX, fromSnapshot), 0.99);
}

TEST_F(ZokaEditorTool, ContentScaleTwoDoublesTheImageOnBothPaths)
{
    for (bool withDisplay : {true, false}) {
        SCOPED_TRACE(withDisplay ? "X window" : "snapshot");
        const QString png = home.filePath(withDisplay ? QStringLiteral("x2.png") : QStringLiteral("snapshot2.png"));
        const RunResult run = editor(png, {"--scale", "2"}, withDisplay);
        ASSERT_FALSE(run.crashed);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("Scaled view: 1720 x 800"), std::string::npos) << run.output;
        const QImage image(png);
        EXPECT_EQ(image.size(), QSize(1720, 800));
        // Drawn over the whole window: the bottom right corner is the frame's,
        // not the host window's black.
        const QColor corner = image.pixelColor(1700, 790);
        EXPECT_GT(corner.red() + corner.green() + corner.blue(), 30);
    }
}

// Renders of one bar of the first pattern at 120 BPM after the editor, the
// same instance, with and without clicks.
class ZokaEditorToolRender : public ZokaEditorTool
{
protected:
    std::vector<float> renderAfter(const QStringList& clicks, const char* name, std::string* output = nullptr)
    {
        // Time enough for each click to reach the editor on a loaded machine.
        QStringList arguments{"--wait", "1500"};
        for (const QString& click : clicks)
            arguments << "--click" << click;
        const QString wav = home.filePath(QString::fromLatin1(name) + QStringLiteral(".wav"));
        arguments << "--render" << wav << "--bars" << "1" << "--tempo" << "120";
        const RunResult run = editor(home.filePath(QString::fromLatin1(name) + QStringLiteral(".png")), arguments, true);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        if (output)
            *output = run.output;
        return readLeft(wav);
    }
};

TEST_F(ZokaEditorToolRender, KickMuteIsOneWholeHostEditAndSilencesTheKick)
{
    std::string output;
    const std::vector<float> muted = renderAfter({centreOfMute(kKick)}, "muted", &output);
    const size_t begin = output.find("Edit begin 25\n");
    const size_t perform = output.find("Edit perform 25 1.000000\n");
    const size_t end = output.find("Edit end 25\n");
    ASSERT_NE(begin, std::string::npos) << output;
    ASSERT_NE(perform, std::string::npos) << output;
    ASSERT_NE(end, std::string::npos) << output;
    EXPECT_LT(begin, perform);
    EXPECT_LT(perform, end);

    const std::vector<float> plain = renderAfter({}, "plain");
    ASSERT_EQ(muted.size(), plain.size());
    ASSERT_EQ(plain.size(), size_t(2 * 44100));
    const std::vector<bool> kick = laneSteps(kKick);
    for (int step = 0; step < 16; ++step) {
        if (!kick[size_t(step)])
            continue;
        SCOPED_TRACE(step);
        EXPECT_GT(stepEnergy(plain, step), 1.0) << "the Kick plays here";
        EXPECT_LT(stepEnergy(muted, step), 0.3 * stepEnergy(plain, step));
    }
}

TEST_F(ZokaEditorToolRender, ClapStepsSetOnThePadsAndTheStepDisplayAreHeard)
{
    // Two steps the Clap's lane leaves empty, past the voice button's preview.
    const std::vector<bool> clap = laneSteps(kClap);
    ASSERT_FALSE(clap[6]);
    ASSERT_FALSE(clap[10]);
    const int padStep = 6;
    const int cellStep = 10;
    const std::vector<float> clicked =
        renderAfter({centreOfVoiceButton(kClap), centreOfPad(padStep), centreOfCell(kClap, cellStep)}, "clicked");
    const std::vector<float> plain = renderAfter({}, "plain");
    ASSERT_EQ(clicked.size(), plain.size());
    ASSERT_EQ(plain.size(), size_t(2 * 44100));
    for (int step : {padStep, cellStep}) {
        SCOPED_TRACE(step);
        EXPECT_GT(stepEnergy(clicked, step), 4.0 * stepEnergy(plain, step)) << "a full-level Clap";
    }
    // The preview sounds at once and has died away by step 4; from there the
    // renders differ only where a step was set.
    for (int step = 4; step < 16; ++step) {
        if (step == padStep || step == cellStep || step == padStep + 1 || step == cellStep + 1)
            continue; // a Clap's tail
        SCOPED_TRACE(step);
        EXPECT_LT(stepDifference(clicked, plain, step), 0.01 * std::max(1.0, stepEnergy(plain, step)));
    }
}
