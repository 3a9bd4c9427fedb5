#include "platform/os/LargeBlocks.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform {

namespace {
// The size of a huge page on x86-64 and most other Linux targets.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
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

} // namespace platform
