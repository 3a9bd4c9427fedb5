#pragma once
// "Decimator": lo-fi for a stereo pair. Sample and hold with a fractional
// hold length (the reduced rate), a quantiser with an adjustable offset,
// noise modulation, clipping and rectification; the hold length follows an
// LFO (seven waves, free or on the host's bar grid) and an envelope of the
// input. In anti-alias mode the input is band-limited, sampled at the exact
// fractional instant, the staircase rebuilt from band-limited steps and
// filtered again. Mix blends with the dry signal.
//
// Random values (noise modulation, the random LFO waves) come from the
// engine's random source on the thread that processes.
//
// Threads: construction and prepare on the side that builds the module
// (construction copies the records); setParameter, transportChanged and
// process on the audio thread (no allocation, no lock); getParameterInfo
// from any thread.
#include "engine/core/DspHelpers.h"
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class Decimator : public ToneEffect
{
public:
    enum Parameter
    {
        kBitDepth, kClip, kRectify, kNoise, kSampleRate, kAntiAlias, kPreFilter, kPostFilter, kLfoSync, kLfoRate,
        kLfoWave, kLfoDepth, kEnvAttack, kEnvRelease, kEnvDepth, kMix, kDcBias,
        kParameterCount,
    };
    static constexpr int kPublicCount = kDcBias;
    static const vxParameterInfo kTable[kParameterCount];

    enum Wave { kSine, kTri, kSaw, kSquare, kMorse, kSampleAndHold, kRandom, kWaveCount };
    // The LFO's value (0..1) of `wave` at `phase` (0..1), given the random
    // values of this cycle and of the one before.
    static float lfoShape(int wave, float phase, float previous, float current);

    Decimator(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // DC Bias is stored without a notice; the rest as the frame does.
    void setParameter(int index, float value) override;
    // LFO Rate shows the note choices while this instance is synced.
    const vxParameterInfo* getParameterInfo(int index) override;
    void transportChanged(int kind, float value) override;

    // Working values, for checks on the audio thread.
    float holdRatio() const { return m_ratio; }
    float maximumRatio() const { return m_maximumRatio; }
    float lfoPhase() const { return m_phase; }
    float lfoValue() const { return m_lfoValue; }
    float lfoIncrement() const { return m_increment; }
    int controlTick() const { return m_tick; }
    bool synced() const { return m_synced; }
    // The quantiser of the plain mode, clip stage and rectifier left out.
    float quantised(float y) const;
    // The value last taken at a sample instant: the held value, or in
    // anti-alias mode the level of the last step.
    float heldValue(int channel) const
    {
        const Channel& c = m_channel[channel & 1];
        return m_antiAlias ? c.previousStep : c.held;
    }
    // Band-limited steps of a channel waiting to be integrated (anti-alias
    // mode), from the next sample on.
    const BandLimitedRing& correctionRing(int channel) const { return m_channel[channel & 1].ring; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail the free LFO runs on by the block's control ticks and
    // the envelope rests; ramps stay where they stood.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    struct Channel
    {
        float held = 0.0f;
        float dc = 0.0f;
        // Anti-alias mode.
        float b1 = 0.0f, l1 = 0.0f, previousL1 = 0.0f, b2 = 0.0f, l2 = 0.0f;
        float previousL2 = 0.0f;
        float previousStep = 0.0f;
        BandLimitedRing ring;
        float integrator = 0.0f;
        float c1 = 0.0f, k1 = 0.0f, previousK1 = 0.0f, c2 = 0.0f, k2 = 0.0f;

        void clearAntiAlias();
    };

    // The ramped values of one sample, the clip stage's switch and the
    // quantiser's input scale.
    struct Stage
    {
        bool clipping;
        float gain, compensation, rectify, scale;
    };

    void applyRate();
    void tick();
    // The held value of one channel at a sample instant: clip and noise
    // (when active), quantiser and rectifier.
    float sampleInstant(float x, const Stage& stage, float noiseFactor) const;
    float nextRandom() const;

    EffectRecords m_records;

    // Quantiser, clip, rectify, noise.
    float m_levels = 1.0f, m_stepScale = 0.25f, m_offset = 100.0f;
    float m_noise = 0.0f;
    Glide m_clipGain, m_compensation, m_rectify, m_mix;
    bool m_antiAlias = false;

    // Hold.
    float m_logRatio = 0.0f, m_ratio = 1.0f, m_maximumRatio = 1.0f, m_holdCounter = 0.5f;
    float m_pre = 3.2f, m_post = 3.2f;
    float m_m = 1.0f, m_mu = 1.7f, m_l = 1.0f, m_nu = 1.7f;

    // LFO and envelope.
    bool m_synced = false;
    int m_wave = kSine;
    float m_cyclesPerBeat = 1.0f;
    float m_increment = 0.0f, m_phase = 0.0f, m_lfoValue = 0.0f;
    float m_random = 0.0f, m_previousRandom = 0.0f;
    float m_lfoDepth = 0.0f, m_envDepth = 0.0f;
    float m_attack = 0.0f, m_release = 0.0f;
    float m_peak = 0.0f, m_envelope = 0.0f;
    int m_tick = 32, m_countdown = 1;

    float m_dcCoefficient = 0.0f;
    Channel m_channel[2];
};

} // namespace Nox::T8
