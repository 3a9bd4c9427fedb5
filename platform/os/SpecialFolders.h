#pragma once
// Folders the design reaches through the Windows shell. On Linux the
// program-files folder (where installed content lives) is Qt's generic data
// location of the user: ~/.local/share unless XDG_DATA_HOME says otherwise.
#include <QString>

namespace platform {

// Without a trailing '/'.
QString programFilesFolder();

} // namespace platform
