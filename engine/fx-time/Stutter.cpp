/*
 * Records the input into a live and a frozen ring and plays it back through two voices, the
 * current one and the previous one that fades out under it. Two countdowns in process start
 * intervals and steps; at such a start the current voice becomes the previous one and is set up
 * anew. parameterChanged mostly marks the timing as dirty, and computeTiming turns the settings
 * into frame counts when an interval starts. The wet sum is low cut and mixed with the input in
 * place.
 */
#include "engine/fx-time/Stutter.h"

#include "engine/core/DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr int kNoteCount = 13;
// Lengths in beats, in the order of the names in noteType, since one index picks from both: index
// 6 is 1/16, a quarter of a beat.
constexpr float kNoteBeats[kNoteCount] = {0.0625f, 1.0f / 12.0f, 0.09375f, 0.125f, 1.0f / 6.0f, 0.1875f, 0.25f,
                                          1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f, 0.75f, 1.0f};
constexpr int kStepChoiceCount = 19;
constexpr int kStepCounts[kStepChoiceCount] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64};
constexpr double kRingSeconds = 1.1;
// Synced intervals longer than this many beats end on the bar grid.
constexpr float kGridBeats = 0.25f;

vxParameterTypeString& noteType()
{
    static vxParameterTypeString type("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4");
    return type;
}

vxParameterTypeSquared& msType()
{
    static vxParameterTypeSquared type("%.0f", "ms", 10.0f, 1000.0f);
    return type;
}

vxParameterTypeString& stepsType()
{
    static vxParameterTypeString type("2|3|4|5|6|7|8|10|12|14|16|20|24|28|32|40|48|56|64");
    return type;
}

vxParameterTypeExp& decayType()
{
    static vxParameterTypeExp type("%.2f", "s", 0.05f, 100.0f);
    return type;
}

vxParameterTypeFloat& freezeVolType()
{
    static vxParameterTypeFloat type("%.1f", "dB", -12.0f, 6.0f);
    return type;
}

const vxParameterInfo kTable[Stutter::kParameterCount] = {
    {0, "On", 0, 1.0f, "On", &vxTypes::onOff, nullptr, 0, nullptr},
    {1, "IntervalLength", 0, 0.5f, "IntervalLength", &noteType(), nullptr, 0, nullptr},
    {2, "NumSteps", 0, 0.18f, "NumSteps", &stepsType(), nullptr, 0, nullptr},
    {3, "Width", 0, 0.0f, "Width", &vxTypes::percent, nullptr, 0, nullptr},
    {4, "Length", 0, 1.0f, "Length", &vxTypes::percent, nullptr, 0, nullptr},
    {5, "Sweep", 0, 0.5f, "Sweep", &vxTypes::biPercent, nullptr, 0, nullptr},
    {6, "Decay", 0, 0.65f, "Freeze Decay", &decayType(), nullptr, 0, nullptr},
    {7, "Freeze", 0, 0.0f, "Freeze", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
    {8, "FreezeVol", 0, 0.6f, "Freeze Vol", &freezeVolType(), nullptr, 0, nullptr},
    {9, "Mix", 0, 1.0f, "Mix", &vxTypes::percent, nullptr, 0, nullptr},
    {10, "Sync", 0, 1.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
};

} // namespace

Stutter::Stutter(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : TimeEffect(parent, streamInfo, kTable, kParameterCount, SyncSwitch{kSync, kIntervalLength, &noteType(), &msType()})
{
    deriveAll();
    m_wet.snap();
    m_dry.snap();
}

Stutter::~Stutter() = default;

bool Stutter::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    if (info)
        m_highest = int(kRingSeconds * double(rate));
    // Indices 0 to m_highest form the ring; process also writes two copies behind them, up to
    // m_highest + 2.
    prepareRings({&m_live[0], &m_live[1], &m_frozen[0], &m_frozen[1]}, info != nullptr, m_highest);
    m_liveWrite = m_freezeWrite = 0;
    m_current = Voice();
    m_previous = Voice();
    m_untilInterval = 0.0f; // the first frame starts an interval
    m_untilStep = 0.0f;
    m_stepIndex = 0;
    m_interval = 1000.0f;
    m_step = 250.0f;
    m_crossPosition = 1.0f;
    m_crossIncrement = 0.0f;
    m_emphasis[0] = m_emphasis[1] = 1.0f;
    m_release = false;
    m_dirty = true;
    deriveAll();
    computeTiming(0);
    m_wet.snap();
    m_dry.snap();
    for (auto& channel : m_lowCut)
        channel[0] = channel[1] = 0.0f;
    m_lowCutCoefficient = onePoleCoefficient(100.0f * inverseRate);
    return true;
}

int Stutter::tailFrames() const
{
    // A frozen loop goes on while Freeze is held; otherwise the repeats of
    // the last interval, at most a second.
    return std::max(fifthOfSecond, m_highest);
}

void Stutter::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kOn:
        m_on = vxTypes::onOff.isOn(v);
        // Ends a held loop: the flag makes the next interval start unfrozen.
        if (!m_on)
            m_release = true;
        applyMix();
        break;
    case kIntervalLength:
        m_intervalBeats = kNoteBeats[choiceIndex(v, kNoteCount)];
        m_intervalMs = msType().toPlain(v);
        m_dirty = true;
        break;
    case kNumSteps:
        m_steps = kStepCounts[choiceIndex(v, kStepChoiceCount)];
        m_dirty = true;
        break;
    case kWidth:
        m_width = v;
        m_dirty = true;
        break;
    case kLength:
        // The silent share of a step: none at full length and 99 % at zero, so a short blip
        // remains.
        m_gapFactor = 0.99f * (1.0f - v);
        m_dirty = true;
        break;
    case kSweep: {
        // Squaring makes the control finer near the centre and reaches 5 semitones at the ends:
        // 0.75 gives 1.25 semitones, a speed offset of about 0.075.
        const float semitones = v >= 0.5f ? 5.0f * (2.0f * v - 1.0f) * (2.0f * v - 1.0f)
                                          : -5.0f * (1.0f - 2.0f * v) * (1.0f - 2.0f * v);
        m_sweep = std::exp2(semitones / 12.0f) - 1.0f;
        break;
    }
    case kDecay:
        m_decaySeconds = decayType().toPlain(v);
        m_dirty = true;
        break;
    case kFreezeVol:
        m_freezeGain = std::pow(10.0f, freezeVolType().toPlain(v) / 20.0f);
        break;
    case kMix:
        applyMix();
        break;
    default:
        break;
    }
}

void Stutter::applyMix()
{
    const float x = loadValue(kMix);
    // At full mix the wet gain is 0.5 and the dry 0; halfway they are 0.375 and 0.75.
    m_wet.target = m_on ? x - 0.5f * x * x : 0.0f;
    m_dry.target = m_on ? 1.0f - x * x : 1.0f;
}

void Stutter::transportChanged(int kind, float value)
{
    TimeEffect::transportChanged(kind, value);
    m_dirty = true;
}

void Stutter::computeTiming(int frame)
{
    const double samplesPerBeat = samplesPerBeatOf(m_streamInfo, rate);
    const bool synced = this->synced();
    double interval = synced ? double(m_intervalBeats) * samplesPerBeat : double(m_intervalMs) * 0.001 * rate;
    const double second = rate;
    // Halving fits the interval into the ring and keeps it in step with the beat: 1.5 s becomes
    // 0.75 s.
    while (interval > second)
        interval *= 0.5;
    if (synced && m_intervalBeats > kGridBeats && m_streamInfo) {
        // The next interval ends on the grid.
        const double p = m_blockPosition + frame * m_streamInfo->getPositionStep();
        double e = std::fmod(p, double(m_intervalBeats));
        if (e < 0.0)
            e += m_intervalBeats;
        e /= m_intervalBeats;
        const double whole = double(m_intervalBeats) * samplesPerBeat;
        // e is the share of the grid interval already passed. Up to the middle the interval is
        // shortened to the next grid line, after it stretched to the one beyond: one beat at e =
        // 0.25 lasts 0.75 beats, at 0.75 it lasts 1.25.
        interval += e > 0.5 ? (1.0 - e) * whole : -e * whole;
        while (interval > second)
            interval *= 0.5;
    }
    m_interval = float(std::max(interval, 1.0));
    m_step = m_interval / float(m_steps);
    m_gap = m_step * m_gapFactor;
    // 4 ms, which is 192 frames at 48 kHz, but at most 80 % of a short step and at least one
    // frame, because its inverse is taken next.
    m_fadeFrames = std::max(std::min(0.004f * rate, 0.8f * m_step), 1.0f);
    m_fadeIn = 1.0f / m_fadeFrames;
    m_fadeOut = 1.0f / std::max(std::min(0.4f * m_step, m_fadeFrames), 1.0f);
    m_emphasis[0] = 1.0f - m_width;
    m_emphasis[1] = 1.0f + 0.5f * m_width;
    // 0.01 is -40 dB, reached after the decay time: steps of 0.1 s with a decay of 1 s give 0.63
    // each, and ten of them 0.01.
    m_stepDecay = std::pow(0.01f, m_step / (rate * m_decaySeconds));
}

void Stutter::becomePrevious()
{
    // The old voice sounds on while the new one fades in; a nonzero increment also tells process
    // that the cross-fade is running.
    m_previous = m_current;
    m_crossIncrement = m_fadeIn;
    m_crossPosition = 0.0f;
}

void Stutter::checkRunOut(Voice& v)
{
    if (v.speed <= -1.0f) {
        v.speed = -1.0f;
        v.level = 0.0f;
    }
    // A voice that would pass the write head within the step fades out, or
    // stops when too close.
    const float k = v.speed + (v.frozen ? 1.0f : 0.0f);
    if (v.readOffset - (m_fadeFrames + m_step) * k < 0.0f) {
        const float frames = v.readOffset / (v.speed + 1.0f) - 1.0f;
        if (frames > 5.0f)
            v.fadeSlope = -1.0f / frames;
        else
            v.done = true;
    }
}

void Stutter::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!recordingBlockStarts(buffers, frames, offset, flags, m_highest > 0, {&m_wet, &m_dry}))
        return;
    const unsigned atStart = *flags;
    m_blockPosition = barPosition();
    float* io[2] = {buffers[0] + offset, buffers[1] + offset};
    const int highest = m_highest;
    const bool freezeHeld = vxTypes::onOffAboveHalf.isOn(loadValue(kFreeze));
    const float c = m_lowCutCoefficient;
    for (int i = 0; i < frames; ++i) {
        // The write head moves downwards, so a frame recorded n frames ago lies n places above it.
        if (--m_liveWrite < 0)
            m_liveWrite = highest;
        // The captured ring must not change while a frozen voice reads it, even one that is fading
        // out.
        const bool recording = !m_current.frozen && !(m_previous.frozen && m_crossIncrement != 0.0f);
        if (recording && --m_freezeWrite < 0)
            m_freezeWrite = highest;
        for (int ch = 0; ch < 2; ++ch) {
            float* live = m_live[ch].data.get();
            live[m_liveWrite] = io[ch][i];
            // The first two frames are copied behind the end, so a read across the seam finds its
            // neighbours without wrapping.
            if (m_liveWrite < 2)
                live[highest + 1 + m_liveWrite] = io[ch][i];
            if (recording) {
                float* frozen = m_frozen[ch].data.get();
                frozen[m_freezeWrite] = io[ch][i];
                if (m_freezeWrite < 2)
                    frozen[highest + 1 + m_freezeWrite] = io[ch][i];
            }
        }
        m_current.readOffset -= m_current.speed;
        m_previous.readOffset -= m_previous.speed;

        bool started = false;
        // The countdown carries a fraction, so this rounds to the nearest frame; adding the
        // interval to the remainder below keeps the rhythm from drifting.
        if (m_untilInterval < 0.5f) {
            if (synced() && m_intervalBeats > kGridBeats)
                computeTiming(i);
            becomePrevious();
            // The flag is read before it is cleared: after Off and On with Freeze held, one
            // interval plays live and is captured before freezing resumes.
            m_current.frozen = freezeHeld && !m_release;
            if (m_on)
                m_release = false;
            // Apart from the grid case above, changed settings wait while frozen, so a held loop
            // keeps its length.
            if (!m_current.frozen && m_dirty) {
                m_dirty = false;
                computeTiming(0);
            }
            m_untilStep = m_step;
            m_stepIndex = 0;
            m_current.level = 1.0f;
            m_current.fadeSlope = 0.0f;
            m_current.fade = 1.0f;
            m_current.done = false;
            m_untilInterval += m_interval;
            if (!m_current.frozen) {
                m_current.decay = 1.0f;
                m_current.speed = 0.0f;
                m_current.gain = 1.0f;
                m_current.readOffset = 0.0f;
            } else {
                m_current.gain = m_freezeGain;
                m_current.readOffset = m_interval;
                // An interval's first step decays like the others, so a
                // frozen loop falls 40 dB over the decay time whatever the
                // step count.
                if (m_previous.frozen) {
                    m_current.decay *= m_stepDecay;
                    if (m_current.decay < 1e-6f)
                        m_current.decay = 0.0f;
                }
            }
            std::swap(m_emphasis[0], m_emphasis[1]);
            started = true;
        } else if (m_untilStep < 0.1f) {
            becomePrevious();
            m_current.level = 1.0f;
            m_current.speed += m_sweep;
            if (m_current.frozen) {
                m_current.decay *= m_stepDecay;
                if (m_current.decay < 1e-6f)
                    m_current.decay = 0.0f;
            }
            ++m_stepIndex;
            std::swap(m_emphasis[0], m_emphasis[1]);
            m_current.fadeSlope = 0.0f;
            m_current.fade = 1.0f;
            m_current.done = false;
            m_untilStep += m_step;
            // The live head has moved on, so with steps of 250 frames step index 2 looks back 500
            // frames to the interval's start. The frozen head has not moved, so the distance stays
            // one interval.
            m_current.readOffset = m_current.frozen ? m_interval : float(m_stepIndex) * m_step;
            started = true;
        }
        if (started) {
            m_current.emphasis[0] = m_emphasis[0];
            m_current.emphasis[1] = m_emphasis[1];
            checkRunOut(m_current);
        }

        // The last m_gap frames of a step are faded down and kept silent: 1000 frames at half
        // length have a gap of 495.
        if (m_current.level > 0.0f && m_gap > m_untilStep)
            m_current.level = std::max(m_current.level - m_fadeOut, 0.0f);
        for (Voice* v : {&m_current, &m_previous}) {
            if (v->done)
                continue;
            v->fade += v->fadeSlope;
            if (v->fade <= 0.001f)
                v->done = true;
        }
        m_crossPosition += m_crossIncrement;
        if (m_crossPosition > 1.0f) {
            m_crossPosition = 1.0f;
            m_crossIncrement = 0.0f;
            m_previous.done = true;
        }

        float wet[2] = {0.0f, 0.0f};
        // A negative offset lies ahead of the write head, where the ring holds its oldest frames,
        // so both voices stop.
        if ((m_current.readOffset < 0.0f && !m_current.done) || (m_previous.readOffset < 0.0f && !m_previous.done)) {
            m_current.done = m_previous.done = true;
        } else {
            auto add = [&](const Voice& v, float weight) {
                const float width = 0.5f * (1.0f + v.speed);
                const float scale = v.fade * v.decay * v.level * v.gain * weight;
                for (int ch = 0; ch < 2; ++ch) {
                    const float* ring = v.frozen ? m_frozen[ch].data.get() : m_live[ch].data.get();
                    const int write = v.frozen ? m_freezeWrite : m_liveWrite;
                    wet[ch] += readInterpolated(v.readOffset, width, write, ring, highest) * scale * v.emphasis[ch];
                }
            };
            if (!m_current.done)
                add(m_current, m_crossPosition);
            if (!m_previous.done && m_crossIncrement != 0.0f)
                add(m_previous, 1.0f - m_crossPosition);
        }
        for (int ch = 0; ch < 2; ++ch) {
            float* s = m_lowCut[ch];
            // Two one-pole low-passes in series; subtracting their result takes the lows, below
            // roughly 100 Hz, out of the wet signal and leaves the dry one alone.
            s[0] += (wet[ch] - s[0]) * c;
            s[1] += (s[0] - s[1]) * c;
            // States this small are zero: no denormals once the wet stops.
            if (std::fabs(s[0]) < 1e-15f)
                s[0] = 0.0f;
            if (std::fabs(s[1]) < 1e-15f)
                s[1] = 0.0f;
            io[ch][i] = m_wet.current * (wet[ch] - s[1]) + m_dry.current * io[ch][i];
        }
        m_untilInterval -= 1.0f;
        m_untilStep -= 1.0f;
        if (m_current.frozen)
            m_current.readOffset -= 1.0f;
        if (m_previous.frozen)
            m_previous.readOffset -= 1.0f;
        m_wet.next();
        m_dry.next();
    }
    blockRendered(buffers, frames, offset, flags, atStart, tailFrames());
}

} // namespace Nox::T8
