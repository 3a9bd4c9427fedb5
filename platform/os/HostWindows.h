#pragma once
// The host-window calls of the editor view's resizing, which the original
// design made to Win32 (GetAncestor, GetClassNameW, GetWindowRect,
// SetWindowPos), as a small replaceable interface. The Linux form knows no
// window class names, so a view there always asks its host frame to resize;
// tests install a fake to drive the class-name branches.
#include "platform/os/NativeWindows.h"

#include <string>

namespace platform {

struct WindowRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

class HostWindowSystem
{
public:
    virtual ~HostWindowSystem() = default;
    // The top-level ancestor of a window; 0 when there is none.
    virtual WindowHandle rootWindow(WindowHandle window);
    // The window's class name; empty where window classes do not exist.
    virtual std::string className(WindowHandle window);
    virtual bool windowRect(WindowHandle window, WindowRect* rect);
    // Resizes without moving.
    virtual bool setWindowSize(WindowHandle window, int width, int height);
};

// The system in use; never null. Null restores the default.
HostWindowSystem* hostWindowSystem();
HostWindowSystem* setHostWindowSystem(HostWindowSystem* system);

} // namespace platform
