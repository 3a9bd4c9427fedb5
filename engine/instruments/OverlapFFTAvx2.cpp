// The transform's AVX2 and FMA path: eight lanes. Chosen at run time; the
// rest of the library stays on the x86-64 baseline.
#include "engine/instruments/OverlapFFTEightLanes.h"

namespace Nox::T8::fft {

void transformAvx2(float* buffer, const Plan& plan, bool inverse)
{
    transform<EightLanes>(buffer, plan, inverse);
}

} // namespace Nox::T8::fft
