#pragma once
// The audio file reader: WAV (RIFF), RF64, Wave64, AIFF, AIFC and CAF.
//
// ChunkParser walks the chunk layout these containers share; every field is
// read from a chunk only after the chunk's size has been checked to hold it.
// Files below the in-memory limit are read with one read; larger ones are
// read piece by piece (chunk headers and the chunks that are used).
// Runs on the loading thread.
#include "engine/content/Sample.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Nox::T8 {

class T8File;

class ChunkParser
{
public:
    enum class Container { None, Riff, Rf64, Form, Caf, Wave64 };

    virtual ~ChunkParser();
    // Parses the file (size: known size or 0 to ask the file). False when the
    // file is not one of the containers (message empty) or was refused
    // (message says why).
    virtual bool parse(T8File* file, int memoryLimitMiB, int knownSize);
    // One chunk whose data starts at dataPosition; false stops the walk. The
    // base descends into "LIST" chunks of RIFF and FORM files.
    virtual bool handleChunk(std::uint32_t formType, std::uint32_t chunkId, int chunkSize, int dataPosition);
    bool walkChunks(std::uint32_t formType, int bytesToWalk);

    // Empty, or the reason the file was refused, or a warning.
    const char* message() const { return m_message; }

protected:
    // Sets the message unless one is set already (the first one wins).
    void setMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool hasMessage() const { return m_message[0] != 0; }
    // The n bytes at a file position, or null when the file does not hold
    // them. Valid until the next call.
    const std::uint8_t* bytesAt(int position, int n);
    // The n bytes at a file position copied into `out`; false when the file
    // does not hold them.
    bool readBytes(int position, int n, std::uint8_t* out);
    // Whether the whole file was read into memory to be parsed.
    bool inMemory() const { return m_inMemory; }
    bool bigEndianFile() const { return m_bigEndianFile; }
    Container container() const { return m_container; }
    int fileSize() const { return m_fileSize; }
    std::uint32_t load16(const std::uint8_t* p) const;
    std::uint32_t load32(const std::uint8_t* p) const;

    // RF64: the sizes the ds64 chunk gives in place of 0xFFFFFFFF fields.
    std::int64_t m_rf64DataSize = -1;

    // While the file is parsed from memory: asks that the n bytes at the
    // position become the start of the memory copy, which is then kept for
    // takeKeptBytes instead of freed. The last request wins; false (nothing
    // asked) when the file is not in memory.
    bool keepBytes(int position, int n);
    // After parse: the kept block, or null, and where in it the bytes
    // asked for start.
    std::unique_ptr<std::uint8_t[]> takeKeptBytes(std::uint32_t& offset, std::uint32_t& bytes);

private:
    bool readWholeFile(int size);
    bool openContainer(std::uint32_t& formType, std::int64_t& content, int& headerSize);

    char m_message[32] = {};
    bool m_bigEndianFile = false;
    Container m_container = Container::None;
    T8File* m_file = nullptr;
    bool m_inMemory = false;
    // The whole file while it is parsed, from kLead on: left uninitialised,
    // as only the bytes the read returned are ever looked at. The lead puts
    // the frames of a WAV file with the usual 44-byte header on a 16-byte
    // boundary, where they can stay once parsed.
    static constexpr size_t kLead = 4;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    int m_keepPosition = -1;
    int m_keepBytes = 0;
    std::uint32_t m_keptOffset = 0;
    std::unique_ptr<std::uint8_t[]> m_kept;
    std::vector<std::uint8_t> m_scratch;
    std::int64_t m_position = 0; // next byte to read
    int m_fileSize = 0;
    int m_listDepth = 0;
};

class SampleFile : public ChunkParser
{
public:
    static constexpr int kMemoryLimitMiB = 5;

    // Fills the sample from the file. allow32: whether 32- and 64-bit frames
    // are taken; lengthLimit: seconds kept (0 = all). True when the sample
    // has frames; a refused file leaves a message, a file that is not audio
    // none.
    bool load(Sample* sample, T8File* file, int knownSize, bool allow32, float lengthLimit);

    bool handleChunk(std::uint32_t formType, std::uint32_t chunkId, int chunkSize, int dataPosition) override;
    // Converts the frames of a data chunk into the sample.
    virtual bool readSampleData(int dataPosition, int length);

protected:
    // What the format chunk said; applied to the sample with the frames.
    struct Format
    {
        int channels = 0;
        double rate = 0.0;
        int bits = 0;          // whole bytes: 8, 16, 24, 32 or 64
        bool isFloat = false;
        bool littleEndianFrames = false; // AIFC "sowt", CAF flag bit 1
        std::int64_t frames = 0;         // AIFF gives it; WAVE and CAF do not
    };

    bool framesNeedSwap() const;
    Format m_format;
    Sample* m_sample = nullptr;

private:
    bool readFmtChunk(const std::uint8_t* p, int size);
    bool readCommChunk(const std::uint8_t* p, int size, bool isAifc);
    bool readCafDescChunk(const std::uint8_t* p, int size);
    void readSmplChunk(const std::uint8_t* p, int size);
    void readAcidChunk(const std::uint8_t* p, int size);
    void readInstChunk(const std::uint8_t* p, int size);
    void readBascChunk(const std::uint8_t* p, int size);
    void readTrnsChunk(const std::uint8_t* p, int size);
    void readCafInstChunk(const std::uint8_t* p, int size);
    void readCafMarkChunk(const std::uint8_t* p, int size);
    void readVxtaChunk(const std::uint8_t* p, int size);
    void readVxtaRecords();
    void readAiffMarkers();
    void finishSample();

    std::vector<std::uint8_t> m_markChunk; // first AIFF "MARK" chunk, kept whole
    bool m_hasMarkChunk = false;
    std::int16_t m_sustainBeginId = 0;
    std::int16_t m_sustainEndId = 0;
    float m_beats = 0.0f;
    bool m_allow32 = true;
    float m_lengthLimit = 0.0f;
    // The frames are the parser's kept copy of the file, handed over after it.
    bool m_framesKept = false;
};

// The same reader, but the frames stay in the file: it only notes where they
// are and whether they need byte-reversing.
class SampleFileReadDataLater : public SampleFile
{
public:
    bool readSampleData(int dataPosition, int length) override;

    std::int32_t dataPosition = 0;
    std::int32_t dataLength = 0;
    bool byteSwapNeeded = false;
};

} // namespace Nox::T8
