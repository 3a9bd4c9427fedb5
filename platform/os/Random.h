#pragma once
// The engine's one random source: 15-bit results with the classic C run-time
// arithmetic, so formulas written for 0..32767 hold. Lock-free, one state per
// thread, seeded with 1 until seeded.
namespace platform {

constexpr int kRandomMax = 32767;

// Next value in 0..kRandomMax.
int random15();
// Seeds the calling thread's generator.
void seedRandom15(unsigned seed);

} // namespace platform
