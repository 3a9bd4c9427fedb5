#pragma once
// A small polyphonic frequency-modulation instrument: per voice one carrier
// whose phase increment two modulators at fixed ratios of its frequency
// move every sample. Modulator 2's depth falls away after the attack; the
// carrier holds its level until the note-off and then dies away quickly.
//
// Threads: as VoicedInstrument. Parameter changes reach sounding voices at
// their next block through a change counter.
#include "engine/instruments/VoicedInstrument.h"

namespace Nox::T8 {

struct FMSynthVoice
{
    float carrierPhase = 0.0f, carrierStep = 0.0f; // phases run from -1 to 1
    float mod1Phase = 0.0f, mod1Step = 0.0f, mod1Amount = 0.0f;
    float mod2Phase = 0.0f, mod2Step = 0.0f, mod2Amount = 0.0f;
    float mod1Scale = 0.0f, mod2Scale = 0.0f;
    float mod2Env = 0.0f, mod2EnvDecay = 0.0f;
    float amplitude = 0.0f, amplitudeDecay = 1.0f;
    int seenChange = 0;
};

class FMSynth : public VoicedInstrument
{
public:
    enum Parameter
    {
        kM1Ratio,
        kM1Fine,
        kM1Depth,
        kM1VelSens,
        kM2Ratio,
        kM2Fine,
        kM2Depth,
        kM2VelSens,
        kParameterCount
    };
    static constexpr float kReleaseDecay = 0.99f;
    static constexpr float kMod2EnvDecay = 0.999f;
    static const vxParameterInfo kTable[kParameterCount];

    FMSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

    static FMSynthVoice& stateOf(T8Voice* voice) { return voice->stateAs<FMSynthVoice>(); }

    // The carrier wave h - 1.5 h^3 + 0.5 h^5: zero at -1, 0 and 1.
    static float carrierWave(float h) { return h + h * h * h * (0.5f * h * h - 1.5f); }

protected:
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;

private:
    void startNote(int key, int velocity);
    void releaseKey(int key);
    float ratioOf(int coarseIndex, int fineIndex) const;

    float m_ratio1 = 2.0f, m_ratio2 = 16.0f;
    float m_depth1 = 0.04f, m_depth2 = 0.25f;
    int m_changeCount = 0;
};

static_assert(fitsVoiceState<FMSynthVoice>, "the FM synth's voice fits the voice record");

} // namespace Nox::T8
