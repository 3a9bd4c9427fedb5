#pragma once
// "LoopAutomator": twelve looping lanes of up to 32 steps whose values drive
// the patch's "AutoLane1" to "AutoLane12" assignment sources, with the
// lane editor's commands and its undo. MIDI passes through unchanged.
//
// Threads: process, setParameter, handleEvent, transportChanged and due
// events on the audio thread (no locks, no allocation). setData, getData
// and idle on the editor's or the state thread: they edit the owned pattern
// and hand it over whole (HandOver); what touches the queue, lane positions,
// running flags or assignments waits in pending fields taken at the start
// of the next block. Notices are raised as PendingNotices and sent by idle.
// The lanes' targets (the patch's assignments of each lane's source) are
// resolved by idle and handed over the same way; the audio thread never
// writes the patch's assignments' settings.
#include "engine/core/HandOver.h"
#include "engine/core/MidiPart.h"
#include "engine/core/PerThreadAnswer.h"
#include "engine/core/SequencerSupport.h"
#include "engine/drum/EditHistory.h"
#include "engine/sequencers/LoopAutomatorPatternModel.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Nox::T8 {

struct AutomationStep
{
    std::uint32_t flags; // bit 0 set, bit 1 marked (move buffer only)
    float value;         // -100 .. +100
};

struct AutomationLane
{
    static constexpr int kSteps = 32;
    std::int32_t hasSteps;
    std::int32_t reserved;
    std::int32_t resolution;
    std::int32_t laneFlags; // bit 0 ping-pong, bit 1 follow
    std::int32_t ramp;
    std::int32_t loopStart;
    std::int32_t loopEnd;
    AutomationStep steps[kSteps];
};

struct AutomationPattern
{
    static constexpr int kLanes = 12;
    AutomationLane lanes[kLanes];
};

static_assert(sizeof(AutomationLane) == 284 && sizeof(AutomationPattern) == 3408, "stored layout");

class LoopAutomator : public T8MidiPartArp, private LoopAutomatorUndoOwner
{
public:
    static constexpr int kLanes = AutomationPattern::kLanes;
    static constexpr int kSteps = AutomationLane::kSteps;
    static constexpr int kParameterCount = 56;
    static constexpr int kPublicParameters = 14;
    enum Parameter
    {
        kActive = 0,
        kFirstLaneActive = 1,
        kSpeed = 13,
        kFirstLaneMode = 16,
        kFirstLaneKey = 28,
        kPatternItem = 40,
        kFirstLaneName = 41,
        kViewLane = 53,
        kEditTool = 54,
        kResetItem = 55,
    };
    enum Mode
    {
        kConstant = 0,
        kKeyHeld = 1,
        kKeyTrig = 2,
    };
    enum Command
    {
        kErase = 1, kDraw, kClearStep, kGestureEnd, kPingPong, kFollow, kRamp, kViewUp, kViewDown, kViewSet,
        kValueDrag, kPress, kSet, kLoopStart, kLoopEnd, kNothing, kResolution, kRubberBand, kScroll,
        kDragSelection, kBeginDrag, kRevert, kCentre, kRandom, kAverage, kExpand, kCompress, kRisingRamp,
        kFallingRamp, kSelectAll, kInvert, kSelectNone, kSelectLane1, kBeginMove = 45, kMove, kClearSelection,
    };
    static constexpr int kMaxRectangles = 16;
    static constexpr double kNoRestart = 1000000.0;
    static constexpr float kNoPosition = -100.0f;

    struct Rect
    {
        std::int32_t step0, lane0, step1, lane1;
    };

    LoopAutomator(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~LoopAutomator() override;

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int flags, float delta) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void handleDueEvent(int offset) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;

    // Editor side.
    const AutomationPattern& pattern() const { return m_pattern; }
    int selectionCount() const { return m_rectCount; }
    const Rect* selection() const { return m_rects; }
    LoopAutomatorPatternModel& patternModel() { return *m_model; }
    const EditUndoHistory& history() const { return *m_history; }
    // A fresh, empty undo history on another clock (editor thread).
    void setEditClock(EditUndoHistory::TimeSource clock);
    // Audio side, read between blocks by tests.
    bool laneRunning(int lane) const { return m_running[lane].load(std::memory_order_relaxed) != 0; }
    double lanePosition(int lane) const;
    int playingStep(int lane) const { return m_playingStep[lane].load(std::memory_order_relaxed); }
    static double stepBeats(int resolution);

protected:
    // A lane's value reaches its assignments here, `offset` samples into the block.
    virtual void applyLaneValue(int lane, float value, int offset);

private:
    struct Ramp
    {
        float value = 0.0f;
        float increment = 0.0f;
        std::int32_t subLength = 0;
        std::int32_t remaining = 0;
    };
    struct LaneClock
    {
        PlayPosition position;
        bool none = true;
        int direction = 0; // 0 forward, 1 backward
        int step = 0;
        Ramp ramp;
        double loopStart = 0.0, loopEnd = 0.0, loopLength = 0.0;
    };

    // LoopAutomatorUndoOwner.
    EditUndoHistory& patternHistory() override { return *m_history; }
    void restorePattern(const void* state) override;

    // Audio thread.
    void beginBlock();
    void applyParameterWrites();
    void takeRates();
    double signedRate(const LaneClock& c) const;
    double position(int lane) const;
    void setPosition(int lane, double p);
    void computeLoop(int lane);
    void resync(int lane, bool force);
    void resyncOne(int lane, bool force);
    void schedule(int lane);
    void advance(int lane, int offset);
    // The ramp from a set step at `from` to the next set step the lane reaches.
    void startRamp(int lane, int from, int direction, float value);
    void stopLane(int lane);
    void stopAll();
    void releaseAssignments(int lane);
    void takeLaneTargets();
    // Idle: the lanes' targets again when the patch's assignments or parts changed.
    void refreshLaneTargets();
    void cancelLane(int tag);
    void postValue(int due, int lane, int type, float value);
    void postTick(int due, int tag, int status);
    double startPosition() const;
    bool laneActive(int lane) const { return loadValue(kFirstLaneActive + lane) >= 0.5f; }
    bool active() const { return loadValue(kActive) >= 0.5f; }
    int mode(int lane) const;
    int choice(int index, int entries) const;
    const float* parentFloats(int id, int bytes) const;

    // Editor side.
    void editCommand(const std::int32_t* c);
    void patternChanged();
    void ensureBaseline();
    void contentRefresh(const AutomationPattern& before);
    void laneEdited(int lane, bool hadSteps);
    void publishPattern();
    void publishLaneView();
    void publishPlayPositions();
    bool selected(int lane, int step) const;
    void selectRect(Rect r);
    void invertSelection();
    void valueTool(int command);
    void setFirstVisible(int lane);
    void requestResync(int lane, bool force);
    void requestStop(int lane);
    static void recountLane(AutomationLane& lane);
    static void defaultLane(AutomationLane& lane);

    // --- editor side
    AutomationPattern m_pattern{};
    AutomationPattern m_stored{};
    AutomationPattern m_dragSource{};
    AutomationPattern m_moveBuffer{};
    AutomationPattern m_answer{};
    char m_names[kLanes][64] = {};
    std::unique_ptr<EditUndoHistory> m_history;
    std::unique_ptr<LoopAutomatorPatternModel> m_model;
    bool m_baselinePushed = false;
    int m_actionId = 0;
    int m_lastToggled = -1;
    Rect m_rects[kMaxRectangles] = {};
    int m_rectCount = 0;
    Rect m_dragRects[kMaxRectangles] = {};
    int m_dragRectCount = 0;
    bool m_selectionDrag = false;
    float m_dragStartValue = 0.0f;
    int m_moveLane = 0, m_moveStep = 0;
    std::uint8_t m_view[3440] = {};
    std::int32_t m_playPositions[12] = {};
    std::uint8_t m_runningAnswer[kLanes] = {};
    std::int32_t m_cadi[5] = {};
    std::int32_t m_cadsAnswer = 0;
    std::int32_t m_rectCountAnswer = 0;
    std::uint8_t m_one = 1;
    PerThreadAnswer m_answers;
    std::uint8_t m_kept[64] = {};
    std::atomic<bool> m_resetPending{false};
    std::atomic<bool> m_viewPending{false};
    std::atomic<std::int64_t> m_scrollLock{0};
    // The sample rate as the editor side reads it for the scroll lock-out.
    std::atomic<double> m_editorRate{44100.0};

    // --- hand-over and pending requests
    HandOver<AutomationPattern> m_toAudio;
    std::atomic<std::uint32_t> m_pendingForce{0};
    std::atomic<std::uint32_t> m_pendingSoft{0};
    std::atomic<std::uint32_t> m_pendingStop{0};
    std::atomic<std::uint32_t> m_pendingLaneOn{0};
    std::atomic<std::uint32_t> m_pendingLaneOff{0};
    PendingFlag m_pendingStopAll;
    PendingFlag m_pendingStart;
    // Parameter writes whose playback effects the next block applies.
    PendingFlag m_activeWritten;
    PendingFlag m_activeOffWritten;
    PendingFlag m_speedWritten;
    std::atomic<std::uint32_t> m_laneActiveWritten{0};
    std::atomic<std::uint32_t> m_laneModeWritten{0};
    std::atomic<float> m_startAt{0.0f};
    PendingRequest m_pendingViewLane;
    enum NoticeSlot
    {
        kNoticeView,
        kNoticePlay,
        kNoticeContent,
        kNoticeSlots,
    };
    PendingNotices<kNoticeSlots> m_notices;

    // --- lane targets: resolved by idle, taken at a block start
    struct LaneDrive;
    std::unique_ptr<LaneDrive> m_drive;

    // --- audio side
    AutomationPattern m_play{};
    LaneClock m_clock[kLanes];
    std::atomic<std::uint8_t> m_running[kLanes] = {};
    std::atomic<std::int32_t> m_playingStep[kLanes] = {};
    std::atomic<std::int32_t> m_activity{0};
    TempoIntake m_tempo;
    double m_speed = 1.0;
    bool m_wasActive = true;
    bool m_following = false;
    double m_restartAt = kNoRestart;
    bool m_prepared = false;
};

} // namespace Nox::T8
