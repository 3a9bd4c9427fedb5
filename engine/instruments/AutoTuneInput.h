#pragma once
// The input stage of the pitch trackers: the mono input through two 25 Hz
// one-pole high-pass stages into a full-rate history ring, and every fourth
// sample the mean of the last four through two 4,800 Hz one-pole low-pass
// stages into a ring decimated 4:1. Both rings are written backwards: the
// write position steps back by one per sample, so the sample d steps old
// lies at (write + d) mod length.
//
// Threads: allocate runs where the owner prepares (it may allocate); clear
// and push run on the audio thread and allocate nothing.
#include "engine/core/Effect.h"

namespace Nox::T8 {

class AutoTuneInputStage
{
public:
    // Rings of `fullLength` samples and a quarter of that, each with 2 guard
    // samples, cleared; coefficients for `rate`.
    void allocate(float rate, int fullLength);
    // Rings, filter states, decimation and write positions back to zero.
    void clear();
    // One input sample; the full-rate ring moves every call, the decimated
    // ring every fourth.
    void push(float x);

    const DelayBuffer& fullRing() const { return m_full; }
    const DelayBuffer& decimatedRing() const { return m_decimated; }
    int fullWrite() const { return m_full.writePosition; }
    int decimatedWrite() const { return m_decimated.writePosition; }
    float highPassCoefficient() const { return m_highCoefficient; }
    float lowPassCoefficient() const { return m_lowCoefficient; }

private:
    static void writeBackwards(DelayBuffer& ring, float value);

    DelayBuffer m_full;
    DelayBuffer m_decimated;
    float m_highCoefficient = 0.0f;
    float m_lowCoefficient = 0.0f;
    float m_high1 = 0.0f;
    float m_high2 = 0.0f;
    float m_sum = 0.0f;
    int m_collected = 0;
    float m_low1 = 0.0f;
    float m_low2 = 0.0f;
};

// Reads the sample `age` steps old from a ring written backwards at `write`;
// any age, negative or beyond the ring, wraps inside it.
inline float ringSample(const float* ring, int length, int write, long age)
{
    long i = (long(write) + age) % long(length);
    if (i < 0)
        i += length;
    return ring[i];
}

// Walks a ring written backwards toward older samples, `step` at a time,
// from the sample `age` steps old.
struct RingWalk
{
    RingWalk(int length, int write, long age) : length(length)
    {
        long i = (long(write) + age) % long(length);
        at = i < 0 ? i + length : i;
    }
    void advance(int step)
    {
        at += step;
        while (at >= length)
            at -= length;
    }
    long length;
    long at;
};

} // namespace Nox::T8
