#pragma once
// The stream library: one virtual file system over disc folders, the root of
// drives, byte ranges of other streams and ZIP content archives.
//
// Paths cross these interfaces as UTF-8 text with '/' separators. A physical
// path is a disc path; a virtual path is a mount name, '/', and a path inside
// that mount ("$Zoka/Kits/01 Basic.xml"); the name alone is the mount's top.
//
// Ownership: whatever an open, parent or clone returns belongs to the caller.
// The description that info() returns belongs to the object that made it; the
// descriptions that entries() returns belong to the folder object. Mounts and
// inspectors belong to the manager, which lives as long as the process.
//
// Threads: the manager's mount and inspector lists are guarded by one
// recursive lock. One stream, folder or description must not be used by two
// threads at once. Nothing here is meant for the audio thread.
#include <cstdint>
#include <string>
#include <vector>

class CInfo;
class CStreamDirectory;
class CStreamPath;
class TypeInspector;

class CStreamObject
{
public:
    virtual ~CStreamObject() = default;
    // Made on the first call and kept by this object.
    virtual CInfo* info() = 0;
    virtual bool rename(const std::string& newName) = 0;
    // The folder holding this object (caller owns it), or null.
    virtual CStreamDirectory* parent() = 0;
    virtual int32_t error() { return m_error; }

protected:
    int32_t m_error = 0;
};

// A byte stream. Sizes and positions are 32-bit; -1 means not open or failed.
// Deleting a stream closes it.
class CStream : public CStreamObject
{
public:
    virtual bool open(bool forWriting) = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    virtual int32_t size() = 0;
    virtual int32_t pos() = 0;
    // Any offset up to and including the size is accepted.
    virtual bool seek(uint32_t offset) = 0;
    // Never more than size - pos bytes; -1 when not open.
    virtual int32_t read(void* buffer, uint32_t length) = 0;
    // -1 when the stream refuses writing.
    virtual int32_t write(const void* buffer, uint32_t length) = 0;
    // Hands buffered writes to the file; true when they all got there.
    virtual bool flush() { return true; }
    // A new, unopened stream over the same bytes.
    virtual CStream* clone() = 0;
};

class CStreamDirectory : public CStreamObject
{
public:
    // Built when first asked for and kept; owned by this folder object.
    virtual const std::vector<CInfo*>& entries() = 0;
    virtual bool isRoot() { return false; }
};

// One mount: a disc folder or an archive file, known by its name.
class CStreamPath
{
public:
    virtual ~CStreamPath() = default;
    // Path inside the mount; null when the mount holds no such entry. Paths
    // that would climb above the mount's top through ".." open nothing.
    virtual CStreamObject* open(const std::string& path) = 0;
    virtual std::string physicalPath() = 0;
    virtual std::string name() = 0;
    virtual bool isPlainMount() = 0;
    virtual bool isArchive() = 0;
    virtual int32_t error() = 0;
};

// Flag values the concrete descriptions set.
enum CInfoFlags : int32_t {
    kInfoDiscFile = 1,
    kInfoDiscFolder = 2,
    kInfoLink = 4,
    kInfoArchiveFile = 9,
    kInfoArchiveFolder = 10,
};

// Describes one entry: a file, a folder, a drive or the root.
class CInfo
{
public:
    virtual ~CInfo() = default;
    virtual CStreamObject* open() = 0;
    // Asked of the manager's inspectors until one answers; -1 when none does
    // (and the next call asks again).
    virtual int32_t type();
    virtual int32_t flags();
    virtual std::string name() = 0;
    virtual std::string folderPath() = 0;
    virtual std::string entryPath() = 0;
    virtual std::string physicalPath() = 0;

protected:
    // Archive entries are typed by TypeInspector::archiveEntryType.
    virtual bool isArchiveEntry() const { return false; }

    int32_t m_type = -1;
    int32_t m_flags = -1;
};

// Classifies entries; every answer is a number, or -1 for none.
class TypeInspector
{
public:
    virtual ~TypeInspector() = default;
    virtual int32_t flags(CInfo* description) = 0;
    // Disc entries, drives and the root.
    virtual int32_t type(CInfo* description) = 0;
    virtual int32_t archiveEntryType(CInfo* description) = 0;
};

// Answers the type of a drive: 2 fixed, 3 removable, 5 CD-ROM, 6 network.
class CStdInspector : public TypeInspector
{
public:
    int32_t flags(CInfo*) override { return -1; }
    int32_t type(CInfo* description) override;
    int32_t archiveEntryType(CInfo*) override { return -1; }
};

class CStreamManager
{
public:
    // The process-wide manager, made on first use.
    static CStreamManager* instance();

    virtual ~CStreamManager() = default;
    // physical: a disc path, or a disc path inside a mounted folder or
    // archive. Otherwise a virtual path; a disc path that names no mount
    // still opens on the disc. A path under a known mount that holds no such
    // entry, and "$Name/..." with no mount of that name, open nothing (null):
    // such paths never fall back to the disc. Otherwise never null.
    virtual CStreamObject* open(const std::string& path, bool physical) = 0;
    // Mounts a disc folder, or a ".zip"/".big" archive file. An empty name
    // gives the folder's own name or "$" and the archive's base name. Reports
    // nothing: check with findMount.
    virtual void mount(const std::string& path, const std::string& name) = 0;
    virtual const std::vector<CStreamPath*>& mounts() = 0;
    virtual CStreamPath* findMount(const std::string& name) = 0;
    // The first mount whose physical path is a strict prefix of path, ending
    // at a separator (letter case counts).
    virtual CStreamPath* findMountForPhysicalPath(const std::string& path) = 0;
    virtual std::string toVirtualPath(const std::string& path) = 0;
    // The manager takes ownership.
    virtual void addTypeInspector(TypeInspector* inspector) = 0;
    virtual std::vector<TypeInspector*> typeInspectors() = 0;
};
