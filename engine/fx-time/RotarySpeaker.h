#pragma once
// "RotarySpeaker": a two-rotor speaker cabinet. An overdrive stage, a
// cabinet low-pass (model A), a crossover into a drum band and a horn band;
// the horn band goes through a resonant band-pass (model A) or a low-pass
// and an all-pole lattice (model B) into a short memory read by two Doppler
// heads whose delay and level follow a measured rotation curve; the drum
// band is panned by the drum rotor. Both rotors ramp at fixed rates between
// Slow, Stop and Fast.
//
// Threads: construction and prepare on the side that builds the module
// (prepare sizes the memory and the lattice); setParameter and process on
// the audio thread. No allocation, no lock.
#include "engine/fx-time/TimeFrame.h"
#include "engine/fx-time/kernels/Lattice.h"

namespace Nox::T8 {

class RotarySpeaker : public TimeEffect
{
public:
    static constexpr int kParameterCount = 12;
    static constexpr int kPublicCount = 9;
    enum Index { kSpeed, kSlow, kFast, kXover, kBalance, kDrive, kWidth, kMix, kModel, kChorus, kFlaDepth, kChoDepth };
    enum Speed { kSlowSpeed, kStop, kFastSpeed };
    static constexpr int kLatticeOrder = 20;

    RotarySpeaker(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~RotarySpeaker() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // For tests and displays: rotor speeds in turns a second, rotor
    // positions (horn in segments 0..16, drum in turns 0..1), the drum pans,
    // head levels, the width factor and the lattice's set-up.
    float hornTurnsPerSecond() const { return m_hornSpeed * rate / 256.0f; }
    float drumTurnsPerSecond() const { return m_drumSpeed * rate / 16.0f; }
    float hornPosition() const { return m_hornPhase; }
    float drumPosition() const { return m_drumPhase; }
    float drumPan(int which) const { return m_pan[which & 1]; }
    float headLevel(int which) const { return m_head[which & 1].level; }
    float widthFactor() const { return m_widthFactor; }
    int latticeRows() const { return m_lattice.rows(); }
    float latticeGain() const { return m_latticeGain; }
    const float* latticeCoefficients() const { return m_latticeTable; }

private:
    struct Head
    {
        int read = 0;
        float fraction = 0.0f;
        float increment = 0.0f;
        float level = 0.0f;
        float levelStep = 0.0f;

        // Level and increment towards the curve value `a` at `delay`
        // samples behind the write index.
        void aim(float a, float delay, float balance, int write, int memoryLength);
        // The interpolated read, then one step along the memory.
        float take(const float* memory, int memoryLength);
    };

    void parameterChanged(int index) override;
    void applySpeeds();
    void controlTick();
    void resetState();

    DelayBuffer m_memory;
    int m_countdown = 1;
    int m_startupBlocks = 2;
    int m_length = 0; // E
    int m_write = 0;
    Head m_head[2];
    float m_panTarget[2] = {}; // B, A
    float m_pan[2] = {};
    float m_crossoverCoefficient = 0.0f;
    float m_hornDamping = 0.0f;
    float m_horn[2] = {};
    float m_crossoverBand = 0.0f;
    float m_crossoverLow = 0.0f;
    float m_driveState = 0.0f;
    float m_driveCoefficient = 0.0f;
    float m_baseDelay = 0.0f;
    float m_dopplerDepth = 0.0f;
    float m_widthFactor = 0.0f;
    Glide m_mix, m_driveGain, m_driveBlend;
    float m_balanceTarget = 0.0f;
    float m_balance = 0.0f;
    float m_hornPhase = 0.0f;
    float m_hornSpeed = 0.0f;
    float m_drumPhase = 0.0f;
    float m_drumSpeed = 0.0f;
    float m_hornTarget = 0.0f;
    float m_drumTarget = 0.0f;
    float m_hornAcceleration = 0.0f;
    float m_drumAcceleration = 0.0f;
    float m_cabinetBand = 0.0f;
    float m_cabinetLow = 0.0f;
    float m_cabinetCoefficient = 0.0f;
    float m_cabinetSmoothing = 0.0f;
    float m_cabinetSmoothingCoefficient = 0.0f;
    bool m_modelB = false;
    LatticeFilter m_lattice;
    float m_latticeGain = 0.0f;
    const float* m_latticeTable = nullptr;
};

} // namespace Nox::T8
