#pragma once
// "Stutter": repeats the first step of every interval. An interval (synced
// or in milliseconds) is cut into equal steps; the first plays the live
// input and every further step replays the first, sweeping in pitch from
// step to step, with alternating stereo emphasis, a shortened sounding part
// and short cross-fades. Freeze captures one interval and keeps repeating
// it with its own volume and decay.
//
// Threads: the rings are sized in prepare; everything else runs on the
// audio thread without allocation or lock.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class Stutter : public TimeEffect
{
public:
    static constexpr int kParameterCount = 11;
    enum Index { kOn, kIntervalLength, kNumSteps, kWidth, kLength, kSweep, kDecay, kFreeze, kFreezeVol, kMix, kSync };

    Stutter(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Stutter() override;

    bool prepare(vxStreamInfo* info) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override;

    // The interval in frames as the next one will have it; for tests.
    float intervalFrames() const { return m_interval; }

private:
    struct Voice
    {
        float readOffset = 0.0f;
        float speed = 0.0f; // speed offset: 0 plays at the input's speed
        float level = 1.0f;
        float decay = 1.0f;
        float gain = 1.0f;
        float fade = 1.0f;
        float fadeSlope = 0.0f;
        bool done = false;
        float emphasis[2] = {1.0f, 1.0f};
        bool frozen = false;
    };

    void parameterChanged(int index) override;
    void computeTiming(int frame);
    void applyMix();
    void becomePrevious();
    void checkRunOut(Voice& v);

    DelayBuffer m_live[2], m_frozen[2];
    int m_highest = 0;
    int m_liveWrite = 0, m_freezeWrite = 0;

    float m_intervalBeats = 0.25f;
    float m_intervalMs = 257.5f;
    int m_steps = 5;
    float m_width = 0.0f;
    float m_gapFactor = 0.0f;
    float m_sweep = 0.0f;
    float m_decaySeconds = 1.0f;
    float m_freezeGain = 1.0f;
    bool m_on = true;
    Glide m_wet, m_dry;

    float m_interval = 1000.0f, m_step = 250.0f, m_gap = 0.0f, m_fadeFrames = 1.0f;
    float m_fadeIn = 1.0f, m_fadeOut = 1.0f;
    float m_untilInterval = 0.0f, m_untilStep = 0.0f;
    int m_stepIndex = 0;
    float m_stepDecay = 1.0f;
    float m_emphasis[2] = {1.0f, 1.0f};
    bool m_dirty = true;
    bool m_release = false;
    double m_blockPosition = 0.0;

    Voice m_current, m_previous;
    float m_crossPosition = 1.0f, m_crossIncrement = 0.0f;
    float m_lowCut[2][2] = {};
    float m_lowCutCoefficient = 0.0f;
};

} // namespace Nox::T8
