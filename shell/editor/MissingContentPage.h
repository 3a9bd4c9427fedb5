#pragma once
// The page the editor shows when the product's content file is missing: it
// names the file and the folder it looked in and lets the user pick another
// folder, which is mounted and kept in the user settings.
#include <QString>

// The platform's program-files folder (the user's own, writable data folder
// first); the product takes its default content location from it as well.
QString programFilesFolder();
