/*
 * Stores a node's parameter values in a float array laid out by a static table, and serves reads,
 * writes and lookups by key against it. Until setParameterTable runs, the total count is 0 and the
 * index checks turn reads and writes away. That call also queues the keys, which the first
 * attribute lookup moves into the map under the key mutex. Access from outside asks the parent
 * first and falls back to the node's own value. The observer chain is made on demand; idle drives
 * it and release notifies it before the node goes.
 */
#include "engine/core/vxDSP.h"

#include "engine/core/Observer.h"

#include <algorithm>
#include <cstring>

bool vxDSP_Parent::setData(int, const void*, int) { return false; }

const void* vxDSP_Parent::getData(int, int* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

int vxDSP_Parent::getStateChunkId(int) { return 0; }
void vxDSP_Parent::childParameterChanged(noxPlugin::IDSPInterface*, int, float) {}
void vxDSP_Parent::childEvent(noxPlugin::IDSPInterface*, int) {}
bool vxDSP_Parent::setPartParameterOf(vxDSP*, int, float) { return false; }
bool vxDSP_Parent::getPartParameterOf(vxDSP*, int, float*) { return false; }

void vxDSP::setParameterFromOutside(int index, float value)
{
    if (m_dspParent && m_dspParent->setPartParameterOf(this, index, value))
        return;
    setParameter(index, value);
}

float vxDSP::getParameterFromOutside(int index)
{
    float value = 0.0f;
    if (m_dspParent && m_dspParent->getPartParameterOf(this, index, &value))
        return value;
    return getParameter(index);
}

vxDSP::vxDSP(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : vxDSP_Parent(nullptr)
    , m_dspParent(parent)
    , m_streamInfo(streamInfo)
{
    // The link is made both ways. addChild runs before a module's own constructor body, so a
    // virtual call on the node from there reaches the versions in this class, not the module's.
    if (parent) {
        setParent(parent);
        parent->addChild(this);
    }
}

vxDSP::~vxDSP()
{
    for (auto& entry : m_parameterMap)
        delete entry.second;
    m_parameterMap.clear();
    delete[] m_values;
    // Taken out of the member first, so a getObserverChain call made while the chain is being
    // destroyed finds null.
    delete m_observers.exchange(nullptr);
}

bool vxDSP::setData(int id, const void* data, int length) { return vxDSP_Parent::setData(id, data, length); }
const void* vxDSP::getData(int id, int* length) { return vxDSP_Parent::getData(id, length); }
int vxDSP::getStateChunkId(int index) { return vxDSP_Parent::getStateChunkId(index); }

void vxDSP::childParameterChanged(noxPlugin::IDSPInterface* child, int index, float value)
{
    if (auto* node = dynamic_cast<vxDSP*>(child))
        onChildParameterChanged(node, index, value);
}

// Nothing in the engine raises child events; answering them without effect
// keeps a stray call from bouncing back into itself.
void vxDSP::childEvent(noxPlugin::IDSPInterface*, int) {}

void vxDSP::release()
{
    // Observers hear of it while the node is still whole. After the delete nothing may touch the
    // node, and it must have come from new.
    if (auto* chain = getObserverChain())
        chain->notify(this, 0, -1, 0.0f, nullptr, 0);
    delete this;
}

bool vxDSP::setStreamInfo(noxPlugin::IStreamInfoInterface* info)
{
    // A null info, or one of another class, casts to null; the base prepare then keeps the present
    // one and still answers true.
    return prepare(dynamic_cast<vxStreamInfo*>(info));
}

void vxDSP::transportChanged(int, float) {}

void vxDSP::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !(*flags & kOutputsUninitialised))
        return;
    *flags &= ~kOutputsUninitialised;
    if (!buffers || frames <= 0)
        return;
    // Without stream info no channel is cleared. The offset counts samples within a channel:
    // offset 64 with 32 frames clears samples 64 to 95.
    const int channels = m_streamInfo ? std::min(m_streamInfo->outputChannels, 6) : 0;
    for (int c = 0; c < channels; ++c) {
        if (buffers[c])
            std::memset(buffers[c] + offset, 0, sizeof(float) * static_cast<size_t>(frames));
    }
}

int vxDSP::reservedQueryA() { return 0; }
int vxDSP::reservedQueryB() { return 0; }

float vxDSP::getParameter(int index)
{
    // Before a table is set the count is 0, so m_values is not read while it is null.
    if (index < 0 || index >= m_totalCount)
        return 0.0f;
    return loadValue(index);
}

const vxParameterInfo* vxDSP::getParameterInfo(int index)
{
    if (!m_table || index < 0 || index >= m_totalCount)
        return nullptr;
    return &m_table[index];
}

float vxDSP::getParameterExtra(int, int* extra)
{
    if (extra)
        *extra = 0;
    return 0.0f;
}

bool vxDSP::isParameterMirrored(int) { return true; }
int vxDSP::mapChildParameter(noxPlugin::IDSPInterface*, int) { return -1; }

bool vxDSP::receiveEvent(const unsigned char* event, int bus, bool live)
{
    return handleEvent(event, bus, live);
}

bool vxDSP::handleEvent(const unsigned char*, int, bool) { return false; }

void vxDSP::idle()
{
    if (auto* chain = getObserverChain())
        chain->idle();
}

int vxDSP::reservedMidiQuery(int, int, int* out)
{
    if (out)
        *out = 0;
    return 0;
}

nox::INode::IAttribute* vxDSP::getAttribute(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_keyMutex);
    mergePendingKeys();
    auto it = m_parameterMap.find(name);
    return it == m_parameterMap.end() ? nullptr : it->second;
}

bool vxDSP::hasAttribute(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_keyMutex);
    mergePendingKeys();
    return m_parameterMap.count(name) != 0;
}

bool vxDSP::prepare(vxStreamInfo* info)
{
    if (info)
        m_streamInfo = info;
    return true;
}

void vxDSP::blockHook(float**, float**) {}
bool vxDSP::acceptsParameterChange(int, float) { return true; }

int vxDSP::findParameterIndex(const char* key, int startHint)
{
    if (!key || m_totalCount <= 0)
        return -1;
    // The hint only sets where the search starts, and the search wraps round. With 10 parameters
    // and hint 7 the order is 7, 8, 9, then 0 to 6, so among repeated keys the hint decides which
    // one is found.
    const int start = (startHint >= 0 && startHint < m_totalCount) ? startHint : 0;
    for (int n = 0; n < m_totalCount; ++n) {
        const int index = (start + n) % m_totalCount;
        const vxParameterInfo* info = getParameterInfo(index);
        if (info && info->key && std::strcmp(info->key, key) == 0)
            return index;
    }
    return -1;
}

void vxDSP::resetToDefaults()
{
    if (!m_table)
        return;
    for (int i = 0; i < m_totalCount; ++i)
        storeValue(i, m_table[i].defaultValue);
}

void vxDSP::onChildParameterChanged(vxDSP*, int, float) {}

void vxDSP::setParameterTable(const vxParameterInfo* table, int publicCount, int totalCount)
{
    // Keeps the bounds given to std::clamp in order, which it requires. A public count of 12 with
    // a total of 8 becomes 8.
    if (totalCount < 0)
        totalCount = 0;
    publicCount = std::clamp(publicCount, 0, totalCount);
    // A later table may be larger than the first: grow rather than overrun,
    // keeping the values already stored.
    if (!m_values || totalCount > m_valueCapacity) {
        auto* grown = new float[static_cast<size_t>(std::max(totalCount, 1))]();
        if (m_values)
            std::copy(m_values, m_values + m_valueCapacity, grown);
        delete[] m_values;
        m_values = grown;
        m_valueCapacity = std::max(totalCount, 1);
    }
    // Only the pointer is kept, so the table must outlive its use here. It and the total are set
    // before the loop because getParameterInfo checks both.
    m_table = table;
    m_publicCount = publicCount;
    m_totalCount = totalCount;

    std::lock_guard<std::mutex> lock(m_keyMutex);
    // An earlier table's keys stay resolvable: they go in before this one's.
    mergePendingKeys();
    m_pendingKeys.reserve(size_t(totalCount));
    for (int index = 0; index < totalCount; ++index) {
        const vxParameterInfo* info = getParameterInfo(index);
        if (!info)
            continue;
        m_values[index] = info->defaultValue;
        if (!info->key)
            continue;
        // An offset, not a pointer, because appending may move the text. Keys "a" and "bc" get
        // offsets 0 and 2, each ending in its own zero byte.
        m_pendingKeys.emplace_back(std::uint32_t(m_pendingKeyText.size()), index);
        m_pendingKeyText.append(info->key, std::strlen(info->key) + 1);
    }
}

// The caller must hold m_keyMutex.
void vxDSP::mergePendingKeys()
{
    for (const auto& [offset, index] : m_pendingKeys) {
        const char* key = m_pendingKeyText.data() + offset;
        // A repeated key resolves to the later index. The attribute object is
        // reused so a pointer an editor already holds stays valid.
        auto it = m_parameterMap.find(key);
        if (it != m_parameterMap.end())
            it->second->index = index;
        else
            m_parameterMap.emplace(key, new vxParameter(this, index));
    }
    std::vector<std::pair<std::uint32_t, int>>().swap(m_pendingKeys);
    std::string().swap(m_pendingKeyText);
}

Nox::T8::T8ObserverChain* vxDSP::getOrCreateObserverChain()
{
    if (auto* chain = getObserverChain())
        return chain;
    auto* created = new Nox::T8::T8ObserverChain(this);
    Nox::T8::T8ObserverChain* expected = nullptr;
    // If another thread stored a chain first, expected receives that one and the new one is
    // deleted, so both callers get the same chain. The release half publishes the finished object
    // to the acquire load in getObserverChain.
    if (!m_observers.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) {
        delete created;
        return expected;
    }
    return created;
}


