#pragma once
// The groove every sequencer part shifts its notes by: eight shapes chosen
// by GrooveMode, scaled by GrooveDepth, and the 16-step table editors show.
//
// Threads: mode and depth are set from any thread; the bar length on the
// audio thread; offsetAt from any thread (mode 7 draws from the calling
// thread's generator). table() writes the instance's own table: one
// thread at a time (the editor's).
#include "engine/core/ParameterTypes.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class SequencerGroove
{
public:
    static constexpr int kSteps = 16;
    static constexpr int kTableBytes = kSteps * static_cast<int>(sizeof(float));
    enum Mode
    {
        kMaster = 0,
        kSwing32 = 1,
        kSwing16 = 2,
        kSwing8 = 3,
        kSwing4 = 4,
        kLaidBack = 5,
        kAhead = 6,
        kRandom = 7,
        kModeCount = 8,
    };

    // "Master|1/32 Sw|1/16 Sw|1/8 Sw|1/4 Sw|Laid Back|Ahead|Random".
    static vxParameterTypeString& modeType();

    // GrooveDepth's normalised value, the factor itself.
    void setDepth(float depth);
    // GrooveMode's normalised value.
    void setModeValue(float value);
    void setMode(int mode);
    void setBarLength(double beats);
    // A new master groove ('nwgr') or any other input changed.
    void markDirty() { m_dirty.store(true, std::memory_order_relaxed); }

    int mode() const { return m_mode.load(std::memory_order_relaxed); }
    float depth() const { return m_depth.load(std::memory_order_relaxed); }
    double barLength() const { return m_barLength.load(std::memory_order_relaxed); }
    bool dirty() const { return m_dirty.load(std::memory_order_relaxed); }
    // Beats per swing unit of the mode; 0 for the modes without one.
    static double swingUnit(int mode);

    // Offset in beats at `x` phrase beats, before the depth. `master` is the
    // parent's 16-step groove, or null when it gave no 64-byte answer.
    float offsetAt(double x, const float* master) const;
    // The offset a note at `x` is moved by: offsetAt × depth.
    double noteOffset(double x, const float* master) const;
    // The 16 offsets of one bar's sixteenths × depth, recomputed while dirty
    // (the flag stays set, so every request after a change recomputes).
    const float* table(const float* master);

private:
    std::atomic<std::int32_t> m_mode{kMaster};
    std::atomic<float> m_depth{1.0f};
    std::atomic<double> m_barLength{4.0};
    std::atomic<bool> m_dirty{false};
    float m_table[kSteps] = {};
};

} // namespace Nox::T8
