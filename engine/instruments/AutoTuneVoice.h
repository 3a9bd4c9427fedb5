#pragma once
// Pitch tracking and pitch-synchronous resynthesis over an input history
// written by an AutoTuneInputStage (engine/instruments/AutoTuneInput.h).
//
// PeriodSearch is the one period search: a normalised average-magnitude-
// difference score over the decimated ring, a coarse then fine lag pass, an
// octave check and a search window that follows the found period. The
// pitch-correcting voice and the pitch meter's PeriodFinder both run it, with
// their own settings.
//
// AutoTuneVoice is one monophonic voice: once per hop it finds the period
// behind its read delay, decides whether the input is voiced, asks its
// owner (AutoTuneVoiceUser) for the frequency to sing at, copies one period
// into a grain and loops it at a playback step, crossfading from the last.
//
// Threads: prepare with the allocate flag allocates (the owner's prepare);
// everything else runs on the audio thread and allocates nothing.
#include "engine/core/Effect.h"
#include "engine/instruments/AutoTuneInput.h"

#include <vector>

namespace Nox::T8 {

// The search's lag step thresholds, in decimated samples: rate / 480, / 640,
// / 960, / 1920 and / 3200 (120, 160, 240, 480 and 800 Hz).
struct LagSteps
{
    int at[5] = {};
    void compute(float rate);
    // 8, 6, 4 or 2 lags between coarse candidates for a window of `span`.
    int coarseStep(int span) const;
    // 12, 9, 6, 3, 2 or 1 samples between the compared pairs at lag `lag`.
    int sampleStep(int lag) const;
};

class PeriodSearch
{
public:
    struct Found
    {
        int lag = 0;          // decimated samples; 0: nothing found
        float offset = 0.0f;  // fraction to add to the lag, -1 to 1 (0 with refine)
        float confidence = 0.0f;
    };

    virtual ~PeriodSearch() = default;

    // Sizes the score table for `rate` (allocates) and computes the lag steps.
    void prepareSearch(float rate);

    // The search at `delay` full-rate samples into the history, with `hint`
    // the lag expected (-1: none).
    Found search(float delay, int hint);
    // Similarity of the period `lag` at `delay`: 1 for identical periods, 0
    // for none or silence.
    float periodScore(int lag, int hint, float delay) const;
    // Moves the window 2 % toward 0.67 and 1.5 periods of `period` (full-rate
    // samples; at most 0 when there is none: toward the lag limits), within
    // the limits.
    void trackWindow(float period);
    // Both the window and the limits, in decimated samples.
    void setLagLimits(float minimum, float maximum);

    int scoreTableSize() const { return int(m_table.size()); }
    float scoreAt(int lag) const { return lag >= 0 && lag < scoreTableSize() ? m_table[size_t(lag)].score : 0.0f; }

    // Decimated history, set by the owner before every search.
    const float* decimatedRing = nullptr;
    int decimatedSize = 0;
    int decimatedWrite = 0;
    // Lag limits and the current window, decimated samples.
    float maximumLag = 0.0f;
    float minimumLag = 0.0f;
    float windowMaximum = 0.0f;
    float windowMinimum = 0.0f;
    bool refine = true;

protected:
    // A coarse lag above this score may be a peak.
    float m_peakThreshold = 0.12f;
    // Whether longer lags weigh up to twice in the confidence.
    bool m_weightedConfidence = false;
    float m_sampleRate = 44100.0f;
    LagSteps m_steps;

private:
    struct Score
    {
        float score;
        unsigned char peak;
    };
    std::vector<Score> m_table;
};

// The owner of a voice: answers the frequency a voiced period should sound
// at. For an unvoiced period `frequency` is -1 and the answer is ignored.
class AutoTuneVoiceUser
{
public:
    virtual ~AutoTuneVoiceUser() = default;
    virtual float targetNote(int voiceIndex, bool voiced, float frequency, float elapsedMs) = 0;
};

// One period of input looped at a playback step.
struct AutoTuneGrain
{
    int length = 0;   // samples of one period; 0 = silent
    int capacity = 0; // 0.1 s of samples
    float readPosition = 0.0f;
    float ratio = 1.0f;
    float step = 1.0f;
    float frequency = 0.0f;
    bool voiced = false;
    int seamLength = 0;
    bool wrapped = false;
    DelayBuffer samples;

    // The next sample; advances the read position.
    float read();
    void rewind();
};

class AutoTuneVoice : public PeriodSearch
{
public:
    static constexpr int kVoicedMaximum = 10;
    // A period this many times the longest allowed lag (in decimated
    // samples, so 0.9 of it at full rate) is too long to be voiced.
    static constexpr float kVoicedPeriodLimit = 3.6f;

    AutoTuneVoice() = default;
    ~AutoTuneVoice() override = default;
    AutoTuneVoice(const AutoTuneVoice&) = delete;
    AutoTuneVoice& operator=(const AutoTuneVoice&) = delete;

    // With `allocate` the grains and the score table are sized for `rate`;
    // without, the grains are cleared. A humanize period of 0 or less turns
    // the humanize phase off.
    void prepare(float rate, bool allocate, float humanizePeriodSeconds);
    // One output sample; the owner has written both rings up to the given
    // write positions.
    float process(int fullWrite, int decimatedWrite);
    // Voicing thresholds of choice 0 to 4; other values change nothing.
    void setDetection(int choice);
    // The step of a grain played at `ratio`.
    float formantStep(float ratio) const;

    // Lag in decimated samples of the period at `delay`, and its confidence.
    int detectPeriod(float delay, int hint, float* confidence);
    // The full-rate period near `period` at `delay` with its fraction.
    int refinePeriod(int period, float delay, float* fraction) const;

    // Written by the owner.
    AutoTuneVoiceUser* user = nullptr;
    int voiceIndex = 0;
    const float* fullRing = nullptr;
    int fullSize = 0;
    float nominalDelay = 0.0f;
    bool formantMode = false;
    float crossfadeFactor = 0.5f;
    float formantFactor = 1.0f;
    float delayDepth = 0.0f;
    float tuneDepth = 0.0f;
    float lowThreshold = 0.4f;
    float highThreshold = 0.6f;
    int voicedMaximum = kVoicedMaximum;
    // Owners that track down to the bottom of their range raise it.
    float voicedPeriodLimit = kVoicedPeriodLimit;

    // State, readable by tests and owners.
    int voicedCount() const { return m_voicedCount; }
    bool voiced() const { return m_voicedCount >= voicedMaximum; }
    // Where the current grain was read, behind the sample that started it.
    float readDelay() const { return m_readDelay + m_late; }
    const AutoTuneGrain& currentGrain() const { return m_grains[m_current]; }
    const AutoTuneGrain& previousGrain() const { return m_grains[1 - m_current]; }
    int crossfadeLength() const { return m_crossfadeLength; }
    int lastHop() const { return m_lastHop; }
    bool lastHopJumped() const { return m_jumped; }
    // Grains started since construction, for owners timing their searches.
    long long hopCount() const { return m_hopCount; }

private:
    void nextGrain();
    int crossfadeFor(bool wasVoiced, bool voicedNow, int hop) const;
    void fillGrain(AutoTuneGrain& grain, int period);
    float fullSample(long age) const;

    AutoTuneGrain m_grains[2];
    int m_current = 0;
    int m_fullWrite = 0;
    int m_voicedCount = 0;
    float m_targetDelay = 0.0f;
    float m_readDelay = 0.0f;
    float m_modulationSpan = 0.0f;
    float m_crossfadePosition = 1.0f;
    float m_crossfadeStep = 0.0f;
    int m_crossfadeLength = 1;
    int m_countdown = 0;
    int m_lastHop = 0;
    // A hop is rarely a whole number of samples: its exact length, and how
    // far the current grain started after its exact time (0 to 1 sample).
    float m_exactHop = 0.0f;
    float m_late = 0.0f;
    float m_periodFraction = 1.0f;
    int m_seamLength = 0;
    float m_phase = 0.0f;
    float m_phaseStep = 0.0f;
    bool m_jumped = false;
    long long m_hopCount = 0;
};

// The period search of the pitch meter on its own input stage: a fixed
// peak threshold of 0.12, the plain best score as confidence, no refining.
class PeriodFinder : public PeriodSearch
{
public:
    PeriodFinder();
    ~PeriodFinder() override = default;

    // With `allocate` the rings and the table are sized for `rate`; without,
    // the rings are cleared. The window returns to the lag limits.
    void prepare(float rate, bool allocate);
    // Voice range in Hz; applied by the next push.
    void setRange(float lowestHz, float highestHz);
    void push(float x);
    // The period (full-rate samples, fractional) at `delay`, -1 when none;
    // the window follows it.
    float find(float delay, int hint);

    const AutoTuneInputStage& input() const { return m_input; }

private:
    AutoTuneInputStage m_input;
    float m_lowestHz = 108.0f;
    float m_highestHz = 600.0f;
    bool m_rangeChanged = true;
};

} // namespace Nox::T8
