// The projection trees of the vista and light buffers: a copy of the slab hierarchy in which
// every object is kept with the integer rectangle it covers on a projection plane (the picture
// for the vista buffer, a face of the direction cube around a light for the light buffer).
// Objects that project to nothing are left out, nodes left with one child are collapsed, and a
// ray only considers the objects whose rectangle holds its own position on that plane.
//
// The trees are built before rendering and only read afterwards; each search runs with the
// queues of its own thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "accel/priority_queue.h"
#include "accel/slabs.h"
#include "base/memory.h"
#include "geometry/bbox.h"
#include "geometry/vector.h"

namespace zeltra {

class Object;
struct HitContext;
struct Intersection;
struct Ray;
struct Stats;

// An inclusive rectangle; valid when xmin <= xmax and ymin <= ymax.
struct Rect {
    std::int32_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;

    bool valid() const { return xmin <= xmax && ymin <= ymax; }
    bool holds(int x, int y) const { return xmin <= x && x <= xmax && ymin <= y && y <= ymax; }
    void grow(int x, int y) {
        xmin = x < xmin ? x : xmin;
        ymin = y < ymin ? y : ymin;
        xmax = x > xmax ? x : xmax;
        ymax = y > ymax ? y : ymax;
    }
    void grow(const Rect& r) {
        grow(r.xmin, r.ymin);
        grow(r.xmax, r.ymax);
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The start of every union of rectangles, and the start of every intersection (the rectangle
// of an unbounded object, which covers any position).
inline constexpr Rect EMPTY_RECT{32000, 32000, -32000, -32000};
inline constexpr Rect FULL_RECT{-32000, -32000, 32000, 32000};

inline constexpr std::uint16_t BUFFER_INNER_NODE = 0;
inline constexpr std::uint16_t BUFFER_LEAF = 1;

// One node of a tree. The tree is one array with the root first; the children of an inner node
// lie side by side from first_child on, so a search reads a node's children in one sweep.
struct BufferNode {
    Rect rect;  // around the children of an inner node; the object's own for a leaf
    std::uint32_t first_child = 0;
    std::uint16_t kind = BUFFER_LEAF;
    std::uint16_t child_count = 0;
    const Object* object = nullptr;  // a leaf's object (a scene object or a light's looks_like)
    BoundingBox box;                 // the leaf's object's box, or the box of the slab node mirrored
};

// A leaf as the bins list it: its rectangle, so that a search tests it without reaching into the
// tree, and its index in the tree.
struct BinEntry {
    Rect rect;
    std::uint32_t node = 0;
    // With ordered bins: the leaf's key (BufferTreeRules::order_key), kept as a float rounded
    // down; the bins list their leaves by it.
    float order = 0.0f;
};

// The leaves of a tree sorted into a grid of bins over the plane, so that a search finds the
// leaves whose rectangles may hold a position without descending the tree: a position's
// candidates are the leaves listed in its bin and those whose rectangles cover the whole grid.
struct BufferBins {
    Rect region = EMPTY_RECT;  // what the bins cover: around every leaf not in everywhere
    int bin_width = 1, bin_height = 1;
    int columns = 0, rows = 0;
    std::vector<std::uint32_t> first;  // bin b lists leaves[first[b] .. first[b + 1])
    std::vector<BinEntry> leaves;
    std::vector<BinEntry> everywhere;  // leaves whose rectangles hold the whole region
    bool ordered = false;              // each list is sorted by BinEntry::order

    std::size_t bytes() const {
        return first.size() * sizeof(std::uint32_t) + (leaves.size() + everywhere.size()) * sizeof(BinEntry);
    }
};

struct BufferTree {
    std::vector<BufferNode> nodes;  // empty when nothing projects
    BufferBins bins;

    bool empty() const { return nodes.empty(); }
    const BufferNode& root() const { return nodes.front(); }
    // The bytes the tree and its bins take, as the memory report counts them.
    std::size_t bytes() const { return nodes.size() * sizeof(BufferNode) + bins.bytes(); }
};

// How a tree is made from the slab hierarchy: which boxes are left out altogether (a slab node's
// box included, so that whole subtrees can be skipped) and the rectangle of each object (invalid
// when it projects to nothing). each_object is told of every object projected.
struct BufferTreeRules {
    std::function<bool(TreeRef, const BoundingBox&)> skip;
    // The object and its index among the slab hierarchy's primitives.
    std::function<Rect(const Object&, std::uint32_t)> object_rect;
    std::function<void()> each_object;
    // When given, a key of each leaf's box by which each bin lists its leaves, so that method 2
    // can stop at the first leaf past the search's limit (BufferPosition): for the vista buffer
    // the least depth at which a primary ray can hit inside the box, for a light buffer the
    // box's distance from the light.
    std::function<double(const BoundingBox&)> order_key;
};

BufferTree build_buffer_tree(const SlabTree& slabs, const BufferTreeRules& rules);

// The boxes the slab hierarchy keeps for its nodes, by node index: each from its parent's slot,
// the root's the hierarchy's bounds.
std::vector<BoundingBox> slab_node_boxes(const SlabTree& slabs);

// The tree build_buffer_tree makes when every object's rectangle is known beforehand: rects[i]
// for primitive i, invalid for an object left out; a node is left out only when nothing below it
// is left, and the bins are listed by order_key when it is given. Made in one sweep over the slab
// nodes (a node's children come before it) rather than by descending, for the many trees of the
// light buffers. node_boxes: slab_node_boxes of the same hierarchy. Throws std::bad_alloc when
// memory runs out.
// node_marks, when given, has a byte per slab node: a node whose byte lacks every bit of mark has
// no object with a valid rectangle below it and is passed over without being looked at.
BufferTree buffer_tree_from_rects(const SlabTree& slabs, const std::vector<BoundingBox>& node_boxes,
                                  const std::vector<Rect>& rects,
                                  const std::function<double(const BoundingBox&)>& order_key,
                                  const std::uint8_t* node_marks = nullptr, std::uint8_t mark = 0);

// Asks the build's check (when there is one) whether to stop before the next part is handed out:
// false, with what the check threw kept in failure, when it says to stop.
inline bool check_before_part(void (*check)(), std::exception_ptr& failure) {
    if (!check) return true;
    try {
        check();
    } catch (...) {
        failure = std::current_exception();
        return false;
    }
    return true;
}

// Threads that run the numbered parts of a build handed to them, one at a time each, and report
// each part they finish (with what it threw) to the one thread that hands them out.
class PartCrew {
  public:
    struct Finished {
        std::size_t part = 0;
        std::exception_ptr failure;
    };

    // Starts up to wanted workers; fewer when the system refuses more threads.
    PartCrew(unsigned wanted, std::function<void(std::size_t)> run);
    ~PartCrew();
    PartCrew(const PartCrew&) = delete;
    PartCrew& operator=(const PartCrew&) = delete;

    std::size_t size() const;
    // Parts handed out and not yet reported by take_finished.
    std::size_t busy() const;
    // Hands a part to a free worker; the caller hands out no more than there are workers.
    void hand_out(std::size_t part);
    // Waits for at least one part to finish and adds those finished to out.
    void take_finished(std::vector<Finished>& out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Runs part(0) to part(count - 1), on up to threads threads when count is more than one, else
// here. The calling thread alone calls check before it hands out each part, and done(k) for each
// part in order as soon as it and every part before it have finished. An exception from check or
// from a part ends it once the parts under way have finished, and reaches the caller.
void run_parts(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& part,
               void (*check)(), const std::function<void(std::size_t)>& done);

// The three ways of descending a tree for a ray (+UM1, +UM2, +UM3).
inline constexpr int DESCEND_WITHOUT_BOX_TESTS = 1;  // every object found is intersected at once
inline constexpr int DESCEND_LEAF_BOX_TESTS = 2;     // objects in the order the ray enters their boxes
inline constexpr int DESCEND_NODE_BOX_TESTS = 3;     // nodes too are opened in that order

// Which nodes a search may enter: the test of a node's rectangle against the ray's position, and
// (for the vista buffer) the marks of the nodes that do not cover the current line, or null.
struct BufferPosition {
    int x = 0, y = 0;
    // Walking the tree (method 3), only x is compared; y is taken care of by the marks.
    bool columns_only = false;
    const std::uint8_t* off_line = nullptr;  // one byte per node, non-zero when marked

    // Added to a leaf's order for the lower bound of its hits along this search's ray.
    double order_base = 0.0;
    // Leaves whose order (plus order_base) is beyond this are not looked at: the best hit's depth
    // (the order bounds the depth of a hit), or a fixed limit.
    bool order_limit_is_best = true;
    double order_limit = 0.0;

    bool marked(std::size_t node) const { return off_line != nullptr && off_line[node] != 0; }
    bool passes(const Rect& r) const { return columns_only ? r.xmin <= x && x <= r.xmax : r.holds(x, y); }
};

// The nearest hit strictly nearer than best.depth among the objects whose rectangles hold the
// position; hit is the object whose test produced it. Methods 1 and 2 take the candidates from
// the bins (the leaves a walk down the tree would reach); method 3 walks the tree. An unknown
// method: "Unkown algorithm.\n", exit 1. Counts projection_tests (and the box tests).
bool buffer_search(const BufferTree& tree, const BufferPosition& at, int method, const Ray& ray,
                   Intersection& best, const Object*& hit, HitContext& context, SharedQueues& queues);

// Cuts a convex polygon down to its part inside each of four planes n . p - d <= 0 in turn. The
// polygon may end with no vertex. Room for every vertex the cuts can add to a quadrilateral.
inline constexpr int CLIP_MAX_VERTICES = 16;
struct Polygon {
    std::array<Vector3, CLIP_MAX_VERTICES> vertices{};
    int count = 0;
};
void clip_polygon(Polygon& polygon, const std::array<Vector3, 4>& normals,
                  const std::array<double, 4>& distances);

// The six faces of the box whose corner k has the upper x for bit 0 of k, the upper y for bit 1
// and the upper z for bit 2.
inline constexpr std::array<std::array<int, 4>, 6> BOX_FACE_CORNERS = {{
    {0, 1, 3, 2},
    {4, 5, 7, 6},
    {0, 1, 5, 4},
    {2, 3, 7, 6},
    {1, 3, 7, 5},
    {0, 2, 6, 4},
}};
// The corners of a box in that numbering.
std::array<Vector3, 8> box_corners(const BoundingBox& box);

// The distances from a point to the nearest and to the farthest point of a box, each made a
// little smaller or larger than computed, so that the hits a shape computes on its box's
// surface never fall outside them.
double nearest_box_distance(const Vector3& p, const BoundingBox& box);
double farthest_box_distance(const Vector3& p, const BoundingBox& box);

}  // namespace zeltra
