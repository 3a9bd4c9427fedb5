#pragma once
// "StereoWidth": changes the width of a stereo pair in one of three modes.
// "Adjust" scales the side signal in three bands, "Comb" adds a delayed,
// band-weighted mid signal with opposite signs to left and right, and
// "Phase" gives left and right different chains of first-order all-pass
// sections. Every mode ends in a short delay of the right channel and a
// level and balance trim; a mode change fades the output out and in.
//
// Threads: prepare sizes the delay line (non-audio side); setParameter and
// process on the audio thread. getParameterInfo may come from an editor's
// thread: the per-instance records are rewritten whole.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

// Frequency of an all-pass band on the exponential law; above 0.99 the
// band is off: no value, "Off" as its unit.
class vxParameterTypeWidthAllpass : public vxParameterTypeExp
{
public:
    using vxParameterTypeExp::vxParameterTypeExp;

    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
};

class StereoWidth : public ToneEffect
{
public:
    enum Parameter
    {
        kMode, kWidth, kLow, kMid, kHigh, kDelay, kLevelTrim, kPanTrim,
        kParameterCount,
    };
    enum Mode
    {
        kAdjust, kComb, kPhase,
        kModeCount,
    };
    enum Band
    {
        kLowBand, kMidBand, kHighBand,
        kBandCount,
    };
    static const vxParameterInfo kTable[kParameterCount];
    // A band value above this is off in "Phase" mode.
    static constexpr float kBandOff = 0.99f;
    static constexpr float kOffCoefficient = -0.999f;

    StereoWidth(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // Low, Mid and High show frequencies in "Phase" mode.
    const vxParameterInfo* getParameterInfo(int index) override;

    // Working values, for checks on the audio thread.
    int mode() const { return m_mode; }
    int activeMode() const { return m_activeMode; }
    float delayTarget() const { return m_delayTarget; }
    float delay() const { return m_delay; }
    const Glide& bandGain(int band) const { return m_bandGain[band]; }
    const Glide& output(int side) const { return m_output[side]; }
    // Left coefficients of the bands, then the right ones.
    const Glide& coefficient(int side, int band) const { return m_coefficient[side][band]; }
    float combGain() const { return m_comb.target; }
    float widthFactor() const { return m_widthFactor; }
    // The delay line with its guard after it, and where the next write goes.
    const DelayBuffer& line() const { return m_line; }
    int writeIndex() const { return m_write; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    bool workPending() const override { return m_pending; }
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void setBand(int band);
    void setDelay();
    void setOutput();
    float allPassCoefficient(float v, float spread) const;
    // The line's next write, then its interpolated read `delay` samples back.
    float writeAndRead(float x, float delay);

    EffectRecords m_records;
    int m_mode = kAdjust;
    int m_activeMode = kAdjust;
    float m_widthFactor = 1.0f;
    Glide m_comb;
    Glide m_bandGain[kBandCount];
    Glide m_coefficient[2][kBandCount];
    Glide m_output[2];
    float m_outputTarget[2] = {};
    float m_delay = 0.0f;
    float m_delayTarget = 0.0f;
    float m_c3600 = 0.0f;
    float m_c280 = 0.0f;
    float m_lp1 = 0.0f;
    float m_lp2 = 0.0f;
    // Previous input and output of each all-pass section.
    float m_allPassIn[2][kBandCount] = {};
    float m_allPassOut[2][kBandCount] = {};
    DelayBuffer m_line;
    int m_write = 0;
    bool m_pending = false;
};

} // namespace Nox::T8
