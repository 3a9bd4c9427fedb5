#pragma once
// The polyphonic sample player: a T8Synth whose voice plays one zone of a
// loaded sample or sample map through a four-stage low-pass ladder.
//
// Threads: the content path (data item `Content`) is set from the non-audio
// side, which loads it through the patch's content store and passes the new
// item to the audio thread by an atomic exchange. The audio thread takes it
// at the start of a block and hands a replaced item back to the store once
// no voice plays it; it never frees one itself.
#include "engine/content/ContentItem.h"
#include "engine/instruments/ContentHandOver.h"
#include "engine/instruments/SampleReader.h"
#include "engine/instruments/T8Synth.h"

#include <atomic>
#include <string>

namespace Nox::T8 {

class SampleMap;

// One channel of the ladder filter.
struct LadderChannel
{
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    float previousInput = 0.0f;

    float run(float x, float g, float k)
    {
        x += 1e-8f; // keeps denormals out of the stages
        float e = s4 - x;
        e = e >= 2.0f ? 2.0f : (e <= -2.0f ? -2.0f : e);
        const float u = x - k * (e - e * e * e * (1.0f / 12.0f));
        const float o1 = s1, o2 = s2, o3 = s3;
        s1 += g * (u + previousInput - 2.0f * s1);
        s2 += g * (s1 + o1 - 2.0f * s2);
        s3 += g * (s2 + o2 - 2.0f * s3);
        s4 += g * (s3 + o3 - 2.0f * s4);
        previousInput = u;
        return s4;
    }
};

struct SamplerVoiceState : SynthVoiceState
{
    const T8ContentItem* playingItem = nullptr;
    SampleReader reader;
    LadderChannel filter[2];
    float g = 0.0f;
    float k = 0.0f;
};

// The part the sampler and the detuned-saw synthesizer share: rows 0..2
// (Detune, Shape, Sub), the matrix destination "Detune", the base pitch and
// the sizing of the module's voice states.
class DetuneShapeSynth : public T8Synth
{
public:
    static constexpr int kDetune = 0;
    static constexpr int kShape = 1;
    static constexpr int kSub = 2;

    using T8Synth::T8Synth;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    vxParameterType* modMatrixParameterType(int index) override;
    float* moduleModDestination(SynthVoice& voice, int destination) override;

protected:
    // One state per voice the part may hold.
    virtual void reserveVoiceStates(int capacity) = 0;

    float m_detune = 0.5f, m_shape = 0.0f, m_subSquared = 0.0f;
};

class Sampler : public DetuneShapeSynth
{
public:
    static constexpr int kContent = 195;

    Sampler(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Sampler() override;

    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    void idle() override;

    // Non-audio: plays `item` from the next block on, taking over the
    // caller's reference (setData's load ends here).
    void installContent(SampleMap* item);

    // Inspection (tests): the item the audio thread plays, and the replaced
    // items still waiting for their voices.
    const SampleMap* currentItem() const;
    int waitingReleases() const { return m_content.waiting(); }

    // Ladder coefficients from 2 pi f / rate and resonance 0..1.
    static void filterCoefficients(float omega, float resonance, float& g, float& k);

protected:
    bool startVoice(const SynthNoteEvent& event, bool glide) override;
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;
    SynthVoiceState* acquireVoiceState() override { return m_states.acquire(); }
    void releaseVoiceState(SynthVoiceState* state) override
    {
        m_states.release(static_cast<SamplerVoiceState*>(state));
    }
    void beginBlock() override;
    void reserveVoiceStates(int capacity) override
    {
        if (capacity != m_states.capacity())
            m_states.reserve(capacity);
    }

private:
    bool itemInUse(const T8ContentItem* item);

    T8VoiceStateStore<SamplerVoiceState> m_states;
    ContentHandOver m_content;
    // Non-audio side.
    std::string m_contentPath;
    std::string m_loadedName;
};

} // namespace Nox::T8
