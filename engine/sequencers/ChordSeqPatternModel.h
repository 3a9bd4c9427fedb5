#pragma once
// The chord sequencer's editing models. ChordSeqPatternModel shows the
// current chord phrase as one lane of chord cells with three values (the
// arpeggio group, the velocity and the strum type), edits the part's owned
// phrase with an edit undo per phrase, offers three macro actions and
// randomizes through the part's rhythm generator. ChordSeqMultiPatternModel
// is the set of twelve phrases: current phrase, clipboard, MIDI export.
//
// Threads: the editor's thread only. Every change reaches playback through
// the part's commitPhrase; selecting a phrase waits in the part's pending
// fields for its next block.
#include "engine/drum/PatternModel.h"
#include "engine/sequencers/PhrasePatternModel.h"

#include <cstdint>
#include <vector>

namespace Nox::T8 {

class ChordProcessor;
struct ChordPhrase;

class ChordSeqPatternModel : public PhrasePatternModel<ChordProcessor, ChordPhrase>
{
public:
    static constexpr int kValues = 3;
    static constexpr int kMacroCount = 3;
    static constexpr int kOptionCount = 3;
    // The code written for each arpeggio group.
    static constexpr int kGroupCodes[5] = {8, 10, 12, 5, 14};

    explicit ChordSeqPatternModel(ChordProcessor& part, EditUndoHistory::TimeSource clock = {});
    ~ChordSeqPatternModel() override;

    // --- pattern model
    // Marks only the cells stale (the cursor list stays).
    void notifyDataChanged() override;
    int getValueLaneType(int index) override;
    // Value 0: the arpeggio group; 1: velocity; 2: strum type.
    int setEventValue(int lane, int index, int valueLane, float value) override;
    bool setEventEnabled(int lane, int index, int attribute, int on) override;
    int setEventLength(int lane, int index, float amount) override;
    // Chords move only with their group (setEventStartAndValue).
    int setEventStart(int lane, int index, float start) override;
    int setEventStartAndValue(int lane, int index, float start, int flag, float value) override;
    int removeEvent(int lane, int index) override;
    // `value` is the arpeggio group, 0-4.
    int addEvent(float start, float value) override;
    void applyEditAction(int action) override;
    void startPreviewNote(int) override {}
    void stopPreviewNote(int) override {}

    // --- macro actions; "Copy bar" and "Paste bar" take the bar number
    std::vector<MacroAction> getMacroActions() override;
    void performMacroAction(int id) override { performMacroAction(id, 0.0f); }
    void performMacroAction(int id, float argument);
    void revertToStoredCopy() override;

    // Arpeggio group of a cell value (int(value x 127 + 0.1): 1-4, else 0).
    static int groupFromValue(float value);
    // Event index of chord `n` (the n-th note-on), -1 none; and its note-off.
    static int noteOnIndex(const ChordPhrase& p, int n);
    static int noteOffIndex(const ChordPhrase& p, int on);

private:
    void rebuild() override;
    void refreshCursors() override;
    void publish(int p) override;
    // The arpeggio groups anew when that option is on, then the values varied.
    void generate(ChordPhrase& phrase) override;
    void varyValues(ChordPhrase& p);
};

class ChordSeqMultiPatternModel : public AbstractMultiPatternModel, public MidiIOMultiPatternModel
{
public:
    explicit ChordSeqMultiPatternModel(ChordProcessor& part) : m_part(part) {}

    int addListener(PatternCallback callback, void* userData) override;
    void removeListener(PatternCallback callback, void* userData) override;
    void notifyPositionChanged() override { m_listeners.notify(0); }
    void notifyDataChanged() override { m_listeners.notify(1); }
    const std::int32_t* getChainedPatterns(int* count) override;
    int getCurrentPattern() override;
    // Chord phrases have no names.
    const char* getPatternName(int) override { return ""; }
    // A chain request is a plain select: chord phrases do not chain.
    void selectPattern(int n, int flags) override;
    void releasePattern() override;
    void copyPattern(int n) override;
    // Also an empty clipboard replaces the phrase.
    void pastePattern(int n) override;
    void clearPattern(int n) override;

    const std::uint8_t* exportMidiFile(int n, int* length) override;

private:
    void replaced(int n);

    ChordProcessor& m_part;
    PatternListenerList m_listeners;
    std::int32_t m_chain[1] = {0};
};

} // namespace Nox::T8
