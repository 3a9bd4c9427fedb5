#pragma once
// A chroma vector: the energy of each pitch class, which the chord display
// fills, and the chord estimate read from it. Allocates nothing.
#include <cstdint>

namespace Nox::T8 {

class Chromagram
{
public:
    static constexpr int kPitchClasses = 12;

    struct ChordResult
    {
        std::uint8_t minor = 0;
    };

    Chromagram() = default;
    virtual ~Chromagram() = default;

    // The root class of the triad whose template fits the vector best, with
    // the strongest class taken as its root, third or fifth. With a result
    // record the minor flag is set there and the root returned; without one
    // the answer is (root + 3) mod 12. A class count outside 1..12 is taken
    // as the nearest end.
    static int estimateChord(const Chromagram& chroma, ChordResult* result);

    std::int32_t binCount = kPitchClasses;
    float bins[kPitchClasses] = {};
};

} // namespace Nox::T8
