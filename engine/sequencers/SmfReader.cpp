/*
 * Decodes a Standard MIDI File into per-track lists of timed records and can fold those lists into
 * one. load clears the reader, then parse checks the header and walks the track chunks, handing
 * each to readTrack, which turns deltas into quarter notes and appends the records. Payloads are
 * copied by keep into one block that is not resized during a load, so the pointers in the records
 * and the sequence name hold until the next load. mergeTracks is an optional last step that
 * replaces the per-track lists.
 */
#include "engine/sequencers/SmfReader.h"

#include "engine/core/T8File.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int kFileHeaderBytes = 22; // "MThd" chunk plus the first chunk header
constexpr int kChunkHeaderBytes = 8;
constexpr int kFirstCapacity = 32;
constexpr int kMaxGrowth = 1024;
constexpr std::uint8_t kSystemExclusive = 0xF0;
constexpr std::uint8_t kMeta = 0xFF;
constexpr std::uint8_t kEndOfTrack = 0x2F;
constexpr std::uint8_t kTrackName = 0x03;
constexpr std::uint8_t kTempo = 0x51;
constexpr std::uint8_t kTimeSignature = 0x58;
// Records at or past this time are never merged.
constexpr double kMergeHorizon = 99999999.9;

// A variable-length number of at most four bytes (the fourth ends it
// whatever its top bit), read only below end.
bool readNumber(const std::uint8_t* bytes, int& position, int end, std::uint32_t& value)
{
    // Seven bits per byte, highest first: 83 60 gives 3 x 128 + 96 = 480. Four bytes yield at most
    // 28 bits, so the value also fits a signed int.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (position >= end)
            return false;
        const std::uint8_t byte = bytes[position++];
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            break;
    }
    return true;
}

} // namespace

SmfReader::SmfReader() = default;

SmfReader::SmfReader(const char* path)
{
    std::unique_ptr<Nox::T8::T8File> file(Nox::T8::openFile(path, false));
    if (!file)
        return;
    const int size = file->size();
    if (size < kFileHeaderBytes)
        return;
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow) std::uint8_t[size_t(size)]);
    if (!bytes)
        return;
    int got = 0;
    while (got < size) {
        const int count = file->read(bytes.get() + got, size - got);
        if (count <= 0)
            return;
        got += count;
    }
    file.reset();
    load(bytes.get(), size);
}

SmfReader::~SmfReader() = default;

// The sequence name and the records point into m_data, so they are dropped together with it.
// Swapping with an empty vector also gives the memory back, which clear() on the vector would not.
void SmfReader::clear()
{
    m_format = 0;
    m_trackCount = 0;
    m_sequenceName = nullptr;
    m_ticksPerQuarter = 0;
    m_tempo = 0.0f;
    m_barLength = 0.0f;
    m_data.reset();
    m_dataSize = 0;
    m_dataUsed = 0;
    for (auto& track : m_events)
        std::vector<SmfEvent>().swap(track);
}

bool SmfReader::load(const void* bytes, int length)
{
    clear();
    if (parse(static_cast<const std::uint8_t*>(bytes), length))
        return true;
    // parse can fail after some tracks are already stored, so the partial result is wiped.
    clear();
    return false;
}

bool SmfReader::parse(const std::uint8_t* bytes, int length)
{
    if (!bytes || length < kFileHeaderBytes || std::memcmp(bytes, "MThd", 4) != 0)
        return false;
    m_format = bytes[9];
    int tracks = bytes[11];
    if (bytes[12] & 0x80) // time-code division: frames per second byte x 15
        m_ticksPerQuarter = bytes[13] * 15;
    else
        m_ticksPerQuarter = bytes[12] * 256 + bytes[13];
    // readTrack divides by the ticks per quarter note, so zero is refused here.
    if (m_ticksPerQuarter == 0)
        return false;
    tracks = std::min(tracks, kMaxTracks);
    if (tracks == 0)
        return true;

    // Each kept datum costs at least as many bytes in the file as its copy
    // takes here, so the file's length bounds the copies.
    m_data.reset(new (std::nothrow) std::uint8_t[size_t(length)]);
    if (!m_data)
        return false;
    m_dataSize = length;

    // The header chunk's own length decides where the first track starts: 6 gives byte 14, and a
    // longer header is skipped over. A start past the end makes length - position negative and
    // fails the check below.
    int position = 8 + (bytes[6] * 256 + bytes[7]);
    for (int track = 0; track < tracks; ++track) {
        if (length - position < kChunkHeaderBytes || std::memcmp(bytes + position, "MTrk", 4) != 0)
            return false;
        const int trackLength = (bytes[position + 5] << 16) | (bytes[position + 6] << 8) | bytes[position + 7];
        position += kChunkHeaderBytes;
        if (trackLength > length - position)
            return false;
        m_trackCount = track + 1;
        if (!readTrack(track, bytes, position, position + trackLength))
            return false;
        position += trackLength;
    }
    return true;
}

bool SmfReader::readTrack(int track, const std::uint8_t* bytes, int position, int end)
{
    const double inverse = 1.0 / m_ticksPerQuarter;
    // Ticks are summed as integers and scaled once per event, so rounding does not build up over a
    // long track: at 480 per quarter note, two deltas of 240 give 1.0.
    std::uint64_t ticks = 0;
    int runningStatus = 0;
    while (position < end) {
        std::uint32_t delta;
        if (!readNumber(bytes, position, end, delta))
            return false;
        ticks += delta;
        SmfEvent event;
        event.time = double(ticks) * inverse;
        if (position >= end)
            return false;
        const std::uint8_t lead = bytes[position++];

        if (lead == kSystemExclusive || lead == kMeta) {
            std::uint8_t type = kSystemExclusive;
            if (lead == kMeta) {
                if (position >= end)
                    return false;
                type = bytes[position++];
            }
            std::uint32_t length;
            // The length is checked against the track's remaining bytes before the cast to int and
            // before the data is touched.
            if (!readNumber(bytes, position, end, length) || length > std::uint32_t(end - position))
                return false;
            const std::uint8_t* data = bytes + position;
            const int size = int(length);
            position += size;
            // A meta type with its top bit set would read as a channel event.
            if (lead == kMeta && (type & 0x80))
                continue;
            event.kind = type;
            event.data = keep(data, size, lead == kSystemExclusive);
            if (!event.data)
                return false;
            event.length = lead == kSystemExclusive ? size + 1 : size;
            if (lead == kMeta) {
                switch (type) {
                case 0x00:
                    event.data1 = size >= 2 ? data[1] : 0;
                    break;
                case 0x20:
                case 0x21:
                    event.data1 = size >= 1 ? data[0] : 0;
                    break;
                case kTrackName:
                    if (!m_sequenceName)
                        m_sequenceName = reinterpret_cast<const char*>(event.data);
                    break;
                case kTempo:
                    // Too short or zero: kept, but not a tempo.
                    if (size >= 3) {
                        // Microseconds per quarter note: 07 A1 20 is 500000, which gives 120 beats
                        // per minute. m_tempo is set once, so later tempo records carry the first
                        // value too.
                        const std::uint32_t period = (std::uint32_t(data[0]) << 16) | (data[1] << 8) | data[2];
                        if (period > 0) {
                            if (m_tempo == 0.0f)
                                m_tempo = float(60000000.0 / period);
                            event.value = m_tempo;
                        }
                    }
                    break;
                case kTimeSignature:
                    if (size >= 2) {
                        // The second byte is the denominator's power of two: 6/8 is stored as 6, 3
                        // and gives 24 / 8 = 3 quarter notes. The mask bounds the exponent, and a
                        // zero numerator leaves the length unset for a later signature to fill.
                        if (m_barLength == 0.0f)
                            m_barLength = float(std::ldexp(data[0] * 4.0, -(data[1] & 31)));
                        event.value = m_barLength;
                    }
                    break;
                default:
                    break;
                }
            }
            // End of Track is stored like other meta events and does not stop the loop; the chunk
            // length does.
            append(track, event);
            continue;
        }

        if (lead & 0x80)
            runningStatus = lead;
        else
            --position; // running status: this byte is the first data byte
        // A data byte before the first status leaves runningStatus 0, and a lead of F1 to FE gives
        // group F0; both fail here. Meta and system-exclusive events do not reach this point, so
        // running status carries on across them.
        const int group = runningStatus & 0xF0;
        if (group < 0x80 || group > 0xE0)
            return false;
        const int dataBytes = (group == 0xC0 || group == 0xD0) ? 1 : 2;
        if (end - position < dataBytes)
            return false;
        event.kind = std::uint8_t(runningStatus);
        event.data1 = bytes[position];
        event.data2 = dataBytes == 2 ? bytes[position + 1] : 0;
        position += dataBytes;
        append(track, event);
    }
    return true;
}

const std::uint8_t* SmfReader::keep(const std::uint8_t* data, int length, bool systemExclusive)
{
    // One extra byte is for the closing NUL and one more for the F0. Because of the NUL, empty
    // data still gets a non-null pointer, so null means only that the block is full.
    const int size = length + (systemExclusive ? 2 : 1);
    if (size > m_dataSize - m_dataUsed)
        return nullptr;
    std::uint8_t* copy = m_data.get() + m_dataUsed;
    std::uint8_t* out = copy;
    if (systemExclusive)
        *out++ = kSystemExclusive;
    if (length > 0)
        std::memcpy(out, data, size_t(length));
    out[length] = 0;
    m_dataUsed += size;
    return copy;
}

void SmfReader::append(int track, const SmfEvent& event)
{
    std::vector<SmfEvent>& records = m_events[track];
    if (records.size() == records.capacity()) {
        // Capacity doubles from 32 up to 2048, then grows by 1024 at a time, which limits the
        // slack on long tracks.
        const size_t capacity = records.capacity();
        records.reserve(capacity == 0 ? kFirstCapacity : capacity + std::min(capacity, size_t(kMaxGrowth)));
    }
    records.push_back(event);
}

void SmfReader::mergeTracks()
{
    if (m_trackCount < 2)
        return;
    size_t total = 0;
    for (int track = 0; track < m_trackCount; ++track)
        total += m_events[track].size();
    std::vector<SmfEvent> merged;
    merged.reserve(total + 1);

    size_t cursors[kMaxTracks] = {};
    // Each round takes the earliest record at the tracks' cursors, and the strict comparison keeps
    // the lower track on equal times. A track whose cursor meets End of Track or the horizon stays
    // there, so nothing behind that record is merged.
    for (;;) {
        int best = -1;
        double bestTime = 0.0;
        for (int track = 0; track < m_trackCount; ++track) {
            const std::vector<SmfEvent>& records = m_events[track];
            if (cursors[track] >= records.size())
                continue; // a track without End of Track stops at its last record
            const SmfEvent& record = records[cursors[track]];
            if (record.kind == kEndOfTrack || !(record.time < kMergeHorizon))
                continue;
            if (best < 0 || record.time < bestTime) {
                best = track;
                bestTime = record.time;
            }
        }
        if (best < 0)
            break;
        merged.push_back(m_events[best][cursors[best]++]);
    }

    // Track 0's End of Track closes the list; it is made when that track has
    // none, and never placed before the last merged record.
    static const std::uint8_t noData[1] = {0};
    SmfEvent end;
    end.kind = kEndOfTrack;
    end.data = noData;
    const std::vector<SmfEvent>& first = m_events[0];
    // The merge does not step over an End of Track, so the cursor still points at track 0's. With
    // that one at 4.0 and the last merged record at 7.5, the end moves to 7.5.
    if (cursors[0] < first.size() && first[cursors[0]].kind == kEndOfTrack)
        end = first[cursors[0]];
    if (!merged.empty())
        end.time = std::max(end.time, merged.back().time);
    merged.push_back(end);

    // This must follow the copy of the end record, since first refers to m_events[0], which is
    // emptied here. Data pointers stay good because m_data is untouched.
    for (auto& track : m_events)
        std::vector<SmfEvent>().swap(track);
    m_events[0] = std::move(merged);
    m_trackCount = 1;
}

const SmfEvent* SmfReader::events(int track) const
{
    if (track < 0 || track >= m_trackCount)
        return nullptr;
    // The pointer lasts until the next load or mergeTracks.
    return m_events[track].data();
}

int SmfReader::eventCount(int track) const
{
    if (track < 0 || track >= m_trackCount)
        return 0;
    return int(m_events[track].size());
}
