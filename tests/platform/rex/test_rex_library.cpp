// The REX decoder layer: library names and folder, file versions, entry
// points, initialise and uninitialise, use count. The decoders are stand-ins
// of our own built for the tests (RexStandIn.cpp).
#include "RexStandInFolder.h"

#include "platform/os/DynamicLibrary.h"
#include "platform/rex/RexLibrary.h"

#include <gtest/gtest.h>

#include <fstream>

#include <dlfcn.h>

using platform::rex::RexLibrary;
namespace rex = platform::rex;

namespace {

// This helper and the next three each hold the lock for a single call, so a test can mix them
// freely as long as it holds no Lock of its own at that moment.
int loadLibrary()
{
    RexLibrary::Lock lock;
    return RexLibrary::load(lock);
}

bool isLoaded()
{
    RexLibrary::Lock lock;
    return RexLibrary::isLoaded(lock);
}

int useCount()
{
    RexLibrary::Lock lock;
    return RexLibrary::useCount(lock);
}

bool release()
{
    RexLibrary::Lock lock;
    return RexLibrary::release(lock);
}

} // namespace

// Missing parts count as zero, so a name ending in .2 reads as 2.0.0. A number too large is capped
// at 999999999 rather than wrapping, and four parts give 0.0.0.
TEST(DynamicLibrary, FileVersionIsWhatTheFileNameEndsWith)
{
    struct Row
    {
        const char* name;
        int major, minor, build;
    };
    const Row rows[] = {
        {"REX Shared Library Testing.so.1.7.0", 1, 7, 0},
        {"libdecoder.so.1.6.12", 1, 6, 12},
        {"libdecoder.so.2", 2, 0, 0},
        {"libdecoder.so.1.7", 1, 7, 0},
        {"REX Shared Library Testing.so", 0, 0, 0},
        {"", 0, 0, 0},
        {"libdecoder.so.1.7.0.4", 0, 0, 0}, // not a version of three parts
        {"lib.so.99999999999999.1.1", 999999999, 1, 1},
    };
    for (const Row& row : rows) {
        const platform::LibraryVersion v = platform::fileVersionFromName(row.name);
        EXPECT_EQ(v.major, row.major) << row.name;
        EXPECT_EQ(v.minor, row.minor) << row.name;
        EXPECT_EQ(v.build, row.build) << row.name;
    }
}

// Covers a full path and a bare name, since the loader searches for the latter, then a file that
// exists but is no library, and last a good one.
TEST(DynamicLibrary, MissingAndBrokenFilesSayWhy)
{
    platform::LibraryError error = platform::LibraryError::None;
    EXPECT_EQ(platform::loadLibrary("/nonexistent/folder/libnothing.so", &error), nullptr);
    EXPECT_EQ(error, platform::LibraryError::NotFound);
    EXPECT_EQ(platform::loadLibrary("libzoka-no-such-library.so", &error), nullptr);
    EXPECT_EQ(error, platform::LibraryError::NotFound);

    const std::string text = (std::filesystem::temp_directory_path() /
                              ("zoka-not-a-library-" + std::to_string(getpid()) + ".so")).string();
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before the loader opens the file.
    std::ofstream(text) << "not a shared object";
    EXPECT_EQ(platform::loadLibrary(text.c_str(), &error), nullptr);
    EXPECT_EQ(error, platform::LibraryError::Other);
    std::filesystem::remove(text);

    // The error still holds Other from the previous attempt, so the check for None below shows
    // that a success overwrites it.
    platform::LibraryHandle library = platform::loadLibrary(rex_standin::kComplete, &error);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(error, platform::LibraryError::None);
    EXPECT_NE(platform::libraryFunction(library, "REXCreate"), nullptr);
    EXPECT_EQ(platform::libraryFunction(library, "REXNoSuchEntry"), nullptr);
    EXPECT_EQ(platform::libraryFilePath(library),
              std::filesystem::canonical(rex_standin::kComplete).string());
    platform::freeLibrary(library);
}

// The lower bound is inclusive and the upper one exclusive: 1.7.0 passes and 2.0.0 is refused. A
// high build number does not carry over, so 1.6.999 is still too old.
TEST(RexLibrary, VersionsFromOneSevenUpToTwoAreAccepted)
{
    struct Row
    {
        int major, minor, build, code;
    };
    const Row rows[] = {
        {0, 0, 0, rex::kLibraryTooOld}, {0, 9, 9, rex::kLibraryTooOld}, {1, 6, 999, rex::kLibraryTooOld},
        {1, 7, 0, rex::kOk},           {1, 9, 5, rex::kOk},            {2, 0, 0, rex::kLibraryTooNew},
        {3, 1, 0, rex::kLibraryTooNew},
    };
    for (const Row& row : rows)
        EXPECT_EQ(RexLibrary::checkVersion(row.major, row.minor, row.build), row.code)
            << row.major << "." << row.minor << "." << row.build;
    EXPECT_TRUE(RexLibrary::operatingSystemSupported());
}

TEST(RexLibrary, WithoutAnyLibraryEveryLoadAnswersNotFound)
{
    rex_standin::resetRexLibrary();
    EXPECT_EQ(loadLibrary(), rex::kLibraryNotFound);
    EXPECT_FALSE(isLoaded());
    // Tried again each time.
    EXPECT_EQ(loadLibrary(), rex::kLibraryNotFound);
    RexLibrary::Lock lock;
    rex::RexInfo info{};
    // With nothing loaded the answer is about the library, even though the buffer passed is null
    // and empty.
    EXPECT_EQ(RexLibrary::getInfoFromBuffer(lock, nullptr, 0, &info), rex::kLibraryNotFound);
}

// The same built module gets three different verdicts here, because the version is taken from the
// installed file's name and not from its contents. The two faulty variants carry an accepted
// version, so their refusal comes from the entry points or from initialise.
TEST(RexLibrary, InstalledFilesAreJudgedByTheirVersionAndEntryPoints)
{
    struct Row
    {
        const char* built;
        const char* version;
        int code;
    };
    const Row rows[] = {
        {rex_standin::kComplete, "1.7.0", rex::kOk},
        {rex_standin::kComplete, "1.6.9", rex::kLibraryTooOld},
        {rex_standin::kComplete, "1.6.999", rex::kLibraryTooOld},
        {rex_standin::kComplete, "2.0.0", rex::kLibraryTooNew},
        {rex_standin::kComplete, "", rex::kLibraryTooOld}, // no version at all: 0.0.0
        {rex_standin::kIncomplete, "1.7.0", rex::kLibraryCorrupt},
        {rex_standin::kInitFails, "1.7.0", rex::kLibraryCorrupt},
        {rex_standin::kOldNames, "1.7.0", rex::kOk},
    };
    for (const Row& row : rows) {
        // Installing resets the library and so does the destructor at the end of the round, which
        // is why each row starts with a use count of zero.
        rex_standin::InstalledLibrary installed(row.built, row.version);
        EXPECT_EQ(loadLibrary(), row.code) << row.built << " " << row.version;
        // A refused library is freed and not counted.
        EXPECT_EQ(isLoaded(), row.code == rex::kOk) << row.built << " " << row.version;
        EXPECT_EQ(useCount(), row.code == rex::kOk ? 1 : 0);
    }
}

TEST(RexLibrary, EachOfTheThreeNamesIsLookedUp)
{
    for (const char* name : RexLibrary::kLibraryNames) {
        rex_standin::InstalledLibrary installed(rex_standin::kComplete, "1.7.0", name);
        EXPECT_EQ(loadLibrary(), rex::kOk) << name;
    }
    // A file in the folder that is not a library says so, not "not found".
    rex_standin::resetRexLibrary();
    const auto folder = std::filesystem::temp_directory_path() / ("zoka-rex-broken-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / rex_standin::kTestingName) << "garbage";
    {
        // The scope ends this lock before loadLibrary takes its own.
        RexLibrary::Lock lock;
        RexLibrary::setFolder(lock, folder.string());
    }
    EXPECT_EQ(loadLibrary(), rex::kLibraryNotFound); // the last name's answer
    {
        RexLibrary::Lock lock;
        // Asking for the one file directly shows the verdict that the search over all names
        // replaces with its last answer.
        EXPECT_EQ(RexLibrary::tryLoadFile(lock, rex_standin::kTestingName), rex::kLibraryCorrupt);
    }
    rex_standin::resetRexLibrary();
    std::filesystem::remove_all(folder);
}

// The first load answers kOk and each further one kAlreadyLoaded, yet both raise the count, so two
// loads need two releases.
TEST(RexLibrary, UseCountAndUninitialiseBeforeFreeing)
{
    rex_standin::InstalledLibrary installed(rex_standin::kComplete);
    ASSERT_EQ(loadLibrary(), rex::kOk);
    EXPECT_EQ(loadLibrary(), rex::kAlreadyLoaded);
    EXPECT_EQ(useCount(), 2);

    // Our own look at the stand-in's state; keeps it mapped after the layer
    // frees it.
    const std::string file = (installed.folder() / rex_standin::kTestingName).string();
    // RTLD_NOLOAD yields a handle just when the module is already in the process, so a non-null
    // result proves the layer loaded this very file. It also adds a reference, and initialized()
    // stays callable until the dlclose below.
    void* peek = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(peek, nullptr);
    auto initialized = reinterpret_cast<int (*)()>(dlsym(peek, "StandInInitialized"));
    ASSERT_NE(initialized, nullptr);
    EXPECT_EQ(initialized(), 1);

    EXPECT_TRUE(release());
    EXPECT_TRUE(isLoaded());
    EXPECT_EQ(initialized(), 1);
    EXPECT_TRUE(release());
    EXPECT_FALSE(isLoaded());
    EXPECT_EQ(initialized(), 0);
    // A release with nothing loaded answers false; resetRexLibrary relies on that to end its loop.
    EXPECT_FALSE(release());
    dlclose(peek);
}
