#pragma once
// Scala scales (.scl) and .tun tunings, converted to the 648-byte tuning
// table the tuning module reads (all little-endian):
//   0    count: the number of degrees (.scl) or the highest note given (.tun)
//   4    0
//   8    128 floats: entry k is the pitch of degree or note k in semitones
//        minus k (.tun: plus the base offset); .scl leaves entry 0 at 0
//   520  description, zero-terminated, at most 127 characters
// Numbers are read the same whatever the process locale. Loading thread.
#include <cstdint>
#include <memory>
#include <string>

namespace Nox::T8 {

struct TuningTable
{
    static constexpr int kBytes = 648;
    static constexpr int kEntries = 128;
    static constexpr int kEntriesOffset = 8;
    static constexpr int kDescriptionOffset = 520;
    static constexpr int kDescriptionBytes = 128;

    // Readers of a converted table (kBytes bytes).
    static std::int32_t count(const std::uint8_t* table);
    static float entry(const std::uint8_t* table, int k);
    static std::string description(const std::uint8_t* table);
};

// The table of a Scala file; count becomes kBytes.
std::unique_ptr<std::uint8_t[]> convertScalaFile(const std::uint8_t* text, std::uint32_t& count);
// The table of a .tun file; count becomes kBytes.
std::unique_ptr<std::uint8_t[]> convertTunFile(const std::uint8_t* text, std::uint32_t& count);

} // namespace Nox::T8
