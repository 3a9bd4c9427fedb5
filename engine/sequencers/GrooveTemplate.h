#pragma once
// Groove templates: a binary record of a length and timing regions, its
// integers stored in either byte order, decoded in place into floats that
// the master groove turns into its sixteenth-note offsets.
#include <cstdint>

// Decoded result, written over the start of the template's bytes in the
// machine's own order (read it with memcpy; the bytes need not be aligned):
//   f32 length in beats, i32 region count,
//   then per region f32 start, target and end in beats and velocity 0..1.
constexpr int kGrooveResultHeaderBytes = 8;
constexpr int kGrooveResultRegionBytes = 16;

// Decodes the template in place. False, with the bytes left as they were,
// when they are too short for the header or for the regions it counts.
bool parseGrooveTemplate(std::uint8_t* bytes, int length);
