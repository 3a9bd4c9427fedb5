/*
 * Routes window messages, foreground requests and root lookups to the current backend, a silent
 * one unless another is installed. Message numbers are handed out by name from a table with its
 * own mutex, while the backend pointer has no lock. The button decoder stands apart: it turns raw
 * X11 events into NativeMessage values without using the backend.
 */
#include "platform/os/NativeWindows.h"

#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

class SilentBackend : public NativeWindowBackend
{
public:
    std::intptr_t sendMessage(const NativeMessage&) override { return 0; }
    void setForegroundWindow(WindowHandle) override {}
    WindowHandle rootWindow(WindowHandle window) override { return window; }
};

SilentBackend g_silent;
NativeWindowBackend* g_backend = &g_silent; // GUI thread only

std::mutex g_namesMutex;
std::map<std::string, unsigned>& registeredNames()
{
    // Built on first use, so names can be registered even from static initialisers of other files.
    static std::map<std::string, unsigned> names;
    return names;
}

constexpr unsigned kFirstRegisteredMessage = 0xC000;

} // namespace

unsigned registerWindowMessage(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_namesMutex);
    auto& names = registeredNames();
    auto it = names.find(name);
    if (it != names.end())
        return it->second;
    // Names are never removed, so the table's size gives the next free number: the first name gets
    // 0xC000, the second 0xC001.
    const unsigned id = kFirstRegisteredMessage + static_cast<unsigned>(names.size());
    names.emplace(name, id);
    return id;
}

std::intptr_t sendMessage(const NativeMessage& message)
{
    return g_backend->sendMessage(message);
}

void setForegroundWindow(WindowHandle window)
{
    g_backend->setForegroundWindow(window);
}

WindowHandle rootWindow(WindowHandle window)
{
    return g_backend->rootWindow(window);
}

NativeWindowBackend* nativeWindowBackend()
{
    return g_backend;
}

NativeWindowBackend* setNativeWindowBackend(NativeWindowBackend* backend)
{
    // The silent backend is reported as null, so passing the result back to this function restores
    // it.
    NativeWindowBackend* previous = g_backend == &g_silent ? nullptr : g_backend;
    g_backend = backend ? backend : &g_silent;
    return previous;
}

bool decodeNativeButtonEvent(const char* eventType, const void* event, NativeMessage& out)
{
    if (!eventType || !event || std::strcmp(eventType, "xcb_generic_event_t") != 0)
        return false;
    // X11 protocol layout of ButtonPress (4) and ButtonRelease (5): type byte
    // (high bit = sent by a client), button byte, sequence, time, root, then
    // the event window at byte 12.
    const unsigned char* bytes = static_cast<const unsigned char*>(event);
    // A press sent by a client arrives as 0x84 and becomes 4 here, so it counts like a real one.
    const unsigned type = bytes[0] & 0x7fu;
    constexpr unsigned kButtonPress = 4;
    constexpr unsigned kButtonRelease = 5;
    if (type != kButtonPress && type != kButtonRelease)
        return false;
    const bool press = type == kButtonPress;
    switch (bytes[1]) {
    case 1: out.message = press ? kMessageLeftButtonDown : kMessageLeftButtonUp; break;
    case 2: out.message = press ? kMessageMiddleButtonDown : kMessageMiddleButtonUp; break;
    case 3: out.message = press ? kMessageRightButtonDown : kMessageRightButtonUp; break;
    default: return false; // wheel steps are not clicks
    }
    // The window follows 1 + 1 + 2 + 4 + 4 = 12 bytes. Copied, because the buffer need not be
    // aligned for a 32-bit read.
    std::uint32_t window = 0;
    std::memcpy(&window, bytes + 12, sizeof window);
    out.window = window;
    out.wParam = 0;
    out.lParam = 0;
    return true;
}

} // namespace platform
