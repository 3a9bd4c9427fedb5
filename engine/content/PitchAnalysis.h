#pragma once
// The pitch track kept with a sample: one (period, confidence) pair every 256
// frames plus two. Computed from the sample's mono signal (off the audio
// thread: it allocates) or restored from its stored form.
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"

#include <vector>

namespace Nox::T8 {

class PitchAnalysis : public Sample::Metadata
{
public:
    static constexpr std::int32_t kTag = nox::fourcc("PitA");

    struct Entry
    {
        float period = 0.0f;     // frames at the sample's own rate
        float confidence = 0.0f; // 0: no pitch found
    };

    explicit PitchAnalysis(std::vector<Entry> entries);
    // Analyses frames mono samples at the rate. Above 15 kHz the signal is
    // decimated to about 7200 Hz first. Entries without a pitch repeat the
    // period before (the fallback period at the start) with confidence 0;
    // a negative confidence marks a jump of the period by more than 1.25.
    PitchAnalysis(const float* samples, int frames, float sampleRate, Metadata* nextRecord = nullptr);
    const void* getData(std::int32_t* tag, int* length) const override;

    // The period in frames at the frame position: interpolated towards the
    // next entry unless the entry marks a jump. Positions outside the
    // analysed entries answer entry 0's period.
    float pitchAt(double position) const;

    // Entries a sample of this many frames has.
    static int entryCountFor(int frames) { return frames / 256 + 2; }
    // The decimation of a rate: 1 at 15 kHz and below (no decimation).
    static int decimationFor(float sampleRate);
    // The period given when no pitch is found at the start.
    static float fallbackPeriodFor(float sampleRate);
    // Once entry index (1 or more) is made: marks it when its period jumped
    // against the entry before, and from index 2 on mends an isolated octave
    // error of the entry before: to its own predecessor's period on the
    // decimated path (when its confidence is above 0.25), to the mean of its
    // neighbours on the direct one.
    static void settleEntry(Entry* entries, int index, bool decimated);

    std::vector<Entry> entries;
    std::int32_t lastIndex = -1;
};

} // namespace Nox::T8
