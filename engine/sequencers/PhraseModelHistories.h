#pragma once
// What the phrase and chord pattern models share: their listeners and the
// dirty flags that make reads lazy, the gesture state (edit action id and
// drag mode), one edit undo per phrase with a baseline before a phrase's
// first edit, and randomize series that always start again from the phrase
// as it was before the series.
//
// Threads: the editor's thread, except forgetBaseLater (any thread).
#include "engine/drum/EditHistory.h"
#include "engine/drum/PatternModel.h"

#include <atomic>
#include <memory>

namespace Nox::T8 {

class PhraseModelHistories
{
public:
    static constexpr int kPhrases = 12;
    static constexpr int kStates = 30;

    // `stateBytes`: the size of one phrase as stored.
    PhraseModelHistories(int stateBytes, EditUndoHistory::TimeSource clock);
    ~PhraseModelHistories();

    // --- listeners and lazy reads
    PatternListenerList listeners;
    // Marks the cells (and, when asked, the cursor list) stale and tells the
    // listeners the data changed.
    void dataChanged(bool positionToo);
    void positionChanged();
    // True once after each change: the caller rebuilds.
    bool takeDataDirty();
    bool takePositionDirty();

    // --- gestures: 4 starts a new undo action, 0 starts and 3 ends a drag
    int actionId() const { return m_actionId; }
    void nextAction() { ++m_actionId; }
    bool dragging() const { return m_dragMode; }
    void setDragging(bool on) { m_dragMode = on; }

    // --- edit undo, per phrase
    void setClock(EditUndoHistory::TimeSource clock) { m_clock = std::move(clock); }
    // The phrase's state before its first edit, once for the model's life.
    void baseline(int p, const void* state);
    // The phrase after an edit, folded into the current action's step.
    void push(int p, const void* state);
    // Phrase p was replaced wholesale (a stored phrase loaded): its undo
    // starts again from the new phrase.
    void forget(int p);
    bool canUndo(int p) const;
    bool canRedo(int p) const;
    // Copies the state stepped to into `phrase`; false when there is none.
    bool undo(int p, void* phrase);
    bool redo(int p, void* phrase);
    int editHistoryCount() const;

    // --- randomize series
    // The first randomize of a series (baseTaken false) keeps `phrase` as
    // the base.
    void beginRandomize(bool& baseTaken, const void* phrase);
    // Every randomize of a series starts from the base, so results never
    // compound.
    void restoreBase(void* phrase) const;
    void pushRandomized(const void* phrase);
    // Steps the series back or forward into `scratch`; false when there is
    // nothing to step to.
    bool stepRandomize(bool forward, bool baseTaken, void* scratch);
    int randomizeSteps(bool redo, bool baseTaken) const;
    bool hasRandomizeHistory() const { return m_randomHistory != nullptr; }
    // Any thread: an option changed, so the next randomize starts a new series.
    void forgetBaseLater() { m_forgetBase.store(true, std::memory_order_release); }
    // True once after forgetBaseLater.
    bool takeForgetBase() { return m_forgetBase.exchange(false, std::memory_order_acq_rel); }

private:
    EditUndoHistory& history(int p);

    int m_stateBytes;
    EditUndoHistory::TimeSource m_clock;
    bool m_positionDirty = true;
    bool m_dataDirty = true;
    bool m_dragMode = false;
    int m_actionId = 0;
    std::unique_ptr<EditUndoHistory> m_histories[kPhrases];
    bool m_baselineStored[kPhrases] = {};
    std::unique_ptr<SnapshotHistory> m_randomHistory;
    std::atomic<bool> m_forgetBase{false};
};

} // namespace Nox::T8
