#pragma once
// The polyphonic phrase sequencer: twelve phrases of up to 1,024 notes, one
// of them looping in time with the host, started and transposed from MIDI
// keys, stored as data items and exchanged as Standard MIDI Files.
//
// Threads follow the base (SequencerPart.h): the editing side owns the
// phrases (m_phrases) and hands each changed phrase over whole; the audio
// thread plays its adopted copies (m_play) and never sees a half edit.
#include "engine/core/HandOver.h"
#include "engine/core/PerThreadAnswer.h"
#include "engine/sequencers/LoopPhrase.h"
#include "engine/sequencers/SequencerPart.h"
#include "engine/sequencers/SmfWriter.h"

#include <atomic>
#include <cstdint>
#include <memory>

class SmfEvent;

namespace Nox::T8 {

class PolyPhraseRandomize;
class PolyPhraseSeqPatternModel;
class PolyPhraseSeqMultiPatternModel;

// One stored note, 32 bytes little-endian as in the data blob.
struct PolyPhraseNote
{
    enum Flag : std::uint32_t
    {
        kMuted = 1u << 0,
        kLegato = 1u << 1,
        kRecording = 1u << 2,
        kUnresolved = 1u << 7,
    };
    float start;
    float length;
    std::int32_t pitch; // MIDI note - 48; 128-130 controller events
    float velocity;
    float lane1;
    float lane2;
    float lane3;
    std::uint32_t flags;
};
static_assert(sizeof(PolyPhraseNote) == 32, "the stored note layout");

struct PolyPhrase : LoopPhrase<PolyPhraseNote, 1024>
{
    static constexpr int kControllerPitch = 128;
};
static_assert(sizeof(PolyPhrase) == 12 + 32 * PolyPhrase::kCapacity, "the stored phrase layout");

// Editing kernels on one phrase, shared by the part and its tests.
namespace poly_phrase_edit {
// A new note's values: start 0, length 0.25, full velocity, centred pan,
// cutoff and decay open.
PolyPhraseNote defaultNote();
// Ordered by start; the new index of `tracked` (-1 none).
int sortByStart(PolyPhrase& p, int tracked);
// Removes note `index`; `tracked` follows it (-1 when it was the one removed).
int removeNote(PolyPhrase& p, int index, int tracked);
int removeOverlapping(PolyPhrase& p, int kept);
void transpose(PolyPhrase& p, int semitones);
void triadShift(PolyPhrase& p, int third);
} // namespace poly_phrase_edit

class PolyPhraseSeq : public SequencerPart, public PhraseSequencerRecords
{
public:
    // Records 0-10 and the sizes are the common ones (PhraseSequencerRecords).
    enum Parameter
    {
        kGrid = 11,
        kNoteRange = 12,
        kRandDepth = 13,
        kRandParamReorder = 14,
        kRandParamPan = 18,
        kPhrase1 = 19,
        kPhraseName1 = 31,
        kFillMode1 = 43,
        kMaxNoteLength = 55,
        kNoteRepeat = 56,
        kNoteRepeatMode = 57,
        kNoteRepeatModeDepth = 58,
        kVeloOffset = 59,
        kDynamics = 60,
        kAccentuate = 61,
        kAccentuateMode = 62,
        kParameterCount = 63,
        kPublicCount = 9,
    };
    // getData: the phrase pattern model, for in-process editors.
    static constexpr int kDataPatternModel = 80;
    // getData: the phrase-set model, for in-process editors.
    static constexpr int kDataMultiPatternModel = 81;

    PolyPhraseSeq(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~PolyPhraseSeq() override;

    // --- DSP and MIDI interfaces
    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;

    // --- editing operations (editing side, one caller at a time)
    const PolyPhrase& phrase(int n) const { return m_phrases[n]; }
    const PolyPhrase& savedPhrase(int n) const { return m_saved[n]; }
    int currentPhrase() const { return m_current.load(std::memory_order_relaxed); }
    // Index of the new note, -1 when the phrase is full.
    int insertNote(int n, float start, int pitch, float velocity, bool sort, float length, bool notify);
    void deleteNote(int n, int index);
    int removeOverlappingNotes(int n, int kept);
    void removeInvalidNotes(int n);
    void transposePhrase(int n, int semitones, bool diatonic);
    void shiftPhraseOctave(int n, bool down);
    void snapPhraseToTriad(int n, bool major);
    // False when the result would hold more than 1,024 notes.
    bool copyPhraseToFourBars(int n);
    void collectPlayableNotes(int n);
    void notifyPatternChanged() override;
    // Hands phrase n over to playback.
    void commitPhrase(int n);
    // Phrase n's first note in its loop (all phrases for -1).
    void resetNoteCursors(int n);
    // The owned phrase, written in place by the editing models (then
    // commitPhrase).
    PolyPhrase& editPhrase(int n) { return m_phrases[n]; }
    // Where an editor's drag gesture keeps the phrase it started from.
    PolyPhrase& dragBuffer() { return m_dragBuffer; }
    // Stored pitch after the transposition and scale correction.
    int soundingPitch(int pitch) const;
    // 0 to 1 within the played loop; -1 when stopped.
    float playPositionNormalized() const;
    // The parent's 'keyr', else 127.
    int keyRange() const;
    // Transposes phrase n by the current transposition, which goes to 0.
    void fixTransposition(int n);
    PolyPhraseSeqPatternModel& patternModel() { return *m_patternModel; }
    PolyPhraseRandomize& generator() { return *m_generator; }
    PolyPhraseSeqMultiPatternModel& multiPatternModel() { return *m_multiModel; }
    // Phrase n becomes current now; its trigger key replays at the next block.
    void selectPhrase(int n);
    // Playback runs because a played key started it (not a replayed
    // trigger or the play command).
    bool startedByKey() const { return m_startedByKey.load(std::memory_order_relaxed); }
    // Phrase n as it stands becomes its stored copy.
    void storeSavedCopy(int n) { m_saved[n] = m_phrases[n]; }
    // The per-note list beside a MIDI file: `count` records of 44 bytes, at
    // most one per note a phrase can hold.
    void setPlayableNotes(const void* records, int count);
    const float* playableNotes(int& count) const
    {
        count = m_exportLanes ? m_exportLaneCount : 0;
        return m_exportLanes.get();
    }
    void notifyMultiPatternChanged(int code) override;

    // --- what the pattern models ask of playback (any thread; taken at the
    // next block)
    // Sounds stored pitch 0-79 on the targets, outside the phrase.
    void requestPreviewNote(int pitch);
    // Releases the pitch the last preview sounded.
    void requestPreviewRelease();
    // Replays the release of phrase n's trigger key, to end a phrase a
    // model started without the play command.
    void requestRelease(int n);
    // The phrase whose trigger the last block start replayed (-1 none).
    int lastReplayedTrigger() const { return m_lastReplayedTrigger.load(std::memory_order_relaxed); }

    // --- MIDI files
    const std::uint8_t* exportPhraseAsMidiFile(int n, int& size);
    // -1 when all are written; `kind` 0 note-on, 1 note-off.
    int nextExportEvent(int n, const bool* onWritten, const bool* offWritten, int& kind) const;
    // False, changing nothing, for bytes that are no MIDI file or yield no
    // channel event.
    bool importMidiFile(int n, const void* bytes, int length);
    // Whether merged file events hold a channel message (meta records and
    // End of Track aside).
    static bool holdsChannelEvents(const SmfEvent* events, int count);
    void phraseFromMidiTrack(PolyPhrase& p, const SmfEvent* events, int count);

    // Phrase indices of the notes sounding now, those being recorded left
    // out (for the editors' play highlight); rebuilt every block.
    int soundingIndices(std::int32_t* out, int capacity) const;
    float defaultLength() const { return m_defaultLength; }
    int lastInsertedIndex() const { return m_lastInserted; }
    static constexpr int kLaneRecordFloats = 11; // 44 bytes

protected:
    void beginBlock() override;
    void rederivePosition() override;
    void resync() override;
    void handleDueEvent(int offset) override;
    void onStopped() override;

private:
    void applyParameter(int index, float value) override;
    void handleSequencerEvent(const unsigned char* event, bool channel2);
    void releaseKey(int key);
    int outgoingPitch(const PolyPhraseNote& note) const;
    void publishView();
    void rebuildSoundingList();
    // Recording (audio thread).
    void recordNote(int key, int velocity, bool on);
    void growRecordedNotes(int frames);
    double recordPosition() const;
    void sendRecorded(int kind, const PolyPhraseNote& note);
    void takeRecorded();
    void startCurrent();
    void startAt(double position);
    // The Scale parameter, or the scale keyMap record `keyIndex` names.
    void applyEffectiveScale(int keyIndex);
    std::int32_t keyMapField(int keyIndex, int field) const
    {
        return m_keyMap[keyIndex][field].load(std::memory_order_relaxed);
    }
    double computePlayStart(bool atLoopStart, bool keepPosition) const;
    void scheduleNextNote();
    void rebuildPlayed();
    void buildDerivedPhrase(const PolyPhrase& source);
    void adoptPhrases();
    void updateNames();

    // Editing side.
    std::unique_ptr<PolyPhraseRandomize> m_generator;
    std::unique_ptr<PolyPhraseSeqPatternModel> m_patternModel;
    std::unique_ptr<PolyPhraseSeqMultiPatternModel> m_multiModel;
    PolyPhrase m_dragBuffer;
    PolyPhrase m_phrases[kPhrases];
    PolyPhrase m_saved[kPhrases];
    PolyPhrase m_blobOut;
    char m_names[kPhrases][kNameBytes] = {};
    int m_noteCursors[kPhrases] = {};
    // Editors write it through getData 84 while playback reads it.
    std::atomic<std::int32_t> m_keyMap[80][4] = {};
    std::int32_t m_lastInserted = -1;
    float m_defaultLength = 0.25f;
    std::unique_ptr<float[]> m_exportLanes;
    int m_exportLaneCount = 0;
    SmfWriter m_writer;
    HandOver<PolyPhrase> m_handOver[kPhrases];
    char m_nameText[16] = {};
    char m_keyText[16] = {};
    std::atomic<bool> m_nameTextChanged{false};
    std::atomic<bool> m_keyTextChanged{false};

    // Requests for the audio thread.
    std::atomic<int> m_current{0};
    PendingRequest m_pendingTrigger;
    PendingFlag m_rebuild;
    PendingFlag m_speedChanged;
    PendingFlag m_resetRequest;
    PendingFlag m_clearHeld;
    PendingFlag m_recordingSwitched;
    PendingRequest m_pendingRelease;
    PendingRequest m_previewNote;
    PendingFlag m_previewRelease;
    // 'prer': what waits is dropped and playback stops at the next block.
    PendingFlag m_resetPending;
    std::atomic<int> m_scaleChoice{0};
    std::atomic<float> m_pendingSpeed{1.0f};
    PerThreadAnswer m_answers;
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_startedByKey{false};
    std::atomic<float> m_recordQuantum{0.25f};

    // What the audio thread records travels back to the owned phrases.
    using RecordedChange = RecordedNoteChange<PolyPhraseNote>;
    SpscRing<RecordedChange, 256> m_recorded;
    bool m_ownedRecordingMarks = false; // editing side

    // Audio side.
    PolyPhrase m_play[kPhrases];
    PolyPhrase m_derived;
    const PolyPhrase* m_played = &m_play[0];
    bool m_active = true;
    int m_syncMode = 0;
    std::atomic<int> m_noteRange{1}; // written by any thread, read by the audio thread
    std::atomic<int> m_transposition{0};
    std::atomic<int> m_lastKeyIndex{0};
    int m_lastVelocity = 100;
    std::atomic<int> m_lastReplayedTrigger{-1};
    int m_previewPitch = -1; // stored pitch of the last preview
    float m_humanizeVelo = 0.0f;
    float m_maxLength = 10000.0f;
    float m_repeatStep = 10000.0f;
    int m_repeatMode = 1;
    float m_repeatDepth = 0.0f;
    float m_velocityOffset = 0.0f;
    float m_dynamics = 1.0f;
    float m_accent = 0.0f;
    int m_accentMode = 0;
    bool m_waitForWrap = false;
    bool m_eraseHeld = false;
    bool m_replayingTrigger = false;
    double m_growthWindow = 0.0;
    bool m_longNotePhrase = false;
    bool m_transposeSent = false;
    bool m_resetWithKeys = false;
    int m_noteCursor = -1;
    std::atomic<std::int32_t> m_lastPlayedIndex{-1};
    double m_lateness = 0.0;
    std::int32_t m_noteIndexByKey[128] = {};
    std::atomic<std::int32_t> m_soundingList[128] = {};
    std::atomic<std::int32_t> m_soundingCount{0};
    bool m_soundingListBroken = false;
    // What the audio thread shows the editors, word by word.
    LoopPlayView m_view;
    std::atomic<std::int32_t> m_viewPitchClasses{0};

    // Answers of getData.
    float m_answerFloat = 0.0f;
    std::int32_t m_answerInts[52] = {};
    std::int32_t m_keyrValue = 127;
    int m_namedPhrase = 0;
    int m_namedTransposition = 0;
};

} // namespace Nox::T8
