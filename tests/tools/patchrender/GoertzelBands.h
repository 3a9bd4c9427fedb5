#pragma once
// Mean power of a rendered signal over a band, measured by Goertzel filters
// at frequencies 2 % apart: what the vowel and vocoder renders compare.
#include <cmath>
#include <cstddef>
#include <vector>

namespace patchrender_test {

// Mean power of `x` from sample `from` on between lo and hi Hz.
inline double bandPower(const std::vector<float>& x, size_t from, float lo, float hi, float rate)
{
    double sum = 0.0;
    int count = 0;
    for (float f = lo; f <= hi; f *= 1.02f, ++count) {
        const double c = 2.0 * std::cos(2.0 * M_PI * f / rate);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = from; i < x.size(); ++i) {
            const double s = x[i] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        sum += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return count > 0 ? sum / count : 0.0;
}

} // namespace patchrender_test
