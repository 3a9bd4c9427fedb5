// Path rules, disc files and folders, byte ranges.
#include "StreamTestSupport.h"

#include "streams/DiscStream.h"
#include "streams/RangeStream.h"
#include "streams/StreamPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>

using namespace streamtest;

namespace {

// Each byte holds its own index, so a value read back tells which offset of the file it came from:
// reading 90 means offset 90.
std::string hundredBytes()
{
    std::string bytes(100, '\0');
    for (int i = 0; i < 100; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i);
    return bytes;
}

// A disc file of the bytes 0..99.
std::string hundredByteFile()
{
    // The static initialiser runs on the first call alone, so the tests of one process share this
    // file. Tests may only read it: a write would change the bytes that later tests expect.
    static const std::string path = [] {
        const std::string file = freshFolder("range") + "/base.bin";
        writeFile(file, hundredBytes());
        return file;
    }();
    return path;
}

} // namespace

// A ".." removes the folder before it, and a path is invalid once there is nothing left to remove.
// "Kits/sub/../a" drops "sub" and gives "Kits/a". In "Kits/../../x" the first ".." leaves the
// empty top, which is still valid, and the second one climbs above it. Three dots are an ordinary
// name.
TEST(InsidePath, ResolvesDotsAndRefusesClimbingAboveTheTop)
{
    struct Case {
        const char* given;
        bool valid;
        const char* path;
        bool trailing;
    };
    const Case cases[] = {
        {"", true, "", false},
        {"/", true, "", true},
        {"Kits", true, "Kits", false},
        {"//Kits//a.xml", true, "Kits/a.xml", false},
        {"Kits/", true, "Kits", true},
        {"./Kits/./a", true, "Kits/a", false},
        {"Kits/sub/../a", true, "Kits/a", false},
        {"Kits/..", true, "", false},
        {"..", false, "", false},
        {"../x", false, "", false},
        {"Kits/../../x", false, "", false},
        {"/../x", false, "", false},
        {"a/b/../../../x", false, "", false},
        {"...", true, "...", false},
    };
    for (const Case& c : cases) {
        const streams::InsidePath result = streams::normaliseInsidePath(QString::fromUtf8(c.given));
        EXPECT_EQ(result.valid, c.valid) << c.given;
        // For refused paths only the valid flag is part of the contract, so the path and trailing
        // values in those rows are never compared.
        if (c.valid) {
            EXPECT_EQ(result.path, QString::fromUtf8(c.path)) << c.given;
            EXPECT_EQ(result.trailingSlash, c.trailing) << c.given;
        }
    }
}

// A prefix counts only if it ends at a separator or at the end of the path. "/a/Zoka.bigger/Kits"
// shares all 11 characters of "/a/Zoka.big", but the next one is "g", so it lies outside. A prefix
// such as "/data/" brings its own separator, and an empty prefix matches nothing, not even an
// absolute path.
TEST(InsidePath, PrefixesMatchOnlyAtSeparators)
{
    struct Case {
        const char* path;
        const char* prefix;
        Qt::CaseSensitivity cs;
        bool matches;
    };
    const Case cases[] = {
        {"/a/Zoka.big/Kits", "/a/Zoka.big", Qt::CaseSensitive, true},
        {"/a/Zoka.big", "/a/Zoka.big", Qt::CaseSensitive, true},
        {"/a/Zoka.bigger/Kits", "/a/Zoka.big", Qt::CaseSensitive, false},
        {"/a/ZOKA.BIG/Kits", "/a/Zoka.big", Qt::CaseSensitive, false},
        {"/a/ZOKA.BIG/Kits", "/a/Zoka.big", Qt::CaseInsensitive, true},
        {"/data/x", "/data/", Qt::CaseSensitive, true},
        {"/database/x", "/data", Qt::CaseSensitive, false},
        {"/x", "", Qt::CaseSensitive, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(streams::startsWithAtSeparator(QString::fromUtf8(c.path), QString::fromUtf8(c.prefix), c.cs), c.matches)
            << c.path << " / " << c.prefix;
}

// The size is the requested length cut to what the base holds after the offset: offset 90 and
// length 20 leave 10. The last two rows have sums that do not fit in 32 bits. 5 + 0xFFFFFFFF wraps
// to 4, which is below the offset, yet the range must still hold 95 bytes.
TEST(RangeStream, SizeReadAndSeekStayInsideTheRangeAndTheBase)
{
    struct Case {
        uint32_t offset;
        uint32_t length;
        int32_t size;
    };
    const Case cases[] = {
        {10, 20, 20},
        {90, 20, 10},   // ends at the end of the base
        {0, 100, 100},
        {100, 5, 0},    // starts at the end
        {150, 5, 0},    // starts past the end: empty, never reads elsewhere
        {0xFFFFFFF0u, 0xFFu, 0},
        {5, 0xFFFFFFFFu, 95},
    };
    const std::string base = hundredBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
        CRangeStream range(new CDiscStream(QString::fromStdString(hundredByteFile()), nullptr), c.offset, c.length);
        // A closed range answers -1, which keeps "not open" apart from an open but empty range,
        // whose size is 0.
        EXPECT_EQ(range.size(), -1);
        ASSERT_TRUE(range.open(false));
        EXPECT_EQ(range.size(), c.size);
        EXPECT_EQ(range.pos(), 0);
        // The filler 0x7f is 127, a value that does not occur in the base (0 to 99). If it still
        // stands just after the bytes read, the read did not run past its count.
        std::string got(200, '\x7f');
        const int32_t n = range.read(got.data(), 200);
        // Fatal on purpose: n is used below as a length and an index, and a -1 cast to size_t
        // would become a huge number.
        ASSERT_EQ(n, c.size);
        // substr throws when its start lies beyond the string, so offsets such as 150 are cut to
        // 100, where it gives an empty string to compare with an empty read.
        EXPECT_EQ(got.substr(0, static_cast<size_t>(n)), base.substr(std::min<size_t>(c.offset, 100), static_cast<size_t>(n)));
        EXPECT_EQ(got[static_cast<size_t>(n)], '\x7f');
        EXPECT_EQ(range.read(got.data(), 10), 0);
        EXPECT_FALSE(range.seek(static_cast<uint32_t>(c.size) + 1));
        // Empty ranges skip this part, because size - 1 would wrap round to 0xFFFFFFFF. For the
        // others the end itself is a valid position that reads 0 bytes, while one step further was
        // refused above.
        if (c.size > 0) {
            EXPECT_TRUE(range.seek(static_cast<uint32_t>(c.size)));
            EXPECT_EQ(range.read(got.data(), 10), 0);
            ASSERT_TRUE(range.seek(static_cast<uint32_t>(c.size) - 1));
            EXPECT_EQ(range.pos(), c.size - 1);
            EXPECT_EQ(range.read(got.data(), 10), 1);
        }
    }
}

TEST(RangeStream, RefusesWritingAndClonesReadOnTheirOwn)
{
    CRangeStream range(new CDiscStream(QString::fromStdString(hundredByteFile()), nullptr), 10, 20);
    // A refused open must leave the range fully closed, so the next calls give the closed answers:
    // -1 for the position and for reading, false for seeking.
    EXPECT_FALSE(range.open(true));
    EXPECT_FALSE(range.isOpen());
    EXPECT_EQ(range.pos(), -1);
    EXPECT_FALSE(range.seek(0));
    char byte = 0;
    EXPECT_EQ(range.read(&byte, 1), -1);

    ASSERT_TRUE(range.open(false));
    EXPECT_EQ(range.write("x", 1), -1);
    // Position 5 in a range that starts at 10 is base byte 15. The clone starts at its own
    // position 0, which is base byte 10. Its read comes between the seek and the read of the
    // original, so a shared position would show up as 11 instead of 15.
    ASSERT_TRUE(range.seek(5));
    // The clone comes back closed although its source is open, so callers must open it before
    // reading. The caller also owns it.
    std::unique_ptr<CStream> clone(range.clone());
    EXPECT_FALSE(clone->isOpen());
    ASSERT_TRUE(clone->open(false));
    EXPECT_EQ(clone->pos(), 0);
    ASSERT_EQ(clone->read(&byte, 1), 1);
    EXPECT_EQ(byte, 10);
    ASSERT_EQ(range.read(&byte, 1), 1);
    EXPECT_EQ(byte, 15);
}

TEST(DiscStream, SeekAndReadAreBoundedByTheFile)
{
    CDiscStream stream(QString::fromStdString(hundredByteFile()), nullptr);
    EXPECT_FALSE(stream.seek(0));
    char buffer[200];
    EXPECT_EQ(stream.read(buffer, 10), -1);
    EXPECT_EQ(stream.size(), -1);
    ASSERT_TRUE(stream.open(false));
    EXPECT_EQ(stream.size(), 100);
    // Seeking to 100, just after the last byte, is allowed; 101 is not.
    EXPECT_TRUE(stream.seek(100));
    EXPECT_FALSE(stream.seek(101));
    ASSERT_TRUE(stream.seek(90));
    // From 90 only 10 bytes are left, so a request for 100 is cut short rather than failing. At
    // the end a read gives 0, which is distinct from the -1 of a closed stream.
    EXPECT_EQ(stream.read(buffer, 100), 10);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(stream.read(buffer, 100), 0);
    EXPECT_EQ(stream.write("x", 1), -1);
}

TEST(DiscStream, WritingMakesFoldersAndEmptiesOldFiles)
{
    const std::string folder = freshFolder("write");
    const std::string path = folder + "/new/deeper/file.bin";
    CDiscStream stream(QString::fromStdString(path), nullptr);
    // Neither the file nor its two parent folders exist yet, so reading fails. Opening the same
    // stream for writing then has to create the folders as well as the file.
    EXPECT_FALSE(stream.open(false));
    ASSERT_TRUE(stream.open(true));
    EXPECT_EQ(stream.write("abcdef", 6), 6);
    // Closing comes before the file is read by its path, so the check does not depend on bytes
    // that may still be buffered.
    stream.close();
    EXPECT_EQ(readFile(path), "abcdef");
    // Opening for writing empties the file first. Without that, writing "xy" over "abcdef" would
    // leave "xycdef".
    ASSERT_TRUE(stream.open(true));
    EXPECT_EQ(stream.write("xy", 2), 2);
    stream.close();
    EXPECT_EQ(readFile(path), "xy");
    // The stream is closed at this point, so this also shows that one object can go from writing
    // back to reading.
    EXPECT_EQ(readAll(&stream), "xy");
}

TEST(DiscStream, SizeFollowsTheFileAcrossReopensAndWrites)
{
    const std::string path = freshFolder("resize") + "/file.bin";
    writeFile(path, "abcdef");
    CDiscStream stream(QString::fromStdString(path), nullptr);
    ASSERT_TRUE(stream.open(false));
    EXPECT_EQ(stream.size(), 6);
    stream.close();
    // The file shrinks from 6 to 3 bytes while the stream is closed. A size remembered from the
    // first open would be wrong after the second.
    writeFile(path, "xyz");
    ASSERT_TRUE(stream.open(false));
    EXPECT_EQ(stream.size(), 3);
    char buffer[16];
    EXPECT_EQ(stream.read(buffer, 16), 3);
    // Opened for writing straight from reading: the size grows with the writes.
    ASSERT_TRUE(stream.open(true));
    EXPECT_EQ(stream.size(), 0);
    EXPECT_EQ(stream.write("0123456789", 10), 10);
    // Flushed before the size is asked, so that the 10 bytes are counted even if the writes were
    // buffered.
    stream.flush();
    EXPECT_EQ(stream.size(), 10);
    stream.close();
    // The seek limit must follow the new length too: 10 is now the end, where the earlier 3 bytes
    // would have refused it.
    ASSERT_TRUE(stream.open(false));
    EXPECT_TRUE(stream.seek(10));
    EXPECT_FALSE(stream.seek(11));
}

TEST(DiscStream, RenameMovesWithinTheFolderAndRefreshesTheDescription)
{
    const std::string folder = freshFolder("rename");
    writeFile(folder + "/old.txt", "data");
    CDiscStream stream(QString::fromStdString(folder + "/old.txt"), nullptr);
    EXPECT_EQ(stream.info()->name(), "old.txt");
    ASSERT_TRUE(stream.open(false));
    // The new name is a bare file name, and the file stays in its folder. Renaming an open stream
    // closes it, so a caller who wants to go on reading must open it again.
    ASSERT_TRUE(stream.rename("new.txt"));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.info()->name(), "new.txt");
    EXPECT_EQ(readFile(folder + "/new.txt"), "data");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder + "/old.txt")));
    // A name already in use is refused instead of replacing the other file.
    writeFile(folder + "/taken.txt", "x");
    EXPECT_FALSE(stream.rename("taken.txt"));
}

TEST(DiscFolders, MountedFolderListsFoldersFirstAndDescribesEntries)
{
    const std::string root = freshFolder("disc") + "/Content/Data";
    QDir().mkpath(QString::fromStdString(root + "/Sub"));
    QDir().mkpath(QString::fromStdString(root + "/.hiddenFolder"));
    writeFile(root + "/a.txt", "A");
    writeFile(root + "/.hidden", "H");
    writeFile(root + "/Sub/b.txt", "B");

    // The manager is shared by the tests, so the mount gets a name of its own, while the folder on
    // disc is still called "Data".
    const std::string name = uniqueMountName("Data");
    CStreamManager::instance()->mount(root, name);
    CStreamPath* mount = CStreamManager::instance()->findMount(name);
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->physicalPath(), root + "/");
    // A mount given an explicit name is not plain; one left to take its folder's name is, as the
    // default name test shows.
    EXPECT_FALSE(mount->isPlainMount());
    EXPECT_FALSE(mount->isArchive());

    auto top = open(name);
    auto* folder = dynamic_cast<CStreamDirectory*>(top.get());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->info()->name(), name);
    EXPECT_EQ(folder->info()->folderPath(), "");
    EXPECT_EQ(folder->info()->entryPath(), name + "/");
    EXPECT_EQ(folder->info()->flags(), kInfoDiscFolder);
    // The top of a mount has no parent, so climbing stops there and never goes on to the disc
    // folder above it.
    EXPECT_EQ(folder->parent(), nullptr);

    const auto& entries = folder->entries();
    // Two entries out of four: the names that begin with a dot are left out, both the file and the
    // folder.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->name(), "Sub");
    EXPECT_EQ(entries[0]->flags(), kInfoDiscFolder);
    // Folder entries start with the mount name, unlike the file entry further down.
    EXPECT_EQ(entries[0]->entryPath(), name + "/Sub/");
    EXPECT_EQ(entries[0]->folderPath(), name + "/");
    EXPECT_EQ(entries[1]->name(), "a.txt");
    EXPECT_EQ(entries[1]->flags(), kInfoDiscFile);
    // Mount-relative file paths begin with the mount folder's own name.
    EXPECT_EQ(entries[1]->entryPath(), "Data/a.txt");
    EXPECT_EQ(entries[1]->physicalPath(), root + "/a.txt");

    std::unique_ptr<CStreamObject> sub(entries[0]->open());
    auto* subFolder = dynamic_cast<CStreamDirectory*>(sub.get());
    ASSERT_NE(subFolder, nullptr);
    // parent() makes an object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<CStreamDirectory> up(subFolder->parent());
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->info()->entryPath(), name + "/");

    auto file = open(name + "/Sub/b.txt");
    auto* stream = dynamic_cast<CStream*>(file.get());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(readAll(stream), "B");
    std::unique_ptr<CStreamDirectory> holder(stream->parent());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->info()->entryPath(), name + "/Sub/");
    std::unique_ptr<CStream> clone(stream->clone());
    // The clone does not keep the mount: its entry path is the full path on disc, not one below
    // the mount name.
    EXPECT_EQ(clone->info()->entryPath(), root + "/Sub/b.txt");
}

TEST(DiscFolders, DefaultMountNameIsTheFolderName)
{
    const std::string root = freshFolder("named") + "/Content/Library";
    QDir().mkpath(QString::fromStdString(root));
    // These paths are built directly, without the manager. An empty name asks for the last folder
    // of the path, which must not come out empty when the path ends in a slash. The physical path
    // gets exactly one closing slash either way.
    CDiscStreamPath withSlash(QString::fromStdString(root + "/"), QString());
    EXPECT_EQ(withSlash.name(), "Library");
    CDiscStreamPath withoutSlash(QString::fromStdString(root), QString());
    EXPECT_EQ(withoutSlash.name(), "Library");
    EXPECT_TRUE(withoutSlash.isPlainMount());
    EXPECT_EQ(withoutSlash.physicalPath(), root + "/");
}

TEST(DiscFolders, RootHoldsTheOneDriveOfLinux)
{
    for (bool physical : {true, false}) {
        auto object = open("/", physical);
        auto* root = dynamic_cast<CStreamDirectory*>(object.get());
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(root->isRoot());
        EXPECT_EQ(root->parent(), nullptr);
        EXPECT_EQ(root->info()->entryPath(), "/");
        const auto& drives = root->entries();
        ASSERT_EQ(drives.size(), 1u);
        // The root and its drive share the entry path "/", so only isRoot() tells them apart. The
        // drive has no parent, so climbing up from a folder ends at the drive and does not reach
        // the root.
        EXPECT_EQ(drives[0]->entryPath(), "/");
        std::unique_ptr<CStreamObject> drive(drives[0]->open());
        auto* driveFolder = dynamic_cast<CStreamDirectory*>(drive.get());
        ASSERT_NE(driveFolder, nullptr);
        EXPECT_FALSE(driveFolder->isRoot());
        EXPECT_EQ(driveFolder->parent(), nullptr);
    }
    // A folder just below the drive climbs to it.
    auto tmp = open("/tmp", true);
    auto* tmpFolder = dynamic_cast<CStreamDirectory*>(tmp.get());
    ASSERT_NE(tmpFolder, nullptr);
    EXPECT_EQ(tmpFolder->info()->name(), "tmp");
    std::unique_ptr<CStreamDirectory> up(tmpFolder->parent());
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->info()->entryPath(), "/");
}
