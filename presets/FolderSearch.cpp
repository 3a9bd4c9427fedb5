/*
 * Composes a folder path from maker, product and sub-folder names and looks for it below an
 * ordered list of special folders. The kind picks first the list, then the parts to join. The
 * search only reads the file system: making the folder is left to the caller, and create merely
 * restricts which missing folder may be proposed.
 */
#include "presets/FolderSearch.h"

#include "platform/os/SystemFolders.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

using platform::SpecialFolder;

namespace {

// Whether a folder may be made at path: the nearest folder that exists on
// the way up must be writable.
bool canCreateAt(const QString& path)
{
    QFileInfo info(path);
    QString current = info.absoluteFilePath();
    // Climbs until something exists: for /a/b/c with only /a present, /a is tested. At the root
    // absolutePath gives the same path again, which ends the loop.
    while (!QFileInfo::exists(current)) {
        const QString up = QFileInfo(current).absolutePath();
        if (up == current)
            return false;
        current = up;
    }
    const QFileInfo existing(current);
    // What exists may be a plain file, below which no folder can be made.
    return existing.isDir() && existing.isWritable();
}

} // namespace

QString joinPath(const QString& first, const QString& second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    // The three-argument form of arg fills all places in one pass, so a "%1" inside a folder name
    // is left alone.
    return QStringLiteral("%1%2%3").arg(first, QStringLiteral("/"), second);
}

QString findSpecialFolder(SpecialFolderKind kind, const QString& makerFolder, const QString& productName,
                          const QString& subFolder, bool create)
{
    std::vector<SpecialFolder> folders;
    QString composed;
    switch (kind) {
    case SpecialFolderKind::Maker:
    case SpecialFolderKind::Product:
        // Earlier folders win, both among existing matches and among proposals.
        folders = {SpecialFolder::ProgramFilesX86, SpecialFolder::ProgramFiles, SpecialFolder::CommonAppData,
                   SpecialFolder::AppData, SpecialFolder::LocalAppData};
        break;
    case SpecialFolderKind::MakerDocuments:
    case SpecialFolderKind::ProductDocuments:
        folders = {SpecialFolder::Documents, SpecialFolder::CommonDocuments};
        break;
    case SpecialFolderKind::ProductSubFolderCommon:
        folders = {SpecialFolder::CommonAppData};
        break;
    case SpecialFolderKind::ProductSubFolderLocal:
        folders = {SpecialFolder::LocalAppData};
        break;
    case SpecialFolderKind::ProductSubFolderProgram:
        folders = {SpecialFolder::ProgramFilesX86, SpecialFolder::ProgramFiles};
        break;
    }
    switch (kind) {
    case SpecialFolderKind::Maker:
    case SpecialFolderKind::MakerDocuments:
        composed = makerFolder;
        break;
    case SpecialFolderKind::Product:
    case SpecialFolderKind::ProductDocuments:
        composed = joinPath(makerFolder, productName);
        break;
    default:
        composed = joinPath(joinPath(makerFolder, productName), subFolder);
        break;
    }
    // Without this, the special folder itself would be returned as a match.
    if (composed.isEmpty())
        return QString();

    QString candidate;
    for (SpecialFolder folder : folders) {
        for (const QString& special : platform::specialFolderPaths(folder)) {
            const QString full = QStringLiteral("%1%2%3").arg(special, QStringLiteral("/"), composed);
            // Remembers the first usable proposal but keeps searching, since an existing folder
            // further down the list beats it. The writing test applies to proposals only; an
            // existing match is returned even if it cannot be written.
            if (candidate.isEmpty() && (!create || canCreateAt(special)))
                candidate = full;
            if (QDir(full).exists())
                return full;
        }
    }
    return candidate;
}
