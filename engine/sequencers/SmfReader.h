#pragma once
// Reads a whole Standard MIDI File held in memory into one event array per
// track (at most 32 tracks) and can merge them into one time-ordered list.
// Allocates; runs on the thread of whichever part imports a file.
//
// Any parse failure leaves the reader empty: no tracks, no name, tempo and
// bar length 0. Every length and count in the file is checked against the
// bytes before it is used, and the caller's bytes are never written: meta
// and system-exclusive data are copied into the reader, so records stay
// valid as long as the reader lives, whatever becomes of the bytes.
#include <cstdint>
#include <memory>
#include <vector>

struct SmfEvent
{
    double time = 0.0;        // quarter notes from the start of the track
    std::uint8_t kind = 0;    // channel status 0x80-0xEF, 0xF0 system exclusive, or the meta type
    std::uint8_t data1 = 0;   // first data byte; for meta events see the reader
    std::uint8_t data2 = 0;   // second data byte of a two-byte channel event
    std::uint8_t reserved = 0;
    // Tempo (0x51) records: the file's first tempo in beats per minute;
    // time-signature (0x58) records: the first bar length in quarter notes.
    // 0 when the record cannot be read as one.
    float value = 0.0f;
    // Meta data, NUL-terminated after its length; system-exclusive data
    // begins with F0 followed by the stored bytes. Null for channel events.
    const std::uint8_t* data = nullptr;
    std::int32_t length = 0;
};

class SmfReader
{
public:
    static constexpr int kMaxTracks = 32;

    // An empty reader.
    SmfReader();
    // Reads the file through the engine's file interface and parses it; a
    // file that cannot be opened or read leaves an empty reader.
    explicit SmfReader(const char* path);
    ~SmfReader();
    SmfReader(const SmfReader&) = delete;
    SmfReader& operator=(const SmfReader&) = delete;

    // Parses the bytes, replacing what the reader held. The bytes are only
    // read, and need not outlive the call. False (and an empty reader) when
    // they are not a file this reader can decode.
    bool load(const void* bytes, int length);
    // Merges all tracks into track 0 in time order (ties: the lower track's
    // record first), ending with one End of Track.
    void mergeTracks();

    int format() const { return m_format; }
    int trackCount() const { return m_trackCount; }
    // The first track name (meta event 3) in the file, null if none.
    const char* sequenceName() const { return m_sequenceName; }
    int ticksPerQuarter() const { return m_ticksPerQuarter; }
    // Beats per minute of the first tempo event, 0 if none.
    float tempo() const { return m_tempo; }
    // Quarter notes per bar from the first time signature, 0 if none.
    float barLength() const { return m_barLength; }
    // Records of a track, null when it is out of range.
    const SmfEvent* events(int track) const;
    int eventCount(int track) const;

private:
    void clear();
    bool parse(const std::uint8_t* bytes, int length);
    bool readTrack(int track, const std::uint8_t* bytes, int begin, int end);
    void append(int track, const SmfEvent& event);
    const std::uint8_t* keep(const std::uint8_t* data, int length, bool systemExclusive);

    int m_format = 0;
    int m_trackCount = 0;
    const char* m_sequenceName = nullptr;
    int m_ticksPerQuarter = 0;
    float m_tempo = 0.0f;
    float m_barLength = 0.0f;
    // Meta and system-exclusive data the records point into; sized once per
    // load from the file's length, which bounds it.
    std::unique_ptr<std::uint8_t[]> m_data;
    int m_dataSize = 0;
    int m_dataUsed = 0;
    std::vector<SmfEvent> m_events[kMaxTracks];
};
