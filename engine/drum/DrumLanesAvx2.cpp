// The lane run with AVX2, eight lanes to a register, the regrouped filter's
// products fused. Built with its own flags (see CMakeLists.txt); the only
// fused products are the ones written so. Called only where the processor
// has AVX2 and FMA.
#include "engine/drum/DrumLanesWideVector.h"

namespace Nox::T8::drumlanes {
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
