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

// Maps the pages of a block that is about to be written whole (a file read
// into it) in one call where the system offers that, instead of one page
// fault per 4 KB page as the writes reach them. Only a hint: refused or
// unknown, the writes fault the pages in as before. Any thread but the
// audio thread.
void prefaultForWriting(void* block, std::size_t bytes);

} // namespace platform
