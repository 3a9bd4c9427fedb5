#pragma once
// The undo interface an editor sees on a pattern model: four operations on
// the owner's current edit history. Editor thread, like the owner's other
// edit operations.
namespace Nox::T8 {

class NewUndoableSequencerDataModel
{
public:
    virtual ~NewUndoableSequencerDataModel() = default;
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

} // namespace Nox::T8
