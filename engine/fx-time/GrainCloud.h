#pragma once
// "GrainCloud": a granular delay. The stereo input is written into a
// 16-second ring; at 1 to 100 triggers a second a grain may start (with a
// probability) in one of eight slots. Each grain reads a stretch of the ring
// from a chosen delay (fixed, random and alternating parts), at a pitch
// (fixed, random, optionally quantised to a scale), forwards or backwards,
// under a smooth envelope and an optional random pan. The grains' sum passes
// a high cut and a low cut, is mixed with the dry input and is fed back,
// inverted and delayed, into the ring.
//
// RateSync rounds the trigger rate to a power of two triggers per beat
// (1/2 to 32) at the host tempo; DelaySync rounds the four delay times to
// whole sixteenth notes. Both follow tempo changes; the records keep their
// Hz and ms.
//
// Threads: construction and prepare on the side that builds the module
// (prepare sizes the ring). setParameter, transportChanged and process run
// on the audio thread and allocate nothing. Random draws come from the
// engine's per-thread generator.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class GrainCloud : public T8Effect
{
public:
    static constexpr int kParameterCount = 19;
    enum Index {
        kRateSync, kRate, kLength, kAttack, kDirection, kProbability, kRandomPan, kPitch, kRandomPitch,
        kPitchQuantize, kDelaySync, kDelay, kRandomDelay, kAltDelay, kFeedback, kFeedbackDelay, kLowCut, kHighCut,
        kMix
    };
    enum Direction { kForwards, kReverse, kAlternating, kRandom };
    static constexpr int kGrains = 8;

    GrainCloud(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~GrainCloud() override;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // The 16 s the silence protocol runs on, plus the longest reach of a
    // grain (delays and grain length) and the feedback's repeats.
    int tailFrames() const override;

    // For tests and displays.
    float triggerRateHz() const { return m_triggerRate * rate; }
    float grainLength() const { return m_grainLength; }
    float feedbackCoefficient() const { return m_feedback; }
    float highCutCoefficient() const { return m_highCoefficient; }
    float delayFrames() const { return m_delay; }
    float randomDelayFrames() const { return m_randomDelay; }
    float alternatingDelayFrames() const { return m_altDelay; }
    int feedbackDelayFloats() const { return m_feedbackDelay; }
    int liveGrains() const;
    int grainsStarted() const { return m_started; }
    // Semitones of the grain started last.
    float lastPitch() const { return m_lastPitch; }

private:
    struct Grain
    {
        float envelope = 0.0f;
        float envelopeStep = 0.0f;
        float releaseStep = 0.0f;
        float fraction = 0.0f;
        float speed = 0.0f;
        float gain[2] = {1.0f, 1.0f};
        int index = 0;
    };

    void derive(int index);
    void deriveRate();
    void deriveDelays();
    // A plain time in milliseconds as frames, in whole sixteenths when
    // DelaySync is on.
    float delayOf(float ms) const;
    void startGrain(Grain& grain);

    EffectRecords m_records;
    bool m_rateSync = false;
    bool m_delaySync = false;
    float m_triggerRate = 0.0f; // per sample
    float m_grainLength = 0.0f;
    float m_attack = 0.0f;
    float m_probability = 0.0f;
    float m_randomPan = 0.0f;
    int m_direction = kForwards;
    float m_pitch = 0.0f;
    float m_randomPitch = 0.0f;
    int m_quantise = 0;
    int m_feedbackDelay = 2; // floats
    float m_delay = 1.0f;
    float m_randomDelay = 0.0f;
    float m_altDelay = 0.0f;
    float m_feedback = 0.0f;
    float m_lowCoefficient = 0.0f;
    float m_highCoefficient = 1.0f;
    float m_wet = 1.0f;
    float m_dry = 0.0f;
    DelayBuffer m_ring; // interleaved stereo, 2 guard floats
    int m_write = 0;
    int m_ringLength = 0;
    float m_low[2] = {};
    float m_high[2] = {};
    LoopLimiter m_limiter;
    float m_phase = 0.0f;
    int m_next = 0;
    bool m_alternate = false;
    Grain m_grains[kGrains];
    int m_tail = 0;
    int m_started = 0;
    float m_lastPitch = 0.0f;
};

} // namespace Nox::T8
