#pragma once
// "MidiChord": sends each engine note once per voice that is on, moved by
// the voice's semitones and cents and its velocity offset. Note ends and
// every other event pass as they stand.
//
// Threads: MIDI, process and parameters on the audio thread.
#include "engine/core/MidiPart.h"

#include <cstdint>

namespace Nox::T8 {

class MidiChord : public T8MidiPart
{
public:
    static constexpr int kVoices = 6;
    // Records per voice: On, Semi, Cent, Vel.
    static constexpr int kRecordsPerVoice = 4;
    static constexpr int kParameterCount = kVoices * kRecordsPerVoice;

    MidiChord(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

private:
    struct Voice
    {
        bool on = false;
        std::int32_t semitones = 0;
        float cents = 0.0f; // in semitones, -1..+1
        std::int32_t velocity = 0;
    };
    Voice m_voices[kVoices];
};

} // namespace Nox::T8
