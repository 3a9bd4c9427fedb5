#include "engine/content/ContentStore.h"

#include "engine/content/Sample.h"
#include "engine/content/SampleFile.h"
#include "engine/core/Debug.h"
#include "engine/core/T8File.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
    return static_cast<signed char>(path[0]) >= 'A' && path[1] == ':';
}

} // namespace

T8ContentStore::T8ContentStore() : m_pathHandler(new Nox::T8::DefaultT8PathHandler)
{
    debugPrint(1, "content %p", static_cast<void*>(this));
}

T8ContentStore::~T8ContentStore()
{
    debugPrint(1, "~content %p", static_cast<void*>(this));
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
    m_totalBytes -= item->size();
    delete item;
}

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

    if (name[0] == 1) {
        // Region rendering requests are not handled by this store yet.
        debugPrint(0, "content: region requests are not supported");
        return nullptr;
    }
    debugPrint(32, "  content::load %s", name);
    if (isAbsolute(name)) {
        m_pathHandler->normalisePath(name, static_cast<int>(buffer.size()));
        buffer.back() = '\0';
    }

    for (T8ContentItem* item = m_items; item; item = item->m_next) {
        if (item->m_referenceCount <= -(kIdlePassesBeforeUnload - 1) || item->m_name != name)
            continue;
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

    // Every file is tried as audio first.
    {
        auto* sample = new Nox::T8::Sample(name);
        Nox::T8::SampleFile reader;
        const bool loaded =
            reader.load(sample, file.get(), size, m_allow32Bit, preview ? kPreviewSeconds : 0.0f);
        if (reader.message()[0])
            debugPrint(32, "%s", reader.message());
        if (loaded) {
            file.reset();
            return registerItem(sample, share && sample->cutFrames == 0, preview);
        }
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
    std::unique_ptr<std::uint8_t[]> data;
    if (file->position() == 0 || file->seek(0)) {
        if (size < 1)
            size = file->size();
        if (size >= 1 && size <= kMaxWholeFileBytes) {
            data.reset(new std::uint8_t[size_t(size)]);
            if (file->read(data.get(), size) != size)
                data.reset();
        }
    }
    file.reset();
    if (!data) {
        debugPrint(32, "Could not read file");
        return nullptr;
    }
    // Sample maps and tunings are made from these bytes by their own readers;
    // until then every such file is a raw item.
    auto* item = new T8ContentItem(name, std::move(data), std::uint32_t(size));
    return registerItem(item, share, preview);
}

void T8ContentStore::collectUnused()
{
    m_releaseQueue.releaseQueued();

    if (m_releaseCounter != m_scannedCounter) {
        bool busy = false;
        T8ContentItem* item = m_items;
        while (item) {
            T8ContentItem* next = item->m_next;
            if (item->m_referenceCount < 1) {
                --item->m_referenceCount;
                busy = true;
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
