#pragma once
// "SustainResonance": drives a resonance layer from the sustain pedal. With
// the pedal up it only remembers which keys are held and when they were
// struck; pressing the pedal plays one note per held key, its velocity and
// gain decayed by how long the key has been held (faster for higher keys,
// more slowly after a set time); while the pedal is down new notes pass;
// lifting it switches every note of the targets off.
//
// Threads: MIDI, process and parameters on the audio thread.
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"

#include <cstdint>

namespace Nox::T8 {

class SustainResonance : public T8MidiPart
{
public:
    enum Parameter
    {
        kTimeToLevel = 0,
        kTimeToVelocity,
        kTimeKeytrack,
        kSlowDelay,
        kSlowDecay,
        kParameterCount
    };

    SustainResonance(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

    // Tests start the counter near its wrap.
    void setSampleCounter(std::uint32_t counter) { m_counter = counter; }
    std::uint32_t sampleCounter() const { return m_counter; }

private:
    struct Strike
    {
        std::uint32_t at;
        std::int32_t velocity;
        std::int32_t pitchOffset;
        std::int32_t word8;
        float gain;
    };

    void strike(const unsigned char* event, bool extended);
    void resonate();

    HeldNotes m_held;
    Strike m_strikes[128] = {};
    std::uint32_t m_counter = 0;
    double m_secondsPerSample = 1.0 / 44100.0;
    bool m_pedalDown = false;
    // Keys this part has started and not yet ended (pedal up ends them all).
    std::uint32_t m_sounding[4] = {};
    // Sends a key on, first ending its earlier note when one still sounds.
    void sendNote(const unsigned char* event, int bus, bool live);

    double m_levelRate = 0.0;    // per second, negative
    double m_velocityRate = 0.0; // per second, negative
    double m_keytrack = 0.0;
    double m_slowDelay = 0.0;    // seconds
    double m_slowFactor = 0.0;
};

} // namespace Nox::T8
