#pragma once
// "TranceGate": a tempo-synced step gate. Each step of the chosen pattern
// gives a gate length, a level, a pan position and a cutoff and resonance
// for an optional filter (low-, band-, high-pass or phaser); the previous
// step's sound and filter ring out under the new one. Steps follow the bar
// grid, the parent's groove and a swing.
//
// Threads: setData, getData and idle come from the non-audio side, which
// keeps its own copy of the 32 patterns and hands every change over whole;
// the audio thread takes it at the start of a block. What getData answers
// is that copy, or a value the audio thread stores whole (the shown step).
#include "engine/content/GrooveOffset.h"
#include "engine/core/HandOver.h"
#include "engine/fx-time/GrooveFollow.h"
#include "engine/fx-time/TimeFrame.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class TranceGate : public TimeEffect, public GrooveOffset
{
public:
    static constexpr int kPublicCount = 13;
    static constexpr int kPatternCount = 32;
    static constexpr int kParameterCount = kPublicCount + kPatternCount;
    static constexpr int kMaxSteps = 32;
    static constexpr int kPatternBytes = 1 + 5 * kMaxSteps; // 161
    enum Index
    {
        kPattern,
        kRate,
        kSwing,
        kAttack,
        kHold,
        kRelease,
        kFilterMode,
        kCutoff,
        kResonance,
        kEnvMod,
        kLfoMod,
        kLfoSteps,
        kMix,
        kFirstPattern, // 13..44, also the data ids of the stored patterns
    };
    enum Data
    {
        kDataShownStep = 46,
        kDataChanges = 47,
        kDataStepCount = 48,
        kDataMarkSet = 49,
        kDataFirstRawPattern = 50, // 50..81: every pattern, set or not
    };
    enum FilterMode { kOff, kLowPass, kBandPass, kHighPass, kPhaser };

    TranceGate(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~TranceGate() override;

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void idle() override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    const vxParameterInfo* getParameterInfo(int index) override;

    // The named default patterns, as text: two hex digits of step count,
    // then ten per step (gate, cutoff, resonance, level, pan), 32 steps.
    static const char* defaultPatternText(int index);

private:
    struct Pattern
    {
        std::uint8_t bytes[kPatternBytes];
    };
    struct Bank
    {
        Pattern patterns[kPatternCount];
    };
    // One step's filter: its coefficients and its states per channel.
    struct Filter
    {
        float frequency = 0.0f, damping = 1.4f;
        float low[2] = {}, band[2] = {}, held[2] = {};
        float allPass = 0.0f, feedback = 0.0f, phaserMix = 0.5f;
        float stageIn[2][6] = {}, stageOut[2][6] = {};

        void clearStateVariable();
        void clearPhaser();
        float stateVariable(int channel, float x, int mode);
        float phaser(int channel, float x);
    };

    void parameterChanged(int index) override;
    void loadDefaults();
    void publishBank();
    void startStep(int frame);
    void advanceSilently(int frames);

    // Non-audio side.
    Bank m_bank;
    bool m_set[kPatternCount] = {};
    std::int32_t m_answer = 0;
    GrooveFollow m_grooveFollow;
    HandOver<Bank> m_bankHandOver;
    std::atomic<bool> m_defaultsLoaded{false};
    std::atomic<std::int32_t> m_changes{1};
    std::atomic<std::int32_t> m_shownStep{0};

    // Audio thread.
    Bank m_audioBank;
    int m_pattern = 0;
    float m_stepsPerBeat = 4.0f;
    float m_swing = 0.0f;
    float m_attackRate = 1.0f;
    float m_holdBias = 0.0f;
    float m_release = 0.0f;
    int m_mode = kLowPass;
    float m_cutoffOffset = 0.0f;
    float m_resonanceBias = 0.0f;
    float m_envAmount = 0.0f;
    float m_lfoAmount = 0.0f;
    int m_lfoSteps = 0;
    Glide m_mix;
    float m_logBase = 0.0f;

    double m_blockPosition = 0.0; // bar-grid position of the block's first frame
    float m_phase = 1.0f;
    float m_increment = 1.0f;
    float m_attack = 1.0f;
    float m_level = 0.0f, m_previousLevel = 0.0f;
    float m_pan = 0.5f, m_previousPan = 0.5f;
    float m_holdPoint = 0.0f;
    float m_power = 1e-8f;
    Filter m_current, m_previous;
};

} // namespace Nox::T8
