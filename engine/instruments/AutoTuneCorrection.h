#pragma once
// The correction law of the pitch-correcting effects: which note of a key
// and scale a sung pitch is pulled to, and how fast the applied correction
// moves there (2 semitones per retune time, the retune time sliding from
// its first to its second value during the first 200 ms of a voiced
// stretch).
//
// Threads: everything here runs on the audio thread; nothing allocates.

namespace Nox::T8 {

constexpr int kScaleCount = 14;
constexpr int kRootScale = 13;
constexpr int kChromaticScale = 9;
// Per scale and pitch class 0..11 above the key: the offset in semitones
// to the allowed note that class is pulled to.
extern const signed char kScaleOffsets[kScaleCount][12];

// Lowest and highest expected frequency of the five voice ranges, Hz.
struct VoiceRange
{
    float lowestHz;
    float highestHz;
};
constexpr int kVoiceRangeCount = 5;
extern const VoiceRange kVoiceRanges[kVoiceRangeCount];

// The two retune times of a retune time in ms: the first as it is, the
// second the same below 5 ms, (t - 4) x 5 to 20 ms, 80 to 80 ms, then t.
struct RetuneTimes
{
    float first = 31.6f;
    float second = 80.0f;
    static RetuneTimes of(float ms);
};

// The semitones of correction that move the pitch `semitones` (any origin
// with A at multiples of 12) onto its target in `scale` of `key` (0 = A),
// with the hysteresis of the previous target (kNoTarget: none).
constexpr float kNoTarget = -100.0f;
float scaleCorrection(float semitones, int key, int scale, float previousTarget);

// The step of the applied correction toward `remaining` semitones after
// `elapsedMs` of a stretch voiced for `voicedMs`: never beyond `remaining`,
// at most `maximumStep` in magnitude.
float correctionStep(float remaining, float elapsedMs, float voicedMs, const RetuneTimes& times, float maximumStep);

// The correction state of one voice.
class PitchCorrection
{
public:
    static constexpr float kMaximumStep = 2.0f;

    void reset();
    // A voice's target note: the frequency to sing at for a voiced period
    // at `frequency`; for an unvoiced one the correction relaxes and the
    // frequency comes back as it is.
    float targetNote(bool voiced, float frequency, float elapsedMs);

    float applied() const { return m_applied; }
    float previousTarget() const { return m_previousTarget; }
    float voicedMs() const { return m_voicedMs; }
    float display() const { return m_display; }

    int key = 0;
    int scale = 1;
    float reference = 440.0f;
    RetuneTimes times;
    float maximumStep = kMaximumStep;

private:
    float m_applied = 0.0f;
    float m_previousTarget = kNoTarget;
    float m_voicedMs = 0.0f;
    float m_display = 0.0f;
};

} // namespace Nox::T8
