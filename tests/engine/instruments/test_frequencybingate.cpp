// The "Spectral" gate driven directly: its dry path and latency, the
// Dissolve gates and their redraws, the harmonic filter and the note that
// sets it, the frame hook keeping a real signal real and matching a
// one-bin-at-a-time model, its switches and the Rate record that follows
// Sync.
#include "engine/core/FourCC.h"
#include "engine/core/ParameterInfo.h"
#include "engine/instruments/FrequencyBinGate.h"
#include "platform/os/Random.h"
#include "support/ModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using Nox::T8::OverlapFFT;
using Nox::T8::Spectral;
using Nox::T8::SpectralOverlapFFT;

constexpr int kN = OverlapFFT::kSize;
constexpr double kPi = 3.14159265358979323846;

struct GateRig
{
    explicit GateRig(float rate = 48000.0f) : rig("Spectral", rate, 512)
    {
        gate = dynamic_cast<Spectral*>(rig.module());
    }
    void set(int index, float value) { gate->setParameter(index, value); }
    // Both channels through the module in blocks of 512; answers them.
    std::vector<std::vector<float>> render(const std::vector<float>& left, const std::vector<float>& right)
    {
        std::vector<std::vector<float>> out(2);
        for (size_t done = 0; done < left.size(); done += 512) {
            const int n = int(std::min<size_t>(512, left.size() - done));
            const float* in[2] = {left.data() + done, right.data() + done};
            rig.processBlock(in, 2, n);
            for (int c = 0; c < 2; ++c)
                out[size_t(c)].insert(out[size_t(c)].end(), rig.output(c), rig.output(c) + n);
        }
        return out;
    }

    testsupport::ModuleRig rig;
    Spectral* gate = nullptr;
};

std::vector<float> noise(int frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    std::vector<float> x(static_cast<size_t>(frames));
    for (float& v : x)
        v = value(random);
    return x;
}

std::vector<float> sine(int frames, double hz, float level, double rate = 48000.0)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = level * float(std::sin(2.0 * kPi * hz * i / rate));
    return x;
}

double rmsFrom(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(x.size() - from));
}

TEST(SpectralGate, AtMixZeroTheOutputIsTheInputDelayedByTheLatency)
{
    GateRig r;
    ASSERT_NE(r.gate, nullptr);
    r.set(Spectral::kMix, 0.0f);
    r.rig.prepareModule();
    const auto left = noise(4 * kN, 1), right = noise(4 * kN, 2);
    const auto out = r.render(left, right);
    for (size_t i = 0; i < left.size(); ++i) {
        const float wantL = i < size_t(kN) ? 0.0f : left[i - kN];
        const float wantR = i < size_t(kN) ? 0.0f : right[i - kN];
        ASSERT_EQ(out[0][i], wantL) << i;
        ASSERT_EQ(out[1][i], wantR) << i;
    }
}

TEST(SpectralGate, ReportsItsLatency)
{
    GateRig r;
    int length = 0;
    const void* data = r.gate->getData(nox::fourcc("ltcy"), &length);
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(*static_cast<const int*>(data), 2048);
    EXPECT_EQ(r.gate->getData(nox::fourcc("zzzz"), &length), nullptr);
}

// Frames complete first after 683 samples (the third frame starts two
// thirds in), then every 682 or 683.
int gatedBins(const SpectralOverlapFFT& e)
{
    int n = 0;
    for (int b = 0; b < SpectralOverlapFFT::kBins; ++b)
        n += e.gated(b) ? 1 : 0;
    return n;
}

std::vector<bool> gates(const SpectralOverlapFFT& e)
{
    std::vector<bool> g;
    for (int b = 0; b < SpectralOverlapFFT::kBins; ++b)
        g.push_back(e.gated(b));
    return g;
}

TEST(SpectralGate, DissolveKeepsTheFirstFramesGatesAndRedrawsThemEveryLaterFrame)
{
    platform::seedRandom15(3);
    GateRig r;
    r.set(Spectral::kDissolve, 1.0f);
    r.set(Spectral::kRate, 0.0f);
    const auto x = noise(700, 5);
    r.render(x, x); // one frame
    EXPECT_EQ(gatedBins(r.gate->engine(0)), 0);
    EXPECT_EQ(gatedBins(r.gate->engine(1)), 0);
    r.render(std::vector<float>(683, 0.1f), std::vector<float>(683, 0.1f)); // the second
    for (int c = 0; c < 2; ++c) {
        const int gated = gatedBins(r.gate->engine(c));
        EXPECT_GE(gated, 1010) << c << ": each bin is gated with probability 0.999";
        EXPECT_LT(gated, 1024 + 1);
    }

    // At half a chance the draws show: every frame a new pattern.
    GateRig half;
    half.set(Spectral::kDissolve, 0.1f); // 1 - e^-0.69, about one half
    half.set(Spectral::kRate, 0.0f);
    half.render(std::vector<float>(1400, 0.1f), std::vector<float>(1400, 0.1f));
    const auto second = gates(half.gate->engine(0));
    const int count = gatedBins(half.gate->engine(0));
    EXPECT_GT(count, 400);
    EXPECT_LT(count, 620);
    half.render(std::vector<float>(683, 0.1f), std::vector<float>(683, 0.1f));
    EXPECT_NE(gates(half.gate->engine(0)), second);

    // The slowest free rate draws nothing for many frames.
    GateRig slow;
    slow.set(Spectral::kDissolve, 1.0f);
    slow.set(Spectral::kRate, 1.0f);
    slow.render(std::vector<float>(8 * kN, 0.1f), std::vector<float>(8 * kN, 0.1f));
    EXPECT_EQ(gatedBins(slow.gate->engine(0)), 0);
}

TEST(SpectralGate, SyncedDissolveRedrawsOnTheNoteGrid)
{
    platform::seedRandom15(7);
    GateRig r;
    r.rig.setTransport(true, 120.0); // a beat is 24,000 samples at 48 kHz
    r.set(Spectral::kDissolve, 0.1f);
    r.set(Spectral::kRate, 1.0f); // free and slow: no draw yet
    const std::vector<float> block(512, 0.1f);
    int at = 0;
    for (; at < 10 * 512; at += 512)
        r.render(block, block);
    r.set(Spectral::kSync, 1.0f);
    r.set(Spectral::kRate, 0.3f); // 1/4
    auto last = gates(r.gate->engine(0));
    std::vector<int> redraws;
    for (; at < 4 * 24000; at += 512) {
        r.render(block, block);
        const auto now = gates(r.gate->engine(0));
        if (now != last)
            redraws.push_back(at);
        last = now;
    }
    // One a beat, in the block that holds the beat's first frame: whatever
    // the blocks' alignment, none is skipped.
    ASSERT_EQ(redraws.size(), 4u);
    for (size_t k = 0; k < redraws.size(); ++k) {
        EXPECT_GE(redraws[k] + 512, int(k + 1) * 24000) << k;
        EXPECT_LE(redraws[k], int(k + 1) * 24000 + 683) << k;
    }
}

// A sine that steps from loud to quiet across the Min Level threshold (a
// bin power of 0.001): the quiet part is gated at once with the fastest
// Release and fades out over many frames with the slowest. The other way
// round Attack does the same for a sine that steps up from quiet.
TEST(SpectralGate, AttackAndReleaseSmoothTheLevelGateFrameByFrame)
{
    const float threshold = 1.0f + std::log(1e-3f) / 23.0f;
    auto run = [&](float loudFirst, float attack, float release) {
        GateRig r;
        r.set(Spectral::kMinLev, threshold);
        r.set(Spectral::kAttack, attack);
        r.set(Spectral::kRelease, release);
        std::vector<float> x = sine(2 * 48000, 1000.0, 1.0f);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] *= (i < 48000) == (loudFirst > 0.0f) ? 0.05f : 0.0005f;
        const auto out = r.render(x, x)[0];
        // The quarter second after the step has come through, against
        // the loud sine's level at the gate's 1.125 (below Max Level's
        // threshold, so not turned down).
        double sum = 0.0;
        for (size_t i = 48000 + 2 * kN; i < 48000 + 2 * kN + 12000; ++i)
            sum += double(out[i]) * out[i];
        return 20.0 * std::log10(std::sqrt(sum / 12000.0) / (1.125 * 0.05 / std::sqrt(2.0)));
    };
    // Loud then quiet: the quiet sine is 40 dB down.
    EXPECT_LT(run(1.0f, 0.0f, 0.0f), -40.0 - 40.0) << "the fastest release gates at once";
    EXPECT_NEAR(run(1.0f, 0.0f, 1.0f), -40.0 - 1.5, 1.5) << "the slowest release still passes it";
    // Quiet then loud: the quiet part is gated, then the loud one opens.
    EXPECT_NEAR(run(-1.0f, 0.0f, 0.0f), 0.0, 0.5) << "the fastest attack opens at once";
    EXPECT_LT(run(-1.0f, 1.0f, 0.0f), -6.0) << "the slowest attack opens over many frames";
}

TEST(SpectralGate, ANoteOnSetsTheFundamentalOfTheHarmonicFilter)
{
    GateRig r;
    unsigned char event[128] = {0x90, 69, 100};
    EXPECT_TRUE(r.gate->handleEvent(event, 0, true));
    EXPECT_NEAR(r.gate->engine(0).fundamental, 440.0f, 1e-3f);
    EXPECT_NEAR(r.gate->engine(1).fundamental, 440.0f, 1e-3f);
    unsigned char start[128] = {0x10, 57, 1};
    EXPECT_TRUE(r.gate->handleEvent(start, 0, true));
    EXPECT_NEAR(r.gate->engine(0).fundamental, 220.0f, 1e-3f);
    // A note-on of velocity 0 and anything else pass on.
    unsigned char off[128] = {0x90, 81, 0};
    unsigned char control[128] = {0xB0, 7, 100};
    EXPECT_FALSE(r.gate->handleEvent(off, 0, true));
    EXPECT_FALSE(r.gate->handleEvent(control, 0, true));
    EXPECT_NEAR(r.gate->engine(0).fundamental, 220.0f, 1e-3f);
}

TEST(SpectralGate, HarmonizeKeepsTheHarmonicsOfTheNoteOnly)
{
    auto run = [](float harmOn, float harm, const std::vector<float>& x) {
        GateRig r;
        r.set(Spectral::kHarmOn, harmOn);
        r.set(Spectral::kHarm, harm);
        unsigned char event[128] = {0x90, 69, 100};
        r.gate->handleEvent(event, 0, true);
        return r.render(x, x)[0];
    };
    // Below 1 % only bin 0 goes, which the lowest Min Freq (20 Hz, two
    // float positions up) leaves out already: the output is that of the
    // gate without Harmonize. The switch is off at exactly one half.
    const std::vector<float> x = noise(6 * kN, 8);
    const auto plain = run(0.0f, 0.0f, x);
    EXPECT_EQ(run(1.0f, 0.0f, x), plain);
    EXPECT_EQ(run(0.5f, 0.5f, x), plain) << "HarmonizeOn acts only above one half";
    EXPECT_NE(run(0.51f, 0.5f, x), plain);

    // Harmonize 50 %: 440 Hz passes, 660 Hz (half way between harmonics)
    // goes.
    const auto on440 = run(1.0f, 0.5f, sine(6 * kN, 440.0, 0.1f));
    const auto off440 = run(0.0f, 0.5f, sine(6 * kN, 440.0, 0.1f));
    EXPECT_NEAR(20.0 * std::log10(rmsFrom(on440, 3 * kN) / rmsFrom(off440, 3 * kN)), 0.0, 0.5);
    const auto on660 = run(1.0f, 0.5f, sine(6 * kN, 660.0, 0.1f));
    const auto off660 = run(0.0f, 0.5f, sine(6 * kN, 660.0, 0.1f));
    EXPECT_LT(20.0 * std::log10(rmsFrom(on660, 3 * kN) / rmsFrom(off660, 3 * kN)), -30.0);
}

// The frame hook, reachable for a spectrum of our own.
class OpenEngine : public SpectralOverlapFFT
{
public:
    void hook(float* spectrum) { processSpectrum(spectrum, kN); }
};

TEST(SpectralGate, TheFrameHookKeepsTheSpectrumOfARealSignal)
{
    struct Row
    {
        int minIndex, maxIndex;
        float maxThreshold;
    };
    // A band pass, a band stop and a level gate that turns every bin.
    for (const Row row : {Row{100, 700, 1.0f}, Row{900, 300, 1.0f}, Row{0, kN, 0.05f}}) {
        SCOPED_TRACE(testing::Message() << row.minIndex << ".." << row.maxIndex);
        OpenEngine e;
        e.prepare();
        e.reset();
        e.minIndex = row.minIndex;
        e.maxIndex = row.maxIndex;
        e.maxThreshold = row.maxThreshold;
        std::vector<float> frame(2 * kN, 0.0f);
        std::mt19937 random(12);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int t = 0; t < kN; ++t)
            frame[size_t(2 * t)] = value(random);
        Nox::T8::complexFft(frame.data(), kN, false);
        e.hook(frame.data());
        for (int b = 1; b < kN / 2; ++b) {
            const std::complex<float> up(frame[size_t(2 * b)], frame[size_t(2 * b + 1)]);
            const std::complex<float> down(frame[size_t(2 * (kN - b))], frame[size_t(2 * (kN - b) + 1)]);
            ASSERT_LT(std::abs(up - std::conj(down)), 1e-4f * (1.0f + std::abs(up))) << b;
        }
        const std::vector<float> spectrum = frame;
        Nox::T8::complexFft(frame.data(), kN, true);
        double peak = 0.0, residue = 0.0;
        for (int t = 0; t < kN; ++t) {
            peak = std::max(peak, std::fabs(double(frame[size_t(2 * t)])));
            residue = std::max(residue, std::fabs(double(frame[size_t(2 * t + 1)])));
        }
        EXPECT_LT(residue, 1e-4 * peak);
        // The Nyquist bin follows the bin below it.
        if (row.maxIndex < 2 * 1023 && row.minIndex <= row.maxIndex) {
            EXPECT_EQ(spectrum[size_t(kN)], 0.0f);
        }
    }
}

// The hook as one bin at a time: the bins' gains, then the spectrum. The
// vector hook must give exactly these values.
struct BinModel
{
    float power[kN / 2];
    float gain[kN / 2];
    unsigned char gate[kN / 2];

    explicit BinModel(const SpectralOverlapFFT& e)
    {
        for (int b = 0; b < kN / 2; ++b) {
            gain[b] = e.gain(b);
            gate[b] = e.gated(b) ? 1 : 0;
        }
    }

    void apply(const SpectralOverlapFFT& e, float& accumulator, float* spectrum)
    {
        for (int b = 0; b < kN / 2; ++b)
            power[b] = spectrum[2 * b] * spectrum[2 * b] + spectrum[2 * b + 1] * spectrum[2 * b + 1];
        accumulator += e.rate;
        if (accumulator > 1.0f) {
            accumulator -= 1.0f;
            for (unsigned char& g : gate)
                g = float(platform::random15()) * (1.0f / float(platform::kRandomMax)) < e.dissolve ? 1 : 0;
        }
        const float binHz = 1.0f / (float(kN) * e.inverseRate);
        for (int b = 0; b < kN / 2; ++b) {
            const int i = 2 * b;
            const bool inBand = e.minIndex <= e.maxIndex ? (i >= e.minIndex && i <= e.maxIndex)
                                                         : !(i > e.maxIndex && i < e.minIndex);
            float g = 0.0f;
            if (inBand) {
                float target = 1.0f;
                if (power[b] < e.minThreshold)
                    target = 1e-8f;
                else if (power[b] > e.maxThreshold)
                    target = e.maxThreshold / power[b];
                if (gate[b])
                    target = 1e-8f;
                gain[b] += (target - gain[b]) * (target > gain[b] ? e.attack : e.release);
                if (gain[b] < 1e-20f)
                    gain[b] = 0.0f;
                g = gain[b];
            }
            if (e.harmonizeOn) {
                // Distance from the harmonics: log2 below the fundamental.
                const float f = float(b) * binHz;
                const float F = e.fundamental;
                const float ratio = f / F;
                const float x = ratio - std::floor(ratio);
                const float distance = f <= 0.0f ? INFINITY : f < F ? std::log2(F / f) : x > 0.5f ? 1.0f - x : x;
                if (distance > e.harmonizeThreshold)
                    g = 0.0f;
            }
            for (const int at : {b, b == 0 ? -1 : kN - b, b == kN / 2 - 1 ? kN / 2 : -1}) {
                if (at >= 0) {
                    spectrum[2 * at] *= g;
                    spectrum[2 * at + 1] *= g;
                }
            }
        }
    }
};

TEST(SpectralGate, TheFrameHookMatchesAOneBinAtATimeModelExactly)
{
    struct Row
    {
        int minIndex, maxIndex;
        float minThreshold, maxThreshold, attack, release, dissolve, rate;
        bool harmonize;
    };
    // Band pass and band stop, both level gates at once, smoothing both
    // ways, Dissolve drawn every frame and every other, the harmonic filter.
    const Row rows[] = {
        {0, kN, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, false},
        {100, 700, 0.02f, 0.5f, 0.3f, 0.6f, 0.0f, 1.0f, false},
        {900, 301, 0.05f, 2.0f, 0.5f, 0.1f, 0.4f, 1.0f, false},
        {40, 1900, 0.0f, 0.8f, 1.0f, 0.2f, 0.7f, 0.6f, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.minIndex << ".." << row.maxIndex << " dissolve " << row.dissolve);
        OpenEngine e;
        e.prepare();
        e.reset();
        e.minIndex = row.minIndex;
        e.maxIndex = row.maxIndex;
        e.minThreshold = row.minThreshold;
        e.maxThreshold = row.maxThreshold;
        e.attack = row.attack;
        e.release = row.release;
        e.dissolve = row.dissolve;
        e.rate = row.rate;
        e.harmonizeOn = row.harmonize;
        e.harmonizeThreshold = 0.2f;
        e.inverseRate = 1.0f / 48000.0f;
        BinModel model(e);
        float modelAccumulator = e.accumulator;
        std::mt19937 random(17);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        // Frames of changing level, so the gains move.
        for (int frame = 0; frame < 6; ++frame) {
            std::vector<float> spectrum(2 * kN);
            for (float& v : spectrum)
                v = value(random) * float(frame + 1);
            std::vector<float> expected = spectrum;
            platform::seedRandom15(99u + unsigned(frame));
            e.hook(spectrum.data());
            platform::seedRandom15(99u + unsigned(frame));
            model.apply(e, modelAccumulator, expected.data());
            ASSERT_EQ(spectrum, expected) << "frame " << frame;
            for (int b = 0; b < kN / 2; ++b) {
                ASSERT_EQ(e.gain(b), model.gain[b]) << b;
                ASSERT_EQ(e.gated(b), model.gate[b] != 0) << b;
            }
            EXPECT_EQ(e.accumulator, modelAccumulator);
        }
    }
}

TEST(SpectralGate, WithTheGlidesAtRestTheBlockSizeChangesNoSampleAtAll)
{
    // Dry and wet both in the mix, Dissolve drawing: blocks of 1 take the
    // one-sample steps, longer ones the vectors.
    const std::vector<float> left = noise(4 * kN, 41), right = noise(4 * kN, 42);
    std::vector<std::vector<float>> first;
    for (const int block : {1, 7, 64, 333, 512}) {
        SCOPED_TRACE(block);
        GateRig r;
        r.set(Spectral::kMix, 0.6f);
        r.set(Spectral::kGain, 0.7f);
        r.set(Spectral::kDissolve, 0.3f);
        r.set(Spectral::kMaxLev, 0.8f);
        r.rig.prepareModule(); // the glides start at their targets
        platform::seedRandom15(5);
        std::vector<std::vector<float>> out(2);
        for (size_t done = 0; done < left.size(); done += size_t(block)) {
            const int n = int(std::min(left.size() - done, size_t(block)));
            const float* in[2] = {left.data() + done, right.data() + done};
            r.rig.processBlock(in, 2, n);
            for (int c = 0; c < 2; ++c)
                out[size_t(c)].insert(out[size_t(c)].end(), r.rig.output(c), r.rig.output(c) + n);
        }
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first);
    }
    EXPECT_GT(rmsFrom(first[0], 2 * kN), 0.01);
}

TEST(SpectralGate, TheTransformsCodePathChangesTheOutputByRoundingAlone)
{
    // Every feature at work; the plain radix-2 path against each other.
    const std::vector<float> left = noise(5 * kN, 51), right = noise(5 * kN, 52);
    const auto render = [&](Nox::T8::FftPath path) {
        Nox::T8::chooseFftPath(path);
        GateRig r;
        const float settings[][2] = {{Spectral::kMinFreq, 0.2f}, {Spectral::kMaxFreq, 0.9f}, {Spectral::kMinLev, 0.3f},
                                     {Spectral::kMaxLev, 0.8f},  {Spectral::kAttack, 0.3f},  {Spectral::kDissolve, 0.3f},
                                     {Spectral::kStereo, 1.0f},  {Spectral::kStereoLP, 0.4f}, {Spectral::kHarm, 0.5f},
                                     {Spectral::kHarmOn, 1.0f},  {Spectral::kMix, 0.7f}};
        for (const auto& s : settings)
            r.set(int(s[0]), s[1]);
        r.rig.prepareModule();
        const unsigned char note[3] = {0x90, 45, 100};
        r.gate->handleEvent(note, 0, true);
        platform::seedRandom15(3);
        auto out = r.render(left, right);
        Nox::T8::chooseBestFftPath();
        return out;
    };
    const auto plain = render(Nox::T8::FftPath::Reference);
    const double level = rmsFrom(plain[0], 2 * kN);
    ASSERT_GT(level, 0.001);
    for (const Nox::T8::FftPath path :
         {Nox::T8::FftPath::Baseline, Nox::T8::FftPath::Avx2, Nox::T8::FftPath::Avx512}) {
        if (!Nox::T8::fftPathAvailable(path))
            continue;
        SCOPED_TRACE(int(path));
        const auto out = render(path);
        double worst = 0.0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < out[size_t(c)].size(); ++i)
                worst = std::max(worst, double(std::fabs(out[size_t(c)][i] - plain[size_t(c)][i])));
        EXPECT_LT(worst, 1e-5 * level);
    }
}

TEST(SpectralGate, MaxLevelAtItsMinimumSilencesEveryBinOnEveryTransformPath)
{
    // A bin the transform rounds to zero opens; its mirror must hold zero
    // too, or the rounding noise there comes through.
    const std::vector<float> x = sine(2 * 48000, 1000.0, 0.5f);
    for (const Nox::T8::FftPath path : {Nox::T8::FftPath::Reference, Nox::T8::FftPath::Baseline,
                                        Nox::T8::FftPath::Avx2, Nox::T8::FftPath::Avx512}) {
        if (!Nox::T8::fftPathAvailable(path))
            continue;
        SCOPED_TRACE(int(path));
        Nox::T8::chooseFftPath(path);
        GateRig r;
        r.set(Spectral::kMaxLev, 0.0f);
        const auto out = r.render(x, x);
        Nox::T8::chooseBestFftPath();
        for (const auto& channel : out)
            EXPECT_EQ(std::count(channel.begin(), channel.end(), 0.0f), std::ptrdiff_t(channel.size()));
    }
}

TEST(SpectralGate, TheRateRecordFollowsThisInstancesSync)
{
    GateRig a, b;
    const auto typeOf = [](GateRig& r) { return r.gate->getParameterInfo(Spectral::kRate)->type; };
    const vxParameterType* freeType = typeOf(a);
    a.set(Spectral::kSync, 0.49f);
    EXPECT_FALSE(a.gate->synced());
    EXPECT_EQ(typeOf(a), freeType);
    a.set(Spectral::kSync, 0.5f);
    EXPECT_TRUE(a.gate->synced());
    ASSERT_NE(typeOf(a), freeType);
    EXPECT_EQ(typeOf(b), freeType) << "another instance's record stays";
    char text[vxParameterType::kTextSize] = {};
    typeOf(a)->getValueText(text, 0.3f); // index 3
    EXPECT_STREQ(text, "1/4");
    // A quarter note at 120 beats a minute: 682 samples a frame advance
    // the accumulator by 682 / 24,000 at 48 kHz.
    a.set(Spectral::kRate, 0.3f);
    EXPECT_NEAR(a.gate->engine(0).rate, 682.0f / 24000.0f, 1e-4f);
    a.set(Spectral::kSync, 0.0f);
    EXPECT_EQ(typeOf(a), freeType);
    EXPECT_NEAR(a.gate->engine(0).rate, std::exp(-6.76f * 0.3f), 1e-6f);
}

TEST(SpectralGate, ParameterLawsReachBothEngines)
{
    GateRig r(44100.0f);
    r.set(Spectral::kMaxLev, 0.0f);
    r.set(Spectral::kMinLev, 0.5f);
    r.set(Spectral::kMaxFreq, 0.5f);
    r.set(Spectral::kStereoLP, 1.0f);
    r.set(Spectral::kGain, 1.0f);
    for (int c = 0; c < 2; ++c) {
        const SpectralOverlapFFT& e = r.gate->engine(c);
        EXPECT_EQ(e.maxThreshold, 0.0f);
        EXPECT_NEAR(e.minThreshold, std::exp(-11.5f), 1e-9f);
        // 632 Hz: trunc(632.46 x 4096 / 44100 + 0.5).
        EXPECT_EQ(e.maxIndex, 59);
        EXPECT_EQ(e.rotationStart, 1858);
        EXPECT_EQ(e.phaseTable, r.gate->phaseTable(c));
    }
    EXPECT_NEAR(r.gate->gainTarget(), 16.0f, 1e-4f);
    // Out of range values come in as the record's rule makes them.
    r.set(Spectral::kMix, std::nanf(""));
    EXPECT_TRUE(std::isfinite(r.gate->mixTarget()));
    // The two tables differ: the channels turn apart.
    EXPECT_NE(r.gate->phaseTable(0)[5], r.gate->phaseTable(1)[5]);
}

} // namespace
