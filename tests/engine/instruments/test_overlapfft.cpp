// The complex transform (against a direct DFT, its round trip, the phase
// rotation before the inverse, each code path against a double-precision
// transform and against the plain radix-2 one) and the overlap-add engine
// (its latency, its gain, its start from silence, its independence of block
// sizes and of the transform's code path), and the plans made by the
// transform's users and not before.
#include "engine/instruments/OverlapFFT.h"
#include "engine/instruments/OverlapFFTKernels.h"
#include "support/ModuleRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Nox::T8::complexFft;
using Nox::T8::FftPath;
using Nox::T8::OverlapFFT;

// Number of complex values in most test transforms, and the length PlainEngine expects from the
// overlap engine. A buffer for it has 4096 floats: bin or sample k has its real part at 2k and its
// imaginary part at 2k + 1.
constexpr int kN = 2048;
constexpr double kPi = 3.14159265358979323846;

// Returns n complex values as 2n interleaved floats. The generator is seeded by the caller, so a
// failing case comes back with the same data on the next run.
std::vector<float> randomComplex(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(size_t(2 * n));
    for (float& v : x)
        v = value(random);
    return x;
}

// A real frame: random real parts, zero imaginary parts.
std::vector<float> randomReal(int n, unsigned seed)
{
    // Both parts are drawn and the odd positions cleared afterwards, so the real parts equal those
    // of randomComplex with the same seed.
    std::vector<float> x = randomComplex(n, seed);
    for (int i = 0; i < n; ++i)
        x[size_t(2 * i + 1)] = 0.0f;
    return x;
}

// Gives tolerances a scale: float rounding error in a transform follows the size of the whole
// frame, not that of a single bin. Values are read in pairs, so the length must be even; an empty
// vector gives 0.
double largestMagnitude(const std::vector<float>& x)
{
    double m = 0.0;
    for (size_t i = 0; i < x.size(); i += 2)
        m = std::max(m, std::hypot(double(x[i]), double(x[i + 1])));
    return m;
}

// The loop is bounded by a alone, so b must be at least as long.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double m = 0.0;
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        m = std::max(m, std::hypot(double(a[i]) - b[i], double(a[i + 1]) - b[i + 1]));
    return m;
}

// Every value of every plan's tables is, bit for bit, the single-precision
// rounding of cos and sin of -2 pi m / n worked out on its own.
TEST(ComplexFft, EveryPlanTableHoldsItsAngleWorkedOutDirectly)
{
    namespace fft = Nox::T8::fft;
    // Mismatches are gathered in a string rather than asserted one by one: a wrong table would
    // otherwise report thousands of failures. Only the first wrong place is kept.
    int checked = 0;
    std::string firstWrong;
    // Comparing patterns instead of values tells 0.0 from -0.0. That matters at m = 0, where the
    // angle is -0.0 and its sine is -0.0 as well.
    const auto bits = [](float v) {
        std::uint32_t b = 0;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    // Position at in the table must hold the angle -2 pi m / size. The angle, cosine and sine are
    // worked out in double and rounded to float once, at the end.
    const auto check = [&](const char* what, int n, int at, int m, int size, const float* re, const float* im) {
        const double angle = -2.0 * kPi * double(m) / double(size);
        ++checked;
        if (firstWrong.empty() &&
            (bits(re[at]) != bits(float(std::cos(angle))) || bits(im[at]) != bits(float(std::sin(angle)))))
            firstWrong = std::string(what) + " of size " + std::to_string(n) + " at " + std::to_string(at);
    };
    for (int n = fft::kMinPlanned; n <= fft::kMaxPlanned; n *= 2) {
        const fft::Plan* p = fft::plan(n);
        ASSERT_NE(p, nullptr) << n;
        for (int r = 0; r < p->rows; ++r)
            for (int c = 0; c < p->cols; ++c) {
                const int at = r * p->cols + c;
                check("grid", n, at, r * c, n, p->gridRe, p->gridIm);
                // The eight-lane grid keeps each group of eight columns together but permutes the
                // columns within it. Column 13, for instance, holds the factor of column 8 +
                // kEightLaneOrder[5]. The row's own order is unchanged.
                const int column = c - c % 8 + fft::kEightLaneOrder[c % 8];
                check("eight-lane grid", n, at, r * column, n, p->gridEightRe, p->gridEightIm);
            }
        // A plan carries two alternative chains of passes, and both are checked whichever one this
        // machine would run.
        for (const fft::Passes* chain : {&p->manyRegisters, &p->fewRegisters}) {
            const auto passes = [&](int count, const fft::Pass* pass) {
                for (int i = 0; i < count; ++i) {
                    // A pass may have no twiddle table, and then there is nothing to compare.
                    if (!pass[i].twiddleRe)
                        continue;
                    // Each j owns radix - 1 neighbouring entries; t starts at 1 because the factor
                    // for t = 0 is 1 and is not stored. In a radix-4 pass of size 16, j = 2 and t
                    // = 3 is found at 2 * 3 + 2 = 8 and holds the angle -2 pi * 6 / 16.
                    for (int j = 0; j < pass[i].size / pass[i].radix; ++j)
                        for (int t = 1; t < pass[i].radix; ++t)
                            check("twiddle", n, j * (pass[i].radix - 1) + t - 1, j * t, pass[i].size,
                                  pass[i].twiddleRe, pass[i].twiddleIm);
                }
            };
            passes(chain->columnPasses, chain->columnPass);
            passes(chain->rowPasses, chain->rowPass);
        }
    }
    // Had the loops run over nothing, the string would still be empty and the test would pass, so
    // the number of comparisons is held to a minimum too.
    EXPECT_GT(checked, 4 * fft::kMaxPlanned);
    EXPECT_EQ(firstWrong, "");
}

TEST(ComplexFft, AgreesWithADirectTransformBothWays)
{
    // The direct sum costs n * n steps, which is why a few sizes stand in for the whole range
    // here.
    for (const int n : {8, 64, kN}) {
        for (const bool inverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << (inverse ? " inverse" : " forward"));
            const std::vector<float> input = randomComplex(n, 3u + unsigned(n));
            std::vector<float> fast = input;
            complexFft(fast.data(), n, inverse);
            // The forward transform turns by a negative angle and the inverse by a positive one;
            // neither is scaled by 1 / n.
            const double sign = inverse ? 1.0 : -1.0;
            double worst = 0.0;
            for (int k = 0; k < n; ++k) {
                std::complex<double> sum = 0.0;
                // The factor repeats every n steps, so k * t is reduced modulo n first, which
                // keeps the angle below one turn and its rounding small. The largest product, 2047
                // * 2047, still fits an int.
                for (int t = 0; t < n; ++t)
                    sum += std::complex<double>(input[size_t(2 * t)], input[size_t(2 * t + 1)]) *
                           std::polar(1.0, sign * 2.0 * kPi * double((k * t) % n) / double(n));
                const std::complex<double> got(fast[size_t(2 * k)], fast[size_t(2 * k + 1)]);
                worst = std::max(worst, std::abs(got - sum));
            }
            // The limit is relative to the largest bin, since a small bin carries rounding error
            // from the large ones.
            EXPECT_LT(worst, 1e-4 * largestMagnitude(fast));
        }
    }
}

// Neither direction normalises, so a round trip multiplies by 2048 and callers must allow for that
// factor. The inputs lie within -1 and 1, which makes the tolerance 1e-5 * 2048, about 0.02, for
// every value.
TEST(ComplexFft, ForwardThenInverseGivesTheInputTimesN)
{
    const std::vector<float> input = randomComplex(kN, 11);
    std::vector<float> x = input;
    complexFft(x.data(), kN, false);
    complexFft(x.data(), kN, true);
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], kN * input[i], 1e-5 * kN * std::max(1.0f, std::fabs(input[i]))) << i;
}

// An impulse at position 0 meets only the factor 1, so each bin is 1 + 0i in both directions. A
// misplaced or wrongly scaled output shows here without any reference transform.
TEST(ComplexFft, AUnitImpulseGivesAllOnes)
{
    for (const bool inverse : {false, true}) {
        std::vector<float> x(2 * kN, 0.0f);
        x[0] = 1.0f;
        complexFft(x.data(), kN, inverse);
        for (int k = 0; k < kN; ++k) {
            ASSERT_FLOAT_EQ(x[size_t(2 * k)], 1.0f) << k;
            ASSERT_FLOAT_EQ(x[size_t(2 * k + 1)], 0.0f) << k;
        }
    }
}

TEST(ComplexFft, LeavesABufferWhoseSizeIsNoPowerOfTwo)
{
    // A length of 1 belongs here although it is a power of two: the transform of a single value is
    // that value, so the buffer stays unchanged as well.
    for (const int n : {0, 1, 3, 1000}) {
        // At n = 0 the buffer still gets one complex value, so a stray write would be seen instead
        // of comparing two empty vectors.
        const std::vector<float> input = randomComplex(std::max(n, 1), 2);
        std::vector<float> x = input;
        complexFft(x.data(), n, false);
        EXPECT_EQ(x, input) << n;
    }
}

// The rotation of the inverse needs both a table and a nonzero scale. Without either one the
// result must be equal bit for bit, not just close. Start 0 leaves no low bins exempt, so a turn
// applied by mistake would show.
TEST(ComplexFft, WithoutScaleOrTableTheInverseIsPlain)
{
    std::vector<float> table(kN, 1.0f);
    std::vector<float> plain = randomComplex(kN, 5);
    // The copies must be taken before the next line, because the transform works in place.
    std::vector<float> noScale = plain, noTable = plain;
    complexFft(plain.data(), kN, true);
    complexFft(noScale.data(), kN, true, table.data(), 0.0f, 0);
    complexFft(noTable.data(), kN, true, nullptr, 1.0f, 0);
    EXPECT_EQ(noScale, plain);
    EXPECT_EQ(noTable, plain);
    // A forward transform never turns.
    std::vector<float> forward = randomComplex(kN, 6), turned = forward;
    complexFft(forward.data(), kN, false);
    complexFft(turned.data(), kN, false, table.data(), 1.0f, 0);
    EXPECT_EQ(turned, forward);
}

// Turning a bin changes its phase and not its magnitude, and turning mirror bins in opposite
// directions keeps the spectrum that of a real signal. Both are checked from outside, by
// transforming the rotated result forward again.
TEST(ComplexFft, TheRotationKeepsMagnitudesAndARealFrameReal)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> phase(-float(kPi), float(kPi));
    std::vector<float> table(kN);
    for (float& p : table)
        p = phase(random);
    const int start = 200; // float positions: bins above 100 turn
    const std::vector<float> signal = randomReal(kN, 21);

    std::vector<float> spectrum = signal;
    complexFft(spectrum.data(), kN, false);
    std::vector<float> turned = spectrum;
    // The 0.8 scales the angles, not the amplitudes: the magnitudes below must still match those
    // before the turn.
    complexFft(turned.data(), kN, true, table.data(), 0.8f, start);

    // The turned spectrum is the forward transform of the result / N.
    std::vector<float> back = turned;
    // The unscaled inverse followed by a forward transform gives N times the turned spectrum,
    // hence the division by kN in the loop.
    complexFft(back.data(), kN, false);
    double changed = 0.0;
    for (int k = 0; k < kN; ++k) {
        const std::complex<double> before(spectrum[size_t(2 * k)], spectrum[size_t(2 * k + 1)]);
        const std::complex<double> after(back[size_t(2 * k)] / kN, back[size_t(2 * k + 1)] / kN);
        ASSERT_NEAR(std::abs(after), std::abs(before), 1e-4 * std::max(1.0, std::abs(before))) << k;
        // Folds the upper half onto the lower one, so a bin and its mirror are judged alike: k =
        // 2000 counts as bin 48 and must stay, k = 1900 counts as bin 148 and may turn.
        const int bin = std::min(k, kN - k);
        if (bin <= start / 2)
            ASSERT_LT(std::abs(after - before), 1e-3 * std::max(1.0, std::abs(before))) << k;
        else
            changed = std::max(changed, std::abs(after - before));
    }
    // Without this, a rotation that did nothing at all would pass the checks in the loop.
    EXPECT_GT(changed, 1.0) << "the bins above the start turn";

    // For a real result the imaginary parts are rounding residue, measured against the largest
    // real part.
    double peak = 0.0, residue = 0.0;
    for (int t = 0; t < kN; ++t) {
        peak = std::max(peak, std::fabs(double(turned[size_t(2 * t)])));
        residue = std::max(residue, std::fabs(double(turned[size_t(2 * t + 1)])));
    }
    EXPECT_LT(residue, 1e-4 * peak);
}

// ---------------------------------------------------------------------------

// Holds a code path for one scope; the best one again after.
class PathChoice
{
public:
    // The choice outlasts the call, so it is tied to a scope: the destructor also runs when an
    // ASSERT leaves the test early. It selects the best path, not the one chosen before, so an
    // inner PathChoice would end the effect of an outer one.
    explicit PathChoice(FftPath path) { Nox::T8::chooseFftPath(path); }
    ~PathChoice() { Nox::T8::chooseBestFftPath(); }
    // A copy would have a destructor of its own and would reset the path while the first object
    // still relies on it.
    PathChoice(const PathChoice&) = delete;
    PathChoice& operator=(const PathChoice&) = delete;
};

// Paths reported as unavailable are left out, so tests that loop over this list cover what the
// machine can run and do not fail for the rest.
std::vector<FftPath> availablePaths()
{
    std::vector<FftPath> paths;
    for (const FftPath p : {FftPath::Reference, FftPath::Baseline, FftPath::Avx2, FftPath::Avx512})
        if (Nox::T8::fftPathAvailable(p))
            paths.push_back(p);
    return paths;
}

const char* name(FftPath path)
{
    // There is no default case, so compilers that check enum switches can point out a path added
    // later. The return after the switch covers values outside the enumerators.
    switch (path) {
    case FftPath::Reference: return "reference";
    case FftPath::Baseline: return "baseline";
    case FftPath::Avx2: return "AVX2";
    case FftPath::Avx512: return "AVX-512";
    }
    return "?";
}

// An independent transform in double precision (recursive radix 2).
void exactFft(std::complex<double>* x, int n, int stride, std::complex<double>* out, double sign)
{
    // Splits into even and odd samples by doubling the stride: for n = 4 the halves read x[0],
    // x[2] and x[1], x[3]. The length must be a power of two, as 3 would halve to 1 and leave
    // out[2] unwritten. The out buffer must not overlap x, which is read throughout the recursion.
    if (n == 1) {
        out[0] = x[0];
        return;
    }
    std::vector<std::complex<double>> even(size_t(n / 2)), odd(size_t(n / 2));
    exactFft(x, n / 2, 2 * stride, even.data(), sign);
    exactFft(x + stride, n / 2, 2 * stride, odd.data(), sign);
    // Joins the halves. Bin k + n / 2 has the same factor as bin k turned by half a circle, which
    // is why the same product is subtracted there.
    for (int k = 0; k < n / 2; ++k) {
        const std::complex<double> t = std::polar(1.0, sign * 2.0 * kPi * double(k) / double(n)) * odd[size_t(k)];
        out[k] = even[size_t(k)] + t;
        out[k + n / 2] = even[size_t(k)] - t;
    }
}

TEST(ComplexFft, EveryPathMatchesADoublePrecisionTransformAtEverySize)
{
    // A buffer one float off the vector alignment too: the caller's buffer
    // promises no more than float alignment.
    for (const FftPath path : availablePaths()) {
        // Declared inside the loop so that each path is released before the next one is chosen.
        PathChoice choice(path);
        for (int n = 2; n <= 4096; n *= 2) {
            for (const bool inverse : {false, true}) {
                for (const int offset : {0, 1}) {
                    SCOPED_TRACE(testing::Message() << name(path) << ", " << n << (inverse ? " inverse" : " forward")
                                                    << ", offset " << offset);
                    const std::vector<float> input = randomComplex(n, unsigned(n) + (inverse ? 1u : 0u));
                    const size_t count = size_t(n);
                    std::vector<std::complex<double>> x(count), exact(count);
                    for (int i = 0; i < n; ++i)
                        x[size_t(i)] = {input[size_t(2 * i)], input[size_t(2 * i + 1)]};
                    exactFft(x.data(), n, 1, exact.data(), inverse ? 1.0 : -1.0);

                    // With offset 1 the storage is one float longer and the data begins one float
                    // in, which puts the complex values off the boundaries that aligned vector
                    // loads need.
                    std::vector<float> storage(size_t(2 * n + offset), 0.0f);
                    std::copy(input.begin(), input.end(), storage.begin() + offset);
                    complexFft(storage.data() + offset, n, inverse);
                    double worst = 0.0, peak = 0.0;
                    for (int k = 0; k < n; ++k) {
                        const std::complex<double> got(storage[size_t(offset + 2 * k)],
                                                       storage[size_t(offset + 2 * k + 1)]);
                        worst = std::max(worst, std::abs(got - exact[size_t(k)]));
                        peak = std::max(peak, std::abs(exact[size_t(k)]));
                    }
                    // A hundred times tighter than the limit against the direct sum, and the same
                    // for every path, size, direction and offset.
                    EXPECT_LT(worst, 1e-6 * peak);
                }
            }
        }
    }
}

TEST(ComplexFft, TheVectorPathsAgreeWithThePlainRadix2Transform)
{
    // The same random frame through each path, forward and back: apart
    // by float rounding alone.
    const std::vector<float> input = randomComplex(kN, 31);
    // Element 0 is the forward transform and element 1 the unscaled inverse of that result, both
    // by the reference path. The braces end that choice before the loop makes its own.
    std::vector<float> plain[2];
    {
        PathChoice choice(FftPath::Reference);
        plain[0] = input;
        complexFft(plain[0].data(), kN, false);
        plain[1] = plain[0];
        complexFft(plain[1].data(), kN, true);
    }
    for (const FftPath path : availablePaths()) {
        SCOPED_TRACE(name(path));
        PathChoice choice(path);
        std::vector<float> x = input;
        complexFft(x.data(), kN, false);
        EXPECT_LT(maxDifference(x, plain[0]), 1e-6 * largestMagnitude(plain[0]));
        // The inverse starts from the reference spectrum rather than from this path's own, so
        // errors of the forward step are not counted twice.
        x = plain[0];
        complexFft(x.data(), kN, true);
        EXPECT_LT(maxDifference(x, plain[1]), 1e-6 * largestMagnitude(plain[1]));
    }
}

// ---------------------------------------------------------------------------

// An engine whose hook leaves the spectrum as it is, and finds it that of
// a real frame exactly: each mirror bin the conjugate of its bin.
class PlainEngine : public OverlapFFT
{
public:
    // Counts hook calls, one for each filled frame, which lets the tests check the engine's
    // schedule.
    int framesSeen = 0;

protected:
    // A failing ASSERT returns from this hook alone; the engine carries on and the test is still
    // marked as failed.
    void processSpectrum(float* spectrum, int n) override
    {
        EXPECT_EQ(n, kN);
        ++framesSeen;
        // Exactly the spectrum of a real frame.
        EXPECT_EQ(spectrum[1], 0.0f);
        // The first bin and the middle one are their own mirrors, so in a real frame's spectrum
        // their imaginary parts are zero. The middle bin, n / 2, has its imaginary part at 2 * (n
        // / 2) + 1 = n + 1.
        EXPECT_EQ(spectrum[n + 1], 0.0f);
        for (int b = 1; b < n / 2; ++b) {
            ASSERT_EQ(spectrum[2 * (n - b)], spectrum[2 * b]) << b;
            ASSERT_EQ(spectrum[2 * (n - b) + 1], -spectrum[2 * b + 1]) << b;
        }
    }
};

// Feeds the input in blocks and returns the left output after checking that the right one is
// identical. The last block may be shorter: 683 samples in blocks of 100 end with one of 83. The
// engine keeps its state between calls, and block must be positive or the loop would not advance.
std::vector<float> run(PlainEngine& e, const std::vector<float>& input, int block)
{
    std::vector<float> left(input.size()), right(input.size());
    for (size_t done = 0; done < input.size(); done += size_t(block)) {
        const int n = int(std::min(input.size() - done, size_t(block)));
        const float* in[1] = {input.data() + done};
        float* out[2] = {left.data() + done, right.data() + done};
        e.process(in, out, n);
    }
    EXPECT_EQ(left, right);
    return left;
}

std::vector<float> sine(int frames, double hz, double rate, float level)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[size_t(i)] = level * float(std::sin(2.0 * kPi * hz * i / rate));
    return x;
}

TEST(OverlapFFT, PreparesTheFramesStaggeredAndTheWindowScaled)
{
    PlainEngine e;
    // Before prepare the engine has no size, which is also the state in which process writes
    // nothing.
    EXPECT_EQ(e.size(), 0);
    e.prepare();
    EXPECT_EQ(e.size(), kN);
    EXPECT_EQ(e.overlap(), 3);
    // Frames at 0, 682 and 1365: the last one fills first.
    EXPECT_EQ(e.samplesToNextFrame(), kN - 1365);
    const std::vector<float> x(kN - 1365, 0.1f);
    run(e, x, 100);
    EXPECT_EQ(e.framesSeen, 1);
    // After 683 samples the third frame has wrapped to 0 and the second has moved from 682 to
    // 1365, so it is next, again 683 samples away.
    EXPECT_EQ(e.samplesToNextFrame(), 1365 - 682);
    EXPECT_FLOAT_EQ(e.window()[0], 0.0f);
    // This is the middle of the window, about 1.4142 / 45.25 = 0.03125. Its square times 2048 is
    // 2, which cancels the factor N of the unscaled transform pair.
    EXPECT_NEAR(e.window()[kN / 2], 2.0 * 0.7071 / std::sqrt(double(kN)), 1e-6);
}

// A sample is stored in each frame and read back when that position comes round again, 2048
// samples later. An impulse at 100 must therefore peak at 2148 wherever it falls within the three
// frames.
TEST(OverlapFFT, AnImpulseComesOutExactlyTheTransformLengthLater)
{
    for (const int at : {0, 100, 1500}) {
        SCOPED_TRACE(at);
        PlainEngine e;
        e.prepare();
        std::vector<float> input(3 * kN, 0.0f);
        input[size_t(at)] = 1.0f;
        const std::vector<float> y = run(e, input, 512);
        // Compares magnitudes, so a peak of inverted sign would be found too.
        const auto peak = std::max_element(y.begin(), y.end(), [](float a, float b) {
            return std::fabs(a) < std::fabs(b);
        });
        EXPECT_EQ(peak - y.begin(), at + kN);
        for (size_t i = 0; i < y.size(); ++i) {
            if (int(i) != at + kN) {
                ASSERT_LT(std::fabs(y[i]), 1e-5f * std::fabs(*peak)) << i;
            }
        }
    }
}

TEST(OverlapFFT, StaysSilentUntilTheFramesHaveFilledThenPassesAtAGainOf2_25)
{
    PlainEngine e;
    e.prepare();
    const std::vector<float> x = sine(6 * kN, 1000.0, 48000.0, 0.5f);
    const std::vector<float> y = run(e, x, 256);
    for (int i = 0; i < kN; ++i)
        ASSERT_LT(std::fabs(y[size_t(i)]), 1e-6f) << i;
    // Leaves out the silent start and compares the energy of the output with that of the input
    // 2048 samples earlier. The window is applied twice; if it has a Hann shape, whose square
    // averages 3/8, three frames with a peak factor of 2 give 2 * 3 * 3/8 = 2.25.
    double in = 0.0, out = 0.0;
    for (size_t i = 2 * kN; i < y.size(); ++i) {
        in += double(x[i - kN]) * x[i - kN];
        out += double(y[i]) * y[i];
    }
    EXPECT_NEAR(std::sqrt(out / in), 2.25, 2.25 * 0.01);
    // Three frames a transform length: one hook call per 682-odd samples.
    EXPECT_NEAR(e.framesSeen, int(y.size()) * 3 / kN, 2);
}

TEST(OverlapFFT, TheOutputDoesNotDependOnTheBlockSize)
{
    std::mt19937 random(4);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> x(5 * kN);
    for (float& v : x)
        v = value(random);
    std::vector<std::vector<float>> outputs;
    // One sample at a time, a size that does not divide the transform length, and one twice that
    // length, so that a single call has to pass several frame ends.
    for (const int block : {1, 333, 4096}) {
        PlainEngine e;
        e.prepare();
        outputs.push_back(run(e, x, block));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(OverlapFFT, NoFramesOrNoPrepareWriteNothing)
{
    // The outputs start at 7 so that even a written zero would be noticed; the inputs are nonzero
    // for the same reason.
    const float input[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float left[4] = {7.0f, 7.0f, 7.0f, 7.0f}, right[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    const float* in[1] = {input};
    float* out[2] = {left, right};
    PlainEngine unprepared;
    unprepared.process(in, out, 4);
    PlainEngine e;
    e.prepare();
    e.process(in, out, 0);
    e.process(in, out, -3);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(left[i], 7.0f);
        EXPECT_EQ(right[i], 7.0f);
    }
}

// The engine one sample at a time over complex frames (each spectrum made
// that of a real frame exactly), with a hook that weights the bins and a
// rotation: the engine must give exactly its output, also when the
// rotation changes on the way.
struct SampleModel
{
    // A copy of the engine's window, so both sides multiply by the same floats.
    std::vector<float> window;
    std::vector<float> frames[3];
    // Next index to read and write in each frame, from 0 to kN - 1.
    int position[3];
    // Not owned: the phases must outlive the model.
    const float* table = nullptr;
    // Must follow the engine's rotationScale, and change at the same sample.
    float scale = 0.6f;

    explicit SampleModel(const float* w, const float* phases) : window(w, w + kN), table(phases)
    {
        for (int k = 0; k < 3; ++k) {
            frames[k].assign(2 * kN, 0.0f);
            // Multiplying before dividing gives 0, 682 and 1365; kN / 3 * k would give 1364 for
            // the last frame and shift its schedule by a sample.
            position[k] = k * kN / 3;
        }
    }

    float step(float x)
    {
        float y = 0.0f;
        for (int k = 0; k < 3; ++k) {
            float* frame = frames[k].data();
            int j = position[k];
            // The old value is the processed output of one transform length ago and has to be read
            // before the new input replaces it.
            const float r = frame[2 * j];
            frame[2 * j] = window[size_t(j)] * x;
            frame[2 * j + 1] = 0.0f;
            // The frames are added in the order 0, 1, 2. Float sums depend on their order, and the
            // comparison with the engine is exact.
            y += window[size_t(j)] * r;
            // A full frame is transformed at once, so its first processed value is read on the
            // next step.
            if (++j == kN) {
                complexFft(frame, kN, false);
                // Rounding leaves mirror bins slightly different. Copying the lower half as
                // conjugates, and clearing the imaginary parts of bins 0 and kN / 2, makes the
                // spectrum exactly that of a real frame before the hook sees it.
                for (int b = 1; b < kN / 2; ++b) {
                    frame[2 * (kN - b)] = frame[2 * b];
                    frame[2 * (kN - b) + 1] = -frame[2 * b + 1];
                }
                frame[1] = 0.0f;
                frame[kN + 1] = 0.0f;
                weigh(frame);
                complexFft(frame, kN, true, table, scale, 100);
                j = 0;
            }
            position[k] = j;
        }
        return y;
    }

    // Static and shared with WeighingEngine, so both sides do the same arithmetic. The gain falls
    // in steps of 64 bins: 1 for bins 0 to 63, 1/2 for 64 to 127. Mirror bins get equal gains (bin
    // 2000 counts as 48), which keeps the frame real.
    static void weigh(float* spectrum)
    {
        for (int b = 0; b < kN; ++b) {
            const float g = 1.0f / float(1 + std::min(b, kN - b) / 64);
            spectrum[2 * b] *= g;
            spectrum[2 * b + 1] *= g;
        }
    }
};

class WeighingEngine : public OverlapFFT
{
protected:
    void processSpectrum(float* spectrum, int) override { SampleModel::weigh(spectrum); }
};

TEST(OverlapFFT, MatchesTheSampleBySampleEngineExactly)
{
    std::mt19937 random(14);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> table(kN);
    for (float& p : table)
        p = value(random) * 6.0f;
    std::vector<float> x(4 * kN + 123);
    for (float& v : x)
        v = value(random);
    for (const int block : {1, 37, 256, 700, 4096}) {
        SCOPED_TRACE(block);
        WeighingEngine e;
        e.prepare();
        e.phaseTable = table.data();
        e.rotationScale = 0.6f;
        e.rotationStart = 100;
        // Built after prepare, since the constructor copies kN values from the engine's window.
        SampleModel model(e.window(), table.data());
        std::vector<float> left(x.size()), right(x.size());
        for (size_t done = 0; done < x.size(); done += size_t(block)) {
            // Changes the scale once, at the first block start past the middle of the 8315
            // samples: sample 4352 for blocks of 256. The model changes before it steps through
            // the same block, so both apply the new scale from the same frame on.
            if (done >= x.size() / 2 && e.rotationScale > 0.5f) {
                e.rotationScale = 0.3f;
                model.scale = 0.3f;
            }
            const int n = int(std::min(x.size() - done, size_t(block)));
            const float* in[1] = {x.data() + done};
            float* out[2] = {left.data() + done, right.data() + done};
            e.process(in, out, n);
            for (size_t i = done; i < done + size_t(n); ++i) {
                // The model advances exactly one step per engine sample; a skipped or repeated
                // step would put the two out of line for the rest of the run.
                const float expected = model.step(x[i]);
                ASSERT_EQ(left[i], expected) << i;
                ASSERT_EQ(right[i], expected) << i;
            }
        }
    }
}

TEST(OverlapFFT, EveryTransformPathGivesTheSameOutputWithinRounding)
{
    std::mt19937 random(8);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> x(4 * kN);
    for (float& v : x)
        v = value(random);
    std::vector<float> plain;
    {
        PathChoice choice(FftPath::Reference);
        PlainEngine e;
        e.prepare();
        plain = run(e, x, 256);
    }
    for (const FftPath path : availablePaths()) {
        SCOPED_TRACE(name(path));
        PathChoice choice(path);
        PlainEngine e;
        e.prepare();
        const std::vector<float> y = run(e, x, 256);
        double worst = 0.0;
        for (size_t i = 0; i < y.size(); ++i)
            worst = std::max(worst, double(std::fabs(y[i] - plain[i])));
        // An absolute limit, for inputs within half of full scale.
        EXPECT_LT(worst, 2e-6);
    }
}

TEST(OverlapFFT, APrepareStartsAgainFromSilence)
{
    PlainEngine e;
    e.prepare();
    const std::vector<float> x = sine(3 * kN, 440.0, 44100.0, 0.5f);
    const std::vector<float> first = run(e, x, 512);
    // The same engine is used again with its frames still full of the first run. Equal output
    // means prepare clears them and also restores the staggered positions.
    e.prepare();
    EXPECT_EQ(run(e, x, 512), first);
}

// Before any user of the transform exists its plans are not made and a
// transform is the plain one, bit for bit; constructing a user makes them,
// so its transforms on the audio thread take the vector path. Each user in
// a process of its own: any other case here makes the plans.
TEST(ComplexFftPlans, AreMadeByEachUsersConstructionAndNotBefore)
{
    // This style starts the test program anew for each child process. A plain fork would inherit
    // any plans that earlier tests had already made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char* name;
        // A shared_ptr to void can hold users of unrelated types and still destroys each one
        // correctly, because the deleter is stored when the pointer is made.
        std::function<std::shared_ptr<void>()> make;
    } users[] = {
        {"overlap engine", [] { return std::make_shared<PlainEngine>(); }},
        {"spectral module", [] { return std::make_shared<testsupport::ModuleRig>("Spectral", 44100.0f, 512); }},
        {"chord display", [] { return std::make_shared<testsupport::ModuleRig>("ChordDisplay", 44100.0f, 512); }},
    };
    for (const auto& user : users) {
        SCOPED_TRACE(user.name);
        // The child transforms the same input before and after the user is made, then by the
        // reference path. That one comes last, so switching paths cannot affect the two results
        // being judged. Only early equal to plain together with late different from it exits with
        // 0.
        EXPECT_EXIT(
            {
                const std::vector<float> input = randomComplex(kN, 41);
                std::vector<float> early = input;
                complexFft(early.data(), kN, false);
                const std::shared_ptr<void> made = user.make();
                std::vector<float> late = input;
                complexFft(late.data(), kN, false);
                std::vector<float> plain = input;
                {
                    PathChoice choice(FftPath::Reference);
                    complexFft(plain.data(), kN, false);
                }
                // Exit codes: 1, the plans were there before; 2, the user
                // did not make them.
                std::exit(early != plain ? 1 : late == plain ? 2 : 0);
            },
            testing::ExitedWithCode(0), "");
    }
}

} // namespace
