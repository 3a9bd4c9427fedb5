#pragma once
// The pitch track kept with a sample: one (period, confidence) pair every 256
// frames plus two. This holds the record and its stored form; computing it
// from the signal is the detector's business.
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
    const void* getData(std::int32_t* tag, int* length) const override;

    // Entries a sample of this many frames has.
    static int entryCountFor(int frames) { return frames / 256 + 2; }

    std::vector<Entry> entries;
    std::int32_t lastIndex = -1;
};

} // namespace Nox::T8
