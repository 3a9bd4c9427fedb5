/*
 * Maps each folder name to Qt's standard locations: the shared ones to the whole search list, the
 * per-user ones to the single writable path.
 */
#include "platform/os/SystemFolders.h"

#include <QStandardPaths>

namespace platform {

namespace {

// Drops empty paths, which writableLocation returns when it cannot determine a location, and
// repeats. The first of equal paths stays, so the order of preference holds.
QStringList withoutEmpty(const QStringList& paths)
{
    QStringList result;
    for (const QString& path : paths)
        if (!path.isEmpty() && !result.contains(path))
            result.append(path);
    return result;
}

} // namespace

QStringList specialFolderPaths(SpecialFolder folder)
{
    switch (folder) {
    case SpecialFolder::ProgramFilesX86:
    case SpecialFolder::ProgramFiles:
    case SpecialFolder::CommonAppData:
        return withoutEmpty(QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation));
    case SpecialFolder::AppData:
    case SpecialFolder::LocalAppData:
        return withoutEmpty({QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)});
    case SpecialFolder::Documents:
        return withoutEmpty({QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)});
    case SpecialFolder::CommonDocuments:
        return withoutEmpty(QStandardPaths::standardLocations(QStandardPaths::DocumentsLocation));
    }
    return {};
}

} // namespace platform
