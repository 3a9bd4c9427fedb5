#pragma once
// The modulation matrix row and the parameter types that belong to it.
#include "engine/core/ParameterTypes.h"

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
};

} // namespace Nox::T8
