// The lane run on the x86-64 baseline (SSE2), regrouped and as the
// reference, and the choice of path.
#include "engine/drum/DrumLanesRun.h"
#include <atomic>

namespace Nox::T8::drumlanes {
namespace {

struct Sse : GainsApart
{
    static constexpr bool kFused = false;
    using F = __m128;
    using I = __m128i;
    static constexpr int kWidth = 4;

    static F load(const float* p) { return _mm_load_ps(p); }
    static void store(float* p, F v) { _mm_store_ps(p, v); }
    static I loadInt(const std::int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void storeInt(std::int32_t* p, I v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static F set1(float x) { return _mm_set1_ps(x); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F min(F a, F b) { return _mm_min_ps(a, b); }
    static F greater(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F less(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F equal(F a, F b) { return _mm_cmpeq_ps(a, b); }
    static F andNot(F mask, F a) { return _mm_andnot_ps(mask, a); }
    static F andMask(F mask, F a) { return _mm_and_ps(mask, a); }
    static F select(F mask, F a, F otherwise) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, otherwise)); }
    static I castInt(F a) { return _mm_castps_si128(a); }
    static F castFloat(I a) { return _mm_castsi128_ps(a); }
    static I equalInt(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    static I set1Int(int x) { return _mm_set1_epi32(x); }
    static F fma(F a, F b, F c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static F fnma(F a, F b, F c) { return _mm_sub_ps(c, _mm_mul_ps(a, b)); }
    static I subInt(I a, I b) { return _mm_sub_epi32(a, b); }
    // Lane by lane, a's value then b's, over 8 floats from p.
    static void storePairs(float* p, F a, F b)
    {
        _mm_store_ps(p, _mm_unpacklo_ps(a, b));
        _mm_store_ps(p + 4, _mm_unpackhi_ps(a, b));
    }
    // The values one and two after each lane's index, a pair per lane.
    static void pairs(const float* base, I index, F& first, F& second)
    {
        // Through memory: one store and a load per lane costs less than
        // taking each lane out of the register.
        alignas(16) std::int32_t stored[4];
        storeInt(stored, index);
        const volatile std::int32_t* at = stored;
        const __m128 low = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(base + at[0] + 1)),
                                        reinterpret_cast<const __m64*>(base + at[1] + 1));
        const __m128 high = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(base + at[2] + 1)),
                                         reinterpret_cast<const __m64*>(base + at[3] + 1));
        first = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
        second = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    }
};

bool avx2Supported()
{
    return hasAvx2() && __builtin_cpu_supports("fma");
}

bool avx512Supported()
{
    return avx2Supported() && hasAvx512() && __builtin_cpu_supports("avx512vl");
}

// Found while the library loads, so the audio thread never waits on a
// first-use guard.
const bool kAvx2 = avx2Supported();
const bool kAvx512 = avx512Supported();

// -1: the best path.
std::atomic<int> chosenPath{-1};

} // namespace

bool hasAvx512()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}

bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

Kernel referenceKernel(int vectors, bool modes, bool plain)
{
    return kernelTable<Sse, false, kLanes / Sse::kWidth>(vectors, modes, plain);
}

Kernel baselineKernel(int vectors, bool modes, bool plain)
{
    return kernelTable<Sse, true, kLanes / Sse::kWidth>(vectors, modes, plain);
}

int width(Path path)
{
    return path == Path::Avx2 || path == Path::Avx512 ? 8 : 4;
}

bool available(Path path)
{
    return path == Path::Reference || path == Path::Baseline || (path == Path::Avx2 && kAvx2) ||
           (path == Path::Avx512 && kAvx512);
}

Path bestPath()
{
    return kAvx512 ? Path::Avx512 : kAvx2 ? Path::Avx2 : Path::Baseline;
}

Path activePath()
{
    const int chosen = chosenPath.load(std::memory_order_relaxed);
    return chosen < 0 ? bestPath() : Path(chosen);
}

void choosePath(Path path)
{
    if (available(path))
        chosenPath.store(int(path), std::memory_order_relaxed);
}

void chooseBestPath()
{
    chosenPath.store(-1, std::memory_order_relaxed);
}

bool pathChosen()
{
    return chosenPath.load(std::memory_order_relaxed) >= 0;
}

Kernel kernel(Path path, int lanes, bool modes, bool plain)
{
    if (!available(path) || lanes < 1 || lanes > kLanes)
        return nullptr;
    const int w = width(path);
    const int vectors = (lanes + w - 1) / w;
    // Most batches hold a few lanes: their reading then takes a half or a
    // quarter of the loads.
    const int reads = lanes - w * (vectors - 1);
    switch (path) {
    case Path::Avx512: return avx512Kernel(vectors, modes, plain, reads);
    case Path::Avx2: return avx2Kernel(vectors, modes, plain, reads);
    case Path::Baseline: return baselineKernel(vectors, modes, plain);
    default: return referenceKernel(vectors, modes, plain);
    }
}

} // namespace Nox::T8::drumlanes
