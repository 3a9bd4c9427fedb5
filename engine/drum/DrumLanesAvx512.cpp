// The AVX2 lane run again, built where AVX-512 adds sixteen more vector
// registers: the run's state then stays in registers from sample to sample
// instead of passing through memory on the filter's chain. Same operations
// in the same order as the AVX2 path. Called only where the processor has
// AVX-512 (foundation and 256-bit forms) besides AVX2 and FMA.
#include "engine/drum/DrumLanesWideVector.h"

namespace Nox::T8::drumlanes {

Kernel avx512Kernel(int vectors, bool modes, bool plain)
{
    return kernelTable<Avx2, true, kLanes / Avx2::kWidth>(vectors, modes, plain);
}

} // namespace Nox::T8::drumlanes
