#pragma once
// The periodic timer of the host adapters: a QTimer on the calling thread,
// served by that thread's Qt event loop (the host's UI thread). On a thread
// without a Qt event dispatcher the timer is registered but never fires, so
// hosts without a Qt loop neither block nor crash.
//
// Both calls run on the thread that owns the timers.
namespace platform {

using TimerCallback = void (*)(unsigned timerId);

// Answers a new id, never 0.
unsigned setTimer(unsigned intervalMs, TimerCallback callback);
// Unknown ids and 0 are ignored.
void killTimer(unsigned timerId);
// True when the timer of the id fires (a Qt event loop can serve it).
bool timerIsRunning(unsigned timerId);

} // namespace platform
