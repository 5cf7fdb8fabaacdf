// Memory counters of the acceleration structures: bytes taken for the vista and light buffers,
// reported in kilobytes after preprocessing.
#pragma once

#include <cstddef>

namespace zeltra {

// Kept 64-bit wide so that a large scene cannot overflow them.
struct MemoryCounters {
    long vista_memory = 0;
    long light_memory = 0;
    long total_memory = 0;

    void add_vista(std::size_t bytes) {
        total_memory += static_cast<long>(bytes);
        vista_memory += static_cast<long>(bytes);
    }
    void add_light(std::size_t bytes) {
        total_memory += static_cast<long>(bytes);
        light_memory += static_cast<long>(bytes);
    }
};

}  // namespace zeltra
