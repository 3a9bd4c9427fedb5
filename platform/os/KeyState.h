#pragma once
// The physical state of the modifier keys now, not that of the event being
// handled. The source can be replaced so that tests decide what is held.
#include <Qt>

namespace platform {

class KeyStateSource
{
public:
    virtual ~KeyStateSource() = default;
    virtual Qt::KeyboardModifiers modifiers() = 0;
};

// Shift, Ctrl and Alt as Qt modifier bits; other bits are dropped.
Qt::KeyboardModifiers asyncKeyboardModifiers();

// Installs a source; returns the previous one. Null restores the default,
// which asks the window system through Qt.
KeyStateSource* setKeyStateSource(KeyStateSource* source);

// Installs a fixed state while it exists; for tests.
class ScopedKeyState : public KeyStateSource
{
public:
    explicit ScopedKeyState(Qt::KeyboardModifiers held = Qt::NoModifier);
    ~ScopedKeyState() override;
    Qt::KeyboardModifiers modifiers() override { return m_held; }
    void set(Qt::KeyboardModifiers held) { m_held = held; }

private:
    Qt::KeyboardModifiers m_held;
    KeyStateSource* m_previous;
};

} // namespace platform
