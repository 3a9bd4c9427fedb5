/*
 * Implements the sample held in memory: its single zone, its one-line description and the linked
 * list of analysis records kept with it. Records enter through addMetadata, which publishes each
 * one at the head by an atomic exchange, so findMetadata can walk the list on another thread
 * without a lock; nothing is unlinked before the sample is destroyed. addStoredAnalysis turns
 * bytes from a file into a PitchAnalysis record and passes it on to addMetadata. It compares the
 * entry count with the frame count, so the frames must be set first.
 */
#include "engine/content/Sample.h"

#include "engine/content/ByteOrder.h"
#include "engine/content/PitchAnalysis.h"

#include <charconv>
#include <cstdio>

namespace Nox::T8 {

namespace {

// One decimal in the "C" form whatever the process locale.
std::string oneDecimal(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    // A value too long for 64 characters in fixed form, such as 1e100, comes out as "0.0".
    if (result.ec != std::errc())
        return "0.0";
    return std::string(buffer, result.ptr);
}

std::uint32_t byteSwapped(std::uint32_t word)
{
    return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
}

} // namespace

Sample::Metadata::~Metadata()
{
    // Iterative, so a long list cannot exhaust the stack.
    Metadata* record = next;
    while (record) {
        Metadata* following = record->next;
        // Cleared before the delete, so the record's own destructor finds nothing behind it and
        // does not recurse.
        record->next = nullptr;
        delete record;
        record = following;
    }
}

const void* Sample::Metadata::getData(std::int32_t* tagOut, int* length) const
{
    if (tagOut)
        *tagOut = tag;
    if (length)
        *length = 0;
    return nullptr;
}

Sample::Sample(const char* name, std::unique_ptr<std::uint8_t[]> data, std::uint32_t size)
    : SampleMap(name, std::move(data), size)
{
    m_isSample = true;
    ownZone.sample = this;
}

Sample::~Sample()
{
    delete m_metadata.load(std::memory_order_acquire);
}

const SampleZone* Sample::zoneFor(int, int) const
{
    // The key and velocity are ignored: a plain sample answers everywhere with its own zone.
    return &ownZone;
}

int Sample::bytesPerValue(int format)
{
    switch (format) {
    case kFormat16: return 2;
    case kFormat24: return 3;
    case kFormatFloat: return 4;
    default: return 0;
    }
}

void Sample::describe(std::string& text) const
{
    char head[128];
    // Checked before the conversion: a rate from a damaged record must not overflow it.
    const int roundedRate = (sampleRate >= 0.0f && sampleRate < 2.0e9f) ? static_cast<int>(sampleRate + 0.5f) : 0;
    std::snprintf(head, sizeof head, "%d bit, %d channel, %d Hz, ", int(shownBitDepth), int(channels), roundedRate);
    // Cut frames count towards the seconds but not the frame total: 44100 loaded and 44100 cut at
    // 44100 Hz read "2.0 sec (44100 frames)".
    const double seconds = sampleRate > 0.0f ? (double(frames) + double(cutFrames)) / double(sampleRate) : 0.0;
    text = head;
    text += oneDecimal(seconds);
    text += " sec (";
    text += std::to_string(frames);
    text += " frames)";
    if (tempo > 0.0f) {
        text += ", ";
        text += oneDecimal(tempo);
        text += " bpm";
    }
}

Sample::Metadata* Sample::findMetadata(std::int32_t tag) const
{
    for (Metadata* record = m_metadata.load(std::memory_order_acquire); record; record = record->next)
        if (record->tag == tag)
            return record;
    return nullptr;
}

void Sample::addMetadata(Metadata* record)
{
    if (!record)
        return;
    Metadata* head = m_metadata.load(std::memory_order_acquire);
    // When another thread changes the head first, the exchange reloads head and the link is set
    // again, so neither record is lost.
    do
        record->next = head;
    while (!m_metadata.compare_exchange_weak(head, record, std::memory_order_acq_rel, std::memory_order_acquire));
}

void Sample::addStoredAnalysis(std::int32_t tag, int length, const std::uint8_t* data, bool swap)
{
    if (tag != PitchAnalysis::kTag || !data || length < 0 || findMetadata(tag))
        return;
    // An entry is two 32-bit floats, 8 bytes; 20 bytes count as 2 entries.
    const int count = length / 8;
    if (count != PitchAnalysis::entryCountFor(frames))
        return;
    std::vector<PitchAnalysis::Entry> entries(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::uint32_t period = bytes::loadLE32(data + 8 * i);
        std::uint32_t confidence = bytes::loadLE32(data + 8 * i + 4);
        if (swap) {
            period = byteSwapped(period);
            confidence = byteSwapped(confidence);
        }
        entries[size_t(i)].period = bytes::floatFromBits(period);
        entries[size_t(i)].confidence = bytes::floatFromBits(confidence);
    }
    addMetadata(new PitchAnalysis(std::move(entries)));
}

PitchAnalysis::PitchAnalysis(std::vector<Entry> entries_)
    : Metadata(kTag), entries(std::move(entries_)), lastIndex(static_cast<std::int32_t>(entries.size()) - 1)
{
}

const void* PitchAnalysis::getData(std::int32_t* tagOut, int* length) const
{
    static_assert(sizeof(Entry) == 8, "stored entries are two 32-bit floats");
    if (tagOut)
        *tagOut = tag;
    // lastIndex is -1 for an empty record, which gives a length of 0.
    if (length)
        *length = (lastIndex + 1) * 8;
    return entries.data();
}

} // namespace Nox::T8
