/*
 * Decides how many semitones a sung pitch is moved and how fast. targetNote converts the frequency
 * to semitones, scaleCorrection finds the full move onto the scale, and correctionStep says how
 * much of the rest is covered in this period. The applied correction, last target and voiced time
 * carry over between calls, so one object serves one voice, with its periods in order.
 */
#include "engine/instruments/AutoTuneCorrection.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

// Each entry must lead to a class whose own entry is 0. In Minor, class 4 holds -1 and lands on
// class 3.
const signed char kScaleOffsets[kScaleCount][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},          // Major
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},       // Minor
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},        // Harm Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},         // Melo Min
    {0, 1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},        // Dorian
    {0, 0, -1, 0, -1, 0, 1, 0, 0, -1, 0, -1},      // Phrygian
    {0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},          // Lydian
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},         // Mixo
    {0, 0, -1, 0, -1, 0, 0, -1, 0, -1, 0, -1},     // Locrian
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          // Chromatic
    {0, -1, 1, 0, -1, 0, 1, 0, -1, -2, 0, -1},     // Penta
    {0, -1, -2, 1, 0, -1, 1, 0, -1, -2, 2, 1},     // Maj Triad
    {0, -1, 1, 0, -1, 2, 1, 0, -1, -2, 2, 1},      // Min Triad
    {0, -1, -2, -3, -4, -5, -6, 5, 4, 3, 2, 1},    // Root
};

const VoiceRange kVoiceRanges[kVoiceRangeCount] = {
    {55.0f, 300.0f}, {72.0f, 400.0f}, {108.0f, 600.0f}, {144.0f, 800.0f}, {205.0f, 1100.0f},
};

namespace {

constexpr float kSemitoneRatio = 1.0594631f;
constexpr float kHysteresis = 0.2f;
// The voiced time (ms) after which the second retune time holds, inverted.
constexpr float kSlidePerMs = 0.005f;
// A correction this small is none: halving never runs into denormals.
constexpr float kNegligible = 1e-9f;

} // namespace

// The pieces meet at 5, 20 and 80 ms, so the second time never jumps as the first is turned. 10 ms
// gives 10 and 30.
RetuneTimes RetuneTimes::of(float ms)
{
    RetuneTimes t;
    t.first = ms;
    if (ms < 5.0f)
        t.second = ms;
    else if (ms <= 20.0f)
        t.second = (ms - 4.0f) * 5.0f;
    else if (ms <= 80.0f)
        t.second = 80.0f;
    else
        t.second = ms;
    return t;
}

// Compares the target of the nearest semitone (g) with that of the neighbour the pitch leans
// toward (h) and takes the shorter move. In Major on key 0, 120.6 is 0.4 below class 1: g asks for
// +1.4, h for -0.6, so the result is -0.6.
float scaleCorrection(float semitones, int key, int scale, float previousTarget)
{
    scale = std::clamp(scale, 0, kScaleCount - 1);
    const float whole = std::trunc(semitones);
    const float fraction = semitones - whole;
    const float d = fraction > 0.5f ? fraction - 1.0f : fraction;
    const long nearest = long(whole) + (fraction > 0.5f ? 1 : 0);
    const int pitchClass = int(((nearest % 12) + 12) % 12);
    // The remainder of a negative number is negative in C++, so 12 is added before the second one.
    const int e = ((pitchClass - key) % 12 + 12) % 12;
    const signed char* row = kScaleOffsets[scale];
    const float g = float(row[e]);
    const float h = d >= 0.0f ? float(row[(e + 1) % 12]) + 1.0f : float(row[(e + 11) % 12]) - 1.0f;
    float o = g - d;
    float m = h - d;
    if (previousTarget != kNoTarget) {
        // The side of the last target keeps a small advantage.
        if (previousTarget < 0.0f) {
            o = o < 0.0f ? std::min(o + kHysteresis, 0.0f) : o;
            m = m < 0.0f ? std::min(m + kHysteresis, 0.0f) : m;
        } else if (previousTarget > 0.0f) {
            o = o > 0.0f ? std::max(o - kHysteresis, 0.0f) : o;
            m = m > 0.0f ? std::max(m - kHysteresis, 0.0f) : m;
        }
    }
    // The hysteresis sways only this comparison; the move returned is the full one.
    return (std::fabs(o) > std::fabs(m) ? h : g) - d;
}

// The step is proportional to what remains: 1 semitone left, a 5 ms period and a 20 ms retune time
// give 0.5. A time of zero takes the whole rest, up to maximumStep.
float correctionStep(float remaining, float elapsedMs, float voicedMs, const RetuneTimes& times, float maximumStep)
{
    const float u = std::min(voicedMs * kSlidePerMs, 1.0f);
    const float time = (1.0f - u) * times.first + u * times.second;
    float step = time > 0.0f ? 2.0f * remaining * elapsedMs / time : remaining;
    if (remaining >= 0.0f)
        step = std::min(step, remaining);
    else
        step = std::max(step, remaining);
    return std::clamp(step, -maximumStep, maximumStep);
}

void PitchCorrection::reset()
{
    m_applied = 0.0f;
    m_previousTarget = kNoTarget;
    m_voicedMs = 0.0f;
    m_display = 0.0f;
}

float PitchCorrection::targetNote(bool voiced, float frequency, float elapsedMs)
{
    // The negated comparisons also catch NaN.
    if (!voiced || !(frequency > 0.0f) || !(reference > 0.0f)) {
        m_display = 0.0f;
        m_previousTarget = kNoTarget;
        m_voicedMs = 0.0f;
        m_applied *= 0.5f;
        if (std::fabs(m_applied) < kNegligible)
            m_applied = 0.0f;
        return frequency;
    }
    // Adding ten octaves keeps audible pitches positive, as the truncation in scaleCorrection
    // needs, and leaves A on multiples of 12.
    const float semitones = 12.0f * std::log2(frequency / reference) + 120.0f;
    const float target = scaleCorrection(semitones, key, scale, m_previousTarget);
    m_previousTarget = target;
    // The voiced time grows only afterwards, so a stretch starts on the first retune time alone.
    m_applied += correctionStep(target - m_applied, elapsedMs, m_voicedMs, times, maximumStep);
    m_voicedMs += elapsedMs;
    m_display = m_applied;
    return frequency * std::pow(kSemitoneRatio, m_applied);
}

} // namespace Nox::T8
