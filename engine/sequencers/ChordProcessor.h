#pragma once
// "ChordProcessor": the chord sequencer. Keys from 48 up give a chord (named
// from the held keys, or created from one key in a scale), keys 36-47 pick
// one of twelve chord phrases. The chord is voiced by a layout table with
// voice leading, and the current phrase turns it into strums, arpeggios and
// bass notes: each phrase note carries a step code that acts on the voiced
// chord instead of naming a key.
//
// Threads follow the base (SequencerPart.h): the editing side owns the
// phrases (m_phrases) and hands each changed phrase over whole; the audio
// thread plays its adopted copies (m_play) and never sees a half edit.
// Parameters arrive on the audio thread; setData and getData may come from
// any other thread and reach playback through pending fields and atomics.
#include "engine/core/HandOver.h"
#include "engine/sequencers/ChordVocabulary.h"
#include "engine/sequencers/SequencerPart.h"
#include "engine/sequencers/SmfWriter.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct SmfEvent;

namespace Nox::T8 {

class ChordSeqRandomize;
class ChordSeqPatternModel;
class ChordSeqMultiPatternModel;

// One phrase event, 12 bytes little-endian as stored.
struct ChordEvent
{
    std::uint8_t status;   // 0x90 note-on, 0x80 note-off
    std::uint8_t code;     // step code 0-127
    std::uint8_t velocity; // note-off: 0
    std::uint8_t strum;    // 0 random, 1 up, 2+ down
    float time;            // phrase beats
    std::uint32_t flags;   // bit 0: muted
};
static_assert(sizeof(ChordEvent) == 12, "the stored event layout");

struct ChordPhrase
{
    static constexpr int kCapacity = 512;
    static constexpr int kHeaderBytes = 12;
    static constexpr std::uint32_t kMuted = 1u;
    std::int32_t count = 0;
    float start = 0.0f;
    float end = 4.0f;
    ChordEvent events[kCapacity] = {};

    int blobBytes() const { return kHeaderBytes + 12 * count; }
    void clear()
    {
        count = 0;
        start = 0.0f;
        end = 4.0f;
    }
};
static_assert(sizeof(ChordPhrase) == 6156, "the stored phrase layout");

// A note as the editing operations see it.
struct ChordNoteSpan
{
    float start;
    float length;
    std::uint8_t code;
    std::uint8_t velocity;
    std::uint8_t strum;
    std::uint8_t unused;
    std::uint32_t flags;
};

struct ChordBarClipboard
{
    static constexpr int kCapacity = 128;
    std::int32_t count = 0;
    ChordNoteSpan spans[kCapacity] = {};
};

// Editing kernels on one phrase, shared by the part and its tests; none
// lets a phrase pass 512 events.
namespace chord_phrase_edit {
constexpr int kMaxSpans = ChordPhrase::kCapacity / 2;
// Index of the first later note-off of the same code, -1 none.
int findNoteOff(const ChordPhrase& p, int noteOn);
// The first note start inside the loop, when it lies before end - 0.05; -1 none.
int firstPlayableEvent(const ChordPhrase& p);
bool isNoteStart(const ChordEvent& e);
// Ascending by time; where event `tracked` ended up.
int sortByTime(ChordPhrase& p, int tracked);
// Removes or shortens colliding spans of one code; `moved` is kept (-1 none).
void resolveOverlaps(ChordNoteSpan* spans, int& count, int moved);
// The notes of the phrase as spans, at most `capacity`.
int collectSpans(const ChordPhrase& p, ChordNoteSpan* out, int capacity);
// Rewrites the events from spans; note-offs past `clampEnd` end at 15.9999.
void writeSpans(ChordPhrase& p, const ChordNoteSpan* spans, int count, bool clampEnd);
// Ordinal of the new note, -1 when refused (inside a note of the same
// code, or a phrase too full for two more events).
int insertNote(ChordPhrase& p, float t, int code, int velocity);
// False when there was no such note-on.
bool deleteNote(ChordPhrase& p, int n);
void moveNote(ChordPhrase& p, int index, float start, int code);
bool copyToFourBars(ChordPhrase& p);
bool pasteBar(ChordPhrase& p, int bar, const ChordBarClipboard& clip);
void fromMidiEvents(ChordPhrase& p, const SmfEvent* events, int count, double barLength);
} // namespace chord_phrase_edit

// The chord's notes in the order they came and sorted by pitch.
struct ChordNoteList
{
    static constexpr int kCapacity = 10;
    struct Entry
    {
        std::uint8_t note;
        std::uint8_t velocity;
        std::uint8_t active;
    };
    std::int32_t count = 0;
    bool pending = false;
    Entry arrival[kCapacity] = {};
    Entry sorted[kCapacity] = {};

    void add(int note, int velocity);
    void compact();
    void clear()
    {
        count = 0;
        pending = false;
    }
};

namespace chord_voicing {
constexpr int kLayouts = 8;
constexpr int kInversions = 3;
constexpr int kSlots = 10;
extern const std::int32_t kTable[kLayouts][chords::kTypes][kInversions][kSlots];
} // namespace chord_voicing

class ChordProcessor : public SequencerPart
{
public:
    enum Parameter
    {
        kActive = 0,
        kLatch = 1,
        kSpeed = 2,
        kSync = 3,
        kChordMode = 4,
        kScale = 5,
        kRoot = 6,
        kAdd76 = 7,
        kAdd9 = 8,
        kChordLayout = 9,
        kTranspose = 10,
        kMode = 11,
        kChordTime = 12,
        kGrooveMode = 13,
        kGrooveDepth = 14,
        kHumanizeDepth = 15,
        kHumanizeMode = 16,
        kCorrectMode = 17,
        kBassLimit = 18,
        kAutoInversion = 19,
        kDummy1 = 20,
        kDummy2 = 21,
        kPhrase1 = 22,
        kRandDepth = 34,
        kRandParamReorder = 35,
        kRandParamVelo = 36,
        kRandParamType = 37,
        kGrid = 38,
        kParameterCount = 39,
        kPublicCount = 20,
    };
    enum DataId
    {
        kDataEditorBlock = 40,
        kDataChordText = 41,
        kDataSpread = 42,
        kDataImport = 43,
        kDataPlay = 44,
        kDataStop = 45,
        kDataTransport = 46,
        kDataPosition = 47,
        kDataPatternModel = 48,
        kDataMultiPatternModel = 49,
        kDataPhraseName = 50,
    };
    enum ChordModeChoice
    {
        kDetect = 0,
        kCreate = 1,
        kDetectCorrect = 2,
    };
    enum CorrectModeChoice
    {
        kKept = 0,
        kChoked = 1,
        kRetuned = 2,
    };
    static constexpr int kPhrases = 12;
    static constexpr int kPhraseKey = 36;
    static constexpr int kChordKey = 48;
    static constexpr int kStepCodes = 128;
    static constexpr int kStepSlots = 10;
    static constexpr int kExportCapacity = 65536;
    static constexpr int kStopDelay = 100;           // samples after the last key up
    static constexpr int kReferenceOnset = 5000;     // samples a chord sounds before it leads
    static constexpr int kReferenceRelease = 70000;  // samples all keys are up before it is dropped
    static constexpr int kGapLimit = 5000;
    static constexpr int kGapClamp = 1200;

    ChordProcessor(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~ChordProcessor() override;

    // --- DSP and MIDI interfaces
    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int flags, float delta) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // --- editing operations (editing side, one caller at a time)
    const ChordPhrase& phrase(int n) const { return m_phrases[n]; }
    const ChordPhrase& storedPhrase(int n) const { return m_stored[n]; }
    int currentPhrase() const { return m_current.load(std::memory_order_relaxed); }
    int insertNote(int n, float t, int code);
    void deleteNote(int n, int ordinal);
    int moveNote(int n, int index, float start, int code);
    void copyPhraseToFourBars(int n);
    void pasteBar(int n, int bar);
    ChordBarClipboard& barClipboard() { return m_barClipboard; }
    // Hands phrase n over to playback; a playing phrase resyncs there.
    void commitPhrase(int n);
    void notifyPatternChanged() override;
    // Counts pattern notices, for the models that come later and for tests.
    int patternNotices() const { return m_patternNotices.load(std::memory_order_relaxed); }
    // The multi-pattern model's selection: phrase n as if its key went down / up.
    void requestPhrase(int n) { m_requestedPhrase.post(n); }
    void releasePhrase();
    bool importMidiFile(int n, const void* bytes, int length);
    const std::uint8_t* exportPhraseAsMidiFile(int n, int& size);
    // The owned phrase, written in place by the editing models (then
    // commitPhrase).
    ChordPhrase& editPhrase(int n) { return m_phrases[n]; }
    // Where an editor's drag gesture keeps the phrase it started from.
    ChordPhrase& dragBuffer() { return m_editBackup; }
    ChordPhrase& phraseClipboard() { return m_patternClipboard; }
    // 0 to 1 within the played loop; -1 when stopped.
    float playPositionNormalized() const;
    // Ordinals of the chords sounding now (for the editors' highlight).
    int soundingChords(std::int32_t* out, int capacity) const;
    ChordSeqRandomize& generator() { return *m_generator; }
    ChordSeqPatternModel& patternModel() { return *m_patternModel; }
    ChordSeqMultiPatternModel& multiPatternModel() { return *m_multiModel; }

    // --- audio-thread state, for tests between blocks
    const Chord& chord() const { return m_chord; }
    const std::int32_t* chordNotes() const { return m_chordNotes; }
    const std::int32_t* stepNotes() const { return m_stepNotes; }
    const std::int32_t* referenceNotes() const { return m_referenceNotes; }
    const ChordNoteList& noteList() const { return m_noteList; }
    int arpPointer() const { return m_arpPointer; }
    int transposeOffset() const { return m_transposeOffset; }
    int bassLimit() const { return m_bassLimit; }
    int layout() const { return m_layout; }
    int chordMode() const { return m_chordMode; }
    bool arpeggioMode() const { return m_arpeggio; }
    bool autoInversion() const { return m_autoInversion; }
    int correctMode() const { return m_correctMode; }
    int syncMode() const { return m_syncMode; }
    int scaleChoice() const { return m_scaleChoice; }
    int rootChoice() const { return m_rootChoice; }
    double chordSpeed() const { return m_chordSpeed; }
    double chordTime() const { return m_chordTime; }
    float humanizeVelocity() const { return m_humanizeVelocity; }
    float humanizeTime() const { return m_humanizeTime; }
    int leadTime() const { return m_leadTime; }
    int chordDelay() const { return m_chordDelay; }
    int onsetCounter() const { return m_onsetCounter; }
    int releaseCounter() const { return m_releaseCounter; }

    // --- the voicing and step kernels (audio thread; tests drive them)
    void setChord(const Chord& chord, int velocity);
    void playChordNow();
    void releaseChordNotes();
    float voicingCost(int shift, int inversion) const;
    void playChordStep(int code, int velocity, int strum, int offset);
    void releaseStepNotes(int code);
    int stepVelocity(int velocity);
    int strumDelay(int strum, int k, int note);

protected:
    void beginBlock() override;
    void resync() override;
    void handleDueEvent(int offset) override;
    void onStopped() override;
    void notifyAfterTransport() override;

private:
    void applyParameter(int index, float value) override;
    void adoptPhrases();
    void keyDown(int key, int velocity);
    void keyUp(int key);
    void makeChord(bool useRememberedKey);
    void updateChordName();
    void chordTiming();
    void updateChordTiming();
    void updateLeadTime();
    void resolveWrongNotes();
    void applyPendingState(bool stopFirst);
    void startPhrase(int offset);
    void scheduleEvent(int index);
    // The note-on at `index` and its note-off.
    void scheduleWithNoteOff(int index);
    void scheduleNext();
    double syncedStartPosition(bool atStart) const;
    void postCommand(int command, int argument);
    void postDelayedChord(int delay);
    void playChordNote(int code, int note, int velocity, int delay);
    void sendNote(int note, int velocity);
    void sendTargets(const unsigned char* bytes);
    int loadPattern(bool tableB, int pattern, int n);
    int clampedPointer(int n);
    void rebuildSoundingSteps();
    void advanceCounters(int frames);
    // One stretch of a block, as a call of its own.
    void processPiece(void* context, float** buffers, int frames, unsigned* flags, int offset);
    void finishEdit(int n);
    const ChordPhrase& played() const { return m_play[m_playIndex]; }

    // Editing side.
    std::unique_ptr<ChordSeqRandomize> m_generator;
    std::unique_ptr<ChordSeqPatternModel> m_patternModel;
    std::unique_ptr<ChordSeqMultiPatternModel> m_multiModel;
    ChordPhrase m_phrases[kPhrases];
    ChordPhrase m_stored[kPhrases];
    ChordPhrase m_editBackup;
    ChordPhrase m_patternClipboard;
    ChordBarClipboard m_barClipboard;
    ChordPhrase m_blobOut;
    HandOver<ChordPhrase> m_handOver[kPhrases];
    SmfWriter m_writer;
    std::uint8_t m_editorBlock[64] = {};
    char m_chordTextAnswer[chords::kTextSize] = {};
    char m_spreadText[64] = {};
    char m_phraseName[16] = {};
    float m_answerFloat = 0.0f;
    std::int32_t m_answerInts[5] = {};
    std::atomic<int> m_patternNotices{0};
    std::atomic<double> m_barForLoading{4.0};
    std::atomic<int> m_lastCommandPhrase{0};

    // Requests for the audio thread.
    std::atomic<int> m_current{0};
    PendingRequest m_requestedPhrase;
    PendingRequest m_releasedPhrase;
    PendingRequest m_pendingReset; // 'prer': 0 or 1
    PendingFlag m_playRequest;
    // What an incoming 'scal' reported, until the parameter takes it; -1 none.
    std::atomic<std::int32_t> m_receivedScale{-1};
    std::atomic<std::int32_t> m_receivedRoot{-1};

    // What the audio thread shows other threads.
    chords::SharedText m_chordText;
    std::atomic<std::int32_t> m_viewRoot{0};
    std::atomic<std::int32_t> m_viewType{0};
    std::atomic<float> m_viewPosition{0.0f};
    std::atomic<float> m_viewStart{0.0f};
    std::atomic<float> m_viewEnd{4.0f};
    std::atomic<bool> m_viewKeysDown{false};
    std::atomic<float> m_viewCuePosition{0.0f};
    std::atomic<float> m_viewSamplesPerBeat{0.0f};
    std::atomic<double> m_viewSampleRate{44100.0};
    std::atomic<double> m_viewChordTime{0.002};
    std::atomic<float> m_viewHumanize{0.0f};
    std::atomic<std::int32_t> m_viewChordVelocity{0};
    std::atomic<std::int32_t> m_viewSpread{0};
    std::atomic<std::int32_t> m_viewVoicing[10];
    std::atomic<std::int32_t> m_viewOctaveShift{0};
    std::atomic<std::int32_t> m_soundingSteps[ChordPhrase::kCapacity];
    std::atomic<std::int32_t> m_soundingCount{0};
    std::atomic<bool> m_nameNotice{false};
    std::atomic<bool> m_chordNotice{false};

    // Audio side.
    ChordPhrase m_play[kPhrases];
    int m_playIndex = 0;
    chords::ScaleCorrection m_correction;
    Chord m_chord{0, 0, 0};
    Chord m_created{0, 0, 0};
    int m_createKey = -1;
    bool m_active = true;
    int m_syncMode = 0;
    int m_chordMode = kDetect;
    int m_scaleChoice = 1;
    int m_rootChoice = 0;
    int m_createVariant = 0;
    int m_layout = 0;
    int m_transposeOffset = 24;
    bool m_arpeggio = true;
    double m_chordSpeed = 1.0;
    double m_chordTime = 0.002;
    float m_humanizeVelocity = 0.0f;
    float m_humanizeTime = 0.0f;
    int m_correctMode = kChoked;
    int m_bassLimit = 29;
    bool m_autoInversion = true;
    bool m_keysDown = false;
    bool m_pendingChord = false;
    bool m_chordDirty = false;
    bool m_restartPending = false;
    bool m_suppressHeldKey = false;
    // The phrase whose select key an editor's select replayed and nothing
    // has released yet; -1 none.
    int m_replayedSelect = -1;
    bool m_fullyReleased = true;
    int m_currentEvent = -1;
    int m_chordVelocity = 0;
    int m_lastVelocity = 100;
    int m_stopCountdown = -1;
    int m_leadTime = 1500;
    int m_chordDelay = 0;
    int m_gapCounter = kGapLimit + 1;
    int m_chordKeyCount = 0;
    int m_timingRing[3] = {};
    int m_ringPosition = 0;
    std::int32_t m_chordNotes[10] = {};
    std::int32_t m_stepNotes[10];
    std::int32_t m_referenceNotes[10];
    int m_onsetCounter = -1;
    int m_releaseCounter = -1;
    ChordNoteList m_noteList;
    std::int32_t m_stepKeyNotes[kStepCodes][kStepSlots];
    int m_lastStrumKey = -1;
    int m_arpPointer = 0;
    int m_arpDirection = 0;
    std::uint8_t m_arpPattern[4] = {};
    std::uint8_t m_arpCursor[3] = {};
    int m_octaveShift = 0;
    int m_strumAccumulator = 0;
    bool m_strumRootSeen = false;
};

} // namespace Nox::T8
