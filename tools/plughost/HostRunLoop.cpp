/*
 * Keeps lists of timers and file-descriptor handlers and dispatches them from one poll loop on the
 * thread that calls serve. Each pass runs the due timers, then the idle callback, sleeps until the
 * nearest deadline or a ready descriptor, and last calls the ready handlers. The lists hold plain
 * pointers and take no reference, so a handler must be unregistered before it goes away.
 */
#include "HostRunLoop.h"

#include <poll.h>

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Linux;

tresult HostRunLoop::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (IRunLoop::iid.equals(iid) || FUnknown::iid.equals(iid)) {
        *obj = static_cast<IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult HostRunLoop::registerEventHandler(IEventHandler* handler, FileDescriptor fd)
{
    if (!handler || fd < 0)
        return kInvalidArgument;
    m_events.push_back({handler, fd});
    return kResultOk;
}

tresult HostRunLoop::unregisterEventHandler(IEventHandler* handler)
{
    const auto before = m_events.size();
    // Drops each entry of this handler, whatever its descriptor; the size comparison below then
    // tells the caller whether there was one.
    m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                  [handler](const Events& e) { return e.handler == handler; }),
                   m_events.end());
    return m_events.size() != before ? kResultOk : kResultFalse;
}

tresult HostRunLoop::registerTimer(ITimerHandler* handler, TimerInterval milliseconds)
{
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    const auto interval = std::chrono::milliseconds(milliseconds);
    m_timers.push_back({handler, interval, Clock::now() + interval});
    return kResultOk;
}

tresult HostRunLoop::unregisterTimer(ITimerHandler* handler)
{
    const auto before = m_timers.size();
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [handler](const Timer& t) { return t.handler == handler; }),
                   m_timers.end());
    return m_timers.size() != before ? kResultOk : kResultFalse;
}

void HostRunLoop::setIdle(Idle idle, void* context, int milliseconds)
{
    m_idle = idle;
    m_idleContext = context;
    // At least 1 ms: with an interval of 0 the idle deadline would be reached on each pass and
    // serve would spin without sleeping.
    m_idleInterval = std::chrono::milliseconds(std::max(1, milliseconds));
    m_idleDue = Clock::now() + m_idleInterval;
}

void HostRunLoop::serve(int milliseconds)
{
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Handlers may (un)register while they run: work on copies and
        // check that each is still there.
        const std::vector<Timer> timers = m_timers;
        for (const Timer& t : timers) {
            auto it = std::find_if(m_timers.begin(), m_timers.end(),
                                   [&](const Timer& mine) { return mine.handler == t.handler; });
            if (it == m_timers.end() || it->due > now)
                continue;
            // Set before the call and counted from this pass, so a late timer does not catch up: a
            // 40 ms timer served 100 ms late fires once, then again 40 ms on.
            it->due = now + it->interval;
            t.handler->onTimer();
        }
        if (m_idle && m_idleDue <= now) {
            m_idleDue = now + m_idleInterval;
            m_idle(m_idleContext);
        }
        // Tested after the timers and the idle callback, so serve(0) still runs what is due but
        // does not reach the poll.
        if (Clock::now() >= end)
            break;
        Clock::time_point next = end;
        for (const Timer& t : m_timers)
            next = std::min(next, t.due);
        if (m_idle)
            next = std::min(next, m_idleDue);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        std::vector<pollfd> fds;
        for (const Events& e : m_events)
            fds.push_back({e.fd, POLLIN, 0});
        // Without descriptors this is a plain sleep; a timeout or an interrupted wait goes back to
        // the timers.
        const int ready = poll(fds.empty() ? nullptr : fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait)));
        if (ready <= 0)
            continue;
        const std::vector<Events> events = m_events;
        // No handler runs between filling fds and copying the events, so index i means the same
        // entry in both.
        for (size_t i = 0; i < fds.size() && i < events.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const bool still = std::any_of(m_events.begin(), m_events.end(),
                                           [&](const Events& e) { return e.handler == events[i].handler; });
            if (still)
                events[i].handler->onFDIsSet(events[i].fd);
        }
    }
}
