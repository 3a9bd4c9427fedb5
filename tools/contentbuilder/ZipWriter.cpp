/*
 * Collects named byte blocks and lays them out as a ZIP archive in memory. add does all the
 * checking and keeps running totals of the bytes the archive will need; finish relies on those
 * checks when it narrows sizes, offsets and counts to the 16 and 32 bit fields of the format. It
 * writes each entry's header and data first, noting where each begins, then the central directory
 * that points back to those places, then the end record. finish changes nothing in the writer, so
 * more entries may be added and the archive built again.
 */
#include "tools/contentbuilder/ZipWriter.h"

#include <array>

namespace contentbuilder {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// The three sizes cover the fixed fields only, without names or data. They must equal what finish
// writes field by field, since the limit check in add and the reservation in finish are worked out
// from them.
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kCentralHeaderBytes = 46;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::uint16_t kVersionNeeded = 10;              // stored entries need 1.0
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;   // Unix, 2.0
// The upper 16 bits hold the Unix mode: 0100000 marks a regular file and 0644 its permissions.
constexpr std::uint32_t kExternalAttributes = 0100644u << 16; // a plain rw-r--r-- file
// Sizes and offsets are 32-bit fields here, so this is the largest value they can hold.
constexpr std::uint64_t kLimit = 0xFFFFFFFFu;

// Entry n is the effect of byte n on the checksum after eight single-bit steps, lowest bit first.
// This lets crc32 handle a whole byte with one lookup.
std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// Lowest byte first, as ZIP requires: through put32 the local signature 0x04034b50 comes out as 50
// 4B 03 04. Bits above the lower 16 are dropped, so callers must pass a value that fits.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous)
{
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    // This inversion undoes the one applied to the earlier result, so the calculation resumes
    // where it stopped. With previous at 0 it starts from all ones, and zero bytes return previous
    // unchanged.
    std::uint32_t c = previous ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Returns false so that a check in add can set the message and leave in one statement. A later
// success does not clear the message.
bool ZipWriter::refuse(const std::string& why)
{
    m_message = why;
    return false;
}

// Every check comes before the first change to the entries or totals, so a refused file leaves the
// archive as it was and further files can still be added.
bool ZipWriter::add(const std::string& name, std::vector<std::uint8_t> data)
{
    if (name.empty() || name.size() > 0xFFFF)
        return refuse("bad name length: " + name);
    // Bytes from 0x80 up are caught whether char is signed or not: as negative values they fall
    // below 0x20, otherwise they lie above 0x7E.
    for (char c : name)
        if (c < 0x20 || c > 0x7E || c == '\\')
            return refuse("name is not plain ASCII: " + name);
    if (name.front() == '/' || name.back() == '/')
        return refuse("folders are implied, never stored: " + name);
    std::size_t start = 0;
    // Walks the parts between slashes: "a/b" yields "a" and "b", while "a//b" yields an empty part
    // and is refused.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return refuse("bad path part in " + name);
        start = end + 1;
    }
    if (data.empty())
        return refuse("an empty file reads as a folder: " + name);
    // The comparison is exact, so names differing only in case count as two entries.
    for (const Entry& entry : m_entries)
        if (entry.name == name)
            return refuse("added twice: " + name);
    if (m_entries.size() >= kMaxEntries)
        return refuse("too many entries");
    // A 5-byte name with 100 bytes of data takes 135 bytes here and 51 in the central directory.
    // The sums are 64-bit so that they cannot wrap before the limit check.
    const std::uint64_t local = kLocalHeaderBytes + name.size() + data.size();
    const std::uint64_t central = kCentralHeaderBytes + name.size();
    if (m_localBytes + local + m_centralBytes + central + kEndRecordBytes > kLimit)
        return refuse("archive would pass 4 GiB");

    Entry entry;
    entry.name = name;
    // The checksum has to be taken before the data is moved into the entry.
    entry.crc = crc32(data.data(), data.size());
    entry.data = std::move(data);
    m_entries.push_back(std::move(entry));
    m_localBytes += local;
    m_centralBytes += central;
    return true;
}

std::vector<std::uint8_t> ZipWriter::finish() const
{
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(m_localBytes + m_centralBytes + kEndRecordBytes));
    std::vector<std::uint32_t> offsets;
    offsets.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        // Taken before the header is written, because the central directory must point at the
        // signature. The cast loses nothing, as add keeps the whole archive within 32 bits.
        offsets.push_back(std::uint32_t(out.size()));
        put32(out, kLocalSignature);
        put16(out, kVersionNeeded);
        put16(out, 0); // flags: ASCII names, sizes in the header
        put16(out, 0); // stored
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, entry.crc);
        put32(out, std::uint32_t(entry.data.size()));
        put32(out, std::uint32_t(entry.data.size()));
        put16(out, std::uint32_t(entry.name.size()));
        put16(out, 0); // no extra field
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    const std::uint32_t centralStart = std::uint32_t(out.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        put32(out, kCentralSignature);
        put16(out, kVersionMadeBy);
        put16(out, kVersionNeeded);
        put16(out, 0);
        put16(out, 0);
        put16(out, kDosTime);
        put16(out, kDosDate);
        put32(out, entry.crc);
        put32(out, std::uint32_t(entry.data.size()));
        put32(out, std::uint32_t(entry.data.size()));
        put16(out, std::uint32_t(entry.name.size()));
        put16(out, 0); // extra field
        put16(out, 0); // comment
        put16(out, 0); // disk
        put16(out, 0); // internal attributes
        put32(out, kExternalAttributes);
        put32(out, offsets[i]);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
    }
    // Must be measured before the end record is appended, or that record would count as part of
    // the directory.
    const std::uint32_t centralSize = std::uint32_t(out.size()) - centralStart;
    put32(out, kEndSignature);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice: entries on this disk and entries in total, equal in a single-part
    // archive.
    put16(out, std::uint32_t(m_entries.size()));
    put16(out, std::uint32_t(m_entries.size()));
    put32(out, centralSize);
    put32(out, centralStart);
    put16(out, 0); // no comment: readers take the last 22 bytes as this record
    return out;
}

} // namespace contentbuilder
