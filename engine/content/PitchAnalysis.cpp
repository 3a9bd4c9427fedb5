/*
 * Turns a mono signal into a track of one period and confidence every 256 frames, and reads that
 * track back at a frame position. The constructor sizes the entries, then picks an analyser by
 * rate: up to 15 kHz an autocorrelation on the signal itself, above it a decimated copy and two
 * PitchDetector objects. Both make entries in ascending order and call settleEntry after each,
 * since it compares with the entries before and may rewrite the last one. Entries too near the end
 * to analyse copy the last one made, so pitchAt meets no gap.
 */
#include "engine/content/PitchAnalysis.h"

#include "engine/content/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Nox::T8 {

namespace {

// entryCountFor uses the same 256; if the two differed, entries would no longer line up with the
// frames they describe.
constexpr int kHop = 256;

// Rates outside this range are taken as its nearest end, so every lag below
// is at least one frame and every product fits an int.
constexpr float kLowestRate = 2000.0f;
constexpr float kHighestRate = 1000000.0f;
// Above this rate the signal is decimated to about 7200 Hz first.
constexpr float kDirectRateLimit = 15000.0f;
constexpr double kDecimationPerHz = 0.00013888889; // 1 / 7200

// Detectors of the decimated path, in decimated samples.
constexpr int kLongWindow = 270;
constexpr int kLongLags = 240;
constexpr int kShortWindow = 85;
constexpr int kShortLags = 75;
constexpr int kLongEvery = 8; // the long detector checks the range every eighth entry
constexpr float kFallbackLags = 75.0f;
constexpr float kNoPitchBelow = 0.01f;

// The direct path: lags from rate / 1100 to rate / 70, a 512-frame window.
constexpr double kShortestLagPerHz = 0.0009090909;
constexpr double kLongestLagPerHz = 0.014285714;
constexpr int kDirectWindow = 512;
constexpr int kDirectReach = 768; // frames an entry needs past its lags
constexpr float kDirectLagBias = 2000.0f; // slight preference for shorter lags

constexpr float kJumpUp = 1.25f;
constexpr float kJumpDown = 0.8f;
constexpr float kOctaveBelow = 0.55f;
constexpr float kOctaveAbove = 1.82f;
constexpr float kOctaveConfidence = 0.25f;

float usableRate(float rate)
{
    // Written as a negated comparison so that a NaN rate also ends up at the lowest rate.
    if (!(rate >= kLowestRate))
        return kLowestRate;
    return std::min(rate, kHighestRate);
}

int longestDirectLag(float rate)
{
    return int(double(rate) * kLongestLagPerHz);
}

bool isOctaveOff(float period, float before, float after)
{
    // Both neighbours must agree: 100 between 200 and 200 is off since 100 < 110, while in 200,
    // 100, 100 the change is taken as real.
    return (period < kOctaveBelow * before && period < kOctaveBelow * after)
        || (period > kOctaveAbove * before && period > kOctaveAbove * after);
}

// Returns the number of entries made (at least one).
int analyseDecimated(const float* x, int frames, float rate, PitchAnalysis::Entry* e, int lastIndex)
{
    const int factor = PitchAnalysis::decimationFor(rate);
    const float fallback = PitchAnalysis::fallbackPeriodFor(rate);
    int count = frames;
    const std::unique_ptr<float[]> y = decimateForPitch(x, &count, factor);

    PitchDetector longDetector;
    PitchDetector shortDetector;
    longDetector.setup(kLongWindow, kLongLags);
    shortDetector.setup(kShortWindow, kShortLags);

    // Low pitches need the long detector; it looks again every eighth entry.
    bool longInCharge = true;
    int made = 0;
    for (int d = 0; d < lastIndex; ++d) {
        // Multiplied before dividing, so rounding does not add up over the entries: at factor 6,
        // entries 1, 2 and 3 start at 42, 85 and 128.
        const std::int64_t position = std::int64_t(d) * kHop / factor;
        const bool checkpoint = d % kLongEvery == 0;
        float confidence = 0.0f;
        float period;
        if (checkpoint || longInCharge) {
            // The long detector needs 510 decimated samples, 3060 frames at factor 6. An entry
            // nearer the end than that stops the loop, and the constructor fills the rest.
            if (position + kLongWindow + kLongLags >= count)
                break;
            period = longDetector.detect(y.get() + position, kLongLags, &confidence) * float(factor);
            // At factor 6 the limit is 225 frames. When nothing is found, detect returns its
            // longest lag, 240 * 6 = 1440, which also keeps the long detector in charge until the
            // next checkpoint.
            if (checkpoint)
                longInCharge = period > fallback / 2.0f;
        } else {
            if (position + kShortWindow + kShortLags >= count)
                break;
            period = shortDetector.detect(y.get() + position, kShortLags, &confidence) * float(factor);
        }
        PitchAnalysis::Entry& entry = e[d];
        if (confidence < kNoPitchBelow) {
            entry.period = d > 0 ? e[d - 1].period : fallback;
            entry.confidence = 0.0f;
        } else {
            entry.period = period;
            entry.confidence = confidence;
        }
        PitchAnalysis::settleEntry(e, d, true);
        made = d + 1;
    }
    if (made == 0) {
        e[0] = {fallback, 0.0f};
        made = 1;
    }
    return made;
}

int analyseDirect(const float* x, int frames, float rate, PitchAnalysis::Entry* e, int lastIndex)
{
    const int shortestLag = int(double(rate) * kShortestLagPerHz);
    const int longestLag = longestDirectLag(rate);
    int made = 0;
    if (std::int64_t(longestLag) + kDirectWindow < frames) {
        float window[kDirectWindow];
        // The window is twice a raised cosine; the factor cancels in the confidence because energy
        // and correlation both carry it.
        const double step = 2.0 * M_PI / double(kDirectWindow + 2);
        for (int k = 0; k < kDirectWindow; ++k)
            window[k] = float(1.0 - std::cos(double(k + 1) * step));
        float windowed[kDirectWindow];
        // Lags from shortestLag - 1 to longestLag, the neighbours of the
        // search range included for the refinement.
        std::unique_ptr<float[]> c = std::make_unique<float[]>(size_t(longestLag) + 2);

        for (int l = 0; l < lastIndex; ++l) {
            const std::int64_t start = std::int64_t(l) * kHop;
            if (start + longestLag + kDirectReach >= frames)
                break;
            const float* frame = x + start;
            for (int k = 0; k < kDirectWindow; ++k)
                windowed[k] = window[k] * frame[k];
            const float energy = pitchDotProduct(windowed, frame, kDirectWindow);
            const float norm = energy > 0.0f ? 1.0f / energy : 0.0f;
            for (int tau = shortestLag - 1; tau <= longestLag; ++tau)
                c[tau] = pitchDotProduct(windowed, frame + tau, kDirectWindow);

            bool pastMainLobe = false;
            int best = -1;
            float bestScore = 0.0f;
            for (int tau = shortestLag; tau < longestLag; ++tau) {
                if (!pastMainLobe) {
                    // Lags before the first negative value belong to the peak around lag 0, which
                    // could outscore the true period. If none goes negative, as in silence, best
                    // stays -1 and no pitch is found.
                    pastMainLobe = c[tau] < 0.0f;
                    continue;
                }
                // Lag 50 is divided by 2050 and lag 100 by 2100, so double the period wins only
                // when it correlates over 2.4 % better.
                const float score = c[tau] / (float(tau) + kDirectLagBias);
                if (score > bestScore) {
                    bestScore = score;
                    best = tau;
                }
            }
            PitchAnalysis::Entry& entry = e[l];
            if (best >= 0) {
                // best lies strictly inside the computed lags, so both neighbours exist. A
                // parabola through 0.8, 1.0 and 0.9 has curvature -0.3 and its top about 0.17 lags
                // after best.
                const float before = c[best - 1];
                const float at = c[best];
                const float after = c[best + 1];
                const float curvature = before - 2.0f * at + after;
                // Refined only where the lags around form a maximum.
                const float offset = curvature < 0.0f ? std::clamp(0.5f * (before - after) / curvature, -1.0f, 1.0f) : 0.0f;
                entry.period = float(best) + offset;
                entry.confidence = norm * at;
            } else {
                entry.period = l > 0 ? e[l - 1].period : float(longestLag);
                entry.confidence = 0.0f;
            }
            PitchAnalysis::settleEntry(e, l, false);
            made = l + 1;
        }
    }
    if (made == 0) {
        e[0] = {float(longestLag), 0.0f};
        made = 1;
    }
    return made;
}

} // namespace

int PitchAnalysis::decimationFor(float sampleRate)
{
    const float rate = usableRate(sampleRate);
    if (rate <= kDirectRateLimit)
        return 1;
    // 44100 Hz gives 6.125, cut to 6, so the decimated rate is 7350 Hz; just above 15 kHz the
    // factor is 2.
    return int(double(rate) * kDecimationPerHz);
}

float PitchAnalysis::fallbackPeriodFor(float sampleRate)
{
    const float rate = usableRate(sampleRate);
    if (rate <= kDirectRateLimit)
        return float(longestDirectLag(rate));
    return kFallbackLags * float(decimationFor(rate));
}

PitchAnalysis::PitchAnalysis(const float* samples, int frames, float sampleRate, Metadata* nextRecord)
    : Metadata(kTag)
{
    next = nextRecord;
    if (frames < 0)
        frames = 0;
    // Sized by the frames given even when samples is null; the track then holds the fallback
    // period throughout.
    entries.resize(size_t(entryCountFor(frames)));
    lastIndex = std::int32_t(entries.size()) - 1;
    if (!samples)
        frames = 0;
    const float rate = usableRate(sampleRate);
    const int made = rate > kDirectRateLimit ? analyseDecimated(samples, frames, rate, entries.data(), lastIndex)
                                             : analyseDirect(samples, frames, rate, entries.data(), lastIndex);
    // Both analysers make at least one entry and stop before lastIndex, so the source index is
    // valid and the final entry is a copy.
    std::fill(entries.begin() + made, entries.end(), entries[size_t(made) - 1]);
}

void PitchAnalysis::settleEntry(Entry* e, int index, bool decimated)
{
    if (!e || index < 1)
        return;
    Entry& entry = e[index];
    const Entry& previous = e[index - 1];
    // Negating keeps the strength readable through fabs, while the sign tells pitchAt not to
    // interpolate from this entry.
    if (entry.period > kJumpUp * previous.period || entry.period < kJumpDown * previous.period)
        entry.confidence = -entry.confidence;
    if (index < 2)
        return;
    Entry& middle = e[index - 1];
    const float before = e[index - 2].period;
    if (!isOctaveOff(middle.period, before, entry.period))
        return;
    // The middle entry may have been negated by its own jump test, hence fabs. On the decimated
    // path 200, 100, 200 with confidence -0.6 mends the middle to 200; with -0.2 it stays 100.
    if (!decimated)
        middle.period = 0.5f * (before + entry.period);
    else if (std::fabs(middle.confidence) > kOctaveConfidence)
        middle.period = before;
}

float PitchAnalysis::pitchAt(double position) const
{
    const int last = std::min(lastIndex, std::int32_t(entries.size()) - 1);
    if (last < 0)
        return 0.0f;
    const double scaled = position / double(kHop);
    // The negated test also catches NaN. Stopping below last keeps index + 1 within entries.
    if (!(scaled >= 0.0) || scaled >= double(last))
        return entries[0].period;
    const int index = int(scaled);
    const Entry& entry = entries[size_t(index)];
    if (entry.confidence < 0.0f)
        return entry.period;
    // Position 320 is 1.25 entries in: periods 200 and 210 at entries 1 and 2 give 202.5.
    const double fraction = scaled - double(index);
    return float(double(entry.period) + (double(entries[size_t(index) + 1].period) - double(entry.period)) * fraction);
}

} // namespace Nox::T8
