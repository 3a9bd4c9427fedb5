#include "platform/os/MainThread.h"

namespace platform {

namespace {
// Recorded once at load time by the static initialiser below; it lives in the
// same object file as the functions that read it, so the link keeps it.
const std::thread::id g_mainThread = std::this_thread::get_id();
}

std::thread::id mainThreadId()
{
    return g_mainThread;
}

bool isMainThread()
{
    return std::this_thread::get_id() == g_mainThread;
}

} // namespace platform
