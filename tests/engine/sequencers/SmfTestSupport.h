#pragma once
// Helpers of the MIDI file tests: files written byte by byte, memory whose
// end is followed by an unmapped page, and a count of heap allocations.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace smf_test {

using Bytes = std::vector<std::uint8_t>;

// A Standard MIDI File assembled by hand: header fields as given, each
// track's chunk length taken from its contents unless told otherwise.
struct FileBuilder
{
    int format = 0;
    int division = 480;
    int declaredTracks = -1; // -1: the number of tracks added
    std::vector<Bytes> tracks;

    FileBuilder& track(std::initializer_list<int> bytes)
    {
        tracks.emplace_back();
        for (int b : bytes)
            tracks.back().push_back(std::uint8_t(b));
        return *this;
    }
    FileBuilder& track(const Bytes& bytes)
    {
        tracks.push_back(bytes);
        return *this;
    }
    Bytes build() const
    {
        const int count = declaredTracks >= 0 ? declaredTracks : int(tracks.size());
        Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6,
                     std::uint8_t(format >> 8), std::uint8_t(format),
                     std::uint8_t(count >> 8), std::uint8_t(count),
                     std::uint8_t(division >> 8), std::uint8_t(division)};
        for (const Bytes& t : tracks) {
            const std::uint32_t n = std::uint32_t(t.size());
            const std::uint8_t chunk[8] = {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                           std::uint8_t(n >> 8), std::uint8_t(n)};
            out.insert(out.end(), chunk, chunk + 8);
            out.insert(out.end(), t.begin(), t.end());
        }
        return out;
    }
};

// Bytes of a meta event at delta 0 holding a text.
inline Bytes metaText(int type, const std::string& text, int delta = 0)
{
    Bytes out = {std::uint8_t(delta), 0xFF, std::uint8_t(type), std::uint8_t(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One channel message of a file built by timedFile, at a time in beats.
struct TimedMessage
{
    double beat;
    int status, data1, data2;
};

// A one-track file at 480 ticks per quarter note holding the messages in
// time order (ties keep their order), ended by End of Track.
inline Bytes timedFile(std::vector<TimedMessage> messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.beat < b.beat; });
    Bytes track;
    long last = 0;
    for (const TimedMessage& m : messages) {
        const long tick = std::lround(m.beat * 480.0);
        long delta = tick - last;
        last = tick;
        std::uint8_t vlq[4];
        int n = 0;
        vlq[n++] = std::uint8_t(delta & 0x7F);
        while ((delta >>= 7) > 0 && n < 4)
            vlq[n++] = std::uint8_t(0x80 | (delta & 0x7F));
        while (n > 0)
            track.push_back(vlq[--n]);
        track.push_back(std::uint8_t(m.status));
        track.push_back(std::uint8_t(m.data1));
        track.push_back(std::uint8_t(m.data2));
    }
    const std::uint8_t end[] = {0, 0xFF, 0x2F, 0};
    track.insert(track.end(), end, end + 4);
    FileBuilder file;
    return file.track(track).build();
}

// A note as timedFile takes it: on at `start`, off `length` beats later.
struct TimedNote
{
    double start, length;
    int note, velocity;
};
inline Bytes noteFile(const std::vector<TimedNote>& notes)
{
    std::vector<TimedMessage> messages;
    for (const TimedNote& n : notes) {
        messages.push_back({n.start, 0x90, n.note, n.velocity});
        messages.push_back({n.start + n.length, 0x80, n.note, 0});
    }
    return timedFile(messages);
}

// Read-only memory whose last byte is followed by an unmapped page: a read
// past the end or any write faults, in every build.
class GuardedBytes
{
public:
    explicit GuardedBytes(std::size_t capacity);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    // Copies the bytes so that they end at the guard page; valid until the
    // next place.
    const std::uint8_t* place(const Bytes& bytes);

private:
    std::uint8_t* m_base = nullptr;
    std::size_t m_dataBytes = 0;
};

// Counts heap allocations made through operator new on this thread while a
// scope is alive, and the most bytes they held at once (operator new is
// replaced in this test executable).
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();
    std::size_t count() const;
    std::size_t peakBytes() const;
};

} // namespace smf_test
