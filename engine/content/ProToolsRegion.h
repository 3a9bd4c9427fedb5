#pragma once
// A sample built from the regions of a Pro Tools session: a request text
// (first byte 1) lists the sample rate, an output name and one line per
// region (timeline position, start and end frame in its file, a tab, the
// file's path). The regions are summed into one floating-point sample,
// stereo when left (".L." / ".Ls.") and right (".R." / ".Rs.") regions are
// both present. The content store writes it as a WAV file and registers it
// (T8ContentStore::renderProToolsRegions). Loading thread only.
#include "engine/content/Sample.h"

#include <cstdint>
#include <string>

namespace Nox::T8 {

class ProToolsRegion : public Sample
{
public:
    static constexpr int kMinRate = 40000;
    static constexpr int kMaxSeconds = 1000;

    // Builds the sample; it stays empty (no frames) for a bad rate, no
    // regions or a timeline longer than 1000 seconds, decided before any
    // allocation.
    explicit ProToolsRegion(const char* request);

    // The output name of the request's first line.
    const std::string& outputName() const { return m_outputName; }

    // Adds the frames start..end of one region file, as floats, into
    // destination[0], destination[step], ... (at most maxValues values).
    static void addRegionFile(const std::string& path, std::int32_t start, std::int32_t end, float* destination,
                              int step, std::int64_t maxValues);

private:
    std::string m_outputName;
};

// Adds each packed 24-bit value x 2^-23 into every step-th float.
void addPacked24(float* destination, const std::uint8_t* packed, std::int64_t count, bool bigEndian, int step);

} // namespace Nox::T8
