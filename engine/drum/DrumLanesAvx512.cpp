// The AVX2 lane run again, built where AVX-512 adds sixteen more vector
// registers: the run's state then stays in registers from sample to sample
// instead of passing through memory on the filter's chain. Same operations
// on every value in the same order as the AVX2 path. Called only where the
// processor has AVX-512 (foundation and 256-bit forms) besides AVX2 and FMA.
#include "engine/drum/DrumLanesWideVector.h"

namespace Nox::T8::drumlanes {
namespace {

// Eight lanes as with AVX2; the gains and the output, a left and a right per
// lane, in one 16-float register: one sum, one product and one store per
// sample instead of two of each and the shuffles that pair them up.
struct Avx512 : Avx2
{
    static constexpr bool kPairedGains = true;
    static void pairs(const float* base, I index, F& first, F& second)
    {
        eightPairsThroughMemory(base, index, first, second);
    }
    using P = __m512;
    // The masked and zero-extending forms: the plain ones leave lanes
    // undefined, which the compiler warns of.
    static P widen(F a)
    {
        return _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, _mm512_setzero_pd(), _mm256_castps_pd(a), 0));
    }
    static P pairUp(F left, F right)
    {
        const __m512i order = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        return _mm512_maskz_permutex2var_ps(0xFFFF, widen(left), order, widen(right));
    }
    static void unpair(P both, F& left, F& right)
    {
        const __m512i order = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        alignas(64) float apart[16];
        _mm512_store_ps(apart, _mm512_maskz_permutexvar_ps(0xFFFF, order, both));
        left = _mm256_load_ps(apart);
        right = _mm256_load_ps(apart + 8);
    }
    static P addPairs(P a, P b) { return _mm512_add_ps(a, b); }
    static P mulPairs(P a, P b) { return _mm512_mul_ps(a, b); }
    // Each lane's value twice, side by side.
    static P twice(F a)
    {
        const __m512i order = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
        return _mm512_maskz_permutexvar_ps(0xFFFF, order, widen(a));
    }
    static void storeBoth(float* p, P both) { _mm512_storeu_ps(p, both); }
};

} // namespace

Kernel avx512Kernel(int vectors, bool modes, bool plain, int reads)
{
    if (vectors == 1 && reads <= 4) {
        return reads <= 1   ? kernelTable<Avx2Narrow, true, 1, 1>(vectors, modes, plain)
               : reads <= 2 ? kernelTable<Avx2Narrow, true, 1, 2>(vectors, modes, plain)
                            : kernelTable<Avx2Narrow, true, 1, 4>(vectors, modes, plain);
    }
    constexpr int kMost = kLanes / Avx512::kWidth;
    return reads <= 4 ? kernelTable<Avx512, true, kMost, 4>(vectors, modes, plain)
                      : kernelTable<Avx512, true, kMost>(vectors, modes, plain);
}

} // namespace Nox::T8::drumlanes
