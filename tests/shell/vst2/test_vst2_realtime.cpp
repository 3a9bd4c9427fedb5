// The wrapper's audio path allocates nothing and takes no lock once it has
// run once: the VST 3 adapter's counting test, over processReplacing with
// events, host parameter changes and host time.
#include "Vst2Fixture.h"

#include "VstTestProduct.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
std::atomic<int> locks{0};
} // namespace

void* operator new(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The library's temporary buffers come from the no-throw forms: they must
// pair with the delete below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept
{
    if (p && counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1);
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
    static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (counting.load(std::memory_order_relaxed))
        locks.fetch_add(1);
    return real(mutex);
}

namespace vst2test {
namespace {

TEST(Vst2Realtime, ProcessReplacingAllocatesNothingAndTakesNoLock)
{
    FakeHost host;
    host.record = false;
    host.time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;
    host.time.tempo = 120.0;
    host.time.timeSigNumerator = 4;
    host.time.timeSigDenominator = 4;
    Effect e(host);
    e.resume(44100.0f, 4096);
    std::vector<float> left(4096), right(4096);
    float* outputs[2] = {left.data(), right.data()};

    MidiBlock block;
    for (int n = 0; n < 128; ++n) {
        if (n % 4 == 3)
            block.add(n * 31 % 4096, static_cast<unsigned char>(0xB0 + n % 16), static_cast<unsigned char>(n % 120), 64);
        else
            block.add(n * 31 % 4096, static_cast<unsigned char>((n % 2 ? 0x80 : 0x90) + n % 16),
                      static_cast<unsigned char>(36 + n % 24), 100);
    }
    VstEvents* events = block.events();
    auto runBlock = [&](int k) {
        for (VstInt32 i = 0; i < e.effect->numParams; ++i)
            e.effect->setParameter(e.effect, i, 0.25f + 0.01f * static_cast<float>((i + k) % 50));
        host.time.ppqPos = k * 4096.0 / 22050.0;
        host.time.tempo = k % 2 ? 121.0 : 120.0;
        e.dispatch(effProcessEvents, 0, 0, events);
        e.effect->processReplacing(e.effect, nullptr, outputs, 4096);
    };
    runBlock(0); // the first call may set things up
    e.dispatch(effEditIdle);

    allocations = 0;
    locks = 0;
    for (int k = 1; k < 8; ++k) {
        counting = true;
        runBlock(k);
        counting = false;
    }
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}

} // namespace
} // namespace vst2test
