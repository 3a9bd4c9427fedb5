// The lane run with AVX2, eight lanes to a register, the regrouped filter's
// products fused. Built with its own flags (see CMakeLists.txt); the only
// fused products are the ones written so. Called only where the processor
// has AVX2 and FMA.
#include "engine/drum/DrumLanesWideVector.h"

namespace Nox::T8::drumlanes {

Kernel avx2Kernel(int vectors, bool modes, bool plain, bool half)
{
    return half ? kernelTable<Avx2, true, kLanes / Avx2::kWidth, true>(vectors, modes, plain)
                : kernelTable<Avx2, true, kLanes / Avx2::kWidth>(vectors, modes, plain);
}

} // namespace Nox::T8::drumlanes
