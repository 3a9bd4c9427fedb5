/*
 * Sweeps a chain of all-pass stages with an LFO and mixes the result with the input, which
 * produces moving notches. Parameter changes are turned into ready terms and gain targets; every
 * m_block frames controlTick uses those terms to find a new all-pass coefficient per channel, and
 * process glides towards it frame by frame. The phase has period 2 and is shared by both channels,
 * the right one reading it at an offset. Feedback returns from the end of the chain through a low
 * cut. prepare must come first, as it sets the control block length and its inverse.
 */
#include "engine/fx-time/Phaser.h"

#include "engine/fx-time/kernels/FilterStages.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

// The control block is this many seconds, the product taken in single
// precision: 16 frames at 44.1 kHz, 17 at 48 kHz.
constexpr float kControlSeconds = 0.00036281178f;
// Full Feedback stays below 1, so the loop dies away.
constexpr float kMaxFeedback = 0.92f;
// The low cut in the loop lifts the top end by up to 1 / (1 - c / 2) for a
// coefficient c; the feedback stays below this loop gain. It only holds
// the feedback back below 44.1 kHz, where a high Low Cut would have made
// the loop grow.
constexpr float kLargestLoopGain = 0.99f;
// ln(100): the corner spans two decades from 100 Hz.
constexpr float kDecades = 4.605f;
constexpr float kLowestCorner = 100.0f;
// In silence the first stages settle near this value instead of decaying into denormal numbers,
// which are slow on many processors.
constexpr float kInputBias = 1e-8f;
// The offset and the synced phase correction move this many times faster
// than the LFO.
constexpr float kFollow = 4.0f;

vxParameterTypeExp& centreType()
{
    static vxParameterTypeExp type(nullptr, "Hz", 100.0f, 10000.0f);
    return type;
}

vxParameterTypeString& polesType()
{
    static vxParameterTypeString type("2|4|6|8");
    return type;
}

const vxParameterInfo kTable[Phaser::kParameterCount] = {
    {0, "Sync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "Rate", 0, 0.5f, "Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
    {2, "Depth", 0, 0.5f, "Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {3, "Feedback", 0, 0.5f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, "Reduce bass boost caused by feedback", 0, nullptr},
    {5, "Centre", 0, 0.5f, "Center", &centreType(), "Centre frequency for Depth control", 0, nullptr},
    {6, "Poles", 0, 0.666667f, "Poles", &polesType(), "Each pair of poles produces one notch",
     vxParameterInfo::kStepped, nullptr},
    {7, "LfoWave", 0, 0.0f, "LFO Wave", &vxTypes::percent, "Adjust from Triangle to Sine wave modulation", 0,
     nullptr},
    {8, "Offset", 0, 0.5f, "Offset", &vxTypes::degrees, "LFO phase offset between left/right channels", 0, nullptr},
    {9, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// Stages before and after the mix point (2 and 4 poles), or in one chain
// after it (6 and 8 poles).
inline int stagesOf(int polesIndex)
{
    // Indices 0 to 3 give 4, 8, 6 and 8 stages. The first two settings run two groups of 2 or 4,
    // one on each side of the mix point, and so need twice their pole count.
    return polesIndex <= 1 ? 4 * (polesIndex + 1) : 2 * (polesIndex + 1);
}

// The range from, count selects which stage memories are used, so the two groups can share a
// channel's arrays without touching each other's state.
inline float stages(float x, float* in, float* out, int from, int count, float a)
{
    for (int s = from; s < from + count; ++s)
        x = allPassStage(x, in[s], out[s], a);
    return x;
}

inline float wrapAboveOne(float p)
{
    // A loop, since the jump over a skipped block may span several periods.
    while (p > 1.0f)
        p -= 2.0f;
    return p;
}

} // namespace

Phaser::Phaser(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount,
                 SyncSwitch{kSync, kRate, &rateNoteChoices(), &vxTypes::lfoRate})
{
}

Phaser::~Phaser() = default;

bool Phaser::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // At least 1, because very low rates would give 0 and the next line divides by it.
    m_block = std::max(1, int(rate * kControlSeconds));
    m_inverseBlock = 1.0f / float(m_block);
    deriveAll();
    // The glides can only be snapped after deriveAll has set their targets.
    m_mix.snap();
    m_wet.snap();
    m_dry.snap();
    m_feedback.snap();
    m_offset = m_offsetTarget;
    // Makes the very first frame run a control tick; until then the coefficients are 0.
    m_countdown = 1;
    m_phase = 0.0f;
    resetChannels();
    return true;
}

void Phaser::resetChannels()
{
    for (Channel& c : m_channel)
        c = Channel{};
}

void Phaser::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kRate:
        applyRate();
        break;
    case kDepth:
    case kCentre:
        // The centre term depends on the depth as well, so a change of either recomputes both.
        m_depthTerm = kDecades * loadValue(kDepth);
        m_centreTerm = phaserCentre(m_depthTerm, loadValue(kCentre), inverseRate);
        break;
    case kFeedback:
        applyFeedback();
        break;
    case kLowCut:
        m_lowCutCoefficient = onePoleCoefficient(vxTypes::expLow.toPlain(v) * inverseRate);
        // The loop gain limit depends on the low cut, so the feedback has to be worked out again.
        applyFeedback();
        break;
    case kPoles:
        m_polesIndex = choiceIndex(v, 4);
        break;
    case kLfoWave:
        m_wave = 2.0f * v;
        break;
    case kOffset:
        // Runs from 1 to 3 on a phase of period 2: the middle setting gives 2, a whole turn and so
        // no offset, while both ends give half a turn.
        m_offsetTarget = 2.0f * v + 1.0f;
        break;
    case kMix:
        m_mix.target = v;
        // At Mix 0, 0.5 and 1 the dry gain is 1, 0.75 and 0, and the wet gain 0, 0.75 and 1.
        m_dry.target = 1.0f - v * v;
        m_wet.target = 2.0f * v - v * v;
        break;
    default:
        break;
    }
}

void Phaser::applyFeedback()
{
    // Falls below the 0.92 ceiling once the low cut coefficient exceeds about 0.14.
    const float bound = kLargestLoopGain * (1.0f - 0.5f * m_lowCutCoefficient);
    m_feedback.target = std::min(kMaxFeedback * loadValue(kFeedback), bound);
}

// The increment is the phase step per control block, not per frame, and carries a factor 2 for the
// period. Unsynced at 1 Hz, 44.1 kHz and a block of 16 it is 32 / 44100, about 0.0007.
void Phaser::applyRate()
{
    const float v = loadValue(kRate);
    if (synced()) {
        m_syncedFactor = 2.0f * RateNoteCycles[choiceIndex(v, kRateNoteCount)];
        m_syncOffset = m_syncedFactor * v;
        const float beatsPerSample = float(1.0 / samplesPerBeatOf(m_streamInfo, rate));
        m_increment = float(m_block) * m_syncedFactor * beatsPerSample;
    } else {
        m_increment = 2.0f * float(m_block) * vxTypes::lfoRate.toPlain(v) * inverseRate;
    }
}

int Phaser::tailFrames() const
{
    // Every stage's pole decays with the lowest corner the sweep reaches;
    // the feedback sends the chain round again until it has fallen 100 dB.
    const float depth = loadValue(kDepth);
    // Depth pulls the lowest corner down: Centre 0.5 with Depth 0.5 gives 316 Hz, with Depth 1 it
    // gives 100 Hz.
    const float lowest = kLowestCorner * std::exp(kDecades * (1.0f - depth) * loadValue(kCentre));
    const float perStage = rate / (kTwoPi * lowest);
    // Keeps the logarithm below finite at zero feedback. With feedback 0.46 the formula gives
    // nearly 16 trips; the 10 s cap bounds the result.
    const float feedback = std::max(m_feedback.target, 0.01f);
    const float trips = 1.0f + std::log(1e-5f) / std::log(feedback);
    const float chain = float(stagesOf(m_polesIndex)) * perStage;
    return fifthOfSecond + int(std::min(chain * trips, 10.0f * rate));
}

// A triangle at wave 0, a parabolic arch at 1, a bell at 2.
float Phaser::shape(float p) const
{
    // All curves run from 0 at phase 0 to 1 at either end. At t = 0.5 wave 0 gives 0.5, wave 1
    // gives 0.75 and wave 2 gives 0.5625. Both formulas agree at wave 1, so turning the control
    // makes no jump.
    const float t = std::fabs(p);
    const float w = m_wave;
    if (w < 1.0f)
        return t + (t - t * t) * w;
    const float arch = 2.0f * t - t * t;
    return arch + (arch * arch - arch) * (w - 1.0f);
}

// The result lies from -1 up to but not including 1, the range of m_phase. It relies on the factor
// and offset that applyRate sets in synced mode.
float Phaser::barPhase() const
{
    const double beats = barPosition();
    return float(std::fmod(std::fabs(beats) * double(m_syncedFactor) + double(m_syncOffset), 2.0) - 1.0);
}

void Phaser::controlTick(float increment)
{
    m_phase += increment;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    Channel& left = m_channel[0];
    Channel& right = m_channel[1];
    // The slope is measured from the coefficient actually reached, so m_block frames later it
    // arrives at the target and rounding errors do not pile up.
    left.step = (phaserCoefficient(m_depthTerm, shape(m_phase), m_centreTerm) - left.coefficient) * m_inverseBlock;
    m_offset += (m_offsetTarget - m_offset) * m_increment * kFollow;
    const float rightPhase = wrapAboveOne(m_phase + m_offset);
    right.step = (phaserCoefficient(m_depthTerm, shape(rightPhase), m_centreTerm) - right.coefficient) * m_inverseBlock;
}

// Stages outside the present setting are emptied, so that a later switch to more poles does not
// replay their old contents.
void Phaser::clearIdleStages()
{
    const int used = stagesOf(m_polesIndex);
    for (Channel& c : m_channel) {
        std::fill(c.in + used, c.in + kMaxStages, 0.0f);
        std::fill(c.out + used, c.out + kMaxStages, 0.0f);
    }
}

void Phaser::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        m_mix.snap();
        // Nothing sounds now, so the gains jump to their targets instead of gliding when the input
        // returns.
        m_wet.snap();
        m_dry.snap();
        m_feedback.snap();
        m_offset = m_offsetTarget;
        // The sweep keeps time through skipped blocks.
        if (synced())
            m_phase = barPhase();
        else
            m_phase = wrapAboveOne(m_phase + float(frames) * m_inverseBlock * m_increment);
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    float increment = m_increment;
    if (synced()) {
        // Pulled towards the bar grid along the shorter way round.
        float target = barPhase();
        // With the phase at 0.9 and the target at -0.9 the target becomes 1.1, a step of 0.2
        // forward instead of 1.8 back.
        if (m_phase >= 0.0f && target < m_phase - 1.0f)
            target += 2.0f;
        else if (m_phase < 0.0f && target > m_phase + 1.0f)
            target -= 2.0f;
        // Only a small share of the gap is added per tick, which closes it with a time constant of
        // about a quarter of a second and avoids an audible jump.
        increment += (target - m_phase) * kFollow * float(m_block) * inverseRate;
    }
    m_wet.beginBlock(controlStep);
    m_dry.beginBlock(controlStep);
    m_feedback.beginBlock(controlStep);
    const bool mixesInside = m_polesIndex <= 1;
    if (mixesInside)
        m_mix.beginBlock(controlStep);

    const int half = 2 * (m_polesIndex + 1);
    const float lowCut = m_lowCutCoefficient;
    float* io[2] = {buffers[0] + offset, buffers[1] + offset};
    for (int i = 0; i < frames; ++i) {
        // The countdown carries over between calls, so ticks stay m_block frames apart whatever
        // the length of the buffers.
        if (--m_countdown <= 0) {
            m_countdown = m_block;
            controlTick(increment);
        }
        const float wet = m_wet.next();
        const float dry = m_dry.next();
        const float feedback = m_feedback.next();
        const float mix = mixesInside ? m_mix.next() : m_mix.current;
        for (int ch = 0; ch < 2; ++ch) {
            Channel& c = m_channel[ch];
            c.coefficient += c.step;
            const float a = c.coefficient;
            const float input = io[ch][i];
            const float x = input + kInputBias;
            float t;
            float out;
            if (mixesInside) {
                // With 2 or 4 poles the first group runs ahead of the mix point and the feedback
                // enters only after it; with 6 or 8 the feedback goes into the head of the single
                // chain.
                const float p = stages(x, c.in, c.out, 0, half, a);
                const float m = input + (p - input) * mix;
                t = stages(feedback * c.feedbackSignal + m, c.in, c.out, half, half, a);
                out = t * wet + m * dry;
            } else {
                t = stages(feedback * c.feedbackSignal + x, c.in, c.out, 0, half, a);
                out = t * wet + input * dry;
            }
            // What the one-pole low-pass follows is removed, so the signal fed back on the next
            // frame has less bass.
            c.feedbackSignal = t - c.lowCut;
            c.lowCut += c.feedbackSignal * lowCut;
            io[ch][i] = out;
        }
    }
    clearIdleStages();
    if (holdsNonFinite(buffers, 2, offset, frames)) {
        // Only the states took it in; the sweep goes on where it is.
        for (Channel& c : m_channel) {
            // The step was worked out from this coefficient, so the two are kept together; zeroing
            // them would make the sweep jump.
            const float coefficient = c.coefficient, step = c.step;
            c = Channel{};
            c.coefficient = coefficient;
            c.step = step;
        }
    }
    // m_mix is not advanced in the 6 and 8 pole settings, so it is set to its target here and a
    // switch to fewer poles does not glide from an outdated value.
    if (!mixesInside)
        m_mix.snap();
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
