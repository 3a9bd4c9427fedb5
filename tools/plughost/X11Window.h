#pragma once
// A top-level X11 window of the host, real pointer clicks into it through
// the X server's XTEST extension, and its pixels read back from the server.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct xcb_connection_t;

class X11Window
{
public:
    X11Window() = default;
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // Connects to $DISPLAY and maps a window of the size; false with a
    // reason when that is not possible.
    bool open(int width, int height, std::string& error);
    std::uint32_t id() const { return m_window; }
    void resize(int width, int height);
    // Moves the pointer to (x, y) of the window and clicks; `serve` runs
    // between the steps so the plug-in sees each one.
    bool click(int x, int y, bool right, const std::function<void(int)>& serve);
    // The window's pixels as 0xFFRRGGBB, rows top to bottom.
    bool grab(int& width, int& height, std::vector<std::uint32_t>& pixels);

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_root = 0;
    int m_width = 0;
    int m_height = 0;
};
