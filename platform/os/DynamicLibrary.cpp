/*
 * Wraps the dynamic loader: a handle from loadLibrary serves function lookup and path queries
 * until freeLibrary gives it back. Load failures are classified by searching the loader's message
 * for system error texts. The version parser works on the characters of a name alone and needs no
 * loaded library.
 */
#include "platform/os/DynamicLibrary.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <link.h>

namespace platform {

namespace {

// dlopen reports through text only; the reason is the system error text it
// ends with.
LibraryError errorFromText(const char* text)
{
    if (!text)
        return LibraryError::Other;
    if (std::strstr(text, std::strerror(ENOENT)))
        return LibraryError::NotFound;
    if (std::strstr(text, std::strerror(ENOMEM)) || std::strstr(text, std::strerror(EMFILE)) ||
        std::strstr(text, std::strerror(ENFILE)))
        return LibraryError::OutOfMemory;
    return LibraryError::Other;
}

} // namespace

LibraryHandle loadLibrary(const char* pathOrName, LibraryError* error)
{
    if (error)
        *error = LibraryError::NotFound;
    if (!pathOrName || !pathOrName[0])
        return nullptr;
    // Clears an error left by an earlier call, so the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW resolves undefined symbols here, so a missing function fails the load and not a
    // later call.
    void* handle = dlopen(pathOrName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = errorFromText(dlerror());
        return nullptr;
    }
    if (error)
        *error = LibraryError::None;
    return handle;
}

void* libraryFunction(LibraryHandle library, const char* name)
{
    if (!library || !name)
        return nullptr;
    return dlsym(library, name);
}

void freeLibrary(LibraryHandle library)
{
    if (library)
        dlclose(library);
}

std::string libraryFilePath(LibraryHandle library)
{
    if (!library)
        return {};
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !map->l_name[0])
        return {};
    // With a null buffer realpath allocates the result, which is why it is freed below.
    char* real = realpath(map->l_name, nullptr);
    if (!real)
        return map->l_name;
    std::string path(real);
    std::free(real);
    return path;
}

LibraryVersion fileVersionFromName(const std::string& fileName)
{
    // Trailing groups of ".digits", at most three of them, read backwards.
    int parts[3] = {0, 0, 0};
    int count = 0;
    size_t end = fileName.size();
    size_t firstGroup = end;
    // The fourth group is counted only so that longer versions can be refused below.
    // "libfoo.so.1.7.0" yields 0, 7 and 1, then "so" has no digits and ends the loop with count 3.
    while (count < 4) {
        size_t begin = end;
        while (begin > 0 && fileName[begin - 1] >= '0' && fileName[begin - 1] <= '9')
            --begin;
        if (begin == end || begin == 0 || fileName[begin - 1] != '.')
            break;
        firstGroup = begin - 1;
        ++count;
        end = begin - 1;
    }
    LibraryVersion version;
    if (count == 0 || count > 3)
        return version;
    // Read forwards from the first group.
    size_t position = firstGroup;
    for (int i = 0; i < count; ++i) {
        ++position; // the '.'
        long value = 0;
        while (position < fileName.size() && fileName[position] >= '0' && fileName[position] <= '9') {
            // Keeps the value within int: the largest result is 214748363 * 10 + 9 = 2147483639.
            // Further digits are skipped, but position still moves on to the next '.'.
            if (value < INT_MAX / 10)
                value = value * 10 + (fileName[position] - '0');
            ++position;
        }
        parts[i] = int(value);
    }
    version.major = parts[0];
    version.minor = parts[1];
    version.build = parts[2];
    return version;
}

} // namespace platform
