#pragma once
// "VintageFilter": a stereo four-pole ladder in the manner of the analogue
// ones, run at twice the rate: low-pass 24, 18 and 12 dB, band-pass and
// high-pass taps of one ladder, resonance through a saturating feedback and
// the Fat control (input fed into the feedback). An envelope follower and an
// LFO, free or on the bar grid, move the cutoff at a control rate of about
// 2 kHz. A mode change cross-fades from tap to tap. Near full resonance the
// ladder oscillates on its own and keeps the module alive while it sounds.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter, transportChanged and process on the audio thread.
// getParameterInfo may come from an editor's thread: the rate record is this
// instance's own and its type is swapped whole.
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class VintageFilter : public ToneEffect
{
public:
    enum Parameter
    {
        kMode, kCutoff, kResonance, kFat, kEnvDepth, kAttack, kRelease, kLfoDepth, kLfoRate, kLfoSync, kOutput,
        kParameterCount,
    };
    enum Mode
    {
        kLp24, kLp18, kLp12, kBp, kHp,
        kModeCount,
    };
    static const vxParameterInfo kTable[kParameterCount];
    // The ladder's working coefficient stays at or below this.
    static constexpr float kMaxCoefficient = 0.4535f;

    VintageFilter(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int kind, float value) override;

    // Working values, for checks on the audio thread.
    float coefficient() const { return m_g; }
    int controlLength() const { return m_controlLength; }
    int mode() const { return m_mode; }
    float crossfade() const { return m_xf; }
    float lfoPhase() const { return m_phase; }
    // LFO phase step per control tick.
    float lfoIncrement() const { return m_lfoInc; }
    bool synced() const { return m_sync; }

    // The rate record as this instance's Sync last chose it.
    const vxParameterInfo* getParameterInfo(int index) override { return m_records.record(index); }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail mode, cutoff and output land on their targets and the
    // LFO keeps time.
    void tailEnded(int frames) override;
    void renderingFlags(unsigned* flags) override { m_flagsAtStart = *flags; }
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    struct Channel
    {
        float s[4] = {};
        float uPrev = 0.0f;
        float taps[kModeCount] = {};
        // Half-band decimator: two all-pass branches and the held sample.
        float a1 = 0.0f, a2 = 0.0f, b1 = 0.0f, b2 = 0.0f, held = 0.0f;
        float dc = 0.0f;
    };

    void applyRate();
    // Phase of the bar grid, -1..1.
    float transportPhase() const;
    void controlTick(float increment);
    float crossfaded(const Channel& c) const;
    static void ladderStep(Channel& c, float u, float G);
    static float decimate(Channel& c, float first, float second);

    EffectRecords m_records;
    // Taken at construction: the list is built on first use, which
    // allocates.
    vxParameterType* m_syncedType;
    Channel m_channel[2];
    unsigned m_flagsAtStart = 0;

    int m_modeTarget = 0, m_mode = 0;
    float m_xf = 0.0f, m_xfStep = 0.0f;
    float m_cutoffTarget = 0.0f, m_cutoff = 0.0f;
    float m_g = 0.45f, m_gStep = 0.0f;
    float m_res = 0.0f, m_fat = 0.0f, m_envDepth = 0.0f, m_attack = 0.0f, m_release = 0.0f, m_lfoDepth = 0.0f;
    bool m_sync = false;
    float m_syncRate = 0.0f;
    float m_lfoInc = 0.0f;
    Glide m_output;

    float m_mean = 0.0f, m_energy = 1e-4f, m_env = 1e-4f;
    int m_countdown = 1;
    int m_controlLength = 1;
    float m_inverseControl = 1.0f;
    float m_phase = 0.0f;
    float m_kM = 0.0f, m_kDC = 0.0f;
};

} // namespace Nox::T8
