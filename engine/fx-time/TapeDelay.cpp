/*
 * Renders a tape-style echo: the stereo input is summed to mono, saturated and recorded into a
 * circular buffer, and four heads read it back into a panned stereo output and a feedback sum that
 * is recorded again. Parameter changes only set targets and coefficients; process then glides
 * towards those targets block by block, frame by frame. Delays are distances in tape samples, not
 * times, so the varying tape speed sets both echo time and pitch. Preparing must fix the tape rate
 * and length first, because the delay and speed targets are worked out from them.
 */
#include "engine/fx-time/TapeDelay.h"

#include "engine/core/FourCC.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace Nox::T8 {

namespace {

// The tape runs at the sample rate, halved until it is no longer above this.
constexpr float kHighestTapeRate = 65000.0f;
// At 48 kHz the tape holds 192000 samples. At 96 kHz the rate is halved once, so the length stays
// the same and each output frame moves the tape by half a sample at full speed.
constexpr float kTapeSeconds = 4.0f;
// Extra samples past the end repeat the first ones, so interpolating between the last sample and
// its successor needs no wrap test.
constexpr int kTapeGuard = 2;
constexpr unsigned kTempoChanged = 0x20;
// Delays and the tape speed glide at this fraction of the other values' rate.
constexpr float kSlowGlide = 0.3f;
// Largest slope of the record stage: the loop gain of the tail estimate.
constexpr float kRecordSlope = 2.0f;

vxParameterTypeSquared timeType("%.0f", "ms", 1.0f, 4000.0f);
vxParameterTypeFloat speedType("%.1f", "ips", 0.0f, 15.0f);
vxParameterTypeExp lowCutType(nullptr, "Hz", 20.0f, 2000.0f);
vxParameterTypeExp highCutType(nullptr, "Hz", 1000.0f, 16000.0f);
vxParameterTypeExp flutterRateType(nullptr, "Hz", 10.0f, 1000.0f);
vxParameterTypeLfoRate wowRateType("%.2f", "Hz", 0.1f, 20.0f);

vxParameterTypeString& presetChoices()
{
    // A local static exists from the first call, so it is ready while kTable is being built. The
    // order of the choices must match the rows of kHeadPatterns.
    static vxParameterTypeString type("Single|Swing|Panning|Chaos|Space Echo");
    return type;
}

// The order of these five records is a contract: parameterChanged finds the head by dividing by
// kTapValues and the value by the remainder.
#define TAPE_HEAD(n, on, del, fbk)                                                                      \
    {0, "On" #n, 0, on, "Tap " #n, &vxTypes::onOff, nullptr, 0, nullptr},                                \
    {0, "Del" #n, 0, del, "Tap " #n " Delay", &vxTypes::percent, nullptr, 0, nullptr},                    \
    {0, "Mix" #n, 0, 1.0f, "Tap " #n " Mix", &vxTypes::dB0, nullptr, 0, nullptr},                          \
    {0, "Pan" #n, 0, 0.5f, "Tap " #n " Pan", &vxTypes::pan, nullptr, 0, nullptr},                          \
    {0, "Fbk" #n, 0, fbk, "Tap " #n " Feedback", &vxTypes::biPercent, nullptr, 0, nullptr}

const vxParameterInfo kTable[TapeDelay::kParameterCount] = {
    {0, "Sync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "Time", 0, 0.25f, "Delay", &timeType, nullptr, 0, nullptr},
    {2, "Speed", 0, 1.0f, "Tape Speed", &speedType, nullptr, 0, nullptr},
    {3, "Input", 0, 0.5f, "Tape Input", &vxTypes::dB12, nullptr, 0, nullptr},
    {4, "Output", 0, 0.5f, "Tape Output", &vxTypes::dB12, nullptr, 0, nullptr},
    {5, "Feedback", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {6, "Highpass", 0, 0.5f, "Low Cut", &lowCutType, nullptr, 0, nullptr},
    {7, "Lowpass", 0, 0.75f, "High Cut", &highCutType, nullptr, 0, nullptr},
    {8, "FlutRate", 0, 0.5f, "Flutter Rate", &flutterRateType, nullptr, 0, nullptr},
    {9, "Flutter", 0, 0.5f, "Flutter Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {10, "WowRate", 0, 0.5f, "Wow Rate", &wowRateType, nullptr, 0, nullptr},
    {11, "Wow", 0, 0.0f, "Wow Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {12, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    TAPE_HEAD(1, 0.0f, 0.25f, 0.5f),
    TAPE_HEAD(2, 0.0f, 0.5f, 0.5f),
    TAPE_HEAD(3, 0.0f, 0.75f, 0.5f),
    TAPE_HEAD(4, 1.0f, 1.0f, 1.0f),
    {33, "Preset", 0, 0.0f, "Preset", &presetChoices(), nullptr, 0, nullptr},
};

#undef TAPE_HEAD

// On, Delay, Mix, Pan, Feedback of heads 1 to 4, per Preset choice.
const float kHeadPatterns[TapeDelay::kPresetCount][TapeDelay::kTapValues * TapeDelay::kTaps] = {
    {0, 0.25f, 1, 0.5f, 0.5f, 0, 0.5f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {0, 0.25f, 1, 0.5f, 0.5f, 1, 0.67f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {1, 0.25f, 1, 0, 0.5f, 1, 0.5f, 1, 0.3f, 0.5f, 1, 0.75f, 1, 0.7f, 0.5f, 1, 1, 1, 1, 1},
    {1, 0.37f, 1, 0.9f, 1, 1, 0.41f, 1, 0.3f, 1, 1, 0.79f, 1, 0.7f, 1, 1, 1, 1, 0.1f, 1},
    {1, 0.362f, 1, 0.5f, 0.6f, 1, 0.69f, 1, 0.5f, 0.6f, 1, 1, 1, 0.5f, 1, 0, 1, 1, 0.1f, 0.5f},
};

} // namespace

TapeDelay::TapeDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{kSync, kTime, &delayNoteChoices(), &timeType})
{
    // The Preset choice is stored but is no host parameter.
    setParameterTable(getParameterTable(), kPublicCount, kParameterCount);
}

TapeDelay::~TapeDelay() = default;

const float* TapeDelay::headPattern(int preset)
{
    // A preset outside the range takes the nearest row, so the returned pointer lies within the
    // table.
    return kHeadPatterns[std::clamp(preset, 0, kPresetCount - 1)];
}

float TapeDelay::recordCurve(float x)
{
    // 2x - 0.6 limited to -2..2, then the polynomial. Limited first, so
    // an infinite input meets no infinite difference.
    const float limited = std::clamp(x, -0.7f, 1.3f);
    const float y = std::fabs(limited + 0.7f) - std::fabs(limited - 1.3f);
    // The constant cancels the curve's offset at rest: x = 0 gives y = -0.6, the cubic and
    // fifth-order terms add about 0.0219, and -0.6 + 0.0219 + 0.57809 is almost 0. The limits are
    // uneven, about 1.85 above and -0.70 below.
    return y * y * y * (y * y * 0.002914f - 0.1025f) + 0.57809f + y;
}

bool TapeDelay::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_tapeRate = rate;
    while (m_tapeRate > kHighestTapeRate)
        m_tapeRate *= 0.5f;
    // With stream info the tape is allocated anew; without it the existing tape is only cleared
    // and keeps its length. A failed allocation leaves length 0, which process tests before
    // touching the tape.
    if (info) {
        m_tapeLength = int(kTapeSeconds * m_tapeRate);
        m_tape.allocate(m_tapeLength, kTapeGuard);
        if (!m_tape.data)
            m_tapeLength = 0;
    } else if (m_tape.data) {
        std::fill(m_tape.data.get(), m_tape.data.get() + m_tape.size(), 0.0f);
    }
    // Counted in output frames: the tape's four seconds at any rate.
    m_tail = int(kTapeSeconds * rate);
    fifthOfSecond = m_tail;
    m_writeIndex = 0;
    m_headFraction = 0.0f;
    m_wowPhase = 0.0f;
    m_outputLowCut[0] = m_outputLowCut[1] = 0.0f;
    m_recordLowCut = 0.0f;
    std::fill(std::begin(m_history), std::end(m_history), 0.0f);
    // The cutoff computed in process is not negative, so -1 differs from it and makes the first
    // block set all the crossovers.
    m_crossoverFrequency = -1.0f;
    // The flutter value multiplies the tape speed, so it starts at 1, the nominal speed, rather
    // than at 0.
    m_flutterState = 1.0f;
    for (AllpassCrossover& crossover : m_crossovers)
        crossover.reset();
    m_limitRequest.store(false, std::memory_order_relaxed);
    deriveAll();
    // Snapping comes after the targets are set, so the first block starts on them instead of
    // gliding from values left by an earlier run.
    snapAll();
    return true;
}

void TapeDelay::snapAll()
{
    m_speed.snap();
    m_input.snap();
    m_dry.snap();
    for (Tap& tap : m_taps) {
        tap.delay.snap();
        tap.gain.snap();
        tap.pan.snap();
        tap.feedback.snap();
    }
}

void TapeDelay::transportChanged(int kind, float)
{
    if (unsigned(kind) & kTempoChanged)
        applyTime();
}

bool TapeDelay::setData(int id, const void* data, int length)
{
    if (id != nox::fourcc("T8zz"))
        return TimeEffect::setData(id, data, length);
    // Only a flag is raised here; process does the limiting, so the glides are not changed from
    // the calling thread. The data and length are not looked at.
    m_limitRequest.store(true, std::memory_order_release);
    return true;
}

const void* TapeDelay::getData(int id, int* length)
{
    if (id != kHeadPatternId)
        return TimeEffect::getData(id, length);
    if (length)
        *length = kHeadPatternBytes;
    return headPattern(choiceIndex(loadValue(kPreset), kPresetCount));
}

int TapeDelay::tailFrames() const
{
    float loopGain = 0.0f;
    float longest = 0.0f;
    for (const Tap& tap : m_taps) {
        // A head counts until both its target and its current gain are zero, so one that is still
        // fading out keeps its place in the estimate.
        if (tap.gain.target <= 0.0f && tap.gain.current <= 0.0f)
            continue;
        loopGain += std::fabs(tap.feedback.target);
        longest = std::max({longest, tap.delay.target, tap.delay.current});
    }
    if (longest <= 0.0f)
        return m_tail;
    // Tape samples to output frames at the set speed; a crawling tape is
    // held to a minute per echo.
    const float speed = std::max(m_speed.target, 1e-6f);
    const double echo = std::min(double(longest) / double(speed), 60.0 * double(rate));
    // Asking with an echo length of 1 gives the decay as a number of repeats, which is then
    // multiplied by the real echo length in double. The cap keeps the conversion to int in range.
    const double repeatFrames = double(echoTailFrames(0, kRecordSlope * loopGain, 1));
    return int(std::min(double(m_tail) + repeatFrames * echo, double(INT_MAX / 2)));
}

void TapeDelay::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kTime:
        applyTime();
        return;
    case kSpeed:
        // Tape samples per output frame: at 96 kHz with a 48 kHz tape, full speed is 0.5.
        m_speed.target = v * m_tapeRate * inverseRate;
        return;
    case kInput:
        // The square law puts unity at the middle (4 * 0.25 = 1) and a gain of 4, about 12 dB, at
        // the top.
        m_input.target = 4.0f * v * v;
        return;
    case kOutput:
    case kMix: {
        const float mix = loadValue(kMix);
        const float output = loadValue(kOutput);
        // Dry stays at full level up to the middle of Mix, then falls in a straight line to 0.
        // Output scales the wet part alone.
        m_dry.target = mix >= 0.5f ? 2.0f * (1.0f - mix) : 1.0f;
        m_wet = 4.0f * output * output * (mix >= 0.5f ? 0.5f : mix * mix);
        // m_wet reaches the sound only through the heads' gain targets, so each has to be
        // recomputed after it changes.
        for (int tap = 0; tap < kTaps; ++tap)
            applyTapGain(tap);
        return;
    }
    case kFeedback:
        applyFeedback();
        return;
    case kLowCut:
        m_lowCutCoefficient = onePoleCoefficient(20.0f * std::pow(100.0f, v) * inverseRate);
        return;
    case kHighCut:
        // The exponent spans a ratio of about 16, from 0.044 to 0.7, the same as the 1000 to 16000
        // Hz shown. It is relative to tape speed: process multiplies it by the current speed.
        m_highCut = 0.7f * std::exp((v - 1.0f) * 2.77f);
        return;
    case kFlutterRate:
        m_flutterCoefficient = 2.0f * (10.0f * std::pow(100.0f, v)) * inverseRate;
        // The depth depends on the rate too: slow flutter swings further, with a factor of 0.5 at
        // the lowest rate and 0.15 at the highest.
        [[fallthrough]];
    case kFlutter: {
        const float r = 1.0f - loadValue(kFlutterRate);
        m_flutterDepth = (r * r * 0.35f + 0.15f) * loadValue(kFlutter);
        return;
    }
    case kWowRate:
        m_wowIncrement = wowRateType.toPlain(v) * inverseRate;
        return;
    case kWow:
        m_wowDepth = 0.15f * v * v;
        return;
    case kPreset:
        // Whoever reads the head pattern applies it.
        return;
    default:
        break;
    }
    if (index < kFirstTap || index >= kPreset)
        return;
    // Record 21 of the table, for example, is 8 past the first head record at 13: 8 / 5 = 1 and 8
    // % 5 = 3, the Pan of the second head.
    const int tap = (index - kFirstTap) / kTapValues;
    switch ((index - kFirstTap) % kTapValues) {
    case kTapDelay:
        m_taps[tap].delay.target = v * m_mainDelay + 1.0f;
        break;
    case kTapFeedback:
        applyFeedback();
        break;
    default:
        applyTapGain(tap);
        break;
    }
}

void TapeDelay::applyTime()
{
    float b = 0.0f;
    if (synced()) {
        const float beats = DelayNoteBeats[choiceIndex(loadValue(kTime), kDelayNoteCount)];
        const double spb = samplesPerBeatOf(m_streamInfo, rate);
        b = beats * m_tapeRate * float(spb * double(inverseRate));
        // Written as a negation so that NaN is caught as well as infinity. An infinite length
        // would stay infinite under halving and the loop below would not end.
        if (!(b < FLT_MAX))
            b = FLT_MAX;
        // A note too long for the tape is halved until it fits, which keeps it in time with the
        // beat: 384000 samples on a 192000-sample tape become 96000. The test for length 0
        // matters, since halving would never get below it.
        while (m_tapeLength != 0 && float(m_tapeLength) <= b)
            b *= 0.5f;
    } else {
        const float v = loadValue(kTime);
        // Time 0 gives 1 ms and 1 gives 4 s. The default 0.25 gives 0.2509 s, or 12045 tape
        // samples at 48 kHz.
        b = (3.999f * v * v + 0.001f) * m_tapeRate;
    }
    // Kept inside the tape, so every head reads memory that exists.
    m_mainDelay = std::clamp(b - 3.0f, 0.0f, std::max(0.0f, float(m_tapeLength) - 4.0f));
    for (int tap = 0; tap < kTaps; ++tap)
        m_taps[tap].delay.target = loadValue(tapIndex(tap, kTapDelay)) * m_mainDelay + 1.0f;
}

void TapeDelay::applyTapGain(int tap)
{
    const float level = vxTypes::onOff.isOn(loadValue(tapIndex(tap, kTapOn))) ? loadValue(tapIndex(tap, kTapMix)) : 0.0f;
    const float p = loadValue(tapIndex(tap, kTapPan));
    // The pan law is 1 in the centre and 0.7071 at the edges. After the split in process, the
    // centre gives 0.5 per side and a hard pan 0.7071 on one side, so the summed power is 0.5 in
    // both cases.
    m_taps[tap].gain.target = ((p - p * p) * 1.1716f + 0.7071f) * level * level * m_wet;
    m_taps[tap].pan.target = p;
}

void TapeDelay::applyFeedback()
{
    float b[kTaps];
    float sum = 0.0f;
    for (int tap = 0; tap < kTaps; ++tap) {
        // Maps 0..1 to -1..1, so the middle means no feedback and lower values feed back inverted.
        b[tap] = 2.0f * loadValue(tapIndex(tap, kTapFeedback)) - 1.0f;
        sum += std::fabs(b[tap]);
    }
    // The heads together never loop above 0.7 times Feedback.
    const float f = loadValue(kFeedback) * (sum > 1.0f ? 0.7f / sum : 0.7f);
    for (int tap = 0; tap < kTaps; ++tap)
        m_taps[tap].feedback.target = f * b[tap];
}

void TapeDelay::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_tapeLength > 0))
        return;
    // Only the targets are limited, so the feedback glides down. The limit holds until
    // applyFeedback next computes new targets.
    if (m_limitRequest.exchange(false, std::memory_order_acquire)) {
        // Negative feedback regenerates as well: both signs are limited.
        for (Tap& tap : m_taps)
            tap.feedback.target = std::clamp(tap.feedback.target, -kLimitedFeedback, kLimitedFeedback);
    }
    // The flags on entry are kept because later calls may rewrite them, and the silence check at
    // the end needs to know whether this block had input.
    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(*flags, frames, counter, m_tail)) {
        // Once the tail has run out nothing is heard, so the glides jump to their targets and the
        // next sound does not start with a stale ramp.
        snapAll();
        EffectSilence::goneSilent(flags);
        return;
    }
    dropNonFiniteInput(buffers, 2, frames, offset, *flags);
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    m_speed.beginBlock(controlStep);
    m_input.beginBlock(controlStep);
    m_dry.beginBlock(controlStep);
    for (Tap& tap : m_taps) {
        tap.delay.beginBlock(controlStep);
        tap.gain.beginBlock(controlStep);
        tap.pan.beginBlock(controlStep);
        tap.feedback.beginBlock(controlStep);
    }
    // The cutoff follows the tape speed, so a slower tape also sounds duller. The coefficients are
    // recomputed only when the product has changed.
    const float frequency = m_highCut * m_speed.current;
    if (frequency != m_crossoverFrequency) {
        m_crossoverFrequency = frequency;
        for (AllpassCrossover& crossover : m_crossovers)
            crossover.setFrequency(frequency);
    }

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float* tape = m_tape.data.get();
    const int length = m_tapeLength;
    const float lowCut = m_lowCutCoefficient;
    const float flutterDepth = m_flutterDepth, flutterCoefficient = m_flutterCoefficient;
    const float wowDepth = m_wowDepth, wowIncrement = m_wowIncrement;

    for (int i = 0; i < frames; ++i) {
        // Input and output share these buffers, so both inputs are read before the outputs
        // overwrite them; the record stage further down still needs them.
        const float inL = left[i];
        const float inR = right[i];
        float sumL = 0.0f, sumR = 0.0f, sumFeedback = 0.0f;
        for (Tap& tap : m_taps) {
            const float gain = tap.gain.next();
            // A silent head is skipped altogether: it adds nothing to the feedback either, and its
            // delay, pan and feedback hold their current values.
            if (!(gain > 0.0f))
                continue;
            // The tape is written downwards, so adding to the write index goes back in time. The
            // position stays below the tape length, which is why one subtraction is enough to
            // wrap.
            const float position = m_headFraction + tap.delay.current;
            const int whole = int(position);
            int at = m_writeIndex + whole;
            if (at >= length)
                at -= length;
            const float value = tape[at] + (position - float(whole)) * (tape[at + 1] - tape[at]);
            const float pan = tap.pan.current;
            sumR += gain * pan * value;
            sumL += gain * (1.0f - pan) * value;
            // Feedback takes the raw tape value, not the gained one, so a head's Mix and Pan do
            // not change how strongly it regenerates.
            sumFeedback += tap.feedback.current * value;
            tap.delay.current += kSlowGlide * tap.delay.step;
            tap.pan.next();
            tap.feedback.next();
        }

        const float wetL = m_crossovers[kLeftCrossover].lowPass(sumL);
        // Subtracting a running low-pass leaves the highs: m_outputLowCut holds the low part that
        // is being removed.
        const float yL = wetL - m_outputLowCut[0];
        m_outputLowCut[0] += yL * lowCut;
        const float wetR = m_crossovers[kRightCrossover].lowPass(sumR);
        const float yR = wetR - m_outputLowCut[1];
        m_outputLowCut[1] += yR * lowCut;
        const float feedback = m_crossovers[kFeedbackCrossover].lowPass(sumFeedback);
        left[i] = inL * m_dry.current + yL;
        right[i] = inR * m_dry.current + yR;

        const float recorded = recordCurve((inL + inR) * m_input.current + feedback);
        // The same low cut in the record path also removes the constant offset the uneven record
        // curve produces, which would otherwise go round the feedback loop.
        const float z = m_crossovers[kRecordCrossover].lowPass(recorded) - m_recordLowCut;
        m_recordLowCut += z * lowCut;
        m_history[2] = m_history[1];
        m_history[1] = m_history[0];
        m_history[0] = z;

        m_wowPhase += wowIncrement;
        // The phase runs from -1 to 1. The cubic below is zero at both ends, so the wrap makes no
        // jump in speed.
        if (m_wowPhase > 1.0f)
            m_wowPhase -= 2.0f;
        // The factor takes 32767 to 2, so after subtracting 1 the noise lies in -1..1 and the
        // flutter wanders around 1.
        const float noise = float(platform::random15()) * 6.1037e-05f;
        m_flutterState += ((noise - 1.0f) * flutterDepth + 1.0f - m_flutterState) * flutterCoefficient;
        const float advance =
            ((m_wowPhase - m_wowPhase * m_wowPhase * m_wowPhase) * wowDepth + m_flutterState) * m_speed.current;

        m_headFraction -= advance;
        // Each pass writes one tape slot, so a slow tape writes none in some frames and a fast one
        // may write two. With a fraction of 0.1 and an advance of 1.25, the slots fall at t = 0.92
        // and then 0.12, older first. A stopped tape has advance 0 and never gets here, so the
        // division below does not meet zero.
        while (m_headFraction < 0.0f) {
            // How far back in this sample's history the head passed the
            // tape position: at most the oldest pair of samples.
            const float t = std::min(m_headFraction * (-1.0f / advance), 1.999f);
            const int w = int(t);
            const float sample = m_history[w] + (t - float(w)) * (m_history[w + 1] - m_history[w]);
            tape[m_writeIndex] = sample;
            // The fraction goes up by one as the write index goes down by one, so the heads'
            // places on the tape do not jump when a slot is written.
            m_headFraction += 1.0f;
            if (m_writeIndex < kTapeGuard)
                tape[m_writeIndex + length] = sample;
            m_writeIndex = m_writeIndex == 0 ? length - 1 : m_writeIndex - 1;
        }

        m_speed.current += kSlowGlide * m_speed.step;
        m_input.next();
        m_dry.next();
    }

    EffectSilence::rendered(flags);
    // The countdown is updated only in blocks without input. Holding it at m_tail keeps a stopped
    // tape running, so its sound is still there when the speed comes back up.
    if (atStart & kProcessNoInput) {
        // A stopped tape never falls silent.
        if (m_speed.target == 0.0f)
            counter = m_tail;
        else
            EffectSilence::rescanTail(buffers, 2, frames, offset, atStart, counter, m_tail);
    }
}

} // namespace Nox::T8
