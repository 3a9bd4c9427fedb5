/*
 * Serves one flat, host-indexed parameter list over a wrapped DSP and a set of routed entries, and
 * carries calls both ways between host side and engine. A host index below the DSP's public
 * parameter count goes straight to the DSP; from there on the count is subtracted and the
 * remainder picks an entry. Host writes pass through an entry's translator, then reach a node, a
 * patch or a place in a patch. In the other direction, engine notices and editor gestures are
 * looked up by node and parameter index to find the host index. setDSP fixes the split point that
 * the index arithmetic depends on, so it has to run before host indices are used.
 */
#include "shell/Router.h"

#include "engine/core/FourCC.h"

#include <cstring>

namespace {

constexpr int kNotificationLock = nox::fourcc("elck");
constexpr int kEngineChangedParameter = 2;

// The text must not be null, which setLabel and setKey check first. The extra byte carries the
// terminator, and the caller frees the result with delete[].
char* copyOf(const char* text)
{
    const size_t length = std::strlen(text);
    auto* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

} // namespace

// Empty by default, so a translator that converts values without changing the record need not
// override it.
void ParameterTranslator::apply(RouterParameterInfo*) {}

RouterParameterInfo::RouterParameterInfo(noxPlugin::IDSPInterface* target, int engineIndex,
                                         const std::string& labelPrefix, ParameterTranslator* translator)
    : vxParameterInfo{0, nullptr, 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr}
    , target(target)
    , engineIndex(engineIndex)
    , labelPrefix(labelPrefix)
    , translator(translator)
    , m_node(dynamic_cast<vxDSP*>(target))
{
    // Settles how the entry reaches its parameter. A target that is itself a patch keeps m_node,
    // with m_place 0. A part of a patch gets m_place above 0 and gives up m_node, so that no
    // pointer to a replaceable module is used for access. Any other node keeps m_node and has no
    // patch. A positive m_place therefore implies a non-null m_patch, which the methods below rely
    // on without testing.
    if (m_node) {
        m_patch = dynamic_cast<Nox::T8::T8Patch*>(m_node);
        if (!m_patch) {
            m_patch = dynamic_cast<Nox::T8::T8Patch*>(m_node->getDSPParent());
            m_place = m_patch ? m_patch->placeOf(m_node) : 0;
            if (m_place > 0)
                m_node = nullptr; // reached through its place from now on
            else
                m_patch = nullptr;
        }
    }
    // An engineIndex of -1 stands for an entry without an engine record: the fields keep their
    // initial values, and the translator's apply may still fill them in.
    const vxParameterInfo* record = (target && engineIndex != -1) ? target->getParameterInfo(engineIndex) : nullptr;
    if (record) {
        index = record->index;
        controlHint = record->controlHint;
        defaultValue = record->defaultValue;
        type = record->type;
        help = record->help;
        flags = record->flags;
        setKey(record->key);
        if (record->label)
            setLabel((labelPrefix + record->label).c_str());
    }
    // Runs after the copy so that apply can override what the target reported. The default is then
    // written as an engine value, without passing toEngine; an entry without a translator leaves
    // the target's current value alone. The reach settled above must be in place, since setValue
    // uses it.
    if (translator) {
        translator->apply(this);
        if (target && engineIndex >= 0)
            setValue(defaultValue);
    }
}

RouterParameterInfo::~RouterParameterInfo()
{
    // The entry owns its translator, so one translator must not be shared between entries.
    delete translator;
    delete[] m_labelCopy;
    delete[] m_keyCopy;
}

// A host or editor is outside the engine: its writes take the thread rule of
// the engine node's patch (vxDSP::setParameterFromOutside).
float RouterParameterInfo::getValue()
{
    // A place that no longer answers reads as 0.
    if (m_place > 0) {
        float value = 0.0f;
        return m_patch->getPlaceParameter(m_place, engineIndex, &value) ? value : 0.0f;
    }
    if (m_node)
        return m_node->getParameterFromOutside(engineIndex);
    return target ? target->getParameter(engineIndex) : 0.0f;
}

void RouterParameterInfo::setValue(float value)
{
    if (m_place > 0)
        m_patch->setPlaceParameter(m_place, engineIndex, value);
    else if (m_node)
        m_node->setParameterFromOutside(engineIndex, value);
    else if (target)
        target->setParameter(engineIndex, value);
}

void RouterParameterInfo::setValueHeld(float value, Nox::T8::T8Patch::ResolvedParameter& resolved)
{
    // Without a patch there is nothing to resolve, and NaN is kept away from the direct write;
    // both take the ordinary path.
    if (!m_patch || std::isnan(value)) {
        setValue(value);
        return;
    }
    // The earlier lookup is reused while the patch still vouches for it. Otherwise the part is
    // looked up by its place, or the patch's own parameter through the patch itself, and the
    // result stays in `resolved` for the next write.
    bool found = m_patch->stillResolved(resolved);
    if (!found) {
        found = m_place > 0 ? m_patch->resolvePlaceParameter(m_place, engineIndex, resolved)
                            : m_patch->resolvePartParameter(m_patch, engineIndex, resolved);
    }
    // A place whose part is gone takes nothing.
    if (found)
        m_patch->writeResolved(resolved, value);
    else if (m_place <= 0)
        setValue(value);
}

noxPlugin::IDSPInterface* RouterParameterInfo::currentTarget()
{
    if (m_place > 0)
        target = m_patch->partAtPlace(m_place);
    return target;
}

void RouterParameterInfo::setLabel(const char* text)
{
    if (!text)
        return;
    // Copies before freeing, so the text passed in may be the current label itself.
    char* copy = copyOf(text);
    delete[] m_labelCopy;
    m_labelCopy = copy;
    label = m_labelCopy;
}

void RouterParameterInfo::setKey(const char* text)
{
    if (!text)
        return;
    char* copy = copyOf(text);
    delete[] m_keyCopy;
    m_keyCopy = copy;
    key = m_keyCopy;
}

Router::Router(nox::CInterfaceComponent* hostAdapter)
    : QObject(nullptr)
    , nox::CInterfaceComponent(kInterfaceId)
    , m_parent(dynamic_cast<noxPlugin::IDSPParentInterface*>(hostAdapter))
{
}

Router::~Router()
{
    // Entries go first, while the DSP they point into still exists. The DSP pointers are cleared
    // before release, so forwarding calls that test them find nothing if they arrive during it.
    for (RouterParameterInfo* entry : m_entries)
        delete entry;
    m_entries.clear();
    if (m_dsp) {
        noxPlugin::IDSPInterface* dsp = m_dsp;
        m_dsp = nullptr;
        m_dspMidi = nullptr;
        dsp->release();
    }
}

int Router::addParameter(RouterParameterInfo* entry)
{
    // The three vectors grow together: position k in m_heldTargets belongs to entry k, and
    // setParameterHeld relies on that. The host index is the returned position plus the DSP's own
    // count.
    m_entries.push_back(entry);
    HeldTarget target;
    // An entry whose translator changes values gets a null patch here, which sends its held writes
    // through setEntryHeld where toEngine is applied.
    if (!entry->translator || entry->translator->keepsValues())
        target.patch = entry->heldPatch();
    m_heldTargets.push_back(target);
    m_automationStates.push_back(-1);
    return static_cast<int>(m_entries.size()) - 1;
}

void Router::setDSP(noxPlugin::IDSPInterface* dsp)
{
    if (m_dsp && m_dsp != dsp)
        m_dsp->release();
    m_dsp = dsp;
    m_dspMidi = dynamic_cast<noxPlugin::IMIDIInterface*>(dsp);
    // Set together with m_dsp: a null DSP gives a count of 0. That is why code guarded by an index
    // below ownCount() uses m_dsp without a null test.
    m_ownCount = dsp ? dsp->getParameterCount(false) : 0;
    // Entries may have been added first. With 3 entries and a DSP of 10 parameters, the states
    // grow from 3 to 13, the new ones starting at -1.
    const size_t count = static_cast<size_t>(ownCount()) + m_entries.size();
    if (m_automationStates.size() < count)
        m_automationStates.resize(count, -1);
    if (auto* node = dynamic_cast<vxDSP*>(dsp))
        node->getOrCreateObserverChain()->addObserver(this);
}

RouterParameterInfo* Router::entry(int k) const
{
    // Callers pass a host index minus the own count, which may be negative or too large; null then
    // means no such parameter.
    return (k >= 0 && k < entryCount()) ? m_entries[static_cast<size_t>(k)] : nullptr;
}

int Router::ownCount() const { return m_ownCount; }

int Router::findParameter(noxPlugin::IDSPInterface* node, int index) const
{
    const int own = ownCount();
    // For the wrapped DSP itself the entries are not searched, so an index outside its public
    // range answers -1 here.
    if (node && node == m_dsp)
        return (index >= 0 && index < own) ? index : -1;
    return findEntry(node, index);
}

int Router::findEntry(noxPlugin::IDSPInterface* node, int index) const
{
    if (!node)
        return -1;
    for (size_t k = 0; k < m_entries.size(); ++k) {
        // The index is compared first, which spares the place lookup in currentTarget for entries
        // that cannot match. If several entries match, the first wins: with 10 own parameters, a
        // match at k = 2 gives host index 12.
        if (m_entries[k]->engineIndex == index && m_entries[k]->currentTarget() == node)
            return ownCount() + static_cast<int>(k);
    }
    return -1;
}

int Router::findParameter(const vxDSP::vxParameter* parameter) const
{
    return parameter ? findParameter(parameter->owner, parameter->index) : -1;
}

void Router::setAutomationState(int hostIndex, int state)
{
    if (hostIndex < 0)
        return;
    if (m_automationStates.size() < static_cast<size_t>(hostIndex) + 1)
        m_automationStates.resize(static_cast<size_t>(hostIndex) + 1, -1);
    // Stored before the dispatcher is tested, so a state that arrives with no dispatcher set is
    // kept and can be shown later by resetAutomationLightsFromCache.
    m_automationStates[static_cast<size_t>(hostIndex)] = state;
    if (!m_dispatcher || !m_dsp)
        return;
    const int own = ownCount();
    if (hostIndex < own) {
        m_dispatcher->setAutomationState(m_dsp, hostIndex, state);
    } else if (RouterParameterInfo* e = entry(hostIndex - own)) {
        if (noxPlugin::IDSPInterface* target = e->currentTarget())
            m_dispatcher->setAutomationState(target, e->engineIndex, state);
    }
}

void Router::sendAllParameters()
{
    if (!m_parent)
        return;
    const int own = ownCount();
    for (int i = 0; i < own; ++i)
        m_parent->childParameterChanged(this, i, m_dsp->getParameter(i));
    for (size_t k = 0; k < m_entries.size(); ++k)
        m_parent->childParameterChanged(this, own + static_cast<int>(k), m_entries[k]->getValue());
}

bool Router::setData(int id, const void* data, int length)
{
    // This message is consumed here and does not reach the DSP. A first byte of 1 disables the
    // dispatcher's notices, any other value enables them; null or empty data changes nothing.
    if (id == kNotificationLock) {
        if (m_dispatcher && data && length >= 1) {
            if (*static_cast<const unsigned char*>(data) == 1)
                m_dispatcher->disableNotify();
            else
                m_dispatcher->enableNotify();
        }
        return false;
    }
    return m_dsp ? m_dsp->setData(id, data, length) : false;
}

const void* Router::getData(int id, int* length)
{
    if (m_dsp)
        return m_dsp->getData(id, length);
    if (length)
        *length = 0;
    return nullptr;
}

int Router::getStateChunkId(int index) { return m_dsp ? m_dsp->getStateChunkId(index) : 0; }

void Router::childParameterChanged(noxPlugin::IDSPInterface* child, int index, float value)
{
    // The child and its index pass on unchanged; the index is not turned into a host index here.
    if (m_parent)
        m_parent->childParameterChanged(child, index, value);
}

void Router::childEvent(noxPlugin::IDSPInterface* child, int id)
{
    if (m_parent)
        m_parent->childEvent(child, id);
}

// The router must have been created with new, and must not be touched after this call.
void Router::release() { delete this; }

bool Router::setStreamInfo(noxPlugin::IStreamInfoInterface* info)
{
    // While the DSP takes the new stream settings, notify and activateCompareLight drop what
    // reaches them, so the parent is not told of changes made during the switch.
    m_busy.store(true);
    const bool answer = m_dsp ? m_dsp->setStreamInfo(info) : false;
    m_busy.store(false);
    return answer;
}

void Router::transportChanged(int kind, float value)
{
    if (m_dsp)
        m_dsp->transportChanged(kind, value);
}

void Router::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    if (m_dsp)
        m_dsp->process(context, buffers, frames, flags, offset);
}

int Router::reservedQueryA() { return m_dsp ? m_dsp->reservedQueryA() : 0; }
int Router::reservedQueryB() { return m_dsp ? m_dsp->reservedQueryB() : 0; }

int Router::getParameterCount(bool) { return ownCount() + entryCount(); }

void Router::setParameter(int index, float value) { writeParameter(index, value, false); }

void Router::setEntryHeld(size_t k, float value)
{
    // The caller guarantees that k is in range. The lookup is stored in the same record
    // setParameterHeld tests, so for an entry with a patch there, later points can write directly
    // until the parts change.
    RouterParameterInfo* e = m_entries[k];
    e->setValueHeld(e->translator ? e->translator->toEngine(value) : value, m_heldTargets[k].resolved);
}

void Router::writeParameter(int index, float value, bool held)
{
    const int own = ownCount();
    // With 10 own parameters, index 9 goes to the DSP and index 12 to entry 2. An index outside
    // both ranges is ignored.
    if (index >= 0 && index < own) {
        m_dsp->setParameter(index, value);
        return;
    }
    if (RouterParameterInfo* e = entry(index - own)) {
        if (held) {
            // Passes the host value untranslated, because setEntryHeld applies toEngine itself.
            setEntryHeld(static_cast<size_t>(index - own), value);
            return;
        }
        if (e->translator)
            value = e->translator->toEngine(value);
        e->setValue(value);
    }
}

float Router::getParameter(int index)
{
    const int own = ownCount();
    if (index >= 0 && index < own)
        return m_dsp->getParameter(index);
    if (RouterParameterInfo* e = entry(index - own)) {
        const float value = e->getValue();
        return e->translator ? e->translator->toHost(value) : value;
    }
    return 0.0f;
}

const vxParameterInfo* Router::getParameterInfo(int index)
{
    const int own = ownCount();
    if (index >= 0 && index < own)
        return m_dsp->getParameterInfo(index);
    // The record handed out is the entry itself, owned by the router and valid as long as it
    // lives; null for an index out of range.
    return entry(index - own);
}

float Router::getParameterExtra(int index, int* extra)
{
    if (index >= 0 && index < ownCount())
        return m_dsp->getParameterExtra(index, extra);
    if (extra)
        *extra = 0;
    return 0.0f;
}

bool Router::isParameterMirrored(int index)
{
    if (index >= 0 && index < ownCount())
        return m_dsp->isParameterMirrored(index);
    return true;
}

int Router::mapChildParameter(noxPlugin::IDSPInterface*, int) { return -1; }

noxPlugin::IMIDIInterface* Router::dspMidi() const { return m_dspMidi; }

bool Router::receiveEvent(const unsigned char* event, int bus, bool live)
{
    noxPlugin::IMIDIInterface* midi = dspMidi();
    return midi ? midi->receiveEvent(event, bus, live) : false;
}

bool Router::handleEvent(const unsigned char* event, int bus, bool live)
{
    noxPlugin::IMIDIInterface* midi = dspMidi();
    return midi ? midi->handleEvent(event, bus, live) : false;
}

void Router::idle()
{
    if (noxPlugin::IMIDIInterface* midi = dspMidi())
        midi->idle();
}

int Router::reservedMidiQuery(int, int, int* out)
{
    if (out)
        *out = 0;
    return 0;
}

void Router::notify(nox::INode* node, int kind, int id, float, const void*, int)
{
    // The value is not passed on: the parent receives the host index as the event id. A node that
    // is no DSP casts to null, finds no index and is dropped.
    if (kind != kEngineChangedParameter || !m_parent || m_busy.load())
        return;
    const int hostIndex = findParameter(dynamic_cast<noxPlugin::IDSPInterface*>(node), id);
    if (hostIndex != -1)
        m_parent->childEvent(this, hostIndex);
}

int Router::gestureIndex(noxPlugin::IDSPInterface* dsp, long parameterIndex)
{
    const int own = ownCount();
    const int index = static_cast<int>(parameterIndex);
    // Tries the DSP's own parameters, then the DSP's mapping of an inner node's parameter to one
    // of its own, then the routed entries. A parameter reachable both ways is thus reported under
    // the DSP's mapping.
    if (dsp && dsp == m_dsp && index >= 0 && index < own)
        return index;
    if (m_dsp) {
        const int mapped = m_dsp->mapChildParameter(dsp, index);
        if (mapped >= 0)
            return mapped;
    }
    return findEntry(dsp, index);
}

void Router::touchParameter(noxPlugin::IDSPInterface* dsp, long parameterIndex)
{
    if (!m_automation)
        return;
    // A parameter with no host index yields -1 and its gesture is dropped; editParameter and
    // releaseParameter do the same.
    const int hostIndex = gestureIndex(dsp, parameterIndex);
    if (hostIndex >= 0)
        m_automation->beginEdit(hostIndex);
}

void Router::editParameter(noxPlugin::IDSPInterface* dsp, long parameterIndex, float value)
{
    if (!m_automation)
        return;
    const int hostIndex = gestureIndex(dsp, parameterIndex);
    if (hostIndex >= 0)
        m_automation->performEdit(hostIndex, value);
}

void Router::releaseParameter(noxPlugin::IDSPInterface* dsp, long parameterIndex)
{
    if (!m_automation)
        return;
    const int hostIndex = gestureIndex(dsp, parameterIndex);
    if (hostIndex >= 0)
        m_automation->endEdit(hostIndex);
}

void Router::activateCompareLight()
{
    if (m_parent && !m_busy.load())
        m_parent->childParameterChanged(nullptr, -1, 0.0f);
}

void Router::resendAutomationState(noxPlugin::IDSPInterface* dsp, long parameterIndex)
{
    const int hostIndex = findParameter(dsp, static_cast<int>(parameterIndex));
    if (hostIndex < 0)
        return;
    // An index beyond the stored states counts as -1, the value new states start with.
    const int state = static_cast<size_t>(hostIndex) < m_automationStates.size()
                          ? m_automationStates[static_cast<size_t>(hostIndex)]
                          : -1;
    setAutomationState(hostIndex, state);
}

void Router::resetAutomationLightsFromCache()
{
    // Each state is stored again with the same value; since i stays below the size, the vector is
    // not resized during the loop.
    for (size_t i = 0; i < m_automationStates.size(); ++i)
        setAutomationState(static_cast<int>(i), m_automationStates[i]);
}

void Router::onSomeValueChanged(noxPlugin::IDSPInterface*, long index)
{
    // A negative index stands for a change tied to no single parameter; other indices need nothing
    // here.
    if (index < 0)
        activateCompareLight();
}
