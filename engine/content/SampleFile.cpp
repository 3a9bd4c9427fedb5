/*
 * Reads WAV, RF64, Wave64, AIFF, AIFC and CAF files into a Sample. ChunkParser::parse loads the
 * file whole or reads it piece by piece, recognises the container and walks its chunks, passing
 * each one to handleChunk. SampleFile collects the format, loop, tuning and slices there and
 * converts the frames in readSampleData, which needs the format chunk to have come first. What
 * depends on the frame count or on two chunks together waits until the walk is over, when load
 * reads the stored analysis and markers and finishSample fits the values to the frames.
 * SampleFileReadDataLater only notes where the frames lie.
 */
#include "engine/content/SampleFile.h"

#include "engine/content/ByteOrder.h"
#include "engine/content/SampleLayoutReader.h"
#include "engine/core/FourCC.h"
#include "engine/core/T8File.h"
#include "platform/os/LargeBlocks.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Nox::T8 {

using namespace bytes;

namespace {

// Chunk identifiers are read with loadBE32 in every container, so these codes hold their first
// letter in the top byte whatever the file's own byte order.
constexpr std::uint32_t id(const char (&code)[5])
{
    return static_cast<std::uint32_t>(nox::fourcc(code));
}

// load compares the message with this text: damage reported with it still lets frames that were
// already read count, while other messages refuse the file.
constexpr char kCorrupt[] = "File is corrupt";
constexpr int kMaxListDepth = 8; // nested lists deeper than this are skipped

// What the players and the displays can take: a rate outside it (zero, not
// finite, or beyond any converter) refuses the file before anything converts
// it to an integer.
constexpr double kLowestRate = 1.0;
constexpr double kHighestRate = 768000.0;

// Rates outside that range (or not finite) count as unknown.
double saneRate(double rate)
{
    return (std::isfinite(rate) && rate >= kLowestRate && rate <= kHighestRate) ? rate : 0.0;
}

// NaN fails both comparisons, and so does the 0.0 that saneRate gives for an unknown rate; that is
// how such a file is refused at its data chunk.
bool playableRate(double rate)
{
    return rate >= kLowestRate && rate <= kHighestRate;
}

std::int32_t clampToInt32(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

} // namespace

// ---------------------------------------------------------------------------
// ChunkParser

ChunkParser::~ChunkParser() = default;

// The first message stays until the next parse clears it, so a later, more general failure cannot
// hide the cause found first.
void ChunkParser::setMessage(const char* format, ...)
{
    if (hasMessage())
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_message, sizeof m_message, format, args);
    va_end(args);
}

std::uint32_t ChunkParser::load16(const std::uint8_t* p) const
{
    return m_bigEndianFile ? loadBE16(p) : loadLE16(p);
}

std::uint32_t ChunkParser::load32(const std::uint8_t* p) const
{
    return m_bigEndianFile ? loadBE32(p) : loadLE32(p);
}

// Gives a view, not a copy: into the whole-file block when the file is in memory, otherwise into
// m_scratch, which the next call overwrites. Null means that the range lies outside the file or
// could not be read.
const std::uint8_t* ChunkParser::bytesAt(int position, int n)
{
    // The sum is made in 64 bits, since a position and a count near INT_MAX would overflow an int.
    if (position < 0 || n < 0 || std::int64_t(position) + n > m_fileSize)
        return nullptr;
    if (m_inMemory)
        return m_buffer.get() + kLead + position;
    if (!m_file)
        return nullptr;
    // At least one byte, so that an empty chunk still gets a non-null pointer; handleChunk takes
    // null for a corrupt file.
    m_scratch.resize(static_cast<size_t>(std::max(n, 1)));
    if (!m_file->seek(position) || m_file->read(m_scratch.data(), n) != n)
        return nullptr;
    return m_scratch.data();
}

// Copies into the caller's block without touching m_scratch, so large frame data needs no second
// buffer.
bool ChunkParser::readBytes(int position, int n, std::uint8_t* out)
{
    if (position < 0 || n < 0 || std::int64_t(position) + n > m_fileSize)
        return false;
    if (m_inMemory) {
        std::memcpy(out, m_buffer.get() + kLead + position, size_t(n));
        return true;
    }
    return m_file && m_file->seek(position) && m_file->read(out, n) == n;
}

bool ChunkParser::readWholeFile(int size)
{
    // File byte 0 lies kLead bytes into the block, so every access by file position adds kLead.
    m_buffer.reset(new std::uint8_t[kLead + static_cast<size_t>(size)]);
    // The read writes every page of the block: mapped in one call, they
    // cost far less than a fault each.
    platform::prefaultForWriting(m_buffer.get(), kLead + static_cast<size_t>(size));
    if (m_file->position() != 0 && !m_file->seek(0))
        return false;
    const int got = m_file->read(m_buffer.get() + kLead, size);
    // A short read leaves the bytes that are there.
    m_fileSize = std::max(got, 0);
    m_inMemory = true;
    return true;
}

// Clears the state of the last run, opens the container and walks it. False may come without a
// message, for instance when no container is recognised. The file copy and the scratch block are
// released whether or not the walk succeeds; only bytes marked by keepBytes outlive the call.
bool ChunkParser::parse(T8File* file, int memoryLimitMiB, int knownSize)
{
    m_message[0] = 0;
    m_position = 0;
    m_file = file;
    m_inMemory = false;
    m_keepPosition = -1;
    m_kept.reset();
    m_container = Container::None;
    m_bigEndianFile = false;
    m_rf64DataSize = -1;
    m_listDepth = 0;
    if (!file)
        return false;
    const int size = knownSize > 0 ? knownSize : file->size();
    if (size < 1) {
        setMessage("Invalid file length");
        return false;
    }
    m_fileSize = size;
    bool ok = false;
    // A file of exactly the limit is already read piece by piece: with a limit of 1 MiB, 1048575
    // bytes are loaded whole and 1048576 are not.
    if (std::int64_t(size) >= (std::int64_t(memoryLimitMiB) << 20) || readWholeFile(size)) {
        std::uint32_t formType = 0;
        std::int64_t content = 0;
        int headerSize = 0;
        if (openContainer(formType, content, headerSize) && content > 0) {
            m_position = headerSize;
            ok = walkChunks(formType, static_cast<int>(content));
        }
    }
    if (m_keepPosition >= 0 && m_buffer) {
        // The copy becomes the kept block: no second block to fill. Bytes
        // that lie on a 16-byte boundary stay where they are; others move
        // to the block's start, which new[] aligns.
        m_keptOffset = std::uint32_t(kLead + size_t(m_keepPosition));
        if (reinterpret_cast<std::uintptr_t>(m_buffer.get() + m_keptOffset) % 16 != 0) {
            std::memmove(m_buffer.get(), m_buffer.get() + m_keptOffset, size_t(m_keepBytes));
            m_keptOffset = 0;
        }
        m_kept = std::move(m_buffer);
    }
    m_buffer.reset();
    m_keepPosition = -1;
    // Swapping with an empty vector gives the memory back; clear would keep the capacity.
    std::vector<std::uint8_t>().swap(m_scratch);
    m_inMemory = false;
    return ok;
}

// Only marks the range, because the rest of the walk still reads from the block; parse hands the
// block over at the end. A second call replaces the first range. It fails for a file that is not
// in memory, and the caller then has to fetch the bytes itself.
bool ChunkParser::keepBytes(int position, int n)
{
    if (!m_inMemory || position < 0 || n < 1 || std::int64_t(position) + n > m_fileSize)
        return false;
    m_keepPosition = position;
    m_keepBytes = n;
    return true;
}

std::unique_ptr<std::uint8_t[]> ChunkParser::takeKeptBytes(std::uint32_t& offset, std::uint32_t& bytes)
{
    // Both values are taken before the move empties m_kept, so a second call gives null with 0 and
    // 0.
    offset = m_kept ? m_keptOffset : 0;
    bytes = m_kept ? std::uint32_t(m_keepBytes) : 0;
    return std::move(m_kept);
}

// Recognises the container by its first bytes and gives the form type, the header size and the
// number of chunk bytes behind the header, cut to what the file holds. The byte order set here
// decides how load16 and load32 read.
bool ChunkParser::openContainer(std::uint32_t& formType, std::int64_t& content, int& headerSize)
{
    // A copy: the next bytesAt may reuse the block the header was read into.
    std::uint8_t h[12];
    const std::uint8_t* start = bytesAt(0, 12);
    if (!start)
        return false;
    std::memcpy(h, start, sizeof h);
    if (isId(h, "RIFF") || isId(h, "RF64")) {
        if (!isId(h + 8, "WAVE"))
            return false;
        const bool rf64 = isId(h, "RF64");
        m_container = rf64 ? Container::Rf64 : Container::Riff;
        formType = id("WAVE");
        headerSize = 12;
        // The size field counts from byte 8 on and so includes the form type already read: a field
        // of 36 leaves 32 bytes of chunks.
        content = std::int64_t(loadLE32(h + 4)) - 4;
        if (rf64) {
            // The 32-bit size fields of an RF64 file hold 0xFFFFFFFF; the real
            // sizes are in the "ds64" chunk, which comes first.
            const std::uint8_t* ds64 = bytesAt(12, 8 + 20);
            if (ds64 && isId(ds64, "ds64") && loadLE32(ds64 + 4) >= 20) {
                const std::uint64_t riffSize = loadLE64(ds64 + 8);
                const std::uint64_t dataSize = loadLE64(ds64 + 16);
                if (loadLE32(h + 4) == 0xFFFFFFFFu)
                    content = riffSize <= std::uint64_t(INT_MAX) ? std::int64_t(riffSize) - 4 : std::int64_t(INT_MAX);
                // A size beyond INT_MAX becomes -1, for unknown. walkChunks then keeps a data
                // chunk's own 0xFFFFFFFF, which is more than can remain, and reports the file as
                // corrupt.
                m_rf64DataSize = dataSize <= std::uint64_t(INT_MAX) ? std::int64_t(dataSize) : -1;
            } else if (loadLE32(h + 4) == 0xFFFFFFFFu) {
                return false;
            }
        }
    } else if (isId(h, "FORM")) {
        if (!isId(h + 8, "AIFF") && !isId(h + 8, "AIFC"))
            return false;
        m_container = Container::Form;
        m_bigEndianFile = true;
        formType = loadBE32(h + 8);
        headerSize = 12;
        content = std::int64_t(loadBE32(h + 4)) - 4;
    } else if (isId(h, "caff")) {
        m_container = Container::Caf;
        m_bigEndianFile = true;
        formType = id("caff");
        headerSize = 8;
        // This header carries no total size, so everything behind its 8 bytes counts as chunks.
        content = std::int64_t(m_fileSize) - 8;
    } else if (isId(h, "riff")) {
        const std::uint8_t* w = bytesAt(0, 40);
        if (!w || !isId(w + 24, "wave"))
            return false;
        m_container = Container::Wave64;
        formType = id("WAVE");
        headerSize = 40;
        const std::uint64_t size = loadLE64(w + 16);
        // The Wave64 size includes the 40-byte header: 1000 leaves 960. A larger value than an int
        // holds is cut to the bytes present below.
        content = size <= std::uint64_t(INT_MAX) ? std::int64_t(size) - 40 : std::int64_t(INT_MAX);
    } else {
        return false;
    }
    const std::int64_t present = std::int64_t(m_fileSize) - headerSize;
    // A size field that left out the 4-byte form type falls short by exactly 4. In a 44-byte file
    // a field of 32 gives 28 here, while 32 bytes are present; without the correction a last chunk
    // reaching the end of the file would seem to overrun.
    if (content == present - 4)
        content += 4;
    if (content > present)
        content = present;
    return true;
}

// Walks one level of chunks from m_position on. A handler may move m_position, as nested lists do,
// so the next chunk is found from dataPosition and not from where the handler stopped. A false
// from a handler ends the walk at every level.
bool ChunkParser::walkChunks(std::uint32_t formType, int bytesToWalk)
{
    const int headerSize = m_container == Container::Wave64 ? 24 : m_container == Container::Caf ? 12 : 8;
    std::int64_t remaining = bytesToWalk;
    // Up to 8 leftover bytes end the walk quietly as a tail, not as damage. With the longer
    // headers tested below, this holds for up to 11 bytes in CAF and up to 23 in Wave64.
    while (remaining > 8) {
        if (remaining < headerSize)
            break;
        if (m_position > INT_MAX - headerSize) {
            setMessage(kCorrupt);
            return false;
        }
        const std::uint8_t* h = bytesAt(static_cast<int>(m_position), headerSize);
        if (!h) {
            setMessage(kCorrupt);
            return false;
        }
        const std::uint32_t chunkId = loadBE32(h);
        std::int64_t size = -1;
        switch (m_container) {
        case Container::Riff:
        case Container::Rf64:
            size = loadLE32(h + 4);
            if (m_container == Container::Rf64 && size == 0xFFFFFFFF && chunkId == id("data") && m_rf64DataSize >= 0)
                size = m_rf64DataSize;
            break;
        case Container::Form:
            size = loadBE32(h + 4);
            break;
        case Container::Caf: {
            const std::uint64_t size64 = loadBE64(h + 4);
            // A size beyond INT_MAX, which includes a negative one read as unsigned, becomes -1
            // and is refused below.
            size = size64 <= std::uint64_t(INT_MAX) ? std::int64_t(size64) : -1;
            break;
        }
        case Container::Wave64: {
            // The size counts the 24-byte header.
            const std::uint64_t size64 = loadLE64(h + 16);
            size = size64 >= 24 && size64 <= std::uint64_t(INT_MAX) ? std::int64_t(size64) - 24 : -1;
            break;
        }
        case Container::None:
            return false;
        }
        remaining -= headerSize;
        m_position += headerSize;
        // Checked before the handler runs, so a handler can rely on its chunk lying inside the
        // enclosing content.
        if (size < 0 || size > remaining) {
            setMessage(kCorrupt);
            return false;
        }
        const std::int64_t dataPosition = m_position;
        if (!handleChunk(formType, chunkId, static_cast<int>(size), static_cast<int>(dataPosition)))
            return false;
        // Padding is not part of the stored size: RIFF and AIFF chunks fill up to an even length
        // (5 takes 6), Wave64 chunks to a multiple of 8 (13 takes 16), CAF chunks not at all. A
        // pad byte missing at the very end makes remaining negative, which simply ends the loop.
        std::int64_t step = size;
        if (m_container == Container::Wave64)
            step = (size + 7) & ~std::int64_t(7);
        else if (m_container != Container::Caf)
            step += size & 1;
        remaining -= step;
        m_position = dataPosition + step;
    }
    return true;
}

// Walks a LIST like a small file of its own, with the list type as the form type. m_position need
// not be restored, since the outer walk sets it again. A list that is nested too deep or too short
// for its type is skipped, not refused.
bool ChunkParser::handleChunk(std::uint32_t, std::uint32_t chunkId, int chunkSize, int dataPosition)
{
    const bool hasLists = m_container == Container::Riff || m_container == Container::Rf64 ||
                          m_container == Container::Form;
    if (chunkId != id("LIST") || !hasLists || chunkSize < 4 || m_listDepth >= kMaxListDepth)
        return true;
    const std::uint8_t* p = bytesAt(dataPosition, 4);
    if (!p)
        return true;
    const std::uint32_t listType = loadBE32(p);
    m_position = std::int64_t(dataPosition) + 4;
    ++m_listDepth;
    const bool ok = walkChunks(listType, chunkSize - 4);
    --m_listDepth;
    return ok;
}

// ---------------------------------------------------------------------------
// SampleFile

bool SampleFile::load(Sample* sample, T8File* file, int knownSize, bool allow32, float lengthLimit)
{
    if (!sample)
        return false;
    m_sample = sample;
    // Everything up to the parse is reset for each file, so that one object can load several: a
    // format left from the file before would let data without a format chunk be read.
    m_format = Format();
    m_markChunk.clear();
    m_hasMarkChunk = false;
    m_sustainBeginId = 0;
    m_sustainEndId = 0;
    m_beats = 0.0f;
    m_allow32 = allow32;
    m_lengthLimit = lengthLimit;

    m_framesKept = false;
    const bool parsed = parse(file, kMemoryLimitMiB, knownSize);
    std::uint32_t keptOffset = 0;
    std::uint32_t keptBytes = 0;
    // The kept block becomes the frames without a copy. m_framesKept tells whether the data chunk
    // read last was a kept one; otherwise the sample already has its own converted block.
    if (std::unique_ptr<std::uint8_t[]> kept = takeKeptBytes(keptOffset, keptBytes); kept && m_framesKept)
        sample->setData(std::move(kept), keptOffset, keptBytes);
    // The makers' chunk may come before the frames; its records are checked
    // against the frame count, so they are read once the walk is done.
    if (!sample->keptMetadataChunk.empty())
        readVxtaRecords();
    // The identifiers come from INST and the positions from MARK, in either order, so they are
    // joined only now. Equal identifiers, such as the initial 0 and 0, name no loop.
    if (m_hasMarkChunk && m_sustainBeginId != m_sustainEndId)
        readAiffMarkers();
    std::vector<std::uint8_t>().swap(m_markChunk);
    m_hasMarkChunk = false;

    bool result = false;
    // A corrupt chunk does not lose the frames read before it: the sample still counts as loaded
    // if the fields below are filled. A walk that failed with another message is refused even if
    // frames are there.
    if (parsed || !hasMessage() || std::strcmp(message(), kCorrupt) == 0) {
        result = sample->data() && sample->frames > 0 && sample->format > 0 && sample->channels > 0;
        if (result)
            finishSample();
    }
    m_sample = nullptr;
    return result;
}

// Fits the collected values to the final frame count. It divides by the frame count, so it must
// run only after load has found frames above 0.
void SampleFile::finishSample()
{
    Sample& s = *m_sample;
    // Slice starts come from the file; keep them inside the frames.
    for (Sample::Slice& slice : s.slices)
        slice.startFrame = std::clamp(slice.startFrame, 0, s.frames);
    // The extra last entry marks where the final slice ends.
    if (!s.slices.empty())
        s.slices.back().startFrame = s.frames;
    // With 88200 frames at 44100 Hz and 4 beats the tempo is 44100 * 4 * 60 / 88200 = 120, and a
    // slice starting at frame 22050 lies on beat 1.
    if (double(s.sampleRate) * m_beats > 0.0) {
        s.tempo = float(double(s.sampleRate) * m_beats * 60.0 / s.frames);
        for (std::uint32_t i = 0; i < s.sliceCount; ++i)
            s.slices[i].beat = float(double(s.slices[i].startFrame) * m_beats / s.frames);
        if (!s.slices.empty())
            s.slices.back().beat = m_beats;
    }
    // A sliced sample without a loop of its own loops over its whole length.
    if (s.sliceCount > 0 && s.loopLength == 0) {
        s.loopEnd = s.frames;
        s.loopLength = s.frames;
    }
    // The end is corrected before the length, which is measured against it: in 1000 frames an end
    // of 1500 with a length of 1200 becomes 1000 and 1000, a loop from frame 0. The messages do
    // not refuse the sample, as load has already decided its result.
    if (s.loopEnd > s.frames || s.loopEnd < 0) {
        s.loopEnd = s.loopEnd < 0 ? 0 : s.frames;
        setMessage("Invalid loop end");
    }
    if (s.loopLength > s.loopEnd || s.loopLength < 0) {
        s.loopLength = s.loopLength < 0 ? 0 : s.loopEnd;
        setMessage("Invalid loop length");
    }
}

// RIFF files (false, false) need no swap, plain AIFF (true, false) does, and AIFC "sowt" or
// little-endian CAF frames (true, true) do not.
bool SampleFile::framesNeedSwap() const
{
    // The host is little-endian.
    return bigEndianFile() != m_format.littleEndianFrames;
}

// Sends each chunk to its reader. Only the format and data readers can stop the walk; those for
// loops, tuning and slices return nothing, so a short chunk of theirs is passed over and the
// frames still load. A chunk with no reader returns true and is stepped over.
bool SampleFile::handleChunk(std::uint32_t formType, std::uint32_t chunkId, int size, int position)
{
    const bool wave = formType == id("WAVE");
    const bool aiff = formType == id("AIFF") || formType == id("AIFC");
    const bool caf = formType == id("caff");

    // This message differs from kCorrupt, so load refuses the file even when frames came before
    // this chunk.
    if (chunkId == id("noxi")) {
        setMessage("Unsupported Tessaly file");
        return false;
    }
    if (chunkId == id("data") && (wave || caf)) {
        if (caf) {
            // The edit count comes first.
            if (size < 4)
                return true;
            return readSampleData(position + 4, size - 4);
        }
        return readSampleData(position, size);
    }
    if (chunkId == id("SSND") && aiff) {
        const std::uint8_t* p = bytesAt(position, 8);
        if (!p || size < 8)
            return false;
        const std::uint32_t offset = loadBE32(p);
        // Compared as unsigned once size is known to be at least 8, so a huge offset cannot wrap,
        // and the conversions to int below keep their value.
        if (offset > std::uint32_t(size - 8))
            return false;
        return readSampleData(position + 8 + int(offset), size - 8 - int(offset));
    }

    enum class Kind { None, Fmt, Smpl, Acid, Comm, Inst, Mark, Basc, Trns, Desc, CafInst, CafMark, Minf, Vxta };
    Kind kind = Kind::None;
    if (wave && chunkId == id("fmt "))
        kind = Kind::Fmt;
    else if (wave && chunkId == id("smpl"))
        kind = Kind::Smpl;
    else if (wave && chunkId == id("acid"))
        kind = Kind::Acid;
    else if (aiff && chunkId == id("COMM"))
        kind = Kind::Comm;
    else if (aiff && chunkId == id("INST"))
        kind = Kind::Inst;
    else if (aiff && chunkId == id("MARK"))
        kind = Kind::Mark;
    else if (aiff && chunkId == id("basc"))
        kind = Kind::Basc;
    else if (aiff && chunkId == id("trns"))
        kind = Kind::Trns;
    else if (caf && chunkId == id("desc"))
        kind = Kind::Desc;
    else if (caf && chunkId == id("inst"))
        kind = Kind::CafInst;
    else if (caf && chunkId == id("mark"))
        kind = Kind::CafMark;
    else if (caf && chunkId == id("minf"))
        kind = Kind::Minf;
    else if (chunkId == id("Vxta"))
        kind = Kind::Vxta;
    if (kind == Kind::None)
        return true;
    if (kind == Kind::Minf) {
        m_sample->minf = 1;
        return true;
    }
    // The first MARK chunk counts, unlike Vxta, where a later one replaces it.
    if (kind == Kind::Mark && m_hasMarkChunk)
        return true;

    // The pointer may lead into m_scratch, so a reader must take what it needs before bytesAt is
    // called again. That is why the MARK bytes are copied for use after the walk.
    const std::uint8_t* p = bytesAt(position, size);
    if (!p) {
        setMessage(kCorrupt);
        return false;
    }
    switch (kind) {
    case Kind::Fmt: return readFmtChunk(p, size);
    case Kind::Comm: return readCommChunk(p, size, formType == id("AIFC"));
    case Kind::Desc: return readCafDescChunk(p, size);
    case Kind::Smpl: readSmplChunk(p, size); break;
    case Kind::Acid: readAcidChunk(p, size); break;
    case Kind::Inst: readInstChunk(p, size); break;
    case Kind::Basc: readBascChunk(p, size); break;
    case Kind::Trns: readTrnsChunk(p, size); break;
    case Kind::CafInst: readCafInstChunk(p, size); break;
    case Kind::CafMark: readCafMarkChunk(p, size); break;
    case Kind::Vxta: readVxtaChunk(p, size); break;
    case Kind::Mark:
        m_markChunk.assign(p, p + size);
        m_hasMarkChunk = true;
        break;
    default: break;
    }
    return true;
}

bool SampleFile::readFmtChunk(const std::uint8_t* p, int size)
{
    if (size < 16)
        return false;
    const std::uint32_t tag = loadLE16(p);
    // 1 stands for integer PCM, 3 for floating point and 0xFFFE for the extensible header.
    if (tag != 1 && tag != 3 && tag != 0xFFFE) {
        setMessage("Unsupported data format (%d)", int(std::int16_t(tag)));
        return false;
    }
    Format format;
    format.channels = loadLE16(p + 2);
    format.rate = saneRate(loadLE32(p + 4));
    const int blockAlign = loadLE16(p + 12);
    // Rounded up to whole bytes: 12 bits count as 16 and 20 as 24.
    format.bits = (p[14] + 7) / 8 * 8;
    // An extensible header names its sample kind in the first two bytes of
    // its sub-format identifier; 3 is floating point.
    const bool floatSubFormat = tag == 0xFFFE && size >= 26 && loadLE16(p + 24) == 3;
    if (format.bits == 24 && blockAlign == format.channels * 4) {
        format.bits = 32;
        format.isFloat = true;
    } else if (format.bits == 32 && (tag == 3 || floatSubFormat)) {
        format.isFloat = true;
    } else if (format.bits == 64 && tag != 1) {
        format.isFloat = true;
    }
    // Integers pass by their depth alone; 64 bits pass only as floating point, so a 64-bit file
    // with tag 1 is refused here.
    const bool accepted = format.isFloat || format.bits == 8 || format.bits == 16 || format.bits == 24 ||
                          format.bits == 32;
    if (!accepted) {
        setMessage("Unsupported bit depth (%d)", format.bits);
        return false;
    }
    m_format = format;
    return true;
}

bool SampleFile::readCommChunk(const std::uint8_t* p, int size, bool isAifc)
{
    if (size < (isAifc ? 22 : 18))
        return true; // too short to describe the frames: the data will find no format
    Format format;
    format.channels = loadBE16(p);
    format.frames = loadBE32(p + 2);
    format.bits = ((loadBE16(p + 6) & 0xFF) + 7) / 8 * 8;
    // 80-bit extended rate: the top 24 bits of the mantissa are plenty.
    const int exponent = loadBE16(p + 8);
    const std::uint32_t mantissa = (std::uint32_t(p[10]) << 16) | (std::uint32_t(p[11]) << 8) | p[12];
    // The 80-bit form means mantissa * 2^(exponent - 16383 - 63), and keeping the top 24 of 64
    // mantissa bits adds 40, hence 16406. For 44100 Hz the exponent is 16398 and the top bits are
    // 0xAC4400: 11289600 * 2^-8 = 44100.
    format.rate = saneRate(std::ldexp(double(mantissa), exponent - 16406));
    if (isAifc) {
        const std::uint8_t* type = p + 18;
        if (isId(type, "FL32") || isId(type, "fl32")) {
            format.bits = 32;
            format.isFloat = true;
        } else if (isId(type, "FL64") || isId(type, "fl64")) {
            format.bits = 64;
            format.isFloat = true;
        } else if (isId(type, "sowt")) {
            // Only 16 and 24 bits are accepted in this byte order; the minus sign in the message
            // tells this refusal from the one for the big-endian types.
            if (format.bits != 16 && format.bits != 24) {
                setMessage("Unsupported bit depth (%d)", -format.bits);
                return false;
            }
            format.littleEndianFrames = true;
        } else if (isId(type, "NONE") || isId(type, "in24") || isId(type, "raw ") || isId(type, "twos")) {
            if (format.bits != 16 && format.bits != 24 && format.bits != 32) {
                setMessage("Unsupported bit depth (%d)", format.bits);
                return false;
            }
        } else {
            setMessage("Unsupported data format (%4.4s)", reinterpret_cast<const char*>(type));
            return false;
        }
    }
    m_format = format;
    return true;
}

bool SampleFile::readCafDescChunk(const std::uint8_t* p, int size)
{
    if (size < 32)
        return true; // too short to describe the frames: the data will find no format
    if (!isId(p + 8, "lpcm")) {
        setMessage("Unsupported data format (%4.4s)", reinterpret_cast<const char*>(p + 8));
        return false;
    }
    Format format;
    format.rate = saneRate(doubleFromBits(loadBE64(p)));
    const std::uint32_t flags = loadBE32(p + 12);
    // Cut before the conversion, so a count above INT_MAX cannot turn negative.
    format.channels = static_cast<int>(std::min<std::uint32_t>(loadBE32(p + 24), INT_MAX));
    const std::uint32_t bits = loadBE32(p + 28);
    // Flag 1 marks floating point and flag 2 little-endian values. CAF is taken only as 16- or
    // 24-bit integers, whatever m_allow32 says.
    if ((flags & 1) || (bits != 16 && bits != 24)) {
        setMessage("Unsupported bit depth (%d)", int(std::min<std::uint32_t>(bits, INT_MAX)));
        return false;
    }
    format.bits = int(bits);
    format.littleEndianFrames = (flags & 2) != 0;
    m_format = format;
    return true;
}

void SampleFile::readSmplChunk(const std::uint8_t* p, int size)
{
    if (size < 32)
        return;
    Sample& s = *m_sample;
    const std::int32_t rootKey = std::int32_t(loadLE32(p + 12));
    if (rootKey >= 0 && rootKey <= 127) {
        // The fraction counts 2^-32 semitones and is read as signed, so the upper half turns
        // negative and the key moves up: key 60 with 0xC0000000 (three quarters) becomes key 61
        // with -0.25.
        const double fine = double(std::int32_t(loadLE32(p + 16))) * 0x1p-32;
        s.rootKey = rootKey;
        s.fineTune = float(fine);
        if (fine < 0.0)
            ++s.rootKey;
    }
    if (loadLE32(p + 28) != 0 && size >= 56) {
        // Only the first loop is read. The stored end frame belongs to the loop while loopEnd is
        // exclusive: 100 to 199 gives a loopEnd of 200 and a length of 100. The 64-bit sums keep
        // an end of 0xFFFFFFFF from wrapping; finishSample later trims the clamped values to the
        // frames.
        const std::int64_t start = loadLE32(p + 44);
        const std::int64_t end = loadLE32(p + 48);
        s.loopEnd = clampToInt32(end + 1);
        s.loopLength = clampToInt32(end - start + 1);
        s.loopEndFraction = float(double(loadLE32(p + 52)) * 0x1p-32);
    }
}

void SampleFile::readAcidChunk(const std::uint8_t* p, int size)
{
    if (size < 24)
        return;
    Sample& s = *m_sample;
    const std::uint32_t flags = loadLE32(p);
    if (flags & 4) {
        const float tempo = floatFromBits(loadLE32(p + 20));
        // NaN fails both comparisons too, so the tempo then stays as it was.
        if (tempo > 20.0f && tempo < 1000.0f)
            s.tempo = tempo;
    }
    if (flags & 2) {
        s.rootKey = std::int32_t(loadLE32(p + 4) & 0x7F);
        const float fine = floatFromBits(loadLE32(p + 8));
        if (std::isfinite(fine))
            s.fineTune = fine;
    }
}

void SampleFile::readInstChunk(const std::uint8_t* p, int size)
{
    if (size < 14)
        return;
    Sample& s = *m_sample;
    s.rootKey = std::int8_t(p[0]);
    // The byte holds signed cents: 0xCE is -50, half a semitone down.
    s.fineTune = float(std::int8_t(p[1])) * 0.01f;
    // Mode 1 is the forward loop. Its ends are marker identifiers, not frames, so they are only
    // noted here and looked up by readAiffMarkers.
    if (loadBE16(p + 8) == 1) {
        m_sustainBeginId = std::int16_t(loadBE16(p + 10));
        m_sustainEndId = std::int16_t(loadBE16(p + 12));
    }
}

void SampleFile::readBascChunk(const std::uint8_t* p, int size)
{
    if (size < 16)
        return;
    Sample& s = *m_sample;
    const int key = loadBE16(p + 8);
    if (key != 0 && s.rootKey == 0)
        s.rootKey = key + 12;
    const int denominator = loadBE16(p + 14);
    // Beats are counted in quarter notes: 8 beats in 4/4 stay 8, while 6 beats in 6/8 make 6 * 4 /
    // 8 = 3. finishSample derives the tempo from them.
    if (denominator != 0)
        m_beats = float(loadBE16(p + 6)) * 4.0f / float(denominator);
}

void SampleFile::readTrnsChunk(const std::uint8_t* p, int size)
{
    Sample& s = *m_sample;
    if (!s.slices.empty() || size < 76)
        return;
    const int count = loadBE16(p + 74);
    // Entries lie 24 bytes apart from byte 80 on and only the first 4 bytes of each are read, so 2
    // slices need 80 + 24 + 4 = 108 bytes.
    if (count == 0 || 80 + 24 * std::int64_t(count - 1) + 4 > size)
        return; // a table that does not fit its chunk is refused whole
    // One entry more than there are slices; finishSample sets it to the frame count and clamps the
    // starts, which are taken unchecked here.
    s.slices.assign(size_t(count) + 1, Sample::Slice());
    for (int i = 0; i < count; ++i)
        s.slices[size_t(i)].startFrame = std::int32_t(loadBE32(p + 80 + 24 * i));
    s.sliceCount = std::uint32_t(count);
}

void SampleFile::readCafInstChunk(const std::uint8_t* p, int size)
{
    if (size < 4)
        return;
    const float baseNote = floatFromBits(loadBE32(p));
    // Written as a negated test so that NaN returns as well; the conversion to int below then
    // stays in range.
    if (!(baseNote >= 0.0f && baseNote < 128.0f))
        return;
    Sample& s = *m_sample;
    s.rootKey = static_cast<std::int32_t>(baseNote);
    s.fineTune = baseNote - float(s.rootKey);
    // Keeps the tuning within half a semitone of the key: 60.75 becomes key 61 with -0.25, while
    // 60.5 stays key 60 with +0.5.
    if (s.fineTune > 0.5f) {
        ++s.rootKey;
        s.fineTune -= 1.0f;
    }
}

void SampleFile::readCafMarkChunk(const std::uint8_t* p, int size)
{
    if (size < 8)
        return;
    Sample& s = *m_sample;
    constexpr int kMarkerSize = 28;
    const std::uint32_t count = loadBE32(p + 4);
    std::int32_t loopStart = 0;
    // The stored count is only an upper bound. The walk also ends at the first marker that does
    // not fit, so a chunk of 8 + 28 * 2 = 64 bytes gives at most two.
    for (std::uint32_t i = 0; i < count && 8 + kMarkerSize * std::int64_t(i + 1) <= size; ++i) {
        const std::uint8_t* marker = p + 8 + kMarkerSize * i;
        const double position = doubleFromBits(loadBE64(marker + 4));
        // Skips NaN, negative positions and those an int cannot hold, before the conversions
        // below.
        if (!(position >= 0.0 && position <= double(INT_MAX)))
            continue;
        if (isId(marker, "slbg"))
            loopStart = std::int32_t(position);
        else if (isId(marker, "slen"))
            s.loopEnd = std::int32_t(position);
    }
    // Worked out after the loop, since the begin and end markers may come in either order.
    if (loopStart < s.loopEnd)
        s.loopLength = s.loopEnd - loopStart;
}

void SampleFile::readAiffMarkers()
{
    const std::uint8_t* p = m_markChunk.data();
    const std::int64_t size = std::int64_t(m_markChunk.size());
    if (size < 2)
        return;
    Sample& s = *m_sample;
    // Only the low byte of the 16-bit count is used, so at most 255 markers are looked at.
    const int count = p[1];
    std::int64_t offset = 2;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = s.loopEnd;
    for (int i = 0; i < count && offset + 7 <= size; ++i) {
        const std::int16_t markerId = std::int16_t(loadBE16(p + offset));
        const std::uint32_t position = loadBE32(p + offset + 2);
        // A name is a length byte and its characters, filled up to an even size: 4 characters take
        // 5, rounded to 6, so the next marker starts 12 bytes on. The loop condition guarantees
        // that the length byte itself can be read.
        std::int64_t nameBytes = 1 + p[offset + 6];
        nameBytes += nameBytes & 1;
        offset += 6 + nameBytes;
        if (markerId == m_sustainEndId)
            loopEnd = position;
        if (markerId == m_sustainBeginId)
            loopStart = position;
    }
    // Positions are unsigned 32-bit values and may exceed an int; they are clamped here and
    // trimmed to the frames by finishSample.
    s.loopEnd = clampToInt32(loopEnd);
    if (loopStart < loopEnd)
        s.loopLength = clampToInt32(loopEnd - loopStart);
}

void SampleFile::readVxtaChunk(const std::uint8_t* p, int size)
{
    // A later chunk replaces an earlier one.
    m_sample->keptMetadataChunk.assign(p, p + size);
}

// Steps through records made of a big-endian tag, a little-endian length and the data, with no
// padding between them. It runs after the walk because the analysis is accepted only if it fits
// the frame count.
void SampleFile::readVxtaRecords()
{
    Sample& s = *m_sample;
    const std::uint8_t* chunk = s.keptMetadataChunk.data();
    const std::int64_t size = std::int64_t(s.keptMetadataChunk.size());
    std::int64_t offset = 0;
    while (offset + 8 <= size) {
        const std::uint32_t tag = loadBE32(chunk + offset);
        if (tag == 0)
            break;
        const std::int32_t length = std::int32_t(loadLE32(chunk + offset + 4));
        // A record that claims more than the chunk holds ends the sequence.
        if (length < 0 || length > size - offset - 8)
            break;
        if (tag == id("PitA")) {
            s.addStoredAnalysis(std::int32_t(tag), length, chunk + offset + 8, false);
            // The bytes are freed whether or not the sample accepted the record. chunk points into
            // this vector, so the loop has to end here.
            std::vector<std::uint8_t>().swap(s.keptMetadataChunk);
            break;
        }
        offset += 8 + length;
    }
}

// Brings the frames into the sample in one of three ways: it marks the bytes of the file copy to
// be kept, reads them straight into a new block, or converts them value by value. Returning false
// stops the walk.
bool SampleFile::readSampleData(int dataPosition, int length)
{
    const Format& f = m_format;
    // The bits are 0 until a format chunk has been read, so data that comes before it is refused
    // here.
    if (f.bits == 0 || f.channels <= 0) {
        setMessage("Unknown data format");
        return false;
    }
    if (!playableRate(f.rate)) {
        setMessage("Unsupported sample rate");
        return false;
    }
    Sample& s = *m_sample;
    const int bytesPerValue = f.bits / 8;
    // The format readers give whole bytes and 0 bits was refused above, so this divisor is at
    // least 1. The 64-bit product leaves room for a huge channel count.
    const std::int64_t frameBytes = std::int64_t(bytesPerValue) * f.channels;
    // Only whole frames count: 1003 bytes of 16-bit stereo make 250 frames and the last 3 bytes
    // are dropped.
    const std::int64_t framesInData = length > 0 ? length / frameBytes : 0;
    // A frame count stated in the header can lower the number but not raise it beyond the data
    // present.
    std::int64_t frames = f.frames > 0 ? std::min(f.frames, framesInData) : framesInData;
    s.shownBitDepth = static_cast<std::int8_t>(f.bits);
    if (f.bits >= 32 && !m_allow32) {
        setMessage("Unsupported bit depth (%d)", f.bits);
        return false;
    }
    // Plain AIFF depths are not checked when COMM is read, so a depth such as 40 bits can still
    // arrive here.
    const bool known = f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32 || f.bits == 64;
    if (!known)
        return true; // nothing to read: the sample stays without frames
    s.cutFrames = 0;
    if (m_lengthLimit > 0.0f && f.rate != 0.0) {
        // A limit of 1.5 seconds at 44100 Hz keeps 66150 frames; the rest is counted in cutFrames,
        // so the full length can still be shown.
        const double limit = std::floor(double(m_lengthLimit) * f.rate);
        if (double(frames) > limit) {
            s.cutFrames = static_cast<std::int32_t>(frames - std::int64_t(limit));
            frames = std::int64_t(limit);
        }
    }
    const std::int64_t values = frames * f.channels;
    const bool swap = framesNeedSwap();
    int format = Sample::kFormat16;
    if (f.bits == 24)
        format = Sample::kFormat24;
    else if (f.bits >= 32)
        format = Sample::kFormatFloat;
    // 8-bit input doubles in size, to at most 2 * INT_MAX bytes, which still fits the unsigned
    // 32-bit size given to setData.
    const std::int64_t outBytes = values * Sample::bytesPerValue(format);
    // Little-endian 16- and 24-bit values are stored as they come: from a
    // file in memory, its copy becomes the frames once the walk is done;
    // from a file read piece by piece, they are read straight into the
    // frames' block, not through a scratch copy.
    const bool verbatim = !swap && (f.bits == 16 || f.bits == 24);
    const bool direct = verbatim && values > 0 && !inMemory();
    // The byte count cannot exceed length, so it fits an int.
    const std::uint8_t* in = values > 0 && !direct ? bytesAt(dataPosition, int(values * bytesPerValue)) : nullptr;
    if (values > 0 && !direct && !in) {
        setMessage(kCorrupt);
        return false;
    }
    if (verbatim && values > 0 && keepBytes(dataPosition, int(outBytes))) {
        // Only the description is filled in now; load hands the block to the sample after the
        // parse, so the remaining chunks must not expect these frames in the sample's data.
        m_framesKept = true;
        s.format = static_cast<std::int8_t>(format);
        s.channels = f.channels;
        s.frames = static_cast<std::int32_t>(frames);
        s.sampleRate = float(f.rate);
        return true;
    }
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size_t(std::max<std::int64_t>(outBytes, 1))]);
    std::uint8_t* o = out.get();
    const bool riffFamily = container() != Container::Form && container() != Container::Caf;
    if (direct) {
        platform::prefaultForWriting(o, size_t(outBytes));
        if (!readBytes(dataPosition, int(outBytes), o)) {
            setMessage(kCorrupt);
            return false;
        }
    } else if (verbatim && values > 0) {
        std::memcpy(o, in, size_t(outBytes));
    }
    // Values already copied verbatim start the loop at its end, so nothing is converted twice.
    for (std::int64_t i = verbatim ? values : 0; i < values; ++i) {
        const std::uint8_t* v = in + i * bytesPerValue;
        switch (f.bits) {
        case 8: {
            // RIFF-family bytes are unsigned around 128: 128 becomes 0 and 255 becomes 32512. AIFF
            // bytes are signed: 0x80 becomes -32768.
            const int widened = riffFamily ? (int(v[0]) - 128) * 256 : int(std::int8_t(v[0])) * 256;
            storeLE16(o + 2 * i, std::uint32_t(widened));
            break;
        }
        case 16:
            storeLE16(o + 2 * i, swap ? loadBE16(v) : loadLE16(v));
            break;
        case 24:
            // Reversing three bytes exchanges the outer two; the middle one stays.
            o[3 * i] = swap ? v[2] : v[0];
            o[3 * i + 1] = v[1];
            o[3 * i + 2] = swap ? v[0] : v[2];
            break;
        case 32: {
            const std::uint32_t word = swap ? loadBE32(v) : loadLE32(v);
            float x;
            if (f.isFloat) {
                x = floatFromBits(word);
                // A stray last value is a known writer fault: silence it.
                if (i == values - 1 && !(x > -10.0f && x < 10.0f))
                    x = 0.0f;
                x = sample_layout::limitedFloat(x);
            } else {
                // Scales by 2^-31: INT_MIN gives -1.0, and INT_MAX rounds to 1.0 as a float.
                x = float(std::int32_t(word)) * 0x1p-31f;
            }
            storeLE32(o + 4 * i, floatBits(x));
            break;
        }
        case 64: {
            double d = doubleFromBits(swap ? loadBE64(v) : loadLE64(v));
            // Limited before the narrowing, as converting a double beyond the range of float is
            // undefined. NaN passes both tests and goes on to limitedFloat.
            if (d > double(FLT_MAX))
                d = double(FLT_MAX);
            else if (d < -double(FLT_MAX))
                d = -double(FLT_MAX);
            storeLE32(o + 4 * i, floatBits(sample_layout::limitedFloat(float(d))));
            break;
        }
        default:
            break;
        }
    }
    // Withdraws the mark of an earlier kept data chunk, or load would replace these frames with
    // that block.
    m_framesKept = false;
    s.setData(std::move(out), std::uint32_t(outBytes));
    s.format = static_cast<std::int8_t>(format);
    s.channels = f.channels;
    s.frames = static_cast<std::int32_t>(frames);
    s.sampleRate = float(f.rate);
    return true;
}

// Fills in the counts, rate and shown depth but sets neither data nor format on the sample. Unlike
// the base version it applies no length limit and no check of m_allow32, so the frame count is
// that of the whole file.
bool SampleFileReadDataLater::readSampleData(int position, int length)
{
    const Format& f = m_format;
    if (f.bits == 0 || f.channels <= 0) {
        setMessage("Unknown data format");
        return false;
    }
    if (!playableRate(f.rate)) {
        setMessage("Unsupported sample rate");
        return false;
    }
    dataPosition = position;
    dataLength = length;
    // Single bytes have no order, so 8-bit data needs no swap in any container.
    byteSwapNeeded = f.bits != 8 && framesNeedSwap();
    Sample& s = *m_sample;
    const std::int64_t frameBytes = std::int64_t(f.bits / 8) * f.channels;
    const std::int64_t framesInData = length > 0 ? length / frameBytes : 0;
    s.frames = static_cast<std::int32_t>(f.frames > 0 ? std::min(f.frames, framesInData) : framesInData);
    s.channels = f.channels;
    s.sampleRate = float(f.rate);
    s.shownBitDepth = static_cast<std::int8_t>(f.bits);
    return true;
}

} // namespace Nox::T8
