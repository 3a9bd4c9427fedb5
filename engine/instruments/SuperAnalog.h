#pragma once
// The detuned-saw synthesizer: a T8Synth whose voice sounds seven
// band-limited oscillators (a centre one and six detuned around it) that
// morph from saw to square and carry a sub-octave square, through the
// sampler's ladder filter.
#include "engine/instruments/Sampler.h"

#include <memory>

namespace Nox::T8 {

// The band-limited impulse of the oscillators: 32 taps by 64 sub-sample
// phases, tap t phase p at index 64 t + p. Minimum phase, so the edge lands
// within a few samples; every phase sums to 1.
constexpr int kSawImpulseTaps = 32;
constexpr int kSawImpulsePhases = 64;
const float* sawImpulseTable();

struct SuperAnalogVoiceState : SynthVoiceState
{
    static constexpr int kSides = 6;
    static constexpr int kCentre = 6;

    int ringPosition = 0;
    float ring[kSawImpulseTaps] = {};
    float output = -3.0f; // the integrator
    float detuneAmount = 0.0f;
    float sawPart = 1.0f;
    float subPart = 0.0f;
    float slope = 7.0f;
    float masterPhase = 1.0f;
    int nextIndex = kCentre;
    float nextTime = 1.0f;
    float time[kSides] = {};      // next transition of each side oscillator, in master periods
    float square[kSides + 1] = {}; // signed height of the square part
    float sub[kSides + 1] = {};    // signed height of the sub part
    LadderChannel filter;
    float g = 0.0f;
    float k = 0.0f;
};

class SuperAnalog : public DetuneShapeSynth
{
public:
    static constexpr int kPlaceholder = 195;
    static constexpr float kPitchCap = 0.4f; // transitions per sample

    // Voices whose filters run side by side: the filter's feedback makes
    // each voice a chain of dependent steps, so eight chains share one pass.
    static constexpr int kLanes = 8;
    static constexpr int kLaneGroups = 2;
    static constexpr int kLaneFrames = 4096; // longer blocks filter voice by voice

    SuperAnalog(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    // The voices' states live here: they end first.
    ~SuperAnalog() override { freeAllVoices(); }

    // Renders the voices' oscillators first, then their filters in lanes.
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // Detune factors of the side oscillators.
    static const float kSideFactor[SuperAnalogVoiceState::kSides];

    // One oscillator sample: the master clock advances by `inc`, every
    // transition it passes lands in the ring as a band-limited step.
    static float oscillatorSample(SuperAnalogVoiceState& s, float inc);
    // The transitions the master clock has passed (masterPhase already
    // advanced by `inc`), each into the ring.
    static void passTransitions(SuperAnalogVoiceState& s, float inc);
    // Adds height times the impulse at the fractional delay (0..1) into the ring.
    static void addImpulse(SuperAnalogVoiceState& s, float delay, float height);

protected:
    bool startVoice(const SynthNoteEvent& event, bool glide) override;
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;
    SynthVoiceState* acquireVoiceState() override { return m_states.acquire(); }
    void releaseVoiceState(SynthVoiceState* state) override
    {
        m_states.release(static_cast<SuperAnalogVoiceState*>(state));
    }
    // Non-audio (prepare): sizes the state store and the lanes' scratch.
    void reserveVoiceStates(int capacity) override;

private:
    // What a voice leaves for the filter pass: per frame its oscillator
    // sample, coefficients and gains, interleaved by lane.
    struct PendingVoice
    {
        LadderChannel* filter = nullptr;
        float* left = nullptr;
        float* right = nullptr;
        int frames = 0;
    };
    enum LaneArray { kInput, kG, kK, kGainLeft, kGainRight, kLaneArrays };

    void oscillatorTick(SynthVoice& v, SuperAnalogVoiceState& s);
    // The oscillator half of renderVoice, its frames kept for the filter pass.
    bool collectVoice(T8Voice* voice, float* left, float* right, int frames);
    float* laneArray(int slot, LaneArray array) const
    {
        return m_laneScratch.get() + (size_t(slot / kLanes) * kLaneArrays + size_t(array)) * kLaneFrames * kLanes
               + size_t(slot % kLanes);
    }
    void filterPending();
    void filterGroup(int first, int count);

    T8VoiceStateStore<SuperAnalogVoiceState> m_states;
    std::unique_ptr<float[]> m_laneScratch;
    int m_laneSlots = 0;
    PendingVoice m_pending[kLanes * kLaneGroups];
    int m_pendingCount = 0;
    bool m_collecting = false;
};

} // namespace Nox::T8
