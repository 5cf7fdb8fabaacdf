#include "accel/slabs.h"

#include <algorithm>
#include <new>

#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// Far enough to stand for "no limit" on either side of any box.
constexpr double SLAB_FAR = 1e30;
// A box whose far side lies nearer than this is behind the ray's origin.
constexpr double SLAB_MIN_EXIT = 1e-5;
// The reference array is sized for the objects and the nodes above them; it grows if a scene
// ever needs more.
constexpr double SLAB_REFS_FACTOR = 1.8;

double axis_of(const Vector3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// The axis along which the boxes of refs[first, last) spread furthest; ties go to the earlier
// axis.
int longest_axis(const std::vector<Object*>& refs, std::size_t first, std::size_t last) {
    Vector3 low{SLAB_FAR, SLAB_FAR, SLAB_FAR};
    Vector3 high{-SLAB_FAR, -SLAB_FAR, -SLAB_FAR};
    for (std::size_t i = first; i < last; ++i) {
        const BoundingBox& b = refs[i]->bbox;
        const Vector3 up = box_upper(b);
        low = {std::min(low.x, b.lower_left.x), std::min(low.y, b.lower_left.y),
               std::min(low.z, b.lower_left.z)};
        high = {std::max(high.x, up.x), std::max(high.y, up.y), std::max(high.z, up.z)};
    }
    const Vector3 extent = high - low;
    int axis = 0;
    if (extent.y > extent.x) axis = 1;
    if (extent.z > axis_of(extent, axis)) axis = 2;
    return axis;
}

// Twice the centre of the box along the axis: the sort key.
double centre_key(const Object* o, int axis) {
    return 2 * axis_of(o->bbox.lower_left, axis) + axis_of(o->bbox.lengths, axis);
}

std::unique_ptr<SlabNode> new_slab_node() {
    return make_or_fail<SlabNode>("composite");
}

// An entry of the range being sorted, with its sort key beside it so that the sort compares
// numbers in one array instead of following a pointer into an object at every comparison.
struct KeyedRef {
    double key;
    Object* ref;
};

// Sorts refs[first, last) by centre along the axis. The sort makes the same comparisons and the
// same moves whether it moves the entries or (key, entry) pairs, so the order, also among equal
// centres, is the one the entries themselves would be left in.
void sort_by_centre(std::vector<Object*>& refs, std::size_t first, std::size_t last, int axis,
                    std::vector<KeyedRef>& scratch) {
    scratch.clear();
    for (std::size_t i = first; i < last; ++i) scratch.push_back({centre_key(refs[i], axis), refs[i]});
    std::sort(scratch.begin(), scratch.end(),
              [](const KeyedRef& a, const KeyedRef& b) { return a.key < b.key; });
    for (std::size_t i = first; i < last; ++i) refs[i] = scratch[i - first].ref;
}

// One level of the build over refs[first, last): sorts the range along its longest axis, halves
// it while it holds more than four entries, and makes a node for each range of at most four.
// Every node made is appended to refs. Returns true when the whole range became one node, the
// root.
bool build_slab_level(SlabTree& tree, std::vector<Object*>& refs, std::size_t first, std::size_t last,
                      std::vector<KeyedRef>& scratch) {
    if (last > first) sort_by_centre(refs, first, last, longest_axis(refs, first, last), scratch);
    if (last - first > static_cast<std::size_t>(SLAB_MAX_CHILDREN)) {
        const std::size_t middle = (first + last) / 2;
        build_slab_level(tree, refs, first, middle, scratch);
        build_slab_level(tree, refs, middle, last, scratch);
        return false;
    }

    auto node = new_slab_node();
    node->child_count = static_cast<std::uint16_t>(last - first);
    Vector3 low{SLAB_FAR, SLAB_FAR, SLAB_FAR};
    Vector3 high{-SLAB_FAR, -SLAB_FAR, -SLAB_FAR};
    for (std::size_t i = first; i < last; ++i) {
        Object* child = refs[i];
        node->children[i - first] = child;
        const Vector3 up = box_upper(child->bbox);
        const Vector3& lo = child->bbox.lower_left;
        low = {std::min(low.x, lo.x), std::min(low.y, lo.y), std::min(low.z, lo.z)};
        high = {std::max(high.x, up.x), std::max(high.y, up.y), std::max(high.z, up.z)};
    }
    // With no children this is the empty box (lower corner 1e30, lengths -2e30) that no ray hits.
    node->bbox = {low, high - low};

    SlabNode* made = node.get();
    try {
        tree.nodes.push_back(std::move(node));
        refs.push_back(made);
    } catch (const std::bad_alloc&) {
        raise_scene_error("Failed to allocate bounding slab reference information\n");
    }
    tree.root = made;
    return true;
}

}  // namespace

std::size_t build_slab_tree(SlabTree& tree, Object* objects) {
    tree.root = nullptr;
    tree.nodes.clear();

    std::size_t count = 0;
    for (Object* o = objects; o != nullptr; o = o->next.get()) ++count;

    std::vector<Object*> refs;
    // Sort space for the largest range, the first level.
    std::vector<KeyedRef> scratch;
    try {
        scratch.reserve(count);
        refs.reserve(static_cast<std::size_t>(static_cast<double>(count + 1) * SLAB_REFS_FACTOR));
        for (Object* o = objects; o != nullptr; o = o->next.get()) {
            if (o->kind & OBJ_LIGHT_SOURCE) {
                if (Object* shape = o->looks_like()) refs.push_back(shape);
            } else {
                refs.push_back(o);
            }
        }
    } catch (const std::bad_alloc&) {
        raise_scene_error("Failed to allocate bounding slab reference information\n");
    }

    // Each level is the range of nodes the previous level appended.
    std::size_t first = 0;
    std::size_t last = refs.size();
    while (!build_slab_level(tree, refs, first, last, scratch)) {
        first = last;
        last = refs.size();
    }
    return refs.size();
}

bool slabs_worth_using(std::size_t entries, int slab_threshold) {
    return static_cast<unsigned>(slab_threshold) <= entries;
}

RayBoxInfo make_ray_box_info(const Ray& ray) {
    RayBoxInfo info;
    info.origin = ray.origin;
    const Vector3& d = ray.direction;
    info.nonzero = {d.x != 0.0, d.y != 0.0, d.z != 0.0};
    info.positive = {d.x > 0.0, d.y > 0.0, d.z > 0.0};
    info.inverse = {d.x != 0.0 ? 1.0 / d.x : 0.0, d.y != 0.0 ? 1.0 / d.y : 0.0, d.z != 0.0 ? 1.0 / d.z : 0.0};
    return info;
}

namespace {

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

// The box test without its counters: true on a hit, with the entry depth.
inline bool box_entry(const RayBoxInfo& info, const BoundingBox& box, double& entry) {
    double near = -SLAB_FAR;
    double far = SLAB_FAR;
    const Vector3& lo = box.lower_left;
    const Vector3& len = box.lengths;
    // Evaluated without short-circuit so the three axes run as one straight sequence.
    const bool inside =
        clip_axis(info.origin.x, info.inverse.x, info.nonzero[0], info.positive[0], lo.x, len.x, near, far) &
        clip_axis(info.origin.y, info.inverse.y, info.nonzero[1], info.positive[1], lo.y, len.y, near, far) &
        clip_axis(info.origin.z, info.inverse.z, info.nonzero[2], info.positive[2], lo.z, len.z, near, far);
    if (!inside || far < SLAB_MIN_EXIT || far < near) return false;
    entry = near;
    return true;
}

}  // namespace

bool ray_hits_box(const RayBoxInfo& info, const BoundingBox& box, double& entry, Stats& counters) {
    ++counters.slab_tests;
    if (!box_entry(info, box, entry)) return false;
    ++counters.slab_tests_succeeded;
    return true;
}

bool box_test_enqueue(PriorityQueue& queue, void* item, const BoundingBox& box, const RayBoxInfo& info,
                      Stats& counters) {
    double entry = 0.0;
    if (!ray_hits_box(info, box, entry, counters)) return false;
    pq_insert(queue, entry, item);
    return true;
}

namespace {

// The box test of one search with the ray's constants copied into a value the compiler can keep
// in registers across the search. The same arithmetic as box_entry for a ray that moves along
// every axis (the usual case): t1, t2, near and far are computed exactly as there.
struct MovingRayBoxTest {
    double ox, oy, oz;
    double ix, iy, iz;
    bool px, py, pz;

    explicit MovingRayBoxTest(const RayBoxInfo& info)
        : ox(info.origin.x),
          oy(info.origin.y),
          oz(info.origin.z),
          ix(info.inverse.x),
          iy(info.inverse.y),
          iz(info.inverse.z),
          px(info.positive[0]),
          py(info.positive[1]),
          pz(info.positive[2]) {}

    bool operator()(const BoundingBox& box, double& entry) const {
        const double t1x = (box.lower_left.x - ox) * ix;
        const double t2x = t1x + box.lengths.x * ix;
        const double t1y = (box.lower_left.y - oy) * iy;
        const double t2y = t1y + box.lengths.y * iy;
        const double t1z = (box.lower_left.z - oz) * iz;
        const double t2z = t1z + box.lengths.z * iz;
        const double near =
            std::max(std::max(std::max(-SLAB_FAR, px ? t1x : t2x), py ? t1y : t2y), pz ? t1z : t2z);
        const double far =
            std::min(std::min(std::min(SLAB_FAR, px ? t2x : t1x), py ? t2y : t1y), pz ? t2z : t1z);
        if (far < SLAB_MIN_EXIT || far < near) return false;
        entry = near;
        return true;
    }
};

// The general box test, for rays that stand still along some axis.
struct AnyRayBoxTest {
    const RayBoxInfo& info;
    bool operator()(const BoundingBox& box, double& entry) const { return box_entry(info, box, entry); }
};

// The best-first search itself, for one form of the box test.
template <typename BoxTest>
bool search_slabs(const BoxTest box_test, SlabNode& root, const Ray& ray, Intersection& best, const Object*& hit,
                  HitContext& context, PriorityQueue& queue) {
    queue.size = 0;
    // The box tests of this search are tallied here and added to the statistics once at the end.
    long tests = 1;
    long hits = 0;
    double entry = 0.0;
    if (box_test(root.bbox, entry)) {
        ++hits;
        pq_insert(queue, entry, &root);
    }
    bool found = false;
    Intersection candidate;
    while (queue.size > 0) {
        const QueueEntry next = pq_remove_min(queue);
        // Every entry still queued is entered at least this far along the ray.
        if (next.depth > best.depth) break;
        auto* item = static_cast<Object*>(next.item);
        if (item->type() == ObjectType::SLAB_NODE) {
            const auto* node = static_cast<const SlabNode*>(item);
            const int count = node->child_count;
            tests += count;
            for (int i = 0; i < count; ++i) {
                Object* child = node->children[static_cast<std::size_t>(i)];
                if (!box_test(child->bbox, entry)) continue;
                ++hits;
                pq_insert(queue, entry, child);
            }
        } else if (object_nearest_hit(candidate, *item, ray, context) && candidate.depth < best.depth) {
            best = candidate;
            hit = item;
            found = true;
        }
    }
    queue.size = 0;
    Stats& counters = context.stats;
    counters.slab_tests += tests;
    counters.slab_tests_succeeded += hits;
    return found;
}

}  // namespace

bool intersect_slabs(const SlabTree& tree, const Ray& ray, Intersection& best, const Object*& hit,
                     HitContext& context, PriorityQueue& queue) {
    if (tree.root == nullptr) return false;
    const RayBoxInfo info = make_ray_box_info(ray);
    if (info.nonzero[0] && info.nonzero[1] && info.nonzero[2])
        return search_slabs(MovingRayBoxTest(info), *tree.root, ray, best, hit, context, queue);
    return search_slabs(AnyRayBoxTest{info}, *tree.root, ray, best, hit, context, queue);
}

bool object_list_nearest_hit(const Object* list, const Ray& ray, Intersection& best, const Object*& hit,
                             HitContext& context) {
    bool found = false;
    Intersection candidate;
    for (const Object* o = list; o != nullptr; o = o->next.get()) {
        if (object_nearest_hit(candidate, *o, ray, context) && candidate.depth < best.depth) {
            best = candidate;
            hit = o;
            found = true;
        }
    }
    return found;
}


}  // namespace zeltra
