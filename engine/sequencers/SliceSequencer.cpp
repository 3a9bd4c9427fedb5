/*
 * Plays one of twelve slice variations in time with the host and answers the editor that shows and
 * changes them. On the audio thread beginBlock takes new variations and waiting requests, resync
 * folds the play position into the loop and finds the next hit, and scheduleNextEvent queues it;
 * handleDueEvent sounds it and queues the one after. Stored edits live in m_variations and reach
 * playback through publishVariation and adoptVariations, which fill m_play. Key presses and
 * selects from the editor meet in handleNote, so both start, switch and release the loop by the
 * same rules. What editors must hear of is flagged while playing and sent from idle.
 */
#include "engine/sequencers/SliceSequencer.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/SequencerNoteEvent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kHintText = nox::fourcc("text");
constexpr std::int32_t kIdTransport = nox::fourcc("tran");
constexpr std::int32_t kIdPlay = nox::fourcc("play");
constexpr std::int32_t kIdStop = nox::fourcc("stop");
constexpr std::int32_t kIdUntrigger = nox::fourcc("untr");
constexpr std::int32_t kIdHoldStop = nox::fourcc("T8zz");
constexpr std::int32_t kIdTargets = nox::fourcc("T8pc");
constexpr std::int32_t kIdNewGroove = nox::fourcc("nwgr");
constexpr std::int32_t kIdKeepCentred = nox::fourcc("aush");
constexpr std::int32_t kIdPattern = nox::fourcc("patt");
constexpr std::int32_t kIdPreReset = nox::fourcc("prer");
constexpr std::int32_t kIdCurrentEvent = nox::fourcc("crev");
constexpr std::int32_t kIdAccent = nox::fourcc("acnt");
constexpr std::int32_t kIdKeyRange = nox::fourcc("keyr");
constexpr std::int32_t kIdCadInfo = nox::fourcc("CADi");
constexpr std::int32_t kIdCadPosition = nox::fourcc("CADs");
constexpr std::int32_t kIdBeat = nox::fourcc("beat");
constexpr std::int32_t kIdCurrentPosition = nox::fourcc("curp");
constexpr std::int32_t kIdGrooveTable = nox::fourcc("grve");
constexpr std::int32_t kIdLoopFrames = nox::fourcc("lpfr");
constexpr std::int32_t kIdTrigger = nox::fourcc("trig");
constexpr std::int32_t kIdViewPoint = nox::fourcc("vwpt");
constexpr std::int32_t kIdRandom = nox::fourcc("rand");

// These small numbers arrive in the same id argument as the parameter indices, which setData and
// answerFor test first. A new one must not fall on an index handled there.
constexpr int kIdEventParameters = 62;
constexpr int kIdPlayNumber = 64;
constexpr int kIdStopNumber = 65;
constexpr int kIdTransportNumber = 66;
constexpr int kIdSelectValue = 67;
constexpr int kIdUntriggerNumber = 68;
constexpr int kIdView = 80;
constexpr int kIdPosition = 81;
constexpr int kIdProgress = 82;
constexpr int kIdPlayedEvent = 83;
constexpr int kIdRange = 85;
constexpr int kIdZoomToVariation = 86;
constexpr int kIdRandomizeState = 72;
constexpr int kIdUndoModel = 87;
constexpr int kIdEditCommand = 79;
constexpr int kIdRecordNumber = 63;
constexpr std::int32_t kIdRecord = nox::fourcc("reco");
constexpr std::int32_t kIdDraggedEvent = nox::fourcc("seve");

constexpr int kObserverData = 5;
// One above the MIDI velocity range of 0 to 127, so a cut can't be mistaken for an ordinary
// release velocity.
constexpr std::uint8_t kCutVelocity = 0x80;
constexpr int kSliceBaseNote = 48;
// Slack of the position comparisons, in pattern beats.
constexpr double kCatch = 0.02;
// A hit up to 0.01 beats before the loop start still belongs to the loop.
constexpr float kRangeStartSlack = 0.01f;
// A hit in the last 0.05 beats is left out of the loop: with a length of 4, one at 3.94 plays and
// one at 3.97 does not.
constexpr float kRangeEndSlack = 0.05f;
// The editor's visible beats at zoom z: kZoomA / (kZoomB z^2 + kZoomC).
constexpr double kZoomA = 0.8066667;
constexpr double kZoomB = 0.94958335;
constexpr double kZoomC = 0.050416667;
// The whole display range. Zoom 0 shows it in full, 0.8066667 / 0.050416667 = 16 beats; at zoom 1
// the divisor is 1 and about 0.81 beats stay visible.
constexpr double kViewBeats = 16.0;


// The order is a contract with buildViewData, whose switch picks the drawn value by this choice's
// index.
vxParameterTypeString& viewParamType()
{
    static vxParameterTypeString type("Level|Pitch|Filter|Decay|Pan|Reverse");
    return type;
}
// The order must match the step table in editGrid, which is indexed by this choice.
vxParameterTypeString& autoGridType()
{
    static vxParameterTypeString type("Off|1/64|1/32|1/16|1/32T|1/16T|1/8T");
    return type;
}
vxParameterTypeString& editToolType()
{
    static vxParameterTypeString type("Smart Tool|Mute Tool|Delete Tool|Zoom Tool");
    return type;
}
// setParameter stores the index of this choice as m_noteRange, which the key handling compares
// with kTransposeLoop and kPlaySlices, so the order must not change on its own.
vxParameterTypeString& noteRangeType()
{
    static vxParameterTypeString type("Trigger Loop|Transp.Loop|Play Slices");
    return type;
}
// The range has to agree with noteOn, which writes a chosen variation back as chosen /
// (kVariations - 1).
vxParameterTypeInt& variationType()
{
    static vxParameterTypeInt type("%d", nullptr, 0, 11);
    return type;
}
vxParameterTypeInt& keyShiftType()
{
    static vxParameterTypeInt type("%d", nullptr, 0, 42);
    return type;
}

// Built on the first call, under the lock the language puts around a local static, and constant
// afterwards. Thus it can be asked for from several threads and during the construction of other
// statics.
const vxParameterInfo* parameterTable()
{
    using P = SliceSequencer;
    static vxParameterInfo table[P::kParameterCount];
    static bool built = [] {
        vxParameterType* percent = &vxTypes::percent;
        vxParameterType* onOff = &vxTypes::onOff;
        constexpr std::int32_t stepped = vxParameterInfo::kStepped;
        const vxParameterInfo fixed[] = {
            {P::kActive, "Active", 0, 1.0f, "Modul Active", onOff, nullptr, stepped, nullptr},
            {P::kLatch, "Latch", 0, 0.0f, "Latch On/Off", onOff, nullptr, stepped, nullptr},
            {P::kSpeed, "Speed", 0, 0.5f, "Speed", &SequencerChoices::speed(), nullptr, stepped, nullptr},
            {P::kSync, "Sync", 0, 0.0f, "Sync Mode", &SequencerChoices::sync(), nullptr, stepped, nullptr},
            {P::kKeytrack, "Keytrack", 0, 1.0f, "Keytracking", percent, nullptr, 0, nullptr},
            {P::kGrooveDepth, "GrooveDepth", 0, 1.0f, "Groove", percent, nullptr, 0, nullptr},
            {P::kGrooveMode, "GrooveMode", 0, 0.0f, "Groove Mode", &SequencerGroove::modeType(), nullptr, stepped,
             nullptr},
            {P::kHQDepth, "HQDepth", 0, 0.0f, "Quantize Depth", percent, nullptr, 0, nullptr},
            {P::kHQGrid, "HQGrid", 0, 0.67f, "Quantize Grid", &SequencerChoices::grid(), nullptr, stepped, nullptr},
            {P::kDummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
            {P::kDummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
            {P::kViewVari, "ViewVari", 0, 0.0f, "Edit Variation", &variationType(), nullptr, stepped, nullptr},
            {P::kViewShift, "ViewShift", 0, 0.0f, "Display Shift", percent, nullptr, 0, nullptr},
            {P::kViewZoom, "ViewZoom", 0, 0.01f, "Display Zoom", percent, nullptr, 0, nullptr},
            {P::kViewKey, "ViewKey", 0, 1.0f, "Keyboard Shift", &keyShiftType(), nullptr, stepped, nullptr},
            {P::kViewParam, "ViewParam", 0, 0.0f, "Show Parameter", &viewParamType(), nullptr, stepped, nullptr},
            {P::kAutoGrid, "AutoGrid", 0, 0.5f, "Edit Grid", &autoGridType(), nullptr, stepped, nullptr},
            {P::kKeyFollow, "KeyFollow", 0, 1.0f, "KeyFollow", onOff, nullptr, stepped, nullptr},
            {P::kPosFollow, "PosFollow", 0, 1.0f, "Position Follow", onOff, nullptr, stepped, nullptr},
            {P::kEditTool, "EditTool", 0, 0.0f, "Edit Tool", &editToolType(), nullptr, stepped, nullptr},
            {P::kRandParamDepth, "RandParamDepth", 0, 0.3f, "D.I.C.E Depth", percent, nullptr, 0, nullptr},
            {P::kRandParamReorder, "RandParamReorder", 0, 1.0f, "D.I.C.E Reorder", onOff, nullptr, stepped, nullptr},
            {P::kRandParamLev, "RandParamLev", 0, 0.0f, "D.I.C.E Level", onOff, nullptr, stepped, nullptr},
            {P::kRandParamPit, "RandParamPit", 0, 0.0f, "D.I.C.E Pitch", onOff, nullptr, stepped, nullptr},
            {P::kRandParamFil, "RandParamFil", 0, 0.0f, "D.I.C.E Filter", onOff, nullptr, stepped, nullptr},
            {P::kRandParamDec, "RandParamDec", 0, 0.0f, "D.I.C.E Decay", onOff, nullptr, stepped, nullptr},
            {P::kRandParamPan, "RandParamPan", 0, 0.0f, "D.I.C.E Pan", onOff, nullptr, stepped, nullptr},
            {P::kRandParamRev, "RandParamRev", 0, 0.0f, "D.I.C.E Reverse", onOff, nullptr, stepped, nullptr},
            {P::kNoteRange, "NoteRange", 0, 0.0f, "Note Range", &noteRangeType(), nullptr, stepped, nullptr},
        };
        // A record goes to the slot of its own index, so the order of the list above is free. An
        // index with no record here or below stays all zero.
        for (const vxParameterInfo& record : fixed)
            table[record.index] = record;
        // Static because the table keeps pointers into these texts. The longest, "Variation Name
        // 12", takes 18 of the 24 bytes with its terminator.
        static char keys[P::kParameterCount][24];
        static char labels[P::kParameterCount][24];
        for (int i = 0; i < P::kVariations; ++i) {
            // Held narrow so that every build sees the texts fit.
            const unsigned char number = static_cast<unsigned char>(i + 1);
            const int blob = P::kVariation1 + i;
            std::snprintf(keys[blob], sizeof keys[blob], "VARIATION%d", number);
            std::snprintf(labels[blob], sizeof labels[blob], "Variation %d", number);
            table[blob] = {blob, keys[blob], 0, 0.0f, labels[blob], nullptr, nullptr, 0, nullptr};
            const int name = P::kVariationName1 + i;
            std::snprintf(keys[name], sizeof keys[name], "VARIATIONNAME%d", number);
            std::snprintf(labels[name], sizeof labels[name], "Variation Name %d", number);
            table[name] = {name, keys[name], kHintText, 0.0f, labels[name], nullptr, nullptr, 0, nullptr};
        }
        table[P::kSliceTags] = {P::kSliceTags, "SLICE_TAGS", 0, 0.0f, "Slice Tags", nullptr, nullptr, 0, nullptr};
        table[P::kImportRexFile] = {P::kImportRexFile, "IMPORT_REXFILE", kHintText, 0.0f, "Import RexFile", nullptr,
                                    nullptr, 0, nullptr};
        table[P::kResetNonSaveable] = {P::kResetNonSaveable, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr,
                                       0, nullptr};
        return true;
    }();
    (void)built;
    return table;
}

int choiceOf(vxParameterType& type, float value)
{
    return type.toIndex(value);
}

bool isOn(float value)
{
    return vxTypes::onOff.isOn(value);
}

// Floating-point remainder with the sign of the dividend.
double rem(double a, double b)
{
    return std::fmod(a, b);
}

} // namespace

// ---------------------------------------------------------------------------
// Stored data

SliceEvent SliceSequencer::defaultEvent()
{
    // Filter and decay sit at the top of their scale, which buildViewData draws as 100; the level
    // of 0.78 is drawn as 78.
    SliceEvent e{};
    e.level = 0.78f;
    e.filter = 1.0f;
    e.decay = 1.0f;
    return e;
}

// The result has a length but no hits, so playable refuses it until hits arrive. Clearing by size
// also wipes the unused event slots, which matters because the undo histories are set up for the
// whole struct.
void SliceSequencer::initVariation(SliceVariation& v)
{
    std::memset(&v, 0, sizeof v);
    v.length = 4.0f;
}

// Must hold before a variation is indexed or looped: the count lies inside the event array and the
// loop has a positive extent, by which resync divides. A NaN length or loop start fails the
// comparison and counts as not playable.
bool SliceSequencer::playable(const SliceVariation& v)
{
    return v.eventCount > 0 && v.eventCount <= SliceVariation::kCapacity && v.length > v.loopStart;
}

// Relies on hits sorted by position. The first one not before the loop start decides alone: if it
// already lies past the loop end, no later one can be inside, and the answer is -1.
int SliceSequencer::firstIndexOf(const SliceVariation& v)
{
    if (!playable(v))
        return -1;
    for (int i = 0; i < v.eventCount; ++i) {
        if (v.events[i].position >= v.loopStart - kRangeStartSlack)
            return v.events[i].position <= v.length - kRangeEndSlack ? i : -1;
    }
    return -1;
}

// One past the last hit of the loop, again for sorted hits: with a length of 4 and hits at 0, 1, 2
// and 3.97 it is 3. The count is clamped because adoptVariations calls this without asking
// playable first.
int SliceSequencer::endIndexOf(const SliceVariation& v)
{
    const int count = std::clamp(v.eventCount, 0, SliceVariation::kCapacity);
    for (int i = 0; i < count; ++i)
        if (v.events[i].position > v.length - kRangeEndSlack)
            return i;
    return count;
}

SliceSequencer::SliceSequencer(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : SequencerPart(parent, streamInfo)
{
    SliceSequencerUndoOwner& owner = *this;
    m_undoModel = std::make_unique<SliceSequencerPatternModel>(owner);
    // The owned, saved and playing copies start out equal. The playing copy may be written
    // directly here because no block can run before construction ends; later it changes through
    // the hand-over.
    for (int i = 0; i < kVariations; ++i) {
        initVariation(m_variations[i]);
        m_saved[i] = m_variations[i];
        m_play[i].data = m_variations[i];
        std::snprintf(m_names[i], kNameBytes, "Variation %d", i + 1);
    }
    // Room for a full variation at once, so the push_back calls in answerFor, which clears the
    // list first and adds at most one entry per hit, don't reallocate.
    m_eventParameters.reserve(SliceVariation::kCapacity);
    initVariation(m_clipboard);
    m_clipboard.eventCount = 0;
    m_reference = m_variations[0];
    for (auto& history : m_editHistories)
        history = std::make_unique<EditUndoHistory>(static_cast<int>(sizeof(SliceVariation)));
    m_randomizeHistory.init(kRandomizeCapacity, static_cast<int>(sizeof(SliceVariation)));
    m_midiWriter.init(65536);
    // The table has to be in place before the loop below, which sends the current values through
    // setParameter so that the members derived from them, such as the sync mode and the quantise
    // grid, agree with the parameters from the start.
    setParameterTable(parameterTable(), kPublicCount, kParameterCount);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    // Gives the view a valid content before the first idle call or editor request.
    buildViewData();
}

int SliceSequencer::editedVariation() const
{
    return m_editedVariation.load(std::memory_order_relaxed);
}

// Needed after a change to m_variations that should be heard: playback reads m_play and sees
// nothing of the edit until adoptVariations takes the published copy.
void SliceSequencer::publishVariation(int index)
{
    m_handOver[index].publish(m_variations[index]);
}

// Reads the layout that answerFor writes: a header that begins with the hit count, the hits, then
// a loop start of four bytes that may be absent. A blob that is too short or has a count out of
// range is refused before anything changes, so the stored variation survives it.
bool SliceSequencer::loadVariationBlob(int index, const void* data, int length)
{
    if (index < 0 || index >= kVariations || !data || length < kBlobHeader || length > kMaxBlobBytes)
        return false;
    // Copied rather than read through a cast, because the caller's bytes need not be aligned for
    // an integer.
    std::int32_t count = 0;
    std::memcpy(&count, data, sizeof count);
    if (count < 0 || count > SliceVariation::kCapacity)
        return false;
    const int events = kBlobHeader + count * static_cast<int>(sizeof(SliceEvent));
    if (length < events)
        return false;
    SliceVariation loaded;
    std::memset(&loaded, 0, sizeof loaded);
    // The blob mirrors the start of the struct, so header and hits go in with one copy. A trailing
    // loop start is held back; copied along, it would land in the event slot after the last hit.
    std::memcpy(&loaded, data, static_cast<size_t>(std::min(length, events)));
    loaded.loopStart = 0.0f;
    // Taken only when exactly four bytes follow the hits and the value lies between 0.1 and 16
    // beats. Others, NaN among them, leave the loop start at 0. One at or past the length is
    // stored, but playable then keeps the variation from sounding.
    if (length == events + 4) {
        float loopStart = 0.0f;
        std::memcpy(&loopStart, static_cast<const std::uint8_t*>(data) + events, sizeof loopStart);
        if (loopStart >= 0.1f && loopStart <= 16.0f)
            loaded.loopStart = loopStart;
    }
    m_variations[index] = loaded;
    m_saved[index] = loaded;
    // Undo starts again from the loaded variation, and so does a randomize run.
    m_editHistories[index]->clear();
    m_historyStarted[index] = false;
    m_randomizeValid.store(false, std::memory_order_relaxed);
    m_randomizeHistory.init(kRandomizeCapacity, static_cast<int>(sizeof(SliceVariation)));
    publishVariation(index);
    flagNotice(kNoticeView);
    return true;
}

// ---------------------------------------------------------------------------
// Parameters

bool SliceSequencer::prepare(vxStreamInfo* info)
{
    SequencerPart::prepare(info);
    // A new stream starts with no key down: keys held across it would keep
    // the next run from stopping at its last release.
    m_heldKeys.clear();
    // The shifts belong to the keys just forgotten; a release that arrives later is judged by its
    // plain key.
    std::memset(m_noteShift, 0, sizeof m_noteShift);
    // The velocity for selects that come from the editor before a key has been played.
    m_lastVelocity = 100;
    // With -1 an untrigger that follows no select is ignored in beginBlock.
    m_lastSelected = -1;
    // Refreshes the members derived from parameters for the new stream. A repeated speed value
    // does no harm, since setParameter restarts only on a changed factor.
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, getParameter(i));
    sliceStop();
    return true;
}

void SliceSequencer::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &parameterTable()[index]);
    // Read before the new value overwrites it: a zoom change keeps it in m_zoomBefore, from which
    // the 'aush' message later works out the new display shift.
    const float previous = loadValue(index);
    vxDSP::setParameter(index, value);
    switch (index) {
    case kActive: m_active.store(isOn(value), std::memory_order_relaxed); break;
    case kLatch: {
        const bool was = latched();
        setLatch(isOn(value));
        // With the latch gone and no key down, no release would come to end the loop, so the stop
        // is asked for here. With a key still held, its release does it through noteOff.
        if (was && !latched()) {
            if (isPlaying() && m_heldKeys.length == 0)
                requestStop();
            setPlayCommand(false);
        }
        updatePlayMode();
        break;
    }
    case kSpeed: {
        // The comparison keeps a reload of the same value from disturbing playback. A real change
        // while playing waits as a restart request, which beginBlock turns into a fresh start of
        // the timing.
        const double factor = SequencerChoices::speedFactor(choiceOf(SequencerChoices::speed(), value));
        if (factor != speedFactor()) {
            setSpeedFactor(factor);
            if (isPlaying())
                m_restartRequest.raise();
        }
        break;
    }
    case kSync: m_sync = std::clamp(choiceOf(SequencerChoices::sync(), value), 0, 3); break;
    case kGrooveDepth:
        m_groove.setDepth(value);
        m_groove.markDirty();
        flagNotice(kNoticeView);
        break;
    case kGrooveMode:
        m_groove.setModeValue(value);
        m_groove.markDirty();
        flagNotice(kNoticeView);
        break;
    case kHQDepth:
    case kHQGrid:
        if (index == kHQDepth)
            m_hqDepth = value;
        else
            m_hqGrid = SequencerChoices::gridBeats(choiceOf(SequencerChoices::grid(), value));
        if (isPlaying())
            resync();
        flagNotice(kNoticeView);
        break;
    case kViewVari: {
        // While stopped, the edited variation is also the one to play next. While playing, this
        // parameter changes what is shown and leaves what is heard, until a key or a select moves
        // both.
        const int v = std::clamp(choiceOf(variationType(), value), 0, kVariations - 1);
        if (v != editedVariation())
            m_randomizeValid.store(false, std::memory_order_relaxed);
        m_editedVariation.store(v, std::memory_order_relaxed);
        if (!isPlaying())
            m_playingVariation.store(v, std::memory_order_relaxed);
        flagNotice(kNoticeView);
        break;
    }
    case kViewParam: flagNotice(kNoticeView); break;
    case kViewZoom: m_zoomBefore = previous; break;
    case kPosFollow: m_posFollow = isOn(value); break;
    case kNoteRange: {
        m_noteRange = std::clamp(choiceOf(noteRangeType(), value), 0, 2);
        // Without this, a transposition from an earlier key would sound again on the next switch
        // back to transposing.
        if (m_noteRange != kTransposeLoop)
            m_transposition = 0;
        // The stop it may cause sends notes: the audio thread decides at its
        // next block (a hidden write or a load may land here on another thread).
        if (m_noteRange == kPlaySlices)
            m_pendingRangeCheck.raise();
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Playback (audio thread)

void SliceSequencer::sliceStop()
{
    // Goes beyond stopPlayback by forgetting the slice marks: a next event of -1 means that
    // nothing can be queued until a resync has looked for a hit, and the published -1 removes the
    // editor's mark of the playing hit.
    stopPlayback();
    m_holdRequest = false;
    m_nextEvent = -1;
    m_publishedEvent.store(-1, std::memory_order_relaxed);
    flagNotice(kNoticeCurrentEvent);
}

void SliceSequencer::transportChanged(int flags, float delta)
{
    if (flags & 2)
        setPlayCommand(false);
    // Read before the base class acts, since it may end playback itself, and the slice marks must
    // still be cleared then. If nothing was playing, the marks alone are reset and no further stop
    // goes downstream.
    const bool wasPlaying = isPlaying();
    SequencerPart::transportChanged(flags, delta);
    if ((flags & 2) && wasPlaying)
        sliceStop();
    else if (flags & 2) {
        m_holdRequest = false;
        m_publishedEvent.store(-1, std::memory_order_relaxed);
    }
}

void SliceSequencer::rederivePosition()
{
    setPosition(syncPosition(false));
}

// Works out the pattern position from the host's, scaled by the speed. The start form is for a
// loop that begins now; the other is for one already running, which keeps its current bar or beat.
// The result may lie outside the loop, and resync folds it back in.
double SliceSequencer::syncPosition(bool startForm) const
{
    const SliceVariation& v = m_play[playingVariation()].data;
    const vxStreamInfo* info = m_streamInfo;
    const double h = info ? (info->position - info->barOffset) * speedFactor() : 0.0;
    const double bar = m_tempo.barBeats;
    const double loopStart = v.loopStart;
    const double now = position();
    switch (m_sync) {
    case kSyncBar: {
        const double s = spanOf(v);
        // A loop of at least a bar and at most 16 beats is followed over its full span; shorter or
        // longer ones follow the bar.
        const double span = (s >= bar && s <= 16.0) ? s : bar;
        double p = rem(h, span) + loopStart;
        // A start a hair early counts as just before the loop rather than at its end: with span 8
        // and loop start 0, 7.99 becomes -0.01, so the first hit is still ahead and isn't missed.
        if (p > span - kCatch)
            p -= span;
        return p;
    }
    case kSyncBeat:
        if (startForm) {
            double p = rem(h, bar) + loopStart;
            if (p > bar - kCatch)
                p -= bar;
            return p;
        }
        // Takes the place within the bar from the host and the number of whole bars from the
        // running position: in 4-beat bars, host 22.5 and position 9.3 give 2.5 + 8 = 10.5.
        return rem(h, bar) + bar * std::trunc(now / bar);
    case kSyncSixteenth:
        if (startForm) {
            double p = rem(h, 1.0) + loopStart;
            if (p > 1.0 - kCatch)
                p -= 1.0;
            return p;
        }
        // As above with single beats: host 22.5 and position 9.3 give 0.5 + 9 = 9.5.
        return rem(h, 1.0) + std::trunc(now);
    case kSyncOff:
    // Without sync the host has no say: a start begins at the loop start and a running loop stays
    // where it is.
    default: return startForm ? loopStart : now;
    }
}

// The signed way to the nearest grid line. On a grid of 0.25, 0.3 gives -0.05 and 0.4 gives +0.1;
// a point exactly halfway goes down. The early return also keeps a zero grid out of the division.
double SliceSequencer::gridDistance(double t) const
{
    const double g = m_hqGrid;
    if (g < 0.1)
        return 0.0;
    const double k = std::trunc(t / g);
    const double below = t - k * g;
    const double above = (k + 1.0) * g - t;
    return below > above ? above : -below;
}

// The depth scales the move, so the stored position stays untouched: a hit at 0.3 on a grid of
// 0.25 plays at 0.275 with depth 0.5 and at 0.25 with depth 1.
double SliceSequencer::quantized(const SliceVariation& v, int index) const
{
    const double p = v.events[index].position;
    return p + m_hqDepth * gridDistance(p);
}

// Brings playback back in line after the position, the variation or its hits changed: empties the
// queue, folds the position into the loop, finds the next hit and queues it. The playable check
// comes first because the folding divides by the loop's span.
void SliceSequencer::resync()
{
    const int vi = playingVariation();
    PlayVariation& play = m_play[vi];
    const SliceVariation& v = play.data;
    if (!playable(v)) {
        sliceStop();
        return;
    }
    // The hit already waiting was timed for the old position or variation; left in the queue, it
    // would sound besides the one queued below.
    PartEvent clear{};
    clear.bytes[0] = kEventQueueCommand;
    clear.bytes[1] = PartEventQueue::kClear;
    postEvent(clear);
    m_playCount = v.eventCount;
    const double span = spanOf(v);
    double p = position();
    // Whole spans at once: a far host position must not loop for long.
    if (p < v.loopStart - kCatch)
        p += span * std::ceil((v.loopStart - kCatch - p) / span);
    // The same downwards: 13 in a loop from 0 to 4 loses floor(9 / 4) + 1 = 3 spans and lands on
    // 1. A position exactly at the length also wraps.
    if (p >= v.length)
        p -= span * (std::floor((p - v.length) / span) + 1.0);
    if (p != position())
        m_position.shift(p - position());
    m_nextEvent = -1;
    for (int i = 0; i < play.endIndex; ++i) {
        const double q = quantized(v, i);
        // A hit up to 0.02 beats behind still counts, so a start right on a hit plays it. One that
        // quantising moves onto the loop end, as 3.9 goes to 4.0 on a grid of 0.25 at full depth,
        // is passed over here.
        if (q > p - kCatch && q < v.length) {
            m_nextEvent = i;
            break;
        }
    }
    if (m_nextEvent < 0) {
        // No hit is left in this round, so the position steps back one span to put the first hit
        // ahead again: 3.8 in a 4-beat loop becomes -0.2, and a hit at 0 is due 0.2 beats later.
        if (p >= 0.0 && play.firstIndex >= 0) {
            m_position.shift(-span);
            m_nextEvent = play.firstIndex;
        } else {
            // A result of -1 makes scheduleNextEvent raise m_nothingScheduled, after which process
            // does the wrapping.
            m_nextEvent = p >= 0.0 ? play.firstIndex : -1;
        }
    }
    // While stopped, position and next hit are set up but nothing may enter the queue.
    if (isPlaying())
        scheduleNextEvent();
}

float SliceSequencer::accent() const
{
    const float* answer = parentTable(kIdAccent);
    if (!answer)
        return 1.0f;
    float curve[16];
    std::memcpy(curve, answer, sizeof curve);
    const double x = rem(position(), 4.0) * 4.0;
    int i = static_cast<int>(x);
    const double f = x - i;
    i = ((i % 16) + 16) % 16;
    const double a = (1.0 - f) * curve[i] + f * curve[(i + 1) % 16];
    return std::isfinite(a) ? static_cast<float>(a) : 1.0f;
}

// Queues one hit. The chain carries on because handleDueEvent calls this again when that hit comes
// due, so a path that leaves without queueing must either stop playback or leave the wrapping to
// process.
void SliceSequencer::scheduleNextEvent()
{
    const int vi = playingVariation();
    const SliceVariation& v = m_play[vi].data;
    if (!playable(v)) {
        sliceStop();
        return;
    }
    if (m_nextEvent < 0) {
        m_nothingScheduled = true;
        return;
    }
    m_nothingScheduled = false;
    m_scheduledEvent = m_nextEvent;
    // Quantising comes first, then the groove moves the straightened position; the other way
    // round, the quantiser would pull the groove out again.
    const double t = grooveTime(quantized(v, m_nextEvent));
    // This is the accent part alone, taken at the play position of the moment of queueing. The
    // hit's own level is multiplied in when it comes due.
    const int velocity = std::clamp(static_cast<int>(accent() * 127.0f), 0, 127);
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[2] = static_cast<std::uint8_t>(velocity);
    e.writeInt(32, dueTime(t));
    e.writeInt(36, m_nextEvent);
    // The variation travels with the hit, since a key may switch the playing one before the hit is
    // due.
    e.writeInt(40, vi);
    postEvent(e);
}

// Slices 0 to 79 have their own keys, 48 to 127. From slice 80 on, the result is key 48 for all of
// them.
int SliceSequencer::sliceNote(int slice)
{
    // Slices past key 127 name themselves in the event's slice field.
    return kSliceBaseNote + slice > 127 ? kSliceBaseNote : kSliceBaseNote + slice;
}

SequencerNoteEvent SliceSequencer::sliceTrigger(const SliceEvent& hit, int velocity, float reverse, int shift)
{
    // Slice 80 would need key 128, so it is sent on key 48 with slice number 81. The number is one
    // higher than the slice because 0 means that the key names it.
    const bool explicitSlice = kSliceBaseNote + hit.slice > 127;
    // The full pitch scale is 24 semitones: 0.5 gives 12, to which the transposition is added. The
    // key above names the slice, so pitch has to travel apart from it.
    const int pitch = static_cast<int>(hit.pitch * 24.0f + 0.5f) + shift;
    SequencerNoteEvent trigger;
    trigger.setKey(sliceNote(hit.slice))
        .setVelocity(velocity)
        .setPitch(static_cast<float>(pitch))
        .setSliceFlag(1)
        .setSliceNumber(explicitSlice ? hit.slice + 1 : 0)
        .setExpression((hit.pan + 1.0f) * 0.5f, hit.filter, hit.decay)
        .setTiming(reverse)
        .setSliceGain(1.0f);
    return trigger;
}

void SliceSequencer::handleDueEvent(int offset)
{
    // Copied and removed before anything else, because the resync and stop paths below clear and
    // refill the queue.
    const PartEvent head = m_queue.head();
    m_queue.popHead();
    const int vi = playingVariation();
    const SliceVariation& v = m_play[vi].data;
    m_publishedEvent.store(m_scheduledEvent, std::memory_order_relaxed);
    const int e = head.readInt(36);
    const int g = head.readInt(40);
    // The index is checked against the variation as it is now: a shorter one may have been adopted
    // since the hit was queued.
    if (head.kind() == kEventStep && g >= 0 && g < kVariations && e >= 0 && e < m_play[g].data.eventCount
        && e < SliceVariation::kCapacity) {
        const SliceVariation& own = m_play[g].data;
        const SliceEvent& hit = own.events[e];
        const bool muted = (hit.flags & SliceEvent::kMuted) != 0;
        if (!muted && recording() && eraseHeld()) {
            // Erased from the variation it was played from.
            eraseDueEvent(g, e);
            // Erasing moves the indices of the hits behind it, so the next one is searched anew.
            // The return matters: the resync has queued a hit already, and going on would queue a
            // second.
            if (g == vi && isPlaying()) {
                resync();
                return;
            }
        } else if (!muted && hit.slice >= 0) {
            // Accent times level: 127 at level 0.78 gives 99. A level that isn't finite counts as
            // silence.
            const float level = std::isfinite(hit.level) ? hit.level : 0.0f;
            const int velocity = std::clamp(static_cast<int>(head.bytes[2] * level), 0, 127);
            // A silent hit isn't skipped: it cuts the sound of its slice.
            if (velocity == 0) {
                sendNoteOff(sliceNote(hit.slice), kCutVelocity);
            } else {
                const double now = position() + offset * m_tempo.beatsPerSample;
                float reverse = 0.0f;
                if (hit.flags & SliceEvent::kReversed) {
                    // A reversed hit is told how many beats remain until the following hit,
                    // grooved and quantised like that one. For the last hit the following one is
                    // the first, a loop length later: from 3.5 to 0 + 4 that is 0.5.
                    const double u = e + 1 < own.eventCount ? own.events[e + 1].position
                                                            : own.events[0].position + own.length;
                    const double w = grooveTime(u);
                    reverse = static_cast<float>(w + m_hqDepth * gridDistance(w) - now);
                }
                // Read at the moment of sounding, so a new transposing key takes effect with the
                // next hit, though it was queued earlier.
                const int shift = m_noteRange == kTransposeLoop ? m_transposition : 0;
                playNote(offset, g, e, sliceTrigger(hit, velocity, reverse, shift), GuardForm::kSlice);
            }
        }
    }
    // Runs for muted, erased and refused hits as well, or the chain would end with them.
    if (isPlaying() && playable(v)) {
        m_nextEvent += 1;
        if (m_nextEvent >= m_play[vi].endIndex || m_nextEvent < 0) {
            // After the last hit the position steps back one span at once, before the loop end is
            // reached: 3.5 in a 4-beat loop becomes -0.5. This is why positions below the loop
            // start are normal while playing, and readers such as answerFor add a span to them.
            m_position.shift(-spanOf(v));
            m_nextEvent = m_play[vi].firstIndex;
        }
        scheduleNextEvent();
        flagNotice(kNoticeCurrentEvent);
    }
}

void SliceSequencer::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    SequencerPart::process(context, buffers, frames, flags, offset);
    if (isPlaying()) {
        const SliceVariation& v = m_play[playingVariation()].data;
        // The wrap normally happens in handleDueEvent. With no hit queued it isn't reached, so the
        // position is brought back here and keeps circling.
        if (m_nothingScheduled && playable(v) && position() >= v.length)
            m_position.shift(-spanOf(v));
        followDisplay();
        m_publishedPosition.store(static_cast<float>(position()), std::memory_order_relaxed);
    }
}

// Turns the editor's page when the play position leaves the visible stretch, by one visible width
// at a time. The margin of 0.1 beats keeps it from flipping at the edge. At zoom 0 all 16 beats
// are visible and nothing moves.
void SliceSequencer::followDisplay()
{
    if (!m_posFollow)
        return;
    const SliceVariation& v = m_play[playingVariation()].data;
    double p = position();
    // Between the last hit and the loop end the position is negative; -0.5 in a 4-beat loop is
    // drawn at 3.5.
    if (p < 0.0)
        p += spanOf(v);
    const double f = rem(p, kViewBeats);
    const double z = loadValue(kViewZoom);
    const double w = kZoomA / (kZoomB * z * z + kZoomC);
    const double s = loadValue(kViewShift);
    const double viewStart = (kViewBeats - w) * s;
    double shifted = s;
    if (f > viewStart + w + 0.1)
        shifted = std::min(s + w / kViewBeats, 1.0);
    else if (f < viewStart - 0.1)
        shifted = std::max(s - w / kViewBeats, 0.0);
    if (shifted != s) {
        // Stored directly, without the side effects of setParameter; listeners hear of it from
        // idle through the kept value.
        storeValue(kViewShift, static_cast<float>(shifted));
        m_viewShiftToNotify.store(static_cast<float>(shifted), std::memory_order_relaxed);
        flagNotice(kNoticeViewShift);
    }
}

// Takes over what publishVariation offered and renews the loop bounds derived from it; data and
// bounds must change together, as resync indexes by them. A resync follows only when the playing
// variation was replaced, after the loop, so it runs once.
void SliceSequencer::adoptVariations()
{
    const int playing = playingVariation();
    bool resyncPlaying = false;
    for (int i = 0; i < kVariations; ++i) {
        if (m_handOver[i].take(m_play[i].data) != HandOver<SliceVariation>::Take::kTaken)
            continue;
        m_play[i].firstIndex = firstIndexOf(m_play[i].data);
        m_play[i].endIndex = endIndexOf(m_play[i].data);
        resyncPlaying = resyncPlaying || i == playing;
    }
    if (resyncPlaying && isPlaying())
        resync();
}

// Carries out what other threads asked, in a fixed order: new variations first so the rest sees
// them, then stops and the reset, then selects and releases. A select sent after a reset thus
// starts from a stopped state.
void SliceSequencer::beginBlock()
{
    adoptVariations();
    // The request is taken even when the other conditions fail, so it doesn't linger. In the
    // slice-playing range the keys from kKeyBase + 12 up sound slices and no longer hold the loop;
    // if all the held ones lie there, nothing is left to keep it going.
    if (m_pendingRangeCheck.take() && m_noteRange == kPlaySlices && isPlaying() && !latched() && !playCommand()
        && m_heldKeys.length > 0) {
        bool allAbove = true;
        for (int i = 0; i < m_heldKeys.length; ++i)
            allAbove = allAbove && m_heldKeys.keys[i] >= kKeyBase + 12;
        if (allAbove) {
            // handleNote now passes the releases of these keys straight on, so they would never
            // leave the list by themselves.
            m_heldKeys.clear();
            sliceStop();
        }
    }
    if (m_pendingHoldStop.take()) {
        // The hold mark goes with the stop it causes: left set, it would stop
        // a later latched run at its first key release.
        m_holdRequest = m_heldKeys.length > 0;
        sliceStop();
    }
    if (m_pendingReset.take()) {
        if (isPlaying())
            sliceStop();
        // The stop has settled the matter; a waiting restart would otherwise act on the next run.
        m_restartRequest.drop();
    }
    // While stopped, the request isn't taken and waits. When playing, it goes the way of a host
    // start without a jump, then queues the next hit by the new speed.
    if (isPlaying() && m_restartRequest.take()) {
        transportChanged(4, 0.0f);
        resync();
    }
    // Before the select below, so the key that the select presses isn't forgotten again.
    if (m_pendingClearHeld.take())
        m_heldKeys.clear();
    const std::int32_t select = m_pendingSelect.take();
    // A recording keeps its variation: a select is dropped, and a release
    // waits for the recording's end, or the key it lets go would stay held.
    if (recording())
        return finishBlockStart();
    const std::int32_t release = m_pendingRelease.take();
    if (select >= 0 && select < kVariations) {
        // A select is played as its trigger key, which gives it the same start and switch rules as
        // a real key. The number is kept for a later untrigger.
        const unsigned char on[4] = {0x90, static_cast<unsigned char>(kKeyBase + select), m_lastVelocity, 0};
        handleNote(on, true);
        m_lastSelected = select;
    }
    // After the select, so a press and a release that arrive in the same block are handled in that
    // order.
    if (release >= 0 && release < kVariations) {
        const unsigned char off[4] = {0x80, static_cast<unsigned char>(kKeyBase + release), 0, 0};
        handleNote(off, true);
    }
    finishBlockStart();
}

// Shared end of beginBlock for both its paths, so an audition is heard during a recording too.
void SliceSequencer::finishBlockStart()
{
    SliceEvent audition;
    if (m_audition.take(audition) == HandOver<SliceEvent>::Take::kTaken && (audition.flags & SliceEvent::kAudition)
        && audition.slice >= 0) {
        // Straight to the targets, at the hit's own level and untransposed.
        const float level = std::isfinite(audition.level) ? audition.level : 0.0f;
        const int velocity = std::clamp(static_cast<int>(level * 127.0f), 0, 127);
        if (velocity > 0)
            T8MidiPart::handleEvent(sliceTrigger(audition, velocity, 0.0f, 0).bytes(), 0, true);
    }
}

void SliceSequencer::requestAudition(int slice)
{
    if (slice < 0)
        return;
    SliceEvent e = defaultEvent();
    e.slice = slice;
    e.flags = SliceEvent::kAudition;
    m_audition.publish(e);
}

// Playback must be marked as running before the resync, which queues a hit only while playing. An
// empty variation makes that resync stop again, so a caller can't assume that it plays afterwards.
void SliceSequencer::startFrom(double position, bool announce)
{
    startPlayback(position, announce);
    m_playCount = m_play[playingVariation()].data.eventCount;
    resync();
}

// Active, the sequencer claims the event with true whatever it is, because handleNote passes on by
// itself what it doesn't use. Inactive, events go by untouched.
bool SliceSequencer::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    if (!m_active.load(std::memory_order_relaxed))
        return T8MidiPart::handleEvent(event, bus, live);
    handleNote(event, false);
    return true;
}

// Decides who gets an event: controllers and other messages go on to the targets, keys of a
// recording are written down, keys of the slice range sound directly, and the rest choose, start,
// transpose or release the loop.
void SliceSequencer::handleNote(const unsigned char* event, bool)
{
    // A key may come before this block's start took the newest variations.
    adoptVariations();
    const int status = event[0];
    const int high = status & 0xF0;
    if (high == 0xB0) {
        // All Sound Off (120) and All Notes Off (123) end the loop first and are passed on as
        // well.
        if (event[1] == 120 || event[1] == 123)
            sliceStop();
        T8MidiPart::handleEvent(event, 0, true);
        return;
    }
    const bool engineNote = status == kEventStep;
    if (high != 0x90 && high != 0x80 && !engineNote) {
        T8MidiPart::handleEvent(event, 0, true);
        return;
    }
    const int n = event[1] & 0x7F;
    const int velocity = event[2];
    // A select that waits for the next block takes the keys from a
    // recording: they select and release as they would while playing.
    const bool recordingKeys = recording() && !m_pendingSelect.waiting();
    if (high == 0x80 || velocity == 0) {
        if (n < kKeyBase || recordingKeys)
            return;
        // A release is judged by the shift its press carried, so both take the same branch.
        // Without it, a key pressed as a slice could be released as a loop key and leave the slice
        // sounding.
        const int m = n + m_noteShift[n];
        if (m < kKeyBase || m > 127)
            return;
        if (m_noteRange == kPlaySlices && m >= kKeyBase + 12) {
            T8MidiPart::handleEvent(event, 0, true);
            return;
        }
        noteOff(n);
        return;
    }
    if (n < kKeyBase)
        return;
    if (recordingKeys) {
        recordNote(n, velocity);
        flagNotice(kNoticeView);
        return;
    }
    std::int8_t shift = 0;
    // Only engine events have bytes 4 to 7; the short events built in beginBlock end after four.
    // The lowest byte is read as signed, so -3, stored as 0xFFFFFFFD, comes back from 0xFD as -3.
    if (engineNote) {
        std::int32_t offset = 0;
        std::memcpy(&offset, event + 4, sizeof offset);
        shift = static_cast<std::int8_t>(offset & 0xFF);
    }
    const int m = n + shift;
    if (m < 0 || m > 127)
        return;
    // Kept before the branches part, since the release needs it whichever way the press goes.
    m_noteShift[n] = shift;
    if (m >= kKeyBase + 12 && m_noteRange == kPlaySlices) {
        T8MidiPart::handleEvent(event, 0, true);
        return;
    }
    if (m < kKeyBase)
        return;
    // Status 0x91, a note-on of the second channel, switches the variation without moving the play
    // position.
    noteOn(n, velocity, shift, status == 0x91);
}

// The twelve keys from kKeyBase choose a variation and the ones above transpose it. Both start the
// loop when it is stopped and call off a waiting stop when it runs.
void SliceSequencer::noteOn(int n, int velocity, int shift, bool keepPosition)
{
    const int m = n + shift;
    if (m < kKeyBase + 12) {
        const int chosen = m - kKeyBase;
        const bool changed = chosen != playingVariation();
        if (changed)
            m_randomizeValid.store(false, std::memory_order_relaxed);
        m_playingVariation.store(chosen, std::memory_order_relaxed);
        m_editedVariation.store(chosen, std::memory_order_relaxed);
        // Stored directly as a normalised value, variation 3 as 3 / 11, about 0.27. The side
        // effects setParameter would have are done by hand around it.
        storeValue(kViewVari, static_cast<float>(chosen) / (kVariations - 1));
        flagNotice(kNoticeVariation);
        flagNotice(kNoticeView);
        // Under the play command keys merely switch variations: they aren't held, so letting go of
        // them doesn't count towards a stop.
        if (!playCommand())
            m_heldKeys.addNote(n);
        m_lastVelocity = static_cast<std::uint8_t>(velocity);
        if (!isPlaying()) {
            // The same key pressed again while playing falls through both branches and lets the
            // loop run on.
            startFrom(syncPosition(true), true);
        } else if (changed) {
            if (!keepPosition)
                setPosition(syncPosition(false));
            m_playCount = m_play[chosen].data.eventCount;
            resync();
        }
        // A key let go and pressed again within one block leaves a stop waiting; it is dropped so
        // the loop goes on without a gap. The check is needed because the start above may have
        // failed on an empty variation.
        if (isPlaying())
            cancelStop();
        return;
    }
    m_heldKeys.addNote(n);
    // The key 24 above kKeyBase plays untransposed; 12 lower gives -12, 12 higher +12.
    m_transposition = m - kKeyBase - 24;
    if (!isPlaying())
        startFrom(syncPosition(true), false);
    else
        cancelStop();
}

// The loop ends with the last held key, unless the play command or the latch keeps it going; a
// hold request overrides the latch. The stop waits for the next block, which leaves time for a new
// press to call it off.
void SliceSequencer::noteOff(int n)
{
    // The key the note-on added, whatever transposition it carried.
    if (m_heldKeys.removeNote(n) == 0 && isPlaying() && !playCommand() && (!latched() || m_holdRequest))
        requestStop();
}

// ---------------------------------------------------------------------------
// Data

bool SliceSequencer::setData(int id, const void* data, int length)
{
    if (id >= kVariation1 && id < kVariation1 + kVariations)
        return loadVariationBlob(id - kVariation1, data, length);
    if (id == kSliceTags) {
        // A table of any other size is ignored as a whole, yet the message counts as handled.
        if (data && length == kTagCount)
            std::memcpy(m_tags, data, kTagCount);
        return true;
    }
    if (id >= kVariationName1 && id < kVariationName1 + kVariations) {
        // The length stays below the buffer size to leave a place for the terminator. A length of
        // 0 empties the name.
        if (data && length >= 0 && length < kNameBytes) {
            char* name = m_names[id - kVariationName1];
            std::memcpy(name, data, static_cast<size_t>(length));
            name[length] = '\0';
        }
        return true;
    }
    if (id == kResetNonSaveable) {
        flagNotice(kNoticeReset);
        return true;
    }
    if (id == kIdEventParameters) {
        // Bytes after the last whole record are ignored; null or empty data clears the list.
        const int n = data && length > 0 ? length / static_cast<int>(sizeof(SliceEventParameters)) : 0;
        m_importParameters.assign(static_cast<const SliceEventParameters*>(data),
                                  static_cast<const SliceEventParameters*>(data) + n);
        return true;
    }
    if (id == kIdPlayNumber || id == kIdPlay) {
        // Forgets the held keys and selects the edited variation. With the play command set,
        // noteOn doesn't hold the select's key, so the loop runs until a stop instead of until a
        // release.
        m_pendingClearHeld.raise();
        m_pendingSelect.post(editedVariation());
        setPlayCommand(true);
        updatePlayMode();
        return true;
    }
    if (id == kIdRecordNumber || id == kIdRecord) {
        if (!data || length < 1)
            return false;
        setRecording(*static_cast<const std::uint8_t*>(data) != 0);
        return true;
    }
    if (id == kIdStopNumber || id == kIdStop) {
        endRecording(true);
        setPlayCommand(false);
        updatePlayMode();
        requestStop();
        return true;
    }
    if (id == kIdSelectValue) {
        if (!data || length < 4)
            return false;
        float value = 0.0f;
        std::memcpy(&value, data, sizeof value);
        value = saneNormalised(value, 0.0f);
        m_pendingSelect.post(std::clamp(choiceOf(variationType(), value), 0, kVariations - 1));
        // The recording has to end on this side, because beginBlock drops a select that arrives
        // while one is running.
        endRecordingBySelect();
        return true;
    }
    if (id == kIdUntriggerNumber || id == kIdUntrigger) {
        // Releases the variation selected last. Under the play command there is nothing to
        // release, as its select held no key.
        if (!playCommand())
            m_pendingRelease.post(m_lastSelected);
        return true;
    }
    if (id == kIdZoomToVariation) {
        zoomToVariation();
        return true;
    }
    if (id == kIdHoldStop) {
        m_pendingHoldStop.raise();
        return true;
    }
    if (id == kIdKeepCentred) {
        const double before = m_zoomBefore;
        double now = getParameter(kViewZoom);
        // Zoom 0 is replaced by a tiny value because the visible width is divided by it below.
        if (now == 0.0)
            now = 0.00001;
        const double s = getParameter(kViewShift);
        const double denominator = kViewBeats - kZoomA / now;
        if (before > 0.0 && denominator != 0.0) {
            const double shifted = ((kViewBeats - kZoomA / before) * s + 0.5 * kZoomA / (kZoomB * before * before + kZoomC)
                                    - 0.5 * kZoomA / (kZoomB * now * now + kZoomC))
                                   / denominator;
            if (std::isfinite(shifted))
                setParameterFromOutside(kViewShift, static_cast<float>(std::clamp(shifted, 0.0, 1.0)));
        }
        return true;
    }
    if (id == kIdPattern) {
        if (!data || length != 4)
            return true;
        std::int32_t v = 0;
        std::memcpy(&v, data, sizeof v);
        if (v < 0 || v >= kVariations)
            return true;
        // Chooses by plain index and forgets the held keys, so an old key's release can't count
        // against the newly selected variation.
        m_pendingClearHeld.raise();
        m_pendingSelect.post(v);
        endRecordingBySelect();
        return true;
    }
    if (id == kIdPreReset) {
        if (data && length == 1 && *static_cast<const std::uint8_t*>(data) != 0) {
            // What waits is dropped now, so a request sent after the reset
            // still reaches the next block; the stop waits for it.
            m_pendingSelect.drop();
            m_pendingRelease.drop();
            endPlayCommand();
            m_pendingReset.raise();
        }
        return true;
    }
    if (id == kIdTargets || id == kIdNewGroove)
        return SequencerPart::setData(id, data, length);
    if (id == kIdEditCommand)
        return editCommand(data, length);
    if (id == kImportRexFile) {
        importSlicesFromSample(static_cast<const char*>(data), length);
        return true;
    }
    if ((id >= kIdMidiNumber && id <= kIdMidiToAllUnsized) || id == kIdSliceFile) {
        importMidi(id, data, length);
        return true;
    }
    return editMessage(id, data, length);
}

// Answers other than the undo model come from members shared by all callers, so the lock is held
// from filling them until keep has copied the result for the asking thread.
const void* SliceSequencer::getData(int id, int* length)
{
    if (id == kIdUndoModel) {
        // The model itself, not a copy.
        if (length)
            *length = 16;
        return m_undoModel.get();
    }
    // Built in the shared scratch, answered from the asking thread's copy.
    const auto building = m_answers.lock();
    int size = 0;
    const void* answer = answerFor(id, &size);
    if (length)
        *length = answer ? size : 0;
    return m_answers.keep(answer, size);
}

// Call with the answer lock held, since results lie in shared members. Loop bounds come from the
// owned variations and the position from the value process published, so no audio-thread data is
// touched for them. A null answer reports length 0.
const void* SliceSequencer::answerFor(int id, int* length)
{
    int size = 0;
    const void* answer = nullptr;
    const bool playing = isPlaying();
    const int playingIndex = playingVariation();
    const SliceVariation& pv = m_variations[playingIndex];
    const float span = spanOf(pv);
    const float position = m_publishedPosition.load(std::memory_order_relaxed);
    // Position inside the loop, one span on when it lies before the loop start.
    const float inLoop = position < pv.loopStart ? position + span : position;
    const bool spanOk = span > 0.0f;
    if (id >= kVariation1 && id < kVariation1 + kVariations) {
        const SliceVariation& v = m_variations[id - kVariation1];
        const int count = std::clamp(v.eventCount, 0, SliceVariation::kCapacity);
        const int events = kBlobHeader + count * static_cast<int>(sizeof(SliceEvent));
        // Mirrors loadVariationBlob: header and used hits as they lie in memory, then the loop
        // start right behind the last hit. The clamped count is written over the copied one last,
        // so count and size agree when the blob is read back.
        std::memcpy(m_outBuffer, &v, static_cast<size_t>(events));
        std::memcpy(m_outBuffer + events, &v.loopStart, sizeof v.loopStart);
        std::memcpy(m_outBuffer, &count, sizeof count);
        answer = m_outBuffer;
        size = events + 4;
    } else if (id == kSliceTags) {
        answer = m_tags;
        size = kTagCount;
    } else if (id >= kVariationName1 && id < kVariationName1 + kVariations) {
        answer = m_names[id - kVariationName1];
        size = static_cast<int>(std::strlen(m_names[id - kVariationName1])) + 1;
    } else if (id == kResetNonSaveable) {
        // A single byte is enough: handing this id back to setData flags the reset notice whatever
        // the content.
        answer = &m_one;
        size = 1;
    } else if (id == kIdEventParameters) {
        const SliceVariation& v = m_variations[editedVariation()];
        m_eventParameters.clear();
        const float grid = static_cast<float>(editGrid());
        for (int i = 0; i < std::clamp(v.eventCount, 0, SliceVariation::kCapacity); ++i) {
            const SliceEvent& e = v.events[i];
            // Only audible hits inside the loop are listed, so an entry's index here isn't its
            // index in the variation.
            if ((e.flags & SliceEvent::kMuted) || e.position < v.loopStart || e.position >= v.length)
                continue;
            SliceEventParameters r{};
            r.pitch = e.pitch;
            r.decay = e.decay;
            r.filter = e.filter;
            r.one = 1.0f;
            r.pan = e.pan;
            r.reverse = (e.flags & SliceEvent::kReversed) ? 1.0f : 0.0f;
            r.grid = grid;
            m_eventParameters.push_back(r);
        }
        answer = m_eventParameters.empty() ? nullptr : m_eventParameters.data();
        size = static_cast<int>(m_eventParameters.size() * sizeof(SliceEventParameters));
    } else if (id == kIdTransportNumber || id == kIdTransport || id == kIdGrooveTable) {
        return SequencerPart::getData(id == kIdTransportNumber ? kIdTransport : id, length);
    } else if (id == kIdView) {
        buildViewData();
        answer = &m_view;
        size = sizeof m_view;
    } else if (id == kIdPosition) {
        // Stopped is -1; a running position is raised by 8, so -0.5 reads 7.5.
        m_floatAnswer = playing ? position + 8.0f : -1.0f;
        answer = &m_floatAnswer;
        size = 4;
    } else if (id == kIdProgress) {
        // The part of the loop already played: 3.5 in a loop from 0 to 4 gives 0.875. Stopped or
        // without a span it is -1.
        m_floatAnswer = playing && spanOk ? (inLoop - pv.loopStart) / span : -1.0f;
        answer = &m_floatAnswer;
        size = 4;
    } else if (id == kIdPlayedEvent) {
        // The index refers to the playing variation, so it is withheld while the editor shows
        // another.
        m_intAnswer = playing && editedVariation() == playingIndex ? m_publishedEvent.load(std::memory_order_relaxed)
                                                                    : -1;
        answer = &m_intAnswer;
        size = 4;
    } else if (id == kIdRange) {
        const SliceVariation& v = m_variations[editedVariation()];
        m_twoFloats[0] = v.loopStart / 16.0f;
        m_twoFloats[1] = v.length / 16.0f;
        answer = m_twoFloats;
        size = 8;
    } else if (id == kIdCadInfo) {
        static const std::int32_t kCad[5] = {5, 4, 1, 3, 1};
        answer = kCad;
        size = sizeof kCad;
    } else if (id == kIdCadPosition) {
        m_threeInts[0] = m_threeInts[1] = m_threeInts[2] = 0;
        if (playing && pv.length > 0.0f) {
            // Counts sixteenths from the loop's start: length 4 at position -0.5 gives 3.5 * 4 =
            // 14, shown as bar 1, beat 4, sixteenth 3. Three zeros mean stopped, since a running
            // count starts at 1.
            int c = static_cast<int>(rem(pv.length + position, pv.length) * 4.0) % 64;
            if (c < 0)
                c += 64;
            m_threeInts[0] = c / 16 + 1;
            m_threeInts[1] = (c / 4) % 4 + 1;
            m_threeInts[2] = c % 4 + 1;
        }
        answer = m_threeInts;
        size = 12;
    } else if (id == kIdBeat) {
        // The added 4 turns a position shortly before the loop into its last beat: -0.5 gives beat
        // 3.
        m_intAnswer = playing ? static_cast<int>(rem(position + 4.0, 4.0)) : -1;
        answer = &m_intAnswer;
        size = 4;
    } else if (id == kIdCurrentPosition) {
        if (playing) {
            m_floatAnswer = position - pv.loopStart;
            answer = &m_floatAnswer;
            size = 4;
        }
    } else if (id == kIdKeyRange) {
        int n = 0;
        const void* parentAnswer = m_dspParent ? m_dspParent->getData(kIdKeyRange, &n) : nullptr;
        // Stays at 127, the highest key, when the parent has no answer of the expected size.
        m_intAnswer = 127;
        if (parentAnswer && n == 4)
            std::memcpy(&m_intAnswer, parentAnswer, 4);
        answer = &m_intAnswer;
        size = 4;
    } else if (id == kIdLoopFrames) {
        if (playing && spanOk) {
            // Samples left until the loop wraps: at 3.5 in a 4-beat loop, half a beat's worth.
            m_intAnswer = static_cast<int>((pv.length - inLoop) * m_tempo.samplesPerBeat);
            answer = &m_intAnswer;
            size = 4;
        }
    } else if (id == kIdPattern) {
        m_intAnswer = playingIndex;
        answer = &m_intAnswer;
        size = 4;
    } else if (id == kIdExportMidi) {
        answer = exportVariationAsMidiFile(size);
    } else if (id == kIdRandomizeState) {
        m_intAnswer = randomizeAvailability();
        answer = &m_intAnswer;
        size = 4;
    } else if (id == kIdDraggedEvent) {
        m_intAnswer = m_draggedEvent;
        answer = &m_intAnswer;
        size = 4;
    } else if (id == kIdTrigger) {
        m_intAnswer = kKeyBase;
        answer = &m_intAnswer;
        size = 4;
    }
    if (length)
        *length = answer ? size : 0;
    return answer;
}

// ---------------------------------------------------------------------------
// Editing side

double SliceSequencer::editGrid() const
{
    // Steps in beats, in the order of autoGridType. Off is a tiny step rather than 0, so a
    // division by the grid stays finite.
    static const double kEditGrids[7] = {0.00001, 0.0625, 0.125, 0.25, 0.0833333, 0.1666667, 0.3333333};
    return kEditGrids[std::clamp(choiceOf(autoGridType(), loadValue(kAutoGrid)), 0, 6)];
}

int SliceSequencer::viewParamIndex() const
{
    return std::clamp(choiceOf(viewParamType(), loadValue(kViewParam)), 0, 5);
}

// Turns the edited variation into what the editor draws, with the chosen property scaled to 0 to
// 100. Pitch and pan have a sign, so their zero is drawn at 50.
void SliceSequencer::buildViewData()
{
    const SliceVariation& v = m_variations[editedVariation()];
    const int param = viewParamIndex();
    const int count = std::clamp(v.eventCount, 0, SliceVariation::kCapacity);
    m_view.eventCount = count;
    m_view.length = v.length;
    m_view.loopStart = v.loopStart;
    int highest = -1;
    for (int i = 0; i < count; ++i) {
        const SliceEvent& e = v.events[i];
        highest = std::max(highest, e.slice);
        m_view.position[i] = e.position;
        m_view.width[i] = 0.25f;
        m_view.slice[i] = e.slice;
        float x = 0.0f;
        switch (param) {
        case 0: x = e.level * 100.0f; break;
        case 1: x = (e.pitch + 1.0f) * 50.0f; break;
        case 2: x = e.filter * 100.0f; break;
        case 3: x = e.decay * 100.0f; break;
        case 4: x = (e.pan + 1.0f) * 50.0f; break;
        default: x = (e.flags & SliceEvent::kReversed) ? 100.0f : 0.0f; break;
        }
        // Clamped before the cast, as converting a float beyond the integer's range is undefined;
        // a value that isn't finite is drawn as 0.
        m_view.value[i] = std::isfinite(x) ? static_cast<std::int32_t>(std::clamp(x, -1e6f, 1e6f)) : 0;
        m_view.muted[i] = (e.flags & SliceEvent::kMuted) ? 1 : 0;
    }
    // Slices count from 0, so a highest slice of 5 needs 6 slots.
    m_view.slotCount = count > 0 ? highest + 1 : 0;
}

// Solves the width formula for the zoom that shows exactly the variation's length; 1.0530934 is 1
// / kZoomB. Length 4 gives a = 0.2017 and a zoom near 0.4. From about 16 beats on the root would
// turn negative, so the zoom stays at its floor of 0.01.
void SliceSequencer::zoomToVariation()
{
    const double length = m_variations[editedVariation()].length;
    const double a = length > 0.0 ? kZoomA / length : 0.0;
    const double z = a >= kZoomC ? std::sqrt((a - kZoomC) * 1.0530934) : 0.0;
    setParameterFromOutside(kViewZoom, static_cast<float>(std::max(z, 0.01)));
}

void SliceSequencer::idle()
{
    // First, so hits recorded since the last call are in the owned variations before the view is
    // built from them.
    takeRecorded();
    T8ObserverChain* chain = getObserverChain();
    if (m_notices.take(kNoticeViewShift) != decltype(m_notices)::kNone)
        notifyParameterChanged(kViewShift, m_viewShiftToNotify.load(std::memory_order_relaxed));
    if (m_notices.take(kNoticeView) != decltype(m_notices)::kNone) {
        buildViewData();
        if (chain) {
            chain->notify(this, kObserverData, kIdViewPoint, 0.0f, nullptr, 0);
            chain->notify(this, kObserverData, kIdRandom, 0.0f, nullptr, 0);
        }
    }
    if (m_notices.take(kNoticeReset) != decltype(m_notices)::kNone) {
        const vxParameterInfo* table = parameterTable();
        for (int index : {static_cast<int>(kViewShift), static_cast<int>(kEditTool), static_cast<int>(kViewKey),
                          static_cast<int>(kViewParam)})
            setParameterFromOutside(index, table[index].defaultValue);
        // The zoom isn't reset to its default but fitted to the edited variation, hence its
        // absence from the list above.
        zoomToVariation();
    }
    if (m_notices.take(kNoticeCurrentEvent) != decltype(m_notices)::kNone && chain)
        chain->notify(this, kObserverData, kIdCurrentEvent, 0.0f, nullptr, 0);
    // Last, because the base class sends 'tran' and then calls notifyAfterTransport, which sends
    // the pattern notice behind it.
    SequencerPart::idle();
}

void SliceSequencer::endRecordingBySelect()
{
    if (!recording())
        return;
    endRecording(false);
    if (T8ObserverChain* chain = getObserverChain())
        chain->notify(this, kObserverData, kIdTransport, 0.0f, nullptr, 0);
    // Without the latch the recording's run is asked to end with it. The waiting select may call
    // this stop off again when its key reaches noteOn.
    if (isPlaying() && !latched())
        requestStop();
}

// Placed after 'tran' so that listeners hear of a new play state before the new variation. The
// notice is taken even when no observer chain exists, so it doesn't pile up for a later one.
void SliceSequencer::notifyAfterTransport()
{
    T8ObserverChain* chain = getObserverChain();
    if (m_notices.take(kNoticeVariation) != decltype(m_notices)::kNone && chain)
        chain->notify(this, kObserverData, kIdPattern, 0.0f, nullptr, 0);
}

} // namespace Nox::T8
