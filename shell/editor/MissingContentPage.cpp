#include "shell/editor/MissingContentPage.h"

#include "platform/os/SystemFolders.h"

QString programFilesFolder()
{
    return platform::specialFolderPaths(platform::SpecialFolder::ProgramFiles).value(0);
}
