#pragma once
// The eight-lane vector type of the wide lane paths, for files built with
// AVX2 and FMA (and perhaps more) only. Internal linkage, as DrumLanesRun.h
// explains.
#include "engine/drum/DrumLanesRun.h"

namespace Nox::T8::drumlanes {
namespace {

struct Avx2 : GainsApart
{
    using F = __m256;
    using I = __m256i;
    static constexpr int kWidth = 8;

    static F load(const float* p) { return _mm256_load_ps(p); }
    static void store(float* p, F v) { _mm256_store_ps(p, v); }
    static I loadInt(const std::int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static void storeInt(std::int32_t* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static F set1(float x) { return _mm256_set1_ps(x); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F greater(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static F less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static F equal(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static F andNot(F mask, F a) { return _mm256_andnot_ps(mask, a); }
    static F andMask(F mask, F a) { return _mm256_and_ps(mask, a); }
    // The blend written out: the compiler turns the intrinsic into a test
    // of the mask's sign that it then computes again before every blend.
    static F select(F mask, F a, F otherwise)
    {
        F result;
        __asm__("vblendvps %3, %2, %1, %0" : "=x"(result) : "x"(otherwise), "x"(a), "x"(mask));
        return result;
    }
    static I castInt(F a) { return _mm256_castps_si256(a); }
    static F castFloat(I a) { return _mm256_castsi256_ps(a); }
    static I equalInt(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static I set1Int(int x) { return _mm256_set1_epi32(x); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F fnma(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
    static I subInt(I a, I b) { return _mm256_sub_epi32(a, b); }
    // Lane by lane, a's value then b's, over 16 floats from p.
    static void storePairs(float* p, F a, F b)
    {
        const F low = _mm256_unpacklo_ps(a, b);  // lanes 0, 1 | 4, 5
        const F high = _mm256_unpackhi_ps(a, b); // lanes 2, 3 | 6, 7
        _mm256_store_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_store_ps(p + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    // The values one and two after each lane's index, by plain loads: the
    // gather instruction costs several times as much on processors whose
    // microcode guards it, and one pair serves a sample. Of the first
    // `Reads` lanes only (1, 2, 4 or 8), the others' values zero: most
    // batches hold a voice or two. The indices come straight out of the
    // register, two to a move, sooner than through memory; one or two
    // lanes load each value alone, which leaves the shuffles that part the
    // pairs off the way from the index to the values.
    template <int Reads>
    static void pairsOf(const float* base, I index, F& first, F& second)
    {
        static_assert(Reads == 1 || Reads == 2 || Reads == 4 || Reads == 8, "1, 2, 4 or 8 lanes");
        const __m128i four = _mm256_castsi256_si128(index);
        if constexpr (Reads == 1) {
            const float* at = base + _mm_cvtsi128_si32(four);
            first = _mm256_zextps128_ps256(_mm_load_ss(at + 1));
            second = _mm256_zextps128_ps256(_mm_load_ss(at + 2));
        } else if constexpr (Reads == 2) {
            // The second lane's value put beside the first's.
            const long long both = _mm_cvtsi128_si64(four);
            const float* at0 = base + std::int32_t(both);
            const float* at1 = base + std::int32_t(both >> 32);
            first = _mm256_zextps128_ps256(_mm_insert_ps(_mm_load_ss(at0 + 1), _mm_load_ss(at1 + 1), 0x10));
            second = _mm256_zextps128_ps256(_mm_insert_ps(_mm_load_ss(at0 + 2), _mm_load_ss(at1 + 2), 0x10));
        } else if constexpr (Reads == 4) {
            // Two lanes' pairs side by side, then taken apart.
            const __m128 low = twoAt(base, _mm_cvtsi128_si64(four)), high = twoAt(base, _mm_extract_epi64(four, 1));
            first = _mm256_zextps128_ps256(_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
            second = _mm256_zextps128_ps256(_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
        } else {
            eightPairs(base, index, first, second);
        }
    }
    // The pairs of the two lanes whose indices `both` holds, side by side.
    static __m128 twoAt(const float* base, long long both)
    {
        return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(base + std::int32_t(both) + 1)),
                            reinterpret_cast<const __m64*>(base + std::int32_t(both >> 32) + 1));
    }
    // Lanes 0, 1, 4, 5 and lanes 2, 3, 6, 7, each pair side by side, taken
    // apart.
    static void partPairs(__m128 l01, __m128 l23, __m128 l45, __m128 l67, F& first, F& second)
    {
        const F low = _mm256_insertf128_ps(_mm256_castps128_ps256(l01), l45, 1);
        const F high = _mm256_insertf128_ps(_mm256_castps128_ps256(l23), l67, 1);
        first = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        second = _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    }
    // Eight lanes, the indices out of the register two to a move: where the
    // reading runs ahead of the filter this costs less than through memory
    // on AMD family 25 (3-4 % of an eight-lane run).
    static void eightPairs(const float* base, I index, F& first, F& second)
    {
        const __m128i low = _mm256_castsi256_si128(index), high = _mm256_extracti128_si256(index, 1);
        partPairs(twoAt(base, _mm_cvtsi128_si64(low)), twoAt(base, _mm_extract_epi64(low, 1)),
                  twoAt(base, _mm_cvtsi128_si64(high)), twoAt(base, _mm_extract_epi64(high, 1)), first, second);
    }
    // The same through memory: one store and a load per lane, which the
    // AVX-512 path keeps (measured faster there on AMD family 26).
    static void eightPairsThroughMemory(const float* base, I index, F& first, F& second)
    {
        alignas(32) std::int32_t stored[8];
        storeInt(stored, index);
        const volatile std::int32_t* at = stored;
        const auto two = [&](int lane) {
            return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(base + at[lane] + 1)),
                                reinterpret_cast<const __m64*>(base + at[lane + 1] + 1));
        };
        partPairs(two(0), two(2), two(4), two(6), first, second);
    }
    static void pairs(const float* base, I index, F& first, F& second) { eightPairs(base, index, first, second); }
};

// Lanes 0 to 3 alone (one vector, its upper half unused): their gains and
// output side by side in one register, one sum, one product and one store
// per sample instead of two of each and the four shuffles that pair them
// (a 16-float register costs an AVX-512 processor twice the work per
// operation, for lanes no voice uses).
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
} // namespace Nox::T8::drumlanes
