// The compiled-in images: every name the forms use, at its size and frame
// count, with its twice-size twin; and the tool's output never changes, not
// even with a font configuration that maps every family name elsewhere.
#include "gui/Pixmap.h"
#include "resources/ArtResources.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <map>

namespace {

// Holds the table of images the forms ask for and checks the compiled-in set and the artbuilder
// program against it. The resource tests load each listed strip and its twice-size twin through
// the pixmap cache, then walk the resource tree to show that table and tree hold the same PNG
// files. The program tests run artbuilder as a separate process through runArtbuilder(), write
// into temporary folders and compare the results byte for byte, with folderDigests() standing for
// a whole output folder. One of these runs has a font configuration that gives family names other
// faces. A row added to the table is therefore checked for size, twin and frame files at once.
struct Expected
{
    const char* name; // first frame
    // Size of one frame in pixels at normal scale; the twin must measure exactly double in both
    // directions.
    int width;
    int height;
    // Number of frame files, counting the named one. A sheet that stacks its states in a single
    // image, such as the pad numbers, counts as 1.
    int frames;
};

// The names, sizes and frame counts the editor's forms rely on.
const Expected kImages[] = {
    // The main page.
    {"png/Zoka/ZokaBackground.png", 860, 364, 1},
    {"png/Zoka/ZokaLogo.png", 244, 26, 1},
    {"png/Zoka/MatrixBackground.png", 243, 132, 1},
    {"png/Zoka/DrumPatternElements.png", 80, 150, 1},
    {"png/Zoka/PatternNameBack.png", 40, 14, 1},
    {"png/Zoka/CopyButtonOff.png", 46, 25, 1},
    {"png/Zoka/CopyButtonOn.png", 46, 25, 1},
    {"png/Zoka/SmallBlackMenuGrey.png", 50, 20, 1},
    {"png/Zoka/SmallBlackMenu.png", 50, 20, 1},
    {"png/Zoka/SmallBlackMenuLightGrey.png", 50, 20, 1},
    {"png/Zoka/SelectedColumn1.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn2.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn3.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn4.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn5.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn6.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn7.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn8.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn9.png", 56, 293, 1},
    {"png/Zoka/SelectedColumn10.png", 60, 293, 1},
    {"png/Zoka/SoloButtonOff.png", 24, 27, 1},
    {"png/Zoka/SoloButtonOn.png", 24, 27, 1},
    {"png/Zoka/MuteButtonOn.png", 24, 27, 1},
    {"png/Zoka/MuteButtonSolo.png", 24, 27, 1},
    {"png/Zoka/BlackButtonOff.png", 54, 30, 1},
    {"png/Zoka/BlackButtonOn.png", 54, 30, 1},
    {"png/Zoka/BlackDial/BlackDial0000.png", 40, 40, 65},
    {"png/Zoka/BlackDial/BlackDialBack.png", 30, 27, 1},
    {"png/Zoka/SmallHorFaderHandle.png", 18, 21, 1},
    {"png/Zoka/SmallHorFaderBack.png", 45, 17, 1},
    {"png/Zoka/Adjusterdial/AdjusterDial0000.png", 15, 15, 33},
    {"png/Zoka/LEDAnimation/LedAnimation_00.png", 36, 14, 7},
    {"png/Zoka/AutomationLED/AutoLEDsmall00.png", 6, 6, 4},
    {"png/Zoka/2StateVertSwitch0000.png", 17, 42, 2},
    {"png/Zoka/3StateVertSwitch0000.png", 17, 42, 3},
    {"png/Zoka/TripletButtonOff.png", 31, 36, 1},
    {"png/Zoka/TripletButtonOn.png", 31, 36, 1},
    {"png/Zoka/SmallSilverDial/SmallSilverDial0000.png", 40, 40, 65},
    {"png/Zoka/SmallSilverDial/SmallSilverDialBack.png", 30, 27, 1},
    {"png/Zoka/BigSilverDial/BigSilverDial0000.png", 50, 50, 65},
    {"png/Zoka/BigSilverDial/BigSilverDialBack.png", 35, 29, 1},
    {"png/Zoka/EventKeys/PlayTabUp0000.png", 39, 45, 2},
    {"png/Zoka/EventKeys/PlayTabDown0000.png", 39, 45, 2},
    {"png/Zoka/EventKeys/StopTabOff.png", 39, 45, 1},
    {"png/Zoka/EventKeys/StopTabOn.png", 39, 45, 1},
    {"png/Zoka/HiddenButtonOff.png", 6, 22, 1},
    {"png/Zoka/HiddenButtonOn.png", 6, 22, 1},
    // The editor's backdrop and the missing-content dialog.
    {"png/visualized.png", 860, 400, 1},
    {"png/DialogBackground.png", 96, 96, 1},
    {"png/SetupPageButtonOff.png", 100, 25, 1},
    {"png/SetupPageButtonOn.png", 100, 25, 1},
    // The bottom bar.
    {"png/Zoka/Footer/FooterFrame.png", 860, 36, 1},
    {"png/Zoka/Footer/FooterFrameNoBrowser.png", 860, 36, 1},
    {"png/Zoka/Footer/SetupPageOff.png", 57, 21, 1},
    {"png/Zoka/Footer/SetupPageOn.png", 57, 21, 1},
    {"png/Zoka/Footer/ButtonSaveOff.png", 41, 21, 1},
    {"png/Zoka/Footer/ButtonSaveOn.png", 41, 21, 1},
    {"png/Zoka/Footer/ButtonSquareOff.png", 23, 23, 1},
    {"png/Zoka/Footer/ButtonSquareOn.png", 23, 23, 1},
    {"png/Zoka/Footer/ButtonLeftOff.png", 23, 23, 1},
    {"png/Zoka/Footer/ButtonRightOff.png", 23, 23, 1},
    {"png/Zoka/Footer/MultiPurposeDisplay.png", 194, 27, 1},
    {"png/Zoka/Footer/SetupXOff.png", 10, 10, 1},
    {"png/Zoka/Footer/SetupXOn.png", 10, 10, 1},
    // The pad strip.
    {"png/Zoka/PadsBack.png", 579, 66, 1},
    {"png/Zoka/EventKeys/EventKey_Off_0000.png", 39, 41, 4},
    {"png/Zoka/EventKeys/EventKey_On_0000.png", 39, 41, 4},
    {"png/Zoka/EventKeys/EventKeyBlack_Off_0000.png", 39, 41, 4},
    {"png/Zoka/EventKeys/EventKeyBlack_On_0000.png", 39, 41, 4},
    {"png/Zoka/EventNumbers/EventNumbers1.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers2.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers3.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers4.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers5.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers6.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers7.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers8.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers9.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers10.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers11.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers12.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers13.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers14.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers15.png", 31, 264, 1},
    {"png/Zoka/EventNumbers/EventNumbers16.png", 31, 264, 1},
    // The setup page.
    {"png/Zoka/SetupPage/SetupBackground.png", 150, 150, 1},
    {"png/Zoka/SetupPage/SeparatingLine.png", 1, 20, 1},
    {"png/Zoka/SetupPage/SetupDropDownMenu.png", 65, 21, 1},
    {"png/Zoka/SetupPage/SetupPageButtonOff.png", 64, 19, 1},
    {"png/Zoka/SetupPage/SetupPageButtonOn.png", 64, 19, 1},
};

QString twiceSizeName(const QString& name)
{
    return name.left(name.size() - 4) + QStringLiteral("@2x.png");
}

class ArtResourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerArtResources();
        // Makes each test load from the resources instead of finding frames that an earlier test
        // left in the cache.
        pixmapCache().clear();
    }
    void TearDown() override { pixmapCache().clear(); }
};

} // namespace

TEST_F(ArtResourcesTest, EveryImageLoadsThroughTheCacheAtItsSizeAndFrameCount)
{
    for (const Expected& expected : kImages) {
        SCOPED_TRACE(expected.name);
        const QString name = QString::fromLatin1(expected.name);
        const std::vector<vxPixmap> frames = loadFilmStrip(name);
        // A wrong count ends the test at this image, while a wrong frame size below is reported
        // and the loop goes on.
        ASSERT_EQ(static_cast<int>(frames.size()), expected.frames);
        for (const vxPixmap& frame : frames)
            EXPECT_EQ(frame.size(), QSize(expected.width, expected.height));

        // The twice-size twin of every frame, with no frame more or less.
        const std::vector<vxPixmap> large = loadFilmStrip(twiceSizeName(name));
        ASSERT_EQ(static_cast<int>(large.size()), expected.frames);
        for (const vxPixmap& frame : large)
            EXPECT_EQ(frame.size(), QSize(2 * expected.width, 2 * expected.height));
    }
}

TEST_F(ArtResourcesTest, NamesMatchInCaseAndNoStrayFramesExist)
{
    // Resource names are case-sensitive: a wrong-case name finds nothing.
    EXPECT_TRUE(vxPixmap(QStringLiteral("png/Zoka/Adjusterdial/AdjusterDial0000.png")).width() > 0);
    // Differs from the name above only in the capital D of the folder. The forms use the folder's
    // lower-case spelling although the file name has the capital.
    EXPECT_TRUE(vxPixmap(QStringLiteral("png/Zoka/AdjusterDial/AdjusterDial0000.png")).isNull());
    EXPECT_TRUE(vxPixmap(QStringLiteral("png/Zoka/LEDAnimation/LedAnimation_00.png")).width() > 0);
    EXPECT_TRUE(vxPixmap(QStringLiteral("png/Zoka/LedAnimation/LedAnimation_00.png")).isNull());

    // Every PNG compiled in belongs to one of the listed images (or its twin).
    std::map<QString, int> owners;
    // The map serves as a set of file names, the value 1 having no meaning. A strip adds a name
    // for each frame at both sizes: BlackDial with 65 frames adds 130. For a single image,
    // frameName(0) has to give the name back unchanged.
    for (const Expected& expected : kImages) {
        const QString name = QString::fromLatin1(expected.name);
        for (const QString& base : {name, twiceSizeName(name)}) {
            const FramePattern pattern(base);
            for (int frame = 0; frame < expected.frames; ++frame)
                owners[pattern.frameName(frame)] = 1;
        }
    }
    int pngs = 0;
    QDirIterator it(QStringLiteral(":/png"), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The iterator also returns the folders themselves, which must not be counted.
        if (!path.endsWith(QLatin1String(".png")))
            continue;
        ++pngs;
        // Paths start with ":/", and mid(2) removes it to match the table's form:
        // ":/png/visualized.png" becomes "png/visualized.png".
        EXPECT_EQ(owners.count(path.mid(2)), 1u) << qPrintable(path);
    }
    // The loop above catches files that nobody lists. As each path is visited once, equal totals
    // then also rule out listed files that are absent.
    EXPECT_EQ(pngs, static_cast<int>(owners.size()));
}

namespace {

// Every file under a folder with a digest of its bytes.
std::map<QString, QByteArray> folderDigests(const QString& folder)
{
    // Keyed by the path below the folder, leading slash included, such as "/zoka_art.qrc", so that
    // the maps of two different folders can be compared directly. Only names and contents enter,
    // not file times. A file that cannot be opened gets no entry.
    std::map<QString, QByteArray> digests;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            digests[path.mid(folder.size())] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    return digests;
}

// Blocks until the program ends and returns true only for a normal exit with code 0. A program
// that cannot be started, crashes or runs longer than two minutes gives false. The environment
// applies to the child alone; the test's own process keeps its settings.
bool runArtbuilder(const QStringList& arguments, const QProcessEnvironment& environment =
                                                       QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ZOKA_ARTBUILDER_PROGRAM), arguments);
    // The order matters: the exit status and code mean something only once the process has
    // finished, and the code only if it did not crash.
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

TEST(ArtbuilderProgramTest, TwoRunsWriteTheSameBytes)
{
    QTemporaryDir first;
    QTemporaryDir second;
    const QString font = QStringLiteral(ZOKA_CONDENSED_FONT_FILE);
    // Each run gets a fresh folder, so nothing left by the first can be taken over by the second.
    ASSERT_TRUE(runArtbuilder({"--out", first.path(), "--condensed-font", font}));
    ASSERT_TRUE(runArtbuilder({"--out", second.path(), "--condensed-font", font}));
    const auto a = folderDigests(first.path());
    const auto b = folderDigests(second.path());
    // Two empty folders would compare equal too, so the run must have written a full set. The
    // table comes to 340 frames, or 680 images with their twins.
    EXPECT_GT(a.size(), 600u);
    // Equal maps mean equal names and equal digests, so an extra, absent or altered file fails
    // alike.
    EXPECT_TRUE(a == b);
    // The resource list names the fonts besides the images.
    QFile qrc(first.path() + QStringLiteral("/zoka_art.qrc"));
    ASSERT_TRUE(qrc.open(QIODevice::ReadOnly));
    const QByteArray list = qrc.readAll();
    EXPECT_TRUE(list.contains("<file>pixelfont.ttf</file>"));
    EXPECT_TRUE(list.contains("<file>BebasNeue-Regular.otf</file>"));
    // The last of the dial's 65 frames, numbered from 0, in its twice-size form: the list has to
    // reach the end of a strip and include the twins.
    EXPECT_TRUE(list.contains("<file>png/Zoka/BlackDial/BlackDial0064@2x.png</file>"));
}

// A font configuration in which a family name gives some other face: the
// machine's fonts and rendering rules, but the serif and monospaced files of
// the build's font packages scanned under the names of the sans and
// condensed faces, and every lookup answered first by a monospaced face.
QByteArray hostileFontConfiguration(const QString& cacheFolder)
{
    // The cache gets a folder of its own because fontconfig stores what it found while scanning,
    // with the renames applied. A shared cache could hide them here or carry them to other
    // programs. The folder's path is escaped, since a character such as & would break the XML.
    QByteArray text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                      "<fontconfig>\n  <dir>/usr/share/fonts</dir>\n  <cachedir>"
        + cacheFolder.toHtmlEscaped().toUtf8() + "</cachedir>\n"
        "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n";
    // Pairs of the real family and the name it is scanned under, so that a lookup of "Bebas Neue"
    // can find the file of Liberation Mono.
    const char* const renames[][2] = {{"Liberation Mono", "Bebas Neue"},
                                      {"DejaVu Serif", "DejaVu Sans"},
                                      {"Liberation Serif", "Liberation Sans"}};
    // These rules act when font files are scanned, so they change the name a face is listed under
    // and not merely the answer to a lookup.
    for (const auto& rename : renames)
        text += QByteArray("  <match target=\"scan\"><test name=\"family\"><string>") + rename[0]
            + "</string></test><edit name=\"family\" mode=\"assign\"><string>" + rename[1]
            + "</string></edit></match>\n";
    // This rule acts on each lookup instead: it puts the monospaced family before the one asked
    // for, with strong binding so that it outranks the other criteria.
    text += "  <match target=\"pattern\"><edit name=\"family\" mode=\"prepend_first\" binding=\"strong\">"
            "<string>DejaVu Sans Mono</string></edit></match>\n</fontconfig>\n";
    return text;
}

TEST(ArtbuilderProgramTest, ImagesDoNotDependOnTheFontConfiguration)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile configuration(folder.filePath(QStringLiteral("fonts.conf")));
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    configuration.write(hostileFontConfiguration(folder.filePath(QStringLiteral("cache"))));
    // Closing writes out the buffered text; the child process has to find the complete file when
    // it starts.
    configuration.close();
    QProcessEnvironment hostile = QProcessEnvironment::systemEnvironment();
    // Fontconfig reads its main configuration from the file this variable names. Only runs that
    // are handed this environment see it, so the plain runs below keep the machine's own setup.
    hostile.insert(QStringLiteral("FONTCONFIG_FILE"), configuration.fileName());

    // As the build runs it, and the sheet with the condensed face it finds
    // by itself.
    const QString font = QStringLiteral(ZOKA_CONDENSED_FONT_FILE);
    const QString plain = folder.filePath(QStringLiteral("plain"));
    const QString other = folder.filePath(QStringLiteral("hostile"));
    ASSERT_TRUE(runArtbuilder({"--out", plain, "--condensed-font", font}));
    // Differs from the run above in the environment and the output folder alone, so any difference
    // in the files comes from the font lookup.
    ASSERT_TRUE(runArtbuilder({"--out", other, "--condensed-font", font}, hostile));
    const auto a = folderDigests(plain);
    const auto b = folderDigests(other);
    EXPECT_GT(a.size(), 600u);
    EXPECT_TRUE(a == b);
    const QString plainSheet = folder.filePath(QStringLiteral("plain.png"));
    const QString otherSheet = folder.filePath(QStringLiteral("hostile.png"));
    // Without --condensed-font the program has to locate the face itself, a path the two folder
    // runs above do not take.
    ASSERT_TRUE(runArtbuilder({"--sheet", plainSheet}));
    ASSERT_TRUE(runArtbuilder({"--sheet", otherSheet}, hostile));
    QFile first(plainSheet);
    QFile second(otherSheet);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    // Compares the PNG files as raw bytes, so a different encoding of the same picture would fail
    // as well.
    EXPECT_TRUE(first.readAll() == second.readAll());
}

TEST(ArtbuilderProgramTest, RefusesUnknownArguments)
{
    EXPECT_FALSE(runArtbuilder({"--bogus", "x"}));
    // An empty command line names neither a folder nor a sheet to write, and must be refused
    // rather than treated as success.
    EXPECT_FALSE(runArtbuilder({}));
}

TEST(ArtbuilderProgramTest, SheetShowsTheWholeSetOnOnePage)
{
    QTemporaryDir folder;
    const QString sheet = folder.path() + QStringLiteral("/sheet.png");
    ASSERT_TRUE(runArtbuilder({"--sheet", sheet, "--condensed-font", QStringLiteral(ZOKA_CONDENSED_FONT_FILE)}));
    const QImage page(sheet);
    // Also fails if the program reported success but left no readable image at that path.
    ASSERT_FALSE(page.isNull());
    // Room for every listed image at least once.
    qint64 area = 0;
    for (const Expected& expected : kImages)
        area += qint64(expected.width) * expected.height;
    EXPECT_GT(qint64(page.width()) * page.height(), area);
}
