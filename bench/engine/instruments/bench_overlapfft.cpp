// The 2,048-point transform and the spectral gate at 48 kHz stereo.
// "ns_per_transform" is nanoseconds per forward or inverse transform;
// "cpu_per_audio_s" is processor seconds per second of audio (its share of
// one core). The plain transform's rows name their code path (the best
// one has no suffix). Where the Debian fftw3 or kissfft packages are
// installed the same transforms run through them for comparison (rows
// "Fftw/..." with FFTW's single-precision, in-place plans made once with
// FFTW_MEASURE, and "KissFft/...").
#include "engine/instruments/FrequencyBinGate.h"
#include "engine/instruments/OverlapFFT.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#ifdef ZOKA_HAVE_KISSFFT
#include <kissfft/kiss_fft.h>
#endif
#ifdef ZOKA_HAVE_FFTW3F
#include <fftw3.h>
#endif

namespace {

using Nox::T8::complexFft;
using Nox::T8::FftPath;
using Nox::T8::OverlapFFT;
using Nox::T8::Spectral;

constexpr int kN = OverlapFFT::kSize;
constexpr float kRate = 48000.0f;

std::vector<float> randomFrame(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(2 * kN);
    for (float& v : x)
        v = value(random);
    return x;
}

void perTransform(benchmark::State& state, long long transforms)
{
    state.counters["ns_per_transform"] = benchmark::Counter(
        double(transforms) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Forward then inverse, so the values stay in range over the run.
void transformPair(benchmark::State& state, FftPath path)
{
    if (!Nox::T8::fftPathAvailable(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    Nox::T8::chooseFftPath(path);
    std::vector<float> x = randomFrame(1);
    const float scale = 1.0f / float(kN);
    long long transforms = 0;
    for (auto _ : state) {
        complexFft(x.data(), kN, false);
        complexFft(x.data(), kN, true);
        x[0] *= scale; // keeps the one growing value bounded
        benchmark::DoNotOptimize(x.data());
        transforms += 2;
    }
    Nox::T8::chooseBestFftPath();
    perTransform(state, transforms);
}

void BM_Transform(benchmark::State& state)
{
    transformPair(state, Nox::T8::activeFftPath());
}
BENCHMARK(BM_Transform)->Name("ComplexFft/2048/forward+inverse");

void BM_TransformReference(benchmark::State& state) { transformPair(state, FftPath::Reference); }
void BM_TransformBaseline(benchmark::State& state) { transformPair(state, FftPath::Baseline); }
void BM_TransformAvx2(benchmark::State& state) { transformPair(state, FftPath::Avx2); }
void BM_TransformAvx512(benchmark::State& state) { transformPair(state, FftPath::Avx512); }
BENCHMARK(BM_TransformReference)->Name("ComplexFft/2048/forward+inverse/reference");
BENCHMARK(BM_TransformBaseline)->Name("ComplexFft/2048/forward+inverse/baseline");
BENCHMARK(BM_TransformAvx2)->Name("ComplexFft/2048/forward+inverse/avx2");
BENCHMARK(BM_TransformAvx512)->Name("ComplexFft/2048/forward+inverse/avx512");

#ifdef ZOKA_HAVE_FFTW3F
// In place, as ours runs, on FFTW's own aligned storage.
void BM_FftwTransform(benchmark::State& state)
{
    fftwf_complex* a = fftwf_alloc_complex(kN);
    const fftwf_plan forward = fftwf_plan_dft_1d(kN, a, a, FFTW_FORWARD, FFTW_MEASURE);
    const fftwf_plan inverse = fftwf_plan_dft_1d(kN, a, a, FFTW_BACKWARD, FFTW_MEASURE);
    // Planning with FFTW_MEASURE overwrites the array: filled after.
    const std::vector<float> start = randomFrame(1);
    for (int i = 0; i < kN; ++i) {
        a[i][0] = start[size_t(2 * i)];
        a[i][1] = start[size_t(2 * i + 1)];
    }
    long long transforms = 0;
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(inverse);
        a[0][0] *= 1.0f / float(kN);
        benchmark::DoNotOptimize(a);
        transforms += 2;
    }
    perTransform(state, transforms);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(a);
}
BENCHMARK(BM_FftwTransform)->Name("Fftw/2048/forward+inverse");
#endif

void BM_TransformRotated(benchmark::State& state)
{
    // As the transform's users have them: the vector path's plans.
    Nox::T8::prepareFftPlans();
    std::vector<float> x = randomFrame(2);
    std::vector<float> table(kN);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> phase(-3.14159f, 3.14159f);
    for (float& p : table)
        p = phase(random);
    long long transforms = 0;
    for (auto _ : state) {
        complexFft(x.data(), kN, false);
        complexFft(x.data(), kN, true, table.data(), 1.0f, 80);
        x[0] *= 1.0f / float(kN);
        benchmark::DoNotOptimize(x.data());
        transforms += 2;
    }
    perTransform(state, transforms);
}
BENCHMARK(BM_TransformRotated)->Name("ComplexFft/2048/forward+rotated-inverse");

#ifdef ZOKA_HAVE_KISSFFT
void BM_KissTransform(benchmark::State& state)
{
    kiss_fft_cfg forward = kiss_fft_alloc(kN, 0, nullptr, nullptr);
    kiss_fft_cfg inverse = kiss_fft_alloc(kN, 1, nullptr, nullptr);
    const std::vector<float> start = randomFrame(1);
    std::vector<kiss_fft_cpx> a(kN), b(kN);
    for (int i = 0; i < kN; ++i) {
        a[size_t(i)].r = start[size_t(2 * i)];
        a[size_t(i)].i = start[size_t(2 * i + 1)];
    }
    long long transforms = 0;
    for (auto _ : state) {
        kiss_fft(forward, a.data(), b.data());
        kiss_fft(inverse, b.data(), a.data());
        a[0].r *= 1.0f / float(kN);
        benchmark::DoNotOptimize(a.data());
        transforms += 2;
    }
    perTransform(state, transforms);
    kiss_fft_free(forward);
    kiss_fft_free(inverse);
}
BENCHMARK(BM_KissTransform)->Name("KissFft/2048/forward+inverse");
#endif

// The gate with every feature at work: a band, both level thresholds with
// smoothing, Dissolve on a free rate, Stereo above 1 kHz, Harmonize, and
// half the dry signal.
void spectralGate(benchmark::State& state, int block)
{
    testsupport::ModuleRig rig("Spectral", kRate, 4096);
    auto* gate = dynamic_cast<Spectral*>(rig.module());
    if (!gate) {
        state.SkipWithError("no Spectral");
        return;
    }
    const float settings[][2] = {{Spectral::kMinFreq, 0.2f}, {Spectral::kMaxFreq, 0.9f}, {Spectral::kMinLev, 0.3f},
                                 {Spectral::kMaxLev, 0.8f},  {Spectral::kAttack, 0.3f},  {Spectral::kRelease, 0.5f},
                                 {Spectral::kDissolve, 0.3f}, {Spectral::kRate, 0.4f},   {Spectral::kStereo, 1.0f},
                                 {Spectral::kStereoLP, 0.4f}, {Spectral::kHarm, 0.5f},   {Spectral::kHarmOn, 1.0f},
                                 {Spectral::kMix, 0.7f}};
    for (const auto& s : settings)
        gate->setParameter(int(s[0]), s[1]);
    const unsigned char note[3] = {0x90, 45, 100};
    gate->handleEvent(note, 0, true);

    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    std::vector<float> left(4096), right(4096);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = value(random);
        right[i] = value(random);
    }
    long long frames = 0;
    int at = 0;
    for (auto _ : state) {
        const float* in[2] = {left.data() + at, right.data() + at};
        rig.processBlock(in, 2, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        at = (at + block) % (4096 - 512);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Spectral64(benchmark::State& state) { spectralGate(state, 64); }
void BM_Spectral512(benchmark::State& state) { spectralGate(state, 512); }
BENCHMARK(BM_Spectral64)->Name("Spectral/every-feature/64");
BENCHMARK(BM_Spectral512)->Name("Spectral/every-feature/512");

} // namespace
