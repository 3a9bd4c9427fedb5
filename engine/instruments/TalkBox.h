#pragma once
// "TalkBox": imposes a vowel on a stereo input, as a tube into a mouth
// would. Both channels pass through a 20-section lattice whose reflection
// coefficients glide towards a frame of the vowel path; the position on the
// path is the Vowel knob moved by an LFO and by an envelope follower of the
// input. A dry/wet mix ends the chain.
//
// Threads: construction allocates nothing the audio thread frees; prepare
// sizes the lattices (non-audio side); everything else runs on the audio
// thread without lock or allocation, except setParameter, which may come
// from any thread: it stores the value and marks it changed, and the audio
// thread derives its working values at the start of the next block (the
// working values the tests read follow then). getData(12) answers a copy
// of the vowel position that the audio thread stores whole.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/fx-time/kernels/Lattice.h"
#include "engine/instruments/VocalTract.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

// A 0..1 value shown as one of the 13 vowel names of the path.
class vxParameterTypeVowel : public vxParameterTypeFloat
{
public:
    static constexpr int kNameCount = 13;
    constexpr vxParameterTypeVowel() : vxParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    static int nameIndex(float x);
    static const char* name(int index);
};

class TalkBox : public T8Effect
{
public:
    enum Parameter
    {
        kVowel,
        kFormant,
        kLfoSync,
        kLfoRate,
        kLfoWave,
        kLfoDepth,
        kEnvThresh,
        kEnvAttack,
        kEnvRelease,
        kEnvDepth,
        kMix,
        kParameterCount
    };
    enum Wave
    {
        kSine,
        kTri,
        kSaw,
        kSquare,
        kSampleHold,
        kRandom,
        kWaveCount
    };
    static constexpr int kDataVowelPosition = 12;

    TalkBox(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void transportChanged(int kind, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    const void* getData(int id, int* length) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // The state the tests read.
    int ringLength() const { return m_ringLength; }
    bool highRate() const { return m_highRate; }
    float formantFactor() const { return m_formantFactor; }
    int controlPeriod() const { return m_period; }
    float lfoPhase() const { return m_phase; }
    float lfoIncrement() const { return m_increment; }
    LatticeFilter& leftLattice() { return m_left; }
    float vowelPosition() const { return m_position.load(std::memory_order_relaxed); }
    const float* coefficients() const { return m_coefficients; }
    float gain() const { return m_gain; }
    bool synced() const { return m_sync; }

private:
    // Working values from the stored value of `index`; audio thread.
    void derive(int index);
    // Derives the values marked changed since the last call.
    void adoptChanges();
    void applyRate();
    void runControlStep();
    float lfoValue() const;
    double barPosition() const;

    EffectRecords m_records;
    LatticeFilter m_left, m_right;
    float m_coefficients[kTractOrder] = {};
    float m_gain = 0.0f;

    int m_ringLength = 3;
    bool m_highRate = false;
    int m_period = 32;
    int m_countdown = 1;
    float m_formantFactor = 1.0f;
    float m_smoothing = 0.0f;

    float m_peak = 0.0f;
    float m_envelope = 0.0f;
    float m_threshold = 0.0f;
    float m_attack = 0.0f;
    float m_release = 0.0f;
    float m_envDepth = 1e-8f;

    float m_phase = 0.0f;
    float m_increment = 0.0f;
    int m_wave = kSine;
    float m_lfoDepth = 0.0f;
    bool m_sync = false;
    float m_syncFactor = 1.0f;
    float m_held = 0.0f;
    float m_difference = 0.0f;

    std::uint32_t m_frameChoice = 1234;
    Glide m_mix;
    float m_knob = 0.3f;
    std::atomic<float> m_position{0.3f};
    float m_positionAnswer = 0.0f;
    int m_silenceCountdown = 0;
    // One bit per parameter written since the audio thread last derived.
    std::atomic<std::uint32_t> m_changed{0};
};

} // namespace Nox::T8
