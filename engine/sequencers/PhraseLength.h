#pragma once
// How long a phrase read from a MIDI file loops: whole bars past its last
// event, so an event lying exactly on a bar line opens one more bar.
#include <cmath>

namespace Nox::T8 {

inline double phraseLengthAfter(double lastEventTime, double barLength)
{
    if (!(barLength > 0.0))
        barLength = 4.0;
    const double bars = std::trunc(lastEventTime / barLength);
    return ((std::isfinite(bars) && bars > 0.0 ? bars : 0.0) + 1.0) * barLength;
}

} // namespace Nox::T8
