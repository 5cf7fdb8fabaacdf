// Intersection stacks: bounded arrays into which a shape pushes every hit along a ray, taken
// from a pool that only grows so that rendering allocates nothing once the pool is warm; and the
// HitContext, the per-thread state every intersection test writes (its counters and its pool).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "base/line_allocator.h"
#include "base/stats.h"
#include "geometry/object.h"
#include "geometry/ray.h"

namespace zeltra {

// Makes hit the one at this depth along the ray, on the object, as a shape's test without a normal
// of its own pushes it: for searches that test a shape directly rather than through a stack. The
// normal is left as it was (it is not valid).
inline void set_hit_along(Intersection& hit, const Ray& ray, double depth, const Object* object) {
    hit.depth = depth;
    hit.point = ray.origin + depth * ray.direction;
    hit.normal_valid = false;
    hit.object = object;
}

// A shape writes a hit into slot() and then commits it with push(). The last entry is a
// scratch slot, so a stack of capacity n holds at most n - 1 hits; a hit pushed onto a full
// stack is dropped and counted in istack_overflows. Consumers pop from the top, so hits come
// out in the reverse order of pushing.
class alignas(CACHE_LINE_BYTES) IntersectionStack {
  public:
    Intersection& slot() { return entries[static_cast<std::size_t>(top)]; }
    void push() {
        if (++top >= static_cast<int>(entries.size())) {
            --top;
            ++counters->istack_overflows;
        }
    }
    // Writes and commits one hit that has no precomputed normal.
    void push_hit(double depth, const Vector3& point, const Object* object) {
        Intersection& e = slot();
        e.depth = depth;
        e.point = point;
        e.normal_valid = false;
        e.object = object;
        push();
    }
    // Pushes the hit at this depth along the ray unless the object's clipped_by list excludes
    // its point; true when it was pushed. The depth is measured along the world ray.
    bool push_unless_clipped(const Ray& ray, double depth, const Object* object) {
        const Vector3 point = ray.origin + depth * ray.direction;
        if (!point_in_clips(point, object->clip(), *counters)) return false;
        push_hit(depth, point, object);
        return true;
    }
    // The two roots of a ray with a surface: the first, then the second when it is another
    // depth (a tangent ray gives one hit). True when either was pushed.
    bool push_roots_unless_clipped(const Ray& ray, double d1, double d2, const Object* object) {
        bool pushed = push_unless_clipped(ray, d1, object);
        if (d2 != d1) pushed |= push_unless_clipped(ray, d2, object);
        return pushed;
    }
    // Copies a whole entry (a CSG passing on a member's hit) and commits it.
    void push_entry(const Intersection& entry) {
        slot() = entry;
        push();
    }
    bool empty() const { return top == 0; }
    const Intersection& pop() { return entries[static_cast<std::size_t>(--top)]; }
    int capacity() const { return static_cast<int>(entries.size()); }

    Stats* counters = nullptr;               // the counters of the context the stack belongs to
    IntersectionStack* next_free = nullptr;  // link while the stack sits in the pool
    LineVector<Intersection> entries;        // allocated once with the stack
    int top = 0;                             // number of committed entries
};

// The stacks not in use. Every stack gets max_intersections entries (at least the one scratch
// slot); a dropped push is counted in the counters given.
class IntersectionStackPool {
  public:
    IntersectionStackPool(Stats& counters, int max_intersections);
    IntersectionStackPool(const IntersectionStackPool&) = delete;
    IntersectionStackPool& operator=(const IntersectionStackPool&) = delete;

    // A stack with top 0; give it back with close (entries are not cleared). Opened and closed
    // around every search, so the usual case (a stack in the pool) is inline.
    IntersectionStack& open() {
        if (free_ == nullptr) add_stack();
        IntersectionStack& stack = *free_;
        free_ = stack.next_free;
        stack.next_free = nullptr;
        stack.top = 0;
        return stack;
    }
    void close(IntersectionStack& stack) {
        stack.next_free = free_;
        free_ = &stack;
    }
    std::size_t stacks_allocated() const { return owned_.size(); }
    std::size_t entries_per_stack() const { return entries_; }

  private:
    // Puts a new stack in the pool.
    void add_stack();

    Stats& counters_;
    std::size_t entries_;
    std::vector<std::unique_ptr<IntersectionStack>> owned_;
    IntersectionStack* free_ = nullptr;
};

// Where a ray enters or leaves one part of a shape made of overlapping parts (a blob's
// components), as the shape sorts them along the ray.
struct RayEvent {
    double depth = 0.0;
    int index = 0;         // the part
    bool leaving = false;  // false where the ray enters the part
};

// What an intersection test may write: one per rendering thread, handed down to every shape.
struct HitContext {
    explicit HitContext(int max_intersections) : stacks(stats, max_intersections) {}
    HitContext(const HitContext&) = delete;
    HitContext& operator=(const HitContext&) = delete;

    Stats stats;
    IntersectionStackPool stacks;
    // Scratch for a shape that sorts where the ray meets its parts: grown to the largest such
    // shape on first need and then reused, so that tracing allocates nothing once it is warm.
    LineVector<RayEvent> ray_events;
};

// A stack open for the lifetime of this value, closed again on every way out.
class OpenStack {
  public:
    explicit OpenStack(IntersectionStackPool& pool) : pool_(pool), stack_(pool.open()) {}
    ~OpenStack() { pool_.close(stack_); }
    OpenStack(const OpenStack&) = delete;
    OpenStack& operator=(const OpenStack&) = delete;
    IntersectionStack& operator*() const { return stack_; }
    IntersectionStack* operator->() const { return &stack_; }

  private:
    IntersectionStackPool& pool_;
    IntersectionStack& stack_;
};

}  // namespace zeltra
