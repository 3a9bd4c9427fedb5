#pragma once
// High-resolution processor-time clock that the engine budgets its blocks
// against. A monotonic clock: it never jumps with the wall time.
#include <cstdint>

namespace platform {

// Ticks since an arbitrary start.
std::int64_t performanceCounter();
// Ticks per second.
std::int64_t performanceFrequency();

} // namespace platform
