#pragma once
// The two models through which an editor reads and edits any sequencer's
// patterns: the lanes and events of the pattern shown (with the play
// cursor), and the set of patterns (current one, names, chain, copy, paste,
// clear). A sequencer owns one of each, hands them out as data items and
// deletes them with itself.
//
// Threads: editors call every operation on the user-interface thread; the
// models rebuild what they report lazily on that thread. Nothing here is
// called on the audio thread.
#include <cstdint>
#include <vector>

namespace Nox::T8 {

// One event of a lane, or a lane's play marker.
struct PatternCell
{
    float start = -1.0f;  // beats into the pattern; -1 for a marker with no position
    float length = 0.0f;  // beats
    std::int32_t enabled = 0;
    std::vector<float> values; // the event's value lanes
};

struct LaneInfo
{
    float scale = 1.0f;
    float gridStep = 0.25f; // beats
    std::int32_t modelFields[3] = {0, 0, 0}; // meaning left to each model
    std::int32_t active = 0;
};

struct CursorInfo
{
    std::int32_t count = 0;
    std::vector<std::int32_t> list;
};

// code 0: the play position changed; 1: the data changed.
using PatternCallback = void (*)(void* userData, int code);

struct PatternListener
{
    PatternCallback callback = nullptr;
    void* userData = nullptr;
};

// Listeners in order of registration. A callback must not add or remove
// listeners of the same model while it is being called.
class PatternListenerList
{
public:
    // Answers the number of listeners afterwards.
    int add(PatternCallback callback, void* userData);
    // Removes the first listener with both the callback and the user data.
    void remove(PatternCallback callback, void* userData);
    void notify(int code) const;
    int count() const { return static_cast<int>(m_listeners.size()); }

private:
    std::vector<PatternListener> m_listeners;
};

class AbstractPatternDataModel
{
public:
    virtual int addListener(PatternCallback callback, void* userData) = 0;
    virtual void removeListener(PatternCallback callback, void* userData) = 0;
    virtual void notifyDataChanged() = 0;
    virtual void notifyPositionChanged() = 0;
    virtual int getLaneCount() = 0;
    virtual LaneInfo getLaneInfo(int lane) = 0;
    virtual int getEventCount(int lane) = 0;
    // The kind of value lane `index`; -1 for none.
    virtual int getValueLaneType(int index) = 0;
    virtual PatternCell getEvent(int lane, int index) = 0;
    virtual PatternCell getPlayMarker(int lane) = 0;
    virtual CursorInfo getCursorInfo() = 0;
    virtual int getCurrentPattern() = 0;
    // `value` is 0 to 1; answers the event's index after the change.
    virtual int setEventValue(int lane, int index, int valueLane, float value) = 0;
    // Attribute 1: the on flag; 2: the mute flag. Answers true.
    virtual bool setEventEnabled(int lane, int index, int attribute, int on) = 0;
    virtual int setEventLength(int lane, int index, float amount) = 0;
    virtual int setEventStart(int lane, int index, float start) = 0;
    virtual int setEventStartAndValue(int lane, int index, float start, int flag, float value) = 0;
    virtual int removeEvent(int lane, int index) = 0;
    // Answers the new event's index, -1 when nothing was added: a full lane
    // (a phrase model holds at most 1,024 events), or a model that adds no
    // events at all (the drum patterns, whose sixteen steps per lane always
    // exist and are only switched on and off).
    virtual int addEvent(float start, float value) = 0;
    virtual void applyEditAction(int action) = 0;
    virtual void setLoopStart(float position) = 0;
    virtual void setLoopEnd(float position) = 0;
    virtual void startPreviewNote(int pitch) = 0;
    virtual void stopPreviewNote(int pitch) = 0;
    // 0 to 1 within the loop; -1 when stopped.
    virtual float getPlayPositionNormalized() = 0;
    // {loop start, loop end}, or empty.
    virtual std::vector<float> getLoopRange() = 0;
    virtual int getMaxValue() { return 127; }

    virtual ~AbstractPatternDataModel() = default;
};

class AbstractMultiPatternModel
{
public:
    virtual int addListener(PatternCallback callback, void* userData) = 0;
    virtual void removeListener(PatternCallback callback, void* userData) = 0;
    virtual void notifyPositionChanged() = 0;
    virtual void notifyDataChanged() = 0;
    // The patterns that play in turn; with none chained, the current one.
    virtual const std::int32_t* getChainedPatterns(int* count) = 0;
    virtual int getCurrentPattern() = 0;
    // Valid until the next call; empty for an index without a name.
    virtual const char* getPatternName(int n) = 0;
    // Flags bit 0 asks for a chain request instead.
    virtual void selectPattern(int n, int flags) = 0;
    virtual void releasePattern() = 0;
    virtual void copyPattern(int n) = 0;
    virtual void pastePattern(int n) = 0;
    virtual void clearPattern(int n) = 0;

    virtual ~AbstractMultiPatternModel() = default;
};

// Named whole-pattern edits an editor offers in a menu.
struct MacroAction
{
    const char* name;
    std::int32_t id;
};

class MacroActionSequencerDataModel
{
public:
    virtual std::vector<MacroAction> getMacroActions() = 0;
    virtual void performMacroAction(int id) = 0;
    // Replaces the pattern with its copy as last loaded.
    virtual void revertToStoredCopy() = 0;

    virtual ~MacroActionSequencerDataModel() = default;
};

// Edit undo of the pattern shown.
class NewUndoableSequencerDataModel
{
public:
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;

    virtual ~NewUndoableSequencerDataModel() = default;
};

// Standard MIDI File exchange of a pattern set. A set that cannot import
// keeps the defaults, which change nothing.
class MidiIOMultiPatternModel
{
public:
    // File bytes into pattern `n` (every pattern for a negative n); false
    // when nothing was imported.
    virtual bool importMidiData(int n, const void* bytes, int length) { (void)n, (void)bytes, (void)length; return false; }
    // Per-note values that travel beside a file, `length` bytes of records.
    virtual void setNoteList(const void* bytes, int length) { (void)bytes, (void)length; }
    virtual bool importMidiFile(int n, const char* path) { (void)n, (void)path; return false; }
    // The file of pattern `n`; null (length 0) when nothing was written.
    virtual const std::uint8_t* exportMidiFile(int n, int* length) = 0;
    // The per-note records of pattern `n`; null (length 0) when none.
    virtual const void* getNoteList(int n, int* length)
    {
        (void)n;
        if (length)
            *length = 0;
        return nullptr;
    }

    virtual ~MidiIOMultiPatternModel() = default;
};

// Loading one pattern of a set from a stored blob, with a name, a
// transposition in semitones and a velocity scale.
class BinaryInputMultiPatternModel
{
public:
    virtual void setPhraseData(int n, const void* blob, int length, const char* name, int transposition,
                               float velocityScale) = 0;

    virtual ~BinaryInputMultiPatternModel() = default;
};

} // namespace Nox::T8
