#pragma once
// The engine's file interface. Every engine read or write of a file goes
// through the process-wide open function, so a product can redirect engine
// paths into its own file system (folders and content archives).
namespace Nox::T8 {

class T8File
{
public:
    // Deleting a file closes it.
    virtual ~T8File() = default;
    // Length in bytes as measured when opened for reading.
    virtual int size() = 0;
    virtual int position() = 0;
    // Absolute seek.
    virtual bool seek(int offset) = 0;
    // Up to n bytes, never past the end; answers the count read.
    virtual int read(void* buffer, int n) = 0;
    // True when all n bytes were written.
    virtual bool write(const void* data, int n) = 0;
    // Hands what is buffered to the file; true when every byte written so
    // far got there. Files without a buffer have nothing to hand over.
    virtual bool flush() { return true; }
};

using FileOpenFunction = T8File* (*)(const char* path, bool forWriting);

// Opens through the installed function; null when the file cannot be opened.
T8File* openFile(const char* path, bool forWriting);
// Installs the open function (null restores plain files); returns the old one.
FileOpenFunction setFileOpenCallback(FileOpenFunction function);
// The open function in use.
FileOpenFunction fileOpenCallback();

// Plain files through the C library. Only regular files open for reading.
// The position follows the bytes actually moved; seeks below 0 are refused.
class T8File_stdio : public T8File
{
public:
    static T8File* open(const char* path, bool forWriting);
    ~T8File_stdio() override;
    int size() override { return m_size; }
    int position() override { return m_position; }
    bool seek(int offset) override;
    int read(void* buffer, int n) override;
    bool write(const void* data, int n) override;
    bool flush() override;

private:
    T8File_stdio() = default;
    void* m_handle = nullptr; // FILE*
    int m_position = 0;
    int m_size = 0;
};

} // namespace Nox::T8
