/*
 * Pairs malloc and free with running byte totals in the run state, which balance only if a block
 * is freed with the size it was allocated with.
 */
#include "driver/memory.h"

#include <cstdlib>

#include "driver/run_state.h"

namespace zeltra {

void* alloc_vista(std::size_t size) {
    run_state().total_memory += static_cast<long>(size);
    run_state().vista_memory += static_cast<long>(size);
    return std::malloc(size);
}

void* alloc_light(std::size_t size) {
    run_state().total_memory += static_cast<long>(size);
    run_state().light_memory += static_cast<long>(size);
    return std::malloc(size);
}

void* alloc_counted(std::size_t size) {
    run_state().total_memory += static_cast<long>(size);
    return std::malloc(size);
}

void free_counted(void* block, std::size_t size) {
    // Only the total goes down: a block from alloc_vista stays counted in vista_memory.
    run_state().total_memory -= static_cast<long>(size);
    std::free(block);
}

}  // namespace zeltra
