#pragma once
// The system folders our code asks for by their Windows names, mapped to
// this platform: the program and shared data folders to the generic data
// locations (the user's own, writable one first), the user's own data
// folders to that writable location alone, and the documents folders to
// the documents location. Any thread.
#include <QString>
#include <QStringList>

namespace platform {

enum class SpecialFolder {
    ProgramFilesX86,
    ProgramFiles,
    CommonAppData,
    AppData,
    LocalAppData,
    Documents,
    CommonDocuments,
};

// The folders standing for `folder`, most preferred first, '/'-separated and
// without a trailing '/'. They need not exist; the list may be empty.
QStringList specialFolderPaths(SpecialFolder folder);

} // namespace platform
