#pragma once
// The phrase sequencer's editing model: the current phrase as one lane of
// note cells for the piano-roll editor, edits written into the part's owned
// phrase, an edit undo per phrase, whole-phrase macro actions, and randomize
// steps through the part's phrase generator with their own undo.
//
// Threads: the editor's thread only. Every change goes to playback through
// the part's commitPhrase (a whole-phrase hand-over); what must happen on
// the audio path (preview notes) waits in the part's pending fields.
#include "engine/drum/EditHistory.h"
#include "engine/drum/PatternModel.h"
#include "engine/sequencers/PhraseModelHistories.h"

#include <memory>
#include <vector>

namespace Nox::T8 {

class PolyPhraseSeq;
struct PolyPhrase;

class PolyPhraseSeqPatternModel : public AbstractPatternDataModel,
                                  public MacroActionSequencerDataModel,
                                  public NewUndoableSequencerDataModel,
                                  public RandomizableSequencerDataModel,
                                  public EditStateBufferingDataModel
{
public:
    static constexpr int kHistoryStates = 30;
    static constexpr int kValues = 6;
    static constexpr int kMacroCount = 8;
    static constexpr int kOptionCount = 5;

    explicit PolyPhraseSeqPatternModel(PolyPhraseSeq& part, EditUndoHistory::TimeSource clock = {});
    ~PolyPhraseSeqPatternModel() override;

    // --- pattern model
    int addListener(PatternCallback callback, void* userData) override;
    void removeListener(PatternCallback callback, void* userData) override;
    void notifyDataChanged() override;
    void notifyPositionChanged() override;
    int getLaneCount() override;
    LaneInfo getLaneInfo(int lane) override;
    int getEventCount(int lane) override;
    int getValueLaneType(int index) override;
    PatternCell getEvent(int lane, int index) override;
    PatternCell getPlayMarker(int lane) override;
    CursorInfo getCursorInfo() override;
    int getCurrentPattern() override;
    int setEventValue(int lane, int index, int valueLane, float value) override;
    bool setEventEnabled(int lane, int index, int attribute, int on) override;
    int setEventLength(int lane, int index, float amount) override;
    int setEventStart(int lane, int index, float start) override;
    int setEventStartAndValue(int lane, int index, float start, int flag, float value) override;
    int removeEvent(int lane, int index) override;
    int addEvent(float start, float value) override;
    void applyEditAction(int action) override;
    void setLoopStart(float position) override;
    void setLoopEnd(float position) override;
    void startPreviewNote(int pitch) override;
    void stopPreviewNote(int pitch) override;
    float getPlayPositionNormalized() override;
    std::vector<float> getLoopRange() override;
    int getMaxValue() override;

    // --- macro actions
    std::vector<MacroAction> getMacroActions() override;
    void performMacroAction(int id) override;
    void revertToStoredCopy() override;

    // --- edit undo of the current phrase
    bool canUndo() override;
    bool canRedo() override;
    void undo() override;
    void redo() override;

    // --- randomize
    void randomize() override;
    void undoRandomize() override;
    void redoRandomize() override;
    std::vector<RandomizeOption> getRandomizeOptions() override;
    void setRandomizeOption(int option, float value) override;
    int getRandomizeStepCount(bool redo) override;
    void clearRandomizeFlag() override;

    // Any thread: a randomize option changed, so the next randomize starts a
    // new series.
    void forgetRandomizeBaseLater() { m_core.forgetBaseLater(); }

    // The clock that groups edits into undo steps, for histories made
    // from now on.
    void setClock(EditUndoHistory::TimeSource clock) { m_core.setClock(std::move(clock)); }

    // Histories made so far (memory is taken as they are used).
    int editHistoryCount() const { return m_core.editHistoryCount(); }
    bool hasRandomizeHistory() const { return m_core.hasRandomizeHistory(); }

private:
    PolyPhrase& current();
    int phraseIndex() const;
    void rebuild();
    void refreshCursors();
    void baseline(int p);
    void pushEdit(int p);
    // Sort (for start edits) and clean; the edited note's new index.
    int settle(int p, int index, bool sortFirst);
    // Hands the phrase to playback and tells the listeners.
    void publish(int p);
    bool validNote(int index);
    void takeOptionChange();
    void stepRandomize(bool forward);
    static float pitchFromValue(float value);

    PolyPhraseSeq& m_part;
    PhraseModelHistories m_core;
    int m_eventCount = 64;
    std::vector<PatternCell> m_cells;
    std::vector<std::int32_t> m_cursor;
    LaneInfo m_laneInfo;
};

} // namespace Nox::T8
