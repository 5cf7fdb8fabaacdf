#include "accel/priority_queue.h"

#include <cstddef>
#include <new>

#include "driver/report.h"
#include "driver/run_state.h"
#include "language/messages.h"

namespace zeltra {

namespace {

// The shared queue and the node stack are reported as vista-buffer memory, grown parts included.
void count_vista_bytes(std::size_t bytes) {
    run_state().total_memory += static_cast<long>(bytes);
    run_state().vista_memory += static_cast<long>(bytes);
}

std::size_t grown_size(std::size_t current) {
    return current < static_cast<std::size_t>(PQ_CAPACITY) ? static_cast<std::size_t>(PQ_CAPACITY)
                                                           : 2 * current;
}

void grow_queue(PriorityQueue& queue) {
    const std::size_t old_size = queue.entries.size();
    const std::size_t new_size = grown_size(old_size);
    try {
        queue.entries.resize(new_size);
    } catch (const std::bad_alloc&) {
        fail("Failed to allocate priority queue\n");
    }
    if (queue.counted_as_vista) count_vista_bytes((new_size - old_size) * sizeof(QueueEntry));
}

[[gnu::noinline]] void grow_nodes(NodeQueue& queue) {
    const std::size_t old_size = queue.nodes.size();
    const std::size_t new_size = grown_size(old_size);
    try {
        queue.nodes.resize(new_size);
    } catch (const std::bad_alloc&) {
        fatal("Node queue overflow.\n");
    }
    if (queue.counted_as_vista) count_vista_bytes((new_size - old_size) * sizeof(void*));
}

PriorityQueue g_shared_queue;
NodeQueue g_node_queue;

}  // namespace

void pq_grow(PriorityQueue& queue) {
    grow_queue(queue);
}

void pq_empty_queue() {
    fail("priority queue is empty");
}

void node_push(NodeQueue& queue, void* node) {
    if (static_cast<std::size_t>(queue.count) >= queue.nodes.size()) grow_nodes(queue);
    queue.nodes[static_cast<std::size_t>(queue.count++)] = node;
}

PriorityQueue& shared_queue() {
    return g_shared_queue;
}
NodeQueue& node_queue() {
    return g_node_queue;
}

void pq_create_shared() {
    const auto slots = static_cast<std::size_t>(PQ_CAPACITY);
    try {
        g_shared_queue.entries.assign(slots, QueueEntry{});
        g_node_queue.nodes.assign(slots, nullptr);
    } catch (const std::bad_alloc&) {
        fatal("Out of memory. Cannot allocate %s.\n", "priority queue for vista/light buffer");
    }
    g_shared_queue.size = 0;
    g_node_queue.count = 0;
    g_shared_queue.counted_as_vista = true;
    g_node_queue.counted_as_vista = true;
    count_vista_bytes(slots * (sizeof(QueueEntry) + sizeof(void*)));
}

}  // namespace zeltra
