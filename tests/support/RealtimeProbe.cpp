/*
 * Replaces the global allocation operators and pthread_mutex_lock with versions that bump shared
 * atomic counters while a flag is set, then forward to malloc, free or the real lock. The array,
 * sized and nothrow forms funnel into the two plain operators, so each call counts once. Probe
 * objects hold no state of their own: opening a second one would zero the first one's counts.
 */
#include "support/RealtimeProbe.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
std::atomic<int> g_locks{0};
} // namespace

void* operator new(std::size_t size)
{
    if (g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1);
    // malloc(0) may return null, which would look like exhaustion and throw, so a zero size asks
    // for one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept
{
    // Deleting null frees nothing and isn't counted.
    if (p && g_counting.load(std::memory_order_relaxed))
        g_allocations.fetch_add(1);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    // RTLD_NEXT skips this definition; looking itself up would recurse forever.
    static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (g_counting.load(std::memory_order_relaxed))
        g_locks.fetch_add(1);
    return real(mutex);
}

namespace testsupport {

RealtimeProbe::RealtimeProbe()
{
    g_allocations = 0;
    g_locks = 0;
    g_counting = true;
}

RealtimeProbe::~RealtimeProbe()
{
    g_counting = false;
}

void RealtimeProbe::stop()
{
    g_counting = false;
}

void RealtimeProbe::resume()
{
    g_counting = true;
}

int RealtimeProbe::allocations() const
{
    return g_allocations.load();
}

int RealtimeProbe::locks() const
{
    return g_locks.load();
}

} // namespace testsupport
