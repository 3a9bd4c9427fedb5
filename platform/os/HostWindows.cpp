#include "platform/os/HostWindows.h"

namespace platform {

namespace {
HostWindowSystem g_default;
HostWindowSystem* g_system = &g_default; // UI thread only
} // namespace

// On Linux the host's frame does the resizing, so the window itself stands
// for its root and nothing is read or changed here.
WindowHandle HostWindowSystem::rootWindow(WindowHandle window) { return window; }
std::string HostWindowSystem::className(WindowHandle) { return std::string(); }
bool HostWindowSystem::windowRect(WindowHandle, WindowRect*) { return false; }
bool HostWindowSystem::setWindowSize(WindowHandle, int, int) { return false; }

HostWindowSystem* hostWindowSystem() { return g_system; }

HostWindowSystem* setHostWindowSystem(HostWindowSystem* system)
{
    HostWindowSystem* previous = g_system == &g_default ? nullptr : g_system;
    g_system = system ? system : &g_default;
    return previous;
}

} // namespace platform
