#pragma once
// Installs a built stand-in decoder in a fresh folder the way a decoder
// library is installed (a real file whose name ends in its version, the
// library's plain name linking to it) and points the REX layer there.
#include "platform/rex/RexLibrary.h"

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace rex_standin {

inline const char* const kComplete = ZOKA_REX_STANDIN_COMPLETE;
inline const char* const kIncomplete = ZOKA_REX_STANDIN_INCOMPLETE;
inline const char* const kInitFails = ZOKA_REX_STANDIN_INITFAILS;
inline const char* const kOldNames = ZOKA_REX_STANDIN_OLDNAMES;
inline const char* const kTestingName = "REX Shared Library Testing.so";

// Frees the library whatever its use count and forgets the folder.
inline void resetRexLibrary()
{
    using platform::rex::RexLibrary;
    RexLibrary::Lock lock;
    while (RexLibrary::release(lock)) {
    }
    RexLibrary::setUserFlag(lock, false);
    RexLibrary::setFolder(lock, "");
}

class InstalledLibrary
{
public:
    // version: "1.7.0", or empty for a file name without one.
    InstalledLibrary(const char* built, const std::string& version = "1.7.0",
                     const std::string& libraryName = kTestingName)
    {
        static std::atomic<int> serial{0};
        m_folder = std::filesystem::temp_directory_path() /
                   ("zoka-rex-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(m_folder);
        const std::string fileName = version.empty() ? libraryName : libraryName + "." + version;
        // A copy, so every installation is a file of its own to the loader.
        std::filesystem::copy_file(built, m_folder / fileName);
        if (!version.empty())
            std::filesystem::create_symlink(fileName, m_folder / libraryName);
        resetRexLibrary();
        platform::rex::RexLibrary::Lock lock;
        platform::rex::RexLibrary::setFolder(lock, m_folder.string());
    }
    ~InstalledLibrary()
    {
        resetRexLibrary();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    InstalledLibrary(const InstalledLibrary&) = delete;
    InstalledLibrary& operator=(const InstalledLibrary&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};

} // namespace rex_standin
