#pragma once
// "TapeDelay": a tape echo. The input is recorded through a saturating
// record stage onto a tape loop whose speed wanders with wow and flutter;
// four playback heads read it at fractions of the main delay, each with its
// own level, pan and feedback. Feedback and outputs pass through high cuts
// that follow the tape speed, and a low cut.
//
// Threads: prepare sizes the tape (non-audio side, allocates; without
// stream information it only clears). setParameter, transportChanged and
// process run on the audio thread and allocate nothing. setData (the
// feedback limit request) and getData (head patterns) come from the
// non-audio side; getParameterInfo may come from any thread.
#include "engine/core/DspHelpers.h"
#include "engine/fx-time/TimeFrame.h"

#include <atomic>

namespace Nox::T8 {

class TapeDelay : public TimeEffect
{
public:
    static constexpr int kTaps = 4;
    static constexpr int kPublicCount = 33;
    static constexpr int kParameterCount = 34;
    enum Index {
        kSync, kTime, kSpeed, kInput, kOutput, kFeedback, kLowCut, kHighCut,
        kFlutterRate, kFlutter, kWowRate, kWow, kMix, kFirstTap, kPreset = kFirstTap + 5 * kTaps
    };
    // Offsets of a head's values from kFirstTap + 5 * head.
    enum TapValue { kTapOn, kTapDelay, kTapMix, kTapPan, kTapFeedback, kTapValues };
    // getData id of the stored Preset's head pattern: kTapValues floats per
    // head, heads in order.
    static constexpr int kHeadPatternId = 33;
    static constexpr int kHeadPatternBytes = int(sizeof(float)) * kTapValues * kTaps;
    static constexpr int kPresetCount = 5;
    // Largest tap feedback once feedback is limited.
    static constexpr float kLimitedFeedback = 0.25f;

    TapeDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~TapeDelay() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // Only a tempo change re-derives the delays.
    void transportChanged(int kind, float value) override;
    // 'T8zz' limits every tap feedback at the next block.
    bool setData(int id, const void* data, int length) override;
    const void* getData(int id, int* length) override;
    // The silent-input countdown plus as many repeats of the longest
    // sounding head as the loop needs to fall 120 dB.
    int tailFrames() const override;

    // The record stage's curve: the input limited to -0.7..1.3, shaped by
    // a polynomial.
    static float recordCurve(float x);
    // The head patterns of the Preset choices.
    static const float* headPattern(int preset);

    // For tests and displays.
    float tapeRate() const { return m_tapeRate; }
    float mainDelay() const { return m_mainDelay; }
    float tapDelay(int tap) const { return m_taps[tap].delay.target; }
    float tapGain(int tap) const { return m_taps[tap].gain.target; }
    float tapFeedback(int tap) const { return m_taps[tap].feedback.target; }
    float dryGain() const { return m_dry.target; }
    float wetGain() const { return m_wet; }
    float wowIncrement() const { return m_wowIncrement; }
    float wowPhase() const { return m_wowPhase; }

private:
    struct Tap
    {
        Glide delay; // tape samples
        Glide gain;
        Glide pan;
        Glide feedback;
    };

    void parameterChanged(int index) override;
    void applyTime();
    void applyTapGain(int tap);
    void applyFeedback();
    void snapAll();
    int tapIndex(int tap, TapValue value) const { return kFirstTap + kTapValues * tap + value; }

    float m_tapeRate = 0.0f;
    DelayBuffer m_tape;
    int m_tapeLength = 0;
    int m_writeIndex = 0;
    float m_mainDelay = 0.0f;
    Glide m_speed;
    Glide m_input;
    Glide m_dry;
    float m_wet = 0.0f;
    float m_flutterDepth = 0.0f;
    float m_flutterState = 1.0f;
    float m_flutterCoefficient = 0.0f;
    float m_headFraction = 0.0f;
    float m_wowDepth = 0.0f;
    float m_wowIncrement = 0.0f;
    float m_wowPhase = 0.0f;
    float m_outputLowCut[2] = {};
    float m_recordLowCut = 0.0f;
    float m_lowCutCoefficient = 0.0f;
    float m_highCut = 0.0f;
    float m_crossoverFrequency = -1.0f;
    float m_history[3] = {};
    enum Crossover { kRecordCrossover, kLeftCrossover, kRightCrossover, kFeedbackCrossover, kCrossovers };
    AllpassCrossover m_crossovers[kCrossovers];
    Tap m_taps[kTaps];
    int m_tail = 0;
    std::atomic<bool> m_limitRequest{false};
};

} // namespace Nox::T8
