#pragma once
// "ControllerToNote": plays notes from pedal and controller movements. The
// sustain, sostenuto and soft pedals and one user controller each have a
// note for going down and one for coming up; a faster movement plays a
// louder note. A button plays the user notes by hand. Every controller
// message passes on as it stands.
//
// Threads: MIDI, process and parameters on the audio thread.
#include "engine/core/MidiPart.h"

#include <cstdint>

namespace Nox::T8 {

class ControllerToNote : public T8MidiPart
{
public:
    enum Parameter
    {
        kSusDown = 0,
        kSusUp = 1,
        kSostDown = 2,
        kSostUp = 3,
        kSoftDown = 4,
        kSoftUp = 5,
        kUserCC = 6,
        kUserDown = 7,
        kUserUp = 8,
        kUserTrigger = 9,
        kParameterCount = 10,
    };
    static constexpr int kSources = 4; // sustain, sostenuto, soft, user

    ControllerToNote(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

private:
    void sendNoteOff(int note);
    void sendNote(int note, int velocity, std::uint8_t flag);
    int sourceOf(int controller) const;

    std::int32_t m_notes[kParameterCount] = {}; // step index of each record; -1 none
    std::int32_t m_lastValue[kSources] = {};
    std::int64_t m_lastTime[kSources] = {};
    std::int64_t m_clock = 0;
    bool m_trigger = false;
    bool m_triggerApplied = false;
    bool m_changed = false;
};

} // namespace Nox::T8
