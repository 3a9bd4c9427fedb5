// Assignments of a patch and the patch XML: reading and writing whole
// patches, single parts and T8Assign elements.
#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"
#include "engine/core/RelaxedValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <strings.h>
#include <vector>

namespace Nox::T8 {

namespace {

using nox::kMuteCode;
using nox::kSoloCode;
// Marks a data record whose bytes are text. writeParameters and readParameterElement compare a
// record's controlHint with it to choose between plain characters and hex digits, so both sides
// must test the same value.
constexpr std::int32_t kTextHint = nox::fourcc("text");

// Case is ignored for element and attribute names, and a null node or a node without a name
// matches nothing. Parameter keys compared as a Dest value go through strcmp instead and must
// match in case.
bool named(const XmlNode* node, const char* name)
{
    return node && node->name && strcasecmp(node->name, name) == 0;
}

// Gives an empty string for a missing node or missing data, so the result can go straight to
// strlen, strcmp or a "%s" format.
const char* textOf(const XmlNode* node) { return node && node->data ? node->data : ""; }

// A record's type may follow another record (a rate that is a note value
// while its sync switch is on), and the switch may come after it in the
// part: what was read with the type of the time is read again, once the
// whole part is in, with the type the record has then.
class SwitchedTypes
{
public:
    // After `element` was read for record `index` of `module`.
    void read(vxDSP* module, const XmlNode* element, int index)
    {
        // Called after readParameterElement has accepted the element, so the type noted here is
        // the one its text was converted with. Records without a type hold raw data, which no
        // switch can reinterpret, and are left out.
        const vxParameterInfo* r = module->getParameterInfo(index);
        if (!r || !r->type)
            return;
        // At most one read per record: one block, not a doubling series of
        // fresh ones.
        if (m_read.empty())
            m_read.reserve(size_t(std::max(module->getParameterCount(true), 1)));
        m_read.push_back({element, index, r->type});
    }

    // Calls `again(element, index)` for each element whose record now has
    // another type.
    template <typename Again>
    void readAgain(vxDSP* module, Again&& again) const
    {
        // One pass in reading order, with the current type looked up afresh at each step: a reread
        // that changes the type of a record further on is still noticed when the loop gets there.
        // The callbacks passed in must not call read(), since growing m_read would upset this
        // loop.
        for (const Read& e : m_read) {
            const vxParameterInfo* r = module->getParameterInfo(e.index);
            if (r && r->type && r->type != e.type)
                again(e.element, e.index);
        }
    }

private:
    // Both pointers are borrowed. The XML tree has to outlive the collection, which is why callers
    // delete the root only after readAgain. The type is compared by address and not followed.
    struct Read
    {
        const XmlNode* element;
        int index;
        const vxParameterType* type;
    };
    std::vector<Read> m_read;
};

// "%d": leading blanks, an optional sign, digits. False when no digit.
bool readInt(const char* text, int& value)
{
    // On every false return `value` is left as it was, so callers can preset a fallback or a
    // marker and ignore the result.
    if (!text)
        return false;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    // std::from_chars accepts a minus sign but not a plus, so the plus has to be stepped over by
    // hand.
    if (*text == '+')
        ++text;
    const char* end = text + std::strlen(text);
    long long v = 0;
    // Reads as many digits as there are and ignores what follows, so "12 dB" gives 12. Text too
    // long even for long long sets an error and counts as no number.
    auto result = std::from_chars(text, end, v);
    if (result.ec != std::errc() || result.ptr == text)
        return false;
    // Numbers that fit long long but not int are pinned: 3000000000 becomes 2147483647, and the
    // lower bound is -2147483647, one above the smallest int.
    value = static_cast<int>(std::clamp<long long>(v, -2147483647LL, 2147483647LL));
    return true;
}

std::string intText(int v) { return std::to_string(v); }

// Fixed-point text with `digits` decimals, cut after the last digit other
// than 0 from position 3 on (so 0.5, 1.0, -1., 10.).
std::string shortened(float value, int digits)
{
    // Large enough for the longest case: a float near its maximum has 39 digits before the point,
    // and a sign, the point and 12 decimals bring that to 53 characters.
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::fixed, digits);
    std::string s(buffer, r.ptr);
    // Traced for 0.25 with 8 decimals: "0.25000000" is scanned from the end, the 5 at position 3
    // stops the scan and the text is cut to "0.25". For 0.5 no digit but 0 is found from position
    // 3 on, so the first three characters stay. For 100 the point itself sits at position 3 and
    // ends the scan, which gives "100.".
    int last = -1;
    for (int i = static_cast<int>(s.size()) - 1; i >= 3; --i) {
        if (s[static_cast<size_t>(i)] != '0') {
            last = i;
            break;
        }
    }
    s.resize(static_cast<size_t>(last >= 0 ? last + 1 : std::min<int>(3, static_cast<int>(s.size()))));
    return s;
}

} // namespace

// Eight decimals, unless the text would not read back as the same value:
// then as many as it takes, so a stored value always comes back exactly.
std::string formatXmlFloat(float value)
{
    // Infinity and NaN have no usable form in the XML, so they are stored as zero.
    if (!std::isfinite(value))
        return "0.0";
    // Reading the text back is the test, so this depends on parseXmlFloat understanding what
    // shortened() produces, including forms such as "10." that end in the point.
    for (int digits = 8; digits <= 12; ++digits) {
        std::string s = shortened(value, digits);
        float back = 0.0f;
        parseXmlFloat(s.c_str(), &back);
        if (back == value)
            return s;
    }
    // Reached by values too small for 12 decimals: 1e-20 prints as zeros in fixed form and fails
    // the comparison above. Nine decimals in scientific form make ten significant digits, more
    // than the nine that identify any float.
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value, std::chars_format::scientific, 9);
    return std::string(buffer, r.ptr);
}

// ---------------------------------------------------------------------------
// Assignment chains

T8Assignment* T8Patch::sourceHead(int source) const
{
    // The acquire load pairs with the exchange in publishSource, so a reader that sees a new head
    // also sees the finished assignments behind it.
    if (source < 0 || source >= kSources)
        return nullptr;
    return m_sources[source].load(std::memory_order_acquire);
}

const char* T8Patch::sourceName(int source) const
{
    // A stored length of one counts as unnamed too, as a lone terminator would leave it. Only
    // sources below kNamedSources have a name buffer, so the range check must come before the
    // array access.
    if (source < 0 || source >= kNamedSources || m_sourceNames[source].length() <= 1)
        return nullptr;
    return reinterpret_cast<const char*>(m_sourceNames[source].data());
}

// Takes over `chain`, which may be null to empty the source, and hands the former chain to the
// retire list. Chains must be complete before they arrive here, as the audio thread can walk them
// from the exchange on.
void T8Patch::publishSource(int source, T8Assignment* chain)
{
    // The exchange has to come before followSwitch reads the switch. With the opposite order in
    // switchAssignments, and both sequentially consistent, at least one side sees what the other
    // wrote.
    T8Assignment* old = m_sources[source].exchange(chain, std::memory_order_seq_cst);
    retireChain(old);
    followSwitch(source);
}

namespace {

// Clearing the transient mark makes a switched default an ordinary assignment: writeAssignments
// then stores it, and linkAssignment keeps it when another one is added to the same source. Atomic
// stores are used because another thread may be reading these fields.
void setChainActive(T8Assignment* chain, bool on)
{
    for (T8Assignment* a = chain; a; a = a->next) {
        a->setActive(on);
        __atomic_store_n(&a->transient, std::uint8_t(0), __ATOMIC_RELAXED);
    }
}

} // namespace

void T8Patch::switchAssignments(int source, bool on)
{
    if (source < 0 || source >= kSources)
        return;
    // Paired with followSwitch: either this walk meets a chain published
    // meanwhile, or its publisher sees this switch.
    m_sourceSwitch[source].store(on ? 1 : 2, std::memory_order_seq_cst);
    setChainActive(m_sources[source].load(std::memory_order_seq_cst), on);
}

// The switch byte holds 0 while the source has not been switched, 1 for on and 2 for off. After
// the chain is set, the byte is read again; if the audio thread switched in between, the loop
// applies the newer state, and it ends once two reads agree.
void T8Patch::followSwitch(int source)
{
    // A new chain was copied from the old one, perhaps before a switch the
    // audio thread made on the old one: the last switch holds for it too.
    std::uint8_t seen = m_sourceSwitch[source].load(std::memory_order_seq_cst);
    while (seen != 0) {
        setChainActive(m_sources[source].load(std::memory_order_seq_cst), seen == 1);
        const std::uint8_t now = m_sourceSwitch[source].load(std::memory_order_seq_cst);
        if (now == seen)
            break;
        seen = now;
    }
}

void T8Patch::retireChain(T8Assignment* chain)
{
    // The epoch is read after the chain has been taken out of its source, so a block that starts
    // later can no longer pick it up from there.
    if (!chain)
        return;
    // The audio thread may be walking it until its current block ends.
    m_retiredChains.push_back({chain, m_audioEpoch.load(std::memory_order_acquire)});
}

// Compacts the list in place, sliding the entries to keep towards the front. `all` skips the
// waiting period and is only for times when no audio block can be walking a chain.
void T8Patch::freeRetiredChains(bool all)
{
    // The subtraction is unsigned, so it stays right when the counter wraps. A chain retired at
    // epoch 7 is kept at 8 and deleted at 9; one retired at 4294967295 is deleted when the counter
    // reaches 1.
    const std::uint32_t now = m_audioEpoch.load(std::memory_order_acquire);
    auto keep = m_retiredChains.begin();
    for (auto it = m_retiredChains.begin(); it != m_retiredChains.end(); ++it) {
        // Two counts on: the block that may have been walking it has ended.
        if (all || now - it->epoch >= 2)
            delete it->chain;
        else
            *keep++ = *it;
    }
    m_retiredChains.erase(keep, m_retiredChains.end());
}

// A relative assignment sits in two lists: the chain of its source and the list of its destination
// slot. When a chain is copied, the copy has to take the old node's place in the second list too,
// or the slot would go on pointing at a node about to be retired.
void T8Patch::replaceInDestination(T8Assignment* old, T8Assignment* replacement)
{
    ParameterSlot* slot = slotOf(old->destinationEntry, old->dest);
    if (!slot)
        return;
    // The link onwards is set before the replacement becomes reachable, so a reader that arrives
    // through the head or the predecessor can continue to the end of the list.
    replacement->setDestinationNext(old->destinationNext());
    T8Assignment* head = __atomic_load_n(&slot->assignments, __ATOMIC_ACQUIRE);
    if (head == old) {
        __atomic_store_n(&slot->assignments, replacement, __ATOMIC_RELEASE);
        return;
    }
    for (T8Assignment* a = head; a; a = a->destinationNext()) {
        if (a->destinationNext() == old) {
            a->setDestinationNext(replacement);
            return;
        }
    }
}

// Leaves the removed node's own link as it is: a reader standing on that node can still go on, and
// the node itself stays allocated until its chain is freed.
void T8Patch::removeFromDestination(T8Assignment* old)
{
    ParameterSlot* slot = slotOf(old->destinationEntry, old->dest);
    if (!slot)
        return;
    T8Assignment* head = __atomic_load_n(&slot->assignments, __ATOMIC_ACQUIRE);
    if (head == old) {
        __atomic_store_n(&slot->assignments, old->destinationNext(), __ATOMIC_RELEASE);
        return;
    }
    for (T8Assignment* a = head; a; a = a->destinationNext()) {
        if (a->destinationNext() == old) {
            a->setDestinationNext(old->destinationNext());
            return;
        }
    }
}

// Takes ownership of `added`, which goes to the end of the chain. For relative assignments the
// order matters: copies replace the old nodes in the destination lists first, and only then is the
// old chain retired by publishSource.
void T8Patch::linkAssignment(int source, T8Assignment* added)
{
    // A new chain is built from copies and swapped in whole; the audio
    // thread walks either the old chain or the new one, never a mix.
    T8Assignment* old = sourceHead(source);
    T8Assignment* head = nullptr;
    // Points at the link to fill next, first `head` and later the `next` of the last copy. An
    // empty or fully dropped old chain therefore needs no special case, and `added` simply becomes
    // the head.
    T8Assignment** tail = &head;
    for (T8Assignment* o = old; o; o = o->next) {
        if (old->isTransient()) { // a transient head goes, with its chain
            if (o->mode == kAssignRelative)
                removeFromDestination(o);
            continue;
        }
        T8Assignment* copy = o->copySettings();
        if (o->mode == kAssignRelative)
            replaceInDestination(o, copy);
        *tail = copy;
        tail = &copy->next;
    }
    added->next = nullptr;
    *tail = added;
    // New relative assignments go to the front of the destination list. Their own link is stored
    // before the slot's head, for the same reason as in replaceInDestination.
    if (added->mode == kAssignRelative) {
        if (ParameterSlot* slot = slotOf(added->destinationEntry, added->dest)) {
            added->setDestinationNext(__atomic_load_n(&slot->assignments, __ATOMIC_ACQUIRE));
            __atomic_store_n(&slot->assignments, added, __ATOMIC_RELEASE);
        }
    }
    publishSource(source, head);
    // Sets the slot's stored value again, so the destination is worked out anew with the added
    // assignment in its list rather than at the next change of the parameter.
    if (added->mode == kAssignRelative) {
        if (ParameterSlot* slot = slotOf(added->destinationEntry, added->dest))
            setEntryParameter(added->destinationEntry, added->dest, slot->get());
    }
}

// Works on a copy, so `settings` stays with the caller. The transient mark is set explicitly
// because it decides whether the assignment is saved and whether a later one displaces it.
void T8Patch::addAssignment(int source, const T8Assignment& settings)
{
    if (source < 0 || source >= kSources)
        return;
    T8Assignment* a = settings.copySettings();
    a->transient = settings.isTransient() ? 1 : 0;
    linkAssignment(source, a);
}

// Runs the chain of one source for a new source value. Every destination is set through the normal
// parameter path, and the parent hears of it once at the end, not once per assignment.
void T8Patch::applyAssignments(int source, float value)
{
    T8Assignment* a = sourceHead(source);
    if (!a)
        return;
    for (; a; a = a->next) {
        float v;
        if (a->mode == kAssignRelative) {
            // The mapped result is not used as the new value here. The slot's own value is set
            // again instead, which keeps the stored setting apart from what the source adds. The
            // mapping also runs for an inactive assignment, which then stops before the
            // destination is touched.
            a->map(value);
            ParameterSlot* slot = slotOf(a->destinationEntry, a->dest);
            if (!slot || !a->isActive())
                continue;
            v = slot->get();
        } else {
            v = a->map(value);
            // kNoChange is a marker and not a parameter value; passing it on would write the
            // marker itself into the destination.
            if (v == T8Assignment::kNoChange)
                continue;
        }
        if (a->destinationEntry == &m_ownEntry)
            setParameter(a->dest, v);
        else
            setEntryParameter(a->destinationEntry, a->dest, v);
    }
    // Index -1 names no single parameter, as the chain may have set several. A source without a
    // chain has returned earlier and sends nothing.
    if (m_dspParent)
        m_dspParent->childParameterChanged(this, -1, 0.0f);
}

void T8Patch::detachPartAssignments(int index)
{
    PartEntry* entry = entryAt(index);
    if (!entry)
        return;
    // Two slots follow the ordinary ones: Mute at parameterCount and Solo right after it. Both can
    // be destinations, so the loop must cover them as well.
    if (entry->parameterSlots) {
        for (int s = 0; s < entry->parameterCount + 2; ++s)
            __atomic_store_n(&entry->parameterSlots[s].assignments, nullptr, __ATOMIC_RELEASE);
    }
    // Rebuilds only the chains that lead to this part; other sources keep their nodes. The part is
    // recognised by its module object, so an assignment reaching it through another entry with the
    // same object goes too.
    for (int source = 0; source < kSources; ++source) {
        T8Assignment* old = sourceHead(source);
        bool touches = false;
        for (T8Assignment* a = old; a; a = a->next)
            touches = touches || (a->destinationEntry && a->destinationEntry->object == entry->object);
        if (!touches)
            continue;
        T8Assignment* head = nullptr;
        T8Assignment** tail = &head;
        for (T8Assignment* o = old; o; o = o->next) {
            // Nothing has to be unlinked for the dropped assignments, because the part's slot
            // lists were emptied above. The copies that stay may be relative to other parts and do
            // have to be swapped in their lists.
            if (o->destinationEntry && o->destinationEntry->object == entry->object)
                continue;
            T8Assignment* copy = o->copySettings();
            if (o->mode == kAssignRelative)
                replaceInDestination(o, copy);
            *tail = copy;
            tail = &copy->next;
        }
        publishSource(source, head);
    }
    // Puts the type of every knob parameter back to percent, also for knobs whose chain was not
    // touched. No knob is then left with a type that belongs to the detached part.
    for (int k = 0; k < kKnobSources; ++k)
        storeRelaxed(m_table[kEdit1 + k].type, &vxTypes::percent);
    // A keyswitch stays current only while it has an assignment or a name. If the detached part
    // held its last assignment and it is unnamed, the selection goes back to 0; readSourceName
    // does the same when a name is cleared.
    const int current = loadRelaxed(m_currentKeyswitch);
    if (current >= 0 && current < kKeyswitchSources && !sourceHead(kFirstKeyswitchSource + current)
        && !sourceName(kFirstKeyswitchSource + current))
        setParameter(kCurrentKeyswitch, 0.0f);
}

void T8Patch::addDefaultAssignments()
{
    struct Default
    {
        int controller;
        int dest;
        int mode;
        float min;
    };
    // The first column holds MIDI controller numbers: 5 is portamento time, 7 volume, 10 pan and
    // 65 portamento on or off. Each row has its own controller, which matters because a second
    // transient assignment on the same one would displace the first.
    const Default defaults[] = {
        {5, kGlideTime, kAssignScale, 0.0f},
        {7, kLevel, kAssignScale, 0.0f},
        {10, kPan, kAssignScale, 0.0f},
        {65, kGlideMode, kAssignSwitch, 1.0f / 3.0f},
    };
    for (const Default& d : defaults) {
        auto* a = new T8Assignment;
        a->destinationEntry = &m_ownEntry;
        a->dest = d.dest;
        a->mode = d.mode;
        a->min = d.min;
        // Defaults are not stored, and a stored assignment on the same
        // controller takes their place, so a reload never doubles them.
        a->transient = 1;
        linkAssignment(d.controller, a);
    }
}

void T8Patch::setKnobDefaultControllers(const int* controllers)
{
    // The array must hold kKnobSources numbers. An entry outside 0 to 127, such as -1, leaves that
    // knob without a default; if two knobs name the same controller, the later one keeps it.
    if (!controllers)
        return;
    for (int k = 0; k < kKnobSources; ++k) {
        const int cc = controllers[k];
        if (cc < 0 || cc >= 128)
            continue;
        auto* a = new T8Assignment;
        a->destinationEntry = &m_ownEntry;
        a->dest = kEdit1 + k;
        a->transient = 1;
        // A knob default replaces an earlier default on the same controller.
        publishSource(cc, nullptr);
        linkAssignment(cc, a);
    }
}

// Reads one T8Assign element, which either links a source to a parameter or merely names a source.
// `entry` is the part that holds the element, or the patch's own entry, and Dest is looked up
// among its parameters. `inactive` loads the assignment switched off.
bool T8Patch::readAssignment(const XmlNode* element, PartEntry* entry, bool inactive)
{
    if (!element || !entry || !entry->object)
        return false;
    auto* a = new T8Assignment;
    a->destinationEntry = entry;
    int source = -1;
    int kind = -1; // 0 controller, 1 knob, 2 keyswitch, 3 drum pad, 4 automation lane
    const char* sourceText = "";
    const char* destText = "";
    const char* nameText = nullptr;
    for (const XmlNode* n = element->firstChild; n; n = n->nextSibling) {
        if (!n->isAttribute)
            continue;
        const char* v = textOf(n);
        if (named(n, "Source")) {
            sourceText = v;
            struct Kind
            {
                char key;
                int skip;
                int first;
                int count;
                bool oneBased;
            };
            // The second letter is enough to tell the source names apart: CC, Edit, Keyswitch,
            // DrumPad, AutoLane. `skip` is the length of the name, after which the number starts.
            // "Edit3" matches 'd', skips 4 characters, reads 3, becomes 2 as knobs count from one,
            // and gives kFirstKnobSource + 2; "CC7" gives 7.
            static const Kind kinds[] = {
                {'C', 2, 0, kControllerSources, false},
                {'d', 4, kFirstKnobSource, kKnobSources, true},
                {'e', 9, kFirstKeyswitchSource, kKeyswitchSources, true},
                {'r', 7, kFirstDrumPadSource, kDrumPadSources, true},
                {'u', 8, kFirstAutoLaneSource, kAutoLaneSources, true},
            };
            source = -1;
            kind = -1;
            const size_t length = std::strlen(v);
            for (int k = 0; k < 5 && length >= 2; ++k) {
                if (v[1] != kinds[k].key)
                    continue;
                // The count itself is just past the end. Where no number can be read, "CC" gives
                // 128 of 128 if there are 128 controllers, so the range test below rejects it and
                // the source stays -1.
                int number = kinds[k].count;
                if (!readInt(v + std::min(length, static_cast<size_t>(kinds[k].skip)), number))
                    number = kinds[k].count;
                if (kinds[k].oneBased)
                    --number;
                if (number >= 0 && number < kinds[k].count) {
                    source = kinds[k].first + number;
                    kind = k;
                }
                break;
            }
        } else if (named(n, "Dest")) {
            destText = v;
            // For a part, Mute means the part's own mute even if its module has a parameter with
            // that key. For the patch the parameters are searched first, and Mute and Solo become
            // codes only if no key matches.
            if (entry != &m_ownEntry && std::strcmp(v, "Mute") == 0) {
                a->dest = kMuteCode;
                continue;
            }
            a->dest = -1;
            vxDSP* module = entry->object;
            const int total = module->getParameterCount(true);
            for (int i = 0; i < total; ++i) {
                const vxParameterInfo* r = module->getParameterInfo(i);
                if (r && r->key && std::strcmp(r->key, v) == 0) {
                    a->dest = i;
                    break;
                }
            }
            if (a->dest == -1) {
                if (std::strcmp(v, "Mute") == 0)
                    a->dest = kMuteCode;
                else if (std::strcmp(v, "Solo") == 0)
                    a->dest = kSoloCode;
            }
        } else if (named(n, "Name")) {
            nameText = v;
        } else if (named(n, "Mode")) {
            a->mode = assignmentModeFromText(v);
        } else if (named(n, "Min")) {
            // Starts from the current value, so text that cannot be read keeps it, and infinity or
            // NaN is turned away by the test after it.
            float f = a->min;
            parseXmlFloat(v, &f);
            if (std::isfinite(f))
                a->min = f;
        } else if (named(n, "Max")) {
            float f = a->max;
            parseXmlFloat(v, &f);
            if (std::isfinite(f))
                a->max = f;
        } else if (named(n, "Active")) {
            a->active = XmlNode::isOn(n) ? 1 : 0;
        } else if (named(n, "SourceValue")) {
            // Automation lanes take no SourceValue. The test relies on Source having been read
            // already, so Source must come before SourceValue in the element, the order
            // writeAssignments uses.
            if (kind != 4) {
                float f = a->sourceValue;
                parseXmlFloat(v, &f);
                if (std::isfinite(f))
                    a->sourceValue = f;
            }
        }
    }
    // Drum pad assignments are stored without a Dest, so the mode and a valid destination are
    // fixed here, whatever the element says. Without this they could fall through to the failure
    // path.
    if (kind == 3) {
        a->mode = kAssignDrumPad;
        a->dest = 0;
    }
    const char* indent = entry == &m_ownEntry ? "" : "  ";
    // When loading inactive, one case still comes in with its own Active setting: a controller
    // that has no chain yet, where nothing already in use can be disturbed. A default on the
    // controller counts as a chain.
    if (a->dest != -1 && source >= 0) {
        if (inactive && !(kind == 0 && !sourceHead(source)))
            a->active = 0;
        linkAssignment(source, a);
        debug(4, "%s  Assign %s to %s%s", indent, sourceText, destText, "");
        return true;
    }
    // No usable destination but a Name: the element only labels the source, the form writeState
    // uses for names. A default on that source is dropped, while real assignments stay.
    if (source >= 0 && source < kNamedSources && nameText) {
        delete a;
        if (T8Assignment* head = sourceHead(source); head && head->isTransient())
            publishSource(source, nullptr);
        m_sourceNames[source].assign(nameText, 0);
        debug(4, "  %s name = %s", sourceText, nameText);
        return true;
    }
    // Ownership passes only in linkAssignment, so the paths that do not reach it must delete the
    // assignment themselves.
    delete a;
    debug(0, "%s  Assign %s to %s%s", indent, sourceText, destText, " - failed!");
    return false;
}

void T8Patch::writeAssignments(PartEntry* entry, XmlNode* node)
{
    if (!entry || !entry->object)
        return;
    struct Kind
    {
        const char* text;
        int first;
        int count;
        int numberOffset;
    };
    // Must mirror the table in readAssignment: same names, and 1 added where the reader subtracts
    // 1. The first knob is written as "Edit1" and read back as kFirstKnobSource.
    static const Kind kinds[] = {
        {"CC", 0, kControllerSources, 0},
        {"Edit", kFirstKnobSource, kKnobSources, 1},
        {"Keyswitch", kFirstKeyswitchSource, kKeyswitchSources, 1},
        {"DrumPad", kFirstDrumPadSource, kDrumPadSources, 1},
        {"AutoLane", kFirstAutoLaneSource, kAutoLaneSources, 1},
    };
    // Assignments are kept by source and not by part, so all sources are walked and those leading
    // to this entry's module are picked out. Transient ones are left out, as the patch sets them
    // up itself.
    for (const Kind& k : kinds) {
        for (int n = 0; n < k.count; ++n) {
            for (const T8Assignment* a = sourceHead(k.first + n); a; a = a->next) {
                if (a->isTransient() || !a->destinationEntry || a->destinationEntry->object != entry->object)
                    continue;
                XmlNode* e = XmlNode::add(node, 2, "T8Assign", nullptr);
                XmlNode::add(e, 3, "Source", "%s%d", k.text, n + k.numberOffset);
                if (k.first != kFirstDrumPadSource) {
                    if (a->dest == kMuteCode)
                        XmlNode::add(e, 3, "Dest", "Mute");
                    else if (a->dest == kSoloCode)
                        XmlNode::add(e, 3, "Dest", "Solo");
                    else if (const vxParameterInfo* r = entry->object->getParameterInfo(a->dest); r && r->key)
                        XmlNode::add(e, 3, "Dest", "%s", r->key);
                }
                // Min, Max and Active are written only when they differ from 0, 1 and on. A reader
                // leaves missing ones at the initial values of T8Assignment, so these comparisons
                // have to agree with those values.
                if (a->min != 0.0f)
                    XmlNode::add(e, 3, "Min", "%s", formatXmlFloat(a->min).c_str());
                if (a->max != 1.0f)
                    XmlNode::add(e, 3, "Max", "%s", formatXmlFloat(a->max).c_str());
                if (!a->isActive())
                    XmlNode::add(e, 3, "Active", "0");
                if (const char* mode = assignmentModeName(a->mode))
                    XmlNode::add(e, 3, "Mode", "%s", mode);
                if (a->mode == kAssignRelative || a->mode >= kAssignCurrent)
                    XmlNode::add(e, 3, "SourceValue", "%s", formatXmlFloat(a->sourceValue).c_str());
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Parameter elements

void T8Patch::writeParameters(PartEntry* entry, XmlNode* node, bool writeAll)
{
    vxDSP* module = entry->object;
    const int total = module->getParameterCount(true);
    // Records from publicCount on are not public. They are written even at their default value,
    // since the test below skips defaults only among the public ones.
    const int publicCount = module->getParameterCount(false);
    for (int i = 0; i < total; ++i) {
        const vxParameterInfo* r = module->getParameterInfo(i);
        if (!r || !r->key)
            continue;
        if (r->type) {
            const ParameterSlot* slot = i < entry->parameterCount && entry->parameterSlots
                ? &entry->parameterSlots[i] : nullptr;
            // With relative assignments on the slot, the module may hold a value already moved by
            // a controller. The slot's own value is saved instead, and it is written even when it
            // equals the default.
            const bool relative = slot && __atomic_load_n(&slot->assignments, __ATOMIC_ACQUIRE);
            const float value = relative ? slot->get() : module->getParameter(i);
            if (!writeAll && i < publicCount && !relative && value == r->defaultValue)
                continue;
            // Three forms, which readParameterElement tells apart by the same tests: the choice's
            // text if the type lists choices, the step number if it only has steps, and otherwise
            // a decimal number that reads back exactly.
            int choices = 0;
            std::string text;
            if (r->type->getStepCount() > 0 && r->type->getChoices(&choices) && choices > 0) {
                char buffer[vxParameterType::kTextSize] = {};
                r->type->getValueText(buffer, value);
                text = buffer;
            } else if (r->type->getStepCount() > 0) {
                text = intText(r->type->toIndex(value));
            } else {
                text = formatXmlFloat(value);
            }
            XmlNode::add(node, 2, r->key, "%s", text.c_str());
            continue;
        }
        int length = 0;
        // Records without a type are stored as raw bytes. An empty one is left out, unless
        // everything is asked for; then an element without content shows that the record exists.
        const void* data = module->getStoredData(i, &length);
        if (!data || length < 1) {
            if (writeAll)
                XmlNode::add(node, 2, r->key, nullptr);
            continue;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        std::string text;
        if (r->controlHint == kTextHint) {
            // Text ends at the first zero byte, or at the stored length if there is none, so it
            // need not be terminated.
            const void* zero = std::memchr(bytes, 0, static_cast<size_t>(length));
            const size_t n = zero ? static_cast<size_t>(static_cast<const std::uint8_t*>(zero) - bytes)
                                  : static_cast<size_t>(length);
            text.assign(reinterpret_cast<const char*>(bytes), n);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            // Two digits per byte, high half first: the byte 63 becomes "3F".
            text.reserve(static_cast<size_t>(length) * 2);
            for (int b = 0; b < length; ++b) {
                text += kHex[bytes[b] >> 4];
                text += kHex[bytes[b] & 15];
            }
        }
        XmlNode::add(node, 2, r->key, "%s", text.c_str());
    }
}

// Reads one element into the record of the same name. False means the element was not taken, and
// callers log it as ignored. Only a true result may be passed on to SwitchedTypes.
bool T8Patch::readParameterElement(PartEntry* entry, const XmlNode* element, int& runningIndex)
{
    vxDSP* module = entry->object;
    if (!module || !element->name)
        return false;
    // The search is given the position after the last match. As the writer goes through the
    // records in order, the next element is usually found at once, and records sharing a key are
    // matched one after the other. Callers start with -1 so that the first search begins at 0.
    const int index = module->findParameterIndex(element->name, runningIndex + 1);
    if (index < 0)
        return false;
    runningIndex = index;
    const vxParameterInfo* r = module->getParameterInfo(index);
    if (!r)
        return false;
    const char* text = element->data;
    if (r->type) {
        // The fallback for text that cannot be used. Stepped values on the default's step are also
        // set to the exact default, because writeParameters leaves a value out only if it is
        // exactly equal.
        float value = r->defaultValue;
        int choices = 0;
        if (r->type->getStepCount() > 0) {
            if (r->type->getChoices(&choices) && choices > 0) {
                value = r->type->parseText(text ? text : "", value);
            } else {
                // A word ("On") is read through the type's own text.
                int step = 0;
                if (readInt(text, step))
                    value = r->type->fromIndex(step);
                else if (text && *text)
                    value = r->type->parseText(text, value);
                else
                    value = r->type->fromIndex(0);
            }
            // A default between two steps is written as its step; reading
            // that step back gives the default itself.
            if (r->type->toIndex(value) == r->type->toIndex(r->defaultValue))
                value = r->defaultValue;
        } else {
            // NaN serves as the mark for "nothing read", which a real 0 could not. If it is still
            // there and there is text, the type tries to parse it; text that reads as infinity
            // goes straight to the default.
            float parsed = std::numeric_limits<float>::quiet_NaN();
            parseXmlFloat(text, &parsed);
            if (std::isfinite(parsed))
                value = parsed;
            else if (std::isnan(parsed) && text && *text) {
                // Not a number: the type's own text ("50 %"), else the default.
                value = r->type->parseText(text, value);
                debug(4, "  %s: \"%s\" is not a number, read as its text", element->name, text);
            }
        }
        // Stored text is outside input: keep values in the normalised range.
        value = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : r->defaultValue;
        // The slot gets the plain value first, so that it is in place when setEntryParameter acts
        // on it and when a relative assignment later reads it as its base.
        if (index < entry->parameterCount && entry->parameterSlots)
            entry->parameterSlots[index].set(value);
        setEntryParameter(entry, index, value);
        debug(4, "  %s = %s (%.4f)", element->name, text ? text : "", static_cast<double>(value));
        return true;
    }
    if (r->controlHint == kTextHint) {
        if (!text || !*text)
            return module->setData(index, "", 0);
        // The length passed includes the terminating zero, while empty text is passed with length
        // 0.
        return module->setData(index, text, static_cast<int>(std::strlen(text)) + 1);
    }
    std::string bytes;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text) {
        // Takes pairs and stops at the first one that is not hex; a single digit left over is
        // dropped. "3F0" gives one byte, 63, and "3Fxx41" gives the same, as nothing after the bad
        // pair is read.
        for (const char* p = text; p[0] && p[1]; p += 2) {
            const int high = digit(p[0]);
            const int low = digit(p[1]);
            if (high < 0 || low < 0)
                break;
            bytes += static_cast<char>(high * 16 + low);
        }
    }
    const bool taken = module->setData(index, bytes.data(), static_cast<int>(bytes.size()));
    if (taken)
        debug(4, "  %s = %s", element->name, text ? text : "");
    return taken;
}

// ---------------------------------------------------------------------------
// Single parts

PartEntry* T8Patch::makeEntryFromXml(const XmlNode* root, bool activate, bool takeId, const char** name)
{
    // Builds a part that is not yet in the list; the caller receives it and must place or delete
    // it. `*name` has to be null on entry, as the loop uses it to tell whether the name was found,
    // and it points into the XML tree, so it must be used before the tree is deleted.
    if (!root || !named(root, "T8Part"))
        return nullptr;
    const char* type = nullptr;
    for (const XmlNode* n = root->firstChild; n && (!type || !*name); n = n->nextSibling) {
        if (!n->countsAsAttribute())
            continue;
        if (named(n, "Type"))
            type = n->data;
        else if (named(n, "Name"))
            *name = n->data;
    }
    if (!type)
        return nullptr;
    auto* entry = new PartEntry;
    createModule(*entry, type, this, m_streamInfo);
    if (!entry->object) {
        delete entry;
        return nullptr;
    }
    // The slots must exist before the XML is applied, because parameter values and relative
    // assignments are stored in them.
    initPartEntrySlots(*entry);
    applyPartXml(root, entry, activate, takeId, true);
    entry->object->prepare(m_streamInfo);
    entry->object->setData(nox::fourcc("T8ps"), &m_state, sizeof(PatchState));
    return entry;
}

// Gives a part the complete state in `root`. Writers leave out values at their default, so the
// module is reset first; otherwise a parameter missing from the XML would keep its old value.
void T8Patch::applyPartXml(const XmlNode* root, PartEntry* entry, bool activate, bool takeId, bool withAssignments)
{
    vxDSP* module = entry->object;
    module->resetToDefaults();
    // The reset happened inside the module. Setting every typed parameter once more through the
    // entry brings the entry's side into line before the elements are read.
    const int total = module->getParameterCount(true);
    for (int i = 0; i < total; ++i) {
        const vxParameterInfo* r = module->getParameterInfo(i);
        if (r && r->type)
            setEntryParameter(entry, i, module->getParameter(i));
    }
    int running = -1;
    SwitchedTypes switched;
    for (const XmlNode* n = root->firstChild; n; n = n->nextSibling) {
        if (n->isAttribute) {
            if (takeId && named(n, "id") && n->data)
                module->setName(n->data);
            debug(4, "  %s = %s", n->name ? n->name : "", textOf(n));
            continue;
        }
        if (named(n, "T8Assign")) {
            if (withAssignments)
                readAssignment(n, entry, !activate);
            continue;
        }
        if (readParameterElement(entry, n, running))
            switched.read(module, n, running);
        else
            debug(4, "  ignored: %s = %s", n->name ? n->name : "", textOf(n));
    }
    // Starting one before the noted index makes the search begin at that very record, so the
    // reread lands on it even if an earlier record has the same key.
    switched.readAgain(module, [&](const XmlNode* n, int index) {
        int before = index - 1;
        readParameterElement(entry, n, before);
    });
}

void T8Patch::writePartElement(int index, const PartListItem& item, XmlNode* root)
{
    (void)index;
    PartEntry* e = item.entry;
    // Attributes come first and Type leads them, since setState creates the module at Type and
    // ignores a Mute or Solo met before that. Parameters come before assignments, so a relative
    // assignment finds the saved slot value when it is linked.
    XmlNode* part = XmlNode::add(root, 2, "T8Part", nullptr);
    XmlNode::add(part, 3, "Type", "%s", e->typeName ? e->typeName : "");
    if (e->name)
        XmlNode::add(part, 3, "Name", "%s", e->name);
    if (e->parameterSlots && e->parameterSlots[e->parameterCount].get() >= 0.5f)
        XmlNode::add(part, 3, "Mute", "On");
    if (e->parameterSlots && e->parameterSlots[e->parameterCount + 1].get() >= 0.5f)
        XmlNode::add(part, 3, "Solo", "On");
    if (item.nested != 0)
        XmlNode::add(part, 3, "Children", "%d", item.nested);
    const std::string id = e->object->getName();
    if (!id.empty())
        XmlNode::add(part, 3, "id", "%s", id.c_str());
    writeParameters(e, part, false);
    writeAssignments(e, part);
}

// Unlike writePartElement, this leaves out Mute, Solo and Children, which belong to the part's
// place in a patch. The text comes from writeXml, and the caller must release it with std::free;
// on failure the length is 0.
char* T8Patch::writePart(int index, int* length, bool writeAll)
{
    if (length)
        *length = 0;
    PartEntry* e = entryAt(index);
    if (!e || !e->object)
        return nullptr;
    XmlNode root;
    XmlNode::init(&root, "T8Part", nullptr, false);
    XmlNode::add(&root, 3, "Version", "1.0");
    XmlNode::add(&root, 3, "Type", "%s", e->typeName ? e->typeName : "");
    XmlNode::add(&root, 3, "Name", "%s", e->name ? e->name : "");
    const std::string id = e->object->getName();
    if (!id.empty())
        XmlNode::add(&root, 3, "id", "%s", id.c_str());
    writeParameters(e, &root, writeAll);
    writeAssignments(e, &root);
    return writeXml(&root, length, "UTF-8");
}

namespace {

// The T8Part element of a part's XML when its Type is `typeName`, else null
// (the caller deletes the root); `name` receives its Name attribute.
XmlNode* parsePartOfType(const char* text, int length, const char* typeName, const char** name)
{
    XmlNode* root = parseXml(text, length);
    const char* type = nullptr;
    if (root && named(root, "T8Part")) {
        // Only the attributes at the front are looked at, so Type and Name have to precede the
        // first parameter element.
        for (const XmlNode* n = root->firstChild; n && n->countsAsAttribute(); n = n->nextSibling) {
            if (named(n, "Type"))
                type = n->data;
            else if (named(n, "Name"))
                *name = n->data;
        }
    }
    // On a mismatch the tree is gone, and `*name` may point into it, so callers must check for
    // null before they look at the name.
    if (!type || !typeName || std::strcmp(type, typeName) != 0) {
        delete root;
        return nullptr;
    }
    return root;
}

} // namespace

// Replaces the whole state of an existing part, provided the text was saved from a part of the
// same type. Parameters missing from the text go to their defaults through applyPartXml.
bool T8Patch::setPartState(int index, const char* text, int length, bool takeName, bool takeId,
                           bool withAssignments)
{
    PartEntry* e = entryAt(index);
    if (!e || !e->object || !text)
        return false;
    const char* name = nullptr;
    XmlNode* root = parsePartOfType(text, length, e->typeName, &name);
    if (!root)
        return false;
    // The name still lies in the XML tree, so it has to be handed over before the root is deleted.
    if (takeName && name)
        setPartName(index, name);
    applyPartXml(root, e, true, takeId, withAssignments);
    delete root;
    return true;
}

// Differs from setPartState in that nothing is reset: parameters the text does not mention keep
// their current values. Assignments in the text are skipped, and a name in it is taken in every
// case.
bool T8Patch::setPartParameters(int index, const char* text, int length, bool takeId)
{
    PartEntry* e = entryAt(index);
    if (!e || !e->object || !text)
        return false;
    const char* name = nullptr;
    XmlNode* root = parsePartOfType(text, length, e->typeName, &name);
    if (!root)
        return false;
    if (name)
        setPartName(index, name);
    int running = -1;
    SwitchedTypes switched;
    for (const XmlNode* n = root->firstChild; n; n = n->nextSibling) {
        if (n->isAttribute) {
            if (takeId && named(n, "id") && n->data)
                e->object->setName(n->data);
            continue;
        }
        if (named(n, "T8Assign"))
            continue;
        if (readParameterElement(e, n, running))
            switched.read(e->object, n, running);
        else
            debug(4, "  ignored: %s = %s", n->name ? n->name : "", textOf(n));
    }
    switched.readAgain(e->object, [&](const XmlNode* n, int index) {
        int before = index - 1;
        readParameterElement(e, n, before);
    });
    delete root;
    return true;
}

// ---------------------------------------------------------------------------
// Whole patches

bool T8Patch::readSourceName(const char* name, const char* text)
{
    struct Prefix
    {
        const char* text;
        int first;
        int low;
        int high;
    };
    // `first` is set so that adding the written number gives the source directly. Knobs and
    // keyswitches count from one, hence the -1: "KnobName3" becomes kFirstKnobSource + 2, while
    // "CCName7" is simply source 7.
    static const Prefix prefixes[] = {
        {"CCName", 0, 0, kControllerSources - 1},
        {"KnobName", kFirstKnobSource - 1, 1, kKnobSources},
        {"KeyName", kFirstKeyswitchSource - 1, 1, kKeyswitchSources},
    };
    for (const Prefix& p : prefixes) {
        const size_t n = std::strlen(p.text);
        if (std::strncmp(name, p.text, n) != 0)
            continue;
        int number = -1;
        if (!readInt(name + n, number) || number < p.low || number > p.high)
            return true; // recognised, but names nothing
        const int source = p.first + number;
        m_sourceNames[source].assign(text ? text : "", 0);
        // Clearing the name of the current keyswitch can leave it with neither name nor
        // assignments, and then the selection returns to 0. The written number counts from one,
        // the current keyswitch from zero.
        if (p.first == kFirstKeyswitchSource - 1 && (!text || !*text)
            && number - 1 == loadRelaxed(m_currentKeyswitch)
            && !sourceHead(source))
            setParameter(kCurrentKeyswitch, 0.0f);
        return true;
    }
    return false;
}

// Two ways of loading: without keepParts the parts are built from the XML into a new list, which
// an already filled patch refuses. With keepParts the T8Part elements are skipped, and only the
// patch's own settings, names and assignments are read.
bool T8Patch::setState(const char* text, int length, bool keepParts, bool skipAssignments)
{
    debug(4, "patch setState:");
    if (!text)
        return false;
    PartList* existing = readerList();
    if (!keepParts && existing && existing->count > 0 && existing->items[0].entry) {
        debug(0, "T8Patch::setState should not be called if parts already exist!");
        return false;
    }
    XmlNode* root = parseXml(text, length);
    if (!root)
        return false;
    if (!named(root, "T8Patch")) {
        delete root;
        return false;
    }

    static const int kSaved[] = {kMute, kSolo, kLevel, kPan, kOutputBus, kMidiChannel, kMidiBus,
                                 kAutomationChannel};
    // Holds one value for each entry of kSaved, so its size and the two loops up to 8 must change
    // along with that list. These settings survive a load with keepParts, even if the XML contains
    // them.
    float saved[8] = {};
    PartList* list = nullptr;
    int created = 0;
    if (keepParts) {
        for (int s = 0; s < 8; ++s)
            saved[s] = getParameter(kSaved[s]);
        // Writers leave out defaults here too, so parameters up to kSoloSafe are reset before
        // reading. The saved ones are left alone and written back at the end.
        for (int i = 0; i <= kSoloSafe; ++i) {
            if (std::find(std::begin(kSaved), std::end(kSaved), i) == std::end(kSaved))
                setParameter(i, m_table[i].defaultValue);
        }
    } else {
        m_entryCount = 0;
        int parts = 0;
        for (const XmlNode* n = root->firstChild; n; n = n->nextSibling)
            parts += (!n->isAttribute && named(n, "T8Part")) ? 1 : 0;
        // Filled here and published once complete.
        list = new PartList(parts);
    }

    int running = -1;
    for (const XmlNode* n = root->firstChild; n; n = n->nextSibling) {
        if (!n->name)
            continue;
        if (named(n, "T8Part") && !n->isAttribute) {
            if (keepParts)
                continue;
            // `created` moves on only after a success, so a part that cannot be built leaves no
            // gap and the next one uses the same item. The list may then have more items than
            // parts, and m_entryCount holds the real number.
            PartListItem& item = list->items[created];
            auto* entry = new PartEntry;
            const char* partName = nullptr;
            const char* type = nullptr;
            const char* id = nullptr;
            const XmlNode* c = n->firstChild;
            for (; c && c->countsAsAttribute(); c = c->nextSibling) {
                if (named(c, "Name")) {
                    partName = c->data;
                } else if (named(c, "Type")) {
                    type = c->data;
                    if (!entry->object) {
                        createModule(*entry, type, this, m_streamInfo);
                        if (entry->object) {
                            // The id may stand before Type. It is remembered until there is a
                            // module to give it to, and one that comes later is set directly.
                            if (id)
                                entry->object->setName(id);
                            initPartEntrySlots(*entry);
                            item.entry = entry;
                            // The module receives its item inside the new list, so that list has
                            // to be the one that gets installed.
                            entry->object->setData(nox::fourcc("T8pc"), &item, sizeof(PartListItem));
                            entry->object->setData(nox::fourcc("T8ps"), &m_state, sizeof(PatchState));
                        }
                    }
                } else if (named(c, "id")) {
                    id = c->data;
                    if (entry->object)
                        entry->object->setName(id);
                } else if (named(c, "Mute") || named(c, "Solo")) {
                    // Works only after Type, when the module and its slots exist.
                    // setEntryParameter takes the mute and solo codes in place of a parameter
                    // index.
                    if (entry->object)
                        setEntryParameter(entry, named(c, "Mute") ? kMuteCode : kSoloCode,
                                          XmlNode::isOn(c) ? 1.0f : 0.0f);
                } else if (named(c, "Children")) {
                    int nested = 0;
                    readInt(c->data, nested);
                    item.nested = nested;
                } else {
                    debug(4, "  ignored attribute: %s = %s", c->name, textOf(c));
                }
            }
            if (!entry->object) {
                debug(0, "  failed to create %s \"%s\"", type ? type : "", partName ? partName : "");
                debug(0, " ");
                // Clears what the attributes may already have set, such as the nested count, since
                // the next part reuses this item.
                item = PartListItem();
                delete entry;
                continue;
            }
            // Part names are malloc memory, so they are copied with malloc and released with free;
            // mixing in new or delete would break this.
            std::free(entry->name);
            entry->name = nullptr;
            if (partName) {
                const size_t len = std::strlen(partName);
                entry->name = static_cast<char*>(std::malloc(len + 1));
                std::memcpy(entry->name, partName, len + 1);
            }
            debug(4, "  created %s \"%s\"", entry->typeName, partName ? partName : "");
            // Parts have their own running index, so the search position for the patch's own
            // parameters in `running` is not disturbed by the parts in between.
            int partRunning = -1;
            SwitchedTypes switched;
            // Goes on from the node where the attribute loop stopped. Attributes after the first
            // element are skipped, so those that matter must come first.
            for (; c; c = c->nextSibling) {
                if (c->isAttribute)
                    continue;
                if (named(c, "T8Assign")) {
                    if (!skipAssignments)
                        readAssignment(c, entry, false);
                    continue;
                }
                if (readParameterElement(entry, c, partRunning))
                    switched.read(entry->object, c, partRunning);
                else
                    debug(4, "  ignored: %s = %s", c->name ? c->name : "", textOf(c));
            }
            switched.readAgain(entry->object, [&](const XmlNode* element, int index) {
                int before = index - 1;
                readParameterElement(entry, element, before);
            });
            debug(4, " ");
            item.place = static_cast<std::uint16_t>(nextPlace());
            ++created;
            continue;
        }
        if (named(n, "id")) {
            if (n->data)
                setName(n->data);
            continue;
        }
        if (named(n, "T8Assign")) {
            if (!skipAssignments)
                readAssignment(n, &m_ownEntry, false);
            continue;
        }
        if (named(n, "T8System")) {
            for (const XmlNode* c = n->firstChild; c; c = c->nextSibling) {
                if (named(c, "Debug")) {
                    // A missing or empty value gives 0, a number is used as it is, and any other
                    // word, such as "On", sets all 16 lower bits.
                    int mask = 0;
                    if (c->data && *c->data && !readInt(c->data, mask))
                        mask = 65535;
                    // This patch's own debug output; other patches keep theirs.
                    m_debugMask = mask;
                    debug(0, "  Enabled T8 debug text output (level %d)", mask);
                } else if (named(c, "FactoryPatch")) {
                    int which = 0;
                    readInt(c->data, which);
                    if (which == 1 || which == 2) {
                        const int note = which == 1 ? m_factoryKeyswitchStart : m_factoryKeyswitchDrums;
                        // Converts a note number to the 0 to 1 range of parameters, pinned at both
                        // ends: note 60 gives about 0.472, 127 or more gives 1.
                        const float v = note <= 0 ? 0.0f : (note >= 127 ? 1.0f : static_cast<float>(note) / 127.0f);
                        setParameter(kKeyswitchStartNote, v);
                    }
                }
            }
            continue;
        }
        // Source names are tried first, so a parameter whose key began with one of those prefixes
        // would not be reached. Attributes other than id also get here, so a patch value may be
        // stored as an attribute or as an element.
        if (readSourceName(n->name, n->data))
            continue;
        if (!readParameterElement(&m_ownEntry, n, running))
            debug(4, "  ignored: %s = %s", n->name, textOf(n));
    }

    if (keepParts) {
        for (int s = 0; s < 8; ++s)
            setParameter(kSaved[s], saved[s]);
    } else {
        // Nested counts are taken as written, but never beyond the list.
        clampChildCounts(list->items, created);
        // The count and the finished items are in place before installList makes the list visible.
        // The pending flag comes last, with release order, so whoever sees it set also sees the
        // new list.
        m_entryCount = created;
        installList(list);
        m_pendingWork.store(true, std::memory_order_release);
    }
    delete root;
    return true;
}

// The text belongs to the patch and stays valid until the next call, which frees it; callers must
// not free it. If no text could be made, null is returned and the length is 0.
const char* T8Patch::writeState(int* length)
{
    XmlNode root;
    XmlNode::init(&root, "T8Patch", nullptr, false);
    XmlNode::add(&root, 3, "Version", "1.0");
    const std::string id = getName();
    if (!id.empty())
        XmlNode::add(&root, 3, "id", "%s", id.c_str());
    if (PartList* list = readerList()) {
        for (int i = 0; i < list->count && i < m_entryCount; ++i) {
            const PartListItem& item = list->items[i];
            // Filled items lie at the front of the list without gaps, so the first empty one marks
            // the end.
            if (!item.entry || !item.entry->object)
                break;
            writePartElement(i, item, &root);
        }
    }
    writeParameters(&m_ownEntry, &root, false);
    writeAssignments(&m_ownEntry, &root);
    // Names go out as T8Assign elements with Source and Name but no Dest, which readAssignment
    // takes as a label. They follow the real assignments, so those are already linked when the
    // name is read. Source numbers run through controllers, knobs and keyswitches in that order,
    // and the last two are written counting from one.
    for (int s = 0; s < kNamedSources; ++s) {
        const char* name = sourceName(s);
        if (!name)
            continue;
        XmlNode* e = XmlNode::add(&root, 2, "T8Assign", nullptr);
        if (s < kFirstKnobSource)
            XmlNode::add(e, 3, "Source", "CC%d", s);
        else if (s < kFirstKeyswitchSource)
            XmlNode::add(e, 3, "Source", "Edit%d", s - kFirstKnobSource + 1);
        else
            XmlNode::add(e, 3, "Source", "Keyswitch%d", s - kFirstKeyswitchSource + 1);
        XmlNode::add(e, 3, "Name", "%s", name);
    }
    int n = 0;
    char* text = writeXml(&root, &n, "UTF-8");
    std::free(m_lastXml);
    m_lastXml = text;
    if (length)
        *length = text ? n : 0;
    return text;
}

} // namespace Nox::T8
