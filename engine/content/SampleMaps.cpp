/*
 * Turns SFZ text or the bytes of a Halion program into a list of sample zones, so that a key and
 * velocity can be mapped to a loaded sample with its root key, tuning and gain. Both constructors
 * parse the buffer in one pass, resolve sample names against the map's own folder and load through
 * the content store. A zone is created only once its sample is loaded and its values are usable;
 * insertZone then sorts it into the linked list that zoneFor searches. Input that does not parse
 * leaves the list empty or shorter. Zones hold references to their samples until the map is
 * destroyed.
 */
#include "engine/content/SampleMaps.h"

#include "engine/content/ByteOrder.h"
#include "engine/content/ContentStore.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string_view>

namespace Nox::T8 {

namespace {

bool isAbsolute(const char* path, size_t length)
{
    if (length >= 1 && (path[0] == '/' || path[0] == '\\'))
        return true;
    // As signed char, bytes from 0x80 up are negative and fail the test, whichever signedness
    // plain char has on the platform.
    return length >= 2 && static_cast<signed char>(path[0]) >= 'A' && path[1] == ':';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Values from text are read into a bounded range, so long digit runs
// neither overflow nor turn into infinities.
constexpr long kMaxReadInteger = 1000000;
// Both limits are tested before a digit is added. An integer can therefore reach 9,999,999 at
// most, and twelve times that plus a note class still fits an int.
constexpr double kMaxReadDecimal = 1.0e9;

// Keys and velocities outside the MIDI range would wrap in a zone's byte
// fields (300 becoming 44) or never match a note; they are held at its ends.
constexpr int kHighestNote = 127;

int clampNote(int value)
{
    return value < 0 ? 0 : value > kHighestNote ? kHighestNote : value;
}

} // namespace

// --- the zone list ---------------------------------------------------------

SampleZoneMap::SampleZoneMap(const char* path) : SampleMap(path, nullptr, 0) {}

// The next pointer is read before the zone is deleted. Each zone gives back the one reference that
// loadZoneSample handed to it.
SampleZoneMap::~SampleZoneMap()
{
    SampleZone* zone = m_zones;
    while (zone) {
        SampleZone* next = zone->next;
        if (zone->sample)
            zone->sample->release();
        delete zone;
        zone = next;
    }
}

// The first match in list order wins. Where zones overlap, that is the one with the lower low key,
// then the lower low velocity, then the one inserted earlier. Null when no zone holds the note.
const SampleZone* SampleZoneMap::zoneFor(int key, int velocity) const
{
    for (const SampleZone* zone = m_zones; zone; zone = zone->next)
        if (zone->holds(key, velocity))
            return zone;
    return nullptr;
}

// Keeps the list sorted by low key, then low velocity, and takes over the zone. The factor 128
// works because both values were clamped to 0..127: key 60 with velocity 64 gives 7744, still
// below key 61 with velocity 0 at 7808. Equal zones go behind those already there, so file order
// decides between them.
void SampleZoneMap::insertZone(SampleZone* zone)
{
    const int order = zone->lowKey * 128 + zone->lowVelocity;
    // Walking the links instead of the zones makes insertion at the head the same case as
    // insertion further on.
    SampleZone** link = &m_zones;
    while (*link && (*link)->lowKey * 128 + (*link)->lowVelocity <= order)
        link = &(*link)->next;
    zone->next = *link;
    *link = zone;
}

// The separator stays on the result, so a file name can be appended directly. A map name without a
// separator gives an empty string, and sample names are then used as they stand.
std::string SampleZoneMap::folder() const
{
    const std::string path = name();
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// On success the caller owns the reference and must put it in a zone or release it. An item of
// another kind is released here, because the cast at the end is valid for samples alone.
Sample* SampleZoneMap::loadZoneSample(T8ContentStore* store, const std::string& path)
{
    if (!store || path.empty())
        return nullptr;
    T8ContentItem* item = store->loadForMap(path.c_str());
    if (!item)
        return nullptr;
    if (!item->isSample()) {
        item->release();
        return nullptr;
    }
    return static_cast<Sample*>(item);
}

// --- SFZ -------------------------------------------------------------------

struct SampleMapSFZ::Record
{
    // Points into the SFZ text and is not terminated, so a record must not outlive the
    // constructor's buffer. The length goes with it.
    const char* sample = nullptr;
    size_t sampleLength = 0;
    // The defaults cover all keys and velocities, so a region that names just a sample plays
    // everywhere.
    int lowKey = 0;
    int highKey = 127;
    int lowVelocity = 0;
    int highVelocity = 127;
    int keyCenter = 60;
    int transpose = 0;
    float keyTracking = 100.0f;
    float tune = 0.0f;
    float volume = 0.0f;

    bool hasSample() const { return sample && sampleLength > 0; }
};

// Reads a plain number or a note name and leaves p at the first character not used. The octave
// counts from -1: "c4" gives 12 * 4 + 12 + 0 = 60, "bb3" gives 36 + 12 + 10 = 58 and "60" stays
// 60. Text without a letter or digits gives 0.
int SampleMapSFZ::parseNoteValue(const char*& p, const char* end)
{
    static const int kNoteClass[7] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    int noteClass = -1;
    if (p < end) {
        // Setting bit 0x20 folds upper case to lower case, so "C4" and "c4" read the same.
        const char letter = static_cast<char>(*p | 0x20);
        if (letter >= 'a' && letter <= 'g') {
            noteClass = kNoteClass[letter - 'a'];
            ++p;
            if (p < end && *p == '#') {
                ++noteClass;
                ++p;
            } else if (p < end && *p == 'b') {
                noteClass = noteClass == 0 ? 11 : noteClass - 1;
                ++p;
            }
        }
    }
    long value = 0;
    int sign = 1;
    for (; p < end; ++p) {
        if (isDigit(*p)) {
            // Digits beyond the limit are still consumed, so p ends up behind the whole number.
            if (value < kMaxReadInteger)
                value = value * 10 + (*p - '0');
        } else if (*p == '-') {
            sign = -sign;
        } else {
            break;
        }
    }
    value *= sign;
    return noteClass >= 0 ? int(12 * value + 12 + noteClass) : int(value);
}

// Reads digits, a point and minus signs, and stops at anything else, an exponent letter included.
// "-3.25" builds 3, adds 2 * 0.1 and 5 * 0.01, and is negated at the end. Empty text gives 0.
float SampleMapSFZ::parseFloatValue(const char*& p, const char* end)
{
    double value = 0.0;
    double scale = 1.0;
    bool fraction = false;
    int sign = 1;
    for (; p < end; ++p) {
        if (isDigit(*p)) {
            if (fraction) {
                scale *= 0.1;
                value += (*p - '0') * scale;
            } else if (value < kMaxReadDecimal) {
                value = value * 10.0 + (*p - '0');
            }
        } else if (*p == '.') {
            fraction = true; // a second '.' means nothing
        } else if (*p == '-') {
            sign = -sign;
        } else {
            break;
        }
    }
    return float(value * sign);
}

namespace {

// The sample name behind "sample=": up to a tab or line end; when an opcode
// follows on the same line ("a b.wav lokey=36"), the name ends before the
// word in front of its '='.
const char* sampleNameEnd(const char* value, const char* end)
{
    const char* lineEnd = value;
    while (lineEnd < end && *lineEnd != '\t' && *lineEnd != '\n' && *lineEnd != '\r')
        ++lineEnd;
    // Without a space, or without a '=' behind one, the whole rest of the line is the name, inner
    // spaces included.
    const char* space = static_cast<const char*>(std::memchr(value, ' ', size_t(lineEnd - value)));
    if (!space)
        return lineEnd;
    const char* equals = static_cast<const char*>(std::memchr(space, '=', size_t(lineEnd - space)));
    if (!equals)
        return lineEnd;
    // Steps back from the '=' to the start of its opcode word, then over the spaces in front. In
    // "a b.wav lokey=36" the word starts at index 8 and the name ends at 7, leaving "a b.wav".
    const char* wordStart = equals;
    while (wordStart > space && wordStart[-1] != ' ')
        --wordStart;
    const char* nameEnd = wordStart;
    while (nameEnd > value && nameEnd[-1] == ' ')
        --nameEnd;
    return nameEnd;
}

} // namespace

// One scan in which token marks the start of the current word; a word is looked at when its '>' or
// '=' is reached. Opcodes go to the record target points at. A region is complete only when the
// next group or region header, or the end of the text, arrives, so its zone is added there.
SampleMapSFZ::SampleMapSFZ(const char* path, std::unique_ptr<std::uint8_t[]> textBytes, std::int32_t count,
                           T8ContentStore* store)
    : SampleZoneMap(path)
{
    if (!textBytes || count <= 0 || !store)
        return;
    const char* text = reinterpret_cast<const char*>(textBytes.get());
    const char* end = text + count;
    Record group;
    Record region;
    Record* target = &region;
    const char* token = text;
    const char* p = text;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Spaces, line ends and other control characters end a word. The unsigned type keeps bytes
        // from 0x80 up from counting as such.
        if (c < '!') {
            ++p;
            token = p;
            continue;
        }
        // A slash inside a sample path does not get here, because the sample= branch moves p past
        // the whole name.
        if (c == '/') {
            // A comment: the rest of the line.
            while (p < end && !(static_cast<unsigned char>(*p) < ' ' && *p != '\t'))
                ++p;
            token = p;
            continue;
        }
        if (c == '>') {
            const std::string_view header(token, size_t(p + 1 - token));
            if (header == "<group>") {
                // The pending region must be added before it is reset. The emptied region has no
                // sample, so the first region header after the group adds nothing by itself.
                addRegionZone(region, store);
                group = Record();
                region = Record();
                target = &group;
            } else if (header == "<region>") {
                addRegionZone(region, store);
                // A region starts as a copy of its group, so group opcodes, even a sample, act as
                // defaults that the region's own opcodes overwrite.
                region = group;
                target = &region;
            }
            ++p;
            token = p;
            continue;
        }
        if (c == '=') {
            const std::string_view opcode(token, size_t(p + 1 - token));
            const char* value = p + 1;
            if (opcode == "sample=") {
                // Jumps over the name, since spaces, slashes or '=' in it would otherwise be read
                // as syntax.
                p = sampleNameEnd(value, end);
                target->sample = value;
                target->sampleLength = size_t(p - value);
                token = p;
                continue;
            }
            if (opcode == "key=") {
                const int note = parseNoteValue(value, end);
                // Sets the range and the root together; a lokey, hikey or pitch_keycenter later in
                // the text still overrides its part.
                target->lowKey = target->highKey = target->keyCenter = note;
            } else if (opcode == "lokey=") {
                target->lowKey = parseNoteValue(value, end);
            } else if (opcode == "hikey=") {
                target->highKey = parseNoteValue(value, end);
            } else if (opcode == "lovel=") {
                target->lowVelocity = parseNoteValue(value, end);
            } else if (opcode == "hivel=") {
                target->highVelocity = parseNoteValue(value, end);
            } else if (opcode == "pitch_keycenter=") {
                target->keyCenter = parseNoteValue(value, end);
            } else if (opcode == "transpose=") {
                target->transpose = parseNoteValue(value, end);
            } else if (opcode == "tune=") {
                target->tune = parseFloatValue(value, end);
            } else if (opcode == "volume=") {
                target->volume = parseFloatValue(value, end);
            } else if (opcode == "pitch_keytrack=") {
                target->keyTracking = parseFloatValue(value, end);
            }
            // The value is scanned on as ordinary text.
        }
        ++p;
    }
    // No header follows the last region, so it is added here.
    addRegionZone(region, store);
}

void SampleMapSFZ::addRegionZone(const Record& record, T8ContentStore* store)
{
    if (!record.hasSample())
        return;
    const std::string sampleName(record.sample, record.sampleLength);
    const std::string path =
        isAbsolute(sampleName.data(), sampleName.size()) ? sampleName : folder() + sampleName;
    // Tune is in hundredths of a semitone: tune 50 with transpose -12 gives -11.5.
    const float tuning = record.tune * 0.01f + float(record.transpose);
    // Decibels to a linear factor: 0 gives 1, 20 gives 10.
    const double gain = std::pow(10.0, double(record.volume) * 0.05);
    // A zone that would put infinities into a voice is no zone.
    if (!std::isfinite(tuning) || !(gain <= 3.0e38))
        return;
    // Loaded after the value checks, so the early returns above have no reference to release.
    Sample* sample = loadZoneSample(store, path);
    if (!sample)
        return;
    auto* zone = new SampleZone;
    zone->sample = sample;
    // A tracking of 0 is stored as root key 0, the same value a Halion zone gets for fixed pitch.
    zone->rootKey = record.keyTracking != 0.0f ? clampNote(record.keyCenter) : 0;
    zone->tuning = tuning;
    zone->gain = float(gain);
    zone->lowKey = std::uint8_t(clampNote(record.lowKey));
    zone->highKey = std::uint8_t(clampNote(record.highKey));
    zone->lowVelocity = std::uint8_t(clampNote(record.lowVelocity));
    zone->highVelocity = std::uint8_t(clampNote(record.highVelocity));
    insertZone(zone);
}

// --- Halion programs ---------------------------------------------------------

namespace {

constexpr int kProgramTagOffset = 60;
// The 32-bit value at offset 64 is counted from here, so it gives the number of bytes to skip
// before the first record.
constexpr int kFirstRecordOffset = 68;
constexpr std::int64_t kRecordsEndBeforeFileEnd = 1000;
constexpr std::int32_t kLastOldVersion = 4110;
// In the new layout the key block is found from the record's end: length - 1312 + 1157 puts the
// low key 155 bytes before the end and the high velocity 143 bytes before it.
constexpr int kNewKeyBlockFromEnd = 1312;

// Field offsets from the field base (the byte behind the record's second text).
struct HalionOffsets
{
    int keys; // low key, high key, low velocity, high velocity, 4 bytes apart
    int rootKey;
    int fixedPitch;
    int octave;
    int semitone;
    int fine;
    int gain;
    // Covers the fields other than the keys: the old layout ends with the semitone at 772 + 4, the
    // new one with fixedPitch at 52 + 4. The keys are checked separately, as they may have another
    // base.
    int extent; // bytes from the base the fields need
};
constexpr HalionOffsets kOldOffsets{687, 715, 764, 700, 772, 616, 584, 776};
constexpr HalionOffsets kNewOffsets{1157, 39, 52, 40, 44, 48, 0, 56};

// The variant of a sample's path that loaded last, for all programs.
std::atomic<int> g_lastPathVariant{0};

} // namespace

SampleMapHalion::SampleMapHalion(const char* path, std::unique_ptr<std::uint8_t[]> bytes, std::int32_t count,
                                 T8ContentStore* store)
    : SampleZoneMap(path)
{
    // The minimum count also guarantees that the tag at 60 and the offset at 64 can be read.
    if (!bytes || count < kFirstRecordOffset || !store)
        return;
    const std::uint8_t* data = bytes.get();
    if (!bytes::isId(data + kProgramTagOffset, "HaPa"))
        return;
    // Positions are 64-bit, so a huge offset or length from the file cannot wrap round and pass
    // the range checks.
    std::int64_t position = kFirstRecordOffset + std::int64_t(bytes::loadBE32(data + 64));
    while (position < std::int64_t(count) - kRecordsEndBeforeFileEnd) {
        // A record cut off by the end of the file ends the list.
        if (position + 8 > count)
            break;
        const std::int64_t length = bytes::loadBE32(data + position + 4);
        if (position + 8 + length > count)
            break;
        // Just the low 16 bits of the length reach the zone parser, which can shorten the record
        // but not extend it past the checked bytes.
        if (bytes::isId(data + position, "HaSm"))
            addSampleZone(data + position + 8, int(length & 0xFFFF), store);
        // Steps by the full length plus the 8-byte header, so even an empty record moves the scan
        // on.
        position += 8 + length;
    }
}

// A record holds a version, a zero-terminated sample path at byte 8, a second text and then the
// fields, whose place depends on where that second text ends. A record that lacks a terminator or
// is too short for its layout adds no zone.
void SampleMapHalion::addSampleZone(const std::uint8_t* record, int length, T8ContentStore* store)
{
    constexpr int kPathOffset = 8;
    if (length <= kPathOffset)
        return;
    const std::int32_t version = std::int32_t(bytes::loadBE32(record));
    const auto* pathEnd = static_cast<const std::uint8_t*>(std::memchr(record + kPathOffset, 0, size_t(length - kPathOffset)));
    if (!pathEnd)
        return;
    const int secondText = int(pathEnd - record) + 1;
    if (secondText >= length)
        return;
    const auto* secondEnd = static_cast<const std::uint8_t*>(std::memchr(record + secondText, 0, size_t(length - secondText)));
    if (!secondEnd)
        return;
    const int base = int(secondEnd - record) + 1;

    const bool newLayout = version > kLastOldVersion;
    const HalionOffsets& at = newLayout ? kNewOffsets : kOldOffsets;
    const int keyBase = newLayout ? length - kNewKeyBlockFromEnd : base;
    // Every field must lie inside the record.
    if (base + at.extent > length || keyBase + at.keys < 0 || keyBase + at.keys + 12 >= length)
        return;
    const std::uint8_t* fields = record + base;
    const std::uint8_t* keys = record + keyBase + at.keys;
    const int lowKey = keys[0];
    const int highKey = keys[4];
    const int lowVelocity = keys[8];
    const int highVelocity = keys[12];
    const int rootByte = fields[at.rootKey];
    // Only zero or not matters here, so the byte order makes no difference.
    const bool fixedPitch = bytes::loadLE32(fields + at.fixedPitch) != 0;
    const std::int32_t octave = std::int32_t(bytes::loadBE32(fields + at.octave));
    const std::int32_t semitone = std::int32_t(bytes::loadBE32(fields + at.semitone));
    const float fine = bytes::floatFromBits(bytes::loadBE32(fields + at.fine));
    const double gain = bytes::doubleFromBits(bytes::loadBE64(fields + at.gain));

    // The sample: its folder and file name, or the file name alone, with or
    // without a "samples" folder, starting with the variant that worked last.
    std::string samplePath(reinterpret_cast<const char*>(record + kPathOffset),
                           size_t(pathEnd - (record + kPathOffset)));
    for (char& c : samplePath)
        if (c == '\\')
            c = '/';
    const size_t lastSeparator = samplePath.find_last_of('/');
    const std::string fileName = lastSeparator == std::string::npos ? samplePath : samplePath.substr(lastSeparator + 1);
    if (fileName.empty())
        return;
    std::string twoParts = fileName;
    // A separator at index 0 has no folder before it, and lastSeparator - 1 would wrap round.
    if (lastSeparator != std::string::npos && lastSeparator > 0) {
        const size_t folderStart = samplePath.find_last_of('/', lastSeparator - 1);
        const std::string folderPart =
            samplePath.substr(folderStart == std::string::npos ? 0 : folderStart + 1,
                              lastSeparator - (folderStart == std::string::npos ? 0 : folderStart + 1) + 1);
        // For "C:/Lib/Piano/c3.wav" this gives "Piano/c3.wav". A samples folder is left out
        // because two of the variants add it themselves.
        if (folderPart != "samples/" && folderPart != "Samples/")
            twoParts = folderPart + fileName;
    }
    const std::string mapFolder = folder();
    const std::string variants[4] = {
        mapFolder + twoParts,
        mapFolder + "samples/" + twoParts,
        mapFolder + fileName,
        mapFolder + "samples/" + fileName,
    };
    Sample* sample = nullptr;
    // The shared value is only a hint for the order of trying, so relaxed access is enough.
    // Starting at 2, the loop tries 2, 3, 0, 1.
    const int first = g_lastPathVariant.load(std::memory_order_relaxed);
    for (int i = 0; i < 4 && !sample; ++i) {
        const int variant = (first + i) % 4;
        sample = loadZoneSample(store, variants[variant]);
        if (sample)
            g_lastPathVariant.store(variant, std::memory_order_relaxed);
    }

    // Octave 5, semitone 0 and fine 0.5 give a tuning of 0; octave 6 with semitone 2 gives 14.
    // Working in double keeps extreme file values from overflowing an integer.
    const double tuning = (double(octave) - 5.0) * 12.0 + double(semitone) + double(fine) * 2.0 - 1.0;
    // Not a gain or tuning a voice can use (0, negative, not a number or
    // beyond a float): the zone is dropped with the others that cannot play.
    const bool usable = highVelocity != 0 && sample && gain > 0.0 && gain <= 3.0e38 && std::isfinite(tuning);
    if (!usable) {
        // No zone will own the loaded sample, so its reference is given back here.
        if (sample)
            sample->release();
        return;
    }
    auto* zone = new SampleZone;
    zone->sample = sample;
    zone->rootKey = fixedPitch ? 0 : clampNote(rootByte);
    zone->tuning = float(tuning);
    zone->gain = float(gain);
    zone->lowKey = std::uint8_t(clampNote(lowKey));
    zone->highKey = std::uint8_t(clampNote(highKey));
    zone->lowVelocity = std::uint8_t(clampNote(lowVelocity));
    zone->highVelocity = std::uint8_t(clampNote(highVelocity));
    insertZone(zone);
}

} // namespace Nox::T8
