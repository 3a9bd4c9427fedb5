#pragma once
// Adds a steady reference tone (a chosen note at a chosen concert pitch) to
// both channels of what passes through it. An effect that takes no MIDI.
//
// Threads: parameters, prepare and process on the audio thread; 'T8zz' may
// come from any thread and takes effect at the next block.
#include "engine/core/Effect.h"

#include <atomic>

namespace Nox::T8 {

class TuningReference : public T8Effect
{
public:
    enum Parameter
    {
        kReference,
        kNote,
        kLevel,
        kOn,
        kParameterCount
    };
    static const vxParameterInfo kTable[kParameterCount];

    TuningReference(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    bool setData(int id, const void* data, int length) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    float increment() const { return m_increment; }
    float gainTarget() const { return m_gainTarget; }
    // The sine's share of the tone at a phase increment, b (2 - b): the
    // cubic shape fades into a sine of the same peak as the pitch rises.
    static float sineShare(float increment);
    // The tone's wave at phase p with that share.
    static float wave(float p, float share);

private:
    void applyPitch();
    void applyGain();
    void takeSwitchOff();

    float m_phase = 0.0f;
    float m_increment = 0.0f;
    float m_gainTarget = 0.0f;
    float m_gain = 0.0f;
    std::atomic<bool> m_switchOff{false};
};

} // namespace Nox::T8
