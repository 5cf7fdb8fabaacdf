// The memory of scene object records. A million objects of one kind are a million blocks of one
// size: taken from large pieces, they cost no allocator word each and lie side by side in the
// order they were made. Blocks of each size are kept apart; a piece goes back to the heap once
// every block of its size is free again.
#pragma once

#include <cstddef>

namespace zeltra {

// A block of size bytes, aligned for doubles and pointers; throws std::bad_alloc.
void* allocate_record(std::size_t size);
// Gives back a block that allocate_record gave for the same size.
void free_record(void* block, std::size_t size) noexcept;

// What a record of this size takes in memory: its block, or its heap block with the allocator's
// word when it is too large for the pool.
std::size_t record_size_in_pool(std::size_t size);

// Bytes the pool holds for blocks of this size (in use or free); for tests and measurements.
std::size_t record_pool_bytes(std::size_t size);

}  // namespace zeltra
