// Counted allocation: blocks from the ordinary allocator whose sizes are added to the run's memory
// counters, so that the vista and light buffers can report what they used.
#pragma once

#include <cstddef>

namespace zeltra {

// Each returns the block, or null when the allocator has none; the caller checks.
void* alloc_vista(std::size_t size);    // total_memory and vista_memory grow by size
void* alloc_light(std::size_t size);    // total_memory and light_memory grow by size
void* alloc_counted(std::size_t size);  // total_memory grows by size
// total_memory shrinks by size, then the block is released.
void free_counted(void* block, std::size_t size);

}  // namespace zeltra
