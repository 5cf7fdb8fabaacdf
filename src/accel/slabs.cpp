#include "accel/slabs.h"

#include <algorithm>
#include <new>

#include "driver/options.h"
#include "driver/stats.h"
#include "language/messages.h"
#include "render/frame.h"
#include "render/ray.h"

namespace zeltra {

namespace {

// Far enough to stand for "no limit" on either side of any box.
constexpr double SLAB_FAR = 1e30;
// A box whose far side lies nearer than this is behind the ray's origin.
constexpr double SLAB_MIN_EXIT = 1e-5;
// The reference array is sized for the objects and the nodes above them; it grows if a scene
// ever needs more.
constexpr double SLAB_REFS_FACTOR = 1.8;

SlabTree g_slab_tree;
PriorityQueue g_slab_queue;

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
    try {
        return std::make_unique<SlabNode>();
    } catch (const std::bad_alloc&) {
        fail_out_of_memory("composite");
    }
}

// One level of the build over refs[first, last): sorts the range along its longest axis, halves
// it while it holds more than four entries, and makes a node for each range of at most four.
// Every node made is appended to refs. Returns true when the whole range became one node, the
// root.
bool build_slab_level(SlabTree& tree, std::vector<Object*>& refs, std::size_t first, std::size_t last) {
    if (last > first) {
        const int axis = longest_axis(refs, first, last);
        std::sort(refs.begin() + static_cast<std::ptrdiff_t>(first),
                  refs.begin() + static_cast<std::ptrdiff_t>(last), [axis](const Object* a, const Object* b) {
                      return centre_key(a, axis) < centre_key(b, axis);
                  });
    }
    if (last - first > static_cast<std::size_t>(SLAB_MAX_CHILDREN)) {
        const std::size_t middle = (first + last) / 2;
        build_slab_level(tree, refs, first, middle);
        build_slab_level(tree, refs, middle, last);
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
        fail("Failed to allocate bounding slab reference information\n");
    }
    tree.root = made;
    return true;
}

}  // namespace

SlabTree& slab_tree() {
    return g_slab_tree;
}
PriorityQueue& slab_queue() {
    return g_slab_queue;
}

std::size_t build_slab_tree(SlabTree& tree, Object* objects) {
    tree.root = nullptr;
    tree.nodes.clear();

    std::size_t count = 0;
    for (Object* o = objects; o != nullptr; o = o->next.get()) ++count;

    std::vector<Object*> refs;
    try {
        refs.reserve(static_cast<std::size_t>(static_cast<double>(count + 1) * SLAB_REFS_FACTOR));
        for (Object* o = objects; o != nullptr; o = o->next.get()) {
            if (o->kind & OBJ_LIGHT_SOURCE) {
                if (Object* shape = o->looks_like()) refs.push_back(shape);
            } else {
                refs.push_back(o);
            }
        }
    } catch (const std::bad_alloc&) {
        fail("Failed to allocate bounding slab reference information\n");
    }

    // Each level is the range of nodes the previous level appended.
    std::size_t first = 0;
    std::size_t last = refs.size();
    while (!build_slab_level(tree, refs, first, last)) {
        first = last;
        last = refs.size();
    }
    return refs.size();
}

void build_slabs() {
    const std::size_t entries = build_slab_tree(slab_tree(), frame().objects.get());
    Options& o = options();
    o.use_slabs = static_cast<unsigned>(o.slab_threshold) <= entries ? 1 : 0;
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

// One axis of the box test: narrows [entry, exit] to where the ray is between the box's two
// faces on this axis. False when the axis alone proves a miss.
inline bool clip_axis(double origin, double inverse, bool nonzero, bool positive, double lower, double length,
                      double& entry, double& exit) {
    if (!nonzero) return !(origin < lower || origin > lower + length);
    const double t1 = (lower - origin) * inverse;
    const double t2 = t1 + length * inverse;
    const double near = positive ? t1 : t2;
    const double far = positive ? t2 : t1;
    exit = std::min(exit, far);
    entry = std::max(entry, near);
    return !(exit < SLAB_MIN_EXIT || exit < entry);
}

}  // namespace

bool ray_hits_box(const RayBoxInfo& info, const BoundingBox& box, double& entry) {
    Stats& counters = stats();
    ++counters.slab_tests;
    double near = -SLAB_FAR;
    double far = SLAB_FAR;
    const Vector3& lo = box.lower_left;
    const Vector3& len = box.lengths;
    if (!clip_axis(info.origin.x, info.inverse.x, info.nonzero[0], info.positive[0], lo.x, len.x, near,
                   far) ||
        !clip_axis(info.origin.y, info.inverse.y, info.nonzero[1], info.positive[1], lo.y, len.y, near,
                   far) ||
        !clip_axis(info.origin.z, info.inverse.z, info.nonzero[2], info.positive[2], lo.z, len.z, near, far))
        return false;
    // An axis without direction leaves [near, far] unchanged, so check once more at the end.
    if (far < SLAB_MIN_EXIT || far < near) return false;
    ++counters.slab_tests_succeeded;
    entry = near;
    return true;
}

bool box_test_enqueue(PriorityQueue& queue, void* item, const BoundingBox& box, const RayBoxInfo& info) {
    double entry = 0.0;
    if (!ray_hits_box(info, box, entry)) return false;
    pq_insert(queue, entry, item);
    return true;
}

bool intersect_slabs(SlabNode& root, const Ray& ray, Intersection& best, Object*& hit) {
    PriorityQueue& queue = slab_queue();
    queue.size = 0;
    const RayBoxInfo info = make_ray_box_info(ray);
    bool found = false;
    box_test_enqueue(queue, static_cast<Object*>(&root), root.bbox, info);
    Intersection candidate;
    while (queue.size > 0) {
        const QueueEntry next = pq_remove_min(queue);
        // Every entry still queued is entered at least this far along the ray.
        if (next.depth > best.depth) break;
        auto* item = static_cast<Object*>(next.item);
        if (item->type() == ObjectType::SLAB_NODE) {
            const auto* node = static_cast<const SlabNode*>(item);
            for (std::uint16_t i = 0; i < node->child_count; ++i) {
                Object* child = node->children[i];
                box_test_enqueue(queue, child, child->bbox, info);
            }
        } else if (object_nearest_hit(candidate, *item, ray) && candidate.depth < best.depth) {
            best = candidate;
            hit = item;
            found = true;
        }
    }
    queue.size = 0;
    return found;
}

bool object_list_nearest_hit(Object* list, const Ray& ray, Intersection& best, Object*& hit) {
    bool found = false;
    Intersection candidate;
    for (Object* o = list; o != nullptr; o = o->next.get()) {
        if (object_nearest_hit(candidate, *o, ray) && candidate.depth < best.depth) {
            best = candidate;
            hit = o;
            found = true;
        }
    }
    return found;
}

bool scene_nearest_hit(const Ray& ray, Intersection& best, Object*& hit) {
    if (options().use_slabs && slab_root() != nullptr) return intersect_slabs(*slab_root(), ray, best, hit);
    return object_list_nearest_hit(frame().objects.get(), ray, best, hit);
}

}  // namespace zeltra
