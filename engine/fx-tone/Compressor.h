#pragma once
// "Compressor": the main stereo compressor. One gain for both channels, read
// from a knee curve (a blend of five fixed curves, scaled by the ratio) at
// the level of a detector with three characters (Peak, RMS, Opto) and a
// programme-adaptive release; a tilt equaliser shapes what the detector
// hears. The mode sets the hidden Punch and Adapt values.
//
// Threads: the curve and the meter are asked for from an editor's thread.
// The curve's points and the meter are atomics: the curve is rebuilt where
// the values are set, the meter lowered by the audio and reset by the request.
#include "engine/core/FourCC.h"
#include "engine/fx-tone/DynamicsMeters.h"
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>

namespace Nox::T8 {

class Compressor : public ToneEffect
{
public:
    enum Parameter
    {
        kMode, kKnee, kThreshold, kRatio, kAttack, kRelease, kLowSens, kHighSens, kOutput,
        kPunch, kAdapt, kAdaptRate,
        kParameterCount,
    };
    enum Mode
    {
        kPeak, kRms, kOpto,
    };
    static constexpr int kPublicCount = kPunch;
    static constexpr int kDataCurve = 13;
    static constexpr int kDataCurveCode = nox::fourcc("KNEE");
    static constexpr int kDataMeter = nox::fourcc("metr");
    static constexpr int kCurvePoints = 17;
    static constexpr int kGainEntries = 32;
    // Output levels in dB of the five knee curves, for inputs of -18 to +30
    // dB re the threshold in 3 dB steps.
    static const float kKneeCurves[5][kCurvePoints];
    static const vxParameterInfo kTable[kParameterCount];

    Compressor(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    const void* getData(int id, int* length) override;

    // Working values, for checks on the audio thread.
    float gain() const { return m_gain; }
    float gainTable(int i) const { return m_gainTable[i]; }
    float attackCoefficient() const { return m_attack; }
    float releaseCoefficient() const { return m_release; }
    // The gain the curve asks for at detector level m (power times the
    // threshold factor): 1 at or below 2.
    float gainAt(float m) const;

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail the gain recovers in closed form and the detector rests.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void buildCurve();
    void setThresholdFactor();
    void setSideChain();

    // Output dB of the curve; the editor's copy is taken from the atomics.
    std::atomic<float> m_curve[kCurvePoints] = {};
    float m_curveReply[kCurvePoints] = {};
    float m_gainTable[kGainEntries] = {};
    float m_thresholdFactor = 1.0f;
    bool m_opto = false;
    float m_detector = 1.0f;
    float m_attack = 1.0f;
    float m_release = 1.0f;
    float m_punch = 1.0f;
    float m_adaptRate = 1.0f;
    float m_adapt = 0.0f;
    float m_lowGain = 0.0f, m_highGain = 0.0f;
    float m_lowCoefficient = 0.0f, m_highCoefficient = 0.0f;
    bool m_eqActive = false;
    float m_outputTarget = 1.0f;
    float m_output = 1.0f;
    // Detector power, held level and adaptive average.
    float m_power = 0.0f, m_held = 0.0f, m_average = 0.0f;
    float m_gain = 1.0f;
    // Side-chain states: low and high, left then right.
    float m_low[2] = {}, m_high[2] = {};
    GainMeter m_meter;
    float m_meterReply = 1.0f;
};

} // namespace Nox::T8
