#pragma once
// "KillEQ": a DJ-style three-band isolator. Two allpass crossovers per
// channel split the signal into low, mid and high bands; each band has a
// gain down to -100 dB and a kill switch, and the bands are summed again. A
// frequency offset moves both crossover points together.
//
// Threads: everything on the audio thread.
#include "engine/core/DspHelpers.h"
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class KillEQ : public ToneEffect
{
public:
    enum Parameter
    {
        kLow, kMid, kHigh, kLowGain, kLowFreq, kMidGain, kHighFreq, kHighGain, kFreqOffset, kOutput,
        kParameterCount,
    };
    enum Band
    {
        kLowBand, kMidBand, kHighBand,
    };
    static const vxParameterInfo kTable[kParameterCount];

    KillEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;

    // Working values, for checks on the audio thread.
    const Glide& gain(int band) const { return m_gains[band]; }
    // Crossover points as fractions of the Nyquist frequency: where they
    // are headed, and where the crossovers are on their glide there.
    float lowCrossover() const { return m_lowFreq; }
    float highCrossover() const { return m_highFreq; }
    float lowCrossoverInUse() const { return m_lowInUse; }
    float highCrossoverInUse() const { return m_highInUse; }
    bool killed(int band) const;

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // In silence past the tail the gains and crossovers land on their
    // targets.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    float crossover(int index) const;
    void setGainTarget(int band);
    // One step of the crossovers' glide towards their frequencies.
    void glideCrossovers();
    void setCrossovers();

    // Low and high crossover of the left channel, then of the right.
    AllpassCrossover m_crossovers[4];
    int m_frequencyCount = 0;
    int m_frequencySeen = 0;
    bool m_dirty = false;
    Glide m_gains[3];
    float m_lowFreq = 0.0f;
    float m_highFreq = 0.0f;
    float m_lowInUse = 0.0f;
    float m_highInUse = 0.0f;
    // Samples to the next glide step, carried across blocks.
    int m_glideCountdown = 0;
    float m_glideFactor = 0.0f;
    float m_outputFactor = 0.0f;
};

} // namespace Nox::T8
