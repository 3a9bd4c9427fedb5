/*
 * Reads the steady clock in nanoseconds, hence the fixed frequency of 1000000000 ticks per second.
 */
#include "platform/os/PerformanceCounter.h"

#include <chrono>

namespace platform {

std::int64_t performanceCounter()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t performanceFrequency()
{
    return 1000000000;
}

} // namespace platform
