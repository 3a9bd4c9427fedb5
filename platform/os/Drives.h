#pragma once
// The drive list. Linux has no drive letters: the whole file system hangs
// from one root, so the list holds "/" alone.
#include <string>
#include <vector>

namespace platform {

enum class DriveKind { Unknown, Removable, Fixed, Remote, CdRom };

// Absolute root paths of the drives, each ending with '/'.
std::vector<std::string> driveList();

// Kind of the drive whose root is given; Unknown for anything else.
DriveKind driveKind(const std::string& rootPath);

} // namespace platform
