/*
 * Maps MIDI controllers to engine parameters while the mapping is edited on another thread. Each
 * controller slot heads a linked chain of assignments, which controlChange() applies on the audio
 * thread without locks. Edits copy the table, change the copy and hand it to publish(); the old
 * table is freed once the audio epoch shows that no reader holds it. Learning goes the other way:
 * the audio thread binds a pending assignment to a controller, and integrateLearned() merges it
 * into a new table. Program changes wait for idle(), and the table is saved and loaded as a stream
 * of records.
 */
#include "shell/InstanceAssignments.h"

#include "engine/core/vxDSP.h"

#include "engine/core/ParameterTypes.h"

#include "engine/core/Node.h"
#include "shell/AssignmentRecord.h"
#include "shell/DataStream.h"
#include "shell/Router.h"

#include <QTimer>

#include <cmath>
#include <utility>

namespace {

constexpr unsigned char kStatusMask = 0xF0;
constexpr unsigned char kChannelMask = 0x0F;
constexpr unsigned char kNoteOn = 0x90;
constexpr unsigned char kControlChange = 0xB0;
constexpr unsigned char kProgramChange = 0xC0;
constexpr float kDataScale = 0.007874016f; // 1/127
constexpr int kProgramChangeQuietMs = 500;

// Reset-all-controllers and the channel mode messages are never learned.
bool neverLearned(int controller)
{
    return controller == 120 || controller == 121 || (controller >= 123 && controller <= 127);
}

bool sameParameter(const CFoundryAssignment* a, const CFoundryAssignment* b)
{
    return a && b && a->target == b->target && a->parameterIndex() == b->parameterIndex();
}

// Learning again removes the head of a chain when the head matches, and
// otherwise every matching assignment after it.
bool removedByLearn(const CFoundryAssignment* head, const CFoundryAssignment* candidate,
                    const CFoundryAssignment* learned)
{
    // Mirrors the removal in integrateLearned(), so a controller drives the same parameters before
    // and after the merge. Learning A removes only the first entry of the chain A, B, A, but both
    // A entries of B, A, A.
    if (!sameParameter(candidate, learned))
        return false;
    return candidate == head || !sameParameter(head, learned);
}

} // namespace

CFoundryAssignment::CFoundryAssignment(noxPlugin::IDSPInterface* target, int parameterIndex, float minimum,
                                       float maximum, int routerIndex)
    : target(target), routerIndex(routerIndex)
{
    dest = parameterIndex;
    min = minimum;
    max = maximum;
}

// The chain link and the learn fields are not carried over; the duplicate is meant for a chain in
// another table.
CFoundryAssignment* CFoundryAssignment::copy() const
{
    auto* duplicate = new CFoundryAssignment(target, dest, min, max, routerIndex);
    duplicate->active = active;
    duplicate->sourceValue = sourceValue;
    duplicate->mode = mode;
    return duplicate;
}

InstanceAssignments::Table::~Table()
{
    for (CFoundryAssignment*& head : heads) {
        delete head; // deletes the chain
        head = nullptr;
    }
}

InstanceAssignments::Table* InstanceAssignments::Table::copy() const
{
    auto* duplicate = new Table;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        for (const CFoundryAssignment* a = heads[slot]; a; a = a->nextAssignment())
            duplicate->append(slot, a->copy());
    }
    return duplicate;
}

void InstanceAssignments::Table::append(int slot, CFoundryAssignment* assignment)
{
    if (!heads[slot])
        heads[slot] = assignment;
    else
        heads[slot]->append(assignment);
}

int InstanceAssignments::Table::count() const
{
    int total = 0;
    for (const CFoundryAssignment* head : heads) {
        for (const CFoundryAssignment* a = head; a; a = a->nextAssignment())
            ++total;
    }
    return total;
}

InstanceAssignments::InstanceAssignments(noxPlugin::IDSPParentInterface* parent, Router* router,
                                         noxPlugin::IDSPInterface* dsp, nox::INode* root)
    : QObject(nullptr)
    , nox::CInterfaceComponent(kInterfaceId)
    , m_parent(parent)
    , m_router(router)
    , m_dsp(dsp)
    , m_midi(dynamic_cast<noxPlugin::IMIDIInterface*>(dsp))
    , m_root(root)
    , m_table(new Table)
{
}

// Frees retired tables whatever the epoch says, so the audio thread must have stopped delivering
// events here.
InstanceAssignments::~InstanceAssignments()
{
    delete m_table.exchange(nullptr);
    delete m_pendingLearn.exchange(nullptr);
    delete m_learned.exchange(nullptr);
    freeRetired(true);
}

noxPlugin::IDSPInterface* InstanceAssignments::routerInterface() const
{
    return m_router ? static_cast<noxPlugin::IDSPInterface*>(m_router) : nullptr;
}

// The epoch is read after the exchange. If it is even, a reader that enters later loads the new
// table; if it is odd, a reader inside may still hold the old one, which is kept with that number
// for freeRetired() to compare.
void InstanceAssignments::publish(Table* table)
{
    Table* old = m_table.exchange(table);
    const unsigned epoch = m_audioEpoch.load();
    if (old)
        m_retired.push_back({old, epoch});
}

// A table retired at epoch 7 stays while the epoch is 7 and goes once it is 8 or more; one retired
// at epoch 8 goes at the next call.
void InstanceAssignments::freeRetired(bool all)
{
    const unsigned now = m_audioEpoch.load();
    auto it = m_retired.begin();
    while (it != m_retired.end()) {
        // Even: the audio thread was outside when the table was replaced.
        // Changed: it has left the section it was in since.
        if (all || (it->epoch & 1u) == 0 || it->epoch != now) {
            delete it->table;
            it = m_retired.erase(it);
        } else {
            ++it;
        }
    }
}

// Merges the assignment the audio thread has learned, if there is one, at the head of its slot.
// Edits and lookups call this first so that they see it. m_learned is cleared only after the new
// table is published: until then controlChange() applies the held assignment itself and accepts no
// further learn.
void InstanceAssignments::integrateLearned()
{
    CFoundryAssignment* learned = m_learned.load();
    if (!learned)
        return;
    Table* table = m_table.load()->copy();
    if (learned->m_learnReplaces) {
        for (CFoundryAssignment*& head : table->heads) {
            if (!head)
                continue;
            if (sameParameter(head, learned)) {
                CFoundryAssignment* gone = head;
                head = gone->nextAssignment();
                // Deleting an assignment deletes what is linked behind it, so the link is cut
                // first.
                gone->next = nullptr;
                delete gone;
                continue;
            }
            for (CFoundryAssignment* a = head; a->next;) {
                auto* candidate = a->nextAssignment();
                if (sameParameter(candidate, learned)) {
                    a->next = candidate->next;
                    candidate->next = nullptr;
                    delete candidate;
                } else {
                    a = candidate;
                }
            }
        }
    }
    // The audio thread may still read the held assignment's values (never
    // its link), so it moves into the new table as it is.
    learned->next = table->heads[learned->m_learnedSlot];
    table->heads[learned->m_learnedSlot] = learned;
    publish(table);
    m_learned.store(nullptr);
}

// The list ends at slot 0, so it cannot hold a default for that slot; slots outside the table are
// skipped. Entries go behind those already in a chain, and one publish() covers the whole list.
void InstanceAssignments::addDefaultAssignments(const DefaultPair* pairs, noxPlugin::IDSPInterface* target)
{
    if (!pairs)
        return;
    integrateLearned();
    Table* table = m_table.load()->copy();
    for (const DefaultPair* pair = pairs; pair->slot != 0; ++pair) {
        if (pair->slot < 0 || pair->slot >= kSlotCount)
            continue;
        const int routerIndex = m_router ? m_router->findParameter(target, pair->parameterIndex) : -1;
        table->append(pair->slot, new CFoundryAssignment(target, pair->parameterIndex, 0.0f, 1.0f, routerIndex));
    }
    publish(table);
}

// Picks out what concerns assignments: live controllers, and live notes while a key learn is
// armed. A program change is only noted, live or not, and the latest one wins until idle() takes
// it. The rest goes to the engine's MIDI side, or is refused when the engine has none.
bool InstanceAssignments::receiveEvent(const unsigned char* event, int bus, bool apply)
{
    if (!event)
        return false;
    const unsigned char status = event[0] & kStatusMask;
    if (apply && status == kControlChange)
        return handleEvent(event, bus, apply);
    if (apply && status == kNoteOn && event[2] > 0 && m_keyLearnTarget.load())
        return handleEvent(event, bus, apply);
    if (status == kProgramChange) {
        m_pendingProgram.store(event[1]);
        return true;
    }
    return m_midi ? m_midi->receiveEvent(event, bus, apply) : false;
}

bool InstanceAssignments::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const unsigned char status = event[0] & kStatusMask;
    if (status == kControlChange && controlChange(event))
        return true;
    if (status == kProgramChange) {
        m_pendingProgram.store(event[1]);
        return true;
    }
    if (status == kNoteOn && event[2] > 0) {
        // One note ends the key learn, even when no value could be set from it, and is kept from
        // the engine.
        if (noxPlugin::IDSPInterface* target = m_keyLearnTarget.load()) {
            const int index = m_keyLearnIndex.load();
            const vxParameterInfo* record = index > 0 ? target->getParameterInfo(index) : nullptr;
            float value = 0.0f;
            if (record && m_parent && noteValue(*record, event[1], &value))
                m_parent->childParameterChanged(routerInterface(), index, value);
            m_keyLearnTarget.store(nullptr);
            m_keyLearnIndex.store(-1);
            return true;
        }
    }
    return m_midi ? m_midi->handleEvent(event, bus, live) : false;
}

// Each return after the first increment has to make the epoch even again, or the parity that
// publish() and freeRetired() rely on would be reversed. While suspended, controllers are
// swallowed: true means handled, so the engine does not see them either.
bool InstanceAssignments::controlChange(const unsigned char* event)
{
    if (m_suspended.load())
        return true;
    const int channel = event[0] & kChannelMask;
    const int controller = event[1] & 0x7F;
    const int data = event[2] & 0x7F;

    m_audioEpoch.fetch_add(1); // entering: odd
    // m_learned holds one assignment, so a second learn waits until the first is merged.
    // exchange() takes ownership, so armLearn() can no longer delete the assignment, and its slot
    // is set before other threads can see it in m_learned.
    if (m_pendingLearn.load() && !m_learned.load()) {
        if (neverLearned(controller)) {
            m_audioEpoch.fetch_add(1);
            return false;
        }
        if (CFoundryAssignment* learned = m_pendingLearn.exchange(nullptr)) {
            learned->m_learnedSlot = controller;
            m_learned.store(learned);
        }
    }
    CFoundryAssignment* learned = m_learned.load();
    const Table* table = m_table.load();
    const CFoundryAssignment* head = table->heads[controller];
    // Until the merge the table lacks the learned assignment, so it is applied from m_learned, and
    // the entries the merge will remove are skipped below.
    const bool learnedHere = learned && learned->m_learnedSlot == controller;
    if (!head && !learnedHere) {
        m_audioEpoch.fetch_add(1);
        return false;
    }
    // Spreads 0 to 127 over the range: from 0.2 to 0.8, data 64 gives about 0.2 + 0.6 * 0.504 =
    // 0.502. With a minimum above the maximum the value falls as data rises.
    auto valueOf = [data](const CFoundryAssignment* a) {
        return a->min + (a->max - a->min) * static_cast<float>(data) * kDataScale;
    };
    if (learnedHere)
        parameterApplied(channel, learned, valueOf(learned));
    for (const CFoundryAssignment* a = head; a; a = a->nextAssignment()) {
        if (learned && learned->m_learnReplaces && removedByLearn(head, a, learned))
            continue;
        parameterApplied(channel, const_cast<CFoundryAssignment*>(a), valueOf(a));
    }
    m_audioEpoch.fetch_add(1); // leaving: even
    return true;
}

int InstanceAssignments::reservedMidiQuery(int a, int b, int* out)
{
    if (m_midi)
        return m_midi->reservedMidiQuery(a, b, out);
    if (out)
        *out = 0;
    return 0;
}

// The channel is ignored, so an assignment answers on all MIDI channels. With a router index the
// change goes through the parent in the router's name; without one it goes straight to the engine
// node, or to the plain interface when the target is no vxDSP.
void InstanceAssignments::parameterApplied(int, CFoundryAssignment* assignment, float value)
{
    if (!assignment)
        return;
    noteLastChanged(assignment->target, assignment->parameterIndex());
    if (assignment->routerIndex >= 0) {
        if (m_parent)
            m_parent->childParameterChanged(routerInterface(), assignment->routerIndex, value);
    } else if (auto* node = dynamic_cast<vxDSP*>(assignment->target)) {
        node->setParameterFromOutside(assignment->parameterIndex(), value);
    } else if (assignment->target) {
        assignment->target->setParameter(assignment->parameterIndex(), value);
    }
}

// read() asks this about each record and leaves out a rejected one.
bool InstanceAssignments::rejectAssignment(CFoundryAssignment*) { return false; }

bool InstanceAssignments::noteValue(const vxParameterInfo& record, int note, float* value)
{
    // The note number is taken as a step index of the parameter's type.
    if (!record.type || !value)
        return false;
    *value = record.type->fromIndex(note);
    return true;
}

// exchange() takes the program and clears it in one step, so one that arrives meanwhile is kept
// for the next call. Controllers are suspended before the signal goes out, so they change nothing
// while receivers act on it. The timer is bound to this object and does not fire after its
// destruction.
void InstanceAssignments::idle()
{
    integrateLearned();
    freeRetired(false);
    const int program = m_pendingProgram.exchange(-1);
    if (program >= 0) {
        m_suspended.store(true);
        QTimer::singleShot(kProgramChangeQuietMs, this, &InstanceAssignments::enableAssignments);
        emit programChange(program);
    }
}

void InstanceAssignments::enableAssignments() { m_suspended.store(false); }

// A pending learn that has not met a controller yet is replaced and deleted. Both threads take it
// with exchange(), so it has one owner at a time.
void InstanceAssignments::armLearn(noxPlugin::IDSPInterface* target, int parameterIndex, bool replaceOthers)
{
    integrateLearned();
    const int routerIndex = m_router ? m_router->findParameter(target, parameterIndex) : -1;
    auto* pending = new CFoundryAssignment(target, parameterIndex, 0.0f, 1.0f, routerIndex);
    pending->m_learnReplaces = replaceOthers;
    delete m_pendingLearn.exchange(pending);
}

void InstanceAssignments::armKeyLearn(noxPlugin::IDSPInterface* target, int parameterIndex)
{
    // The index is stored first: the audio thread acts once it sees the target and must then find
    // the matching index.
    m_keyLearnIndex.store(parameterIndex);
    m_keyLearnTarget.store(target);
}

// Turns false as soon as a controller is met, which can be before the assignment is merged.
bool InstanceAssignments::learnPending() const
{
    return m_pendingLearn.load() != nullptr;
}

// The chain belongs to the current table, so the pointer must not be kept across a later edit or
// merge.
const CFoundryAssignment* InstanceAssignments::chain(int slot)
{
    integrateLearned();
    if (slot < 0 || slot >= kSlotCount)
        return nullptr;
    return m_table.load()->heads[slot];
}

int InstanceAssignments::assignmentCount()
{
    integrateLearned();
    return m_table.load()->count();
}

// The count and the records come from the same table, so they agree. A target that is not a node
// is written with an empty path.
bool InstanceAssignments::write(QDataStream& stream, nox::INode* root)
{
    integrateLearned();
    if (!root)
        root = m_root;
    const Table* table = m_table.load();
    stream << static_cast<qint32>(table->count());
    for (int slot = 0; slot < kSlotCount; ++slot) {
        for (const CFoundryAssignment* a = table->heads[slot]; a; a = a->nextAssignment()) {
            AssignmentRecord record;
            record.slot = slot;
            auto* node = dynamic_cast<nox::INode*>(a->target);
            record.path = QString::fromStdString(node ? nox::nodePath(root, node) : std::string());
            record.parameterIndex = a->parameterIndex();
            record.mode = a->mode;
            record.minimum = a->min;
            record.maximum = a->max;
            record.routerIndex = a->routerIndex;
            writeAssignmentRecord(stream, record);
        }
    }
    return true;
}

// Expects the count to have been read already. The records fill a table of their own, so a failure
// leaves the current assignments in place.
bool InstanceAssignments::read(QDataStream& stream, qint64 count, nox::INode* root)
{
    if (!root)
        root = m_root;
    if (count < 0 || count > AssignmentRecord::kMaxCount)
        return false;
    auto* table = new Table;
    for (qint64 n = 0; n < count; ++n) {
        qint32 slot = 0;
        QString path;
        stream >> slot >> path;
        // The cast lets one comparison cover both ends: slot -1 becomes 4294967295.
        if (stream.status() != QDataStream::Ok || static_cast<quint32>(slot) >= kSlotCount) {
            delete table;
            return false;
        }
        const std::string utf8 = path.toUtf8().toStdString();
        auto* target = dynamic_cast<noxPlugin::IDSPInterface*>(nox::findNode(root, utf8));
        if (!target) {
            delete table;
            return false;
        }
        qint32 parameterIndex = 0;
        qint32 mode = 0;
        float minimum = 0.0f;
        float maximum = 0.0f;
        qint32 routerIndex = -1;
        stream >> parameterIndex >> mode >> minimum >> maximum >> routerIndex;
        // Values reach engine parameters: a non-finite bound would carry
        // NaN into the engine.
        if (stream.status() != QDataStream::Ok || !std::isfinite(minimum) || !std::isfinite(maximum)) {
            delete table;
            return false;
        }
        auto* assignment = new CFoundryAssignment(target, parameterIndex, minimum, maximum, routerIndex);
        assignment->mode = mode;
        if (rejectAssignment(assignment))
            delete assignment;
        else
            table->append(slot, assignment);
    }
    // Whatever was learned before the list was replaced goes with the old list.
    integrateLearned();
    publish(table);
    return true;
}

QByteArray InstanceAssignments::toBytes(nox::INode* root)
{
    QByteArray bytes;
    QDataStreamQt43 stream(&bytes, QIODevice::WriteOnly);
    if (!write(stream, root) || stream.status() != QDataStream::Ok)
        return {};
    return bytes;
}

bool InstanceAssignments::fromBytes(const QByteArray& bytes, nox::INode* root)
{
    QDataStreamQt43 stream(bytes);
    qint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return false;
    return read(stream, static_cast<quint32>(count), root);
}

// The number is stored last, with release order, so a reader that sees it also sees the pair. It
// is loaded and stored in separate steps, so only one thread may write.
void InstanceAssignments::noteLastChanged(noxPlugin::IDSPInterface* node, int parameterIndex)
{
    const unsigned next = m_lastSequence.load(std::memory_order_relaxed) + 1;
    LastChanged& slot = m_lastChanged[next % kLastSlots];
    slot.node.store(node, std::memory_order_release);
    slot.index.store(parameterIndex, std::memory_order_release);
    m_lastSequence.store(next, std::memory_order_release);
}

// Answers the newest change only and passes over those before it. If there were 8 slots and number
// 5 was read, its slot would next be written as number 13, which can begin once 12 is stored: 12 -
// 5 = 7 reaches the limit. m_lastTaken then stays as it is, so the next call tries again.
bool InstanceAssignments::takeLastChangedParameter(noxPlugin::IDSPInterface** node, int* parameterIndex)
{
    const unsigned before = m_lastSequence.load(std::memory_order_acquire);
    if (before == m_lastTaken)
        return false;
    const LastChanged& slot = m_lastChanged[before % kLastSlots];
    noxPlugin::IDSPInterface* lastNode = slot.node.load(std::memory_order_acquire);
    const int lastIndex = slot.index.load(std::memory_order_acquire);
    // The slot is written again only after the number has moved on by all
    // the other slots; then the pair may be torn, and the next tick reads it.
    if (m_lastSequence.load(std::memory_order_acquire) - before >= kLastSlots - 1)
        return false;
    m_lastTaken = before;
    if (node)
        *node = lastNode;
    if (parameterIndex)
        *parameterIndex = lastIndex;
    return true;
}

// Finds the first assignment of a parameter, by slot and then by chain order, in a copy of the
// table. The edit answers whether it stays; false unlinks and deletes it. Later matches are left
// alone, and without a match nothing is published.
template <class Edit>
bool InstanceAssignments::editFirst(noxPlugin::IDSPInterface* target, int parameterIndex, Edit&& edit)
{
    integrateLearned();
    Table* table = m_table.load()->copy();
    for (CFoundryAssignment*& head : table->heads) {
        CFoundryAssignment* previous = nullptr;
        for (CFoundryAssignment* a = head; a; previous = a, a = a->nextAssignment()) {
            if (a->target != target || a->parameterIndex() != parameterIndex)
                continue;
            if (!edit(a)) {
                if (previous)
                    previous->next = a->next;
                else
                    head = a->nextAssignment();
                a->next = nullptr;
                delete a;
            }
            publish(table);
            return true;
        }
    }
    delete table;
    return false;
}

// Searches in the same order as editFirst(), so the slot returned is the one an edit would work
// on.
int InstanceAssignments::findAssignment(noxPlugin::IDSPInterface* target, int parameterIndex)
{
    integrateLearned();
    const Table* table = m_table.load();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        for (const CFoundryAssignment* a = table->heads[slot]; a; a = a->nextAssignment()) {
            if (a->target == target && a->parameterIndex() == parameterIndex)
                return slot;
        }
    }
    return -1;
}

bool InstanceAssignments::forgetAssignment(noxPlugin::IDSPInterface* target, int parameterIndex)
{
    return editFirst(target, parameterIndex, [](CFoundryAssignment*) { return false; });
}

bool InstanceAssignments::setAssignmentMinimum(noxPlugin::IDSPInterface* target, int parameterIndex, float value)
{
    // write() would save a non-finite bound, and read() would then refuse the whole list. The
    // minimum may lie above the maximum.
    if (!std::isfinite(value))
        return false;
    return editFirst(target, parameterIndex, [value](CFoundryAssignment* a) {
        a->min = value;
        return true;
    });
}

bool InstanceAssignments::setAssignmentMaximum(noxPlugin::IDSPInterface* target, int parameterIndex, float value)
{
    if (!std::isfinite(value))
        return false;
    return editFirst(target, parameterIndex, [value](CFoundryAssignment* a) {
        a->max = value;
        return true;
    });
}

// A range of 0.2 to 0.8 becomes 0.8 to 0.2, so data 127 then gives about 0.2. Inverting twice
// restores the range.
bool InstanceAssignments::invertAssignment(noxPlugin::IDSPInterface* target, int parameterIndex)
{
    return editFirst(target, parameterIndex, [](CFoundryAssignment* a) {
        std::swap(a->min, a->max);
        return true;
    });
}
