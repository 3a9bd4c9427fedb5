/*
 * Loads the decoder, checks its version, resolves its functions and forwards the decoder calls to
 * them. Everything works on one State object behind g_mutex, and the Lock parameter makes a caller
 * show that it holds that mutex. load() goes from file to version to entry points to
 * initialisation and undoes its work when a step fails. Further loads only count, and the
 * release() that brings the count to zero shuts the decoder down and frees it. Decoder calls
 * belong between a successful load() and its release().
 */
#include "platform/rex/RexLibrary.h"

#include "platform/os/DynamicLibrary.h"

#include <cstring>

namespace platform::rex {

namespace {

// Not recursive: a thread that already holds a Lock must pass it on, since constructing a second
// one would block on itself.
std::mutex g_mutex;

struct EntryPoints
{
    InitializeFunction initialize = nullptr;
    UninitializeFunction uninitialize = nullptr;
    CreateFunction create = nullptr;
    DeleteFunction destroy = nullptr;
    GetInfoFunction getInfo = nullptr;
    GetInfoFromBufferFunction getInfoFromBuffer = nullptr;
    GetSliceInfoFunction getSliceInfo = nullptr;
    RenderSliceFunction renderSlice = nullptr;
    UnusedFunction getCreatorInfo = nullptr;
    UnusedFunction setOutputSampleRate = nullptr;
    UnusedFunction startPreview = nullptr;
    UnusedFunction stopPreview = nullptr;
    UnusedFunction renderPreviewBatch = nullptr;
    UnusedFunction setPreviewTempo = nullptr;
};

struct State
{
    // Null means not loaded. The decoder calls test this field and not the individual function
    // pointers.
    LibraryHandle handle = nullptr;
    int useCount = 0;
    bool userFlag = false;
    // The folder and the user flag are settings, not library state: freeHandle() leaves both as
    // they are.
    std::string folder;
    EntryPoints entries;
};

State g_state;

// The second name is tried only when the first is not exported. The cast checks nothing, so
// Function must match the library's real signature.
template <typename Function>
Function lookUp(const char* name, const char* alternative = nullptr)
{
    void* address = libraryFunction(g_state.handle, name);
    if (!address && alternative)
        address = libraryFunction(g_state.handle, alternative);
    return reinterpret_cast<Function>(address);
}

bool resolveEntryPoints()
{
    EntryPoints& e = g_state.entries;
    e.initialize = lookUp<InitializeFunction>("REXInitializeDLL", "Open");
    e.uninitialize = lookUp<UninitializeFunction>("REXUninitializeDLL", "Close");
    e.create = lookUp<CreateFunction>("REXCreate");
    e.destroy = lookUp<DeleteFunction>("REXDelete");
    e.getInfo = lookUp<GetInfoFunction>("REXGetInfo");
    e.getInfoFromBuffer = lookUp<GetInfoFromBufferFunction>("REXGetInfoFromBuffer");
    e.getSliceInfo = lookUp<GetSliceInfoFunction>("REXGetSliceInfo");
    e.renderSlice = lookUp<RenderSliceFunction>("REXRenderSlice");
    e.getCreatorInfo = lookUp<UnusedFunction>("REXGetCreatorInfo");
    e.setOutputSampleRate = lookUp<UnusedFunction>("REXSetOutputSampleRate");
    e.startPreview = lookUp<UnusedFunction>("REXStartPreview");
    e.stopPreview = lookUp<UnusedFunction>("REXStopPreview");
    e.renderPreviewBatch = lookUp<UnusedFunction>("REXRenderPreviewBatch");
    e.setPreviewTempo = lookUp<UnusedFunction>("REXSetPreviewTempo");
    // All fourteen must be found, including the six that are never called. A single missing name
    // makes load() reject the library.
    return e.initialize && e.uninitialize && e.create && e.destroy && e.getInfo && e.getInfoFromBuffer &&
           e.getSliceInfo && e.renderSlice && e.getCreatorInfo && e.setOutputSampleRate && e.startPreview &&
           e.stopPreview && e.renderPreviewBatch && e.setPreviewTempo;
}

void freeHandle()
{
    // The pointers are cleared along with the handle, because they point into code that goes away
    // when the library is freed.
    g_state.entries = EntryPoints();
    freeLibrary(g_state.handle);
    g_state.handle = nullptr;
    g_state.useCount = 0;
}

int codeFor(LibraryError error)
{
    switch (error) {
    case LibraryError::None: return kOk;
    case LibraryError::NotFound: return kLibraryNotFound;
    case LibraryError::OutOfMemory: return kNotEnoughMemoryForLibrary;
    case LibraryError::Other: break;
    }
    return kLibraryCorrupt;
}

} // namespace

RexLibrary::Lock::Lock() : m_guard(g_mutex) {}

void RexLibrary::setFolder(const Lock&, const std::string& folder)
{
    g_state.folder = folder;
}

bool RexLibrary::operatingSystemSupported()
{
    // The decoder's minimum Windows release has no counterpart here.
    return true;
}

int RexLibrary::checkVersion(int major, int minor, int build)
{
    if (major <= 0)
        return kLibraryTooOld;
    if (major >= 2)
        return kLibraryTooNew;
    // Only major version 1 gets this far. Version 1.6.999 gives 6999 and is too old; 1.7.0 gives
    // 7000 and passes.
    if (minor * 1000 + build <= 6999)
        return kLibraryTooOld;
    return kOk;
}

// Tries the configured folder first, then the bare name through the system's search. Success sets
// only the handle; the version check, entry points and use count are left to load().
int RexLibrary::tryLoadFile(const Lock&, const char* name)
{
    if (!name || !name[0])
        return kLibraryNotFound;
    LibraryError error = LibraryError::NotFound;
    LibraryError firstError = LibraryError::None;
    if (!g_state.folder.empty()) {
        std::string path = g_state.folder;
        if (path.back() != '/')
            path += '/';
        path += name;
        // A path of 260 characters or more is not tried in the folder, and the search goes
        // straight on to the bare name.
        if (int(path.size()) < kMaxPath) {
            g_state.handle = loadLibrary(path.c_str(), &error);
            if (g_state.handle)
                return kOk;
            firstError = error;
        }
    }
    g_state.handle = loadLibrary(name, &error);
    if (g_state.handle)
        return kOk;
    // A library found in the folder but not loadable says more than the
    // search's "not found" after it.
    if (firstError != LibraryError::None && firstError != LibraryError::NotFound)
        error = firstError;
    return codeFor(error);
}

int RexLibrary::load(const Lock& lock)
{
    // A repeated load skips all checks and only counts, so two loads need two releases before the
    // library goes.
    if (g_state.handle) {
        ++g_state.useCount;
        return kAlreadyLoaded;
    }
    if (!operatingSystemSupported())
        return kOsNotSupported;
    int code = kLibraryNotFound;
    for (const char* name : kLibraryNames) {
        // When no name loads, the answer is the code of the last one tried.
        code = tryLoadFile(lock, name);
        if (code == kOk)
            break;
    }
    if (code != kOk)
        return code;

    const std::string path = libraryFilePath(g_state.handle);
    // Without a path there is no file name to read the version from, so the library is refused.
    if (path.empty()) {
        freeHandle();
        return kLibraryCorrupt;
    }
    const size_t slash = path.find_last_of('/');
    // Only the part after the last slash is parsed, so folder names cannot influence the version.
    const LibraryVersion version = fileVersionFromName(slash == std::string::npos ? path : path.substr(slash + 1));
    code = checkVersion(version.major, version.minor, version.build);
    if (code != kOk) {
        freeHandle();
        return code;
    }

    g_state.useCount = 1;
    // The order matters: initialize is called only once every pointer is known to be set. If it
    // answers 0, the library is freed without a call to uninitialize.
    if (!resolveEntryPoints() || !g_state.entries.initialize()) {
        freeHandle();
        return kLibraryCorrupt;
    }
    return kOk;
}

bool RexLibrary::release(const Lock&)
{
    if (!g_state.handle)
        return false;
    if (g_state.useCount > 0)
        --g_state.useCount;
    if (g_state.useCount == 0) {
        // Must run while the library is still mapped, because freeHandle() clears this pointer and
        // unloads the code behind it.
        g_state.entries.uninitialize();
        freeHandle();
    }
    return true;
}

bool RexLibrary::isLoaded(const Lock&)
{
    return g_state.handle != nullptr;
}

int RexLibrary::useCount(const Lock&)
{
    return g_state.useCount;
}

bool RexLibrary::userFlag(const Lock&)
{
    return g_state.userFlag;
}

void RexLibrary::setUserFlag(const Lock&, bool on)
{
    g_state.userFlag = on;
}

std::int32_t RexLibrary::create(const Lock&, RexHandle* handle, const std::uint8_t* bytes, std::int32_t size)
{
    if (!g_state.handle)
        return kLibraryNotFound;
    // The two null arguments are the callback and its user pointer, so the decoder has nothing to
    // call back while it creates the loop.
    return g_state.entries.create(handle, reinterpret_cast<const char*>(bytes), size, nullptr, nullptr);
}

void RexLibrary::deleteHandle(const Lock&, RexHandle* handle)
{
    // Does nothing for a null pointer, a null handle or an unloaded library, so clean-up code can
    // call it without testing first.
    if (g_state.handle && handle && *handle)
        g_state.entries.destroy(handle);
}

std::int32_t RexLibrary::getInfo(const Lock&, RexHandle handle, RexInfo* info)
{
    if (!g_state.handle)
        return kLibraryNotFound;
    // The block's size, 36 bytes, goes along with the pointer, as the entry point expects.
    return g_state.entries.getInfo(handle, std::int32_t(sizeof(RexInfo)), info);
}

std::int32_t RexLibrary::getInfoFromBuffer(const Lock&, const std::uint8_t* bytes, std::int32_t size, RexInfo* info)
{
    if (!g_state.handle)
        return kLibraryNotFound;
    // Works on the raw file bytes, so no handle has to be created first. Size and bytes are in the
    // opposite order to create().
    return g_state.entries.getInfoFromBuffer(size, reinterpret_cast<const char*>(bytes),
                                             std::int32_t(sizeof(RexInfo)), info);
}

std::int32_t RexLibrary::getSliceInfo(const Lock&, RexHandle handle, std::int32_t slice, RexSliceInfo* info)
{
    if (!g_state.handle)
        return kLibraryNotFound;
    return g_state.entries.getSliceInfo(handle, slice, std::int32_t(sizeof(RexSliceInfo)), info);
}

std::int32_t RexLibrary::renderSlice(const Lock&, RexHandle handle, std::int32_t slice, std::int32_t frames,
                                     float* left, float* right)
{
    if (!g_state.handle)
        return kLibraryNotFound;
    // The decoder takes its channel buffers as an array, left first. The array lives only for this
    // call.
    float* buffers[2] = {left, right};
    return g_state.entries.renderSlice(handle, slice, frames, buffers);
}

} // namespace platform::rex
