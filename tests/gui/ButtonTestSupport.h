#pragma once
// Helpers of the button and small-widget tests: film strips of solid,
// numbered colours put straight into the pixmap cache, and reading back
// which frame a pixel shows.
#include "GuiTestSupport.h"

#include "gui/ChildPainter.h"
#include "gui/Pixmap.h"

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QVariant>
#include <QWidget>

#include <cstdlib>
#include <type_traits>
#include <vector>

namespace buttons {

template <class T>
QVariant toVariant(const T& value)
{
    if constexpr (std::is_pointer_v<T>)
        return QVariant::fromValue(reinterpret_cast<quintptr>(value));
    else
        return QVariant::fromValue(value);
}

// Records every emission of one signal with its arguments.
class SignalSpy
{
public:
    template <class Sender, class Signal>
    SignalSpy(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, &m_receiver,
                         [this](auto... arguments) { m_calls.push_back(QList<QVariant>{toVariant(arguments)...}); });
    }
    int count() const { return static_cast<int>(m_calls.size()); }
    const QList<QVariant>& at(int i) const { return m_calls.at(static_cast<std::size_t>(i)); }
    void clear() { m_calls.clear(); }
    auto begin() const { return m_calls.begin(); }
    auto end() const { return m_calls.end(); }

private:
    QObject m_receiver;
    std::vector<QList<QVariant>> m_calls;
};

// Frame i of every strip is this colour; frameOf reads i back.
inline QColor frameColour(int i)
{
    return QColor(20 + 40 * i, 200 - 20 * i, 90);
}

inline int frameOf(QRgb pixel)
{
    if (qAlpha(pixel) != 255)
        return -1;
    for (int i = 0; i < 6; ++i)
        if (frameColour(i).rgb() == (pixel | 0xff000000u))
            return i;
    return -2; // some other colour
}

// Puts a strip of n solid frames named base_00.png, base_01.png, ... into
// the cache and answers the render string that shows it.
inline QString solidStrip(const QString& base, int n, QSize size)
{
    for (int i = 0; i < n; ++i)
        pixmapCache().insert(QStringLiteral("%1_%2.png").arg(base).arg(i, 2, 10, QLatin1Char('0')))
            = vxPixmap(solidImage(size.width(), size.height(), frameColour(i)));
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=%1_00.png;").arg(base);
}

// A single image of one colour under a name.
inline QString solidLayer(const QString& name, QSize size, QColor colour)
{
    pixmapCache().insert(name) = vxPixmap(solidImage(size.width(), size.height(), colour));
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=%1;").arg(name);
}

// Shows a window and lets the offscreen platform expose and paint it.
inline void showAndSettle(QWidget& window)
{
    window.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    RepaintScheduler::flushRepaints();
}

inline bool containsColour(const QImage& image, QColor colour)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            if (std::abs(qRed(p) - colour.red()) < 40 && std::abs(qGreen(p) - colour.green()) < 40
                && std::abs(qBlue(p) - colour.blue()) < 40 && qAlpha(p) > 128)
                return true;
        }
    return false;
}

} // namespace buttons
