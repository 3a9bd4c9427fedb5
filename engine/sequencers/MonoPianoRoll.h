#pragma once
// The monophonic piano roll: twelve phrases of up to 64 notes with glide
// and three expression lanes, one of them looping in time with the host,
// started, switched and transposed from MIDI keys, recorded from the
// keyboard, stored as data items and exchanged as Standard MIDI Files.
//
// Threads follow the base (SequencerPart.h): the editing side owns the
// phrases (m_phrases) and hands each changed phrase over whole; the audio
// thread plays its adopted copies (m_play), and what it records travels
// back through a ring to the owned copies at the next idle. The edit
// histories belong to the editing side and allocate there only.
#include "engine/core/HandOver.h"
#include "engine/drum/EditHistory.h"
#include "engine/sequencers/LoopAutomatorPatternModel.h"
#include "engine/sequencers/LoopPhrase.h"
#include "engine/sequencers/PhraseTemplates.h"
#include "engine/sequencers/SequencerPart.h"
#include "engine/sequencers/SmfWriter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

struct SmfEvent;

namespace Nox::T8 {

// One stored note, 36 bytes little-endian as in the data blob.
struct PianoRollNote
{
    enum Flag : std::uint32_t
    {
        kMuted = 1u << 0,
        kGlide = 1u << 1,
        kRecording = 1u << 2,
    };
    float start;
    float length;
    std::int32_t pitch; // MIDI key - 48
    float velocity;
    std::uint32_t reserved;
    float pan;    // -1..1
    float filter; // 0..1
    float decay;  // 0..1
    std::uint32_t flags;
};
static_assert(sizeof(PianoRollNote) == 36, "the stored note layout");

struct PianoRollPhrase : LoopPhrase<PianoRollNote, 64>
{
};
static_assert(sizeof(PianoRollPhrase) == 2316, "the stored phrase layout");

// Phrase kernels, used on the owned copies and by recording on the played ones.
// Removes note `index`; count never goes below 0.
void deletePianoRollNote(PianoRollPhrase& p, int index);
// Exchange sort by ascending start; the new index of `tracked`.
int sortPianoRollNotes(PianoRollPhrase& p, int tracked);
// Keeps the phrase monophonic around note `index` (shortens or deletes the
// notes it meets); the new index of that note. `alsoTracked` follows
// deletions as well when given.
int removePianoRollOverlaps(PianoRollPhrase& p, int index, float grid, int* alsoTracked = nullptr);
// Appends `note`, sorts it in and removes overlaps around it; -1 when the
// phrase is full.
int insertPianoRollNote(PianoRollPhrase& p, const PianoRollNote& note, float grid);
// Moves each note by the smallest step (within -6..+6) onto the root, third
// or fifth above the lowest pitch; the third is minor when `minor` is set.
// Pitches are not clamped: playback keeps keys inside the MIDI range.
void pianoRollTriadShift(PianoRollPhrase& p, bool minor);
// Moves c's pitches onto e's lowest pitch and most frequent pitch class,
// major or minor as e suggests; results are kept in 0..79 by octaves.
void fitPitchesToPhrase(const PianoRollPhrase& e, PianoRollPhrase& c);

// What an editor reads of the edited phrase (data id 79), 98,332 bytes.
struct PianoRollViewData
{
    static constexpr int kSlots = 4096;
    std::int32_t unused;
    std::int32_t count;
    float end;
    float start;
    float barOffset; // 0 shows bars 1+2, 8 bars 3+4
    std::int32_t editPhrase;
    std::int32_t selectedNote;
    float starts[kSlots];
    float lengths[kSlots];
    std::int32_t pitches[kSlots];
    std::int32_t playedPitches[kSlots];
    std::int32_t laneValues[kSlots]; // the shown lane, per ViewPage
    std::uint32_t flags[kSlots];
};
static_assert(sizeof(PianoRollViewData) == 98332, "the view block layout");

class MonoPianoRoll : public SequencerPart, public PhraseSequencerRecords
{
public:
    // Records 0-10 and the sizes are the common ones (PhraseSequencerRecords).
    enum Parameter
    {
        kGrid = 11,
        kKeyFollow = 12,
        kPosFollow = 13,
        kViewPhrase = 14,
        kViewKey = 15,
        kViewBar = 16,
        kViewPage = 17,
        kNoteRange = 18,
        kEditTool = 19,
        kRandDepth = 20,
        kRandParamReorder = 21,
        kRandParamGlide = 26,
        kPhrase1 = 27,
        kPhraseName1 = 39,
        kFillMode1 = 51,
        kResetNonsaveable = 63,
        kParameterCount = 64,
        kPublicCount = 9,
    };
    static constexpr int kHistoryHandleBytes = 72;

    // One exportLaneList record, 44 bytes.
    struct LaneRecord
    {
        float zero0;
        float decay;
        float filter;
        float one;
        float pan;
        float zero5;
        float zero6;
        float unwritten;
        float grid;
        float glide;
        float zero10;
    };
    static_assert(sizeof(LaneRecord) == 44, "the lane record layout");

    MonoPianoRoll(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~MonoPianoRoll() override;

    // --- DSP and MIDI interfaces
    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // Flag 2 (the host stopped) ends the play command as well.
    void transportChanged(int flags, float delta) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;

    // --- phrase store (editing side, one caller at a time)
    const PianoRollPhrase& phrase(int n) const { return m_phrases[n]; }
    const PianoRollPhrase& savedPhrase(int n) const { return m_saved[n]; }
    const char* name(int n) const { return m_names[n]; }
    int editPhrase() const { return m_editPhrase.load(std::memory_order_relaxed); }
    int playPhrase() const { return m_playPhrase.load(std::memory_order_relaxed); }
    float grid() const { return m_grid.load(std::memory_order_relaxed); }
    int transposition() const { return m_transposition.load(std::memory_order_relaxed); }
    // A note from the template at `start` with length = grid; sorted in,
    // overlaps removed around it. Its index, or -1 when the phrase is full.
    int insertNote(int n, float start, int pitch, float velocity);
    void deleteNote(int n, int index);
    int removeOverlaps(int n, int index);
    // Note cursors of phrase n, or of all phrases for n < 0.
    void resetNoteCursors(int n);
    int noteCursor(int n) const { return m_noteCursors[n]; }
    // Replaces phrase n whole (an editor, a model's undo); handed to playback.
    void setPhrase(int n, const PianoRollPhrase& p);
    // Hands phrase n over to playback.
    void commitPhrase(int n);
    void beginEditUndo(int n);
    void pushEditUndo(int n);
    // Recreates the edit histories with another clock (tests); their
    // entries are forgotten.
    void setEditClock(const EditUndoHistory::TimeSource& time);

    // --- editor actions (data id 78), on the calling thread
    enum EditAction
    {
        kInsertNote = 0,
        kDuplicateNote = 1,
        kDeleteNote = 2,
        kResizeNote = 3,
        kMoveNote = 4,
        kToggleMute = 5,
        kSetLane = 6,
        kDrawLane = 7,
        kGestureEnd = 8,
        kGestureStartOnNote = 9,
        kToggleGlide = 13,
        kPhraseTool = 14,
        kCopyPhrase = 15,
        kClearPhrase = 16,
        kPastePhrase = 17,
        kRandomize = 18,
        kRandomizeUndo = 19,
        kRandomizeRedo = 20,
        kAuditionOn = 21,
        kAuditionOff = 22,
        kKeepGestureOff = 23,
        kCancelGesture = 24,
        kGestureStart = 25,
    };
    enum PhraseTool
    {
        kRevert = 0,
        kOctaveUp = 1,
        kOctaveDown = 2,
        kApplyScale = 3,
        kTriadMinor = 4,
        kTriadMajor = 5,
        kCopyHalf = 6,
        kPasteHalf = 7,
        kAllToGrid = 8,
        kInvertLane = 9,
    };
    void applyEditAction(int action, int k, int v, int flags);
    // Every note to `length`, the phrase kept monophonic around each.
    void setAllLengths(PianoRollPhrase& p, float length) const;
    // Each pitch to its played form (useScale) or moved by offset; 0-127.
    void applyScaleToPitches(PianoRollPhrase& p, int offset, bool useScale) const;
    // The shown two bars of p to the clipboard as bars 1+2; pasted back into
    // the shown two bars.
    void copyHalf(const PianoRollPhrase& p);
    void pasteHalf(PianoRollPhrase& p);
    // Fills the view block from the edited phrase; notices 'vwpt', 'rand'.
    void publishPatternView();
    const PianoRollViewData& patternView() const { return *m_viewData; }
    const PianoRollPhrase& clipboard() const { return m_clipboard; }

    // --- randomizer (editor actions 18-20)
    static constexpr int kRhythmTemplates = phrase_templates::kRhythms;
    static constexpr int kIntervalTemplates = phrase_templates::kContours;
    static constexpr int kRandomHistory = 10;
    struct TemplateStatistics
    {
        float density[kRhythmTemplates];
        float meanLength[kRhythmTemplates];
        float movement[kIntervalTemplates];
        float range[kIntervalTemplates];
    };
    const TemplateStatistics& templateStatistics() const { return m_statistics; }
    // Rewrites e: a new phrase crossed in when Reorder is on, then the
    // chosen lanes varied by the depth.
    void randomizePhrase(PianoRollPhrase& e);
    void generatePhrase(PianoRollPhrase& e);
    // Templates ordered by likeness to e, one picked by x in 0..1.
    int pickRhythmTemplate(const PianoRollPhrase& e, float x) const;
    int pickIntervalTemplate(const PianoRollPhrase& e, float x) const;
    // One bar of a rhythm with an interval row; triplet timing when most
    // notes of e sit off the 1/8 grid.
    PianoRollPhrase buildTemplatePhrase(const PianoRollPhrase& e, int rhythm, int interval) const;
    // Note by note from p, each taken from q instead with probability mix.
    PianoRollPhrase crossPhrases(const PianoRollPhrase& p, const PianoRollPhrase& q, float mix) const;
    // The part of c before beat x, repeated once after itself.
    void repeatPhraseStart(PianoRollPhrase& c, float x) const;
    // Undo (bit 0) and redo (bit 1) of the randomizer's results (data id 92).
    int randomHistoryBits() const;
    int selectedNote() const { return m_selectedNote; }
    EditUndoHistory& editHistory(int n) { return *m_histories[n]; }
    // The undo model an editor steps (data id 93); made and dropped with the part.
    MonoPianoRollPatternModel& patternModel() { return *m_undoModel; }
    int actionCounter() const { return m_actionCounter; }
    // An editor's audition of a stored pitch and its end, sent at the next block.
    void auditionNote(int pitch) { m_auditionKey.post(pitch); }
    void endAudition() { m_auditionOff.raise(); }
    // The played form of a stored pitch (transposition and scale).
    int correctToScale(int pitch) const;

    // --- MIDI files
    const std::uint8_t* exportPlayingPhrase(int& size);
    void phraseFromMidiEvents(PianoRollPhrase& p, const SmfEvent* events, int count);
    // Loads the bytes into the edited phrase (all phrases when `everywhere`).
    void importMidi(const void* bytes, int length, bool everywhere);
    void importMidiFile(const char* path, bool everywhere);
    void collectPlayableNotes();
    const std::vector<LaneRecord>& laneList() const { return m_lanes; }

protected:
    void beginBlock() override;
    void rederivePosition() override;
    void resync() override { resyncPlayPosition(); }
    void handleDueEvent(int offset) override;
    void onStopped() override;
    void notifyAfterTransport() override;

private:
    void applyParameter(int index, float value) override;
    void applyPendingState(bool reset);
    void handleNote(const unsigned char* event);
    double syncPosition(bool fresh, bool keep) const;
    void resyncPlayPosition();
    void scheduleNextNote();
    void recordNote(int key, int velocity);
    void growRecordedNote();
    double recordPosition() const;
    void clearRecordedMarks(PianoRollPhrase& p);
    void adoptPhrases();
    void publishView();
    void refreshView() { m_viewRefresh.store(true, std::memory_order_release); }
    void takeRecorded();
    void loadEdited(const PianoRollPhrase& p, bool everywhere);
    PianoRollNote templateNote() const;
    float defaultVelocity() const;
    int shownLane();
    bool inViewBars34();
    void noticeNote();
    void refreshEdited(bool resetCursors);
    void startGesture();
    void drawLane(PianoRollPhrase& p, int k, int v, int flags);
    void applyPhraseTool(PianoRollPhrase& p, int tool);
    const PianoRollPhrase& played() const { return m_play[playPhrase()]; }

    // Editing side.
    PianoRollPhrase m_phrases[kPhrases];
    PianoRollPhrase m_saved[kPhrases];
    PianoRollPhrase m_blobOut;
    char m_names[kPhrases][kNameBytes] = {};
    int m_noteCursors[kPhrases] = {};
    std::unique_ptr<EditUndoHistory> m_histories[kPhrases];
    // What the undo model reaches of the part: the edited phrase's history
    // and its restore.
    class UndoOwner;
    std::unique_ptr<UndoOwner> m_undoOwner;
    std::unique_ptr<MonoPianoRollPatternModel> m_undoModel;
    bool m_historyBegun[kPhrases] = {};
    int m_actionCounter = 0;
    std::int32_t m_selectedNote = -1;
    std::int32_t m_lastInsertedNote = -1;
    PianoRollPhrase m_clipboard;
    PianoRollPhrase m_gestureBuffer;
    bool m_dragging = false;
    bool m_keepGesture = false;
    bool m_diceActive = false;
    int m_lastDrawValue = 50;
    std::unique_ptr<PianoRollViewData> m_viewData;
    SnapshotHistory m_dice;
    TemplateStatistics m_statistics = {};
    void computeTemplateStatistics();
    void randomizeAction();
    void stepRandomHistory(bool forward);
    std::vector<LaneRecord> m_lanes;
    SmfWriter m_writer;
    HandOver<PianoRollPhrase> m_handOver[kPhrases];

    // Requests for the audio thread.
    std::atomic<int> m_editPhrase{0};
    std::atomic<int> m_playPhrase{0};
    std::atomic<float> m_grid{0.25f};
    std::atomic<int> m_transposition{0};
    std::atomic<bool> m_recordArmed{false};
    std::atomic<int> m_lastTriggered{-1};
    PendingRequest m_pendingTrigger;
    PendingRequest m_pendingRelease;
    PendingRequest m_auditionKey;
    PendingFlag m_auditionOff;
    PendingFlag m_speedChanged;
    PendingFlag m_resetRequest;   // 'T8zz'
    PendingFlag m_pendingReset;   // 'prer' with a non-zero byte
    PendingFlag m_clearHeld;
    PendingFlag m_recordSwitched;
    PendingFlag m_reprepare;      // the rest of data id 90
    std::atomic<bool> m_viewRefresh{false};
    std::atomic<bool> m_viewReset{false};
    std::atomic<bool> m_noticePattern{false};
    std::atomic<bool> m_noticeChanged{false};
    double m_pendingSpeed = 1.0;

    // What the audio thread records travels back to the owned phrases.
    using RecordedChange = RecordedNoteChange<PianoRollNote>;
    SpscRing<RecordedChange, 256> m_recorded;
    void sendRecorded(int kind, const PianoRollNote& note);

    // Audio side.
    PianoRollPhrase m_play[kPhrases];
    int m_playCursors[kPhrases] = {};
    bool m_active = true;
    int m_syncMode = 0;
    std::atomic<int> m_noteRange{0}; // written by any thread, read by the audio thread
    float m_humanizeVelocity = 0.0f;
    bool m_keyFollow = true;
    bool m_posFollow = true;
    int m_lastVelocity = 100;
    int m_cursor = -1;
    int m_lastScheduled = -1;
    std::int32_t m_noteIndexOfKey[128] = {};
    double m_lateness = 0.0;
    bool m_shortPhrase = false;
    bool m_skipBackSearch = false;
    bool m_waitForWrap = false;
    bool m_holdRelease = false;
    bool m_replaying = false;
    int m_lastThruKey = -1;
    std::uint32_t m_recordFlags = 0;
    int m_recordingNote = -1;
    int m_recordKey = -1;
    int m_fillReturn = -1;
    int m_fillKey = -1;
    int m_lastAuditionKey = -1;
    SequencerNoteEvent m_trigger;

    // What the audio thread shows the editing side, word by word.
    LoopPlayView m_view;
    std::atomic<std::int32_t> m_viewCurrentNote{-1};

    // Answers of getData.
    float m_answerFloat = 0.0f;
    std::int32_t m_answerInts[kHistoryHandleBytes / 4] = {};
    std::int32_t m_keyRange = 127;
    std::uint8_t m_one = 1;
};

} // namespace Nox::T8
