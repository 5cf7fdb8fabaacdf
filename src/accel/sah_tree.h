// The fast hierarchy (+UFH): a tree of eight-way nodes built by the surface area heuristic, which
// splits where the expected cost of the boxes a ray opens is least rather than at the median, a
// depth-first nearest-hit search that opens the nearer child first and skips every box beyond
// the best hit, and a search for shadow rays that may stop at the first blocker it meets. Both
// test the spheres and triangles of the leaves themselves, by the shapes' own arithmetic.
//
// Its pictures are those of the bounding slabs except where two surfaces meet within rounding
// (which of two equally near hits is kept depends on the order of the search). The statistics
// count its own box tests in the slab lines: one per box of a node opened, a success for each
// box the ray enters within the search's limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "accel/direct_test.h"
#include "accel/float_box8.h"
#include "geometry/bbox.h"

namespace zeltra {

class Object;
struct HitContext;
struct Intersection;
struct Ray;

inline constexpr int SAH_WIDTH = FLOAT_BOX_LANES;
// A leaf holds at most this many objects, except where the objects cannot be told apart by their
// boxes (all centres alike) or the tree has reached SAH_MAX_DEPTH levels.
inline constexpr int SAH_MAX_LEAF = 4;
// Binary levels of the build before the collapse to eight-way nodes; it bounds the search stack.
inline constexpr int SAH_MAX_DEPTH = 48;
// Entries of the search stack: a node pushes at most all its children but the one it follows.
inline constexpr int SAH_STACK_SIZE = (SAH_WIDTH - 1) * SAH_MAX_DEPTH + 8;

// A child of a node: another node (count 0, index into nodes) or a leaf, count objects from
// index first of the tree's object order.
struct SahChild {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// Up to eight children with their boxes side by side in single precision, rounded outward (see
// float_box8.h), for the eight-wide box test: 256 bytes, four cache lines. Slots are filled from
// the first; an unused slot holds an empty box that no ray enters and the child {0, 0}, which no
// used slot can hold (node 0 is the root, and a leaf has at least one object).
struct alignas(64) SahNode {
    FloatBoxes8 boxes{};
    std::array<SahChild, SAH_WIDTH> children{};

    std::uint32_t child_count() const {
        std::uint32_t n = 0;
        for (const SahChild& c : children) n += (c.first | c.count) != 0 ? 1u : 0u;
        return n;
    }
};
static_assert(sizeof(SahNode) == 256);

// How the searches test an object (direct_test.h); the spheres of a leaf are tested four at a
// time, from the copies in spheres.
using SahTest = DirectTest;

// The spheres of the leaves as the search tests them, four side by side at a time: the centre
// and squared radius of objects[i] at index i of each array (for the objects tested as
// SahTest::SPHERE; 0 for the others), kept apart from the spheres' own records so that a ray that
// misses a sphere never reads its record. Each array has SAH_LANE_PADDING entries more than there
// are objects, so that four may be read from the last object on.
inline constexpr std::size_t SAH_LANE_PADDING = 3;
struct SahSpheres {
    std::vector<double> x, y, z, radius_sq;
};

struct SahTree {
    std::vector<SahNode> nodes;  // nodes[0] is the root, when there is one
    // The objects of the leaves, each leaf's objects side by side, and how each is tested.
    std::vector<const Object*> objects;
    std::vector<SahTest> tests;  // with SAH_LANE_PADDING more, as tests of their operations
    SahSpheres spheres;
    // Objects without a finite box (planes, unbounded quadrics): tested by every ray besides the
    // tree, in scene order.
    std::vector<const Object*> unbounded;
    std::vector<SahTest> unbounded_tests;  // how each of unbounded is tested (no four-wide spheres)
    BoundingBox bounds;                    // around the root's children
    int depth = 0;                         // eight-way levels, for the statistics of the build

    bool empty() const { return nodes.empty() && unbounded.empty(); }
};

// The depth-first search's stack of nodes still to open, one per rendering thread: each with a
// depth at or below where the ray enters its box.
struct SahStackEntry {
    SahChild child;
    float entry;
};
struct SahStack {
    std::array<SahStackEntry, SAH_STACK_SIZE> entries;
};

// Builds the tree over an object list (following next); a light source is entered as its
// looks_like object, or not at all without one, as in the bounding slabs. check, when given, is
// called every so many objects sorted into bins, and may throw to stop the build. Up to threads
// threads share the build of large scenes; the tree is the same whatever their number. check is
// called only from the calling thread, which also calls it while it waits for the others.
inline constexpr unsigned SAH_MAX_THREADS = 64;
void build_sah_tree(SahTree& tree, const Object* objects, void (*check)() = nullptr, unsigned threads = 1);

// The nearest hit strictly nearer than best.depth (set by the caller), as intersect_slabs: on
// success best holds the hit and hit the object (of the tree's list) whose test produced it.
bool intersect_sah(const SahTree& tree, const Ray& ray, Intersection& best, const Object*& hit,
                   HitContext& context, SahStack& stack);

// What the search found of an object it tested itself (a sphere or a triangle, as SahTest says):
// the depths its own test would push, in that order (count 0 when the ray misses it). Those
// tests are counted in the context's counters.
struct SahHits {
    int count = 0;
    std::array<double, 2> depth{};
};

// Calls visit(user, object, hits) for every object whose box the ray enters before max_depth and
// leaves after the start of the ray, nearer boxes first, until visit returns true (the search
// then ends and returns true); hits is null where the visitor is to test the object itself.
// Returns false when visit never did.
using SahVisitor = bool (*)(void* user, const Object& object, const SahHits* hits);
bool visit_sah(const SahTree& tree, const Ray& ray, double max_depth, HitContext& context, SahStack& stack,
               SahVisitor visit, void* user);

}  // namespace zeltra
