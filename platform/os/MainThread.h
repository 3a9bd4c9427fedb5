#pragma once
// The thread that loaded the library. Notices raised on any other thread are
// held for the main thread's idle call.
#include <thread>

namespace platform {

std::thread::id mainThreadId();
bool isMainThread();

} // namespace platform
