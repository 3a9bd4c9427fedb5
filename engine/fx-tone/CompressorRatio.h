#pragma once
// The ratio types of the compressors: a normalised v shows the ratio
// 1/(1 - 0.99 v), 1:1 at 0 up to 100:1 at 1.
#include "engine/core/ParameterTypes.h"

namespace Nox::T8 {

// The ratio a normalised value stands for.
inline float compressorRatio(float v)
{
    return 1.0f / (1.0f - 0.99f * v);
}

// Shown with the format ("%.1f:1"), in whole numbers above `wholeAbove`;
// typed ratios below 1 read 0, above 100 read 1.
class vxParameterTypeCompressorRatio : public vxParameterTypeFloat
{
public:
    constexpr vxParameterTypeCompressorRatio(const char* format = "%.1f:1", float wholeAbove = 0.906f)
        : vxParameterTypeFloat(format, nullptr, 1.0f, 100.0f), m_wholeAbove(wholeAbove)
    {
    }

    void getValueText(char* out, float x) const override;
    float parseText(const char* text, float x) const override;
    float toPlain(float x) const override { return compressorRatio(x); }

private:
    float m_wholeAbove;
};

// The soft-knee compressor's ratio: always with the format's decimal.
class vxParameterTypeRatioDyn3 : public vxParameterTypeCompressorRatio
{
public:
    constexpr vxParameterTypeRatioDyn3(const char* format = "%.1f:1") : vxParameterTypeCompressorRatio(format, 2.0f) {}
};

} // namespace Nox::T8
