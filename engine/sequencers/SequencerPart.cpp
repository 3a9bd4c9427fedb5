/*
 * Common playback engine for the sequencer parts: it keeps the phrase position in step with the
 * host, starts and stops playback, guards notes against double triggers and exchanges scale,
 * groove and transport messages with the modules above. Each block, process first carries out
 * pending stops, then lets the base class run the due events, then advances the position. Tempo or
 * speed changes rebase the position before the new rate applies. The audio thread raises atomic
 * flags when something changes, and idle turns them into notifications and outgoing scale
 * messages.
 */
#include "engine/sequencers/SequencerPart.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

// The messages take different routes: 'play' and 'scal' go to the grandparent through sendUp,
// 'strt' goes to the direct parent, 'grve' and 'tran' are answered by getData, and 'nwgr', 'scal',
// 'stop' and 'T8pc' are taken by setData.
constexpr std::int32_t kIdNewGroove = nox::fourcc("nwgr");
constexpr std::int32_t kIdScale = nox::fourcc("scal");
constexpr std::int32_t kIdStop = nox::fourcc("stop");
constexpr std::int32_t kIdTargets = nox::fourcc("T8pc");
constexpr std::int32_t kIdGrooveTable = nox::fourcc("grve");
constexpr std::int32_t kIdTransport = nox::fourcc("tran");
constexpr std::int32_t kIdPlay = nox::fourcc("play");
constexpr std::int32_t kIdStart = nox::fourcc("strt");

constexpr int kObserverData = 5;
// 128 is above the 0-127 a MIDI velocity can hold, so a cut stays distinct from an ordinary
// note-off.
constexpr std::uint8_t kCutVelocity = 0x80;

// Pitch class -> degree of the major scale.
constexpr int kDegree[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6};

// C++ keeps the sign of a remainder, so 12 is added before the second one: -1 gives 11.
// correctToScale needs this when it looks at the neighbour below pitch 0.
int pitchClass(int n)
{
    return ((n % 12) + 12) % 12;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared choices

vxParameterTypeString& SequencerChoices::speed()
{
    static vxParameterTypeString type("1/1 Note|1/2 Note|1/4 Note|1/8 Note|1/16 Note");
    return type;
}

// A choice outside the list takes the nearest end: -1 reads 4.0 and 9 reads 0.25.
double SequencerChoices::speedFactor(int choice)
{
    static constexpr double kFactors[5] = {4.0, 2.0, 1.0, 0.5, 0.25};
    return kFactors[choice < 0 ? 0 : (choice > 4 ? 4 : choice)];
}

vxParameterTypeString& SequencerChoices::sync()
{
    static vxParameterTypeString type("Bar|Beat|1/16|Off");
    return type;
}

vxParameterTypeString& SequencerChoices::noteRange()
{
    static vxParameterTypeString type("Trigger Phrase|Transpose Phrase|Play Notes");
    return type;
}

vxParameterTypeString& SequencerChoices::fillMode()
{
    static vxParameterTypeString type("Off|Auto Fill|While Held");
    return type;
}

vxParameterTypeString& SequencerChoices::grid()
{
    static vxParameterTypeString type("1/32|1/16T|1/16|1/8T");
    return type;
}

void PhraseSequencerRecords::set(vxParameterInfo* table, int i, const char* key, float def, const char* label,
                                 vxParameterType* type, int flags)
{
    // The index goes into the record as well as choosing the slot, so the two agree by
    // construction. The key and label are stored as bare pointers and must outlive the table.
    table[i] = {i, key, 0, def, label, type, nullptr, flags, nullptr};
}

void PhraseSequencerRecords::fillCommon(vxParameterInfo* table, vxParameterType* onOff)
{
    set(table, 0, "Active", 1.0f, "Modul Active", onOff, 3);
    set(table, 1, "Latch", 0.0f, "Latch On/Off", onOff, 2);
    set(table, 2, "Speed", 0.5f, "Speed", &SequencerChoices::speed(), 2);
    set(table, 3, "Sync", 0.0f, "Sync Mode", &SequencerChoices::sync(), 2);
    set(table, 4, "GrooveDepth", 1.0f, "Groove", &vxTypes::percent, 0);
    set(table, 5, "GrooveMode", 0.0f, "Groove Mode", &SequencerGroove::modeType(), 2);
    set(table, 6, "HumanizeVelo", 0.0f, "Humanize Velocity", &vxTypes::percent, 0);
    set(table, 7, "HumanizeTime", 0.0f, "Humanize Timing", &vxTypes::percent, 0);
    set(table, 8, "Scale", 0.0f, "Scale", &SequencerScale::choiceType(), 2);
    set(table, 9, "DUMMY1", 0.0f, " ", nullptr, 0);
    set(table, 10, "DUMMY2", 0.0f, " ", nullptr, 0);
}

// Fills 36 slots in three runs of twelve, so the table must reach at least firstPhrase + 35. With
// firstPhrase = 20, Phrase1 is at 20, PhraseName1 at 32 and FillMode1 at 44. fillDefault is called
// with the phrase number 1 to 12, not the zero-based index.
void PhraseSequencerRecords::fillPhrases(vxParameterInfo* table, int firstPhrase, float (*fillDefault)(int number))
{
    // Keys and labels live as long as the tables that point at them.
    static const struct Texts
    {
        std::string phraseKeys[12], nameKeys[12], fillKeys[12], phraseLabels[12], nameLabels[12], fillLabels[12];
        Texts()
        {
            for (int i = 0; i < 12; ++i) {
                const std::string n = std::to_string(i + 1);
                phraseKeys[i] = "Phrase" + n;
                nameKeys[i] = "PhraseName" + n;
                fillKeys[i] = "FillMode" + n;
                phraseLabels[i] = "Phrase " + n;
                nameLabels[i] = "PhraseName " + n;
                fillLabels[i] = "Pattern " + n + " Mode";
            }
        }
    } texts;
    for (int i = 0; i < 12; ++i) {
        set(table, firstPhrase + i, texts.phraseKeys[i].c_str(), 0.0f, texts.phraseLabels[i].c_str(), nullptr, 0);
        set(table, firstPhrase + 12 + i, texts.nameKeys[i].c_str(), 0.0f, texts.nameLabels[i].c_str(), nullptr, 0);
        set(table, firstPhrase + 24 + i, texts.fillKeys[i].c_str(), fillDefault(i + 1),
                  texts.fillLabels[i].c_str(), &SequencerChoices::fillMode(), 3);
    }
}

// Takes six slots in a row starting at `first`.
void PhraseSequencerRecords::fillRandomizer(vxParameterInfo* table, int first)
{
    set(table, first, "RandDepth", 0.5f, "D.I.C.E.Depth", &vxTypes::percent, 3);
    set(table, first + 1, "RandParamReorder", 1.0f, "D.I.C.E Phrase", &vxTypes::onOff, 3);
    set(table, first + 2, "RandParamLev", 0.0f, "D.I.C.E Level", &vxTypes::onOff, 3);
    set(table, first + 3, "RandParamFilter", 0.0f, "D.I.C.E Cutoff", &vxTypes::onOff, 3);
    set(table, first + 4, "RandParamDecay", 0.0f, "D.I.C.E Decay", &vxTypes::onOff, 3);
    set(table, first + 5, "RandParamPan", 0.0f, "D.I.C.E Pan", &vxTypes::onOff, 3);
}

// Clamps like speedFactor. The triplet lengths are rounded decimals, so three 1/16T steps add up
// to 0.5000001 beats and should not be compared for equality with a straight grid.
double SequencerChoices::gridBeats(int choice)
{
    static constexpr double kBeats[4] = {0.125, 0.1666667, 0.25, 0.3333333};
    return kBeats[choice < 0 ? 0 : (choice > 3 ? 3 : choice)];
}

// ---------------------------------------------------------------------------
// Scale

vxParameterTypeString& SequencerScale::choiceType()
{
    // The order is part of the arithmetic in fromChoice and choiceOf: Off first, then major and
    // minor for each root going up in semitones. Reordering the names would break both
    // conversions.
    static vxParameterTypeString type(
        "Off|C|cm|C#|c#m|D|dm|D#|d#m|E|em|F|fm|F#|f#m|G|gm|G#|g#m|A|am|A#|a#m|B|bm");
    return type;
}

// Odd choices are major (mode 1) and even ones minor (mode 2). Choice 4, "c#m", gives mode 5 % 2 +
// 1 = 2 and root 3 / 2 = 1. Off and out-of-range choices return the default scale.
SequencerScale SequencerScale::fromChoice(int index)
{
    SequencerScale s;
    if (index <= 0 || index >= kChoices)
        return s;
    s.mode = (index + 1) % 2 + 1;
    s.root = (index - 1) / 2;
    return s;
}

// Inverse of fromChoice for the two words of a 'scal' message: minor 1 with root 9 gives 1 + 18 +
// 1 = 20, "am". -1 marks words that name no scale; Off can't be reached from here.
int SequencerScale::choiceOf(std::int32_t minor, std::int32_t root)
{
    if ((minor != 0 && minor != 1) || root < 0 || root > 11)
        return -1;
    return 1 + 2 * root + minor;
}

// Moves a transposed note that is off the scale by one semitone, which is enough to reach a scale
// note from either side. The direction comes from the pitch before transposition, so a black key
// and a white key that land on the same note can part again. In C major, 64 moved by 2 gives 66
// and goes down to 65, while 63 moved by 3 also gives 66 but goes up to 67.
int correctToScale(int pitch, int transposition, SequencerScale scale, bool keepBelowRoot)
{
    const int n = pitch + transposition;
    // Compares with the root as a note number from 0 to 11, so this affects just the lowest notes:
    // with root 9, a result of 5 is returned uncorrected.
    if (keepBelowRoot && n - scale.root < 0)
        return n;
    const int r = pitchClass(n - scale.root + 60);
    // True for the black keys, whose upper neighbour shares their degree in kDegree. `down` is
    // true for D, E, G, A and B, which share theirs with the black key below.
    const bool up = kDegree[pitchClass(pitch)] == kDegree[pitchClass(pitch + 1)];
    const bool down = kDegree[pitchClass(pitch)] == kDegree[pitchClass(pitch - 1)];
    const int ruleUp = up ? n + 1 : n - 1;
    const int ruleDown = down ? n - 1 : n + 1;
    if (scale.mode == 1) {
        if (r == 1 || r == 3 || r == 6 || r == 8 || r == 10)
            return ruleUp;
        return n;
    }
    // Steps 0, 2, 3, 5, 7, 8 and 10 above the root belong to the minor scale. The natural third,
    // sixth and seventh use the other rule: an untransposed 64 in C minor has r = 4 and drops to
    // 63.
    if (scale.mode == 2) {
        if (r == 1 || r == 6)
            return ruleUp;
        if (r == 4 || r == 9 || r == 11)
            return ruleDown;
        return n;
    }
    return n;
}

// ---------------------------------------------------------------------------

SequencerPart::SequencerPart(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPartArp(parent, streamInfo)
{
    // The cast yields null for a parent that is not a vxDSP; sendUp and askUp test m_grandparent
    // before they use it.
    if (auto* node = dynamic_cast<vxDSP*>(parent))
        m_grandparent = node->getDSPParent();
    m_tempo.takeRateAndBar(streamInfo);
    m_groove.setBarLength(m_tempo.barBeats);
}

bool SequencerPart::prepare(vxStreamInfo* info)
{
    // takeTempo reads m_streamInfo, not the argument, so the base class prepares first.
    T8MidiPartArp::prepare(info);
    takeTempo();
    return true;
}

void SequencerPart::takeTempo()
{
    m_tempo.takeRateAndBar(m_streamInfo);
    m_groove.setBarLength(m_tempo.barBeats);
    if (!TempoIntake::hasTempo(m_streamInfo))
        return;
    // The position is rebased at the old beats per sample before the new tempo is taken. In the
    // other order, frames already played would be counted at the new rate: 24000 frames at 48 kHz
    // are 1 beat at 120 BPM but half a beat at 60.
    m_position.rebase(m_tempo.beatsPerSample);
    m_tempo.takeTempo(m_streamInfo, m_speedFactor);
}

void SequencerPart::setSpeedFactor(double factor)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative factors.
    if (!(factor > 0.0) || !std::isfinite(factor))
        return;
    m_position.rebase(m_tempo.beatsPerSample);
    m_speedFactor = factor;
    m_tempo.takeTempo(m_streamInfo, m_speedFactor);
}

void SequencerPart::transportChanged(int flags, float delta)
{
    // Tempo comes first, so a resync further down already works with the new rate.
    takeTempo();
    // Bit 2 means stopped and wins over bit 4, started. After the stop isPlaying() is false, so
    // the resync at the end is skipped.
    if (flags & 2) {
        m_hostRunning = false;
        stopPlayback();
    } else if (flags & 4) {
        m_hostRunning = true;
    }
    // A 'play' the part sends itself may make the host report a start: that
    // must not move the position the part just set.
    if (m_sendingPlay.load(std::memory_order_relaxed))
        return;
    // Follows the host on a start or on a jump of more than 0.01; smaller differences leave the
    // part running on its own count.
    if (isPlaying() && (std::fabs(delta) > 0.01f || (flags & 4))) {
        rederivePosition();
        resync();
    }
}

void SequencerPart::rederivePosition()
{
    const vxStreamInfo* info = m_streamInfo;
    if (!info)
        return;
    // Host position 10 with a bar offset of 8 and a speed factor of 0.5 gives phrase position 1.
    m_position.set((info->position - info->barOffset) * m_speedFactor);
}

void SequencerPart::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    // A negative count would run the position and the trigger history backwards.
    if (frames < 0)
        frames = 0;
    // take() stands first so that the request is used up even when a later condition turns it
    // down; it won't fire in some later block after the latch is released.
    if (m_pendingRangeStop.take() && isPlaying() && !latched() && !playCommand() &&
        (!m_rangeStopWhileHeld.load(std::memory_order_relaxed) || m_heldKeys.length > 0))
        stopWithoutKeyBelow(m_rangeStopKey.load(std::memory_order_relaxed));
    if (m_pendingStop.take())
        stopPlayback();
    beginBlock();
    processWithEvents(buffers, frames, flags, offset);
    if (isPlaying()) {
        // Advanced after the events have run, so code handling this block's events still sees the
        // position of the block's start.
        m_position.advance(frames);
        if (m_transport.set(TransportRecord::kRunning, 1))
            m_transportChanged.store(true, std::memory_order_release);
    } else if (m_transport.get(TransportRecord::kRunning) == -1) {
        // Before the first report kRunning is -1. The first block without playback sets it to 0
        // and raises the notice once; later blocks find 0 and stay quiet.
        m_transport.set(TransportRecord::kRunning, 0);
        m_transportChanged.store(true, std::memory_order_release);
    }
    // Runs while stopped too, in seconds, the same unit as the time playNote passes to check, so
    // the history keeps ageing between phrases.
    m_triggerHistory.advance(static_cast<float>(frames * m_tempo.invSampleRate));
}

void SequencerPart::stopPlayback()
{
    // Drops a stop still waiting, which would otherwise end a playback started after this one in
    // the next block.
    m_pendingStop.drop();
    if (isPlaying()) {
        // Cleared before 'play' is sent: if the host answers with a stop report, transportChanged
        // calls back into this method, and the inner call then sends no second 'play'. The
        // clean-up below is done even when nothing was playing.
        m_playing.store(false, std::memory_order_relaxed);
        const std::uint8_t stopped = 0;
        sendUp(kIdPlay, &stopped, 1);
    }
    PartEvent command{};
    command.bytes[0] = kEventQueueCommand;
    command.bytes[1] = PartEventQueue::kClear;
    postEvent(command);
    m_soundingNotes.clear();
    m_triggerHistory.clear();
    const unsigned char allNotesOff[4] = {0xB0, 123, 0, 0};
    // Goes straight to the base handler, because takeKeyEvent answers controller 123 with
    // stopPlayback and would start the stop again.
    T8MidiPart::handleEvent(allNotesOff, 0, true);
    m_transport.set(TransportRecord::kRunning, 0);
    m_transport.set(TransportRecord::kPlayMode, latched() ? 2 : (playCommand() ? 1 : 0));
    m_transportChanged.store(true, std::memory_order_release);
    m_patternChanged.store(true, std::memory_order_release);
    onStopped();
}

void SequencerPart::updatePlayMode()
{
    // A latch outranks a play command: 2 for latched, 1 for the command alone, 0 for neither.
    m_transport.set(TransportRecord::kPlayMode, latched() ? 2 : (playCommand() ? 1 : 0));
    m_transportChanged.store(true, std::memory_order_release);
}

// Calling this during playback just moves the position: 'play' is sent only on the change from
// stopped to playing, while 'strt' goes out whenever announceStart asks for it. The position is
// set first, so that whatever reacts to 'play' finds the new one.
void SequencerPart::startPlayback(double position, bool announceStart)
{
    m_position.set(position);
    if (!isPlaying()) {
        m_playing.store(true, std::memory_order_relaxed);
        const std::uint8_t started = 1;
        sendUp(kIdPlay, &started, 1);
    }
    if (vxDSP_Parent* parent = m_dspParent; parent && announceStart) {
        const float at = static_cast<float>(position);
        parent->setData(kIdStart, &at, sizeof at);
    }
    m_transport.set(TransportRecord::kRunning, 1);
    m_transport.set(TransportRecord::kPlayMode, latched() ? 2 : (playCommand() ? 1 : 0));
    m_transportChanged.store(true, std::memory_order_release);
}

bool SequencerPart::sendUp(int id, const void* data, int length)
{
    if (!m_grandparent)
        return false;
    // Only the audio thread sends 'play'; the idle side's sends (a scale)
    // leave the flag alone.
    if (id != kIdPlay)
        return m_grandparent->setData(id, data, length);
    // Set just for the length of the call, so a start the host reports from inside it is
    // recognised by transportChanged.
    m_sendingPlay.store(true, std::memory_order_relaxed);
    const bool taken = m_grandparent->setData(id, data, length);
    m_sendingPlay.store(false, std::memory_order_relaxed);
    return taken;
}

const void* SequencerPart::askUp(int id, int* length) const
{
    int n = 0;
    const void* answer = m_grandparent ? m_grandparent->getData(id, &n) : nullptr;
    // The length is 0 whenever the answer is null, whatever the grandparent wrote into n.
    if (length)
        *length = answer ? n : 0;
    return answer;
}

// Accepts an answer of exactly 64 bytes, sixteen floats; otherwise the result is null, which the
// master groove mode reads as no offset. The pointer is the parent's own data and is not copied
// here.
const float* SequencerPart::parentTable(int id) const
{
    if (!m_dspParent)
        return nullptr;
    int length = 0;
    const void* answer = m_dspParent->getData(id, &length);
    return answer && length == SequencerGroove::kTableBytes ? static_cast<const float*>(answer) : nullptr;
}

// Sends one note unless the trigger history reports it as a repeat; false means nothing was sent.
// A guardKey of 0 or more replaces noteIndex as the identity checked.
bool SequencerPart::playNote(int offset, int phrase, int noteIndex, const SequencerNoteEvent& note, GuardForm form,
                             int guardKey)
{
    const bool slice = form == GuardForm::kSlice;
    const int pitch = note.bytes()[SequencerNoteEvent::kKey];
    const float t = static_cast<float>(offset * m_tempo.invSampleRate);
    switch (m_triggerHistory.check(t, guardKey >= 0 ? guardKey : noteIndex, pitch)) {
    case TriggerHistory::kRepeat:
        if (slice)
            debugPrint(128, "SliceSeq: double trigger detected and blocked [ patt %d, eve %d ]", phrase, noteIndex);
        else
            debugPrint(128, "PhraseSeq: double trigger detected and blocked [ patt %d, eve %d ]", phrase, noteIndex);
        return false;
    case TriggerHistory::kRetrigger:
        // Cuts the earlier note at this pitch before it sounds again, for slices as well as phrase
        // notes.
        sendNoteOff(pitch, kCutVelocity);
        break;
    case TriggerHistory::kNew:
    default:
        // A slice hit plays its slice out: nothing to cut before a first trigger.
        if (!slice)
            sendNoteOff(pitch, 0);
        break;
    }
    T8MidiPart::handleEvent(note.bytes(), 0, true);
    // Slices are left out of the sounding notes, as they play to their end without a note-off from
    // here.
    if (!slice)
        m_soundingNotes.addNote(pitch);
    return true;
}

// Sorts out key presses and releases for the caller and does not pass those on; other events go to
// the base handler. A note-on with velocity 0 counts as a release, as MIDI defines it. Controllers
// 120 and 123 stop playback and are then passed on too.
SequencerPart::KeyAction SequencerPart::takeKeyEvent(const unsigned char* e)
{
    const int status = statusOf(e);
    if (status == 0xB0 && (e[1] == 120 || e[1] == 123))
        stopPlayback();
    if (status != 0xB0) {
        const bool noteOn = (status == 0x90 || status == kEventStep) && e[2] > 0;
        const bool noteOff = status == 0x80 || ((status == 0x90 || status == kEventStep) && e[2] == 0);
        if (noteOn || noteOff)
            return noteOn ? KeyAction::kPressed : KeyAction::kReleased;
    }
    T8MidiPart::handleEvent(e, 0, true);
    return KeyAction::kPassedOn;
}

void SequencerPart::postQueueCommand(int command, int argument)
{
    PartEvent c{};
    c.bytes[0] = kEventQueueCommand;
    c.bytes[1] = static_cast<std::uint8_t>(command);
    // Keeps the low eight bits, so an argument must fit 0 to 255; 256 would arrive as 0.
    c.bytes[2] = static_cast<std::uint8_t>(argument);
    postEvent(c);
}

void SequencerPart::sendTransposition(float semitones)
{
    PartEvent t{};
    t.bytes[0] = 0x20;
    t.writeFloat(4, semitones);
    t.bytes[8] = 1;
    T8MidiPart::handleEvent(t.bytes, 0, true);
}

void SequencerPart::sendNoteOff(int pitch, int velocity)
{
    const unsigned char off[4] = {0x80, static_cast<unsigned char>(pitch), static_cast<unsigned char>(velocity), 0};
    T8MidiPart::handleEvent(off, 0, true);
}

SequencerScale SequencerPart::scale() const
{
    SequencerScale s;
    s.mode = m_scaleMode.load(std::memory_order_relaxed);
    s.root = m_scaleRoot.load(std::memory_order_relaxed);
    return s;
}

void SequencerPart::setScaleValue(float value, bool announce)
{
    const int choice = SequencerScale::choiceType().toIndex(value);
    const SequencerScale s = SequencerScale::fromChoice(choice);
    m_scaleMode.store(s.mode, std::memory_order_relaxed);
    m_scaleRoot.store(s.root, std::memory_order_relaxed);
    // The exchange empties the marker whether or not it matches, so a received scale silences at
    // most one change. A match means the value came in through setData, and sending it up again
    // would echo it back to its source.
    if (m_receivedScale.exchange(kNoReceivedScale, std::memory_order_acq_rel) == choice)
        return;
    if (announce)
        markScaleToSend();
}

bool SequencerPart::setData(int id, const void* data, int length)
{
    if (id == kIdNewGroove) {
        m_groove.markDirty();
        return true;
    }
    if (id == kIdScale) {
        // Exactly two int32 words: a minor flag of 0 or 1 and a root 0-11.
        if (!data || length != 8)
            return false;
        std::int32_t words[2];
        // Copied rather than cast, since the caller's buffer need not be aligned for int32.
        std::memcpy(words, data, sizeof words);
        const int choice = SequencerScale::choiceOf(words[0], words[1]);
        if (choice < 0)
            return false;
        const float value = static_cast<float>(choice) / (SequencerScale::kChoices - 1);
        // Without a parameter slot the scale is set directly and unannounced, so no marker is
        // needed.
        if (m_scaleParameter < 0) {
            setScaleValue(value, false);
            return true;
        }
        // Through the part's slot, so the host and the patch hold the value
        // and the module takes it on the audio thread; the choice it takes
        // from here is not sent back up.
        m_receivedScale.store(choice, std::memory_order_release);
        // The marker has to be stored before this call, because setScaleValue may run on the audio
        // thread as soon as the parameter is set.
        setParameterFromOutside(m_scaleParameter, value);
        return true;
    }
    if (id == kIdStop) {
        requestStop();
        return true;
    }
    if (id == kIdTargets)
        return T8MidiPartArp::setData(id, data, length);
    return false;
}

// Answers point into the part's own storage and can change later: a new 'grve' request may rewrite
// the same table. An unknown id gives null and length 0.
const void* SequencerPart::getData(int id, int* length)
{
    int size = 0;
    const void* answer = nullptr;
    if (id == kIdGrooveTable) {
        answer = m_groove.table(masterGroove());
        size = SequencerGroove::kTableBytes;
    } else if (id == kIdTransport) {
        answer = m_transport.data();
        size = TransportRecord::size();
    }
    if (length)
        *length = size;
    return answer;
}

void SequencerPart::idle()
{
    // Cleared before the notice: a change the audio thread raises while the
    // listeners run is sent on the next idle.
    if (m_patternChanged.exchange(false, std::memory_order_acq_rel))
        notifyPatternChanged();
    if (m_multiPatternChanged.exchange(false, std::memory_order_acq_rel))
        notifyMultiPatternChanged(0);
    if (m_sendScale.exchange(false, std::memory_order_acq_rel)) {
        const SequencerScale s = scale();
        // Modes 1 and 2 become the minor flag 0 or 1, the layout setData reads: A minor is sent as
        // 1, 9.
        m_scaleMessage[0] = s.mode - 1;
        m_scaleMessage[1] = s.root;
        sendUp(kIdScale, m_scaleMessage, sizeof m_scaleMessage);
    }
    T8ObserverChain* chain = getObserverChain();
    // The exchange comes before the chain test, so the flag is cleared even with no listeners, and
    // a chain added later is not told of an old change.
    if (m_transportChanged.exchange(false, std::memory_order_acq_rel) && chain)
        chain->notify(this, kObserverData, kIdTransport, 0.0f, nullptr, 0);
    notifyAfterTransport();
    if (chain)
        chain->idle();
}

} // namespace Nox::T8
