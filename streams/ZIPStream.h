#pragma once
// ZIP content archives of stored entries. The mount reads the archive's index
// once into a tree of folders and files; each entry is read in place through
// a byte range over its own clone of the archive stream, never unpacked.
#include "streams/StreamManager.h"

#include <QString>

#include <memory>
#include <vector>

class CRangeStream;

struct CZIPFileEntry
{
    QString name;
    uint32_t dataOffset = 0;
    uint32_t size = 0;
};

struct CZIPFolder
{
    CZIPFolder(const QString& folderName, CZIPFolder* parentFolder)
        : name(folderName)
        , parent(parentFolder)
    {
    }
    CZIPFolder* findSubFolder(const QString& folderName) const;
    const CZIPFileEntry* findFile(const QString& fileName) const;

    QString name;
    CZIPFolder* parent;
    std::vector<std::unique_ptr<CZIPFolder>> subFolders;
    std::vector<CZIPFileEntry> files;
};

class CZIPStreamPath : public CStreamPath
{
public:
    // Takes the stream over and reads the index at once. An empty name
    // becomes "$" followed by the archive's base name.
    CZIPStreamPath(CStream* stream, const QString& name);
    ~CZIPStreamPath() override;

    // A CZIPStreamDirectory or a CZIPStream; null for a missing entry, for a
    // file's path written with a trailing '/', and for paths climbing above
    // the top through "..".
    CStreamObject* open(const std::string& path) override;
    std::string physicalPath() override;
    std::string name() override;
    bool isPlainMount() override { return false; }
    bool isArchive() override { return true; }
    // 0 fine, -1 the archive did not open, -3 a broken index. A failed or
    // empty read is tried again at each call.
    int32_t error() override;

    void initialiseZIPFile();
    // The folder holding the entry named by path (every part but the last),
    // made when create is set; null when missing.
    CZIPFolder* findFolder(const QString& path, bool create);
    // Folder names from the top down, each followed by '/'.
    static QString folderPathOf(const CZIPFolder* folder);

    const QString& nameText() const { return m_name; }
    const QString& physicalPathText() const { return m_physicalPath; }
    CZIPFolder* topFolder() { return &m_topFolder; }
    CStream* archiveStream() { return m_stream; }

private:
    struct Record;
    bool readIndex(std::vector<Record>& records, bool& utf8);
    void buildTree(const std::vector<Record>& records, bool utf8);

    CStream* m_stream;
    QString m_name;
    QString m_physicalPath;
    CZIPFolder m_topFolder{QString(), nullptr};
    bool m_indexRead = false;
    int32_t m_status = 0;
};

class CZIPStreamInfo : public CInfo
{
public:
    // Offset and size -1 for folders and for the descriptions that archive
    // streams and folders make of themselves.
    CZIPStreamInfo(CZIPStreamPath* mount, const QString& entryPath, CZIPFolder* folder,
                   int32_t dataOffset, int32_t size);

    CStreamObject* open() override;
    std::string name() override;
    // Ends with '/' for folders; no trailing '/' for files; empty at the top.
    std::string folderPath() override;
    std::string entryPath() override;
    std::string physicalPath() override;

    QString nameText() const;
    QString folderPathText() const;

protected:
    bool isArchiveEntry() const override { return true; }

private:
    CZIPStreamPath* m_mount;
    CZIPFolder* m_folder;
    QString m_entryPath;
    int32_t m_dataOffset;
    int32_t m_size;
};

class CZIPStream : public CStream
{
public:
    // Takes the range over.
    CZIPStream(CZIPStreamPath* mount, const QString& path, CRangeStream* range, CZIPFolder* folder);
    ~CZIPStream() override;

    CInfo* info() override { return &m_info; }
    bool rename(const std::string&) override { return false; }
    CStreamDirectory* parent() override;
    int32_t error() override { return 0; }

    bool open(bool forWriting) override;
    void close() override;
    bool isOpen() override;
    int32_t size() override;
    int32_t pos() override;
    bool seek(uint32_t offset) override;
    int32_t read(void* buffer, uint32_t length) override;
    int32_t write(const void*, uint32_t) override { return -1; }
    CStream* clone() override;

private:
    CZIPStreamPath* m_mount;
    QString m_path;
    CZIPStreamInfo m_info;
    CRangeStream* m_range;
    CZIPFolder* m_folder;
};

class CZIPStreamDirectory : public CStreamDirectory
{
public:
    CZIPStreamDirectory(CZIPStreamPath* mount, const QString& path, CZIPFolder* folder);
    ~CZIPStreamDirectory() override;

    CInfo* info() override { return &m_info; }
    bool rename(const std::string&) override { return false; }
    CStreamDirectory* parent() override;
    int32_t error() override { return 0; }
    // Sub-folders first, then files, in index order; made once and kept.
    const std::vector<CInfo*>& entries() override;

private:
    CZIPStreamPath* m_mount;
    QString m_path;
    CZIPStreamInfo m_info;
    CZIPFolder* m_folder;
    std::vector<CInfo*> m_entries;
    bool m_listed = false;
};
