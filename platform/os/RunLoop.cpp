/*
 * Runs one pass over Qt's waiting events on the application's thread, and finds the X connection's
 * descriptor for a loop that wants to watch it.
 */
#include "platform/os/RunLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

namespace platform {

void serveQtEvents()
{
    // An event handler run below may call back into this function; the flag makes that inner call
    // return at once.
    static thread_local bool serving = false;
    QCoreApplication* application = QCoreApplication::instance();
    if (serving || !application || application->thread() != QThread::currentThread())
        return;
    serving = true;
    QCoreApplication::sendPostedEvents(nullptr, 0);
    // AllEvents does not include WaitForMoreEvents, so this returns when nothing is pending.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->processEvents(QEventLoop::AllEvents);
    serving = false;
}

int qtEventFileDescriptor()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
        QGuiApplication::platformName() != QLatin1String("xcb"))
        return -1;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* connection =
        native ? static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection")) : nullptr;
    return connection ? xcb_get_file_descriptor(connection) : -1;
}

} // namespace platform
