// The lane run with AVX2, eight lanes to a register, the regrouped filter's
// products fused. Built with its own flags (see CMakeLists.txt); the only
// fused products are the ones written so. Called only where the processor
// has AVX2 and FMA.
#include "engine/drum/DrumLanesWideVector.h"

namespace Nox::T8::drumlanes {
namespace {

// Lanes 0 to 3 alone (one vector, its upper half unused): their gains and
// output side by side in one register, one sum, one product and one store
// per sample instead of two of each and the four shuffles that pair them.
struct Avx2Narrow : Avx2
{
    static constexpr bool kPairedGains = true;
    using P = __m256;
    static P pairUp(F left, F right)
    {
        const F low = _mm256_unpacklo_ps(left, right);  // lanes 0, 1 | 4, 5
        const F high = _mm256_unpackhi_ps(left, right); // lanes 2, 3 | 6, 7
        return _mm256_insertf128_ps(low, _mm256_castps256_ps128(high), 1);
    }
    // Lanes 4 to 7 keep the values `left` and `right` hold.
    static void unpair(P both, F& left, F& right)
    {
        left = _mm256_blend_ps(left, _mm256_permutevar8x32_ps(both, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)), 0x0F);
        right = _mm256_blend_ps(right, _mm256_permutevar8x32_ps(both, _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7)), 0x0F);
    }
    static P addPairs(P a, P b) { return _mm256_add_ps(a, b); }
    static P mulPairs(P a, P b) { return _mm256_mul_ps(a, b); }
    static P twice(F a) { return _mm256_permutevar8x32_ps(a, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)); }
    static void storeBoth(float* p, P both) { _mm256_store_ps(p, both); }
};

} // namespace

Kernel avx2Kernel(int vectors, bool modes, bool plain, int reads)
{
    if (vectors == 1 && reads <= 4) {
        return reads <= 1   ? kernelTable<Avx2Narrow, true, 1, 1>(vectors, modes, plain)
               : reads <= 2 ? kernelTable<Avx2Narrow, true, 1, 2>(vectors, modes, plain)
                            : kernelTable<Avx2Narrow, true, 1, 4>(vectors, modes, plain);
    }
    constexpr int kMost = kLanes / Avx2::kWidth;
    return reads <= 1   ? kernelTable<Avx2, true, kMost, 1>(vectors, modes, plain)
           : reads <= 2 ? kernelTable<Avx2, true, kMost, 2>(vectors, modes, plain)
           : reads <= 4 ? kernelTable<Avx2, true, kMost, 4>(vectors, modes, plain)
                        : kernelTable<Avx2, true, kMost>(vectors, modes, plain);
}

} // namespace Nox::T8::drumlanes
