#pragma once
// Window-system calls of the editor that the original design made to Win32:
// named window messages sent to top-level windows, bringing a window to the
// foreground and finding a window's root. On Linux nothing in the window
// system listens for these, so they go to a replaceable backend; tests
// install one to see what was asked.
#include <cstdint>
#include <string>

class QWindow;

namespace platform {

using WindowHandle = std::uintptr_t;

// Window messages the toolkit looks at, with their classic numbers.
enum WindowMessage : unsigned {
    kMessageKillFocus = 0x0008,
    kMessageDrawItem = 0x002B,
    kMessageMeasureItem = 0x002C,
    kMessageKeyDown = 0x0100,
    kMessageKeyUp = 0x0101,
    kMessageChar = 0x0102,
    kMessageSysKeyDown = 0x0104,
    kMessageSysKeyUp = 0x0105,
    kMessageMouseMove = 0x0200,
    kMessageLeftButtonDown = 0x0201,
    kMessageLeftButtonUp = 0x0202,
    kMessageRightButtonDown = 0x0204,
    kMessageRightButtonUp = 0x0205,
    kMessageMiddleButtonDown = 0x0207,
    kMessageMiddleButtonUp = 0x0208,
    kMessageLastButton = 0x020D,
    kMessageDeviceChange = 0x0219,
    kMessageImeChar = 0x0286,
    kMessageImeKeyDown = 0x0290,
};

// One native message in the window-system independent form.
struct NativeMessage
{
    WindowHandle window = 0;
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

class NativeWindowBackend
{
public:
    virtual ~NativeWindowBackend() = default;
    virtual std::intptr_t sendMessage(const NativeMessage& message) = 0;
    virtual void setForegroundWindow(WindowHandle window) = 0;
    // The top-level window that holds a window; the window itself when it
    // has no parent or the parent is unknown.
    virtual WindowHandle rootWindow(WindowHandle window) = 0;

    // Embedding the editor in a host's window. The base is the Linux form:
    // Qt's foreign windows on xcb, where a window whose parent is foreign
    // regards itself as embedded. Position and size are in device pixels.
    enum class EmbedResult { Embedded, Unsupported, NoSuchWindow };
    virtual EmbedResult embedWindow(QWindow* window, WindowHandle parent, int x, int y, int width, int height);
    // Makes an embedded window a top-level window again.
    virtual void unembedWindow(QWindow* window);
    virtual bool isEmbedded(QWindow* window);
    // False when the window system no longer has the window's native
    // window (a host that destroyed its own window takes its children).
    virtual bool nativeWindowExists(QWindow* window);
};

// A number per name, the same for the whole process; starts at 0xC000 as
// registered messages do.
unsigned registerWindowMessage(const std::string& name);

std::intptr_t sendMessage(const NativeMessage& message);
void setForegroundWindow(WindowHandle window);
WindowHandle rootWindow(WindowHandle window);

using EmbedResult = NativeWindowBackend::EmbedResult;
EmbedResult embedWindow(QWindow* window, WindowHandle parent, int x, int y, int width, int height);
void unembedWindow(QWindow* window);
bool isEmbedded(QWindow* window);
bool nativeWindowExists(QWindow* window);

// Installs a backend; returns the previous one. Null restores the default,
// which answers 0 and does nothing for messages and embeds through Qt.
NativeWindowBackend* setNativeWindowBackend(NativeWindowBackend* backend);
// The backend in use.
NativeWindowBackend* nativeWindowBackend();

// Reads a button press or release from an X11 event as the editor's event
// filter receives it ("xcb_generic_event_t"): the window it is for and the
// equivalent button message. False for other events.
bool decodeNativeButtonEvent(const char* eventType, const void* event, NativeMessage& out);

} // namespace platform
