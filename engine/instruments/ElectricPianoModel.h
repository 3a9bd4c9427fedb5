#pragma once
// A polyphonic electric piano modelled from its tines: per voice a
// polynomial tine oscillator whose displacement passes an electromagnetic
// and an electrostatic pickup (mixed by the pickup type), a bell partial, a
// filtered hammer noise and an attack envelope; the summed voices then pass
// an embedded tremolo / auto-pan.
//
// Threads: construction on the side that builds the module; prepare,
// parameters, events and process on the audio thread (no allocation, no
// lock: the noise buffers are made at construction). The randomizer runs on
// the editor's thread and writes through the part's parameter slots.
#include "engine/core/ParameterTypes.h"
#include "engine/core/Voices.h"
#include "engine/core/vxDSP.h"
#include "engine/instruments/ValueRandomizer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Nox::T8 {

class VintageTremolo;
class ElectricPianoModel;
class T8Patch;

// Attack: "NN% Hard" below one half, "NN% Soft" above.
class vxParameterAttack : public vxParameterTypeFloat
{
public:
    constexpr vxParameterAttack() : vxParameterTypeFloat("%.0f", nullptr, 0.0f, 100.0f) {}
    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

// Pickup mix: 0 electrostatic .. 1 electromagnetic.
class vxParameterPUMix : public vxParameterTypeFloat
{
public:
    constexpr vxParameterPUMix() : vxParameterTypeFloat("%.0f", nullptr, 0.0f, 100.0f) {}
    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
};

struct ElectricPianoVoice
{
    int key = 0;
    float leftGain = 0.0f, rightGain = 0.0f;
    float pitchTarget = 1.0f, pitch = 1.0f, tuning = 1.0f, pitchStep = 0.0f;
    float tinePhase = 0.5f, tineIncrement = 0.0f;
    float amplitude = 0.0f, startAmplitude = 1.0f, decay = 1.0f;
    bool bellActive = false;
    float bellPhase = 0.0f, bellIncrement = 0.0f, bellAmplitude = 0.0f, bellDecay = 1.0f;
    float bellDry = 0.0f, bellPickup = 0.0f;
    bool hard = true;
    float peak = 1.0f, peakCoefficient = 1.0f, ramp = 1.0f, rampStep = 0.0f;
    float levelFactor = 1.0f;
    float m = 0.0f, m2 = 0.0f, o = 1.0f, o2 = 1.0f;
    float magneticGain = 0.0f, staticGain = 0.0f, staticState = 0.0f, magneticState = 0.0f;
    bool noiseActive = false;
    float noiseGain = 0.0f, noiseEnvelope = 0.0f, noiseDecay = 1.0f, noiseRamp = 1.0f, noiseRampStep = 0.0f;
    float noiseCoefficient = 0.0f, noiseLow1 = 0.0f, noiseLow2 = 0.0f;
    float randomAmount = 0.0f, randomPhase = 0.0f, randomStep = 0.0f, randomFactor = 1.0f;
    float lastLeft = 0.0f, lastRight = 0.0f, fade = 0.0f;
};

class ElectricPianoRandomizer : public ValueRandomizer<33>
{
public:
    static constexpr int kRandomized = 32; // Polyphony is left alone

    explicit ElectricPianoRandomizer(ElectricPianoModel* module);
    ~ElectricPianoRandomizer() override;

    void randomize() override;
};

class ElectricPianoModel : public vxDSP, public T8VoiceUser
{
public:
    enum Parameter
    {
        kPickupOn, kPickupType, kPickupHeight, kPickupDistance, kPickupKeytrack, kVeloToLevel, kVeloToCharacter,
        kDecay, kDecayKeytrack, kAttack, kAttackMode, kAttackVelo, kRelease,
        kBellOn, kBellMix, kBellPUMix, kBellKeytrack, kBellDecay, kBellTune, kBellKey2Tune,
        kNoiseOn, kNoiseMix, kNoiseDecay, kNoiseFreq, kNoiseRand, kNoiseFreqKeytrack, kNoiseAttack,
        kTremoloOn, kTremoloDepth, kTremoloSync, kTremoloRate, kTremoloMode, kPolyphony,
        kParameterCount
    };
    static constexpr int kKeyOffset = -24;
    // Frames of each noise stream; longer calls render in pieces.
    static constexpr int kNoiseFrames = 20000;
    static constexpr int kNoiseStreams = 4;
    static constexpr int kRandomizerBytes = 56;
    static const vxParameterInfo kTable[kParameterCount];

    ElectricPianoModel(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~ElectricPianoModel() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void setParameter(int index, float value) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    void transportChanged(int kind, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    const void* getData(int id, int* length) override;
    // The pool takes a voice away: it fades from its last values.
    void freeVoice(T8Voice* voice, float* report) override;

    ElectricPianoRandomizer& randomizer() { return *m_randomizer; }
    VintageTremolo& tremolo() { return *m_tremolo; }
    static ElectricPianoVoice& stateOf(T8Voice* voice) { return voice->stateAs<ElectricPianoVoice>(); }

    // Inspection (tests).
    float pitchFactor() const { return m_pitchFactor; }
    float meter() const { return m_meter; }
    int polyphony() const { return m_polyphony; }

private:
    void startVoice(int n, int velocity, float pan, float decayScale, float distanceScale);
    void releaseAll();
    void renderPiece(float* left, float* right, int frames);
    // Adds the voice's frames; false when it has ended.
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames, int stream);
    bool renderFade(ElectricPianoVoice& v, float* left, float* right, int frames);
    void endVoice(T8Voice* voice);
    void updateBellGains();

    float m_sampleRate = 44100.0f;
    float m_pitchFactor = 1.0f;
    float m_meter = 0.0f;
    // The meter of the last block, stored relaxed for getData's thread.
    float m_shownMeter = 0.0f;
    float m_fade = 0.0f;
    std::vector<float> m_noise[2];
    int m_polyphony = 13;
    bool m_polyphonyChanged = false;
    int m_changeCount = 0;
    // Values as the table maps them.
    float m_pickupOn = 1.0f, m_pickupType = 0.0f;
    float m_peakCoefficient = 1.0f, m_releaseFactor = 1.0f;
    float m_bellDryGain = 0.0f, m_bellPickupGain = 0.0f, m_bellKeytrack = 0.0f, m_bellDecay = 1.0f;
    int m_bellTune = 30;
    float m_noiseGain = 0.0f, m_noiseDecay = 1.0f;
    std::int32_t m_displayDescription[5] = {2, 2, 1, 1, 5};
    std::int32_t m_meterFrame = 0;
    std::unique_ptr<VintageTremolo> m_tremolo;
    std::unique_ptr<ElectricPianoRandomizer> m_randomizer;
};

static_assert(fitsVoiceState<ElectricPianoVoice>, "the piano voice fits the voice record");
static_assert(sizeof(ElectricPianoRandomizer) >= ElectricPianoModel::kRandomizerBytes,
              "a client copying 'rand' by its length stays inside the object");

} // namespace Nox::T8
