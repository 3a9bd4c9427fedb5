#pragma once
// "Vocoder" and "MIDIVocoder": one input channel (the modulator, a voice)
// shapes the other (the carrier, an instrument); the result goes to both
// outputs. Two engines run at a control rate near 22 kHz: "Digital", an
// order-48 linear-prediction vocoder over half-overlapping frames of 720
// control steps, and "Analog", 4 to 24 band-pass channels with envelope
// followers. Around them fixed paths pass the modulator, the carrier and a
// high band that the modulator's sibilance opens. The two types behave
// exactly alike; each has its own parameter types. Neither takes MIDI.
//
// Threads: prepare configures the lattice (non-audio side); everything else
// runs on the audio thread without lock or allocation. All buffers are
// members, sized at construction.
#include "engine/core/DspHelpers.h"
#include "engine/core/Effect.h"
#include "engine/fx-time/kernels/Lattice.h"

namespace Nox::T8 {

class Vocoder : public T8Effect
{
public:
    enum Parameter
    {
        kModulator,
        kMode,
        kBands,
        kLowBand,
        kHighBand,
        kLogLin,
        kResonance,
        kAttack,
        kRelease,
        kFormant,
        kModMix,
        kModHigh,
        kVocMix,
        kVocHigh,
        kCarMix,
        kParameterCount
    };
    enum Mode
    {
        kAnalog = 0,
        kDigital = 1
    };
    static constexpr int kMaxBands = 24;
    static constexpr int kFrame = LatticeFilter::kFrame720;
    static constexpr int kScratch = 2 * kFrame;
    static constexpr int kOrder = 48;

    Vocoder(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // The state the tests read.
    struct Band
    {
        float g1, g2, s1, s2, s3, s4, k, h1, h2, t1, t2, t3, t4, envelope, attack, release;
    };
    int mode() const { return m_mode; }
    bool modulatorOnRight() const { return m_modulatorRight; }
    int bandCount() const { return m_bandCount; }
    int bandTarget() const { return m_bandTarget; }
    const Band& band(int i) const { return m_bands[i]; }
    // Band centres in radians per sample at the control rate.
    float bandCentre(int i) const { return m_centres[i]; }
    int decimation() const { return m_decimation; }
    float formantRatio() const { return m_formantRatio; }
    float highEnvelope() const { return m_highEnvelope; }
    // Values the last frame analysis resampled the modulator frame to.
    int lastAnalysisLength() const { return m_lastLength; }
    int bandsToClear() const { return m_bandsToClear; }
    int entriesToClear() const { return m_entriesToClear; }
    const float* frameBuffer(int which) const;

protected:
    Vocoder(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table);

private:
    void designBands();
    void setMode(float v);
    void analogStep(float modulator, float carrier);
    void digitalStep(float modulator, float carrier);
    void analyse(const float* modulatorFrame, float* carrierFrame);

    const vxParameterInfo* m_table;
    int m_mode = kAnalog;
    bool m_modulatorRight = false;
    int m_bandTarget = 14;
    int m_bandCount = 0;
    bool m_dirty = true;
    float m_low = 0.0f, m_high = 0.0f, m_spacing = 0.0f, m_damping = 0.15f;
    float m_attack = 0.0f, m_release = 0.0f;
    float m_formantRatio = 1.0f;
    float m_analogGain = 0.0f;
    float m_modMix = 0.0f, m_modHigh = 0.0f, m_vocMix = 0.0f, m_vocHigh = 0.0f, m_carMix = 0.0f;

    int m_decimation = 2;
    int m_countdown = 2;
    float m_preState = 0.0f, m_preCoefficient = 0.0f;
    float m_held = 0.0f;
    float m_previousCarrier = 0.0f, m_previousModulator = 0.0f;
    float m_highEnvelope = 0.0f;
    float m_dither = 1e-8f;
    AllpassCrossover m_carrierCrossover, m_modulatorCrossover, m_outputCrossover;

    Band m_bands[kMaxBands] = {};
    float m_centres[kMaxBands] = {};

    float m_carrierA[kFrame] = {}, m_carrierB[kFrame] = {};
    float m_modulatorA[kFrame] = {}, m_modulatorB[kFrame] = {};
    float m_window[kFrame] = {};
    float m_scratch[kScratch] = {};
    int m_indexA = 0, m_indexB = kFrame / 2;
    LatticeFilter m_lattice;
    float m_reflection[kOrder] = {};
    float m_latticeGain = 0.0f;
    int m_lastLength = 0;

    int m_bandsToClear = 0;
    int m_entriesToClear = 0;
    int m_silenceCountdown = 0;
};

class MIDIVocoder : public Vocoder
{
public:
    MIDIVocoder(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
};

} // namespace Nox::T8
