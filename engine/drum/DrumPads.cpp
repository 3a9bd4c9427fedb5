/*
 * Turns the raw bytes handed in for a pad's data items into texts, curves, view regions and paths,
 * and also loads loop samples and fills parameter tables. The incoming data is checked for null
 * and for length before it is read. Curve blobs and view records share a fixed layout between the
 * functions that write and read them. A table is built in two steps, with add for the entries and
 * then finish to link their texts.
 */
#include "engine/drum/DrumPads.h"

#include "engine/content/ContentStore.h"
#include "engine/core/RelaxedValue.h"

#include <cstring>
#include <utility>

namespace Nox::T8::drumpad {

void storeText(std::vector<char>& text, const void* data, int length)
{
    // A single byte can hold no more than a terminator, so it counts as empty text.
    if (!data || length < 2) {
        text.clear();
        return;
    }
    text.assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    if (text.back() != '\0')
        text.push_back('\0');
}

std::vector<char> defaultCurve()
{
    // The blob is a 4-byte count followed by that many floats, here one point at 0.5.
    const std::int32_t count = 1;
    const float value = 0.5f;
    std::vector<char> blob(8);
    std::memcpy(blob.data(), &count, 4);
    std::memcpy(blob.data() + 4, &value, 4);
    return blob;
}

std::string textOf(const std::vector<char>& bytes)
{
    // The bounded search stops at the first terminator or at the end of the bytes, so an
    // unterminated vector is read no further.
    return bytes.empty() ? std::string() : std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
}

void reverseBytes(unsigned char* bytes, int n)
{
    for (int i = 0; i < n / 2; ++i)
        std::swap(bytes[i], bytes[n - 1 - i]);
}

bool setCurveItem(LayerTexts& texts, DrumModuleLayer& layer, int c, const void* data, int length)
{
    BreakpointCurve& curve = c == 0 ? layer.pitchCurve : c == 1 ? layer.filterCurve : layer.ampCurve;
    if (!data || length <= 0) {
        curve.setData(nullptr, 0);
        texts.curves[c] = defaultCurve();
        return true;
    }
    // The curve judges the blob first; a refused one leaves the stored bytes as they were.
    if (!curve.setData(data, length))
        return false;
    texts.curves[c].assign(static_cast<const char*>(data), static_cast<const char*>(data) + length);
    return true;
}

bool readViewRegion(const void* data, int length, int lastMarker, double* start, double* end, int* marker)
{
    if (!data || length < kViewInput)
        return false;
    // Works on a copy, since the byte order may have to be turned and the caller's data is const.
    unsigned char record[kViewInput];
    std::memcpy(record, data, kViewInput);
    std::int32_t m = 0;
    std::memcpy(&m, record + 16, 4);
    // The marker doubles as a byte order test: a 1 written in the other order reads as 16777216.
    // If it fits only after reversal, both doubles are reversed too.
    if (m < 1 || m > lastMarker) {
        reverseBytes(record + 16, 4);
        std::memcpy(&m, record + 16, 4);
        if (m < 1 || m > lastMarker)
            return false;
        reverseBytes(record, 8);
        reverseBytes(record + 8, 8);
    }
    double s = 0.0, e = 1.0;
    std::memcpy(&s, record, 8);
    std::memcpy(&e, record + 8, 8);
    // Must precede the clamps, which would let a NaN through. The end is clamped against the
    // start, so 0.7 and 0.2 become 0.7 and 0.7.
    if (!std::isfinite(s) || !std::isfinite(e))
        return false;
    *start = std::clamp(s, 0.0, 1.0);
    *end = std::clamp(e, *start, 1.0);
    *marker = m;
    return true;
}

bool relinkPaths(const void* data, int length, std::string* oldPath, const char** newPath, int* newLength)
{
    if (!data || length < int(2 * sizeof(const char*)))
        return false;
    // The data holds two pointers, not characters. The new path is passed on without a copy, so
    // the caller's string must outlive its use; it may be empty, the old one may not.
    const char* paths[2] = {};
    std::memcpy(paths, data, sizeof paths);
    if (!paths[0] || !paths[1] || !*paths[0])
        return false;
    *oldPath = paths[0];
    *newPath = paths[1];
    *newLength = int(std::strlen(paths[1])) + 1;
    return true;
}

void TableTexts::add(int index, std::string key, std::string label, const char* shortLabel, int hint,
                     float defaultValue, vxParameterType* type, int flags)
{
    const size_t i = size_t(index);
    keys[i] = std::move(key);
    labels[i] = std::move(label);
    hasShort[i] = shortLabel != nullptr;
    if (shortLabel)
        shortLabels[i] = shortLabel;
    vxParameterInfo& r = records[i];
    r.index = index;
    r.controlHint = hint;
    r.defaultValue = defaultValue;
    r.type = type;
    r.help = "";
    r.flags = flags;
}

// Links the records only after the last add, because assigning a string again can move its
// characters and leave an earlier pointer dangling.
void TableTexts::finish()
{
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].key = keys[i].c_str();
        records[i].label = labels[i].c_str();
        records[i].shortLabel = hasShort[i] ? shortLabels[i].c_str() : nullptr;
    }
}

Sample* loadLoop(T8ContentStore* store, const char* path, int length, std::string* loop)
{
    // The path need not be terminated; the search stays within the given length.
    const size_t pathLength = path && length > 0 ? strnlen(path, size_t(length)) : 0;
    if (pathLength == 0 || !store)
        return nullptr;
    loop->assign(path, pathLength);
    store->setRexRendering(false);
    T8ContentItem* item = store->load(loop->c_str(), true, false);
    auto* sample = dynamic_cast<Sample*>(item);
    // An item of another kind or without audio is released here, while a usable sample goes to the
    // caller still held.
    if (!sample || sample->frames <= 0 || sample->channels <= 0) {
        if (item)
            item->release();
        return nullptr;
    }
    return sample;
}

void writeViewRecord(unsigned char* record, double start, double end)
{
    // Marker 1 in native order is what lets readViewRegion take the record without reversal. Only
    // the first 20 bytes are written.
    const std::int32_t marker = 1;
    std::memcpy(record, &start, 8);
    std::memcpy(record + 8, &end, 8);
    std::memcpy(record + 16, &marker, 4);
}

} // namespace Nox::T8::drumpad
