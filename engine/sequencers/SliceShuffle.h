#pragma once
// The randomizer of the players and sequencers of sliced loops, written
// once: a rotating choice of shift, repeat and replace over a variation's
// events, each part giving its own constants. Every draw comes from the
// engine's 15-bit generator. Runs on the editing side; allocates nothing.
#include <cstdint>

namespace Nox::T8::slice_shuffle {

// What the steps read and write of one variation's events.
class Events
{
public:
    virtual ~Events() = default;
    // Events the steps work on.
    virtual int count() const = 0;
    virtual double position(int i) const = 0;
    virtual void setPosition(int i, double beats) = 0;
    virtual int slice(int i) const = 0;
    virtual void setSlice(int i, int slice) = 0;
    virtual void swap(int i, int j) = 0;
};

// Which steps run at each rotation row 0-9.
struct Columns
{
    bool shift, repeat, replace;
};
constexpr int kRotations = 10;
Columns columnsOf(int rotation);

// A part's constants.
struct Constants
{
    double passFactor;       // passes = 1 + whole part of (draw x passFactor)
    double scrambleAbove;    // an event takes the slice of its own index above this draw
    double repeatAbove;      // event i takes the slice of i - 1 above this draw
    double repeatNextAbove;  // ... and event i + 1 that of i above this one
    double replaceAbove;     // event i takes a random slice above this draw
};

// The draw as 0..1.
double unit();

// One shift pass over every whole bar of a `length`-beat variation: two
// windows a bar apart swap places by whole half beats; the events are then
// sorted by position. Answers the last bar's shift distance (0 for none).
double shiftPass(Events& events, double length);
// Every event takes the slice of its own index when its draw is above the threshold.
void scramble(Events& events, const Constants& constants);
void repeat(Events& events, const Constants& constants);
void replace(Events& events, const Constants& constants);
// Passes of one shift try.
int passes(const Constants& constants);
// Bars a shift try works on; none for a variation shorter than one bar.
int wholeBars(double length);

// The smallest gap between consecutive positions of the first `n` events
// (10000 with fewer than 2).
double smallestGap(const Events& events, int n);

} // namespace Nox::T8::slice_shuffle
