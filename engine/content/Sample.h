#pragma once
// Samples in memory and the analysis records kept with them.
//
// Frame layouts, named by the format byte:
//   16  16-bit signed little-endian integers (8-bit files widened on reading)
//   24  packed 3-byte signed little-endian integers
//   32  32-bit floats; 32-bit integer files are converted on reading
// so every reader, the writer and every player agree on one layout each, and
// -1.0 and +1.0 stay distinct.
//
// A sample is filled on the loading thread and shared read-only afterwards;
// only its metadata list grows: modules add records outside the audio thread,
// each one linked in front of the whole list before it is swapped in, so a
// reader on any thread sees a complete list.
#include "engine/content/ContentItem.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Nox::T8 {
class Sample;
}

// One zone of a sample map: which sample plays a key range at a velocity range.
struct SampleZone
{
    Nox::T8::Sample* sample = nullptr; // a map holds a reference; a sample's own zone does not
    std::int32_t rootKey = 60;
    float tuning = 0.0f; // semitones added to the pitch
    float gain = 1.0f;
    std::int32_t reserved = 0;
    std::uint8_t lowKey = 0;
    std::uint8_t highKey = 127;
    std::uint8_t lowVelocity = 0;
    std::uint8_t highVelocity = 127;
    SampleZone* next = nullptr;

    bool holds(int key, int velocity) const
    {
        return key >= lowKey && key <= highKey && velocity >= lowVelocity && velocity <= highVelocity;
    }
};

namespace Nox::T8 {

// A content item that tells which sample plays a key at a velocity.
class SampleMap : public T8ContentItem
{
public:
    using T8ContentItem::T8ContentItem;
    virtual const SampleZone* zoneFor(int key, int velocity) const = 0;
};

class Sample : public SampleMap
{
public:
    static constexpr int kFormat16 = 16;
    static constexpr int kFormat24 = 24;
    static constexpr int kFormatFloat = 32;

    // An analysis record kept with the sample so every user of it benefits.
    class Metadata
    {
    public:
        explicit Metadata(std::int32_t tag) : tag(tag) {}
        virtual ~Metadata(); // deletes the records behind it
        Metadata(const Metadata&) = delete;
        Metadata& operator=(const Metadata&) = delete;
        // The bytes that stand for the record in the makers' chunk; the base
        // stores nothing.
        virtual const void* getData(std::int32_t* tag, int* length) const;

        const std::int32_t tag;
        Metadata* next = nullptr; // owned
    };

    struct Slice
    {
        std::int32_t startFrame = 0;
        float beat = 0.0f;
    };

    // Empty (no frames) unless data is given; the store links it when it
    // registers the sample.
    Sample(const char* name, std::unique_ptr<std::uint8_t[]> data = nullptr, std::uint32_t size = 0);
    ~Sample() override;

    const SampleZone* zoneFor(int key, int velocity) const override;

    // "24 bit, 2 channel, 44100 Hz, 2.0 sec (88200 frames), 120.0 bpm";
    // the length counts frames left out by a preview load.
    void describe(std::string& text) const;

    // A stored analysis record from the makers' chunk. Only pitch analysis is
    // restored, and only when its entry count fits the frame count.
    void addStoredAnalysis(std::int32_t tag, int length, const std::uint8_t* data, bool swap);

    // The first record with the tag, or null.
    Metadata* findMetadata(std::int32_t tag) const;
    // Puts a record at the head of the list; the sample owns it. Any thread
    // but the audio thread; readers may walk the list meanwhile.
    void addMetadata(Metadata* record);

    // Writes the sample as a WAV file; format 32 becomes dithered 24-bit when
    // reduceTo24 is set. The sample's name becomes the path.
    bool saveWav(const char* path, bool reduceTo24);

    // Bytes of one stored value for the format (0 for an unknown format).
    static int bytesPerValue(int format);

    float sampleRate = 44100.0f;
    std::int32_t channels = 0;
    std::int32_t frames = 0;
    std::int8_t format = 0;
    std::int8_t shownBitDepth = 0;
    std::int32_t cutFrames = 0;      // frames left out by a preview load
    std::int32_t loopEnd = 0;        // exclusive; 0 without a loop
    std::int32_t loopLength = 0;     // the loop starts at loopEnd - loopLength
    float loopEndFraction = 0.0f;
    std::int32_t rootKey = 60;
    float fineTune = 0.0f;           // semitones
    float tempo = 0.0f;              // 0 = unknown
    std::uint32_t sliceCount = 0;
    std::vector<Slice> slices;       // sliceCount + 1 entries, or empty
    std::int32_t minf = 0;
    std::vector<std::uint8_t> keptMetadataChunk; // the file's makers' chunk, when kept
    SampleZone ownZone;

private:
    std::atomic<Metadata*> m_metadata{nullptr}; // owned list
};

} // namespace Nox::T8
