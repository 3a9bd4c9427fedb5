/*
 * Finds the period of a signal by correlating a windowed stretch of it with later stretches and
 * choosing among the peaks, and prepares the low-passed, thinned-out signal for such a search.
 * setup must come before detect, which works in the buffers setup made, so two threads must not
 * run detect on one detector at once.
 */
#include "engine/content/PitchDetector.h"

#include "engine/core/DspHelpers.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFirstLag = 3;
// A later peak must beat this share of the best one to be considered.
constexpr float kPeakThreshold = 0.7f;
// Longer periods must correlate better by this much per natural octave log,
// so a multiple of the period does not win over the period itself.
constexpr float kLongerPeriodPenalty = 0.15f;

} // namespace

float pitchDotProduct(const float* a, const float* b, int n)
{
    // Eight separate sums can be vectorised without changing the order of float additions;
    // regrouping them could alter the last bits of the result.
    float lane[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k)
            lane[k] += a[i + k] * b[i + k];
    float sum = ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7]));
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void PitchDetector::setup(int windowLength, int maxLag)
{
    release();
    if (windowLength <= 0 || maxLag < 0)
        return;
    m_windowLength = windowLength;
    m_maxLag = maxLag;
    m_windowed = std::make_unique<float[]>(size_t(windowLength));
    m_window = std::make_unique<float[]>(size_t(windowLength));
    m_correlation = std::make_unique<float[]>(size_t(maxLag) + 1);
    // Counting from i + 1 over windowLength + 1 keeps both ends of the window above zero, so the
    // first and last samples still count.
    const double step = 2.0 * M_PI / double(windowLength + 1);
    for (int i = 0; i < windowLength; ++i)
        m_window[i] = float(0.5 - 0.5 * std::cos(double(i + 1) * step));
}

void PitchDetector::release()
{
    m_windowed.reset();
    m_window.reset();
    m_correlation.reset();
    m_windowLength = 0;
    m_maxLag = 0;
}

float PitchDetector::detect(const float* x, int maxLag, float* confidence)
{
    if (confidence)
        *confidence = 0.0f;
    const int lags = std::clamp(maxLag, 0, m_maxLag);
    if (!x || m_windowLength <= 0)
        return float(lags);
    const int n = m_windowLength;
    float* v = m_windowed.get();
    float* r = m_correlation.get();

    for (int i = 0; i < n; ++i)
        v[i] = m_window[i] * x[i];
    const float energy = pitchDotProduct(v, x, n);
    // Silence gives norm 0 and so an all-zero correlation, which never goes negative: no period is
    // found.
    const float norm = energy > 0.0f ? 1.0f / energy : 0.0f;

    for (int tau = 0; tau < std::min(kFirstLag, lags + 1); ++tau)
        r[tau] = 0.0f;
    for (int tau = kFirstLag; tau < lags; ++tau)
        r[tau] = norm * pitchDotProduct(v, x + tau, n);

    // Peaks count only after the correlation has once gone negative, which
    // skips the main lobe around lag 0.
    bool pastMainLobe = false;
    bool found = false;
    float bestValue = 0.0f;
    float bestPosition = 0.0f;
    for (int tau = kFirstLag + 1; tau < lags; ++tau) {
        if (!pastMainLobe) {
            pastMainLobe = r[tau] < 0.0f;
            continue;
        }
        const float before = r[tau - 2];
        const float peak = r[tau - 1];
        const float after = r[tau];
        if (!(peak > after && peak > before && peak > kPeakThreshold * bestValue))
            continue;
        // Fits a parabola through the three values: 0.6, 0.9, 0.8 give curvature 0.4 and slope
        // 0.2, hence a height of 0.9125 a quarter lag after the middle one.
        const float curvature = 2.0f * peak - after - before; // > 0 at a strict maximum
        const float slope = after - before;
        float value = peak + slope * slope / 8.0f / curvature;
        r[tau - 1] = value;
        const float position = float(tau - 1) + slope / 2.0f / curvature;
        value = std::min(value, 1.0f);
        // Twice the best period has weight 1 - 0.15 * ln 2 = 0.896, so against 0.8 at lag 50 a
        // peak at lag 100 needs more than 0.893. The unweighted value is then kept as the new
        // best.
        const float weight = found ? 1.0f - kLongerPeriodPenalty * std::log(position / bestPosition) : 1.0f;
        if (bestValue < weight * value) {
            bestValue = value;
            bestPosition = position;
            found = true;
        }
    }
    if (!found)
        return float(lags);
    if (confidence)
        *confidence = bestValue;
    return bestPosition;
}

std::unique_ptr<float[]> decimateForPitch(const float* samples, int* count, int factor)
{
    const int total = (samples && count && *count > 0) ? *count : 0;
    if (factor < 1)
        factor = 1;
    // 13 samples at factor 6 keep indices 0, 6 and 12, one more than 13 / 6, so the extra place is
    // needed whenever the division leaves a remainder.
    auto kept = std::make_unique<float[]>(size_t(total / factor) + 1);
    AllpassCrossover lowBand(kPitchDecimationPrototypeA, kPitchDecimationPrototypeB);
    lowBand.setFrequency(1.0f / float(factor));
    int made = 0;
    for (int i = 0; i < total; ++i) {
        // The filter runs on dropped samples too, as its state must follow the full-rate signal.
        const float value = lowBand.lowPass(samples[i]);
        if (i % factor == 0)
            kept[made++] = value;
    }
    if (count)
        *count = made;
    return kept;
}
