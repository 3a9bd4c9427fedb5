#pragma once
// The undo models of three sequencer parts. Each holds only its owner and
// steps the owner's current EditUndoHistory: canUndo while at least two
// states lie behind the depth, canRedo while the editor has gone back. What
// a restore does to the owner (copy the state in, resync, publish) is the
// owner's, reached through a small interface so each model can be tested
// with a stand-in owner.
#include "engine/drum/PatternModel.h"

namespace Nox::T8 {

class EditUndoHistory;

// Shared answers of the three models.
bool editHistoryCanUndo(const EditUndoHistory& history);
bool editHistoryCanRedo(const EditUndoHistory& history);

class MonoPianoRollUndoOwner
{
public:
    virtual ~MonoPianoRollUndoOwner() = default;
    virtual EditUndoHistory& currentPhraseHistory() = 0;
    // Copies a restored state over the current phrase.
    virtual void restoreCurrentPhrase(const void* state) = 0;
    virtual void resetNoteCursors() = 0;
    virtual bool isPlaying() const = 0;
    virtual void resyncPlayPosition() = 0;
    virtual void publishPatternView() = 0;
    virtual void clearRandomizeBase() = 0;
};

class MonoPianoRollPatternModel : public NewUndoableSequencerDataModel
{
public:
    explicit MonoPianoRollPatternModel(MonoPianoRollUndoOwner& owner) : m_owner(owner) {}
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

private:
    void restore(const void* state);
    MonoPianoRollUndoOwner& m_owner;
};

class SliceSequencerUndoOwner
{
public:
    virtual ~SliceSequencerUndoOwner() = default;
    virtual EditUndoHistory& currentVariationHistory() = 0;
    // Step the current variation's history and restore it whole.
    virtual void undoPatternEdit() = 0;
    virtual void redoPatternEdit() = 0;
};

class SliceSequencerPatternModel : public NewUndoableSequencerDataModel
{
public:
    explicit SliceSequencerPatternModel(SliceSequencerUndoOwner& owner) : m_owner(owner) {}
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

private:
    SliceSequencerUndoOwner& m_owner;
};

class LoopAutomatorUndoOwner
{
public:
    virtual ~LoopAutomatorUndoOwner() = default;
    virtual EditUndoHistory& patternHistory() = 0;
    // Clears the selection, copies the state over the pattern, resyncs the
    // lanes and publishes the view.
    virtual void restorePattern(const void* state) = 0;
};

class LoopAutomatorPatternModel : public NewUndoableSequencerDataModel
{
public:
    explicit LoopAutomatorPatternModel(LoopAutomatorUndoOwner& owner) : m_owner(owner) {}
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

private:
    LoopAutomatorUndoOwner& m_owner;
};

} // namespace Nox::T8
