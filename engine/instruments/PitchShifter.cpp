/*
 * Changes pitch by moving a read point through delay lines that process() fills: the delay falls
 * by the pitch ratio minus one per frame, and a crossfade to a second read point takes over before
 * it leaves the line. setParameter() only records targets, which process() glides to or, for the
 * mode, compares with the applied one. A mode change runs through m_state: fade out, armRebuild(),
 * configure() from idle(), fade in. prepare() takes a shorter way, calling configure() directly
 * and starting at the fade in.
 */
#include "engine/instruments/PitchShifter.h"

#include "engine/core/DspHelpers.h"
#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeFloat shiftType("%.1f", nullptr, -48.0f, 48.0f);
vxParameterTypeString modeChoices("Vocal|Instrument|Bass|Beats|Chords|Textures|FSU");
vxParameterTypePercent mixType;

constexpr float kSemitoneLog = 0.057762265f;
// The four tables are indexed by Mode, so a new mode needs an entry in each, in enum order.
constexpr float kCrossfadeFactor[] = {0.75f, 0.75f, 0.25f, 0.2f, 1.0f, 1.0f, 1.0f};
constexpr float kDetectorFactor[] = {0.4f, 0.3f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f};
constexpr float kLineSeconds[] = {0.04f, 0.02f, 0.04f, 0.01f, 0.08f, 0.12f, 0.2f};
constexpr bool kLongJumps[] = {false, false, false, false, true, true, true};
constexpr int kIdleCallsBeforeRebuild = 3;

} // namespace

const vxParameterInfo PitchShifter::kTable[kParameterCount] = {
    {kShift, "Shift", 0, 0.5f, "Shift", &shiftType, "", 0, nullptr},
    {kMode, "Mode", 0, 0.0f, "Mode", &modeChoices, "", vxParameterInfo::kStepped, nullptr},
    {kMix, "Mix", 0, 1.0f, "Mix", &mixType, "", 0, nullptr},
};

PitchShifter::PitchShifter(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8Effect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    PitchShifter::prepare(streamInfo);
}

bool PitchShifter::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    m_idleCountdown.store(0, std::memory_order_relaxed);
    // Replaying the stored values refills the targets first; the assignments below then skip the
    // glides and the mode hand-over.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    m_appliedMode = m_mode;
    configure(m_appliedMode);
    m_shift = m_shiftTarget;
    m_wet.snap();
    m_dry.snap();
    m_level = 0.0f;
    // At 100 / rate a frame a fade lasts 10 ms, which is 480 frames at 48 kHz.
    m_levelStep = 100.0f / rate;
    m_state.store(kFadingIn, std::memory_order_release);
    return true;
}

void PitchShifter::configure(int mode)
{
    mode = std::clamp(mode, 0, kModeCount - 1);
    // Crossfades run from 1 ms at factor 0 to 20 ms at factor 1; kVocal's 0.75 gives 15.25 ms, or
    // 732 frames at 48 kHz on a line of 1920.
    m_span = (kCrossfadeFactor[mode] * 0.019f + 0.001f) * rate;
    // The minimum of 4 keeps the divisor length - 1 in process() above zero.
    m_lineFrames = std::max(4, int(kLineSeconds[mode] * rate));
    m_longJumps = kLongJumps[mode];
    m_lineL.allocate(m_lineFrames + 1, 2);
    m_lineR.allocate(m_lineFrames + 1, 2);
    m_tail = m_lineFrames;
    m_tracker.reset((kDetectorFactor[mode] * 1225.0f + 175.0f) / rate, rate * 0.002f);
    m_delay = m_nextDelay = 0.0f;
    m_crossfadeStep = 0.0f;
    m_crossfadePos = 1.0f;
    m_switching = false;
    m_switchFade = 0.0f;
    m_switchStep = 0.0f;
}

void PitchShifter::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &kTable[index]);
    storeValue(index, value);
    notifyParameterChanged(index, value);
    const vxParameterType* type = kTable[index].type;
    switch (index) {
    case kShift:
        // The target is the pitch ratio minus one, the amount the delay shrinks per frame: +12
        // semitones give 1.0, -12 give -0.5.
        m_shiftTarget = std::exp(type->toPlain(value) * kSemitoneLog) - 1.0f;
        break;
    case kMode:
        m_mode = std::clamp(type->toIndex(value), 0, kModeCount - 1);
        break;
    case kMix:
        // A value of 0.5 gives wet 0.375 and dry 0.75; 1 gives wet 0.5 and dry 0.
        m_wet.target = value - 0.5f * value * value;
        m_dry.target = 1.0f - value * value;
        break;
    default:
        break;
    }
}

// The caller must have finished with the lines and saved their write position, because idle() owns
// them once the state is stored. That store therefore has to stay last.
void PitchShifter::armRebuild()
{
    m_level = 0.0f;
    m_levelStep = 0.0f;
    m_idleCountdown.store(kIdleCallsBeforeRebuild, std::memory_order_relaxed);
    // From here on the audio side leaves the lines to the idle call.
    m_state.store(kAwaitingRebuild, std::memory_order_release);
}

void PitchShifter::clearSignal()
{
    for (DelayBuffer* line : {&m_lineL, &m_lineR})
        if (line->data)
            std::fill(line->data.get(), line->data.get() + line->size(), 0.0f);
    m_tracker.b = m_tracker.l = m_tracker.e = 0.0f;
}

void PitchShifter::idle()
{
    vxDSP::idle();
    if (m_state.load(std::memory_order_acquire) != kAwaitingRebuild)
        return;
    // From a count of 3, the first two calls leave 2 and 1 and return; the third reaches 0 and
    // rebuilds.
    const int left = m_idleCountdown.load(std::memory_order_relaxed) - 1;
    m_idleCountdown.store(std::max(left, 0), std::memory_order_relaxed);
    if (left > 0)
        return;
    configure(m_appliedMode);
    m_state.store(kRebuilt, std::memory_order_release);
}

void PitchShifter::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    int state = m_state.load(std::memory_order_acquire);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (state == kAwaitingRebuild) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        *flags = (*flags & ~unsigned(kProcessNoOutput)) | 2u;
        return;
    }
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        m_wet.snap();
        m_dry.snap();
        // Nothing is heard, so a mode change needs no fade.
        if (state == kRunning && m_mode != m_appliedMode) {
            m_appliedMode = m_mode;
            state = kFadingOut;
        }
        // This also ends a fade out that silence interrupted, which would otherwise wait for sound
        // to return before the rebuild.
        if (state == kFadingOut)
            armRebuild();
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);

    // Only the running state starts a change, so a mode chosen during a fade or rebuild waits in
    // m_mode. m_appliedMode is fixed here and is what idle() rebuilds for.
    if (state == kRunning && m_mode != m_appliedMode) {
        m_level = 1.0f;
        m_levelStep = -100.0f / rate;
        m_appliedMode = m_mode;
        state = kFadingOut;
    } else if (state == kRebuilt) {
        m_levelStep = 100.0f / rate;
        m_level = 0.0f;
        m_shift = m_shiftTarget;
        m_wet.snap();
        m_dry.snap();
        state = kFadingIn;
    }
    // Relaxed is enough here: idle() acts on kAwaitingRebuild alone, and armRebuild() publishes
    // that with release.
    m_state.store(state, std::memory_order_relaxed);

    m_wet.beginBlock(controlStep);
    m_dry.beginBlock(controlStep);
    const float highest = float(m_lineFrames - 1);
    const float length = float(m_lineFrames);
    // The shift glides once a block by frames / (length - 1) of the gap: 64 frames on a line of
    // 1920 cover about 3.3 %. From exactly 0 it takes the target at once.
    if (m_shift == 0.0f && m_shiftTarget != 0.0f)
        m_shift = m_shiftTarget;
    else
        m_shift += (m_shiftTarget - m_shift) * float(frames) / (length - 1.0f);
    if (std::fabs(m_shift - m_shiftTarget) < 1e-7f)
        m_shift = m_shiftTarget;
    const bool goingUp = m_shift >= 0.0f;
    // A change of direction passes through the unshifted input. m_switchTo starts as the old
    // direction and m_heldShift keeps the old shift until the fade, 25 ms each way, is fully dry.
    if (!m_switching && goingUp != m_up) {
        m_switching = true;
        m_switchTo = !goingUp;
        m_switchFade = 0.0f;
        m_switchStep = 0.4f * 100.0f / rate;
    }
    if (!m_switching)
        m_heldShift = m_shift;
    const float blockShift = m_shift;

    bool finite = EffectSamples::allFinite(buffers, 2, frames, offset);
    float* ringL = m_lineL.data.get();
    float* ringR = m_lineR.data.get();
    int write = m_lineL.writePosition;
    for (int f = 0; f < frames; ++f) {
        m_level += m_levelStep;
        if (state == kFadingOut && m_level <= 0.0f) {
            std::fill(left + f, left + frames, 0.0f);
            std::fill(right + f, right + frames, 0.0f);
            // The write position must be saved before armRebuild() gives the lines away.
            m_lineL.writePosition = m_lineR.writePosition = write;
            armRebuild();
            EffectSilence::rendered(flags);
            return;
        }
        if (state == kFadingIn && m_level >= 1.0f) {
            state = kRunning;
            m_levelStep = 0.0f;
            m_level = 1.0f;
            m_state.store(state, std::memory_order_relaxed);
        }
        const float inL = left[f], inR = right[f];
        m_tracker.push((inL + inR) * 0.5f);
        // The left write advances a copy, so both channels land on the same ring position and the
        // right write moves it on.
        int w = write;
        writeBackwards(ringL, m_lineFrames, w, inL * m_level);
        writeBackwards(ringR, m_lineFrames, write, inR * m_level);

        const float s = m_switching ? m_heldShift : blockShift;
        const bool upward = m_switching ? m_switchTo : goingUp;
        const float period = m_tracker.period;
        float& dl = m_delay;
        float& nd = m_nextDelay;
        if (!upward) {
            m_crossfadePos += m_crossfadeStep;
            dl -= s;
            // Once the fade is over or the delay overruns the line, the second read point becomes
            // the main one. m_shift jumps to its target, but blockShift holds the old value until
            // the next block.
            if ((m_crossfadeStep != 0.0f && m_crossfadePos >= 1.0f) || dl > highest) {
                dl = nd - s;
                m_crossfadeStep = 0.0f;
                m_crossfadePos = 1.0f;
                m_shift = m_shiftTarget;
            }
            if (m_crossfadeStep == 0.0f && dl >= highest - m_span) {
                // Downward the delay grows by -s a frame. With too little room for the full span,
                // the fade takes 90 % of what is left: for s = -0.5, highest = 1919 and dl = 1800,
                // that is 119 / 0.5 * 0.9, about 214 frames.
                float span = std::min(m_span, 0.4f * length);
                if (s < 0.0f && dl > highest + m_span * s)
                    span = (dl - highest) / s * 0.9f;
                span = std::max(span, 1.0f);
                // Starting from dl + s cancels the nd -= s done later in this frame, so the two
                // points lie whole periods apart.
                nd = dl + s;
                while (nd > period)
                    nd -= period;
                // The new point needs room for just over two fades: with length 1920 and span 732
                // it starts at 382.8 or less. As span is at most 0.4 of the line, this limit stays
                // above zero.
                if (length - nd < 2.1f * span)
                    nd = length - 2.1f * span;
                if (nd <= 0.0f)
                    nd = m_tracker.minPeriod;
                m_crossfadeStep = m_crossfadePos = 1.0f / span;
            }
        } else {
            // Without a shift the leftover delay decays by 1 % a frame instead of jumping; 1000
            // frames reach 0 in a little over 900.
            if (s == 0.0f) {
                dl *= 0.99f;
                nd *= 0.99f;
                if (dl < 0.1f)
                    dl = 0.0f;
                if (nd < 0.1f)
                    nd = 0.0f;
            }
            m_crossfadePos += m_crossfadeStep;
            dl -= s;
            if ((m_crossfadeStep != 0.0f && m_crossfadePos >= 1.0f) || dl < 0.0f) {
                dl = nd - s;
                m_crossfadeStep = 0.0f;
                m_crossfadePos = 1.0f;
                m_shift = m_shiftTarget;
            }
            // Upward the delay shrinks by s a frame, so the fade starts about span * s before 0.
            // With s = 1, span 732, period 480 and dl = 738, nd begins at 1219, lies below 2 * 732
            // and gains a period to 1699, which leaves room for the next fade.
            if (m_crossfadeStep == 0.0f && s > 0.0f && dl < (s + 0.01f) * m_span) {
                nd = dl + period + s;
                if (m_longJumps)
                    while (nd < 0.75f * length)
                        nd += period;
                float span = m_span;
                if (dl < m_span * s)
                    span = dl / s * 0.9f;
                // From a fresh delay of 0, dl is -s here and the formula gives -0.9; raising it to
                // 1 lets the jump complete on the next frame.
                span = std::max(span, 1.0f);
                while (nd < 2.0f * span * s && nd < highest)
                    nd += period;
                nd = std::min(nd, highest);
                m_crossfadeStep = m_crossfadePos = 1.0f / span;
            }
        }

        // Reads stay inside the lines whatever the jumps left behind.
        const float width = std::clamp((s + 1.0f) * 0.5f, 0.0f, 1.0f);
        const float at = std::clamp(dl, 0.0f, highest);
        float valueL = readInterpolated(at, width, write, ringL, m_lineFrames);
        float valueR = readInterpolated(at, width, write, ringR, m_lineFrames);
        if (m_crossfadePos < 1.0f && (!upward || m_crossfadeStep > 0.0f)) {
            nd -= s;
            const float other = std::clamp(nd, 0.0f, highest);
            const float bL = readInterpolated(other, width, write, ringL, m_lineFrames);
            const float bR = readInterpolated(other, width, write, ringR, m_lineFrames);
            const float t = 1.0f - m_crossfadePos;
            // Smoothstep weight of the old read point: at a position of 0.25, t is 0.75 and g
            // about 0.84. Its slope is zero at both ends, so the fade has no corners.
            const float g = t * (3.0f - 2.0f * t) * t;
            valueL = (valueL - bL) * g + bL;
            valueR = (valueR - bR) * g + bR;
        }
        if (m_switching) {
            m_switchFade += m_switchStep;
            valueL += (inL - valueL) * m_switchFade;
            valueR += (inR - valueR) * m_switchFade;
            if (m_switchStep > 0.0f && m_switchFade >= 1.0f) {
                // Fully dry: flip the direction and restart the read points.
                m_switchTo = !m_switchTo;
                m_up = goingUp;
                m_switchFade = 1.0f;
                m_crossfadeStep = 0.0f;
                m_crossfadePos = 1.0f;
                m_switchStep = -m_switchStep;
                m_heldShift = m_shift;
                // The read points can move abruptly because valueL and valueR hold pure input at
                // this moment.
                dl = nd = 0.8f * length;
                m_tracker.period = m_tracker.sinceCrossing = 0.5f * length;
            } else if (m_switchStep < 0.0f && m_switchFade <= 0.0f) {
                m_switching = false;
                m_switchFade = 0.0f;
            }
        }
        const float wet = m_wet.current, dry = m_dry.current;
        left[f] = (inL * dry + wet * valueL) * m_level;
        right[f] = (inR * dry + wet * valueR) * m_level;
        m_wet.next();
        m_dry.next();
    }
    m_lineL.writePosition = m_lineR.writePosition = write;
    finite &= EffectSamples::flushOutput(buffers, 2, frames, offset);
    // A non-finite sample left in the lines would be read again in later blocks.
    if (!finite)
        clearSignal();
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
