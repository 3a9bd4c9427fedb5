/*
 * Presents a ZIP archive as a read-only tree of folders and streams. The mount opens the archive
 * stream, reads the end record and the index it points to, turns the index records into CZIPFolder
 * and CZIPFileEntry nodes, and closes the stream again. Opening a path walks that tree and wraps
 * the node it finds in a folder object, or in a stream that passes its calls to a byte range over
 * the archive. These objects and their descriptions hold bare pointers to the mount and its nodes,
 * so the mount must outlive them.
 */
#include "streams/ZIPStream.h"

#include "streams/RangeStream.h"
#include "streams/StreamPaths.h"

#include <QByteArray>
#include <QFileInfo>
#include <QStringList>
#include <QTextCodec>
#include <QtDebug>

#include <algorithm>
#include <cassert>
#include <cstring>

using streams::fromUtf8;
using streams::toUtf8;

namespace {

// The three sizes cover only the fixed part of each ZIP record; names, extra fields and comments
// follow it with lengths of their own.
constexpr int kLocalHeaderSize = 30;
constexpr int kEndRecordSize = 22;
constexpr int kCentralRecordSize = 46;
constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint16_t kUtf8NamesFlag = 0x0800;

// ZIP numbers are stored low byte first: the bytes 1E 00 give 30.
uint16_t le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before its shift, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

// What buildTree needs from one index record. The name stays as raw bytes because its encoding is
// chosen only there.
struct CZIPStreamPath::Record
{
    QByteArray name;
    uint32_t headerOffset = 0;
    uint32_t size = 0;
};

// ---------------------------------------------------------------------------
// CZIPFolder

CZIPFolder* CZIPFolder::findSubFolder(const QString& folderName) const
{
    // Names are compared exactly, letter case included.
    for (const auto& folder : subFolders) {
        if (folder->name == folderName)
            return folder.get();
    }
    return nullptr;
}

// The result points into the files vector, so it holds only while no file is added to this folder.
// When a name occurs twice, the first one in index order is found.
const CZIPFileEntry* CZIPFolder::findFile(const QString& fileName) const
{
    for (const CZIPFileEntry& file : files) {
        if (file.name == fileName)
            return &file;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// CZIPStreamPath

CZIPStreamPath::CZIPStreamPath(CStream* stream, const QString& name)
    : m_stream(stream)
    , m_name(name)
{
    // Where asserts are compiled out, a null stream leaves a mount with an empty tree and status
    // -1.
    assert(stream != 0);
    if (!m_stream) {
        m_status = -1;
        return;
    }
    m_physicalPath = fromUtf8(m_stream->info()->entryPath());
    // baseName() stops at the first dot, so "Kit.v2.zip" is mounted as "$Kit".
    if (m_name.isEmpty())
        m_name = QLatin1Char('$') + QFileInfo(m_physicalPath).baseName();
    if (m_stream->error() == 0)
        initialiseZIPFile();
}

CZIPStreamPath::~CZIPStreamPath()
{
    delete m_stream;
}

std::string CZIPStreamPath::physicalPath()
{
    return toUtf8(m_physicalPath);
}

std::string CZIPStreamPath::name()
{
    return toUtf8(m_name);
}

// Not a plain getter: while no index has been read, this opens the archive and may build the tree.
// The stream's own error comes first and prevents that attempt.
int32_t CZIPStreamPath::error()
{
    if (!m_stream)
        return -1;
    if (const int32_t streamError = m_stream->error())
        return streamError;
    if (!m_indexRead)
        initialiseZIPFile();
    return m_status;
}

void CZIPStreamPath::initialiseZIPFile()
{
    if (m_indexRead || !m_stream)
        return;
    // Clears the result of an earlier attempt; otherwise an old failure would keep the tree from
    // being built below.
    m_status = 0;
    if (!m_stream->open(false)) {
        qCritical() << "Couldn't open source stream:" << m_physicalPath;
        m_status = -1;
        return;
    }
    std::vector<Record> records;
    bool utf8 = false;
    // Both tests are needed, since readIndex can return true and still have set a status for a
    // compressed entry. m_indexRead is set only here, so the tree is built at most once and
    // retries cannot add entries twice.
    if (readIndex(records, utf8) && m_status == 0) {
        m_indexRead = true;
        buildTree(records, utf8);
    }
    // buildTree reads local headers through the same stream, so closing has to wait until it is
    // done.
    m_stream->close();
}

bool CZIPStreamPath::readIndex(std::vector<Record>& records, bool& utf8)
{
    unsigned char header[kLocalHeaderSize];
    if (m_stream->read(header, sizeof header) != kLocalHeaderSize) {
        qCritical() << "Couldn't read Header:" << m_physicalPath;
        m_status = -3;
        return false;
    }
    // The flag in the first local header decides the name encoding for the whole archive.
    utf8 = (le16(header + 6) & kUtf8NamesFlag) != 0;

    const int64_t fileSize = m_stream->size();
    // The end record is expected in exactly the last 22 bytes, at 978 in a file of 1000, so the
    // archive must end without a trailing comment.
    if (fileSize < kEndRecordSize || !m_stream->seek(static_cast<uint32_t>(fileSize - kEndRecordSize))) {
        qCritical() << "Couldn't seek to end of File Header:" << m_physicalPath;
        m_status = -3;
        return false;
    }
    unsigned char end[kEndRecordSize];
    if (m_stream->read(end, sizeof end) != kEndRecordSize) {
        qCritical() << "Couldn't read source stream header, file might be empty:" << m_physicalPath;
        m_status = -3;
        return false;
    }
    // A second tag is accepted in place of the usual signature; the fields after it are read from
    // the same offsets.
    if (le32(end) != kEndRecordSignature && std::memcmp(end, "Vxta", 4) != 0) {
        qCritical() << "Source stream does not seem to be a zip Archive:" << m_physicalPath;
        qCritical() << "Header was: " << QString::fromUtf8(reinterpret_cast<const char*>(end), 4);
        m_status = -3;
        return false;
    }
    const int count = le16(end + 8);
    const uint32_t indexSize = le32(end + 12);
    const uint32_t indexOffset = le32(end + 16);
    // Status stays 0 here, so an empty archive reports no error, while m_indexRead stays false and
    // the next error() call reads again.
    if (count == 0) {
        qWarning() << "Empty ZIP File:" << m_physicalPath;
        return false;
    }
    // Checked against the file before the buffer is taken, so a damaged
    // record cannot ask for gigabytes.
    if (indexOffset > fileSize || !m_stream->seek(indexOffset)) {
        qCritical() << "Couldn't seek to start of index List:" << m_physicalPath;
        m_status = -3;
        return false;
    }
    if (indexSize > fileSize - indexOffset) {
        qCritical() << "Couldn't read complete Index List:" << m_physicalPath;
        m_status = -3;
        return false;
    }
    // The casts to int hold because indexSize was just limited by the file size, which is itself a
    // 32-bit signed number.
    QByteArray index(static_cast<int>(indexSize), Qt::Uninitialized);
    if (m_stream->read(index.data(), indexSize) != static_cast<int32_t>(indexSize)) {
        qCritical() << "Couldn't read complete Index List:" << m_physicalPath;
        m_status = -3;
        return false;
    }

    // Records are parsed in place; the walk stops at the first record that
    // does not fit the index, keeping the ones before it.
    const auto* base = reinterpret_cast<const unsigned char*>(index.constData());
    int64_t at = 0;
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int64_t left = int64_t(indexSize) - at;
        if (left < kCentralRecordSize) {
            qWarning() << "Index record runs past the end of the index list:" << m_physicalPath;
            break;
        }
        const unsigned char* record = base + at;
        const uint32_t compressedSize = le32(record + 20);
        const uint32_t size = le32(record + 24);
        const int nameLength = le16(record + 28);
        const int extraLength = le16(record + 30);
        const int commentLength = le16(record + 32);
        // Only the name has to fit, since the extra field and comment are merely skipped. If they
        // run past the end, left falls below 46 on the next round and the walk stops there.
        if (left < kCentralRecordSize + nameLength) {
            qWarning() << "Index record runs past the end of the index list:" << m_physicalPath;
            break;
        }
        Record entry;
        // This constructor copies the bytes, so the names outlive the index buffer, which is freed
        // on return.
        entry.name = QByteArray(reinterpret_cast<const char*>(record + kCentralRecordSize), nameLength);
        entry.headerOffset = le32(record + 42);
        entry.size = size;
        // Differing sizes mean the data is not simply stored. One such entry refuses the whole
        // archive, because initialiseZIPFile builds no tree once the status is set.
        if (compressedSize != size) {
            qWarning() << "Compressed item found in ZIP File !:" << m_physicalPath;
            m_status = -3;
            entry.size = 0;
        }
        records.push_back(std::move(entry));
        // A record with a 10-byte name and neither extra field nor comment moves the walk on by 56
        // bytes.
        at += int64_t(kCentralRecordSize) + nameLength + extraLength + commentLength;
    }
    qWarning() << "Read" << count << "Items from" << m_physicalPath;
    return true;
}

void CZIPStreamPath::buildTree(const std::vector<Record>& records, bool utf8)
{
    // Printable ASCII reads the same in both encodings; the codec (a
    // converter to load) is looked up only for a name with other bytes.
    QTextCodec* codec = nullptr;
    // Kept apart from the pointer so that a failed lookup is not repeated for each name; names are
    // then read as Latin-1.
    bool codecLookedUp = false;
    auto plainText = [](const QByteArray& bytes) {
        // Bytes from 0x80 up fail this test whether char is signed (negative) or unsigned (above
        // 0x7F).
        return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    };
    const int64_t fileSize = m_stream->size();
    for (const Record& record : records) {
        if (!codecLookedUp && !plainText(record.name)) {
            codec = QTextCodec::codecForName(utf8 ? "UTF-8" : "IBM 850");
            codecLookedUp = true;
        }
        const QString name = codec ? codec->toUnicode(record.name) : QString::fromLatin1(record.name);
        const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // CZIPStreamPath::open resolves "." and ".." before its lookup, so an entry with such a
        // part could never be reached by its path.
        if (parts.isEmpty() || parts.contains(QLatin1String(".")) || parts.contains(QLatin1String(".."))) {
            qWarning() << "Invalid entry name in ZIP File:" << name << m_physicalPath;
            continue;
        }
        if (name.endsWith(QLatin1Char('/'))) {
            // A folder's own record: one folder per name, also when earlier
            // entries made it already.
            CZIPFolder* folder = findFolder(name, true);
            if (!folder->findSubFolder(parts.last()))
                folder->subFolders.push_back(std::make_unique<CZIPFolder>(parts.last(), folder));
            continue;
        }
        // The data follows the entry's local header, whose name and extra
        // lengths may differ from the central record's.
        unsigned char local[kLocalHeaderSize];
        if (record.headerOffset > fileSize - kLocalHeaderSize || !m_stream->seek(record.headerOffset)
            || m_stream->read(local, sizeof local) != kLocalHeaderSize) {
            qWarning() << "Entry data lies outside the archive:" << name << m_physicalPath;
            continue;
        }
        // A header at offset 100 with an 8-byte name and no extra field puts the data at 138. The
        // sum is 64-bit so that large header values cannot wrap round before the check below.
        const int64_t dataOffset = int64_t(record.headerOffset) + kLocalHeaderSize + le16(local + 26) + le16(local + 28);
        if (dataOffset + record.size > fileSize) {
            qWarning() << "Entry data lies outside the archive:" << name << m_physicalPath;
            continue;
        }
        // Creates missing folders on the way, as an archive need not hold records for them.
        // Skipped entries never get here and so leave no empty folders behind.
        CZIPFolder* folder = findFolder(name, true);
        folder->files.push_back({parts.last(), static_cast<uint32_t>(dataOffset), record.size});
    }
}

// For "Kits/Rock/a.wav" this walks Kits, then Rock; a path of one part gives the top folder. The
// returned pointer stays good while siblings are added, because subFolders holds pointers and the
// folders themselves do not move.
CZIPFolder* CZIPStreamPath::findFolder(const QString& path, bool create)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    CZIPFolder* folder = &m_topFolder;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        CZIPFolder* next = folder->findSubFolder(parts.at(i));
        if (!next) {
            if (!create)
                return nullptr;
            folder->subFolders.push_back(std::make_unique<CZIPFolder>(parts.at(i), folder));
            next = folder->subFolders.back().get();
        }
        folder = next;
    }
    return folder;
}

QString CZIPStreamPath::folderPathOf(const CZIPFolder* folder)
{
    QString path;
    // The top folder is the one without a parent, so its empty name is left out and the top gives
    // an empty path.
    for (; folder && folder->parent; folder = folder->parent)
        path.prepend(folder->name + QLatin1Char('/'));
    return path;
}

// Does not read the index itself: until a read has succeeded the tree is empty and only the
// mount's top opens.
CStreamObject* CZIPStreamPath::open(const std::string& path)
{
    const streams::InsidePath inside = streams::normaliseInsidePath(fromUtf8(path));
    if (!inside.valid)
        return nullptr;
    const QString top = m_name + QLatin1Char('/');
    if (inside.path.isEmpty())
        return new CZIPStreamDirectory(this, top, &m_topFolder);
    CZIPFolder* folder = findFolder(inside.path, false);
    if (!folder)
        return nullptr;
    // Without a '/' lastIndexOf() gives -1, so mid(0) takes the whole path as the name.
    const QString name = inside.path.mid(inside.path.lastIndexOf(QLatin1Char('/')) + 1);
    // Folders are tried first, so a folder hides a file of the same name beside it.
    if (CZIPFolder* sub = folder->findSubFolder(name))
        return new CZIPStreamDirectory(this, top + folderPathOf(sub), sub);
    if (inside.trailingSlash)
        return nullptr;
    const CZIPFileEntry* file = folder->findFile(name);
    if (!file || !m_stream)
        return nullptr;
    // Each opened entry gets its own clone, so several can be read at once without disturbing each
    // other's position.
    auto* range = new CRangeStream(m_stream->clone(), file->dataOffset, file->size);
    return new CZIPStream(this, top + folderPathOf(folder) + name, range, folder);
}

// ---------------------------------------------------------------------------
// CZIPStreamInfo

CZIPStreamInfo::CZIPStreamInfo(CZIPStreamPath* mount, const QString& entryPath, CZIPFolder* folder,
                               int32_t dataOffset, int32_t size)
    : m_mount(mount)
    , m_folder(folder)
    , m_entryPath(entryPath)
    , m_dataOffset(dataOffset)
    , m_size(size)
{
    // The size alone decides: an empty file has size 0 and keeps the file flags.
    m_flags = size == -1 ? kInfoArchiveFolder : kInfoArchiveFile;
}

CStreamObject* CZIPStreamInfo::open()
{
    if (m_folder)
        return new CZIPStreamDirectory(m_mount, m_entryPath, m_folder);
    // Without a folder node the entry is found again by its path, so the manager must know the
    // mount by the name that the path begins with.
    return CStreamManager::instance()->open(toUtf8(m_entryPath), false);
}

QString CZIPStreamInfo::nameText() const
{
    const QStringList parts = m_entryPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QString CZIPStreamInfo::folderPathText() const
{
    // "$Zoka/Kits/Rock/" has 16 characters, so 16 - 4 - 1 keeps the 11 of "$Zoka/Kits/". The top
    // gives 0 as "$Zoka/" and -1 as "$Zoka", both of which become empty.
    const int length = m_entryPath.size() - nameText().size() - 1;
    return length > 0 ? m_entryPath.left(length) : QString();
}

std::string CZIPStreamInfo::name()
{
    return toUtf8(nameText());
}

std::string CZIPStreamInfo::folderPath()
{
    return toUtf8(folderPathText());
}

std::string CZIPStreamInfo::entryPath()
{
    return toUtf8(m_entryPath);
}

std::string CZIPStreamInfo::physicalPath()
{
    // Swaps the leading mount name for the archive's disc path: "$Zoka/Kits/a.wav" in
    // "D:/Zoka.zip" becomes "D:/Zoka.zip/Kits/a.wav".
    return toUtf8(m_mount->physicalPathText() + m_entryPath.mid(m_mount->nameText().size()));
}

// ---------------------------------------------------------------------------
// CZIPStream

CZIPStream::CZIPStream(CZIPStreamPath* mount, const QString& path, CRangeStream* range, CZIPFolder* folder)
    : m_mount(mount)
    , m_path(path)
    , m_info(mount, path, nullptr, -1, -1)
    , m_range(range)
    , m_folder(folder)
{
}

CZIPStream::~CZIPStream()
{
    delete m_range;
}

CStreamDirectory* CZIPStream::parent()
{
    const QString folderPath = m_info.folderPathText();
    if (folderPath.isEmpty())
        return nullptr;
    // m_folder is the folder holding this file, so it is the node that matches the shortened path.
    return new CZIPStreamDirectory(m_mount, folderPath, m_folder);
}

bool CZIPStream::open(bool forWriting)
{
    // A request to write is refused before the range is touched, so an already open stream stays
    // as it was.
    return !forWriting && m_range->open(false);
}

void CZIPStream::close()
{
    m_range->close();
}

bool CZIPStream::isOpen()
{
    return m_range->isOpen();
}

int32_t CZIPStream::size()
{
    return m_range->size();
}

int32_t CZIPStream::pos()
{
    return m_range->pos();
}

bool CZIPStream::seek(uint32_t offset)
{
    return m_range->seek(offset);
}

int32_t CZIPStream::read(void* buffer, uint32_t length)
{
    return m_range->read(buffer, length);
}

CStream* CZIPStream::clone()
{
    // The cast requires the range's clone to be a CRangeStream too. Mount and folder are shared,
    // not copied.
    return new CZIPStream(m_mount, m_path, static_cast<CRangeStream*>(m_range->clone()), m_folder);
}

// ---------------------------------------------------------------------------
// CZIPStreamDirectory

CZIPStreamDirectory::CZIPStreamDirectory(CZIPStreamPath* mount, const QString& path, CZIPFolder* folder)
    : m_mount(mount)
    , m_path(path)
    , m_info(mount, path, nullptr, -1, -1)
    , m_folder(folder)
{
}

CZIPStreamDirectory::~CZIPStreamDirectory()
{
    // The descriptions only borrow their folder nodes, so deleting them leaves the mount's tree
    // intact.
    for (CInfo* entry : m_entries)
        delete entry;
}

CStreamDirectory* CZIPStreamDirectory::parent()
{
    const QString folderPath = m_info.folderPathText();
    // The top folder has no parent node, so climbing ends at the mount and does not go on into the
    // disc folder around the archive.
    if (folderPath.isEmpty() || !m_folder->parent)
        return nullptr;
    return new CZIPStreamDirectory(m_mount, folderPath, m_folder->parent);
}

const std::vector<CInfo*>& CZIPStreamDirectory::entries()
{
    // A separate flag is used because an empty list is also a valid result for a folder without
    // entries.
    if (m_listed)
        return m_entries;
    m_listed = true;
    const QString top = m_mount->nameText() + QLatin1Char('/');
    for (const auto& sub : m_folder->subFolders)
        m_entries.push_back(new CZIPStreamInfo(m_mount, top + CZIPStreamPath::folderPathOf(sub.get()), sub.get(), -1, -1));
    // Ends with '/', so a file name can be appended directly. The casts below fit because
    // buildTree kept only data that ends within the 32-bit file size.
    const QString folderPath = top + CZIPStreamPath::folderPathOf(m_folder);
    for (const CZIPFileEntry& file : m_folder->files)
        m_entries.push_back(new CZIPStreamInfo(m_mount, folderPath + file.name, nullptr,
                                               static_cast<int32_t>(file.dataOffset), static_cast<int32_t>(file.size)));
    return m_entries;
}
