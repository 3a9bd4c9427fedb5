/*
 * Mixes the input with delayed copies of itself whose delay an LFO sweeps, one voice per channel.
 * In process the last wet samples are clamped, soft-clipped and added to the input, and the sum
 * passes a low cut into the memory; two interpolated reads then form the next wet samples. Changes
 * to glided settings raise m_changed, which makes process step the glides and keep rendering
 * through silence until they settle. prepare must come first, because it allocates the memory and
 * snaps the glides.
 */
#include "engine/fx-time/Flanger.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/kernels/FilterStages.h"

#include <cmath>

namespace Nox::T8 {

namespace {

// Depth and Delay reach 12 ms apiece, so the longest read of 24 ms fits. Widening timeType may
// need more memory here.
constexpr double kMemorySeconds = 0.04;
// read touches up to four floats past its start index: from the last one, length - 1, it reaches
// length + 3.
constexpr int kGuard = 4;
// Above 1 the smoother overshoots: 1.32 of the new value minus 0.32 of the old keeps DC at 1 and
// lifts Nyquist to 1.32 / 0.68, about 1.94.
constexpr float kVoiceLift = 1.32f;
// The wet path is lowered as feedback grows: w (1 - 1.22e-4 F^6).
constexpr float kWetFeedbackDip = 1.22e-4f;
// Feedback above this magnitude is held there before the soft clip.
constexpr float kFeedbackClamp = 2.0f;
// One twelfth makes the slope 1 - f * f / 4 reach zero at the clamp of 2, so the curve flattens
// there without a kink, at 2 - 8 / 12 = 1.33.
constexpr float kClipCubic = 0.083333f;
constexpr float kFeedbackInput = 0.25f;
// How hard a synced phase is pulled to the bar grid, per second.
constexpr float kBarPull = 4.0f;
constexpr float kLowCutFloorHz = 5.0f;

vxParameterTypeSquared& timeType()
{
    static vxParameterTypeSquared type("%.2f", "ms", 0.0f, 12.0f);
    return type;
}

const vxParameterInfo kTable[Flanger::kParameterCount] = {
    {0, "Trigger", nox::fourcc("butn"), 0.0f, "Trigger", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "Sync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
    {2, "Rate", 0, 0.5f, "Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
    {3, "Depth", 0, 0.5f, "Depth", &timeType(), nullptr, 0, nullptr},
    {4, "PreDelay", 0, 0.25f, "Delay", &timeType(), nullptr, 0, nullptr},
    {5, "Feedback", 0, 0.5f, "Feedback", &vxTypes::biPercent, nullptr, 0, nullptr},
    {6, "Invert", 0, 0.0f, "Invert", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
    {7, "LowCut", 0, 0.0f, "Low Cut", &vxTypes::expLow, nullptr, 0, nullptr},
    {8, "LfoWave", 0, 0.0f, "LFO Wave", &vxTypes::percent, "Adjust from triangle to sine wave modulation", 0, nullptr},
    {9, "LfoPhase", 0, 0.5f, "Offset", &vxTypes::degrees, nullptr, 0, nullptr},
    {10, "Mix", 0, 0.5f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
};

inline float clampFeedback(float x)
{
    return x >= kFeedbackClamp ? kFeedbackClamp : (x <= -kFeedbackClamp ? -kFeedbackClamp : x);
}

// Reduced by 2 while above 1.
inline float wrapOne(float p)
{
    // Reduces downward alone, so p must not be below -1. A sum of 3.2 takes two turns and ends at
    // -0.8.
    while (p > 1.0f)
        p -= 2.0f;
    return p;
}

} // namespace

Flanger::Flanger(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{kSync, kRate, &rateNoteChoices(), &vxTypes::lfoRate})
{
}

Flanger::~Flanger() = default;

void Flanger::setParameter(int index, float value)
{
    TimeEffect::setParameter(index, value);
    // The frame derives Sync by re-deriving Rate, which leaves the flag alone.
    if (index == kSync)
        m_changed = true;
}

// Dry is 1 - m * m and wet 1 - (1 - m) * (1 - m), so both are 0.75 at m = 0.5. The feedback target
// has to be set before the call: at 4.05 the dip takes about 54 % off the wet part.
void Flanger::updateMix(float m)
{
    m_dry.target = 1.0f - m * m;
    float w = 2.0f * m - m * m;
    if (vxTypes::onOffAboveHalf.isOn(loadValue(kInvert)))
        w = -w;
    const float f = m_feedback.target;
    const float f2 = f * f;
    m_wet.target = w - w * kWetFeedbackDip * f2 * f2 * f2;
    m_changed = true;
}

void Flanger::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kTrigger:
        m_triggerMode = vxTypes::onOff.isOn(v);
        m_changed = true;
        break;
    case kRate:
        // A cycle spans 2 phase units, hence the 2 in both branches. At 48 kHz one cycle per beat
        // at 120 BPM steps 2 / 24000, the same as 2 Hz running free.
        m_syncedFactor = 2.0f * RateNoteCycles[choiceIndex(v, kRateNoteCount)];
        if (synced())
            m_increment = float(1.0 / samplesPerBeatOf(m_streamInfo, rate)) * m_syncedFactor;
        else
            m_increment = 2.0f * vxTypes::lfoRate.toPlain(v) * inverseRate;
        break;
    case kDepth:
        m_depth.target = timeType().toPlain(v) * 0.001f * rate;
        m_changed = true;
        break;
    case kPreDelay:
        m_preDelay.target = timeType().toPlain(v) * 0.001f * rate;
        m_changed = true;
        break;
    case kFeedback:
        m_feedback.target = (v - 0.5f) * kFeedbackRange;
        updateMix(m_triggerMode ? 0.5f : loadValue(kMix));
        break;
    case kLowCut:
        // Below 0.01 the cut goes down to 5 Hz instead of switching off, which still holds DC out
        // of the loop.
        m_lowCut = onePoleCoefficient((v >= 0.01f ? vxTypes::expLow.toPlain(v) : kLowCutFloorHz) * inverseRate);
        m_changed = true;
        break;
    case kLfoWave:
        m_wave.target = 2.0f * v;
        m_changed = true;
        break;
    case kLfoPhase:
        // Runs from 1 to 3 with 2 as a whole cycle, so the middle setting means no offset.
        // Starting at 1 keeps phase plus offset from going negative, and wrapOne can reduce it in
        // one direction.
        m_offset.target = 2.0f * v + 1.0f;
        m_changed = true;
        break;
    case kInvert:
    case kMix:
        updateMix(m_triggerMode ? 0.5f : loadValue(kMix));
        break;
    default:
        break;
    }
}

void Flanger::transportChanged(int kind, float value)
{
    TimeEffect::transportChanged(kind, value);
    // An editor showing the note refreshes its text.
    if (synced())
        notifyParameterChanged(kRate, loadValue(kRate));
}

bool Flanger::setData(int id, const void* data, int length)
{
    if (id != nox::fourcc("T8zz"))
        return TimeEffect::setData(id, data, length);
    // The release store pairs with the acquire exchange in process, which does the limiting on the
    // audio thread. Requests made before the same block merge into one.
    m_limitRequest.store(true, std::memory_order_release);
    return true;
}

bool Flanger::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_length = 2 * int(kMemorySeconds * double(rate));
    m_memory.allocate(m_length, kGuard);
    m_write = 2;
    m_phase = 0.0f;
    m_yLeft = m_yRight = m_lowLeft = m_lowRight = 0.0f;
    m_armed = false;
    m_envelope = 0.0f;
    deriveAll();
    for (Glide* g : {&m_depth, &m_preDelay, &m_feedback, &m_dry, &m_wet, &m_wave, &m_offset})
        g->snap();
    m_limitRequest.store(false, std::memory_order_relaxed);
    // deriveAll raised the flag through parameterChanged; it is dropped here because the glides
    // already sit at their targets.
    m_changed = false;
    return true;
}

int Flanger::tailFrames() const
{
    // Small signals pass the soft clip at a quarter of the feedback, and the
    // voice's one-pole lifts the top by up to about twice.
    const float feedback = std::max(std::fabs(m_feedback.target), std::fabs(m_feedback.current));
    // The larger of target and current counts, since a glide may still be on its way down. The 2
    // frames added below match the farthest frame read touches.
    const float loopGain = feedback * kFeedbackInput * 2.0f;
    const float longest = std::max(m_depth.target, m_depth.current) + std::max(m_preDelay.target, m_preDelay.current);
    return echoTailFrames(fifthOfSecond, loopGain, int(longest) + 2);
}

double Flanger::barPhase() const
{
    if (!m_streamInfo)
        return 0.0;
    return m_streamInfo->getPosition() - m_streamInfo->getBarOffset();
}

// Maps a phase to a sweep position from 0 to 1. Wave 0 gives the triangle t, 1 gives t * t and 2
// gives 2 t2 - t2 * t2; both branches agree at 1, so the morph has no jump. At p = 0.5 these are
// 0.5, 0.25 and 0.4375.
float Flanger::shape(float p) const
{
    const float w = m_wave.current;
    const float t = std::fabs(p);
    const float t2 = t * t;
    return w >= 1.0f ? (t2 - t2 * t2) * (w - 1.0f) + t2 : (t2 - t) * w + t;
}

// Averages two linear reads half a frame apart: a delay of 10.75 reads at 10.75 and 11.25. Older
// frames lie at higher indices, two floats per frame. The single wrap needs a delay of at least 0
// and no longer than the memory.
float Flanger::read(int index, float delay) const
{
    const float* mem = m_memory.data.get();
    const int i = int(delay);
    const float f = delay - float(i);
    int j = index + 2 * i;
    if (j >= m_length)
        j -= m_length;
    float f2 = f + 0.5f;
    int j2 = j;
    if (f2 > 1.0f) {
        f2 = f - 0.5f;
        j2 = j + 2;
    }
    return ((mem[j] + (mem[j + 2] - mem[j]) * f) + (mem[j2] + (mem[j2 + 2] - mem[j2]) * f2)) * 0.5f;
}

void Flanger::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!memoryReady(buffers, frames, flags, m_length > 0 && m_memory.data))
        return;
    if (m_limitRequest.exchange(false, std::memory_order_acquire)) {
        m_feedback.target = std::min(kLimitedFeedback, std::max(-kLimitedFeedback, m_feedback.target));
        // The loop must reach the limited value even when nothing else glides.
        m_changed = true;
    }
    const unsigned atStart = *flags;
    if (!EffectSilence::tailRunning(*flags, frames, counter, fifthOfSecond) && !m_changed) {
        // The LFO keeps time while skipped.
        if (synced() && !m_armed) {
            // Sets the grid phase directly, without the gradual pull: 1.25 beats at factor 2 is
            // 2.5, which wraps to 0.5.
            m_phase = float(std::fmod(std::fabs(barPhase()) * double(m_syncedFactor) + 1.0, 2.0) - 1.0);
        } else {
            m_phase += float(frames) * m_increment;
            while (m_phase > 1.0f)
                m_phase -= 2.0f;
        }
        EffectSilence::goneSilent(flags);
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    float increment = m_increment;
    if (!m_triggerMode) {
        if (m_envelope > 0.0f) {
            // Back from 50 % to the Mix value over two beats.
            const float beatsPerSample = float(1.0 / samplesPerBeatOf(m_streamInfo, rate));
            m_envelope = std::max(0.0f, m_envelope - beatsPerSample * float(frames) * 0.5f);
            const float mix = loadValue(kMix);
            updateMix(m_envelope * m_envelope * (0.5f - mix) + mix);
        }
        if (synced() && !m_armed) {
            double target = std::fmod(barPhase() * double(m_syncedFactor) + 1.0, 2.0) - 1.0;
            // Before the grid's origin fmod answers below -1.
            if (target < -1.0)
                target += 2.0;
            // Takes the shorter way round: phase 0.9 with grid phase -0.9 aims at 1.1, a step of
            // 0.2 forward instead of 1.8 back.
            if (m_phase >= 0.0f && target < double(m_phase) - 1.0)
                target += 2.0;
            else if (m_phase < 0.0f && target > double(m_phase) + 1.0)
                target -= 2.0;
            increment += float(target - double(m_phase)) * kBarPull * inverseRate;
        }
    } else if (m_envelope < 1.0f) {
        // The sweep restarts; the bar grid lets go until the next prepare.
        m_armed = true;
        // An envelope of 1 keeps this branch from running again while the button is held; after
        // release it falls, so the next press restarts the sweep.
        m_envelope = 1.0f;
        updateMix(0.5f);
        m_phase = 0.0f;
    }

    bool gliding = false;
    if (m_changed) {
        const bool moving = beginGlides({&m_feedback, &m_offset, &m_wave, &m_wet, &m_dry});
        m_preDelay.beginBlock(controlStep);
        m_depth.beginBlock(controlStep);
        auto off = [](const Glide& g) { return std::fabs(g.target - g.current) > 0.001f * g.current + 0.1f; };
        // The pre-delay counts as well: on its own it would never move.
        m_changed = gliding = moving || off(m_depth) || off(m_preDelay);
    }

    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    float* mem = m_memory.data.get();
    const int length = m_length;
    const float lowCut = m_lowCut;
    int write = m_write;
    float phase = m_phase;
    float yLeft = m_yLeft, yRight = m_yRight;
    float lowLeft = m_lowLeft, lowRight = m_lowRight;
    for (int n = 0; n < frames; ++n) {
        if (gliding) {
            for (Glide* g : {&m_feedback, &m_offset, &m_wave, &m_wet, &m_dry, &m_preDelay, &m_depth})
                g->next();
        }
        const float inL = left[n];
        const float inR = right[n];
        const float fL = clampFeedback(yLeft * m_feedback.current);
        const float fR = clampFeedback(yRight * m_feedback.current);
        const float aL = (fL - kClipCubic * fL * fL * fL) * kFeedbackInput + inL;
        const float aR = (fR - kClipCubic * fR * fR * fR) * kFeedbackInput + inR;
        lowLeft += (aL + kDelayBias - lowLeft) * lowCut;
        lowRight += (aR + kDelayBias - lowRight) * lowCut;

        // Writing runs downward, right then left. At the wrap the guard takes the newest frames
        // from the start, in time for reads that cross the end.
        if (--write < 0) {
            write = length - 1;
            for (int g = 0; g < kGuard; ++g)
                mem[length + g] = mem[g];
        }
        mem[write] = aR - lowRight;
        --write;
        mem[write] = aL - lowLeft;

        phase = wrapOne(phase + increment);
        const float rightPhase = wrapOne(phase + m_offset.current);
        const float depth = m_depth.current;
        const float preDelay = m_preDelay.current;

        yLeft += (read(write, shape(phase) * depth + preDelay) - yLeft) * kVoiceLift;
        yRight += (read(write + 1, shape(rightPhase) * depth + preDelay) - yRight) * kVoiceLift;
        left[n] = yLeft * m_wet.current + inL * m_dry.current;
        right[n] = yRight * m_wet.current + inR * m_dry.current;
    }
    m_write = write;
    m_phase = phase;
    m_yLeft = yLeft;
    m_yRight = yRight;
    m_lowLeft = lowLeft;
    m_lowRight = lowRight;
    // A NaN or infinity would keep feeding itself back, so memory, voices and low-cut states are
    // emptied; phase and glides carry on.
    if (holdsNonFinite(buffers, 2, offset, frames)) {
        std::fill(mem, mem + m_memory.size(), 0.0f);
        m_yLeft = m_yRight = m_lowLeft = m_lowRight = 0.0f;
    }

    blockRendered(buffers, frames, offset, flags, atStart, fifthOfSecond);
}

} // namespace Nox::T8
