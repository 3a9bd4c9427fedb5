/*
 * Plays one loaded loop cut into slices, each slice started by its own key or slice number. Note
 * events end in startNote, which sets up a voice from the slice record and the sample; process
 * then splits each block at preview steps and lets renderVoice read, filter and pan every voice.
 * Loading, parsing and editing happen on the non-audio side: they build a new slice list, which
 * installSlices publishes through an atomic pointer. Requests in the other direction (tempo,
 * audition, preview) wait in atomics until beginBlock takes them. A list ends with a sentinel
 * record that closes the last slice and is not counted.
 */
#include "engine/instruments/SlicePlayer.h"
#include "engine/instruments/SamplePlayers.h"

#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/content/SampleLayoutReader.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/fx-time/kernels/FilterStages.h"
#include "engine/sequencers/SmfWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Nox::T8 {

namespace {

using small_instruments::eventFloat;
using small_instruments::kLogSemitone;
using namespace sample_players;

vxParameterTypeBiSquared pitchDepthType("%+.2f", "semi", -60.0f, 60.0f);
vxParameterTypeFloat lengthType("%.0f", "%", 67.0f, 133.0f);
vxParameterTypeSquared attackType("%.1f", "ms", 0.0f, 500.0f);
vxParameterTypeString snapType("Off|4|8|16|32");

using SP = SlicePlayer;
// clang-format off
const vxParameterInfo kRows[SP::kParameterCount] = {
    {SP::kPitch, "Pitch", 0, 0.5f, "Pitch", &pitchType, "", 0, nullptr},
    {SP::kFine, "Fine", 0, 0.5f, "Fine Tune", &fineType, "", 0, nullptr},
    {SP::kBendRange, "BendRange", 0, 1.0f, "Pitch Bend Range", &bendType, "", 0, nullptr},
    {SP::kPitchEnvDepth, "PitchEnvDepth", 0, 0.5f, "Pitch Env Depth", &pitchDepthType, "", 0, nullptr},
    {SP::kPolyphony, "Polyphony", 0, 0.5f, "Polyphony", &polyphonyType, "", 0, nullptr},
    {SP::kStart, "Start", 0, 0.0f, "Start", &vxTypes::percent, "", 0, nullptr},
    {SP::kExtension, "Extension", 0, 1.0f, "Length", &lengthType, "", 0, nullptr},
    {SP::kFiltOn, "FiltOn", 0, 1.0f, "Filter", &vxTypes::onOffAboveHalf, "", 0, nullptr},
    {SP::kFiltMode, "FiltMode", 0, 0.0f, "Filter Mode", &filterModeType, "", kStepped, nullptr},
    {SP::kCutoff, "Cutoff", 0, 1.0f, "Cutoff", &cutoffType, "", 0, nullptr},
    {SP::kReso, "Reso", 0, 0.2f, "Reso", &vxTypes::percent, "", 0, nullptr},
    {SP::kFiltAttack, "FiltAttack", 0, 0.0f, "Filter Attack", &attackType, "", 0, nullptr},
    {SP::kFiltHold, "FiltHold", 0, 0.0f, "Filter Hold", &holdType, "", 0, nullptr},
    {SP::kFiltDecay, "FiltDecay", 0, 0.25f, "Filter Decay", &time30, "", 0, nullptr},
    {SP::kFiltSustain, "FiltSustain", 0, 0.0f, "Filter Sustain", &vxTypes::percent, "", 0, nullptr},
    {SP::kFiltRelease, "FiltRelease", 0, 0.25f, "Filter Release", &time30, "", 0, nullptr},
    {SP::kFiltEnvDepth, "FiltEnvDepth", 0, 0.5f, "Filter Env Depth", &vxTypes::biPercent, "", 0, nullptr},
    {SP::kFiltEnvVel, "FiltEnvVel", 0, 0.0f, "Filter Env Vel Sens", &vxTypes::percent, "", 0, nullptr},
    {SP::kAttack, "Attack", 0, 0.03f, "Attack", &attackType, "", 0, nullptr},
    {SP::kHold, "Hold", 0, 0.1f, "Hold", &holdType, "", 0, nullptr},
    {SP::kDecay, "Decay", 0, 1.0f, "Decay", &time30, "", 0, nullptr},
    {SP::kSustain, "Sustain", 0, 0.0f, "Sustain", &vxTypes::percent, "", 0, nullptr},
    {SP::kRelease, "Release", 0, 0.2f, "Release", &time30, "", 0, nullptr},
    {SP::kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB12, "", 0, nullptr},
    {SP::kVelSens, "VelSens", 0, 0.5f, "Vel Sens", &vxTypes::percent, "", 0, nullptr},
    {SP::kLow, "Low", 0, 1.0f, "Low", &vxTypes::onOff, "", 0, nullptr},
    {SP::kMid, "Mid", 0, 1.0f, "Mid", &vxTypes::onOff, "", 0, nullptr},
    {SP::kHigh, "High", 0, 1.0f, "High", &vxTypes::onOff, "", 0, nullptr},
    {SP::kSnap, "Snap", 0, 0.0f, "Snap", &snapType, "", 0, nullptr},
    {SP::kContentInfo, "ContentInfo", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {SP::kContent, "Content", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {SP::kSliceInfo, "SliceInfo", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {SP::kOriginalTempo, "OriginalTempo", 0, 0.12f, "Original Tempo", &tempoType, "", kSteppedFixed, nullptr},
    {SP::kPreviewInSync, "PreviewInSync", 0, 1.0f, "Preview Sync", &vxTypes::onOff, "", 0, nullptr},
    {SP::kPreviewLooped, "PreviewLooped", 0, 1.0f, "Preview Looped", &vxTypes::onOff, "", 0, nullptr},
    {SP::kUseRootNote, "UseRootNote", 0, 0.0f, "Use Root Note", &vxTypes::onOffAboveHalf, "", 0, nullptr},
};
// clang-format on

constexpr float kCutoffSpan = 7.6009f; // ln 2000: 20 Hz to 40 kHz
constexpr float kCutoffUnit = 6.9f;    // slice and event cutoff factors, log units
// Envelopes, filter coefficients and gain ramps are recomputed once per this many frames. The
// envelope rates in prepare and the ramp steps in renderVoice divide by it, so all of them follow
// when it changes.
constexpr int kControlFrames = 32;
// Added to each filter input so that the recursive states settle on a tiny constant in silence
// instead of decaying into slow denormal numbers.
constexpr float kDenormalGuard = 1e-8f;
constexpr std::int32_t kCadInfo = nox::fourcc("CADi");
constexpr std::int32_t kCadCells = nox::fourcc("CADs");
constexpr std::int32_t kKeyRange = nox::fourcc("keyr");
constexpr std::int32_t kViewCode = nox::fourcc("slvw");
constexpr std::int32_t kExportCode = nox::fourcc("dmf2");
constexpr std::int32_t kUsedContent = nox::fourcc("T8ls");
constexpr std::int32_t kMissingContent = nox::fourcc("T8ms");
constexpr std::int32_t kDrop = nox::fourcc("T8sd");
constexpr std::int32_t kRelink = nox::fourcc("T8sr");
// Written by sliceText; parseSliceText accepts 30 to 39, so the number has to stay in that range
// for saved text to load again.
constexpr int kTextVersion = 30;


// Gate for a loaded sample before it may become the loop: a decodable format, one or two channels
// and at least two held frames. Null is refused as well, which lets loadItem pass the result of a
// failed cast straight in.
bool playable(const Sample* sample)
{
    return sample && sample_layout::isDecodable(sample->format) && sample->channels >= 1 && sample->channels <= 2
        && heldFrames(*sample) >= 2;
}

} // namespace

// Lives inside the voice record's fixed state area, so its size is limited; the constructor checks
// this at compile time.
struct SlicePlayer::Voice
{
    // Besides serving the reader, this tells beginBlock which samples are still sounding and so
    // may not be handed back yet.
    const Sample* sample = nullptr;
    StretchReader reader;
    // All in output or sample frames: silence before a reversed slice, length of the tail
    // crossfade, length of the tail fade that follows it, and the time left until the voice may be
    // choked.
    std::int32_t delay = 0, window = 0, extension = 0, chokeTimer = 0;
    int phase = 0; // 0 first read, 1 tail crossfade, 2 tail fade, 3 no more reading
    // chokeFlag records that the starting event asked for choking; chokeable turns true only after
    // chokeTimer has run out. Voices started without the flag stay unchokeable.
    bool chokeFlag = false, chokeable = false, forward = true;
    // speed is fixed at note start (sample rate, slice pitch, root note, event pitch); readSpeed
    // is recomputed each control tick from it, the pitch envelope and the current bend.
    float speed = 1.0f, readSpeed = 1.0f, cutoffOffset = 0.0f, resoAmount = 0.0f;
    float gain = 1.0f, gainLevel = 0.5f, pan = 0.5f;
    int controlCount = 0;
    // Filter settings of the current tick: f is the frequency coefficient, u the damping, k the
    // one-pole smoothing ahead of the filter, and h the weight of the high-pass correction.
    float f = 0.0f, u = 0.0f, k = 1.35f, h = 0.0f;
    float y[2] = {}, previous[2] = {}, band[2] = {}, low[2] = {}, dc[2] = {};
    float dcCoeff = 0.0f;
    // The gains move by their step on every frame, and each tick aims the steps at a new target,
    // so level, pan and envelope changes arrive as ramps without clicks.
    float gainLeft = 0.0f, gainRight = 0.0f, stepLeft = 0.0f, stepRight = 0.0f;
    // Value of the instrument's change counter this voice last acted on; a difference makes
    // renderVoice refresh gain and envelope coefficients.
    std::int32_t changeSeen = -1;
    EnvelopeState filterEnvelope, ampEnvelope;
};

namespace {
SlicePlayer::Voice& stateOf(T8Voice* voice) { return voice->stateAs<SlicePlayer::Voice>(); }
} // namespace

// The work buffer holds the left and the right channel back to back, kWorkFrames each, and is
// allocated here so that rendering needs no allocation.
SlicePlayer::SlicePlayer(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : VoicedInstrument(parent, streamInfo), m_records(kRows, kRows + kParameterCount),
      m_work(new float[2 * kWorkFrames])
{
    static_assert(fitsVoiceState<Voice>, "per-voice state does not fit the voice record");
    // The table has to be in place before prepare, which reads every numeric value back and
    // applies it.
    setParameterTable(m_records.data(), kPublicCount, kParameterCount);
    SlicePlayer::prepare(streamInfo);
}

SlicePlayer::~SlicePlayer()
{
    freeAllVoices();
}

const vxParameterInfo* SlicePlayer::getParameterInfo(int index)
{
    return recordAt(m_records, index);
}

// Resets playback and derives all rate-dependent values again. Voices are freed first because
// their speeds and coefficients belong to the old rate.
bool SlicePlayer::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    freeAllVoices();
    // A missing, zero, negative or non-finite rate leaves the previous one in force, so the
    // reciprocal below stays finite.
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    m_invRate = 1.0f / m_sampleRate;
    // Envelopes advance once per control tick, so their rate is ticks per second: 44100 / 32 gives
    // about 1378.
    m_filterEnvelope.rate = m_sampleRate / float(kControlFrames);
    m_ampEnvelope.rate = m_sampleRate / float(kControlFrames);
    m_filterEnvelope.setValue(0.4f, 20);
    m_ampEnvelope.setValue(0.6f, 20);
    m_ampEnvelope.setValue(0.1f, 24);
    // Minus one in both means no preview is running; a countdown of 0 would start a slice in the
    // next block.
    m_previewIndex = m_previewCountdown = -1;
    m_bend = 0.0f;
    m_reverseHold = false;
    m_auditionRequest.store(0, std::memory_order_relaxed);
    m_previewRequest.store(0, std::memory_order_relaxed);
    // Passes each stored value through setParameter again so that derived values such as the
    // cutoff match the new rate. The text rows from kContentInfo to kSliceInfo have no number to
    // apply and are skipped.
    for (int i = 0; i < kParameterCount; ++i)
        if (i < kContentInfo || i > kSliceInfo)
            setParameter(i, loadValue(i));
    // Has to follow the loop, which sets the target; starting on the target avoids an audible
    // glide after a restart.
    m_cutoffNow = m_cutoffTarget;
    for (auto& cell : m_cells)
        cell.store(0, std::memory_order_relaxed);
    return true;
}

// Adds bend, tuning and event pitch in semitones and converts the sum once. A bend of 0.5 with a
// range of 12 contributes 6 semitones. Sounding voices pick the ratio up at their next control
// tick.
void SlicePlayer::applyPitch()
{
    m_pitchRatio = std::exp((m_bend * m_bendRange + m_pitchSemis + m_pitchExtra) * kLogSemitone);
}

void SlicePlayer::applyDamping()
{
    m_filterMode = std::clamp(indexOf(m_records[kFiltMode], loadValue(kFiltMode)), 0, int(kEq));
    const float r = loadValue(kReso);
    const float h = m_filterMode == kEq ? 0.8f - 0.45f * r : 1.0f - r;
    m_damping = 1.5f * h * h + 0.003f;
}

void SlicePlayer::setParameter(int index, float value)
{
    // A refused value changes neither the derived state nor the change counter.
    if (!storeParameter(index, value))
        return;
    const float x = value;
    switch (index) {
    case kPitch:
    case kFine:
        // Either control rebuilds the whole sum from both stored values. Fine runs from -1 to +1
        // semitone, with 0.5 as the neutral centre.
        m_pitchSemis = float(indexOf(m_records[kPitch], loadValue(kPitch))) + 2.0f * loadValue(kFine) - 1.0f;
        applyPitch();
        break;
    case kBendRange:
        m_bendRange = float(indexOf(m_records[kBendRange], x));
        applyPitch();
        break;
    case kPitchEnvDepth: {
        const float c = x - 0.5f;
        // A signed square gives fine control around the centre. At 1.0 it yields 0.25 * 13.8629 =
        // 3.466 log units, which is a factor of 32, the 60 semitones the parameter displays.
        m_pitchEnvDepth = c * std::fabs(c) * 13.8629f;
        break;
    }
    case kPolyphony: setMaxVoices(std::clamp(indexOf(m_records[kPolyphony], x), 1, 16)); break;
    case kStart: m_start = x; break;
    case kFiltOn: m_filterOn = vxTypes::onOffAboveHalf.isOn(x); break;
    case kFiltMode:
    case kReso: applyDamping(); break;
    // Kept as a natural logarithm of radians per sample so that glide, envelope and slice offsets
    // can simply be added. At 0 it stands for 20 Hz, and each full turn of the knob adds a factor
    // of about 2000.
    case kCutoff: m_cutoffTarget = std::log(2.0f * float(M_PI) * 20.0f * m_invRate) + kCutoffSpan * x; break;
    case kFiltAttack: m_filterEnvelope.setValue(x * 0.35356f, 1); break;
    case kFiltHold: m_filterEnvelope.setValue(x * 0.35356f, 5); break;
    case kFiltDecay: m_filterEnvelope.setValue(x, 9); break;
    case kFiltSustain: m_filterEnvelope.setValue(x, 12); break;
    case kFiltRelease: m_filterEnvelope.setValue(x, 14); break;
    case kFiltEnvDepth: {
        const float c = x - 0.5f;
        // The signed square gives the reach and the linear part keeps some effect near the centre:
        // at 1.0 the sum is 6.0375 + 3.45 = 9.4875 log units.
        m_filterEnvDepth = c * std::fabs(c) * 24.15f + c * kCutoffUnit;
        break;
    }
    case kFiltEnvVel: m_filterEnvelope.setValue(x, 19); break;
    case kAttack: m_ampEnvelope.setValue(x * 0.35356f, 1); break;
    case kHold: m_ampEnvelope.setValue(x * 0.35356f, 5); break;
    case kDecay: m_ampEnvelope.setValue(x, 9); break;
    case kSustain: m_ampEnvelope.setValue(x, 12); break;
    case kRelease: m_ampEnvelope.setValue(x, 14); break;
    // The square makes the lower half finer: 0.5 gives a gain of 0.5 and 1.0 gives 2.
    case kLevel: m_level = 2.0f * x * x; break;
    case kVelSens: m_ampEnvelope.setValue(x, 19); break;
    case kLow:
    case kMid:
    // The band switches gate whole slices by their tag when a note starts; a slice already
    // sounding is not cut.
    case kHigh: m_bandOn[size_t(index - kLow)] = vxTypes::onOff.isOn(x); break;
    case kPreviewInSync: m_previewInSync = vxTypes::onOff.isOn(x); break;
    case kPreviewLooped: m_previewLooped = vxTypes::onOff.isOn(x); break;
    case kUseRootNote: m_useRootNote = vxTypes::onOffAboveHalf.isOn(x); break;
    default: break;
    }
    // Tells sounding voices that gain or envelope coefficients may be stale. It also counts
    // parameters without a case above, which costs those voices one harmless refresh.
    ++m_changeCount;
}

// ---------------------------------------------------------------------------
// Notes

void SlicePlayer::freeVoice(T8Voice* voice, float* report)
{
    // Voices may come from a shared pool, so one that belongs to another instrument is left alone.
    if (!voice || voice->owner != this)
        return;
    reportVoice(voice, report);
    Voice& v = stateOf(voice);
    voice->state = 0;
    // Envelopes are only moved forward: one that has already reached the target stage is not
    // restarted. A one-shot filter envelope is left to run out.
    if (v.filterEnvelope.stage < 4 && !v.filterEnvelope.oneShot)
        v.filterEnvelope.enterStage(4);
    if (v.ampEnvelope.stage < 5)
        v.ampEnvelope.enterStage(5);
}

void SlicePlayer::releaseVoice(T8Voice* voice, bool kill)
{
    Voice& v = stateOf(voice);
    // State above 1 is a held voice, 1 a released one and 0 a killed one; releaseKey and chokeAll
    // select by these values.
    voice->state = kill ? 0 : 1;
    releaseEnvelopes(v.filterEnvelope, v.ampEnvelope, kill);
}

// Matches every voice on the key, and tests for state above 0 rather than above 1 so that a kill
// still reaches a voice that is already releasing.
void SlicePlayer::releaseKey(int key, bool kill)
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (voice->key == key && voice->state > 0)
            releaseVoice(voice, kill);
}

// Releases held voices that have passed their choke time. Slices triggered less than 30 ms apart
// therefore sound together instead of cutting each other off.
void SlicePlayer::chokeAll()
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (stateOf(voice).chokeable && voice->state > 1)
            releaseVoice(voice, false);
}

// Lights the activity cells for slice n; getData lets them decay. With at least kCells slices,
// several may share one cell. With fewer, seven pairs are used: slice 3 of 8 gives 7 * 3 / 8 = 2,
// cells 4 and 5. The two schemes use different value ranges, velocity / 16 plus 2 or plus 12, so a
// reader can tell them apart.
void SlicePlayer::markActivity(int n, int count, int velocity)
{
    if (count <= 0)
        return;
    if (count >= kCells) {
        const size_t cell = size_t(std::clamp(kCells * n / count, 0, kCells - 1));
        m_cells[cell].store(velocity / 16 + 2, std::memory_order_relaxed);
    } else {
        const int k = std::clamp(7 * n / count, 0, 6);
        m_cells[size_t(2 * k)].store(velocity / 16 + 12, std::memory_order_relaxed);
        m_cells[size_t(2 * k + 1)].store(velocity / 16 + 12, std::memory_order_relaxed);
    }
}

// Reads the event by byte offset: key at 1, velocity at 2, transpose at 4, gain at 12, choke at 16
// and slice number at 20. Extended events add pitch at 8, pan at 32, cutoff at 36, decay at 40 and
// reverse length in beats at 44. The fields after the slice number are read only when extended is
// set.
void SlicePlayer::startNote(const unsigned char* event, bool extended)
{
    const int key = event[1];
    const int velocity = event[2] & 0x7F;
    // Taken again for each note, so a sample offered since the block began is already used.
    takeSample();
    const SliceArray* array = current();
    const Sample* sample = m_sample;
    const bool choke = event[16] != 0;
    // Choking comes before the checks below, so an event that selects no playable slice still
    // silences the previous ones.
    if (choke)
        chokeAll();
    std::int32_t sliceNumber = 0, transpose = 0;
    std::memcpy(&sliceNumber, event + 20, 4);
    std::memcpy(&transpose, event + 4, 4);
    // A slice number counts from 1, and 0 means the key decides. Key 48 is the first slice; key 50
    // with transpose 1 gives 50 + 1 - 48 = 3, the fourth.
    const long n = sliceNumber != 0 ? long(sliceNumber) - 1 : long(key) + long(std::clamp(transpose, -128, 128)) - 48;
    if (!array || n < 0 || n >= array->count() || velocity <= 0 || !sample)
        return;
    const SliceRecord& slice = array->records[size_t(n)];
    // Exists for the last slice too, because the sentinel follows it.
    const SliceRecord& next = array->records[size_t(n + 1)];
    // Tags 0, 1 and 2 select the low, mid and high switches.
    if (slice.mute || !m_bandOn[size_t(std::clamp(slice.tag, 0, 2))])
        return;
    const std::int32_t frames = heldFrames(*sample);
    if (frames < 2)
        return;
    m_currentSlice.store(int(n), std::memory_order_relaxed);

    // Allocated only after every refusal, so a note that cannot sound does not take a voice from
    // one that does.
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    markActivity(int(n), array->count(), velocity);
    voice->key = key;
    voice->level = T8Voice::kUnsetLevel;
    Voice& v = voice->startState<Voice>();
    v.sample = sample;
    v.chokeFlag = choke;
    v.chokeTimer = choke ? std::int32_t(0.03f * m_sampleRate) : 0;
    // Copied into the voice, since loading another loop changes the shared value while this voice
    // may still be playing the old sample.
    v.window = m_tailWindow.load(std::memory_order_relaxed);
    v.changeSeen = m_changeCount;

    // Sample frames per output frame at original pitch: a 48000 Hz sample on a 44100 Hz output
    // starts from about 1.088.
    v.speed = sample->sampleRate * m_invRate;
    if (slice.pitch != 0.5f && std::isfinite(slice.pitch)) {
        // Slice pitch is neutral at 0.5 and bends by a signed square: 1.0 gives 0.25 * 5.545 =
        // 1.386 log units, a factor of 4 or two octaves up.
        const float p = slice.pitch - 0.5f;
        v.speed *= std::exp(std::fabs(p) * p * 5.5451775f);
    }
    if (m_useRootNote && sample->rootKey > 0) {
        // Roots outside 52 to 67 are shifted by octaves into that range so that the correction
        // stays below an octave. A root of 40 becomes 64 and lowers the slice by 4 semitones; a
        // root of 72 becomes 60 and changes nothing.
        int r = sample->rootKey;
        if (r < 52)
            r = r + 12 + 12 * ((52 - r) / 12);
        else if (r > 67)
            r = r - 12 - 12 * ((r - 68) / 12);
        v.speed *= std::exp(float(60 - r) * kLogSemitone);
    }

    // Frames come from outside (stored text, edits): kept inside this sample.
    const std::int32_t start = std::clamp(slice.start, std::int32_t(0), frames - 1);
    // Both ends are clamped against the start just computed, so neither length below can be
    // negative.
    const std::int32_t end = std::clamp(slice.end, start, frames);
    const std::int32_t rev = std::clamp(slice.rev, start, frames);
    const std::int32_t len = end - start;
    // Maps the length control to -1 .. 1. Above 0.01 the slice gains a tail, below -0.01 it fades
    // early, and in between it plays at its own length.
    const float h = 2.0f * loadValue(kExtension) - 1.0f;
    std::int32_t range = len;
    float fadeRate = 0.0f;
    v.extension = 0;
    if (h > 0.01f) {
        // The tail is a fraction of the slice length: with h at 1 and a tail of 0.5, a 10000-frame
        // slice gets 5000 extra frames. A non-finite tail means none.
        const float tail = std::isfinite(slice.tail) ? std::clamp(slice.tail, 0.0f, 4.0f) : 0.0f;
        v.extension = std::int32_t(h * tail * float(len));
        // The first read stops one crossfade window before the rev point; renderVoice gives the
        // window back when it starts the crossfade there. An extension below one frame is treated
        // as no extension.
        if (v.extension >= 1)
            range = rev - start - v.window;
        else
            v.extension = 0;
    } else if (h < -0.01f && len > 0) {
        // Gain change per frame of the shortening fade. At the shortest setting a 10000-frame
        // slice fades out over 6700 frames.
        fadeRate = 1.0f / ((0.66f * h + 1.33f) * float(len));
    }
    // The rev point can lie less than one window after the start, which would make the range zero
    // or negative.
    range = std::max(range, std::int32_t(1));
    if (start + range > frames)
        range = frames - v.extension - start;
    // The extension must never take the whole range.
    range = std::max(range, std::int32_t(1));

    StretchReader& r = v.reader;
    r = StretchReader();
    r.channels = sample->channels == 2 ? 2 : 1;
    const int bytes = Sample::bytesPerValue(sample->format);
    // The reader's origin is the slice start, so all positions below count from there and not from
    // the start of the sample.
    r.data = sample->data() + std::size_t(start) * std::size_t(r.channels) * std::size_t(bytes);
    r.format = sample->format;
    // Reaches to the end of the sample and not of the slice, because the tail reads past the slice
    // end.
    r.dataFrames = frames - start;
    r.endFrame = range;
    r.loopLength = 0;
    const float s = StretchReader::baseScale(sample->format);
    r.scale = s;
    r.c0 = 0.5f * s;
    r.c1 = s;
    r.c2 = r.c3 = 0.0f;
    r.startHeads();
    // A start inside the slice lands in the middle of the waveform, so the first envelope stage
    // gets a small time offset to soften it. The reverse branch replaces this with a larger one.
    v.ampEnvelope.stageTimeOffset[0] = m_start > 0.0f ? 0.025f : 0.0f;

    const float reverseBeats = extended ? eventFloat(event, 44) : 0.0f;
    if (m_reverseHold || reverseBeats > 0.0f) {
        v.forward = false;
        v.extension = 0;
        v.ampEnvelope.stageTimeOffset[0] = 0.2f;
        // The time a reversed slice has to fill: the length given by the event, or else the
        // distance in beats to the next slice.
        const float slot = reverseBeats > 0.0f ? reverseBeats : next.beat - slice.beat;
        const double samplesPerBeat = m_streamInfo ? m_streamInfo->samplesPerBeat : 22050.0;
        const double rate = double(m_pitchRatio) * double(v.speed);
        // H is the slot in output frames and F the time the slice needs at its pitch. With H =
        // 22050 and F = 20000 the voice waits 2050 frames, so the reversed sound ends exactly with
        // the slot. When the slice is too long, its range is cut to what fits, at least 8 frames.
        const std::int32_t H = std::int32_t(std::clamp(double(slot) * samplesPerBeat, 0.0, 1.0e9));
        const std::int32_t F = std::int32_t(double(range) / std::max(rate, 1e-6));
        if (H > F)
            v.delay = H - F;
        else
            range = std::max(std::int32_t(8), std::min(std::int32_t(double(H) * rate), range));
        r.endFrame = range;
        // Every head starts on the last frame and steps backwards. Positions count interleaved
        // values, hence the factor of the channel count.
        r.posA = r.posA2 = r.posB = r.posB2 = (range - 1) * r.channels;
        r.stepA = r.stepB = -r.channels;
        r.rate = 0.0f;
    } else {
        // Cubing makes the start control fine near the beginning: 0.5 skips one eighth, or 1000
        // frames of an 8000-frame range. The fraction goes to the heads separately so that the
        // start is not rounded to a whole frame.
        const double at = double(m_start) * double(m_start) * double(m_start) * double(range);
        const std::int32_t whole = std::int32_t(at);
        r.posA = r.posA2 = r.posB = r.posB2 = whole * r.channels;
        r.fracA = r.fracA2 = r.fracB = r.fracB2 = float(at - double(whole));
        r.rate = fadeRate;
        if (fadeRate > 0.0f) {
            // the outgoing head fades with near-constant power into silence
            r.c0 = 0.7071f * s;
            r.c1 = s;
            r.c2 = -0.8284f * s;
            r.c3 = 0.0f;
            r.gainB = 0.0f;
        }
    }

    v.pan = slice.pan;
    const float decay = loadValue(kDecay);
    // A slice decay of 1 is neutral; the offset is scaled by the decay parameter, so it has less
    // effect when that is short. An event's decay adds to it in the same way.
    v.ampEnvelope.stageTimeOffset[2] = (slice.decay - 1.0f) * decay;
    float eventCutoff = 0.0f;
    if (extended) {
        // The event's pan is an offset around 0.5, and its cutoff and decay are neutral at 1.
        v.pan = std::clamp(v.pan + eventFloat(event, 32) - 0.5f, 0.0f, 1.0f);
        eventCutoff = (eventFloat(event, 36) - 1.0f) * kCutoffUnit;
        v.ampEnvelope.stageTimeOffset[2] += (eventFloat(event, 40) - 1.0f) * decay;
        v.speed *= std::exp(std::clamp(eventFloat(event, 8), -96.0f, 96.0f) * kLogSemitone);
    }
    // A clamp lets NaN through, so a non-finite pan falls back to the centre here, ahead of the
    // gains.
    v.pan = std::isfinite(v.pan) ? std::clamp(v.pan, 0.0f, 1.0f) : 0.5f;
    v.cutoffOffset = (slice.cutoff - 1.0f) * kCutoffUnit + eventCutoff;
    if (!std::isfinite(v.cutoffOffset))
        v.cutoffOffset = 0.0f;
    v.resoAmount = std::isfinite(slice.resonance) ? std::clamp(slice.resonance, 0.0f, 1.0f) : 0.0f;
    // Sets the DC blocker's corner at 190 radians per second, about 30 Hz at any sample rate.
    v.dcCoeff = 190.0f * m_invRate;

    v.filterEnvelope.start(m_filterEnvelope, float(velocity) / 127.0f, 0.0f);
    // Returns the level the envelope begins at, which the gains below take directly instead of
    // ramping up from zero.
    const float first = v.ampEnvelope.start(m_ampEnvelope, float(velocity) / 127.0f, 0.0f);
    const float sliceLevel = std::isfinite(slice.level) ? std::clamp(slice.level, 0.0f, 2.0f) : 0.5f;
    // A slice level of 0.5 is unity, since 4 * 0.5 * 0.5 = 1, and 1.0 is four times as loud. This
    // is kept apart from the master level so that level changes can be applied to a sounding
    // voice.
    v.gain = std::clamp(eventFloat(event, 12), 0.0f, 16.0f) * 4.0f * sliceLevel * sliceLevel;
    v.gainLevel = v.gain * m_level;
    // Pan is linear, so a centred slice has half the gain on each side.
    v.gainLeft = (1.0f - v.pan) * first * v.gainLevel;
    v.gainRight = v.pan * first * v.gainLevel;
}

// Plays a slice by its number, counted from 1, through the same path as an incoming event. The
// choke byte makes a preview step release the slice before it, and velocity is raised to at least
// 1 because startNote ignores 0.
void SlicePlayer::sendSliceNote(int key, int velocity, int sliceNumber)
{
    unsigned char e[128] = {};
    e[0] = kEventStep;
    e[1] = static_cast<unsigned char>(key);
    e[2] = static_cast<unsigned char>(std::clamp(velocity, 1, 127));
    const float gain = 1.0f;
    std::memcpy(e + 12, &gain, 4);
    e[16] = 1;
    const std::int32_t number = sliceNumber;
    std::memcpy(e + 20, &number, 4);
    startNote(e, false);
}

bool SlicePlayer::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    int kind = event[0] & 0xF0;
    unsigned char converted[128];
    // A plain note-on is rewritten as a step event so that only one layout reaches startNote.
    // Choke and slice number stay zero: live keys do not cut each other and select slices by key.
    // Velocity 0 is left as it is and handled as a note-off below.
    if (kind == 0x90 && event[2] != 0) {
        std::memset(converted, 0, sizeof converted);
        converted[0] = kEventStep;
        converted[1] = event[1] & 0x7F;
        converted[2] = event[2] & 0x7F;
        const float gain = 1.0f;
        std::memcpy(converted + 12, &gain, 4);
        event = converted;
        kind = kEventStep;
    }
    switch (kind) {
    case kEventStep:
    case kEventNoteOnExtended: {
        const int key = event[1];
        // Key 46 runs the preview sequence while it is held. A countdown of 0 makes process play
        // the first slice at the start of its next block.
        if (key == 46) {
            m_previewVelocity = event[2] & 0x7F;
            m_previewIndex = m_previewCountdown = 0;
            return true;
        }
        // While key 47 is held, new notes start reversed; slices already sounding keep their
        // direction.
        if (key == 47) {
            m_reverseHold = true;
            return true;
        }
        // An extended event with a negative reverse length is reported as not handled and starts
        // nothing.
        if (kind == kEventNoteOnExtended && eventFloat(event, 44) < 0.0f)
            return false;
        startNote(event, kind == kEventNoteOnExtended);
        return true;
    }
    case kEventPitch:
        // Bend is a share of the bend range and the second value is in semitones; both are limited
        // before they enter the exponential in applyPitch.
        m_bend = std::clamp(eventFloat(event, 4), -1.0f, 1.0f);
        m_pitchExtra = std::clamp(eventFloat(event, 8), -96.0f, 96.0f);
        applyPitch();
        return true;
    case 0x80:
    // Only velocity 0 arrives here as 0x90, since other note-ons were converted above.
    case 0x90: {
        const int key = event[1];
        if (key == 46) {
            // Stops the sequence first, then releases the slice it was playing, which sounds on
            // kAuditionKey rather than on key 46.
            stepPreview(false);
            releaseKey(kAuditionKey, false);
        } else if (key == 47) {
            m_reverseHold = false;
        } else {
            releaseKey(key, small_instruments::isKill(event));
        }
        return true;
    }
    case 0xB0: {
        const int controller = event[1];
        // Both all-sound-off and all-notes-off release held voices with their normal tails;
        // neither kills. They also drop the reverse hold, in case key 47 is never let go.
        if (controller == 120 || controller == 123) {
            m_reverseHold = false;
            for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
                if (voice->state > 1)
                    releaseVoice(voice, false);
        } else if (controller == 121) {
            m_bend = 0.0f;
            applyPitch();
        }
        return true;
    }
    default: break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Audition and rendering

void SlicePlayer::stepPreview(bool trigger)
{
    // With the trigger set, this plays the current preview slice and schedules the next one;
    // without it, the sequence ends. A list that has become empty also ends it.
    const SliceArray* array = current();
    const int count = array ? array->count() : 0;
    if (count <= 0) {
        m_previewIndex = m_previewCountdown = -1;
        return;
    }
    // The list can shrink between steps, so an index past its end starts again from the first
    // slice.
    const int i = m_previewIndex >= 0 && m_previewIndex < count ? m_previewIndex : 0;
    m_previewIndex = i + 1 < count ? i + 1 : 0;
    // In sync, steps follow the host tempo; otherwise they keep the loop's own tempo.
    const double samplesPerBeat = m_previewInSync && m_streamInfo && m_streamInfo->samplesPerBeat > 0.0
                                    ? m_streamInfo->samplesPerBeat
                                    : double(m_loopFramesPerBeat.load(std::memory_order_relaxed));
    const double beats = double(array->records[size_t(i) + 1].beat) - double(array->records[size_t(i)].beat);
    // A quarter beat at 22050 frames per beat rounds to 5513 frames. The minimum of 1 matters:
    // with 0, process would trigger another slice at the same frame and make no progress.
    m_previewCountdown = std::max(1, int(std::clamp(beats * samplesPerBeat + 0.5, 1.0, 1.0e9)));
    // An index of 0 at this point means the list has wrapped.
    if (!m_previewLooped && m_previewIndex == 0)
        m_previewIndex = m_previewCountdown = -1; // this slice is the last
    if (trigger) {
        sendSliceNote(kAuditionKey, m_previewVelocity, i + 1);
    } else {
        m_previewIndex = m_previewCountdown = -1;
    }
}

void SlicePlayer::takeSample()
{
    m_sample = takeCurrent(m_content, m_unloaded);
}

// Work done once per block, before any sound: the cutoff glide, sample hand-over, then pending
// requests. Exchanging each request for its empty value makes it take effect once, however often
// the non-audio side wrote it.
void SlicePlayer::beginBlock(int frames)
{
    glideCutoff(m_cutoffNow, m_cutoffTarget, float(frames) * float(kControlFrames) * m_invRate);
    // Runs ahead of takeSample and looks through the voices, so a replaced sample stays until no
    // voice reads it.
    handBackUnplayed(m_content, m_patch ? m_patch->contentStore() : nullptr, voices(),
                     [](T8Voice* voice) { return stateOf(voice).sample; });
    takeSample();
    const float tempo = m_tempoRequest.exchange(-1.0f, std::memory_order_acquire);
    if (tempo >= 0.0f)
        setParameter(kOriginalTempo, tempo);
    const std::int32_t audition = m_auditionRequest.exchange(0, std::memory_order_relaxed);
    const std::int32_t sequence = m_previewRequest.exchange(0, std::memory_order_relaxed);
    const SliceArray* array = current();
    // Request values are shifted by one because 0 means no request. An audition wins over a
    // preview request that arrived in the same block, and that preview request is dropped.
    if (audition > 0) {
        sendSliceNote(48, 100, audition);
    } else if (sequence < 0) {
        m_previewIndex = m_previewCountdown = -1;
    } else if (sequence > 0 && array && sequence <= array->count()) {
        m_previewVelocity = 100;
        m_previewIndex = sequence - 1;
        m_previewCountdown = 0;
    }
}

void SlicePlayer::renderSpan(float* left, float* right, int frames)
{
    for (T8Voice* voice = voices(); voice;) {
        // Fetched before the voice can be ended, because ending it may take it out of the list.
        T8Voice* following = voice->nextInUser;
        if (!renderVoice(voice, left, right, frames))
            endVoice(voice);
        voice = following;
    }
}

void SlicePlayer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0)
        return;
    // Runs even when no output buffers follow, so hand-overs and requests do not wait for audible
    // output.
    beginBlock(frames);
    float* left = buffers && buffers[0] ? buffers[0] + offset : nullptr;
    float* right = buffers && buffers[1] ? buffers[1] + offset : nullptr;
    if (!left || !right)
        return;
    if (voices() || m_previewCountdown >= 0) {
        // Voices add to the output, so buffers marked as holding none are cleared first and the
        // mark is then removed. An idle instrument leaves both buffers and flags alone.
        if (flags && (*flags & kProcessNoOutput)) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        if (flags)
            *flags &= ~(2u | unsigned(kProcessNoOutput));
    }
    // The block is split where a preview step falls due, so slices start on the exact frame. With
    // 100 frames left on the countdown and a block of 256, it renders 100 frames, steps, then goes
    // on with at most 156.
    for (int done = 0; done < frames;) {
        if (m_previewCountdown == 0)
            stepPreview(true);
        int n = frames - done;
        if (m_previewCountdown > 0)
            n = std::min(n, m_previewCountdown);
        if (voices())
            renderSpan(left + done, right + done, n);
        if (m_previewCountdown > 0)
            m_previewCountdown -= n;
        done += n;
    }
}

// Adds one voice to the output and returns false when it may be ended. Control values are updated
// on a 32-frame grid that carries on across blocks, so the sound does not depend on the block
// size.
bool SlicePlayer::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    Voice& v = stateOf(voice);
    // A delayed voice does nothing until its waiting time falls inside the block; after that the
    // output pointers move to the exact start frame.
    if (v.delay >= frames) {
        v.delay -= frames;
        return true;
    }
    if (v.delay > 0) {
        left += v.delay;
        right += v.delay;
        frames -= v.delay;
        v.delay = 0;
    }
    // Parameters are compared once per call and not per tick, so a change reaches a sounding voice
    // at its next span.
    if (v.changeSeen != m_changeCount) {
        v.changeSeen = m_changeCount;
        v.gainLevel = v.gain * m_level;
        v.filterEnvelope.updateCoefficients();
        v.ampEnvelope.updateCoefficients();
    }
    float* workLeft = m_work.get();
    float* workRight = workLeft + kWorkFrames;
    const bool filterOn = m_filterOn;
    const int mode = m_filterMode;
    const bool stereo = v.reader.channels == 2;
    // Filter, DC blocker and gains over one control tick's frames.
    auto shade = [&](const float* inLeft, const float* inRight, float* outLeft, float* outRight, int count) {
        for (int i = 0; i < count; ++i) {
            float y[2];
            for (int c = 0; c < 2; ++c) {
                const float x = (c == 0 ? inLeft[i] : inRight[i]) + kDenormalGuard;
                float sel;
                if (filterOn) {
                    // A one-pole low-pass ahead of the main filter. Its factor may exceed 1, which
                    // lifts the treble slightly, and stays stable below 2.
                    v.y[c] += (x - v.y[c]) * v.k;
                    const float hp = stateVariableStep(v.y[c], v.previous[c], v.low[c], v.band[c], v.f, v.f, v.u,
                                                       0.0f);
                    // Takes away more the larger the band state gets, which limits how far a
                    // strong resonance can build up.
                    v.band[c] -= 0.001f * v.band[c] * v.band[c] * v.band[c];
                    switch (mode) {
                    case kLowPass: sel = v.low[c]; break;
                    case kBandPass: sel = v.band[c]; break;
                    case kHighPass: sel = hp + (v.y[c] - x) * v.h; break;
                    default: sel = 2.0f * v.y[c] - v.band[c]; break;
                    }
                } else {
                    // Without the filter only this stage remains; it settles at twice the input.
                    v.y[c] += (2.0f * x - v.y[c]) * v.k;
                    sel = v.y[c];
                }
                // Subtracts a slowly tracked average, which removes any constant offset before the
                // gains are applied.
                y[c] = sel - v.dc[c];
                v.dc[c] += y[c] * v.dcCoeff;
            }
            outLeft[i] += y[0] * v.gainLeft;
            outRight[i] += y[1] * v.gainRight;
            v.gainLeft += v.stepLeft;
            v.gainRight += v.stepRight;
        }
    };
    for (int done = 0; done < frames;) {
        const int n = std::min(kWorkFrames, frames - done);
        // The reader can stop partway through, and the rest of the piece then has to be silence
        // for the filter to ring out on.
        std::fill(workLeft, workLeft + n, 0.0f);
        std::fill(workRight, workRight + n, 0.0f);
        for (int i = 0; i < n;) {
            // Goes on with what is left of a tick started in an earlier call, so coefficients
            // change every 32 frames even in blocks of 20.
            const int tick = std::min(n - i, v.controlCount > 0 ? v.controlCount : kControlFrames);
            if (v.controlCount <= 0) {
                v.controlCount = kControlFrames;
                const float e = v.filterEnvelope.advance();
                // Envelope and depth multiply in log units, so the pitch moves by equal musical
                // steps; the clamp bounds the exponential before it becomes a read speed.
                v.readSpeed = std::exp(std::clamp(e * m_pitchEnvDepth, -8.0f, 8.0f)) * m_pitchRatio * v.speed;
                // Moves from the global damping towards the minimum of 0.003: a slice resonance of
                // 0 leaves the knob's value and 1 gives full resonance.
                float u = m_damping + (0.003f - m_damping) * v.resoAmount;
                const float omega =
                    std::exp(std::min(m_cutoffNow + v.cutoffOffset + e * m_filterEnvDepth, 3.0f));
                float f = prewarpFrequency(omega);
                // Highest frequency coefficient used at this damping. Above it the filter is held
                // back instead: damping moves towards a fixed value and f is capped at the new
                // limit. In low-pass mode with u = 0.963 the limit is 1.13; f = 1.63 moves u to
                // about 0.85 and is capped at 1.22.
                float w = 1.9f - 0.8f * u;
                float tickGain = v.gainLevel;
                if (f > w) {
                    const float x = f - w;
                    // Band-pass and high-pass get quieter the further the requested cutoff exceeds
                    // the limit.
                    if (filterOn && (mode == kBandPass || mode == kHighPass))
                        tickGain /= x + 1.0f;
                    const float t = (!filterOn || mode == kLowPass) ? 0.74f : 0.48f;
                    u += (t - u) * std::min(x, 1.0f);
                    w = 1.9f - 0.8f * u;
                    f = std::min(f, w);
                }
                v.f = f;
                v.u = u;
                v.h = 4.0f - 4.0f * std::min(f, 1.0f);
                v.k = filterOn && (mode == kLowPass || mode == kBandPass) ? 1.35f * std::min(f, 1.0f) : 1.35f;
                // Slow playback leaves little real treble, so smoothing grows stronger below a
                // read speed of 0.675, where twice the speed falls under 1.35.
                v.k = std::min(v.k, 2.0f * v.readSpeed);
                const float g = tickGain * v.ampEnvelope.advance();
                // Computed from the gain actually reached and not from the last target, so
                // rounding errors do not add up from tick to tick.
                v.stepRight = (v.pan * g - v.gainRight) / float(kControlFrames);
                v.stepLeft = ((1.0f - v.pan) * g - v.gainLeft) / float(kControlFrames);
            }
            // read this tick's frames
            int got = 0;
            // Each turn either fills the tick or moves on one phase, so the loop ends after a few
            // turns even when the reader delivers nothing.
            while (got < tick && v.phase < 3) {
                StretchReader& r = v.reader;
                got += r.render(workLeft + i + got, workRight + i + got, tick - got, v.readSpeed);
                if (got >= tick)
                    break;
                if (v.phase == 0 && v.forward && v.extension > 0) {
                    // tail extension: crossfade into a backward read from the rev point
                    r.endFrame += v.window;
                    // Places head B just before the new end and lets it run backwards, while its
                    // gain rises over the window. Turning round in the same audio lets the tail
                    // extend the sound without reading past the rev point.
                    r.posB = r.posB2 = std::max(r.endFrame - 2, std::int32_t(0)) * r.channels;
                    r.fracB = r.fracB2 = 0.0f;
                    r.stepB = -r.channels;
                    r.done = false;
                    r.checkEnd = true;
                    r.rate = 1.0f / float(std::max(v.window - 1, 1));
                    v.phase = 1;
                } else if (v.phase == 1 && !r.done && r.gainB == 1.0f) {
                    // A gain of exactly 1 is taken as the end of the crossfade. The next ramp
                    // lasts for the extension; clearing the extension leaves its length only in
                    // the rate.
                    r.gainB = 0.0f;
                    r.rate = 1.0f / float(std::max(v.extension, 1));
                    v.extension = 0;
                    v.phase = 2;
                } else {
                    // Nothing is left to read; from here the loop adds silence and the filter
                    // states ring out.
                    v.phase = 3;
                }
            }
            // Mono samples are filtered as two equal channels, so pan and gain need no separate
            // path.
            if (!stereo)
                std::copy(workLeft + i, workLeft + i + tick, workRight + i);
            shade(workLeft + i, workRight + i, left + done + i, right + done + i, tick);
            v.controlCount -= tick;
            i += tick;
        }
        done += n;
    }
    if (v.chokeFlag && !v.chokeable) {
        // Counts rendered frames only, so the waiting time of a reversed slice does not use up its
        // choke protection.
        v.chokeTimer -= frames;
        if (v.chokeTimer < 0)
            v.chokeable = true;
    }
    voice->level = std::fabs(v.gainLeft) + std::fabs(v.gainRight);
    if (v.ampEnvelope.finished())
        return false;
    if (v.phase < 3)
        return true;
    // After the last read the voice lives until its filter states have died away, so resonance is
    // not cut off. A NaN or infinite state also ends it, because either test then fails.
    float energy = 0.0f;
    for (int c = 0; c < 2; ++c)
        energy += v.y[c] * v.y[c] + v.band[c] * v.band[c] + v.low[c] * v.low[c] + v.dc[c] * v.dc[c];
    return energy >= 1e-8f && std::isfinite(energy);
}

// ---------------------------------------------------------------------------
// Loop and slice list (non-audio side)

int SlicePlayer::sliceCount() const
{
    const SliceArray* array = current();
    return array ? array->count() : 0;
}

std::vector<SliceRecord> SlicePlayer::slices() const
{
    // A copy that includes the closing sentinel, so it holds one record more than sliceCount
    // reports; empty when there is no list.
    const SliceArray* array = current();
    return array ? array->records : std::vector<SliceRecord>();
}

// Publishes a list, or none, to the audio thread. A list without records counts as none, so a
// published one has at least its sentinel.
void SlicePlayer::installSlices(std::unique_ptr<SliceArray> array)
{
    if (array && array->records.empty())
        array.reset();
    // The list being replaced moves to m_previous and stays alive until the next install, because
    // the audio thread may have loaded its pointer just before the exchange. This move has to come
    // before m_ownedCurrent is overwritten.
    m_previous = std::move(m_ownedCurrent);
    m_ownedCurrent = std::move(array);
    // Release order makes the finished records visible before the pointer to them.
    m_slices.store(m_ownedCurrent.get(), std::memory_order_release);
    const SliceArray* a = m_ownedCurrent.get();
    const double frames = m_loaded ? double(std::max(m_loaded->frames, std::int32_t(1))) : 1.0;
    // The played part of the sample, as fractions for the view. It uses the last real slice's end
    // and not the sentinel, which can lie further on; without a loop the view spans everything.
    if (a && a->count() > 0 && m_loaded) {
        m_view.playStart = double(a->records.front().start) / frames;
        m_view.playEnd = double(a->records[size_t(a->count() - 1)].end) / frames;
    } else {
        m_view.playStart = 0.0;
        m_view.playEnd = 1.0;
    }
    m_changes.fetch_add(1, std::memory_order_relaxed);
}

void SlicePlayer::clearSlices()
{
    installSlices(nullptr);
}

// Forces every record to fit the loaded sample and name it. Start is clamped first because end and
// rev are then clamped against it: with 44100 frames, a start of 50000 becomes 44099 and its end
// cannot lie before that. The sentinel moves to the sample's end.
void SlicePlayer::clampToSample(SliceArray& array) const
{
    if (!m_loaded)
        return;
    const std::int32_t frames = std::max(m_loaded->frames, std::int32_t(1));
    for (int i = 0; i < array.count(); ++i) {
        SliceRecord& s = array.records[size_t(i)];
        s.start = std::clamp(s.start, std::int32_t(0), frames - 1);
        s.end = std::clamp(s.end, s.start, frames);
        s.cue = std::clamp(s.cue, std::int32_t(0), frames - 1);
        s.rev = std::clamp(s.rev, s.start, frames);
        s.sample = m_loaded;
    }
    SliceRecord& sentinel = array.records.back();
    sentinel.cue = sentinel.start = sentinel.end = sentinel.rev = frames;
    sentinel.sample = m_loaded;
}

// Finds the rev point and tail length again for slice n, as needed once its frames have changed.
// The search starts from the slice end and writes the new point into s.rev, which is then kept
// between the slice start and the end of the sample.
void SlicePlayer::searchTail(SliceArray& array, int n) const
{
    if (!m_loaded || n < 0 || n >= array.count())
        return;
    SliceRecord& s = array.records[size_t(n)];
    s.rev = s.end;
    s.tail = BeatAnalysis::findSliceEnd(nullptr, *m_loaded, m_loaded->sampleRate, s.start, &s.rev,
                                        m_tailWindow.load(std::memory_order_relaxed));
    s.rev = std::clamp(s.rev, s.start, std::max(m_loaded->frames, s.start));
}

// On success the caller gets the loaded reference and passes it on through m_content.offer. On
// failure out stays null and the current loop is untouched.
bool SlicePlayer::loadItem(const std::string& path, Sample*& out)
{
    out = nullptr;
    T8ContentStore* store = m_patch ? m_patch->contentStore() : nullptr;
    if (store)
        store->setRexRendering(false);
    T8ContentItem* item = store ? store->load(path.c_str(), true, m_loadFlag) : nullptr;
    if (!item) {
        // Only the first path that cannot be loaded is remembered. It is what getData reports and
        // what relocate waits for, so later failures do not replace it.
        if (m_missingPath.empty())
            m_missingPath = path;
        return false;
    }
    auto* sample = dynamic_cast<Sample*>(item);
    // Covers items that are not samples as well as samples that cannot be played; the reference is
    // returned here since nobody else holds it.
    if (!playable(sample)) {
        item->release();
        return false;
    }
    out = sample;
    return true;
}

void SlicePlayer::installSample(Sample* sample, const std::string& path)
{
    if (!sample)
        return;
    m_missingPath.clear();
    m_path = path.empty() ? std::string(sample->name()) : path;
    const float rate = sample->sampleRate > 0.0f ? sample->sampleRate : m_sampleRate;
    // Half a millisecond of whole frames, doubled: 22.05 becomes 22 and then 44 at 44100 Hz.
    m_tailWindow.store(2 * std::int32_t(0.0005f * rate), std::memory_order_relaxed);
    std::unique_ptr<float[]> mono = BeatAnalysis::mixToMonoFloat(*sample);
    // The analysis is stored with the sample, so a sample that already carries one is not analysed
    // again.
    auto* analysis = dynamic_cast<BeatAnalysis*>(sample->findMetadata(BeatAnalysis::kTag));
    if (!analysis && mono) {
        analysis = new BeatAnalysis(mono.get(), sample, nullptr);
        sample->addMetadata(analysis);
    }
    // Prefers the analysed tempo, then the one stored in the sample, then 120, so the divisions
    // below have a positive tempo.
    const float tempo = analysis && analysis->tempo > 0.0f && std::isfinite(analysis->tempo) ? analysis->tempo
                      : sample->tempo > 0.0f ? sample->tempo : 120.0f;
    const double beatsPerFrame = double(tempo) / 60.0 / double(rate);
    m_loopFramesPerBeat.store(60.0f / tempo * m_sampleRate, std::memory_order_relaxed);
    m_loopTempo = tempo;
    // setParameter belongs to the audio thread: the value reads back at
    // once, the rest follows at the next block start.
    storeValue(kOriginalTempo, tempo * 0.001f);
    m_tempoRequest.store(tempo * 0.001f, std::memory_order_release);

    auto array = std::make_unique<SliceArray>();
    const std::int32_t frames = sample->frames;
    // One less than the number of stored onsets, because each slice ends where the next onset
    // starts and the loop reads that entry too.
    const int onsets = analysis ? std::min<int>(analysis->onsetCount, int(analysis->onsets.size()) - 1) : 0;
    // Set before the list is installed, because installSlices scales the view by this sample's
    // length.
    m_loaded = sample;
    const std::int32_t window = m_tailWindow.load(std::memory_order_relaxed);
    for (int i = 0; i < onsets && i < kMaxSlices; ++i) {
        const auto& o = analysis->onsets[size_t(i)];
        const auto& next = analysis->onsets[size_t(i + 1)];
        SliceRecord s;
        s.cue = s.start = std::clamp(o.start, std::int32_t(0), std::max(frames - 1, std::int32_t(0)));
        s.end = s.rev = std::clamp(next.start, s.start, frames);
        s.beat = float(double(s.start) * beatsPerFrame);
        // Onset flag 2 gives tag 1, flag 1 alone gives tag 0, and neither gives tag 2, the numbers
        // the mid, low and high switches go by.
        s.tag = (o.flags & 2) ? 1 : (o.flags & 1) ? 0 : 2;
        s.sample = sample;
        s.tail = BeatAnalysis::findSliceEnd(mono.get(), *sample, rate, s.start, &s.rev, window);
        s.rev = std::clamp(s.rev, s.start, frames);
        array->records.push_back(s);
    }
    // Closes the last slice: its beat is the loop's total length, on which preview timing and
    // every edit position depend.
    SliceRecord sentinel;
    sentinel.cue = sentinel.start = sentinel.end = sentinel.rev = frames;
    sentinel.beat = float(double(frames) * beatsPerFrame);
    sentinel.sample = sample;
    array->records.push_back(sentinel);
    // Four sixteenths per beat: 88200 frames at 120 BPM and 44100 Hz are 4 beats, or 16.
    m_loopSixteenths.store(float(double(frames) * 4.0 * beatsPerFrame), std::memory_order_relaxed);
    sample->describe(m_contentInfo);
    // Sample and list travel to the audio thread separately. For a moment one may be newer than
    // the other, which is why startNote clamps the slice frames to the sample it actually holds.
    m_content.offer(sample);
    m_unloaded.store(false, std::memory_order_release);
    installSlices(std::move(array));
}

// Replaces the loop and builds its slices anew, so edits to the old list are lost; relocate is the
// way to keep them. An empty path unloads and succeeds. When loading fails, the current loop and
// list stay.
bool SlicePlayer::loadPath(const std::string& path)
{
    setParameter(kUseRootNote, 0.0f);
    if (path.empty()) {
        m_unloaded.store(true, std::memory_order_release);
        m_loaded = nullptr;
        m_path.clear();
        m_missingPath.clear();
        m_contentInfo.clear();
        clearSlices();
        return true;
    }
    Sample* sample = nullptr;
    if (!loadItem(path, sample))
        return false;
    installSample(sample, path);
    return true;
}

// Reads the text sliceText writes. The new list is installed only after the header has been
// accepted, so bad text leaves the current list in place. Columns missing from a row read as 0.
bool SlicePlayer::parseSliceText(const char* text, int length)
{
    if (!text || length < 8)
        return false;
    // Copied so that the number parsing below meets a terminator even when the given length has
    // none.
    const std::string owned(text, strnlen(text, size_t(length)));
    // Slices cannot be clamped without their sample, so the text waits until relocate resolves the
    // missing path. It is accepted unchecked for now.
    if (!m_missingPath.empty()) {
        m_pendingText = owned;
        return true;
    }
    if (!m_loaded)
        return false;
    const char* p = owned.c_str();
    int version = 0, count = 0, uBeats = 8000000;
    char word[32] = {};
    // Skips the leading letter and reads, for example, "v30 8 slices 4000000" as version 30, 8
    // slices and a loop of 4 beats. The first two numbers are required; without the last, the loop
    // is taken as 8 beats.
    const int got = std::sscanf(p + 1, "%d %d %31s %d", &version, &count, word, &uBeats);
    if (got < 2 || version < 30 || version > 39 || count < 1 || count > kMaxSlices)
        return false;
    if (got < 4)
        uBeats = 8000000;
    while (*p && static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    auto array = std::make_unique<SliceArray>();
    for (int row = 0; row < count; ++row) {
        while (*p == ' ' || *p == '\r' || *p == '\n' || *p == '\t')
            ++p;
        long values[9] = {};
        // Nine columns: beat, cue, start, end, rev, tail, tag, level, mute. Where no number is
        // found, the pointer stays put and the value is 0.
        for (long& value : values) {
            char* after = nullptr;
            value = std::strtol(p, &after, 10);
            p = after;
        }
        SliceRecord s;
        // Beats are stored in millionths, so 500000 is half a beat; tail and level are stored in
        // thousandths.
        s.beat = float(double(values[0]) * 0.000001);
        // A long can be wider than 32 bits, so each frame is limited before the cast;
        // clampToSample narrows it to the sample later.
        s.cue = std::int32_t(std::clamp(values[1], -2147483647L, 2147483647L));
        s.start = std::int32_t(std::clamp(values[2], -2147483647L, 2147483647L));
        s.end = std::int32_t(std::clamp(values[3], -2147483647L, 2147483647L));
        s.rev = std::int32_t(std::clamp(values[4], -2147483647L, 2147483647L));
        s.tail = float(double(values[5]) * 0.001);
        s.tag = std::int32_t(std::clamp(values[6], 0L, 2L));
        s.level = float(double(values[7]) * 0.001);
        s.mute = values[8] != 0 ? 1 : 0;
        // the path is read and not used: every slice plays the loaded loop
        while (*p && *p != '\t' && *p != '\r' && *p != '\n')
            ++p;
        if (*p == '\t')
            ++p;
        while (*p && static_cast<unsigned char>(*p) >= 0x20)
            ++p;
        array->records.push_back(s);
    }
    // Only the beat is set here; clampToSample fills in the sentinel's frames.
    SliceRecord sentinel;
    sentinel.beat = float(double(uBeats) * 0.000001);
    array->records.push_back(sentinel);
    clampToSample(*array);
    installSlices(std::move(array));
    return true;
}

// Writes the columns parseSliceText reads. Slice pitch, pan, cutoff, resonance and decay are not
// part of the text, so they return to their defaults after a round trip. Without slices the text
// is empty.
const std::string& SlicePlayer::sliceText()
{
    m_text.clear();
    const SliceArray* array = current();
    if (!array || array->count() <= 0)
        return m_text;
    char line[160];
    const int count = array->count();
    std::snprintf(line, sizeof line, "v%d %d slices %d uBeats: uBeat cue start end rev tail tag lev mute path",
                  kTextVersion, count, int(double(array->records.back().beat) * 1000000.0));
    m_text = line;
    for (int i = 0; i < count; ++i) {
        const SliceRecord& s = array->records[size_t(i)];
        std::snprintf(line, sizeof line, "\r\n%8d %6d %6d %6d %6d %d %d %d %d\t",
                      int(std::lround(double(s.beat) * 1000000.0)), s.cue, s.start, s.end, s.rev,
                      int(std::lround(double(s.tail) * 1000.0)), s.tag, int(std::lround(double(s.level) * 1000.0)),
                      s.mute ? 1 : 0);
        m_text += line;
        // Appended apart from the formatted numbers, so a long path is not cut by the line buffer.
        m_text += m_path;
    }
    return m_text;
}

// Rescales the slice beats when the original tempo has been changed by hand; the frames stay.
// Going from 120 to 60 BPM moves a slice from beat 4 to beat 2, because the same audio now spans
// half as many beats.
bool SlicePlayer::applyTempo()
{
    const SliceArray* array = current();
    if (!m_loaded || !array || array->count() <= 0)
        return false;
    const float t = loadValue(kOriginalTempo) * 1000.0f;
    if (t > 1.0f && std::fabs(t - m_loopTempo) > 0.001f) {
        auto next = std::make_unique<SliceArray>(*array);
        const float factor = t / m_loopTempo;
        for (SliceRecord& s : next->records)
            s.beat *= factor;
        // Becomes the base for the next change; without this, a second call would apply the factor
        // again.
        m_loopTempo = t;
        m_loopSixteenths.store(next->records.back().beat * 4.0f, std::memory_order_relaxed);
        installSlices(std::move(next));
    }
    return true;
}

// Shared check for position edits; f is a fraction of the loop, and p returns it in beats. A null
// result has two meanings: refused set means the position lies outside the loop, and otherwise
// there is nothing to edit. Callers turn only the first into a failure.
const SlicePlayer::SliceArray* SlicePlayer::editTarget(double f, double& p, bool& refused) const
{
    const SliceArray* array = current();
    refused = false;
    if (!m_loaded || !array || array->count() <= 0 || !std::isfinite(f))
        return nullptr;
    p = f * double(array->records.back().beat);
    refused = p >= double(array->records.back().beat) || f < 0.0;
    return refused ? nullptr : array;
}

bool SlicePlayer::insertAt(double f)
{
    double p = 0.0;
    bool refused = false;
    const SliceArray* array = editTarget(f, p, refused);
    if (!array)
        return !refused;
    const int count = array->count();
    if (count >= kMaxSlices)
        return true;
    int k = 0;
    // Finds the first slice at or after the position. With slices on beats 0, 1, 2 and 3 and a
    // position of 1.5, k is 2, so slice 1 is split and its second half goes in at index 2.
    while (k < count && double(array->records[size_t(k)].beat) < p)
        ++k;
    if (k == 0)
        return true; // nothing before it to split
    auto next = std::make_unique<SliceArray>(*array);
    const SliceRecord& first = array->records.front();
    const SliceRecord& last = array->records[size_t(count - 1)];
    // The new slice inherits level, pitch and the other settings, as well as the end, of the one
    // it is cut from.
    SliceRecord added = array->records[size_t(k - 1)];
    added.beat = float(p);
    // Estimates the frame by going proportionally from the first slice's start to the last one's
    // end, so it is exact only when beats and frames run evenly.
    added.cue = added.start = std::int32_t(double(first.start) + double(last.end - first.start) * f);
    next->records.insert(next->records.begin() + k, added);
    next->records[size_t(k - 1)].end = next->records[size_t(k - 1)].rev = added.start;
    clampToSample(*next);
    searchTail(*next, next->count() - 1);
    installSlices(std::move(next));
    return true;
}

bool SlicePlayer::removeAt(double f)
{
    double p = 0.0;
    bool refused = false;
    const SliceArray* array = editTarget(f, p, refused);
    if (!array)
        return !refused;
    const int count = array->count();
    int k = 0;
    // Finds the slice that contains the position. A position exactly on a boundary counts towards
    // the slice before it.
    while (k < count - 1 && double(array->records[size_t(k) + 1].beat) < p)
        ++k;
    auto next = std::make_unique<SliceArray>(*array);
    // The slice before takes over the removed one's audio, so the loop plays on without a gap.
    // Removing the first slice has no such neighbour, and the list then begins at a later beat.
    if (k > 0 && next->records[size_t(k - 1)].sample == next->records[size_t(k)].sample) {
        next->records[size_t(k - 1)].end = next->records[size_t(k)].end;
        next->records[size_t(k - 1)].rev = next->records[size_t(k)].rev;
    }
    const std::int32_t removed = k;
    tellPatch(nox::fourcc("dels"), &removed, 4);
    next->records.erase(next->records.begin() + k);
    installSlices(std::move(next));
    return true;
}

bool SlicePlayer::replaceCurrent(const void* data, int length)
{
    const SliceArray* array = current();
    const int n = m_currentSlice.load(std::memory_order_relaxed);
    if (!array || !data || length < int(sizeof(SliceRecord)))
        return true;
    // Before any slice has played there is no slice to replace.
    if (n < 0 || n >= array->count())
        return false;
    SliceRecord given;
    std::memcpy(&given, data, sizeof given);
    const SliceRecord& now = array->records[size_t(n)];
    // Timing, cue and start stay as they are; only the sound settings and the end come from the
    // caller. The sample pointer in the given record does not survive either, since clampToSample
    // sets it to the loaded loop.
    given.beat = now.beat;
    given.cue = given.start = now.cue;
    given.tag = std::clamp(given.tag, std::int32_t(0), std::int32_t(2));
    given.mute = given.mute ? 1 : 0;
    auto next = std::make_unique<SliceArray>(*array);
    // Slices on practically the same beat, the current one included, all get the new record.
    for (int i = 0; i < next->count(); ++i)
        if (std::fabs(next->records[size_t(i)].beat - now.beat) <= 0.001f)
            next->records[size_t(i)] = given;
    clampToSample(*next);
    installSlices(std::move(next));
    return true;
}

// Keeps the part between the fractions a and b and moves it to beat 0. The sample itself is not
// cut; only the list changes. When no slice overlaps the part, nothing happens.
bool SlicePlayer::cropTo(double a, double b)
{
    const SliceArray* array = current();
    if (!m_loaded || !array || array->count() <= 0 || !std::isfinite(a) || !std::isfinite(b))
        return true;
    a = std::clamp(a, 0.0, 1.0);
    b = std::clamp(b, a, 1.0);
    const int count = array->count();
    const double total = array->records.back().beat;
    const double frames = double(m_loaded->frames);
    // Draws the limits in a little, so that a slice merely touching a cut edge is not kept as a
    // sliver.
    const double margin = 0.005 * double(m_loaded->sampleRate) / std::max(frames, 1.0);
    const double from = a * total + margin, to = b * total - margin;
    int first = -1, last = -1;
    for (int i = 0; i < count; ++i) {
        const double s = array->records[size_t(i)].beat, e = array->records[size_t(i) + 1].beat;
        if (e > from && s < to) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return true;
    auto next = std::make_unique<SliceArray>();
    // One record past the last kept slice comes along and becomes the sentinel: keeping slices 2
    // to 4 copies records 2 to 5.
    next->records.assign(array->records.begin() + first, array->records.begin() + last + 2);
    SliceRecord& head = next->records.front();
    head.beat = float(a * total);
    head.cue = head.start = std::int32_t(a * frames);
    SliceRecord& sentinel = next->records.back();
    sentinel.beat = float(b * total);
    const std::int32_t endFrame = std::int32_t(b * frames);
    next->records[next->records.size() - 2].end = endFrame;
    // Copied out first because the loop changes the front record it comes from.
    const float shift = next->records.front().beat;
    for (SliceRecord& s : next->records)
        s.beat -= shift;
    clampToSample(*next);
    // clampToSample has just moved the sentinel to the end of the sample, so the crop point is put
    // back afterwards.
    next->records.back().start = endFrame;
    searchTail(*next, next->count() - 1);
    installSlices(std::move(next));
    return true;
}

void SlicePlayer::tellPatch(std::int32_t id, const void* data, int length)
{
    if (m_patch)
        m_patch->setData(id, data, length);
}

// Writes the slices as a note sequence, one key per slice from 48 upwards, which matches how
// startNote maps keys back to slices. Each note lasts until the next slice's beat and is preceded
// by controller 119 with the slice's onset type.
const void* SlicePlayer::exportMidi(int id, int* length)
{
    const SliceArray* array = current();
    if (!array || array->count() <= 0)
        return nullptr;
    const int count = array->count();
    const auto* analysis = m_loaded ? dynamic_cast<const BeatAnalysis*>(m_loaded->findMetadata(BeatAnalysis::kTag))
                                    : nullptr;
    // Sized from the slice count: every slice's three events fit.
    auto writer = std::make_unique<SmfWriter>();
    writer->init(256 + 24 * count);
    writer->begin("Slice Sequence", nullptr);
    for (int j = 0; j < count; ++j) {
        const int n = 48 + j;
        const SliceRecord& s = array->records[size_t(j)];
        int b = 0;
        if (analysis) {
            for (int o = 0; o < analysis->onsetCount && o < int(analysis->onsets.size()); ++o)
                if (analysis->onsets[size_t(o)].start == s.start) {
                    // Minus one marks an onset found without flags, as opposed to 0 for a slice
                    // that matches no onset, such as one moved by hand.
                    b = analysis->onsets[size_t(o)].flags == 0 ? -1 : analysis->onsets[size_t(o)].flags;
                    break;
                }
        }
        int value = b;
        // Keeps the analysed flags while they agree with the slice's tag, and otherwise writes a
        // plain value for the tag. Flags of 1 on a slice tagged 1 become 2; flags of 2 on one
        // tagged 2 become 4.
        if (b == -1)
            value = 0;
        else if (s.tag == 0)
            value = (b & 3) == 1 ? b : 1;
        else if (s.tag == 1)
            value = (b & 2) ? b : 2;
        else
            value = (b & 3) ? 4 : b;
        // Keys beyond 127 move on to the next channel: slice 80 is note 128, which is channel 1,
        // key 0.
        const int channel = std::min(n / 128, 15);
        const int key = n % 128;
        writer->writeEvent(0xB0 + channel, 119, std::clamp(value, 0, 127));
        writer->writeEvent(0x90 + channel, key, 100);
        // The single-channel export stops at key 127, and that last note is held to the end of the
        // loop so that the sequence keeps its full length.
        const bool lastOfFirst = id == kExportFirstChannel && n == 127;
        const double until = double(lastOfFirst ? array->records.back().beat : array->records[size_t(j) + 1].beat);
        writer->advance(std::max(until - double(s.beat), 0.0));
        writer->writeEvent(0x90 + channel, key, 0);
        if (lastOfFirst)
            break;
    }
    // Kept as a member so that the returned data outlives this call; the next export replaces it.
    m_export = std::move(writer);
    return m_export->finish(*length);
}

// Fills the caller's buffer with one peak per display column. Columns are laid out in beats, so a
// slice takes the width of its time in the loop, whatever its number of frames.
bool SlicePlayer::overview(void* data, int length)
{
    const SliceArray* array = current();
    if (!data || length < 4)
        return true;
    // never more points than the request's own bytes hold
    const int points = std::clamp(m_view.displayPoints, 0, length / 4);
    auto* out = static_cast<std::int32_t*>(data);
    std::fill(out, out + points, 0);
    if (!m_loaded || !array || array->count() <= 0 || points <= 0)
        return true;
    const WaveformOverview* wave = WaveformOverview::of(*m_loaded);
    const double total = array->records.back().beat;
    const double viewStart = m_view.viewStart, viewWidth = m_view.viewWidth > 0.0 ? m_view.viewWidth : 1.0;
    const double frames = std::max(double(m_loaded->frames), 1.0);
    std::vector<std::int16_t> columns;
    for (int i = 0; i < array->count(); ++i) {
        const SliceRecord& s = array->records[size_t(i)];
        const double a = s.beat / total, b = array->records[size_t(i) + 1].beat / total;
        const double from = std::max(a, viewStart), to = std::min(b, viewStart + viewWidth);
        // Skips slices outside the view, and, being written as a negation, also those whose bounds
        // are NaN because the loop has zero length.
        if (!(to > from))
            continue;
        // With 400 points and the whole loop in view, a slice from 0.25 to 0.5 covers columns 100
        // to 199.
        const int p0 = std::clamp(int((from - viewStart) / viewWidth * points), 0, points);
        const int p1 = std::clamp(int((to - viewStart) / viewWidth * points), p0, points);
        if (p1 <= p0)
            continue;
        // Frames at the visible edges, found proportionally within the slice, so zooming into half
        // a slice draws only that half of its audio.
        const double f0 = s.start + (s.end - s.start) * ((from - a) / (b - a));
        const double f1 = s.start + (s.end - s.start) * ((to - a) / (b - a));
        columns.assign(size_t(2 * (p1 - p0)), 0);
        wave->render(f0 / frames, (f1 - f0) / frames, m_view.displayValue, p1 - p0, columns.data());
        for (int p = p0; p < p1; ++p) {
            const size_t c = size_t(2 * (p - p0));
            // Each column comes back as two values, and the one further from zero becomes its
            // height.
            out[p] = std::max(std::abs(int(columns[c])), std::abs(int(columns[c + 1])));
        }
    }
    return true;
}

// Follows a file that has moved or been removed. It handles two cases, the path that failed to
// load earlier and the loop now loaded, and returns false when the old path is neither.
bool SlicePlayer::relocate(int id, const void* data, int length)
{
    std::string oldPath, newPath;
    if (!ContentHandOver::relinkPaths(data, length, oldPath, newPath))
        return false;
    const bool drop = id == kDrop || newPath.empty();
    if (!m_missingPath.empty() && m_missingPath == oldPath) {
        // a failed load keeps the path already missing
        const bool loaded = loadPath(drop ? std::string() : newPath) && !drop;
        // The waiting slice text is used once the file is found and thrown away on a drop, where
        // no loop remains to apply it to. After a failed load it stays for the next attempt.
        if ((loaded || drop) && !m_pendingText.empty()) {
            const std::string pending = std::move(m_pendingText);
            m_pendingText.clear();
            if (m_loaded)
                parseSliceText(pending.c_str(), int(pending.size() + 1));
        }
        return true;
    }
    if (!m_loaded || oldPath.empty() || oldPath != m_path)
        return false;
    if (drop) {
        clearSlices();
        m_unloaded.store(true, std::memory_order_release);
        m_loaded = nullptr;
        m_path.clear();
        return true;
    }
    Sample* sample = nullptr;
    if (!loadItem(newPath, sample))
        return false;
    // Unlike loadPath, this does not analyse the file again: the edited slices are meant to
    // survive the move.
    m_loaded = sample;
    m_path = newPath;
    sample->describe(m_contentInfo);
    m_tailWindow.store(2 * std::int32_t(0.0005f * sample->sampleRate), std::memory_order_relaxed);
    // The list stays; its slices now name the new loop, frames kept inside it.
    const SliceArray* array = current();
    if (array) {
        auto next = std::make_unique<SliceArray>(*array);
        clampToSample(*next);
        m_content.offer(sample);
        installSlices(std::move(next));
    } else {
        m_content.offer(sample);
    }
    m_unloaded.store(false, std::memory_order_release);
    return true;
}

bool SlicePlayer::setData(int id, const void* data, int length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    auto readInt = [&](std::int32_t& out) {
        if (!bytes || length < 4)
            return false;
        std::memcpy(&out, bytes, 4);
        return true;
    };
    // Refuses NaN and infinity along with short data, so positions reaching the edits are finite.
    auto readDouble = [&](double& out, int at) {
        if (!bytes || length < at + 8)
            return false;
        std::memcpy(&out, bytes + at, 8);
        return std::isfinite(out);
    };
    switch (id) {
    case kContentInfo:
        m_contentInfo = length >= 2 ? ContentHandOver::pathOf(data, length) : std::string();
        return true;
    case kContent: return loadPath(ContentHandOver::pathOf(data, length));
    case kSliceInfo: return parseSliceText(static_cast<const char*>(data), length);
    case kAudition: {
        std::int32_t n = 0;
        if (!readInt(n))
            return false;
        // Stored one higher, because 0 in the request means nothing is waiting.
        if (n >= 0 && n < kMaxSlices)
            m_auditionRequest.store(n + 1, std::memory_order_relaxed);
        return true;
    }
    case kSequence: {
        std::int32_t n = 0;
        if (!readInt(n))
            return false;
        // A negative number asks for a stop; others name the first slice to play, and beginBlock
        // checks them against the list in force at that moment.
        m_previewRequest.store(n < 0 ? -1 : std::min(n, kMaxSlices) + 1, std::memory_order_relaxed);
        return true;
    }
    // The request's own memory receives the answer, hence the cast.
    case kOverview: return overview(const_cast<void*>(data), length);
    case kApplyTempo: return applyTempo();
    case kInsert: {
        double f = 0.0;
        return readDouble(f, 0) ? insertAt(f) : false;
    }
    case kTailSearch: {
        std::int32_t n = 0;
        const SliceArray* array = current();
        if (!readInt(n) || !array || !m_loaded || n < 0 || n >= array->count())
            return true;
        auto next = std::make_unique<SliceArray>(*array);
        searchTail(*next, n);
        installSlices(std::move(next));
        return true;
    }
    case kRemove: {
        double f = 0.0;
        return readDouble(f, 0) ? removeAt(f) : false;
    }
    case kReplace: return replaceCurrent(data, length);
    case kReanalyse:
        if (m_loaded)
            tellPatch(nox::fourcc("ress"), nullptr, 0);
        return true;
    case kReload:
        if (m_loaded && !m_path.empty()) {
            // Copied because installing the sample assigns to m_path while the argument is still
            // being read.
            const std::string path = m_path;
            loadPath(path);
        }
        return true;
    case kCrop: {
        double a = 0.0, b = 1.0;
        if (!readDouble(a, 0) || !readDouble(b, 8))
            return false;
        return cropTo(a, b);
    }
    default: break;
    }
    if (id == kRelink || id == kDrop)
        return relocate(id, data, length);
    return vxDSP::setData(id, data, length);
}

const void* SlicePlayer::getData(int id, int* length)
{
    // Answers built in shared scratch reach each asking thread as a copy.
    const auto building = m_answers.lock();
    int spare = 0;
    length = answerLength(length, spare);
    switch (id) {
    case kContentInfo: return textAnswer(m_contentInfo, length);
    case kContent:
        // Reporting the missing path keeps it in whatever is saved from this answer, so the file
        // can still be found later.
        if (!m_missingPath.empty())
            return textAnswer(m_missingPath, length);
        return m_loaded ? textAnswer(m_path, length) : nullptr;
    // Text still waiting for its loop is returned unchanged; otherwise asking in that state would
    // lose the slices.
    case kSliceInfo: return textAnswer(!m_pendingText.empty() ? m_pendingText : sliceText(), length);
    case kLoopSixteenths: {
        const float value = m_loopSixteenths.load(std::memory_order_relaxed);
        m_answer.assign(1, 0);
        std::memcpy(m_answer.data(), &value, 4);
        *length = 4;
        return m_answers.keep(m_answer.data(), *length);
    }
    case kExportFirstChannel:
    case kExportAll: return exportMidi(id, length);
    case kViewRecord: break;
    default:
        if (id == kExportCode)
            return exportMidi(kExportAll, length);
        if (id == kKeyRange) {
            m_answer.assign(1, sliceCount());
            *length = 4;
            return m_answers.keep(m_answer.data(), *length);
        }
        if (id == kCadInfo) {
            *length = 20;
            return m_cadInfo.data();
        }
        if (id == kCadCells) {
            const int count = sliceCount();
            // Lowest lit value of the two schemes in markActivity. Each request lowers a cell by
            // one: 18 becomes 17 and so on down to 10 with few slices, or down to 1 with many.
            // Without slices, all cells read 0.
            const std::int32_t floor = count >= kCells ? 1 : 10;
            for (size_t i = 0; i < m_cells.size(); ++i) {
                const std::int32_t was = m_cells[i].load(std::memory_order_relaxed);
                const std::int32_t cell = count <= 0 ? 0 : std::max(was - 1, floor);
                // a note landing in between is overwritten by at most one step
                m_cells[i].store(cell, std::memory_order_relaxed);
                m_cellAnswer[i] = cell;
            }
            *length = int(sizeof(std::int32_t) * kCells);
            return m_answers.keep(m_cellAnswer.data(), *length);
        }
        if (id == kUsedContent || id == kMissingContent) {
            // Used content is answered only while a loop is loaded, missing content only after a
            // failed load; either way an empty path gives null.
            const std::string& path = id == kUsedContent ? (m_loaded ? m_path : std::string()) : m_missingPath;
            if (path.empty())
                return nullptr;
            *length = 8;
            return new ContentPathNode(path.c_str(), m_contentInfo.c_str(), nullptr);
        }
        if (id != kViewCode)
            return vxDSP::getData(id, length);
        break;
    }
    const SliceArray* array = current();
    // Points into the current list instead of copying it, so the view has to be fetched again
    // after an edit; the change count shows when that is due.
    m_view.slices = array ? array->records.data() : nullptr;
    m_view.count = array ? array->count() : 0;
    m_view.currentSlice = m_currentSlice.load(std::memory_order_relaxed);
    m_view.changeCount = m_changes.load(std::memory_order_relaxed);
    *length = int(sizeof(SliceView));
    return &m_view;
}

void SlicePlayer::idle()
{
    m_content.idle();
    vxDSP::idle();
}

} // namespace Nox::T8
