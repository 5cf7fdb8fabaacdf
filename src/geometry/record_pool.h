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

// While a value of this type lives on a thread, the blocks that thread takes come from a few it
// holds aside for each size, taken from the pool many at a time: threads that make many records
// at once (the parts of a scene read on several threads) then seldom wait for one another. The
// blocks still aside go back to the pool when it ends; blocks are given back as without it.
class RecordCache {
  public:
    RecordCache();
    ~RecordCache();
    RecordCache(const RecordCache&) = delete;
    RecordCache& operator=(const RecordCache&) = delete;

    struct Blocks;

  private:
    Blocks* blocks_;
    Blocks* previous_;
};

// Bytes the pool holds for blocks of this size (in use or free); for tests and measurements.
std::size_t record_pool_bytes(std::size_t size);

}  // namespace zeltra
