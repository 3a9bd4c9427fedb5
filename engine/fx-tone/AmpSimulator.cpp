/*
 * Shapes each sample with three saturating stages, a tone stack and a cabinet filter, and feeds
 * the result back to the input about 1/220 s later. Parameter changes turn normalised values into
 * coefficients, used at once, and into targets that the glides approach during rendering. A render
 * call first takes up pending changes, then runs one chain on the summed input or two on separate
 * channels. Each chain has its own filter state and comb ring, but both share the coefficients and
 * one feedback ring. Preparing must come before rendering, since it sizes the rings for the sample
 * rate.
 */
#include "engine/fx-tone/AmpSimulator.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/kernels/FilterStages.h"

#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeFloat driveType("%.1f", "", 0.0f, 11.0f);
vxParameterTypeFloat decibels("%.1f", "dB", -12.0f, 12.0f);
vxParameterTypeExp midFrequency(nullptr, "Hz", 250.0f, 4000.0f);
// The order must match the rows of kCabinets, because the index of the chosen name picks the row.
vxParameterTypeString cabinets("D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio");
vxParameterTypeString modes("Mono|Stereo");

// With v - v^3/12 the slope reaches zero at v = ±2, so clamping there joins the curve without a
// corner; the peak is 2 - 8/12 = 1.333.
constexpr float kCubic = 0.083333f;
// Where the stages' DC trackers rest with the bias at its lowest and no input.
constexpr float kFirstTrackerRest = -0.97014f;
// Stage two adds -0.5 to its input, so silence gives -0.5 + 0.125/12 = -0.48958.
constexpr float kSecondTrackerRest = -0.48958f;
constexpr float kBiasRest = 0.1f;
// Keeps the tone stack and the cabinet off denormals.
constexpr float kFeed = 1e-8f;
constexpr float kStateFloor = 1e-20f;
constexpr float kCombSeconds = 0.01f;
constexpr float kFeedbackRingSeconds = 0.05f;
constexpr float kFeedbackSeconds = 0.0045454544f; // 1/220 s

// A value of magnitude 2 or more, or one that is not finite, becomes ±2.
inline float clampTwo(float v)
{
    // The test is written so that NaN fails it and takes the copysign branch; the reverse
    // comparison would let NaN through.
    return std::fabs(v) < 2.0f ? v : std::copysign(2.0f, v);
}

// A state-variable section driven by the plain input.
inline float resonantStep(float x, float& low, float& band, float coefficient, float damping)
{
    const float high = x - damping * band - low;
    band += coefficient * high;
    low += coefficient * band;
    return high;
}

// A saturating stage on a value and its mean with the previous one (kept
// before clamping), both less the stage's DC tracker, which follows them at
// `rate` (the value's share weighted by `held`); answers the mean of the two
// shaped values.
inline float pairStage(float v, float& previous, float& tracker, float rate, float held)
{
    float mean = 0.5f * (v + previous);
    previous = v;
    v = clampTwo(v);
    mean = clampTwo(mean);
    const float shapedMean = mean - kCubic * mean * mean * mean - tracker;
    // The last term moves the tracker on by the mean's step before the current value is measured.
    // With `held` equal to `rate` this is exactly two one-pole steps per sample.
    const float shaped = v - kCubic * v * v * v - tracker - rate * shapedMean;
    tracker += rate * shapedMean + held * shaped;
    return 0.5f * (shapedMean + shaped);
}

// The two-integrator section with damping 1 of the tone stack.
inline void toneStep(float x, float& low, float& band, float coefficient)
{
    band += coefficient * (x - band - low);
    low += coefficient * band;
}

} // namespace

const vxParameterInfo AmpSimulator::kTable[kParameterCount] = {
    {kDrive, "Drive", 0, 0.0f, "Drive", &driveType, nullptr, 0, nullptr},
    {kSoftClip, "SoftClip", 0, 0.0f, "Soft Clip", &vxTypes::percent, nullptr, 0, nullptr},
    {kTopBoost, "TopBoost", 0, 0.0f, "Top Boost", &vxTypes::percent, nullptr, 0, nullptr},
    {kBias, "Bias", 0, 0.0f, "Edge", &vxTypes::percent, "Adjust dc bias for assymetric clipping", 0, nullptr},
    {kFeedback, "Feedback", 0, 0.0f, "Feedback", &vxTypes::percent, nullptr, 0, nullptr},
    {kBass, "Bass", 0, 0.5f, "Bass", &decibels, nullptr, 0, nullptr},
    {kMid, "Mid", 0, 0.5f, "Mid", &decibels, nullptr, 0, nullptr},
    {kMidFreq, "MidFreq", 0, 0.5f, "Mid Freq", &midFrequency, nullptr, 0, nullptr},
    {kTreble, "Treble", 0, 0.5f, "Treble", &decibels, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 0.5f, "Output", &decibels, nullptr, 0, nullptr},
    {kCabModel, "CabModel", 0, 0.1f, "Cab Model", &cabinets, nullptr, 0, nullptr},
    {kStereo, "Stereo", 0, 0.0f, "Mode", &modes, nullptr, 0, nullptr},
    {kLowF, "LowF", 0, 0.25f, "Low Freq", &vxTypes::percent, nullptr, 0, nullptr},
    {kLowQ, "LowQ", 0, 0.5f, "Low Q", &vxTypes::percent, nullptr, 0, nullptr},
    {kMidF, "MidF", 0, 0.5f, "Mid Freq", &vxTypes::percent, nullptr, 0, nullptr},
    {kMidQ, "MidQ", 0, 0.5f, "Mid Q", &vxTypes::percent, nullptr, 0, nullptr},
    {kMidG, "MidG", 0, 0.5f, "Mid Gain", &decibels, nullptr, 0, nullptr},
    {kMidShelf, "MidShelf", 0, 0.5f, "Mid Shelf", &decibels, nullptr, 0, nullptr},
    {kComb1, "Comb1", 0, 1.0f, "Comb 1", &vxTypes::percent, nullptr, 0, nullptr},
    {kComb2, "Comb2", 0, 1.0f, "Comb 2", &vxTypes::percent, nullptr, 0, nullptr},
    {kCombMix, "CombMix", 0, 0.5f, "Comb Mix", &decibels, nullptr, 0, nullptr},
    {kHighF, "HighF", 0, 0.5f, "High Freq", &vxTypes::percent, nullptr, 0, nullptr},
    {kHighQ, "HighQ", 0, 0.5f, "High Q", &vxTypes::percent, nullptr, 0, nullptr},
    {kTrim, "Trim", 0, 0.5f, "Trim", &decibels, nullptr, 0, nullptr},
};

// LowF, LowQ, MidF, MidQ, MidG, MidShelf, Comb1, Comb2, CombMix, HighF, HighQ, Trim.
const float AmpSimulator::kCabinets[kCabinetCount][kCabinetValues] = {
    {0.0f, 0.5f, 1.0f, 0.0f, 0.477f, 0.758f, 1.0f, 1.0f, 0.5f, 0.697f, 0.636f, 0.386f},          // D.I.
    {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},   // Brit
    {0.235f, 0.886f, 0.318f, 0.409f, 0.0f, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f}, // 1x8"
    {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f}, // 1x12"
    {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},    // 2x10"
    {0.205f, 0.689f, 0.455f, 0.0f, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},    // 2x12"
    {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},  // 4x10"
    {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},  // 4x12"
    {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1.0f},    // 1x15" Bass
    {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0.0f, 0.0f, 1.0f},     // 4x10" Bass
    {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},  // Radio
};

// Clears every filter, then puts the first two trackers at their silent values so that they need
// not charge up from zero after a reset.
void AmpSimulator::Chain::reset()
{
    *this = Chain();
    c1 = kFirstTrackerRest;
    c2 = kSecondTrackerRest;
}

void AmpSimulator::Chain::flushTiny()
{
    // c1 and c2 are left out because they rest well away from zero.
    for (float* s : {&h, &l, &band5, &low5, &bass, &bandM, &lowM, &bandT, &lowT, &bandC, &lowC, &bandH, &lowH,
                     &bandL, &lowL})
        if (std::fabs(*s) < kStateFloor)
            *s = 0.0f;
}

AmpSimulator::AmpSimulator(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kPublicCount, kParameterCount);
    // The qualified name makes plain that this class's own version runs during construction. The
    // table is set first because preparing derives values from the parameters.
    AmpSimulator::prepare(streamInfo);
}

float AmpSimulator::onePole(float hz) const
{
    return onePoleCoefficient(hz * inverseRate);
}

float AmpSimulator::resonator(float hz, float q) const
{
    // h runs from 0 at 0 Hz towards 2 near Nyquist; a quarter of the sample rate gives cos(pi/2) =
    // 0, so h = 1.
    const float h = 1.0f - std::cos(kTwoPi * belowNyquist(hz * inverseRate));
    return stateVariableCoefficient(h, 0.5f * h * q);
}

bool AmpSimulator::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // Both rings come back cleared and rewound.
    for (int c = 0; c < 2; ++c) {
        m_combs[c].allocate(int(rate * kCombSeconds) + 1, 0);
        m_chains[c].reset();
    }
    // The extra float after the ring repeats element 0, so that interpolation can read one past
    // the last index.
    m_feedbackRing.allocate(int(rate * kFeedbackRingSeconds) + 1, 1);
    m_c30 = onePole(30.0f);
    m_c60 = onePole(60.0f);
    m_c5500 = onePole(5500.0f);
    // At 48 kHz this is about 218.18 samples: 218 whole and a fraction of 0.18.
    const float delay = rate * kFeedbackSeconds;
    m_feedbackWhole = int(delay);
    m_feedbackFraction = delay - float(m_feedbackWhole);
    m_feedbackMuteRequest.store(false, std::memory_order_relaxed);

    // The order matters: deriving sets the targets, snapping makes them current, and the
    // compensation reads the current gain. The pending flag raised by deriving is cleared last.
    deriveAll();
    for (Glide* g : {&m_gain, &m_boost, &m_level3, &m_cubic3, &m_output})
        g->snap();
    updateCompensation();
    // The bias starts at its lowest, where the trackers were reset, and glides to its target from
    // there.
    m_bias = kBiasRest;
    m_pending = false;
    return true;
}

bool AmpSimulator::setData(int id, const void*, int)
{
    if (id != nox::fourcc("T8zz"))
        return false;
    m_feedbackMuteRequest.store(true, std::memory_order_release);
    return true;
}

void AmpSimulator::updateCompensation()
{
    const float g = m_gain.current;
    // The drive gain is applied in two stages, so its square is undone while it is at or below 4.
    // At 0.25 the factor is 256; at 4 it is 1, which meets the other branch without a jump. Gain
    // targets never fall below 0.25, which keeps the division finite.
    m_compensation = g > 4.0f ? 1.0f : 16.0f / (g * g);
}

void AmpSimulator::applyDrive()
{
    const float s = loadValue(kSoftClip);
    const float d = loadValue(kDrive);
    // Soft Clip moves drive from the third stage to the first two. At 0, g is 0 and h equals
    // Drive; at 1, g equals Drive and h is half of it.
    const float g = (2.0f * s - s * s) * d;
    m_gain.target = 16.0f * g * g + 0.25f;
    // The smoothing cutoff falls from 22000 Hz at g = 0 to 4000 Hz at g = 1, so harder drive is
    // also darker.
    m_stageCoefficient = onePole((1.0f - g) * (1.0f - g) * 18000.0f + 4000.0f);
    const float h = (1.0f - 0.5f * s) * d;
    m_level3.target = 8.0f * h * h + 0.5f;
    m_cubic3.target = kCubic * h;
    // With almost no drive the cubic term is negligible, so the third stage may run unclamped.
    m_limiting = h > 0.01f;
}

void AmpSimulator::applyOutput()
{
    // 2.7726 is 4 ln 2, so Output spans a factor of 1/4 to 4, or ±12 dB. Trim is a plain linear
    // factor.
    m_output.target = std::exp((loadValue(kOutput) - 0.5f) * 2.7726f) * loadValue(kTrim) * 0.087f;
}

void AmpSimulator::applyCombs()
{
    // The longest delay the ring holds.
    const int longest = m_combs[0].length - 1;
    // At 48 kHz with both values at 0.5, t1 = 480 * 0.25 = 120 samples and t2 = 60. The second
    // delay is never longer than the first.
    const float t1 = 0.01f * rate * (1.0f - loadValue(kComb1)) * (1.0f - loadValue(kComb1));
    const float t2 = t1 * (1.0f - loadValue(kComb2));
    int i = 0;
    for (float t : {t1, t2}) {
        const int delay = t > 1.5f ? int(t + 0.5f) : 1;
        // A delay within the ring lets the reader wrap with a single subtraction.
        m_combDelay[i++] = longest >= 1 && delay > longest ? longest : delay;
    }
}

void AmpSimulator::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kDrive:
    case kSoftClip:
        applyDrive();
        break;
    case kTopBoost:
        m_boost.target = 8.0f * v * v;
        break;
    case kBias:
        m_biasTarget = 0.9f * v + 0.1f;
        break;
    case kFeedback:
        // Setting it again ends a silence asked for by 'T8zz'.
        m_feedbackMuteRequest.store(false, std::memory_order_relaxed);
        m_feedbackGain = 0.01f * v * v * v;
        break;
    case kBass: {
        // Above the middle a 150 Hz low-pass is added back with a gain of up to 3. At or below it
        // the low-pass is subtracted, which makes a high-pass from 20 Hz at the middle to 270 Hz
        // at 0.
        float hz = 150.0f;
        if (v > 0.5f) {
            m_bassGain = 4.0f * v * v - 1.0f;
        } else {
            m_bassGain = -1.0f;
            hz = (0.5f - v) * (0.5f - v) * 1000.0f + 20.0f;
        }
        m_bassCoefficient = onePole(hz);
        break;
    }
    case kMid:
        m_midGain = 4.0f * v * v - 1.0f;
        break;
    case kMidFreq:
        m_midCoefficient = resonator(250.0f * std::pow(16.0f, v), 1.0f);
        break;
    case kTreble:
        m_trebleCoefficient = resonator(2000.0f + 5000.0f * v * v, 1.0f);
        break;
    case kOutput:
    case kTrim:
        applyOutput();
        break;
    case kCabModel: {
        const float* model = kCabinets[cabinets.toIndex(v)];
        // The columns follow the parameter order from kLowF, so reordering either breaks every
        // model.
        for (int i = 0; i < kCabinetValues; ++i)
            setParameter(kLowF + i, model[i]);
        // The row's Trim moves the output target; snapping brings in the new level together with
        // the new cabinet.
        m_output.snap();
        break;
    }
    case kStereo:
        m_stereo = modes.toIndex(v) != 0;
        break;
    case kLowF:
        m_lowCutCoefficient = onePole(1000.0f * v * v + 20.0f);
        break;
    case kLowQ:
        m_lowCutDamping = 2.0f - 1.8f * v;
        break;
    case kMidF:
        m_cabMidCoefficient = onePole(6000.0f * v * v + 100.0f);
        break;
    case kMidQ:
        m_cabMidDamping = 2.0f - 1.8f * v;
        break;
    case kMidG:
        m_bellGain = 8.0f * v * v - 2.0f;
        break;
    case kMidShelf:
        m_shelfGain = 8.0f * v * v - 2.0f;
        break;
    case kComb1:
    case kComb2:
        applyCombs();
        break;
    case kCombMix:
        m_combGain = v - 0.5f;
        break;
    case kHighF:
    case kHighQ: {
        const float high = loadValue(kHighF);
        // The damping is computed first because the coefficient depends on it.
        m_highCutDamping = 1.0f - 0.8f * loadValue(kHighQ);
        m_highCutCoefficient = resonator(2000.0f + 18000.0f * high * high, m_highCutDamping);
        break;
    }
    default:
        break;
    }
    m_pending = true;
}

float AmpSimulator::toneAndCabinet(Chain& c, DelayBuffer& comb, float x)
{
    c.bass += m_bassCoefficient * (x - c.bass);
    toneStep(x, c.lowM, c.bandM, m_midCoefficient);
    const float t = x + c.bass * m_bassGain + c.bandM * m_midGain;
    toneStep(t, c.lowT, c.bandT, m_trebleCoefficient);
    const float z = c.lowT;

    const float hp = resonantStep(z, c.lowC, c.bandC, m_cabMidCoefficient, m_cabMidDamping);
    const int last = comb.length - 1;
    float* ring = comb.data.get();
    int w = comb.writePosition;
    // The write position runs downwards, so a sample written n steps ago lies at w + n.
    w = w == 0 ? last : w - 1;
    comb.writePosition = w;
    ring[w] = hp;
    int t1 = w + m_combDelay[0];
    int t2 = w + m_combDelay[1];
    if (t1 > last)
        t1 -= comb.length;
    if (t2 > last)
        t2 -= comb.length;
    const float y = z + m_shelfGain * hp + m_bellGain * c.bandC + m_combGain * (ring[t1] + ring[t2]);

    stateVariableStep(y, c.previousY, c.lowH, c.bandH, m_highCutCoefficient, m_highCutCoefficient, m_highCutDamping,
                      0.0f);
    // The high output is returned, so this last section removes the lows.
    return resonantStep(c.lowH, c.lowL, c.bandL, m_lowCutCoefficient, m_lowCutDamping);
}

void AmpSimulator::firstStage(Chain& c, float x, float fb, float bias, float rate, float held)
{
    // The tracker feeds back into the operating point. At bias 0.1 in silence it is 0.9 * -0.97014
    // - 0.2 = -1.0731, which shapes back to -0.97014; at bias 1 it is -2, the flat end of the
    // curve.
    const float d = m_gain.current * (x + fb) + c.c1 - (c.c1 + 2.0f) * bias;
    c.h += m_stageCoefficient * (pairStage(d, c.previousD, c.c1, rate, held) - c.h);
    toneStep(c.h, c.low5, c.band5, m_c5500);
}

float AmpSimulator::leftChain(float x, float fb, float bias)
{
    Chain& c = m_chains[0];
    firstStage(c, x, fb, bias, m_c30, m_c30);
    const float j = m_gain.current * (c.h + m_boost.current * c.band5) - 0.5f;
    c.l += m_stageCoefficient * (pairStage(j, c.previousJ, c.c2, m_c30, m_c30) - c.l);

    float m = m_compensation * m_level3.current * c.l;
    // The midpoint with the previous value is shaped too, so the tracker takes two 30 Hz steps per
    // sample, close to the right chain's single 60 Hz step.
    float n = 0.5f * (m + c.previousM);
    c.previousM = m;
    if (m_limiting) {
        n = clampTwo(n);
        m = clampTwo(m);
    }
    const float cubic = m_cubic3.current;
    const float n1 = n - cubic * n * n * n;
    const float m1 = m - cubic * m * m * m;
    const float o1 = c.c3 + m_c30 * (n1 - c.c3);
    const float o2 = o1 + m_c30 * (m1 - o1);
    c.c3 = o2;
    return toneAndCabinet(c, m_combs[0], m1 - 0.5f * (o1 + o2) + kFeed);
}

float AmpSimulator::rightChain(float x, float fb, float bias)
{
    Chain& c = m_chains[1];
    firstStage(c, x, fb, bias, m_c60, 0.5f * m_c60);
    // Unlike the left chain, stages two and three here shape only the current value, without the
    // midpoint.
    const float j = clampTwo(m_gain.current * (c.h + m_boost.current * c.band5) - 0.5f);
    const float j1 = j - kCubic * j * j * j - c.c2;
    c.c2 += m_c60 * j1;
    c.l += m_stageCoefficient * (j1 - c.l);

    float m = m_compensation * m_level3.current * c.l;
    if (m_limiting)
        m = clampTwo(m);
    const float m1 = m - m_cubic3.current * m * m * m;
    c.c3 += m_c60 * (m1 - c.c3);
    return toneAndCabinet(c, m_combs[1], m1 - c.c3 + kFeed);
}

void AmpSimulator::renderBlock(float** buffers, int frames, int offset)
{
    // The exchange consumes the request, so each one mutes once and a later Feedback change can
    // restore the gain.
    if (m_feedbackMuteRequest.exchange(false, std::memory_order_acquire))
        m_feedbackGain = 0.0f;
    bool gainRamps = false;
    if (m_pending) {
        m_pending = false;
        for (Glide* g : {&m_gain, &m_boost, &m_level3, &m_cubic3, &m_output}) {
            g->beginBlock(controlStep);
            // Work stays pending while any glide still moves, so the next block sets up its ramp
            // again.
            m_pending = m_pending || g->step != 0.0f;
        }
        gainRamps = m_gain.step != 0.0f;
        updateCompensation();
    }

    float* ring = m_feedbackRing.data.get();
    const int last = m_feedbackRing.length - 1;
    const float biasStep = controlStep * 0.1f;
    float* left = buffers[0];
    float* right = buffers[1];
    for (int i = offset; i < offset + frames; ++i) {
        m_gain.next();
        m_boost.next();
        m_level3.next();
        m_cubic3.next();
        const float out = m_output.next();
        if (gainRamps)
            updateCompensation();
        m_bias += (m_biasTarget - m_bias) * biasStep;

        const int w = m_feedbackRing.writePosition;
        int r = w + m_feedbackWhole;
        if (r > last)
            r -= m_feedbackRing.length;
        // Reads before this sample is written. When r is the last index, r + 1 is the guard float.
        const float fb = (ring[r] + m_feedbackFraction * (ring[r + 1] - ring[r])) * m_feedbackGain;

        float fed;
        if (m_stereo) {
            // Doubling each side gives equal channels the same drive as the mono sum.
            const float vl = leftChain(2.0f * left[i], fb, m_bias);
            const float vr = rightChain(2.0f * right[i], fb, m_bias);
            left[i] = vl * out;
            right[i] = vr * out;
            fed = 0.5f * (vl + vr);
        } else {
            const float v = leftChain(left[i] + right[i], fb, m_bias);
            left[i] = right[i] = v * out;
            fed = v;
        }
        // The signal is stored before the output gain, so Output does not alter the feedback.
        ring[w] = fed;
        if (w == 0)
            ring[last + 1] = fed;
        m_feedbackRing.writePosition = w == 0 ? last : w - 1;
    }
    for (Chain& chain : m_chains)
        chain.flushTiny();
}

} // namespace Nox::T8
