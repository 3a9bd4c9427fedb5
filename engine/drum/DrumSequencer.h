#pragma once
// The drum machine's step sequencer: ten lanes, 16 patterns of up to 16
// steps, played in time with the host (or on its own clock) as notes
// 48 + lane to the parts it feeds.
//
// Threads: process, transportChanged, handleEvent and due events run on the
// audio thread. setParameter, setData, getData, the pattern store and the
// pattern models may come from the editor, state or automation threads:
// whatever they ask of playback (start, stop, switch, reschedule after an
// edit, triplets, speed, preview) waits behind an atomic pending field that
// the audio thread takes at the start of its next block, so no other thread
// ever touches the event queue, the lane positions or the targets.
//
// Patterns live twice: the editors' store (pattern(), written and read only
// off the audio thread) and the audio thread's copy that playback reads. An
// edit of the store is handed over whole with commitPattern and taken by the
// next block, so a block never hears half an edit. Nothing on the audio
// thread allocates or locks.
#include "engine/core/HandOver.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"
#include "engine/core/SequencerNoteEvent.h"
#include "engine/core/SequencerSupport.h"
#include "engine/core/TriggerHistory.h"
#include "engine/drum/DrumPattern.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Nox::T8 {

class SimpleDrumSeqPatternModel;
class SimpleDrumSeqMultiPatternModel;

class SimpleDrumSequencer : public T8MidiPartArp
{
public:
    enum Parameter
    {
        kActive = 0,
        kPlay = 1,
        kStop = 2,
        kLatch = 3,
        kGrooveDepth = 4,
        kSpeed = 5,
        kSync = 6,
        kTriplets = 7,
        kDynamics = 8,
        kSolo1 = 9,
        kMute1 = 19,
        kDummy1 = 29,
        kDummy2 = 30,
        kPattChaining = 31,
        kNoteOffResponse = 32,
        kPatt1 = 33,
        kResetNonSaveable = 49,
        kParameterCount = 50,
        kPublicParameterCount = 29,
    };

    enum SyncMode
    {
        kSyncBeat = 0,
        kSyncSixteenth = 1,
        kSyncOff = 2,
    };

    // Data ids besides the pattern items 33 to 48.
    enum DataId
    {
        kDataReset = 49,
        kDataStartCurrent = 51,
        kDataReleaseStart = 52,
        kDataPlay = 53,
        kDataStop = 54,
        kDataPreviewLane = 55,
        kDataLaneStates = 56,
        kDataLaneTriggered = 57, // + lane, as a notification
        kDataPatternModel = 67,
        kDataMultiPatternModel = 68,
        kDataTransport = 69,
    };

    static constexpr int kNotificationSlots = 17;
    static constexpr int kFirstLaneKey = 48;

    SimpleDrumSequencer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~SimpleDrumSequencer() override;

    // --- DSP interface
    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    // Bit value 2: the host transport stopped; 4: it started. `positionJump`
    // is the host's jump in beats.
    void transportChanged(int flags, float positionJump) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // --- MIDI interface
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    // Sends the queued notifications through the observer chain.
    void idle() override;

    // --- pattern store (any thread but the audio thread, one at a time)
    DrumPattern& pattern(int index) { return m_patterns[index]; }
    const DrumPattern& pattern(int index) const { return m_patterns[index]; }
    // Hands pattern `index` of the store over to playback at the next block
    // (at once while no block runs, in prepare). The calls below that change
    // the store commit what they change.
    void commitPattern(int index);
    // The audio thread's copy (tests read it between blocks).
    const DrumPattern& playPattern(int index) const { return m_playPatterns[index]; }
    void clearLane(int lane, int pattern);
    void clearPattern(int pattern);
    void copyPattern(int pattern);
    void pastePattern(int pattern);
    const DrumPattern& clipboard() const { return m_clipboard; }
    void loadFactoryPatterns();
    // Recomputes the active flags of lanes first .. end - 1 of the current
    // pattern and commits it; a lane that comes alive while playing joins in
    // at the next block.
    void refreshLaneActive(int first, int end);
    // Re-aligns the lanes to the current pattern at the next block (after an edit).
    void requestReschedule();
    // Switches patterns at the next block: 0 to 15, or 16 + n to ask for
    // pattern n through the chain. Other values are refused.
    bool requestPatternSwitch(int request);
    int serializePattern(int pattern, std::uint8_t* out) const;
    void notifyPatternChanged();

    // --- state, for the pattern models and tests
    int currentPattern() const { return m_currentPattern.load(std::memory_order_relaxed); }
    bool isPlaying() const { return m_playing.load(std::memory_order_relaxed); }
    bool tripletsOn() const { return m_tripletsRequested.load(std::memory_order_relaxed); }
    // The step grid the audio side plays (triplets take effect at a block).
    double stepLength() const { return stepsPerLane() == kDrumTripletStepCount ? 1.0 / 3.0 : kDrumStepLength; }
    int stepsPerLane() const { return m_publishedSteps.load(std::memory_order_relaxed); }
    int lastPlayedStep(int lane) const { return m_lastPlayedStep[lane].load(std::memory_order_relaxed); }
    int laneState(int lane) const { return m_laneState[lane].load(std::memory_order_relaxed); }
    double lanePosition(int lane) const;
    double beatPosition() const;
    int chainingMode() const { return m_chainingMode.load(std::memory_order_relaxed); }
    const PatternChain& chain() const { return m_chain; }
    const HeldNotes& heldNotes() const { return m_heldNotes; }
    const TriggerHistory& triggerHistory() const { return m_triggerHistory; }
    double speedFactor() const { return m_speedFactor; }
    int notification(int slot) const { return m_notifications.peek(slot); }
    // Set when pattern data or the play position changed; a pattern model
    // takes them to know when to rebuild.
    bool takePatternDataChanged() { return m_modelDataChanged.exchange(false); }
    bool takePlayPositionChanged() { return m_modelPositionChanged.exchange(false); }
    SimpleDrumSeqPatternModel* patternModel() const { return m_patternModel.get(); }
    SimpleDrumSeqMultiPatternModel* multiPatternModel() const { return m_multiPatternModel.get(); }

protected:
    void handleDueEvent(int offset) override;

private:
    bool handleMidiEvent(const unsigned char* event);
    void handlePatternKeyOn(int status, int key, int velocity);
    void handlePatternKeyOff(int key);
    void scheduleLaneStep(int lane);
    void rescheduleLanes(double offsetBeats, bool fromDueEvent = false);
    void resetPlayback();
    // Stores the positions getData answers, for the editor's thread.
    void publishPositions();
    double getBeatPosition(bool fractionOnly, bool keepPosition) const;
    void applyPendingState(bool stopRequest);
    void applyPatternSwitch(int request);
    void updateSoloMute();
    void takeTempoValues();
    void applySpeed(float value);
    void applyTriplets(bool on);
    void recomputePlayButton();
    void setTransportPlaying(bool playing);
    void queueNotification(int slot, int id);
    void markPlayPositionChanged();
    bool patternKeyHeld() const;
    void sendToTargets(const PartEvent& event);
    void sendDirectStep(int key, int velocity, int flag);
    void sendNoteOff(int key);

    // Lane and beat positions run as a base plus the samples played since
    // the last alignment, so block size never changes where a step lands.
    void setAllPositions(double position);
    void rebasePositions();
    // Takes the committed patterns; false when one was being written and
    // waits for the next block.
    bool adoptPatterns();

    HeldNotes m_heldNotes;
    TriggerHistory m_triggerHistory{0.05f};
    PatternChain m_chain;
    DrumPattern m_patterns[kDrumPatternCount];
    DrumPattern m_clipboard;
    // Whole patterns go to the audio thread through the engine's hand-over;
    // a pattern being written waits for the next block.
    HandOver<DrumPattern> m_handOver[kDrumPatternCount];
    // Commits so far, and how many of them the playing side has taken.
    std::atomic<std::uint32_t> m_patternsCommitted{0};
    std::uint32_t m_patternsAdopted = ~0u;
    DrumPattern m_playPatterns[kDrumPatternCount];
    std::uint8_t m_blobBuffer[kDrumPatternBlobMaxSize] = {};
    TransportRecord m_transport{0, -1};

    std::atomic<bool> m_active{true};
    std::atomic<bool> m_latch{false};
    std::atomic<float> m_grooveDepth{0.0f};
    std::atomic<float> m_dynamics{0.5f};
    std::atomic<std::int32_t> m_laneState[kDrumLaneCount];
    std::atomic<std::int32_t> m_chainingMode{1};
    std::atomic<bool> m_noteOffResponse{false};
    std::atomic<std::int32_t> m_syncMode{kSyncBeat};
    std::atomic<bool> m_tripletsRequested{false};
    std::atomic<float> m_speedRequested{1.0f};
    std::atomic<float> m_windowRequested{0.05f};

    // Audio side.
    double m_speedFactor = 1.0;
    double m_stepLength = kDrumStepLength;
    std::int32_t m_stepsPerLane = kDrumStepCount;
    std::atomic<std::int32_t> m_publishedSteps{kDrumStepCount};
    bool m_hostRunning = false;
    std::atomic<bool> m_playing{false};
    bool m_releaseStops = false;
    std::atomic<std::int32_t> m_currentPattern{0};
    PlayPosition m_lanePositions[kDrumLaneCount];
    PlayPosition m_beatPosition;
    std::int32_t m_nextStep[kDrumLaneCount];
    std::atomic<std::int32_t> m_lastPlayedStep[kDrumLaneCount];
    PartEvent m_stepEvent{};
    SequencerNoteEvent m_noteEvent;
    bool m_chainArmed = false;
    bool m_relaunchPending = false;
    std::uint8_t m_selectVelocity = 100;
    std::atomic<std::int32_t> m_lastStartPattern{-1};
    std::int32_t m_patternBaseKey = 60;
    std::int32_t m_padBaseKey = 36;
    bool m_pendingReset = false;
    TempoIntake m_tempo;

    // Handed over from other threads.
    PendingRequest m_pendingStartPattern;
    PendingRequest m_pendingRelease;
    PendingRequest m_pendingPatternSwitch;
    PendingRequest m_pendingPreviewLane;
    PendingFlag m_speedChanged;
    PendingFlag m_tripletsChanged;
    PendingFlag m_pendingStop;
    PendingFlag m_pendingStopRequest;
    PendingFlag m_pendingLatchRelease;
    PendingFlag m_pendingClearHeld;
    PendingFlag m_pendingReschedule;
    PendingFlag m_pendingReleaseStops;
    std::atomic<bool> m_playRequested{false};

    std::atomic<bool> m_modelDataChanged{true};
    std::atomic<bool> m_modelPositionChanged{true};
    PendingNotices<kNotificationSlots> m_notifications;

    std::unique_ptr<SimpleDrumSeqPatternModel> m_patternModel;
    std::unique_ptr<SimpleDrumSeqMultiPatternModel> m_multiPatternModel;

    // Answers of getData that must outlive the call.
    std::uint8_t m_resetAnswer = 1;
    std::int32_t m_beatAnswer = -1;
    float m_positionAnswer = 0.0f;
    std::int32_t m_laneStateAnswer[kDrumLaneCount] = {};
    std::int32_t m_transportAnswer[TransportRecord::kWords] = {};
    // The audio thread's positions, stored relaxed after each block or event.
    double m_shownBeat = 0.0;
    double m_shownLanePosition = 0.0;
};

// Fills in the module registry's creator of "SimpleDrumSequencer".
void registerDrumSequencer();

} // namespace Nox::T8
