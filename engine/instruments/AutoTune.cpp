/*
 * Turns a stereo input into one corrected voice: the channels are averaged, pushed into the
 * history rings, sung by the voice at its new pitch, brightened by the shelf and written to both
 * channels. The voice reads the rings through borrowed pointers and calls back targetNote whenever
 * it starts a grain. A new range only raises a flag in setParameter, and process applies it at the
 * next block.
 */
#include "engine/instruments/AutoTune.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeExp retuneTimeType("%.0f", "ms", 1.0f, 1000.0f);
vxParameterTypeString detectionChoices("Unworried|Default|Seletive|Picky|Blind");
vxParameterTypeString rangeChoices("Very Low|Low|Mid|High|Very High");
vxParameterTypeString keyChoices("A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
vxParameterTypeString scaleChoices(
    "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min Triad|Root");
vxParameterTypeFloat referenceType("%.1f", "Hz", 420.0f, 460.0f);

constexpr std::int32_t kStepped = vxParameterInfo::kStepped;
constexpr float kHistorySeconds = 0.1f;
constexpr float kShelfHz = 8000.0f;
constexpr float kShelfGain = 1.2247449f; // sqrt 1.5, about +3.5 dB
constexpr float kShelfSlope = 1.4f;
// Shelf states below this become zero, so a decaying tail never reaches denormal numbers.
constexpr float kSilentState = 1e-20f;

} // namespace

// Rows stand in enum order, because setParameter picks its row by the parameter index.
const vxParameterInfo AutoTune::kTable[kParameterCount] = {
    {kRetuneTime, "RetuneTime", 0, 0.5f, "Retune Time", &retuneTimeType, nullptr, 0, nullptr},
    {kDetection, "Detection", 0, 0.33f, "Detection", &detectionChoices, nullptr, kStepped, nullptr},
    {kRange, "Range", 0, 0.5f, "Voice Range", &rangeChoices, nullptr, kStepped, nullptr},
    {kKey, "Key", 0, 0.0f, "Key", &keyChoices, nullptr, kStepped, nullptr},
    {kScale, "Scale", 0, 0.08f, "Scale", &scaleChoices, nullptr, kStepped, nullptr},
    {kReference, "Reference", 0, 0.5f, "Reference", &referenceType, nullptr, 0, nullptr},
};

AutoTune::AutoTune(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8Effect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    // Qualified, since an override in a derived class could not be reached from this constructor
    // anyway.
    AutoTune::prepare(streamInfo);
}

bool AutoTune::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // Without a stream the memory sized for the last rate is only cleared;
    // a module built without one still gets memory for the default rate.
    if (info || m_tail == 0) {
        m_voice.prepare(rate, true, 0.0f);
        m_input.allocate(rate, int(kHistorySeconds * rate));
        // The tail lasts as long as the full-rate history, 4,410 frames at 44.1 kHz. Being
        // non-zero from here on, it also tells later calls that the memory exists.
        m_tail = int(kHistorySeconds * rate);
        for (int i = 0; i < kParameterCount; ++i)
            setParameter(i, loadValue(i));
    } else {
        m_voice.prepare(rate, false, 0.0f);
        m_input.clear();
    }
    computeShelf();
    m_shelf1 = m_shelf2 = 0.0f;
    // Only the running state goes; key, scale, reference and retune times stay, so the path
    // without a stream need not reload them.
    m_correction.reset();
    m_correction.maximumStep = PitchCorrection::kMaximumStep;
    m_voice.user = this;
    m_voice.voiceIndex = 0;
    // The voice only borrows the rings that m_input owns, so these pointers must be set again
    // after every allocate.
    m_voice.fullRing = m_input.fullRing().data.get();
    m_voice.fullSize = m_input.fullRing().length;
    m_voice.decimatedRing = m_input.decimatedRing().data.get();
    m_voice.decimatedSize = m_input.decimatedRing().length;
    // The nominal delay follows the range again at the next block.
    m_rangeChanged = true;
    m_meter.store(0.5f, std::memory_order_relaxed);
    return true;
}

// All coefficients are divided by a0. The gain is 1 at 0 Hz and kShelfGain squared, 1.5, at half
// the sample rate, which is why the constant is a square root.
void AutoTune::computeShelf()
{
    const float w = kTwoPi * kShelfHz / rate;
    const float c = std::cos(w);
    const float alpha = std::sin(w) / kShelfSlope;
    const float a = kShelfGain;
    const float root = 2.0f * std::sqrt(a) * alpha;
    const float a0 = (a + 1.0f) - (a - 1.0f) * c + root;
    m_b0 = a * ((a + 1.0f) + (a - 1.0f) * c + root) / a0;
    m_b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c) / a0;
    m_b2 = a * ((a + 1.0f) + (a - 1.0f) * c - root) / a0;
    m_a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c) / a0;
    m_a2 = ((a + 1.0f) - (a - 1.0f) * c - root) / a0;
}

void AutoTune::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &kTable[index]);
    storeValue(index, value);
    notifyParameterChanged(index, value);
    const vxParameterType* type = kTable[index].type;
    switch (index) {
    case kRetuneTime:
        m_correction.times = RetuneTimes::of(type->toPlain(value));
        break;
    case kDetection:
        m_voice.setDetection(type->toIndex(value));
        break;
    case kRange:
        m_range = std::clamp(type->toIndex(value), 0, kVoiceRangeCount - 1);
        m_rangeChanged = true;
        break;
    case kKey:
        m_correction.key = type->toIndex(value);
        break;
    case kScale:
        m_correction.scale = type->toIndex(value);
        break;
    case kReference:
        m_correction.reference = type->toPlain(value);
        break;
    default:
        break;
    }
}

// The answer stays in a member so that the pointer outlives the call; the next request overwrites
// it.
const void* AutoTune::getData(int id, int* length)
{
    if (id != kDataTune)
        return T8Effect::getData(id, length);
    m_meterReply = m_meter.load(std::memory_order_relaxed);
    if (length)
        *length = int(sizeof(float));
    return &m_meterReply;
}

// Runs once per grain, not per sample. For an unvoiced grain the voice passes -1 and ignores the
// result, but the call still lets the correction relax.
float AutoTune::targetNote(int, bool voiced, float frequency, float elapsedMs)
{
    return m_correction.targetNote(voiced, frequency, elapsedMs);
}

// Lags count samples of the 4:1 ring, hence the quarter, while the delay counts full-rate samples:
// two of the longest periods plus 10. At 48 kHz, 108 to 600 Hz gives lags of 20 to 111.1 and a
// delay of 898.9.
void AutoTune::applyRange()
{
    m_rangeChanged = false;
    const VoiceRange& r = kVoiceRanges[m_range];
    m_voice.setLagLimits(rate / r.highestHz * 0.25f, rate / r.lowestHz * 0.25f);
    m_voice.nominalDelay = 2.0f * rate / r.lowestHz + 10.0f;
}

void AutoTune::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    if (m_rangeChanged)
        applyRange();
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    // Checked before the loop, which overwrites the input in place.
    const bool finiteInput = EffectSamples::allFinite(buffers, 2, frames, offset);
    float s1 = m_shelf1, s2 = m_shelf2;
    for (int i = 0; i < frames; ++i) {
        m_input.push((left[i] + right[i]) * 0.5f);
        const float v = m_voice.process(m_input.fullWrite(), m_input.decimatedWrite());
        // Direct form II: w is the new state, and one pair of past states serves both the poles
        // and the zeros.
        const float w = v - m_a1 * s1 - m_a2 * s2;
        const float out = m_b0 * w + m_b1 * s1 + m_b2 * s2;
        s2 = s1;
        s1 = std::fabs(w) < kSilentState ? 0.0f : w;
        left[i] = out;
        right[i] = out;
    }
    m_shelf1 = s1;
    m_shelf2 = s2;
    // No correction shows as 0.5 and a quarter semitone up as 0.75; beyond half a semitone either
    // way the meter stays at its end.
    m_meter.store(std::clamp(m_correction.applied() + 0.5f, 0.0f, 1.0f), std::memory_order_relaxed);
    // flushOutput stands first so that it runs even when the input was already bad.
    if (!EffectSamples::flushOutput(buffers, 2, frames, offset) || !finiteInput) {
        // A bad sample would stay in the history, the grains and the shelf
        // for good. Prepare without a stream clears them and allocates
        // nothing; the tail runs on as it was.
        const int tail = counter;
        prepare(nullptr);
        counter = tail;
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
