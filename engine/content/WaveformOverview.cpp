/*
 * Reduces a sample to one minimum and maximum per block of frames and draws display columns from
 * them. The constructor fills the entries and the gain, and of finds the overview on the sample's
 * metadata list or adds it. render picks its source by zoom: the entries when there is at least
 * one per column, otherwise the sample itself through renderFromSample. The gain is already
 * multiplied into the entries, while renderFromSample applies it to the raw values, so both views
 * share one scale. The channels are merged into a single trace.
 */
#include "engine/content/WaveformOverview.h"

#include "engine/content/SampleValues.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

constexpr float kFull = 32767.0f;
constexpr float kPeakFloor = 0.001f;

std::int16_t clamp16(double v)
{
    return std::int16_t(std::clamp(v, -32768.0, 32767.0));
}

// Values of magnitude below one keep a thin line: minimum down, maximum up.
std::int16_t roundMinimum(double v)
{
    // -0.6 turns into -1.1 and gives -1, but -0.3 gives 0, so only half a unit or more is widened
    // to a line.
    return clamp16(v > -1.0 && v < 1.0 ? std::trunc(v - 0.5) : std::trunc(v));
}

std::int16_t roundMaximum(double v)
{
    return clamp16(v > -1.0 && v < 1.0 ? std::trunc(v + 0.5) : std::trunc(v));
}

// std::clamp passes NaN through, and casting NaN to int is undefined.
double finiteOr0(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

WaveformOverview::WaveformOverview(const Sample* sample, Sample::Metadata* nextRecord)
    : Metadata(kTag), sample(sample)
{
    next = nextRecord;
    const int frames = sample ? sample_values::readableFrames(*sample) : 0;
    if (frames <= 0)
        return;
    const std::uint8_t* data = sample->data();
    const int format = sample->format;
    const std::size_t block = std::size_t(sample->channels) * kBlockFrames;
    const std::size_t count = std::size_t(sample->channels) * std::size_t(frames);
    // One more than the full blocks, for a partial last one. For 80 mono frames that makes 3
    // entries of which 2 are filled, so loops must go by entryCount and not by the vector's size.
    entries.resize(count / block + 1);

    double peak = 0.0;
    std::size_t e = 0;
    for (std::size_t start = 0; start < count; start += block, ++e) {
        // One value into the next block, so neighbouring entries join up.
        const std::size_t end = std::min(count, start + block + 1);
        Entry& entry = entries[e];
        if (format == Sample::kFormatFloat) {
            // These start values keep lo at most 1 and hi at least -1, so each cast below needs a
            // check on one side only. A NaN fails both comparisons and leaves them unchanged.
            float lo = 1.0f, hi = -1.0f;
            for (std::size_t i = start; i < end; ++i) {
                const float v = sample_values::asFloat(data, format, i);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            entry.minimum = lo > -1.0f ? std::int16_t(lo * kFull) : std::int16_t(-32767);
            entry.maximum = hi >= 1.0f ? std::int16_t(32767) : std::int16_t(hi * kFull);
            // The peak is taken before clipping, so a float sample reaching 4.0 gets a gain of
            // 0.5.
            peak = std::max({peak, double(hi), -double(lo)});
        } else {
            std::int32_t lo = 32767, hi = -32768;
            for (std::size_t i = start; i < end; ++i) {
                const std::int32_t v = sample_values::as16(data, format, i);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // -32768 is raised to -32767, the lowest value the float branch stores.
            entry.minimum = std::int16_t(std::max(lo, -32767));
            entry.maximum = std::int16_t(hi);
            peak = std::max({peak, double(hi) / 32768.0, -double(lo) / 32768.0});
        }
    }
    entryCount = std::int32_t(e);
    // The floor applies to the fraction of full scale whatever the layout, so
    // silence gets the same largest gain from every layout.
    peak = std::max(peak, double(kPeakFloor));
    // This is 1 / sqrt(peak): a peak of 0.25 gets a gain of 2 and shows at 0.5 of full scale. The
    // floor of 0.001 holds the gain to about 31.6.
    gain = float(std::exp(std::log(peak) * -0.5));
    for (std::int32_t i = 0; i < entryCount; ++i) {
        Entry& entry = entries[std::size_t(i)];
        entry.minimum = std::int16_t(std::clamp(std::trunc(entry.minimum * double(gain)), -32767.0, 32767.0));
        entry.maximum = std::int16_t(std::clamp(std::trunc(entry.maximum * double(gain)), -32767.0, 32767.0));
    }
}

WaveformOverview* WaveformOverview::of(Sample& sample)
{
    // The cast relies on kTag marking no other class of record. An overview found here is returned
    // as it was built, even if the sample's values have changed since.
    if (auto* found = static_cast<WaveformOverview*>(sample.findMetadata(kTag)))
        return found;
    auto* overview = new WaveformOverview(&sample, nullptr);
    sample.addMetadata(overview);
    return overview;
}

void WaveformOverview::render(double startFraction, double lengthFraction, int height, int columns,
                              std::int16_t* out) const
{
    if (entryCount <= 0 || columns <= 0 || !out)
        return;
    startFraction = std::clamp(finiteOr0(startFraction), 0.0, 1.0);
    lengthFraction = std::clamp(finiteOr0(lengthFraction), 0.0, 1.0);
    // With 1000 entries and half the sample shown, 400 columns are drawn from the 500 entries,
    // while 600 columns read the sample.
    if (double(entryCount) * lengthFraction < double(columns)) {
        renderFromSample(startFraction, lengthFraction, height, columns, out);
        return;
    }
    const double scale = double(height) / 65536.0;
    const int last = entryCount - 1;
    const int first = std::min(last, int(double(entryCount) * startFraction));
    const double perColumn = double(entryCount) * lengthFraction / double(columns);
    int from = first;
    for (int j = 0; j < columns; ++j) {
        // At 1.25 entries per column, columns 0 to 3 take one entry each and column 4 takes
        // entries 4 and 5 counted from first, so no entry in between is skipped.
        const int to = j == 0 ? first : std::min(last, first + int(perColumn * j));
        from = std::min(from, to); // past the last entry a column repeats it
        int lo = 32767, hi = -32767;
        for (int i = from; i <= to; ++i) {
            lo = std::min<int>(lo, entries[std::size_t(i)].minimum);
            hi = std::max<int>(hi, entries[std::size_t(i)].maximum);
        }
        out[2 * j] = roundMinimum(lo * scale);
        out[2 * j + 1] = roundMaximum(hi * scale);
        from = to + 1;
    }
}

void WaveformOverview::renderFromSample(double startFraction, double lengthFraction, int height, int columns,
                                        std::int16_t* out) const
{
    const int frames = sample ? sample_values::readableFrames(*sample) : 0;
    if (frames <= 0)
        return;
    const std::uint8_t* data = sample->data();
    const int format = sample->format;
    const std::size_t channels = std::size_t(sample->channels);
    const bool isFloat = format == Sample::kFormatFloat;
    // Either way full scale lands at half the height before the gain: 1.0 * 0.5 for floats, 32768
    // / 65536 for integers.
    const double scale = isFloat ? double(gain) * 0.5 * height : double(gain) * height / 65536.0;
    const int start = std::min(frames - 1, int(double(frames) * startFraction));
    const double perColumn = double(frames) * lengthFraction / double(columns);

    int previousEnd = start + 1;
    for (int i = 0; i < columns; ++i) {
        int end = i == 0 ? start + 1 : std::min(frames, start + int(perColumn * i));
        // Columns overlap by one frame so the trace stays joined.
        const int from = std::min(frames - 1, i == 0 ? start : previousEnd - 1);
        // A column needs at least one frame. At 0.5 frames per column, column 1 computes an end
        // equal to start, which is raised to start + 1.
        end = std::max(end, from + 1);
        double lo, hi;
        if (isFloat) {
            float l = 1.0f, h = -1.0f;
            // k counts interleaved values, so each channel of a frame widens the same column.
            for (std::size_t k = std::size_t(from) * channels; k < std::size_t(end) * channels; ++k) {
                // Clipped to full scale as the entries are, so a float file
                // holding values beyond it stays inside the display and
                // matches the zoomed-out view.
                const float v = std::clamp(sample_values::asFloat(data, format, k), -1.0f, 1.0f);
                l = std::min(l, v);
                h = std::max(h, v);
            }
            lo = l * scale;
            hi = h * scale;
            lo = std::abs(lo) < 1.0 ? 0.0 : std::trunc(lo);
            hi = std::abs(hi) < 1.0 ? 0.0 : std::trunc(hi);
        } else {
            std::int32_t l = 32767, h = -32768;
            for (std::size_t k = std::size_t(from) * channels; k < std::size_t(end) * channels; ++k) {
                const std::int32_t v = sample_values::as16(data, format, k);
                l = std::min(l, v);
                h = std::max(h, v);
            }
            lo = l * scale;
            hi = h * scale;
            // Anything that is not silence shows at least one unit.
            lo = std::abs(lo) < 1.0 ? (lo < 0.0 ? -1.0 : lo > 0.0 ? 1.0 : 0.0) : std::trunc(lo);
            hi = std::abs(hi) < 1.0 ? (hi < 0.0 ? -1.0 : hi > 0.0 ? 1.0 : 0.0) : std::trunc(hi);
        }
        out[2 * i] = clamp16(lo);
        out[2 * i + 1] = clamp16(hi);
        previousEnd = end;
    }
}

} // namespace Nox::T8
