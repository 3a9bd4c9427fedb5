/*
 * Opens files through one replaceable, process-wide function pointer and supplies the default
 * opener on top of C stdio. openFile loads the pointer atomically and calls it, so a replacement
 * affects later opens, while files already open keep working through their own virtual methods. A
 * file's size is measured once, when it is opened for reading, and bounds the reads that follow.
 */
#include "engine/core/T8File.h"

#include <atomic>
#include <climits>
#include <cstdio>

#include <sys/stat.h>

namespace Nox::T8 {

namespace {
std::atomic<FileOpenFunction> g_fileOpen{&T8File_stdio::open};
}

T8File* openFile(const char* path, bool forWriting)
{
    if (!path)
        return nullptr;
    return g_fileOpen.load(std::memory_order_acquire)(path, forWriting);
}

FileOpenFunction setFileOpenCallback(FileOpenFunction function)
{
    // Null is swapped for the stdio opener before the exchange, so the pointer stays callable and
    // openFile needs no check.
    return g_fileOpen.exchange(function ? function : &T8File_stdio::open, std::memory_order_acq_rel);
}

FileOpenFunction fileOpenCallback()
{
    return g_fileOpen.load(std::memory_order_acquire);
}

T8File* T8File_stdio::open(const char* path, bool forWriting)
{
    if (!path || !*path)
        return nullptr;
    FILE* handle = std::fopen(path, forWriting ? "wb" : "rb");
    if (!handle)
        return nullptr;
    auto* file = new T8File_stdio;
    file->m_handle = handle;
    if (!forWriting) {
        // A folder opens with "rb" on Linux but has no bytes to read.
        struct stat info;
        if (fstat(fileno(handle), &info) != 0 || !S_ISREG(info.st_mode)) {
            // The handle is already stored in the object, so deleting it also closes the file.
            delete file;
            return nullptr;
        }
        const bool measured = std::fseek(handle, 0, SEEK_END) == 0;
        const long length = measured ? std::ftell(handle) : -1;
        // Sizes are 32-bit: larger files are refused rather than misread.
        if (length < 0 || length > INT_MAX || std::fseek(handle, 0, SEEK_SET) != 0) {
            delete file;
            return nullptr;
        }
        file->m_size = static_cast<int>(length);
    }
    return file;
}

T8File_stdio::~T8File_stdio()
{
    if (m_handle)
        std::fclose(static_cast<FILE*>(m_handle));
}

bool T8File_stdio::seek(int offset)
{
    if (offset < 0)
        return false;
    m_position = offset;
    return std::fseek(static_cast<FILE*>(m_handle), offset, SEEK_SET) == 0;
}

int T8File_stdio::read(void* buffer, int n)
{
    // With size 10 and position 8, a request for 5 becomes 2. After a seek past the end the
    // difference is negative and the next test returns 0.
    if (n > m_size - m_position)
        n = m_size - m_position;
    if (n <= 0 || !buffer)
        return 0;
    const auto count = static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(n), static_cast<FILE*>(m_handle)));
    m_position += count;
    return count;
}

bool T8File_stdio::write(const void* data, int n)
{
    if (n < 0 || (n > 0 && !data))
        return false;
    if (n == 0)
        return true;
    const size_t written = std::fwrite(data, 1, static_cast<size_t>(n), static_cast<FILE*>(m_handle));
    // A short write still advances the position by the bytes accepted, although the result is
    // false.
    m_position += static_cast<int>(written);
    return written == static_cast<size_t>(n);
}

bool T8File_stdio::flush()
{
    return std::fflush(static_cast<FILE*>(m_handle)) == 0;
}

} // namespace Nox::T8
