#pragma once
// The drum sequencer's two pattern models: the current pattern as ten lanes
// of steps with a play marker per lane, and the set of 16 patterns with
// their names and the chain. The sequencer creates them, answers them as
// data items 67 and 68 and deletes them with itself.
//
// Threads: the editor's thread. Edits write the sequencer's pattern store and
// commit the pattern; selections and re-alignments wait behind the
// sequencer's pending fields for its next block. No call here touches the
// audio thread's queue or positions. The models never call their listeners
// for data or play-position changes: those reach editors as the sequencer's
// notifications ('pdch', 'cech').
#include "engine/drum/DrumPattern.h"
#include "engine/drum/PatternModel.h"

#include <cstdint>

namespace Nox::T8 {

class SimpleDrumSequencer;

class SimpleDrumSeqPatternModel : public AbstractPatternDataModel
{
public:
    explicit SimpleDrumSeqPatternModel(SimpleDrumSequencer* owner);

    int addListener(PatternCallback callback, void* userData) override;
    void removeListener(PatternCallback callback, void* userData) override;
    void notifyDataChanged() override { m_dataChanged = true; }
    void notifyPositionChanged() override { m_positionChanged = true; }
    int getLaneCount() override;
    LaneInfo getLaneInfo(int lane) override;
    int getEventCount(int lane) override;
    int getValueLaneType(int) override { return -1; }
    PatternCell getEvent(int lane, int index) override;
    PatternCell getPlayMarker(int lane) override;
    CursorInfo getCursorInfo() override { return {}; }
    int getCurrentPattern() override;
    // Value lane 0 sets the step's level: int(value x 3 - 1), kept to 0..2.
    int setEventValue(int lane, int index, int valueLane, float value) override;
    // Attribute 1 switches the step on (on != 0) or inverts it (on == 0).
    bool setEventEnabled(int lane, int index, int attribute, int on) override;
    int setEventLength(int, int, float) override { return -1; }
    int setEventStart(int, int, float) override { return -1; }
    int setEventStartAndValue(int, int, float, int, float) override { return -1; }
    int removeEvent(int, int) override { return -1; }
    int addEvent(float, float) override { return -1; }
    void applyEditAction(int) override {}
    void setLoopStart(float) override {}
    void setLoopEnd(float) override {}
    void startPreviewNote(int) override {}
    void stopPreviewNote(int) override {}
    float getPlayPositionNormalized() override { return -1.0f; }
    std::vector<float> getLoopRange() override { return m_loopRange; }
    int getMaxValue() override { return 127; }

    int listenerCount() const { return m_listeners.count(); }

private:
    void takeOwnerFlags();
    void rebuild();
    void refreshMarkers();
    bool validStep(int lane, int index) const;

    SimpleDrumSequencer* m_owner;
    PatternListenerList m_listeners;
    bool m_positionChanged = true;
    bool m_dataChanged = true;
    std::int32_t m_eventCount = kDrumStepCount;
    PatternCell m_events[kDrumLaneCount * kDrumStepCount];
    PatternCell m_markers[kDrumLaneCount];
    LaneInfo m_laneInfos[kDrumLaneCount];
    std::vector<float> m_loopRange;
};

class SimpleDrumSeqMultiPatternModel : public AbstractMultiPatternModel
{
public:
    explicit SimpleDrumSeqMultiPatternModel(SimpleDrumSequencer* owner) : m_owner(owner) {}

    int addListener(PatternCallback callback, void* userData) override { return m_listeners.add(callback, userData); }
    void removeListener(PatternCallback callback, void* userData) override { m_listeners.remove(callback, userData); }
    void notifyPositionChanged() override { m_listeners.notify(0); }
    void notifyDataChanged() override { m_listeners.notify(1); }
    const std::int32_t* getChainedPatterns(int* count) override;
    int getCurrentPattern() override;
    const char* getPatternName(int n) override;
    void selectPattern(int n, int flags) override;
    void releasePattern() override {}
    void copyPattern(int n) override;
    void pastePattern(int n) override;
    void clearPattern(int n) override;

    int listenerCount() const { return m_listeners.count(); }

private:
    SimpleDrumSequencer* m_owner;
    PatternListenerList m_listeners;
    std::int32_t m_chainList[kDrumPatternCount] = {};
    char m_name[16] = {};
};

} // namespace Nox::T8
