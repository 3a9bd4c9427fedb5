#pragma once
// "FrequencyShifter": moves every frequency of the signal by a fixed number
// of hertz (single-sideband modulation) up, down, down on the left and up
// on the right, or both ways at once (ring modulation), with feedback of its
// own output. Each channel's quadrature pair comes from a HilbertShifter;
// the carrier is a 32-bit phase accumulator read through a polynomial sine.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter and process on the audio thread. No allocation, no lock, no
// trigonometric call per sample.
#include "engine/fx-time/TimeFrame.h"
#include "engine/fx-time/kernels/Lattice.h"

#include <cstdint>

namespace Nox::T8 {

class FrequencyShifter : public TimeEffect
{
public:
    static constexpr int kParameterCount = 4;
    enum Index { kMode, kFreq, kFeedback, kMix };
    enum Mode { kUp, kDown, kUpAndDown, kStereo };

    FrequencyShifter(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~FrequencyShifter() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override;

    // For tests: the carrier's step per sample (of 2^32 a cycle), the mode
    // the signal path runs, the feedback target and the wet share reached.
    std::int32_t phaseIncrement() const { return m_increment; }
    int activeMode() const { return m_activeMode; }
    float feedbackTarget() const { return m_feedback; }
    float currentMix() const { return m_mix.current; }

private:
    void parameterChanged(int index) override;
    void restartNetworks();
    // Advances the carrier; A is about -cos, B about sin of its angle.
    void advanceCarrier();

    int m_mode = kUp;
    int m_activeMode = kUp;
    HilbertShifter m_network[2];
    std::uint32_t m_phase = 0;
    std::int32_t m_increment = 0;
    float m_carrierB = 0.0f;
    float m_carrierA = 0.0f;
    float m_feedback = 0.0f;
    Glide m_mix;
    float m_memory[2] = {};
    float m_previous[2] = {}; // the output before m_memory
    float m_dc[2] = {};
    float m_dcCoefficient = 0.0f;
    // The networks' input offset alternates in sign from block to block;
    // the kernel keeps -1e-10, so every other block adds twice its size.
    bool m_offsetFlipped = false;
};

} // namespace Nox::T8
