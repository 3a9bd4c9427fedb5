/*
 * Reports the root directory as the one drive, of fixed kind.
 */
#include "platform/os/Drives.h"

namespace platform {

std::vector<std::string> driveList()
{
    return {"/"};
}

DriveKind driveKind(const std::string& rootPath)
{
    return rootPath == "/" ? DriveKind::Fixed : DriveKind::Unknown;
}

} // namespace platform
