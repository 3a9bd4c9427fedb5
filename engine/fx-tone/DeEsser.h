#pragma once
// "DeEsser": a split-band de-esser. Each channel is split by an all-pass
// crossover; a peak detector on both high bands holds them under the
// threshold while the low bands pass unchanged, and the two are summed
// again (an all-pass of the input while nothing is reduced). Pressure
// raises the high band under the threshold. "Key Listen" outputs the high
// bands alone.
//
// Threads: the gain meter is asked for from an editor's thread; it is an
// atomic the audio thread lowers and the request resets.
#include "engine/core/DspHelpers.h"
#include "engine/fx-tone/DynamicsMeters.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class DeEsser : public ToneEffect
{
public:
    enum Parameter
    {
        kMode, kFreq, kThresh, kPressure,
        kParameterCount,
    };
    enum Mode
    {
        kNormal = 1, kListen = 2,
    };
    static constexpr int kDataMeter = 5;
    static const vxParameterInfo kTable[kParameterCount];

    DeEsser(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    const void* getData(int id, int* length) override;

    // Working values, for checks on the audio thread.
    int mode() const { return m_mode; }
    float gain() const { return m_gain; }
    // The split as a fraction of the Nyquist frequency.
    float crossover() const { return m_frequency; }
    float pressureGain() const { return m_pressure; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail the gain rests at 1.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    int m_mode = kNormal;
    float m_frequency = 0.0f;
    float m_frequencyApplied = -1.0f;
    float m_inverseThreshold = 1.0f;
    float m_pressure = 1.0f;
    float m_attack = 1.0f;
    float m_release = 1.0f;
    float m_gain = 1.0f;
    AllpassCrossover m_crossovers[2];
    GainMeter m_meter;
    float m_meterReply = 1.0f;
};

} // namespace Nox::T8
