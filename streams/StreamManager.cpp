/*
 * Turns paths into stream objects and keeps the lists of mounts and type inspectors. A physical
 * path is looked up on the disc first and in the mounts after that; a virtual path goes through
 * the mounts in the order they were added and reaches the disc last. The manager owns both lists
 * and guards them with one lock, taken in the public methods, while the private helpers expect it
 * to be held. Descriptions ask the inspectors for their type and flags when these are not yet
 * known, and keep the answer.
 */
#include "streams/StreamManager.h"

#include "platform/os/Drives.h"
#include "streams/DiscStream.h"
#include "streams/StreamPaths.h"
#include "streams/ZIPStream.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <mutex>

using streams::fromUtf8;
using streams::toUtf8;

namespace {

class CStreamManager_p : public CStreamManager
{
public:
    // The standard inspector comes first in the list and so is asked before added ones.
    CStreamManager_p() { m_inspectors.push_back(new CStdInspector); }
    ~CStreamManager_p() override;

    CStreamObject* open(const std::string& path, bool physical) override;
    void mount(const std::string& path, const std::string& name) override;
    const std::vector<CStreamPath*>& mounts() override;
    CStreamPath* findMount(const std::string& name) override;
    CStreamPath* findMountForPhysicalPath(const std::string& path) override;
    std::string toVirtualPath(const std::string& path) override;
    void addTypeInspector(TypeInspector* inspector) override;
    std::vector<TypeInspector*> typeInspectors() override;

private:
    CStreamObject* openPhysical(const QString& path);
    CStreamObject* openVirtual(const QString& path);
    CStreamPath* findMountForPhysicalPath(const QString& path);

    std::vector<CStreamPath*> m_mounts;
    std::vector<TypeInspector*> m_inspectors;
    // Recursive, so code called under the lock can call the manager again on the same thread.
    QMutex m_lock{QMutex::Recursive};
};

CStreamObject* openOnDisc(const QString& path)
{
    if (path == QLatin1String("/"))
        return new CRootDirectory;
    const QFileInfo info(path);
    if (info.isDir())
        return new CDiscStreamDirectory(path, nullptr);
    return new CDiscStream(path, nullptr);
}

CStreamManager_p::~CStreamManager_p()
{
    for (CStreamPath* mount : m_mounts)
        delete mount;
    for (TypeInspector* inspector : m_inspectors)
        delete inspector;
}

CStreamObject* CStreamManager_p::open(const std::string& path, bool physical)
{
    QMutexLocker locker(&m_lock);
    const QString p = fromUtf8(path);
    return physical ? openPhysical(p) : openVirtual(p);
}

CStreamObject* CStreamManager_p::openPhysical(const QString& path)
{
    if (path == QLatin1String("/") || QFileInfo::exists(path))
        return openOnDisc(path);
    for (CStreamPath* mount : m_mounts) {
        const QString physical = fromUtf8(mount->physicalPath());
        // A missing file under a mount still opens through it: with "/home/kits/" mounted as "$K",
        // "/home/kits/new.wav" goes on as "$K/new.wav". The length test passes over the mount's
        // own path.
        if (physical.size() < path.size() && streams::startsWithAtSeparator(path, physical, Qt::CaseInsensitive))
            return openVirtual(fromUtf8(mount->name()) + QLatin1Char('/') + path.mid(physical.size()));
    }
    return new CDiscStream(path, nullptr);
}

CStreamObject* CStreamManager_p::openVirtual(const QString& path)
{
    const int slash = path.indexOf(QLatin1Char('/'));
    const QString first = slash < 0 ? path : path.left(slash);
    for (CStreamPath* mount : m_mounts) {
        const QString physical = fromUtf8(mount->physicalPath());
        if (streams::startsWithAtSeparator(path, physical, Qt::CaseInsensitive)) {
            // Found by physical path, a mount that returns null lets the next one try; found by
            // name below, its answer is final.
            if (CStreamObject* object = mount->open(toUtf8(path.mid(physical.size()))))
                return object;
            continue;
        }
        if (fromUtf8(mount->name()) == first) {
            // The path is this mount's: what it lacks is missing, never
            // looked for on the disc.
            const QString inside = slash <= 0 ? QString() : path.mid(slash + 1);
            // "$K/a.xml" has its slash at 2 and gives "a.xml"; "$K" alone gives an empty inside
            // path.
            return mount->open(toUtf8(inside));
        }
    }
    // A mount name that no mount bears opens nothing, so a write can never
    // make a "$Name" folder under the current folder.
    if (first.startsWith(QLatin1Char('$')))
        return nullptr;
    return openOnDisc(path);
}

void CStreamManager_p::mount(const std::string& path, const std::string& name)
{
    QMutexLocker locker(&m_lock);
    QString p = fromUtf8(path);
    const QFileInfo info(p);
    if (!info.exists())
        return;
    if (info.isDir())
        p = info.absoluteFilePath();
    // A place already mounted keeps its first name; the new name is dropped.
    const QString normalised = streams::normaliseStreamPath(p);
    for (CStreamPath* mount : m_mounts) {
        if (streams::normaliseStreamPath(fromUtf8(mount->physicalPath())) == normalised)
            return;
    }
    if (info.isDir()) {
        m_mounts.push_back(new CDiscStreamPath(p, fromUtf8(name)));
        return;
    }
    const QString suffix = info.completeSuffix().toLower();
    if (suffix != QLatin1String("zip") && suffix != QLatin1String("big"))
        return;
    auto* stream = new CDiscStream(p, nullptr);
    // Opened only as a trial, so a file that cannot be read or is too large for a disc stream is
    // not mounted.
    if (!stream->open(false)) {
        delete stream;
        return;
    }
    stream->close();
    m_mounts.push_back(new CZIPStreamPath(stream, fromUtf8(name)));
}

const std::vector<CStreamPath*>& CStreamManager_p::mounts()
{
    QMutexLocker locker(&m_lock);
    return m_mounts;
}

CStreamPath* CStreamManager_p::findMount(const std::string& name)
{
    QMutexLocker locker(&m_lock);
    for (CStreamPath* mount : m_mounts) {
        // mount() refuses a second mount of one path but not of one name; among equal names the
        // earlier mount wins, as it does in openVirtual().
        if (mount->name() == name)
            return mount;
    }
    return nullptr;
}

CStreamPath* CStreamManager_p::findMountForPhysicalPath(const QString& path)
{
    for (CStreamPath* mount : m_mounts) {
        const QString physical = fromUtf8(mount->physicalPath());
        // Case counts here, unlike in openPhysical(), and the mount's own path does not count as
        // lying inside it.
        if (physical.size() < path.size() && streams::startsWithAtSeparator(path, physical, Qt::CaseSensitive))
            return mount;
    }
    return nullptr;
}

CStreamPath* CStreamManager_p::findMountForPhysicalPath(const std::string& path)
{
    QMutexLocker locker(&m_lock);
    return findMountForPhysicalPath(fromUtf8(path));
}

std::string CStreamManager_p::toVirtualPath(const std::string& path)
{
    QMutexLocker locker(&m_lock);
    const QString p = fromUtf8(path);
    CStreamPath* mount = findMountForPhysicalPath(p);
    if (!mount)
        return path;
    const QString rest = p.mid(fromUtf8(mount->physicalPath()).size());
    const QString name = fromUtf8(mount->name());
    // From "/home/kits/a.wav" a mount path with its final slash leaves "a.wav", one without leaves
    // "/a.wav"; both come out as "$K/a.wav".
    return toUtf8(rest.startsWith(QLatin1Char('/')) ? name + rest : name + QLatin1Char('/') + rest);
}

void CStreamManager_p::addTypeInspector(TypeInspector* inspector)
{
    if (!inspector)
        return;
    QMutexLocker locker(&m_lock);
    // The list owns the inspector from now on; the manager's destructor deletes it.
    m_inspectors.push_back(inspector);
}

std::vector<TypeInspector*> CStreamManager_p::typeInspectors()
{
    QMutexLocker locker(&m_lock);
    // A copy, so descriptions can walk it without holding the lock.
    return m_inspectors;
}

} // namespace

CStreamManager* CStreamManager::instance()
{
    // Made once and kept for the life of the process (never destroyed, so
    // no stream outlives it at exit).
    static std::mutex lock;
    static CStreamManager* manager = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!manager)
        manager = new CStreamManager_p;
    return manager;
}

// ---------------------------------------------------------------------------
// Descriptions and the standard inspector

int32_t CInfo::type()
{
    // -1 means not known: if no inspector answers, the next call asks them all again.
    if (m_type != -1)
        return m_type;
    for (TypeInspector* inspector : CStreamManager::instance()->typeInspectors()) {
        m_type = isArchiveEntry() ? inspector->archiveEntryType(this) : inspector->type(this);
        if (m_type != -1)
            break;
    }
    return m_type;
}

int32_t CInfo::flags()
{
    // Disc descriptions set their flags when made and return here.
    if (m_flags != -1)
        return m_flags;
    for (TypeInspector* inspector : CStreamManager::instance()->typeInspectors()) {
        m_flags = inspector->flags(this);
        if (m_flags != -1)
            break;
    }
    return m_flags;
}

int32_t CStdInspector::type(CInfo* description)
{
    if (!description)
        return -1;
    const std::string name = description->name();
    // Lets through drive names such as "C:"; the size test must come first, as name[1] needs a
    // second character.
    if (name.size() < 2 || name[1] != ':')
        return -1;
    switch (platform::driveKind(description->entryPath())) {
    case platform::DriveKind::Removable: return 3;
    case platform::DriveKind::Fixed: return 2;
    case platform::DriveKind::Remote: return 6;
    case platform::DriveKind::CdRom: return 5;
    case platform::DriveKind::Unknown: break;
    }
    // -1 leaves the answer to the next inspector.
    return -1;
}
