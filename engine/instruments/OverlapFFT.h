#pragma once
// The transform under the spectral modules: an in-place radix-2 complex
// transform with an optional phase rotation before the inverse, and a mono
// overlap-add engine of three staggered, windowed 2,048-point frames whose
// spectra pass a per-frame hook.
//
// Threads: construction and prepare on the side that builds the module
// (construction makes the transform's plans if need be, prepare allocates
// once); process and the hook on the audio thread.
#include <memory>

namespace Nox::T8 {

// Transforms `n` complex values (interleaved re, im; n a power of two,
// other sizes are left as they are) in place, unscaled both ways: forward
// with e^(-2 pi i kn/N), inverse with e^(+2 pi i kn/N). Before an inverse
// with a table and a scale above 0, every bin b with 2b above
// `rotationStart` (and below n/2) is turned by scale x table[b] and its
// mirror n - b by the opposite angle: magnitudes stay, and the spectrum of
// a real frame stays conjugate-symmetric. The vector paths take the plans
// prepareFftPlans makes; before it has run, the plain transform. Neither
// waits nor allocates.
void complexFft(float* buffer, int n, bool inverse, const float* phaseTable = nullptr, float rotationScale = 0.0f,
                int rotationStart = 0);

// Makes the vector paths' plans, once for the process; later calls return
// at once. Allocates, may wait on another thread making them: never on the
// audio thread. The transform's users call it when they are constructed,
// so a process that never transforms never makes them.
void prepareFftPlans();

// The transform's code paths, all giving the same results within float
// rounding: the plain radix-2 one with double-precision sums, vectors on
// the x86-64 baseline, AVX2 with FMA, and the same with AVX-512's
// registers where the processor has them (the best one is found when the
// library loads). Sizes 16 to 2,048 take the vector paths (the wider ones
// from 64); the rest the plain one. Tests and benchmarks choose a path
// (which makes the plans); the choice holds for the whole process.
enum class FftPath
{
    Reference = 0,
    Baseline = 1,
    Avx2 = 2,
    Avx512 = 3
};
bool fftPathAvailable(FftPath path);
FftPath activeFftPath();
void chooseFftPath(FftPath path);
void chooseBestFftPath();

class OverlapFFT
{
public:
    static constexpr int kSize = 2048;
    static constexpr int kFrames = 4;

    OverlapFFT();
    virtual ~OverlapFFT() = default;
    OverlapFFT(const OverlapFFT&) = delete;
    OverlapFFT& operator=(const OverlapFFT&) = delete;

    // Allocates on first use, then clears the frames and staggers them.
    void prepare();
    // Input channel 0 through the frames; the result to output channels 0
    // and 1. Nothing happens before prepare or for frames <= 0.
    void process(const float* const* inputs, float* const* outputs, int frames);

    // The rotation applied before each inverse transform; the table (size
    // entries) stays the caller's. Its values are read again when the
    // table, scale or start change (and after prepare), not every frame.
    float rotationScale = 0.0f;
    int rotationStart = 0; // in float positions, two per bin
    const float* phaseTable = nullptr;

    // Input samples until the next frame is transformed, this one counted;
    // 0 before prepare.
    int samplesToNextFrame() const;

    int size() const { return m_size; }
    int overlap() const { return m_overlap; }
    const float* window() const { return m_window.get(); }

protected:
    // One frame's spectrum (n complex values) between the transforms.
    virtual void processSpectrum(float* spectrum, int n) = 0;

private:
    // Samples taken through the frames at a time.
    static constexpr int kRun = 256;

    // Frame k through the transforms and the hook, and back.
    void transformFrame(int k);

    int m_size = 0;
    int m_overlap = 3;
    std::unique_ptr<float[]> m_window;
    // The frames keep real values only (a transform's input, then the real
    // parts of its inverse); the spectrum is the transforms' workspace.
    std::unique_ptr<float[]> m_frame[kFrames];
    std::unique_ptr<float[]> m_spectrum;
    int m_position[kFrames] = {};
    // The rotation's cosines (first half) and sines (second half) per bin,
    // and what they were made from.
    std::unique_ptr<float[]> m_turns;
    const float* m_turnTable = nullptr;
    float m_turnScale = 0.0f;
    int m_turnStart = 0;
};

} // namespace Nox::T8
