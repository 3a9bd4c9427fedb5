#pragma once
// "ThreeBandEQ": a light stereo equaliser, a resonant two-integrator mid
// bell followed by one-pole low and high shelves (±15 dB each) and an
// output gain of ±20 dB, all in single precision. Every coefficient ramps
// linearly by the control step. It answers a sketched response curve and
// the marks of its bands for displays.
//
// Threads: setParameter, prepare and process on the audio thread. Data ids
// 9 to 11 come from an editor's thread: the point count is an atomic, and
// the sketch and the marks are computed there from the stored values (each
// loaded whole) into buffers of the requesting side; the live coefficients
// and states are never read there.
#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

// The mid Q shown as 1 / (2 - 1.9 v): 0.50 at 0, 0.95 at 0.5, 10.00 at 1.
class vxParameterTypeQ : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeQ() : vxParameterTypeFloat("%.2f", nullptr, 0.5f, 10.0f) {}

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override;
};

class ThreeBandEQ : public ToneEffect
{
public:
    enum Parameter
    {
        kLowGain, kLowFreq, kMidGain, kMidFreq, kMidQ, kHighGain, kHighFreq, kOutput,
        kParameterCount,
    };
    enum DataId
    {
        kDataCurvePoints = 9, // set: int32 2..512; get: the count
        kDataCurve = 10,      // get: (count - 1) floats in dB
        kDataBandMarks = 11,  // get: six int32 point indices
    };
    static constexpr int kMaxCurvePoints = 512;
    static const vxParameterInfo kTable[kParameterCount];

    // The eight ramped coefficients, in the order of their targets.
    enum Coefficient
    {
        kKLow, kGLow, kKMid, kGMid, kDMid, kKHigh, kGHigh, kOutGain,
        kCoefficientCount,
    };

    ThreeBandEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // Working values, for checks on the audio thread.
    const Glide& coefficient(int which) const { return m_coefficients[which]; }
    bool dirty() const { return m_dirty; }
    float midState(int channel) const { return m_channels[channel].m1; }

    // The sketch of `count` points (2..512) from `values` into `out`.
    static void sketch(const float* values, int count, float* out);
    static void bandMarks(int count, std::int32_t* out);

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    bool workPending() const override { return m_dirty; }
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    struct Channel
    {
        float m1 = 0.0f, m2 = 0.0f;
        float xPrev = 0.0f, yPrev = 0.0f;
        float low = 0.0f, high = 0.0f;
    };

    template <bool kRamp, bool kMid>
    void run(float* left, float* right, int frames);
    float target(int which) const { return m_coefficients[which].target; }

    Glide m_coefficients[kCoefficientCount];
    Channel m_channels[2];
    bool m_dirty = false;

    std::atomic<int> m_curvePoints{kMaxCurvePoints};
    // Replies, written on the requesting thread.
    std::int32_t m_countReply = 0;
    float m_curve[kMaxCurvePoints] = {};
    std::int32_t m_marks[6] = {};
};

} // namespace Nox::T8
