/*
 * Reads a Standard MIDI File of format 0 or 1 into one list of channel messages timed in quarter
 * notes, and can supply a single held note for a run without a file. The whole file is loaded
 * first; separate readers for the header, each chunk and each track then walk the same bytes, each
 * with its own position and end. The tracks' messages go into one vector, and a final sort by time
 * merges them.
 */
#include "tools/common/MidiFile.h"

#include <cstdio>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace {

struct Reader
{
    const std::vector<unsigned char>& data;
    size_t pos;
    size_t end;

    // Subtracts rather than testing pos + n, which could wrap round for a huge n.
    bool has(size_t n) const { return pos <= end && end - pos >= n; }
    // Does no range check: has() must have passed for these bytes first.
    std::uint32_t be(int bytes)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | data[pos++];
        return v;
    }
    // Seven bits per byte, highest first, with the top bit set while more follow: 81 48 gives 128
    // + 72 = 200. Fails if the range ends or a fourth byte still asks for more.
    bool variable(std::uint32_t& v)
    {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (!has(1))
                return false;
            const unsigned char b = data[pos++];
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return true;
        }
        return false;
    }
};

// Meant for channel statuses, 80 to EF hex; the caller deals with the others before.
int dataBytesOf(unsigned char status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0: return 1;
    default: return 2;
    }
}

} // namespace

// Adds to messages without clearing it, and on failure leaves in it what was read so far.
bool readMidiFile(const std::string& path, std::vector<MidiMessage>& messages, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Reader header{data, 0, data.size()};
    if (!header.has(14) || std::string(data.begin(), data.begin() + 4) != "MThd") {
        error = "not a MIDI file";
        return false;
    }
    header.pos = 4;
    const std::uint32_t headerLength = header.be(4);
    if (headerLength < 6 || !header.has(headerLength)) {
        error = "bad MIDI header";
        return false;
    }
    const std::uint32_t format = header.be(2);
    const std::uint32_t tracks = header.be(2);
    const std::uint32_t division = header.be(2);
    // A set top bit means SMPTE time, which does not count in quarter notes; zero could not be
    // divided by.
    if (format > 1 || (division & 0x8000) || division == 0) {
        error = "unsupported MIDI format or time division";
        return false;
    }
    size_t pos = 8 + headerLength;
    for (std::uint32_t t = 0; t < tracks; ++t) {
        Reader chunk{data, pos, data.size()};
        if (!chunk.has(8)) {
            error = "missing track";
            return false;
        }
        const bool isTrack = std::equal(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos) + 4,
                                        "MTrk");
        chunk.pos += 4;
        const std::uint32_t length = chunk.be(4);
        if (!chunk.has(length)) {
            error = "track longer than the file";
            return false;
        }
        pos = chunk.pos + length;
        if (!isTrack)
            continue;
        Reader r{data, chunk.pos, pos};
        std::uint64_t ticks = 0;
        unsigned char running = 0;
        while (r.pos < r.end) {
            std::uint32_t delta = 0;
            if (!r.variable(delta) || !r.has(1)) {
                error = "truncated track";
                return false;
            }
            ticks += delta;
            unsigned char status = r.data[r.pos];
            // A byte below 80 hex stays unread, as it is the first data byte of a message
            // repeating the last status: 90 3C 64 3C 00 holds two note-ons.
            if (status & 0x80) {
                ++r.pos;
            } else if (running) {
                status = running;
            } else {
                error = "data byte without status";
                return false;
            }
            if (status == 0xFF || status == 0xF0 || status == 0xF7) {
                if (status == 0xFF) {
                    if (!r.has(1)) {
                        error = "truncated meta event";
                        return false;
                    }
                    ++r.pos;
                }
                std::uint32_t skip = 0;
                if (!r.variable(skip) || !r.has(skip)) {
                    error = "truncated meta or system event";
                    return false;
                }
                r.pos += skip;
                running = 0;
                continue;
            }
            if (status >= 0xF0) {
                error = "unexpected system message";
                return false;
            }
            running = status;
            const int count = dataBytesOf(status);
            if (!r.has(static_cast<size_t>(count))) {
                error = "truncated channel message";
                return false;
            }
            // With 480 ticks to the quarter, tick 720 becomes 1.5. A message with one data byte
            // keeps 0 in its third byte.
            MidiMessage m{static_cast<double>(ticks) / division, {status, 0, 0}};
            for (int i = 0; i < count; ++i)
                m.bytes[1 + i] = r.data[r.pos++] & 0x7F;
            messages.push_back(m);
        }
    }
    // Stable, so messages at the same time keep their order within a track, and earlier tracks
    // stay first.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const MidiMessage& a, const MidiMessage& b) { return a.quarterNotes < b.quarterNotes; });
    return true;
}

// Appends a note-on at time 0 with no note-off and does not sort, so later messages already in the
// list would stand before it.
void holdCurrentPattern(std::vector<MidiMessage>& messages)
{
    constexpr unsigned char kFirstPatternKey = 60;
    constexpr unsigned char kHoldVelocity = 100;
    messages.push_back({0.0, {0x90, kFirstPatternKey, kHoldVelocity}});
    std::printf("No --midi: holding key %d (the current pattern) for the whole render\n", kFirstPatternKey);
}
