#pragma once
// The engine instance's cache of content files. Each file is loaded once,
// shared by path with a reference count, and unloaded only after five idle
// passes without users, so a sample dropped and picked up again a moment
// later is not read twice.
//
// Threads: load, collectUnused and destruction run on the engine's non-audio
// side (idle and data calls). The audio thread never releases an item
// itself: it appends a node made beforehand to the store's hand-over list
// (handOver), and the next idle pass releases the item.
#include "engine/content/ContentItem.h"

#include <cstdint>

namespace Nox::T8 {

class T8File;

// Opens the store's paths; an application may install its own.
class T8PathHandler
{
public:
    virtual ~T8PathHandler() = default;
    // May rewrite an absolute path in place (capacity bytes); the store
    // ignores the answer.
    virtual bool normalisePath(char* path, int capacity);
    // Opened for reading, or null.
    virtual T8File* open(const char* path);
    // Text of a variable such as "%Session", or null.
    virtual const char* resolveVariable(const char* name);
};

// Opens every path through the engine's file-open function.
class DefaultT8PathHandler : public T8PathHandler
{
};

} // namespace Nox::T8

class T8ContentListener
{
public:
    enum Code {
        kRegistered = 0, // an item was loaded (or a preview item first loaded ordinarily)
        kUnloaded = 1,
        kCannotOpen = 2, // not sent for previews
        kCannotRead = 3, // opened but not readable or not usable
        kStoreDestroyed = 4,
    };
    virtual ~T8ContentListener() = default;
    virtual void notify(int code, const char* path) = 0;
};

class T8ContentStore
{
public:
    static constexpr int kIdlePassesBeforeUnload = 5;
    static constexpr int kMaxWholeFileBytes = 10000000;
    static constexpr float kPreviewSeconds = 20.0f;

    T8ContentStore();
    ~T8ContentStore();
    T8ContentStore(const T8ContentStore&) = delete;
    T8ContentStore& operator=(const T8ContentStore&) = delete;

    // The item of the path, shared when loaded already; the caller owns one
    // reference. share false: a fresh item of the caller's alone (unless a
    // shared one of that path is loaded already). preview: no listener
    // notices for it, audio cut to its first 20 seconds and never shared.
    Nox::T8::T8ContentItem* load(const char* path, bool share, bool preview);

    // A sample for a zone of a sample map: load(path, share, not preview),
    // except that a sample map file is never read as a map from inside a
    // map (it would recurse: a map is registered only once it is built).
    Nox::T8::T8ContentItem* loadForMap(const char* path);

    // Renders a region request (first byte 1) into a WAV file in the folder
    // the path handler gives for "%Session" and answers the sample,
    // registered when share is set; null when it cannot.
    Nox::T8::T8ContentItem* renderProToolsRegions(const char* request, bool share);

    // Gives every item loaded under oldPath (and not being unloaded) the new
    // path, telling the listener of the unload and the load. True when an
    // item was renamed.
    bool renameContent(const char* oldPath, const char* newPath);

    // Enters an item in the list (register) or marks it unshared.
    Nox::T8::T8ContentItem* registerItem(Nox::T8::T8ContentItem* item, bool registerIt, bool preview);

    // The idle pass: releases handed-over items and counts idle items down.
    void collectUnused();

    // Audio-thread hand-over of a node made with ContentItemList::makeNode.
    void handOver(ContentItemList::Node* node) { m_releaseQueue.appendNode(node); }
    // Non-audio hand-over (allocates a node).
    void releaseLater(Nox::T8::T8ContentItem* item) { m_releaseQueue.append(item); }

    // Called by an item of this store whose count fell to zero.
    void noteRelease() { ++m_releaseCounter; }

    void setPathHandler(Nox::T8::T8PathHandler* handler); // takes ownership; null restores the default
    void setListener(T8ContentListener* listener) { m_listener = listener; }
    void setRexRendering(bool on) { m_rexRendering = on; }
    bool rexRendering() const { return m_rexRendering; }
    void setAllow32Bit(bool on) { m_allow32Bit = on; }
    bool allow32Bit() const { return m_allow32Bit; }
    std::int64_t totalBytes() const { return m_totalBytes; }

private:
    void notify(int code, const char* path);
    void unload(Nox::T8::T8ContentItem* item);
    Nox::T8::T8ContentItem* loadFile(const char* path, bool share, bool preview);
    Nox::T8::T8ContentItem* loadRex(Nox::T8::T8File* file, const char* path, bool share, bool preview);

    Nox::T8::T8PathHandler* m_pathHandler;
    T8ContentListener* m_listener = nullptr;
    bool m_rexRendering = true;
    bool m_allow32Bit = true;
    Nox::T8::T8ContentItem* m_items = nullptr;
    std::int64_t m_totalBytes = 0;
    std::int64_t m_lastLoggedTotal = 0;
    std::uint32_t m_releaseCounter = 0; // wraps harmlessly
    std::uint32_t m_scannedCounter = 0;
    std::int32_t m_passCounter = 0;
    ContentItemList m_releaseQueue;
    int m_mapDepth = 0; // maps being built (loads of their zone samples)
};
