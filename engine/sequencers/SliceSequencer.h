#pragma once
// The slice sequencer: twelve variations of slice hits, each hit with its
// own level, pitch, pan, filter, decay and direction, played as engine notes
// (kind 0x60) to a slice player in time with the host. Keys 36-47 start the
// variations, keys above transpose the loop or pass on to the player.
//
// Threads follow the rule of SequencerPart: the editing side owns the
// variations, names, tags and the view block; each changed variation is
// handed over whole and adopted by the audio thread at a block start.
#include "engine/core/HandOver.h"
#include "engine/drum/EditHistory.h"
#include "engine/core/SequencerNoteEvent.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PerThreadAnswer.h"
#include "engine/core/SequencerSupport.h"
#include "engine/sequencers/LoopAutomatorPatternModel.h"
#include "engine/sequencers/SequencerPart.h"
#include "engine/sequencers/SmfWriter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Nox::T8 {

#pragma pack(push, 1)
struct SliceEvent
{
    enum Flag : std::uint32_t
    {
        kMuted = 1u << 0,
        kReversed = 1u << 2,
        kAudition = 1u << 3,
    };
    float position;
    std::int32_t slice;
    std::int32_t tag;
    std::uint32_t flags;
    float level;
    float pitch;
    float pan;
    float filter;
    float decay;
    std::uint8_t reserved[12];
};

struct SliceVariation
{
    static constexpr int kCapacity = 208;
    std::int32_t eventCount;
    float length;
    SliceEvent events[kCapacity];
    float loopStart;
};

struct SliceViewData
{
    std::uint8_t reserved[4];
    std::int32_t eventCount;
    std::int32_t slotCount;
    float length;
    float loopStart;
    float position[SliceVariation::kCapacity];
    float width[SliceVariation::kCapacity];
    std::int32_t slice[SliceVariation::kCapacity];
    std::int32_t value[SliceVariation::kCapacity];
    std::int32_t muted[SliceVariation::kCapacity];
};

struct SliceEventParameters
{
    float pitch;
    float decay;
    float filter;
    float one;
    float pan;
    float reverse;
    float zero1;
    std::uint8_t reserved[4];
    float grid;
    float zero2;
    float zero3;
};
#pragma pack(pop)

static_assert(sizeof(SliceEvent) == 48, "stored slice events are 48 bytes");
static_assert(sizeof(SliceVariation) == 9996, "stored variations are 9996 bytes");
static_assert(sizeof(SliceViewData) == 4180, "the view block is 4180 bytes");
static_assert(sizeof(SliceEventParameters) == 44, "event parameter records are 44 bytes");

class SliceSequencer : public SequencerPart, private SliceSequencerUndoOwner
{
public:
    static constexpr int kVariations = 12;
    static constexpr int kKeyBase = 36;
    static constexpr int kTagCount = 208;
    static constexpr int kNameBytes = 128;
    static constexpr int kBlobHeader = 8;
    static constexpr int kMaxBlobBytes = static_cast<int>(sizeof(SliceVariation));

    enum Parameter
    {
        kActive = 0,
        kLatch,
        kSpeed,
        kSync,
        kKeytrack,
        kGrooveDepth,
        kGrooveMode,
        kHQDepth,
        kHQGrid,
        kDummy1,
        kDummy2,
        kViewVari,
        kViewShift,
        kViewZoom,
        kViewKey,
        kViewParam,
        kAutoGrid,
        kKeyFollow,
        kPosFollow,
        kEditTool,
        kRandParamDepth,
        kRandParamReorder,
        kRandParamLev,
        kRandParamPit,
        kRandParamFil,
        kRandParamDec,
        kRandParamPan,
        kRandParamRev,
        kNoteRange,
        kVariation1 = 29,
        kSliceTags = 41,
        kVariationName1 = 42,
        kImportRexFile = 54,
        kResetNonSaveable = 55,
        kParameterCount = 56,
        kPublicCount = 9,
    };

    enum Sync
    {
        kSyncBar = 0,
        kSyncBeat,
        kSyncSixteenth,
        kSyncOff,
    };

    enum NoteRange
    {
        kTriggerLoop = 0,
        kTransposeLoop,
        kPlaySlices,
    };

    SliceSequencer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int flags, float delta) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;

    // --- stored data (editing side)
    static SliceEvent defaultEvent();
    static void initVariation(SliceVariation& v);
    // Loads a blob of 48 x count + 8 (or + 12 with the loop start) bytes;
    // false, and the variation kept, for a malformed one.
    bool loadVariationBlob(int variation, const void* data, int length);
    const SliceVariation& variation(int index) const { return m_variations[index]; }
    const SliceVariation& savedVariation(int index) const { return m_saved[index]; }
    int editedVariation() const;
    // Editing side: the default hit on `slice` sounds straight away at the
    // next block, whatever plays (what the editor's audition and recording
    // ask for). Slices below 0 are ignored.
    void requestAudition(int slice);

    // --- editing (the calling thread, against the owned copies)
    enum EditCommand
    {
        kBeginDrag = 0,
        kDrag = 1,
        kDraw = 3,
        kInsert = 4,
        kDelete = 5,
        kAuditionEvent = 6,
        kAuditionSlice = 7,
        kTool = 9,
        kToggleMute = 10,
        kLoopStart = 11,
        kLoopEnd = 12,
        kEndGesture = 13,
    };
    enum Tool
    {
        kToolRevert = 0,
        kToolResetAll = 1,
        kToolLevel = 3,
        kToolDecay,
        kToolFilter,
        kToolPitch,
        kToolPan,
        kToolReverse,
        kToolDouble,
    };
    static constexpr int kIdMidiNumber = 57;
    static constexpr int kIdMidiToAllNumber = 58;
    static constexpr int kIdSliceFileNumber = 59;
    static constexpr int kIdMidiUnsized = 60;
    static constexpr int kIdMidiToAllUnsized = 61;
    static constexpr std::int32_t kIdSliceFile = 0x696d6169; // 'imai'
    static constexpr int kIdExportMidi = 88;
    static constexpr int kEditCapacity = 30;
    static constexpr int kRandomizeCapacity = 10;
    // The shift step gives up after this many tries.
    static constexpr int kMaxShiftTries = 64;

    // The pattern model's steps over the edited variation's history.
    void undoPatternEdit() override;
    void redoPatternEdit() override;
    // The undo model an editor steps (data id 87); made and dropped with the part.
    SliceSequencerPatternModel& patternModel() { return *m_undoModel; }
    bool canUndoPatternEdit() const;
    bool canRedoPatternEdit() const;
    const EditUndoHistory& editHistory(int variation) const { return *m_editHistories[variation]; }
    // 1 when a randomize undo is available, plus 2 for a redo.
    int randomizeAvailability() const;
    int rotation() const { return m_rotation; }
    bool recording() const { return m_recording.load(std::memory_order_relaxed); }
    bool eraseHeld() const { return m_eraseHeld.load(std::memory_order_relaxed); }
    static constexpr int kEraseKey = 47;
    const SliceVariation& clipboard() const { return m_clipboard; }
    // The editor's zoom that shows the edited variation whole.
    void zoomToVariation();
    // Edit grid in beats (a tiny step when off).
    double editGrid() const;

    // The playing range of `v`: first index (-1 none) and one past the last.
    static int firstIndexOf(const SliceVariation& v);
    static int endIndexOf(const SliceVariation& v);
    // A variation plays only with events and a loop end past its start.
    static bool playable(const SliceVariation& v);

    // --- play state (audio thread; tests read it between blocks)
    int playingVariation() const { return m_playingVariation.load(std::memory_order_relaxed); }
    int transposition() const { return m_transposition; }
    bool holdRequest() const { return m_holdRequest; }

protected:
    void beginBlock() override;
    void rederivePosition() override;
    void resync() override;
    void handleDueEvent(int offset) override;
    void notifyAfterTransport() override;

private:
    struct PlayVariation
    {
        SliceVariation data;
        int firstIndex = -1;
        int endIndex = 0;
    };

    void sliceStop();
    double syncPosition(bool startForm) const;
    double quantized(const SliceVariation& v, int index) const;
    double gridDistance(double t) const;
    void scheduleNextEvent();
    static int sliceNote(int slice);
    // The trigger a hit sends; `shift` semitones on top of its own pitch.
    static SequencerNoteEvent sliceTrigger(const SliceEvent& hit, int velocity, float reverse, int shift);
    float accent() const;
    void handleNote(const unsigned char* event, bool fromSelf);
    void noteOn(int n, int velocity, int shift, bool keepPosition);
    void noteOff(int n);
    void startFrom(double position, bool announce);
    void adoptVariations();
    void publishVariation(int index);
    void followDisplay();
    void buildViewData();
    // A getData answer built in the shared scratch below.
    const void* answerFor(int id, int* length);

    // --- editing helpers (SliceSequencerEditing.cpp)
    int viewParamIndex() const;
    bool editCommand(const void* data, int length);
    bool editMessage(int id, const void* data, int length);
    SliceVariation& edited() { return m_variations[editedVariation()]; }
    // The edited variation changed: hand it over and refresh the view.
    void editedChanged();
    void variationChanged(int v);
    void stepPatternEdit(bool forward);
    void beginEditUndo(int v);
    void pushEditUndo(int v);
    float defaultLevel() const;
    double snap(double t) const;
    int sortEvents(int k) { return sortEvents(edited(), k); }
    static int sortEvents(SliceVariation& v, int k);
    // Recording: the audio side's notes and erasures, taken into the owned
    // copies on the editing side.
    void recordNote(int n, int velocity);
    void eraseDueEvent(int variation, int index);
    void setRecording(bool on);
    void endRecording(bool pushUndo);
    void takeRecorded();
    void endRecordingBySelect();
    // --- file exchange (SliceSequencerFiles.cpp)
    void copyVariationZeroToAll();
    void importMidiTrack(const void* data, int length, int target, bool channelMode, bool tagMode);
    void importMidi(int id, const void* data, int length);
    void importSlicesFromSample(const char* path, int length);
    const std::uint8_t* exportVariationAsMidiFile(int& size);
    void finishBlockStart();
    bool insertEventAt(double x, int slice);
    void deleteEvent(SliceVariation& v, int i);
    void drawEventParameter(int a, float x, int options);
    void resetEventParameter(int tool);
    void doubleVariation();
    void revert();
    void clearEdited();
    void setLoopPoint(bool start, float x);
    void randomize();
    void randomizeStep(int direction);
    void randomizeVariation();
    bool needsAnotherShuffle(const SliceVariation& base, const SliceVariation& e) const;
    void sliceAdded(int s, float t);
    void sliceRemoved(int s);
    void sliceMoved(int s, float t);
    void flagNotice(int slot) { m_notices.queue(slot, 1); }
    float spanOf(const SliceVariation& v) const { return v.length - v.loopStart; }

    enum NoticeSlot
    {
        kNoticeView = 0,
        kNoticeReset,
        kNoticeCurrentEvent,
        kNoticeVariation,
        kNoticeViewShift,
        kNoticeSlots,
    };

    // --- editing side
    SliceVariation m_variations[kVariations];
    SliceVariation m_saved[kVariations];
    std::uint8_t m_tags[kTagCount] = {};
    char m_names[kVariations][kNameBytes] = {};
    std::uint8_t m_outBuffer[kMaxBlobBytes] = {};
    SliceViewData m_view{};
    std::vector<SliceEventParameters> m_eventParameters;
    std::vector<SliceEventParameters> m_importParameters;
    HandOver<SliceVariation> m_handOver[kVariations];
    float m_zoomBefore = 0.01f;
    SliceVariation m_clipboard;
    SliceVariation m_reference;
    std::unique_ptr<EditUndoHistory> m_editHistories[kVariations];
    bool m_historyStarted[kVariations] = {};
    SnapshotHistory m_randomizeHistory;
    EditUndoHistory& currentVariationHistory() override { return *m_editHistories[editedVariation()]; }
    std::unique_ptr<SliceSequencerPatternModel> m_undoModel;
    std::atomic<bool> m_randomizeValid{false};
    int m_rotation = 0;
    int m_gestureId = 0;
    bool m_gestureActive = false;
    int m_draggedEvent = 0;
    float m_dragStartPosition = 0.0f;
    int m_dragStartSlice = 0;
    float m_lastDrawValue = 0.0f;
    struct RecordedChange
    {
        enum Kind : std::int32_t
        {
            kInsert,
            kErase,
        };
        std::int32_t kind;
        std::int32_t variation;
        SliceEvent event;
    };
    SpscRing<RecordedChange, 256> m_recorded;
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_eraseHeld{false};
    mutable std::atomic<float> m_defaultLevel{1.0f};
    int m_currentTag = -1;
    SmfWriter m_midiWriter;

    // --- requests to playback
    PendingRequest m_pendingSelect;
    PendingRequest m_pendingRelease;
    HandOver<SliceEvent> m_audition;
    PendingFlag m_pendingClearHeld;
    PendingFlag m_pendingReset;
    PendingFlag m_pendingHoldStop;
    PendingFlag m_pendingRangeCheck;
    std::atomic<bool> m_active{true};
    std::atomic<int> m_editedVariation{0};
    std::atomic<int> m_playingVariation{0};

    // --- published for data requests on other threads
    std::atomic<float> m_publishedPosition{0.0f};
    std::atomic<int> m_publishedEvent{-1};
    std::atomic<float> m_viewShiftToNotify{0.0f};

    // --- audio side
    PlayVariation m_play[kVariations];
    int m_playCount = 0;
    int m_nextEvent = -1;
    int m_scheduledEvent = -1;
    bool m_nothingScheduled = false;
    int m_sync = kSyncBar;
    int m_noteRange = kTriggerLoop;
    int m_transposition = 0;
    std::int8_t m_noteShift[128] = {};
    std::uint8_t m_lastVelocity = 100;
    int m_lastSelected = -1;
    PendingFlag m_restartRequest; // a speed change while playing
    bool m_holdRequest = false;
    bool m_posFollow = true;
    double m_hqDepth = 0.0;
    double m_hqGrid = 0.25;

    PendingNotices<kNoticeSlots> m_notices;
    PerThreadAnswer m_answers;
    std::int32_t m_intAnswer = 0;
    float m_floatAnswer = 0.0f;
    std::int32_t m_threeInts[3] = {};
    float m_twoFloats[2] = {};
    std::uint8_t m_one = 1;
};

} // namespace Nox::T8
