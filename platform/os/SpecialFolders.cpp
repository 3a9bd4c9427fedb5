/*
 * Asks Qt for the user's writable generic data location.
 */
#include "platform/os/SpecialFolders.h"

#include <QStandardPaths>

namespace platform {

QString programFilesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

} // namespace platform
