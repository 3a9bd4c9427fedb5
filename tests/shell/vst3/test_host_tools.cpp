// End to end: the built bundle under plughost and under a real host's scanner.
#include "tests/support/ProcessRunner.h"
#include "tools/common/WavFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::ProcessResult;
using testsupport::runProcess;

// The environment entries have the form NAME=value and are handed on to runProcess; by default
// there are none.
ProcessResult plughost(const QStringList& arguments, const QStringList& environment = {})
{
    return runProcess(QStringLiteral(ZOKA_PLUGHOST), arguments, environment);
}

const QString kBundle = QStringLiteral(ZOKA_TEST_BUNDLE);

// A float WAV as plughost writes it.
bool readWav(const QString& path, int& rate, int& channels, std::vector<float>& samples)
{
    return readFloatWav(path.toStdString(), rate, channels, samples);
}

// One track: a note each quarter (pitches 60, 64, 67, 72), a controller and a pitch bend.
QByteArray midiFile()
{
    // Builds the track first, since its length has to be written before it. Each event starts with
    // its delta time: 0x60 is 96 ticks, one quarter at the division given in the header. Four
    // notes of 96 ticks make 384 ticks, one 4/4 bar.
    QByteArray track;
    const unsigned char events[] = {
        0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0,   // running on to the next quarter
        0x00, 0x90, 64, 100, 0x60, 0x80, 64, 0,
        0x00, 0xB0, 7,  100,                      // volume controller
        0x00, 0x90, 67, 100, 0x60, 0x80, 67, 0,
        0x00, 0xE0, 0,  64,                       // pitch bend centre
        0x00, 0x90, 72, 100, 0x60, 0x80, 72, 0,
        0x00, 0xFF, 0x2F, 0,
    };
    track.append(reinterpret_cast<const char*>(events), sizeof(events));
    // The length of 14 is given because the header holds zero bytes, at which a plain C string
    // would end. After the chunk size of 6 come format 0, one track and 96 ticks per quarter.
    QByteArray file("MThd\0\0\0\x06\0\0\0\x01\0\x60", 14);
    file.append("MTrk", 4);
    const auto length = static_cast<std::uint32_t>(track.size());
    // MIDI files store numbers with the highest byte first. The track above has 44 bytes, so this
    // gives 0, 0, 0, 0x2C.
    const char size[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
    file.append(size, 4);
    file.append(track);
    return file;
}

// Returns the path so that a call can stand directly inside an argument list. The file is closed
// when the QFile goes out of scope, before a tool reads it.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

TEST(Vst3EndToEnd, InfoListsClassesBussesAndEveryParameterInTheCLocale)
{
    // German number formatting has a decimal comma. The expected lines below have a point, as in
    // 0.8000, so output that followed the locale would fail.
    const ProcessResult r = plughost({"info", kBundle}, {"LC_ALL=de_DE.UTF-8"});
    ASSERT_FALSE(r.crashed);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Each text is searched for anywhere in the output, so neither the order of the lines nor
    // additional ones matter.
    for (const char* line : {
             "Class 0: \"Zoka\" category \"Audio Module Class\" sub-categories \"Instrument|Drum\" version "
             "\"1.4.0.15ceeea\"",
             "Class 1: \"Zoka\" category \"Component Controller Class\"",
             "Bus audio input 0: \"In1\" 2 channels",
             "Bus audio input 1: \"In2\" 2 channels",
             "Bus audio output 0: \"MainOut1\" 2 channels",
             "Bus event input 0: \"Event Input\" 16 channels",
             "Parameters: 2096, 16 shown",
             "Parameter 0: \"Level\" default 0.8000 text \"80\" units \"%\"",
             "Parameter 2: \"Mode\" default 0.0000 text \"1\" units \"\" steps 3",
             "Parameter 12078: \"2079\" default 0.0000 text \"\" units \"\" steps 0 flags 16",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
}

// Renders the same notes with three block sizes and compares the results sample by sample. The
// 96000 frames are 1500 blocks of 64 and 24 of 4000, but 187.5 blocks of 512, so that case also
// covers a last block that is only partly needed.
TEST(Vst3EndToEnd, RenderWritesTheBarsAndDoesNotDependOnTheBlockSize)
{
    QTemporaryDir dir;
    const QString midi = writeFile(dir, "notes.mid", midiFile());
    std::vector<std::vector<float>> renders;
    for (const char* block : {"64", "512", "4000"}) {
        SCOPED_TRACE(block);
        const QString out = dir.filePath(QStringLiteral("out%1.wav").arg(QString::fromLatin1(block)));
        const ProcessResult r = plughost({"render", kBundle, "--out", out, "--tempo", "120", "--bars", "1", "--rate", "48000",
                                "--block", block, "--midi", midi});
        ASSERT_FALSE(r.crashed);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        int rate = 0, channels = 0;
        std::vector<float> samples;
        ASSERT_TRUE(readWav(out, rate, channels, samples));
        EXPECT_EQ(rate, 48000);
        ASSERT_EQ(channels, 2);
        // One 4/4 bar at 120 BPM is two seconds.
        EXPECT_EQ(samples.size(), 2u * 96000u);
        float peak = 0.0f;
        // Finiteness is checked for each sample, because std::max can pass over a NaN and leave
        // the peak looking normal.
        for (float s : samples) {
            ASSERT_TRUE(std::isfinite(s));
            peak = std::max(peak, std::fabs(s));
        }
        // Silent files would also be equal to each other, so the comparison at the end means
        // something only if the notes are heard.
        EXPECT_GT(peak, 0.05f);
        renders.push_back(samples);
    }
    // The comparison is exact, without tolerance: a change that makes results depend on where
    // blocks are cut, even by rounding, fails here.
    EXPECT_EQ(renders[0], renders[1]);
    EXPECT_EQ(renders[0], renders[2]);
}

TEST(Vst3EndToEnd, RenderRefusesBadInputWithoutCrashing)
{
    QTemporaryDir dir;
    QByteArray cut = midiFile();
    // The whole file has 14 + 8 + 44 = 66 bytes. Without the last 10 the track still announces 44
    // bytes, but only 34 follow.
    cut.chop(10);
    QByteArray longTrack = midiFile();
    // Offset 21 is the lowest byte of the track length: 14 bytes of header, 4 of "MTrk", then the
    // fourth length byte. The length goes from 44 to 127 while the data stays the same.
    longTrack[21] = 0x7F; // a track length far past the end
    const struct
    {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"truncated MIDI file", {"render", kBundle, "--out", dir.filePath("a.wav"), "--midi", writeFile(dir, "cut.mid", cut)}},
        {"track past the end", {"render", kBundle, "--out", dir.filePath("b.wav"), "--midi", writeFile(dir, "long.mid", longTrack)}},
        {"not a MIDI file", {"render", kBundle, "--out", dir.filePath("c.wav"), "--midi", writeFile(dir, "x.mid", "hello")}},
        {"no such bundle", {"info", dir.filePath("Missing.vst3")}},
        {"bad tempo", {"render", kBundle, "--out", dir.filePath("d.wav"), "--tempo", "0"}},
        {"missing output", {"render", kBundle, "--bars", "1"}},
    };
    // The cases differ in what is wrong, but the demand is the same: the tool has to notice it and
    // exit with an error by itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = plughost(c.arguments);
        EXPECT_FALSE(r.crashed);
        EXPECT_NE(r.exitCode, 0);
    }
}

// The comparison happens inside the tool, which reports on a new instance and on the same one. The
// text matches only if both are identical.
TEST(Vst3EndToEnd, StateSurvivesASaveAndReload)
{
    const ProcessResult r = plughost({"state", kBundle});
    ASSERT_FALSE(r.crashed);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("in a new instance identical, in the same instance identical"), std::string::npos)
        << r.output;
}

TEST(Vst3EndToEnd, ArdourScannerAcceptsTheBundle)
{
    if (ZOKA_SANITIZED)
        GTEST_SKIP() << "a sanitizer build of the bundle cannot load into an uninstrumented host";
    const QString scanner = QStringLiteral("/usr/lib/ardour7/ardour-vst3-scanner");
    // A missing scanner fails the test and does not skip it, so a machine without the package
    // cannot pass unnoticed.
    ASSERT_TRUE(QFile::exists(scanner)) << "install the Debian package ardour";
    // The scanner is started directly, so the directory of its own shared libraries has to be
    // named for the loader.
    const auto r = runProcess(scanner, {"-f", "-v", kBundle}, {"LD_LIBRARY_PATH=/usr/lib/ardour7"});
    ASSERT_FALSE(r.crashed) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {
             "FactoryInfo: 'Noxtone'",
             "Class count: 2",
             "Class: 0 'Zoka' 'Audio Module Class'",
             "media: kAudio dir: kInput type: kMain n_busses: 2",
             "media: kAudio dir: kOutput type: kMain n_busses: 1",
             "media: kEvent dir: kInput type: kMain n_busses: 1",
             "Found Plugin: Zoka",
             "category=\"Instrument|Drum\"",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // The output must not mention a signal anywhere, even when the exit code is zero.
    EXPECT_EQ(r.output.find("signal"), std::string::npos) << r.output;
}

} // namespace
