#include "accel/buffer_tree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "base/report.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/object.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

// The tree as the build first makes it, before it is laid out with every node's children side
// by side.
struct DraftNode {
    BufferNode node;
    std::array<std::uint32_t, SLAB_MAX_CHILDREN> children{};  // the first node.child_count in use
};

class Drafter {
  public:
    Drafter(const SlabTree& slabs, const BufferTreeRules& rules) : slabs_(slabs), rules_(rules) {}

    // The draft node for a slab entry, or -1 when nothing of it projects; rect is then left alone.
    long draft(TreeRef ref, const BoundingBox& box, Rect& rect) {
        if (rules_.skip && rules_.skip(ref, box)) return -1;
        if (ref.is_primitive()) {
            const Object* object = slabs_.primitives[ref.index()];
            const Rect r = rules_.object_rect(*object, ref.index());
            if (rules_.each_object) rules_.each_object();
            if (!r.valid()) return -1;
            BufferNode leaf;
            leaf.kind = BUFFER_LEAF;
            leaf.object = object;
            leaf.rect = r;
            leaf.box = object->bbox;
            rect = r;
            return add({leaf, {}});
        }
        const SlabNode slab = slabs_.node(ref.index());
        DraftNode inner;
        std::uint16_t count = 0;
        Rect running = EMPTY_RECT;
        for (std::uint32_t i = 0; i < slab.child_count; ++i) {
            Rect child_rect = EMPTY_RECT;
            const long child = draft(slab.children[i], slab.child_box(static_cast<int>(i)), child_rect);
            if (child < 0) continue;
            inner.children[count++] = static_cast<std::uint32_t>(child);
            running.grow(child_rect);
        }
        if (count == 0) return -1;
        rect = running;
        // A node left with one child is that child.
        if (count == 1) return inner.children[0];
        inner.node.kind = BUFFER_INNER_NODE;
        inner.node.child_count = count;
        inner.node.rect = running;
        inner.node.box = box;
        return add(inner);
    }

    std::vector<DraftNode> drafts;

  private:
    long add(const DraftNode& draft) {
        drafts.push_back(draft);
        return static_cast<long>(drafts.size() - 1);
    }

    const SlabTree& slabs_;
    const BufferTreeRules& rules_;
};

// At most this many bins along either side of the grid.
constexpr int MAX_BINS_PER_SIDE = 64;

bool covers(const Rect& outer, const Rect& inner) {
    return outer.xmin <= inner.xmin && outer.ymin <= inner.ymin && inner.xmax <= outer.xmax &&
           inner.ymax <= outer.ymax;
}

int bins_along(int extent, int& bin_size) {
    bin_size = (extent + MAX_BINS_PER_SIDE - 1) / MAX_BINS_PER_SIDE;
    if (bin_size < 1) bin_size = 1;
    return (extent + bin_size - 1) / bin_size;
}

// The order of a leaf's box kept as a float, rounded down so that it stays a lower bound.
float order_as_float(double key) {
    auto order = static_cast<float>(key);
    if (static_cast<double>(order) > key)
        order = std::nextafter(order, -std::numeric_limits<float>::infinity());
    return order;
}

// A float's bits as an unsigned number that orders as the floats do (-0 and +0 alike).
std::uint32_t order_bits(float order) {
    if (order == 0.0f) order = 0.0f;
    const auto bits = std::bit_cast<std::uint32_t>(order);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Sorts the nodes listed in ascending order of their index by orders[node], nodes of equal order
// staying in that order: a stable sort by sixteen bits at a time, lower half first.
void sort_by_order(std::vector<std::uint32_t>& nodes, const std::vector<float>& orders) {
    constexpr std::size_t DIGITS = 1u << 16;
    // A few leaves (most faces of a light hold few) are sorted sooner by comparison than by
    // passes over every digit: the same order, by order and then by place.
    if (nodes.size() < 2048) {
        std::stable_sort(nodes.begin(), nodes.end(),
                         [&orders](std::uint32_t a, std::uint32_t b) { return orders[a] < orders[b]; });
        return;
    }
    std::vector<std::uint32_t> keys(nodes.size()), sorted_keys(nodes.size()), sorted(nodes.size());
    for (std::size_t k = 0; k < nodes.size(); ++k) keys[k] = order_bits(orders[nodes[k]]);
    std::vector<std::uint32_t> starts(DIGITS + 1);
    for (const int shift : {0, 16}) {
        std::fill(starts.begin(), starts.end(), 0u);
        for (const std::uint32_t key : keys) ++starts[((key >> shift) & (DIGITS - 1)) + 1];
        // Every key has the same digit: this pass would change nothing.
        if (std::find(starts.begin(), starts.end(), static_cast<std::uint32_t>(keys.size())) != starts.end())
            continue;
        for (std::size_t d = 0; d < DIGITS; ++d) starts[d + 1] += starts[d];
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const std::uint32_t at = starts[(keys[k] >> shift) & (DIGITS - 1)]++;
            sorted_keys[at] = keys[k];
            sorted[at] = nodes[k];
        }
        keys.swap(sorted_keys);
        nodes.swap(sorted);
    }
}

// The grid over the leaves, each leaf listed in every bin its rectangle meets, in the order of the
// tree's array; with orders (one per node of the tree, read for the leaves), each list sorted by
// them, leaves of equal order in the order of the array.
void build_bins(BufferTree& tree, const std::vector<float>* orders) {
    BufferBins& bins = tree.bins;
    bins.ordered = orders != nullptr;
    auto order_of = [&](std::uint32_t i) { return orders ? (*orders)[i] : 0.0f; };
    std::vector<std::uint32_t> leaves;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i)
        if (tree.nodes[i].kind != BUFFER_INNER_NODE) leaves.push_back(static_cast<std::uint32_t>(i));
    // The leaves sorted once by order, leaves of equal order in the order of the array: every list
    // made by going through them in this order is sorted as well.
    if (orders) sort_by_order(leaves, *orders);
    // The region: around the leaves that do not cover the whole plane. Those that do, and those
    // around the whole region, are candidates everywhere; every other leaf lies within it.
    Rect region = EMPTY_RECT;
    for (std::uint32_t i : leaves)
        if (!covers(tree.nodes[i].rect, FULL_RECT)) region.grow(tree.nodes[i].rect);
    bins.region = region;
    std::vector<std::uint32_t> binned;
    for (std::uint32_t i : leaves) {
        const Rect& r = tree.nodes[i].rect;
        if (!region.valid() || covers(r, FULL_RECT) || covers(r, region))
            bins.everywhere.push_back({r, i, order_of(i)});
        else
            binned.push_back(i);
    }
    if (!region.valid() || binned.empty()) return;
    const long width = static_cast<long>(region.xmax) - region.xmin + 1;
    const long height = static_cast<long>(region.ymax) - region.ymin + 1;
    bins.columns = bins_along(static_cast<int>(width), bins.bin_width);
    bins.rows = bins_along(static_cast<int>(height), bins.bin_height);
    const auto bin_count = static_cast<std::size_t>(bins.columns) * static_cast<std::size_t>(bins.rows);
    std::vector<std::uint32_t> counts(bin_count + 1, 0);
    // The columns and rows of bins each binned leaf's rectangle meets, found once for both passes.
    struct Span {
        int c0, c1, r0, r1;
    };
    std::vector<Span> spans(binned.size());
    for (std::size_t k = 0; k < binned.size(); ++k) {
        const Rect& r = tree.nodes[binned[k]].rect;
        spans[k] = {(std::max(r.xmin, region.xmin) - region.xmin) / bins.bin_width,
                    (std::min(r.xmax, region.xmax) - region.xmin) / bins.bin_width,
                    (std::max(r.ymin, region.ymin) - region.ymin) / bins.bin_height,
                    (std::min(r.ymax, region.ymax) - region.ymin) / bins.bin_height};
    }
    auto for_each_bin = [&](const Span& span, auto visit) {
        for (int row = span.r0; row <= span.r1; ++row)
            for (int column = span.c0; column <= span.c1; ++column)
                visit(static_cast<std::size_t>(row) * static_cast<std::size_t>(bins.columns) +
                      static_cast<std::size_t>(column));
    };
    for (const Span& span : spans) for_each_bin(span, [&](std::size_t b) { ++counts[b + 1]; });
    for (std::size_t b = 0; b < bin_count; ++b) counts[b + 1] += counts[b];
    bins.first = counts;
    bins.leaves.resize(counts[bin_count]);
    for (std::size_t k = 0; k < binned.size(); ++k) {
        const std::uint32_t i = binned[k];
        const BinEntry entry{tree.nodes[i].rect, i, order_of(i)};
        for_each_bin(spans[k], [&](std::size_t b) { bins.leaves[counts[b]++] = entry; });
    }
}

// The orders of a tree's leaves by the rules' key of their boxes (nothing for inner nodes).
std::vector<float> leaf_orders(const BufferTree& tree, const std::function<double(const BoundingBox&)>& key) {
    std::vector<float> orders(tree.nodes.size(), 0.0f);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i)
        if (tree.nodes[i].kind != BUFFER_INNER_NODE) orders[i] = order_as_float(key(tree.nodes[i].box));
    return orders;
}

}  // namespace

BufferTree build_buffer_tree(const SlabTree& slabs, const BufferTreeRules& rules) {
    BufferTree tree;
    if (slabs.empty()) return tree;
    Drafter drafter(slabs, rules);
    Rect rect = EMPTY_RECT;
    long root = -1;
    try {
        drafter.drafts.reserve(slabs.node_count() + slabs.primitives.size());
        root = drafter.draft(slabs.root(), slabs.bounds, rect);
        if (root < 0) return tree;
        // Laid out breadth first: a node's children take the next free run of slots.
        tree.nodes.reserve(drafter.drafts.size());
        // order[slot] is the draft laid out in that slot.
        std::vector<std::uint32_t> order;
        order.reserve(drafter.drafts.size());
        order.push_back(static_cast<std::uint32_t>(root));
        tree.nodes.push_back(drafter.drafts[static_cast<std::size_t>(root)].node);
        for (std::size_t slot = 0; slot < tree.nodes.size(); ++slot) {
            const DraftNode& draft = drafter.drafts[order[slot]];
            if (draft.node.kind != BUFFER_INNER_NODE) continue;
            tree.nodes[slot].first_child = static_cast<std::uint32_t>(tree.nodes.size());
            for (std::uint32_t k = 0; k < draft.node.child_count; ++k) {
                const std::uint32_t child = draft.children[k];
                tree.nodes.push_back(drafter.drafts[child].node);
                order.push_back(child);
            }
        }
        if (rules.order_key) {
            const std::vector<float> orders = leaf_orders(tree, rules.order_key);
            build_bins(tree, &orders);
        } else {
            build_bins(tree, nullptr);
        }
    } catch (const std::bad_alloc&) {
        fatal("Out of memory. Cannot allocate %s.\n", "temporary tree entry");
    }
    return tree;
}

struct PartCrew::State {
    std::function<void(std::size_t)> run;
    std::mutex mutex;
    std::condition_variable work_ready;  // a part was handed out, or the crew is stopping
    std::condition_variable part_done;   // a worker finished a part
    std::deque<std::size_t> parts;       // handed out, not yet taken
    std::vector<Finished> finished;      // finished, not yet reported
    std::size_t busy = 0;
    bool stopping = false;
    std::vector<std::thread> workers;

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [this] { return stopping || !parts.empty(); });
            if (stopping) return;
            const std::size_t part = parts.front();
            parts.pop_front();
            lock.unlock();
            std::exception_ptr failure;
            try {
                run(part);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            finished.push_back({part, failure});
            part_done.notify_one();
        }
    }
};

PartCrew::PartCrew(unsigned wanted, std::function<void(std::size_t)> run)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.run = std::move(run);
    try {
        s.workers.reserve(wanted);
        // No more parts are out at a time than there are workers: neither reporting a part nor
        // handing one out allocates.
        s.finished.reserve(wanted);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            s.workers.emplace_back([&s] { s.work(); });
        } catch (const std::exception&) {
            break;
        }
    }
}

PartCrew::~PartCrew() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
    }
    s.work_ready.notify_all();
    for (std::thread& t : s.workers) t.join();
}

std::size_t PartCrew::size() const {
    return state_->workers.size();
}

std::size_t PartCrew::busy() const {
    return state_->busy;
}

void PartCrew::hand_out(std::size_t part) {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        s.parts.push_back(part);
        ++s.busy;
    }
    s.work_ready.notify_one();
}

void PartCrew::take_finished(std::vector<Finished>& out) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.part_done.wait(lock, [&s] { return !s.finished.empty(); });
    for (const Finished& f : s.finished) out.push_back(f);
    s.busy -= s.finished.size();
    s.finished.clear();
}

void run_parts(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& part,
               void (*check)(), const std::function<void(std::size_t)>& done) {
    std::optional<PartCrew> crew;
    if (threads > 1 && count > 1) {
        crew.emplace(static_cast<unsigned>(std::min<std::size_t>(threads, count)), part);
        if (crew->size() < 2) crew.reset();
    }
    if (!crew) {
        for (std::size_t k = 0; k < count; ++k) {
            if (check) check();
            part(k);
            done(k);
        }
        return;
    }
    std::vector<bool> finished(count, false);
    std::vector<PartCrew::Finished> reports;
    reports.reserve(crew->size());
    std::exception_ptr failure;
    std::size_t next = 0, reported = 0;
    while (next < count || crew->busy() > 0) {
        while (!failure && next < count && crew->busy() < crew->size()) {
            if (!check_before_part(check, failure)) break;
            crew->hand_out(next++);
        }
        if (crew->busy() == 0) break;
        reports.clear();
        crew->take_finished(reports);
        for (const PartCrew::Finished& f : reports) {
            if (f.failure && !failure) failure = f.failure;
            finished[f.part] = true;
        }
        if (failure) continue;
        try {
            for (; reported < count && finished[reported]; ++reported) done(reported);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

std::vector<BoundingBox> slab_node_boxes(const SlabTree& slabs) {
    std::vector<BoundingBox> boxes(slabs.node_count());
    if (slabs.empty()) return boxes;
    boxes.back() = slabs.bounds;
    // A group's children are objects: only inner nodes hold the boxes of nodes.
    for (std::size_t n = slabs.groups.size(); n < slabs.node_count(); ++n) {
        const SlabNode& node = slabs.inner_node(static_cast<std::uint32_t>(n));
        for (std::uint32_t c = 0; c < node.child_count; ++c)
            if (node.children[c].is_node())
                boxes[node.children[c].index()] = node.child_box(static_cast<int>(c));
    }
    return boxes;
}

BufferTree buffer_tree_from_rects(const SlabTree& slabs, const std::vector<BoundingBox>& node_boxes,
                                  const std::vector<Rect>& rects,
                                  const std::function<double(const BoundingBox&)>& order_key,
                                  const std::uint8_t* node_marks, std::uint8_t mark) {
    BufferTree tree;
    if (slabs.empty()) return tree;
    // What a slab node becomes: nothing, or the entry that stands for it (the node itself when
    // two or more of its children are left, else the entry of its one child), with the
    // rectangle around what is left below it.
    struct Made {
        TreeRef entry;
        Rect rect = EMPTY_RECT;
        std::uint16_t children = 0;  // left, when the entry is the node itself
        bool present = false;
    };
    std::vector<Made> made(slabs.node_count());
    // The entry of a child of a slab node and its rectangle, or false when nothing of it is left.
    auto child_entry = [&](TreeRef child, TreeRef& entry, Rect& rect) {
        if (child.is_primitive()) {
            rect = rects[child.index()];
            entry = child;
            return rect.valid();
        }
        const Made& m = made[child.index()];
        rect = m.rect;
        entry = m.entry;
        return m.present;
    };
    std::size_t entries = 0;
    for (std::size_t n = 0; n < slabs.node_count(); ++n) {
        if (node_marks != nullptr && (node_marks[n] & mark) == 0) continue;
        Made m;
        TreeRef entry, kept;
        Rect rect;
        for (const TreeRef child : slabs.children(static_cast<std::uint32_t>(n))) {
            if (!child_entry(child, entry, rect)) continue;
            ++m.children;
            m.rect.grow(rect);
            kept = entry;
            if (child.is_primitive()) ++entries;
        }
        if (m.children == 0) continue;
        m.present = true;
        m.entry = m.children == 1 ? kept : TreeRef::node(static_cast<std::uint32_t>(n));
        if (m.children > 1) ++entries;
        made[n] = m;
    }
    const Made& root = made.back();
    if (!root.present) return tree;
    // The node of an entry. Its box is the one the slab node's slot keeps for it (the same as
    // its object's or its node's), when the entry is that slot's own child and not an entry from
    // further down that a node with one child left stands for.
    auto node_for = [&](TreeRef entry, const BoundingBox* slot_box) {
        BufferNode node;
        const std::uint32_t i = entry.index();
        if (entry.is_primitive()) {
            const Object* object = slabs.primitives[i];
            node.kind = BUFFER_LEAF;
            node.object = object;
            node.rect = rects[i];
            node.box = slot_box != nullptr ? *slot_box : object->bbox;
        } else {
            node.kind = BUFFER_INNER_NODE;
            node.child_count = made[i].children;
            node.rect = made[i].rect;
            node.box = slot_box != nullptr ? *slot_box : node_boxes[i];
        }
        return node;
    };
    // Laid out breadth first, as build_buffer_tree lays out its tree.
    std::vector<TreeRef> order;  // the entry laid out in each slot
    order.reserve(entries);
    tree.nodes.reserve(entries);
    order.push_back(root.entry);
    tree.nodes.push_back(node_for(root.entry, nullptr));
    for (std::size_t slot = 0; slot < tree.nodes.size(); ++slot) {
        const TreeRef at = order[slot];
        if (at.is_primitive()) continue;
        tree.nodes[slot].first_child = static_cast<std::uint32_t>(tree.nodes.size());
        const SlabNode slab = slabs.node(static_cast<std::uint32_t>(at.index()));
        TreeRef entry;
        Rect rect;
        for (std::uint32_t c = 0; c < slab.child_count; ++c) {
            if (!child_entry(slab.children[c], entry, rect)) continue;
            order.push_back(entry);
            const BoundingBox box = slab.child_box(static_cast<int>(c));
            tree.nodes.push_back(node_for(entry, entry == slab.children[c] ? &box : nullptr));
        }
    }
    if (order_key) {
        const std::vector<float> orders = leaf_orders(tree, order_key);
        build_bins(tree, &orders);
    } else {
        build_bins(tree, nullptr);
    }
    return tree;
}

std::array<Vector3, 8> box_corners(const BoundingBox& box) {
    std::array<Vector3, 8> corners;
    const Vector3& lo = box.lower_left;
    const Vector3& len = box.lengths;
    for (int k = 0; k < 8; ++k)
        corners[static_cast<std::size_t>(k)] = {
            lo.x + ((k & 1) ? len.x : 0.0), lo.y + ((k & 2) ? len.y : 0.0), lo.z + ((k & 4) ? len.z : 0.0)};
    return corners;
}

namespace {

// Room for the rounding of the distances to a box and of the hits on its surface.
constexpr double DISTANCE_SLACK = 1e-7;

}  // namespace

double nearest_box_distance(const Vector3& p, const BoundingBox& box) {
    const Vector3 lo = box.lower_left, hi = box_upper(box);
    const Vector3 d{std::max({lo.x - p.x, 0.0, p.x - hi.x}), std::max({lo.y - p.y, 0.0, p.y - hi.y}),
                    std::max({lo.z - p.z, 0.0, p.z - hi.z})};
    return length(d) * (1.0 - DISTANCE_SLACK);
}

double farthest_box_distance(const Vector3& p, const BoundingBox& box) {
    const Vector3 lo = box.lower_left, hi = box_upper(box);
    const Vector3 d{std::max(std::fabs(p.x - lo.x), std::fabs(hi.x - p.x)),
                    std::max(std::fabs(p.y - lo.y), std::fabs(hi.y - p.y)),
                    std::max(std::fabs(p.z - lo.z), std::fabs(hi.z - p.z))};
    return length(d) * (1.0 + DISTANCE_SLACK) + DISTANCE_SLACK;
}

void clip_polygon(Polygon& polygon, const std::array<Vector3, 4>& normals,
                  const std::array<double, 4>& distances) {
    for (std::size_t plane = 0; plane < normals.size() && polygon.count > 0; ++plane) {
        const Vector3& n = normals[plane];
        const double d = distances[plane];
        Polygon out;
        auto side = [&](const Vector3& p) { return dot(n, p) - d; };
        // The point where the edge from r to p crosses the plane.
        auto crossing = [&](const Vector3& p, const Vector3& r) {
            const double t = -side(p) / dot(n, r - p);
            return p + t * (r - p);
        };
        auto emit = [&](const Vector3& p) {
            if (out.count < CLIP_MAX_VERTICES) out.vertices[static_cast<std::size_t>(out.count++)] = p;
        };
        const Vector3 first = polygon.vertices[0];
        const double s_first = side(first);
        if (s_first <= 0) emit(first);
        Vector3 previous = first;
        double s_previous = s_first;
        for (int i = 1; i < polygon.count; ++i) {
            const Vector3 p = polygon.vertices[static_cast<std::size_t>(i)];
            const double s = side(p);
            if ((s < 0 && s_previous > 0) || (s > 0 && s_previous < 0)) emit(crossing(p, previous));
            if (s <= 0) emit(p);
            previous = p;
            s_previous = s;
        }
        if ((s_first < 0 && s_previous > 0) || (s_first > 0 && s_previous < 0))
            emit(crossing(first, previous));
        polygon = out;
    }
}

bool buffer_search(const BufferTree& tree, const BufferPosition& at, int method, const Ray& ray,
                   Intersection& best, const Object*& hit, HitContext& context, SharedQueues& queues) {
    if (method < DESCEND_WITHOUT_BOX_TESTS || method > DESCEND_NODE_BOX_TESTS) fatal("Unkown algorithm.\n");
    if (tree.empty()) return false;
    const BufferNode* const nodes = tree.nodes.data();
    Stats& counters = context.stats;
    long tests = 0;
    long passed = 0;
    bool found = false;
    Intersection candidate;
    auto try_object = [&](const Object* object) {
        if (object_nearest_hit(candidate, *object, ray, context) && candidate.depth < best.depth) {
            best = candidate;
            hit = object;
            found = true;
        }
    };
    PriorityQueue& queue = queues.queue;
    NodeQueue& stack = queues.nodes;
    queue.size = 0;
    stack.count = 0;
    const RayBoxInfo info = make_ray_box_info(ray);

    if (method == DESCEND_NODE_BOX_TESTS) {
        ++tests;
        if (at.passes(nodes[0].rect)) {
            ++passed;
            box_test_enqueue(queue, TreeRef::node(0), nodes[0].box, info, counters);
        }
        while (queue.size > 0) {
            const QueueEntry next = pq_remove_min(queue);
            if (next.depth > best.depth) break;
            const std::size_t i = next.item.index();
            if (at.marked(i)) continue;
            const BufferNode& node = nodes[i];
            if (node.kind != BUFFER_INNER_NODE) {
                try_object(node.object);
                continue;
            }
            for (std::size_t c = node.first_child, end = c + node.child_count; c < end; ++c) {
                if (at.marked(c)) continue;
                ++tests;
                if (!at.passes(nodes[c].rect)) continue;
                ++passed;
                box_test_enqueue(queue, TreeRef::node(static_cast<std::uint32_t>(c)), nodes[c].box, info,
                                 counters);
            }
        }
    } else {
        // Methods 1 and 2: the leaves that hold the position, from the bins. These are exactly
        // the leaves a walk down the tree reaches (every node's rectangle is around its
        // children's), without the walk.
        const BufferBins& bins = tree.bins;
        long box_tests = 0, box_hits = 0;
        auto consider = [&](const BinEntry& listed) {
            ++tests;
            if (!listed.rect.holds(at.x, at.y)) return;
            const std::uint32_t i = listed.node;
            const BufferNode& leaf = nodes[i];
            ++passed;
            if (method == DESCEND_WITHOUT_BOX_TESTS) {
                try_object(leaf.object);
                return;
            }
            ++box_tests;
            double entry = 0.0;
            if (!ray_enters_box(info, leaf.box, entry)) return;
            ++box_hits;
            pq_insert(queue, entry, TreeRef::primitive(i));
        };
        // A leaf of ordered bins: box-tested, then intersected at once when the ray enters its box
        // no farther than the best hit.
        auto consider_at_once = [&](const BinEntry& listed) {
            ++tests;
            if (!listed.rect.holds(at.x, at.y)) return;
            ++passed;
            ++box_tests;
            double entry = 0.0;
            if (!ray_enters_box(info, nodes[listed.node].box, entry)) return;
            ++box_hits;
            if (entry <= best.depth) try_object(nodes[listed.node].object);
        };
        // In ordered bins, method 2 takes the leaves nearest first and stops at the first whose
        // hits cannot be nearer than the best found (which every leaf after it is not either).
        const bool early_out = bins.ordered && method == DESCEND_LEAF_BOX_TESTS;
        // With a limit that does not move (a light's), where a list stops is known beforehand:
        // the rectangles of a run of leaves are tested first and the leaves that hold the
        // position fetched from memory together, so that their box tests, in the same order as
        // one by one, do not each wait for their leaf.
        const bool fixed_limit = early_out && !at.order_limit_is_best;
        auto consider_runs = [&](const BinEntry* list, std::size_t count) {
            constexpr std::size_t RUN = 32;
            std::array<std::uint32_t, RUN> held;
            std::size_t k = 0;
            bool beyond = false;
            while (k < count && !beyond) {
                std::size_t n = 0;
                for (; k < count && n < RUN; ++k) {
                    if (at.order_base + static_cast<double>(list[k].order) > at.order_limit) {
                        beyond = true;
                        break;
                    }
                    ++tests;
                    if (!list[k].rect.holds(at.x, at.y)) continue;
                    const BufferNode& leaf = nodes[list[k].node];
                    // The leaf's object pointer and box: the first and last of the bytes read.
                    __builtin_prefetch(&leaf.object);
                    __builtin_prefetch(&leaf.box.lengths.z);
                    held[n++] = list[k].node;
                }
                for (std::size_t j = 0; j < n; ++j) {
                    const BufferNode& leaf = nodes[held[j]];
                    ++passed;
                    ++box_tests;
                    double entry = 0.0;
                    if (!ray_enters_box(info, leaf.box, entry)) continue;
                    ++box_hits;
                    if (entry <= best.depth) try_object(leaf.object);
                }
            }
        };
        auto consider_list = [&](const BinEntry* list, std::size_t count) {
            if (fixed_limit) {
                consider_runs(list, count);
                return;
            }
            for (std::size_t k = 0; k < count; ++k) {
                if (early_out) {
                    const double limit = at.order_limit_is_best ? best.depth : at.order_limit;
                    if (at.order_base + static_cast<double>(list[k].order) > limit) return;
                    consider_at_once(list[k]);
                } else {
                    consider(list[k]);
                }
            }
        };
        consider_list(bins.everywhere.data(), bins.everywhere.size());
        if (bins.columns > 0 && bins.region.holds(at.x, at.y)) {
            const auto column = static_cast<std::size_t>((at.x - bins.region.xmin) / bins.bin_width);
            const auto row = static_cast<std::size_t>((at.y - bins.region.ymin) / bins.bin_height);
            const std::size_t b = row * static_cast<std::size_t>(bins.columns) + column;
            consider_list(bins.leaves.data() + bins.first[b], bins.first[b + 1] - bins.first[b]);
        }
        counters.slab_tests += box_tests;
        counters.slab_tests_succeeded += box_hits;
        // Method 2: the objects in the order the ray enters their boxes, until the next box lies
        // beyond the nearest hit.
        while (queue.size > 0) {
            const QueueEntry next = pq_remove_min(queue);
            if (next.depth > best.depth) break;
            try_object(nodes[next.item.index()].object);
        }
    }
    queue.size = 0;
    counters.projection_tests += tests;
    counters.projection_tests_succeeded += passed;
    return found;
}

}  // namespace zeltra
