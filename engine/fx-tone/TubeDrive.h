#pragma once
// "TubeDrive": a tube-style overdrive. Each channel boosts its treble above
// a Saturation-dependent corner four-fold, takes a fixed negative bias and
// a fifth-order soft clipper; a DC tracker takes the bias out again, then
// an output gain and a partial one-pole smoothing follow. Even at Drive 0
// the clipper is driven (0.072 of the headroom factor): never clean.
//
// Threads: everything on the audio thread.
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class TubeDrive : public ToneEffect
{
public:
    enum Parameter
    {
        kDrive, kHeadroom, kSaturation, kOutput,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];
    // The clipper's output for a silent input, where the DC trackers rest.
    static constexpr float kRestingLevel = -0.21891f;

    TubeDrive(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // Headroom and Output store and announce Drive again, unchanged.
    void setParameter(int index, float value) override;

    // Working values, for checks on the audio thread.
    const Glide& driveGain() const { return m_drive; }
    const Glide& outputGain() const { return m_output; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail the controls land on their targets and the trackers
    // rest again.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void driveRule();

    float m_headroom = 24.0f; // H
    float m_dcRate = 0.0f;    // 250 / sr
    // Drive gain, output gain, emphasis corner, output smoothing.
    Glide m_drive, m_output, m_emphasis, m_smoothing;
    float m_low[2] = {};
    float m_dc[2] = {kRestingLevel, kRestingLevel};
    float m_smoothed[2] = {};
};

} // namespace Nox::T8
