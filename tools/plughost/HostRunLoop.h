#pragma once
// The host's Linux run loop: plug-ins register timers and file-descriptor
// handlers; serve runs them for a while on the calling (UI) thread.
#include "platform/vst3/Interfaces.h"

#include <chrono>
#include <vector>

class HostRunLoop : public Steinberg::Linux::IRunLoop
{
public:
    Steinberg::tresult queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 addRef() override { return 1; }
    Steinberg::uint32 release() override { return 1; }

    Steinberg::tresult registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Runs due timers and ready handlers until `milliseconds` have passed.
    void serve(int milliseconds);
    // Extra work on each pass (a VST 2 host's effEditIdle, for instance),
    // at the given interval.
    using Idle = void (*)(void* context);
    void setIdle(Idle idle, void* context, int milliseconds);
    int timerCount() const { return static_cast<int>(m_timers.size()); }

private:
    using Clock = std::chrono::steady_clock;
    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point due;
    };
    struct Events
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    std::vector<Timer> m_timers;
    std::vector<Events> m_events;
    Idle m_idle = nullptr;
    void* m_idleContext = nullptr;
    std::chrono::milliseconds m_idleInterval{40};
    Clock::time_point m_idleDue{};
};
