/*
 * Loads files by path and shares them as reference-counted items on one linked list. A path is
 * brought to a common form and looked up in the list; on a miss the file is opened, read by the
 * reader that fits it and, if it may be shared, listed. Counts at zero or below serve as an idle
 * clock: collectUnused lowers them pass by pass until the item is unloaded, and a new load of the
 * same name sets the count back to 1. That pass also empties the release queue, so it has to run
 * regularly.
 */
#include "engine/content/ContentStore.h"

#include "engine/content/ProToolsRegion.h"
#include "engine/content/Sample.h"
#include "engine/content/SampleFile.h"
#include "engine/content/SampleMaps.h"
#include "engine/content/SampleREX.h"
#include "engine/content/Tuning.h"
#include "engine/core/Debug.h"
#include "engine/core/T8File.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

using Nox::T8::T8ContentItem;

namespace Nox::T8 {

bool T8PathHandler::normalisePath(char*, int)
{
    return false;
}

T8File* T8PathHandler::open(const char* path)
{
    return openFile(path, false);
}

const char* T8PathHandler::resolveVariable(const char*)
{
    return nullptr;
}

} // namespace Nox::T8

namespace {

constexpr int kPassesPerSizeReport = 50;
constexpr int kMinPathBuffer = 1024;

// Absolute: a leading separator, or a drive letter and a colon.
bool isAbsolute(const char* path)
{
    if (path[0] == '/' || path[0] == '\\')
        return true;
    // Takes lower-case drive letters too, as they lie above 'A'; the signed cast makes bytes from
    // 0x80 up negative, so they fail the test.
    return static_cast<signed char>(path[0]) >= 'A' && path[1] == ':';
}

// The readers by the path's last four characters, made lower case by
// setting bit 5 as the file names of the format families allow.
enum class Reader { Rex, Halion, Sfz, Scala, Tun, Other };

Reader readerFor(const char* path)
{
    const size_t length = std::strlen(path);
    if (length < 4)
        return Reader::Other;
    char suffix[5] = {};
    for (int i = 0; i < 4; ++i)
        suffix[i] = char(path[length - 4 + size_t(i)] | 0x20);
    if (!std::strcmp(suffix, ".rex") || !std::strcmp(suffix, ".rcy") || !std::strcmp(suffix, ".rx2"))
        return Reader::Rex;
    if (!std::strcmp(suffix, ".fxp"))
        return Reader::Halion;
    if (!std::strcmp(suffix, ".sfz"))
        return Reader::Sfz;
    if (!std::strcmp(suffix, ".scl"))
        return Reader::Scala;
    if (!std::strcmp(suffix, ".tun"))
        return Reader::Tun;
    return Reader::Other;
}

// The whole file from its start, or null (a size below 1 is asked again).
std::unique_ptr<std::uint8_t[]> readWholeFile(Nox::T8::T8File* file, int& size, int limit)
{
    // The audio reader may have moved the position before giving up, so the read starts over from
    // 0.
    if (file->position() != 0 && !file->seek(0))
        return nullptr;
    if (size < 1)
        size = file->size();
    if (size < 1 || size > limit)
        return nullptr;
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[size_t(size)]);
    if (data && file->read(data.get(), size) != size)
        data.reset();
    return data;
}

constexpr int kRenderPathBuffer = 1024;
constexpr int kMaxRenderNumber = 999;

} // namespace

T8ContentStore::T8ContentStore() : m_pathHandler(new Nox::T8::DefaultT8PathHandler)
{
    debugPrint(1, "content %p", static_cast<void*>(this));
}

T8ContentStore::~T8ContentStore()
{
    debugPrint(1, "~content %p", static_cast<void*>(this));
    // The queue goes first, while the items it points to still exist; the loop then unloads what
    // is left, whatever its count.
    m_releaseQueue.clear();
    while (m_items)
        unload(m_items);
    notify(T8ContentListener::kStoreDestroyed, nullptr);
    delete m_pathHandler;
}

void T8ContentStore::setPathHandler(Nox::T8::T8PathHandler* handler)
{
    delete m_pathHandler;
    m_pathHandler = handler ? handler : new Nox::T8::DefaultT8PathHandler;
}

void T8ContentStore::notify(int code, const char* path)
{
    if (m_listener)
        m_listener->notify(code, path);
}

void T8ContentStore::unload(T8ContentItem* item)
{
    debugPrint(32, "  unload shared content: %s", item->name());
    notify(T8ContentListener::kUnloaded, item->name());
    T8ContentItem** link = &m_items;
    while (*link && *link != item)
        link = &(*link)->m_next;
    if (*link)
        *link = item->m_next;
    // Balances the addition in registerItem, which holds only while the size of a listed item
    // stays the same.
    m_totalBytes -= item->size();
    delete item;
}

// Reports each rename as an unload of the old path and a registration of the new one; without a
// listener nothing is renamed. Both paths are used as given, so they must already have the form
// that load looks up.
bool T8ContentStore::renameContent(const char* oldPath, const char* newPath)
{
    if (!oldPath || !newPath || !m_listener)
        return false;
    bool renamed = false;
    for (T8ContentItem* item = m_items; item; item = item->m_next) {
        if (item->m_referenceCount <= -(kIdlePassesBeforeUnload - 1) || item->m_name != oldPath)
            continue;
        notify(T8ContentListener::kUnloaded, oldPath);
        item->m_name = newPath;
        notify(T8ContentListener::kRegistered, newPath);
        renamed = true;
    }
    return renamed;
}

// Puts an item at the head of the list and ties it to the store. An item not to be registered gets
// no store, so its last release deletes it at once. A preview is listed silently, and load reports
// it when a normal load first shares it.
T8ContentItem* T8ContentStore::registerItem(T8ContentItem* item, bool registerIt, bool preview)
{
    if (!item)
        return nullptr;
    if (!registerIt) {
        item->m_store = nullptr;
        return item;
    }
    item->m_store = this;
    m_totalBytes += item->size();
    item->m_next = m_items;
    m_items = item;
    if (preview)
        item->m_unannounced = true;
    else
        notify(T8ContentListener::kRegistered, item->name());
    return item;
}

T8ContentItem* T8ContentStore::load(const char* path, bool share, bool preview)
{
    if (!path || !path[0])
        return nullptr;
    const size_t length = std::strlen(path);
    std::vector<char> buffer(std::max(length + 1, size_t(kMinPathBuffer)), '\0');
    std::memcpy(buffer.data(), path, length);
    std::replace(buffer.begin(), buffer.begin() + std::ptrdiff_t(length), '\\', '/');
    char* name = buffer.data();

    // A leading byte 1 marks a render request. It is served before the list is searched, so the
    // same request made twice renders twice.
    if (name[0] == 1)
        return renderProToolsRegions(name, share);
    debugPrint(32, "  content::load %s", name);
    if (isAbsolute(name)) {
        m_pathHandler->normalisePath(name, static_cast<int>(buffer.size()));
        buffer.back() = '\0';
    }

    // The list is searched whatever share says: share only decides whether a newly read file is
    // listed.
    for (T8ContentItem* item = m_items; item; item = item->m_next) {
        // With K for kIdlePassesBeforeUnload, an item at -(K-1) or lower would be unloaded by the
        // next pass, so it is not handed out again and the file is read anew.
        if (item->m_referenceCount <= -(kIdlePassesBeforeUnload - 1) || item->m_name != name)
            continue;
        // A count in the countdown restarts at 1: from -3 it becomes 1, not -2, or the item would
        // still be treated as unused.
        item->m_referenceCount = item->m_referenceCount > 0 ? item->m_referenceCount + 1 : 1;
        debugPrint(32, "    content already loaded - will be shared");
        if (item->m_unannounced && !preview) {
            item->m_unannounced = false;
            notify(T8ContentListener::kRegistered, item->name());
        }
        return item;
    }
    return loadFile(name, share, preview);
}

T8ContentItem* T8ContentStore::loadFile(const char* name, bool share, bool preview)
{
    std::unique_ptr<Nox::T8::T8File> file(m_pathHandler->open(name));
    if (!file) {
        debugPrint(32, "Could not open file");
        if (!preview)
            notify(T8ContentListener::kCannotOpen, name);
        return nullptr;
    }
    int size = file->size();
    const Reader reader = readerFor(name);
    if (reader == Reader::Rex)
        return loadRex(file.release(), name, share, preview);

    // Every other file is tried as audio first.
    {
        auto* sample = new Nox::T8::Sample(name);
        // Hides the outer reader inside this block; the suffix kind is used again after it.
        Nox::T8::SampleFile reader;
        const bool loaded =
            reader.load(sample, file.get(), size, m_allow32Bit, preview ? kPreviewSeconds : 0.0f);
        if (reader.message()[0])
            debugPrint(32, "%s", reader.message());
        if (loaded) {
            file.reset();
            // A sample whose cutFrames is not zero stays off the list, or a later full load of the
            // same name would be given the cut one.
            return registerItem(sample, share && sample->cutFrames == 0, preview);
        }
        // Deletes the sample, as it has one reference and no store. If the reader left a message
        // the load ends here; without one the file goes on to the other readers.
        sample->release();
        if (reader.message()[0]) {
            file.reset();
            notify(T8ContentListener::kCannotRead, name);
            return nullptr;
        }
    }

    // Not audio: the whole file becomes the item.
    if (size > kMaxWholeFileBytes) {
        debugPrint(32, "File is too big");
        return nullptr;
    }
    const bool isMap = reader == Reader::Halion || reader == Reader::Sfz;
    // A depth above zero means the load came through loadForMap. Refusing here keeps a map that
    // names itself as a zone from opening itself over and over.
    if (isMap && m_mapDepth > 0) {
        debugPrint(32, "A sample map cannot be a zone of a sample map");
        return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> data = readWholeFile(file.get(), size, kMaxWholeFileBytes);
    file.reset();
    if (!data) {
        debugPrint(32, "Could not read file");
        return nullptr;
    }
    std::uint32_t byteCount = std::uint32_t(size);
    if (isMap) {
        Nox::T8::SampleZoneMap* map;
        if (reader == Reader::Halion)
            map = new Nox::T8::SampleMapHalion(name, std::move(data), size, this);
        else
            map = new Nox::T8::SampleMapSFZ(name, std::move(data), size, this);
        if (!map->hasZones()) {
            delete map;
            return nullptr;
        }
        return registerItem(map, share, preview);
    }
    if (reader == Reader::Scala)
        data = Nox::T8::convertScalaFile(data.get(), byteCount);
    else if (reader == Reader::Tun)
        data = Nox::T8::convertTunFile(data.get(), byteCount);
    // A converter that gives null still leads to an item, of size 0, since the constructor drops
    // the size with the data.
    auto* item = new T8ContentItem(name, std::move(data), byteCount);
    return registerItem(item, share, preview);
}

// Takes over the opened file at once, so that every way out closes it. The limit passed on is
// INT_MAX, so the cap on other whole files does not apply.
T8ContentItem* T8ContentStore::loadRex(Nox::T8::T8File* opened, const char* name, bool share, bool preview)
{
    std::unique_ptr<Nox::T8::T8File> file(opened);
    int size = file->size();
    std::unique_ptr<std::uint8_t[]> data = size >= 1 ? readWholeFile(file.get(), size, INT_MAX) : nullptr;
    file.reset();
    if (!data) {
        notify(T8ContentListener::kCannotRead, name);
        return nullptr;
    }
    auto* sample = new Nox::T8::SampleREX(name, std::move(data), size, m_rexRendering);
    if (sample->message()[0]) {
        debugPrint(0, "%s", sample->message());
        notify(T8ContentListener::kCannotRead, name);
        delete sample;
        return nullptr;
    }
    return registerItem(sample, share, preview);
}

T8ContentItem* T8ContentStore::loadForMap(const char* path)
{
    // A zone names a file, never a render request.
    if (!path || path[0] == 1)
        return nullptr;
    ++m_mapDepth;
    T8ContentItem* item = load(path, true, false);
    --m_mapDepth;
    return item;
}

// Renders the regions of a request into a new wav file in the session folder and returns them
// under that file's path. The region has no store until the end, so release in the failure paths
// deletes it.
T8ContentItem* T8ContentStore::renderProToolsRegions(const char* request, bool share)
{
    auto* region = new Nox::T8::ProToolsRegion(request);
    if (region->frames <= 0) {
        region->release();
        return nullptr;
    }
    const char* session = m_pathHandler->resolveVariable("%Session");
    if (!session || !session[0]) {
        debugPrint(0, "Render PT regions: No session path");
        region->release();
        return nullptr;
    }
    std::string path = session;
    if (path.back() != '/')
        path += '/';
    const std::string& outputName = region->outputName();
    path += outputName;
    path += ".wav";
    // The name is a file name inside the session folder, and the path must
    // fit its buffer whole.
    const bool nameUsable = !outputName.empty() && outputName.find_first_of("/\\") == std::string::npos &&
                            outputName.find("..") == std::string::npos;
    auto refuse = [&](const std::string& tried) -> T8ContentItem* {
        debugPrint(0, "Render PT regions: Could not create %s", tried.c_str());
        region->release();
        return nullptr;
    };
    // The limit leaves room for the ending zero: at most 1023 characters in 1024 bytes.
    if (!nameUsable || path.size() >= size_t(kRenderPathBuffer))
        return refuse(path);

    auto exists = [](const std::string& candidate) {
        std::unique_ptr<Nox::T8::T8File> file(Nox::T8::openFile(candidate.c_str(), false));
        return file != nullptr;
    };
    if (exists(path)) {
        const size_t dot = path.find_last_of('.');
        const std::string stem = path.substr(0, dot);
        const std::string extension = path.substr(dot);
        std::string candidate;
        bool found = false;
        // A taken name gets a number before the extension: if kick.wav exists, kick.1.wav is
        // tried, then kick.2.wav and so on up to kick.999.wav.
        for (int n = 1; n <= kMaxRenderNumber && !found; ++n) {
            candidate = stem + "." + std::to_string(n) + extension;
            if (candidate.size() >= size_t(kRenderPathBuffer))
                break;
            found = !exists(candidate);
        }
        if (!found)
            return refuse(candidate);
        path = candidate;
    }
    if (!region->saveWav(path.c_str(), !m_allow32Bit))
        return refuse(path);

    std::vector<char> buffer(kRenderPathBuffer, '\0');
    std::memcpy(buffer.data(), path.c_str(), path.size());
    m_pathHandler->normalisePath(buffer.data(), kRenderPathBuffer);
    buffer.back() = '\0';
    // Renamed before listing, because the name is the key: a later load of the wav path can then
    // share this item.
    region->rename(buffer.data());
    return registerItem(region, share, false);
}

void T8ContentStore::collectUnused()
{
    m_releaseQueue.releaseQueued();

    // The counters stay unequal until a scan finds no item counting down; after that the list is
    // left alone until m_releaseCounter changes.
    if (m_releaseCounter != m_scannedCounter) {
        bool busy = false;
        T8ContentItem* item = m_items;
        while (item) {
            T8ContentItem* next = item->m_next;
            if (item->m_referenceCount < 1) {
                --item->m_referenceCount;
                busy = true;
                // With K for kIdlePassesBeforeUnload, a count of 0 goes to -1, -2 and so on, and
                // reaches -K on the Kth pass, where the item is unloaded.
                if (item->m_referenceCount < -(kIdlePassesBeforeUnload - 1))
                    unload(item);
            }
            item = next;
        }
        if (!busy)
            m_scannedCounter = m_releaseCounter;
    }

    if (++m_passCounter > kPassesPerSizeReport) {
        m_passCounter = 0;
        if (m_totalBytes != m_lastLoggedTotal) {
            debugPrint(32, "  content = %ld bytes (was: %ld)", long(m_totalBytes), long(m_lastLoggedTotal));
            m_lastLoggedTotal = m_totalBytes;
        }
    }
}
