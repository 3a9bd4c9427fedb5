#pragma once
// Disc files and folders, disc mounts and the root of drives, all through
// Qt's file classes.
#include "streams/StreamManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <memory>

// A mounted disc folder.
class CDiscStreamPath : public CStreamPath
{
public:
    // An empty name takes the folder's own name.
    CDiscStreamPath(const QString& path, const QString& name);

    // Never null: what does not exist becomes a stream that fails to open
    // for reading.
    CStreamObject* open(const std::string& path) override;
    std::string physicalPath() override;
    std::string name() override;
    bool isPlainMount() override;
    bool isArchive() override { return false; }
    int32_t error() override { return 0; }

    // Always ends with '/'.
    const QString& physicalPathText() const { return m_physicalPath; }
    const QString& nameText() const { return m_name; }

private:
    QString m_physicalPath;
    QString m_name;
};

class CDiscStreamInfo : public CInfo
{
public:
    CDiscStreamInfo(const QString& path, CDiscStreamPath* mount);

    CStreamObject* open() override;
    std::string name() override;
    // Mount-relative paths begin with the mount folder's own name.
    std::string folderPath() override;
    std::string entryPath() override;
    std::string physicalPath() override;

    QString folderPathText() const;

private:
    QFileInfo m_fileInfo;
    CDiscStreamPath* m_mount;
    int m_prefixLength = 0;
};

class CDiscStreamDirectoryInfo : public CInfo
{
public:
    CDiscStreamDirectoryInfo(const QString& path, CDiscStreamPath* mount);

    CStreamObject* open() override;
    std::string name() override;
    // Ends with '/' or is empty.
    std::string folderPath() override;
    // Ends with '/'.
    std::string entryPath() override;
    std::string physicalPath() override;

    const QString& folderPathText() const { return m_folderPath; }
    const QString& entryPathText() const { return m_entryPath; }

private:
    CDiscStreamPath* m_mount;
    QString m_name;
    QString m_folderPath;
    QString m_entryPath;
    QString m_physicalPath;
};

class CDiscStream : public CStream
{
public:
    CDiscStream(const QString& path, CDiscStreamPath* mount);
    ~CDiscStream() override;

    CInfo* info() override;
    // Moves the file within its folder; an open file is closed first.
    bool rename(const std::string& newName) override;
    CStreamDirectory* parent() override;

    // Writing makes the missing folders and empties an existing file.
    bool open(bool forWriting) override;
    void close() override;
    bool isOpen() override;
    int32_t size() override;
    int32_t pos() override;
    bool seek(uint32_t offset) override;
    int32_t read(void* buffer, uint32_t length) override;
    int32_t write(const void* buffer, uint32_t length) override;
    bool flush() override;
    // Has no mount: its description's paths are absolute.
    CStream* clone() override;

private:
    // A file open for reading keeps the size it had when opened: asked at
    // every read and seek, a system call each time adds up over the many
    // short reads of a sample archive.
    qint64 fileLength() const { return m_readSize >= 0 ? m_readSize : m_file.size(); }

    QFile m_file;
    qint64 m_readSize = -1; // -1 unless open for reading
    CDiscStreamPath* m_mount;
    std::unique_ptr<CDiscStreamInfo> m_info;
};

class CDiscStreamDirectory : public CStreamDirectory
{
public:
    CDiscStreamDirectory(const QString& path, CDiscStreamPath* mount);
    ~CDiscStreamDirectory() override;

    CInfo* info() override;
    bool rename(const std::string&) override { return false; }
    CStreamDirectory* parent() override;
    // Sub-folders first, then files, in the file system's order; hidden
    // entries left out. An empty listing is made again at the next call.
    const std::vector<CInfo*>& entries() override;

private:
    CDiscStreamDirectoryInfo* directoryInfo();

    QDir m_folder;
    CDiscStreamPath* m_mount;
    std::vector<CInfo*> m_entries;
    std::unique_ptr<CDiscStreamDirectoryInfo> m_info;
};

// The root of drives: on Linux one drive, the folder "/".
class CRootDirectory : public CStreamDirectory
{
public:
    class CRootInfo : public CInfo
    {
    public:
        CStreamObject* open() override;
        std::string name() override { return {}; }
        std::string folderPath() override { return {}; }
        std::string entryPath() override { return "/"; }
        std::string physicalPath() override { return "/"; }
    };

    CRootDirectory();
    ~CRootDirectory() override;

    CInfo* info() override { return &m_info; }
    bool rename(const std::string&) override { return false; }
    CStreamDirectory* parent() override { return nullptr; }
    const std::vector<CInfo*>& entries() override;
    bool isRoot() override { return true; }

private:
    std::vector<CStreamDirectory*> m_drives;
    std::vector<CInfo*> m_entries;
    CRootInfo m_info;
};
