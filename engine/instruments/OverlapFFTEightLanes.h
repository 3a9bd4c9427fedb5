#pragma once
// The eight-lane vector type of the wider paths (OverlapFFTAvx2.cpp, and
// OverlapFFTAvx512.cpp, where AVX-512 gives the same code 32 registers):
// included only by files compiled with AVX2 and FMA.
#include "engine/instruments/OverlapFFTKernels.h"

namespace Nox::T8::fft {
namespace {

struct EightLanes
{
    using F = __m256;
    static constexpr int kWidth = 8;
#ifdef __AVX512F__
    static constexpr int kRegisters = 32;
#else
    static constexpr int kRegisters = 16;
#endif
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F a) { _mm256_storeu_ps(p, a); }
    static F broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static F set1(float x) { return _mm256_set1_ps(x); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F neg(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static F mulAdd(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F mulSub(F a, F b, F c) { return _mm256_fmsub_ps(a, b, c); }
    // Lanes in kEightLaneOrder: complex values 0 1 4 5 2 3 6 7.
    static void deinterleave(const float* p, F& re, F& im)
    {
        const F a = _mm256_loadu_ps(p);     // r0 i0 r1 i1 | r2 i2 r3 i3
        const F b = _mm256_loadu_ps(p + 8); // r4 i4 r5 i5 | r6 i6 r7 i7
        re = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)); // r0 r1 r4 r5 | r2 r3 r6 r7
        im = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void interleave(float* p, F re, F im)
    {
        _mm256_storeu_ps(p, _mm256_unpacklo_ps(re, im));     // r0 i0 r1 i1 | r2 i2 r3 i3
        _mm256_storeu_ps(p + 8, _mm256_unpackhi_ps(re, im)); // r4 i4 r5 i5 | r6 i6 r7 i7
    }
    static constexpr int lane(int i) { return kEightLaneOrder[i]; }
    static void transpose(F (&a)[8])
    {
        const F t0 = _mm256_unpacklo_ps(a[0], a[1]);
        const F t1 = _mm256_unpackhi_ps(a[0], a[1]);
        const F t2 = _mm256_unpacklo_ps(a[2], a[3]);
        const F t3 = _mm256_unpackhi_ps(a[2], a[3]);
        const F t4 = _mm256_unpacklo_ps(a[4], a[5]);
        const F t5 = _mm256_unpackhi_ps(a[4], a[5]);
        const F t6 = _mm256_unpacklo_ps(a[6], a[7]);
        const F t7 = _mm256_unpackhi_ps(a[6], a[7]);
        const F u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
        const F u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
        const F u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
        const F u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        const F u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const F u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const F u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const F u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        a[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
        a[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
        a[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
        a[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
        a[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
        a[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
        a[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
        a[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
    }
};

} // namespace
} // namespace Nox::T8::fft
