/*
 * Serves disc files, folders, mounted folders and the root of drives behind the stream library's
 * classes. Mounts and listed descriptions turn a path into a new object, a stream still closed or
 * a directory, and bytes pass only between a successful open() and close(). Streams and
 * directories build their description at the first request and own it, so it lasts no longer than
 * they do. A mount is held by plain pointer and must outlive the objects it hands out, since it
 * supplies the prefix for mount-relative paths.
 */
#include "streams/DiscStream.h"

#include "platform/os/Drives.h"
#include "streams/StreamPaths.h"

#include <QStringList>

#include <algorithm>
#include <climits>

using streams::fromUtf8;
using streams::toUtf8;

namespace {

template <class T>
void deleteAll(std::vector<T*>& items)
{
    for (T* item : items)
        delete item;
    items.clear();
}

} // namespace

// ---------------------------------------------------------------------------
// CDiscStreamPath

CDiscStreamPath::CDiscStreamPath(const QString& path, const QString& name)
    : m_physicalPath(path)
    , m_name(name)
{
    // The closing slash lets open() append an inside path directly and keeps the prefix test in
    // CDiscStream::parent() from matching a sibling such as "/home/kits2".
    if (!m_physicalPath.endsWith(QLatin1Char('/')))
        m_physicalPath.append(QLatin1Char('/'));
    if (m_name.isEmpty()) {
        // The folder's own name: the text between the last '/' before the
        // final one and the final one.
        const int last = m_physicalPath.size() - 1;
        const int previous = last > 0 ? m_physicalPath.lastIndexOf(QLatin1Char('/'), last - 1) : -1;
        // "/home/kits/" has its last slashes at 5 and 10, so mid(6, 4) gives "kits"; for "/" alone
        // previous is -1 and the name stays empty.
        m_name = m_physicalPath.mid(previous + 1, last - previous - 1);
    }
}

CStreamObject* CDiscStreamPath::open(const std::string& path)
{
    const streams::InsidePath inside = streams::normaliseInsidePath(fromUtf8(path));
    if (!inside.valid)
        return nullptr;
    const QString full = m_physicalPath + inside.path;
    // A path with nothing behind it becomes a file stream, so that opening it for writing can
    // create the file.
    if (QFileInfo(full).isDir())
        return new CDiscStreamDirectory(full, this);
    return new CDiscStream(full, this);
}

std::string CDiscStreamPath::physicalPath()
{
    return toUtf8(m_physicalPath);
}

std::string CDiscStreamPath::name()
{
    return toUtf8(m_name);
}

bool CDiscStreamPath::isPlainMount()
{
    return !m_name.startsWith(QLatin1Char('$'));
}

// ---------------------------------------------------------------------------
// CDiscStreamInfo

CDiscStreamInfo::CDiscStreamInfo(const QString& path, CDiscStreamPath* mount)
    : m_fileInfo(path)
    , m_mount(mount)
{
    m_flags = kInfoDiscFile + (m_fileInfo.isSymLink() ? kInfoLink : 0);
    if (m_mount) {
        // Cut the mount folder's parent path, so the relative paths begin
        // with the mount folder's own name.
        const QString& physical = m_mount->physicalPathText();
        // With the mount "/home/kits/" the search starts at 9, before the final slash, and finds
        // 5; the prefix of 6 turns "/home/kits/a/b.wav" into "kits/a/b.wav". A mount of "/" is too
        // short to cut and keeps 0.
        if (physical.size() >= 2)
            m_prefixLength = physical.lastIndexOf(QLatin1Char('/'), physical.size() - 2) + 1;
    }
}

CStreamObject* CDiscStreamInfo::open()
{
    return new CDiscStream(m_fileInfo.absoluteFilePath(), m_mount);
}

std::string CDiscStreamInfo::name()
{
    return toUtf8(m_fileInfo.fileName());
}

QString CDiscStreamInfo::folderPathText() const
{
    return m_fileInfo.absolutePath().mid(m_prefixLength);
}

std::string CDiscStreamInfo::folderPath()
{
    return toUtf8(folderPathText());
}

std::string CDiscStreamInfo::entryPath()
{
    return toUtf8(m_fileInfo.absoluteFilePath().mid(m_prefixLength));
}

std::string CDiscStreamInfo::physicalPath()
{
    return toUtf8(m_fileInfo.absoluteFilePath());
}

// ---------------------------------------------------------------------------
// CDiscStreamDirectoryInfo

CDiscStreamDirectoryInfo::CDiscStreamDirectoryInfo(const QString& path, CDiscStreamPath* mount)
    : m_mount(mount)
{
    QString p = path;
    // entries() joins base and name with a slash, which for the base "/" gives "//usr"; the
    // doubled slash must go before the mount's length is cut off below.
    p.replace(QLatin1String("//"), QLatin1String("/"));
    m_physicalPath = p;
    // With "/home/kits/" mounted as "$K", "/home/kits/drums" becomes "$K/drums". The top folder
    // may arrive without its final slash, one character shorter than the mount's text; mid() then
    // yields nothing and "$K/" is left.
    if (m_mount)
        p = m_mount->nameText() + QLatin1Char('/') + p.mid(m_mount->physicalPathText().size());
    if (!p.endsWith(QLatin1Char('/')))
        p.append(QLatin1Char('/'));
    m_entryPath = p;
    const QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        m_name = parts.last();
        // "$K/drums/" splits into the name "drums" and the folder path "$K/"; the top folder "$K/"
        // gets an empty folder path. For "/" there are no parts and both stay empty.
        // CDiscStreamDirectory::parent() tells these cases apart.
        m_folderPath = p.left(p.size() - m_name.size() - 1);
    }
    m_flags = kInfoDiscFolder + (QFileInfo(m_physicalPath).isSymLink() ? kInfoLink : 0);
}

CStreamObject* CDiscStreamDirectoryInfo::open()
{
    return new CDiscStreamDirectory(m_physicalPath, m_mount);
}

std::string CDiscStreamDirectoryInfo::name()
{
    return toUtf8(m_name);
}

std::string CDiscStreamDirectoryInfo::folderPath()
{
    return toUtf8(m_folderPath);
}

std::string CDiscStreamDirectoryInfo::entryPath()
{
    return toUtf8(m_entryPath);
}

std::string CDiscStreamDirectoryInfo::physicalPath()
{
    return toUtf8(m_physicalPath);
}

// ---------------------------------------------------------------------------
// CDiscStream

CDiscStream::CDiscStream(const QString& path, CDiscStreamPath* mount)
    : m_file(path)
    , m_mount(mount)
{
}

CDiscStream::~CDiscStream() = default;

CInfo* CDiscStream::info()
{
    if (!m_info)
        m_info = std::make_unique<CDiscStreamInfo>(m_file.fileName(), m_mount);
    return m_info.get();
}

bool CDiscStream::rename(const std::string& newName)
{
    const QString target = QFileInfo(m_file.fileName()).absolutePath() + QLatin1Char('/') + fromUtf8(newName);
    if (m_file.isOpen())
        m_file.close();
    m_readSize = -1;
    if (!m_file.rename(target))
        return false;
    // QFile now bears the new name. Dropping the old description invalidates pointers that info()
    // gave out, and the next call builds another.
    m_info.reset();
    return true;
}

CStreamDirectory* CDiscStream::parent()
{
    const QString folder = QFileInfo(m_file.fileName()).absolutePath();
    if (m_mount) {
        // A file reached through a mount keeps the mount while it stays
        // inside the mounted folder.
        const QString withSeparator = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        if (withSeparator.startsWith(m_mount->physicalPathText()))
            return new CDiscStreamDirectory(folder, m_mount);
    }
    return new CDiscStreamDirectory(folder, nullptr);
}

bool CDiscStream::open(bool forWriting)
{
    if (m_file.isOpen())
        m_file.close();
    m_readSize = -1;
    if (forWriting) {
        const QString folder = QFileInfo(m_file.fileName()).absolutePath();
        if (!QDir(folder).exists())
            QDir().mkpath(folder);
        return m_file.open(QIODevice::WriteOnly);
    }
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    // Sizes are 32-bit: a larger file would be misread, so it is refused.
    const qint64 fileSize = m_file.size();
    if (fileSize > INT32_MAX) {
        m_file.close();
        return false;
    }
    // Set last, so a size of 0 or more is found only while the file is open for reading; a file
    // being written keeps -1 and has its growing length asked anew.
    m_readSize = fileSize;
    return true;
}

void CDiscStream::close()
{
    m_file.close();
    m_readSize = -1;
}

bool CDiscStream::isOpen()
{
    return m_file.isOpen();
}

int32_t CDiscStream::size()
{
    if (!m_file.isOpen())
        return -1;
    // A file being written can grow past the 32-bit limit; its size is then reported as
    // 2147483647.
    return static_cast<int32_t>(std::min<qint64>(fileLength(), INT32_MAX));
}

int32_t CDiscStream::pos()
{
    if (!m_file.isOpen())
        return -1;
    return static_cast<int32_t>(std::min<qint64>(m_file.pos(), INT32_MAX));
}

bool CDiscStream::seek(uint32_t offset)
{
    // The open test must come first: size() gives -1 for a closed file, which as unsigned would
    // let every offset through. An offset equal to the size is allowed and stands at the end.
    if (!m_file.isOpen() || offset > static_cast<uint32_t>(size()))
        return false;
    return m_file.seek(offset);
}

int32_t CDiscStream::read(void* buffer, uint32_t length)
{
    if (!m_file.isOpen() || !m_file.isReadable())
        return -1;
    const qint64 available = std::max<qint64>(0, fileLength() - m_file.pos());
    // At position 90 of a 100-byte file a request for 64 is cut to 10. At the end n is 0, which is
    // answered before the buffer is looked at.
    const qint64 n = std::min<qint64>({static_cast<qint64>(length), available, INT32_MAX});
    if (n == 0)
        return 0;
    if (!buffer)
        return -1;
    return static_cast<int32_t>(m_file.read(static_cast<char*>(buffer), n));
}

int32_t CDiscStream::write(const void* buffer, uint32_t length)
{
    if (!m_file.isOpen() || !m_file.isWritable())
        return -1;
    // The cap keeps the count within the return type: of 3000000000 bytes at most 2147483647 are
    // written, and the caller sees the shorter count.
    const qint64 n = std::min<qint64>(length, INT32_MAX);
    if (n == 0)
        return 0;
    if (!buffer)
        return -1;
    return static_cast<int32_t>(m_file.write(static_cast<const char*>(buffer), n));
}

bool CDiscStream::flush()
{
    return !m_file.isOpen() || m_file.flush();
}

CStream* CDiscStream::clone()
{
    // A closed stream with its own QFile and position, which also meets CRangeStream's demand for
    // a base that is not open.
    return new CDiscStream(m_file.fileName(), nullptr);
}

// ---------------------------------------------------------------------------
// CDiscStreamDirectory

CDiscStreamDirectory::CDiscStreamDirectory(const QString& path, CDiscStreamPath* mount)
    : m_folder(path)
    , m_mount(mount)
{
}

CDiscStreamDirectory::~CDiscStreamDirectory()
{
    deleteAll(m_entries);
}

CDiscStreamDirectoryInfo* CDiscStreamDirectory::directoryInfo()
{
    if (!m_info)
        m_info = std::make_unique<CDiscStreamDirectoryInfo>(m_folder.absolutePath(), m_mount);
    return m_info.get();
}

CInfo* CDiscStreamDirectory::info()
{
    return directoryInfo();
}

CStreamDirectory* CDiscStreamDirectory::parent()
{
    CDiscStreamDirectoryInfo* description = directoryInfo();
    const QString& folderPath = description->folderPathText();
    CStreamObject* result = nullptr;
    if (m_mount) {
        // The mount's top folder has no parent inside the mount.
        const int nameLength = m_mount->nameText().size();
        // For "$K/drums/" the folder path "$K/" has 3 characters, not fewer than 2 + 1, so the
        // mount is asked for "/". The top folder's path is empty and ends here.
        if (folderPath.size() < nameLength + 1)
            return nullptr;
        result = m_mount->open(toUtf8(folderPath.mid(nameLength)));
    } else if (!folderPath.isEmpty()) {
        return new CDiscStreamDirectory(folderPath, nullptr);
    } else if (description->entryPathText() == QLatin1String("/")) {
        return nullptr;
    } else {
        // What remains is a folder other than "/" with an empty folder path, such as "C:/"; its
        // parent is the root of drives.
        result = CStreamManager::instance()->open("/", true);
    }
    if (auto* folder = dynamic_cast<CStreamDirectory*>(result))
        return folder;
    // A path that is no longer a folder can open as a file stream, which cannot be a parent and
    // must be deleted here.
    delete result;
    return nullptr;
}

const std::vector<CInfo*>& CDiscStreamDirectory::entries()
{
    // A filled listing is kept as it is, so later changes on the disc show only in a new directory
    // object.
    if (!m_entries.empty())
        return m_entries;
    const QString base = m_folder.absolutePath();
    const QStringList folders = m_folder.entryList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : folders)
        m_entries.push_back(new CDiscStreamDirectoryInfo(base + QLatin1Char('/') + name, m_mount));
    const QFileInfoList files = m_folder.entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo& file : files)
        m_entries.push_back(new CDiscStreamInfo(file.absoluteFilePath(), m_mount));
    return m_entries;
}

// ---------------------------------------------------------------------------
// CRootDirectory

CStreamObject* CRootDirectory::CRootInfo::open()
{
    return CStreamManager::instance()->open("/", true);
}

CRootDirectory::CRootDirectory()
{
    // Each drive is opened as a disc folder directly: asking the manager for
    // "/" would give the root again.
    for (const std::string& drive : platform::driveList()) {
        const QString path = fromUtf8(drive);
        // A drive that does not answer as a folder is left out.
        if (QFileInfo(path).isDir())
            m_drives.push_back(new CDiscStreamDirectory(path, nullptr));
    }
}

CRootDirectory::~CRootDirectory()
{
    // The listed descriptions belong to the drive folders.
    m_entries.clear();
    deleteAll(m_drives);
}

const std::vector<CInfo*>& CRootDirectory::entries()
{
    if (m_entries.empty()) {
        for (CStreamDirectory* drive : m_drives)
            m_entries.push_back(drive->info());
    }
    return m_entries;
}
