// The binary min-heap of (depth, item) entries behind every best-first search of the
// acceleration code, and the last-in first-out node array of the tree traversals.
//
// A queue takes PQ_CAPACITY slots on its first use and doubles whenever a search needs more, so no
// scene can overflow it; a search that stays within the slots already there allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/line_allocator.h"
#include "base/memory.h"

namespace zeltra {

// Slots a queue (and the node array) gets on first use. Slot 0 of a heap is never used, so this
// many slots hold PQ_CAPACITY - 1 entries.
inline constexpr int PQ_CAPACITY = 512;

// What a queue entry stands for: an inner node of the structure being searched or one of its
// primitives, by its index in the structure's own node or primitive array. One word: the index
// shifted up by one, the low bit set for a primitive.
class TreeRef {
  public:
    // Indices run up to this (the bit left over tells the two apart).
    static constexpr std::uint32_t MAX_INDEX = 0x7FFFFFFF;

    constexpr TreeRef() = default;
    static constexpr TreeRef node(std::uint32_t index) { return TreeRef(index << 1); }
    static constexpr TreeRef primitive(std::uint32_t index) { return TreeRef(index << 1 | 1u); }

    constexpr bool is_primitive() const { return (bits_ & 1u) != 0; }
    constexpr bool is_node() const { return !is_primitive(); }
    constexpr std::uint32_t index() const { return bits_ >> 1; }

    friend constexpr bool operator==(TreeRef, TreeRef) = default;

  private:
    explicit constexpr TreeRef(std::uint32_t bits) : bits_(bits) {}
    std::uint32_t bits_ = 0;
};

struct QueueEntry {
    // Distance along the ray at which the ray enters the item's box; negative when the ray
    // starts inside the box.
    double depth = 0.0;
    // The candidate, in the terms of the structure being searched; the queue never looks at it.
    TreeRef item;
};

// The heap lives in entries[1 .. size]; for every slot i from 2 to size,
// entries[i / 2].depth <= entries[i].depth. A search empties the queue by setting size to 0;
// the entries are never cleared.
struct PriorityQueue {
    LineVector<QueueEntry> entries;
    int size = 0;
    // Where the queue's bytes are reported as vista-buffer memory (the shared queue), also when it
    // grows; null for a queue that is not counted.
    MemoryCounters* vista_memory = nullptr;
};

// Grows the slots of a queue whose slots are all in use: to PQ_CAPACITY, then by doubling; when
// memory for that runs out: "Failed to allocate priority queue\n" through the scene error report.
// Kept out of line: it runs only when a search needs more slots than any before it.
void pq_grow(PriorityQueue& queue);
// The fatal error of a removal from an empty queue: "priority queue is empty".
[[noreturn]] void pq_empty_queue();

// Adds one entry. An entry rises only above parents of strictly greater depth. When every slot is
// in use the queue grows first (pq_grow). Defined here so that the searches' inner loops inline it.
inline void pq_insert(PriorityQueue& queue, double depth, TreeRef item) {
    if (static_cast<std::size_t>(queue.size) + 1 >= queue.entries.size()) pq_grow(queue);
    QueueEntry* e = queue.entries.data();
    int i = ++queue.size;
    // Sift up: an entry never rises above a parent of equal depth.
    while (i > 1) {
        const int p = i / 2;
        if (!(depth < e[p].depth)) break;
        e[i] = e[p];
        i = p;
    }
    e[i] = {depth, item};
}

// Removes and returns the entry of smallest depth. On the way down the smaller child is followed;
// between two children of equal depth the right one. An empty queue is fatal ("priority queue is
// empty"); callers test size first.
inline QueueEntry pq_remove_min(PriorityQueue& queue) {
    if (queue.size <= 0) pq_empty_queue();
    QueueEntry* e = queue.entries.data();
    const QueueEntry result = e[1];
    const int size = --queue.size;
    const QueueEntry last = e[size + 1];
    // The last entry sinks from the top: the hole moves down while a child is strictly smaller.
    // The left child only when it is the last entry or strictly smaller; equal children send the
    // entry to the right. The child is chosen without a branch: which one it is depends on the
    // depths and cannot be predicted.
    int i = 1;
    for (int k = 2; k <= size; k = 2 * i) {
        k += static_cast<int>(k != size) & static_cast<int>(!(e[k].depth < e[k + 1].depth));
        if (!(last.depth > e[k].depth)) break;
        e[i] = e[k];
        i = k;
    }
    e[i] = last;
    return result;
}

// The stack of tree nodes still to visit in the vista and light tree traversals. It starts with
// PQ_CAPACITY slots on first use and doubles when full; count belongs to the traversal using it.
struct NodeQueue {
    LineVector<void*> nodes;
    int count = 0;
    MemoryCounters* vista_memory = nullptr;  // as PriorityQueue::vista_memory
};

// Pushes a node at index count (growing the array first when it is full; "Node queue overflow.\n"
// and exit 1 only when memory for that runs out).
void node_push(NodeQueue& queue, void* node);
// Pops the node at index count - 1; the caller tests count first.
inline void* node_pop(NodeQueue& queue) {
    return queue.nodes[static_cast<std::size_t>(--queue.count)];
}

// The queue shared by the vista and light buffer searches of one thread, and their node stack.
// A search on them must end before the next one starts. Empty (no slots) until pq_create_shared.
struct SharedQueues {
    PriorityQueue queue;
    NodeQueue nodes;
};

// Gives both their PQ_CAPACITY slots, counted (also as they grow) as vista-buffer memory. On
// failure: "Out of memory. Cannot allocate priority queue for vista/light buffer.\n", exit 1.
void pq_create_shared(SharedQueues& queues, MemoryCounters& memory);

}  // namespace zeltra
