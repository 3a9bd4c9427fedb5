#pragma once
// Plays the live input at the pitches of the notes it receives: each held
// note takes a pool voice that resynthesises the input pitch-synchronously,
// one grain per input period, with an adjustable formant shift. The input
// period is measured on a decimated copy with the autocorrelation detector.
//
// Threads: construction on the non-audio side; prepare, events, parameters
// and process on the audio thread. Nothing on the audio thread allocates or
// locks.
#include "engine/content/PitchDetector.h"
#include "engine/core/DspHelpers.h"
#include "engine/core/Effect.h"
#include "engine/instruments/VoicedInstrument.h"

#include <memory>

namespace Nox::T8 {

struct HarmonizerVoice
{
    struct Head
    {
        int frame = 0;
        float fraction = 0.0f;
    };
    float ratio = 1.0f; // halved pitch ratio of the note
    float speed = 0.5f; // half the formant speed
    float crossfade = 0.0f;
    Head a, b, anchor;
    float target = 0.0f;
    float amplitude = 0.0f;
    float amplitudeRate = 0.0f;
    float lift[2] = {};
};

class Harmonizer : public VoicedInstrument
{
public:
    enum Parameter
    {
        kThru,
        kMode,
        kPoly,
        kFormant,
        kKeyFormant,
        kTest,
        kParameterCount
    };
    static const vxParameterInfo kTable[kParameterCount];
    static constexpr int kMinimumSpacing = 43;
    static constexpr int kWindow = 85;

    Harmonizer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    void freeVoice(T8Voice* voice, float* report) override;

    static HarmonizerVoice& stateOf(T8Voice* voice) { return voice->stateAs<HarmonizerVoice>(); }
    float period() const { return m_period; }
    int decimation() const { return m_decimation; }
    int decimatedLength() const { return m_decimatedLength; }
    // The longest lag the detector is set up for and asked about, in
    // decimated samples: its window and lags stay inside the newest c.
    int lagLimit() const { return m_lagLimit; }
    int detectorLagLimit() const { return m_detector.maxLag(); }
    float bend() const { return m_bend; }

protected:
    bool renderVoice(T8Voice*, float*, float*, int) override { return true; }

private:
    void startNote(int key, int velocity, float semitoneOffset);
    void releaseVoice(T8Voice* voice);
    void analyse(float left, float right);
    // Reads the head's two sub-samples and moves it on by 2s.
    void readHead(HarmonizerVoice::Head& head, float s, float* out) const;
    // One output frame of the voice added into out.
    float renderFrame(T8Voice* voice, float* out);

    DelayBuffer m_ring; // stereo frames interleaved, written backwards
    int m_ringFrames = 0;
    int m_write = 0;
    int m_decimation = 1;
    int m_decimationCountdown = 1;
    AllpassCrossover m_lowPass;
    std::unique_ptr<float[]> m_decimated; // the newest m_decimatedLength kept twice
    int m_decimatedLength = 0;
    int m_lagLimit = 0;
    int m_decimatedWrite = 0;
    int m_analysisCountdown = 1;
    PitchDetector m_detector;
    float m_period = 0.0f;
    float m_thruTarget = 0.0f, m_thru = 0.0f;
    float m_formantLog = 0.0f;
    float m_keyFormant = 1.0f;
    float m_bend = 1.0f;
    float m_testStep = 0.0f, m_testPhase = 0.0f;
    float m_controlStep = 32.0f / small_instruments::kDefaultRate;
    float m_preparedRate = 0.0f;
    bool m_started = false;
};

} // namespace Nox::T8
