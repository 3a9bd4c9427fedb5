/*
 * Events are built by hand and delivered with QApplication::sendEvent, so the widget's handler has
 * run by the time a helper returns. press, drag and release share sendMouse and keep no state
 * between calls, so the caller has to send them in gesture order. SignalLog stands apart: it holds
 * what its add overloads are given, until clear empties both lists.
 */
#pragma once
// Helpers of the value-control tests: a log of what a control emitted, in
// order, and mouse, wheel and key input synthesised the way the window
// system delivers it, modifiers included.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QString>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>
#include <string>
#include <vector>

namespace controls {

// Emissions as text ("begin", "value 0.25", "end" ...) in the order seen.
struct SignalLog
{
    std::vector<std::string> entries;
    std::vector<double> values;

    void add(const char* name) { entries.emplace_back(name); }
    // Text keeps six significant digits, so 1.0 / 3 is stored as "value 0.333333". Entries named
    // "value" also go into values unrounded, for numeric comparison.
    void add(const char* name, double x)
    {
        entries.push_back(std::string(name) + " " + QString::number(x, 'g', 6).toStdString());
        if (std::string(name) == "value")
            values.push_back(x);
    }
    void clear()
    {
        entries.clear();
        values.clear();
    }
    // The entries without their numbers.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        // Without a space find returns npos and substr keeps the whole entry: "begin" stays,
        // "value 0.25" becomes "value".
        for (const std::string& e : entries)
            result.push_back(e.substr(0, e.find(' ')));
        return result;
    }
};

inline void sendMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent event(type, at, widget->mapToGlobal(at.toPoint()), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

inline void press(QWidget* widget, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  Qt::MouseButton button = Qt::LeftButton)
{
    sendMouse(widget, QEvent::MouseButtonPress, at, button, button, modifiers);
}

inline void drag(QWidget* widget, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // A move has no causing button; the left button is reported as held whatever button press was
    // given.
    sendMouse(widget, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, modifiers);
}

inline void release(QWidget* widget, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    Qt::MouseButton button = Qt::LeftButton)
{
    // The released button is named as the cause but is no longer among the held ones.
    sendMouse(widget, QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
}

inline void wheelNotches(QWidget* widget, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                         bool horizontal = false)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    // Qt counts 120 units per notch, so -2 notches give a delta of -240.
    const QPoint delta = horizontal ? QPoint(120 * notches, 0) : QPoint(0, 120 * notches);
    QWheelEvent event(at, widget->mapToGlobal(at.toPoint()), QPoint(), delta, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

inline void key(QWidget* widget, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                const QString& text = QString())
{
    QKeyEvent pressEvent(QEvent::KeyPress, code, modifiers, text);
    QApplication::sendEvent(widget, &pressEvent);
    QKeyEvent releaseEvent(QEvent::KeyRelease, code, modifiers, text);
    QApplication::sendEvent(widget, &releaseEvent);
}

// The point at an angle clockwise from straight down, on a circle.
inline QPointF onCircle(QPointF centre, double radius, double degrees)
{
    // Screen y grows downwards: 0 degrees is below the centre, 90 to its left, 180 above.
    const double a = degrees * 3.14159265358979323846 / 180.0;
    return QPointF(centre.x() - radius * std::sin(a), centre.y() + radius * std::cos(a));
}

} // namespace controls
