#include "accel/sah_tree.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include "accel/buffer_tree.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/object.h"
#include "geometry/ray.h"
#include "shapes/cone.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"

namespace zeltra {

namespace {

// A box longer than this on some axis is taken as unbounded: it would swallow every split.
constexpr double SAH_UNBOUNDED_LENGTH = 1e20;
// Bins per axis of the heuristic's sweep.
constexpr int SAH_BINS = 12;
// Cost of opening a node against one object test, in the heuristic.
constexpr double SAH_TRAVERSAL_COST = 0.5;
// The box test's limits, as in the bounding slabs: "no limit", and a box whose far side is nearer
// than SAH_MIN_EXIT lies behind the ray's origin.
constexpr double SAH_FAR = 1e30;
constexpr double SAH_MIN_EXIT = 1e-5;
// The build asks whether to stop after sorting this many objects into bins, and every so often
// while it waits for another thread.
constexpr std::size_t SAH_CHECK_OBJECTS = 1 << 16;
constexpr std::chrono::milliseconds SAH_CHECK_WAIT{20};
// A range of at least this many objects may have its left half built by another thread.
constexpr std::size_t SAH_PARALLEL_RANGE = 4096;
// A list is entered in parts of at least this many objects, on threads of their own.
constexpr std::size_t SAH_ENTER_PART = 2048;

struct Bounds {
    Vector3 low{SAH_FAR, SAH_FAR, SAH_FAR};
    Vector3 high{-SAH_FAR, -SAH_FAR, -SAH_FAR};

    void grow(const Vector3& lo, const Vector3& hi) {
        low = {std::min(low.x, lo.x), std::min(low.y, lo.y), std::min(low.z, lo.z)};
        high = {std::max(high.x, hi.x), std::max(high.y, hi.y), std::max(high.z, hi.z)};
    }
    void grow(const Bounds& b) { grow(b.low, b.high); }
    bool empty() const { return high.x < low.x; }
    // Half the surface area: all the heuristic needs is the ratio of two of them.
    double area() const {
        if (empty()) return 0.0;
        const Vector3 e = high - low;
        return e.x * e.y + e.y * e.z + e.z * e.x;
    }
};

double axis_of(const Vector3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

struct BuildObject {
    Bounds box;
    Vector3 centre;
    const Object* object;
};

// A node of the binary tree by the builder that made it (its fragment) and its place among that
// builder's nodes, packed as fragment << 32 | place; negative for none.
using NodeLink = std::int64_t;

// The binary tree of the build, collapsed into eight-way nodes afterwards.
struct BinaryNode {
    Bounds box;
    NodeLink left = -1, right = -1;  // children, or -1 for a leaf
    std::uint32_t first = 0, count = 0;
};

// The nodes of one tree, made by one or more builders, each into a fragment of its own that
// stays where it is while others are added.
struct BinaryTree {
    std::deque<std::vector<BinaryNode>> fragments;
    std::mutex adding;

    const BinaryNode& node(NodeLink link) const {
        return fragments[static_cast<std::size_t>(link >> 32)][static_cast<std::size_t>(link & 0xFFFFFFFF)];
    }
    std::size_t size() const {
        std::size_t n = 0;
        for (const auto& f : fragments) n += f.size();
        return n;
    }
};

// What the builders of one tree share: how many of their threads may work at once (a thread
// holds a slot while it builds, and gives it up while it waits for another), the smallest half
// worth a thread of its own, and whether the build is to stop (the calling thread's check threw,
// or a building thread failed).
struct BuildCrew {
    BuildCrew(unsigned threads, std::size_t objects)
        : slots(static_cast<std::ptrdiff_t>(threads) - 1),
          parallel(threads > 1),
          // About four halves per thread, so that no thread is left with a large share.
          least_half(std::max(SAH_PARALLEL_RANGE, objects / (4 * std::max(threads, 1u)))) {}
    std::counting_semaphore<SAH_MAX_THREADS> slots;  // the calling thread holds one of its own
    bool parallel;
    std::size_t least_half;
    std::atomic<bool> stop{false};
    BinaryTree tree;
};

// Builds the binary tree over a range of objects, splitting large ranges between threads: the
// left half of a split goes to a builder on a thread of its own, with a fragment of its own,
// while this one goes on with the right half. The tree's shape and boxes depend only on the
// objects and their order, which each split leaves to the two halves alone, so the tree is the
// same whatever the number of threads (only which fragment holds a node differs, and the
// collapse into eight-way nodes follows the links). Only the builder of the calling thread, the
// one given check, calls it.
class Builder {
  public:
    Builder(std::vector<BuildObject>& objects, void (*check)(), BuildCrew& crew)
        : objects_(objects), check_(check), crew_(crew) {
        const std::lock_guard lock(crew.tree.adding);
        fragment_ = static_cast<NodeLink>(crew.tree.fragments.size()) << 32;
        nodes_ = &crew.tree.fragments.emplace_back();
    }

    NodeLink build(std::size_t first, std::size_t last, int depth) {
        Bounds box, centres;
        for (std::size_t i = first; i < last; ++i) {
            box.grow(objects_[i].box);
            centres.grow(objects_[i].centre, objects_[i].centre);
        }
        const std::size_t place = nodes_->size();
        const NodeLink index = fragment_ | static_cast<NodeLink>(place);
        nodes_->push_back(
            {box, -1, -1, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first)});
        const std::size_t count = last - first;
        if (count <= 1 || depth >= SAH_MAX_DEPTH) return index;

        binned_ += count;
        if (binned_ >= SAH_CHECK_OBJECTS) {
            binned_ = 0;
            if (check_) check_();
            // A failed or stopped build ends soon on every thread; its tree is thrown away.
            if (crew_.stop.load(std::memory_order_relaxed)) return index;
        }

        // The cheapest split among the bin boundaries of all three axes, the objects sorted into
        // the bins of every axis in one pass.
        std::array<double, 3> low{}, extent{};
        std::array<bool, 3> usable{};
        for (int axis = 0; axis < 3; ++axis) {
            const auto a = static_cast<std::size_t>(axis);
            low[a] = axis_of(centres.low, axis);
            extent[a] = axis_of(centres.high, axis) - low[a];
            usable[a] = extent[a] > 0.0;
        }
        std::array<std::array<Bounds, SAH_BINS>, 3> bins{};
        std::array<std::array<std::size_t, SAH_BINS>, 3> counts{};
        for (std::size_t i = first; i < last; ++i) {
            const BuildObject& o = objects_[i];
            for (int axis = 0; axis < 3; ++axis) {
                const auto a = static_cast<std::size_t>(axis);
                if (!usable[a]) continue;
                const auto b = static_cast<std::size_t>(bin_of(axis_of(o.centre, axis), low[a], extent[a]));
                bins[a][b].grow(o.box);
                ++counts[a][b];
            }
        }
        double best_cost = SAH_FAR;
        int best_axis = -1;
        int best_bin = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const auto a = static_cast<std::size_t>(axis);
            if (!usable[a]) continue;
            // Areas and counts of everything right of each boundary, then a sweep from the left.
            std::array<double, SAH_BINS> right_area{};
            std::array<std::size_t, SAH_BINS> right_count{};
            Bounds right;
            std::size_t right_n = 0;
            for (int b = SAH_BINS - 1; b > 0; --b) {
                right.grow(bins[a][static_cast<std::size_t>(b)]);
                right_n += counts[a][static_cast<std::size_t>(b)];
                right_area[static_cast<std::size_t>(b)] = right.area();
                right_count[static_cast<std::size_t>(b)] = right_n;
            }
            Bounds left;
            std::size_t left_n = 0;
            for (int b = 1; b < SAH_BINS; ++b) {
                left.grow(bins[a][static_cast<std::size_t>(b - 1)]);
                left_n += counts[a][static_cast<std::size_t>(b - 1)];
                const std::size_t rn = right_count[static_cast<std::size_t>(b)];
                if (left_n == 0 || rn == 0) continue;
                const double cost = left.area() * static_cast<double>(left_n) +
                                    right_area[static_cast<std::size_t>(b)] * static_cast<double>(rn);
                if (cost < best_cost) {
                    best_cost = cost;
                    best_axis = axis;
                    best_bin = b;
                }
            }
        }

        std::size_t middle;
        if (best_axis < 0) {
            // Every centre alike: the boxes cannot be told apart, so one leaf unless it is large,
            // then halves in list order.
            if (count <= static_cast<std::size_t>(SAH_MAX_LEAF) * 4) return index;
            middle = first + count / 2;
        } else {
            const double parent_area = box.area();
            const double split_cost = SAH_TRAVERSAL_COST + (parent_area > 0.0 ? best_cost / parent_area
                                                                              : static_cast<double>(count));
            if (count <= static_cast<std::size_t>(SAH_MAX_LEAF) && static_cast<double>(count) <= split_cost)
                return index;
            const double split_low = low[static_cast<std::size_t>(best_axis)];
            const double split_extent = extent[static_cast<std::size_t>(best_axis)];
            const auto split = std::partition(
                objects_.begin() + static_cast<std::ptrdiff_t>(first),
                objects_.begin() + static_cast<std::ptrdiff_t>(last), [&](const BuildObject& o) {
                    return bin_of(axis_of(o.centre, best_axis), split_low, split_extent) < best_bin;
                });
            middle = static_cast<std::size_t>(split - objects_.begin());
        }
        const auto [left, right] = build_halves(first, middle, last, depth + 1);
        (*nodes_)[place].left = left;
        (*nodes_)[place].right = right;
        return index;
    }

  private:
    static int bin_of(double centre, double low, double extent) {
        const int b = static_cast<int>((centre - low) / extent * SAH_BINS);
        return std::clamp(b, 0, SAH_BINS - 1);
    }

    bool take_thread(std::size_t count) const { return crew_.parallel && count >= crew_.least_half; }

    // The roots of the trees over [first, middle) and [middle, last).
    std::pair<NodeLink, NodeLink> build_halves(std::size_t first, std::size_t middle, std::size_t last,
                                               int depth) {
        if (!take_thread(middle - first)) {
            const NodeLink left = build(first, middle, depth);
            return {left, build(middle, last, depth)};
        }
        // The left half on a thread of its own, into nodes of its own.
        struct Half {
            explicit Half(Builder b) : builder(std::move(b)) {}
            Builder builder;
            NodeLink root = -1;
            std::exception_ptr error;
            std::mutex mutex;
            std::condition_variable done_signal;
            bool done = false;
        };
        Half half(Builder(objects_, nullptr, crew_));
        std::thread worker;
        try {
            worker = std::thread([&half, first, middle, depth] {
                half.builder.crew_.slots.acquire();
                try {
                    half.root = half.builder.build(first, middle, depth);
                } catch (...) {
                    half.error = std::current_exception();
                    half.builder.crew_.stop.store(true, std::memory_order_relaxed);
                }
                half.builder.crew_.slots.release();
                const std::lock_guard lock(half.mutex);
                half.done = true;
                half.done_signal.notify_one();
            });
        } catch (const std::system_error&) {
            // No thread to be had: both halves here.
            const NodeLink left = build(first, middle, depth);
            return {left, build(middle, last, depth)};
        }
        // Whatever happens here, the worker is waited for before its state goes. The calling
        // thread goes on asking whether to stop while it waits.
        std::exception_ptr error;
        const auto fail = [&error, this] {
            error = std::current_exception();
            crew_.stop.store(true, std::memory_order_relaxed);
        };
        const auto ask = [&] {
            if (!check_ || error) return;
            try {
                check_();
            } catch (...) {
                fail();
            }
        };
        NodeLink right = -1;
        try {
            right = build(middle, last, depth);
        } catch (...) {
            fail();
        }
        // This thread's slot goes to the others while it waits.
        crew_.slots.release();
        {
            std::unique_lock lock(half.mutex);
            while (!half.done) {
                half.done_signal.wait_for(lock, SAH_CHECK_WAIT);
                if (half.done) break;
                lock.unlock();
                ask();
                lock.lock();
            }
        }
        worker.join();
        // Back to work once a slot is free.
        while (!crew_.slots.try_acquire_for(SAH_CHECK_WAIT)) ask();
        if (error) std::rethrow_exception(error);
        if (half.error) std::rethrow_exception(half.error);
        return {half.root, right};
    }

    std::vector<BuildObject>& objects_;
    void (*check_)();
    BuildCrew& crew_;
    NodeLink fragment_ = 0;
    std::vector<BinaryNode>* nodes_ = nullptr;
    std::size_t binned_ = 0;
};

void set_slot(SahNode& node, std::size_t slot, const Bounds& box, SahChild child) {
    store_float_box(node.boxes, static_cast<int>(slot), {box.low.x, box.low.y, box.low.z},
                    {box.high.x, box.high.y, box.high.z});
    node.children[slot] = child;
}

// Makes the eight-way node over a binary node: its two children, then, while there is room, the
// inner child of the largest area replaced by its own two. Returns the node's index and the
// eight-way levels under it (counting itself).
std::uint32_t collapse(SahTree& tree, const BinaryTree& binary, NodeLink index, int& levels) {
    std::array<NodeLink, SAH_WIDTH> slots{};
    int used = 0;
    const BinaryNode& top = binary.node(index);
    if (top.left < 0) {
        slots[0] = index;
        used = 1;
    } else {
        slots[0] = top.left;
        slots[1] = top.right;
        used = 2;
        while (used < SAH_WIDTH) {
            int widest = -1;
            double widest_area = -1.0;
            for (int s = 0; s < used; ++s) {
                const BinaryNode& n = binary.node(slots[static_cast<std::size_t>(s)]);
                if (n.left >= 0 && n.box.area() > widest_area) {
                    widest_area = n.box.area();
                    widest = s;
                }
            }
            if (widest < 0) break;
            const BinaryNode& n = binary.node(slots[static_cast<std::size_t>(widest)]);
            slots[static_cast<std::size_t>(widest)] = n.left;
            slots[static_cast<std::size_t>(used++)] = n.right;
        }
    }

    const auto node_index = static_cast<std::uint32_t>(tree.nodes.size());
    tree.nodes.emplace_back();
    SahNode node;
    int deepest = 0;
    for (int s = 0; s < SAH_WIDTH; ++s) {
        const auto slot = static_cast<std::size_t>(s);
        if (s >= used) {
            clear_float_box(node.boxes, s);
            node.children[slot] = SahChild{};
            continue;
        }
        const BinaryNode& n = binary.node(slots[slot]);
        if (n.left < 0) {
            set_slot(node, slot, n.box, SahChild{n.first, n.count});
        } else {
            int below = 0;
            const std::uint32_t child = collapse(tree, binary, slots[slot], below);
            deepest = std::max(deepest, below);
            set_slot(node, slot, n.box, SahChild{child, 0});
        }
    }
    tree.nodes[node_index] = node;
    levels = deepest + 1;
    return node_index;
}

// A polygon: a triangle, or what is left of one after cutting it along axis planes.
struct Polygon {
    std::array<Vector3, 12> points;
    int count = 0;
};

// The part of the polygon on one side of the plane where the axis has the value at: below it
// (keep_below) or above it. The cut points are computed from the two ends of each crossing edge.
Polygon clip(const Polygon& polygon, int axis, double at, bool keep_below) {
    Polygon out;
    const auto inside = [&](const Vector3& p) {
        return keep_below ? axis_of(p, axis) <= at : axis_of(p, axis) >= at;
    };
    for (int i = 0; i < polygon.count; ++i) {
        const Vector3& a = polygon.points[static_cast<std::size_t>(i)];
        const Vector3& b = polygon.points[static_cast<std::size_t>((i + 1) % polygon.count)];
        const bool a_in = inside(a);
        const bool b_in = inside(b);
        if (a_in && out.count < 12) out.points[static_cast<std::size_t>(out.count++)] = a;
        if (a_in != b_in && out.count < 12) {
            const double t = (at - axis_of(a, axis)) / (axis_of(b, axis) - axis_of(a, axis));
            Vector3 p = a + t * (b - a);
            // Exactly on the plane, whatever the rounding of the other coordinates.
            if (axis == 0) p.x = at;
            if (axis == 1) p.y = at;
            if (axis == 2) p.z = at;
            out.points[static_cast<std::size_t>(out.count++)] = p;
        }
    }
    return out;
}

double polygon_area(const Polygon& polygon) {
    Vector3 sum{0, 0, 0};
    for (int i = 1; i + 1 < polygon.count; ++i)
        sum += cross(polygon.points[static_cast<std::size_t>(i)] - polygon.points[0],
                     polygon.points[static_cast<std::size_t>(i + 1)] - polygon.points[0]);
    return 0.5 * length(sum);
}

// A long thin triangle across an axis-aligned box fills little of it, and a ray through the box
// would test it for nothing. Such a triangle is entered as several pieces: its box is halved
// along its longest axis while the box is much larger than the part of the triangle inside it,
// and each half keeps the box of that part (never more than the halved box). Every piece refers
// to the whole triangle, so a search that meets two of them tests it twice; the nearer-only rule
// keeps the first hit.
constexpr double SAH_SPLIT_RATIO = 6.0;
constexpr int SAH_SPLIT_LEVELS = 4;
// The pieces beyond one per object are at most this many times the objects, so that a scene of
// nothing but slivers takes a bounded amount of memory.
constexpr std::size_t SAH_EXTRA_PIECES_PER_OBJECT = 8;
// Pieces are kept a little larger than their polygon, so that a hit the triangle's own test finds
// a rounding error outside the exact edges still lies in a piece.
constexpr double SAH_PIECE_MARGIN = 1e-9;

void split_triangle(std::vector<BuildObject>& out, const Object* object, const Polygon& polygon,
                    const Bounds& box, int level, std::size_t& extra_pieces) {
    const double area = polygon_area(polygon);
    if (level >= SAH_SPLIT_LEVELS || polygon.count < 3 || extra_pieces == 0 ||
        !(box.area() > SAH_SPLIT_RATIO * area)) {
        BuildObject item;
        item.box = box;
        item.centre = 0.5 * (box.low + box.high);
        item.object = object;
        out.push_back(item);
        return;
    }
    const Vector3 extent = box.high - box.low;
    int axis = 0;
    if (extent.y > extent.x) axis = 1;
    if (extent.z > axis_of(extent, axis)) axis = 2;
    const double at = 0.5 * (axis_of(box.low, axis) + axis_of(box.high, axis));
    --extra_pieces;
    for (const bool below : {true, false}) {
        const Polygon part = clip(polygon, axis, at, below);
        if (part.count == 0) continue;
        Bounds piece;
        for (int i = 0; i < part.count; ++i)
            piece.grow(part.points[static_cast<std::size_t>(i)], part.points[static_cast<std::size_t>(i)]);
        const Vector3 margin = SAH_PIECE_MARGIN * extent + Vector3{1e-12, 1e-12, 1e-12};
        piece.low = piece.low - margin;
        piece.high = piece.high + margin;
        // Within the box being halved, and within its half.
        Bounds half = box;
        if (below) {
            if (axis == 0) half.high.x = at;
            if (axis == 1) half.high.y = at;
            if (axis == 2) half.high.z = at;
        } else {
            if (axis == 0) half.low.x = at;
            if (axis == 1) half.low.y = at;
            if (axis == 2) half.low.z = at;
        }
        piece.low = {std::max(piece.low.x, half.low.x), std::max(piece.low.y, half.low.y),
                     std::max(piece.low.z, half.low.z)};
        piece.high = {std::min(piece.high.x, half.high.x), std::min(piece.high.y, half.high.y),
                      std::min(piece.high.z, half.high.z)};
        if (piece.high.x < piece.low.x || piece.high.y < piece.low.y || piece.high.z < piece.low.z) continue;
        split_triangle(out, object, part, piece, level + 1, extra_pieces);
    }
}

// Enters an object with a finite box: a triangle perhaps as several pieces, anything else whole.
void enter_bounded(std::vector<BuildObject>& out, const Object* object, const Bounds& box,
                   std::size_t& extra_pieces) {
    const ObjectType type = object->type();
    if (type == ObjectType::TRIANGLE || type == ObjectType::SMOOTH_TRIANGLE) {
        const auto& triangle = static_cast<const Triangle&>(*object);
        if (!triangle.degenerate) {
            Polygon polygon;
            polygon.points[0] = triangle.p1;
            polygon.points[1] = triangle.p2;
            polygon.points[2] = triangle.p3;
            polygon.count = 3;
            split_triangle(out, object, polygon, box, 0, extra_pieces);
            return;
        }
    }
    BuildObject item;
    item.box = box;
    item.centre = 0.5 * (box.low + box.high);
    item.object = object;
    out.push_back(item);
}

// Enters the objects in their order, with at most extra_pieces pieces beyond one per object in
// all. Parts of a long list are entered side by side, each as if the pieces could not run out;
// when they together stay within the limit, no object entered alone would have found them run
// out either, and the parts joined in order are what one pass gives. Otherwise one pass does it.
void enter_objects(std::vector<BuildObject>& out,
                   const std::vector<std::pair<const Object*, Bounds>>& objects, std::size_t extra_pieces,
                   unsigned threads) {
    const auto enter_range = [&objects, extra_pieces](std::vector<BuildObject>& into, std::size_t first,
                                                      std::size_t last) {
        std::size_t left = extra_pieces;
        for (std::size_t i = first; i < last; ++i)
            enter_bounded(into, objects[i].first, objects[i].second, left);
        return extra_pieces - left;
    };
    const std::size_t parts = std::min<std::size_t>(threads, objects.size() / SAH_ENTER_PART);
    if (parts > 1) {
        std::vector<std::vector<BuildObject>> entered(parts);
        std::vector<std::size_t> used(parts, 0);
        run_parts(
            parts, parts,
            [&](std::size_t p) {
                used[p] =
                    enter_range(entered[p], objects.size() * p / parts, objects.size() * (p + 1) / parts);
            },
            nullptr, [](std::size_t) {});
        std::size_t total_used = 0, total = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            total_used += used[p];
            total += entered[p].size();
        }
        if (total_used <= extra_pieces) {
            out.reserve(total);
            for (const auto& e : entered) out.insert(out.end(), e.begin(), e.end());
            return;
        }
    }
    enter_range(out, 0, objects.size());
}

// A cone, cylinder or ellipsoid at a slant fills little of its box, and a ray through the box
// would test it for nothing: it is entered with the box around its surface instead (for a cone
// the box of its end circles), a little larger for rounding (as a triangle's pieces are) and
// never larger than its own box.
void tighten_to_hull(Bounds& box, const BoundingBox& hull) {
    const Vector3 low = hull.lower_left;
    const Vector3 high = low + hull.lengths;
    const auto margin = [](double lo, double hi) {
        return SAH_PIECE_MARGIN * (std::max(std::fabs(lo), std::fabs(hi)) + (hi - lo)) + 1e-12;
    };
    const Vector3 m{margin(low.x, high.x), margin(low.y, high.y), margin(low.z, high.z)};
    box.low = {std::max(box.low.x, low.x - m.x), std::max(box.low.y, low.y - m.y),
               std::max(box.low.z, low.z - m.z)};
    box.high = {std::min(box.high.x, high.x + m.x), std::min(box.high.y, high.y + m.y),
                std::min(box.high.z, high.z + m.z)};
}

bool finite_box(const BoundingBox& box) {
    const Vector3& lo = box.lower_left;
    const Vector3& len = box.lengths;
    return std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(lo.z) &&
           len.x < SAH_UNBOUNDED_LENGTH && len.y < SAH_UNBOUNDED_LENGTH && len.z < SAH_UNBOUNDED_LENGTH;
}

// The objects of the lanes of four, from index i on, that are spheres: bit k for objects[i + k].
unsigned sphere_lanes(const SahTest* tests, std::uint32_t i) {
    std::uint32_t kinds = 0;
    std::memcpy(&kinds, tests + i, sizeof kinds);
    const __m128i same = _mm_cmpeq_epi8(_mm_cvtsi32_si128(static_cast<int>(kinds)),
                                        _mm_set1_epi8(static_cast<char>(SahTest::SPHERE)));
    return static_cast<unsigned>(_mm_movemask_epi8(same)) & 0xFu;
}

// The sphere test of the lanes (bits of objects i + k) on the copies: bit k of the result set
// where the ray meets sphere i + k, with its roots in d1[k] and d2[k]. It is the sphere's own test
// (sphere_roots) step for step, so that every root is the same to the last bit and counted alike:
// d1 the far and d2 the near root, both the one valid root when only one is.
[[gnu::always_inline]] inline unsigned four_sphere_hits(const SahSpheres& s, std::uint32_t i, unsigned lanes,
                                                        const Ray& ray, double* d1, double* d2,
                                                        Stats& counters) {
    counters.sphere_tests += std::popcount(lanes);
    unsigned met = 0;
#if defined(__AVX__)
    // Lane by lane the same operations in the same order as the test of one sphere.
    const __m256d ox = _mm256_loadu_pd(s.x.data() + i) - _mm256_set1_pd(ray.origin.x);
    const __m256d oy = _mm256_loadu_pd(s.y.data() + i) - _mm256_set1_pd(ray.origin.y);
    const __m256d oz = _mm256_loadu_pd(s.z.data() + i) - _mm256_set1_pd(ray.origin.z);
    const __m256d radius_sq = _mm256_loadu_pd(s.radius_sq.data() + i);
    const __m256d oc_sq = ox * ox + oy * oy + oz * oz;
    const __m256d tca = ox * _mm256_set1_pd(ray.direction.x) + oy * _mm256_set1_pd(ray.direction.y) +
                        oz * _mm256_set1_pd(ray.direction.z);
    const __m256d tolerance = _mm256_set1_pd(SPHERE_DEPTH_TOLERANCE);
    const __m256d farthest = _mm256_set1_pd(SPHERE_MAX_DISTANCE);
    // Inside, or the centre not behind the origin.
    const __m256d ahead =
        _mm256_or_pd(_mm256_cmp_pd(oc_sq, radius_sq, _CMP_LT_OQ), _mm256_cmp_pd(tca, tolerance, _CMP_NLT_UQ));
    const __m256d hc_sq = radius_sq - oc_sq + tca * tca;
    const __m256d crossed = _mm256_cmp_pd(hc_sq, tolerance, _CMP_NLT_UQ);
    const __m256d hc = _mm256_sqrt_pd(hc_sq);
    const __m256d far = tca + hc;
    const __m256d near = tca - hc;
    const __m256d far_valid =
        _mm256_and_pd(_mm256_cmp_pd(far, tolerance, _CMP_GE_OQ), _mm256_cmp_pd(far, farthest, _CMP_LE_OQ));
    const __m256d near_valid =
        _mm256_and_pd(_mm256_cmp_pd(near, tolerance, _CMP_GE_OQ), _mm256_cmp_pd(near, farthest, _CMP_LE_OQ));
    const __m256d hit = _mm256_and_pd(_mm256_and_pd(ahead, crossed), _mm256_or_pd(far_valid, near_valid));
    met = static_cast<unsigned>(_mm256_movemask_pd(hit)) & lanes;
    // Where one root alone is valid, both are that one.
    _mm256_storeu_pd(d1, _mm256_blendv_pd(near, far, far_valid));
    _mm256_storeu_pd(d2, _mm256_blendv_pd(far, near, near_valid));
#else
    for (unsigned m = lanes; m != 0; m &= m - 1u) {
        const int k = std::countr_zero(m);
        const std::uint32_t j = i + static_cast<std::uint32_t>(k);
        if (sphere_roots({s.x[j], s.y[j], s.z[j]}, s.radius_sq[j], ray.origin, ray.direction, d1[k], d2[k]))
            met |= 1u << k;
    }
#endif
    counters.sphere_tests_succeeded += std::popcount(met);
    return met;
}

// Four objects of a leaf from index i on, up to the leaf's end: the lanes they take (bit k for
// objects[i + k]), those of them that are spheres, and the spheres among them that the ray meets,
// with their roots.
struct FourObjects {
    unsigned lanes = 0, spheres = 0, met = 0;
    alignas(32) double d1[4], d2[4];

    FourObjects(const SahTree& tree, std::uint32_t i, std::uint32_t last, const Ray& ray, Stats& counters)
        : lanes(last - i >= 4 ? 0xFu : (1u << (last - i)) - 1u),
          spheres(sphere_lanes(tree.tests.data(), i) & lanes) {
        if (spheres != 0) met = four_sphere_hits(tree.spheres, i, spheres, ray, d1, d2, counters);
    }
};

bool empty_box(const BoundingBox& box) {
    return box.lengths.x < 0.0 || box.lengths.y < 0.0 || box.lengths.z < 0.0;
}

}  // namespace

void build_sah_tree(SahTree& tree, const Object* objects, void (*check)(), unsigned threads) {
    tree = SahTree{};
    std::vector<BuildObject> bounded;
    try {
        std::size_t count = 0;
        std::vector<std::pair<const Object*, Bounds>> finite;
        for (const Object* o = objects; o != nullptr; o = o->next.get()) {
            ++count;
            const Object* entered = o;
            if (o->kind & OBJ_LIGHT_SOURCE) {
                entered = o->looks_like();
                if (entered == nullptr) continue;
            }
            const BoundingBox& b = entered->bbox;
            // No ray enters an empty box, so its object is never tested (as in the slabs).
            if (empty_box(b)) continue;
            if (!finite_box(b)) {
                tree.unbounded.push_back(entered);
                tree.unbounded_tests.push_back(direct_test_of(*entered));
                continue;
            }
            Bounds box;
            box.grow(b.lower_left, box_upper(b));
            if (entered->type() == ObjectType::CONE)
                tighten_to_hull(box, cone_hull_box(static_cast<const Cone&>(*entered)));
            else if (entered->type() == ObjectType::ELLIPSOID)
                tighten_to_hull(box, ellipsoid_hull_box(static_cast<const Sphere&>(*entered)));
            finite.emplace_back(entered, box);
        }
        enter_objects(bounded, finite, SAH_EXTRA_PIECES_PER_OBJECT * count,
                      std::clamp(threads, 1u, SAH_MAX_THREADS));
        if (bounded.empty()) return;
        if (bounded.size() > 0x7FFFFFFF)
            raise_scene_error("Failed to allocate bounding slab reference information\n");

        BuildCrew crew(std::clamp(threads, 1u, SAH_MAX_THREADS), bounded.size());
        Builder builder(bounded, check, crew);
        const NodeLink root_link = builder.build(0, bounded.size(), 0);
        tree.objects.reserve(bounded.size());
        tree.tests.reserve(bounded.size() + SAH_LANE_PADDING);
        SahSpheres& spheres = tree.spheres;
        for (std::vector<double>* v : {&spheres.x, &spheres.y, &spheres.z, &spheres.radius_sq})
            v->assign(bounded.size() + SAH_LANE_PADDING, 0.0);
        for (const BuildObject& b : bounded) {
            const SahTest how = direct_test_of(*b.object);
            const std::size_t i = tree.objects.size();
            if (how == SahTest::SPHERE) {
                const auto& sphere = static_cast<const Sphere&>(*b.object);
                spheres.x[i] = sphere.center.x;
                spheres.y[i] = sphere.center.y;
                spheres.z[i] = sphere.center.z;
                spheres.radius_sq[i] = sphere.radius_sq();
            }
            tree.objects.push_back(b.object);
            tree.tests.push_back(how);
        }
        tree.tests.insert(tree.tests.end(), SAH_LANE_PADDING, SahTest::OPERATIONS);
        tree.nodes.reserve(crew.tree.size() / 2 + 1);
        int levels = 0;
        collapse(tree, crew.tree, root_link, levels);
        tree.depth = levels;
        const BinaryNode& root = crew.tree.node(root_link);
        tree.bounds = {root.box.low, root.box.high - root.box.low};
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("composite");
    }
}

namespace {

// The search itself. limit() says how far boxes are still worth opening; it may fall only when a
// leaf has been tested (Shrinking), and boxes left on the stack are then checked against it again.
// leaf(first, count) tests a leaf's objects and returns true to end the search.
template <bool Shrinking, typename Limit, typename Leaf>
[[gnu::hot]] bool search(const SahTree& tree, const Ray& ray, SahStack& stack, HitContext& context,
                         Limit limit, Leaf leaf) {
    const RayFloatBox8 boxes({ray.origin.x, ray.origin.y, ray.origin.z},
                             {ray.direction.x, ray.direction.y, ray.direction.z}, SAH_MIN_EXIT);
    const SahNode* const nodes = tree.nodes.data();
    SahStackEntry* const entries = stack.entries.data();
    int top = 0;
    long tests = 0;
    long hits = 0;
    bool stopped = false;
    // The limit as a float at or above it, so that no box within it is dropped (and not below
    // the least exit, which the test assumes), and what a box's computed entry may reach when its
    // exact one is at the limit.
    const auto far_of = [](double l) { return float_loosely_above(std::max(l, SAH_MIN_EXIT)); };
    float far = far_of(limit());
    float cull = far * FLOAT_BOX_WIDENING;
    alignas(32) float depth[SAH_WIDTH];
    SahChild current{0, 0};
    for (;;) {
        if (current.count == 0) {
            const SahNode& node = nodes[current.first];
            tests += std::popcount(node.boxes.used());
            unsigned mask = boxes.test(node.boxes, far, depth);
            if (mask != 0) {
                // The children the ray enters, nearest first; of two at the same depth the one
                // in the earlier slot. One or two (the usual case) need no sorting loop.
                hits += std::popcount(mask);
                const int a = std::countr_zero(mask);
                mask &= mask - 1u;
                if (mask == 0) {
                    current = node.children[static_cast<std::size_t>(a)];
                    continue;
                }
                const int b = std::countr_zero(mask);
                mask &= mask - 1u;
                if (mask == 0) {
                    const bool swap = depth[b] < depth[a];
                    const int nearer = swap ? b : a;
                    const int farther = swap ? a : b;
                    entries[top++] = {node.children[static_cast<std::size_t>(farther)], depth[farther]};
                    current = node.children[static_cast<std::size_t>(nearer)];
                    continue;
                }
                SahStackEntry open[SAH_WIDTH];
                open[0] = {node.children[static_cast<std::size_t>(a)], depth[a]};
                int n = 1;
                const auto insert = [&](int i) {
                    const SahStackEntry e{node.children[static_cast<std::size_t>(i)], depth[i]};
                    int j = n++;
                    while (j > 0 && open[j - 1].entry > e.entry) {
                        open[j] = open[j - 1];
                        --j;
                    }
                    open[j] = e;
                };
                insert(b);
                while (mask != 0) {
                    insert(std::countr_zero(mask));
                    mask &= mask - 1u;
                }
                for (int j = n - 1; j > 0; --j) entries[top++] = open[j];
                current = open[0].child;
                continue;
            }
        } else {
            if (leaf(current.first, current.count)) {
                stopped = true;
                break;
            }
            if constexpr (Shrinking) {
                far = far_of(limit());
                cull = far * FLOAT_BOX_WIDENING;
            }
        }
        // The nearest box still open that lies within the limit.
        if constexpr (Shrinking) {
            while (top > 0 && entries[top - 1].entry > cull) --top;
        }
        if (top == 0) break;
        current = entries[--top].child;
    }
    Stats& counters = context.stats;
    counters.slab_tests += tests;
    counters.slab_tests_succeeded += hits;
    return stopped;
}

}  // namespace

bool intersect_sah(const SahTree& tree, const Ray& ray, Intersection& best, const Object*& hit,
                   HitContext& context, SahStack& stack) {
    bool found = false;
    Intersection candidate;
    // One intersection stack for the objects the search tests, one after the other.
    OpenStack open(context.stacks);
    IntersectionStack& hits = *open;
    const auto test = [&](const Object* object) {
        if (object_nearest_hit_on(candidate, *object, ray, hits, context) && candidate.depth < best.depth) {
            best = candidate;
            hit = object;
            found = true;
        }
    };
    // A direct test's hit at this depth, when nearer than the best.
    const auto take = [&](const Object* object, double depth) {
        if (!(depth < best.depth)) return;
        set_hit_along(best, ray, depth, object);
        hit = object;
        found = true;
    };
    for (std::size_t u = 0; u < tree.unbounded.size(); ++u) {
        const Object* const object = tree.unbounded[u];
        const SahTest how = tree.unbounded_tests[u];
        double depth = 0.0;
        if (how == SahTest::OPERATIONS)
            test(object);
        else if (direct_nearest_hit(how, *object, ray, depth, context.stats))
            take(object, depth);
    }
    if (tree.nodes.empty()) return found;
    const Object* const* const objects = tree.objects.data();
    const SahTest* const tests = tree.tests.data();
    Stats& counters = context.stats;
    search<true>(
        tree, ray, stack, context, [&best] { return best.depth; },
        [&](std::uint32_t first, std::uint32_t count) {
            const std::uint32_t last = first + count;
            for (std::uint32_t i = first; i < last; i += 4) {
                const FourObjects four(tree, i, last, ray, counters);
                const double* const d1 = four.d1;
                const double* const d2 = four.d2;
                // In the objects' order, skipping the spheres the ray misses.
                for (unsigned m = four.met | (four.lanes & ~four.spheres); m != 0; m &= m - 1u) {
                    const int k = std::countr_zero(m);
                    const std::uint32_t j = i + static_cast<std::uint32_t>(k);
                    const Object* const object = objects[j];
                    switch (tests[j]) {
                        case SahTest::SPHERE:
                            // The near root (d2) unless rounding put the far one (d1) nearer still, as the
                            // nearest of the two the sphere would push.
                            take(object, d1[k] < d2[k] ? d1[k] : d2[k]);
                            break;
                        case SahTest::OPERATIONS:
                            test(object);
                            break;
                        default: {
                            double depth = 0.0;
                            if (direct_nearest_hit(tests[j], *object, ray, depth, counters))
                                take(object, depth);
                            break;
                        }
                    }
                }
            }
            return false;
        });
    return found;
}

bool visit_sah(const SahTree& tree, const Ray& ray, double max_depth, HitContext& context, SahStack& stack,
               SahVisitor visit, void* user) {
    for (std::size_t u = 0; u < tree.unbounded.size(); ++u) {
        const Object& object = *tree.unbounded[u];
        // A plane or triangle has one hit at most, which the search hands over; every other
        // object, and one that casts no shadow (which the visitor passes by untested), is left to
        // the visitor.
        const SahTest how = tree.unbounded_tests[u];
        if ((how != SahTest::PLANE && how != SahTest::TRIANGLE) || object.no_shadow != 0) {
            if (visit(user, object, nullptr)) return true;
            continue;
        }
        SahHits hits;
        if (direct_nearest_hit(how, object, ray, hits.depth[0], context.stats)) hits.count = 1;
        if (visit(user, object, &hits)) return true;
    }
    if (tree.nodes.empty()) return false;
    const Object* const* const objects = tree.objects.data();
    const SahTest* const tests = tree.tests.data();
    Stats& counters = context.stats;
    return search<false>(
        tree, ray, stack, context, [max_depth] { return max_depth; },
        [&](std::uint32_t first, std::uint32_t count) {
            const std::uint32_t last = first + count;
            for (std::uint32_t i = first; i < last; i += 4) {
                const FourObjects four(tree, i, last, ray, counters);
                const double* const d1 = four.d1;
                const double* const d2 = four.d2;
                const unsigned met = four.met;
                for (unsigned m = four.lanes; m != 0; m &= m - 1u) {
                    const int k = std::countr_zero(m);
                    const std::uint32_t j = i + static_cast<std::uint32_t>(k);
                    const Object& object = *objects[j];
                    SahHits hits;
                    switch (tests[j]) {
                        case SahTest::SPHERE:
                            // The far root, then the near one when it is another, as the sphere pushes them.
                            if ((met >> k) & 1u) {
                                hits.depth[0] = d1[k];
                                hits.depth[1] = d2[k];
                                hits.count = d2[k] != d1[k] ? 2 : 1;
                            }
                            break;
                        case SahTest::TRIANGLE: {
                            double depth = 0.0;
                            if (triangle_hit(ray, static_cast<const Triangle&>(object), depth, counters)) {
                                hits.depth[0] = depth;
                                hits.count = 1;
                            }
                            break;
                        }
                        default:
                            // The visitor tests the object itself: a cone may have more hits than
                            // the hierarchy hands over.
                            if (visit(user, object, nullptr)) return true;
                            continue;
                    }
                    if (visit(user, object, &hits)) return true;
                }
            }
            return false;
        });
}

}  // namespace zeltra
