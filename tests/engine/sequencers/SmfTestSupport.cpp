/*
 * Replaces the global operator new and delete so that heap use can be measured, and builds
 * read-only memory with an inaccessible page behind it. The replaced operators go through allocate
 * and release, which keep a header in front of each block; the thread-local tallies change only
 * while an AllocationScope has counting switched on. GuardedBytes opens its pages for writing only
 * inside place.
 */
#include "SmfTestSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

namespace {
thread_local bool t_counting = false;
thread_local std::size_t t_count = 0;
thread_local std::size_t t_live = 0;
thread_local std::size_t t_peak = 0;

// Each block carries its size and whether it was counted, so a scope can
// follow the bytes alive at once, not only the bytes asked for.
struct alignas(std::max_align_t) BlockHeader
{
    std::size_t size;
    bool counted;
};

void* allocate(std::size_t size)
{
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header)
        return nullptr;
    header->size = size;
    header->counted = t_counting;
    if (t_counting) {
        ++t_count;
        t_live += size;
        t_peak = std::max(t_peak, t_live);
    }
    // The header's alignment makes its size a multiple of max_align_t's, so the caller's block
    // behind it stays aligned for ordinary types.
    return header + 1;
}

void release(void* p)
{
    if (!p)
        return;
    auto* header = static_cast<BlockHeader*>(p) - 1;
    // A block made outside a scope was never added, so it is not taken off. The minimum covers one
    // counted by an earlier scope: 100 bytes freed with 40 alive leave 0, not a wrapped size_t.
    if (header->counted && t_counting)
        t_live -= std::min(t_live, header->size);
    std::free(header);
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace smf_test {

AllocationScope::AllocationScope()
{
    t_count = 0;
    t_live = 0;
    t_peak = 0;
    t_counting = true;
}

AllocationScope::~AllocationScope()
{
    t_counting = false;
}

std::size_t AllocationScope::count() const
{
    return t_count;
}

std::size_t AllocationScope::peakBytes() const
{
    return t_peak;
}

GuardedBytes::GuardedBytes(std::size_t capacity)
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages give 8192. A capacity of 0 still
    // gets one page.
    m_dataBytes = (capacity + page - 1) / page * page;
    if (m_dataBytes == 0)
        m_dataBytes = page;
    void* base = mmap(nullptr, m_dataBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    m_base = static_cast<std::uint8_t*>(base);
    mprotect(m_base + m_dataBytes, page, PROT_NONE);
    mprotect(m_base, m_dataBytes, PROT_READ);
}

GuardedBytes::~GuardedBytes()
{
    munmap(m_base, m_dataBytes + std::size_t(sysconf(_SC_PAGESIZE)));
}

const std::uint8_t* GuardedBytes::place(const Bytes& bytes)
{
    if (bytes.size() > m_dataBytes)
        throw std::length_error("guarded bytes too small");
    mprotect(m_base, m_dataBytes, PROT_READ | PROT_WRITE);
    // The data ends where the inaccessible page starts: 10 bytes in a 4096-byte area begin at
    // offset 4086. For empty input the result is the address of that page itself.
    std::uint8_t* at = m_base + (m_dataBytes - bytes.size());
    if (!bytes.empty())
        std::memcpy(at, bytes.data(), bytes.size());
    mprotect(m_base, m_dataBytes, PROT_READ);
    return at;
}

} // namespace smf_test
