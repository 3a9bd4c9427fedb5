#pragma once
// The host-facing parameter list of one plug-in instance: the wrapped engine
// DSP's public parameters first (host index = DSP index), then the routed
// entries in the order added, each pointing at a parameter of some node of
// the engine tree. Turns editor gestures into host automation gestures and
// forwards processing, MIDI and data messages to the wrapped DSP.
//
// Threads: process, setParameter and MIDI come from the audio thread;
// gestures, notices and setData from the editor's and the host's UI
// threads. No lock: entries are added and the DSP attached before
// processing starts and not changed afterwards. An entry aimed at a part of
// a patch keeps the part's place in the patch, never its module: a part
// replaced or removed meanwhile leaves the entry on the part now in that
// place, or on nothing.
#include "engine/core/DSPInterfaces.h"
#include "engine/core/InterfaceComponent.h"
#include "engine/core/Observer.h"
#include "engine/core/Patch.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/vxDSP.h"
#include "gui/IEditorDispatcher.h"
#include "shell/HostInterfaces.h"

#include <QObject>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

class vxDSP;

class RouterParameterInfo;

// Value translation and record overrides for a routed entry.
class ParameterTranslator
{
public:
    ParameterTranslator() = default;
    virtual ~ParameterTranslator() = default;
    // May rewrite the entry's record (default, type, label, key, flags).
    virtual void apply(RouterParameterInfo* info);
    virtual float toHost(float engineValue) { return engineValue; }
    virtual float toEngine(float hostValue) { return hostValue; }
    // True for a translator that rewrites the record only, never a value:
    // a host's automation points then skip it on the audio thread.
    bool keepsValues() const { return m_keepsValues; }

protected:
    // For a translator whose toHost and toEngine stay the identity.
    explicit ParameterTranslator(bool keepsValues) : m_keepsValues(keepsValues) {}

private:
    bool m_keepsValues = false;
};

// One routed host parameter; the Router hands out its vxParameterInfo part.
class RouterParameterInfo : public vxParameterInfo
{
public:
    // Copies the target's record for engineIndex (the label gets the prefix
    // in front); with a translator, runs its apply and writes the resulting
    // default to the target.
    RouterParameterInfo(noxPlugin::IDSPInterface* target, int engineIndex, const std::string& labelPrefix,
                        ParameterTranslator* translator);
    virtual ~RouterParameterInfo();

    RouterParameterInfo(const RouterParameterInfo&) = delete;
    RouterParameterInfo& operator=(const RouterParameterInfo&) = delete;

    virtual float getValue();
    virtual void setValue(float value);
    // setValue for the audio thread while it holds the engine: the target's
    // part is looked up into `resolved` and kept there until the patch's
    // parts change. The value is the engine's (translated).
    void setValueHeld(float value, Nox::T8::T8Patch::ResolvedParameter& resolved);
    // The patch whose slots the entry's held writes reach; null when they
    // go through setValue.
    Nox::T8::T8Patch* heldPatch() const { return m_patch; }
    // The node the entry reaches now: for a part, the module in its place
    // (null once the place is gone); `target` is brought up to date with it.
    // The host's UI thread.
    noxPlugin::IDSPInterface* currentTarget();

    // Keep a copy; a null text changes nothing.
    void setLabel(const char* text);
    void setKey(const char* text);

    // The node the entry was made for; for a part, the module last seen in its place.
    noxPlugin::IDSPInterface* target;
    int engineIndex;
    std::string labelPrefix;
    ParameterTranslator* translator;

private:
    char* m_labelCopy = nullptr;
    char* m_keyCopy = nullptr;
    vxDSP* m_node = nullptr; // the target as an engine node, when it is one and no part
    // The patch that keeps the target's slot: the target's own, or the
    // patch whose part it is.
    Nox::T8::T8Patch* m_patch = nullptr;
    int m_place = 0; // the part's place in m_patch; 0 when the target is no part
};

class Router : public QObject,
               public vxObserver,
               public nox::CInterfaceComponent,
               public noxPlugin::IDSPInterface,
               public noxPlugin::IMIDIInterface
{
    Q_OBJECT
public:
    static constexpr int kInterfaceId = 1002;

    // The host adapter is cast to its parent interface; it may be null.
    explicit Router(nox::CInterfaceComponent* hostAdapter = nullptr);
    ~Router() override;

    // Appends an entry (owned); answers its position among the entries.
    int addParameter(RouterParameterInfo* entry);
    // Takes ownership; releases a DSP attached before. Watches the DSP.
    void setDSP(noxPlugin::IDSPInterface* dsp);
    noxPlugin::IDSPInterface* getDSP() const { return m_dsp; }

    void setAutomation(noxPlugin::IAutomationInterface* automation) { m_automation = automation; }
    void setDispatcher(IEditorDispatcher* dispatcher) { m_dispatcher = dispatcher; }
    noxPlugin::IDSPParentInterface* getParentInterface() const { return m_parent; }

    int entryCount() const { return static_cast<int>(m_entries.size()); }
    RouterParameterInfo* entry(int k) const;

    // Host index of a node's parameter; -1 when it is not published.
    int findParameter(noxPlugin::IDSPInterface* node, int index) const;
    int findParameter(const vxDSP::vxParameter* parameter) const;
    // Host index of the first entry that reaches parameter `index` of `node` now; -1 for none.
    int findEntry(noxPlugin::IDSPInterface* node, int index) const;

    void setAutomationState(int hostIndex, int state);
    const std::vector<int>& automationStates() const { return m_automationStates; }

    // Announces every host parameter's value to the parent.
    virtual void sendAllParameters();

    // Parent interface.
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
    int getParameterCount(bool all) override;
    void setParameter(int index, float value) override;
    // setParameter for the audio thread while it holds the engine, as a host
    // adapter's automation points arrive: a routed entry whose part is still
    // where it was found and whose values need no translation is one record
    // read and the patch's write.
    void setParameterHeld(int index, float value)
    {
        const auto k = static_cast<size_t>(index - m_ownCount);
        if (index >= m_ownCount && k < m_heldTargets.size()) {
            HeldTarget& t = m_heldTargets[k];
            if (t.patch && t.patch->stillResolved(t.resolved) && !std::isnan(value))
                t.patch->writeResolved(t.resolved, value);
            else
                setEntryHeld(k, value);
            return;
        }
        writeParameter(index, value, true);
    }
    float getParameter(int index) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    float getParameterExtra(int index, int* extra) override;
    bool isParameterMirrored(int index) override;
    int mapChildParameter(noxPlugin::IDSPInterface* node, int index) override;

    // MIDI interface; also the observer's idle.
    bool receiveEvent(const unsigned char* event, int bus, bool live) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void idle() override;
    int reservedMidiQuery(int a, int b, int* out) override;

    // Observer: kind 2 notices become host events.
    void notify(nox::INode* node, int kind, int id, float value, const void* data, int length) override;
    bool wantsImmediate() override { return false; }

public slots:
    void touchParameter(noxPlugin::IDSPInterface* dsp, long parameterIndex);
    void editParameter(noxPlugin::IDSPInterface* dsp, long parameterIndex, float value);
    void releaseParameter(noxPlugin::IDSPInterface* dsp, long parameterIndex);
    void activateCompareLight();
    void resendAutomationState(noxPlugin::IDSPInterface* dsp, long parameterIndex);
    void resetAutomationLightsFromCache();
    void onSomeValueChanged(noxPlugin::IDSPInterface* dsp, long index);

private:
    // Where a routed entry's held writes land, one record per entry side by
    // side: a run of automation points touches neither the entries nor
    // their translators.
    struct HeldTarget
    {
        // The patch a direct write goes to; null where the write takes a
        // translator or the entry's setValue.
        Nox::T8::T8Patch* patch = nullptr;
        // Audio thread only: where in the patch the target was found last.
        Nox::T8::T8Patch::ResolvedParameter resolved;
    };

    int ownCount() const;
    void writeParameter(int index, float value, bool held);
    // The held write of entry k that is not direct or must look its part up.
    __attribute__((noinline)) void setEntryHeld(size_t k, float value);
    int gestureIndex(noxPlugin::IDSPInterface* dsp, long parameterIndex);
    noxPlugin::IMIDIInterface* dspMidi() const;

    IEditorDispatcher* m_dispatcher = nullptr;
    noxPlugin::IAutomationInterface* m_automation = nullptr;
    noxPlugin::IDSPInterface* m_dsp = nullptr;
    noxPlugin::IMIDIInterface* m_dspMidi = nullptr; // m_dsp's MIDI side, found once in setDSP
    noxPlugin::IDSPParentInterface* m_parent = nullptr;
    std::vector<RouterParameterInfo*> m_entries;
    std::vector<HeldTarget> m_heldTargets; // one per entry
    std::vector<int> m_automationStates;
    // The DSP's public parameter count, fixed once it is attached.
    int m_ownCount = 0;
    std::atomic<bool> m_busy{false};
};
