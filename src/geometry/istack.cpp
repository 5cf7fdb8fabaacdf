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

IntersectionStack& IntersectionStackPool::open() {
    if (free_ == nullptr) {
        try {
            owned_.push_back(std::make_unique<IntersectionStack>());
        } catch (const std::bad_alloc&) {
            fatal_close("\nOut of memory. Cannot allocate istack");
        }
        free_ = owned_.back().get();
        free_->counters = &counters_;
        size_entries(*free_, entries_);
    }
    IntersectionStack& stack = *free_;
    free_ = stack.next_free;
    stack.next_free = nullptr;
    stack.top = 0;
    return stack;
}

void IntersectionStackPool::close(IntersectionStack& stack) {
    stack.next_free = free_;
    free_ = &stack;
}

}  // namespace zeltra
