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
#include "engine/sequencers/PhrasePatternModel.h"

#include <memory>
#include <vector>

namespace Nox::T8 {

class PolyPhraseSeq;
struct PolyPhrase;

class PolyPhraseSeqPatternModel : public PhrasePatternModel<PolyPhraseSeq, PolyPhrase>
{
public:
    static constexpr int kHistoryStates = 30;
    static constexpr int kValues = 6;
    static constexpr int kMacroCount = 8;
    static constexpr int kOptionCount = 5;

    explicit PolyPhraseSeqPatternModel(PolyPhraseSeq& part, EditUndoHistory::TimeSource clock = {});
    ~PolyPhraseSeqPatternModel() override;

    // --- pattern model
    void notifyDataChanged() override;
    int getValueLaneType(int index) override;
    int setEventValue(int lane, int index, int valueLane, float value) override;
    bool setEventEnabled(int lane, int index, int attribute, int on) override;
    int setEventLength(int lane, int index, float amount) override;
    int setEventStart(int lane, int index, float start) override;
    int setEventStartAndValue(int lane, int index, float start, int flag, float value) override;
    int removeEvent(int lane, int index) override;
    int addEvent(float start, float value) override;
    void applyEditAction(int action) override;
    void startPreviewNote(int pitch) override;
    void stopPreviewNote(int pitch) override;
    int getMaxValue() override;

    // --- macro actions
    std::vector<MacroAction> getMacroActions() override;
    void performMacroAction(int id) override;
    void revertToStoredCopy() override;

    // --- randomize
    void clearRandomizeFlag() override;

    // Histories made so far (memory is taken as they are used).
    int editHistoryCount() const { return m_core.editHistoryCount(); }
    bool hasRandomizeHistory() const { return m_core.hasRandomizeHistory(); }

private:
    void rebuild() override;
    void refreshCursors() override;
    // Sort (for start edits) and clean; the edited note's new index.
    int settle(int p, int index, bool sortFirst);
    void publish(int p) override;
    // The part's phrase generator rewrites it.
    void generate(PolyPhrase& phrase) override;
    bool validNote(int index);
    static float pitchFromValue(float value);
};

} // namespace Nox::T8
