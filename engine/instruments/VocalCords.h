#pragma once
// A small vocal instrument: per voice a glottal source (a band-limited pulse
// train integrated into a ramp, with pitch scoop, jitter and vibrato)
// shaped by a brightness low-pass, breath and buzz noise, a nasal band-pass
// and a body high-pass. Polyphonic, or one legato voice in mono.
//
// Threads: as VoicedInstrument. Voices sound once the patch has sent its
// first pitch event.
#include "engine/core/DspHelpers.h"
#include "engine/core/HeldNotes.h"
#include "engine/instruments/VoicedInstrument.h"
#include "platform/os/Random.h"

namespace Nox::T8 {

struct VocalCordsVoice
{
    float semitones = 0.0f;
    float velocityFactor = 0.0f;
    float f0 = 0.0f; // cycles per sample
    float p1 = 0.0f, p2 = 0.0f;
    int countdown = 1;
    float vibratoPhase = 0.0f, vibratoIncrement = 0.0f, vibratoDepth = 0.0f;
    float jitter = 0.0f;
    float period = 0.0f; // 1 -> 0 per period
    BandLimitedRing ring;
    float ramp = 0.0f;
    float bright = 0.0f, brightCoefficient = 0.0f, brightTarget = 0.0f;
    float noiseLow = 0.0f, noiseCoefficient = 0.0f;
    float nasalCoefficient = 0.0f, nasalLow = 0.0f, nasalBand = 0.0f, previousBright = 0.0f;
    float bodyCoefficient = 0.0f, body = 0.0f;
    float breath = 0.0f, buzz = 0.0f, nose = 0.0f;
    float level = 0.0f, levelTarget = 0.0f, levelCoefficient = 0.0f;
    int seenChange = 0;
    // Jitter and noise draw from the voice's own generator, so a chord sounds
    // the same in blocks of any length.
    platform::Random15 random;
};

class VocalCords : public VoicedInstrument
{
public:
    enum Parameter
    {
        kMono,
        kOctave,
        kScoop,
        kJitter,
        kVibRate,
        kVibDepth,
        kVibAT,
        kBright,
        kKeyBright,
        kVelBright,
        kVelLevel,
        kBreath,
        kBuzz,
        kNose,
        kBody,
        kParameterCount
    };
    // Voice states beyond the pool's own.
    static constexpr int kReleasing = 1;
    static constexpr int kSustained = 2;
    static constexpr int kRetriggered = 4;
    static constexpr float kHardRelease = 0.01f;
    static const vxParameterInfo kTable[kParameterCount];

    VocalCords(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;

    static VocalCordsVoice& stateOf(T8Voice* voice) { return voice->stateAs<VocalCordsVoice>(); }
    bool mono() const { return m_mono; }
    float pitchFactor() const { return m_pitchFactor; }
    float scoop() const { return m_scoop; }
    // The level a note of this velocity aims at.
    float levelTargetFor(float velocityFactor) const;

protected:
    bool renderVoice(T8Voice* voice, float* left, float* right, int frames) override;

private:
    void startNote(int key, int velocity);
    void setNote(T8Voice* voice, int key, int velocity);
    void retarget(T8Voice* voice, int key, int velocity);
    void noteOff(int key, bool hard);
    void hardRelease(T8Voice* voice);
    void softRelease(T8Voice* voice);
    void setPedal(bool down);
    void refresh(VocalCordsVoice& v);
    void controlTick(VocalCordsVoice& v, float f);

    NoteStack m_stack;
    bool m_mono = false;
    int m_octave = 0;
    bool m_pedal = false;
    float m_aftertouch = 0.0f;
    float m_pitchFactor = 0.0f;
    int m_changeCount = 0;
    float m_invSampleRate = 1.0f / small_instruments::kDefaultRate;
    float m_noiseCoefficient = 0.0f;
    // Derived values, as the table maps them.
    float m_scoop = 1.0f, m_jitter = 0.0f, m_vibIncrement = 0.0f, m_vibDepth = 0.0f, m_vibAT = 0.0f;
    float m_bright = 1.0f, m_keyBright = 0.0f, m_velBright = 0.0f, m_velLevel = 0.0f;
    float m_breath = 0.0f, m_buzz = 0.0f, m_nose = 0.0f, m_bodyCoefficient = 0.0f;
};

static_assert(fitsVoiceState<VocalCordsVoice>, "the vocal voice fits the voice record");

} // namespace Nox::T8
