#pragma once
// The modulation matrix row and the parameter types that belong to it.
#include "engine/core/ParameterTypes.h"

#include <cstdint>

namespace Nox::T8 {

struct ModMatrixRow
{
    // Exponential type whose top (x >= 0.99) reads "inf" without a unit.
    class vxParameterTypeExpInf : public vxParameterTypeExp
    {
    public:
        using vxParameterTypeExp::vxParameterTypeExp;

        void getValueText(char* out, float x) const override;
        void getUnitText(char* out, float x) const override;
    };

    int32_t source = 0;       // index into the source list
    int32_t modifier = 0;     // 0..32 a source, 33..50 a modifier function
    float amount = 0.5f;      // normalised, 0.5 neutral
    int32_t destination = 0;  // 0: row off
    float depth = 0.0f;       // scaled for the destination
    int32_t modifierCode = 0; // selects the slot's function
    float rawDepth = 0.5f;    // normalised, as set
};

} // namespace Nox::T8
