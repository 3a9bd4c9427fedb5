#pragma once
// MIDI controller assignments of one plug-in instance: a control-change
// number drives any number of engine parameters, each with its own minimum
// and maximum (a minimum above the maximum gives a falling mapping). Also
// MIDI learn, key learn, and program changes announced by a signal.
//
// Threads: receiveEvent and handleEvent run on the audio thread; idle, the
// learn calls, reading and writing on the UI thread. The chains the audio
// thread reads live in an immutable table: every change builds a new table,
// publishes it with an atomic pointer exchange and retires the old one,
// which the UI thread's idle frees once the audio thread has left it. The
// audio thread never allocates, frees or changes a chain: an assignment it
// learns is held in a single slot (and applied from there) until the next
// idle builds it into a new table.
#include "engine/core/Assignment.h"
#include "engine/core/DSPInterfaces.h"
#include "engine/core/InterfaceComponent.h"

#include <QByteArray>
#include <QDataStream>
#include <QObject>

#include <atomic>
#include <vector>

struct vxParameterInfo;
class Router;
namespace nox {
class INode;
}

class CFoundryAssignment : public Nox::T8::T8Assignment
{
public:
    CFoundryAssignment(noxPlugin::IDSPInterface* target, int parameterIndex, float minimum, float maximum,
                       int routerIndex);

    CFoundryAssignment* nextAssignment() const { return static_cast<CFoundryAssignment*>(next); }
    int parameterIndex() const { return dest; }
    // A copy of this one assignment, without its chain.
    CFoundryAssignment* copy() const;

    noxPlugin::IDSPInterface* target;
    int routerIndex;

private:
    friend class InstanceAssignments;
    // Set while the assignment waits to be learned.
    bool m_learnReplaces = false;
    int m_learnedSlot = -1;
};

class InstanceAssignments : public QObject, public noxPlugin::IMIDIInterface, public nox::CInterfaceComponent
{
    Q_OBJECT
public:
    static constexpr int kInterfaceId = 3;
    static constexpr int kSlotCount = 132; // controllers 0..127, then stored-only slots
    static constexpr int kControllerCount = 128;

    // (slot, parameter index) pairs; a pair with slot 0 ends a list.
    struct DefaultPair
    {
        int slot;
        int parameterIndex;
    };

    InstanceAssignments(noxPlugin::IDSPParentInterface* parent, Router* router, noxPlugin::IDSPInterface* dsp,
                        nox::INode* root);
    ~InstanceAssignments() override;

    // UI thread: appends a full-range assignment per pair to the slot's chain.
    void addDefaultAssignments(const DefaultPair* pairs, noxPlugin::IDSPInterface* target);

    // Audio thread.
    bool receiveEvent(const unsigned char* event, int bus, bool apply) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    int reservedMidiQuery(int a, int b, int* out) override;

    // UI thread: announces a held program change, builds learned assignments
    // into the chains and frees retired chains.
    void idle() override;

    // Audio thread: sends the value to the assignment's parameter.
    virtual void parameterApplied(int channel, CFoundryAssignment* assignment, float value);
    // Asked for every record read; true drops it.
    virtual bool rejectAssignment(CFoundryAssignment* assignment);

    // The stored form; root null means this object's root.
    bool write(QDataStream& stream, nox::INode* root = nullptr);
    // Reads count records. The list is replaced only when every record is
    // valid; otherwise it stays as it was and the answer is false.
    bool read(QDataStream& stream, qint64 count, nox::INode* root = nullptr);
    QByteArray toBytes(nox::INode* root = nullptr);
    bool fromBytes(const QByteArray& bytes, nox::INode* root = nullptr);

    // UI thread: the next controller (other than the reset and mode
    // messages) takes a new assignment of the parameter; with replaceOthers
    // other assignments of the same parameter are removed then.
    void armLearn(noxPlugin::IDSPInterface* target, int parameterIndex, bool replaceOthers);
    // UI thread: the next note-on sets the parameter from its note number.
    void armKeyLearn(noxPlugin::IDSPInterface* target, int parameterIndex);
    bool learnPending() const;
    bool keyLearnArmed() const { return m_keyLearnTarget.load() != nullptr; }

    // UI thread: the chain of a slot as now published (learned assignments
    // built in first); null for an empty slot.
    const CFoundryAssignment* chain(int slot);
    int assignmentCount();

    // UI thread: edits of the first assignment of a parameter, searched
    // from slot 0 on. Each builds a new table and publishes it, so the
    // audio thread never sees a half-made change. The slot of the first
    // assignment, or -1 when the parameter has none.
    int findAssignment(noxPlugin::IDSPInterface* target, int parameterIndex);
    // Unlinks and deletes it; false when there is none.
    bool forgetAssignment(noxPlugin::IDSPInterface* target, int parameterIndex);
    bool setAssignmentMinimum(noxPlugin::IDSPInterface* target, int parameterIndex, float value);
    bool setAssignmentMaximum(noxPlugin::IDSPInterface* target, int parameterIndex, float value);
    bool invertAssignment(noxPlugin::IDSPInterface* target, int parameterIndex);

    // The parameter a controller last set (audio thread), for the editor's
    // display. take answers it once and clears it (editor thread); false
    // when nothing changed since the last take.
    bool takeLastChangedParameter(noxPlugin::IDSPInterface** node, int* parameterIndex);
    bool isSuspended() const { return m_suspended.load(); }
    int retiredCount() const { return static_cast<int>(m_retired.size()); }

signals:
    void programChange(int index);

public slots:
    void enableAssignments();

protected:
    // The value a key-learned note gives the parameter: the parameter type's
    // value for the note taken as a step index. False leaves it unchanged.
    virtual bool noteValue(const vxParameterInfo& record, int note, float* value);

private:
    struct Table
    {
        CFoundryAssignment* heads[kSlotCount] = {};
        ~Table();
        Table* copy() const;
        void append(int slot, CFoundryAssignment* assignment);
        int count() const;
    };
    struct Retired
    {
        Table* table;
        unsigned epoch;
    };

    bool controlChange(const unsigned char* event);
    void applyChain(int channel, int controller, int data);
    void publish(Table* table);
    void integrateLearned();
    void freeRetired(bool all);
    noxPlugin::IDSPInterface* routerInterface() const;
    // Copies the table, lets edit change the first assignment of the
    // parameter (or unlink it) and publishes the copy.
    template <class Edit> bool editFirst(noxPlugin::IDSPInterface* target, int parameterIndex, Edit&& edit);
    void noteLastChanged(noxPlugin::IDSPInterface* node, int parameterIndex);

    noxPlugin::IDSPParentInterface* m_parent;
    Router* m_router;
    noxPlugin::IDSPInterface* m_dsp;
    // m_dsp's MIDI side, found once: every event passes through it.
    noxPlugin::IMIDIInterface* m_midi;
    nox::INode* m_root;

    std::atomic<Table*> m_table;
    std::atomic<CFoundryAssignment*> m_pendingLearn{nullptr};
    std::atomic<CFoundryAssignment*> m_learned{nullptr};
    std::atomic<noxPlugin::IDSPInterface*> m_keyLearnTarget{nullptr};
    std::atomic<int> m_keyLearnIndex{-1};
    std::atomic<int> m_pendingProgram{-1};
    std::atomic<bool> m_suspended{false};
    // Odd while the audio thread works on the chains.
    std::atomic<unsigned> m_audioEpoch{0};
    std::vector<Retired> m_retired;

    // The last changed parameter: the audio thread writes the pair into the
    // next of a few slots and then publishes its number, so the editor never
    // takes a node with another node's index (it sees the number move on
    // and tries again on its next tick).
    static constexpr unsigned kLastSlots = 4;
    struct LastChanged
    {
        std::atomic<noxPlugin::IDSPInterface*> node{nullptr};
        std::atomic<int> index{-1};
    };
    LastChanged m_lastChanged[kLastSlots];
    std::atomic<unsigned> m_lastSequence{0};
    unsigned m_lastTaken = 0; // editor thread
};
