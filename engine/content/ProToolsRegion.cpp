/*
 * Mixes stretches of several audio files into one float sample on a common timeline. The
 * constructor parses the request text, gives each region a channel, works out the total length,
 * and only then allocates a zeroed block into which addRegionFile adds each region. A check that
 * fails before the block is filled leaves the sample without frames, while a region file that
 * cannot be opened or read just contributes nothing. Overlapping regions are summed without
 * limiting.
 */
#include "engine/content/ProToolsRegion.h"

#include "engine/content/CNumbers.h"
#include "engine/content/SampleFile.h"
#include "engine/core/T8File.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace Nox::T8 {

namespace {

constexpr std::int64_t kMaxDataBytes = 0x7FFFFFFE;
constexpr double kScale16 = 1.0 / 32768.0;
constexpr double kScale24 = 1.0 / 8388608.0;

// Left and right double as offsets within an interleaved stereo frame, so they must stay 0 and 1.
enum Channel { kLeft = 0, kRight = 1, kUnmarked = -1 };

struct Region
{
    std::int32_t position = 0;
    std::int32_t start = 0;
    std::int32_t end = 0;
    int channel = kLeft;
    std::string path;
};

using cnumbers::isSpace;
using cnumbers::scanDouble;
using cnumbers::scanInt;

int channelMark(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos)
        return kUnmarked;
    // The head keeps its last dot: "Kick.L.wav" becomes "Kick.L." and matches, while "Kick.L"
    // becomes "Kick." and is unmarked. Case matters.
    const std::string head = path.substr(0, dot + 1);
    auto endsWith = [&](const char* mark) {
        const size_t n = std::strlen(mark);
        return head.size() >= n && head.compare(head.size() - n, n, mark) == 0;
    };
    if (endsWith(".L.") || endsWith(".Ls."))
        return kLeft;
    if (endsWith(".R.") || endsWith(".Rs."))
        return kRight;
    return kUnmarked;
}

} // namespace

void addPacked24(float* destination, const std::uint8_t* packed, std::int64_t count, bool bigEndian, int step)
{
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint8_t* p = packed + 3 * i;
        std::int32_t v = bigEndian ? (p[0] << 16) | (p[1] << 8) | p[2] : (p[2] << 16) | (p[1] << 8) | p[0];
        // Bit 23 is the sign: bytes 80 00 00 in big-endian order give 8388608 - 16777216 =
        // -8388608, which scales to -1.0.
        if (v & 0x800000)
            v -= 0x1000000;
        destination[i * step] += float(v * kScale24);
    }
}

ProToolsRegion::ProToolsRegion(const char* request) : Sample("")
{
    if (!request || request[0] != 1)
        return;
    const char* text = request + 1;
    const char* textEnd = text + std::strlen(text);
    const char* lineEnd = std::find(text, textEnd, '\n');
    std::int32_t rate = 0;
    const char* p = text;
    if (!scanInt(p, lineEnd, rate) || rate < kMinRate)
        return;
    // One separator, then the name: the rest of the line from space upward.
    if (p < lineEnd)
        ++p;
    const char* nameEnd = p;
    while (nameEnd < lineEnd && static_cast<unsigned char>(*nameEnd) >= ' ')
        ++nameEnd;
    m_outputName.assign(p, size_t(nameEnd - p));

    std::vector<Region> regions;
    bool seenLeft = false;
    bool seenRight = false;
    for (const char* line = lineEnd; line < textEnd;) {
        line += 1; // the line feed
        const char* end = std::find(line, textEnd, '\n');
        Region r;
        const char* q = line;
        const char* tab = std::find(line, end, '\t');
        // A line counts only with three numbers before a tab and an ordered, non-negative range;
        // other lines are skipped and parsing goes on.
        if (scanInt(q, tab, r.position) && scanInt(q, tab, r.start) && scanInt(q, tab, r.end) && tab < end &&
            r.start >= 0 && r.end >= r.start) {
            r.path.assign(tab + 1, size_t(end - (tab + 1)));
            r.channel = channelMark(r.path);
            // Two unmarked lines with equal numbers become left and right; a third starts again at
            // left, since the one before it is then a right.
            if (r.channel == kUnmarked) {
                const Region* before = regions.empty() ? nullptr : &regions.back();
                const bool pairs = before && before->position == r.position && before->start == r.start &&
                                   before->end == r.end;
                r.channel = pairs && before->channel == kLeft ? kRight : kLeft;
            }
            seenLeft |= r.channel == kLeft;
            seenRight |= r.channel == kRight;
            regions.push_back(std::move(r));
        }
        line = end;
    }
    if (regions.empty())
        return;

    // The earliest region becomes frame 0, so a late start leaves no leading silence. Regions of
    // 1000 frames at 48000 and 2000 at 96000 give a length of 50000.
    std::int64_t first = regions.front().position;
    for (const Region& r : regions)
        first = std::min<std::int64_t>(first, r.position);
    std::int64_t length = 0;
    for (const Region& r : regions)
        length = std::max<std::int64_t>(length, r.position - first + std::int64_t(r.end) - r.start);
    // Regions of one side only make a mono sample, right-only included.
    const int channelCount = seenLeft && seenRight ? 2 : 1;
    // Decided before anything is allocated: at most 1000 seconds, and no
    // more than a sample's sizes can count.
    if (length <= 0 || length > std::int64_t(rate) * kMaxSeconds ||
        length * channelCount * std::int64_t(sizeof(float)) > kMaxDataBytes)
        return;

    const std::int64_t bytes = length * channelCount * std::int64_t(sizeof(float));
    std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[size_t(bytes)]);
    if (!block)
        return;
    // Regions are added into the block, so it must start as silence; all-zero bytes read as 0.0f.
    std::memset(block.get(), 0, size_t(bytes));
    float* data = reinterpret_cast<float*>(block.get());
    for (const Region& r : regions) {
        const std::int64_t position = r.position - first;
        // In stereo a right region starts one float later, and values are two floats apart.
        // Passing length - position as the limit keeps the last value inside the block.
        const std::int64_t index = channelCount == 2 ? 2 * position + r.channel : position;
        addRegionFile(r.path, r.start, r.end, data + index, channelCount, length - position);
    }

    sampleRate = float(rate);
    channels = channelCount;
    frames = std::int32_t(length);
    format = kFormatFloat;
    shownBitDepth = 32;
    setData(std::move(block), std::uint32_t(bytes));
}

void ProToolsRegion::addRegionFile(const std::string& path, std::int32_t start, std::int32_t end, float* destination,
                                   int step, std::int64_t maxValues)
{
    if (start < 0 || end <= start || !destination || step < 1)
        return;
    std::unique_ptr<T8File> file(openFile(path.c_str(), false));
    if (!file)
        return;
    int bits = 0;
    std::int64_t dataStart = 0;
    std::int64_t available = 0;
    bool bigEndian = true;
    {
        Sample header("");
        SampleFileReadDataLater reader;
        reader.load(&header, file.get(), 0, true, 0.0f);
        if (reader.dataPosition > 0 && (header.shownBitDepth == 16 || header.shownBitDepth == 24)) {
            bits = header.shownBitDepth;
            // A frame counts as one value, so start 1000 at 24 bits lies 3000 bytes into the data.
            dataStart = reader.dataPosition + std::int64_t(start) * bits / 8;
            available = reader.dataLength - std::int64_t(start) * bits / 8;
            bigEndian = reader.byteSwapNeeded; // the host is little-endian
        }
    }
    if (bits == 0) {
        // No header: raw big-endian audio, 24-bit when long enough for it.
        const std::int64_t size = file->size();
        // With end at 1000 the file must hold at least 3000 bytes to be read as 24-bit; otherwise
        // it is read as 16-bit.
        bits = size >= 3 * std::int64_t(end) ? 24 : 16;
        dataStart = std::int64_t(start) * bits / 8;
        available = size - dataStart;
        bigEndian = true;
    }
    const int frameBytes = bits / 8;
    std::int64_t wanted = (std::int64_t(end) - start) * frameBytes;
    if (available < wanted) {
        std::fputs("The number of frames given to us by ProTools exceeds the length of the file\n"
                   "Reading as much as possible\n",
                   stderr);
        // Rounded down to whole values: 3001 bytes of 24-bit data count as 3000. A start past the
        // end of the data gives 0, and the region is dropped below.
        wanted = std::max<std::int64_t>(available, 0) / frameBytes * frameBytes;
    }
    wanted = std::min(wanted, maxValues * frameBytes);
    // seek is given an int, so a larger data start is refused before the cast could change it.
    if (wanted <= 0 || dataStart > 0x7FFFFFFF || !file->seek(int(dataStart)))
        return;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size_t(wanted)]);
    // A short read drops the whole region rather than adding part of it.
    if (!buffer || file->read(buffer.get(), int(wanted)) != int(wanted))
        return;
    const std::int64_t values = wanted / frameBytes;
    if (bits == 16) {
        for (std::int64_t i = 0; i < values; ++i) {
            const std::uint8_t* b = buffer.get() + 2 * i;
            // The cast to 16 bits restores the sign: 0x8000 becomes -32768 and scales to -1.0.
            const std::int16_t v = std::int16_t(bigEndian ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
            destination[i * step] += float(v * kScale16);
        }
    } else {
        addPacked24(destination, buffer.get(), values, bigEndian, step);
    }
}

} // namespace Nox::T8
