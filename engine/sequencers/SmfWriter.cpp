#include "engine/sequencers/SmfWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr std::uint32_t kMaxDeltaTime = 0x0FFFFFFF; // four bytes of seven bits
constexpr std::uint32_t kMaxTempo = 0xFFFFFF;       // three bytes of microseconds
constexpr int kNameMeta = 3;
constexpr int kNoticeMeta = 2;

void storeBE32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = std::uint8_t(value >> 24);
    p[1] = std::uint8_t(value >> 16);
    p[2] = std::uint8_t(value >> 8);
    p[3] = std::uint8_t(value);
}

} // namespace

void SmfWriter::init(int capacity)
{
    capacity = std::max(capacity, 0);
    m_buffer.reset(capacity > 0 ? new std::uint8_t[size_t(capacity)]() : nullptr);
    m_position = 0;
    m_limit = capacity - kMargin;
    m_runningStatus = 0;
    m_tickAccumulator = 0.5;
    m_ticksPerQuarter = 0.0;
    m_trackStart = kHeaderBytes;
}

void SmfWriter::begin(const char* name, const char* notice)
{
    if (m_limit < 0)
        return;
    static const std::uint8_t header[kHeaderBytes] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6,
        0, 0,    // format 0
        0, 1,    // one track
        0x01, 0xE0, // 480 ticks per quarter note
        'M', 'T', 'r', 'k', 0, 0, 0, 0,
    };
    std::memset(m_buffer.get(), 0, kMargin);
    std::memcpy(m_buffer.get(), header, sizeof header);
    m_position = kHeaderBytes;
    m_trackStart = kHeaderBytes;
    m_runningStatus = 0;
    m_tickAccumulator = 0.5;
    m_ticksPerQuarter = kTicksPerQuarter;
    writeMetaText(notice, kNoticeMeta);
    writeMetaText(name, kNameMeta);
}

void SmfWriter::writeTempo(double beatsPerMinute)
{
    if (m_ticksPerQuarter <= 0.0 || m_position > m_limit)
        return;
    // A tempo of zero or below has no period; a very slow or very fast one is
    // held to what three bytes can say rather than wrapped.
    if (!std::isfinite(beatsPerMinute) || beatsPerMinute <= 0.0)
        return;
    const double period = std::clamp(std::trunc(60000000.0 / beatsPerMinute), 1.0, double(kMaxTempo));
    const auto microseconds = std::uint32_t(period);
    m_runningStatus = 0;
    putDeltaTime();
    put(0xFF);
    put(0x51);
    put(0x03);
    put(std::uint8_t(microseconds >> 16));
    put(std::uint8_t(microseconds >> 8));
    put(std::uint8_t(microseconds));
}

void SmfWriter::nextTrack(const char* name)
{
    // Unlike the other writes this one adds a whole chunk header, so it too
    // must stop at the limit or repeated calls would run past the buffer.
    if (m_ticksPerQuarter <= 0.0 || m_position > m_limit)
        return;
    std::uint8_t* header = m_buffer.get();
    const int tracks = header[10] * 256 + header[11];
    if (tracks >= 0xFFFF)
        return;
    // Ticks still pending are dropped with the track they belonged to.
    put(0x00);
    put(0xFF);
    put(0x2F);
    put(0x00);
    patchTrackLength(m_position);
    header[9] = 1;
    header[10] = std::uint8_t((tracks + 1) >> 8);
    header[11] = std::uint8_t(tracks + 1);
    static const std::uint8_t chunk[8] = {'M', 'T', 'r', 'k', 0, 0, 0, 4};
    for (std::uint8_t byte : chunk)
        put(byte);
    m_trackStart = m_position;
    m_runningStatus = 0;
    m_tickAccumulator = 0.5;
    writeMetaText(name, kNameMeta);
}

void SmfWriter::advance(double beats)
{
    if (std::isfinite(beats))
        m_tickAccumulator += beats * m_ticksPerQuarter;
}

void SmfWriter::writeEvent(int status, int data1, int data2)
{
    if (m_ticksPerQuarter <= 0.0 || m_position > m_limit || status < 0x80 || status > 0xEF)
        return;
    putDeltaTime();
    if (status != m_runningStatus) {
        put(std::uint8_t(status));
        m_runningStatus = status;
    }
    // A data byte with its top bit set would read back as a status byte.
    put(std::uint8_t(std::clamp(data1, 0, 127)));
    if ((status & 0x60) != 0x40) // program change and channel pressure take one byte
        put(std::uint8_t(std::clamp(data2, 0, 127)));
}

void SmfWriter::writeDeltaTime()
{
    if (m_ticksPerQuarter <= 0.0 || m_position > m_limit)
        return;
    putDeltaTime();
}

void SmfWriter::writeMetaText(const char* text, int type)
{
    if (!text || m_ticksPerQuarter <= 0.0)
        return;
    const int length = int(strnlen(text, kMaxTextLength));
    if (m_position + length > m_limit)
        return;
    m_runningStatus = 0;
    putDeltaTime();
    put(0xFF);
    put(std::uint8_t(type & 0x7F));
    put(std::uint8_t(length));
    std::memcpy(m_buffer.get() + m_position, text, size_t(length));
    m_position += length;
}

const std::uint8_t* SmfWriter::finish(int& length)
{
    length = 0;
    if (m_limit < 0 || m_ticksPerQuarter <= 0.0 || m_position <= kHeaderBytes)
        return nullptr;
    // End of Track goes after the last event without moving the position, so
    // a caller may still append and finish again.
    static const std::uint8_t endOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
    std::memcpy(m_buffer.get() + m_position, endOfTrack, sizeof endOfTrack);
    patchTrackLength(m_position + 4);
    length = m_position + 4;
    return m_buffer.get();
}

void SmfWriter::putDeltaTime()
{
    std::uint32_t whole = 0;
    if (m_tickAccumulator >= 1.0) {
        // The fraction stays for the next event, so rounding never drifts;
        // a gap longer than one delta can say is carried on as well.
        const double ticks = std::min(std::floor(m_tickAccumulator), double(kMaxDeltaTime));
        whole = std::uint32_t(ticks);
        m_tickAccumulator -= ticks;
    }
    int shift = 21;
    while (shift > 0 && (whole >> shift) == 0)
        shift -= 7;
    for (; shift > 0; shift -= 7)
        put(std::uint8_t(0x80 | ((whole >> shift) & 0x7F)));
    put(std::uint8_t(whole & 0x7F));
}

void SmfWriter::patchTrackLength(int end)
{
    storeBE32(m_buffer.get() + m_trackStart - 4, std::uint32_t(end - m_trackStart));
}
