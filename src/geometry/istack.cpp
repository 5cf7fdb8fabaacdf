#include "geometry/istack.h"

#include <algorithm>
#include <new>

#include "driver/options.h"
#include "driver/report.h"

namespace zeltra {

namespace {

// One entry is always needed: the scratch slot a shape writes before committing.
std::size_t wanted_entries() {
    return static_cast<std::size_t>(std::max(1, options().max_intersections));
}

void size_entries(IntersectionStack& stack) {
    try {
        stack.entries.assign(wanted_entries(), Intersection{});
    } catch (const std::bad_alloc&) {
        fatal_close("\nOut of memory. Cannot allocate istack entries");
    }
}

}  // namespace

IntersectionStack& IntersectionStackPool::open() {
    if (free_ == nullptr) {
        try {
            owned_.push_back(std::make_unique<IntersectionStack>());
        } catch (const std::bad_alloc&) {
            fatal_close("\nOut of memory. Cannot allocate istack");
        }
        free_ = owned_.back().get();
        size_entries(*free_);
    }
    IntersectionStack& stack = *free_;
    free_ = stack.next_free;
    stack.next_free = nullptr;
    if (stack.entries.size() != wanted_entries()) size_entries(stack);
    stack.top = 0;
    return stack;
}

void IntersectionStackPool::close(IntersectionStack& stack) {
    stack.next_free = free_;
    free_ = &stack;
}

IntersectionStackPool& istack_pool() {
    static IntersectionStackPool pool;
    return pool;
}

}  // namespace zeltra
