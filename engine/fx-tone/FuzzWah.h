#pragma once
// "FuzzWah": a guitar fuzz and auto-wah for a stereo pair. The fuzz drives
// the mono sum through a level-normalised pre-emphasis into the shared
// anti-aliased clipper, a tone low-pass, a soft cubic and a DC tracker, and
// blends the result into each channel. The wah is a resonant state-variable
// filter per channel whose frequency and damping move with a pedal
// position, which a bar-synced LFO or an envelope follower moves around its
// rest. Fuzz and wah run in either order, each with its own mix; the overall
// mix blends with the dry input. Only channels 0 and 1 are processed.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter, transportChanged and process on the audio thread. setData
// ('PTCC') and getParameterInfo may come from any thread: the message goes
// through the part's slot, and the Rate record is this instance's own.
#include "engine/core/EffectFrame.h"
#include "engine/fx-time/kernels/WaveshaperStage.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class FuzzWah : public ToneEffect
{
public:
    enum Parameter
    {
        kMix, kOrder, kFuzz, kFuzzMix, kDrive, kTone, kOutput, kWah, kWahMix, kPedal, kMinFreq, kMaxFreq, kMinReso,
        kMaxReso, kFilterMode, kModMode, kModRate, kModDepth,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];

    FuzzWah(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // 'PTCC' switches the modulation to the envelope, as if set from outside.
    bool setData(int id, const void* data, int length) override;
    // The Rate record shows the note choices in LFO mode and Percent in
    // envelope mode.
    const vxParameterInfo* getParameterInfo(int index) override;
    // A new tempo: the LFO follows it and observers hear of Rate again.
    void transportChanged(int kind, float value) override;

    // Working values, for checks on the audio thread.
    float driveGain() const { return m_drive.current; }
    float driveTarget() const { return m_drive.target; }
    float frequencyCoefficient() const { return m_c; }
    float damping() const { return m_q; }
    float sweepCoefficient(float position) const;
    float sweepDamping(float position) const { return m_qMin + (m_qMax - m_qMin) * position; }
    float lfoPhase() const { return m_phase; }
    float lfoIncrement() const { return m_lfoIncrement; }
    bool envelopeMode() const { return m_envelopeMode; }
    bool fuzzActive() const { return m_fuzzActive; }
    float fuzzMix() const { return m_fuzzMix.current; }
    float followerEnvelope() const { return m_envelope; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail every ramp lands on its target and the follower rests.
    void tailEnded(int frames) override;
    // Once per rendered block: the LFO takes its phase from the bar grid.
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void snapToTargets();
    void applySweep();
    void applyFilterMode();
    void applyRate();
    void controlTick();
    void fuzz(float& left, float& right);
    void wah(float& left, float& right);

    EffectRecords m_records;

    Glide m_mix, m_output, m_drive, m_tone, m_fuzzMix, m_wahMix;
    bool m_fuzzOn = false, m_wahOn = true;
    bool m_fuzzActive = false, m_wahActive = false;
    bool m_fuzzFirst = true;

    // Fuzz.
    float m_bias = -0.125f;
    float m_preEmphasis = 0.0f; // l
    float m_level = 0.0f;       // n
    WaveshaperStage m_stage;
    float m_s1 = 0.0f, m_s2 = 0.0f;
    float m_dc = 0.0f; // z
    float m_preCoefficient = 0.0f, m_envelopeCoefficient = 0.0f;

    // Sweep and filter mode.
    float m_omegaMin = 0.0f, m_logRatio = 0.0f;
    float m_qMin = 1.0f, m_qMax = 1.0f;
    int m_filterMode = 1;
    float m_modeGain = 0.178f;
    float m_lp2Coefficient = 0.0f;
    float m_differentiatorFixed = 0.0f;

    // Modulation.
    bool m_envelopeMode = false;
    float m_transientShare = 0.25f, m_release = 0.0f, m_smoothing = 0.0f;
    float m_cyclesPerBeat = 1.0f, m_lfoIncrement = 0.0f;
    float m_depth = 0.0f;

    // Wah control, shared by both channels.
    int m_countdown = 0;
    float m_detectorBand = 0.0f, m_detectorLow = 0.0f, m_detectorCoefficient = 0.0f;
    float m_peak = 0.0f;
    float m_envelope = 0.0f, m_lag = 0.0f; // E, L
    float m_phase = 0.0f;
    float m_q = 1.0f, m_c1 = 0.0f, m_c = 0.0f;
    float m_differentiator = 0.0f;
    float m_compensationTarget = 0.0f, m_compensation = 0.0f, m_compensationStep = 0.0f;
    float m_compensationRamp = 0.0f;

    struct WahChannel
    {
        float band = 0.0f, low = 0.0f, lp2 = 0.0f, previous = 0.0f;
    };
    WahChannel m_channels[2];
};

} // namespace Nox::T8
