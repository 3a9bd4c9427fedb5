/*
 * Splits each channel at two crossover frequencies into three bands and sums them again, each with
 * its own gain. Parameter changes only set targets. While rendering, the gains ramp per sample and
 * the crossovers move in small steps at a fixed interval, kept apart from the block size; when the
 * tail ends, everything jumps to its target. The output level has no stage of its own, as it is
 * part of each band gain.
 */
#include "engine/fx-tone/KillEQ.h"

#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeString thruKill("Thru|Kill");
vxParameterTypedB bandGain("%+.1f", "dB", -100.0f, 12.0f);
vxParameterTypeExp lowFreq(nullptr, "Hz", 50.0f, 800.0f);
vxParameterTypeExp highFreq(nullptr, "Hz", 500.0f, 8000.0f);
vxParameterTypeBiPercent offset("%+.0f", "%", -100.0f, 100.0f);
vxParameterTypeCutBoost outputGain("%+.1f", "dB", -20.0f, 20.0f);

// As a fraction of the Nyquist frequency, like all crossover values here.
constexpr float kHighestCrossover = 0.9f;
// e^(4.60517 (v - 0.5)) spans ±20 dB; 4 makes a band at 0 dB (v² = 0.25)
// unity with the output at 0 dB.
constexpr float kOutputSpan = 4.60517f;
constexpr float kOutputAtMiddle = 4.0f;
// Keeps the crossover states from decaying into denormals in silence.
constexpr float kFeed = 1e-8f;
// A new crossover frequency is reached by a glide in steps of this many
// samples, with this time constant: a jump rings the crossovers' low poles
// far past full scale.
constexpr int kGlideInterval = 32;
constexpr float kGlideSeconds = 0.05f;
// Within this ratio of its target a crossover lands on it.
constexpr float kGlideLanding = 0.001f;

} // namespace

const vxParameterInfo KillEQ::kTable[kParameterCount] = {
    {kLow, "Low", 0, 0.0f, "Low", &thruKill, nullptr, 0, nullptr},
    {kMid, "Mid", 0, 0.0f, "Mid", &thruKill, nullptr, 0, nullptr},
    {kHigh, "High", 0, 0.0f, "High", &thruKill, nullptr, 0, nullptr},
    {kLowGain, "LowGain", 0, 0.5f, "Low Gain", &bandGain, nullptr, 0, nullptr},
    {kLowFreq, "LowFreq", 0, 0.5f, "Low Freq", &lowFreq, nullptr, 0, nullptr},
    {kMidGain, "MidGain", 0, 0.5f, "Mid Gain", &bandGain, nullptr, 0, nullptr},
    {kHighFreq, "HighFreq", 0, 0.5f, "High Freq", &highFreq, nullptr, 0, nullptr},
    {kHighGain, "HighGain", 0, 0.5f, "High Gain", &bandGain, nullptr, 0, nullptr},
    {kFreqOffset, "FreqOffset", 0, 0.5f, "Freq Offset", &offset, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 0.5001f, "Output", &outputGain, nullptr, 0, nullptr},
};

KillEQ::KillEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    KillEQ::prepare(streamInfo);
}

bool KillEQ::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (AllpassCrossover& x : m_crossovers)
        x.reset();
    deriveAll();
    // The values in use start on their targets, so a prepared module doesn't glide in from old
    // frequencies. This needs the targets from deriveAll.
    m_lowInUse = m_lowFreq;
    m_highInUse = m_highFreq;
    setCrossovers();
    m_glideCountdown = kGlideInterval;
    // The share of the log distance covered per step: at 48 kHz, 32 samples are 0.67 ms, which
    // against 50 ms gives about 0.0133.
    m_glideFactor = 1.0f - std::exp(-float(kGlideInterval) * inverseRate / kGlideSeconds);
    for (Glide& g : m_gains)
        g.snap();
    m_frequencyCount = m_frequencySeen = 0;
    m_dirty = false;
    return true;
}

bool KillEQ::killed(int band) const
{
    // The switch kills where it shows "Kill": from one half up.
    return thruKill.toIndex(loadValue(kLow + band)) == 1;
}

float KillEQ::crossover(int index) const
{
    // The offset moves the argument up to two ranges either way, past the
    // ends of the range; the exponential law goes on there.
    const float argument = loadValue(index) + 4.0f * loadValue(kFreqOffset) - 2.0f;
    const vxParameterTypeExp& type = index == kLowFreq ? lowFreq : highFreq;
    // Low Freq at 0.5 is 200 Hz. An offset of 0.75 adds one whole range, a factor of 16, for 3200
    // Hz, or 0.133 at 48 kHz. A full offset would give 51200 Hz, so the limit applies.
    return std::min(2.0f * type.toPlain(argument) * inverseRate, kHighestCrossover);
}

void KillEQ::setGainTarget(int band)
{
    // The gain parameters stand two apart, with a crossover frequency between them;
    // parameterChanged divides by 2 to undo this. A new order of the parameters must keep that
    // spacing.
    const float v = loadValue(kLowGain + 2 * band);
    // With the output in the middle the factor is 4, so a slider at 1 gives 4, about +12 dB, and
    // one at 0 gives silence. A killed band keeps its slider value and returns to it when switched
    // back.
    m_gains[band].target = killed(band) ? 0.0f : v * v * m_outputFactor;
}

void KillEQ::parameterChanged(int index)
{
    switch (index) {
    case kLow:
    case kMid:
    case kHigh:
        setGainTarget(index - kLow);
        break;
    case kLowGain:
    case kMidGain:
    case kHighGain:
        setGainTarget((index - kLowGain) / 2);
        break;
    case kLowFreq:
        m_lowFreq = crossover(kLowFreq);
        ++m_frequencyCount;
        break;
    case kHighFreq:
        m_highFreq = crossover(kHighFreq);
        ++m_frequencyCount;
        break;
    case kFreqOffset:
        // The offset enters both frequencies, so both are derived again.
        parameterChanged(kLowFreq);
        parameterChanged(kHighFreq);
        break;
    case kOutput:
        // Every band target contains this factor, so all three have to be set again after it
        // changes.
        m_outputFactor = kOutputAtMiddle * std::exp(kOutputSpan * (loadValue(kOutput) - 0.5f));
        for (int band = 0; band < 3; ++band)
            setGainTarget(band);
        break;
    default:
        return;
    }
    m_dirty = true;
}

void KillEQ::tailEnded(int)
{
    for (Glide& g : m_gains)
        g.snap();
    m_dirty = false;
    m_frequencySeen = m_frequencyCount;
    // The crossovers land on their targets without the glide, and are set again only if one of
    // them was still under way.
    if (m_lowInUse != m_lowFreq || m_highInUse != m_highFreq) {
        m_lowInUse = m_lowFreq;
        m_highInUse = m_highFreq;
        setCrossovers();
    }
}

void KillEQ::setCrossovers()
{
    // Each channel owns two neighbouring entries, the low crossover first; renderBlock indexes
    // them the same way.
    for (int c = 0; c < 2; ++c) {
        m_crossovers[2 * c].setFrequency(m_lowInUse);
        m_crossovers[2 * c + 1].setFrequency(m_highInUse);
    }
}

void KillEQ::glideCrossovers()
{
    // In the log of the frequency, so a fall by decades is as smooth as a
    // rise.
    const auto step = [this](float now, float target) {
        const float ratio = target / now;
        // Landing exactly on the target ends the glide, since renderBlock tests for equality. The
        // second test covers a current value of zero, from which no ratio leads anywhere.
        if (std::fabs(ratio - 1.0f) < kGlideLanding || !(now > 0.0f))
            return target;
        // From 0.01 toward 0.1 the ratio is 10, and 10^0.0133 makes the first step about 3 %, to
        // 0.0103. A fall by the same ratio shrinks by the same share.
        return now * std::pow(ratio, m_glideFactor);
    };
    m_lowInUse = step(m_lowInUse, m_lowFreq);
    m_highInUse = step(m_highInUse, m_highFreq);
    setCrossovers();
}

void KillEQ::renderBlock(float** buffers, int frames, int offset)
{
    m_frequencySeen = m_frequencyCount;
    // Ramps are set up only after a change. A nonzero step means a gain is still moving, so the
    // flag stays up for the next block; once all three steps are zero, later blocks skip this.
    if (m_dirty) {
        m_dirty = false;
        for (Glide& g : m_gains) {
            g.beginBlock(controlStep);
            m_dirty = m_dirty || g.step != 0.0f;
        }
    }
    Glide& low = m_gains[kLowBand];
    Glide& mid = m_gains[kMidBand];
    Glide& high = m_gains[kHighBand];
    for (int i = offset; i < offset + frames; ++i) {
        // The countdown lives on between blocks, so the glide runs at the same speed however the
        // stream is cut.
        if (--m_glideCountdown <= 0) {
            m_glideCountdown = kGlideInterval;
            if (m_lowInUse != m_lowFreq || m_highInUse != m_highFreq)
                glideCrossovers();
        }
        // Taken once per sample, outside the channel loop; inside it the ramps would run twice as
        // fast and the channels would differ.
        const float gLow = low.next();
        const float gMid = mid.next();
        const float gHigh = high.next();
        for (int c = 0; c < 2; ++c) {
            AllpassCrossover& lowCross = m_crossovers[2 * c];
            AllpassCrossover& highCross = m_crossovers[2 * c + 1];
            float& x = buffers[c][i];
            // The upper split comes first, and what lies below it is split again into low and mid.
            highCross.split(double(x + kFeed));
            const float highBand = float(highCross.highBand());
            lowCross.split(double(float(highCross.lowBand())));
            const float lowBand = float(lowCross.lowBand());
            const float midBand = float(lowCross.highBand());
            x = lowBand * gLow + midBand * gMid + highBand * gHigh;
        }
    }
}

} // namespace Nox::T8
