#pragma once
// The base of the sequencer parts and players: a MIDI part with an event
// queue (T8MidiPartArp) that follows the host transport, starts and stops,
// guards against double triggers, grooves its notes, corrects them to a
// scale, and hands every notice for editors to its idle call.
//
// Threads, one rule for every sequencer of this folder:
// - The audio thread runs process, handleEvent, transportChanged and due
//   events; nothing there locks, allocates or frees.
// - setParameter, setData, getData, idle, blob loads, file imports and
//   exports and the editing operations of the pattern models may run on any
//   other thread at any moment. What they ask of playback (start, stop, a
//   phrase selection, a speed change, a resync after an edit, an audition
//   note) waits in an atomic pending field that the audio thread takes at
//   the start of its next block (beginBlock).
// - Stored musical data that playback reads (phrases, patterns, variations,
//   scales) is never changed under the audio thread: the other side owns the
//   copy that editors, models, state and imports read and write, and hands a
//   changed item over whole through HandOver (engine/core); the audio thread
//   adopts it at the start of its next block and resyncs when it plays it.
//   What the audio thread records goes back to the owned copy by the next
//   idle call.
// - Notices for editors are only flagged on the audio thread and sent from
//   idle: the pattern notice, the multi-pattern notice, 'scal' upwards, the
//   'tran' observer notice, then the observer chain's held notices.
#include "engine/core/FourCC.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"
#include "engine/core/SequencerNoteEvent.h"
#include "engine/core/SequencerSupport.h"
#include "engine/core/TriggerHistory.h"
#include "engine/sequencers/SequencerGroove.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

// The scale a sequencer corrects its notes to: mode 0 off, 1 major, 2 minor.
struct SequencerScale
{
    std::int32_t mode = 0;
    std::int32_t root = 0;

    static constexpr int kChoices = 25;
    // "Off|C|cm|C#|c#m|...|B|bm".
    static vxParameterTypeString& choiceType();
    static SequencerScale fromChoice(int index);
    // The choice of a minor flag and root; -1 when either is out of range.
    static int choiceOf(std::int32_t minor, std::int32_t root);
};

// Choice lists the phrase sequencers share.
struct SequencerChoices
{
    // "1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note".
    static vxParameterTypeString& speed();
    // Sequencer beats per host beat of a Speed choice: 4, 2, 1, 0.5, 0.25.
    static double speedFactor(int choice);
    // "Bar|Beat|1/16|Off".
    static vxParameterTypeString& sync();
    // "Trigger Phrase|Transpose Phrase|Play Notes".
    static vxParameterTypeString& noteRange();
    // "Off|Auto Fill|While Held".
    static vxParameterTypeString& fillMode();
    // "1/32|1/16T|1/16|1/8T", the edit and quantise grids.
    static vxParameterTypeString& grid();
    // Beats of a grid choice: 0.125, 1/6, 0.25, 1/3.
    static double gridBeats(int choice);
};

// The parameter records the phrase sequencers share, keys and labels as
// patches store them, and their sizes alike.
struct PhraseSequencerRecords
{
    static constexpr int kPhrases = 12;
    static constexpr int kNameBytes = 128;
    static constexpr int kMaxNameLength = 125;
    static constexpr int kBaseKey = 36; // phrase n's trigger key is kBaseKey + n
    static constexpr int kExportCapacity = 65536; // bytes of an exported MIDI file

    // The indices of records 0-10, alike in every phrase sequencer.
    enum CommonParameter
    {
        kActive = 0,
        kLatch = 1,
        kSpeed = 2,
        kSync = 3,
        kGrooveDepth = 4,
        kGrooveMode = 5,
        kHumanizeVelo = 6,
        kHumanizeTime = 7,
        kScale = 8,
        kDummy1 = 9,
        kDummy2 = 10,
    };
    static constexpr int kCommon = 11;
    // One record; keys and labels must live as long as the table.
    static void set(vxParameterInfo* table, int i, const char* key, float def, const char* label, vxParameterType* type,
                    int flags);
    // Records 0-10, "Active" to "DUMMY2"; `onOff` is the type of the Active
    // and Latch switches, which differs between the sequencers.
    static void fillCommon(vxParameterInfo* table, vxParameterType* onOff);
    // Twelve records each of "Phrase1".. from `firstPhrase`, "PhraseName1"..
    // after them and "FillMode1".. after those; fill mode n (from 1)
    // defaults to fillDefault(n).
    static void fillPhrases(vxParameterInfo* table, int firstPhrase, float (*fillDefault)(int number));
    // A sequencer's table, built once: the common records (`onOff` as
    // above), then its own through `fillOwn(table)`. `Sequencer` names the
    // table (one per type) and gives its size.
    template <typename Sequencer, typename Fill>
    static const vxParameterInfo* table(vxParameterType* onOff, Fill fillOwn)
    {
        static vxParameterInfo records[Sequencer::kParameterCount];
        static const bool built = [&] {
            fillCommon(records, onOff);
            fillOwn(records);
            return true;
        }();
        (void)built;
        return records;
    }
    // Six records from `first`: "RandDepth", then the randomizer's switches
    // "RandParamReorder" (on), "RandParamLev", "RandParamFilter",
    // "RandParamDecay" and "RandParamPan".
    static void fillRandomizer(vxParameterInfo* table, int first);
};

// The data ids the phrase sequencers share.
namespace phrase_sequencer_ids {
constexpr std::int32_t kIdReco = nox::fourcc("reco");
constexpr std::int32_t kIdPlay = nox::fourcc("play");
constexpr std::int32_t kIdStop = nox::fourcc("stop");
constexpr std::int32_t kIdReset = nox::fourcc("T8zz");
constexpr std::int32_t kIdImport = nox::fourcc("imai");
constexpr std::int32_t kIdKeyRange = nox::fourcc("keyr");
constexpr std::int32_t kIdPattern = nox::fourcc("patt");
constexpr std::int32_t kIdPendingReset = nox::fourcc("prer");
constexpr std::int32_t kIdTransport = nox::fourcc("tran");
constexpr std::int32_t kIdStripShape = nox::fourcc("CADi");
constexpr std::int32_t kIdStrip = nox::fourcc("CADs");
constexpr std::int32_t kIdBeat = nox::fourcc("beat");
constexpr std::int32_t kIdCurrentPosition = nox::fourcc("curp");
constexpr std::int32_t kIdLoopFrames = nox::fourcc("lpfr");
} // namespace phrase_sequencer_ids

// Pitch p played with `transposition` semitones, moved onto the scale.
// `keepBelowRoot`: a played pitch below the scale's root stays as it is.
int correctToScale(int pitch, int transposition, SequencerScale scale, bool keepBelowRoot = false);

class SequencerPart : public T8MidiPartArp
{
public:
    static constexpr float kTriggerWindow = 0.05f; // seconds

    SequencerPart(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    // --- DSP interface (audio thread, prepare aside)
    bool prepare(vxStreamInfo* info) override;
    // The value made sane and stored (the MIDI part's intake), then the
    // sequencer's own effect (applyParameter).
    void setParameter(int index, float value) override
    {
        int step = 0;
        if (takeParameter(index, value, step))
            applyParameter(index, value);
    }
    // Flag 2 the host stopped, 4 it started; `delta` the position jump in beats.
    void transportChanged(int flags, float delta) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // 'nwgr', 'scal', 'stop' and 'T8pc'; false for others.
    bool setData(int id, const void* data, int length) override;
    // 'grve' (the groove table, 64 bytes) and 'tran' (28 bytes).
    const void* getData(int id, int* length) override;
    void idle() override;

    // --- play state (any thread reads)
    bool isPlaying() const { return m_playing.load(std::memory_order_relaxed); }
    bool playCommand() const { return m_playCommand.load(std::memory_order_relaxed); }
    bool latched() const { return m_latch.load(std::memory_order_relaxed); }
    // Phrase beats (audio thread; tests read it between blocks).
    double position() const { return m_position.position(m_tempo.beatsPerSample); }
    const TempoIntake& tempo() const { return m_tempo; }
    double speedFactor() const { return m_speedFactor; }
    const TransportRecord& transportRecord() const { return m_transport; }
    const TriggerHistory& triggerHistory() const { return m_triggerHistory; }
    const HeldNotes& soundingNotes() const { return m_soundingNotes; }
    SequencerGroove& groove() { return m_groove; }
    SequencerScale scale() const;

    // --- requests from any thread
    void requestStop() { m_pendingStop.raise(); }
    // A stop asked for and not yet taken is called off (a key pressed again).
    void cancelStop() { m_pendingStop.drop(); }
    // The play mode word of the 'tran' record from the latch and the play
    // command, with the 'tran' notice (any thread: atomics only).
    void updatePlayMode();
    void setLatch(bool on) { m_latch.store(on, std::memory_order_relaxed); }
    void setPlayCommand(bool on) { m_playCommand.store(on, std::memory_order_relaxed); }
    // The Scale parameter's value; `announce` sends 'scal' upwards at idle,
    // unless the value is the one an incoming 'scal' wrote.
    void setScaleValue(float value, bool announce);
    // The scale notes are corrected to and 'scal' announces, for a sequencer
    // whose keys override its Scale parameter (atomics only).
    void setEffectiveScale(SequencerScale s)
    {
        m_scaleMode.store(s.mode, std::memory_order_relaxed);
        m_scaleRoot.store(s.root, std::memory_order_relaxed);
    }
    void markPatternChanged() { m_patternChanged.store(true, std::memory_order_release); }
    void markMultiPatternChanged() { m_multiPatternChanged.store(true, std::memory_order_release); }
    void markScaleToSend() { m_sendScale.store(true, std::memory_order_release); }
    void markTransportChanged() { m_transportChanged.store(true, std::memory_order_release); }

    // --- for the sequencers built on it (audio thread)
    // Stops playback in this order: pending stop cleared; when playing,
    // 'play' 0 upwards; the queue cleared; the sounding notes and the
    // trigger history cleared; All Notes Off downstream; the 'tran' record.
    void stopPlayback();
    // Starts at `position` phrase beats: 'play' 1 upwards and, when
    // `announceStart`, 'strt' with the position to the parent.
    void startPlayback(double position, bool announceStart = true);
    void setPosition(double position) { m_position.set(position); }
    // Sends a note through the double-trigger guard at `offset` samples of
    // the block; key = the note's index in its phrase, pitch = what plays.
    // False when it was blocked as a double trigger.
    // The slice form sends no note-off before a first trigger, keeps no list
    // of sounding notes and names itself in its debug line.
    enum class GuardForm
    {
        kPhrase,
        kSlice,
    };
    // `guardKey`, when not negative, is what the guard compares instead of the index.
    bool playNote(int offset, int phrase, int noteIndex, const SequencerNoteEvent& note,
                  GuardForm form = GuardForm::kPhrase, int guardKey = -1);
    // Whether the note at `cursor` of a phrase of `count` notes is there to
    // schedule: an empty phrase stops playback (unless it is recording), a
    // cursor past the notes waits for the loop to wrap.
    bool nextNoteReady(int count, int cursor, bool recording, bool& waitForWrap)
    {
        if (count == 0) {
            if (!recording)
                stopPlayback();
            return false;
        }
        waitForWrap = cursor < 0 || cursor >= count;
        return !waitForWrap;
    }
    // The due sample of a note at `t` phrase beats (grooved already); a note
    // the play position has passed is due now, and `lateness` takes how late
    // (beats, negative; 0 on time).
    std::int32_t dueNotBefore(double t, double& lateness) const
    {
        const double pos = position();
        lateness = 0.0;
        if (t < pos) {
            lateness = t - pos;
            t = pos;
        }
        return dueTime(t);
    }
    // A phrase note into the queue: a step event of `key` at `velocity`, due
    // at `due` samples, with its index in the phrase.
    void postPhraseStep(int key, int velocity, std::int32_t due, int index)
    {
        PartEvent note{};
        note.bytes[0] = kEventStep;
        note.bytes[1] = static_cast<std::uint8_t>(key);
        note.bytes[2] = static_cast<std::uint8_t>(velocity);
        note.writeFloat(12, 1.0f);
        note.writeInt(32, due);
        note.writeInt(36, index);
        postEvent(note);
    }
    // The note-off of `key` for a note that ends at `end` phrase beats
    // (grooved here): kNoteOffLead samples early, or kOverlapLag samples
    // late when it overlaps the next note, never before the block. The key's
    // later note-offs waiting in the queue are dropped first.
    static constexpr int kNoteOffLead = 5;
    static constexpr int kOverlapLag = 10;
    void postNoteEnd(int key, double end, bool overlapNext)
    {
        std::int32_t off = dueTime(grooveTime(end)) + (overlapNext ? kOverlapLag : -kNoteOffLead);
        if (off < 0)
            off = 0;
        postQueueCommand(PartEventQueue::kCancelLateNoteOffsOfKey, key);
        PartEvent release{};
        release.bytes[0] = kEventTimedMidi;
        release.bytes[1] = 0x80;
        release.bytes[2] = static_cast<std::uint8_t>(key);
        release.writeInt(8, off);
        postEvent(release);
    }
    // What a phrase sequencer does with an event: a key pressed, a key
    // released (a note-on of velocity 0 is one), or passed on as it came, a
    // controller included (All Sound Off and All Notes Off stop playback
    // first).
    enum class KeyAction
    {
        kPressed,
        kReleased,
        kPassedOn,
    };
    KeyAction takeKeyEvent(const unsigned char* e);
    // A channel message's status without its channel; an engine event's kind.
    static int statusOf(const unsigned char* e) { return e[0] >= 0x80 ? (e[0] & 0xF0) : e[0]; }
    // Replays what a request names: the key of phrase n (baseKey + n, n below
    // `phrases`) pressed at `velocity`, or released, through `handle` with
    // `replaying` set meanwhile. The phrase, or -1 when none waits.
    template <typename Handle>
    int replayPhraseKey(PendingRequest& request, int phrases, int baseKey, bool press, int velocity, bool& replaying,
                        Handle&& handle)
    {
        const std::int32_t n = request.take();
        if (n < 0 || n >= phrases)
            return -1;
        const unsigned char event[4] = {static_cast<unsigned char>(press ? 0x90 : 0x80),
                                        static_cast<unsigned char>(baseKey + n), static_cast<unsigned char>(velocity),
                                        0};
        replaying = true;
        handle(event);
        replaying = false;
        return n;
    }
    // Any thread (a parameter write): the check below runs at the next block
    // start, where the held keys belong to the audio thread; with
    // `onlyWhileHeld` nothing stops while no key is held.
    void requestStopWithoutKeyBelow(int key, bool onlyWhileHeld)
    {
        m_rangeStopKey.store(key, std::memory_order_relaxed);
        m_rangeStopWhileHeld.store(onlyWhileHeld, std::memory_order_relaxed);
        m_pendingRangeStop.raise();
    }
    // Unless a held key lies below `key`, playback stops at the next block
    // and the held keys are forgotten. Audio thread.
    void stopWithoutKeyBelow(int key)
    {
        for (int i = 0; i < m_heldKeys.length; ++i)
            if (m_heldKeys.keys[i] < key)
                return;
        m_heldKeys.clear();
        requestStop();
    }
    // The play command ends, when it was on.
    void endPlayCommand()
    {
        if (playCommand()) {
            setPlayCommand(false);
            updatePlayMode();
        }
    }
    // The note of `phrase` where playback resumes from the play position
    // (LoopPhrase::resumeAt), the position moved with it.
    template <typename Phrase>
    int resumeIn(const Phrase& phrase, int first, bool searchBack, int lowest)
    {
        const double was = position();
        double pos = was;
        const int cursor = phrase.resumeAt(pos, first, searchBack, lowest);
        m_position.shift(pos - was);
        return cursor;
    }
    // Sends a note-off; velocity 0x80 marks a cut.
    void sendNoteOff(int pitch, int velocity = 0);
    // Posts a command (PartEventQueue) to the part's own queue.
    void postQueueCommand(int command, int argument);
    // Tells the targets to move the sounding notes by `semitones` (kind 0x20).
    void sendTransposition(float semitones);
    // The master groove of the parent ('mgrv'), or null without a 64-byte answer.
    const float* masterGroove() const { return parentTable(nox::fourcc("mgrv")); }
    // The parent's answer to `id` as 16 floats; null without a 64-byte answer.
    const float* parentTable(int id) const;
    // Where the groove moves a note at `t` phrase beats: t + offset × depth.
    double grooveTime(double t) const { return t + m_groove.noteOffset(t, masterGroove()); }
    std::int32_t dueTime(double t) const
    {
        return sequencerDueTime(t, 0.0, position(), m_tempo.samplesPerBeat);
    }
    void setSpeedFactor(double factor);
    // Messages to the node two levels up (false when there is none or it refuses).
    bool sendUp(int id, const void* data, int length);
    // Asks the node two levels up; null without an answer.
    const void* askUp(int id, int* length) const;

protected:
    // What a stored value does; it is sane already.
    virtual void applyParameter(int, float) {}
    // Audio thread, at the start of each block: what other threads asked.
    virtual void beginBlock() {}
    // The host moved while playing: the play position derived again from
    // the host (the sequencer keeps its current cycle) and the queue resynced.
    virtual void rederivePosition();
    virtual void resync() {}
    // Runs at the end of every stopPlayback, for what the sequencer clears with a stop.
    virtual void onStopped() {}
    // Pattern-model listeners; called from idle.
    virtual void notifyPatternChanged() {}
    virtual void notifyMultiPatternChanged(int) {}
    // Idle, after the 'tran' notice and before the observer chain's idle.
    virtual void notifyAfterTransport() {}

    vxDSP_Parent* grandparent() const { return m_grandparent; }
    // The index of the sequencer's Scale parameter, which an incoming 'scal' sets.
    void setScaleParameterIndex(int index) { m_scaleParameter = index; }

    TempoIntake m_tempo;
    PlayPosition m_position;
    double m_speedFactor = 1.0;
    bool m_hostRunning = false;
    // Set while this part's own 'play' goes up (audio thread).
    std::atomic<bool> m_sendingPlay{false};
    TriggerHistory m_triggerHistory{kTriggerWindow};
    HeldNotes m_heldKeys;
    HeldNotes m_soundingNotes;
    SequencerGroove m_groove;
    TransportRecord m_transport{-1, 0};

private:
    void takeTempo();

    vxDSP_Parent* m_grandparent = nullptr;
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_playCommand{false};
    std::atomic<bool> m_latch{false};
    PendingFlag m_pendingStop;
    PendingFlag m_pendingRangeStop;
    std::atomic<std::int32_t> m_rangeStopKey{0};
    std::atomic<bool> m_rangeStopWhileHeld{false};
    std::atomic<std::int32_t> m_scaleMode{0};
    std::atomic<std::int32_t> m_scaleRoot{0};
    std::atomic<bool> m_patternChanged{false};
    std::atomic<bool> m_multiPatternChanged{false};
    std::atomic<bool> m_sendScale{false};
    std::atomic<bool> m_transportChanged{false};
    // The Scale choice an incoming 'scal' wrote, until the module takes it.
    static constexpr int kNoReceivedScale = -1;
    std::atomic<int> m_receivedScale{kNoReceivedScale};
    std::int32_t m_scaleMessage[2] = {};
    int m_scaleParameter = -1;
};

} // namespace Nox::T8
