#include "engine/fx-time/SpringChirp.h"

#include <cmath>
#include <utility>

namespace Nox::T8 {

namespace {

// How the tables are made (deterministic, in double precision, per table
// in its own taps n):
// - The chirp is x(n) = -A(n) sin(phi(n)): its sign changes where phi
//   passes a multiple of pi.
// - phi is the cubic through four points: the first two sign changes
//   (phi = pi, 2 pi), the deepest trough (2.5 pi) and the highest peak
//   (3.5 pi). Past the peak the sweep rate, phi', keeps rising with the same
//   slope but levels out exponentially towards 3 kHz, so zero crossings come
//   closer and closer and stay well below the reduced rate's Nyquist.
// - A(n) holds 0.45 through the first positive lobe (so that lobe stays
//   below the peak), rises with a squared smoothstep to the trough's depth
//   at the trough, then falls as a power law (1 + (n - trough) / tau)^-p,
//   with tau and p chosen so it passes the peak's height at the peak and
//   0.003 at the last tap.
// - The first six taps, the trough and the peak take the listed values
//   exactly; everything else follows from the rule.
struct Shape
{
    int taps;
    double firstCrossing, secondCrossing;
    int trough, peak;
    double troughValue, peakValue;
    double head[6];
};

constexpr Shape kShort = {SpringChirp::kShortTaps, 3.47, 12.6, 16, 22, -0.95044, 0.51190,
                          {-0.05267, -0.09973, -0.11185, -0.05597, 0.06332, 0.21344}};
constexpr Shape kLong = {SpringChirp::kLongTaps, 4.14, 13.7, 18, 24, -0.94519, 0.51474,
                         {-0.03754, -0.08347, -0.11325, -0.09567, -0.01782, 0.10559}};
constexpr double kPi = 3.14159265358979323846;
constexpr double kTopHz = 3000.0;
constexpr double kFirstLobe = 0.45;
constexpr double kEndLevel = 0.003;

// Solves the 4 x 4 system m c = y in place (partial pivoting).
void solve4(double m[4][5], double c[4])
{
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col]))
                pivot = r;
        for (int k = 0; k < 5; ++k)
            std::swap(m[col][k], m[pivot][k]);
        for (int r = 0; r < 4; ++r) {
            if (r == col)
                continue;
            const double f = m[r][col] / m[col][col];
            for (int k = col; k < 5; ++k)
                m[r][k] -= f * m[col][k];
        }
    }
    for (int r = 0; r < 4; ++r)
        c[r] = m[r][4] / m[r][r];
}

void build(const Shape& s, double rate, float* out)
{
    const double t[4] = {s.firstCrossing, s.secondCrossing, double(s.trough), double(s.peak)};
    const double phase[4] = {kPi, 2.0 * kPi, 2.5 * kPi, 3.5 * kPi};
    double m[4][5];
    for (int r = 0; r < 4; ++r) {
        m[r][0] = 1.0;
        m[r][1] = t[r];
        m[r][2] = t[r] * t[r];
        m[r][3] = t[r] * t[r] * t[r];
        m[r][4] = phase[r];
    }
    double c[4];
    solve4(m, c);
    auto cubic = [&](double n) { return c[0] + n * (c[1] + n * (c[2] + n * c[3])); };
    const double peak = double(s.peak);
    const double sweepAtPeak = c[1] + peak * (2.0 * c[2] + 3.0 * c[3] * peak);
    const double sweepSlope = 2.0 * c[2] + 6.0 * c[3] * peak;
    const double top = 2.0 * kPi * kTopHz / rate;
    const double settle = sweepSlope / (top - sweepAtPeak);
    auto phi = [&](double n) {
        if (n <= peak)
            return cubic(n);
        const double d = n - peak;
        return cubic(peak) + top * d - (top - sweepAtPeak) / settle * (1.0 - std::exp(-settle * d));
    };

    // Power-law decay through the peak and the end: tau by bisection.
    const double depth = -s.troughValue;
    const double toPeak = std::log(depth / s.peakValue);
    const double toEnd = std::log(depth / kEndLevel);
    double low = 0.01, high = 1000.0, tau = 1.0, power = 1.0;
    for (int i = 0; i < 200; ++i) {
        tau = 0.5 * (low + high);
        power = toPeak / std::log(1.0 + (peak - s.trough) / tau);
        const double atEnd = power * std::log(1.0 + (s.taps - 1 - s.trough) / tau);
        if (atEnd > toEnd)
            high = tau;
        else
            low = tau;
    }
    const int headLength = 6;
    auto envelope = [&](double n) {
        if (n < s.trough) {
            double u = (n - headLength + 1) / double(s.trough - headLength + 1);
            u = u < 0.0 ? 0.0 : u;
            const double step = u * u * (3.0 - 2.0 * u);
            return kFirstLobe + (depth - kFirstLobe) * step * step;
        }
        return depth * std::pow(1.0 + (n - s.trough) / tau, -power);
    };

    for (int n = 0; n < s.taps; ++n)
        out[n] = float(-envelope(n) * std::sin(phi(n)));
    for (int n = 0; n < headLength; ++n)
        out[n] = float(s.head[n]);
    out[s.trough] = float(s.troughValue);
    out[s.peak] = float(s.peakValue);
}

struct Tables
{
    float shortTable[SpringChirp::kShortTaps];
    float longTable[SpringChirp::kLongTaps];
    Tables()
    {
        build(kShort, SpringChirp::kShortRate, shortTable);
        build(kLong, SpringChirp::kLongRate, longTable);
    }
};

const Tables& tables()
{
    static const Tables built;
    return built;
}

} // namespace

const float* SpringChirp::table(bool longTable)
{
    return longTable ? tables().longTable : tables().shortTable;
}

} // namespace Nox::T8
