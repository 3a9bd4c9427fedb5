/*
 * Filters a stereo signal through two lattice filters whose shared coefficients wander over a
 * circular table of vowel frames. Every control period, about 0.73 ms, the knob, an LFO and an
 * input follower are summed into a position from 0 to 1, a frame is picked there, and gain and
 * coefficients move a small way towards it. Setters only store a value and set a bit; process()
 * and prepare() turn those bits into working values through adoptChanges(). Prepare must follow a
 * change of sample rate, since period, smoothing and LFO increment depend on it.
 */
#include "engine/instruments/TalkBox.h"

#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

namespace {

// The first and last names are equal because the position wraps: both ends of the knob meet at the
// same vowel.
const char* const kVowelNames[vxParameterTypeVowel::kNameCount] = {"OO", "OU", "AU", "AH", "AA", "AE", "EA",
                                                                   "EE", "EH", "ER", "UH", "OH", "OO"};
// Just under 13, so a position of 1.0 gives 12.9 and still falls on the last name.
constexpr float kNameSpan = 12.9f;

vxParameterTypeVowel vowelType;
vxParameterTypeFloat formantType("%.2f", nullptr, -12.0f, 12.0f);
// The order of the names is the wave number that derive() stores in m_wave.
vxParameterTypeString& waveType()
{
    static vxParameterTypeString type("Sine|Tri|Saw|Square|S&H|Random");
    return type;
}
vxParameterTypeFloat thresholdType("%.1f", "dB", -60.0f, 0.0f);
vxParameterTypeExp envelopeTimeType("%.1f", "s", 0.1f, 10.0f);
vxParameterTypePercent mixType("%.0f");

const vxParameterInfo* table()
{
    // Records are looked up by array position, so each must stand at the place its index field
    // gives.
    static const vxParameterInfo records[TalkBox::kParameterCount] = {
        {TalkBox::kVowel, "Vowel", 0, 0.3f, "Vowel", &vowelType, nullptr, 0, nullptr},
        {TalkBox::kFormant, "Formant", 0, 0.5f, "Formant Shift", &formantType, nullptr, 0, nullptr},
        {TalkBox::kLfoSync, "LfoSync", 0, 0.0f, "LFO Sync", &vxTypes::onOff, nullptr, 0, nullptr},
        {TalkBox::kLfoRate, "LfoRate", 0, 0.5f, "LFO Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
        {TalkBox::kLfoWave, "LfoWave", 0, 0.0f, "LFO Wave", &waveType(), nullptr, 0, nullptr},
        {TalkBox::kLfoDepth, "LfoDepth", 0, 0.5f, "LFO Depth", &vxTypes::biPercent, nullptr, 0, nullptr},
        {TalkBox::kEnvThresh, "EnvThresh", 0, 0.5f, "Env Thresh", &thresholdType, nullptr, 0, nullptr},
        {TalkBox::kEnvAttack, "EnvAttack", 0, 0.33f, "Env Attack", &envelopeTimeType, nullptr, 0, nullptr},
        {TalkBox::kEnvRelease, "EnvRelease", 0, 0.33f, "Env Release", &envelopeTimeType, nullptr, 0, nullptr},
        {TalkBox::kEnvDepth, "EnvDepth", 0, 0.5f, "Env Depth", &vxTypes::biPercent, nullptr, 0, nullptr},
        {TalkBox::kMix, "Mix", 0, 1.0f, "Mix", &mixType, nullptr, 0, nullptr},
    };
    return records;
}

// At 44100 Hz this gives 32 samples per control step, at 48000 Hz 35.
constexpr float kControlSeconds = 0.00073f;
constexpr float kInputOffset = 1e-8f;
constexpr float kSilentDepth = 1e-8f;
// Applied once per control step, so a peak drops to about a tenth after 22 steps, roughly 16 ms.
constexpr float kPeakFall = 0.9f;
// Frame-choice generator (16 bits).
constexpr std::uint32_t kChoiceMultiplier = 13709;
// An odd increment and a multiplier one above a multiple of 4 let the generator visit all 65536
// states before it repeats.
constexpr std::uint32_t kChoiceIncrement = 13849;
constexpr std::uint32_t kChoiceSeedBuilt = 1234;
constexpr std::uint32_t kChoiceSeedPrepared = 9999;

inline float fraction(float x) { return x - std::floor(x); }

} // namespace

// ---------------------------------------------------------------------------

int vxParameterTypeVowel::nameIndex(float x)
{
    // The default of 0.3 gives 3.87, so index 3, "AH".
    const int i = int(std::clamp(x, 0.0f, 1.0f) * kNameSpan);
    return std::min(i, kNameCount - 1);
}

const char* vxParameterTypeVowel::name(int index)
{
    return kVowelNames[std::clamp(index, 0, kNameCount - 1)];
}

void vxParameterTypeVowel::getValueText(char* out, float x) const
{
    std::snprintf(out, 16, "%s", name(nameIndex(x)));
}

float vxParameterTypeVowel::parseText(const char* text, float x) const
{
    // A name stands for the middle of its range; the last "OO" for the top.
    if (!text)
        return x;
    while (*text == ' ')
        ++text;
    size_t length = 0;
    while (text[length] && text[length] != ' ')
        ++length;
    // The length is compared first, so a lone "O" does not match "OO"; case matters. "AH" returns
    // 3.5 / 12.9 = 0.271, which nameIndex() maps back to 3. Other text goes to the numeric parser.
    for (int i = 0; i < kNameCount; ++i)
        if (length == std::strlen(kVowelNames[i]) && std::strncmp(text, kVowelNames[i], length) == 0)
            return i == 0 ? 0.0f : std::min(1.0f, (float(i) + 0.5f) / kNameSpan);
    return vxParameterTypeFloat::parseText(text, x);
}

// ---------------------------------------------------------------------------

TalkBox::TalkBox(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8Effect(parent, streamInfo), m_records(table(), kParameterCount)
{
    talkBoxVowelFrames(); // built here, never on the audio thread
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    m_knob = table()[kVowel].defaultValue;
    m_position.store(m_knob, std::memory_order_relaxed);
    // Both channels get the same coefficients and gain, so one control step serves left and right.
    m_left.configure(m_coefficients, 0, &m_gain, 1);
    m_right.configure(m_coefficients, 0, &m_gain, 1);
    TalkBox::prepare(streamInfo);
}

bool TalkBox::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // Also sets m_highRate, which the formant factor reads, so it has to run before adoptChanges()
    // below.
    m_ringLength = tractRows(rate, &m_highRate);
    m_frameChoice = kChoiceSeedPrepared;
    // One, so that the first sample rendered runs a control step.
    m_countdown = 1;
    m_period = std::max(1, int(rate * kControlSeconds));
    // Share of the remaining distance covered per control step: about 0.023 at 44100 Hz, a time
    // constant near 32 ms.
    m_smoothing = 1000.0f * inverseRate;
    m_peak = m_envelope = 0.0f;
    // Marks every parameter as changed, since derived values depend on the rate; adoptChanges()
    // then works them out before the lines below read m_knob.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    adoptChanges();
    // Starts on the knob's own frame without smoothing, so the filter does not have to fade in
    // from stale coefficients. A knob at 1.0 would index one past the end and wraps to frame 0.
    int frame = int(m_knob * float(kVowelFrameCount));
    if (frame >= kVowelFrameCount)
        frame = 0;
    const float* chosen = talkBoxVowelFrames()[frame];
    m_gain = chosen[0];
    std::copy(chosen + 1, chosen + kVowelFrameWidth, m_coefficients);
    m_left.configure(m_coefficients, kTractOrder, &m_gain, m_ringLength);
    m_right.configure(m_coefficients, kTractOrder, &m_gain, m_ringLength);
    m_left.clearState();
    m_right.clearState();
    // Comes after adoptChanges(), which has set the mix target.
    m_mix.snap();
    m_silenceCountdown = fifthOfSecond;
    return true;
}

double TalkBox::barPosition() const
{
    return m_streamInfo ? m_streamInfo->getPosition() - m_streamInfo->getBarOffset() : 0.0;
}

// Sets the phase advance per control step, not per sample. It reads m_sync, m_wave and m_period,
// so a change to any of them needs another call. Without stream info, sync falls back to two
// position units per second.
void TalkBox::applyRate()
{
    const float v = loadValue(kLfoRate);
    if (m_sync) {
        m_syncFactor = RateNoteCycles[rateNoteChoices().toIndex(v)];
        const double step = m_streamInfo ? m_streamInfo->getPositionStep() : 2.0 * inverseRate;
        m_increment = float(double(m_syncFactor) * step * double(m_period));
    } else {
        m_increment = lfoRateCurve(v - 0.5f, 1.98f, 64.08f) * inverseRate * float(m_period);
    }
    // These waves draw a new value at each phase wrap; doubling the speed gives two values per
    // cycle.
    if (m_wave == kSampleHold || m_wave == kRandom)
        m_increment *= 2.0f;
}

void TalkBox::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    const vxParameterInfo* record = &m_records.table()[index];
    value = saneNormalised(value, record);
    storeValue(index, value);
    notifyParameterChanged(index, value);
    // Set after the value is stored, with release order, so that whoever takes the bit with
    // acquire order also sees the value.
    m_changed.fetch_or(1u << index, std::memory_order_release);
}

void TalkBox::adoptChanges()
{
    // A cheap test that spares most blocks the atomic exchange; a change missed here is picked up
    // on the next call.
    if (m_changed.load(std::memory_order_relaxed) == 0)
        return;
    const std::uint32_t changed = m_changed.exchange(0, std::memory_order_acquire);
    // In index order: the wave's rate follows the switch before it.
    for (int i = 0; i < kParameterCount; ++i)
        if (changed & (1u << i))
            derive(i);
}

void TalkBox::derive(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kVowel:
        m_knob = v;
        break;
    case kFormant:
        // At the centre this gives 1.0, or 0.91875 with m_highRate set.
        m_formantFactor = m_highRate ? 0.60637504f * v + 0.6155625f : 0.66f * v + 0.67f;
        break;
    case kLfoSync:
        m_sync = vxTypes::onOff.isOn(v);
        applyRate();
        break;
    case kLfoRate:
        applyRate();
        break;
    case kLfoWave:
        m_wave = std::clamp(waveType().toIndex(v), 0, kWaveCount - 1);
        applyRate();
        break;
    case kLfoDepth:
        // A signed square: 0.75 gives 0.25, 1.0 gives 1 and 0.0 gives -1, so small depths are
        // easier to set.
        m_lfoDepth = 4.0f * (v - 0.5f) * std::fabs(v - 0.5f);
        break;
    case kEnvThresh:
        // Runs from about 0.001 (-60 dB) at 0 to 1.0 (0 dB) at 1, in line with the displayed
        // range.
        m_threshold = std::exp(6.9f * (v - 1.0f));
        break;
    case kEnvAttack:
    case kEnvRelease: {
        // A larger v gives a smaller coefficient and so a slower follower: at 44100 Hz, 0.39 at v
        // = 0 and 0.00006 at v = 1.
        const float c = 1.0f - std::exp(-std::exp(10.0f - 9.0f * v) * inverseRate);
        (index == kEnvAttack ? m_attack : m_release) = c;
        break;
    }
    case kEnvDepth:
        m_envDepth = std::fabs(v - 0.5f) < kSilentDepth ? kSilentDepth : v - 0.5f;
        break;
    case kMix:
        // Rises quickly at first: half way on the knob is already 0.75 wet.
        m_mix.target = 2.0f * v - v * v;
        break;
    default:
        break;
    }
}

void TalkBox::transportChanged(int kind, float value)
{
    T8Effect::transportChanged(kind, value);
    if (!m_sync)
        return;
    // The value is the same; only what it stands for has changed with the transport.
    notifyParameterChanged(kLfoRate, loadValue(kLfoRate));
    applyRate();
}

const vxParameterInfo* TalkBox::getParameterInfo(int index)
{
    // Asks the stored switch rather than m_sync, which lags until the next adoptChanges().
    if (index == kLfoRate)
        return m_records.withType(kLfoRate, vxTypes::onOff.isOn(loadValue(kLfoSync))
                                                ? static_cast<vxParameterType*>(&rateNoteChoices())
                                                : static_cast<vxParameterType*>(&vxTypes::lfoRate));
    return T8Effect::getParameterInfo(index);
}

const void* TalkBox::getData(int id, int* length)
{
    if (id != kDataVowelPosition) {
        if (length)
            *length = 0;
        return nullptr;
    }
    // The answer lives in a member so the pointer stays valid after the return; the next call
    // overwrites it.
    m_positionAnswer = m_position.load(std::memory_order_relaxed);
    if (length)
        *length = int(sizeof(float));
    return &m_positionAnswer;
}

float TalkBox::lfoValue() const
{
    const float p = m_phase;
    switch (m_wave) {
    case kSine:
        // Two parabolas in place of a sine, from 0 to 1: 0.5 at p = 0, 1 at 0.25 and 0 at 0.75.
        return p < 0.5f ? 1.0f - 8.0f * (p - 0.25f) * (p - 0.25f) : 8.0f * (p - 0.75f) * (p - 0.75f);
    case kTri:
        return p < 0.5f ? 2.0f * p : 2.0f - 2.0f * p;
    case kSaw:
        return p;
    case kSquare:
        return p < 0.5f ? 1.0f : 0.0f;
    case kSampleHold:
        return m_held;
    default:
        // Glides in a straight line from the previous random value at p = 0 to the new one at p =
        // 1.
        return (1.0f - p) * m_difference + m_held;
    }
}

void TalkBox::runControlStep()
{
    // Above the threshold the envelope falls towards zero, below it the envelope returns to the
    // set depth, so the offset is strongest in quiet passages. Attack reaches full speed from a
    // peak of 0.25; at 0.1 it runs at 0.4 of that.
    if (m_peak > m_threshold)
        m_envelope += std::min(4.0f * m_peak * m_attack, m_attack) * (kSilentDepth - m_envelope);
    else
        m_envelope += (m_envDepth - m_envelope) * m_release;
    m_peak *= kPeakFall;

    m_phase += m_increment;
    if (m_phase > 1.0f) {
        const float previous = m_held;
        m_phase -= 1.0f;
        m_held = float(platform::random15()) * (1.0f / float(platform::kRandomMax));
        m_difference = previous - m_held;
    }

    // Wraps around the vowel circle: a knob at 0.9 with an offset of 0.3 lands on 0.2.
    const float p = fraction(lfoValue() * m_lfoDepth + m_knob + m_envelope + 8.0f);
    m_position.store(p, std::memory_order_relaxed);

    const float scaled = p * float(kVowelFrameCount);
    int j = int(scaled);
    m_frameChoice = (m_frameChoice * kChoiceMultiplier + kChoiceIncrement) & 0xFFFFu;
    // Picks the next frame with a probability equal to the fraction: at 5.25, frame 6 is chosen in
    // about a quarter of the steps. The smoothing below averages the choices, which works like
    // interpolation.
    if (scaled - float(j) > float(m_frameChoice) / 65535.0f)
        ++j;
    if (j >= kVowelFrameCount)
        j = 0;
    const float* frame = talkBoxVowelFrames()[j];
    m_gain += (frame[0] - m_gain) * m_smoothing;
    for (int s = 0; s < kTractOrder; ++s)
        m_coefficients[s] += (stretchedCoefficient(frame + 1, m_formantFactor, s) - m_coefficients[s]) * m_smoothing;
}

void TalkBox::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || !buffers || !buffers[0] || !buffers[1] || frames <= 0)
        return;
    adoptChanges();
    if (!EffectSilence::tailRunning(*flags, frames, m_silenceCountdown, tailFrames())) {
        EffectSilence::goneSilent(flags);
        // Keeps a free-running LFO moving through silence, by whole control steps: 512 frames with
        // a period of 32 advance it by 16.
        if (!m_sync)
            m_phase = fraction(float(frames / m_period) * m_increment + m_phase);
        m_peak = m_envelope = 0.0f;
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    if (m_sync && m_wave != kRandom) {
        float a = fraction(float(barPosition()) * m_syncFactor + 1.0f);
        // When the bar-derived phase has just wrapped, it is lifted above 1 so that the next
        // control step sees the wrap and draws a new held value: from 0.98, a new 0.02 becomes
        // 1.02.
        if (a < m_phase - 0.9f)
            a += 1.0f;
        m_phase = a;
    }
    m_mix.beginBlock(controlStep);
    // Checked before the loop, which overwrites the input in place.
    bool finite = EffectSamples::allFinite(buffers, 2, frames, offset);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    for (int n = 0; n < frames; ++n) {
        const float l = left[n] + kInputOffset;
        const float r = right[n] + kInputOffset;
        m_peak = std::max(m_peak, std::fabs(l + r));
        // The countdown carries over between calls, so control steps keep their spacing whatever
        // the block size.
        if (--m_countdown <= 0) {
            m_countdown = m_period;
            runControlStep();
        }
        const float yl = m_left.tick(l);
        const float yr = m_right.tick(r);
        const float mix = m_mix.next();
        left[n] = (yl - l) * mix + l;
        right[n] = (yr - r) * mix + r;
    }
    // With &= the flush runs even when the input was already bad; && would skip it.
    finite &= EffectSamples::flushOutput(buffers, 2, frames, offset);
    if (!finite) {
        // A bad sample would ring in the lattices and hold the follower
        // open for good; the vowel path and the LFO go on as they were.
        m_left.clearState();
        m_right.clearState();
        m_peak = m_envelope = 0.0f;
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
