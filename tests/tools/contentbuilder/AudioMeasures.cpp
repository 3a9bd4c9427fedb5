/*
 * Turns a signal into a few numbers a test can compare. The Spectrum constructor runs the one
 * transform and keeps bin powers from 0 Hz to half the sample rate; share, peakHz and topShare
 * then work from that stored vector. The free functions read the samples directly, and rms and
 * zeroCrossingHz share window to turn seconds into sample indices that stay inside the signal.
 */
#include "AudioMeasures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>

namespace measure {

namespace {

// In-place radix-2 transform: reorder by bit-reversed index, then merge blocks of 2, 4, 8 and so
// on. The length must be a power of two, which Spectrum ensures by padding.
void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    // j follows i with its bits reversed, by adding one from the top bit down. For n = 8, index 1
    // pairs with 4 and 3 with 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping on one side of the pair only; doing it for both would undo it.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * M_PI / double(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

size_t window(double seconds, double sampleRate, size_t size)
{
    // Negative times become index 0 and times past the end become size.
    return std::min(size, size_t(std::max(0L, std::lround(seconds * sampleRate))));
}

} // namespace

Spectrum::Spectrum(const std::vector<double>& signal, double sampleRate)
{
    size_t n = 1;
    while (n < signal.size())
        n <<= 1;
    std::vector<std::complex<double>> a(n);
    std::copy(signal.begin(), signal.end(), a.begin());
    fft(a);
    // Real input gives mirrored upper bins, so n / 2 + 1 hold everything.
    m_power.resize(n / 2 + 1);
    for (size_t k = 0; k < m_power.size(); ++k)
        m_power[k] = std::norm(a[k]);
    m_binHz = sampleRate / double(n);
}

double Spectrum::share(double lowHz, double highHz) const
{
    double total = 0.0, inside = 0.0;
    for (size_t k = 0; k < m_power.size(); ++k) {
        const double hz = double(k) * m_binHz;
        total += m_power[k];
        if (hz >= lowHz && hz < highHz)
            inside += m_power[k];
    }
    return total > 0.0 ? inside / total : 0.0;
}

double Spectrum::peakHz(double minHz) const
{
    // Zero also means that nothing was found yet, so the result is 0 Hz when no bin reaches minHz.
    size_t best = 0;
    for (size_t k = 0; k < m_power.size(); ++k)
        if (double(k) * m_binHz >= minHz && (best == 0 || m_power[k] > m_power[best]))
            best = k;
    return double(best) * m_binHz;
}

double Spectrum::topShare(double fraction) const
{
    std::vector<double> sorted = m_power;
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    // At least one bin counts, however small the fraction.
    const size_t count = std::max<size_t>(1, size_t(double(sorted.size()) * fraction));
    double total = 0.0, top = 0.0;
    for (size_t k = 0; k < sorted.size(); ++k) {
        total += sorted[k];
        if (k < count)
            top += sorted[k];
    }
    return total > 0.0 ? top / total : 0.0;
}

double rms(const std::vector<double>& signal, double sampleRate, double fromSeconds, double toSeconds)
{
    const size_t from = window(fromSeconds, sampleRate, signal.size());
    const size_t to = window(toSeconds, sampleRate, signal.size());
    if (to <= from)
        return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += signal[i] * signal[i];
    return std::sqrt(sum / double(to - from));
}

double peak(const std::vector<double>& signal)
{
    double p = 0.0;
    for (double v : signal)
        p = std::max(p, std::fabs(v));
    return p;
}

double zeroCrossingHz(const std::vector<double>& signal, double sampleRate, double fromSeconds, double toSeconds)
{
    const size_t from = window(fromSeconds, sampleRate, signal.size());
    const size_t to = window(toSeconds, sampleRate, signal.size());
    size_t first = 0, last = 0;
    int crossings = 0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
        if (signal[i - 1] < 0.0 && signal[i] >= 0.0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // N crossings span N - 1 periods: crossings at samples 100, 200 and 300 at 44100 Hz give 2 *
    // 44100 / 200 = 441 Hz.
    return crossings > 1 ? (crossings - 1) * sampleRate / double(last - first) : 0.0;
}

} // namespace measure
