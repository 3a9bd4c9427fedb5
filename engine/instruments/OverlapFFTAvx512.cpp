// The transform's AVX-512 path: the eight-lane code with 32 registers,
// so the radix-8 passes keep their values in registers. Chosen at run time.
#include "engine/instruments/OverlapFFTEightLanes.h"

namespace Nox::T8::fft {

void transformAvx512(float* buffer, const Plan& plan, bool inverse)
{
    transform<EightLanes>(buffer, plan, inverse);
}

} // namespace Nox::T8::fft
