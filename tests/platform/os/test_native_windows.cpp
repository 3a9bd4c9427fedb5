// Window messages, native button events and the key-state source.
#include "platform/os/KeyState.h"
#include "platform/os/NativeWindows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

TEST(NativeWindows, RegisteredMessagesAreStablePerName)
{
    const unsigned repaint = platform::registerWindowMessage("WM_QT_REPAINT");
    // Windows gives registered messages numbers from 0xC000 upwards, clear of the system and
    // private ranges; the replacement keeps to that.
    EXPECT_GE(repaint, 0xC000u);
    EXPECT_EQ(platform::registerWindowMessage("WM_QT_REPAINT"), repaint);
    EXPECT_NE(platform::registerWindowMessage("another"), repaint);
}

TEST(NativeWindows, ButtonEventsDecode)
{
    struct Case
    {
        const char* type;
        unsigned char eventType;
        unsigned char button;
        bool decoded;
        unsigned message;
    };
    // In X11 events type 4 is a press and 5 a release, and buttons 1, 2 and 3 are left, middle and
    // right. The top bit of the type marks an event sent by another client and must be ignored.
    // The last row has valid bytes, so it is refused for its type name alone.
    const Case cases[] = {
        {"xcb_generic_event_t", 4, 1, true, platform::kMessageLeftButtonDown},
        {"xcb_generic_event_t", 5, 3, true, platform::kMessageRightButtonUp},
        {"xcb_generic_event_t", 4 | 0x80, 2, true, platform::kMessageMiddleButtonDown},
        {"xcb_generic_event_t", 4, 4, false, 0}, // wheel
        {"xcb_generic_event_t", 6, 1, false, 0}, // motion
        {"windows_generic_MSG", 4, 1, false, 0},
    };
    for (const Case& c : cases) {
        std::array<unsigned char, 32> bytes{};
        bytes[0] = c.eventType;
        bytes[1] = c.button;
        const std::uint32_t window = 0x1234567;
        // An X event is 32 bytes long, and a button event holds its event window at offset 12 in
        // the machine's own byte order.
        std::memcpy(bytes.data() + 12, &window, sizeof window);
        platform::NativeMessage message;
        EXPECT_EQ(platform::decodeNativeButtonEvent(c.type, bytes.data(), message), c.decoded);
        // The message is examined after a successful decode alone; a refused event promises
        // nothing about its contents.
        if (c.decoded) {
            EXPECT_EQ(message.message, c.message);
            EXPECT_EQ(message.window, window);
        }
    }
    platform::NativeMessage unused;
    // The type name is a supported one here, so the null pointer itself must cause the refusal.
    EXPECT_FALSE(platform::decodeNativeButtonEvent("xcb_generic_event_t", nullptr, unused));
}

TEST(KeyState, InjectedSourceDecidesAndKeepsOnlyShiftCtrlAlt)
{
    {
        platform::ScopedKeyState held(Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier);
        EXPECT_EQ(platform::asyncKeyboardModifiers(), Qt::KeyboardModifiers(Qt::AltModifier));
        // set replaces the held keys and does not add to them: Alt must be gone from the next
        // answer.
        held.set(Qt::ShiftModifier | Qt::ControlModifier);
        EXPECT_EQ(platform::asyncKeyboardModifiers(), Qt::ShiftModifier | Qt::ControlModifier);
    }
    // Without a GUI application the default source reports nothing held.
    EXPECT_EQ(platform::asyncKeyboardModifiers(), Qt::KeyboardModifiers());
}
