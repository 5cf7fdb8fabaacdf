// Intersection stacks: bounded arrays into which a shape pushes every hit along a ray, taken
// from a pool that only grows so that rendering allocates nothing once the pool is warm.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "driver/stats.h"
#include "geometry/object.h"
#include "render/ray.h"

namespace zeltra {

// A shape writes a hit into slot() and then commits it with push(). The last entry is a
// scratch slot, so a stack of capacity n holds at most n - 1 hits; a hit pushed onto a full
// stack is dropped and counted in istack_overflows. Consumers pop from the top, so hits come
// out in the reverse order of pushing.
class IntersectionStack {
  public:
    Intersection& slot() { return entries[static_cast<std::size_t>(top)]; }
    void push() {
        if (++top >= static_cast<int>(entries.size())) {
            --top;
            ++stats().istack_overflows;
        }
    }
    // Writes and commits one hit that has no precomputed normal.
    void push_hit(double depth, const Vector3& point, Object* object) {
        Intersection& e = slot();
        e.depth = depth;
        e.point = point;
        e.normal_valid = false;
        e.object = object;
        push();
    }
    // Pushes the hit at this depth along the ray unless the object's clipped_by list excludes
    // its point; true when it was pushed. The depth is measured along the world ray.
    bool push_unless_clipped(const Ray& ray, double depth, Object* object) {
        const Vector3 point = ray.origin + depth * ray.direction;
        if (!point_in_clips(point, object->clip())) return false;
        push_hit(depth, point, object);
        return true;
    }
    // Copies a whole entry (a CSG passing on a member's hit) and commits it.
    void push_entry(const Intersection& entry) {
        slot() = entry;
        push();
    }
    bool empty() const { return top == 0; }
    const Intersection& pop() { return entries[static_cast<std::size_t>(--top)]; }
    int capacity() const { return static_cast<int>(entries.size()); }

    IntersectionStack* next_free = nullptr;  // link while the stack sits in the pool
    std::vector<Intersection> entries;       // allocated once with the stack
    int top = 0;                             // number of committed entries
};

// The stacks not in use. A new stack gets max_intersections entries (at least the one scratch
// slot); a pooled stack whose size no longer matches a changed max_intersections is resized
// when it is next opened.
class IntersectionStackPool {
  public:
    IntersectionStack& open();
    void close(IntersectionStack& stack);
    std::size_t stacks_allocated() const { return owned_.size(); }

  private:
    std::vector<std::unique_ptr<IntersectionStack>> owned_;
    IntersectionStack* free_ = nullptr;
};

// The pool of the current render. Reached only through this call so that each rendering
// thread can later own its own.
IntersectionStackPool& istack_pool();

// Take a stack from the pool with top 0; give it back (entries are not cleared).
inline IntersectionStack& istack_open() {
    return istack_pool().open();
}
inline void istack_close(IntersectionStack& stack) {
    istack_pool().close(stack);
}

// A stack open for the lifetime of this value, closed again on every way out.
class OpenStack {
  public:
    OpenStack() : stack_(istack_open()) {}
    ~OpenStack() { istack_close(stack_); }
    OpenStack(const OpenStack&) = delete;
    OpenStack& operator=(const OpenStack&) = delete;
    IntersectionStack& operator*() const { return stack_; }
    IntersectionStack* operator->() const { return &stack_; }

  private:
    IntersectionStack& stack_;
};

}  // namespace zeltra
