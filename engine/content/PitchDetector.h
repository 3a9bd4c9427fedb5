#pragma once
// The windowed-autocorrelation period detector behind a sample's pitch track
// and, in real time, the harmonizer; and the low-pass decimation that feeds it.
//
// setup and release allocate and free; detect allocates nothing and takes no
// lock, so a set-up detector may run on the audio thread.
//
// Outside the engine's namespace: the engine's module of the same name is
// the pitch-display effect, which is another thing.
#include <cstdint>
#include <memory>

class PitchDetector
{
public:
    PitchDetector() = default;
    ~PitchDetector() = default;
    PitchDetector(const PitchDetector&) = delete;
    PitchDetector& operator=(const PitchDetector&) = delete;

    // (Re)allocates the buffers and builds the raised-cosine window
    // w[i] = 0.5 - 0.5 cos((i + 1) 2 pi / (windowLength + 1)).
    void setup(int windowLength, int maxLag);
    // The period in samples of the signal at samples, which must hold window
    // length + maxLag values (no more are read), or maxLag when none is
    // found. confidence receives the normalised autocorrelation at that
    // period (at most 1; 0 when none). maxLag is limited to setup's.
    float detect(const float* samples, int maxLag, float* confidence);
    // Frees the buffers; detect then finds nothing until the next setup.
    void release();

    int windowLength() const { return m_windowLength; }
    int maxLag() const { return m_maxLag; }
    // windowLength values, or null before setup.
    const float* window() const { return m_window.get(); }

private:
    std::int32_t m_windowLength = 0;
    std::int32_t m_maxLag = 0;
    std::unique_ptr<float[]> m_windowed;
    std::unique_ptr<float[]> m_window;
    std::unique_ptr<float[]> m_correlation; // maxLag + 1 values
};

// The prototype of the decimation low-pass: steeper than the crossover's own.
constexpr double kPitchDecimationPrototypeA = 0.155;
constexpr double kPitchDecimationPrototypeB = 0.6092;

// Low-passes *count samples at 1 / factor of the Nyquist frequency with the
// all-pass crossover and keeps every factor-th output, from the first on.
// Returns count / factor + 1 values; *count becomes the number kept.
std::unique_ptr<float[]> decimateForPitch(const float* samples, int* count, int factor);

// Sum of a[i] * b[i] over n values, eight lanes at a time.
float pitchDotProduct(const float* a, const float* b, int n);
