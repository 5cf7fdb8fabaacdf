// The bounding slabs: an automatic hierarchy of axis-aligned boxes over the scene's objects, and
// the best-first search that answers a ray through it by opening the boxes in the order the ray
// enters them. The ray-box test here is shared with the vista and light buffers.
//
// How the rest of the program uses it:
// - the run sequence, after union splitting and before scene preprocessing:
//       if (options().use_slabs) { print_err("Preprocessing...\n"); build_slabs(); }
//   build_slabs may switch use_slabs off for a small scene (fewer entries than slab_threshold);
// - the tracer, for the closest hit of any ray (starting from best.depth = 1e30):
//       scene_nearest_hit(ray, best, hit)
//   which searches the slabs while use_slabs is on and walks the object list otherwise;
// - the shadow test, while use_slabs is on, in its loop towards a light at distance d:
//       best.depth = d; if (!intersect_slabs(*slab_root(), light_ray, best, hit)) -> not blocked
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "accel/priority_queue.h"
#include "geometry/bbox.h"
#include "geometry/object.h"

namespace zeltra {

struct Ray;

inline constexpr int SLAB_MAX_CHILDREN = 4;

// An inner node of the hierarchy. It is an Object so that a tree entry can be either a node or a
// scene object; kind is OBJ_SLAB_NODE only, bbox is the box around its children, and nothing
// else of the header is used. The shape operations are never dispatched on a node (searches
// open its children instead): they report no hit and change nothing.
class SlabNode final : public Object {
  public:
    SlabNode() : Object(ObjectType::SLAB_NODE, OBJ_SLAB_NODE) {}

    bool intersect_all(const Ray&, IntersectionStack&) override { return false; }
    bool inside(const Vector3&) const override { return false; }
    Vector3 normal(const Vector3&) const override { return {}; }
    std::unique_ptr<Object> copy() const override { return nullptr; }
    void translate(const Vector3&) override {}
    void rotate(const Vector3&) override {}
    void scale(const Vector3&) override {}
    void transform(const Transform&) override {}
    void invert() override {}

    std::uint16_t child_count = 0;
    // The first child_count are in use: nodes of this tree or scene objects, not owned.
    std::array<Object*, SLAB_MAX_CHILDREN> children{};
};

// A hierarchy: every node it made (owned here) and its root.
struct SlabTree {
    std::vector<std::unique_ptr<SlabNode>> nodes;
    SlabNode* root = nullptr;
};

// The hierarchy of this run; empty (no root) until build_slabs has run. Built once, never
// changed while rendering.
SlabTree& slab_tree();
inline SlabNode* slab_root() {
    return slab_tree().root;
}

// Builds a hierarchy over an object list (following next), replacing what tree held. A light
// source is entered as its looks_like object, or not at all without one. Ranges of more than
// four entries are halved after sorting them by box centre along their longest axis; each level
// is built over the nodes the previous one made, until one node (the root) remains. Returns the
// number of entries: the objects entered plus every node made.
std::size_t build_slab_tree(SlabTree& tree, Object* objects);

// Builds slab_tree() over frame().objects, then keeps use_slabs on only when slab_threshold is at
// most the number of entries (both compared as unsigned). Prints nothing.
void build_slabs();

// What the box test needs of one ray, computed once per search so the test divides nothing.
struct RayBoxInfo {
    Vector3 origin;
    Vector3 inverse;  // 1 / direction on every axis where it is not zero
    std::array<bool, 3> nonzero{};
    std::array<bool, 3> positive{};  // meaningful only where nonzero
};

RayBoxInfo make_ray_box_info(const Ray& ray);

// The ray against a box, the faces counting as inside. A box entirely behind the origin (exit
// below 1e-5) or one the ray passes by is missed; on a hit, entry is the depth at which the ray
// enters the box, negative when the origin is inside it. Counts slab_tests and, on a hit,
// slab_tests_succeeded.
bool ray_hits_box(const RayBoxInfo& info, const BoundingBox& box, double& entry);

// The box test; on a hit inserts (entry depth, item) into the queue. The item and the box are
// given separately: the item may be an object, a slab node or a tree node of another structure.
bool box_test_enqueue(PriorityQueue& queue, void* item, const BoundingBox& box, const RayBoxInfo& info);

// The queue of the slab search of the current render: reused by every search (each starts it
// empty) so that a ray allocates nothing once it has grown to what the scene needs. Reached only
// through this call so that each rendering thread can later own its own.
PriorityQueue& slab_queue();

// Best-first search of the hierarchy for a hit strictly nearer than best.depth, which the caller
// sets beforehand (1e30 for an ordinary ray, the distance to the light for a shadow ray). On
// success best holds the nearest hit, hit holds the scene object (or a light's looks_like object)
// whose test produced it, and the result is true; otherwise both are left unchanged. An object
// whose box the ray enters exactly at best.depth is still tested, but a hit at exactly best.depth
// does not replace best. Allocates nothing per ray. Must not be called from inside a shape's
// intersection (the search's queue is in use until it returns).
bool intersect_slabs(SlabNode& root, const Ray& ray, Intersection& best, Object*& hit);

// The closest hit strictly nearer than best.depth among the objects of a list, testing each with
// object_nearest_hit in list order (the first object wins ties). hit is the list object.
bool object_list_nearest_hit(Object* list, const Ray& ray, Intersection& best, Object*& hit);

// The closest hit of the scene strictly nearer than best.depth: through the slabs while use_slabs
// is on and the hierarchy is built, otherwise over frame().objects.
bool scene_nearest_hit(const Ray& ray, Intersection& best, Object*& hit);

}  // namespace zeltra
