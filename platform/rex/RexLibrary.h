#pragma once
// The REX decoder library, loaded at run time: its entry points behind one
// interface of our own. No decoder ships with this system; without one every
// load answers kLibraryNotFound and nothing else changes.
//
// The library state is process-wide. Two plug-in instances may load content
// on different threads, so every call takes a RexLibrary::Lock, which the
// caller holds for as long as it uses the library (a whole loop decode).
#include "platform/rex/RexEntryPoints.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace platform::rex {

class RexLibrary
{
public:
    // Holds the process-wide library lock.
    class Lock
    {
    public:
        Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        std::lock_guard<std::mutex> m_guard;
    };

    // Looked up in this order; the first that loads is used.
    static constexpr const char* kLibraryNames[3] = {
        "REX Shared Library Debugging.so",
        "REX Shared Library Testing.so",
        "REX Shared NOX Library.so",
    };
    static constexpr int kMaxPath = 260;

    // A folder searched before the system's library search; empty (none) by
    // default. Only tests set it.
    static void setFolder(const Lock&, const std::string& folder);

    // 1 when loaded now, kAlreadyLoaded (use count + 1) when loaded before,
    // or the code of the failure (the library is then not loaded).
    static int load(const Lock&);
    // One library file by name: 1, or the code of the failure.
    static int tryLoadFile(const Lock&, const char* name);
    // Use count - 1; at 0 the library is uninitialised and freed. False when
    // nothing was loaded.
    static bool release(const Lock&);

    static bool isLoaded(const Lock&);
    static int useCount(const Lock&);
    // The flag the loop reader keeps: set once it has counted itself a user
    // of the loaded library, cleared by its unload call.
    static bool userFlag(const Lock&);
    static void setUserFlag(const Lock&, bool on);

    // The operating system is recent enough (always so on Linux).
    static bool operatingSystemSupported();
    // The answer for a library of this file version: 1, kLibraryTooOld or
    // kLibraryTooNew.
    static int checkVersion(int major, int minor, int build);

    // Decoder calls; only while loaded (kLibraryNotFound otherwise).
    static std::int32_t create(const Lock&, RexHandle* handle, const std::uint8_t* bytes, std::int32_t size);
    static void deleteHandle(const Lock&, RexHandle* handle);
    static std::int32_t getInfo(const Lock&, RexHandle handle, RexInfo* info);
    static std::int32_t getInfoFromBuffer(const Lock&, const std::uint8_t* bytes, std::int32_t size, RexInfo* info);
    static std::int32_t getSliceInfo(const Lock&, RexHandle handle, std::int32_t slice, RexSliceInfo* info);
    static std::int32_t renderSlice(const Lock&, RexHandle handle, std::int32_t slice, std::int32_t frames,
                                    float* left, float* right);
};

} // namespace platform::rex
