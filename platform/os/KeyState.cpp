/*
 * Answers which of Shift, Ctrl and Alt are held, from an installed source or else from Qt.
 * ScopedKeyState keeps the source it replaced and restores it at its end, so scopes must nest.
 */
#include "platform/os/KeyState.h"

#include <QGuiApplication>

namespace platform {

namespace {
KeyStateSource* g_source = nullptr; // GUI thread only
}

Qt::KeyboardModifiers asyncKeyboardModifiers()
{
    constexpr Qt::KeyboardModifiers kKept = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    // Asked before the application check, so an installed source works without a GUI application.
    if (g_source)
        return g_source->modifiers() & kKept;
    // Only a GUI application can ask the window system.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return Qt::NoModifier;
    return QGuiApplication::queryKeyboardModifiers() & kKept;
}

KeyStateSource* setKeyStateSource(KeyStateSource* source)
{
    KeyStateSource* previous = g_source;
    g_source = source;
    return previous;
}

ScopedKeyState::ScopedKeyState(Qt::KeyboardModifiers held)
    : m_held(held), m_previous(setKeyStateSource(this))
{
}

ScopedKeyState::~ScopedKeyState()
{
    setKeyStateSource(m_previous);
}

} // namespace platform
