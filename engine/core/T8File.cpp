#include "engine/core/T8File.h"

#include <atomic>
#include <climits>
#include <cstdio>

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
    return g_fileOpen.exchange(function ? function : &T8File_stdio::open, std::memory_order_acq_rel);
}

T8File* T8File_stdio::open(const char* path, bool forWriting)
{
    if (!path)
        return nullptr;
    FILE* handle = std::fopen(path, forWriting ? "wb" : "rb");
    if (!handle)
        return nullptr;
    auto* file = new T8File_stdio;
    file->m_handle = handle;
    if (!forWriting) {
        std::fseek(handle, 0, SEEK_END);
        const long length = std::ftell(handle);
        std::fseek(handle, 0, SEEK_SET);
        // Sizes are 32-bit: larger files are refused rather than misread.
        if (length < 0 || length > INT_MAX) {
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
    m_position = offset;
    return std::fseek(static_cast<FILE*>(m_handle), offset, SEEK_SET) == 0;
}

int T8File_stdio::read(void* buffer, int n)
{
    if (n > m_size - m_position)
        n = m_size - m_position;
    if (n <= 0 || !buffer)
        return 0;
    m_position += n;
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(n), static_cast<FILE*>(m_handle)));
}

bool T8File_stdio::write(const void* data, int n)
{
    if (n < 0 || (n > 0 && !data))
        return false;
    m_position += n;
    return std::fwrite(data, 1, static_cast<size_t>(n), static_cast<FILE*>(m_handle)) == static_cast<size_t>(n);
}

} // namespace Nox::T8
