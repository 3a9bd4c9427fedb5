#pragma once
// What the two eight-band parametric equalisers share: the 25 parameters,
// the bands they set (low cut A and B, low, low mid, high mid, high, high
// cut A and B), the ramped output gain, the band types that follow the
// Shelf/Bell switches, and the curve for displays.
//
// Threads: setParameter, prepare's re-derivation and process set the live
// bands on the audio thread. Curve requests (data ids 26 and 27) come from
// an editor's thread: the curve is computed from the stored values (each
// loaded whole) into bands of the request's own, so the live bands are
// never read or written there.
#include "engine/fx-tone/ToneFrame.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/kernels/Biquad.h"

#include <atomic>

namespace Nox::T8 {

class ParametricEQBase : public ToneEffect
{
public:
    static constexpr int kParameterCount = 25;
    static constexpr int kBandCount = 8;
    static constexpr int kMaxCurvePoints = 512;
    enum Index
    {
        kLowCutFreq, kLowCutType, kLowCutIn,
        kLowFreq, kLowGain, kLowQ, kLowType, kLowIn,
        kLowMidFreq, kLowMidGain, kLowMidQ, kLowMidIn,
        kHighMidFreq, kHighMidGain, kHighMidQ, kHighMidIn,
        kHighFreq, kHighGain, kHighQ, kHighType, kHighIn,
        kHighCutFreq, kHighCutType, kHighCutIn,
        kGain,
    };
    enum DataId
    {
        kDataCurvePoints = 26, // set: int32 1..512; get: the count
        kDataCurve = 27,       // get: (count - 1) floats in dB
    };

    // The parameter types and the table of one module (each module has its
    // own set; `flagged` puts flags 2 on the four stepped type switches).
    struct Types
    {
        explicit Types(bool flagged);
        Types(const Types&) = delete;
        Types& operator=(const Types&) = delete;

        vxParameterTypeExp lowCutFreq{nullptr, "Hz", 20.0f, 8000.0f};
        vxParameterTypeString slope{"6 dB|12 dB|18 dB|24 dB"};
        vxParameterTypeString inOut{"Out|In"};
        vxParameterTypeExp lowFreq{nullptr, "Hz", 20.0f, 1000.0f};
        // The low and high bands' gain and Q follow their Shelf/Bell switch.
        vxParameterTypeCutBoost shelfGain{"%+.1f", "dB", -12.0f, 12.0f};
        vxParameterTypeExp shelfQ{"%.2f", nullptr, 0.4f, 2.0f};
        vxParameterTypeCutBoost bellGain{"%+.1f", "dB", -18.0f, 18.0f};
        vxParameterTypeExp bellQ{"%.2f", nullptr, 0.4f, 10.0f};
        vxParameterTypeString shelfBell{"Shelf|Bell"};
        vxParameterTypeExp lowMidFreq{nullptr, "Hz", 40.0f, 8000.0f};
        vxParameterTypeCutBoost midGain{"%+.1f", "dB", -18.0f, 18.0f};
        vxParameterTypeExp midQ{"%.2f", nullptr, 0.4f, 10.0f};
        vxParameterTypeExp highMidFreq{nullptr, "Hz", 120.0f, 16000.0f};
        vxParameterTypeExp highFreq{nullptr, "Hz", 1200.0f, 20000.0f};
        vxParameterTypeExp highCutFreq{nullptr, "Hz", 120.0f, 20000.0f};
        vxParameterTypeCutBoost output{"%+.1f", "dB", -20.0f, 20.0f};

        vxParameterInfo table[kParameterCount];
    };

    ~ParametricEQBase() override;

    bool prepare(vxStreamInfo* info) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // The curve of n + 1 points (n limited to 10..511) in dB into `out`, from
    // the stored values: the product of the magnitudes of the bands that are
    // to filter, without the output gain. Any thread.
    void computeEqualiserCurve(float* out, int n);

    int curvePoints() const { return m_curvePoints.load(std::memory_order_relaxed); }
    // The live bands and gain, for tests and displays on the audio thread.
    const EqBand& band(int index) const { return m_bands[index]; }
    const EqGain& outputGain() const { return m_gain; }

protected:
    ParametricEQBase(vxDSP_Parent* parent, vxStreamInfo* streamInfo, Types& types);

    void parameterChanged(int index) override;
    bool workPending() const override;

    // Sets the bands of the group that holds `index` from `values`.
    void applyGroup(int index, const float* values, float inverseRate, EqBand* bands, EqGain* gain) const;
    void loadValues(float* values) const;

    Types& m_types;
    EffectRecords m_records;
    EqGain m_gain;
    EqBand m_bands[kBandCount];
    std::atomic<int> m_curvePoints{kMaxCurvePoints};
    int m_curvePointsReply = 0;
    float m_curve[kMaxCurvePoints] = {};
};

} // namespace Nox::T8
