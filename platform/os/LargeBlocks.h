#pragma once
// Memory for large tables that are written whole as soon as they are made
// (an instance's voice records). Where the system offers transparent huge
// pages the block is asked for in them, so its first writes cost one page
// fault instead of one per 4 KB page; elsewhere it is ordinary memory.
// Any thread but the audio thread.
#include <cstddef>

namespace platform {

// Zero-filled or not, as the system hands it out: the caller writes it
// whole. Null when the memory cannot be had.
void* allocateLargeBlock(std::size_t bytes);
void freeLargeBlock(void* block);

} // namespace platform
