/*
 * Grows the stack pool when open() finds none free, giving each new stack its counters and all its
 * entries before it joins the free list.
 */
#include "geometry/istack.h"

#include <algorithm>
#include <new>

#include "base/report.h"

namespace zeltra {

namespace {

void size_entries(IntersectionStack& stack, std::size_t entries) {
    try {
        stack.entries.assign(entries, Intersection{});
    } catch (const std::bad_alloc&) {
        fatal_close("\nOut of memory. Cannot allocate istack entries");
    }
}

}  // namespace

// One entry is always needed: the scratch slot a shape writes before committing.
IntersectionStackPool::IntersectionStackPool(Stats& counters, int max_intersections)
    : counters_(counters), entries_(static_cast<std::size_t>(std::max(1, max_intersections))) {}

void IntersectionStackPool::add_stack() {
    try {
        owned_.push_back(std::make_unique<IntersectionStack>());
    } catch (const std::bad_alloc&) {
        fatal_close("\nOut of memory. Cannot allocate istack");
    }
    IntersectionStack& stack = *owned_.back();
    // push() writes through this pointer when the stack is full, so it must be set before use.
    stack.counters = &counters_;
    size_entries(stack, entries_);
    // Linked at the head, so open() takes this stack next.
    stack.next_free = free_;
    free_ = &stack;
}

}  // namespace zeltra
