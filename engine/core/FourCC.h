#pragma once
// Four-character codes: the first character in the most significant byte.
#include <cstdint>

namespace nox {

constexpr std::int32_t fourcc(const char (&code)[5])
{
    return static_cast<std::int32_t>((std::uint32_t(std::uint8_t(code[0])) << 24) |
                                     (std::uint32_t(std::uint8_t(code[1])) << 16) |
                                     (std::uint32_t(std::uint8_t(code[2])) << 8) |
                                     std::uint32_t(std::uint8_t(code[3])));
}

// The ids a part's mute and solo go by beside its numbered parameters: in
// notices, assignments and stored patches.
constexpr std::int32_t kMuteCode = fourcc("mute");
constexpr std::int32_t kSoloCode = fourcc("solo");

} // namespace nox
