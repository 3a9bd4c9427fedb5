#pragma once
// The polyphonic analogue synthesizer: up to eight voices of two morphing
// oscillators, ring modulation, drive, a slope-selectable resonant lowpass,
// three envelopes and two LFOs, with an optional pitch-shifted doubling.
// Eight easy-edit macros bend groups of parameters without changing their
// stored values. A randomizer with undo and an edit-state buffer are handed
// to the editor.
//
// Threads: parameters, events, data items and rendering arrive on the audio
// thread. The randomizer runs on the editor's thread and writes through the
// part's parameter slots, as a knob does.
#include "engine/core/EffectFrame.h"
#include "engine/core/HeldNotes.h"
#include "engine/core/RelaxedValue.h"
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"
#include "engine/drum/EditHistory.h"
#include "engine/fx-time/kernels/WaveshaperStage.h"
#include "engine/instruments/AnaloguePolyOscillators.h"
#include "engine/instruments/ValueRandomizer.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Nox::T8 {

class AnaloguePoly;

namespace analoguepoly {

constexpr int kParameterCount = 68;
constexpr int kMacroCount = 8;

// The macros' transfer function: d = 0.5 leaves e unchanged.
float applyEasyEdit(float e, float d, int type, float amount, int kind);
// (1 - |y|) y 4 with y = fmod(x, 2) - 1, for x >= 0.
float parabolicSine(float x);
// cos(x), from the shared table; x is clamped into [-20, 20).
float cosineLookup(float x);

// A one-millisecond one-pole coefficient from a 0..1 time value.
float timeCoefficient(float m);

} // namespace analoguepoly

// Values the voices read from their module, derived from the parameters.
struct AnaloguePolyControls
{
    int voices = 1;
    bool doubling = true;
    float doublingDetune = 0.04f, doublingRatio = 1.0f;
    float glide = 0.0f;
    float range1 = 0.0f, fine1 = 0.0f, shape1 = 0.0f, envShape1 = 0.0f, quadDetune1 = 0.25f;
    bool quad1 = false;
    float range2 = 0.0f, fine2 = 0.0f, shape2 = 0.0f, envShape2 = 0.0f, quadDetune2 = 1.0f;
    bool quad2 = false, sync = false;
    float phase2 = 0.0f;
    float mix1 = 1.0f, mix2 = 1.0f, ring = 0.0f, drive = 0.0f, even = 0.0f;
    float cutoff = 0.0f, damping = 1.0f, slope = 0.0f, filterDrive = 1.0f, driveFactor = 0.6f;
    float envDepth = 0.0f, keyTrack = 1.0f;
    float attack[2] = {}, decay[2] = {}, release[2] = {}, sustain[2] = {};
    float env3Start = 0.0f, env3StartTime = 0.0f;
    float slope1Time = 30100.0f, slope2Time = 10020.0f;
    bool slope1Falling = false, slope2Falling = false;
    int env3Dest = 0;
    int lfo1Code = 1;
    float lfo1Scale = 0.0f, lfo1Depth = 0.0f;
    int mod1Source = 1, mod1Dest = 1;
    float mod1Depth = 0.0f, mod1Knob = 0.5f;
    int lfo2Dest = 2;
    float lfo2Depth = 0.0f;
    float fade[2] = {0.5f, 0.5f};
    bool lfoDrift[2] = {}, lfoSync[2] = {};
    float lfoRateKnob[2] = {0.524f, 0.524f}, lfoNoteLength[2] = {1.0f, 1.0f};
    float shapeAmount = 0.0f, ampLevel = 0.25f, width = 0.7f, velo2Amp = 0.0f, velo2Lpf = 0.0f;
};

// The drift generator of an LFO: a slow random walk through a fixed curve.
struct DriftGenerator
{
    int countdown = 0;
    float target = 0.0f, previous = 0.0f;
    float counter = 0.0f;

    // One millisecond step with step period H; answers the value 0..1.
    float step(int H);
};

// Everything one voice keeps; too large for a pool record, so it lives in
// the module's store and the pool record keeps a pointer.
struct AnaloguePolyVoiceState
{
    AnaloguePoly* owner = nullptr;
    int note = 0;
    // Pitch (natural-log units).
    float target = 0.0f, pitch = 0.0f, bendRatio = 1.0f, bend = 0.0f, fine1 = 0.0f, fine2 = 0.0f;
    int N = 44;
    float invN = 1.0f / 44.0f;
    int controlCountdown = 1, oscCountdown = 1;
    bool first = true;
    // The voice's noise and phases: its own generator, so a chord sounds the
    // same in blocks of any length.
    platform::Random15 random;
    // Oscillators.
    MorphOscillator osc1;
    MorphOscillatorQuad osc1q;
    SyncOscillator osc2;
    SyncOscillatorQuad osc2q;
    bool quad1 = false, quad2 = false;
    float inc1[4] = {}, inc2[4] = {};
    float last1[2] = {}, last2[2] = {};
    // Envelopes.
    float envLevel[2] = {}, envThreshold[2] = {}, envTarget[2] = {};
    int envStage[2] = {}; // 0 attack, 1 decay/sustain, 2 release
    int env3Stage = 0;
    float env3Time = 0.0f, env3Level = 0.0f, env3Base = 0.0f;
    float env3Slots[10] = {};
    // LFOs.
    float lfoPhase[2] = {};
    bool lfoDrift[2] = {}, lfoSync[2] = {};
    DriftGenerator drift[2];
    float fade[2] = {1.0f, 1.0f}, fadeTarget[2] = {1.0f, 1.0f}, fadeRate[2] = {};
    bool fadeActive[2] = {};
    float pan = 0.5f, startPan = 0.5f;
    // Smoothed owner values.
    float shape1 = 0.0f, shape2 = 0.0f, envShape1 = 0.0f, envShape2 = 0.0f, cutoff = 0.0f, keyTrack = 1.0f;
    float envDepth = 0.0f, mod1Depth = 0.0f, lfo1Depth = 0.0f, lfo2Depth = 0.0f, width = 0.7f;
    float drive = 0.0f, even = 0.0f;
    // Mixer.
    float gain[3] = {}, gainStep[3] = {};
    // Drive.
    float driveLow = 0.0f, driveCoeff = 0.0f;
    WaveshaperStage driveStage{1.0f, -0.0f, 0.5f};
    // Filter.
    float cell[5] = {};
    float slope = 0.0f, band = 0.0f, low = 0.0f;
    float g = 0.0f, gStep = 0.0f, L = 0.0f, LStep = 0.0f, gLimit = 1.95f, damping = 1.0f, inputGain = 0.0f;
    float filterOffset = 0.0f, filterVelocity = 0.0f, velocityCurve = 0.0f;
    // Amplifier.
    float ampLevel = 0.0f, amp = 0.0f, ampStep = 0.0f, noteGain = 1.0f;
    float runningDecay = 1.0f, decayMultiplier = 1.0f;
    float shapeLow = 0.0f, shapeCoeff = 0.0f, shapeAmount = 0.0f, Vs = 2.0833333f;
    WaveshaperStage ampStage{-1.0f, 0.1f, 0.4f};
    float dc = 0.0f, dcCoeff = 0.0f;
    // Doubling: memory handed out by the module.
    bool doubling = false;
    float* delay = nullptr;
    int delaySize = 0;
    int delayBlock = -1;
    int write = 0;
    float read = 0.0f, second = 0.0f, xfade = 0.0f;
    bool crossfading = false;
    float splice = 0.0f, halfSplice = 0.0f, xfadeStep = 0.0f, ratio = 1.0f;
    // Output.
    float lastLeft = 0.0f, lastRight = 0.0f, killMultiplier = 1.0f;
    int state = 4;
};

// The pool record's share: where the voice's state lives.
struct AnaloguePolyVoiceRef
{
    AnaloguePolyVoiceState* state = nullptr;
};

// What the voices of a piece of a block hand from one render pass to the
// next, per frame and interleaved by lane: eight voices' filters and
// amplifiers run side by side, since each is a chain of dependent steps.
struct AnaloguePolyLanes
{
    static constexpr int kLanes = 8;
    static constexpr int kGroups = 2;
    static constexpr int kFrames = 64; // a block renders in pieces of this length
    enum Array
    {
        kMix, kNoise, kG, kL, kDrive, kEven, kSlope, kDamping, kInputGain, kAmp, kShapeAmount, kVs, kPan, kWidth,
        kOut, kArrays
    };
    float data[kGroups][kArrays][kFrames][kLanes] = {};
    // Lanes of each group that may hold other than zeros.
    int written[kGroups] = {};

    float* at(int slot, Array array) { return &data[slot / kLanes][array][0][slot % kLanes]; }
};

// Plays one note; the state is the voice's, the owner's controls are read.
class AnaloguePolyVoice
{
public:
    struct Note
    {
        int note = 60, velocity = 100, transpose = 0;
        float fine = 0.0f, gain = 1.0f;
        float pan = 0.5f, cutoff = 1.0f, decay = 1.0f;
    };
    static void start(AnaloguePolyVoiceState& s, const Note& n, AnaloguePoly* owner, int glideFrom);
    static void retarget(AnaloguePolyVoiceState& s, const Note& n);
    static void release(AnaloguePolyVoiceState& s);
    static void kill(AnaloguePolyVoiceState& s, float multiplier);
    static void controlUpdate(AnaloguePolyVoiceState& s);

    // A sounding voice renders a piece of a block (at most kFrames) in three
    // passes: its oscillators and mixer into its lane, then the filters and
    // amplifiers of a group of lanes at once, then its doubling into both
    // outputs. After the block's last piece, finishBlock answers whether it
    // still sounds (a killed voice too).
    static void renderSources(AnaloguePolyVoiceState& s, AnaloguePolyLanes& lanes, int slot, int frames);
    static void renderFilters(AnaloguePolyVoiceState* const* states, int count, AnaloguePolyLanes& lanes, int group,
                              int frames);
    static void renderOutput(AnaloguePolyVoiceState& s, AnaloguePolyLanes& lanes, int slot, float* left,
                             float* right, int frames);
    static bool finishBlock(AnaloguePolyVoiceState& s);
    // A killed voice's fade into both outputs; false once it has fallen silent.
    static bool renderKilled(AnaloguePolyVoiceState& s, float* left, float* right, int frames);
};

class AnalogueRandomizer : public ValueRandomizer<analoguepoly::kParameterCount>
{
public:
    explicit AnalogueRandomizer(AnaloguePoly* module);
    ~AnalogueRandomizer() override;

    void randomize() override;
};

class AnaloguePoly : public vxDSP, public T8VoiceUser
{
public:
    enum Parameter
    {
        kComplexity = 0, kTone, kPunch, kLength, kFat, kContour, kMod, kEmph,
        kPolyphony, kDoubling, kDoublingDetune, kGlide, kOsc1Range, kOsc1Fine, kOsc1Shape, kOsc1EnvShape,
        kOsc1Quad, kOsc1QuadDetune, kOsc2Range, kOsc2Fine, kOsc2Shape, kOsc2EnvShape, kOsc2Quad,
        kOsc2QuadDetune, kOsc2Sync, kOsc2Phase, kMixOsc1, kMixOsc2, kMixRing, kMixDrive, kCutoff, kReso,
        kSlope, kLpfDrive, kLpfEnv, kLpfKey, kEnv1Att, kEnv1Dec, kEnv1Sus, kEnv1Rel, kEnv2Att, kEnv2Dec,
        kEnv2Sus, kEnv2Rel, kEnv3StartLevel, kEnv3StartTime, kEnv3Slope1, kEnv3Slope2, kEnv3Dest, kLfo1Dest,
        kLfo1Depth, kMod1Source, kMod1Depth, kMod1Dest, kLfo2Depth, kLfo2Dest, kLfo1Fade, kLfo2Fade,
        kLfo1Mode, kLfo2Mode, kLfo1Rate, kLfo2Rate, kAmpShape, kAmpLevel, kWidth, kVelo2Amp, kVelo2Hpf,
        kVelo2Lpf, kParameterCount
    };
    static_assert(kParameterCount == analoguepoly::kParameterCount, "68 records");
    static constexpr int kRandomizerBytes = 56;
    static constexpr int kEffectiveValuesId = 77;
    // Voice states: the polyphony plus as many in their kill fade.
    static constexpr int kStateCapacity = 16;

    AnaloguePoly(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~AnaloguePoly() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;
    const void* getStoredData(int id, int* length) override;
    void transportChanged(int kind, float value) override;
    void freeVoice(T8Voice* voice, float* report) override;

    AnalogueRandomizer& randomizer() { return *m_randomizer; }
    EditStateBufferingDataModel& editStateBuffer() { return m_editState; }

    const AnaloguePolyControls& controls() const { return m_controls; }
    float effectiveValue(int index) const { return m_effective[index]; }
    float storedValue(int index) const { return loadValue(index); }
    float sampleRate() const { return m_sr; }
    float basePitch() const { return m_basePitch; }
    float pitchBend() const { return m_bend; }
    float tempoFactor() const { return m_tempoFactor; }
    float globalLfoPhase(int i) const { return m_lfoPhase[i]; }
    const DriftGenerator& globalDrift(int i) const { return m_drift[i]; }
    double barPosition() const;
    int heldNotes() const { return m_stack.count; }
    // The voice state behind a pool voice of this module.
    static AnaloguePolyVoiceState& stateOf(T8Voice* v) { return *v->stateAs<AnaloguePolyVoiceRef>().state; }
    void raiseMeter(float x)
    {
        if (x > m_meter)
            storeRelaxed(m_meter, x);
    }

private:
    void apply(int index, bool changed);
    void applyRate(int lfo);
    float effectiveOf(int index, float v) const;
    void noteOn(const unsigned char* event, bool engine);
    void noteOff(const unsigned char* event);
    void killAll();
    void endVoice(T8Voice* v);
    void renderVoices(float* left, float* right, int frames);
    void reapply(std::initializer_list<int> list);

    EffectRecords m_records;
    AnaloguePolyControls m_controls;
    // m_effective and m_meter are written by the audio thread with relaxed
    // stores; getData copies them into its answers on the caller's thread.
    float m_effective[kParameterCount] = {};
    float m_effectiveAnswer[kParameterCount] = {};
    float m_contourCompensation = 0.0f;
    float m_sr = 44100.0f, m_basePitch = 0.0f, m_killMultiplier = 1.0f;
    NoteStack m_stack;
    int m_glideFrom = -1;
    bool m_glidePending = false;
    float m_tempoFactor = 0.125f;
    float m_lfoPhase[2] = {}, m_lfoRate[2] = {};
    DriftGenerator m_drift[2];
    int m_driftMs[2] = {1, 1}, m_driftPeriod[2] = {20, 20};
    float m_meter = 0.0f;
    std::int32_t m_meterFrame = 0;
    float m_bend = 0.0f, m_bendOffset = 0.0f;
    bool m_polyphonyChanged = false;
    std::unique_ptr<AnalogueRandomizer> m_randomizer;
    EditStateBufferingDataModel m_editState;
    T8VoiceStateStore<AnaloguePolyVoiceState> m_states;
    std::unique_ptr<AnaloguePolyLanes> m_lanes;
    std::unique_ptr<float[]> m_delayMemory;
    std::unique_ptr<int[]> m_delayFree;
    int m_delayFreeCount = 0, m_delaySize = 0;

    friend class AnaloguePolyVoice;
};

static_assert(AnaloguePolyLanes::kLanes * AnaloguePolyLanes::kGroups >= AnaloguePoly::kStateCapacity,
              "every voice state has a lane");
static_assert(sizeof(AnalogueRandomizer) >= AnaloguePoly::kRandomizerBytes,
              "a client copying 'rand' by its length stays inside the object");

} // namespace Nox::T8
