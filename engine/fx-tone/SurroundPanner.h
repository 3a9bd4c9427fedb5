#pragma once
// What the two surround panners share: the pan curve, the ring pan law over
// the five main speakers (L, C, R, Rs, Ls at 0, 0.2, 0.4, 0.6, 0.8 of a
// turn), the rotation LFO (free or on the bar grid), the control step at
// which the gains are recomputed and their linear ramps, the centre fold and
// the LFE send. Each panner computes its own gain targets.
//
// Threads: setParameter, transportChanged and process on the audio thread;
// getParameterInfo may come from an editor's thread (the `Rate` record's
// type is rewritten whole).
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

#include <array>
#include <cstddef>

namespace Nox::T8 {

constexpr int kRingSlots = 5;

// The choice types both panners' tables share: "LR|RL" and "Off|Left|Right".
extern vxParameterTypeString rearOrderChoices;
extern vxParameterTypeString autoRotationChoices;

// 1 - 1.225 x^2 + 0.225 x^4 inside -1..1, 0 outside: w(0) = 1, w(0.5) = 0.7078.
inline float panCurve(float x)
{
    const float x2 = x * x;
    return x2 < 1.0f ? 1.0f - 1.225f * x2 + 0.225f * x2 * x2 : 0.0f;
}

// Gains of the five ring slots for a source at `position` (turns) with
// amplitude `amplitude`: the two slots around it share it by the pan curve.
void ringGains(float position, float amplitude, float gains[kRingSlots]);

class SurroundPanner : public ToneEffect
{
public:
    // Where the shared parameters sit in a panner's table.
    struct Layout
    {
        int center;
        int rearOrder;
        int lfeLevel;
        int rotate;
        int autoRotate;
        int sync;
        int rate;
    };
    // Ring slot of each bus channel L, R, Ls, Rs, C.
    static constexpr int kRingOfChannel[kRingSlots] = {0, 2, 4, 3, 1};
    static constexpr int kMaxGains = 26;
    static constexpr int kSpeakers = kRingSlots;
    // The rows every panner's table ends with, Rear Channel Order to Rate.
    static constexpr int kSharedRows = 6;

    // A panner's table: its own rows, then the shared ones numbered on.
    template <std::size_t N>
    static constexpr std::array<vxParameterInfo, N + kSharedRows> tableOf(const vxParameterInfo (&own)[N])
    {
        const vxParameterInfo shared[kSharedRows] = {
            {0, "RearOrder", 0, 0.0f, "Rear Channel Order", &rearOrderChoices, nullptr, 0, nullptr},
            {0, "LFELevel", 0, 0.0f, "LFE Level", &vxTypes::dB12, nullptr, 0, nullptr},
            {0, "Rotate", 0, 0.5f, "Rotate", &vxTypes::biPercent, nullptr, 0, nullptr},
            {0, "Auto", 0, 0.0f, "Auto", &autoRotationChoices, nullptr, 0, nullptr},
            {0, "Sync", 0, 0.0f, "Sync", &vxTypes::onOff, nullptr, 0, nullptr},
            {0, "Rate", 0, 0.5f, "Rate", &vxTypes::lfoRate, nullptr, 0, nullptr},
        };
        std::array<vxParameterInfo, N + kSharedRows> rows{};
        for (std::size_t i = 0; i < N; ++i)
            rows[i] = own[i];
        for (int i = 0; i < kSharedRows; ++i) {
            rows[N + std::size_t(i)] = shared[i];
            rows[N + std::size_t(i)].index = std::int32_t(N) + i;
        }
        return rows;
    }

    SurroundPanner(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                   const Layout& layout, int gainCount);

    bool prepare(vxStreamInfo* info) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    // A tempo change while synced moves the LFO and is announced on `Rate`.
    void transportChanged(int kind, float value) override;

    // Working values, for checks on the audio thread.
    int stepSamples() const { return m_stepSamples; }
    float phase() const { return m_phase; }
    float increment() const { return m_increment; }
    float syncFactor() const { return m_syncFactor; }
    bool synced() const { return m_synced; }
    bool pending() const { return m_pending; }
    // Current gain of input `input` (a stereo pair's 0 or 1, or a bus
    // channel L, R, Ls, Rs, C) on speaker `output` (the bus order).
    float gain(int input, int output) const { return m_gain[input * kSpeakers + output]; }
    // The LFE send of left plus right.
    float lfeGain() const { return m_gain[m_gainCount - 1]; }

protected:
    // Bus channels in their order on the bus.
    enum Channel
    {
        kL, kR, kLs, kRs, kC,
    };

    // Sets the gain targets (the LFE send last): at once, or as the ramps
    // of the next control step.
    virtual void computeGains(bool atOnce) = 0;
    // Panner-specific values; the shared ones are taken first.
    virtual void panningChanged(int index) = 0;

    void parameterChanged(int index) final;
    int renderedChannels() const override { return 6; }
    void tailEnded(int frames) override;
    void renderingFlags(unsigned* flags) override;

    // Position on the ring in turns: the rotation plus, while `Auto` is on,
    // the LFO's; while it is off the LFO rests at 1.
    float ringPosition();
    // The centre fold: what stays on C and what goes to L and R.
    float centreKeep() const { return panCurve(1.0f - m_center); }
    float centreFold() const { return panCurve(1.0f - 0.5008f * (1.0f - m_center)); }
    bool rearSwapped() const { return m_swap; }
    float lfeTarget() const { return m_lfe; }
    // Takes `targets` (gainCount values, the LFE send last).
    void setGains(const float* targets, bool atOnce);

    // Per sample: the control step when due, then the ramps.
    void advanceSample()
    {
        if (--m_countdown <= 0)
            controlStep();
        for (int j = 0; j < m_gainCount; ++j)
            m_gain[j] += m_gainStep[j];
    }

    float m_gain[kMaxGains] = {};

private:
    void controlStep();
    void rateChanged();

    EffectRecords m_records;
    Layout m_layout;
    int m_gainCount;
    float m_gainStep[kMaxGains] = {};
    int m_stepSamples = 64;
    float m_inverseStep = 1.0f / 64.0f;
    int m_countdown = 1;
    float m_phase = 1.0f;
    float m_increment = 0.0f;
    float m_syncFactor = 0.0f;
    bool m_synced = false;
    bool m_pending = false;
    float m_center = 1.0f;
    bool m_swap = true;
    float m_lfe = 0.0f;
    float m_rotate = 0.0f;
    float m_direction = 0.0f;
};

} // namespace Nox::T8
