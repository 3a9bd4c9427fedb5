#pragma once
// The drum synthesizer: every hit computed from up to ten generator layers
// (kick, nine-kick, two tones, two noises, three sample layers and a ring
// modulator) instead of being played from a recorded drum. A few general
// controls and eight macro knobs are public; the 265 layer parameters
// behind them are set by the sound preset of the chosen model, a pair of
// text files under the content folder (data item 283), which also says what
// each macro knob moves.
//
// Threads: construction, prepare, setData, getData and idle run on the
// non-audio side. prepare allocates; idle reads preset files and, under a
// patch of a running instance, holds processing off while it applies one
// (the engine's whole-state load). A new content folder (data item 283)
// reads the noises beside the set in use and holds processing off only
// while it ends every voice and swaps the sets. process and handleEvent run on the audio
// thread and neither allocate nor lock; setParameter runs where the patch
// applies parameters.
#include "engine/content/ContentItem.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"
#include "engine/drum/DrumSynthKernels.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Nox::T8 {

class Sample;
class T8Instance;

// Every switch of the synthesizer is On only above one half; its table's
// switch type says so, and the layers decide through it.
inline bool switchedOn(float x) { return vxTypes::onOffAboveHalf.isOn(x); }

// Exp with a fixed format: a typed number is in the unit shown, so the
// unit's letters ("ms") are not taken for SI prefixes.
class DrumSynthExpType : public vxParameterTypeExp
{
public:
    using vxParameterTypeExp::vxParameterTypeExp;

    float parseText(const char* text, float x) const override;
};

// Exp 1 to 2000 ms whose lowest thousandth reads "Off" without a unit.
class vxParameterTypeGlide : public DrumSynthExpType
{
public:
    static constexpr float kOffBelow = 0.001f;

    constexpr vxParameterTypeGlide() : DrumSynthExpType("%.0f", "ms", 1.0f, 2000.0f) {}

    void getValueText(char* out, float x) const override;
    void getUnitText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

// What one macro knob moves: up to seven targets, each from a start value
// to an end value along a curve.
struct MacroSlot
{
    static constexpr int kTargets = 7;
    static constexpr int kNameSize = 32;

    char name[kNameSize];
    std::int32_t count;
    std::int32_t target[kTargets];
    float start[kTargets];
    float end[kTargets];
    std::int32_t curve[kTargets];
};

// The attack spike of the tone, noise and sample layers: a hit starts
// `start` times louder and comes back to 1 by `smoothing` of the way each
// frame, while the layer's gain takes gainFactor so the spike's top stays
// near the level a hit without one has.
struct DrumSpikeSettings
{
    float start = 1.0f;
    float gainFactor = 1.0f;
    float smoothing = 0.0f;

    // From a control value x and the power its layer's curve takes it to:
    // start 31 x^power + 1, gain factor 1 / (15 x^power + 1).
    void setAmount(float x, int power)
    {
        float s = 31.0f;
        float g = 15.0f;
        for (int p = 0; p < power; ++p) {
            s *= x;
            g *= x;
        }
        start = s + 1.0f;
        gainFactor = 1.0f / (g + 1.0f);
    }
    // One frame's step of a running spike value.
    void advance(float& spike) const { spike += (1.0f - spike) * smoothing; }
};

// The kick layer's settings, derived from its parameters.
struct DrumKickSettings
{
    float level = 0.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float click = 0.0f;
    float endFrequency = 45.0f;
    float startFrequency = 14000.0f;
    float sweepExponent = 2.0f;
    float sweepCoefficient = 0.0f;
    float attack = 0.0f;
    float punch = 0.0f;
    float rumble = 0.0f;
    float drive = 0.0f;
    bool plainDrive = true;
    float harm2 = 0.0f;
    float harm3 = 0.0f;
    bool harmonicsTrack = false;
    float harmonicDecay = 1.0f;
    float rumbleFadeMs = 0.0f;
    float startBlendMs = 0.0f;
    // Per-sample falls of drive and rumble once the sweep has settled.
    float driveFall = 1.0f;
    float rumbleFall = 1.0f;
};

// The kick layer of one hit. It keeps the settings it started with, so
// that a hit finished in the background reads nothing the module changes.
struct DrumKickState
{
    DrumKickSettings s;
    DrumPhaseOscillator fundamental;
    DrumPhaseOscillator harmonics; // y the second, z the third
    DrumSampleReader rumbleNoise;
    float increment = 0.0f;
    float endIncrement = 0.0f;
    float harm2 = 0.0f;
    float harm3 = 0.0f;
    float drive = 0.0f;
    float rumbleEnvelope = 1.0f;
    float fade = 1.0f;
    float fadeStep = 0.0f;
    float blend = 1.0f;
    float blendStep = 0.0f;
    float weight = 1.0f;
    float weightFrequency = -1.0f; // no frequency yet: the first frame works it out
    float restIncrement = -1.0f; // not at rest yet
    float restFrequency = 0.0f;
    std::uint8_t lowFrequency = 0;
};

// The nine-kick layer's settings, derived from its parameters.
struct DrumNineKickSettings
{
    float level = 0.0f;
    float body = 0.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float baseFrequency = 45.0f;
    float postKnee = 0.1f;
    float startFrequency = 14000.0f;
    float sweepExponent = 2.0f;
    float sweepCoefficient = 0.0f;
    float hi = 0.0f;
    float mid = 0.0f;
    float drive = 1.0f;
    float knee = 0.5f;
    float noiseLevel = 0.0f;
    float noiseCutoff = 0.5f;
    float noiseResonance = 0.0f;
    float postGain = 1.0f;
    float balance = 1.0f;
    float noiseDecay = 1.0f;
    float noiseAttack = 0.0f;
    float pulse = 0.0f;
    float pulseDecay = 1.0f;
    float attackMix = 0.0f;
    float startPhase = 0.0f;
    float alpha = 1.0f;
    float alphaDecay = 1.0f;
    bool nine = false;
    bool new808 = false;
    bool new909 = false;
    float negativePost = 1.0f;
};

// The nine-kick layer of one hit, with the settings it started with.
struct DrumNineKickState
{
    DrumNineKickSettings s;
    DrumTriangleLfo triangle;
    DrumKneeClipper driveClip;
    DrumKneeClipper postClip;
    DrumLadderFilter noiseFilter;
    const std::int16_t* band = nullptr; // stereo frames
    int bandFrames = 0;
    float position = 0.0f;
    float t = 0.0f;
    float phase = 0.0f;
    float frequency = 0.0f;
    float glideTarget = 0.0f;
    float glideFactor = 1.0f;
    float increment = 0.0f;
    float alpha = 0.0f;
    float attack = 0.0f; // M
    float attackTime = 0.0f;
    float startNormaliser = 1.0f;
    std::uint8_t halfWave = 0;
    std::uint8_t punchDone = 0;
    float pulse = 0.0f;
    float noiseEnvelope = 1.0f;
    float hiEnvelope = 1.0f;
    float outputGain = 0.0f;
    float punch = 1.0f;
    float punchFrequency = -1.0f; // no frequency yet: the first frame works it out
    float glideRest = -1.0f; // not at rest yet
    float glideRestTarget = 0.0f;
    float glideRestFactor = 0.0f;
};

// A tone layer's settings, derived from its parameters.
struct DrumToneSettings
{
    float level = 0.0f;
    float frequency = 127.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float release = 0.0f;
    float clickTime = 0.0005f;
    float fadeTime = 0.0f;
    DrumSpikeSettings spike;
    float partialLevel = 0.0f;
    float partialDamping = 1.0f;
    float partialSlope = 1.0f;
    float width = 0.0f;
    int spectrum = 0;
    float harmonizeSmoothing = 0.0f;
    float pitchStart = 1.0f;
    float pitchSmoothing = 0.0f;
    float depth[2] = {};
    float ratio[2] = {1.0f, 1.0f};
    float shape[2] = {};
    float modulatorDecay[2] = {1.0f, 1.0f};
    bool pitchTrack[2] = {};
    bool fm2ToFm1 = false;
    float drive = 0.0f;
    float driveDecay = 1.0f;
};

// A tone layer of one hit: six partials, two modulators, a drive stage.
struct DrumToneState
{
    static constexpr int kPartials = 6;

    DrumToneSettings s;
    int variant = 0;
    float t = 0.0f;
    float base = 0.0f;      // b
    float increment = 0.0f; // c
    float harmonize = 0.0f; // h
    float spike = 1.0f;
    float phaseLeft[kPartials] = {};
    float phaseRight[kPartials] = {};
    float amplitude[kPartials] = {};
    float detune[kPartials] = {};
    float modulatorPhase[2] = {};
    float modulatorLevel[2] = {};
    float noiseState = 0.0f;
    float noiseCoefficient = 0.0f;
    float drive = 0.0f;
    float fade = 1.0f;
    float fadeStep = 0.0f;
    float outputGain = 0.0f;
};

// The fade-in of a noise or sample layer's hit: from 0 to 1 over `ms`
// milliseconds, at once for none.
struct DrumFadeIn
{
    float value = 0.0f;
    float step = 1.0f;

    void start(float ms, float sampleRate)
    {
        value = 0.0f;
        const float frames = ms * 0.001f * sampleRate;
        step = frames > 0.0f ? 1.0f / frames : 1.0f;
    }
    float next() { return value = std::min(value + step, 1.0f); }
    bool done() const { return value == 1.0f; }
};

// The read through the recorded source of a noise or sample layer: where
// it stands, how far it moves a frame, whether it loops or has stopped. A
// stopped read gives a tiny value of alternating sign that keeps the
// filters after it off denormals.
struct DrumLayerRead
{
    std::uint8_t loops = 0;
    std::uint8_t stopped = 0;
    float end = 0.0f;
    float position = 0.0f;
    float step = 0.0f;
    float tiny = 1e-8f;

    // From frame `from` of a source `length` frames long; one that does not
    // loop stops at its last frame.
    void start(int length, bool loop, float from)
    {
        loops = loop ? 1 : 0;
        end = loop ? float(length) : float(length - 1);
        position = loop ? std::fmod(from, float(length)) : from;
        stopped = !loop && position >= end ? 1 : 0;
    }
    // The frame the read stands on, the one after it (the first past the
    // end) and the fraction between them.
    int frame(int length, int* next, float* fraction) const
    {
        const int at = std::min(int(position), length - 1);
        *fraction = position - float(at);
        *next = at + 1 < length ? at + 1 : 0;
        return at;
    }
    float silence()
    {
        const float t = tiny;
        tiny = -tiny;
        return t;
    }
    void advance(int length) { advanceRead(position, step, end, length, loops != 0, stopped); }
};

// A noise layer's settings, derived from its parameters.
struct DrumNoiseSettings
{
    float level = 0.0f;
    float width = 1.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float release = 0.0f;
    float centre = 0.6f;        // band centre and the clap band-pass cutoff
    float bandMix = 1.0f;
    float bandWidth = 0.8f;
    float clapLowPass = 0.9f;
    float resonance = 0.0f;
    float filterTime = 0.4f;
    float filterDepth = 0.0f;
    float grainSmoothing = 1.0f;
    float grainDecay = 0.5f;
    float grainRate = 1000.0f;
    float rateVariation = 0.5f;
    float rateDepth = 0.0f;
    int grainCount = 1;
    float rateSmoothing = 0.0f;
    float countStep = 0.15f;
    float bandPosition = 1.0f;
    float bandDepth = 0.0f;
    float bandFactor = 1.0f;
    float speed = 1.0f;
    float gain = 600.0f;
    DrumSpikeSettings spike{1.0f, 1.0f, 1.0f};
    float fadeMs = 0.0f;
    bool spikeBelowHalf = false;
    int source = 0; // 0 "Noise", 1 "OH909", 2 "RD909"; anything else names none
    float startMs = 0.0f;
    int mode = 0;
    float trim = 1.0f;
    int grainMode = 1; // 0 "Count", 1 "Env-Rand", 2 "Env"
};

// A noise layer of one hit: a reader across twelve noise bands, a grain
// envelope, up to three ladder sections and an automatic gain limit.
struct DrumNoiseState
{
    static constexpr int kBands = 12;

    DrumNoiseSettings s;
    // The source's bands, each read with its own channel count; length is
    // the shortest band's frame count, so every band holds each frame read.
    const std::int16_t* band[kBands] = {};
    std::uint8_t channels[kBands] = {};
    int length = 0;
    DrumLayerRead read;
    float bandPosition = 0.0f;
    float bandEnvelope = 0.0f;
    // Grain envelope.
    float grainLevel = 0.0f;
    float grainFactor = 0.0f;
    float smoothed = 0.0f;
    float phase = 0.0f;
    float rate = 0.0f;
    float rateEnvelope = 1.0f;
    int count = 1;
    int countLimit = 1;
    float accumulator = 0.0f;
    float countStep = 0.0f;
    Lcg16 random;
    // Filters.
    DrumLadderFilter filter[3];
    std::uint8_t filterEnvelope = 0;
    std::uint8_t mono = 0;
    int countdown = 0;
    float gain = 0.0f;
    DrumFadeIn fade;
    float spike = 1.0f;
    float outputFactor = 0.0f;
};

// A sample layer's settings, derived from its parameters.
struct DrumSampleLayerSettings
{
    int sample = 0; // 0 to 6 the cymbals; anything else names none
    float rateFactor = 1.0f;
    float level = 4.0f;
    float fadeMs = 0.1f;
    DrumSpikeSettings spike{1.0f, 1.0f, 1.0f};
    float hold = 0.0f;
    float decay = 0.0f;
    float linearStep = 0.0f;
    float holdDecay = 0.0f;
    float release = 0.0f;
    float swingOffset = 0.5f;
    float width = 1.0f;
    float highPassCutoff = 0.0f;
    float swingHighPass = 0.0f;
    float highPassResonance = 0.0f;
    float trim = 1.0f;
    int colour = 0; // 0 "Normal", 1 "Clip", 2 "Swing"
    float colourCutoff = 0.0f;
    int colourTap = 1;
    bool linearDecay = false; // "LIN-DEC"
    float colourResonance = 1.0f;
};

// A sample layer of one hit: a cymbal sample through its colour stage.
struct DrumSampleLayerState
{
    DrumSampleLayerSettings s;
    const std::int16_t* frames = nullptr;
    int frameCount = 0;
    int channels = 2;
    DrumLayerRead read;
    std::uint8_t mono = 0;
    std::uint8_t highPassOn = 0;
    std::uint8_t thirdPair = 0;
    DrumLadderFilter highPass[2];
    DrumLadderFilter colour;
    DrumBiquad swingLowPass;
    DrumBiquad swingHighPass;
    DrumBiquad swingFirstOrder;
    float previousInput[2] = {};
    DrumFadeIn fade;
    float spike = 1.0f;
    float gain = 0.0f;
};

// The ring modulator's settings, derived from its parameters.
struct DrumRingSettings
{
    float frequency[3] = {222.0f, 2.27f * 222.0f, 4.54f * 222.0f}; // Hz
    float attack = 0.0f;
    float level[3] = {};
    float decay[3] = {1.0f, 1.0f, 1.0f};
    float clipGain = 1.0f;
    float lowPass = 0.67f;
    float linearStep = 0.0f;
    float highPass = 0.5f;
    float noise = 0.0f;
    float fadeStep = 1.0f;
    float flam = 0.0f;
    float factor = 1.0f;
};

// The ring modulator of one hit: three decaying partials, frequency
// modulated by a noise band, clipped and filtered.
struct DrumRingState
{
    DrumRingSettings s;
    DrumSampleReader noise;
    float phase[3] = {};
    float increment[3] = {};
    float envelope[3] = {};
    float time = 0.0f;
    DrumLadderFilter lowPass;
    DrumLadderFilter highPass;
    float previousClip = 0.0f;
    float fade = 0.0f;
    std::uint8_t attackDone = 0;
};

// A hit's state. With the ten layers' kernel states beside it, it outgrows
// a voice record's area, so the module keeps one per voice (and one for the
// voice that finishes recordings) in a T8VoiceStateStore sized in prepare,
// and the voice record holds a DrumSynthVoiceLink to it.
struct DrumSynthVoiceState
{
    static constexpr int kLayers = 10;

    int note = 0;
    int glideNote = -1;
    std::uint8_t held = 0;
    int mode = 0; // 0 play and record, 1 play, 2 record only, 3 replay
    float velocityGain = 0.0f;
    float time = 0.0f;
    std::uint8_t on[kLayers] = {};
    std::uint8_t fastFade[kLayers] = {};
    float level[kLayers] = {};
    float decay[kLayers] = {};
    float hold[kLayers] = {};
    float holdDecay[3] = {};  // sample layers
    float release[kLayers] = {};
    float ringEnvelope = 1.0f;
    float ringStep = 0.0f;
    int replayPosition = 0;
    int replayLength = 0; // the recording's length when the replay started
    float replayGain = 1.0f;
    float replayDecay = 1.0f;
    // Frames into the current slice: voices run their once-a-block work
    // every kSlice frames of their own, whatever the host's blocks.
    int slicePosition = 0;
    // The layers a slice renders, chosen at its start: a level that reaches
    // 0 within it (a linear decay) leaves the layer's filters ringing out
    // to the slice's end, however the host cuts its blocks.
    std::uint8_t active[kLayers] = {};
    std::uint8_t finished = 0;
    DrumKickState kick;
    DrumToneState tone[2];
    DrumNineKickState nineKick;
    DrumNoiseState noise[2];
    DrumSampleLayerState sample[3];
    DrumRingState ring;
};

// A layer's level over one slice of a voice: read from the voice at the
// slice's start, stepped per frame, written back at its end. The kick,
// nine-kick, tone and noise layers hold it until their hold time and then
// fall by their decay factor each frame (next); the sample layers add
// conditions of their own to the same hold test.
struct DrumLayerLevel
{
    DrumLayerLevel(const DrumSynthVoiceState& v, int layer, float period)
        : level(v.level[layer]), decay(v.decay[layer]), hold(v.hold[layer]), m_time(v.time),
          m_position(v.slicePosition), m_period(period)
    {
    }
    // Frame i of the slice is past the hold time once the voice time at its
    // end is.
    bool pastHold(int i) const { return m_time + float(m_position + i + 1) * m_period > hold; }
    float next(int i)
    {
        if (pastHold(i))
            level *= decay;
        return level;
    }
    void store(DrumSynthVoiceState& v, int layer) const { v.level[layer] = level; }

    float level;
    const float decay;
    const float hold;

private:
    const float m_time;
    const int m_position;
    const float m_period;
};

struct DrumSynthVoiceLink
{
    DrumSynthVoiceState* state = nullptr;
};
static_assert(fitsVoiceState<DrumSynthVoiceLink>, "the link lives in the voice record");

class DrumSynth : public vxDSP, public T8VoiceUser
{
public:
    static constexpr int kParameterCount = 281;
    static constexpr int kPublicCount = 16;
    static constexpr int kFirstLayerParameter = 16;
    static constexpr int kMacros = 8;
    static constexpr int kMaxVoices = 2;
    static constexpr int kLayers = DrumSynthVoiceState::kLayers;
    static constexpr int kInstruments = 8;

    enum GeneralParameter
    {
        kInstrument = 0, kModel, kVolume, kVelo, kVelo2, kVelo2Target, kOneshot, kGlideTime, kMacro1
    };
    // Layer order of set-up and rendering.
    enum Layer { kKick = 0, kNineKick, kTone1, kNoise1, kTone2, kNoise2, kSample1, kSample2, kSample3, kRing };
    // The layers' on-switches, in layer order.
    static constexpr int kOnSwitch[kLayers] = {16, 253, 44, 79, 109, 144, 174, 193, 212, 231};
    // Frequency parameters the pitch display names as notes.
    enum FrequencyParameter
    {
        kKickFreq = 21, kToneFreq = 46, kToneFreqX10 = 47, kTone2Freq = 111, kTone2FreqX10 = 112,
        kRingFreq1 = 232, kNineKickFreq = 258
    };

    // Data items.
    static constexpr int kDataChanged = 282;
    static constexpr int kDataContentFolder = 283;
    static constexpr int kDataName = 1030;
    static constexpr int kDataPath = 1031;
    static constexpr int kDataMacroName = 1040; // to 1047
    static constexpr int kDataPitchDisplay = 1050;
    static constexpr std::int32_t kChunkMagic = 1089;
    static constexpr int kChunkBytes = 260;
    static constexpr int kChunkPathBytes = 256; // at most 255 characters and a zero
    static constexpr int kNoticeKind = 5;

    // The noise and cymbal samples, in loading order.
    static constexpr int kBandSets = 3;
    static constexpr int kBands = 12;
    static constexpr int kCymbals = 7;
    static constexpr int kNoiseSamples = 1 + kBandSets * kBands + kCymbals;

    DrumSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~DrumSynth() override;

    // vxDSP on the audio thread.
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    // Where the patch applies parameters. Model and the two tone
    // frequencies answer with records that follow the chosen model and
    // tone ranges.
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    // On the non-audio side.
    bool prepare(vxStreamInfo* info) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;
    // A patch restoring the part: the next sound-preset load keeps the
    // restored macro positions, as after the module's own state chunk.
    void resetToDefaults() override;

    // T8VoiceUser
    void freeVoice(T8Voice* voice, float* report) override;
    void returnVoice(T8Voice* voice) override;

    // Frames between a voice's end-of-block steps (level thresholds, fast
    // fade, finishing); the same for every host block size.
    static constexpr int kSlice = 32;
    // Idle renders a background recording in slices of this many frames,
    // this many per call.
    static constexpr int kPreRenderFrames = 256;
    static constexpr int kPreRenderSlices = 8;
    // Room for voices: the limit, stopped ones still fading, the pre-render.
    static constexpr int kVoiceStates = 8;

    // Read-outs for tests and displays.
    const MacroSlot& macro(int m) const { return m_macros[m]; }
    int currentInstrument() const { return m_instrument.load(std::memory_order_relaxed); }
    int currentModel() const { return m_model; }
    bool reloadPending() const { return m_reloadPending.load(std::memory_order_acquire); }
    bool loading() const { return m_loading.load(std::memory_order_acquire); }
    bool samplesLoaded() const { return m_samplesLoaded.load(std::memory_order_acquire); }
    bool layerOn(int layer) const { return m_layerOn[layer] != 0; }
    int pitchParameter() const { return m_pitchParameter; }
    float volumeGain() const { return m_volumeGain; }
    float velocitySensitivity() const { return m_velocitySensitivity; }
    float velo2Depth() const { return m_velo2Depth; }
    int velo2Target() const { return m_velo2Target; }
    bool oneshot() const { return m_oneshot; }
    bool glideOff() const { return m_glideOff; }
    float glideCoefficient() const { return m_glideCoefficient; }
    const std::string& contentFolder() const { return m_contentFolder; }
    // The 16-bit frames of a loaded noise item (0 the 100 Hz band, then the
    // three band sets, then the cymbals), null when not loaded.
    const std::int16_t* noiseFrames(int item, int* frames, int* channels) const;

    // Render cache read-outs.
    int recordLength() const { return m_recordLength.load(std::memory_order_acquire); }
    bool cacheValid() const { return m_cacheValid.load(std::memory_order_acquire); }
    bool recording() const { return m_recording.load(std::memory_order_acquire); }
    bool backgroundRecording() const { return m_preRender.load(std::memory_order_acquire) != nullptr; }
    bool cacheDirty() const { return m_dirty.load(std::memory_order_acquire); }
    const float* cache(int channel) const { return m_cache[channel].get(); }
    int cacheCapacity() const { return m_cacheCapacity; }
    static DrumSynthVoiceState* stateOf(T8Voice* voice) { return voice->stateAs<DrumSynthVoiceLink>().state; }
    // Tests and measurements: tones keep the variant they start with instead
    // of moving to the variants that leave parts out once they died away.
    void setToneVariants(bool on) { m_toneVariants = on; }

    // The display text of a choice of the instrument or model lists.
    static const char* instrumentName(int instrument);
    static const char* modelName(int instrument, int model);

private:
    void applyGeneral(int index, float x);
    void applyKick(int index, float x);
    void applyTone(int tone, int index, float x);
    void applyNineKick(int offset, float x);
    void applyNoise(int noise, int offset, float x);
    void applySample(int sample, int offset, float x);
    void applyRing(int offset, float x);
    float plainOf(int index, float x);
    // Voices (audio thread, except the pre-render voice in idle).
    void noteOn(int note, int velocity, float gain);
    void noteOff(int note);
    void stopAll();
    bool cacheable() const;
    bool pitchedLayerOn() const;
    void handOver(DrumSynthVoiceState& v);
    T8Voice* startVoice(int note, int velocity, float gain, int mode, float ratio);
    void releaseVoice(DrumSynthVoiceState& v, T8Voice* base, bool hard);
    void stopVoice(DrumSynthVoiceState& v, T8Voice* base);
    // Renders frames into left/right (null in mode 2); true when finished.
    bool renderVoice(DrumSynthVoiceState& v, float* left, float* right, int frames);
    void renderSlice(DrumSynthVoiceState& v, float* left, float* right, int frames);
    void endSlice(DrumSynthVoiceState& v, int frames);
    void startKick(DrumSynthVoiceState& v, float ratio);
    void startTone(DrumToneState& k, int tone, float ratio);
    void startNineKick(DrumNineKickState& k, float ratio);
    void toneFrame(DrumToneState& k, float level, float& left, float& right);
    void endToneSlice(DrumToneState& k);
    // The noise, sample and ring layers: set-up at note-on (false when the
    // layer has nothing to play), and a slice of frames, at most kSlice,
    // written to left/right with the layer's level envelope applied.
    bool startNoise(DrumNoiseState& k, int noise);
    void noiseSlice(DrumSynthVoiceState& v, int noise, float* left, float* right, int frames);
    bool startSample(DrumSampleLayerState& k, int sample);
    void sampleSlice(DrumSynthVoiceState& v, int sample, float* left, float* right, int frames);
    void startRing(DrumRingState& k, float ratio);
    void ringSlice(DrumSynthVoiceState& v, float* out, int frames);
    void preRender();
    void stopPreRender();
    void applyMacro(int m, float x);
    // Whether a macro may move the parameter: one inside the table whose
    // change does not apply the macros again.
    static bool macroMayAim(int parameter);
    void addMacroTarget(int m, int parameter, float start, float end, int curve, float defaultPosition,
                        const char* name);
    void loadSoundPreset();
    void readParameterFile(const std::string& path);
    bool readMacroFile(const std::string& path);
    void updatePitchDisplay();
    void loadNoiseSamples();
    void releaseNoiseSamples();
    void notifyData(int id);
    void setNameText(const char* text, size_t length);
    void setPathText(const char* text, size_t length);
    // A write that a host or editor would make: through the patch's slot, so
    // the patch and its readers see it too.
    void writeParameter(int index, float value);
    T8Instance* instanceOf() const;
    int choiceOf(int index, float x) const;

    // Per-instance records: the Model choice names the current instrument's
    // models; the tone frequencies follow their own x10 switches.
    vxParameterInfo m_modelRecords[kInstruments];
    vxParameterInfo m_toneFreqRecords[2][2]; // [tone][x10]
    std::atomic<int> m_instrument{0};
    std::atomic<int> m_toneRange[2] = {{0}, {0}};

    std::atomic<bool> m_loading{false};
    bool m_directWrites = false; // prepare applies its own values, not the patch's
    std::atomic<bool> m_reloadPending{false};
    std::atomic<bool> m_changed{false};
    std::uint8_t m_changedAnswer = 0;
    int m_model = 0;
    float m_volumeGain = 2.0f * 0.7f * 0.7f;
    float m_velocitySensitivity = 1.0f;
    float m_velo2Depth = 0.0f;
    int m_velo2Target = 0;
    bool m_oneshot = true;
    bool m_glideOff = false;
    float m_glideCoefficient = 0.0f;
    std::uint8_t m_layerOn[kLayers] = {};
    MacroSlot m_macros[kMacros];

    int m_pitchParameter = 0;
    char m_pitchDisplay[64] = {};
    std::atomic<bool> m_displayChanged{false};

    std::string m_name = "Default";
    std::string m_path = "Default";
    std::vector<char> m_nameCopy;
    std::vector<char> m_chunk;
    std::string m_contentFolder;

    struct NoiseItem
    {
        Sample* sample = nullptr; // one reference held
        const std::int16_t* frames = nullptr;
    };
    std::array<NoiseItem, kNoiseSamples> m_noise;
    std::atomic<bool> m_samplesLoaded{false};

    DrumKickSettings m_kick;
    DrumToneSettings m_tone[2];
    DrumNineKickSettings m_nineKick;
    DrumNoiseSettings m_noiseLayer[2];
    DrumSampleLayerSettings m_sampleLayer[3];
    DrumRingSettings m_ring;
    // Frames of the shortest band of each noise source, set with the items.
    int m_bandSetFrames[kBandSets] = {};

    // Render cache. Buffers are made in prepare; the audio thread records
    // live (mode 0) or hands a recording to the pre-render voice, which idle
    // finishes. m_preRender is the hand-over: set (release) by the audio
    // thread after the copy, cleared (release) by idle when the recording is
    // complete; the audio thread starts no recording and trusts no cache
    // while it is set.
    std::unique_ptr<float[]> m_cache[2];
    int m_cacheCapacity = 0;
    std::unique_ptr<float[]> m_scratch;
    int m_scratchFrames = 0;
    std::atomic<int> m_recordLength{0};
    std::atomic<bool> m_dirty{true};
    std::atomic<bool> m_cacheValid{false};
    std::atomic<bool> m_recording{false};
    bool m_liveRecording = false;
    int m_lastSemitones = 0;
    int m_lastHeldNote = -1;
    DrumSynthVoiceState* m_preRenderState = nullptr;
    std::atomic<DrumSynthVoiceState*> m_preRender{nullptr};

    bool m_toneVariants = true;
    float m_sampleRate = 44100.0f;
    float m_samplePeriod = 1.0f / 44100.0f;
    float m_fastFade = 0.0f;
    T8VoiceStateStore<DrumSynthVoiceState> m_voiceStates;
};

} // namespace Nox::T8
