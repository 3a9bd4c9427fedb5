#pragma once
// "FilterTapDelay": an eight-tap filtered delay. The summed input with the
// feedback passes a short modulation line (an LFO-modulated delay or a
// two-head pitch shifter), a high cut and a low cut into a mono echo
// memory; eight taps read it at fractions of a master delay, each with its
// level, polarity, pan and a resonant state-variable filter whose cut-off a
// common LFO sweeps. A feedback read of its own closes the loop.
//
// Threads: prepare sizes the memories (non-audio side, allocates; without
// stream information it only clears). setParameter, transportChanged and
// process run on the audio thread and allocate nothing. setData (the
// feedback limit request) comes from the non-audio side; getParameterInfo
// may come from any thread.
#include "engine/fx-time/TimeFrame.h"

#include <algorithm>
#include <atomic>

namespace Nox::T8 {

class FilterTapDelay : public TimeEffect
{
public:
    static constexpr int kTaps = 8;
    enum Index {
        kSync, kMasterDelay, kFeedback, kFeedbackDelay, kLowCut, kHighCut, kModMode, kModRate, kModDepth,
        kMasterCutoff, kCutoffRate, kCutoffDepth, kMasterReso, kMix, kFirstTap
    };
    enum TapValue { kTapOn, kTapDelay, kTapLevel, kTapPhase, kTapPan, kTapFilter, kTapCutoff, kTapReso, kTapValues };
    static constexpr int kParameterCount = kFirstTap + kTapValues * kTaps;
    enum ModMode { kModOff, kModSine, kModSquare, kModSampleHold, kModSaw, kModPitch, kModModes };
    enum Filter { kFilterOff, kLowpass, kBandpass, kHighpass, kFilters };
    // Largest feedback once feedback is limited.
    static constexpr float kLimitedFeedback = 0.9f;

    FilterTapDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~FilterTapDelay() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    const vxParameterInfo* getParameterInfo(int index) override;
    // Any transport change re-derives the synced delays.
    void transportChanged(int kind, float value) override;
    // 'T8zz' limits the feedback at the next block.
    bool setData(int id, const void* data, int length) override;
    // The silent-input countdown, the longest tap, and as many feedback
    // periods as the loop needs to fall 120 dB (Feedback 100 % rings on).
    int tailFrames() const override;

    // For tests and displays.
    float masterDelay() const { return m_masterDelay; }
    int tapDelay(int tap) const { return m_taps[tap].delayTarget; }
    float tapGain(int tap) const { return m_taps[tap].gainTarget; }
    int tapFilter(int tap) const { return m_taps[tap].typeCurrent; }
    int feedbackDelay() const { return m_feedbackDelayTarget; }
    float feedbackGain() const { return m_feedback.target; }
    float dryGain() const { return m_dry.target; }
    float tapWet() const { return m_tapWet; }
    float modulationDepth() const { return m_depth.target; }

private:
    struct Tap
    {
        int typeTarget = 0;
        int delayTarget = 0;
        float coefficient = 0.0f;
        float damping = 1.0f;
        float gainTarget = 0.0f;
        float panTarget = 0.5f;
        int typeCurrent = 0;
        int delayCurrent = 0;
        int delayPrevious = 0;
        float low = 0.0f;
        float band = 0.0f;
        float previousInput = 0.0f;
        float gainCurrent = 0.0f;
        float panCurrent = 0.5f;
        Glide delayFade;
        bool resetRequest = false;
        // What the tap's control block runs with, set where it begins.
        bool running = false;
        int blockType = 0;
        float blockDamping = 1.0f;
        float blockFrequency = 0.0f;
        float gainStep = 0.0f;
        float panStep = 0.0f;

        void restart();
    };

    void parameterChanged(int index) override;
    void applyMasterDelay();
    void applyFeedbackDelay();
    void applyTapLevel(int tap);
    void applyTapCutoff(int tap);
    float syncedFrames(int noteIndex) const;
    int tapIndex(int tap, TapValue value) const { return kFirstTap + kTapValues * tap + value; }
    // One piece of a block inside one control block.
    void render(float* left, float* right, const ControlGrid::Piece& piece);
    // A tap's steps where a control block begins, and its frames.
    void beginTap(Tap& tap);
    void runTap(Tap& tap, float* left, float* right, int frames, int startWrite);
    // A tap filter's frequency coefficient under the cutoff LFO, limited
    // where the filter stays stable.
    float tapFrequency(const Tap& tap) const
    {
        return std::min(tap.coefficient * m_cutoffFactor, 1.9f - 0.8f * tap.damping);
    }
    // A tap's gain through its filter type: the types' level compensation.
    static float filteredGain(float gain, int type, float damping, float l);

    EffectRecords m_records;
    DelayBuffer m_modulationLine;
    int m_modulationLength = 0;
    int m_modulationWrite = 0;
    int m_mode = kModOff;
    float m_lfoPhase = 0.0f;
    float m_lfoIncrement = 0.0f;
    Glide m_depth;
    float m_shape = 0.0f;
    float m_randomPrevious = 0.0f;
    float m_randomCurrent = 0.0f;
    float m_pitchPosition = 0.0f;
    float m_pitchOneMinusC = 0.0f;
    float m_pitchSpread = 0.0f; // c - 1/c
    float m_window = 0.0f;
    float m_inverseHalfWindow = 0.0f;
    int m_halfWindow = 0;
    DelayBuffer m_echo;
    int m_echoLength = 0;
    int m_maxBlock = 0;
    int m_feedbackDelayTarget = 0;
    int m_feedbackDelayCurrent = 0;
    int m_feedbackDelayPrevious = 0;
    int m_echoWrite = 0;
    Glide m_feedbackFade;
    float m_lowCutCoefficient = 0.0f;
    float m_lowCutState = 0.0f;
    float m_highCutCoefficient = 1.0f;
    float m_highCutState = 0.0f;
    Glide m_dry;
    float m_tapWet = 0.0f;
    Glide m_fadeIn;
    Glide m_feedback;
    float m_cutoffPhase = 0.0f;
    float m_cutoffIncrement = 0.0f;
    float m_cutoffDepth = 0.0f;
    float m_cutoffFactor = 1.0f;
    float m_masterDelay = 0.0f;
    float m_masterCutoffOffset = 0.0f;
    float m_masterResonance = 1.0f;
    Tap m_taps[kTaps];
    // The once-per-block steps (the cutoff LFO, glides, fades, cross-fade
    // starts) fall on this grid's blocks, whatever the host's.
    ControlGrid m_grid;
    int m_tail = 0;
    std::atomic<bool> m_limitRequest{false};
};

} // namespace Nox::T8
