#include "platform/os/Timer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <map>

namespace platform {

namespace {
struct Entry
{
    QTimer* timer; // null where no event loop can serve it
};

// Never destroyed: a plug-in instance ended after the static destructors
// still kills its timer here.
std::map<unsigned, Entry>& timers()
{
    static auto* map = new std::map<unsigned, Entry>;
    return *map;
}

unsigned nextId = 1;
} // namespace

unsigned setTimer(unsigned intervalMs, TimerCallback callback)
{
    unsigned id = nextId++;
    if (id == 0)
        id = nextId++;
    QTimer* timer = nullptr;
    if (callback && QCoreApplication::instance() && QAbstractEventDispatcher::instance(QThread::currentThread())) {
        timer = new QTimer;
        timer->setInterval(static_cast<int>(intervalMs));
        QObject::connect(timer, &QTimer::timeout, [callback, id] { callback(id); });
        timer->start();
    }
    timers()[id] = Entry{timer};
    return id;
}

void killTimer(unsigned timerId)
{
    auto it = timers().find(timerId);
    if (it == timers().end())
        return;
    delete it->second.timer;
    timers().erase(it);
}

bool timerIsRunning(unsigned timerId)
{
    auto it = timers().find(timerId);
    return it != timers().end() && it->second.timer && it->second.timer->isActive();
}

} // namespace platform
