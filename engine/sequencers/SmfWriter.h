#pragma once
// Builds a Standard MIDI File (480 ticks per quarter note, running status)
// in one buffer allocated by init. Nothing allocates after init, so a part
// can keep one writer and reuse it for every export; runs on the thread of
// whichever part calls it.
//
// Writes stop once the position passes the limit (capacity - 32): an event
// that does not fit is dropped, and the margin leaves room for the closing
// End of Track, so a full buffer still yields a well-formed file.
#include <cstdint>
#include <memory>

class SmfWriter
{
public:
    static constexpr int kTicksPerQuarter = 480;
    static constexpr int kHeaderBytes = 22; // "MThd" chunk and the first "MTrk" header
    static constexpr int kMargin = 32;
    static constexpr int kMaxTextLength = 127; // one length byte per meta text

    SmfWriter() = default;
    SmfWriter(const SmfWriter&) = delete;
    SmfWriter& operator=(const SmfWriter&) = delete;

    // Allocates the buffer; capacities under the margin leave a writer that
    // writes nothing.
    void init(int capacity);
    // Starts a file (format 0, one track) and writes the notice as meta event
    // 2 and the name as meta event 3; a null text writes no event.
    void begin(const char* name, const char* notice);
    // A tempo meta event at the current time.
    void writeTempo(double beatsPerMinute);
    // Ends the current track and opens the next one under the name; the file
    // becomes format 1.
    void nextTrack(const char* name);
    // Moves the current time on; times never go back.
    void advance(double beats);
    // A channel event (status 0x80-0xEF) at the current time.
    void writeEvent(int status, int data1, int data2);
    // The pending whole ticks as a delta time, for callers that write the
    // event bytes themselves.
    void writeDeltaTime();
    // A text meta event; texts over 127 bytes are cut.
    void writeMetaText(const char* text, int type);
    // Closes the file: its bytes (owned by the writer, valid until the next
    // begin) and length, or null when nothing but the header was written.
    const std::uint8_t* finish(int& length);

    int position() const { return m_position; }
    int limit() const { return m_limit; }

private:
    void put(std::uint8_t byte) { m_buffer[m_position++] = byte; }
    void putDeltaTime();
    void putMetaText(const char* text, int type);
    void patchTrackLength(int end);

    std::unique_ptr<std::uint8_t[]> m_buffer;
    int m_position = 0;
    int m_limit = -kMargin;
    int m_runningStatus = 0;
    double m_tickAccumulator = 0.5;
    double m_ticksPerQuarter = 0.0; // 0 until begin: nothing is written before
    int m_trackStart = kHeaderBytes;
};
