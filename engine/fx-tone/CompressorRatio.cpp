/*
 * Converts between normalised values and ratio text; a typed 4 becomes (1 - 1/4) * 1.010101 =
 * 0.7576.
 */
#include "engine/fx-tone/CompressorRatio.h"

#include <algorithm>

namespace Nox::T8 {

void vxParameterTypeCompressorRatio::getValueText(char* out, float x) const
{
    vxNumberText::printNumber(out, x > m_wholeAbove ? "%.0f:1" : m_format, compressorRatio(x));
}

float vxParameterTypeCompressorRatio::parseText(const char* text, float x) const
{
    // Starts from the current ratio, which stands if readFloat stores nothing.
    float r = compressorRatio(x);
    vxNumberText::readFloat(text, r);
    if (r < m_min)
        return 0.0f;
    if (r > m_max)
        return 1.0f;
    // The inverse of the shown ratio: 1/0.99 = 1.010101.
    return std::min((1.0f - 1.0f / r) * 1.010101f, 1.0f);
}

} // namespace Nox::T8
