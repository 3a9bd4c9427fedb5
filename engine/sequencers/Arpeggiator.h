#pragma once
// "Arpeggiator": while on, collects the held keys and plays them one at a
// time (or as a chord) at a tempo-synced note value, in one of seven orders,
// over one to several octaves, each note held for half a step. The sustain
// pedal latches the held keys, as Latch does. While off, events pass
// unchanged and the list keeps following the keys, so switching off turns
// the held chord into sounding notes. The part splits each block itself at
// its half-steps.
//
// Threads: MIDI, process and parameters on the audio thread; getData (the
// step counter and the step light) from an editor thread, through atomics.
#include "engine/core/MidiPart.h"
#include "engine/sequencers/ArpNoteList.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

class Arpeggiator : public T8MidiPart
{
public:
    enum Parameter
    {
        kActive = 0,
        kRate,
        kLatch,
        kRetrig,
        kMode,
        kOctaves,
        kParameterCount
    };
    enum Mode
    {
        kUp = 0,
        kDown,
        kUpAndDown,
        kUpThenDown,
        kPlayOrder,
        kRandom,
        kChord
    };
    static constexpr int kDataStep = 17;
    static constexpr int kSteps = 16;

    Arpeggiator(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;

    const ArpNoteList& notes() const { return m_list; }

private:
    enum State
    {
        kIdle = 0,
        kRunning,
        kStopping
    };

    void noteOn(const std::uint8_t* event, int bus, bool live);
    void noteOff(const unsigned char* event, int key, int bus, bool live);
    void start();
    void stopWhenEmpty();
    void halfStep();
    void advance();
    void playSlot(int slot, int octaves);
    void send(const unsigned char* event);
    void publish();

    ArpNoteList m_list;

    bool m_active = true;
    bool m_prevActive = true;
    bool m_latch = false;
    bool m_prevLatch = false;
    bool m_sustain = false;
    int m_retrig = 1;
    int m_mode = kUp;
    int m_octaves = 1;
    double m_stepBeats = 0.25;

    int m_state = kIdle;
    bool m_restart = false;
    int m_position = 0;
    int m_direction = 1;
    int m_octave = 0;
    std::int64_t m_untilHalfStep = 0;
    double m_remainder = 0.0;
    int m_sounding[ArpNoteList::kCapacity] = {};
    int m_soundingCount = 0;
    int m_step = -1;

    // What an editor thread reads.
    std::atomic<std::int32_t> m_stepShown{-1};
    std::atomic<bool> m_stepHappened{false};
    std::atomic<bool> m_lit{false};
    std::atomic<bool> m_runningShown{false};
    std::int32_t m_stepAnswer = -1;
    float m_light = 0.0f;
};

} // namespace Nox::T8
