#pragma once
// Pitch period of a band-limited input from the spacing of its rising zero
// crossings, with sub-sample timing. Used by the doubler and the pitch
// shifter to make their read-point jumps whole periods long. Audio thread.

namespace Nox::T8 {

struct ZeroCrossingTracker
{
    static constexpr float kStartPeriod = 500.0f;

    // coefficient: band cutoff x 2pi-ish factor over the rate, as each owner
    // chooses; minPeriod: the shortest accepted spacing in frames.
    void reset(float coefficient, float minimumPeriod)
    {
        k = coefficient;
        minPeriod = minimumPeriod;
        b = l = e = 0.0f;
        period = sinceCrossing = kStartPeriod;
    }

    void push(float mono)
    {
        // The tiny offset keeps the filter states away from denormals.
        const float h = mono + 1e-8f - b - l;
        b += k * h;
        l += k * b;
        const float next = e + (h - e) * k;
        if (next * e < 0.0f && e < 0.0f && sinceCrossing > minPeriod) {
            const float fraction = e / (e - next);
            period = sinceCrossing + fraction;
            sinceCrossing = -fraction;
        }
        e = next;
        sinceCrossing += 1.0f;
    }

    float k = 0.0f;
    float b = 0.0f;
    float l = 0.0f;
    float e = 0.0f;
    float period = kStartPeriod;
    float sinceCrossing = kStartPeriod;
    float minPeriod = 0.0f;
};

// One frame into a ring written backwards whose highest index is `highest`,
// with two guard frames after it for interpolated reads.
inline void writeBackwards(float* ring, int highest, int& write, float value)
{
    if (--write < 0)
        write = highest;
    ring[write] = value;
    if (write < 2)
        ring[highest + 1 + write] = value;
}

} // namespace Nox::T8
