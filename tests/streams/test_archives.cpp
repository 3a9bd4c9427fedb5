// ZIP content archives written by independent tools (Python's zipfile and
// Debian's zip), and damaged variants of them.
#include "StreamTestSupport.h"

#include "streams/ZIPStream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

using namespace streamtest;

namespace {

CStreamManager* manager()
{
    return CStreamManager::instance();
}

// Mounts a copy of an archive (a path mounts only once) under a new name and
// answers the name; the mount must exist.
std::string mountArchive(const std::string& source, const std::string& stem, std::string* copyPath = nullptr)
{
    const std::string name = uniqueMountName(stem);
    // Taking the name from its last slash keeps the slash, so ".../utf8.zip" adds "/utf8.zip" to
    // the fresh folder.
    const std::string path = freshFolder("mounted") + source.substr(source.rfind('/'));
    writeFile(path, readFile(source));
    manager()->mount(path, name);
    // A failed mount is recorded here without ending the test, so callers that dereference
    // findMount rely on it having succeeded.
    EXPECT_NE(manager()->findMount(name), nullptr) << source;
    if (copyPath)
        *copyPath = path;
    return name;
}

// A mount that cannot be opened gives an empty set, just like one without files, because the cast
// of a null pointer is null and the walk then returns nothing. The set also merges duplicates, so
// a test that cares about repeated entries has to count them itself.
std::set<std::string> filesOf(const std::string& mountName)
{
    auto top = open(mountName);
    const auto paths = listFilesBelow(dynamic_cast<CStreamDirectory*>(top.get()));
    return {paths.begin(), paths.end()};
}

// A missing path, or one that leads to a folder, yields "<unopened>", which stays distinct from
// the "" of an empty file.
std::string readEntry(const std::string& path)
{
    auto object = open(path);
    return readAll(dynamic_cast<CStream*>(object.get()));
}

std::string nameOf(CInfo* info)
{
    // The marker matches no expected name, so a missing description shows up as a failed
    // comparison instead of a crash.
    return info ? info->name() : "<none>";
}

} // namespace

TEST(PythonArchive, Utf8NamesNestedFoldersAndContents)
{
    const std::string name = mountArchive(archiveFolder() + "/utf8.zip", "Utf8");
    EXPECT_EQ(manager()->findMount(name)->error(), 0);
    // The two "deep kick" files differ only in case and both have to appear, so names must be kept
    // case-sensitively.
    const std::set<std::string> expected = {
        name + "/Ünïcode/naïve €.txt",
        name + "/Kits/01 Basic.xml",
        name + "/Kits/02 Other.xml",
        name + "/Instruments/01 Kick/Deep Kick.txt",
        name + "/Instruments/01 Kick/deep kick.txt",
        name + "/a/b/c/d/deep.bin",
        name + "/empty.txt",
        name + "/Late/inner.txt",
    };
    EXPECT_EQ(filesOf(name), expected);
    for (const std::string& path : expected) {
        // These two do not hold the generated "content of ..." text and are compared separately
        // below.
        if (path.find("deep.bin") != std::string::npos || path.find("empty.txt") != std::string::npos)
            continue;
        // Skipping the mount name and one slash leaves the path inside the archive, such as
        // "Kits/01 Basic.xml".
        EXPECT_EQ(readEntry(path), expectedContent(path.substr(name.size() + 1))) << path;
    }
    // Nine runs of all 256 byte values make 2304 bytes, so a reader that stops at a zero byte or
    // translates line ends would be noticed.
    std::string deep;
    for (int i = 0; i < 9; ++i)
        for (int b = 0; b < 256; ++b)
            deep.push_back(static_cast<char>(b));
    EXPECT_EQ(readEntry(name + "/a/b/c/d/deep.bin"), deep);
    // A stored empty file is an empty file, not a folder.
    EXPECT_EQ(readEntry(name + "/empty.txt"), "");

    // A folder whose own record follows its files is listed once.
    auto top = open(name);
    auto* folder = dynamic_cast<CStreamDirectory*>(top.get());
    ASSERT_NE(folder, nullptr);
    // A vector keeps repeated names, which the set from filesOf would hide.
    std::vector<std::string> topNames;
    for (CInfo* entry : folder->entries())
        topNames.push_back(entry->name());
    EXPECT_EQ(std::count(topNames.begin(), topNames.end(), "Late"), 1);
    EXPECT_EQ(std::count(topNames.begin(), topNames.end(), "empty.txt"), 1);
}

TEST(PythonArchive, PathsToFoldersAndFiles)
{
    const std::string name = mountArchive(archiveFolder() + "/utf8.zip", "Paths");
    struct Case {
        std::string path;
        enum { Folder, File, Nothing } kind;
        std::string entryName;
    };
    // Doubled slashes and "." or ".." steps are resolved, and a folder may end in a slash. A file
    // followed by a slash, a name in the wrong case and a path through a folder that does not
    // exist all lead to nothing.
    const Case cases[] = {
        {name, Case::Folder, name},
        {name + "/", Case::Folder, name},
        {name + "/Kits", Case::Folder, "Kits"},
        {name + "/Kits/", Case::Folder, "Kits"},
        {name + "//Kits//01 Basic.xml", Case::File, "01 Basic.xml"},
        {name + "/Kits/01 Basic.xml/", Case::Nothing, ""},
        {name + "/kits/01 Basic.xml", Case::Nothing, ""},
        {name + "/Instruments/01 Kick/deep kick.txt", Case::File, "deep kick.txt"},
        {name + "/Instruments/01 Kick/DEEP KICK.txt", Case::Nothing, ""},
        {name + "/a/b/c", Case::Folder, "c"},
        {name + "/a/b/x/d/deep.bin", Case::Nothing, ""},
        {name + "/Kits/./../Kits/02 Other.xml", Case::File, "02 Other.xml"},
    };
    for (const Case& c : cases) {
        auto object = open(c.path);
        switch (c.kind) {
        case Case::Folder:
            // The cast results are asserted because the code after the switch dereferences the
            // object.
            ASSERT_NE(dynamic_cast<CStreamDirectory*>(object.get()), nullptr) << c.path;
            break;
        case Case::File:
            ASSERT_NE(dynamic_cast<CStream*>(object.get()), nullptr) << c.path;
            break;
        case Case::Nothing:
            EXPECT_EQ(object, nullptr) << c.path;
            // There is no object to describe here, so the name check below is skipped.
            continue;
        }
        EXPECT_EQ(nameOf(object->info()), c.entryName) << c.path;
    }
}

TEST(PythonArchive, DescriptionsParentsAndIndependentStreams)
{
    std::string copy;
    const std::string name = mountArchive(archiveFolder() + "/utf8.zip", "Describe", &copy);
    auto kits = open(name + "/Kits");
    auto* kitsFolder = dynamic_cast<CStreamDirectory*>(kits.get());
    ASSERT_NE(kitsFolder, nullptr);
    const auto& entries = kitsFolder->entries();
    // Asserted, since the next line indexes the first entry.
    ASSERT_EQ(entries.size(), 2u);
    CInfo* basic = entries[0];
    EXPECT_EQ(basic->name(), "01 Basic.xml");
    EXPECT_EQ(basic->flags(), kInfoArchiveFile);
    EXPECT_EQ(basic->entryPath(), name + "/Kits/01 Basic.xml");
    EXPECT_EQ(basic->folderPath(), name + "/Kits");
    // The physical path starts with the mounted copy, not with the archive it was copied from,
    // which is why the test asks for the copy's path.
    EXPECT_EQ(basic->physicalPath(), copy + "/Kits/01 Basic.xml");

    auto top = open(name);
    auto* topFolder = dynamic_cast<CStreamDirectory*>(top.get());
    ASSERT_NE(topFolder, nullptr);
    EXPECT_EQ(topFolder->parent(), nullptr);
    for (CInfo* entry : topFolder->entries()) {
        if (entry->name() != "Kits")
            continue;
        EXPECT_EQ(entry->flags(), kInfoArchiveFolder);
        // Entries at the top report the mount name with a trailing slash as their folder, while
        // those inside Kits report "/Kits" without one.
        EXPECT_EQ(entry->folderPath(), name + "/");
        EXPECT_EQ(entry->entryPath(), name + "/Kits/");
    }

    // Two streams opened from one entry must keep separate positions. The expected text is 29
    // bytes long: a seeks to 5, b still reads "con" from the start, a then reads "nt " from 5 to
    // 8, and its last read gets the remaining 21 bytes although 64 were asked for.
    std::unique_ptr<CStreamObject> first(basic->open());
    std::unique_ptr<CStreamObject> second(basic->open());
    auto* a = dynamic_cast<CStream*>(first.get());
    auto* b = dynamic_cast<CStream*>(second.get());
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->open(false));
    ASSERT_TRUE(b->open(false));
    // Archive entries are read-only: opening for writing, writing and renaming must all fail, and
    // the stream must still read correctly afterwards.
    EXPECT_FALSE(a->open(true));
    EXPECT_EQ(a->write("x", 1), -1);
    EXPECT_FALSE(a->rename("other"));
    const std::string expected = expectedContent("Kits/01 Basic.xml");
    char buffer[64] = {};
    ASSERT_TRUE(a->seek(5));
    ASSERT_EQ(b->read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), expected.substr(0, 3));
    ASSERT_EQ(a->read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), expected.substr(5, 3));
    EXPECT_EQ(a->read(buffer, 64), static_cast<int32_t>(expected.size()) - 8);

    // The parent is handed over as a new object that the caller has to delete, hence the
    // unique_ptr; the same holds for the clone below.
    std::unique_ptr<CStreamDirectory> holder(a->parent());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->entries().size(), 2u);
    std::unique_ptr<CStream> clone(a->clone());
    // The clone starts closed although a is open and read to its end, so readAll can open it and
    // get the whole content.
    EXPECT_FALSE(clone->isOpen());
    EXPECT_EQ(readAll(clone.get()), expected);
}

TEST(PythonArchive, VxtaEndRecordIsAccepted)
{
    const std::string name = mountArchive(archiveFolder() + "/vxta.big", "Vxta");
    EXPECT_EQ(manager()->findMount(name)->error(), 0);
    // One file in a folder and one at the top are read, so both kinds of path are covered for this
    // archive.
    EXPECT_EQ(readEntry(name + "/Kits/01 Basic.xml"), expectedContent("Kits/01 Basic.xml"));
    EXPECT_EQ(readEntry(name + "/readme.txt"), expectedContent("readme.txt"));
}

TEST(PythonArchive, RefusedArchivesStayMountedWithoutEntries)
{
    struct Case {
        const char* file;
        int32_t status;
        QtMsgType level;
        const char* message;
    };
    const Case cases[] = {
        {"deflated.zip", -3, QtWarningMsg, "Compressed item found in ZIP File !:"},
        {"comment.zip", -3, QtCriticalMsg, "Source stream does not seem to be a zip Archive:"},
        {"empty.zip", -3, QtCriticalMsg, "Couldn't read Header:"},
    };
    for (const Case& c : cases) {
        // A new log for each case keeps an earlier archive's messages from satisfying this one's
        // check, and it has to exist before the mount that produces them.
        MessageLog log;
        const std::string name = mountArchive(archiveFolder() + "/" + c.file, "Refused");
        EXPECT_TRUE(log.contains(c.level, QString::fromUtf8(c.message))) << c.file << "\n"
                                                                      << log.lines().join('\n').toStdString();
        EXPECT_EQ(manager()->findMount(name)->error(), c.status) << c.file;
        EXPECT_TRUE(filesOf(name).empty()) << c.file;
        // A refused archive still opens as an object under its mount name; it just has no files
        // below it.
        EXPECT_NE(open(name), nullptr);
    }
}

TEST(PythonArchive, EntryNamesClimbingOutAreLeftOut)
{
    MessageLog log;
    const std::string name = mountArchive(archiveFolder() + "/dotdot.zip", "DotDot");
    // The comparison is exact: the sound entry must survive, so refusing the whole archive would
    // fail as well.
    EXPECT_EQ(filesOf(name), std::set<std::string>{name + "/good.txt"});
}

TEST(DebianZipArchive, StoredEntriesWithDifferingExtraFieldsAndIbm850Names)
{
    // Debian's zip keeps raw name bytes: 0x82 is 'é' and 0x9b 'ø' in code page 850. Its
    // local headers carry longer extra fields than its central records.
    const std::string source = freshFolder("debian") + "/src";
    QDir().mkpath(QString::fromStdString(source + "/Kits/Deep/Er"));
    writeFile(source + "/Kits/01 Basic.xml", "<kit/>");
    writeFile(source + "/Kits/Deep/Er/x.txt", std::string(5000, 'x'));
    // The hex escapes end where they should because neither "t" nor "." is a hex digit. The name
    // is the bytes 82 74 82 9b plus ".txt", which the mount has to list in UTF-8 as "étéø.txt".
    writeFile(source + "/\x82t\x82\x9b.txt", "summer");
    writeFile(source + "/empty.bin", "");
    // The archive lies beside the source folder, not in it, so the recursive run cannot pick up
    // its own output.
    const std::string archive = source + "/../debian.zip";
    QProcess zip;
    zip.setWorkingDirectory(QString::fromStdString(source));
    // The -0 option stores entries without compression, which matters because an archive with a
    // compressed item is refused. The -r option walks the folders and -q keeps the tool quiet.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("-q"),
                                      QString::fromStdString(archive), QStringLiteral(".")});
    // This is false when zip could not be started as well as when it takes longer than a minute.
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardError().toStdString();

    const std::string name = mountArchive(archive, "Debian");
    EXPECT_EQ(manager()->findMount(name)->error(), 0);
    const std::set<std::string> expected = {
        name + "/Kits/01 Basic.xml",
        name + "/Kits/Deep/Er/x.txt",
        name + "/étéø.txt",
        name + "/empty.bin",
    };
    EXPECT_EQ(filesOf(name), expected);
    EXPECT_EQ(readEntry(name + "/Kits/01 Basic.xml"), "<kit/>");
    EXPECT_EQ(readEntry(name + "/Kits/Deep/Er/x.txt"), std::string(5000, 'x'));
    EXPECT_EQ(readEntry(name + "/étéø.txt"), "summer");
    EXPECT_EQ(readEntry(name + "/empty.bin"), "");
}

// ---------------------------------------------------------------------------
// Damaged archives: every row mounts as nothing or lists only sound entries
// whose bytes read back whole; nothing reads outside the file.

namespace {

// Reads a little-endian number from the top byte down, so 78 56 34 12 gives 0x12345678. The cast
// to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits. The
// caller must make sure that four bytes exist at the offset.
uint32_t get32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

uint16_t get16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

void put32(std::string& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

void put16(std::string& b, size_t at, uint16_t v)
{
    b[at] = static_cast<char>(v & 0xff);
    b[at + 1] = static_cast<char>(v >> 8);
}

// The end record is 22 bytes long when no archive comment follows it, so it can be found by
// counting back from the end. This needs a string of at least 22 bytes and gives a wrong place
// once an edit has changed the length.
size_t endRecord(const std::string& b)
{
    return b.size() - 22;
}

// Start of the central record of entry i (plain.zip's layout).
size_t centralRecord(const std::string& b, int i)
{
    // The end record holds the start of the central index at offset 16.
    size_t at = get32(b, endRecord(b) + 16);
    // A central record has 46 fixed bytes followed by name, extra field and comment, whose lengths
    // stand at offsets 28, 30 and 32. The walk trusts these lengths, so an edit has to look up a
    // record before it damages an earlier one.
    for (int k = 0; k < i; ++k)
        at += 46 + get16(b, at + 28) + get16(b, at + 30) + get16(b, at + 32);
    return at;
}

} // namespace

TEST(DamagedArchive, MountsAsNothingOrListsOnlySoundEntries)
{
    const std::string good = readFile(archiveFolder() + "/plain.zip");
    // The edits index and resize the string without checks of their own, so an unreadable or tiny
    // archive must stop the test here.
    ASSERT_GT(good.size(), 100u);
    const std::string one = "one.txt", two = "dir/two.txt", three = "dir/three.txt";
    using Edit = std::function<void(std::string&)>;
    // A status of -3 means the whole archive is refused, while 0 means it is accepted and the
    // files column names the entries that must remain.
    struct Case {
        const char* label;
        Edit edit;
        int32_t status;
        std::set<std::string> files;
    };
    const std::set<std::string> all = {one, two, three};
    // What survives depends on where the damage sits. A huge name length in the first record loses
    // that entry and all that follow. A huge extra or comment length in the second keeps the
    // second, whose name is still readable, but the third can no longer be reached. A bad header
    // offset costs only its own entry, since the walk through the index does not depend on it.
    // Cutting the index 20 bytes into the second record leaves just the first.
    const Case cases[] = {
        {"intact", [](std::string&) {}, 0, all},
        {"empty file", [](std::string& b) { b.clear(); }, -3, {}},
        {"cut to 10 bytes", [](std::string& b) { b.resize(10); }, -3, {}},
        {"cut to 29 bytes", [](std::string& b) { b.resize(29); }, -3, {}},
        {"cut to 30 bytes", [](std::string& b) { b.resize(30); }, -3, {}},
        {"cut in half", [](std::string& b) { b.resize(b.size() / 2); }, -3, {}},
        {"last byte cut", [](std::string& b) { b.pop_back(); }, -3, {}},
        {"byte appended", [](std::string& b) { b.push_back('\0'); }, -3, {}},
        {"wrong signature", [](std::string& b) { b[endRecord(b)] = 'Q'; }, -3, {}},
        {"no entries", [](std::string& b) { put16(b, endRecord(b) + 8, 0); }, 0, {}},
        {"index past the file", [](std::string& b) { put32(b, endRecord(b) + 16, 0xFFFFFF00u); }, -3, {}},
        {"index larger than the file", [](std::string& b) { put32(b, endRecord(b) + 12, 0xFFFFFFF0u); }, -3, {}},
        {"index runs into the end", [](std::string& b) { put32(b, endRecord(b) + 12, get32(b, endRecord(b) + 12) + 23); }, -3, {}},
        {"more entries than records", [](std::string& b) { put16(b, endRecord(b) + 8, 0xFFFF); }, 0, all},
        {"index cut inside the second record",
         [](std::string& b) { put32(b, endRecord(b) + 12, static_cast<uint32_t>(centralRecord(b, 1) + 20 - centralRecord(b, 0))); },
         0, {one}},
        {"first name length huge", [](std::string& b) { put16(b, centralRecord(b, 0) + 28, 0xFFFF); }, 0, {}},
        {"second extra length huge", [](std::string& b) { put16(b, centralRecord(b, 1) + 30, 0xFFFF); }, 0, {one, two}},
        {"second comment length huge", [](std::string& b) { put16(b, centralRecord(b, 1) + 32, 0xFFFF); }, 0, {one, two}},
        {"header offset past the file", [](std::string& b) { put32(b, centralRecord(b, 1) + 42, 0xFFFFFFF0u); }, 0, {one, three}},
        {"header offset in the end record", [](std::string& b) { put32(b, centralRecord(b, 1) + 42, static_cast<uint32_t>(b.size() - 10)); }, 0, {one, three}},
        {"size past the file",
         [](std::string& b) {
             // Both sizes get the same value, so only this entry is dropped. Were they to differ,
             // the whole archive would be refused, as in the row with the differing compressed
             // size.
             put32(b, centralRecord(b, 2) + 20, 0x7FFFFFFFu);
             put32(b, centralRecord(b, 2) + 24, 0x7FFFFFFFu);
         },
         0, {one, two}},
        {"local extra length past the file",
         [](std::string& b) { put16(b, get32(b, centralRecord(b, 0) + 42) + 28, 0xFFFF); }, 0, {two, three}},
        {"compressed size differs", [](std::string& b) { put32(b, centralRecord(b, 1) + 20, 3); }, -3, {}},
    };
    const std::string folder = freshFolder("damaged");
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every row edits its own copy, so damage never adds up from one row to the next.
        std::string bytes = good;
        c.edit(bytes);
        // The row number gives each damaged file its own name in the shared folder.
        const std::string path = folder + "/damaged" + std::to_string(++row) + ".zip";
        writeFile(path, bytes);
        MessageLog log;
        const std::string name = mountArchive(path, "Damaged");
        CStreamPath* mount = manager()->findMount(name);
        ASSERT_NE(mount, nullptr);
        EXPECT_EQ(mount->error(), c.status);
        std::set<std::string> expected;
        for (const std::string& file : c.files)
            expected.insert(name + "/" + file);
        // An exact match catches both a sound entry that got lost and a damaged one that is still
        // listed.
        EXPECT_EQ(filesOf(name), expected);
        for (const std::string& file : c.files)
            EXPECT_EQ(readEntry(name + "/" + file), expectedContent(file)) << file;
    }
}

TEST(DamagedArchive, MessagesNameTheArchive)
{
    const std::string folder = freshFolder("messages");
    std::string bytes = readFile(archiveFolder() + "/plain.zip");
    const size_t end = bytes.size() - 22;
    // Overwrites just the four signature bytes; the rest of the end record stays valid, so the
    // signature alone causes the refusal.
    std::memcpy(&bytes[end], "Oops", 4);
    writeFile(folder + "/badsig.zip", bytes);
    // The same buffer is used again: the entry count becomes zero and the next line puts the
    // signature back, so none.zip differs from plain.zip in its count only.
    put16(bytes, end + 8, 0);
    std::memcpy(&bytes[end], "PK\x05\x06", 4);
    writeFile(folder + "/none.zip", bytes);

    // One log spans all three mounts, which works because each check looks for a different text.
    MessageLog log;
    std::string copy;
    // The messages quote the path that was mounted, which is the copy, so its path is needed to
    // build the expected text.
    mountArchive(folder + "/badsig.zip", "BadSig", &copy);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Source stream does not seem to be a zip Archive: \"%1\"")
                                                .arg(QString::fromStdString(copy))));
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("Header was:  \"Oops\"")));
    mountArchive(folder + "/none.zip", "None");
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("Empty ZIP File:")));
    // This call overwrites copy, so the check below looks for the new path and not that of the bad
    // archive.
    mountArchive(archiveFolder() + "/plain.zip", "ReadLine", &copy);
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("Read 3 Items from \"%1\"").arg(QString::fromStdString(copy))));
}
