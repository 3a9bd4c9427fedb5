/*
 * Answers and carries out undo and redo for three pattern models whose edit history sits with
 * their owner. The piano roll and loop automator models go through stepHistory, which checks the
 * history, fetches the neighbouring state into a temporary buffer and passes it on for restoring.
 * The slice model leaves both the step and the restore to its owner.
 */
#include "engine/sequencers/LoopAutomatorPatternModel.h"

#include "engine/drum/EditHistory.h"

#include <memory>

namespace Nox::T8 {

bool editHistoryCanUndo(const EditUndoHistory& history)
{
    // With 3 states held, depth 0 (3 >= 2) and depth 1 (3 >= 3) allow an undo, while depth 2 (3 >=
    // 4) does not.
    return history.count() >= history.undoDepth() + 2;
}

bool editHistoryCanRedo(const EditUndoHistory& history)
{
    return history.undoDepth() > 0;
}

namespace {

// Steps `history` one way and hands the state reached to `restore`.
template <typename Restore>
void stepHistory(EditUndoHistory& history, bool back, Restore&& restore)
{
    if (back ? !editHistoryCanUndo(history) : !editHistoryCanRedo(history))
        return;
    // The buffer lives only until this function returns, so restore has to copy what it needs.
    std::unique_ptr<std::uint8_t[]> state(new std::uint8_t[size_t(history.size())]());
    if (back ? history.undo(state.get()) : history.redo(state.get()))
        restore(state.get());
}

} // namespace

bool MonoPianoRollPatternModel::canUndo() { return editHistoryCanUndo(m_owner.currentPhraseHistory()); }
bool MonoPianoRollPatternModel::canRedo() { return editHistoryCanRedo(m_owner.currentPhraseHistory()); }

void MonoPianoRollPatternModel::undo()
{
    // The next randomize starts from the restored phrase, even when nothing is undone.
    m_owner.clearRandomizeBase();
    stepHistory(m_owner.currentPhraseHistory(), true, [this](const void* s) { restore(s); });
}

void MonoPianoRollPatternModel::redo()
{
    m_owner.clearRandomizeBase();
    stepHistory(m_owner.currentPhraseHistory(), false, [this](const void* s) { restore(s); });
}

void MonoPianoRollPatternModel::restore(const void* state)
{
    // The phrase is replaced first, so that the cursor reset and the resync work on the restored
    // notes.
    m_owner.restoreCurrentPhrase(state);
    m_owner.resetNoteCursors();
    if (m_owner.isPlaying())
        m_owner.resyncPlayPosition();
    m_owner.publishPatternView();
}

bool SliceSequencerPatternModel::canUndo() { return editHistoryCanUndo(m_owner.currentVariationHistory()); }
bool SliceSequencerPatternModel::canRedo() { return editHistoryCanRedo(m_owner.currentVariationHistory()); }
void SliceSequencerPatternModel::undo() { m_owner.undoPatternEdit(); }
void SliceSequencerPatternModel::redo() { m_owner.redoPatternEdit(); }

bool LoopAutomatorPatternModel::canUndo() { return editHistoryCanUndo(m_owner.patternHistory()); }
bool LoopAutomatorPatternModel::canRedo() { return editHistoryCanRedo(m_owner.patternHistory()); }

void LoopAutomatorPatternModel::undo()
{
    stepHistory(m_owner.patternHistory(), true, [this](const void* s) { m_owner.restorePattern(s); });
}

void LoopAutomatorPatternModel::redo()
{
    stepHistory(m_owner.patternHistory(), false, [this](const void* s) { m_owner.restorePattern(s); });
}

} // namespace Nox::T8
