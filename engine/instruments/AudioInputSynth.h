#pragma once
// An instrument whose source is the host's audio input: every note opens a
// voice that gates the input (Gate), rings it with a sine at the note's
// pitch (Ring) or rings a narrow resonator at that pitch (Reso), shaped by
// an envelope. The input may also pass straight through (Thru) or be
// replaced by noise. The output is metered for a level display.
//
// Threads: as VoicedInstrument. 'T8zz' may come from any thread and takes
// effect at the next block. The meter reads of getData come from an editor
// thread: the values are atomics, and each answer goes out of a field of
// the reader's own.
#include "engine/core/Effect.h"
#include "engine/core/Envelope.h"
#include "engine/instruments/VoicedInstrument.h"

#include <atomic>
#include <cstdint>

namespace Nox::T8 {

struct AudioInputVoice
{
    EnvelopeState env;
    float pitchStep = 0.0f;
    float step = 0.0f;
    float ringPhase = 0.0f;
    float f = 0.0f;
    float damping = 0.01f;
    float band[2] = {}, low[2] = {};
    float smooth[2] = {};
    float eventGain = 1.0f, gain = 0.0f, pan = 0.5f;
    float gainLeft = 0.0f, gainRight = 0.0f, gainStepLeft = 0.0f, gainStepRight = 0.0f;
    int tick = 0;
    int seenChange = 0;
    bool chokeFlag = false;
    bool chokeable = false;
};

class AudioInputSynth : public VoicedInstrument
{
public:
    enum Parameter
    {
        kPitch,
        kFine,
        kPolyphony,
        kInput,
        kMode,
        kThru,
        kAttack,
        kHold,
        kDecay,
        kSustain,
        kRelease,
        kLevel,
        kVelSens,
        kParameterCount
    };
    enum Input { kStereo, kLeft, kRight, kNoise };
    enum Mode { kGate, kRing, kReso };
    static constexpr int kDataMeter = 14;
    static constexpr int kDataVoiceLevel = 15;
    static const vxParameterInfo kTable[kParameterCount];

    AudioInputSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // The pool takes a voice back: it fades out through the envelope's last stage.
    void freeVoice(T8Voice* voice, float* report) override;

    static AudioInputVoice& stateOf(T8Voice* voice) { return voice->stateAs<AudioInputVoice>(); }
    float pitchRatio() const { return m_pitchRatio; }
    float thruTarget() const { return m_thruTarget; }
    // The ring oscillator's sine: 3a - 4.5a^3 + 1.5a^5.
    static float ringWave(float a) { return a * (3.0f + a * a * (1.5f * a * a - 4.5f)); }

protected:
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;

private:
    void startNote(const unsigned char* event);
    void releaseVoice(T8Voice* voice, bool kill);
    void applyPitch();
    void takeThruOff();
    void meter(const float* left, const float* right, int frames);

    EnvelopeParams m_env;
    DelayBuffer m_scratch;
    float m_invSampleRate = 1.0f / small_instruments::kDefaultRate;
    float m_pitchSemis = 0.0f, m_bendSemis = 0.0f, m_pitchOffset = 0.0f, m_pitchRatio = 1.0f;
    float m_level = 1.0f;
    float m_thruTarget = 1.0f, m_thruCurrent = 1.0f;
    int m_input = kStereo, m_mode = kGate;
    int m_changeCount = 0;
    bool m_thruOff = false;
    std::atomic<bool> m_thruOffRequest{false};
    // Block's input channels, at the block's offset.
    const float* m_inLeft = nullptr;
    const float* m_inRight = nullptr;
    // Meter, written by the audio thread, read (and the peak halved) by any.
    std::atomic<float> m_peakHold{0.0f};
    std::atomic<float> m_meterValue{0.0f};
    std::atomic<float> m_voiceLevel{0.0f};
    std::atomic<std::int32_t> m_activityValue{0};
    float m_floatAnswer = 0.0f;
    std::int32_t m_intAnswer = 0;
};

static_assert(fitsVoiceState<AudioInputVoice>, "the audio-input voice fits the voice record");

} // namespace Nox::T8
