#pragma once
// The vector transform under complexFft, written once over a vector type
// and compiled once per path (OverlapFFT.cpp on the x86-64 baseline,
// OverlapFFTAvx2.cpp, OverlapFFTAvx512.cpp). The kernels have internal
// linkage and use nothing but intrinsics: a shared inline function compiled
// with the wider flags could otherwise be the copy the linker keeps for the
// baseline callers too. A transform takes 16 KB of stack for its scratch
// matrix and allocates nothing.
//
// The method: n = rows x cols. The values are a matrix of `rows` rows of
// `cols` values. Step one transforms every column (vectors across columns),
// step two turns each value by W_n^(column x row bin) and transposes into a
// scratch matrix, step three transforms every row of that (vectors across
// row bins) and writes the result in natural order. Each step is a chain
// of decimation-in-frequency passes of radix 8, 4 or 2 (each the same as 3,
// 2 or 1 radix-2 stages), whose results land in bit-reversed order; the
// tables below say where. An inverse is the forward transform of the
// conjugate, conjugated: the sign of the imaginary parts flips on the way in
// and on the way out. Between the steps a vector's values sit split, real
// parts then imaginary parts, in the place the interleaved values held.
#include <immintrin.h>

namespace Nox::T8::fft {

// The eight-lane paths hold values in this lane order: what the cheapest
// split of interleaved values into real and imaginary vectors gives (each
// half of the register takes its own pairs), and what the cheapest join
// takes.
constexpr int kEightLaneOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// Sizes with a plan: kMinPlanned to kMaxPlanned, powers of two.
constexpr int kMinPlanned = 16;
constexpr int kMaxPlanned = 2048;

// One decimation-in-frequency pass over blocks of `size` values: radix
// 2, 4 or 8, and for size above the radix the twiddles W_size^(j t),
// j < size / radix, t = 1 .. radix - 1, at [j (radix - 1) + t - 1].
struct Pass
{
    int size = 0;
    int radix = 0;
    const float* twiddleRe = nullptr;
    const float* twiddleIm = nullptr;
};

// The passes of steps one and three.
struct Passes
{
    static constexpr int kMaxPasses = 4;
    int columnPasses = 0; // over the rows of each column
    Pass columnPass[kMaxPasses];
    int rowPasses = 0; // over each row of the scratch matrix
    Pass rowPass[kMaxPasses];
    // The last row pass's block b writes bins t x (cols / radix) + lastBlock[b].
    const int* lastBlock = nullptr;
};

struct Plan
{
    int n = 0;
    int rows = 0;
    int cols = 0;
    // For 32 vector registers, radix 8 wherever it fits; for 16, radix 4
    // at most in the passes with twiddles (a radix-8 pass with its
    // twiddles no longer fits the registers).
    Passes manyRegisters;
    Passes fewRegisters;
    // W_n^(c r) at [r cols + c], r the row bin, c the column; in the
    // second pair the columns of each group of 8 in eight-lane order.
    const float* gridRe = nullptr;
    const float* gridIm = nullptr;
    const float* gridEightRe = nullptr;
    const float* gridEightIm = nullptr;
    // Where step one leaves row bin r of a column: at row rowSlot[r].
    const int* rowSlot = nullptr;
};

// The plan for n, or null for sizes without one; makes the plans if need
// be (prepareFftPlans): not for the audio thread.
const Plan* plan(int n);

// The AVX2 and FMA path (OverlapFFTAvx2.cpp) and the same with AVX-512's
// registers (OverlapFFTAvx512.cpp), for plans of at least 64 values (8 by
// 8), and whether the processor runs them.
void transformAvx2(float* buffer, const Plan& plan, bool inverse);
void transformAvx512(float* buffer, const Plan& plan, bool inverse);
bool avx2Available();
bool avx512Available();

namespace {

// The small steps must sit in their callers' registers.
#define ZOKA_FFT_INLINE inline __attribute__((always_inline))

template <class V>
struct Complex
{
    typename V::F re, im;
};

template <class V>
ZOKA_FFT_INLINE Complex<V> add(Complex<V> a, Complex<V> b)
{
    return {V::add(a.re, b.re), V::add(a.im, b.im)};
}

template <class V>
ZOKA_FFT_INLINE Complex<V> sub(Complex<V> a, Complex<V> b)
{
    return {V::sub(a.re, b.re), V::sub(a.im, b.im)};
}

// a x (-i)
template <class V>
ZOKA_FFT_INLINE Complex<V> timesMinusI(Complex<V> a)
{
    return {a.im, V::neg(a.re)};
}

// a x (re + i im)
template <class V>
ZOKA_FFT_INLINE Complex<V> times(Complex<V> a, typename V::F re, typename V::F im)
{
    return {V::mulSub(a.re, re, V::mul(a.im, im)), V::mulAdd(a.re, im, V::mul(a.im, re))};
}

// The forward transform of x[0 .. P), in place, in natural order.
template <class V, int P>
ZOKA_FFT_INLINE void dft(Complex<V>* x)
{
    if constexpr (P == 2) {
        const Complex<V> a = x[0];
        x[0] = add(a, x[1]);
        x[1] = sub(a, x[1]);
    } else if constexpr (P == 4) {
        const Complex<V> a = add(x[0], x[2]);
        const Complex<V> b = sub(x[0], x[2]);
        const Complex<V> c = add(x[1], x[3]);
        const Complex<V> d = timesMinusI(sub(x[1], x[3]));
        x[0] = add(a, c);
        x[1] = add(b, d);
        x[2] = sub(a, c);
        x[3] = sub(b, d);
    } else {
        static_assert(P == 8, "radix 2, 4 or 8");
        Complex<V> even[4] = {x[0], x[2], x[4], x[6]};
        Complex<V> odd[4] = {x[1], x[3], x[5], x[7]};
        dft<V, 4>(even);
        dft<V, 4>(odd);
        const typename V::F half = V::set1(0.70710678118654752f);
        // W_8 = (1 - i) / sqrt 2 and W_8^3 = (-1 - i) / sqrt 2.
        const Complex<V> o1 = {V::mul(V::add(odd[1].re, odd[1].im), half), V::mul(V::sub(odd[1].im, odd[1].re), half)};
        const Complex<V> o2 = timesMinusI(odd[2]);
        const Complex<V> o3 = {V::mul(V::sub(odd[3].im, odd[3].re), half),
                               V::mul(V::neg(V::add(odd[3].re, odd[3].im)), half)};
        x[0] = add(even[0], odd[0]);
        x[4] = sub(even[0], odd[0]);
        x[1] = add(even[1], o1);
        x[5] = sub(even[1], o1);
        x[2] = add(even[2], o2);
        x[6] = sub(even[2], o2);
        x[3] = add(even[3], o3);
        x[7] = sub(even[3], o3);
    }
}

template <int P>
constexpr int reversed(int t)
{
    return P == 2 ? t : P == 4 ? ((t & 1) << 1) | (t >> 1) : ((t & 1) << 2) | (t & 2) | (t >> 2);
}

// Split vectors: real parts at p, imaginary parts at p + W. The buffer is
// the caller's, so nothing assumes more than float alignment.
template <class V>
ZOKA_FFT_INLINE Complex<V> loadSplit(const float* p)
{
    return {V::load(p), V::load(p + V::kWidth)};
}

template <class V>
ZOKA_FFT_INLINE void storeSplit(float* p, Complex<V> a)
{
    V::store(p, a.re);
    V::store(p + V::kWidth, a.im);
}

// W interleaved values from p, conjugated when Conjugate.
template <class V, bool Conjugate>
ZOKA_FFT_INLINE Complex<V> loadInterleaved(const float* p)
{
    Complex<V> a;
    V::deinterleave(p, a.re, a.im);
    if constexpr (Conjugate)
        a.im = V::neg(a.im);
    return a;
}

template <class V, bool Conjugate>
ZOKA_FFT_INLINE void storeInterleaved(float* p, Complex<V> a)
{
    if constexpr (Conjugate)
        a.im = V::neg(a.im);
    V::interleave(p, a.re, a.im);
}

// One pass over `length` vectors `stride` floats apart, in place. Reads
// interleaved values when Interleaved (the first pass), else split ones;
// writes split ones.
template <class V, int P, bool Interleaved, bool Conjugate>
void pass(float* data, int stride, int length, const Pass& p)
{
    const int span = p.size / P; // the distance of a butterfly's values
    const float* twRe = p.twiddleRe;
    const float* twIm = p.twiddleIm;
    const bool twiddled = p.size > P;
    for (int block = 0; block < length; block += p.size) {
        for (int j = 0; j < span; ++j) {
            float* at = data + (block + j) * stride;
            Complex<V> x[P];
            _Pragma("GCC unroll 8")
            for (int t = 0; t < P; ++t) {
                if constexpr (Interleaved)
                    x[t] = loadInterleaved<V, Conjugate>(at + t * span * stride);
                else
                    x[t] = loadSplit<V>(at + t * span * stride);
            }
            dft<V, P>(x);
            if (twiddled) {
                const float* re = twRe + j * (P - 1) - 1;
                const float* im = twIm + j * (P - 1) - 1;
                _Pragma("GCC unroll 8")
                for (int t = 1; t < P; ++t)
                    x[t] = times(x[t], V::broadcast(re + t), V::broadcast(im + t));
            }
            _Pragma("GCC unroll 8")
            for (int t = 0; t < P; ++t)
                storeSplit<V>(at + reversed<P>(t) * span * stride, x[t]);
        }
    }
}

template <class V, bool Interleaved, bool Conjugate>
void anyPass(float* data, int stride, int length, const Pass& p)
{
    switch (p.radix) {
    case 8:
        pass<V, 8, Interleaved, Conjugate>(data, stride, length, p);
        break;
    case 4:
        pass<V, 4, Interleaved, Conjugate>(data, stride, length, p);
        break;
    default:
        pass<V, 2, Interleaved, Conjugate>(data, stride, length, p);
        break;
    }
}

// The last row pass (blocks of its radix, no twiddles): each row bin
// group's results go to the buffer, interleaved and in natural order.
template <class V, int P, bool Conjugate>
void lastPass(const float* data, float* out, int stride, const Plan& plan, const int* lastBlock, int group)
{
    constexpr int W = V::kWidth;
    const int blocks = plan.cols / P;
    for (int b = 0; b < blocks; ++b) {
        const float* at = data + b * P * stride;
        Complex<V> x[P];
        _Pragma("GCC unroll 8")
        for (int t = 0; t < P; ++t)
            x[t] = loadSplit<V>(at + t * stride);
        dft<V, P>(x);
        _Pragma("GCC unroll 8")
        for (int t = 0; t < P; ++t) {
            const int bin = t * blocks + lastBlock[b];
            storeInterleaved<V, Conjugate>(out + 2 * (bin * plan.rows + group * W), x[t]);
        }
    }
}

template <class V, bool Conjugate>
void anyLastPass(const float* data, float* out, int stride, const Plan& plan, const Passes& passes, int group)
{
    const int* lastBlock = passes.lastBlock;
    switch (passes.rowPass[passes.rowPasses - 1].radix) {
    case 8:
        lastPass<V, 8, Conjugate>(data, out, stride, plan, lastBlock, group);
        break;
    case 4:
        lastPass<V, 4, Conjugate>(data, out, stride, plan, lastBlock, group);
        break;
    default:
        lastPass<V, 2, Conjugate>(data, out, stride, plan, lastBlock, group);
        break;
    }
}

template <class V>
const Passes& passesFor(const Plan& plan)
{
    return V::kRegisters >= 32 ? plan.manyRegisters : plan.fewRegisters;
}

// Step one: every column through its passes, W columns at a time. Row r
// of the columns from c is at buffer + 2 (r cols + c).
template <class V, bool Conjugate>
void transformColumns(float* buffer, const Plan& plan)
{
    constexpr int W = V::kWidth;
    const Passes& passes = passesFor<V>(plan);
    for (int c = 0; c < plan.cols; c += W) {
        float* column = buffer + 2 * c;
        anyPass<V, true, Conjugate>(column, 2 * plan.cols, plan.rows, passes.columnPass[0]);
        for (int i = 1; i < passes.columnPasses; ++i)
            anyPass<V, false, Conjugate>(column, 2 * plan.cols, plan.rows, passes.columnPass[i]);
    }
}

// Step two: W row bins by W columns at a time, turned and transposed;
// scratch holds row bin r of column c at 2 (c rows + r). Lanes hold
// columns and then row bins in the path's lane order.
template <class V>
void turnAndTranspose(const float* buffer, float* scratch, const Plan& plan)
{
    constexpr int W = V::kWidth;
    const int rows = plan.rows;
    const int cols = plan.cols;
    const float* gridRe = W == 8 ? plan.gridEightRe : plan.gridRe;
    const float* gridIm = W == 8 ? plan.gridEightIm : plan.gridIm;
    for (int c = 0; c < cols; c += W) {
        for (int r = 0; r < rows; r += W) {
            typename V::F re[W], im[W];
            _Pragma("GCC unroll 8")
            for (int i = 0; i < W; ++i) {
                const int bin = r + V::lane(i);
                const Complex<V> a = loadSplit<V>(buffer + 2 * (plan.rowSlot[bin] * cols + c));
                const int at = bin * cols + c;
                const Complex<V> b = times(a, V::load(gridRe + at), V::load(gridIm + at));
                re[i] = b.re;
                im[i] = b.im;
            }
            V::transpose(re);
            V::transpose(im);
            _Pragma("GCC unroll 8")
            for (int i = 0; i < W; ++i)
                storeSplit<V>(scratch + 2 * ((c + V::lane(i)) * rows + r), Complex<V>{re[i], im[i]});
        }
    }
}

// Step three: every row of the scratch, W row bins at a time; the last
// pass writes the buffer.
template <class V, bool Conjugate>
void transformRows(float* scratch, float* buffer, const Plan& plan)
{
    constexpr int W = V::kWidth;
    const Passes& passes = passesFor<V>(plan);
    for (int r = 0; r < plan.rows; r += W) {
        float* row = scratch + 2 * r;
        for (int i = 0; i + 1 < passes.rowPasses; ++i)
            anyPass<V, false, Conjugate>(row, 2 * plan.rows, plan.cols, passes.rowPass[i]);
        anyLastPass<V, Conjugate>(row, buffer, 2 * plan.rows, plan, passes, r / W);
    }
}

// The whole transform through vector type V, n at least W x W.
template <class V>
void transform(float* buffer, const Plan& plan, bool inverse)
{
    alignas(64) float scratch[2 * kMaxPlanned];
    if (inverse) {
        transformColumns<V, true>(buffer, plan);
        turnAndTranspose<V>(buffer, scratch, plan);
        transformRows<V, true>(scratch, buffer, plan);
    } else {
        transformColumns<V, false>(buffer, plan);
        turnAndTranspose<V>(buffer, scratch, plan);
        transformRows<V, false>(scratch, buffer, plan);
    }
}

#undef ZOKA_FFT_INLINE

} // namespace

} // namespace Nox::T8::fft
