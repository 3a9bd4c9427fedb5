/*
 * Shuffles the events of a sliced loop in place, changing either where events sit or which slice
 * they play. The steps reach the events only through the Events interface and keep no state
 * between calls, so adding, dropping or reordering a random draw changes what follows it.
 * shiftPass sorts after each bar it works on; repeat and smallestGap take index i - 1 as the event
 * just before in time.
 */
#include "engine/sequencers/SliceShuffle.h"

#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8::slice_shuffle {

namespace {

constexpr double kUnitScale = 0.00003051851;  // 1 / 32767
constexpr double kWindowScale = 0.00006103702; // 2 / 32767: windows of up to two beats
constexpr double kBar = 4.0;

// Exchange sort by position, as the randomizer's own order of ties.
void sortByPosition(Events& events)
{
    // Not stable: positions 2a, 2b, 1 become 1, 2b, 2a, so a library sort could order ties
    // differently.
    const int n = events.count();
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (events.position(j) < events.position(i))
                events.swap(i, j);
}

} // namespace

Columns columnsOf(int rotation)
{
    static const Columns kTable[kRotations] = {
        {false, false, true}, {false, true, true}, {false, true, true}, {true, false, false}, {false, false, true},
        {true, false, true},  {false, true, true}, {true, true, false}, {false, false, true}, {true, true, true},
    };
    return kTable[((rotation % kRotations) + kRotations) % kRotations];
}

double unit()
{
    return platform::random15() * kUnitScale;
}

int passes(const Constants& constants)
{
    return 1 + static_cast<int>(platform::random15() * constants.passFactor);
}

int wholeBars(double length)
{
    // The 0.025 forgives a tenth of a beat: 3.95 beats count as one bar, 3.8 as none.
    const double bars = std::trunc(length * 0.25 + 0.025);
    return std::isfinite(bars) && bars > 0.0 ? static_cast<int>(std::min(bars, 1024.0)) : 0;
}

double shiftPass(Events& events, double length)
{
    // The draws are taken once, so each bar gets the same two windows, one in its first half and
    // one in its second. With o = 1, t = 0.5 and r = 3, s is 2.5 and an event at 0.75 trades
    // places with one at 3.25.
    const int w = platform::random15();
    const int a = platform::random15();
    const int b = platform::random15();
    const double o = w * kWindowScale;
    double s = 0.0;
    const int bars = wholeBars(length);
    for (int j = 0; j < bars; ++j) {
        const double t = kBar * j + (2.0 - o) * a * kUnitScale;
        const double r = kBar * j + 2.0 + (2.0 - o) * b * kUnitScale;
        s = (r - t) - std::fmod(r - t, 0.5);
        for (int i = 0; i < events.count(); ++i) {
            const double p = events.position(i);
            if (t <= p && p <= t + o)
                events.setPosition(i, p + s);
            else if (r <= p && p <= r + o)
                events.setPosition(i, p - s);
        }
        sortByPosition(events);
    }
    return s;
}

void scramble(Events& events, const Constants& constants)
{
    for (int i = 0; i < events.count(); ++i)
        if (unit() > constants.scrambleAbove)
            events.setSlice(i, i);
}

void repeat(Events& events, const Constants& constants)
{
    const int n = events.count();
    // Slices are read after earlier changes, so repeats chain: 0 1 2 with hits at 1 and 2 becomes
    // 0 0 0.
    for (int i = 1; i < n; ++i) {
        const double p = unit();
        if (p > constants.repeatAbove) {
            events.setSlice(i, events.slice(i - 1));
            if (p > constants.repeatNextAbove && i < n - 1)
                events.setSlice(i + 1, events.slice(i));
        }
    }
}

void replace(Events& events, const Constants& constants)
{
    const int n = events.count();
    for (int i = 0; i < n; ++i) {
        const double m = unit();
        if (m <= constants.replaceAbove)
            continue;
        // The 0.1 keeps the index below n even when the draw is 1.
        const int k = static_cast<int>((n - 0.1) * unit());
        events.setSlice(i, k);
        const double position = events.position(i);
        const double inBar = std::fmod(position, kBar);
        if (m > (inBar <= 3.3 ? 0.85 : 0.92)) {
            // Looks for events close to the same place in other bars: position 5.0 gives q = 0.95,
            // which takes in 1.0, 5.0 and 9.0.
            double q = position - 0.05;
            if (q >= 0.0)
                q = std::fmod(q, kBar);
            for (int j = 0; j < n; ++j) {
                const double other = std::fmod(events.position(j), kBar);
                if (other > q && other < q + 0.1)
                    events.setSlice(j, k);
            }
        }
    }
}

double smallestGap(const Events& events, int n)
{
    n = std::min(n, events.count());
    double gap = 10000.0;
    for (int i = 1; i < n; ++i)
        gap = std::min(gap, events.position(i) - events.position(i - 1));
    return gap;
}

} // namespace Nox::T8::slice_shuffle
