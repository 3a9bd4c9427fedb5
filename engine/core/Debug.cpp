#include "engine/core/Debug.h"

#include "platform/os/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Nox::T8 {

namespace {
std::atomic<std::int32_t> g_debugMask{0};
}

void setDebugMask(std::int32_t mask) { g_debugMask.store(mask, std::memory_order_relaxed); }
std::int32_t debugMask() { return g_debugMask.load(std::memory_order_relaxed); }

bool debugLevelEnabled(int level)
{
    return level == 0 || (level & debugMask()) != 0;
}

} // namespace Nox::T8

void debugPrint(int level, const char* format, ...)
{
    if (!format || !Nox::T8::debugLevelEnabled(level))
        return;
    // On the stack rather than thread_local: thread-local storage of a
    // dlopen'ed library may be allocated on first touch, on the audio thread.
    char message[Nox::T8::kDebugMessageSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    debugOutput(message);
}

void debugOutput(const char* text)
{
    if (!text)
        return;
    char line[Nox::T8::kDebugLineSize];
    std::snprintf(line, sizeof(line), "[T8] %.*s\n", Nox::T8::kDebugMessageSize - 1, text);
    platform::outputDebugString(line);
}
