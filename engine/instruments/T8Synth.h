#pragma once
// The base of the polyphonic subtractive instruments: the 192-row synth
// parameter block spliced into the module's index space, the part's zones,
// voice modes, pedals, glide, two envelopes, LFO 3 and 4, the 16-row
// modulation matrix, and the life of a voice (note handling, control tick
// every 32 samples, pan law and gain ramps). The module supplies its sound
// source (startVoice) and its per-sample kernel (renderVoice).
//
// Threads: parameters, data items, events, prepare and rendering all arrive
// on the audio thread; the constructor and prepare size everything, so the
// audio path neither allocates nor locks. getParameterInfo answers from the
// instance's own copy of the table, whose types follow its values.
#include "engine/core/Envelope.h"
#include "engine/core/Modulation.h"
#include "engine/core/ModulationSlots.h"
#include "engine/core/Patch.h"
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Nox::T8 {

// The engine's internal note-on (kind 0x10), as the part receives it.
struct SynthNoteEvent
{
    int note = 60;
    int velocity = 100;
    int transposeSemitones = 0;
    float semitoneOffset = 0.0f;
    float gain = 1.0f;
    bool oneShot = false;
    int alternateOverride = 0;
};

// Per-voice state too large for the voice record; the module's own part
// (reader, filter channels) follows in the derived state type.
struct SynthVoiceState
{
    static constexpr int kRoutes = 2 + ModMatrix::kRows;
    static constexpr int kDestinations = ModDestination::Count + 1; // + the module's "Detune"

    EnvelopeState filterEnv;
    EnvelopeState ampEnv;
    ModulatorState lfo[4];
    ModSlot routes[kRoutes];
    int routeOperation[kRoutes] = {};
    int routeCount = 0;
    float sources[ModSource::Count] = {};
    float destinations[kDestinations] = {};
    float sink = 0.0f;
    float detune = 0.0f;
};

// What stays in the voice record: the control values and a link to the
// voice's larger state.
struct SynthVoice
{
    SynthVoiceState* big = nullptr;
    int note = 0;
    int delayRemaining = 0;
    int controlCountdown = 1;
    int changeCountSeen = 0;
    int matrixVersionSeen = -1;
    bool ampOneShot = false;
    bool released = false;
    float key = 0.0f;
    float targetPitch = 0.0f;
    float glidePitch = 0.0f;
    float filterVelOffset = 0.0f;
    float noteGain = 1.0f;
    float velocity = 0.0f;
    float releaseVelocity = 0.5f;
    float legatoValue = 0.0f;
    float alternate = 0.0f;
    float randomValue = 0.0f;
    float polyPressure = 0.0f;
    float ampEnvValue = 0.0f;
    float filterEnvValue = 0.0f;
    // copied from the part on refresh
    float glideCoeff = 1.0f;
    float pitchOffset = 0.0f;
    float cutoffLog = 0.0f;
    float resonance = 0.0f;
    float levelGain = 1.0f;
    float pan = 0.0f;
    float filterKeytrack = 1.0f;
    float filterEnvAmount = 0.0f;
    // results of the last control tick
    float pitch = 1.0f;  // linear ratio times the module's base pitch
    float cutoff = 1.0f; // 2 pi f / sample rate
    float amp = 0.0f;
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
    float gainStepLeft = 0.0f;
    float gainStepRight = 0.0f;
};
static_assert(fitsVoiceState<SynthVoice>, "the synth voice's record part must fit a voice record");

class T8Synth : public vxDSP, public T8VoiceUser
{
public:
    static constexpr int kBase = 3;
    static constexpr int kBlockRows = 192;
    static constexpr int kTotalCount = 196;
    static constexpr int kPublicCount = 189;
    static constexpr int kControlBlock = 32;
    static constexpr int kMatrixRow = 106;
    static constexpr int kDestinationDetune = ModDestination::Count; // 19

    enum BlockRow
    {
        kMidiMute = 0, kKeyLow, kKeyLowFade, kKeyHigh, kKeyHighFade, kVelLow, kVelLowFade, kVelHigh, kVelHighFade,
        kMono, kMonoMode, kLegato, kKeyPoly, kMaxPoly, kPriority, kUnisonVoices, kUnisonDetune, kUnisonPan,
        kDelaySync, kDelay, kOctave, kSemitones, kCents, kPitchKeytrack, kPitchBend, kGlideMode, kGlideTime,
        kFilterMode, kCutoff, kResonance, kFilterKeytrack, kFilterRootKey, kFilterVelSens, kFilterEnvDepth,
        kFilterEnvInvert, kFiltEnvOn, kFilterEnvFirst = 36, kLevel = 58, kPan = 59, kAmpEnvFirst = 60,
        kRedamper = 82, kOverlap, kOneShot, kOneShotAbove, kMod3First = 86, kMod4First = 96,
        kMod3Name = 186, kMod3Data, kMod4Name, kMod4Data, kFiltEnvName, kAmpEnvName
    };
    // Envelope pattern rows that hold times and the sync switch.
    enum EnvelopeRow { kEnvAttack = 1, kEnvHold = 5, kEnvDecay = 9, kEnvRelease = 14, kEnvSync = 21 };

    // moduleRows: the module's rows 0..2 and the row at index 195.
    T8Synth(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~T8Synth() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void idle() override;
    void transportChanged(int kind, float value) override;
    // The pool ends a voice: a fast release.
    void freeVoice(T8Voice* voice, float* report) override;
    void freeAllVoices() override;
    // The pool takes a voice over: its state goes back to the store.
    T8Voice* detachVoice(T8Voice* voice) override;

    // The type of matrix entry 0..79 (row * 5 + field) from the row's values.
    virtual vxParameterType* modMatrixParameterType(int index);
    // The per-voice value a module destination (19 and up) modulates; null here.
    virtual float* moduleModDestination(SynthVoice& voice, int destination);

    // One control tick of every sounding voice, outside the render loop
    // (benchmarks measure its cost).
    void tickAllVoices();

    // Inspection (tests).
    const ModMatrix& matrix() const { return m_matrix; }
    float pitchKeytrack() const { return m_pitchKeytrack; }
    float glideCoeff() const { return m_glideCoeff; }
    float filterEnvAmount() const { return m_filterEnvAmount; }
    float levelGain() const { return m_levelGain; }
    float smoothedLevelGain() const { return m_smoothed[kSmoothLevel]; }
    bool isMono() const { return m_mono; }
    bool smoothingActive() const { return m_smoothingActive; }
    int changeCount() const { return m_changeCount; }
    static SynthVoice& synthVoice(T8Voice* v) { return v->stateAs<SynthVoice>(); }
    int stateStoreInUse() const { return m_stateStoreInUse; }

protected:
    // Installs the index space: the module's rows 0..2, then the block, then
    // the module's data row at 195; every value takes its default.
    void setSynthParameterTable(const vxParameterInfo* moduleRows, int moduleRowCount);
    // Applies every public value again from its stored value.
    void applyStoredValues();

    // The module's note start: takes a voice (startSynthVoice) and sets up
    // its source; false when no voice sounds.
    virtual bool startVoice(const SynthNoteEvent& event, bool glide) = 0;
    // Renders one voice into left/right (already offset), `frames` samples;
    // returns false once the voice has ended.
    virtual bool renderVoice(T8Voice* voice, float* left, float* right, int frames) = 0;
    // Voice state storage of the module: one state per pool voice the part
    // may hold. The module keeps its own store of a type derived from
    // SynthVoiceState and hands states out here.
    virtual SynthVoiceState* acquireVoiceState() = 0;
    virtual void releaseVoiceState(SynthVoiceState* state) = 0;
    // A hook before the voices of a block render (content hand-over).
    virtual void beginBlock() {}

    // Takes a voice and runs the common start; null when none is free.
    T8Voice* startSynthVoice(const SynthNoteEvent& event, bool glide);
    // The part's work of one control tick for a voice (envelopes, glide,
    // routes, pan law); the module then updates its own coefficients.
    void controlTick(T8Voice* voice, SynthVoice& v);
    // Refresh from the part's values when they changed.
    void refreshVoice(SynthVoice& v);

    float sampleRate() const { return m_sampleRate; }
    float storedValue(int index) const { return const_cast<T8Synth*>(this)->loadValue(index); }
    T8ContentStore* patchContentStore() const { return m_contentStore; }

    float m_basePitch = 0.0f; // the module's base log pitch

private:
    enum Smoothed { kSmoothCutoff = 0, kSmoothFilterEnv, kSmoothLevel, kSmoothPan, kSmoothModWheel, kSmoothPressure, kSmoothCount };

    void applyBlockRow(int row, float x);
    void recomputePitch();
    void applyCutoff();
    void applyFilterEnv();
    void applyGlideTime();
    void applyMono();
    void applyGlideMode();
    void applyPan();
    void blockStep(int frames);
    void markSmoothing() { m_smoothingActive = true; }
    bool receiveNote(SynthNoteEvent event);
    void noteOff(int note, int releaseVelocity, bool fast);
    void controlChange(int controller, int value);
    void releaseSynthVoice(T8Voice* voice, bool fast, int releaseVelocity);
    void retarget(SynthVoice& v, int note, bool glide);
    void buildRoutes(SynthVoice& v);
    void updateSources(SynthVoice& v);
    const float* sourcePointer(SynthVoice& v, int source);
    float* destinationPointer(SynthVoice& v, int destination);
    int blockIndex(int row) const { return kBase + row; }
    float blockValue(int row) const { return storedValue(kBase + row); }
    int plainIndex(int row) const;
    void endVoice(T8Voice* voice);

    std::vector<vxParameterInfo> m_table; // the instance's own records
    float m_sampleRate = 44100.0f;
    float m_controlRate = 44100.0f / 32.0f;
    ModSlotTiming m_timing;
    T8ContentStore* m_contentStore = nullptr;
    T8Patch* m_patch = nullptr;
    const PatchState* m_patchState = nullptr;

    KeyRange m_keyZone;
    KeyRange m_velocityZone;
    bool m_mono = false, m_legato = false, m_midiMute = false, m_delaySync = false, m_filterEnvOn = true;
    int m_keyPoly = 0;
    int m_glideMode = 0;
    float m_delayValue = 0.0f;
    float m_pitchOffset = 0.0f;
    float m_glideCoeff = 1.0f;
    float m_cutoffLog = 0.0f;
    float m_resonance = 0.0f;
    float m_filterKeytrack = 1.0f;
    float m_filterRootOffset = 0.0f;
    float m_filterVelScale = 0.0f;
    float m_filterEnvAmount = 0.0f;
    float m_levelSquared = 0.25f;
    float m_levelGain = 0.25f;
    float m_pan = 0.0f;
    int m_oneShotAboveKey = 999;
    EnvelopeParams m_filterEnv;
    EnvelopeParams m_ampEnv;
    ModulatorParams m_lfo[4]; // 1 and 2 follow the patch's LFOs
    ModMatrix m_matrix;
    int m_moduleDestination[ModMatrix::kRows] = {}; // destinations beyond the core's list
    int m_transpose = 0;
    float m_fine = 0.0f;
    float m_pitchKeytrack = 1.0001f;
    float m_tuningOffset = 0.0f;
    float m_bendSemitones = 0.0f;
    bool m_bendOn = true;
    float m_bendPosition = 0.0f;
    float m_modWheel = 0.0f, m_breath = 0.0f, m_wheel3 = 0.0f, m_foot = 0.0f, m_expression = 1.0f;
    float m_sustainValue = 0.0f, m_softPedal = 0.0f, m_channelPressure = 0.0f;
    bool m_sustainDown = false, m_sostenutoDown = false;
    std::uint32_t m_sostenutoNotes[4] = {};
    NoteStack m_noteStack;
    int m_noteCounter = 0;
    float m_lastPitch = 0.0f;
    float m_smoothed[kSmoothCount] = {};
    bool m_smoothingActive = false;
    int m_changeCount = 1;
    int m_stateStoreInUse = 0;
    std::vector<char> m_names[4];
    // LFO 3 and 4 shapes: set on the non-audio side, which keeps the
    // accepted bytes and passes a copy to the audio thread, which loads it
    // at the next block and hands it back to be freed.
    struct ShapeBlock
    {
        std::vector<unsigned char> bytes;
    };
    void takeShapes();
    void freeHandedBackShapes();
    std::vector<unsigned char> m_lfoData[2];
    std::atomic<ShapeBlock*> m_pendingShape[2] = {};
    std::atomic<ShapeBlock*> m_usedShape[2] = {};
    float m_patchLfoValues[2][ModulatorParams::kParameterCount] = {{-1.0f}, {-1.0f}};
};

} // namespace Nox::T8
