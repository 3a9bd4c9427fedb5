// Mounting, virtual paths, inspectors and the engine file bridge.
#include "StreamTestSupport.h"

#include "engine/core/T8File.h"
#include "streams/StreamLibT8FileBridge.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <unistd.h>

using namespace streamtest;

namespace {

// One manager serves the whole process and these tests do not unmount anything, so mounts from one
// test are still there in the next. That is why most names come from uniqueMountName.
CStreamManager* manager()
{
    return CStreamManager::instance();
}

// Copies one of the generated archives to a fresh folder under a new name.
std::string copyArchive(const std::string& archive, const std::string& newName)
{
    // Each copy needs a path of its own, because mounting a path that is already mounted adds
    // nothing, even under a new name.
    const std::string target = freshFolder("copy") + "/" + newName;
    writeFile(target, readFile(archiveFolder() + "/" + archive));
    return target;
}

// Runs with the current folder set to a fresh one, to see what lands there.
class InFreshCurrentFolder
{
public:
    InFreshCurrentFolder()
        : m_previous(QDir::currentPath())
        , m_folder(freshFolder("cwd"))
    {
        // The old folder was saved in the initialiser list, before this call changes it; the
        // destructor puts it back so that relative paths in later tests are not affected.
        QDir::setCurrent(QString::fromStdString(m_folder));
    }
    ~InFreshCurrentFolder() { QDir::setCurrent(m_previous); }
    QStringList contents() const
    {
        // Hidden entries are included, so a stray file counts even if its name begins with a dot.
        return QDir(QString::fromStdString(m_folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    QString m_previous;
    std::string m_folder;
};

// Hands the inspectors a chosen name and entry path with no stream behind them, so open() has
// nothing to give.
class FixedInfo : public CInfo
{
public:
    FixedInfo(std::string name, std::string entry)
        : m_name(std::move(name))
        , m_entry(std::move(entry))
    {
    }
    CStreamObject* open() override { return nullptr; }
    std::string name() override { return m_name; }
    std::string folderPath() override { return {}; }
    std::string entryPath() override { return m_entry; }
    std::string physicalPath() override { return m_entry; }

private:
    std::string m_name;
    std::string m_entry;
};

} // namespace

TEST(StreamManager, MountRefusesMissingPathsOtherSuffixesAndDuplicates)
{
    const std::string folder = freshFolder("mounts");
    writeFile(folder + "/notes.txt", "text");
    const std::string tarZip = copyArchive("plain.zip", "content.tar.zip");
    const std::string upper = copyArchive("plain.zip", "Upper.BIG");
    QDir().mkpath(QString::fromStdString(folder + "/Lib"));

    struct Case {
        std::string path;
        bool mounts;
    };
    // The suffix check ignores letter case, so "Upper.BIG" mounts. "content.tar.zip" is refused
    // although it ends in ".zip" and holds the same bytes as an archive that mounts.
    const Case cases[] = {
        {folder + "/missing.zip", false},
        {folder + "/notes.txt", false},
        {tarZip, false},
        {upper, true},
        {folder + "/Lib", true},
    };
    for (const Case& c : cases) {
        const std::string name = uniqueMountName("Mount");
        manager()->mount(c.path, name);
        // The outcome of mounting is read by looking the name up, which works because each case
        // has a name no other mount uses.
        EXPECT_EQ(manager()->findMount(name) != nullptr, c.mounts) << c.path;
    }

    // The same folder again, with a trailing separator or backslashes.
    const size_t before = manager()->mounts().size();
    manager()->mount(folder + "/Lib/", uniqueMountName("Again"));
    manager()->mount(upper, uniqueMountName("Again"));
    // Duplicates are found by path, not by name: both calls used new names, yet the count stays
    // the same.
    EXPECT_EQ(manager()->mounts().size(), before);
}

TEST(StreamManager, ArchiveDefaultNameAndFirstMountOfANameWins)
{
    const std::string archive = copyArchive("plain.zip", "Zokatest.big");
    // With an empty name an archive is called "$" plus its file name without the suffix, so
    // "Zokatest.big" becomes "$Zokatest". Unlike a folder that takes its default name, it is not a
    // plain mount.
    manager()->mount(archive, "");
    CStreamPath* mount = manager()->findMount("$Zokatest");
    ASSERT_NE(mount, nullptr);
    EXPECT_TRUE(mount->isArchive());
    EXPECT_FALSE(mount->isPlainMount());
    EXPECT_EQ(mount->physicalPath(), archive);
    EXPECT_EQ(mount->error(), 0);

    const std::string first = freshFolder("first");
    const std::string second = freshFolder("second");
    writeFile(first + "/which.txt", "first");
    writeFile(second + "/which.txt", "second");
    const std::string name = uniqueMountName("Twice");
    // Two different folders under one name: lookups go to the one mounted first, so the second
    // cannot take over paths already in use.
    manager()->mount(first, name);
    manager()->mount(second, name);
    auto object = open(name + "/which.txt");
    EXPECT_EQ(readAll(dynamic_cast<CStream*>(object.get())), "first");
}

TEST(StreamManager, PhysicalPathsInsideMountsAndTheirVirtualForm)
{
    const std::string archive = copyArchive("plain.zip", "Phys.zip");
    const std::string name = uniqueMountName("Phys");
    manager()->mount(archive, name);
    ASSERT_NE(manager()->findMount(name), nullptr);
    // The whole path is put in upper case, folders included. On a disc that tells letter case
    // apart no such file exists, so the open below can succeed only through the mount.
    const std::string upperCase = QString::fromStdString(archive).toUpper().toStdString();

    // Physical opens match the archive's path in any letter case.
    for (const std::string& base : {archive, upperCase}) {
        auto object = open(base + "/dir/two.txt", true);
        EXPECT_EQ(readAll(dynamic_cast<CStream*>(object.get())), expectedContent("dir/two.txt")) << base;
    }
    // A longer file name sharing the prefix is not inside the archive.
    EXPECT_EQ(manager()->findMountForPhysicalPath(archive + "x/one.txt"), nullptr);
    // The path of the archive itself is not inside it; something must follow after a separator.
    // Unlike physical opens, this lookup also tells letter case apart.
    EXPECT_EQ(manager()->findMountForPhysicalPath(archive), nullptr);
    EXPECT_EQ(manager()->findMountForPhysicalPath(upperCase + "/one.txt"), nullptr);
    EXPECT_EQ(manager()->findMountForPhysicalPath(archive + "/one.txt"), manager()->findMount(name));

    // A path outside the mounts comes back unchanged rather than empty, so callers can pass any
    // path through toVirtualPath. That includes relative paths and paths that differ from the
    // mount in letter case alone.
    struct Case {
        std::string physical;
        std::string expected;
    };
    const Case cases[] = {
        {archive + "/dir/two.txt", name + "/dir/two.txt"},
        {archive + "x/one.txt", archive + "x/one.txt"},
        {upperCase + "/one.txt", upperCase + "/one.txt"},
        {"relative/path.wav", "relative/path.wav"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager()->toVirtualPath(c.physical), c.expected);
}

TEST(StreamManager, VirtualPathsNeverEscapeAMountOrFallBackToTheDisc)
{
    const std::string archive = copyArchive("plain.zip", "Escape.zip");
    const std::string zipName = uniqueMountName("Escape");
    manager()->mount(archive, zipName);
    const std::string discRoot = freshFolder("discmount") + "/Inner";
    QDir().mkpath(QString::fromStdString(discRoot));
    // This file really exists just above the mounted folder, so an open that followed ".." would
    // succeed and be noticed.
    writeFile(discRoot + "/../secret.txt", "secret");
    writeFile(discRoot + "/ok.txt", "ok");
    const std::string discName = uniqueMountName("Disc");
    manager()->mount(discRoot, discName);

    // If a virtual path fell back to the disc, opening it for writing could create a file relative
    // to the current folder. An empty folder makes any such leftover visible.
    InFreshCurrentFolder current;
    const std::string unknown = uniqueMountName("NoSuchMount");
    // Besides unknown mounts and missing entries, the list holds a file name with a closing slash
    // and several ways to climb out. In "/dir/../../Escape.zip" the first ".." only cancels "dir";
    // the second one leaves the mount.
    const std::string refused[] = {
        unknown + "/file.wav",
        unknown,
        zipName + "/missing.txt",
        zipName + "/one.txt/",
        zipName + "/../one.txt",
        zipName + "/dir/../../Escape.zip",
        discName + "/../secret.txt",
        discName + "/./../secret.txt",
        discName + "//..//secret.txt",
    };
    for (const std::string& path : refused) {
        EXPECT_EQ(open(path), nullptr) << path;
        EXPECT_EQ(CStreamLibT8FileBridge::open(path.c_str(), true), nullptr) << path;
        EXPECT_EQ(CStreamLibT8FileBridge::open(path.c_str(), false), nullptr) << path;
    }
    // Checked after the whole loop, so it covers the attempts to write through the bridge as well.
    EXPECT_TRUE(current.contents().isEmpty()) << current.contents().join(QLatin1Char(',')).toStdString();

    // Dots that stay inside the mount are fine.
    auto inside = open(discName + "/sub/../ok.txt");
    EXPECT_EQ(readAll(dynamic_cast<CStream*>(inside.get())), "ok");
    auto doubled = open(zipName + "//dir//two.txt");
    EXPECT_EQ(readAll(dynamic_cast<CStream*>(doubled.get())), expectedContent("dir/two.txt"));
    // Plain disc paths still reach the disc.
    auto relative = open("plain-relative.txt");
    auto* relativeStream = dynamic_cast<CStream*>(relative.get());
    ASSERT_NE(relativeStream, nullptr);
    EXPECT_FALSE(relativeStream->open(false));
}

TEST(StreamManager, InspectorsTypeDrivesAndAreAskedAgainWithoutAnswer)
{
    struct Case {
        const char* name;
        const char* entry;
        int32_t type;
    };
    const Case cases[] = {
        {"C:", "/", 2},          // a drive name whose root is the fixed disc
        {"C:", "C:/", -1},       // no such drive here
        {"tmp", "/", -1},        // not a drive name
        {"C", "/", -1},
    };
    for (const Case& c : cases) {
        FixedInfo info(c.name, c.entry);
        EXPECT_EQ(CStdInspector().type(&info), c.type) << c.name << " " << c.entry;
    }

    // Counts how often it is asked about "counted" and still answers -1, which means "no answer".
    // The answer 77 is given only by archiveEntryType, so a result of 77 shows which method was
    // called.
    class Counting : public TypeInspector
    {
    public:
        int asked = 0;
        int32_t flags(CInfo*) override { return -1; }
        int32_t type(CInfo* d) override { return d->name() == "counted" ? (++asked, -1) : -1; }
        int32_t archiveEntryType(CInfo* d) override { return d->name() == "two.txt" ? 77 : -1; }
    };
    auto* counting = new Counting;
    // The inspector stays registered after this test, so its answers are limited to two names to
    // leave other entries alone.
    manager()->addTypeInspector(counting);
    FixedInfo plain("counted", "/counted");
    // Asked twice on purpose: an answer of -1 must not be remembered, because an inspector added
    // later may know the type. The count of 2 shows that both calls reached the inspector.
    EXPECT_EQ(plain.type(), -1);
    EXPECT_EQ(plain.type(), -1);
    EXPECT_EQ(counting->asked, 2);

    // Archive entries are typed by archiveEntryType, disc entries by type.
    const std::string name = uniqueMountName("Typed");
    manager()->mount(copyArchive("plain.zip", "Typed.zip"), name);
    auto dir = open(name + "/dir");
    auto* folder = dynamic_cast<CStreamDirectory*>(dir.get());
    ASSERT_NE(folder, nullptr);
    ASSERT_EQ(folder->entries().size(), 2u);
    EXPECT_EQ(folder->entries()[0]->name(), "two.txt");
    EXPECT_EQ(folder->entries()[0]->type(), 77);
    EXPECT_EQ(folder->entries()[1]->type(), -1);
    // The same name as the archive entry, but outside an archive: type() is asked instead, so 77
    // must not appear.
    FixedInfo disc("two.txt", "/two.txt");
    EXPECT_EQ(disc.type(), -1);
}

TEST(FileBridge, ReadsArchiveEntriesAndWritesDiscFiles)
{
    const std::string archive = copyArchive("plain.zip", "Bridge.zip");
    const std::string name = uniqueMountName("Bridge");
    manager()->mount(archive, name);

    // The callback is global to the engine, so the previous one is kept and put back at the end.
    const auto previous = Nox::T8::setFileOpenCallback(&CStreamLibT8FileBridge::open);
    {
        std::unique_ptr<Nox::T8::T8File> file(Nox::T8::openFile((name + "/dir/three.txt").c_str(), false));
        ASSERT_NE(file, nullptr);
        const std::string expected = expectedContent("dir/three.txt");
        EXPECT_EQ(file->size(), static_cast<int>(expected.size()));
        EXPECT_TRUE(file->seek(11));
        EXPECT_EQ(file->position(), 11);
        std::string got(64, '\0');
        // A negative length reads nothing and must not move the position; the next read still
        // starts at 11.
        EXPECT_EQ(file->read(got.data(), -5), 0);
        // Asks for up to 64 bytes and gets what is left. The comparison is with the whole rest of
        // the entry, so that rest must fit in 64 bytes.
        const int n = file->read(got.data(), 64);
        EXPECT_EQ(got.substr(0, static_cast<size_t>(n)), expected.substr(11));
        EXPECT_FALSE(file->seek(-1));
        EXPECT_FALSE(file->write("x", 1));
    }
    // Archives refuse writing; folders are not files.
    EXPECT_EQ(Nox::T8::openFile((name + "/one.txt").c_str(), true), nullptr);
    EXPECT_EQ(Nox::T8::openFile((name + "/dir").c_str(), false), nullptr);
    EXPECT_EQ(Nox::T8::openFile(nullptr, false), nullptr);

    const std::string target = freshFolder("bridge") + "/out/render.wav";
    {
        std::unique_ptr<Nox::T8::T8File> file(Nox::T8::openFile(target.c_str(), true));
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->write("RIFF", 4));
        // A negative length is refused and adds nothing: the file holds just "RIFF" afterwards.
        EXPECT_FALSE(file->write("x", -1));
    }
    EXPECT_EQ(readFile(target), "RIFF");
    Nox::T8::setFileOpenCallback(previous);
}
