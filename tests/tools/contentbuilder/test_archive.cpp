// The archive as the drum machine meets it: written by the program, checked
// byte by byte against the ZIP layout, accepted by Debian's unzip, mounted
// with our stream library, and every kit, instrument and sample read back.
#include "tools/contentbuilder/ContentArchive.h"
#include "tools/contentbuilder/ZipWriter.h"

#include "engine/content/SampleFile.h"
#include "streams/StreamLibT8FileBridge.h"
#include "streams/StreamManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDomDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

using namespace contentbuilder;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, so a missing archive shows up in the size
// checks of the tests.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProgramRun
{
    // Stays -1 when the program does not start, runs out of time or crashes, so it cannot pass for
    // one of the exit codes the tests expect.
    int exitCode = -1;
    std::string output;
};

ProgramRun runProgram(const QStringList& arguments)
{
    QProcess process;
    // Standard error is merged into the output, so usage texts and messages are found whichever
    // stream they were written to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(ZOKA_CONTENTBUILDER_PROGRAM), arguments);
    ProgramRun run;
    // This also fails when the program never started. The caller then sees -1 and an empty output.
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAll().toStdString();
    return run;
}

std::uint32_t le16(const Bytes& b, size_t at)
{
    // Past the end the result is 0xFFFFFFFF, which no 16-bit field can hold, so a comparison with
    // a real field value fails instead of reading outside the buffer.
    return at + 2 <= b.size() ? std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 : 0xFFFFFFFFu;
}

std::uint32_t le32(const Bytes& b, size_t at)
{
    // All four bytes are checked here first, so neither le16 call can return its out-of-range
    // value and mix it into the result.
    return at + 4 <= b.size() ? le16(b, at) | le16(b, at + 2) << 16 : 0xFFFFFFFFu;
}

std::unique_ptr<CStreamObject> openVirtual(const std::string& path)
{
    // The caller owns the opened object. Pointers obtained from it by dynamic_cast are valid only
    // as long as the unique_ptr lives.
    return std::unique_ptr<CStreamObject>(CStreamManager::instance()->open(path, false));
}

// Reads a whole entry through the mounted archive. A path that is missing, is no stream or does
// not open gives an empty string, which the tests take as "not there".
std::string readEntry(const std::string& path)
{
    auto object = openVirtual(path);
    auto* stream = dynamic_cast<CStream*>(object.get());
    if (!stream || !stream->open(false))
        return {};
    std::string bytes(size_t(std::max(0, stream->size())), '\0');
    const int32_t n = stream->read(bytes.data(), uint32_t(bytes.size()));
    // Cut to what was really read: a short read shortens the string, and a negative count leaves
    // it empty.
    bytes.resize(size_t(std::max(0, n)));
    return bytes;
}

// Names of a folder's entries in listing order; folders get a trailing '/'.
std::vector<std::string> listing(const std::string& path)
{
    std::vector<std::string> names;
    // Must stay in scope for the whole loop, because folder is only another view of this object.
    auto object = openVirtual(path);
    auto* folder = dynamic_cast<CStreamDirectory*>(object.get());
    if (!folder)
        return names;
    for (CInfo* info : folder->entries())
        names.push_back(info->name() + (info->flags() == kInfoArchiveFolder ? "/" : ""));
    return names;
}

// Text with n line feeds gives n + 1 lines. A line feed at the very end therefore adds an empty
// last line, which the exact line counts in the instrument test would notice.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return lines;
        start = end + 1;
    }
}

// A data line as the loader reads it: blank-separated decimal bytes, the last
// field dropped. False when a field is not a decimal byte value.
bool parseDataLine(const std::string& line, Bytes& out)
{
    out.clear();
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(' ', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // With the usual trailing blank the dropped field is empty: "36 90 0 " splits into 36, 90, 0
    // and "", and three bytes remain. Without that blank the last value would be lost. There is
    // always one field to drop, even for an empty line.
    fields.pop_back();
    for (const std::string& field : fields) {
        unsigned value = 0;
        const auto r = std::from_chars(field.data(), field.data() + field.size(), value);
        // An empty field means two blanks in a row. The pointer check rejects a number with
        // something behind it, such as "12x", which from_chars alone would accept as 12.
        if (field.empty() || r.ec != std::errc() || r.ptr != field.data() + field.size() || value > 255)
            return false;
        out.push_back(std::uint8_t(value));
    }
    return true;
}

// Drops a two-digit number and its blank: "05 Electro.xml" becomes "Electro.xml". Other names come
// back unchanged, as does a bare "05 ", since nothing would be left of it.
std::string withoutPrefix(const std::string& name)
{
    // isdigit is undefined for negative values, hence the casts of a possibly signed char.
    if (name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[0])) &&
        std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == ' ')
        return name.substr(3);
    return name;
}

// Runs the program twice and mounts the first result once for the whole suite. The tests share
// these results and must leave them as they are, since their order is not fixed.
class ContentArchive : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The order matters: the folder has to exist before the runs, and the first run has to
        // write its archive before that is read and mounted.
        s_folder = new QTemporaryDir();
        s_firstRun = runProgram({"--out", s_folder->filePath("first")});
        s_secondRun = runProgram({"--out", s_folder->filePath("second")});
        s_path = s_folder->filePath("first/Zoka.big").toStdString();
        s_archive = readFile(s_path);
        // An empty name mounts the archive under "$" and its base name, as
        // the product does.
        CStreamManager::instance()->mount(s_path, "");
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder and both archives from disk, so this
        // has to wait until the last test is done.
        delete s_folder;
        s_folder = nullptr;
    }

    static QTemporaryDir* s_folder;
    static ProgramRun s_firstRun;
    static ProgramRun s_secondRun;
    static std::string s_path;
    static Bytes s_archive;
};

QTemporaryDir* ContentArchive::s_folder = nullptr;
ProgramRun ContentArchive::s_firstRun;
ProgramRun ContentArchive::s_secondRun;
std::string ContentArchive::s_path;
Bytes ContentArchive::s_archive;

} // namespace

TEST_F(ContentArchive, EveryRunWritesTheSameBytesInAnyLocale)
{
    // The exit codes come first, so that a failed run is reported with the program's own output
    // and not as a puzzling difference in bytes.
    ASSERT_EQ(s_firstRun.exitCode, 0) << s_firstRun.output;
    ASSERT_EQ(s_secondRun.exitCode, 0) << s_secondRun.output;
    EXPECT_NE(s_firstRun.output.find("Zoka.big"), std::string::npos) << s_firstRun.output;
    ASSERT_GT(s_archive.size(), 100000u);
    EXPECT_LT(s_archive.size(), 8u * 1024 * 1024);
    EXPECT_EQ(readFile(s_folder->filePath("second/Zoka.big").toStdString()), s_archive);
    // The archive must be the only file in the output folder; a leftover temporary or log file
    // would fail here.
    EXPECT_EQ(QDir(s_folder->filePath("first")).entryList(QDir::Files), QStringList{"Zoka.big"});

    // In this process, after other sounds were made and with a comma-decimal
    // locale: still the same bytes.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // The old name was copied into a string above because a later setlocale call may overwrite the
    // buffer it points to.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // The result is dropped on purpose. The call is here for any state it might leave behind, such
    // as a running random generator, which would change the archive built next.
    synthesise(instruments().back().recipe);
    const Bytes again = buildArchive();
    // Restored before the comparison, so the tests that follow run in the locale they started
    // with.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(again, s_archive);
}

TEST_F(ContentArchive, CommandLine)
{
    const QString presets = s_folder->filePath("presets");
    const ProgramRun run = runProgram({"--presets", presets});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("nothing written"), std::string::npos) << run.output;
    // The presets run must leave no archive behind in its folder.
    EXPECT_FALSE(QFile::exists(presets + "/Zoka.big"));

    // No arguments at all, an option without its value, an unknown option, and one argument too
    // many. Each has to end with exit code 2 and the usage text.
    const QStringList refused[] = {{}, {"--out"}, {"--bogus", "x"}, {"--out", "a", "b"}};
    for (const QStringList& arguments : refused) {
        const ProgramRun r = runProgram(arguments);
        EXPECT_EQ(r.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_NE(r.output.find("usage"), std::string::npos);
    }
}

// An independent reader recomputes the checksums from the data here. The layout test below only
// compares the two stored copies of each checksum with each other.
TEST_F(ContentArchive, DebianUnzipAcceptsIt)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        GTEST_SKIP() << "unzip is not installed";
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With -t unzip tests the entries without writing files.
    process.start(unzip, {"-t", QString::fromStdString(s_path)});
    ASSERT_TRUE(process.waitForFinished(60000));
    const std::string output = process.readAll().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
}

// Walks the central directory and, for each record, the local header it points to. Two running
// positions, at and expectedLocal, show that records and data follow one another without gaps.
TEST_F(ContentArchive, StoredEntriesPlainHeadersMenuOrder)
{
    const Bytes& b = s_archive;
    ASSERT_GE(b.size(), 22u);
    // An end record without a comment is exactly 22 bytes long, so its place is known and need not
    // be searched for.
    const size_t end = b.size() - 22;
    ASSERT_EQ(le32(b, end), 0x06054b50u) << "the end record is the last 22 bytes";
    EXPECT_EQ(le16(b, end + 20), 0u) << "no archive comment";
    const std::uint32_t count = le16(b, end + 8);
    // The entry count is stored twice, for this disk and for the whole archive. In a single-part
    // archive both agree.
    EXPECT_EQ(le16(b, end + 10), count);
    const std::uint32_t centralSize = le32(b, end + 12);
    const std::uint32_t centralStart = le32(b, end + 16);
    ASSERT_EQ(size_t(centralStart) + centralSize, end) << "nothing between the directory and the end record";

    std::vector<std::string> names;
    size_t at = centralStart;
    size_t expectedLocal = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // 46 bytes is the fixed part of a directory record. These checks are ASSERTs because after
        // a bad record the position of the next one would be meaningless.
        ASSERT_LE(at + 46, end);
        ASSERT_EQ(le32(b, at), 0x02014b50u);
        const std::uint32_t flags = le16(b, at + 8);
        const std::uint32_t crc = le32(b, at + 16);
        const std::uint32_t size = le32(b, at + 24);
        const std::uint32_t nameLength = le16(b, at + 28);
        EXPECT_EQ(flags, 0u) << "ASCII names need no UTF-8 flag";
        EXPECT_EQ(le16(b, at + 10), 0u) << "stored";
        // Stored data is not compressed, so the compressed and the plain size are equal.
        EXPECT_EQ(le32(b, at + 20), size);
        EXPECT_GT(size, 0u) << "a zero-length entry reads as a folder";
        EXPECT_EQ(le16(b, at + 30), 0u) << "extra field";
        EXPECT_EQ(le16(b, at + 32), 0u) << "entry comment";
        const std::uint32_t local = le32(b, at + 42);
        // Has to come before the name is built, since the iterators below are not checked against
        // the end of the buffer.
        ASSERT_LE(at + 46 + nameLength, end);
        const std::string name(b.begin() + long(at + 46), b.begin() + long(at + 46 + nameLength));
        EXPECT_NE(name.back(), '/') << "no folder records";
        for (char c : name)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << name;
        names.push_back(name);

        // The local header says the same, and the data follows it directly.
        EXPECT_EQ(local, expectedLocal) << name;
        // The local header has 30 fixed bytes, then the name and the data, all of which must end
        // before the directory. Adding in size_t keeps a large offset from wrapping at 32 bits.
        ASSERT_LE(size_t(local) + 30 + nameLength + size, centralStart) << name;
        EXPECT_EQ(le32(b, local), 0x04034b50u) << name;
        EXPECT_EQ(le16(b, local + 6), flags) << name;
        EXPECT_EQ(le16(b, local + 8), 0u) << name;
        EXPECT_EQ(le32(b, local + 14), crc) << name;
        EXPECT_EQ(le32(b, local + 18), size) << name;
        EXPECT_EQ(le32(b, local + 22), size) << name;
        EXPECT_EQ(le16(b, local + 26), nameLength) << name;
        EXPECT_EQ(le16(b, local + 28), 0u) << "local extra field of " << name;
        EXPECT_EQ(std::string(b.begin() + long(local + 30), b.begin() + long(local + 30 + nameLength)), name);
        // Where the next local header has to start: an entry at 0 with a 20-byte name and 1000
        // bytes of data puts it at 1050.
        expectedLocal = local + 30 + nameLength + size;
        at += 46 + nameLength;
    }
    // Both walks must end exactly at their borders: the records at the end record, the data at the
    // start of the directory. Stray bytes after the last entry would show here.
    EXPECT_EQ(at, end);
    EXPECT_EQ(expectedLocal, centralStart);

    // Menu order: kits, then the voices' instruments, then the samples.
    std::vector<std::string> expected;
    for (const KitDefinition& kit : kits())
        expected.push_back("Kits/" + kit.fileName);
    for (const InstrumentDefinition& d : instruments())
        expected.push_back(d.entryName());
    for (const InstrumentDefinition& d : instruments())
        expected.push_back(d.sampleEntryName());
    // Comparing whole lists also catches missing, additional and repeated entries.
    EXPECT_EQ(names, expected);
}

TEST_F(ContentArchive, MountedFoldersListInMenuOrder)
{
    CStreamPath* mount = CStreamManager::instance()->findMount(kMountName);
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->error(), 0);
    // Alphabetical order would put Instruments before Kits, so this shows that the listing keeps
    // the order of the archive.
    EXPECT_EQ(listing("$Zoka"), (std::vector<std::string>{"Kits/", "Instruments/", "Samples/"}));

    const std::vector<std::string> kitNames = listing("$Zoka/Kits");
    EXPECT_GE(kitNames.size(), 2u);
    EXPECT_NE(std::find(kitNames.begin(), kitNames.end(), "05 Electro.xml"), kitNames.end());
    // Here name order and archive order have to agree, which the two-digit prefixes make possible.
    EXPECT_TRUE(std::is_sorted(kitNames.begin(), kitNames.end()));
    for (const std::string& name : kitNames)
        EXPECT_EQ(name.substr(name.size() - 4), ".xml") << name;

    EXPECT_EQ(listing("$Zoka/Instruments"),
              (std::vector<std::string>{"01 Kick/", "02 Snare/", "03 Rim/", "04 Clap/", "05 ClosedHH/", "06 OpenHH/",
                                        "07 HiTom/", "08 LoTom/", "09 Ride/", "10 Crash/"}));
    bool unprefixedName = false;
    for (const Voice& voice : voices()) {
        const std::vector<std::string> files = listing(std::string("$Zoka/Instruments/") + voice.folder);
        EXPECT_GE(files.size(), 2u) << voice.folder;
        for (const std::string& file : files) {
            EXPECT_NE(file.back(), '/') << "only instrument files in " << voice.folder;
            EXPECT_EQ(file.find('.'), std::string::npos) << file;
            EXPECT_LE(withoutPrefix(file).size(), 7u) << "the loader buttons fit about seven letters: " << file;
            // withoutPrefix returns a name without a number unchanged, so equality marks such a
            // file.
            unprefixedName = unprefixedName || withoutPrefix(file) == file;
        }
    }
    EXPECT_TRUE(unprefixedName) << "one instrument name shows without a number";
}

// Channels must lie in 1 to kVoiceCount, must not repeat, and must number kVoiceCount. Together
// this means that every voice is named exactly once.
TEST_F(ContentArchive, KitsNameOneExistingInstrumentPerVoice)
{
    for (const std::string& kit : listing("$Zoka/Kits")) {
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QByteArray::fromStdString(readEntry("$Zoka/Kits/" + kit)))) << kit;
        std::set<int> channels;
        const QDomNodeList elements = document.documentElement().elementsByTagName("Instrument");
        for (int i = 0; i < elements.size(); ++i) {
            const QDomElement e = elements.at(i).toElement();
            const int channel = e.attribute("channel").toInt();
            // toInt gives 0 for a missing or non-numeric attribute, so the lower bound catches
            // those too. Both bounds also protect the index into voices() below.
            ASSERT_GE(channel, 1) << kit;
            ASSERT_LE(channel, kVoiceCount) << kit;
            EXPECT_TRUE(channels.insert(channel).second) << kit << " names channel " << channel << " twice";
            const std::string path = std::string("$Zoka/Instruments/") + voices()[size_t(channel - 1)].folder + "/" +
                                     e.attribute("name").toStdString();
            EXPECT_FALSE(readEntry(path).empty()) << kit << ": " << path;
        }
        EXPECT_EQ(channels.size(), size_t(kVoiceCount)) << kit;
    }
}

// The first line picks the format, the exact line count then makes the fixed line and item indices
// below valid, and the items are split into two layers of equal length.
TEST_F(ContentArchive, InstrumentFilesReadAsTheLoaderReadsThem)
{
    std::set<std::string> referencedSamples;
    int legacyFiles = 0;
    for (const Voice& voice : voices()) {
        const std::string folder = std::string("$Zoka/Instruments/") + voice.folder;
        for (const std::string& file : listing(folder)) {
            const std::string label = std::string(voice.folder) + "/" + file;
            const std::vector<std::string> lines = splitLines(readEntry(folder + "/" + file));
            ASSERT_FALSE(lines.empty()) << label;
            const bool legacy = lines[0] == "kDMPData V1.0";
            legacyFiles += legacy;
            ASSERT_TRUE(legacy || lines[0] == "kDMPData V1.1") << label;
            // Header, 81 values, 12 or 14 items, the last preset.
            ASSERT_EQ(lines.size(), legacy ? 95u : 97u) << label;
            for (int k = 1; k <= kPadParameterCount; ++k) {
                const std::string& line = lines[size_t(k)];
                double value = -1.0;
                // from_chars ignores the locale and stops at a comma, so a value written as "0,5"
                // fails the check that the whole line was used.
                const auto r = std::from_chars(line.data(), line.data() + line.size(), value);
                EXPECT_TRUE(r.ec == std::errc() && r.ptr == line.data() + line.size()) << label << " line " << k;
                EXPECT_GE(value, 0.0) << label << " line " << k;
                EXPECT_LE(value, 1.0) << label << " line " << k;
            }
            std::vector<Bytes> items;
            // The last preset line is parsed along with the items, so items holds 13 or 15
            // entries, the layers first.
            for (size_t i = kPadParameterCount + 1; i < lines.size(); ++i) {
                EXPECT_NE(lines[i], "Osc1");
                EXPECT_NE(lines[i], "Osc2");
                ASSERT_FALSE(lines[i].empty()) << label << " line " << i;
                // parseDataLine drops whatever follows the last blank, so a line without one would
                // lose its final byte.
                EXPECT_EQ(lines[i].back(), ' ') << label << " line " << i;
                Bytes item;
                EXPECT_TRUE(parseDataLine(lines[i], item)) << label << " line " << i;
                items.push_back(item);
            }
            // Items per layer: [WaveInfo,] Wave, View, Name, three curves.
            const size_t perLayer = legacy ? 6 : 7;
            // Position of the path inside a layer. The older format has no WaveInfo, so its two
            // paths are items 0 and 6; in the newer one they are 1 and 8.
            const size_t wave = legacy ? 0 : 1;
            const Bytes& waveA = items[wave];
            // One character and the closing zero are the least a path needs; the check also makes
            // it valid to cut off the last byte below.
            ASSERT_GE(waveA.size(), 2u) << label;
            EXPECT_EQ(waveA.back(), 0) << label << ": the path ends with its zero";
            const std::string path(waveA.begin(), waveA.end() - 1);
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix.
            EXPECT_EQ(path.rfind("$Zoka/Samples/", 0), 0u) << label << ": " << path;
            EXPECT_FALSE(readEntry(path).empty()) << label << " names a missing sample: " << path;
            referencedSamples.insert(path);
            // A single zero byte is an empty path.
            EXPECT_EQ(items[perLayer + wave], Bytes{0}) << label << ": layer B is cleared";
            for (size_t layer = 0; layer < 2; ++layer)
                for (size_t curve = 0; curve < 3; ++curve)
                    EXPECT_EQ(items[layer * perLayer + wave + 3 + curve].size(), 8u) << label << " curve";
        }
    }
    EXPECT_GE(legacyFiles, 1) << "one file in the older format";

    // Every sample is played by some instrument.
    std::set<std::string> samples;
    for (const Voice& voice : voices())
        for (const std::string& file : listing(std::string("$Zoka/Samples/") + voice.folder))
            samples.insert(std::string("$Zoka/Samples/") + voice.folder + "/" + file);
    // Equal sets fail both ways: for a sample no instrument uses and for a path that no listing
    // shows.
    EXPECT_EQ(samples, referencedSamples);
}

TEST_F(ContentArchive, SamplesReadBackThroughTheEngineReader)
{
    for (const InstrumentDefinition& d : instruments()) {
        const std::string path = std::string(kMountName) + "/" + d.sampleEntryName();
        std::unique_ptr<Nox::T8::T8File> file(CStreamLibT8FileBridge::open(path.c_str(), false));
        ASSERT_NE(file, nullptr) << path;
        Nox::T8::Sample sample(path.c_str());
        Nox::T8::SampleFile reader;
        ASSERT_TRUE(reader.load(&sample, file.get(), 0, true, 0.0f)) << path << ": " << reader.message();
        // Made afresh from the same recipe as the reference, so this test relies on synthesise
        // giving the same values every time.
        const Audio made = synthesise(d.recipe);
        EXPECT_EQ(sample.format, Nox::T8::Sample::kFormat16) << path;
        EXPECT_EQ(sample.sampleRate, float(kSampleRate)) << path;
        ASSERT_EQ(sample.channels, made.channels) << path;
        ASSERT_EQ(sample.frames, made.frames()) << path;
        EXPECT_LE(double(sample.frames) / kSampleRate, 3.0) << path;
        // Two bytes per value. The loop below reads exactly that many, so a smaller buffer has to
        // stop the test here.
        ASSERT_GE(sample.size(), made.values.size() * 2) << path;
        const std::uint8_t* data = sample.data();
        double largestError = 0.0, peak = 0.0;
        for (size_t i = 0; i < made.values.size(); ++i) {
            // Little-endian, and cast through an unsigned 16-bit value to recover the sign: bytes
            // 0x00 and 0x80 form 32768, which becomes -32768.
            const auto value = std::int16_t(std::uint16_t(data[2 * i] | data[2 * i + 1] << 8));
            const double x = value / 32767.0;
            largestError = std::max(largestError, std::fabs(x - made.values[i]));
            peak = std::max(peak, std::fabs(x));
        }
        // Rounding to the nearest step is off by at most half a step; 0.6 leaves a little room for
        // floating-point error.
        EXPECT_LE(largestError, 0.6 / 32767.0) << path;
        EXPECT_GT(peak, 0.5) << path;
        // A value of 32767 gives exactly 1.0 and fails, so no sample may reach positive full
        // scale.
        EXPECT_LT(peak, 1.0) << path;
    }
}
