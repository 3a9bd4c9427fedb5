// The filter kernels at 48 kHz over blocks of 256 frames. The "ns_per_sample"
// column is nanoseconds per sample and channel.
#include "engine/fx-time/kernels/Biquad.h"
#include "engine/fx-time/kernels/Lattice.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

// The generator is seeded by the caller, so a row reads the same noise on every run and its
// timings stay comparable.
std::vector<float> noise(int frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> v(static_cast<size_t>(frames));
    for (float& x : v)
        x = sample(random);
    return v;
}

// `samples` counts frames times channels. The rate flag divides the scaled count by the elapsed
// time and the invert flag turns the quotient over: 512 samples in 1 µs give 512e-9 / 1e-6 =
// 0.512, reported as 1.95 ns.
void perSample(benchmark::State& state, long long samples)
{
    state.counters["ns_per_sample"] = benchmark::Counter(double(samples) * 1e-9,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Steady: one design. Gliding: a new design after every block, so a glide
// runs all the time.
void eqBand(benchmark::State& state)
{
    const int channels = int(state.range(0));
    const bool gliding = state.range(1) != 0;
    EqBand band;
    band.init(kRate);
    // The first design is set with ramping off; ramping goes on only afterwards, so the changes
    // made inside the timed loop are the ones that glide.
    band.setRamping(false);
    band.set(0.05f, 1.0f, 6.0f, 4, true);
    band.setRamping(true);
    std::vector<float> ch[5];
    for (int c = 0; c < 5; ++c)
        ch[c] = noise(kBlock, unsigned(c + 1));
    long long samples = 0;
    int n = 0;
    for (auto _ : state) {
        // The first block asks for 0.05 again, the design already set; from the second block on
        // the value alternates between 0.06 and 0.05, so each call brings a real change.
        if (gliding)
            band.set(++n % 2 ? 0.05f : 0.06f, 1.0f, 6.0f, 4, true);
        if (channels == 2)
            band.process(ch[0].data(), ch[1].data(), kBlock);
        else
            band.process5(ch[0].data(), ch[1].data(), ch[2].data(), ch[3].data(), ch[4].data(), kBlock);
        benchmark::DoNotOptimize(ch[0][0]);
        samples += kBlock * channels;
    }
    perSample(state, samples);
}
BENCHMARK(eqBand)->ArgNames({"channels", "gliding"})->Args({2, 0})->Args({2, 1})->Args({5, 0})->Args({5, 1});

void eqGain(benchmark::State& state)
{
    EqGain gain;
    gain.init(89.376f / kRate);
    gain.setRamping(false);
    gain.setGainDb(-6.0f);
    // Input and output are separate buffers, so every pass works on the same noise.
    const std::vector<float> inL = noise(kBlock, 1), inR = noise(kBlock, 2);
    std::vector<float> outL(kBlock), outR(kBlock);
    long long samples = 0;
    for (auto _ : state) {
        gain.process(inL.data(), inR.data(), outL.data(), outR.data(), kBlock);
        benchmark::DoNotOptimize(outL[0]);
        samples += 2 * kBlock;
    }
    perSample(state, samples);
}
BENCHMARK(eqGain);

void lattice(benchmark::State& state)
{
    const int order = int(state.range(0));
    const int rows = int(state.range(1));
    std::vector<float> k(static_cast<size_t>(order));
    // The coefficients run 0.6, -0.54, 0.486 and so on. Their magnitudes stay below one, the
    // condition for a stable recursive lattice.
    for (int i = 0; i < order; ++i)
        k[size_t(i)] = 0.6f * std::pow(-0.9f, float(i));
    const float gain = 0.5f;
    LatticeFilter f;
    f.configure(k.data(), order, &gain, rows);
    std::vector<float> buffer = noise(kBlock, 3);
    long long samples = 0;
    for (auto _ : state) {
        // The result overwrites the buffer, so each pass filters the output of the last one,
        // halved.
        for (float& x : buffer)
            x = f.tick(x) * 0.5f;
        benchmark::DoNotOptimize(buffer[0]);
        samples += kBlock;
    }
    perSample(state, samples);
}
BENCHMARK(lattice)->ArgNames({"order", "rows"})->Args({20, 3})->Args({48, 1});

// One shifter per channel of a stereo pair.
void hilbertPair(benchmark::State& state)
{
    HilbertShifter h[2];
    h[0].reset();
    h[1].reset();
    const std::vector<float> in = noise(kBlock, 4);
    // The sum lives outside the loop and takes in every output, so the compiler can't drop the
    // calls as unused.
    float sum = 0.0f;
    long long samples = 0;
    for (auto _ : state) {
        for (float x : in)
            sum += h[0].process(x) + h[1].process(-x);
        benchmark::DoNotOptimize(sum);
        samples += 2 * kBlock;
    }
    perSample(state, samples);
}
BENCHMARK(hilbertPair);

} // namespace
