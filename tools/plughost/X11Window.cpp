/*
 * Gives the host a real window on an X server, sends pointer input to it and reads its pixels
 * back. open() has to succeed first: the connection and window ids it stores are used by the other
 * methods. The stored size follows open() and resize() and decides how much grab() asks for.
 * Clicking alternates between a request to the server and the caller's serve function, so that the
 * receiving side can handle one step before the next.
 */
#include "X11Window.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

namespace {
// Milliseconds handed to serve after the move, the press and the release.
constexpr int kSettleMs = 60;
}

X11Window::~X11Window()
{
    // A failed open() keeps its connection, so this is also where that one is released.
    if (!m_connection)
        return;
    if (m_window)
        xcb_destroy_window(m_connection, m_window);
    xcb_flush(m_connection);
    xcb_disconnect(m_connection);
}

bool X11Window::open(int width, int height, std::string& error)
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (!m_connection || xcb_connection_has_error(m_connection)) {
        error = "cannot connect to the X server";
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // The server lists its screens in order; this walks to the one the display name selected. rem
    // reaches 0 when the list is too short.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        error = "the X server has no such screen";
        return false;
    }
    xcb_screen_t* screen = it.data;
    m_root = screen->root;
    m_window = xcb_generate_id(m_connection);
    const std::uint32_t values[] = {screen->black_pixel};
    // The value list has to match the mask, one entry per bit in rising bit order. Here that is
    // the background pixel alone.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    const char title[] = "plughost";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    xcb_map_window(m_connection, m_window);
    // xcb queues requests; without the flush the window might not appear until some later call
    // sends them.
    xcb_flush(m_connection);
    m_width = width;
    m_height = height;
    // The XTEST extension must be there for clicks; ask once now.
    xcb_test_get_version_reply_t* version =
        xcb_test_get_version_reply(m_connection, xcb_test_get_version(m_connection, 2, 2), nullptr);
    std::free(version);
    return true;
}

void X11Window::resize(int width, int height)
{
    // Width before height, as their mask bits are ordered. Sizes are recorded below without
    // waiting for the server to confirm.
    const std::uint32_t values[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(m_connection);
    m_width = width;
    m_height = height;
}

bool X11Window::click(int x, int y, bool right, const std::function<void(int)>& serve)
{
    // XTEST motion takes root coordinates, and a window manager may have moved the window, so its
    // origin is asked for at each click. With the origin at (100, 50), a click at (10, 20) goes to
    // (110, 70).
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, m_window, m_root, 0, 0), nullptr);
    if (!origin)
        return false;
    const int rootX = origin->dst_x + x;
    const int rootY = origin->dst_y + y;
    std::free(origin);
    const std::uint8_t button = right ? 3 : 1;
    // The checked request waits for the server's verdict, so the event has been handled there
    // before serve runs, and an error ends the click with false.
    auto send = [&](std::uint8_t type, std::uint8_t detail) {
        xcb_void_cookie_t cookie = xcb_test_fake_input_checked(m_connection, type, detail, XCB_CURRENT_TIME, m_root,
                                                               static_cast<std::int16_t>(rootX),
                                                               static_cast<std::int16_t>(rootY), 0);
        xcb_generic_error_t* failure = xcb_request_check(m_connection, cookie);
        std::free(failure);
        return failure == nullptr;
    };
    if (!send(XCB_MOTION_NOTIFY, 0))
        return false;
    serve(kSettleMs);
    if (!send(XCB_BUTTON_PRESS, button))
        return false;
    // The press is served before the release is sent, so the receiver can react to the button
    // being held.
    serve(kSettleMs);
    if (!send(XCB_BUTTON_RELEASE, button))
        return false;
    serve(kSettleMs);
    return true;
}

// On failure the three outputs are left as they were. Asking for an area that is not fully on the
// screen can make the server refuse, which gives a null image.
bool X11Window::grab(int& width, int& height, std::vector<std::uint32_t>& pixels)
{
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0, static_cast<std::uint16_t>(m_width),
                      static_cast<std::uint16_t>(m_height), ~0u),
        nullptr);
    if (!image)
        return false;
    const int length = xcb_get_image_data_length(image);
    const std::uint8_t* data = xcb_get_image_data(image);
    // The loop below reads 4 bytes per pixel with no row padding, so a shallower depth or a
    // shorter reply is turned down.
    const bool full = image->depth >= 24 && length >= m_width * m_height * 4;
    if (full) {
        width = m_width;
        height = m_height;
        pixels.resize(size_t(width) * size_t(height));
        // 32 bits per pixel, blue first on a little-endian server.
        for (size_t i = 0; i < pixels.size(); ++i) {
            std::uint32_t p = 0;
            std::memcpy(&p, data + 4 * i, 4);
            // The top byte carries no colour at depth 24 and may hold anything, so it is set to
            // opaque: 0x00123456 becomes 0xFF123456.
            pixels[i] = 0xFF000000u | (p & 0x00FFFFFFu);
        }
    }
    std::free(image);
    return full;
}
