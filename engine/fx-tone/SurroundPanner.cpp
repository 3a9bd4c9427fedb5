#include "engine/fx-tone/SurroundPanner.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

// Every ring slot carries at least this much.
constexpr float kRingFloor = 1e-15f;
// The control step in seconds: 64 samples at 44.1 kHz.
constexpr float kStepSeconds = 0.0014512471f;
// The free LFO rate curve: 0.01 Hz at 0, 1 Hz at the middle, 10 Hz at 1.
constexpr float kRateLinear = 1.98f;
constexpr float kRateCubic = 64.08f;
// Without a stream the synced LFO runs at 120 BPM.
constexpr double kDefaultBeatsPerSecond = 2.0;

} // namespace

vxParameterTypeString rearOrderChoices("LR|RL");
vxParameterTypeString autoRotationChoices("Off|Left|Right");

void ringGains(float position, float amplitude, float gains[kRingSlots])
{
    const float f = position - std::floor(position);
    int s = 4;
    if (f < 0.2f)
        s = 0;
    else if (f < 0.4f)
        s = 1;
    else if (f < 0.6f)
        s = 2;
    else if (f < 0.8f)
        s = 3;
    const float x = 5.0f * (f - 0.2f * float(s));
    for (int k = 0; k < kRingSlots; ++k)
        gains[k] = kRingFloor;
    gains[s] = amplitude * panCurve(x) + kRingFloor;
    gains[(s + 1) % kRingSlots] = amplitude * panCurve(x - 1.0f) + kRingFloor;
}

SurroundPanner::SurroundPanner(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table,
                               int count, const Layout& layout, int gainCount)
    : ToneEffect(parent, streamInfo), m_records(table, count), m_layout(layout), m_gainCount(gainCount)
{
    setParameterTable(m_records.table(), count, count);
    // The synced rate's choice list is built on first use, which allocates:
    // here, never on the audio thread when Sync first switches on.
    rateNoteChoices();
}

bool SurroundPanner::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // In single precision, as the rate is kept: 64 at 44.1 kHz (in double
    // the product falls just short of 64).
    m_stepSamples = std::max(1, int(rate * kStepSeconds));
    m_inverseStep = 1.0f / float(m_stepSamples);
    m_countdown = 1;
    m_synced = false;
    m_syncFactor = 0.0f;
    m_increment = 0.0f;
    m_phase = 1.0f;
    deriveAll();
    m_pending = false;
    computeGains(true);
    return true;
}

const vxParameterInfo* SurroundPanner::getParameterInfo(int index)
{
    return m_records.record(index);
}

void SurroundPanner::transportChanged(int, float)
{
    if (!m_synced)
        return;
    notifyParameterChanged(m_layout.rate, loadValue(m_layout.rate));
    rateChanged();
}

void SurroundPanner::rateChanged()
{
    const float v = loadValue(m_layout.rate);
    m_syncFactor = 2.0f * RateNoteCycles[choiceIndex(v, kRateNoteCount)];
    if (m_synced) {
        const double beatsPerSample = m_streamInfo ? m_streamInfo->getPositionStep()
                                                   : kDefaultBeatsPerSecond / double(rate);
        m_increment = float(beatsPerSample) * m_syncFactor * float(m_stepSamples);
    } else {
        // The phase spans 2 a cycle.
        m_increment = 2.0f * lfoRateCurve(v - 0.5f, kRateLinear, kRateCubic) * inverseRate * float(m_stepSamples);
    }
}

void SurroundPanner::parameterChanged(int index)
{
    const float v = loadValue(index);
    const Layout& l = m_layout;
    if (index == l.center) {
        m_center = v;
    } else if (index == l.rearOrder) {
        m_swap = choiceIndex(v, 2) != 0;
    } else if (index == l.lfeLevel) {
        m_lfe = 2.0f * v * v;
    } else if (index == l.rotate) {
        m_rotate = 2.0f * (v - 0.5f);
    } else if (index == l.autoRotate) {
        static constexpr float kDirections[3] = {0.0f, -0.5f, 0.5f};
        m_direction = kDirections[choiceIndex(v, 3)];
    } else if (index == l.sync) {
        m_synced = vxTypes::onOff.isOn(v);
        m_records.withType(l.rate, m_synced ? static_cast<vxParameterType*>(&rateNoteChoices()) : &vxTypes::lfoRate);
        rateChanged();
    } else if (index == l.rate) {
        rateChanged();
    } else {
        panningChanged(index);
    }
}

float SurroundPanner::ringPosition()
{
    if (m_direction == 0.0f) {
        m_phase = 1.0f;
        return m_rotate;
    }
    return m_rotate + (m_phase + 1.0f) * m_direction;
}

void SurroundPanner::setGains(const float* targets, bool atOnce)
{
    for (int j = 0; j < m_gainCount; ++j) {
        if (atOnce) {
            m_gain[j] = targets[j];
            m_gainStep[j] = 0.0f;
        } else {
            // The ramp lands on the target at the end of the step.
            m_gainStep[j] = (targets[j] - m_gain[j]) * m_inverseStep;
        }
    }
}

void SurroundPanner::controlStep()
{
    m_countdown = m_stepSamples;
    m_phase += m_increment;
    if (m_phase > 1.0f)
        m_phase -= 2.0f;
    computeGains(false);
}

void SurroundPanner::tailEnded(int frames)
{
    // A free LFO runs on while the panner sleeps; it wakes with the gains
    // of where the LFO is then.
    if (!m_synced) {
        m_phase += float(frames) * m_increment * m_inverseStep;
        while (m_phase > 1.0f)
            m_phase -= 2.0f;
    }
    m_pending = true;
}

void SurroundPanner::renderingFlags(unsigned* flags)
{
    if (m_synced && m_streamInfo) {
        const double beats = m_streamInfo->getPosition() - m_streamInfo->getBarOffset();
        // Before the bar grid's origin (a count-in) fmod turns negative: the
        // phase is kept in -1..1 there too.
        double cycle = std::fmod(beats * double(m_syncFactor) + 1.0, 2.0);
        if (cycle < 0.0)
            cycle += 2.0;
        m_phase = float(cycle - 1.0);
    }
    if (m_pending) {
        m_pending = false;
        computeGains(true);
        m_countdown = m_stepSamples;
    }
    *flags = addChannelGroups(*flags, 6);
}

} // namespace Nox::T8
