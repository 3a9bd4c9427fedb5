#pragma once
// Shared libraries loaded at run time (dlopen), in the terms our code asks
// for: load by path or by plain name through the system's library search,
// look up an entry point, free, and the file version a library carries in its
// real file name. Any thread; the dynamic loader serialises its own calls.
#include <string>

namespace platform {

enum class LibraryError {
    None,
    NotFound,      // no such file anywhere the search looked
    OutOfMemory,   // not enough memory, or too many open files
    Other,         // found but not loadable (not a library, wrong architecture, ...)
};

struct LibraryVersion
{
    int major = 0;
    int minor = 0;
    int build = 0;
};

using LibraryHandle = void*;

// A path with a '/' is loaded as it stands; a plain name goes through the
// system's library search. Null on failure, with the reason in error.
LibraryHandle loadLibrary(const char* pathOrName, LibraryError* error);
// The entry point's address, or null when the library lacks it.
void* libraryFunction(LibraryHandle library, const char* name);
void freeLibrary(LibraryHandle library);

// The file the library was loaded from with every link resolved; empty when
// it cannot be told.
std::string libraryFilePath(LibraryHandle library);
// The major.minor.build a file name ends with ("libfoo.so.1.7.0" gives
// 1.7.0; missing trailing parts are 0); 0.0.0 when the name ends in no
// version.
LibraryVersion fileVersionFromName(const std::string& fileName);

} // namespace platform
