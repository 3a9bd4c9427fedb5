#pragma once
// "VocalSynth": a phoneme singer. Its first target is the noise source,
// heard partly straight and partly through the tract; every further target
// is the voice source, gated by a voicing level and sung through the tract,
// a pair of 20-section lattices whose shapes glide from phoneme to phoneme,
// followed by a one-pole high-pass ("Body"). The first note of a phrase
// sings the phoneme text; keys from 79 up pick phonemes directly; releasing
// the last note ends with a stop.
//
// Threads: setData and getData of the text and idle run on the non-audio
// side: the text is parsed there and the parsed steps are handed over whole,
// taken by the audio thread at the start of a block. prepare sizes the
// scratch buffers and lattices. handleEvent, setParameter and process run on
// the audio thread without lock or allocation. Executed phoneme names are
// printed from idle.
#include "engine/core/HandOver.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"
#include "engine/fx-time/kernels/Lattice.h"
#include "engine/instruments/VocalTract.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Nox::T8 {

class VocalSynth : public T8MidiPart
{
public:
    enum Parameter
    {
        kStereo,
        kBody,
        kFormant,
        kFricatives,
        kStopLength,
        kTest1,
        kTest2,
        kFricativeFilter,
        kPhonemeSequence,
        kParameterCount,
        kPublicCount = kPhonemeSequence
    };
    static constexpr int kMaxSteps = 64;
    static constexpr int kQueueSize = 64;
    static constexpr int kStop = 0;
    static constexpr int kFirstPhonemeKey = 79;
    static constexpr int kNoiseNoteBase = 67;

    struct PhonemeStep
    {
        std::int32_t delay = 0;      // ms after the previous phoneme's start
        std::int32_t transition = 0; // ms
        std::int32_t phoneme = -1;   // -1 ends the list
    };
    struct StepList
    {
        PhonemeStep steps[kMaxSteps];
    };
    struct PhonemeEvent
    {
        std::int32_t delay;      // samples after the previous event ran
        std::int32_t transition; // ms
        std::int32_t phoneme;
    };

    VocalSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void idle() override;

    // The text parsed into steps (at most 63 phonemes and the end marker),
    // reading no further than `length` bytes.
    static void parseText(const char* text, int length, StepList& out);

    // The state the tests read.
    const StepList& steps() const { return m_steps; }
    int pendingEvents() const { return (m_write - m_read + kQueueSize) % kQueueSize; }
    const PhonemeEvent& pendingEvent(int n) const { return m_queue[(m_read + n) % kQueueSize]; }
    int currentPhoneme() const { return m_current; }
    bool voicing() const { return m_voicing; }
    float voicingLevel() const { return m_level; }
    float transitionCoefficient() const { return m_transition; }
    int ringLength() const { return m_rows; }
    float formantFactor() const { return m_formantFactor; }
    int lastNoiseNote() const { return m_noiseNote; }

private:
    void schedulePhoneme(int delayMs, int transitionMs, int phoneme);
    void push(int delayMs, int transitionMs, int phoneme);
    void executePhoneme(int transitionMs, int phoneme);
    void renderSegment(float** buffers, int frames, unsigned* flags, int offset);
    void takeSteps();
    void releaseNoiseNote();
    void applyBody();
    void applyFormant();

    // Non-audio side.
    std::string m_text;
    bool m_hasText = false;
    HandOver<StepList> m_stepsHandOver;

    // Audio thread.
    StepList m_steps;
    HeldNotes m_held;
    PhonemeEvent m_queue[kQueueSize] = {};
    int m_write = 0, m_read = 0;
    int m_current = 0;
    bool m_voicing = true;
    float m_level = 1.0f;
    float m_gain = 1.0f, m_targetGain = 1.0f;
    float m_coefficients[kTractOrder] = {};
    float m_targets[kTractOrder] = {};
    float m_transition = 0.05f;
    int m_period = 44;
    int m_countdown = 44;
    float m_formantFactor = 1.0f;
    float m_rateFactor = 1.0f;
    int m_rows = 3;
    float m_bodyCoefficient = 0.0f;
    float m_bodyLeft = 0.0f, m_bodyRight = 0.0f;
    float m_direct = 1.0f, m_filtered = 1.0f;
    bool m_stereo = false, m_stereoSeen = false;
    int m_startUp = 0;
    int m_noiseNote = -1;
    LatticeFilter m_left, m_right;
    std::vector<float> m_noiseLeft, m_noiseRight, m_voiceLeft, m_voiceRight;

    // Executed phonemes, printed from idle.
    std::uint8_t m_printed[kQueueSize] = {};
    std::atomic<int> m_printWrite{0};
    std::atomic<int> m_printRead{0};
};

} // namespace Nox::T8
