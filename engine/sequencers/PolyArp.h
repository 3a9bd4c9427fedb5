#pragma once
// "PolyArp": held keys become arpeggios. In poly mode each key builds a
// chord (added 2nd to 7th and up to three octaves, moved into a major or
// minor key) played by one of six sub-arpeggiators; keys struck together
// lock to each other's grid. In mono mode one sub-arpeggiator plays every
// held key in pitch order. Steps can be accented, left silent (breaks) and
// held over two (combines), each every N or alternately every A and B
// steps; the pattern can restart every N steps and pairs of steps swing.
//
// The part schedules its notes itself: no event queue. Each block it
// renders its targets in the stretches between the sub-arpeggiators' due
// events, with the stream position moved to each stretch, and puts the
// block's own position back afterwards.
//
// Threads: construction and prepare on the non-audio side while processing
// is stopped (the six sub-arpeggiators are made in the constructor);
// process, MIDI, transport and parameters on the audio thread, without
// locks or allocation. 'stld' may be asked from an editor thread: it reads
// atomics the audio thread keeps.
#include "engine/core/FourCC.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"
#include "engine/core/PartEvent.h"
#include "engine/core/SequencerSupport.h"
#include "engine/sequencers/ArpNoteList.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Nox::T8 {

class PolyArp : public T8MidiPart
{
public:
    enum Parameter
    {
        kActive = 0,
        kRate = 1,
        kMode = 2,
        kPolyMode = 3,
        kScale = 4,
        kSwing = 5,
        kGate = 6,
        kAdd2 = 7, // Add2 .. Add7 at 7 .. 12
        kAddOctave1 = 13, // AddOctave1 .. AddOctave3 at 13 .. 15
        kAccentEvery = 16,
        kBreakEvery = 17,
        kCombineEvery = 18,
        kResetEvery = 19,
        kParameterCount = 20,
    };
    enum Mode
    {
        kUp = 0,
        kDown = 1,
        kUpDown = 2,
        kUpAlt = 3,
        kDownAlt = 4,
        kRandom = 5,
    };
    static constexpr int kArps = 6;
    static constexpr int kAdds = 6;
    static constexpr int kOctaves = 3;
    static constexpr int kDataLight = nox::fourcc("stld");
    // A count that never comes round: a "--" setting, or no reset.
    static constexpr std::int32_t kNever = 1000000;
    static constexpr std::int32_t kNoDue = 999999999;
    static constexpr std::int32_t kIdleDue = 99999999;

    class ComplexArp
    {
    public:
        enum State
        {
            kIdle = 0,
            kArmed = 1,   // chord built, waiting for a running one's grid
            kRunning = 2,
        };
        enum Phase
        {
            kNoteOn = 0,
            kNoteOff = 1,
            kSilent = 3,
        };

        ComplexArp() = default;
        ComplexArp(const ComplexArp&) = default;
        ComplexArp& operator=(const ComplexArp&) = default;
        virtual ~ComplexArp() = default;

        // A new chord from key `key`: armed, waiting to start.
        void buildFromRoot(int key);
        // Plays from step 0 at sample `offset` of the block.
        void start(int swingPhase, double offset, float swing, float gate);
        // Acts on the event due at sample `offset` and schedules the next.
        void onDue(int offset);
        void stop();
        // Takes over `other`'s whole play state (timing, counters, phase,
        // sounding note) and plays the chord of `key` on it: both step
        // together.
        void joinGrid(const ComplexArp& other, int key);
        // The notes are `keys` lowest first.
        void takeNotes(const ArpNoteList& keys);

        bool idle() const { return state == kIdle; }
        bool running() const { return state == kRunning; }

        std::int32_t root = 0;
        std::int32_t pedalReleased = 0;
        double age = 0.0; // beats since built or started
        std::int32_t state = kIdle;
        bool stopPending = false;
        std::int32_t breakA = kNever, breakB = kNever, breakToggle = 0;
        std::int32_t combineA = kNever, combineB = kNever, combineToggle = 0;
        std::int32_t accentA = kNever, accentB = kNever, accentToggle = 0;
        std::int32_t swingPhase = 0;
        float gate = 0.52f;
        float swing = 0.0f;
        std::int32_t resetEvery = 2;
        std::int32_t soundingNote = -1;
        std::int32_t due = kIdleDue; // samples from the start of the current block
        std::int32_t phase = kNoteOn;
        std::int32_t nextNote = -1; // -1: no note to play
        std::int32_t nextVelocity = 90;
        PolyArp* parent = nullptr;
        double beatsPerSample = 0.0;
        double samplesPerBeat = 0.0;
        std::int32_t breakCounter = kNever, combineCounter = kNever, accentCounter = kNever;
        bool resetRequest = false;
        std::int32_t eventCounter = 0; // two events per step
        double stepLength = 0.25;      // beats
        HeldNotes notes;               // in the order they are played from
        std::int32_t combineCountdown = 0;
        std::int32_t breakOffset = 0;
        double timingRemainder = 0.0; // samples

    private:
        void selectNext();
        void reset();
        void resetCounters();
        int noteIndex(int step, int count) const;
    };

    PolyArp(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~PolyArp() override;

    bool prepare(vxStreamInfo* streamInfo) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    const void* getData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

    // Note `note` moved into key `scale` (0 "A", 1 "Am", ... 23 "G#m"),
    // kept inside 1 .. 126 when the move leaves 0 .. 127.
    static int snapToKey(int note, int scale);

    // Audio-thread state, for tests and benchmarks.
    const ComplexArp& arp(int index) const { return *m_arps[index]; }
    const ArpNoteList& heldKeys() const { return m_keys; }
    // Stretches of the targets rendered since construction.
    std::int64_t stretchesRendered() const { return m_stretches; }

private:
    void applyParameter(int index, float value);
    void noteOn(const unsigned char* event);
    void noteOff(int note, const unsigned char* event);
    void controller(const unsigned char* event);
    void stopPedalReleased();
    void startArmed(int swingPhase, double offset, float swing, float gate);
    // Lowest score first: idle, then the oldest.
    int pickArp() const;
    bool anyRunning(const ComplexArp* except = nullptr) const;
    bool anyArmed(const ComplexArp* except = nullptr) const;
    void renderStretch(float** buffers, int from, int until, unsigned* flags, int offset, double blockPosition);
    void publishSounding();

    // What the sub-arpeggiators send.
    void sendNote(int note, int velocity);
    void sendNoteOff(int note);
    void forward(const unsigned char* event);

    ArpNoteList m_keys;
    bool m_polyMode = true;
    bool m_resetNeeded = false;
    double m_rate = 0.25; // beats per step
    float m_swing = 0.0f; // 0 .. 1/6
    float m_gate = 0.52f; // of a step
    bool m_countersChanged = false;
    bool m_resetEveryChanged = false;
    std::int32_t m_mode = kUp;
    bool m_active = true;
    bool m_sustain = false;
    bool m_addOctave[kOctaves] = {true, false, false};
    bool m_add[kAdds] = {false, true, false, true, false, false};
    PartEvent m_noteEvent{};
    unsigned char m_noteOffEvent[4] = {0x80, 0, 0, 0};
    unsigned char m_allNotesOff[4] = {0xB0, 123, 0, 0};
    std::unique_ptr<ComplexArp> m_arps[kArps];
    std::int32_t m_sounding[128] = {};
    std::int32_t m_scale = 0;
    std::int32_t m_resetEvery = 2;

    TempoIntake m_tempo;
    std::int64_t m_stretches = 0;

    // 'stld': the audio thread raises these, the requester reads them.
    std::atomic<bool> m_noteSent{false};
    std::atomic<bool> m_anySounding{false};
    float m_light = 0.0f; // requester's side only
};

} // namespace Nox::T8
