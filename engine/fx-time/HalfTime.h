#pragma once
// "HalfTime": plays its input back slower inside a tempo-synced loop. At
// every loop boundary playback restarts at the live input and then falls
// behind, so each loop is filled by its first part played at half (or a
// quarter, or three quarters) speed, pitch included. Restarts cross-fade;
// an optional band limits the slowed part, the rest of the spectrum staying
// live or dropped; the effect fades in and out when switched.
//
// Threads: the rings and scratch are sized in prepare; everything else runs
// on the audio thread without allocation or lock.
#include "engine/fx-time/TimeFrame.h"
#include "engine/fx-time/kernels/Biquad.h"

#include <vector>

namespace Nox::T8 {

class HalfTime : public TimeEffect
{
public:
    static constexpr int kParameterCount = 10;
    static constexpr int kPiece = 4096; // scratch frames: longer blocks run in pieces
    enum Index { kOn, kLoopLength, kMode, kFadeIn, kFadeOut, kSmooth, kHpf, kLpf, kBand, kMix };

    HalfTime(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~HalfTime() override;

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override { return std::max(fifthOfSecond, m_highest + 1); }

    float tempoMultiplier() const { return m_multiplier; }
    float onLevel() const { return m_on; }
    // How far the slowed read is behind the live input, in frames.
    float lagFrames() const { return m_a; }

private:
    void parameterChanged(int index) override;
    void deriveTempo();
    void applyFades();
    void applyBandSides();
    static void setBand(EqBand& band, float frequency, int type, bool on);
    int framesToRestart(int frame);
    void processPiece(float* left, float* right, int frames, int at);

    DelayBuffer m_rings[2];
    int m_highest = 0;
    int m_write = 0;
    std::vector<float> m_scratch[6]; // slowed, above, below; left and right
    float m_a = 0.0f, m_b = 0.0f;    // read positions, frames behind the write index
    float m_lag = 0.5f;
    float m_crossPosition = 1.0f, m_crossIncrement = 0.0f;
    float m_loopBeats = 4.0f / 3.0f;
    float m_loopIncrement = 0.0f;
    float m_smoothIncrement = 0.0f;
    float m_untilRestart = 0.0f;
    bool m_justRestarted = false;
    bool m_pending = false;
    double m_effectiveTempo = 120.0;
    float m_multiplier = 1.0f;
    double m_samplesPerBeat = 22050.0;
    bool m_switchedOn = false;
    bool m_transportSeen = false;
    float m_on = 1.0f, m_fadeStep = 0.0f;
    float m_fadeInStep = 1.0f, m_fadeOutStep = 1.0f;
    EqBand m_slowHigh, m_slowLow, m_above, m_below;
    Glide m_hpfSide, m_lpfSide, m_wet, m_dry;
    double m_blockPosition = 0.0;
};

} // namespace Nox::T8
