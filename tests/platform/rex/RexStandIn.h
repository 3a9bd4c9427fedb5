#pragma once
// The stand-in decoder's own loop format, which the tests write. It is not
// the REX format (which this system never decodes itself): a small header
// telling the stand-in what to answer, then one record per slice.
//
//   0   "ZRX1"
//   4   answer of create (1 = a handle)
//   8   answer of the information calls
//   12  the information block (nine 32-bit integers)
//   48  slices: position, length, value (the float every frame of the slice
//       renders to on the left; the right channel renders -value)
//
// All little-endian. A file shorter than its header is answered with 106;
// a slice whose record lies beyond the bytes is answered with 106 as well.
#include "platform/rex/RexEntryPoints.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace rex_standin {

constexpr int kHeaderBytes = 48;
constexpr int kSliceBytes = 12;

struct Slice
{
    std::int32_t position = 0;
    std::int32_t length = 0;
    float value = 0.0f;
};

struct Loop
{
    std::int32_t createAnswer = 1;
    std::int32_t infoAnswer = 1;
    platform::rex::RexInfo info{1, 44100, 0, 120000, 120000, 0, 4, 4, 16};
    std::vector<Slice> slices;
};

inline void putWord(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// The bytes of a loop; sliceCount in the block is the caller's to set.
inline std::vector<std::uint8_t> encode(const Loop& loop)
{
    std::vector<std::uint8_t> b{'Z', 'R', 'X', '1'};
    putWord(b, std::uint32_t(loop.createAnswer));
    putWord(b, std::uint32_t(loop.infoAnswer));
    const std::int32_t* fields = &loop.info.channels;
    for (int i = 0; i < 9; ++i)
        putWord(b, std::uint32_t(fields[i]));
    for (const Slice& s : loop.slices) {
        putWord(b, std::uint32_t(s.position));
        putWord(b, std::uint32_t(s.length));
        std::uint32_t bits;
        std::memcpy(&bits, &s.value, 4);
        putWord(b, bits);
    }
    return b;
}

} // namespace rex_standin
