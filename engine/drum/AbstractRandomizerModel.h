#pragma once
// The randomize button of a module: named groups of parameters that take
// part or not, a randomize that varies the module around a base state, and
// undo and redo through the results the caller chose to keep.
//
// Threads: the user-interface thread, except clearSnapshotFlag, which the
// module calls from wherever its parameters are set.
#include "engine/drum/EditHistory.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace Nox::T8 {

struct RandomizerGroup
{
    std::string name;
    int id = 0;
    int enabled = 0;
};

class AbstractRandomizerModel
{
public:
    AbstractRandomizerModel() = default;
    virtual ~AbstractRandomizerModel();
    AbstractRandomizerModel(const AbstractRandomizerModel&) = delete;
    AbstractRandomizerModel& operator=(const AbstractRandomizerModel&) = delete;

    virtual void randomize() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
    virtual void storeSnapshot() {}
    virtual std::vector<RandomizerGroup> getGroups() const { return m_groups; }
    // mode 0 disables, 1 enables, 2 toggles group n; anything else, or an n
    // outside the groups, does nothing.
    virtual void setGroupEnabled(int n, int mode);
    virtual void setAllGroupsEnabled(int value);
    // The module's settings changed: the next randomize takes a fresh base.
    virtual void clearSnapshotFlag() { m_snapshotTaken.store(false, std::memory_order_relaxed); }
    virtual bool canUndo() const { return m_history && m_history->undoCount() > 0; }
    virtual bool canRedo() const { return m_history && m_history->redoCount() > 0; }

    bool snapshotTaken() const { return m_snapshotTaken.load(std::memory_order_relaxed); }

protected:
    void setSnapshotTaken() { m_snapshotTaken.store(true, std::memory_order_relaxed); }

    std::unique_ptr<SnapshotHistory> m_history;
    std::vector<RandomizerGroup> m_groups;

private:
    std::atomic<bool> m_snapshotTaken{false};
};

} // namespace Nox::T8
