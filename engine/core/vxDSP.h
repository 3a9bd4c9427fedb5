#pragma once
// The base of every engine node: a node of the tree with the parent, DSP and
// MIDI interfaces, normalised parameter values described by a static table,
// and one attribute per keyed parameter so parameter paths resolve to it.
//
// Threads: prepare and setParameterTable run on the non-audio side, before
// processing starts or while it is stopped. process, setParameter from
// automation and handleEvent run on the audio thread: no locks, no
// allocation. Parameter notices raised there are held by the observer chain
// and delivered from idle on the main thread.
#include "engine/core/DSPInterfaces.h"
#include "engine/core/Node.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/StreamInfo.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Nox::T8 {
class T8ObserverChain;
}

class vxDSP;

// A node that can own DSP children. The host adapter's processor is one.
class vxDSP_Parent : public nox::Node, public noxPlugin::IDSPParentInterface
{
public:
    explicit vxDSP_Parent(nox::INode* parent = nullptr) : nox::Node(parent) {}

    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    int getStateChunkId(int index) override;
    void childParameterChanged(noxPlugin::IDSPInterface* child, int index, float value) override;
    void childEvent(noxPlugin::IDSPInterface* child, int id) override;

    // A parent that keeps per-part base values (a patch) takes the change
    // itself and answers true; others answer false and the caller sets the
    // part's parameter directly.
    virtual bool setPartParameterOf(vxDSP* part, int index, float value);
    // Such a parent also answers a part's value from its slot, the value a
    // write from any thread left there; others answer false.
    virtual bool getPartParameterOf(vxDSP* part, int index, float* value);
};

class vxDSP : public vxDSP_Parent, public noxPlugin::IDSPInterface, public noxPlugin::IMIDIInterface
{
public:
    // A write or read of one of this node's parameters from outside it (a
    // host, an editor, a controller): through the parent patch's slot when
    // it keeps one, so the write reaches the module on the audio thread.
    void setParameterFromOutside(int index, float value);
    float getParameterFromOutside(int index);

    // The attribute of one keyed parameter.
    class vxParameter : public nox::INode::IAttribute
    {
    public:
        vxParameter(noxPlugin::IDSPInterface* owner, int index) : owner(owner), index(index) {}
        noxPlugin::IDSPInterface* owner;
        int index;
    };

    vxDSP(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~vxDSP() override;

    // Parent interface (both bases share these).
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    int getStateChunkId(int index) override;
    void childParameterChanged(noxPlugin::IDSPInterface* child, int index, float value) override;
    void childEvent(noxPlugin::IDSPInterface* child, int id) override;

    // DSP interface.
    void release() override;
    bool setStreamInfo(noxPlugin::IStreamInfoInterface* info) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int reservedQueryA() override;
    int reservedQueryB() override;
    // In line: a module's own write ends in the base's, and a host's
    // automation makes one at every point.
    int getParameterCount(bool all) override { return all ? m_totalCount : m_publicCount; }
    void setParameter(int index, float value) override
    {
        if (index < 0 || index >= m_totalCount)
            return;
        storeValue(index, value);
        notifyParameterChanged(index, value);
    }
    float getParameter(int index) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    float getParameterExtra(int index, int* extra) override;
    bool isParameterMirrored(int index) override;
    int mapChildParameter(noxPlugin::IDSPInterface* node, int index) override;

    // MIDI interface.
    bool receiveEvent(const unsigned char* event, int bus, bool live) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void idle() override;
    int reservedMidiQuery(int a, int b, int* out) override;

    // Node attributes: the parameters by key.
    nox::INode::IAttribute* getAttribute(const std::string& name) override;
    bool hasAttribute(const std::string& name) override;

    virtual bool prepare(vxStreamInfo* info);
    virtual void blockHook(float** a, float** b);
    virtual bool acceptsParameterChange(int index, float value);
    virtual int findParameterIndex(const char* key, int startHint);
    virtual void resetToDefaults();
    virtual void onChildParameterChanged(vxDSP* child, int index, float value);
    // A data item in the form a stored patch keeps: what getData answers,
    // unless that holds values of this process only (addresses).
    virtual const void* getStoredData(int id, int* length) { return getData(id, length); }

    // Called by module constructors. Values take the records' defaults.
    void setParameterTable(const vxParameterInfo* table, int publicCount, int totalCount);

    vxDSP_Parent* getDSPParent() const { return m_dspParent; }
    vxStreamInfo* getStreamInfo() const { return m_streamInfo; }
    const vxParameterInfo* getParameterTable() const { return m_table; }

    Nox::T8::T8ObserverChain* getObserverChain() const { return m_observers.load(std::memory_order_acquire); }
    // Creates the chain on first use; call from the main thread.
    Nox::T8::T8ObserverChain* getOrCreateObserverChain();

protected:
    // Notifies the chain, when there is one, with a parameter change. Inline:
    // a host's automation raises one at every point.
    void notifyParameterChanged(int index, float value)
    {
        if (auto* chain = getObserverChain())
            chain->notifyParameter(this, index, value);
    }
    // Raw access for modules that keep their values in derived forms; the
    // audio thread reads it. Writes go through storeValue.
    float* values() { return m_values; }
    // A value is written on the audio thread and read from any: each one is
    // stored and loaded whole.
    void storeValue(int index, float value) { __atomic_store(&m_values[index], &value, __ATOMIC_RELAXED); }
    float loadValue(int index) const
    {
        float value;
        __atomic_load(&m_values[index], &value, __ATOMIC_RELAXED);
        return value;
    }

    vxDSP_Parent* m_dspParent;
    vxStreamInfo* m_streamInfo;

private:
    float* m_values = nullptr;
    int m_valueCapacity = 0;
    const vxParameterInfo* m_table = nullptr;
    int m_publicCount = 0;
    int m_totalCount = 0;
    // The keys of the last table, copied in one block with their indices,
    // go into the map on the first lookup: most nodes are never looked up
    // by key, and a module's table can hold thousands.
    void mergePendingKeys();
    std::mutex m_keyMutex;
    std::string m_pendingKeyText;
    std::vector<std::pair<std::uint32_t, int>> m_pendingKeys; // offset in the text, index
    std::map<std::string, vxParameter*> m_parameterMap;
    std::atomic<Nox::T8::T8ObserverChain*> m_observers{nullptr};
};
