#pragma once
// "FilterGroup": a conditional layer in front of sound-making parts. Up to
// three conditions (key, velocity, controllers, playing speed, legato
// interval, held notes, a random value, smart knobs, keyswitch) decide
// whether a note passes and at which gain, with fades at both ends of each
// range. Notes can trigger on note-on, on note-off (release notes decayed by
// the held time), on key-up, or when condition A becomes true. Passing notes
// are re-issued as engine notes, transposed; the targets' audio is mixed
// through the group's own level, pan, output bus and sends.
//
// Threads: MIDI, process and parameters on the audio thread; getData and
// getParameterInfo from an editor thread read plain 32-bit values.
#include "engine/core/EffectFrame.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/MidiPart.h"
#include "engine/core/SendAndOutput.h"

#include <cstdint>
#include <vector>

namespace Nox::T8 {

struct PatchState;

class FilterGroup : public T8MidiPart
{
public:
    enum Parameter
    {
        kFiltering = 0,
        kCondition1 = 1, // then RangeLow, RangeHigh, FadeLow, FadeHigh, Active, CustomCC; 7 per condition
        kTriggerOn = 22,
        kVelocitySource,
        kLevelDecay,
        kVelocityDecay,
        kDecayKeytrack,
        kOctave,
        kSemi,
        kFineTune,
        kBendUp,
        kBendDown,
        kLevel,
        kPan,
        kOutputBus,
        kSend1On,
        kParameterCount = 47
    };
    enum Field
    {
        kCondition = 0,
        kRangeLow,
        kRangeHigh,
        kFadeLow,
        kFadeHigh,
        kActive,
        kCustomCC,
        kFields
    };
    enum Trigger
    {
        kNoteOn = 0,
        kNoteOff,
        kKeyUp,
        kConditionATrue
    };
    static constexpr int kConditions = 3;
    static constexpr int kDataDisplay = 48;
    static constexpr int kDataImport = 49;
    static constexpr int kBuffers = 8;
    static constexpr int kNotes = 128;

    FilterGroup(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool prepare(vxStreamInfo* streamInfo) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void transportChanged(int, float) override {}

    const T8SendAndOutput& output() const { return m_output; }
    int transpose() const { return m_transpose; }

private:
    struct Condition
    {
        float level = 0.0f;
        bool active = false;
        int kind = 0;
        float low = 0.0f, lowFaded = 0.0f, high = 1.0f, highFaded = 1.0f;
        float fadeLow = 0.0f, fadeHigh = 0.0f;
        int controller = 0;
        bool matched = false;
        float display = -1.0f;
    };
    struct Memory
    {
        int note;
        int velocity;
        double age;
        float gain;
        bool hasEvent;
        std::uint8_t event[32];
    };
    enum Class
    {
        kOther = 0,
        kOn,
        kOff,
        kController,
        kKnob,
        kSwitch
    };

    // False when the event gives the condition no input: its level then leaves the gain alone.
    bool evaluate(Condition& c, int cls, const unsigned char* event);
    double plain(const Condition& c, float x) const;
    void remember(int cls, const unsigned char* event, float gain);
    int findNote(int note) const;
    void buildNotes(int cls, const unsigned char* event, float levelABefore);
    void emit(int note, int velocity, double held, const std::uint8_t* source, float extraGain);
    void filter(const unsigned char* event, int bus, bool live, float levelABefore);
    void sendPitch();
    void updateTracking();
    void resendControllersOf(const Condition& c);
    void applyImport();

    EffectRecords m_records;
    Condition m_conditions[kConditions];
    Memory m_memory[kNotes] = {};
    int m_memoryCount = 0;
    Memory m_released = {};
    int m_lastNote = -1;
    int m_speedNote = -1;
    double m_noteTimes[kNotes] = {};
    bool m_trackTimes = false;
    bool m_trackSpeed = false;

    HeldNotes m_held;
    HeldNotes m_deferred;

    bool m_filtering = false;
    int m_trigger = kNoteOn;
    int m_velocitySource = 0;
    double m_levelDecay = 1.0;
    double m_velocityDecay = 1.0;
    double m_keytrack = 0.0;
    int m_transpose = 0;
    float m_fine = 0.0f;
    int m_bendUp = 0;
    int m_bendDown = 0;
    std::uint8_t m_pitchEvent[32] = {};
    bool m_havePitch = false;
    bool m_pitchChanged = false;
    bool m_patchOutput = true;
    int m_controllerValue[3] = {};
    bool m_resend[3] = {};
    bool m_pedalDown = false;
    const PatchState* m_state = nullptr;
    std::int32_t m_knobStamp = 0;
    std::int32_t m_keyswitch = -1;
    double m_secondsPerSample = 1.0 / 44100.0;
    float m_display[kConditions] = {-1.0f, -1.0f, -1.0f};
    float m_displayAnswer[kConditions] = {-1.0f, -1.0f, -1.0f};

    // Settings taken from another part of the same patch, applied at the next
    // target list: its parameters 0 to 35.
    static constexpr int kImported = 36;
    float m_import[kImported] = {};
    bool m_importPending = false;

    T8SendAndOutput m_output;
    std::vector<float> m_bufferStore;
    float* m_buffers[kBuffers] = {};
    int m_maxBlock = 0;
};

} // namespace Nox::T8
