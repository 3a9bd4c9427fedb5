#pragma once
// "Slicer": re-arranges the last moments of its input by a fixed step
// pattern. A tempo-synced interval is cut into 8 steps (6 in triplet
// lengths); each step plays the live signal or a delayed copy of an earlier
// step of the interval, maybe reversed, at a level of its own. Consecutive
// steps cross-fade.
//
// Threads: the rings are sized in prepare; everything else runs on the
// audio thread without allocation or lock.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class Slicer : public TimeEffect
{
public:
    static constexpr int kParameterCount = 3;
    static constexpr int kPatternCount = 20;
    enum Index { kPattern, kStepLength, kMix };

    Slicer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Slicer() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override;

    // A pattern's source step, reverse flag and level, for the tables.
    static int source(int pattern, bool triplet, int step);
    static bool reversed(int pattern, bool triplet, int step);
    static float level(int pattern, bool triplet, int step); // step of two intervals

private:
    struct Step
    {
        float offset = 0.0f;
        float position = 0.0f;
        float increment = 0.0f;
        float level = 1.0f;
    };

    void parameterChanged(int index) override;
    void startStep(int frame);

    DelayBuffer m_rings[2];
    int m_highest = 0; // highest index of each ring
    int m_write = 0;
    int m_pattern = 0;
    bool m_triplet = false;
    int m_steps = 8;
    float m_intervalBeats = 1.0f;
    Glide m_wet, m_dry;
    double m_blockPosition = 0.0;
    Step m_current, m_previous;
    float m_fadePosition = 1.0f;
    float m_fadeIncrement = 0.0f;
    float m_pendingFade = 0.0f;
    float m_untilNext = 0.0f;
};

} // namespace Nox::T8
