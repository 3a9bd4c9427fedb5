/*
 * Plays one sample with pitch and speed set apart: a voice's StretchReader crossfades short
 * segments, and after each crossfade the voice places the next one near a source position that
 * advances with the tempo. Loading, analysis and view changes arrive through setData and idle; a
 * new sample is offered to the hand-over and taken up by takeSample at a block or note start, its
 * tempo following as a pending value. Events start, glide and release voices, and renderChunk
 * sends the reader's output through filter, envelopes and pan. Parameter writes raise
 * m_changeCount, which makes sounding voices refresh their derived values.
 */
#include "engine/instruments/Stretcher.h"
#include "engine/instruments/SamplePlayers.h"

#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentStore.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/Sample.h"
#include "engine/content/SampleLayoutReader.h"
#include "engine/content/WaveformOverview.h"
#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/PartEvent.h"
#include "engine/fx-time/kernels/FilterStages.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

using small_instruments::eventFloat;
using small_instruments::kLogSemitone;
using namespace sample_players;

// setParameter uses the index of the entry as the mode number, so the order of these texts is part
// of the behaviour.
vxParameterTypeString modeType("Polyphonic|Monophonic|Vocoder|Cyclic|Varispeed");
vxParameterTypeFloat speedType("%.1f", "%", 0.0f, 200.0f);
vxParameterTypeSquared windowType("%.2f", "ms", 1.0f, 97.0f);
vxParameterTypeFloat formantType("%+.2f", nullptr, -12.0f, 12.0f);
T8EnvelopeTime time100(100.0f);
// startNote's switch relies on these positions: 0 to 10 set the strength of panning by key, 11
// alternates the sides and 12 draws a random place.
vxParameterTypeString keyPanType("0|1|2|3|4|5|6|7|8|9|10|Alt|Rnd");
vxParameterTypeString loopModeType("One-Shot|Looped");
vxParameterTypeString userModeType("Solo/Vocals|Mix/Chords|Drum/Perc|Vocodize|Lo-Fi|Sampler");


// clang-format off
const vxParameterInfo kRows[Stretcher::kParameterCount] = {
    {Stretcher::kPitch, "Pitch", 0, 0.5f, "Pitch", &pitchType, "", 0, nullptr},
    {Stretcher::kFine, "Fine", 0, 0.5f, "Fine", &fineType, "", 0, nullptr},
    {Stretcher::kBendRange, "BendRange", 0, 1.0f, "Pitch Bend Range", &bendType, "", 0, nullptr},
    {Stretcher::kPolyphony, "Polyphony", 0, 0.0f, "Polyphony", &polyphonyType, "", 0, nullptr},
    {Stretcher::kMode, "Mode", 0, 0.0f, "Mode", &modeType, "", 0, nullptr},
    {Stretcher::kTempoSync, "TempoSync", 0, 1.0f, "Tempo Sync", &vxTypes::onOff, "", 0, nullptr},
    {Stretcher::kSelfSync, "SelfSync", 0, 0.0f, "Self Sync", &vxTypes::onOff, "", 0, nullptr},
    {Stretcher::kGrooveDepth, "GrooveDepth", 0, 1.0f, "Groove Depth", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kSpeed, "Speed", 0, 0.5f, "Speed", &speedType, "", 0, nullptr},
    {Stretcher::kWindow, "Window", 0, 0.67f, "Grain Size", &windowType, "", 0, nullptr},
    {Stretcher::kTransients, "Transients", 0, 0.75f, "Keep Transients", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kRandom, "Random", 0, 0.0f, "Random", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kFormant, "Formant", 0, 0.5f, "Formant", &formantType, "", 0, nullptr},
    {Stretcher::kKeyFormant, "KeyFormant", 0, 1.0f, "Formant Keyscale", &vxTypes::biPercent, "", 0, nullptr},
    {Stretcher::kStart, "Start", 0, 0.0f, "Start", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kFiltOn, "FiltOn", 0, 1.0f, "Filter", &vxTypes::onOff, "", 0, nullptr},
    {Stretcher::kFiltMode, "FiltMode", 0, 0.0f, "Filter Mode", &filterModeType, "", kStepped, nullptr},
    {Stretcher::kCutoff, "Cutoff", 0, 1.0f, "Cutoff", &cutoffType, "", 0, nullptr},
    {Stretcher::kReso, "Reso", 0, 0.1f, "Resonance", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kFiltAttack, "FiltAttack", 0, 0.0f, "Filter Attack", &time100, "", 0, nullptr},
    {Stretcher::kFiltHold, "FiltHold", 0, 0.0f, "Filter Hold", &holdType, "", 0, nullptr},
    {Stretcher::kFiltDecay, "FiltDecay", 0, 0.5f, "Filter Decay", &time30, "", 0, nullptr},
    {Stretcher::kFiltSustain, "FiltSustain", 0, 0.0f, "Filter Sustain", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kFiltRelease, "FiltRelease", 0, 0.5f, "Filter Release", &time30, "", 0, nullptr},
    {Stretcher::kFiltEnvDepth, "FiltEnvDepth", 0, 0.5f, "Filter Env Depth", &vxTypes::biPercent, "", 0, nullptr},
    {Stretcher::kFiltEnvVel, "FiltEnvVel", 0, 0.0f, "Filter Env Vel Sens", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kFiltKey, "FiltKey", 0, 1.0f, "Filter Keytrack", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kAttack, "Attack", 0, 0.0f, "Attack", &time100, "", 0, nullptr},
    {Stretcher::kHold, "Hold", 0, 0.0f, "Hold", &holdType, "", 0, nullptr},
    {Stretcher::kDecay, "Decay", 0, 0.5f, "Decay", &time30, "", 0, nullptr},
    {Stretcher::kSustain, "Sustain", 0, 1.0f, "Sustain", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kRelease, "Release", 0, 0.1f, "Release", &time30, "", 0, nullptr},
    {Stretcher::kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB12, "", 0, nullptr},
    {Stretcher::kVelSens, "VelSens", 0, 0.5f, "Vel Sens", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kKeyPan, "KeyPan", 0, 0.0f, "Key Pan", &keyPanType, "", 0, nullptr},
    {Stretcher::kTest, "Test", 0, 0.0f, "Test", &vxTypes::percent, "", 0, nullptr},
    {Stretcher::kContentInfo, "ContentInfo", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {Stretcher::kContent, "Content", kTextHint, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {Stretcher::kViewData, "ViewData", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {Stretcher::kLevelCurve, "LevelCurve", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {Stretcher::kPanCurve, "PanCurve", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    {Stretcher::kLoopMode, "LoopMode", 0, 0.0f, "Play Mode", &loopModeType, "", 0, nullptr},
    {Stretcher::kUserMode, "UserMode", 0, 0.2f, "Mode", &userModeType, "", kSteppedFixed, nullptr},
    {Stretcher::kTempo, "Tempo", 0, 0.12f, "Tempo", &tempoType, "", kSteppedFixed, nullptr},
};
// clang-format on

constexpr float kLn2 = 0.6931472f;
constexpr float kCutoffSpan = 7.6009f; // ln 2000
// Envelopes, filter coefficients and gain targets are worked out once per this many frames;
// prepare gives the envelopes a rate divided by the same number.
constexpr int kControlFrames = 32;
// Shortest loop in frames; setPlayRange widens a shorter one or turns looping off.
constexpr int kMinimumLoop = 44;
// Added to filter input and output so that a decaying tail does not sink into denormal numbers,
// which are slow to compute.
constexpr float kDenormalGuard = 1e-8f;
// Filter state below this sum counts as silence when renderVoice decides whether a voice may end.
constexpr float kAliveFloor = 1e-6f;
constexpr int kVoicesVarispeed = 8;
constexpr std::int32_t kCadInfo = nox::fourcc("CADi");
constexpr std::int32_t kCadPosition = nox::fourcc("CADs");
constexpr std::int32_t kLoaded = nox::fourcc("T8ls");
constexpr int kPathNodeBytes = 24; // the length a path node answer reports
constexpr std::int32_t kMissing = nox::fourcc("T8ms");
constexpr std::int32_t kReplace = nox::fourcc("T8sd");
constexpr std::int32_t kRelink = nox::fourcc("T8sr");
constexpr int kMaxPathText = 4096;
// Segments per second in Vocoder mode at a pitch factor of 1, independent of the sample's own
// pitch.
constexpr float kVocoderHz = 261.62558f;
// Periods outside this range (frames) are taken as its ends.
constexpr float kMinPeriod = 8.0f;
constexpr float kMaxPeriod = 8192.0f;


// Reverses the byte order through a byte copy, for view data written on a machine of the other
// byte order.
double swapped(double d)
{
    unsigned char b[8];
    std::memcpy(b, &d, 8);
    std::reverse(b, b + 8);
    std::memcpy(&d, b, 8);
    return d;
}

// A text at an address held in a record, refused unless it ends within a
// bounded length.
bool boundedText(const char* text, std::string& out)
{
    if (!text)
        return false;
    // At most kMaxPathText bytes are looked at, so the longest text that passes has 4095
    // characters.
    const void* end = std::memchr(text, 0, kMaxPathText);
    if (!end)
        return false;
    out.assign(text, static_cast<const char*>(end));
    return true;
}

} // namespace

// What a voice needs beyond the shared T8Voice. It comes from the m_states pool in startNote and
// goes back through releaseState when the voice is detached or returned.
struct Stretcher::Voice
{
    // The sample this voice started with. It may differ from m_sample after a load, and beginBlock
    // reports it so that a sample still playing is not handed back.
    const Sample* sample = nullptr;
    StretchReader reader;
    // This and onsets point into metadata of the sample and hold as long as the sample does; null
    // makes startNote fall back to Cyclic where the mode needs them.
    const PitchAnalysis* pitchTrack = nullptr;
    const BeatAnalysis::Onset* onsets = nullptr;
    int onsetCount = 0;
    int onsetCursor = 0;
    // Set when a segment was made to end on the next onset; the placement after it then goes on
    // from where head B is, without stepping by periods.
    bool holdAtOnset = false;
    int mode = kCyclic;
    int note = 60;
    // A period mark near position, moved by whole pitch periods in the Monophonic and Vocoder
    // modes.
    double grainPosition = 0.0;
    float formant = 0.0f;
    // The source frame that the tempo has reached. The heads read around it at their own speed, so
    // outside the placement code it is not where sound is being read.
    double position = 0.0;
    double positionStep = 1.0;
    // The frame at which the level and pan curves are read. It advances by whole control blocks
    // and is not wrapped at the loop.
    double blockPosition = 0.0;
    std::int32_t endFrame = 0;
    std::int32_t loopLengthFrames = 0;
    int loopMode = 0;
    float pitchOffset = 0.0f;
    // Semitones added by retune events since the last glide; glideTo takes them out again so that
    // the new note starts from its plain pitch.
    float pendingTuning = 0.0f;
    bool flaggedNote = false, legatoRelease = false;
    float rateRatio = 1.0f;
    float startSeen = 0.0f;
    double loopLengthSeen = 0.0, loopEndSeen = 1.0;
    std::int32_t changeSeen = -1;
    // Frames left in the current control block, kept across calls so that a block has 32 frames
    // however the host cuts its buffers.
    int controlCount = 0;
    float cutoffOffset = 0.0f;
    // Per channel: s is the smoothed input, previous, band and low belong to the state-variable
    // filter, and h1 and h2 track the slow part that the last high-pass takes away.
    float s[2] = {}, previous[2] = {}, band[2] = {}, low[2] = {}, h1[2] = {}, h2[2] = {};
    float damping = 0.0f, c = 0.0f, eqGain = 0.0f, a = 1.0f, k = 0.0f;
    bool filterWasOn = true;
    EnvelopeState filterEnvelope;
    EnvelopeState ampEnvelope;
    BreakpointCursor levelCursor;
    BreakpointCursor panCursor;
    // gain is the running value, gainStep its change per frame, set at each control block so that
    // gain reaches its new target 32 frames later.
    float eventGain = 1.0f, gain = 0.0f, gainStep = 0.0f, noteGain = 0.0f;
    float panPosition = 0.5f, pan = 0.0f;
};

namespace {
// The voice's own storage holds just a pointer; the state itself stays in the pool.
struct VoiceRef
{
    Stretcher::Voice* state;
};
// Valid between startNote and releaseState, which sets the pointer to null.
Stretcher::Voice& stateOf(T8Voice* voice) { return *voice->stateAs<VoiceRef>().state; }
} // namespace

Stretcher::Stretcher(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : VoicedInstrument(parent, streamInfo), m_records(kRows, kRows + kParameterCount),
      m_work(new float[2 * kWorkFrames])
{
    // The table must be in place before prepare, which writes the parameters through it.
    setParameterTable(m_records.data(), kPublicCount, kParameterCount);
    Stretcher::prepare(streamInfo);
}

Stretcher::~Stretcher()
{
    // Done here because, once this destructor has finished, the base class no longer reaches the
    // overrides that return voice states to the pool.
    freeAllVoices();
}

const vxParameterInfo* Stretcher::getParameterInfo(int index)
{
    return recordAt(m_records, index);
}

// Stops the voices, takes over the sample rate, rebuilds what depends on it and writes the stored
// parameters again so that their derived values match.
bool Stretcher::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    freeAllVoices();
    // A state for every voice the pool may give this part, released ones
    // still fading included; the limit itself may change on the audio thread.
    const int capacity = voiceManager() ? voiceManager()->polyphonyLimit() : 64;
    m_states.reserve(std::clamp(capacity, kVoicesVarispeed, int(T8VoiceManager::kVoiceCount)));
    // A rate that is zero, negative or not finite leaves the former one in use, so the divisions
    // below stay defined.
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    m_outputInvRate = 1.0f / m_sampleRate;
    m_playPosition.store(-1.0, std::memory_order_relaxed);
    m_sustain = false;
    m_filterEnvelope.rate = m_sampleRate / float(kControlFrames);
    m_ampEnvelope.rate = m_sampleRate / float(kControlFrames);
    m_filterEnvelope.setValue(0.4f, 20);
    m_ampEnvelope.setValue(0.6f, 20);
    m_ampEnvelope.setValue(0.1f, 24);
    m_bend = 0.0f;
    m_altPan = 0.5f;
    stepCount = GrooveFollow::stepsPerBar(m_streamInfo ? m_streamInfo->getBarLength() : 4.0);
    // Taken out before the loop, because writing kTempo there clears a pending tempo; it is
    // applied after the loop and so wins over the stored value.
    const float pendingTempo = m_pendingTempo.exchange(-1.0f, std::memory_order_acq_rel);
    // The indices from kContentInfo to kPanCurve stand for data items, not values, and are left
    // alone.
    for (int i = 0; i < kParameterCount; ++i)
        if (i < kContentInfo || i > kPanCurve)
            setParameter(i, loadValue(i));
    if (pendingTempo >= 0.0f)
        setParameter(kTempo, pendingTempo);
    // Starts at the target, so the first block does not glide up from an old cutoff.
    m_cutoffNow = m_cutoffTarget;
    return true;
}

// Reports a wanted value to the parent instead of writing it here; without a parent nothing
// happens.
void Stretcher::askParent(int index, float value)
{
    if (m_dspParent)
        m_dspParent->childParameterChanged(this, index, value);
}

// Works out the ratio of playback speed to the sample's own. m_secondsPerBeat holds 1 / tempo in
// beats per minute, so a sample at 120 under a host at 90 gives 90 / 120 = 0.75. Without sync the
// Speed value 0.5 gives 1. An unusable host tempo counts as 120.
void Stretcher::applySpeed()
{
    const double tempo = m_streamInfo ? m_streamInfo->tempo : 120.0;
    m_speed = m_tempoSync ? float((std::isfinite(tempo) && tempo > 0.0 ? tempo : 120.0) * m_secondsPerBeat)
                          : 2.0f * loadValue(kSpeed);
}

// The mode decides: Varispeed may sound eight voices, the others play one and turn on the note
// stack and gliding between keys.
void Stretcher::applyVoiceLimit()
{
    setMaxVoices(m_mode == kVarispeed ? kVoicesVarispeed : 1);
    m_monoPlay = m_mode != kVarispeed;
}

void Stretcher::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &m_records[size_t(index)]);
    // Stored before the switch, since several cases read it back together with a partner: pitch
    // with fine tuning, filter mode with resonance.
    storeValue(index, value);
    notifyParameterChanged(index, value);
    const float x = value;
    const vxParameterInfo& row = m_records[size_t(index)];
    switch (index) {
    case kPitch:
    case kFine:
        // Pitch counts whole steps and Fine adds -1 to 1 semitone: 0.5 adds nothing, 0.75 adds
        // half a semitone.
        m_transpose = float(indexOf(m_records[kPitch], loadValue(kPitch))) + 2.0f * loadValue(kFine) - 1.0f;
        m_pitchTotal = m_bend * m_bendRange + m_transpose + m_bendOffset;
        break;
    case kBendRange:
        m_bendRange = float(indexOf(row, x));
        m_pitchTotal = m_bend * m_bendRange + m_transpose + m_bendOffset;
        break;
    case kPolyphony: applyVoiceLimit(); break;
    case kMode:
        m_mode = std::clamp(indexOf(row, x), 0, int(kVarispeed));
        // The modes up to Vocoder follow a pitch track. Analysis takes too long for this call, so
        // idle is asked to build it.
        if (m_mode <= kVocoder)
            m_analysisWanted.store(true, std::memory_order_relaxed);
        applyVoiceLimit();
        break;
    case kTempoSync:
        m_tempoSync = vxTypes::onOff.isOn(x);
        applySpeed();
        break;
    case kSelfSync: m_selfSync = vxTypes::onOff.isOn(x); break;
    case kSpeed: applySpeed(); break;
    // 1 to 97 ms on a square curve: the default 0.67 gives 1 + 96 x 0.4489, about 44 ms.
    case kWindow: m_windowSeconds = (1.0f + 96.0f * x * x) * 0.001f; break;
    // Half of ln 2 at full depth, so placeNextSegment varies the segment rate between about 0.71
    // and 1.41 times.
    case kRandom: m_randomDepth = x * 0.3465736f * x; break;
    // A natural logarithm from -ln 2 to ln 2, which is one octave down to one octave up.
    case kFormant: m_formantShift = x * 1.3862944f - 0.6931472f; break;
    // Per semitone, from -ln 2 / 12 to ln 2 / 12. At the top the formants move exactly with the
    // pitch, at 0.5 they stay where they are.
    case kKeyFormant: m_formantKeyscale = x * 0.11552453f - 0.057762265f; break;
    case kStart: m_start = x; break;
    case kFiltOn: m_filterOn = vxTypes::onOff.isOn(x); break;
    case kFiltMode:
    // Mode and resonance share one result, as the Eq mode uses a narrower range of q (0.8 down to
    // 0.35). In the others resonance 0.1 gives q 0.9 and a damping of 1.5 x 0.81 + 0.003 = 1.218;
    // the last term keeps it above zero at full resonance.
    case kReso: {
        m_filterMode = std::clamp(indexOf(m_records[kFiltMode], loadValue(kFiltMode)), 0, int(kEq));
        const float r = loadValue(kReso);
        const float q = m_filterMode == kEq ? 0.8f - 0.45f * r : 1.0f - r;
        m_damping = 1.5f * q * q + 0.003f;
        break;
    }
    // The logarithm of the angular frequency per frame: 0 stands for 20 Hz and 1 for 2000 times
    // that, 40 kHz. Envelope and key tracking can then simply be added.
    case kCutoff:
        m_cutoffTarget = std::log(2.0f * float(M_PI) * 20.0f / m_sampleRate) + x * kCutoffSpan;
        break;
    case kFiltAttack: m_filterEnvelope.setValue(x, 1); break;
    case kFiltHold: m_filterEnvelope.setValue(x * 0.35356f, 5); break;
    case kFiltDecay: m_filterEnvelope.setValue(x, 9); break;
    case kFiltSustain: m_filterEnvelope.setValue(x, 12); break;
    case kFiltRelease: m_filterEnvelope.setValue(x, 14); break;
    // Zero at 0.5 and symmetric around it, flatter near the centre: full depth gives 0.25 x 24.15
    // + 3.45, about 9.49 in units of the logarithmic cutoff.
    case kFiltEnvDepth: {
        const float y = x - 0.5f;
        m_envDepth = std::fabs(y) * 24.15f * y + 6.9f * y;
        break;
    }
    case kFiltEnvVel: m_filterEnvelope.setValue(x, 19); break;
    // ln 2 / 12 per semitone at full value, so the cutoff then follows the keys octave for octave.
    case kFiltKey: m_keyTrack = x * 0.057762265f; break;
    case kAttack:
        m_ampEnvelope.setValue(x, 1);
        m_ampEnvelope.setValue(0.2f * x + 0.4f, 3);
        break;
    case kHold: m_ampEnvelope.setValue(x * 0.35356f, 5); break;
    case kDecay: m_ampEnvelope.setValue(x, 9); break;
    case kSustain: m_ampEnvelope.setValue(x, 12); break;
    case kRelease: m_ampEnvelope.setValue(x, 14); break;
    // 0.5 gives a gain of 1, and 1 gives 4, about 12 dB.
    case kLevel: m_levelGain = 4.0f * x * x; break;
    case kVelSens: m_ampEnvelope.setValue(x, 19); break;
    case kKeyPan: m_keyPanMode = std::clamp(indexOf(row, x), 0, 12); break;
    case kLoopMode: m_loopMode = indexOf(row, x) ? 1 : 0; break;
    // Two of the entries suggest a grain size, 0.78 (about 59 ms) and 0.33 (about 11 ms); the
    // others leave the window as it is.
    case kUserMode: {
        const int userMode = indexOf(row, x);
        if (userMode == 1)
            askParent(kWindow, 0.78f);
        else if (userMode == 2)
            askParent(kWindow, 0.33f);
        break;
    }
    case kTempo:
        // An explicit tempo overrides one that a load has left waiting.
        m_pendingTempo.store(-1.0f, std::memory_order_relaxed);
        // The value is the tempo divided by 1000. At 1 beat per minute or less the former tempo
        // stays, which also keeps the division below away from zero.
        if (x > 0.001f) {
            m_secondsPerBeat = 0.001f / x;
            const float rate = m_loadedRate.load(std::memory_order_relaxed);
            // Length in seconds times beats per second, since 16.67 x value is tempo / 60: two
            // seconds at 0.12 make 4 beats. Without a loaded sample the rate is 0 and the old
            // figure stays.
            if (rate > 0.0f)
                m_beats.store(float(m_loadedFrames.load(std::memory_order_relaxed)) / rate * x * 16.666666f,
                              std::memory_order_relaxed);
            m_viewChanges.fetch_add(1, std::memory_order_relaxed);
            applySpeed();
        }
        break;
    default: break;
    }
    // Sounding voices compare this with their own copy and refresh speed, start and envelopes at
    // their next render.
    ++m_changeCount;
}

void Stretcher::transportChanged(int kind, float value)
{
    vxDSP::transportChanged(kind, value);
    if (kind & 0x20) {
        applySpeed();
        ++m_changeCount;
    }
    if ((kind & 0x40) && m_streamInfo)
        stepCount = GrooveFollow::stepsPerBar(m_streamInfo->getBarLength());
}

// ---------------------------------------------------------------------------
// Content and view

int Stretcher::foldRootKey(int k)
{
    // Moves a root key by whole octaves into the range 52 to 67, so its note name is kept: 40
    // becomes 64 and 80 becomes 56. A key below 1 counts as unset and gives 60.
    if (k < 1)
        return 60;
    if (k < 52)
        return k + ((52 - k) / 12) * 12 + 12;
    if (k > 67)
        return k - ((k - 68) / 12) * 12 - 12;
    return k;
}

// The fields are separate atomics and do not form one snapshot; setPlayRange clamps whatever
// combination it is given.
Stretcher::View Stretcher::view() const
{
    View v;
    v.start = m_viewStart.load(std::memory_order_relaxed);
    v.end = m_viewEnd.load(std::memory_order_relaxed);
    v.loopLength = m_loopLength.load(std::memory_order_relaxed);
    v.loopEnd = m_loopEnd.load(std::memory_order_relaxed);
    v.zoomStart = m_zoomStart.load(std::memory_order_relaxed);
    v.zoomEnd = m_zoomEnd.load(std::memory_order_relaxed);
    return v;
}

// The zoom fields of the argument are not stored. The change count moves so that a reader of the
// view record can see that something is new.
void Stretcher::setView(const View& v)
{
    m_viewStart.store(v.start, std::memory_order_relaxed);
    m_viewEnd.store(v.end, std::memory_order_relaxed);
    m_loopLength.store(v.loopLength, std::memory_order_relaxed);
    m_loopEnd.store(v.loopEnd, std::memory_order_relaxed);
    m_viewChanges.fetch_add(1, std::memory_order_relaxed);
}

// Makes a sample the current one: describes it, sets the view from its loop, resets both curves,
// completes its analyses and then offers it to the audio side. A null sample changes nothing.
void Stretcher::installSample(Sample* sample, const std::string& path)
{
    if (!sample)
        return;
    m_path = path.empty() ? std::string(sample->name()) : path;
    m_missingPath.clear();
    m_rootKey.store(foldRootKey(sample->rootKey), std::memory_order_relaxed);
    sample->describe(m_contentInfo);
    m_loadedFrames.store(sample->frames, std::memory_order_relaxed);
    m_loadedRate.store(sample->sampleRate, std::memory_order_relaxed);
    const bool hasLoop = sample->loopLength >= 1 && sample->frames > 0;
    View v;
    if (hasLoop) {
        // A loop without an end of its own ends with the sample. A loop of 500 frames ending at
        // 1000 in 2000 frames gives an end of 0.5 and a length of 0.25.
        v.loopEnd = sample->loopEnd > 0 ? double(sample->loopEnd) / double(sample->frames) : 1.0;
        v.loopLength = double(sample->loopLength) / double(sample->frames);
        if (m_loopMode == 0)
            askParent(kLoopMode, 1.0f);
    } else {
        v.loopEnd = v.loopLength = 1.0;
        if (m_loopMode == 1)
            askParent(kLoopMode, 0.0f);
    }
    m_zoomStart.store(0.0, std::memory_order_relaxed);
    m_zoomEnd.store(1.0, std::memory_order_relaxed);
    m_playPosition.store(-1.0, std::memory_order_relaxed);
    // Empty data sets a curve back to one point of its default value, so the curves of the former
    // sample do not shape the new one.
    setData(kLevelCurve, nullptr, 0);
    setData(kPanCurve, nullptr, 0);
    setView(v);
    // Drops an analysis under way, which would otherwise go on with the former sample.
    m_job = AnalysisJob();
    // Runs before the offer, so a voice finds the metadata complete. A preview in Varispeed needs
    // none, and the pitch track is left out for modes that do not follow it.
    if (!(m_ownedByPreview && m_mode == kVarispeed))
        buildAnalyses(*sample, m_mode <= kVocoder);
    const auto* beats = dynamic_cast<const BeatAnalysis*>(sample->findMetadata(BeatAnalysis::kTag));
    // The beat analysis has the first say, then the tempo stored with the sample, then 120.
    const float tempo = beats && beats->tempo > 0.0f && std::isfinite(beats->tempo) ? beats->tempo
                      : sample->tempo > 0.0f ? sample->tempo : 120.0f;
    m_content.offer(sample);
    m_installed.store(sample, std::memory_order_release);
    // Set after m_installed: a reader that sees the flag cleared also sees the new sample.
    m_unloaded.store(false, std::memory_order_release);
    // Speed and beats belong to the audio side: the sample's tempo reaches
    // them with the next block, unless a tempo written meanwhile comes first.
    m_pendingTempo.store(tempo * 0.001f, std::memory_order_release);
}

// An empty path unloads. On failure the present sample plays on and the result is false.
bool Stretcher::loadPath(const std::string& path)
{
    if (path.empty()) {
        // the item stays with the hand-over until the next load replaces it
        m_unloaded.store(true, std::memory_order_release);
        m_loadedFrames.store(0, std::memory_order_relaxed);
        m_loadedRate.store(0.0f, std::memory_order_relaxed);
        m_job = AnalysisJob();
        m_path.clear();
        m_missingPath.clear();
        m_contentInfo.clear();
        m_viewChanges.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    T8ContentStore* store = m_patch ? m_patch->contentStore() : nullptr;
    T8ContentItem* item = store ? store->load(path.c_str(), m_loadFlag, m_ownedByPreview) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    if (!sample || !sample_layout::isDecodable(sample->format) || sample->channels < 1 || sample->channels > 2) {
        // The store returned an item that cannot be played here, so its reference is given back.
        if (item)
            item->release();
        // Remembered for a file that gave no item, and just the first such path, so that it can
        // still be saved or relinked later.
        if (!item && m_missingPath.empty())
            m_missingPath = path;
        return false;
    }
    installSample(sample, path);
    return true;
}

bool Stretcher::setData(int id, const void* data, int length)
{
    switch (id) {
    case kContentInfo: {
        m_contentInfo = ContentHandOver::pathOf(data, length);
        return true;
    }
    case kContent: return loadPath(ContentHandOver::pathOf(data, length));
    case kViewData: {
        // A block without room beyond its five doubles is accepted and ignored.
        if (length <= 40 || !data)
            return true;
        const auto* bytes = static_cast<const unsigned char*>(data);
        double d[5];
        for (int i = 0; i < 5; ++i)
            std::memcpy(&d[i], bytes + 8 * i, 8);
        bool swap = false;
        // The first double is 1.0 in valid data. If it becomes 1.0 when its bytes are reversed,
        // the whole block has the other byte order; if not, the data is refused.
        if (d[0] != 1.0) {
            if (swapped(d[0]) != 1.0)
                return false;
            swap = true;
        }
        View v = view();
        double* fields[4] = {&v.start, &v.end, &v.loopLength, &v.loopEnd};
        for (int i = 0; i < 4; ++i) {
            const double value = swap ? swapped(d[i + 1]) : d[i + 1];
            // A value that is not finite leaves its field as it was; the rest is held to 0 to 1.
            if (std::isfinite(value))
                *fields[i] = std::clamp(value, 0.0, 1.0);
        }
        setView(v);
        return true;
    }
    case kLevelCurve:
    case kPanCurve: {
        BreakpointCurve& curve = id == kLevelCurve ? m_levelCurve : m_panCurve;
        // The curve decides whether the data is usable; the stored bytes change after that, so
        // they match what plays.
        if (!curve.setData(data, length))
            return false;
        std::vector<unsigned char>& blob = id == kLevelCurve ? m_levelBlob : m_panBlob;
        if (data && length > 0) {
            blob.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length);
        } else {
            // one point of the default value
            const std::int32_t count = 1;
            const float value = curve.defaultValue();
            blob.resize(8);
            std::memcpy(blob.data(), &count, 4);
            std::memcpy(blob.data() + 4, &value, 4);
        }
        return true;
    }
    case kZoomReset:
        m_zoomStart.store(0.0, std::memory_order_relaxed);
        m_zoomEnd.store(1.0, std::memory_order_relaxed);
        return true;
    default: break;
    }
    // Both ids take two text addresses, the old path and the new one. The request applies when the
    // old path is the one loaded or missing here; kReplace ignores the new path and unloads.
    if (id == kReplace || id == kRelink) {
        if (!data || length < int(2 * sizeof(const char*)))
            return false;
        const char* texts[2];
        std::memcpy(texts, data, sizeof texts);
        std::string oldPath, newPath;
        if (!boundedText(texts[0], oldPath) || (texts[1] && !boundedText(texts[1], newPath)))
            return false;
        if (oldPath.empty() || (oldPath != m_path && oldPath != m_missingPath))
            return false;
        // loadPath sets the view from the new sample's loop, so the user's range is saved and put
        // back afterwards.
        const View kept = view();
        if (id == kReplace)
            newPath.clear();
        if (oldPath == m_missingPath)
            m_missingPath.clear();
        loadPath(newPath);
        setView(kept);
        return true;
    }
    return vxDSP::setData(id, data, length);
}

const void* Stretcher::getData(int id, int* length)
{
    // Answers built in shared scratch reach each asking thread as a copy.
    const auto building = m_answers.lock();
    int spare = 0;
    length = answerLength(length, spare);
    switch (id) {
    case kContentInfo: return textAnswer(m_contentInfo, length);
    // A missing path comes first, so saving while the file is absent keeps the reference to it.
    case kContent: return textAnswer(!m_missingPath.empty() ? m_missingPath : m_path, length);
    case kViewData: return viewAnswer(length, false);
    case kLevelCurve:
    case kPanCurve: {
        // Before the first curve is set there are no bytes; setData with empty data creates the
        // default point.
        std::vector<unsigned char>& blob = id == kLevelCurve ? m_levelBlob : m_panBlob;
        if (blob.empty())
            setData(id, nullptr, 0);
        *length = int(blob.size());
        return blob.data();
    }
    case 47: {
        Sample* sample = m_unloaded.load(std::memory_order_acquire) ? nullptr
                                                                    : m_installed.load(std::memory_order_acquire);
        if (!sample)
            return nullptr;
        *length = 8;
        return WaveformOverview::of(*sample);
    }
    // The length in beats, or for 46 in sixteenths, four to a beat. The float's bits travel in
    // integer storage.
    case 45:
    case 46: {
        const float beats = m_beats.load(std::memory_order_relaxed);
        m_answer.assign(1, 0);
        const float value = id == 45 ? beats : 4.0f * beats;
        std::memcpy(m_answer.data(), &value, 4);
        *length = 4;
        return m_answers.keep(m_answer.data(), *length);
    }
    default: break;
    }
    if (id == kCadInfo) {
        m_answer = {3, 2, 1, 1, 0};
        *length = 20;
        return m_answers.keep(m_answer.data(), *length);
    }
    if (id == kCadPosition) {
        const double p = m_playPosition.load(std::memory_order_relaxed);
        // 0 means nothing plays; otherwise 1 to 32 over the sample: 0.5 gives 1 + int(15.95) = 16,
        // and the factor 31.9 keeps the end at 32.
        m_answer.assign(1, p >= 0.0 ? 1 + int(31.9 * std::min(p, 1.0)) : 0);
        *length = 4;
        return m_answers.keep(m_answer.data(), *length);
    }
    if (id == kLoaded || id == kMissing) {
        // A new node the caller owns, holding the path and the description.
        const bool missing = id == kMissing;
        const bool loaded = !m_unloaded.load(std::memory_order_acquire) && m_installed.load(std::memory_order_acquire);
        const std::string& path = missing ? m_missingPath : m_path;
        if (path.empty() || (!missing && !loaded))
            return nullptr;
        *length = kPathNodeBytes;
        return new ContentPathNode(path.c_str(), m_contentInfo.empty() ? nullptr : m_contentInfo.c_str(), nullptr);
    }
    return vxDSP::getData(id, length);
}

// Lays out the view record: eight doubles in bytes 0 to 63, the frame count at 64 and the change
// count at 88.
const void* Stretcher::viewAnswer(int* length, bool stored)
{
    const View v = view();
    // Live values stay out of the stored form, so that saving, loading and
    // saving again gives the same bytes: the play position reads as nothing
    // playing and the change count as 0 (a load counts as a change).
    const double position = stored ? -1.0 : m_playPosition.load(std::memory_order_relaxed);
    const double head[8] = {1.0, v.start, v.end, v.loopLength, v.loopEnd, v.zoomStart, v.zoomEnd, position};
    // Cleared first, so bytes that no field covers have the same value in each answer.
    m_viewRecord.fill(0);
    std::memcpy(m_viewRecord.data(), head, sizeof head);
    // The loaded sample's, as soon as it is loaded; the audio side takes it
    // only with its next block.
    const std::int32_t frames = m_loadedFrames.load(std::memory_order_relaxed);
    std::memcpy(m_viewRecord.data() + 64, &frames, 4);
    // bytes 72 to 87 stay 0: the curves travel as their own data items
    const std::int32_t changes = stored ? 0 : m_viewChanges.load(std::memory_order_relaxed);
    std::memcpy(m_viewRecord.data() + 88, &changes, 4);
    *length = kViewBytes;
    return m_answers.keep(m_viewRecord.data(), *length);
}

// Just the view has a stored form of its own; the other items are saved as getData gives them.
const void* Stretcher::getStoredData(int id, int* length)
{
    if (id != kViewData)
        return getData(id, length);
    const auto building = m_answers.lock();
    int spare = 0;
    return viewAnswer(answerLength(length, spare), true);
}

// Adds what the sample does not have yet. The mono mix is made once for both analyses and not at
// all when neither is needed.
void Stretcher::buildAnalyses(Sample& sample, bool withPitch)
{
    const bool needPitch = withPitch && !sample.findMetadata(PitchAnalysis::kTag);
    const bool needBeats = !sample.findMetadata(BeatAnalysis::kTag);
    if (!needPitch && !needBeats)
        return;
    std::unique_ptr<float[]> mono = BeatAnalysis::mixToMonoFloat(sample);
    if (!mono)
        return;
    if (needBeats)
        sample.addMetadata(new BeatAnalysis(mono.get(), &sample, nullptr));
    if (needPitch)
        sample.addMetadata(new PitchAnalysis(mono.get(), sample.frames, sample.sampleRate));
}

// Does one stage per idle call: mix to mono, beats, then pitch. True means another call is needed.
// Leaving the switch by break ends the job and frees the mix.
bool Stretcher::advanceAnalysis()
{
    Sample* sample = m_job.sample;
    if (!sample)
        return false;
    switch (m_job.stage++) {
    case 0:
        if (sample->findMetadata(BeatAnalysis::kTag) && sample->findMetadata(PitchAnalysis::kTag))
            break;
        m_job.mono = BeatAnalysis::mixToMonoFloat(*sample);
        if (!m_job.mono)
            break;
        return true;
    case 1:
        if (!sample->findMetadata(BeatAnalysis::kTag))
            sample->addMetadata(new BeatAnalysis(m_job.mono.get(), sample, nullptr));
        return true;
    case 2:
        if (!sample->findMetadata(PitchAnalysis::kTag))
            sample->addMetadata(new PitchAnalysis(m_job.mono.get(), sample->frames, sample->sampleRate));
        break;
    default: break;
    }
    m_job = AnalysisJob();
    return false;
}

void Stretcher::idle()
{
    vxDSP::idle();
    // The request is consumed even when no job starts: a running job adds both analyses anyway,
    // and a later load builds what its mode needs.
    if (m_analysisWanted.exchange(false, std::memory_order_relaxed) && !m_job.sample
        && !m_unloaded.load(std::memory_order_acquire)) {
        m_job = AnalysisJob(m_installed.load(std::memory_order_acquire));
    }
    advanceAnalysis();
    m_grooveFollow.poll(m_dspParent);
    m_content.idle();
}

// ---------------------------------------------------------------------------
// Notes

void Stretcher::freeVoice(T8Voice* voice, float* report)
{
    if (!voice || voice->owner != this)
        return;
    reportVoice(voice, report);
    stopVoice(stateOf(voice), voice, true);
}

// Voice states as used here: 0 is ended at once, 1 releasing, 2 held by the pedal after its key
// went up, and above 2 the key is still down.
void Stretcher::stopVoice(Voice& v, T8Voice* voice, bool hard)
{
    voice->state = hard ? 0 : 1;
    releaseEnvelopes(v.filterEnvelope, v.ampEnvelope, hard);
}

// Moves a voice to another key at once, without restarting its envelopes. On key 60, retuned by +1
// before, a move to 64 adds 4 - 1 = 3, so the voice ends 4 above where it began.
void Stretcher::glideTo(Voice& v, T8Voice* voice, int note)
{
    v.pitchOffset += float(note - voice->key) - v.pendingTuning;
    v.pendingTuning = 0.0f;
    voice->key = note;
}

// The order of the tests matters: a hard release beats the pedal, the pedal beats falling back to
// a key still held, and a normal release comes last.
void Stretcher::releaseNote(int note, bool hard)
{
    const NoteStack::Entry* next = m_noteStack.release(note);
    const int fallback = next ? int(next->key()) : -1;
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        if (voice->key != note || voice->state < 2)
            continue;
        Voice& v = stateOf(voice);
        if (hard)
            stopVoice(v, voice, true);
        else if (m_sustain)
            voice->state = 2;
        else if (m_monoPlay && fallback >= 0)
            glideTo(v, voice, fallback);
        else
            stopVoice(v, voice, false);
    }
}

// Shifts sounding notes by a number of semitones: the voices on this key, those on it in any
// octave, or the whole set.
void Stretcher::retune(const unsigned char* event)
{
    const float semitones = std::clamp(eventFloat(event, 4), -128.0f, 128.0f);
    const int note = event[1];
    const bool everyNote = event[8] != 0, everyOctave = event[9] != 0;
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        // The remainder is 0 for voices below the key too, since -12 % 12 is 0: key 60 also finds
        // 48 and 72.
        const bool match = everyNote || (everyOctave ? (voice->key - note) % 12 == 0 : (voice->key & 0xFF) == note);
        if (!match)
            continue;
        Voice& v = stateOf(voice);
        // Counted twice on purpose: pitchOffset is what sounds, pendingTuning is what the next
        // glide must undo.
        v.pitchOffset += semitones;
        v.pendingTuning += semitones;
    }
}

void Stretcher::releaseState(T8Voice* voice)
{
    VoiceRef& ref = voice->stateAs<VoiceRef>();
    m_states.release(ref.state);
    ref.state = nullptr;
}

// A detached voice has left this instrument's list, so its state returns to the pool right here.
T8Voice* Stretcher::detachVoice(T8Voice* voice)
{
    T8Voice* detached = VoicedInstrument::detachVoice(voice);
    if (detached)
        releaseState(detached);
    return detached;
}

void Stretcher::returnVoice(T8Voice* voice)
{
    // A voice of another owner keeps its state. Releasing comes before the base call, after which
    // the voice may serve someone else.
    if (voice && voice->owner == this)
        releaseState(voice);
    VoicedInstrument::returnVoice(voice);
}

// Turns view fractions into frames. Loop end and length are parts of the view, not of the sample:
// a view from 0.25 to 0.75 with loop end 1 on 1000 frames ends at frame 750.
void Stretcher::setPlayRange(Voice& v, const View& view)
{
    const double span = view.end - view.start;
    const double frames = double(v.sample->frames);
    v.loopEndSeen = view.loopEnd;
    v.loopLengthSeen = view.loopLength;
    v.endFrame = std::int32_t(std::clamp((view.loopEnd * span + view.start) * frames, 0.0, frames));
    // A length that began as whole frames can come back a hair short after the division; the added
    // 0.1 stops the cut to an integer from losing a frame.
    v.loopLengthFrames =
        v.loopMode ? std::int32_t(std::clamp(view.loopLength * span * frames + 0.1, 0.0, frames)) : 0;
    // Too short a loop is widened to 44 frames, or looping is switched off for this voice when the
    // range cannot hold that many and one more.
    if (v.loopMode && v.loopLengthFrames < kMinimumLoop) {
        if (v.endFrame < kMinimumLoop + 1) {
            v.loopLengthFrames = 0;
            v.loopMode = 0;
        } else {
            v.loopLengthFrames = kMinimumLoop;
        }
    }
    v.loopLengthFrames = std::clamp(v.loopLengthFrames, std::int32_t(0), std::max(v.endFrame - 1, std::int32_t(0)));
}

// Whole loop lengths back until below `end` (a single step for any distance).
double Stretcher::wrapBelow(double x, double end, double loop)
{
    // With end 1000 and loop 100, 1050 goes to 950 and exactly 1000 goes to 900. A loop of 0
    // leaves the value alone.
    if (x >= end && loop > 0.0)
        x -= (std::floor((x - end) / loop) + 1.0) * loop;
    return x;
}

void Stretcher::updateLoopRange(Voice& v, const View& view)
{
    setPlayRange(v, view);
    const double loop = double(v.loopLengthFrames);
    const double end = double(v.endFrame);
    if (v.position >= end) {
        const double moved = wrapBelow(v.position, end, loop) - v.position;
        // Both move by the same distance, so the period mark keeps its relation to the position.
        v.position += moved;
        v.grainPosition += moved;
    }
    StretchReader& r = v.reader;
    r.endFrame = v.endFrame;
    r.loopLength = v.loopLengthFrames;
    const std::int32_t last = std::max(v.endFrame - 1, std::int32_t(0)) * r.channels;
    // The reader would end on a tap at or past the last index, so a shortened loop must bring its
    // taps back first. The stride is in interleaved indices; without one the tap goes to the last
    // index and the reader ends there.
    auto pull = [&](std::int32_t& pos, std::int32_t step) {
        if (pos < last)
            return;
        const double stride = double(v.loopLengthFrames) * double(std::abs(step));
        pos = stride > 0.0 ? std::int32_t(wrapBelow(double(pos), double(last), stride)) : last;
        pos = std::max(pos, std::int32_t(0));
    };
    pull(r.posA, r.stepA);
    pull(r.posA2, r.stepA);
    pull(r.posB, r.stepB);
    pull(r.posB2, r.stepB);
}

void Stretcher::startNote(const unsigned char* event, int note, int velocity, bool extended, bool engine)
{
    // A sample offered since the block began is already used for this note.
    takeSample();
    const Sample* sample = m_sample;
    if (velocity <= 0 || !sample || sample->frames < 2)
        return;
    const View view = this->view();
    const double span = view.end - view.start;
    const double frames = double(sample->frames);
    // Start is a part of the view: a view from 0.25 to 0.75 and a Start of 0.5 begin in the middle
    // of the sample.
    double position = (span * double(m_start) + view.start) * frames;
    bool late = false;
    const float sampleRatio = sample->sampleRate / m_sampleRate;
    const float fine = engine ? std::clamp(eventFloat(event, 8), -128.0f, 128.0f) : 0.0f;
    if (extended) {
        const float offset = eventFloat(event, 44);
        // A negative offset is in beats and says how late the note is. The start moves by what
        // would have played since: 0.1 beat at 22050 frames a beat, speed 1 and equal rates skips
        // 2205 frames.
        if (offset < 0.0f && m_streamInfo) {
            double lateFrames = double(m_speed) * sampleRatio * double(-offset) * m_streamInfo->samplesPerBeat;
            // Varispeed reads faster or slower with pitch, so the skipped part scales with it.
            if (m_mode == kVarispeed)
                lateFrames *= std::exp((float(note - rootKey()) + fine + sample->fineTune + m_pitchTotal) * kLogSemitone);
            position += lateFrames;
            // A note whose sound would already be over is dropped; written this way, the test also
            // drops NaN.
            if (!(position < frames))
                return;
            late = lateFrames > 0.0;
        }
    }

    T8Voice* held = nullptr;
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (voice->state >= 2) {
            held = voice;
            break;
        }
    // A flagged note starts its own voice in any mode and ends the held
    // voices that flagged notes started; an unflagged one in the monophonic
    // modes moves the held voice to its pitch.
    const bool flagged = engine && event[16] != 0;
    if (flagged) {
        // legatoRelease is set at the end of a voice's first render, so flagged notes that start
        // together do not end one another.
        for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
            if (voice->state >= 2 && stateOf(voice).legatoRelease)
                stopVoice(stateOf(voice), voice, false);
    } else if (m_monoPlay) {
        PartEvent record{};
        record.bytes[0] = kEventStep;
        record.bytes[1] = std::uint8_t(note);
        record.bytes[2] = std::uint8_t(velocity);
        // Pushed even when a held voice takes over the pitch, so that releasing this key can fall
        // back to an earlier one.
        m_noteStack.push(record);
        if (held) {
            glideTo(stateOf(held), held, note);
            return;
        }
    }
    if (!late && m_selfSync && held) {
        const Voice& h = stateOf(held);
        // Takes over the playing point of the held voice. In Varispeed the head itself is the
        // truth, as position does not follow pitch.
        position = h.mode == kVarispeed ? h.reader.headFrame(h.reader.posA, h.reader.fracA) : h.position;
    }

    Voice* state = m_states.acquire();
    if (!state)
        return;
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice) {
        // Without a voice the state must go back, or the pool would lose it.
        m_states.release(state);
        return;
    }
    voice->startState<VoiceRef>().state = state;
    voice->key = note;
    voice->level = T8Voice::kUnsetLevel;
    Voice& v = *state;
    v.sample = sample;
    v.note = note;
    v.flaggedNote = flagged;
    v.pitchOffset = float(note - rootKey()) + fine + sample->fineTune;
    v.rateRatio = sampleRatio;
    v.startSeen = m_start;
    v.changeSeen = m_changeCount;
    v.positionStep = double(m_speed) * sampleRatio;

    // pan is an offset added to the pan curve, so 0 leaves the curve as it is.
    switch (m_keyPanMode) {
    case 0: v.pan = 0.0f; break;
    case 11:
        // prepare sets this to 0.5, so notes swing between the full sides.
        m_altPan = -m_altPan;
        v.pan = m_altPan;
        break;
    case 12: v.pan = float(platform::random15()) * 3.051851e-05f - 0.5f; break;
    // Strength grows with the square of the entry: at 10, key 66 gives 6 x 100 x 0.00083333 = 0.5,
    // fully to one side.
    default: v.pan = float(note - 60) * float(m_keyPanMode * m_keyPanMode) * 0.00083333f; break;
    }
    float decayOffset = 0.0f;
    // The extended event adds its own gain, pan (0.5 neutral), cutoff and decay (1 neutral).
    if (extended) {
        v.eventGain = eventFloat(event, 12);
        v.pan += eventFloat(event, 32) - 0.5f;
        v.cutoffOffset = (eventFloat(event, 36) - 1.0f) * kCutoffSpan;
        decayOffset = (eventFloat(event, 40) - 1.0f) * loadValue(kDecay);
    }

    v.position = position;
    v.loopMode = m_loopMode;
    setPlayRange(v, view);

    StretchReader& r = v.reader;
    // Set before startHeads, which takes its step from the channel count.
    r.channels = sample->channels == 2 ? 2 : 1;
    r.endFrame = v.endFrame;
    r.loopLength = v.loopLengthFrames;
    r.data = sample->data();
    r.format = sample->format;
    r.dataFrames = heldFrames(*sample);
    // Whole frame and fraction are kept apart, as the reader does, because one float cannot hold
    // both exactly in a long sample.
    const std::int32_t whole = std::int32_t(std::max(position, 0.0));
    r.posA = r.posA2 = r.posB = r.posB2 = r.channels * whole;
    r.fracA = r.fracA2 = r.fracB = r.fracB2 = float(position - double(whole));
    r.startHeads();

    const float pitchFactor = std::exp((m_pitchTotal + v.pitchOffset) * kLogSemitone);
    v.pitchTrack = dynamic_cast<const PitchAnalysis*>(sample->findMetadata(PitchAnalysis::kTag));
    v.grainPosition = position;
    v.formant = m_formantShift;
    if (const auto* beats = dynamic_cast<const BeatAnalysis*>(sample->findMetadata(BeatAnalysis::kTag))) {
        v.onsetCount = std::min(beats->onsetCount, std::int32_t(beats->onsets.size()));
        v.onsets = v.onsetCount > 0 ? beats->onsets.data() : nullptr;
    }
    // Without a pitch track the pitch-following modes play as Cyclic, and
    // the onset-following one without onsets too.
    v.mode = m_mode;
    if (m_mode <= kVocoder && !v.pitchTrack)
        v.mode = kCyclic;
    if (m_mode == kPolyphonic && !v.onsets)
        v.mode = kCyclic;
    // The first segment's rate in segments per source frame: one pitch period, a fixed number per
    // second, 20 ms of source, or the chosen window, which is shortened for notes pitched up.
    // Varispeed gets 0, which makes the reader play one head without crossfades.
    switch (v.mode) {
    case kMonophonic: r.rate = pitchFactor / periodAt(v, position); break;
    case kVocoder: r.rate = pitchFactor * kVocoderHz / (m_sampleRate * sampleRatio); break;
    case kPolyphonic: r.rate = 50.0f / sample->sampleRate; break;
    case kCyclic: r.rate = windowRate(*sample) * (pitchFactor > 1.0f ? pitchFactor : 1.0f); break;
    default: r.rate = 0.0f; break;
    }
    const float base = StretchReader::baseScale(sample->format);
    // Both shapes fade from 1 to 0. Cyclic weighs the heads 0.7071 each in the middle, which keeps
    // the power of unrelated material even; the other shape weighs them 0.5 each, for heads that
    // run in phase.
    if (v.mode == kCyclic) {
        r.c0 = 0.7071f * base;
        r.c1 = 1.0f * base;
        r.c2 = -0.8284f * base;
        r.c3 = 0.0f;
    } else {
        r.c0 = 0.5f * base;
        r.c1 = 1.5f * base;
        r.c2 = 0.0f;
        r.c3 = -2.0f * base;
    }
    r.scale = base;

    v.filterEnvelope.start(m_filterEnvelope, float(velocity) / 127.0f, 0.0f);
    v.k = 250.0f * m_outputInvRate;
    v.ampEnvelope.stageTimeOffset[0] = late ? 0.05f : 0.0f;
    v.ampEnvelope.stageTimeOffset[2] = decayOffset;
    v.ampEnvelope.start(m_ampEnvelope, float(velocity) / 127.0f, 0.0f);
    // The first control block ramps up from a lower start where the
    // crossfade shapes add level (Cyclic) or may (Polyphonic).
    const float shapeFactor = v.mode == kCyclic ? 0.7f : v.mode == kPolyphonic ? 0.85f : 1.0f;
    // Read after the envelope has started, because the start sets its velocity scale.
    const float startGain = v.ampEnvelope.velocityScale * v.eventGain * m_levelGain * shapeFactor;
    v.levelCursor = BreakpointCursor(&m_levelCurve);
    v.panCursor = BreakpointCursor(&m_panCurve);
    const float levelValue = m_levelCurve.valueAt(v.levelCursor, position);
    v.gain = startGain * levelValue * levelValue;
    v.noteGain = v.gain;
    v.blockPosition = position;
    v.filterWasOn = m_filterOn;
}

// Sorts events by the upper half of the first byte and returns false for kinds it does not use.
bool Stretcher::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int kind = event[0] & 0xF0;
    switch (kind) {
    case kEventStep:
    case kEventNoteOnExtended: {
        const int note = event[1] & 0x7F;
        std::int32_t transpose = 0;
        // The transpose is copied out bytewise because the event has no alignment, and it is
        // bounded before the sum is held to keys 0 to 127.
        std::memcpy(&transpose, event + 4, 4);
        startNote(event, std::clamp(note + std::clamp(transpose, -128, 128), 0, 127), event[2] & 0x7F,
                  kind == kEventNoteOnExtended, true);
        return true;
    }
    case 0x90:
        // A note-on with velocity 0 is a note-off, as usual in MIDI.
        if (event[2] == 0) {
            releaseNote(event[1] & 0x7F, false);
            return true;
        }
        startNote(event, event[1] & 0x7F, event[2] & 0x7F, false, false);
        return true;
    case 0x80:
        releaseNote(event[1] & 0x7F, small_instruments::isKill(event));
        return true;
    case 0x20: retune(event); return true;
    case kEventPitch:
        m_bend = std::clamp(eventFloat(event, 4), -1.0f, 1.0f);
        m_bendOffset = std::clamp(eventFloat(event, 8), -128.0f, 128.0f);
        m_pitchTotal = m_bend * m_bendRange + m_transpose + m_bendOffset;
        return true;
    case 0xB0: {
        const int controller = event[1];
        // Releases the voices that the pedal alone keeps; those with a key still down are left.
        auto releaseHeld = [&]() {
            for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
                if (voice->state == 2)
                    stopVoice(stateOf(voice), voice, false);
        };
        if (controller == 64) {
            m_sustain = event[2] > 63;
            if (!m_sustain)
                releaseHeld();
        } else if (controller == 120 || controller == 123) {
            // Controller 120 cuts the sound at once. 123 releases instead, and with the pedal down
            // it just marks held voices as kept by the pedal. The note stack is emptied either
            // way, so no later release glides back to an old key.
            for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
                if (controller == 123 && m_sustain && voice->state >= 2)
                    voice->state = 2;
                else
                    stopVoice(stateOf(voice), voice, controller == 120);
            }
            m_noteStack.count = 0;
        } else if (controller == 121) {
            m_bend = 0.0f;
            // The controller reset clears the bend, while the offset from pitch events stays in
            // force.
            m_pitchTotal = m_bendOffset + m_transpose;
            m_sustain = false;
            releaseHeld();
        }
        return true;
    }
    default: break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Rendering

void Stretcher::beginBlock(int frames)
{
    // The host may change its tempo without a transport notice.
    const double tempo = m_streamInfo ? m_streamInfo->tempo : 120.0;
    // Comparing on each block also bumps the change count, without which sounding voices would
    // keep their old speed.
    if (tempo != m_hostTempoSeen) {
        m_hostTempoSeen = tempo;
        applySpeed();
        ++m_changeCount;
    }
    if (m_pendingTempo.load(std::memory_order_relaxed) >= 0.0f) {
        // The exchange is tested again, since the pending value may have been withdrawn after the
        // first look.
        const float tempo = m_pendingTempo.exchange(-1.0f, std::memory_order_acq_rel);
        if (tempo >= 0.0f)
            setParameter(kTempo, tempo);
    }
    m_grooveFollow.adopt(*this);
    glideCutoff(m_cutoffNow, m_cutoffTarget, float(frames) * float(kControlFrames) * m_outputInvRate);
    // Tells the hand-over which samples voices still play, so that a replaced one can go back once
    // nobody uses it.
    handBackUnplayed(m_content, m_patch ? m_patch->contentStore() : nullptr, voices(),
                     [](T8Voice* voice) { return stateOf(voice).sample; });
    takeSample();
}

void Stretcher::takeSample()
{
    m_sample = takeCurrent(m_content, m_unloaded);
}

// Publishes the place of the first voice in the list as a fraction of the sample, or -1 when
// nothing plays.
void Stretcher::endBlock()
{
    const T8Voice* newest = voices();
    if (newest && m_sample && m_sample->frames > 0) {
        const Voice& v = stateOf(const_cast<T8Voice*>(newest));
        const double frame = v.mode == kVarispeed ? v.reader.headFrame(v.reader.posA, v.reader.fracA) : v.position;
        m_playPosition.store(frame / double(m_sample->frames), std::memory_order_relaxed);
    } else {
        m_playPosition.store(-1.0, std::memory_order_relaxed);
    }
}

float Stretcher::periodAt(const Voice& v, double x) const
{
    // Whatever the track holds, a period the segment loops can step by.
    const float fallback = PitchAnalysis::fallbackPeriodFor(v.sample->sampleRate);
    float p = v.pitchTrack ? v.pitchTrack->pitchAt(x) : fallback;
    if (!std::isfinite(p) || p <= 0.0f)
        p = fallback;
    return std::clamp(p, kMinPeriod, kMaxPeriod);
}

// Places the incoming head for the pitch-following modes. The mark steps by whole periods up to
// the tempo position; one tap starts at the mark and the second a period later, and their mix
// follows how far the position lies between them.
void Stretcher::placePeriod(Voice& v, float pitchFactor, float formantFactor, float readSpeed)
{
    StretchReader& r = v.reader;
    const double end = double(v.endFrame);
    const bool looped = v.loopMode && v.loopLengthFrames > 0;
    auto wrap = [&](double x) {
        if (looped)
            while (x >= end)
                x -= double(v.loopLengthFrames);
        return std::clamp(x, 0.0, std::max(end - 1.0, 0.0));
    };
    const double target = std::min(v.position, end - 1.0);
    // Just below zero in a loop the period is read near the loop's end, where that sound came
    // from.
    auto periodHere = [&](double x) {
        return double(periodAt(v, x < 0.0 && looped ? x + double(v.loopLengthFrames) : x));
    };
    // A position far ahead (a start change, a late note) is reached in one
    // jump; the step loop then covers at most a few periods.
    if (target - v.grainPosition > double(kMaxPeriod) * 8.0)
        v.grainPosition = target - double(kMaxPeriod) * 4.0;
    double period = periodHere(v.grainPosition);
    for (int guard = 0; v.grainPosition + period < target && guard < 64; ++guard) {
        v.grainPosition += period;
        period = periodHere(v.grainPosition);
    }
    if (looped)
        while (v.grainPosition >= end)
            v.grainPosition -= double(v.loopLengthFrames);
    // phase + 0.5 is how far the crossfade overran its segment. Dividing it by the segment rate
    // turns it into source frames, so the new head starts as if it had been placed at the exact
    // moment.
    const double start = wrap(v.grainPosition + double(r.phase + 0.5f) * period * formantFactor / pitchFactor);
    const double second = wrap(start + period);
    const std::int32_t a = std::int32_t(start), b = std::int32_t(second);
    r.posB = a * r.channels;
    r.fracB = float(start - double(a));
    r.posB2 = b * r.channels;
    r.fracB2 = float(second - double(b));
    // A position 30 frames past the mark with a period of 100 gives gains of 0.7 and 0.3, which
    // sum to 1.
    const float blend = std::clamp(float((v.position - v.grainPosition) / period), 0.0f, 1.0f);
    r.gainB2 = blend;
    r.gainB = 1.0f - blend;
    if (v.mode == kMonophonic)
        r.rate = pitchFactor / (float(periodHere(target)) * formantFactor);
    else
        r.rate = pitchFactor * kVocoderHz / m_sampleRate / std::max(readSpeed, 1e-6f);
}

int Stretcher::newestVoiceMode() const
{
    T8Voice* newest = voices();
    return newest ? stateOf(newest).mode : -1;
}

const StretchReader* Stretcher::newestReader() const
{
    T8Voice* newest = voices();
    return newest ? &stateOf(newest).reader : nullptr;
}

// Past the last onset the sample's end stands in, so the last segment has an end as well.
double Stretcher::onsetFrame(const Voice& v, int index) const
{
    if (index >= v.onsetCount)
        return double(v.sample->frames);
    return std::clamp(double(v.onsets[index].start), 0.0, double(v.sample->frames));
}

// Chooses start, length and crossfade shape of a Polyphonic segment so that it covers whole pitch
// periods and keeps clear of the next onset. Sets rate and b, and returns the segment's length in
// source frames.
double Stretcher::placeAtOnsets(Voice& v, double position, float readSpeed, float& rate, double& b)
{
    StretchReader& r = v.reader;
    const double target = std::min(position, double(v.endFrame) - 1.0);
    // Onsets out of order still leave the cursor within the list.
    while (v.onsetCursor > 0 && target < onsetFrame(v, v.onsetCursor))
        --v.onsetCursor;
    while (v.onsetCursor + 1 < v.onsetCount && onsetFrame(v, v.onsetCursor + 1) <= target)
        ++v.onsetCursor;
    const double segmentStart = onsetFrame(v, v.onsetCursor);
    const double nextOnset = onsetFrame(v, v.onsetCursor + 1);
    const float sourceRate = v.sample->sampleRate > 0.0f ? v.sample->sampleRate : m_sampleRate;
    // Keeping more of the transients leaves less of the gap for crossfading: at 0.75 a gap of 8000
    // frames allows 2000, and 1 ms is the least.
    const double length = std::max((1.0 - double(loadValue(kTransients))) * (nextOnset - segmentStart),
                                   0.001 * double(sourceRate));
    if (length < 1.0 / double(rate))
        rate = float(1.0 / length);
    // Whole pitch periods.
    const double period = double(periodAt(v, target));
    const double n = std::floor(1.0 / (double(rate) * period));
    // Up to the next whole number of periods: 1000 frames at a period of 300 hold 3, so the
    // segment gets 4 x 300 = 1200.
    double grain = (std::min(n, 1.0e6) + 1.0) * period;
    rate = float(1.0 / grain);

    // Phase-continuous start: from the incoming head by whole periods.
    b = r.headFrame(r.posB, r.fracB);
    if (!v.holdAtOnset) {
        // Too far away for the step loops, so the head jumps and phase is given up.
        if (std::fabs(b - target) > 8.0 * double(kMaxPeriod))
            b = target;
        else if (target <= b) {
            for (int guard = 0; guard < 64; ++guard) {
                const double back = b - double(periodAt(v, b));
                if (back <= target)
                    break;
                b = back;
            }
        } else {
            for (int guard = 0; guard < 64 && b < target; ++guard)
                b += double(periodAt(v, b));
        }
    }
    v.holdAtOnset = false;

    // Strongly periodic material crossfades by amplitude, the rest by power.
    float f = 0.0f;
    if (std::fabs(double(readSpeed) * double(m_speed) - 1.0) > 1e-8) {
        if (b < 0.0 || b >= double(v.sample->frames) || !v.pitchTrack || v.pitchTrack->entries.empty())
            f = 0.5f;
        else {
            // The pitch track has one entry per 256 frames, and the last one serves whatever lies
            // beyond.
            const size_t entry = std::min(size_t(b / 256.0), v.pitchTrack->entries.size() - 1);
            const float periodicity = v.pitchTrack->entries[entry].confidence;
            // A confidence of 1 gives 0, 0.875 gives 0.5, and 0.75 or less gives 1.
            f = std::isfinite(periodicity) ? std::clamp(4.0f - 4.0f * std::fabs(periodicity), 0.0f, 1.0f) : 0.5f;
        }
    }
    const float base = StretchReader::baseScale(v.sample->format);
    // Blends the two shapes of startNote: f = 0 gives the amplitude crossfade 0.5, 1.5, 0, -2 and
    // f = 1 the equal-power one.
    r.c0 = (0.5f + 0.2071f * f) * base;
    r.c1 = (1.5f - 0.5f * f) * base;
    r.c2 = -0.8284f * f * base;
    r.c3 = (2.0f * f - 2.0f) * base;
    r.scale = base;

    const float keep = loadValue(kTransients) * 0.1f;
    if (keep > 0.0f && readSpeed > 0.0f && v.positionStep > 0.0) {
        // d is the number of output frames the segment lasts, toOnset the number until the
        // position reaches the next onset.
        const double d = grain / double(readSpeed);
        const double toOnset = (nextOnset - target) / v.positionStep;
        // With room for one and a half segments, or with the onset practically reached, the head
        // moves back by whole periods until its two segments of reading stay before the onset, but
        // not ahead of the segment's own start.
        if (1.5 * d <= toOnset || nextOnset - target <= 32.0) {
            for (int guard = 0; guard < 64 && b > 0.0 && b + 2.0 * d * double(readSpeed) >= nextOnset; ++guard)
                b -= double(periodAt(v, b));
            b = std::max(b, segmentStart);
        } else {
            // The segment before a close onset ends on it, unbroken.
            v.holdAtOnset = true;
            // The head meets the onset just when the position does: onset 10000, read speed 2 and
            // 300 output frames to go give a start at 9400 and a length of 601.
            b = std::max(segmentStart, nextOnset - double(readSpeed) * toOnset);
            grain = toOnset * double(readSpeed) + 1.0;
            rate = float(1.0 / grain);
        }
    }
    return grain;
}

// Segments per source frame: a window of 50 ms at 44100 Hz is 2205 frames, so the rate is 1 /
// 2205.
float Stretcher::windowRate(const Sample& sample) const
{
    const float rate = sample.sampleRate > 0.0f ? sample.sampleRate : m_sampleRate;
    return 1.0f / (m_windowSeconds * rate);
}

// Places head B after a crossfade in the modes other than Monophonic and Vocoder, and sets how
// fast the next crossfade runs. Start and length are bent near the end of a one-shot so that no
// head runs out while it is still heard.
void Stretcher::placeNextSegment(Voice& v, double position, float readSpeed)
{
    StretchReader& r = v.reader;
    float rate = windowRate(*v.sample);
    double grain = 0.0;
    double b = position;
    const double a = r.headFrame(r.posA, r.fracA);
    if (v.mode == kPolyphonic) {
        grain = placeAtOnsets(v, position, readSpeed, rate, b);
    } else {
        if (m_randomDepth > 0.0f)
            rate *= std::exp((float(platform::random15()) * 6.103702e-05f - 1.0f) * m_randomDepth);
        grain = 1.0 / double(rate);
    }
    if (b < 0.0)
        b = 0.0;
    // Past the end, a loop brings the head back by whole loop lengths; a one-shot goes on from the
    // outgoing head.
    if (b >= double(v.endFrame)) {
        if (v.loopMode && v.loopLengthFrames > 0)
            while (b >= double(v.endFrame))
                b -= double(v.loopLengthFrames);
        else
            b = a;
        b = std::max(b, 0.0);
    }
    bool lastSegment = false;
    const double end = double(v.endFrame);
    if (!v.loopMode && v.positionStep > 0.0 && readSpeed > 0.0f) {
        // A head reads two grains (incoming, then outgoing). Once a head
        // placed at the position could reach the end within them, or the
        // position reaches it within them, each head starts where it reaches
        // the end frame as the position does: the note lasts as long as the
        // tempo says, not up to two grains less.
        const double remaining = (end - position) / v.positionStep * double(readSpeed);
        // With end 10000, position 9000, a position step of 0.5 and read speed 1, 2000 frames are
        // still to be read, so a head placed at 8000 ends together with the position.
        if (remaining >= 1.0 && std::min(remaining, end - position) <= 2.0 * grain) {
            b = end - remaining;
            lastSegment = true;
        }
    }
    const std::int32_t whole = std::int32_t(b);
    // Both taps share the place and the second is silent, which keeps the reader on its two-tap
    // path.
    r.posB = r.posB2 = whole * r.channels;
    r.fracB = r.fracB2 = float(b - double(whole));
    r.gainB = 1.0f;
    r.gainB2 = 0.0f;
    if (!v.loopMode && !lastSegment) {
        // The crossfade is timed to complete as the incoming head reaches the end; b < end keeps
        // the divisor above zero.
        if (a <= b && b < end && end <= b + grain)
            rate = float(1.0 / (end - b));
        else if (a > b && end <= a + grain)
            rate = 1e-06f;
    }
    r.rate = rate;
}

// In the pitch-following modes the segment rate makes the pitch, so the read speed carries the
// formants alone. Varispeed ties pitch and tempo together; the rest read at pitch and keep tempo
// by placement.
float Stretcher::readSpeedOf(const Voice& v, float pitchFactor, float formantFactor) const
{
    const bool synchronous = v.mode == kMonophonic || v.mode == kVocoder;
    return v.rateRatio * (synchronous ? formantFactor : v.mode == kVarispeed ? pitchFactor * m_speed : pitchFactor);
}

void Stretcher::decideNextSegment(double position)
{
    T8Voice* newest = voices();
    if (!newest)
        return;
    Voice& v = stateOf(newest);
    if (v.mode == kMonophonic || v.mode == kVocoder)
        return;
    v.position = position;
    placeNextSegment(v, position, readSpeedOf(v, std::exp((m_pitchTotal + v.pitchOffset) * kLogSemitone), 1.0f));
}

// Renders at most kWorkFrames frames of a voice into the work buffer, placing segments as the
// reader asks for them, then filters, shapes and pans them into the output. Returns how many
// frames the reader gave.
std::int32_t Stretcher::renderChunk(Voice& v, float* left, float* right, int frames)
{
    float* workLeft = m_work.get();
    float* workRight = workLeft + kWorkFrames;
    // Frames beyond the end of the sample stay zero, so the filter can ring out on silence.
    std::fill(workLeft, workLeft + frames, 0.0f);
    std::fill(workRight, workRight + frames, 0.0f);

    const float semis = m_pitchTotal + v.pitchOffset;
    const float pitchFactor = std::exp(semis * kLogSemitone);
    // Moves a tenth of the way per chunk; startNote sets the target directly, so a new note does
    // not slide into its formant.
    v.formant += (m_formantShift - v.formant) * 0.1f;
    if (std::fabs(v.formant) < 1e-8f)
        v.formant = 0.0f;
    const bool synchronous = v.mode == kMonophonic || v.mode == kVocoder;
    const float formantFactor = synchronous ? std::exp(semis * m_formantKeyscale + v.formant) : 1.0f;
    const float readSpeed = readSpeedOf(v, pitchFactor, formantFactor);

    int written = 0;
    while (written < frames && !v.reader.done) {
        const std::int32_t n = v.reader.render(workLeft + written, workRight + written, frames - written, readSpeed);
        written += n;
        // Counts output frames at the tempo's step, independent of how fast the heads read.
        v.position += double(n) * v.positionStep;
        if (v.reader.done) {
            if (synchronous) {
                // the end of a one-shot is faded out over 1 ms
                const int m = std::min(written, int(m_sampleRate * 0.001f));
                for (int j = 0; j < m; ++j) {
                    // With 44 frames the factors run from 44 / 45 down to 1 / 45.
                    const float g = float(m - j) / float(m + 1);
                    workLeft[written - m + j] *= g;
                    workRight[written - m + j] *= g;
                }
            }
            break;
        }
        if (v.loopMode && v.loopLengthFrames > 0)
            while (v.position >= double(v.endFrame)) {
                v.position -= double(v.loopLengthFrames);
                v.grainPosition -= double(v.loopLengthFrames);
            }
        if (written >= frames)
            break;
        if (n == 0 && v.reader.rate == 0.0f)
            break; // nothing more to read in this call
        if (synchronous)
            placePeriod(v, pitchFactor, formantFactor, readSpeed);
        else
            placeNextSegment(v, v.position, readSpeed);
    }
    const bool stereo = v.reader.channels == 2;
    // The reader writes just the left side for mono data.
    if (!stereo)
        std::copy(workLeft, workLeft + frames, workRight);

    const bool filterOn = m_filterOn;
    // The filter memory is emptied while the filter is off and on the first chunk after it is
    // switched on, so no stale state is heard.
    if (!filterOn || !v.filterWasOn) {
        for (int c = 0; c < 2; ++c)
            v.band[c] = v.low[c] = v.previous[c] = 0.0f;
    }
    v.filterWasOn = filterOn;
    for (int i = 0; i < frames; ++i) {
        if (v.controlCount <= 0) {
            v.controlCount = kControlFrames;
            float noteGain = m_levelGain * v.eventGain;
            v.damping = m_damping;
            const float envelope = v.filterEnvelope.advance();
            // The parts are logarithms, so adding them multiplies frequencies. The cap comes
            // before the exponential, which keeps omega finite and near 20 at most.
            const float omega = std::exp(std::min(
                envelope * m_envDepth + m_cutoffNow + v.cutoffOffset + semis * m_keyTrack, 3.0f));
            // Turns angular frequency into the filter coefficient; the cubic is the start of the
            // series of 2 sin(omega / 2). Both branches give 1.85 at 2.5, so a sweep passes the
            // seam smoothly.
            float c = omega >= 2.5f ? omega - 0.65f : omega - 0.0416f * omega * omega * omega;
            // The more damping, the smaller the coefficient the filter can bear: a damping of
            // 1.218 allows about 0.93. Above that the damping is drawn toward a fixed value and
            // the coefficient cut; band-pass and high-pass also lose level.
            float limit = 1.9f - 0.8f * v.damping;
            if (c > limit) {
                float excess = c - limit;
                if (m_filterMode == kBandPass || m_filterMode == kHighPass)
                    noteGain /= 1.0f + excess;
                excess = std::min(excess, 1.0f);
                const float t = (!filterOn || m_filterMode == kLowPass) ? 0.74f : 0.48f;
                v.damping += (t - v.damping) * excess;
                limit = 1.9f - 0.8f * v.damping;
                c = std::min(c, limit);
            }
            v.c = std::min(c, 1.0f);
            v.eqGain = 4.0f - 4.0f * v.c;
            // A factor above 1 overshoots the input and lifts the top end, while lower values dull
            // it; the low-pass and band-pass modes let it follow the cutoff.
            v.a = filterOn && (m_filterMode == kLowPass || m_filterMode == kBandPass) ? 1.35f * v.c : 1.35f;
            // With Hold above 0, slow reading dulls the input further: a read speed of 0.5 gives a
            // factor of 1.
            if (2.0f * readSpeed < v.a && loadValue(kHold) > 0.0f)
                v.a = 2.0f * readSpeed;
            const double frameNow = v.blockPosition;
            const float levelValue = m_levelCurve.valueAt(v.levelCursor, frameNow);
            v.panPosition = std::clamp(m_panCurve.valueAt(v.panCursor, frameNow) + v.pan, 0.0f, 1.0f);
            v.blockPosition += double(kControlFrames) * v.positionStep;
            const float amp = v.ampEnvelope.advance();
            v.noteGain = noteGain;
            // A straight line to the new target over the control block instead of a jump. The
            // curve value counts squared.
            v.gainStep = (amp * noteGain * levelValue * levelValue - v.gain) / float(kControlFrames);
        }
        --v.controlCount;
        const float g = filterOn ? v.gain : 2.0f * v.gain;
        float h[2];
        for (int c = 0; c < 2; ++c) {
            const float x = c == 0 ? workLeft[i] : workRight[i];
            v.s[c] += (x + kDenormalGuard - v.s[c]) * v.a;
            float y = v.s[c];
            if (filterOn) {
                const float high = stateVariableStep(v.s[c], v.previous[c], v.low[c], v.band[c], v.c, v.c,
                                                     v.damping, 0.0f);
                // Grows with the cube of the signal, so it hardly touches quiet sound but holds
                // back a strong resonance.
                v.band[c] -= 0.001f * v.band[c] * v.band[c] * v.band[c];
                switch (m_filterMode) {
                case kLowPass: y = v.low[c]; break;
                case kBandPass: y = v.band[c]; break;
                case kHighPass: y = high + (v.s[c] - x) * v.eqGain; break;
                default: y = 2.0f * v.s[c] - v.band[c]; break;
                }
                y += kDenormalGuard;
            }
            // h1 and h2 follow the slow part of the signal; taking them away removes a constant
            // offset, including the guard added above.
            const float hp = y - v.h1[c] - v.h2[c];
            v.h1[c] += hp * v.k;
            v.h2[c] += v.h1[c] * v.k;
            h[c] = hp;
        }
        left[i] += g * h[0] * (1.0f - v.panPosition);
        right[i] += g * h[1] * v.panPosition;
        v.gain += v.gainStep;
    }
    return written;
}

// Brings a voice up to date with parameters and loop range, then renders it in pieces that fit the
// work buffer. False tells the caller that the voice has ended.
bool Stretcher::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    Voice& v = stateOf(voice);
    if (v.changeSeen != m_changeCount) {
        v.changeSeen = m_changeCount;
        v.positionStep = double(m_speed) * v.rateRatio;
        if (m_start != v.startSeen) {
            // A new Start moves the playing note by the same part of the view.
            const View view = this->view();
            v.position += (view.end - view.start) * double(m_start - v.startSeen) * double(v.sample->frames);
            v.position = std::max(v.position, 0.0);
            // Unlooped voices may land past the end; placement and the reader's end check deal
            // with that.
            if (v.loopMode)
                v.position = wrapBelow(v.position, double(v.endFrame), double(v.loopLengthFrames));
            v.grainPosition = v.position;
            v.startSeen = m_start;
        }
        v.filterEnvelope.updateCoefficients();
        v.ampEnvelope.updateCoefficients();
    }
    if (v.loopMode) {
        // The loop can change without a parameter write, so it is compared on each call and the
        // range is worked out again just when it differs.
        const double loopLength = m_loopLength.load(std::memory_order_relaxed);
        const double loopEnd = m_loopEnd.load(std::memory_order_relaxed);
        if (loopLength != v.loopLengthSeen || loopEnd != v.loopEndSeen)
            updateLoopRange(v, view());
    }
    for (int done = 0; done < frames;) {
        const int n = std::min(kWorkFrames, frames - done);
        renderChunk(v, left + done, right + done, n);
        done += n;
    }
    voice->level = v.gain;
    // Set after the first render, so that startNote can tell flagged voices of an earlier block
    // from those just started.
    v.legatoRelease = v.flaggedNote;
    const bool filterRinging = std::fabs(v.h1[0]) + std::fabs(v.h2[0]) > kAliveFloor
        || std::fabs(v.h1[1]) + std::fabs(v.h2[1]) > kAliveFloor
        || std::fabs(v.band[0]) + std::fabs(v.low[0]) > kAliveFloor
        || std::fabs(v.band[1]) + std::fabs(v.low[1]) > kAliveFloor;
    // The voice lives until its amplitude envelope finishes, or until the sample has run out and
    // the filter memory has died away.
    return !v.ampEnvelope.finished() && (!v.reader.done || filterRinging);
}

} // namespace Nox::T8
