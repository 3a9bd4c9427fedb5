#include "platform/os/SpecialFolders.h"

#include <gtest/gtest.h>

#include <QDir>

// Content is installed under the program-files folder, so it must follow the
// user's XDG data home (the test main points it at a fresh folder).
TEST(SpecialFolders, ProgramFilesFollowTheDataHome)
{
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    ASSERT_FALSE(dataHome.isEmpty());
    EXPECT_EQ(QDir::cleanPath(platform::programFilesFolder()), QDir::cleanPath(QString::fromLocal8Bit(dataHome)));
    EXPECT_FALSE(platform::programFilesFolder().endsWith(QLatin1Char('/')));
}
