#pragma once
// A hard clipper at +-threshold with first-order anti-aliasing: each output
// is the mean of min(v, threshold) along the straight line from the previous
// rectified input to the current one, so the stage also delays the signal by
// half a sample. Header only: the distortion, the fuzz-wah and the analogue
// synthesizer embed it by value without linking the effect modules.
//
// Threads: audio thread; no allocation, no lock.

namespace Nox::T8 {

struct WaveshaperStage
{
    // The polarity the stage works in, +1 or -1.
    float sign = 1.0f;
    // The previous input, rectified (times sign). Owners may preset it.
    float previous = 0.0f;
    // The clipping level, positive.
    float threshold = 1.0f;

    float process(float x)
    {
        if (sign * x < 0.0f) {
            // A polarity change: the line now runs from the mirrored
            // previous input, held at the threshold where it was beyond.
            previous = previous > threshold ? -threshold : -previous;
            sign = -sign;
        }
        const float k = sign * x;
        const float p = previous;
        const float t = threshold;
        float y;
        // The comparisons pair so that p - k and k - p are never 0 where
        // they divide.
        if (k < t) {
            if (p < t)
                y = (p + k) * 0.5f;
            else
                y = t - 0.5f * (t - k) * (t - k) / (p - k);
        } else {
            if (p < t)
                y = t - 0.5f * (t - p) * (t - p) / (k - p);
            else
                y = t;
        }
        previous = k;
        return sign * y;
    }
};

} // namespace Nox::T8
