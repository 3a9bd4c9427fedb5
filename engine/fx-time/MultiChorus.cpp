/*
 * Thickens a signal by mixing it with copies read at slowly moving delays. The input is split by a
 * low-cut filter: the low part passes straight to the output, the high part is written to two ring
 * memories that six heads read at fractional positions. parameterChanged only sets targets;
 * controlTick, run once per kTick samples, smooths the sweep values and gives each head a constant
 * step until the next tick, while gains glide per sample. One path uses the memories as left and
 * right, the cascade sends a mono sum through the first into the second. Both memories share one
 * write index, which runs downward.
 */
#include "engine/fx-time/MultiChorus.h"

#include "engine/fx-time/kernels/FilterStages.h"

#include <cmath>

namespace Nox::T8 {

namespace {

constexpr double kMemorySeconds = 0.055;
constexpr int kStartRead = 100;
// A one-pole factor above one overshoots and so lifts the treble: each output is 1.45 times the
// input minus 0.45 times the last output. Steady input keeps gain 1, while half the sample rate
// gets 1.45 / 0.55, about 2.6. At 2 or more the state would no longer decay.
constexpr float kEmphasis = 1.45f;
// Just above one frame, since controlTick takes a head less than one position from the write index
// to be a whole ring behind.
constexpr float kLeastPreDelay = 1.01f;
constexpr float kLowCutFloorHz = 5.0f;
// Mix: the wet sum is lifted by 0.8284 (a - a^2) to keep the level at the
// middle; Width lowers the wet gain from 0.33 by this much at full width.
constexpr float kMixLift = 0.8284f;
constexpr float kWetGain = 0.33f;
constexpr float kWidthWetDip = 0.09669001f;
constexpr float kCascadeGain = 0.3535f;

vxParameterTypeString& voicesType()
{
    static vxParameterTypeString type("3|4|6");
    return type;
}

vxParameterTypeString& waveType()
{
    static vxParameterTypeString type("Tri|Sine");
    return type;
}

const vxParameterInfo kTable[MultiChorus::kParameterCount] = {
    {0, "Rate", 0, 0.5f, "Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
    {1, "Depth", 0, 0.5f, "Depth", &chorusTimeType(), nullptr, 0, nullptr},
    {2, "PreDelay", 0, 0.5f, "Delay", &chorusTimeType(), nullptr, 0, nullptr},
    {3, "Width", 0, 1.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {5, "Mode", 0, 0.5f, "Voices", &voicesType(), nullptr, 0, nullptr},
    {6, "LfoWave", 0, 1.0f, "LFO Wave", &waveType(), nullptr, 0, nullptr},
    {7, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

// Voice phase offset P and the third pair's gain g, by voices and wave.
struct VoiceRow
{
    float phaseOffset[2]; // Tri, Sine
    float thirdGain;
};
// Rows are picked by m_mode, in the order of the choices 3, 4 and 6.
constexpr VoiceRow kVoiceTable[3] = {
    {{0.5f, 0.33333334f}, 0.5f},
    {{1.0f, 0.4f}, 1.0f},
    {{1.0f, 0.2857143f}, 1.0f},
};

inline float wrap(float p)
{
    // Takes off a single turn of 2, so p must not exceed 3; the largest use, a phase of 1 plus
    // twice an offset of 1, just fits.
    return p > 1.0f ? p - 2.0f : p;
}

// Twice a smoothed interpolation centred at i + 0.25 + f.
inline float smoothRead(const float* buf, int i, float f)
{
    // The weights add up to 2 in both branches. They meet at f = 0.5 (0.5 and 1.5), and f near 1
    // gives the same 1.5 and 0.5 as f = 0 one index further, so a moving head makes no jump.
    if (f <= 0.5f)
        return 2.0f * buf[i] + 2.0f * (buf[i + 1] - buf[i]) * (f + 0.25f);
    return (1.0f - f) * buf[i] + 1.5f * buf[i + 1] + (f - 0.5f) * buf[i + 2];
}

} // namespace

MultiChorus::MultiChorus(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{-1, -1, nullptr, nullptr})
{
}

MultiChorus::~MultiChorus() = default;

void MultiChorus::applyVoices()
{
    const VoiceRow& row = kVoiceTable[m_mode];
    m_phaseOffset = row.phaseOffset[m_sine ? 1 : 0];
    m_thirdGain = row.thirdGain;
}

void MultiChorus::parameterChanged(int index)
{
    static_assert(kRate == 0 && kDepth == 1, "a chorus's sweep values come first");
    if (chorusSweep(index, kTick, m_increment, m_depthTarget, m_changed))
        return;
    const float v = loadValue(index);
    switch (index) {
    case kPreDelay:
        m_preDelayTarget = std::max(chorusFrames(v), kLeastPreDelay);
        break;
    case kWidth:
        // Full width gives 0, no exchange between the sides; zero width gives 0.5, which makes
        // both sides their average. Mix follows because the wet gain depends on Width.
        m_width.target = 0.5f - 0.5f * v;
        parameterChanged(kMix);
        break;
    case kLowCut: {
        const float b = v >= 0.01f ? 2.0f * vxTypes::expLow.toPlain(v) * inverseRate : kLowCutFloorHz * inverseRate;
        m_lowCutTarget = onePoleCoefficient(b);
        break;
    }
    case kVoices:
        m_mode = choiceIndex(v, 3);
        applyVoices();
        break;
    case kLfoWave:
        m_sine = choiceIndex(v, 2) == 1;
        // The phase offset differs by wave, so the voice row is looked up again.
        parameterChanged(kVoices);
        break;
    case kMix: {
        // At one half the lift is 0.25 * 0.8284 = 0.207, so dry and the wet sum are both 0.707
        // instead of 0.5; at 0 and 1 it vanishes.
        const float b = (v - v * v) * kMixLift;
        const float sum = v + b;
        m_dry.target = 1.0f - v + b;
        m_wet.target = sum * kWetGain - sum * loadValue(kWidth) * kWidthWetDip;
        break;
    }
    default:
        return;
    }
    m_changed = true;
}

bool MultiChorus::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // The highest index, not the length: 2425 at 44100 Hz, for 2426 positions plus the guard.
    m_last = int(kMemorySeconds * double(rate));
    m_left.allocate(m_last + 1, kGuard);
    m_right.allocate(m_last + 1, kGuard);
    m_write = 0;
    for (int h = 0; h < kHeads; ++h) {
        m_head[h] = std::min(kStartRead, m_last);
        m_fraction[h] = 0.0f;
        // The write index also moves by -1 per sample, so this step holds a head at a constant
        // delay.
        m_step[h] = -1.0f;
    }
    m_furthestRead = 0;
    m_smoothing = controlStep * float(kTick);
    m_phase = 0.0f;
    // The first rendered sample then runs a control tick, before any head is read.
    m_countdown = 1;
    m_lowLeft2 = m_lowLeft1 = m_lowRight2 = m_lowRight1 = 0.0f;
    m_emphasisLeft = m_emphasisRight = 0.0f;
    deriveAll();
    m_appliedMode = m_mode;
    m_appliedSine = m_sine;
    m_depth = m_depthTarget;
    m_preDelay = m_preDelayTarget;
    m_lowCut = m_lowCutTarget;
    m_width.snap();
    m_dry.snap();
    m_wet.snap();
    // Fade scales what is written to the memories, so they fill from silence; m_changed below gets
    // the glide started.
    m_fade.target = 1.0f;
    m_fade.current = m_fade.step = 0.0f;
    m_changed = true;
    m_gliding = false;
    m_grid.reset();
    return true;
}

void MultiChorus::controlTick(bool cascade)
{
    m_phase += m_increment;
    m_lowCut += (m_lowCutTarget - m_lowCut) * m_smoothing;
    m_preDelay += (m_preDelayTarget - m_preDelay) * m_smoothing;
    m_depth += (m_depthTarget - m_depth) * m_smoothing;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;

    const float phi = m_phase;
    const float depth = m_depth;
    const float preDelay = m_preDelay;
    const float w = 0.005f * rate;
    float target[kHeads];
    if (cascade) {
        // P is 1 on this path.
        const float phi2 = wrap(phi + 1.0f);
        // The phase repeats every 2, so phi3 equals phi, while |phi2| is 1 - |phi|: for phi = 0.3,
        // phi2 is -0.7.
        const float phi3 = wrap(phi + 2.0f);
        target[0] = depth * std::fabs(phi) + preDelay;
        target[1] = depth * (1.0f - std::fabs(phi)) + preDelay + w;
        // The extra frame keeps the delay above one when the halved pre-delay is as low as 0.505.
        target[2] = depth * std::fabs(phi2) + 0.5f * preDelay + 1.0f;
        target[3] = depth * (1.0f - std::fabs(phi2)) + 0.5f * preDelay + w;
        target[4] = 0.5f * depth * std::fabs(phi3) + w;
        target[5] = 0.5f * depth * (1.0f - std::fabs(phi3)) + w;
    } else {
        const bool sine = m_sine;
        auto u = [sine](float p) {
            // The sine shape is the cubic 3a^2 - 2a^3, which flattens the turning points of the
            // triangle at 0 and 1.
            const float a = std::fabs(p);
            return sine ? a * a * (3.0f - 2.0f * a) : a;
        };
        const int mode = m_mode;
        const float p = m_phaseOffset;
        const float dA = mode == 1 && sine ? depth * 0.8695652f : depth;
        const float u1 = u(phi);
        target[0] = dA * u1 + preDelay;
        // With three voices the sides sweep at separate phases and heads 2 and 3 share one delay,
        // forming a common middle voice. The other modes run each pair in opposition.
        target[1] = dA * (mode == 0 ? u(wrap(phi + 2.0f * p)) : 1.0f - u1) + preDelay;
        const float u3 = u(wrap(phi + p));
        const float dB = mode == 2 && sine ? depth * 0.82608694f : depth;
        const float pB = mode == 1 && !sine ? 0.5f * preDelay + w : preDelay;
        target[2] = dB * u3 + pB;
        target[3] = dB * (mode == 0 ? u3 : 1.0f - u3) + pB;
        const float u5 = u(wrap(phi + 2.0f * p));
        target[4] = 0.73913044f * depth * u5 + preDelay;
        target[5] = 0.73913044f * depth * (1.0f - u5) + preDelay;
    }
    for (int h = 0; h < kHeads; ++h) {
        int distance = m_head[h] - m_write;
        // Wraps the distance: head 10 and write index 2400 with m_last 2425 give -2390 + 2426 = 36
        // frames.
        if (distance < 1)
            distance += m_last + 1;
        // The step closes the gap to the target over kTick samples, on top of the -1 that keeps
        // pace with the write index. A target kTick / 2 frames further back gives -0.5. The cap at
        // 0 lets the delay grow by at most one frame per sample, and moveHead relies on it, since
        // it only carries fractions below zero.
        m_step[h] = std::min(0.0f, (target[h] - m_fraction[h] - float(distance)) / float(kTick) - 1.0f);
    }
}

void MultiChorus::moveHead(int h)
{
    m_fraction[h] += m_step[h];
    // Steps can go below -1 when a delay shrinks, hence the loop: head 50 with fraction 0.2 and
    // step -1.5 ends at head 48, fraction 0.7.
    while (m_fraction[h] < 0.0f) {
        m_fraction[h] += 1.0f;
        if (--m_head[h] < 0)
            m_head[h] = m_last;
    }
}

float MultiChorus::readHead(const float* buf, int h)
{
    // Reading also moves the head, so each head must be read exactly once per sample or it drifts
    // from its target.
    moveHead(h);
    m_furthestRead = std::max(m_furthestRead, m_head[h] + 2);
    return smoothRead(buf, m_head[h], m_fraction[h]);
}

void MultiChorus::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_last > 0 && m_left.data && m_right.data))
        return;
    // Counted in every block, also while a change glides: input heard
    // during a glide keeps its tail when the glide ends.
    if (!blockRenders(buffers, frames, offset, flags, fifthOfSecond, m_changed)) {
        // The LFO keeps time: it takes the control ticks the block holds,
        // as rendered blocks would.
        int ticks = 0;
        if (frames >= m_countdown) {
            // Matches the per-sample countdown: a block of m_countdown + kTick frames holds two
            // ticks and leaves a full kTick to wait.
            ticks = 1 + (frames - m_countdown) / kTick;
            m_countdown = kTick - (frames - m_countdown) % kTick;
        } else {
            m_countdown -= frames;
        }
        m_phase += float(ticks) * m_increment;
        m_phase = std::fmod(m_phase + 1.0f, 2.0f) - 1.0f;
        if (m_phase < -1.0f)
            m_phase += 2.0f;
        return;
    }

    if (m_mode != m_appliedMode || m_sine != m_appliedSine) {
        // A new voice set: the voices fade in from nothing.
        m_appliedMode = m_mode;
        m_appliedSine = m_sine;
        // The change mark makes the next due grid point start the climb back to the wet target.
        m_wet.current = m_wet.step = 0.0f;
        m_changed = true;
    }

    const bool cascade = cascaded();
    const bool six = m_mode == 2;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float* memLeft = m_left.data.get();
    float* memRight = m_right.data.get();
    for (int n = 0; n < frames; ++n) {
        if (m_grid.due()) {
            m_gliding = false;
            // The mark is cleared only when beginGlides finds nothing left to move, so blocks keep
            // being rendered until then.
            if (m_changed)
                m_changed = m_gliding = beginGlides({&m_fade, &m_width, &m_dry, &m_wet});
        }
        if (m_gliding) {
            m_fade.next();
            m_width.next();
            m_dry.next();
            m_wet.next();
        }
        if (--m_countdown <= 0) {
            controlTick(cascade);
            m_countdown = kTick;
        }
        const float inL = left[n];
        const float inR = right[n];
        const float c = m_lowCut;
        // A two-stage state filter: the second state settles on steady input, leaving nothing in
        // the high part. The first state must be updated before the second, which uses its new
        // value.
        const float highL = inL + kDelayBias - 2.0f * m_lowLeft1 - m_lowLeft2;
        m_lowLeft1 += c * highL;
        m_lowLeft2 += c * m_lowLeft1;
        const float highR = inR + kDelayBias - 2.0f * m_lowRight1 - m_lowRight2;
        m_lowRight1 += c * highR;
        m_lowRight2 += c * m_lowRight1;

        const float fade = m_fade.current;
        float wetL, wetR;
        if (cascade) {
            memLeft[m_write] = fade * 0.5f * (highL + highR);
            const float y5 = readHead(memLeft, 4);
            const float y6 = readHead(memLeft, 5);
            // The second memory takes the dry high part plus the two delayed copies from the
            // first. It must be written before the shared index steps.
            memRight[m_write] = (y6 + highL + highR + y5) * fade * kCascadeGain;
            if (--m_write < 0) {
                m_write = m_last;
                // The first samples are repeated past m_last, so smoothRead can reach two
                // positions beyond a head without wrapping.
                for (int g = 0; g < kGuard; ++g) {
                    memLeft[m_last + 1 + g] = memLeft[g];
                    memRight[m_last + 1 + g] = memRight[g];
                }
            }
            const float y1 = readHead(memRight, 0);
            const float y2 = readHead(memRight, 1);
            const float y3 = readHead(memRight, 2);
            const float y4 = readHead(memRight, 3);
            wetL = y1 + y3;
            wetR = y4 + y2;
        } else {
            memLeft[m_write] = highL * fade;
            memRight[m_write] = highR * fade;
            if (--m_write < 0) {
                m_write = m_last;
                for (int g = 0; g < kGuard; ++g) {
                    memLeft[m_last + 1 + g] = memLeft[g];
                    memRight[m_last + 1 + g] = memRight[g];
                }
            }
            const float y1 = readHead(memLeft, 0);
            const float y2 = readHead(memRight, 1);
            const float y3 = readHead(memLeft, 2);
            const float y4 = readHead(memRight, 3);
            wetL = y1 + m_thirdGain * y3;
            wetR = y2 + m_thirdGain * y4;
            // Heads 5 and 6 move in every mode, so they stand ready.
            const float y5 = readHead(memLeft, 4);
            const float y6 = readHead(memRight, 5);
            if (six) {
                wetL += y5;
                wetR += y6;
            }
        }
        m_emphasisLeft += (wetL + kDelayBias - m_emphasisLeft) * kEmphasis;
        m_emphasisRight += (wetR + kDelayBias - m_emphasisRight) * kEmphasis;
        const float m = (m_emphasisLeft - m_emphasisRight) * m_width.current;
        // Mix acts on the part above the low cut; the low part is taken out of the dry signal and
        // added back at full level.
        left[n] = (m_emphasisLeft - m) * m_wet.current + (inL - m_lowLeft2) * m_dry.current + m_lowLeft2;
        right[n] = (m_emphasisRight + m) * m_wet.current + (inR - m_lowRight2) * m_dry.current + m_lowRight2;
    }
    // A NaN or infinity would otherwise keep circulating in the recursive states, so these and
    // both memories are emptied.
    if (holdsNonFinite(buffers, 2, offset, frames)) {
        std::fill(memLeft, memLeft + m_left.size(), 0.0f);
        std::fill(memRight, memRight + m_right.size(), 0.0f);
        m_lowLeft1 = m_lowLeft2 = m_lowRight1 = m_lowRight2 = 0.0f;
        m_emphasisLeft = m_emphasisRight = 0.0f;
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
