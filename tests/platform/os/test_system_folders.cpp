/*
 * Points the two XDG data variables at made-up folders and checks what each special folder
 * answers: the three shared kinds give the data home followed by the data dirs in their order, the
 * two per-user kinds just the data home.
 */
#include "platform/os/SystemFolders.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

TEST(SpecialFolders, ProgramAndDataFoldersAreTheDataLocationsDocumentsTheDocumentsLocation)
{
    const QByteArray home = qgetenv("XDG_DATA_HOME");
    const QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", "/tmp/zoka-special/home");
    qputenv("XDG_DATA_DIRS", "/tmp/zoka-special/a:/tmp/zoka-special/b");
    using platform::SpecialFolder;
    const QStringList shared = {"/tmp/zoka-special/home", "/tmp/zoka-special/a", "/tmp/zoka-special/b"};
    for (SpecialFolder folder : {SpecialFolder::ProgramFilesX86, SpecialFolder::ProgramFiles, SpecialFolder::CommonAppData})
        EXPECT_EQ(platform::specialFolderPaths(folder), shared);
    for (SpecialFolder folder : {SpecialFolder::AppData, SpecialFolder::LocalAppData})
        EXPECT_EQ(platform::specialFolderPaths(folder), QStringList{"/tmp/zoka-special/home"});
    // Where the documents folder lies depends on the machine, so the count and the ending are
    // checked; the assertion keeps front() off an empty list.
    const QStringList documents = platform::specialFolderPaths(SpecialFolder::Documents);
    ASSERT_EQ(documents.size(), 1);
    EXPECT_TRUE(documents.front().endsWith("Documents"));
    qputenv("XDG_DATA_HOME", home);
    qputenv("XDG_DATA_DIRS", dirs);
}

} // namespace
