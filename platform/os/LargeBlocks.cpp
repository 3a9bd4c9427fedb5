#include "platform/os/LargeBlocks.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform {

namespace {
// The size of a huge page on x86-64 and most other Linux targets.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kPage = 4096;
// Below this a block mostly shares pages the heap has mapped already: the
// call would cost more than the faults it saves.
constexpr std::size_t kSmallestPrefault = 64 * 1024;
} // namespace

void* allocateLargeBlock(std::size_t bytes)
{
    if (bytes < kHugePage)
        return std::malloc(bytes ? bytes : 1);
    // Whole huge pages, aligned to one: a block that only partly covers a
    // huge page gets none.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* block = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only a hint: refused, the block is ordinary memory.
    if (block)
        madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

void freeLargeBlock(void* block)
{
    std::free(block);
}

void prefaultForWriting(void* block, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (!block || bytes < kSmallestPrefault)
        return;
    // The call takes whole pages: those inside the block. The partial
    // ones at its ends fault in with the first writes.
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

} // namespace platform
