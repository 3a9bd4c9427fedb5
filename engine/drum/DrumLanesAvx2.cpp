// The lane run with AVX2, eight lanes to a register, the regrouped filter's
// products fused. Built with its own flags (see CMakeLists.txt); the only
// fused products are the ones written so. Called only where the processor
// has AVX2 and FMA.
#include "engine/drum/DrumLanesRun.h"

namespace Nox::T8::drumlanes {
namespace {

struct Avx2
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
    static F select(F mask, F a, F otherwise) { return _mm256_blendv_ps(otherwise, a, mask); }
    static I castInt(F a) { return _mm256_castps_si256(a); }
    static F castFloat(I a) { return _mm256_castsi256_ps(a); }
    static I addInt(I a, I b) { return _mm256_add_epi32(a, b); }
    static I andInt(I a, I b) { return _mm256_and_si256(a, b); }
    static I equalInt(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static I set1Int(int x) { return _mm256_set1_epi32(x); }
    static F fma(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F fnma(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
    static F gather(const float* base, I index) { return _mm256_i32gather_ps(base, index, 4); }
};

} // namespace

Kernel avx2Kernel(int vectors, bool modes, bool plain)
{
    return kernelTable<Avx2, true, kLanes / Avx2::kWidth>(vectors, modes, plain);
}

} // namespace Nox::T8::drumlanes
