/*
 * Reduces loud high bands in a stereo block in place. Each sample is split per channel, the louder
 * high band sets one shared gain, and the bands are summed again with that gain and Pressure on
 * the high part. parameterChanged stores the split frequency, but the crossovers take it over at
 * the start of the next rendered block. The lowest gain of a block goes to the meter.
 */
#include "engine/fx-tone/DeEsser.h"

#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeOnOff listen;
vxParameterTypeExp tune(nullptr, "Hz", 1000.0f, 16000.0f);
vxParameterTypeFloat threshold("%.1f", "dB", -60.0f, 0.0f);
vxParameterTypeFloat pressure("%.1f", "dB", 0.0f, 20.0f);

constexpr float kFeed = 1e-8f;
// The crossover sits at three quarters of the tuned frequency: Hz 1.5 / fs
// of the Nyquist frequency.
constexpr float kSplitPerHertz = 1.5f;
// Fixed detector times: 0.1 ms attack, 31.6 ms release.
constexpr float kAttackSeconds = 0.0001f;
const float kReleaseSeconds = 0.001f * std::exp(6.9077554f * 0.5f);

} // namespace

const vxParameterInfo DeEsser::kTable[kParameterCount] = {
    {kMode, "Mode", 0, 0.0f, "Key Listen", &listen, nullptr, 0, nullptr},
    {kFreq, "Freq", 0, 0.5f, "Tune", &tune, nullptr, 0, nullptr},
    {kThresh, "Thresh", 0, 0.5f, "Threshold", &threshold, nullptr, 0, nullptr},
    {kPressure, "Pressure", 0, 0.0f, "Pressure", &pressure, nullptr, 0, nullptr},
};

DeEsser::DeEsser(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    DeEsser::prepare(streamInfo);
}

bool DeEsser::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    // A prepared de-esser carries nothing of its last render.
    for (AllpassCrossover& x : m_crossovers)
        x.reset();
    deriveAll();
    m_attack = 1.0f - std::exp(-inverseRate / kAttackSeconds);
    m_release = 1.0f - std::exp(-inverseRate / kReleaseSeconds);
    m_gain = 1.0f;
    m_meter.reset(GainMeter::kNothing, 1.0f);
    // No derived frequency is negative, so the next block is sure to set the crossovers.
    m_frequencyApplied = -1.0f;
    return true;
}

const void* DeEsser::getData(int id, int* length)
{
    if (id != kDataMeter)
        return ToneEffect::getData(id, length);
    m_meterReply = m_meter.read();
    *length = int(sizeof m_meterReply);
    return &m_meterReply;
}

void DeEsser::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kMode:
        m_mode = listen.toIndex(v) + 1;
        break;
    case kFreq:
        // Tuned to 4000 Hz at a rate of 48000, this gives 0.125 of the Nyquist frequency, a split
        // at 3000 Hz.
        m_frequency = tune.toPlain(v) * kSplitPerHertz * inverseRate;
        break;
    case kThresh:
        // 1 at 0 dB, 1000 at -60 dB.
        m_inverseThreshold = std::exp((1.0f - v) * 6.9078f);
        break;
    case kPressure:
        m_pressure = std::exp(2.3026f * v);
        break;
    default:
        break;
    }
}

void DeEsser::tailEnded(int)
{
    m_meter.follow(1.0f);
    m_gain = 1.0f;
}

void DeEsser::renderBlock(float** buffers, int frames, int offset)
{
    if (m_frequency != m_frequencyApplied) {
        m_frequencyApplied = m_frequency;
        for (AllpassCrossover& x : m_crossovers)
            x.setFrequency(m_frequency);
    }
    float* out[2] = {buffers[0], buffers[1]};
    float lowest = GainMeter::kNothing;
    // Pressure counts in the detector too, so the threshold applies to the raised band. At -20 dB
    // the inverse threshold is 10: a high peak of 0.2 with pressure 2 gives o = 4, u = 0.25, and
    // once the gain settles 0.25 * 2 * 0.2 = 0.1, the threshold itself.
    const float detectorScale = m_pressure * m_inverseThreshold;
    for (int i = offset; i < offset + frames; ++i) {
        float low[2];
        float high[2];
        for (int c = 0; c < 2; ++c) {
            m_crossovers[c].split(double(out[c][i] + kFeed));
            low[c] = float(m_crossovers[c].lowBand());
            high[c] = float(m_crossovers[c].highBand());
        }
        const float o = std::max(std::fabs(high[0]), std::fabs(high[1])) * detectorScale;
        // The division is reached with o at 1 or more, so silence cannot divide by zero.
        const float u = o >= 1.0f ? 1.0f / o : 1.0f;
        m_gain += (u - m_gain) * (u >= m_gain ? m_release : m_attack);
        lowest = std::min(lowest, m_gain);
        // Detector and gain run before this choice, so the meter keeps showing the reduction while
        // listening.
        if (m_mode == kListen) {
            out[0][i] = high[0];
            out[1][i] = high[1];
        } else {
            const float w = m_gain * m_pressure;
            out[0][i] = low[0] + w * high[0];
            out[1][i] = low[1] + w * high[1];
        }
    }
    m_meter.lower(lowest);
}

} // namespace Nox::T8
