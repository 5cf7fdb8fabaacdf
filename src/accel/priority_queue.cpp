/*
 * Handles the rare, slower work of the heap and the node stack: growth, the empty-heap error and
 * the first allocation of a shared pair. The inline pq_insert enters here only when its slots run
 * out, whereas node_push checks its own array.
 */
#include "accel/priority_queue.h"

#include <cstddef>
#include <new>

#include "base/report.h"
#include "base/scene_error.h"

namespace zeltra {

namespace {

// A queue with no slots gets 512, and one with 512 gets 1024.
std::size_t grown_size(std::size_t current) {
    return current < static_cast<std::size_t>(PQ_CAPACITY) ? static_cast<std::size_t>(PQ_CAPACITY)
                                                           : 2 * current;
}

void grow_queue(PriorityQueue& queue) {
    const std::size_t old_size = queue.entries.size();
    const std::size_t new_size = grown_size(old_size);
    try {
        // Existing entries keep their indices but may move in memory, so pointers taken before the
        // call are stale.
        queue.entries.resize(new_size);
    } catch (const std::bad_alloc&) {
        raise_scene_error("Failed to allocate priority queue\n");
    }
    // Counted only after the resize has worked, and only the difference: 512 to 1024 slots adds
    // 512 entries.
    if (queue.vista_memory) queue.vista_memory->add_vista((new_size - old_size) * sizeof(QueueEntry));
}

[[gnu::noinline]] void grow_nodes(NodeQueue& queue) {
    const std::size_t old_size = queue.nodes.size();
    const std::size_t new_size = grown_size(old_size);
    try {
        queue.nodes.resize(new_size);
    } catch (const std::bad_alloc&) {
        fatal("Node queue overflow.\n");
    }
    if (queue.vista_memory) queue.vista_memory->add_vista((new_size - old_size) * sizeof(void*));
}

}  // namespace

void pq_grow(PriorityQueue& queue) {
    grow_queue(queue);
}

void pq_empty_queue() {
    raise_scene_error("priority queue is empty");
}

void node_push(NodeQueue& queue, void* node) {
    if (static_cast<std::size_t>(queue.count) >= queue.nodes.size()) grow_nodes(queue);
    queue.nodes[static_cast<std::size_t>(queue.count++)] = node;
}

void pq_create_shared(SharedQueues& queues, MemoryCounters& memory) {
    const auto slots = static_cast<std::size_t>(PQ_CAPACITY);
    try {
        queues.queue.entries.assign(slots, QueueEntry{});
        queues.nodes.nodes.assign(slots, nullptr);
    } catch (const std::bad_alloc&) {
        fatal("Out of memory. Cannot allocate %s.\n", "priority queue for vista/light buffer");
    }
    queues.queue.size = 0;
    queues.nodes.count = 0;
    // The counters are held by address, so memory must outlive any later growth of these queues.
    queues.queue.vista_memory = &memory;
    queues.nodes.vista_memory = &memory;
    memory.add_vista(slots * (sizeof(QueueEntry) + sizeof(void*)));
}

}  // namespace zeltra
