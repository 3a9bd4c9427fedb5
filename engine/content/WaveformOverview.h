#pragma once
// A compact picture of a sample for editors: the minimum and maximum of every
// 40 frames, scaled up so quiet samples still show. Built once per sample on
// first use and kept on its metadata list under 'WfOv'; it stores nothing.
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"

#include <cstdint>
#include <vector>

namespace Nox::T8 {

class WaveformOverview : public Sample::Metadata
{
public:
    static constexpr std::int32_t kTag = nox::fourcc("WfOv");
    static constexpr int kBlockFrames = 40;

    struct Entry
    {
        std::int16_t minimum = 0;
        std::int16_t maximum = 0;
    };

    // Builds the overview; the caller pushes it on the sample's list.
    WaveformOverview(const Sample* sample, Sample::Metadata* next);

    // The overview of a sample: found on its list, else built and pushed.
    static WaveformOverview* of(Sample& sample);

    // Fills columns (minimum, maximum) pairs in units of height for the part
    // of the sample from start to start + length (fractions of its length).
    // Zoomed out it reads only entries; closer in it reads the sample.
    // Without entries nothing is written.
    void render(double startFraction, double lengthFraction, int height, int columns, std::int16_t* out) const;

    const Sample* sample;
    std::vector<Entry> entries;
    std::int32_t entryCount = 0;
    float gain = 1.0f;

private:
    void renderFromSample(double startFraction, double lengthFraction, int height, int columns,
                          std::int16_t* out) const;
};

} // namespace Nox::T8
