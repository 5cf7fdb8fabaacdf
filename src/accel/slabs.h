// The bounding slabs: an automatic hierarchy of axis-aligned boxes over the scene's objects, and
// the best-first search that answers a ray through it by opening the boxes in the order the ray
// enters them. The ray-box test here is shared with the vista and light buffers.
//
// How the rest of the program uses it: the run sequence builds a tree over the scene's objects
// before rendering (and keeps it only when the scene has at least slab_threshold entries); the
// tracer then searches it for the closest hit of any ray and, towards a light, for the blockers of
// a shadow ray. The tree is const while rendering; each search uses the queue of its thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "accel/direct_test.h"
#include "accel/priority_queue.h"
#include "geometry/bbox.h"
#include "geometry/object.h"

namespace zeltra {

struct Ray;

inline constexpr int SLAB_MAX_CHILDREN = 4;

// An inner node of the hierarchy: up to four children, each another node or a primitive, with
// the children's boxes side by side (one array per coordinate of the lower corners and of the
// lengths) so that opening a node tests all its children in one loop over these arrays. The slots
// from child_count on are unused (and zero). Each array starts on 32 bytes for the four-wide
// loads; a node takes 224 bytes (a whole 256 for cache lines was measured no faster and is a sixth
// more memory).
struct alignas(32) SlabNode {
    using Column = std::array<double, SLAB_MAX_CHILDREN>;
    Column lower_x{}, lower_y{}, lower_z{};
    Column length_x{}, length_y{}, length_z{};
    std::array<TreeRef, SLAB_MAX_CHILDREN> children{};
    std::uint32_t child_count = 0;

    BoundingBox child_box(int slot) const {
        const auto i = static_cast<std::size_t>(slot);
        return {{lower_x[i], lower_y[i], lower_z[i]}, {length_x[i], length_y[i], length_z[i]}};
    }
};
static_assert(sizeof(SlabNode) == 224, "the memory figures of large scenes count on this size");

// Allocates like std::allocator, but an element made without arguments is not written at all, so
// that a vector of nodes grown by resize takes its memory from the system page by page as the
// nodes are written, not all at once. Only for plain aggregates, whose objects begin to exist in
// the allocated memory as soon as it is written; whoever resizes must write every element.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U*) noexcept {
        static_assert(std::is_aggregate_v<U> && std::is_trivially_destructible_v<U>);
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A node of the lowest level of a large hierarchy, whose children are all primitives: their boxes
// are their objects' own, so the node keeps only the references, 20 bytes where a SlabNode takes
// 224. Three nodes in four are of this level.
struct SlabGroup {
    std::array<TreeRef, SLAB_MAX_CHILDREN> children{};
    std::uint32_t child_count = 0;
};
static_assert(sizeof(SlabGroup) == 20, "the memory figures of large scenes count on this size");

// A hierarchy as plain data. A child reference names a node by its index or a primitive by its
// index in primitives; the box of every node but the root is kept in its parent's slot, the
// root's in bounds. Node indices below groups.size() name groups (a tree over fewer than
// SLAB_GROUPS_FROM primitives has none), the others inner[index - groups.size()]. Empty until
// built.
struct SlabTree {
    // Both in the order the build made them: each level after the one below it, the root last.
    std::vector<SlabGroup, UnsetAllocator<SlabGroup>> groups;
    std::vector<SlabNode, UnsetAllocator<SlabNode>> inner;
    // The objects entered (scene objects, and the looks_like objects of lights), in list order,
    // and how the search tests each.
    std::vector<const Object*> primitives;
    std::vector<DirectTest> tests;
    // The root's box: around all its children, or the empty box when it has none.
    BoundingBox bounds;

    std::size_t node_count() const { return groups.size() + inner.size(); }
    bool empty() const { return node_count() == 0; }
    // The last node made; only for a tree that is not empty.
    TreeRef root() const { return TreeRef::node(static_cast<std::uint32_t>(node_count() - 1)); }
    bool is_group(std::uint32_t index) const { return index < groups.size(); }
    const SlabNode& inner_node(std::uint32_t index) const { return inner[index - groups.size()]; }
    // The children of node index, in slot order.
    std::span<const TreeRef> children(std::uint32_t index) const {
        if (is_group(index)) return {groups[index].children.data(), groups[index].child_count};
        const SlabNode& node = inner_node(index);
        return {node.children.data(), node.child_count};
    }
    // Node index whole, with its children's boxes in its slots (a group's taken from its objects).
    SlabNode node(std::uint32_t index) const {
        if (!is_group(index)) return inner_node(index);
        const SlabGroup& group = groups[index];
        SlabNode node{};
        node.child_count = group.child_count;
        for (std::uint32_t slot = 0; slot < group.child_count; ++slot) {
            const BoundingBox& box = primitives[group.children[slot].index()]->bbox;
            node.children[slot] = group.children[slot];
            node.lower_x[slot] = box.lower_left.x;
            node.lower_y[slot] = box.lower_left.y;
            node.lower_z[slot] = box.lower_left.z;
            node.length_x[slot] = box.lengths.x;
            node.length_y[slot] = box.lengths.y;
            node.length_z[slot] = box.lengths.z;
        }
        return node;
    }
};

// A tree over at least this many primitives keeps its lowest level as groups: a million objects
// then take 53 bytes an object less. A search opens a group by reading its objects' boxes, which
// in a scene of that size come from memory one level later than a node's own slots would, so a
// smaller tree, whose memory is no burden, keeps whole nodes.
inline constexpr std::size_t SLAB_GROUPS_FROM = std::size_t{1} << 18;

// Builds a hierarchy over an object list (following next), replacing what tree held. A light
// source is entered as its looks_like object, or not at all without one. Ranges of more than
// four entries are halved after sorting them by box centre along their longest axis; each level
// is built over the nodes the previous one made, until one node (the root) remains. Returns the
// number of entries: the objects entered plus every node made. check, when given, is called
// before each range of SLAB_CHECK_RANGE entries or more is sorted, so that between two calls
// there is at most the sorting of one range (well under a second for a million objects); it may
// throw to stop the build.
//
// A large level is shared by up to threads threads (0: as many as the processors the process may
// use); the tree is the same whatever their number. check is then still called only from the
// calling thread, once before each range of SLAB_CHECK_RANGE entries or more, when it hands the
// range to a thread; it hands one out only once a thread is free, so that between two calls the
// calling thread waits for at most one sorting to end. An exception from check or from a building
// thread ends the build once the sortings under way have finished, and reaches the caller.
inline constexpr std::size_t SLAB_CHECK_RANGE = 1024;
// groups_from: the least number of primitives for which the lowest level is kept as groups.
std::size_t build_slab_tree(SlabTree& tree, const Object* objects, void (*check)() = nullptr,
                            unsigned threads = 0, std::size_t groups_from = SLAB_GROUPS_FROM);

// What build_slab_tree would return for the list, without building anything (it raises the
// same error for a list too long to enter).
std::size_t slab_tree_entries(const Object* objects);

// Whether a tree of this many entries is worth searching: slab_threshold at most the number of
// entries (both compared as unsigned).
bool slabs_worth_using(std::size_t entries, int slab_threshold);

// What the box test needs of one ray, computed once per search so the test divides nothing.
struct RayBoxInfo {
    Vector3 origin;
    Vector3 inverse;  // 1 / direction on every axis where it is not zero
    std::array<bool, 3> nonzero{};
    std::array<bool, 3> positive{};  // meaningful only where nonzero
};

RayBoxInfo make_ray_box_info(const Ray& ray);

// Far enough to stand for "no limit" on either side of any box.
inline constexpr double SLAB_FAR = 1e30;
// A box whose far side lies nearer than this is behind the ray's origin.
inline constexpr double SLAB_MIN_EXIT = 1e-5;

// The box around a node's children, as its parent's slot holds it: the lower corner is the least
// of the children's, the lengths reach the greatest of their upper corners. A node without
// children has the empty box (lower corner 1e30, lengths -2e30) that no ray hits.
inline BoundingBox node_bounds(const SlabNode& node) {
    Vector3 low{SLAB_FAR, SLAB_FAR, SLAB_FAR};
    Vector3 high{-SLAB_FAR, -SLAB_FAR, -SLAB_FAR};
    for (std::uint32_t slot = 0; slot < node.child_count; ++slot) {
        const Vector3 lo{node.lower_x[slot], node.lower_y[slot], node.lower_z[slot]};
        const Vector3 up = lo + Vector3{node.length_x[slot], node.length_y[slot], node.length_z[slot]};
        low = {std::min(low.x, lo.x), std::min(low.y, lo.y), std::min(low.z, lo.z)};
        high = {std::max(high.x, up.x), std::max(high.y, up.y), std::max(high.z, up.z)};
    }
    return {low, high - low};
}

// The box around a group's children, from its objects' boxes: the same as node_bounds of the
// group taken whole.
inline BoundingBox group_bounds(const SlabTree& tree, const SlabGroup& group) {
    Vector3 low{SLAB_FAR, SLAB_FAR, SLAB_FAR};
    Vector3 high{-SLAB_FAR, -SLAB_FAR, -SLAB_FAR};
    for (std::uint32_t slot = 0; slot < group.child_count; ++slot) {
        const BoundingBox& box = tree.primitives[group.children[slot].index()]->bbox;
        const Vector3& lo = box.lower_left;
        const Vector3 up = lo + box.lengths;
        low = {std::min(low.x, lo.x), std::min(low.y, lo.y), std::min(low.z, lo.z)};
        high = {std::max(high.x, up.x), std::max(high.y, up.y), std::max(high.z, up.z)};
    }
    return {low, high - low};
}

// One axis of the box test: narrows [near, far] to where the ray is between the box's two faces
// on this axis. An axis the ray does not move along leaves them as they are and proves a miss
// when the origin lies outside the faces. Only the final comparison decides the test: far only
// falls and near only rises, so stopping at the first axis that misses would not change it.
inline bool clip_axis(double origin, double inverse, bool nonzero, bool positive, double lower, double length,
                      double& near, double& far) {
    if (!nonzero) return !(origin < lower || origin > lower + length);
    const double t1 = (lower - origin) * inverse;
    const double t2 = t1 + length * inverse;
    near = std::max(near, positive ? t1 : t2);
    far = std::min(far, positive ? t2 : t1);
    return true;
}

// The box test without its counters: true on a hit, with the entry depth (the same test as
// ray_hits_box, for searches that count their tests themselves).
inline bool ray_enters_box(const RayBoxInfo& info, const BoundingBox& box, double& entry) {
    double near = -SLAB_FAR;
    double far = SLAB_FAR;
    const Vector3& lo = box.lower_left;
    const Vector3& len = box.lengths;
    // Evaluated without short-circuit so the three axes run as one straight sequence.
    const bool inside_x =
        clip_axis(info.origin.x, info.inverse.x, info.nonzero[0], info.positive[0], lo.x, len.x, near, far);
    const bool inside_y =
        clip_axis(info.origin.y, info.inverse.y, info.nonzero[1], info.positive[1], lo.y, len.y, near, far);
    const bool inside_z =
        clip_axis(info.origin.z, info.inverse.z, info.nonzero[2], info.positive[2], lo.z, len.z, near, far);
    const bool inside = inside_x && inside_y && inside_z;
    if (!inside || far < SLAB_MIN_EXIT || far < near) return false;
    entry = near;
    return true;
}

// The ray against a box, the faces counting as inside. A box entirely behind the origin (exit
// below 1e-5) or one the ray passes by is missed; on a hit, entry is the depth at which the ray
// enters the box, negative when the origin is inside it. Counts slab_tests and, on a hit,
// slab_tests_succeeded.
bool ray_hits_box(const RayBoxInfo& info, const BoundingBox& box, double& entry, Stats& counters);

// The box test; on a hit inserts (entry depth, item) into the queue. The item and the box are
// given separately: the item refers to whatever the box belongs to in the structure searched.
bool box_test_enqueue(PriorityQueue& queue, TreeRef item, const BoundingBox& box, const RayBoxInfo& info,
                      Stats& counters);

// Best-first search of the hierarchy for a hit strictly nearer than best.depth, which the caller
// sets beforehand (1e30 for an ordinary ray, the distance to the light for a shadow ray). On
// success best holds the nearest hit, hit holds the scene object (or a light's looks_like object)
// whose test produced it, and the result is true; otherwise both are left unchanged. An object
// whose box the ray enters exactly at best.depth is still tested, but a hit at exactly best.depth
// does not replace best. The queue is the searching thread's own: the search starts it empty, and
// once it has grown to what the scene needs a ray allocates nothing. Must not be called from
// inside a shape's intersection (the queue is in use until it returns).
bool intersect_slabs(const SlabTree& tree, const Ray& ray, Intersection& best, const Object*& hit,
                     HitContext& context, PriorityQueue& queue);

// The closest hit strictly nearer than best.depth among the objects of a list, testing each with
// object_nearest_hit in list order (the first object wins ties). hit is the list object.
bool object_list_nearest_hit(const Object* list, const Ray& ray, Intersection& best, const Object*& hit,
                             HitContext& context);

}  // namespace zeltra
