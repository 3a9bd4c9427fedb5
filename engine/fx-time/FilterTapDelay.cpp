/*
 * Renders a multi-tap echo and keeps parameter text, table and sound in step. parameterChanged
 * turns stored values into targets and coefficients; process cuts the host's block into
 * control-grid pieces, and render takes up the gliding targets where a control block begins, with
 * beginTap doing so for the taps. Within a piece render first writes the whole stretch of echo,
 * feedback included, then runTap adds the taps from it to the dry signal. Both memories are
 * written towards lower indices, so a sample d frames old lies d above the write position. prepare
 * must size the memories before anything can sound.
 */
#include "engine/fx-time/FilterTapDelay.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/kernels/FilterStages.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

namespace Nox::T8 {

// The feedback delay's free type: above 0.99 it follows the master delay.
class vxParameterTypeFbkDel : public vxParameterTypeExp
{
public:
    using vxParameterTypeExp::vxParameterTypeExp;

    void getValueText(char* out, float x) const override
    {
        // applyFeedbackDelay makes the same strict comparison, so the text and the sound agree:
        // 0.99 still shows seconds, while the default of 1.0 is linked.
        if (x > kLinkedFrom)
            std::snprintf(out, kTextSize, "Linked");
        else
            vxParameterTypeExp::getValueText(out, x);
    }
    void getUnitText(char* out, float x) const override
    {
        // An empty unit keeps the seconds sign from following the word Linked.
        if (x > kLinkedFrom)
            out[0] = '\0';
        else
            vxParameterTypeExp::getUnitText(out, x);
    }

    static constexpr float kLinkedFrom = 0.99f;
};

namespace {

// The longest delay: the free ranges below end here, syncedFrames halves longer notes until they
// fit, and prepare sizes the echo memory from it, so these must change together.
constexpr float kEchoSeconds = 4.0f;
// Interpolation reads line[at + 1], which for the last circular sample lies past the end; render
// mirrors the line's first samples there.
constexpr int kGuard = 2;
constexpr int kLinkedNote = kDelayNoteCount; // the last entry of the synced list
// The pitch shifter's two read heads stand this far apart, so the whole window is 66 ms.
constexpr float kPitchHalfWindowSeconds = 0.033f;
// Taps below this gain have gone silent: they restart from silence.
constexpr float kTapSilent = 1e-8f;
// A filter type changes only below this gain.
constexpr float kTypeChangeGain = 0.01f;

// applyMasterDelay and applyFeedbackDelay compute this range themselves as 0.05 exp(4.38203 v),
// 4.38203 being ln(4 / 0.05); a new range here needs new constants there. The default 0.567 gives
// about 0.6 s.
vxParameterTypeExp masterDelayType(nullptr, "s", 0.05f, 4.0f);
vxParameterTypeFbkDel feedbackDelayType(nullptr, "s", 0.05f, 4.0f);
// Has to match 50 v^4 in parameterChanged, where the default 0.5 gives 3.125 Hz.
vxParameterTypePower modRateType("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
vxParameterTypeFloat pitchDepthType("%+.2f", nullptr, -12.0f, 12.0f);
vxParameterTypeFloat tapDelayType("%.2f", "%", 0.0f, 100.0f);
// applyTapCutoff covers the same range as 40 * 400^v, before the master offset is added.
vxParameterTypeExp tapCutoffType(nullptr, "Hz", 40.0f, 16000.0f);

// syncedFrames takes an index from this list as well as from delayNoteChoices, so the notes must
// keep the same order in both, and Linked must stay at index kLinkedNote.
vxParameterTypeString& linkedNoteChoices()
{
    static vxParameterTypeString type("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked");
    return type;
}

// The order is that of ModMode, because the chosen index is stored directly as m_mode.
vxParameterTypeString& modModeChoices()
{
    static vxParameterTypeString type("Off|Sine|Square|S&H|Saw|Pitch");
    return type;
}

vxParameterTypeString& phaseChoices()
{
    static vxParameterTypeString type("+|-");
    return type;
}

// The order is that of Filter, because the chosen index becomes the tap's typeTarget.
vxParameterTypeString& filterChoices()
{
    static vxParameterTypeString type("Off|Lowpass|Bandpass|Highpass");
    return type;
}

constexpr std::int32_t kStepped = vxParameterInfo::kStepped;
// "Bandpass": the number stored patches and presets hold.
constexpr float kBandpassDefault = 0.67f;

// One tap's records in the order of TapValue. tapIndex and parameterChanged locate a value by
// arithmetic alone, so moving a record here would attach it to another setting. The third tap's
// cutoff, for example, is entry 14 + 8 * 2 + 6 = 36.
#define FILTER_TAP(n, delay, panValue, cutoff, reso)                                                                   \
    {0, "Tap" #n, 0, 1.0f, "Tap " #n, &vxTypes::onOff, nullptr, 0, nullptr},                                       \
    {0, "Tap" #n "Delay", 0, delay, "Tap " #n " Delay", &tapDelayType, nullptr, 0, nullptr},                       \
    {0, "Tap" #n "Level", 0, 0.5f, "Tap " #n " Level", &vxTypes::dB12, nullptr, 0, nullptr},                        \
    {0, "Tap" #n "Phase", 0, 0.0f, "Tap " #n " Phase", &phaseChoices(), nullptr, 0, nullptr},                      \
    {0, "Tap" #n "Pan", 0, panValue, "Tap " #n " Pan", &vxTypes::pan, nullptr, 0, nullptr},                             \
    {0, "Tap" #n "Filter", 0, kBandpassDefault, "Tap " #n " Filter", &filterChoices(), nullptr, kStepped, nullptr},           \
    {0, "Tap" #n "Cutoff", 0, cutoff, "Tap " #n " Cutoff", &tapCutoffType, nullptr, 0, nullptr},                   \
    {0, "Tap" #n "Reso", 0, reso, "Tap " #n " Resonance", &vxTypes::percent, nullptr, 0, nullptr}

const vxParameterInfo kTable[FilterTapDelay::kParameterCount] = {
    {0, "Sync", 0, 1.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "MasterDelay", 0, 0.567f, "Delay", &masterDelayType, nullptr, 0, nullptr},
    {2, "Feedback", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "FeedbackDelay", 0, 1.0f, "Feedback Delay", &feedbackDelayType, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {5, "HighCut", 0, 1.0f, "High Cut", &vxTypes::expHigh, nullptr, 0, nullptr},
    {6, "ModMode", 0, 0.0f, "Delay Mod", &modModeChoices(), nullptr, kStepped, nullptr},
    {7, "ModRate", 0, 0.5f, "Mod Rate", &modRateType, nullptr, 0, nullptr},
    {8, "ModDepth", 0, 0.5f, "Mod Depth", &vxTypes::biPercent, nullptr, 0, nullptr},
    {9, "MasterCutoff", 0, 0.5f, "Cutoff", &vxTypes::biPercent, nullptr, 0, nullptr},
    {10, "CutoffRate", 0, 0.5f, "Cutoff Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
    {11, "CutoffDepth", 0, 0.0f, "Cutoff Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {12, "MasterReso", 0, 0.5f, "Resonance", &vxTypes::biPercent, nullptr, 0, nullptr},
    {13, "Mix", 0, 0.33f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    FILTER_TAP(1, 0.125f, 0.0f, 0.2f, 0.7f),
    FILTER_TAP(2, 0.25f, 0.25f, 0.3f, 0.5f),
    FILTER_TAP(3, 0.375f, 0.5f, 0.4f, 0.5f),
    FILTER_TAP(4, 0.5f, 0.75f, 0.5f, 0.5f),
    FILTER_TAP(5, 0.625f, 1.0f, 0.6f, 0.5f),
    FILTER_TAP(6, 0.75f, 0.75f, 0.7f, 0.5f),
    FILTER_TAP(7, 0.875f, 0.5f, 0.8f, 0.5f),
    FILTER_TAP(8, 1.0f, 0.25f, 0.9f, 0.5f),
};

#undef FILTER_TAP

// Bipolar square law of the cut-off offset and resonance: 4 (v - 0.5) |v - 0.5|.
inline float bipolarSquare(float v)
{
    // The distance from the middle is squared but keeps its sign: 0.5 gives 0, 0.75 gives 0.25,
    // and the ends 0 and 1 give -1 and +1.
    return 4.0f * (v - 0.5f) * std::fabs(v - 0.5f);
}

// A single subtraction suffices only while index is below twice the length, as it is for a write
// position plus a delay no longer than the memory.
inline int wrapUp(int index, int length)
{
    return index >= length ? index - length : index;
}

inline int stepDown(int index, int length)
{
    return index == 0 ? length - 1 : index - 1;
}

} // namespace

float FilterTapDelay::filteredGain(float gain, int type, float damping, float l)
{
    if (type == kFilterOff)
        return gain;
    return gain * (0.8f * damping + 0.2f) * (type == kHighpass ? 1.0f - 0.2f * l * l : 0.5f);
}

// Puts the tap at its settings without a glide or cross-fade from stale values. Only the gain
// starts at zero, so the tap fades in; a caller that wants it at full level sets gainCurrent
// afterwards, as process does.
void FilterTapDelay::Tap::restart()
{
    delayCurrent = delayPrevious = delayTarget;
    panCurrent = panTarget;
    low = band = previousInput = 0.0f;
    gainCurrent = 0.0f;
    typeCurrent = typeTarget;
    delayFade.current = delayFade.target = 1.0f;
    delayFade.step = 0.0f;
    resetRequest = false;
}

// The base is constructed before m_records, so it starts on the shared kTable and can move to this
// instance's records only in the body.
FilterTapDelay::FilterTapDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount,
                 SyncSwitch{kSync, kMasterDelay, &delayNoteChoices(), &masterDelayType})
    , m_records(kTable, kParameterCount)
{
    // This instance's records: three of them change their type.
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
}

FilterTapDelay::~FilterTapDelay() = default;

// The types depend on the stored Sync and Delay Mod values, so an answer is good only until one of
// them changes.
const vxParameterInfo* FilterTapDelay::getParameterInfo(int index)
{
    const bool sync = vxTypes::onOff.isOn(loadValue(kSync));
    switch (index) {
    case kMasterDelay:
        return m_records.withType(index, sync ? static_cast<vxParameterType*>(&delayNoteChoices()) : &masterDelayType);
    case kFeedbackDelay:
        return m_records.withType(index, sync ? static_cast<vxParameterType*>(&linkedNoteChoices()) : &feedbackDelayType);
    case kModDepth: {
        const bool pitch = choiceIndex(loadValue(kModMode), kModModes) == kModPitch;
        return m_records.withType(index, pitch ? static_cast<vxParameterType*>(&pitchDepthType) : &vxTypes::biPercent);
    }
    default:
        return vxDSP::getParameterInfo(index);
    }
}

// With stream information both memories are sized anew; without it they keep their size and are
// zeroed. Either way the running state then starts over at the current settings.
bool FilterTapDelay::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    if (info) {
        m_maxBlock = std::max(1, info->maxBlockSize);
        m_modulationLength = int(rate);
        m_modulationLine.allocate(m_modulationLength, kGuard);
        // The extra block is needed because render writes a whole piece before the taps read it: a
        // four-second tap must still find its oldest sample. At 48 kHz with 512-frame blocks this
        // makes 192512 samples. Echo reads fall on whole samples, so no guard is needed.
        m_echoLength = m_maxBlock + int(kEchoSeconds * rate);
        m_echo.allocate(m_echoLength, 0);
        // One failed allocation disables both memories, since process tests only m_echoLength.
        if (!m_modulationLine.data || !m_echo.data)
            m_echoLength = m_modulationLength = 0;
    } else {
        if (m_modulationLine.data)
            std::fill(m_modulationLine.data.get(), m_modulationLine.data.get() + m_modulationLine.size(), 0.0f);
        if (m_echo.data)
            std::fill(m_echo.data.get(), m_echo.data.get() + m_echo.size(), 0.0f);
    }
    m_modulationWrite = 0;
    m_lfoPhase = 0.0f;
    m_shape = 0.0f;
    m_randomPrevious = m_randomCurrent = 0.0f;
    m_highCutState = m_lowCutState = 0.0f;
    m_cutoffPhase = 0.0f;
    m_echoWrite = 0;
    m_pitchPosition = 0.0f;
    // After the input goes silent, the countdown covers one full pass through both memories.
    m_tail = m_echoLength + m_modulationLength;
    fifthOfSecond = m_tail;
    m_halfWindow = std::max(1, int(kPitchHalfWindowSeconds * rate));
    m_window = 2.0f * float(m_halfWindow);
    m_inverseHalfWindow = 1.0f / float(m_halfWindow);
    m_limitRequest.store(false, std::memory_order_relaxed);
    // Must come before the lines below, which copy the freshly derived targets into the current
    // values.
    deriveAll();
    m_feedbackDelayCurrent = m_feedbackDelayPrevious = m_feedbackDelayTarget;
    m_feedback.snap();
    m_feedbackFade.current = m_feedbackFade.target = 1.0f;
    m_feedbackFade.step = 0.0f;
    m_depth.snap();
    // Input and feedback enter the memories through this ramp from 0 to 1, so the first sound
    // after a prepare does not start with a step.
    m_fadeIn.current = 0.0f;
    m_fadeIn.target = 1.0f;
    m_dry.snap();
    for (Tap& tap : m_taps) {
        tap.restart();
        tap.running = false;
    }
    // Pieces never pass the echo memory's spare room.
    m_grid.reset(std::min(ControlGrid::kFrames, std::max(1, m_maxBlock)));
    return true;
}

// Only synced delays depend on the transport; kind 0 and free-running delays need no work.
void FilterTapDelay::transportChanged(int kind, float)
{
    if (kind != 0 && synced())
        applyMasterDelay();
}

bool FilterTapDelay::setData(int id, const void* data, int length)
{
    if (id != nox::fourcc("T8zz"))
        return TimeEffect::setData(id, data, length);
    // Only a flag is raised here, because the glide belongs to the audio thread; the release pairs
    // with the acquire in process.
    m_limitRequest.store(true, std::memory_order_release);
    return true;
}

int FilterTapDelay::tailFrames() const
{
    int longestTap = 0;
    for (const Tap& tap : m_taps)
        longestTap = std::max({longestTap, tap.delayTarget, tap.delayCurrent, tap.delayPrevious});
    const int feedbackDelay = std::max({m_feedbackDelayTarget, m_feedbackDelayCurrent, m_feedbackDelayPrevious, 1});
    // The loop's decay is counted in feedback periods and scaled by the longest feedback delay in
    // use. The sum is formed in double and capped at INT_MAX / 2, so long delays near full
    // feedback cannot overflow the int.
    const double frames = double(echoTailFrames(0, std::max(m_feedback.target, m_feedback.current), 1)) *
                          double(feedbackDelay) + double(m_tail) + double(longestTap);
    return int(std::min(frames, double(INT_MAX / 2)));
}

float FilterTapDelay::syncedFrames(int noteIndex) const
{
    float c = float(samplesPerBeatOf(m_streamInfo, rate)) * DelayNoteBeats[noteIndex];
    // Written as a negation so that NaN is caught along with infinity, which the halving below
    // could never bring down.
    if (!(c < FLT_MAX))
        c = FLT_MAX;
    // Halving keeps the delay on a simple division of the beat: a 10 s note becomes 5 s, then 2.5
    // s.
    while (c > kEchoSeconds * rate)
        c *= 0.5f;
    return c;
}

// Tap delays are fractions of the master and a linked feedback delay equals it, so both are
// derived again here. Free-running at 0.6 s and 48 kHz, a tap at 0.125 gets 3600 samples.
void FilterTapDelay::applyMasterDelay()
{
    const float v = loadValue(kMasterDelay);
    if (synced())
        m_masterDelay = syncedFrames(choiceIndex(v, kDelayNoteCount));
    else
        m_masterDelay = 0.05f * std::exp(4.38203f * v) * rate;
    for (int tap = 0; tap < kTaps; ++tap)
        m_taps[tap].delayTarget = int(loadValue(tapIndex(tap, kTapDelay)) * m_masterDelay);
    applyFeedbackDelay();
}

void FilterTapDelay::applyFeedbackDelay()
{
    const float v = loadValue(kFeedbackDelay);
    // The master delay stands unless a note or a free time is chosen, so both kinds of Linked
    // simply leave c alone.
    float c = m_masterDelay;
    if (synced()) {
        const int i = choiceIndex(v, kLinkedNote + 1);
        if (i != kLinkedNote)
            c = syncedFrames(i);
    } else if (v <= vxParameterTypeFbkDel::kLinkedFrom) {
        c = 0.05f * std::exp(4.38203f * v) * rate;
    }
    m_feedbackDelayTarget = int(c);
}

void FilterTapDelay::applyTapLevel(int tap)
{
    // On, Level, Phase, Pan and Mix all meet in this one gain. Level is squared: 0.5 gives 0.25,
    // which at full Mix (m_tapWet 4) is unity.
    const float v = loadValue(tapIndex(tap, kTapLevel));
    const float g = vxTypes::onOff.isOn(loadValue(tapIndex(tap, kTapOn))) ? v * v * m_tapWet : 0.0f;
    const float p = m_taps[tap].panTarget;
    // Works with the linear pan in runTap: this factor is 1 in the middle and about 0.707 at
    // either side. The middle gives 0.5 to each channel and a side gives 0.707 to one, the same
    // total power.
    const float gain = g * (1.0f - 1.1716f * (p - 0.5f) * (p - 0.5f));
    const bool inverted = choiceIndex(loadValue(tapIndex(tap, kTapPhase)), 2) != 0;
    m_taps[tap].gainTarget = inverted ? -gain : gain;
}

void FilterTapDelay::applyTapCutoff(int tap)
{
    const float v = loadValue(tapIndex(tap, kTapCutoff));
    const float f = 40.0f * std::pow(400.0f, v + m_masterCutoffOffset);
    // With the master offset the exponent can reach 2, or 6.4 MHz, so the frequency is held at 0.4
    // of the sample rate.
    const float w = kTwoPi * std::min(f * inverseRate, 0.4f);
    const float oneMinusCos = 1.0f - std::cos(w);
    const float m = 0.5f * m_taps[tap].damping * oneMinusCos;
    m_taps[tap].coefficient = stateVariableCoefficient(oneMinusCos, m);
}

void FilterTapDelay::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kMasterDelay:
        applyMasterDelay();
        return;
    case kFeedback:
        m_feedback.target = v;
        return;
    case kFeedbackDelay:
        applyFeedbackDelay();
        return;
    case kLowCut:
        m_lowCutCoefficient = onePoleCoefficient(20.0f * std::pow(50.0f, v) * inverseRate);
        return;
    case kHighCut:
        // A coefficient of 1 makes the one-pole follow its input exactly, which turns the high cut
        // off at the top of its range.
        m_highCutCoefficient = v > 0.99f ? 1.0f : onePoleCoefficient(1000.0f * std::pow(20.0f, v) * inverseRate);
        return;
    case kModMode:
        m_mode = choiceIndex(v, kModModes);
        // Its type follows the mode.
        notifyParameterChanged(kModDepth, loadValue(kModDepth));
        return;
    case kModRate:
        m_lfoIncrement = 50.0f * v * v * v * v * inverseRate;
        return;
    case kModDepth: {
        // 1.38629 is ln 4, so c runs from 2 at v = 0 through 1 at the middle to 0.5 at v = 1. The
        // shifter reads at speed c when the LFO shape is 0 and at 1 / c when it is 1.
        const float c = std::exp((0.5f - v) * 1.38629f);
        m_pitchOneMinusC = 1.0f - c;
        m_pitchSpread = c - 1.0f / c;
        // The fourth power drops the sign, so both halves of the range act alike for the delay
        // modes: 0.75 gives 0.0625 s, 3000 samples at 48 kHz, and the middle gives none.
        const float d = 1.0f - 2.0f * v;
        m_depth.target = d * d * d * d * rate;
        return;
    }
    case kMasterCutoff:
        m_masterCutoffOffset = bipolarSquare(v);
        for (int tap = 0; tap < kTaps; ++tap)
            applyTapCutoff(tap);
        return;
    case kCutoffRate:
        // The factor 2 is there because this LFO's phase runs over 0..2 in one cycle.
        m_cutoffIncrement = 2.0f * vxTypes::lfoRate.toPlain(v) * inverseRate;
        return;
    case kCutoffDepth:
        m_cutoffDepth = 3.45f * v * v;
        return;
    case kMasterReso:
        // Runs from 2 at v = 0 through 1 to 0 at v = 1, and each tap subtracts its own resonance
        // from it. Every tap's damping therefore has to be derived again.
        m_masterResonance = 1.0f - bipolarSquare(v);
        for (int tap = 0; tap < kTaps; ++tap)
            parameterChanged(tapIndex(tap, kTapReso));
        return;
    case kMix:
        // Mix 0.33 gives a dry gain of about 0.89 and a tap factor of about 2.2; full Mix gives 0
        // and 4.
        m_dry.target = 1.0f - v * v;
        m_tapWet = 4.0f * (2.0f * v - v * v);
        for (int tap = 0; tap < kTaps; ++tap)
            applyTapLevel(tap);
        return;
    default:
        break;
    }
    // Common parameters without a case above, Sync among them, end here; below, the index is known
    // to belong to a tap.
    if (index < kFirstTap || index >= kParameterCount)
        return;
    const int tap = (index - kFirstTap) / kTapValues;
    Tap& t = m_taps[tap];
    switch ((index - kFirstTap) % kTapValues) {
    case kTapPan:
        t.panTarget = v;
        applyTapLevel(tap);
        break;
    case kTapOn:
    case kTapLevel:
    case kTapPhase:
        applyTapLevel(tap);
        break;
    case kTapDelay:
        t.delayTarget = int(v * m_masterDelay);
        break;
    case kTapFilter:
        t.typeTarget = choiceIndex(v, kFilters);
        break;
    case kTapCutoff:
        applyTapCutoff(tap);
        break;
    case kTapReso:
        // Less damping means more resonance, and the floor of 0.05 keeps some. The coefficient is
        // computed from the damping, so the cutoff must be derived after it.
        t.damping = std::clamp(m_masterResonance - 0.95f * v, 0.05f, 1.0f);
        applyTapCutoff(tap);
        break;
    default:
        break;
    }
}

void FilterTapDelay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_echoLength > 0))
        return;
    // The cap is applied once to the present target: 0.95 becomes 0.9 and 0.5 stays. A later
    // Feedback change sets the target anew.
    if (m_limitRequest.exchange(false, std::memory_order_acquire))
        m_feedback.target = std::min(m_feedback.target, kLimitedFeedback);
    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(*flags, frames, counter, m_tail)) {
        // The fade-in and the glides grow only in rendered blocks: after a
        // silent start the first sound is echoed at the level of every later
        // one. With nothing left to hear the taps start over at their
        // settings.
        m_fadeIn.snap();
        m_dry.snap();
        m_feedback.snap();
        m_depth.snap();
        m_feedbackDelayCurrent = m_feedbackDelayPrevious = m_feedbackDelayTarget;
        m_feedbackFade.current = 1.0f;
        m_feedbackFade.step = 0.0f;
        for (Tap& tap : m_taps) {
            tap.restart();
            // Has to follow restart, which zeroes the gain and settles the filter type this level
            // depends on. The next sound then finds the tap at full level.
            tap.gainCurrent = filteredGain(tap.gainTarget, tap.typeCurrent, tap.damping, tapFrequency(tap));
            // Without this, a piece that does not begin a control block would go on moving gain
            // and pan away from their settings.
            tap.gainStep = tap.panStep = 0.0f;
        }
        EffectSilence::goneSilent(flags);
        return;
    }
    // Has to happen before render, since a non-finite sample would circulate in the feedback loop
    // and stay in the filter states.
    dropNonFiniteInput(buffers, 2, frames, offset, *flags);
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    // The echo memory holds one largest block beyond the longest delay;
    // the grid's pieces are never longer.
    for (int at = 0; at < frames;) {
        const ControlGrid::Piece piece = m_grid.next(frames - at);
        render(buffers[0] + offset + at, buffers[1] + offset + at, piece);
        at += piece.frames;
    }
    blockRendered(buffers, frames, offset, flags, atStart, m_tail);
}

// Writes the piece into both memories and scales the dry signal in place, then lets the taps add
// to it. Glide steps and delay changes are set only where a control block begins, so they do not
// depend on how the host cuts its blocks.
void FilterTapDelay::render(float* left, float* right, const ControlGrid::Piece& piece)
{
    const int frames = piece.frames;
    if (piece.begins) {
        // The cutoff LFO moves a whole control block at its start.
        m_cutoffPhase = std::fmod(float(m_grid.frames()) * m_cutoffIncrement + m_cutoffPhase, 2.0f);
        const float b = std::fabs(m_cutoffPhase - 1.0f);
        // b is a triangle over 0..1 and the cubic bends it into a smooth -1..1. At full depth the
        // exponent reaches 3.45 either way, so the factor sweeps between about 1/31 and 31.
        m_cutoffFactor = std::exp(((6.0f - 4.0f * b) * b * b - 1.0f) * m_cutoffDepth);

        // A new delay is taken up only after the last cross-fade has ended; until then the target
        // may keep changing and the latest value wins.
        if (m_feedbackFade.current == 1.0f && m_feedbackDelayTarget != m_feedbackDelayCurrent) {
            m_feedbackDelayPrevious = m_feedbackDelayCurrent;
            m_feedbackDelayCurrent = m_feedbackDelayTarget;
            m_feedbackFade.current = 0.0f;
        }
        m_feedbackFade.beginBlock(controlStep);
        m_dry.beginBlock(controlStep);
        m_feedback.beginBlock(controlStep);
        m_fadeIn.beginBlock(controlStep);
        m_depth.beginBlock(controlStep);
        for (Tap& tap : m_taps)
            beginTap(tap);
    }
    // At rate zero the phase rests at mid-cycle, where the triangle peaks. The sine, square and
    // pitch modes then hold a shape of 1, and for pitch that is a steady shift by the full depth.
    if (m_lfoIncrement == 0.0f)
        m_lfoPhase = 0.5f;

    const int echoLength = m_echoLength;
    float* echo = m_echo.data.get();
    float* line = m_modulationLine.data.get();
    const int lineLength = m_modulationLength;
    const int startWrite = m_echoWrite;
    int write = m_echoWrite;
    int readCurrent = wrapUp(write + m_feedbackDelayCurrent, echoLength);
    int readPrevious = wrapUp(write + m_feedbackDelayPrevious, echoLength);
    const float highCut = m_highCutCoefficient, lowCut = m_lowCutCoefficient;
    float high = m_highCutState, low = m_lowCutState;

    for (int i = 0; i < frames; ++i) {
        const float inL = left[i];
        const float inR = right[i];
        const float dry = m_dry.next();
        left[i] = inL * dry;
        right[i] = inR * dry;
        const float fade = m_feedbackFade.next();
        // Both delays are read and blended during a delay change, so the feedback never jumps from
        // one position to the other.
        const float fb = echo[readPrevious] + (echo[readCurrent] - echo[readPrevious]) * fade;
        const float feedback = m_feedback.next();
        const float fadeIn = m_fadeIn.next();
        m_modulationWrite = stepDown(m_modulationWrite, lineLength);
        float value;
        if (m_mode == kModOff) {
            // The line is bypassed in this mode but still fed with the input, so a mode switched
            // on later reads recent sound.
            line[m_modulationWrite] = inL + inR;
            value = (inL + inR + fb * feedback) * fadeIn + kDelayBias;
        } else {
            line[m_modulationWrite] = (fb * feedback + inL + inR) * fadeIn;
            m_lfoPhase += m_lfoIncrement;
            if (m_lfoPhase >= 1.0f) {
                m_lfoPhase -= 1.0f;
                if (m_mode == kModSampleHold) {
                    // The old goal becomes the new start as the phase wraps, so the ramp between
                    // random values stays continuous.
                    m_randomPrevious = m_randomCurrent;
                    m_randomCurrent = float(platform::random15()) * 3.05185e-05f;
                }
            }
            const float phase = m_lfoPhase;
            const float l = phase <= 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
            // kModSquare takes the plain triangle and kModSaw a parabola that is 1 at the ends of
            // the cycle and 0 in the middle; sine and pitch share the smoothed triangle.
            switch (m_mode) {
            case kModSquare: m_shape = l; break;
            case kModSampleHold: m_shape = m_randomPrevious + (m_randomCurrent - m_randomPrevious) * phase; break;
            case kModSaw: m_shape = 4.0f * (phase * phase - phase) + 1.0f; break;
            default: m_shape = (3.0f - 2.0f * l) * l * l; break;
            }
            if (m_mode != kModPitch) {
                // The offset is split into a whole and a fractional part so that the read can
                // interpolate between neighbours as the delay sweeps.
                const float offset = m_shape * m_depth.next();
                const int whole = int(offset);
                const int at = wrapUp(m_modulationWrite + whole, lineLength);
                value = line[at] + (offset - float(whole)) * (line[at + 1] - line[at]);
            } else {
                // The position is the first head's delay, so its growth slows the reading down. At
                // v = 1 a shape of 1 gives -1.5 + 0.5 = -1 per sample: the head reads at double
                // speed, an octave up. A shape of 0 gives +0.5, half speed.
                m_pitchPosition += m_shape * m_pitchSpread + m_pitchOneMinusC;
                if (m_pitchPosition >= m_window)
                    m_pitchPosition -= m_window;
                else if (m_pitchPosition < 0.0f)
                    m_pitchPosition += m_window;
                // A tiny negative position plus the window can round to the window itself; the
                // limit keeps the index inside and lets the fraction become 1.
                const int whole = std::min(int(m_pitchPosition), 2 * m_halfWindow - 1);
                const float fraction = m_pitchPosition - float(whole);
                const int first = wrapUp(m_modulationWrite + whole, lineLength);
                const int other = whole >= m_halfWindow ? whole - m_halfWindow : whole + m_halfWindow;
                const int second = wrapUp(m_modulationWrite + other, lineLength);
                const float head1 = line[first] + fraction * (line[first + 1] - line[first]);
                const float head2 = line[second] + fraction * (line[second + 1] - line[second]);
                // w is 1 where the first head wraps and 0 where the second one does, so the blend
                // gives each head no weight at the moment it jumps.
                const float w = std::fabs(m_pitchPosition * m_inverseHalfWindow - 1.0f);
                value = head1 + (head2 - head1) * (3.0f - 2.0f * w) * w * w;
            }
            value += kDelayBias;
        }
        // Keeps the guard samples equal to the start of the line, so interpolation across the end
        // meets no gap.
        if (m_modulationWrite < kGuard)
            line[m_modulationWrite + lineLength] = line[m_modulationWrite];
        // The high cut runs first; the low cut then tracks its output, and the echo stores the
        // difference of the two.
        high += (value - high) * highCut;
        low += (high - low) * lowCut;
        echo[write] = high - low + kDelayBias;
        write = stepDown(write, echoLength);
        readCurrent = stepDown(readCurrent, echoLength);
        readPrevious = stepDown(readPrevious, echoLength);
    }
    m_echoWrite = write;
    m_highCutState = high;
    m_lowCutState = low;
    // This mode never steps the depth glide, so it is set to its target here and a mode switched
    // on later starts at the right depth.
    if (piece.ends && m_mode == kModOff)
        m_depth.snap();

    // The taps run after the whole piece is written and start from the saved write position, so
    // even a delay of 0 finds its own frame's sample.
    for (Tap& tap : m_taps) {
        runTap(tap, left, right, frames, startWrite);
        // beginTap compares the fade with exactly 1 before it starts another, so a finished fade
        // is pinned to that value.
        if (piece.ends && tap.running && tap.delayFade.step == 0.0f)
            tap.delayFade.current = 1.0f;
    }
    // The taps' filters decay into subnormals once the echoes fade.
    for (int i = 0; i < frames; ++i) {
        left[i] = flushTiny(left[i]);
        right[i] = flushTiny(right[i]);
    }
}

void FilterTapDelay::beginTap(Tap& tap)
{
    // The current gain counts as well as the target, so a tap switched off keeps running until it
    // has faded out. A silent tap costs nothing, and its stale filter state is dropped by restart
    // when it returns.
    tap.running = std::fabs(tap.gainTarget) + std::fabs(tap.gainCurrent) >= kTapSilent;
    if (!tap.running) {
        tap.resetRequest = true;
        return;
    }
    if (tap.resetRequest)
        tap.restart();
    float gainTarget = tap.gainTarget;
    if (tap.typeTarget != tap.typeCurrent) {
        // Fade out, switch, fade in: a sounding filter is never switched.
        if (std::fabs(tap.gainCurrent) < kTypeChangeGain)
            tap.typeCurrent = tap.typeTarget;
        else
            gainTarget = 0.0f;
    }
    const int type = tap.typeCurrent;
    const float damping = tap.damping;
    const float l = tapFrequency(tap);
    // Applied after the type is settled, because the compensation differs between filter types. A
    // fade-out target of 0 stays 0.
    gainTarget = filteredGain(gainTarget, type, damping, l);
    if (type != kFilterOff) {
        for (float* state : {&tap.low, &tap.band, &tap.previousInput})
            if (std::fabs(*state) < 1e-8f)
                *state = 0.0f;
    }
    // As with the feedback read, a running cross-fade is finished before the next delay is taken
    // up.
    if (tap.delayFade.current == 1.0f && tap.delayTarget != tap.delayCurrent) {
        tap.delayPrevious = tap.delayCurrent;
        tap.delayCurrent = tap.delayTarget;
        tap.delayFade.current = 0.0f;
    }
    tap.delayFade.target = 1.0f;
    tap.delayFade.beginBlock(controlStep);
    // Temporary glides only work out this control block's steps; the current value and the step
    // are what runTap needs to carry on from piece to piece.
    Glide gain{tap.gainCurrent, gainTarget, 0.0f};
    gain.beginBlock(controlStep);
    Glide pan{tap.panCurrent, tap.panTarget, 0.0f};
    pan.beginBlock(controlStep);
    tap.gainCurrent = gain.current;
    tap.gainStep = gain.step;
    tap.panCurrent = pan.current;
    tap.panStep = pan.step;
    // Frozen for the whole control block, so a parameter change between two pieces cannot alter
    // the filter under a gain computed for the old settings.
    tap.blockType = type;
    tap.blockDamping = damping;
    tap.blockFrequency = l;
}

// Walks the frames render has just written, from the same start position, and adds the tap to both
// channels.
void FilterTapDelay::runTap(Tap& tap, float* left, float* right, int frames, int startWrite)
{
    if (!tap.running)
        return;
    const int type = tap.blockType;
    const float damping = tap.blockDamping;
    const float l = tap.blockFrequency;
    // Gain and pan run on local glides and are stored back at the end, while the delay fade
    // advances in the tap itself.
    Glide gain{tap.gainCurrent, tap.gainCurrent, tap.gainStep};
    Glide pan{tap.panCurrent, tap.panCurrent, tap.panStep};
    const float* echo = m_echo.data.get();
    const int length = m_echoLength;
    int readCurrent = wrapUp(startWrite + tap.delayCurrent, length);
    int readPrevious = wrapUp(startWrite + tap.delayPrevious, length);
    float low = tap.low, band = tap.band, held = tap.previousInput;
    for (int i = 0; i < frames; ++i) {
        const float fade = tap.delayFade.current;
        const float x = echo[readPrevious] + (echo[readCurrent] - echo[readPrevious]) * fade;
        tap.delayFade.next();
        readCurrent = stepDown(readCurrent, length);
        readPrevious = stepDown(readPrevious, length);
        float y = x;
        switch (type) {
        case kLowpass:
            stateVariableStep(x, held, low, band, l, l, damping, 0.0f);
            y = low;
            break;
        case kBandpass:
            stateVariableStep(x, held, low, band, l, l, damping, 0.0f);
            y = band;
            break;
        case kHighpass:
            // Takes no previous input, unlike the other two.
            y = x - (damping * band + low);
            band += y * l;
            low += band * l;
            break;
        default:
            break;
        }
        const float g = gain.next() * y;
        const float p = pan.next();
        // The pan splits the gain linearly: at p = 0.25 the right channel gets a quarter and the
        // left three quarters.
        right[i] += g * p;
        left[i] += g - g * p;
    }
    // Written back so the next piece continues the filter and the glides without a break.
    tap.low = low;
    tap.band = band;
    tap.previousInput = held;
    tap.gainCurrent = gain.current;
    tap.panCurrent = pan.current;
}

} // namespace Nox::T8
