// `plughost editor` over the drum machine's bundle, under an X server of its
// own (xvfb-run), with the content the content builder makes installed in a
// home of the test's own: the view's size, the X path against the snapshot
// path, and a click that reaches the host as an edit.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace {

struct RunResult
{
    int exitCode = -1;
    bool crashed = true;
    std::string output;
};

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
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        if (!withDisplay)
            env.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        RunResult result;
        if (!process.waitForStarted(10000) || !process.waitForFinished(120000))
            return result;
        result.crashed = process.exitStatus() != QProcess::NormalExit;
        result.exitCode = process.exitCode();
        result.output = process.readAll().toStdString();
        return result;
    }

    RunResult editor(const QString& png, const QStringList& more, bool withDisplay)
    {
        QStringList arguments{"editor", QStringLiteral(ZOKA_PRODUCT_BUNDLE), "--png", png};
        arguments += more;
        return run(QStringLiteral(ZOKA_PLUGHOST), arguments, withDisplay);
    }

    QTemporaryDir home;
};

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

TEST_F(ZokaEditorTool, ClickingTheKickMuteReachesTheHost)
{
    // Mute1 lies at (277, 203) on the main page, 21 x 28.
    const RunResult run = editor(home.filePath(QStringLiteral("mute.png")), {"--click", "287,217"}, true);
    ASSERT_FALSE(run.crashed);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Edit perform 25 1.000000"), std::string::npos) << run.output;
}
