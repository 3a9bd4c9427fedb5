#pragma once
// A ZIP writer for content archives: every entry stored as it is (no
// compression), no extra fields, no comments, no folder records, ASCII names.
// Entries are kept in the order they are added, which is the order folder
// listings show. Fixed timestamps, so the same entries give the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace contentbuilder {

// CRC-32 as ZIP uses it (reflected polynomial 0xEDB88320). Pass the previous
// result to continue over more bytes.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous = 0);

class ZipWriter
{
public:
    // 1 January 2024, 00:00, in MS-DOS form.
    static constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
    static constexpr std::uint16_t kDosTime = 0;
    static constexpr std::size_t kMaxEntries = 0xFFFF;

    // Adds one file. Refused (false, message set): an empty name, a name that
    // is not printable ASCII or that ends in '/', an absolute path or a "."
    // or ".." part, empty data (it would read as a folder), a name already
    // added, too many entries or an archive past 4 GiB.
    bool add(const std::string& name, std::vector<std::uint8_t> data);

    // The whole archive: local headers with data, central directory, end record.
    std::vector<std::uint8_t> finish() const;

    struct Entry
    {
        std::string name;
        std::vector<std::uint8_t> data;
        std::uint32_t crc = 0;
    };
    const std::vector<Entry>& entries() const { return m_entries; }
    const std::string& message() const { return m_message; }

private:
    bool refuse(const std::string& why);

    std::vector<Entry> m_entries;
    std::uint64_t m_localBytes = 0; // local headers and data so far
    std::uint64_t m_centralBytes = 0;
    std::string m_message;
};

} // namespace contentbuilder
