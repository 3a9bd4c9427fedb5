#pragma once
// The second bass-line synthesizer: the first one's oscillator with a
// second one a fifth above, a sine layer for main, fifth and sub, a chosen
// start phase, a soft or hard attack, a pitch envelope, a resonant "Boost"
// equaliser tuned in multiples of the note frequency with its own envelope,
// velocity routing, a high-pass in the oscillator integrator, mod-wheel
// cutoff, an optional envelope retrigger for legato notes, two drive kinds,
// and a stored preset name and path. One note sounds at a time.
//
// Threads: everything arrives on the audio thread. Preset name and path are
// short texts set through data items; they allocate (data items are not
// part of the rendering path).
#include "engine/core/HeldNotes.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/vxDSP.h"
#include "engine/fx-time/kernels/Biquad.h"
#include "engine/instruments/VintageBassline.h"

#include <cstdint>
#include <string>

namespace Nox::T8 {

// The wave's text: octave saw, saw, square and sine mixtures.
class vxParameterTypeWaveform : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeWaveform() : vxParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

// The boost envelope's text: towards gain below the middle, frequency above.
class vxParameterTypeEQEnv : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeEQEnv() : vxParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

// The attack's text: soft below the middle, hard above.
class vxParameterTypeAttck : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeAttck() : vxParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

class BasslineMKII : public vxDSP
{
public:
    enum Parameter
    {
        kWave = 0, kSub, kFifth, kStartPhaseMode, kGlide, kEQGain, kEQFreq, kEQEnv, kCutoff, kReso, kEnvMod,
        kHPFCutoff, kAttack, kAmpDecay, kFilterDecay, kPitchAttack, kDrive, kDriveType, kVeloToAmp, kVeloToFilter,
        kVeloToEQ, kRetriggerEnv, kPitchBendRange, kLevel, kParameterCount
    };
    // A stored record past the public ones: its data item is the 'chnk'
    // block, so a patch keeps the preset path as it keeps other modules' data.
    static constexpr int kChunkRecord = kParameterCount;
    static constexpr int kRecordCount = kParameterCount + 1;
    static constexpr int kPresetName = 1030;
    static constexpr int kPresetPath = 1031;
    static constexpr std::int32_t kChunkTag = 1089;
    static constexpr int kChunkPathBytes = 256;
    static constexpr int kChunkBytes = 4 + kChunkPathBytes;
    static constexpr int kNoticeKind = 5;

    BasslineMKII(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;

    // The soft clip (knee 0.1, ceiling 1) after a gain, and the limiter
    // (knee 0.2 around 1).
    static float softClip(float x, float gain);
    static float limit(float x);

    // Inspection (tests).
    const std::string& presetName() const { return m_presetName; }
    const std::string& presetPath() const { return m_presetPath; }
    float ampEnvelope() const { return m_ampEnv; }
    float attackLevel() const { return m_attackLevel; }
    float filterEnvelope() const { return m_filterEnv; }
    float boostFrequency() const { return m_eqFreq; }
    float boostGain() const { return m_eqGainNow; }
    float currentIncrement() const { return m_currentInc; }

private:
    void apply(int index, float x);
    float value(int index) const { return loadValue(index); }
    void noteOn(const unsigned char* event, bool engineEvent);
    void noteOff(int note);
    void noteStart(int velocity);
    void boostDesign(float inc, bool direct);
    // The boost's next design takes effect at once, on the next sample.
    void restartBoost()
    {
        m_eqCountdown = 0;
        m_eqDirect = true;
    }
    void setPresetName(const void* data, int length);
    void setPresetPath(const char* text, int length);
    void notice(int id);

    float m_sr = 44100.0f;
    float m_rampFactor = 32.0f / 44100.0f;
    // From parameters.
    float m_waveFactor = 1.0f, m_sineMix = 0.0f, m_shapeMix = 1.0f, m_subLevel = 0.0f, m_fifthLevel = 0.0f;
    int m_startPhase = 0;
    float m_glideCoeff = 0.0f;
    float m_eqGainDb = 0.0f, m_eqFreqRatio = 1.0f, m_eqGainOffset = 0.0f, m_eqFreqOffset = 0.0f;
    float m_eqFreqEnv = 0.0f, m_eqGainEnv = 0.0f;
    float m_cutoffBase = 0.0f, m_cutoffOffset = 0.0f, m_damping = 1.0f, m_envAmount = 0.0f, m_hpCoeff = 0.0f;
    float m_attackStart = 1.0f, m_attackStepSet = 0.0f;
    float m_ampDecay = 1.0f, m_filterDecay = 0.0f, m_pitchEnvStart = 0.0f;
    float m_driveTarget = 1.0f, m_clipLevel = 40.0f, m_shapeGainTarget = 0.125f, m_clipScaleTarget = 1.0f;
    bool m_clipKind = false, m_retrigger = false;
    float m_bendRange = 0.0f, m_level = 0.0f;
    // Constants of the rate.
    float m_fastFall = 0.0f, m_attackFast = 0.0f, m_releaseFade = 0.0f, m_releaseDecayOfDecay = 0.0f;
    float m_releaseSmooth = 0.0f, m_pitchEnvFall = 0.0f, m_smoothing = 0.0f;
    // Notes and pitch.
    NoteStack m_stack;
    float m_targetInc = 0.0f, m_currentInc = 0.0f, m_bendFactor = 1.0f, m_pitchEnv = 0.0f;
    // Oscillators.
    BasslineOscillator m_main, m_fifth;
    float m_sineMain = 0.5f, m_sineFifth = 0.5f, m_sineSub = 0.5f;
    float m_oscOut = 0.0f;
    // Boost equaliser: the designed section and the one that runs, moving
    // towards it over each 8-sample ramp.
    PeakingBiquad m_eqTarget, m_eq;
    float m_eqStep[5] = {};
    int m_eqCountdown = 0;
    bool m_eqDirect = false;
    float m_eqFreq = 0.0f, m_eqFreqTarget = 1.0f, m_eqGainNow = 0.0f, m_eqGainTarget = 0.0f;
    float m_limiterPrevious = 0.0f;
    // Filter and envelopes.
    float m_cutoffScale = 0.0f, m_filterEnv = 0.0f, m_filterBase = 0.0f, m_filterPeak = 1.0f;
    BasslineFilter m_filter;
    float m_modWheelTarget = 0.0f, m_modWheel = 0.0f;
    float m_attackLevel = 1.0f, m_attackStep = 0.0f;
    float m_ampEnv = 0.0f, m_ampSmooth = 0.0f, m_decayFactor = 0.0f, m_decayOfDecay = 1.0f, m_smoothCoeff = 0.0f;
    bool m_legatoRetriggered = false;
    float m_velGain = 1.0f;
    float m_driveGain = 1.0f, m_outGain = 0.0f, m_dcState = 0.0f, m_lastOut = 0.0f, m_previousAmp = 0.0f;
    float m_volume = 1.0f;
    float m_shapeGain = 0.125f, m_clipScale = 1.0f;
    // Preset name and path, and the block 'chnk' and 'chna' answer with.
    std::string m_presetPath = "Default";
    std::string m_presetName = "Default";
    unsigned char m_chunk[kChunkBytes] = {};
};

} // namespace Nox::T8
