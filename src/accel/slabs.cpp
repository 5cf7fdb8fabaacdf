#include "accel/slabs.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "accel/box4.h"
#include "accel/key_sort.h"
#include "base/scene_error.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "geometry/ray.h"

namespace zeltra {

namespace {

double axis_of(const Vector3& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// A sort key and the entry it belongs to, by its index among the entries of its level. A level
// keeps its entries where they are and orders these instead: the keys of a range, in the range's
// current order, are what its sort rearranges. Packed in twelve bytes, as there is one for every
// primitive during the build.
struct [[gnu::packed]] KeyedEntry {
    double key;
    std::uint32_t entry;
};

// How many entries ahead the passes over a level fetch the boxes they will read.
constexpr std::size_t SLAB_FETCH_AHEAD = 8;

// What one level of the build works on. Its entries are the primitives (level 0), whose boxes are
// those of their objects, or the nodes that the level below made, whose boxes are taken from their
// slots whenever they are needed (a copy kept beside them would be a sixth of a large scene's
// memory while the build runs). keys[0, count) orders the level's entries, and ranges are ranges
// of keys. The tree's nodes are allocated at their final size before the build starts: the node
// that a range makes has an index fixed by the range alone (the nodes of the ranges to its left
// come first), so whichever thread makes it writes it to its own place.
struct Level {
    SlabTree& tree;
    KeyedEntry* keys;
    bool over_primitives;   // the entries are primitives, else nodes
    bool makes_groups;      // the nodes it makes are groups (only over primitives)
    std::size_t pass_part;  // a long range shares its passes in parts of about this size; 0: never
    unsigned threads;       // that share a long range's sort (1: it is sorted on one thread)

    BoundingBox box(std::uint32_t entry) const {
        if (over_primitives) return tree.primitives[entry]->bbox;
        return tree.is_group(entry) ? group_bounds(tree, tree.groups[entry])
                                    : node_bounds(tree.inner_node(entry));
    }
    // The passes over a range meet its entries in sorted order, scattered over the objects or
    // the level's nodes: each fetches the box of an entry a few places ahead (an object's, or a
    // node's slots), so that it is at hand when its turn comes.
    void fetch_ahead(std::size_t i, std::size_t last) const {
        if (over_primitives) {
            if (i + 2 * SLAB_FETCH_AHEAD < last) {
                const char* box = reinterpret_cast<const char*>(
                    &tree.primitives[keys[i + 2 * SLAB_FETCH_AHEAD].entry]->bbox);
                __builtin_prefetch(box);
                __builtin_prefetch(box + sizeof(BoundingBox) - 1);
            }
            return;
        }
        if (i + SLAB_FETCH_AHEAD >= last) return;
        const std::uint32_t ahead = keys[i + SLAB_FETCH_AHEAD].entry;
        if (tree.is_group(ahead)) {
            // A group's boxes are its objects', three reads away: its record is fetched three
            // steps ahead, the references it names two, and the objects' boxes one.
            if (i + 3 * SLAB_FETCH_AHEAD < last) {
                const char* group =
                    reinterpret_cast<const char*>(&tree.groups[keys[i + 3 * SLAB_FETCH_AHEAD].entry]);
                __builtin_prefetch(group);
                __builtin_prefetch(group + sizeof(SlabGroup) - 1);
            }
            if (i + 2 * SLAB_FETCH_AHEAD < last) {
                const SlabGroup& group = tree.groups[keys[i + 2 * SLAB_FETCH_AHEAD].entry];
                for (std::uint32_t slot = 0; slot < group.child_count; ++slot)
                    __builtin_prefetch(&tree.primitives[group.children[slot].index()]);
            }
            const SlabGroup& group = tree.groups[ahead];
            for (std::uint32_t slot = 0; slot < group.child_count; ++slot) {
                const char* box =
                    reinterpret_cast<const char*>(&tree.primitives[group.children[slot].index()]->bbox);
                __builtin_prefetch(box);
                __builtin_prefetch(box + sizeof(BoundingBox) - 1);
            }
            return;
        }
        const char* node = reinterpret_cast<const char*>(&tree.inner_node(ahead));
        for (std::size_t line = 0; line < sizeof(SlabNode); line += 64) __builtin_prefetch(node + line);
    }
    TreeRef ref(std::uint32_t entry) const {
        return over_primitives ? TreeRef::primitive(entry) : TreeRef::node(entry);
    }
};

// The corners of the box around the boxes of the entries of keys[first, last), folded into low
// and high. Only values below low and above high replace them, so the folds of consecutive parts
// of a range, folded in their order, give exactly the fold of the whole range.
void fold_span(const Level& level, std::size_t first, std::size_t last, Vector3& low_out, Vector3& high_out) {
    // Folded here and stored once: the corners of the parts that threads fold side by side share
    // cache lines, which a store every step would pass back and forth between them.
    Vector3 low = low_out;
    Vector3 high = high_out;
    for (std::size_t i = first; i < last; ++i) {
        level.fetch_ahead(i, last);
        const BoundingBox b = level.box(level.keys[i].entry);
        const Vector3 up = box_upper(b);
        low = {std::min(low.x, b.lower_left.x), std::min(low.y, b.lower_left.y),
               std::min(low.z, b.lower_left.z)};
        high = {std::max(high.x, up.x), std::max(high.y, up.y), std::max(high.z, up.z)};
    }
    low_out = low;
    high_out = high;
}

// The axis along which boxes spanning low to high spread furthest; ties go to the earlier axis.
int longest_axis(const Vector3& low, const Vector3& high) {
    const Vector3 extent = high - low;
    int axis = 0;
    if (extent.y > extent.x) axis = 1;
    if (extent.z > axis_of(extent, axis)) axis = 2;
    return axis;
}

// Twice the centre of the box along the axis: the sort key.
double centre_key(const BoundingBox& box, int axis) {
    return 2 * axis_of(box.lower_left, axis) + axis_of(box.lengths, axis);
}

// The sort key of a node's box along one axis, from the two columns of its slots that it needs:
// the same value as centre_key(node_bounds(node), axis).
double node_key(const SlabNode& node, int axis) {
    const auto a = static_cast<std::size_t>(axis);
    const SlabNode::Column& lower = a == 0 ? node.lower_x : a == 1 ? node.lower_y : node.lower_z;
    const SlabNode::Column& length = a == 0 ? node.length_x : a == 1 ? node.length_y : node.length_z;
    double low = SLAB_FAR;
    double high = -SLAB_FAR;
    for (std::uint32_t slot = 0; slot < node.child_count; ++slot) {
        low = std::min(low, lower[slot]);
        high = std::max(high, lower[slot] + length[slot]);
    }
    return 2 * low + (high - low);
}

// Sets the keys of keys[first, last) along the axis; true when they strictly increase.
bool set_keys(const Level& level, std::size_t first, std::size_t last, int axis) {
    bool increasing = true;
    for (std::size_t i = first; i < last; ++i) {
        KeyedEntry& k = level.keys[i];
        const SlabTree& tree = level.tree;
        k.key = level.over_primitives    ? centre_key(tree.primitives[k.entry]->bbox, axis)
                : tree.is_group(k.entry) ? centre_key(group_bounds(tree, tree.groups[k.entry]), axis)
                                         : node_key(tree.inner_node(k.entry), axis);
        if (i > first && !(level.keys[i - 1].key < k.key)) increasing = false;
    }
    return increasing;
}

// A range at least this long has its passes over the boxes shared by several threads when the
// level allows it, in parts of at least this many entries.
constexpr std::size_t SLAB_SHARED_PASS = 16384;
// A range at least this long is sorted by several threads when the level allows it.
constexpr std::size_t SLAB_SHARED_SORT = 32768;
constexpr std::size_t SLAB_MAX_PARTS = 16;

// Runs part(0) to part(parts - 1), the first here and each other on a thread of its own (or here
// when the system refuses the thread), and returns when all are done. The parts must not throw.
template <class Part>
void run_parts(std::size_t parts, const Part& part) {
    std::array<std::thread, SLAB_MAX_PARTS> helpers;
    for (std::size_t p = 1; p < parts; ++p) {
        try {
            helpers[p] = std::thread(part, p);
        } catch (...) {
            part(p);
        }
    }
    part(std::size_t{0});
    for (std::thread& t : helpers)
        if (t.joinable()) t.join();
}

// Sorts the range keys[first, last) by the centres of its entries along their longest axis.
// The sort decides every step by the keys alone, so equal centres end in the same order whatever
// travels with the keys; keys that already strictly increase are the one order any sort gives
// them, and are left as they are. The passes that find the axis and set the keys of a long range
// may be shared in consecutive parts: the axis and keys are the same as in one pass; so may its
// sort, which gives the same order however it is shared.
void sort_range(const Level& level, std::size_t first, std::size_t last) {
    if (last == first) return;
    const std::size_t count = last - first;
    std::size_t parts = 1;
    if (level.pass_part > 0 && count >= SLAB_SHARED_PASS)
        parts =
            std::clamp<std::size_t>(count / std::max(level.pass_part, SLAB_SHARED_PASS), 1, SLAB_MAX_PARTS);
    const auto part_first = [&](std::size_t p) { return first + count * p / parts; };

    Vector3 low{SLAB_FAR, SLAB_FAR, SLAB_FAR};
    Vector3 high{-SLAB_FAR, -SLAB_FAR, -SLAB_FAR};
    int axis = 0;
    bool increasing = true;
    if (parts == 1) {
        fold_span(level, first, last, low, high);
        axis = longest_axis(low, high);
        increasing = set_keys(level, first, last, axis);
    } else {
        std::array<Vector3, SLAB_MAX_PARTS> lows, highs;
        lows.fill(low);
        highs.fill(high);
        run_parts(parts, [&](std::size_t p) {
            fold_span(level, part_first(p), part_first(p + 1), lows[p], highs[p]);
        });
        for (std::size_t p = 0; p < parts; ++p) {
            low = {std::min(low.x, lows[p].x), std::min(low.y, lows[p].y), std::min(low.z, lows[p].z)};
            high = {std::max(high.x, highs[p].x), std::max(high.y, highs[p].y), std::max(high.z, highs[p].z)};
        }
        axis = longest_axis(low, high);
        std::array<bool, SLAB_MAX_PARTS> rising{};
        run_parts(parts, [&](std::size_t p) {
            rising[p] = set_keys(level, part_first(p), part_first(p + 1), axis);
        });
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t start = part_first(p);
            if (!rising[p] || (p > 0 && !(level.keys[start - 1].key < level.keys[start].key)))
                increasing = false;
        }
    }
    if (increasing) return;
    const auto less = [](const KeyedEntry& a, const KeyedEntry& b) { return a.key < b.key; };
    if (level.threads > 1 && count >= SLAB_SHARED_SORT)
        key_sort_shared(
            level.keys + first, level.keys + last, less,
            std::min({std::size_t{level.threads}, count / (SLAB_SHARED_SORT / 4), SLAB_MAX_PARTS}),
            [](std::size_t n, const auto& part) { run_parts(n, part); });
    else
        key_sort(level.keys + first, level.keys + last, less);
}

// Makes node index over the entries of keys[first, last) (at most four): their references and
// boxes in its slots.
void make_node(const Level& level, std::size_t first, std::size_t last, std::uint32_t index) {
    // Made whole here, unused slots zero, and stored at once: the tree's nodes are not written
    // before the build writes them.
    if (level.makes_groups) {
        SlabGroup group{};
        group.child_count = static_cast<std::uint32_t>(last - first);
        for (std::size_t i = first; i < last; ++i) group.children[i - first] = level.ref(level.keys[i].entry);
        level.tree.groups[index] = group;
        return;
    }
    SlabNode node{};
    node.child_count = static_cast<std::uint32_t>(last - first);
    for (std::size_t i = first; i < last; ++i) {
        const std::uint32_t entry = level.keys[i].entry;
        const BoundingBox box = level.box(entry);
        const std::size_t slot = i - first;
        const Vector3& lo = box.lower_left;
        const Vector3& len = box.lengths;
        node.children[slot] = level.ref(entry);
        node.lower_x[slot] = lo.x;
        node.lower_y[slot] = lo.y;
        node.lower_z[slot] = lo.z;
        node.length_x[slot] = len.x;
        node.length_y[slot] = len.y;
        node.length_z[slot] = len.z;
    }
    level.tree.inner[index - level.tree.groups.size()] = node;
}

// The part of a level over keys[first, last), on one thread: sorts the range, halves it while it
// holds more than four entries, and makes a node for each range of at most four, numbering them
// from index on in the order of the ranges. check, when given, is called before each range of
// SLAB_CHECK_RANGE entries or more. Returns the next free index.
std::uint32_t build_ranges(const Level& level, std::size_t first, std::size_t last, std::uint32_t index,
                           void (*check)()) {
    if (check && last - first >= SLAB_CHECK_RANGE) check();
    sort_range(level, first, last);
    if (last - first > static_cast<std::size_t>(SLAB_MAX_CHILDREN)) {
        const std::size_t middle = (first + last) / 2;
        index = build_ranges(level, first, middle, index, check);
        return build_ranges(level, middle, last, index, check);
    }
    make_node(level, first, last, index);
    return index + 1;
}

// The nodes one level makes over n entries: ranges are halved while they hold more than four.
// Halving gives sizes that differ by at most one at every depth, so a memo stays tiny.
std::size_t level_nodes(std::size_t n, std::map<std::size_t, std::size_t>& memo) {
    if (n <= static_cast<std::size_t>(SLAB_MAX_CHILDREN)) return 1;
    if (const auto found = memo.find(n); found != memo.end()) return found->second;
    const std::size_t nodes = level_nodes(n / 2, memo) + level_nodes(n - n / 2, memo);
    memo.emplace(n, nodes);
    return nodes;
}

// Every node the build makes over n primitives, level by level up to the root, so that the
// node and entry arrays are allocated once at their final size.
std::size_t tree_nodes(std::size_t n) {
    std::size_t total = 0;
    for (;;) {
        std::map<std::size_t, std::size_t> memo;
        const std::size_t made = level_nodes(n, memo);
        total += made;
        if (n <= static_cast<std::size_t>(SLAB_MAX_CHILDREN)) return total;
        n = made;
    }
}

// A level of at least this many entries is built by several threads.
constexpr std::size_t SLAB_PARALLEL_LEVEL = 2 * SLAB_CHECK_RANGE;

// The processors this process may run on.
unsigned usable_processors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Threads that build large levels, directed by the thread that called the build. Its thread
// hands out the ranges: a range of SLAB_CHECK_RANGE entries or more is one job of sorting, after
// which that thread halves it into two more ranges; a smaller range is one job that builds all of
// it. The calling thread alone calls the check, before it hands out each large range, and hands
// one out only when a worker is free, so that between two calls at most one sorting finishes.
class BuildCrew {
  public:
    // Starts up to wanted workers; fewer when the system refuses more threads.
    explicit BuildCrew(unsigned wanted) {
        try {
            workers_.reserve(wanted);
            // A worker adds to sorted_ only what it was handed, and no more are handed out than
            // there are workers: once reserved, it never allocates.
            sorted_.reserve(wanted);
        } catch (const std::bad_alloc&) {
            return;
        }
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::exception&) {
                break;
            }
        }
    }
    BuildCrew(const BuildCrew&) = delete;
    BuildCrew& operator=(const BuildCrew&) = delete;
    ~BuildCrew() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    // Enough workers to share a level.
    bool usable() const { return workers_.size() > 1; }

    // The whole level of count entries, its first node numbered index: the same nodes at the same
    // indices as build_ranges makes. An exception from check or from a worker ends it once the jobs
    // under way have finished, and reaches the caller.
    void build_level(const Level& level, std::size_t count, std::uint32_t index, void (*check)(),
                     std::map<std::size_t, std::size_t>& memo) {
        std::unique_lock lock(mutex_);
        level_ = &level;
        std::exception_ptr failure;
        try {
            hand_out(lock, count, index, check, memo);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!lock.owns_lock()) lock.lock();
        job_done_.wait(lock, [this] { return busy_ == 0; });
        sorted_.clear();
        level_ = nullptr;
        if (!failure) failure = std::exchange(error_, nullptr);
        error_ = nullptr;
        if (failure) std::rethrow_exception(failure);
    }

  private:
    struct Job {
        std::size_t first, last;
        std::uint32_t index;  // of the first node its ranges make
    };

    // The jobs of a level, handed out until all are done or a worker has failed; returns with the
    // lock held, or throws what check or an allocation threw (with or without it).
    void hand_out(std::unique_lock<std::mutex>& lock, std::size_t count, std::uint32_t index, void (*check)(),
                  std::map<std::size_t, std::size_t>& memo) {
        std::deque<Job> ready{{0, count, index}};
        for (;;) {
            for (const Job& job : sorted_) {
                const std::size_t middle = (job.first + job.last) / 2;
                ready.push_back({job.first, middle, job.index});
                ready.push_back(
                    {middle, job.last,
                     job.index + static_cast<std::uint32_t>(level_nodes(middle - job.first, memo))});
            }
            sorted_.clear();
            if (error_ || (ready.empty() && busy_ == 0)) return;
            if (ready.empty() || busy_ == workers_.size()) {
                job_done_.wait(lock);
                continue;
            }
            const Job job = ready.front();
            ready.pop_front();
            const bool large = job.last - job.first >= SLAB_CHECK_RANGE;
            if (large && check) {
                lock.unlock();
                check();
                lock.lock();
            }
            jobs_.push_back(job);
            ++busy_;
            work_ready_.notify_one();
        }
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            const Job job = jobs_.front();
            jobs_.pop_front();
            const Level& level = *level_;
            lock.unlock();
            const bool whole = job.last - job.first < SLAB_CHECK_RANGE;
            std::exception_ptr failure;
            try {
                if (whole)
                    build_ranges(level, job.first, job.last, job.index, nullptr);
                else
                    sort_range(level, job.first, job.last);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            --busy_;
            if (failure) {
                if (!error_) error_ = failure;
            } else if (!whole) {
                sorted_.push_back(job);
            }
            job_done_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_ready_;  // a job was handed out, or the crew is stopping
    std::condition_variable job_done_;    // a worker finished a job
    std::deque<Job> jobs_;                // handed out, not yet taken
    std::vector<Job> sorted_;             // large ranges sorted, to be halved
    std::size_t busy_ = 0;                // jobs handed out and not finished
    std::exception_ptr error_;            // the first a worker met
    const Level* level_ = nullptr;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

namespace {

// The objects a tree over the list enters: a light source is entered as its looks_like object,
// or not at all without one.
std::size_t entered_objects(const Object* objects) {
    std::size_t count = 0;
    std::size_t entered_count = 0;
    for (const Object* o = objects; o != nullptr; o = o->next.get()) {
        ++count;
        if (!(o->kind & OBJ_LIGHT_SOURCE) || o->looks_like() != nullptr) ++entered_count;
    }
    // Every node but a lone root has at least two children, so there are fewer nodes than
    // objects and every index fits a reference.
    if (count > TreeRef::MAX_INDEX)
        raise_scene_error("Failed to allocate bounding slab reference information\n");
    return entered_count;
}

}  // namespace

std::size_t slab_tree_entries(const Object* objects) {
    const std::size_t entered_count = entered_objects(objects);
    return entered_count + tree_nodes(entered_count);
}

std::size_t build_slab_tree(SlabTree& tree, const Object* objects, void (*check)(), unsigned threads,
                            std::size_t groups_from) {
    tree = SlabTree{};
    const std::size_t entered_count = entered_objects(objects);
    const std::size_t node_count = tree_nodes(entered_count);
    std::map<std::size_t, std::size_t> memo;
    const bool grouped = entered_count >= groups_from;
    const std::size_t group_count = grouped ? level_nodes(entered_count, memo) : 0;

    // The first level, over the primitives, is the largest.
    std::vector<KeyedEntry> keys;
    try {
        keys.resize(entered_count);
        tree.primitives.reserve(entered_count);
        tree.tests.reserve(entered_count);
        for (const Object* o = objects; o != nullptr; o = o->next.get()) {
            const Object* entered = o;
            if (o->kind & OBJ_LIGHT_SOURCE) {
                entered = o->looks_like();
                if (entered == nullptr) continue;
            }
            tree.primitives.push_back(entered);
            tree.tests.push_back(direct_test_of(*entered));
        }
    } catch (const std::bad_alloc&) {
        raise_scene_error("Failed to allocate bounding slab reference information\n");
    }
    try {
        tree.groups.reserve(group_count);
        tree.inner.reserve(node_count - group_count);
    } catch (const std::bad_alloc&) {
        raise_out_of_memory("composite");
    }

    if (threads == 0) threads = usable_processors();
    std::optional<BuildCrew> crew;
    if (threads > 1 && entered_count >= SLAB_PARALLEL_LEVEL) {
        // No more workers than the first level has ranges of SLAB_CHECK_RANGE.
        crew.emplace(static_cast<unsigned>(std::min<std::size_t>(threads, entered_count / SLAB_CHECK_RANGE)));
        if (!crew->usable()) crew.reset();
    }
    // Sized without being written: each node's memory is taken up when the build makes it, so a
    // large scene's nodes grow as the keys of its first level still take their room.
    tree.groups.resize(group_count);
    tree.inner.resize(node_count - group_count);

    // Each level is over the nodes the previous level made, in the order made, until a level
    // makes one node: the root.
    std::size_t level_count = entered_count;
    std::uint32_t level_first = 0;  // the first entry of the level, a primitive or a node
    std::uint32_t made = 0;         // the nodes made by the levels before
    for (bool over_primitives = true;; over_primitives = false) {
        for (std::size_t i = 0; i < level_count; ++i)
            keys[i] = {0.0, level_first + static_cast<std::uint32_t>(i)};
        // The passes of the ranges at the top of a level, whose sortings are too few to occupy
        // every thread, are shared in as many parts as there are threads for each.
        const std::size_t pass_part = crew ? std::max<std::size_t>(level_count / threads, 1) : 0;
        const bool makes_groups = over_primitives && grouped;
        const Level level{tree, keys.data(), over_primitives, makes_groups, pass_part, crew ? threads : 1u};
        if (crew && level_count >= SLAB_PARALLEL_LEVEL) {
            crew->build_level(level, level_count, made, check, memo);
        } else {
            build_ranges(level, 0, level_count, made, check);
        }
        if (level_count <= static_cast<std::size_t>(SLAB_MAX_CHILDREN)) break;
        const auto level_made = static_cast<std::uint32_t>(level_nodes(level_count, memo));
        level_first = made;
        made += level_made;
        level_count = level_made;
        // The next level has about a third as many entries: the keys of this one are let go
        // before those of the next are made, so that both never take room at once.
        if (level_count < keys.size() / 2) {
            keys = std::vector<KeyedEntry>();
            try {
                keys.resize(level_count);
            } catch (const std::bad_alloc&) {
                raise_scene_error("Failed to allocate bounding slab reference information\n");
            }
        }
    }
    tree.bounds =
        tree.inner.empty() ? group_bounds(tree, tree.groups.back()) : node_bounds(tree.inner.back());
    return entered_count + node_count;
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

bool ray_hits_box(const RayBoxInfo& info, const BoundingBox& box, double& entry, Stats& counters) {
    ++counters.slab_tests;
    if (!ray_enters_box(info, box, entry)) return false;
    ++counters.slab_tests_succeeded;
    return true;
}

bool box_test_enqueue(PriorityQueue& queue, TreeRef item, const BoundingBox& box, const RayBoxInfo& info,
                      Stats& counters) {
    double entry = 0.0;
    if (!ray_hits_box(info, box, entry, counters)) return false;
    pq_insert(queue, entry, item);
    return true;
}

namespace {

// The box test of one search for a ray that moves along every axis (the usual case), with the
// ray's constants copied into a value the compiler can keep in registers across the search and
// the direction's signs fixed at compile time, so that choosing the near and far face of each
// axis costs nothing. t1, t2, near and far are computed exactly as in ray_enters_box.
template <bool PositiveX, bool PositiveY, bool PositiveZ>
struct MovingRayBoxTest {
    double ox, oy, oz;
    double ix, iy, iz;

    explicit MovingRayBoxTest(const RayBoxInfo& info)
        : ox(info.origin.x),
          oy(info.origin.y),
          oz(info.origin.z),
          ix(info.inverse.x),
          iy(info.inverse.y),
          iz(info.inverse.z) {}

    bool test(double lower_x, double lower_y, double lower_z, double length_x, double length_y,
              double length_z, double& entry) const {
        const double t1x = (lower_x - ox) * ix;
        const double t2x = t1x + length_x * ix;
        const double t1y = (lower_y - oy) * iy;
        const double t2y = t1y + length_y * iy;
        const double t1z = (lower_z - oz) * iz;
        const double t2z = t1z + length_z * iz;
        const double near =
            std::max(std::max(std::max(-SLAB_FAR, PositiveX ? t1x : t2x), PositiveY ? t1y : t2y),
                     PositiveZ ? t1z : t2z);
        const double far =
            std::min(std::min(std::min(SLAB_FAR, PositiveX ? t2x : t1x), PositiveY ? t2y : t1y),
                     PositiveZ ? t2z : t1z);
        if (far < SLAB_MIN_EXIT || far < near) return false;
        entry = near;
        return true;
    }

    bool operator()(const BoundingBox& box, double& entry) const {
        return test(box.lower_left.x, box.lower_left.y, box.lower_left.z, box.lengths.x, box.lengths.y,
                    box.lengths.z, entry);
    }

    // Slot i of a node, from its side-by-side boxes.
    bool operator()(const SlabNode& node, std::size_t i, double& entry) const {
        return test(node.lower_x[i], node.lower_y[i], node.lower_z[i], node.length_x[i], node.length_y[i],
                    node.length_z[i], entry);
    }
};

// The general box test, for rays that stand still along some axis.
struct AnyRayBoxTest {
    const RayBoxInfo& info;
    bool operator()(const BoundingBox& box, double& entry) const { return ray_enters_box(info, box, entry); }
    bool operator()(const SlabNode& node, std::size_t i, double& entry) const {
        return ray_enters_box(info, node.child_box(static_cast<int>(i)), entry);
    }
};

// The best-first search itself. root_test(box, entry) is the box test; open(node, queue) queues
// the children of an opened node the ray enters, in slot order, and returns how many it queued.
template <typename RootTest, typename OpenNode>
bool search_exact(const RootTest& root_test, const OpenNode& open, const SlabTree& tree, const Ray& ray,
                  Intersection& best, const Object*& hit, HitContext& context, PriorityQueue& queue) {
    queue.size = 0;
    // The box tests of this search are tallied here and added to the statistics once at the end:
    // the root's box, then the box of every child of each node opened.
    long tests = 1;
    long hits = 0;
    double entry = 0.0;
    if (root_test(tree.bounds, entry)) {
        ++hits;
        pq_insert(queue, entry, tree.root());
    }
    const Object* const* const primitives = tree.primitives.data();
    bool found = false;
    Intersection candidate;
    // One intersection stack for the objects the search tests, one after the other.
    OpenStack stack(context.stacks);
    while (queue.size > 0) {
        const QueueEntry next = pq_remove_min(queue);
        // Every entry still queued is entered at least this far along the ray.
        if (next.depth > best.depth) break;
        if (next.item.is_node()) {
            const std::uint32_t index = next.item.index();
            // A group is opened as the node it stands for, its boxes gathered from its objects.
            const auto open_node = [&](const SlabNode& node) {
                tests += node.child_count;
                hits += open(node, queue);
            };
            if (tree.is_group(index))
                open_node(tree.node(index));
            else
                open_node(tree.inner_node(index));
        } else {
            const Object* object = primitives[next.item.index()];
            if (object_nearest_hit_on(candidate, *object, ray, *stack, context) &&
                candidate.depth < best.depth) {
                best = candidate;
                hit = object;
                found = true;
            }
        }
    }
    queue.size = 0;
    Stats& counters = context.stats;
    counters.slab_tests += tests;
    counters.slab_tests_succeeded += hits;
    return found;
}

// The search for rays that stand still along some axis: each child box tested on its own.
bool search_any_ray(const RayBoxInfo& info, const SlabTree& tree, const Ray& ray, Intersection& best,
                    const Object*& hit, HitContext& context, PriorityQueue& queue) {
    const AnyRayBoxTest box_test{info};
    const auto open = [&box_test](const SlabNode& node, PriorityQueue& q) {
        long queued = 0;
        double entry = 0.0;
        for (std::size_t i = 0; i < node.child_count; ++i) {
            if (!box_test(node, i, entry)) continue;
            ++queued;
            pq_insert(q, entry, node.children[i]);
        }
        return queued;
    };
    return search_exact(box_test, open, tree, ray, best, hit, context, queue);
}

// A min-heap of four children per slot in entries[0, size), for the quick search: child k of
// slot i is at 4i + 1 + k. Shallower than a binary heap and its four children are compared in one
// line; the order it gives entries of equal depth is its own.
inline void quad_sift_down(QueueEntry* e, int size, const QueueEntry x) {
    int i = 0;
    for (;;) {
        const int first = 4 * i + 1;
        if (first >= size) break;
        const int end = std::min(first + 4, size);
        int least = first;
        double least_depth = e[first].depth;
        for (int k = first + 1; k < end; ++k) {
            if (e[k].depth < least_depth) {
                least_depth = e[k].depth;
                least = k;
            }
        }
        if (!(least_depth < x.depth)) break;
        e[i] = e[least];
        i = least;
    }
    e[i] = x;
}

inline void quad_push(QueueEntry* e, int& size, const QueueEntry x) {
    int i = size++;
    while (i > 0) {
        const int parent = (i - 1) >> 2;
        if (!(x.depth < e[parent].depth)) break;
        e[i] = e[parent];
        i = parent;
    }
    e[i] = x;
}

// The children of a node the ray enters, as a mask of slots, with their entry depths.
template <typename QuadTest>
inline unsigned children_hit(const QuadTest& quad_test, const SlabNode& node, double* entries) {
    return quad_test.test(node.lower_x.data(), node.lower_y.data(), node.lower_z.data(), node.length_x.data(),
                          node.length_y.data(), node.length_z.data(), entries) &
           ((1u << node.child_count) - 1u);
}

// What a group's search tests in a slot it does not use: the box a node's unused slot holds.
constexpr std::array<double, 6> ZERO_BOX{};
static_assert(sizeof(BoundingBox) == 6 * sizeof(double) &&
                  offsetof(BoundingBox, lengths) == 3 * sizeof(double),
              "a group's search reads each box as six doubles in a row");

// The search for a ray that moves along every axis, with these signs of its direction: the
// same search, with the children of a node tested four at once and the hits queued in slot
// order, as the one-at-a-time loop queues them.
template <bool PositiveX, bool PositiveY, bool PositiveZ>
bool search_moving_exact(const RayBoxInfo& info, const SlabTree& tree, const Ray& ray, Intersection& best,
                         const Object*& hit, HitContext& context, PriorityQueue& queue) {
    const MovingRayBoxTest<PositiveX, PositiveY, PositiveZ> box_test(info);
    const RayBox4<PositiveX, PositiveY, PositiveZ> quad_test(info.origin.x, info.origin.y, info.origin.z,
                                                             info.inverse.x, info.inverse.y, info.inverse.z,
                                                             SLAB_FAR, SLAB_MIN_EXIT);
    const auto open = [&quad_test](const SlabNode& node, PriorityQueue& q) {
        alignas(32) double entries[SLAB_MAX_CHILDREN];
        unsigned mask = children_hit(quad_test, node, entries);
        long queued = 0;
        while (mask != 0) {
            const int i = __builtin_ctz(mask);
            mask &= mask - 1u;
            ++queued;
            pq_insert(q, entries[i], node.children[static_cast<std::size_t>(i)]);
        }
        return queued;
    };
    return search_exact(box_test, open, tree, ray, best, hit, context, queue);
}

// What the quick search could not settle.
enum class QuickSearch { SETTLED, TIED };

// The same search with the four-way heap, which orders entries of equal depth differently from
// the exact queue. Which boxes are opened and which objects tested does not depend on that order:
// an entry is opened unless a hit strictly nearer than its depth was found first, and every hit
// lies inside its object's box, so no entry of equal depth can cut another short. What does
// depend on it is which of two objects hit at exactly the same depth wins, and that only the
// exact order may decide: the search says TIED when the nearest depth was reached by two objects,
// or when an object was hit nearer than its box entry (a flat box and its triangle round apart,
// and then the order may change what is opened), and leaves best and hit unchanged.
template <bool PositiveX, bool PositiveY, bool PositiveZ>
QuickSearch search_moving_quick(const RayBoxInfo& info, const SlabTree& tree, const Ray& ray,
                                Intersection& best, const Object*& hit, bool& found, HitContext& context,
                                PriorityQueue& queue) {
    const MovingRayBoxTest<PositiveX, PositiveY, PositiveZ> box_test(info);
    const RayBox4<PositiveX, PositiveY, PositiveZ> quad_test(info.origin.x, info.origin.y, info.origin.z,
                                                             info.inverse.x, info.inverse.y, info.inverse.z,
                                                             SLAB_FAR, SLAB_MIN_EXIT);
    int size = 0;
    long tests = 1;
    long hits = 0;
    double entry = 0.0;
    if (queue.entries.size() < static_cast<std::size_t>(SLAB_MAX_CHILDREN) + 1) pq_grow(queue);
    QueueEntry* e = queue.entries.data();
    if (box_test(tree.bounds, entry)) {
        ++hits;
        quad_push(e, size, {entry, tree.root()});
    }
    const SlabGroup* const groups = tree.groups.data();
    const auto group_count = static_cast<std::uint32_t>(tree.groups.size());
    const SlabNode* const inner = tree.inner.data();
    const Object* const* const primitives = tree.primitives.data();
    const DirectTest* const direct = tree.tests.data();
    Intersection nearest = best;
    const Object* nearest_object = nullptr;
    bool tied = false;         // the nearest depth so far was reached by two objects
    bool outside_box = false;  // an object was hit nearer than its box
    Intersection candidate;
    OpenStack stack(context.stacks);
    alignas(32) double entries[SLAB_MAX_CHILDREN];
    while (size > 0) {
        const QueueEntry next = e[0];
        if (next.depth > nearest.depth) break;
        if (next.item.is_node()) {
            const std::uint32_t index = next.item.index();
            const TreeRef* children = nullptr;
            unsigned mask = 0;
            if (index < group_count) {
                // A group's boxes are its objects' own; a slot it does not use is tested as the
                // zero box an unused slot of a node holds, and left out.
                const SlabGroup& group = groups[index];
                std::array<const double*, SLAB_MAX_CHILDREN> boxes;
                for (std::size_t k = 0; k < boxes.size(); ++k)
                    boxes[k] = k < group.child_count
                                   ? &primitives[group.children[k].index()]->bbox.lower_left.x
                                   : ZERO_BOX.data();
                children = group.children.data();
                tests += group.child_count;
                mask = quad_test.test(boxes, entries) & ((1u << group.child_count) - 1u);
            } else {
                const SlabNode& node = inner[index - group_count];
                children = node.children.data();
                tests += node.child_count;
                mask = children_hit(quad_test, node, entries);
            }
            if (static_cast<std::size_t>(size) + SLAB_MAX_CHILDREN > queue.entries.size()) {
                pq_grow(queue);
                e = queue.entries.data();
            }
            // The first child hit takes the opened node's place at the top.
            bool top_free = true;
            while (mask != 0) {
                const int i = __builtin_ctz(mask);
                mask &= mask - 1u;
                ++hits;
                const QueueEntry child{entries[i], children[i]};
                // Its boxes (or its object's record) are read when it is opened, most likely soon:
                // from memory, in a tree larger than the caches, unless asked for now.
                if (child.item.is_node()) {
                    const std::uint32_t at_index = child.item.index();
                    if (at_index < group_count) {
                        const char* at = reinterpret_cast<const char*>(&groups[at_index]);
                        __builtin_prefetch(at);
                        __builtin_prefetch(at + sizeof(SlabGroup) - 1);
                    } else {
                        const char* at = reinterpret_cast<const char*>(&inner[at_index - group_count]);
                        for (int line = 0; line < 4; ++line) __builtin_prefetch(at + 64 * line);
                    }
                } else {
                    const char* at = reinterpret_cast<const char*>(primitives[child.item.index()]);
                    __builtin_prefetch(at);
                    __builtin_prefetch(at + 64);
                    __builtin_prefetch(at + 128);
                }
                if (top_free) {
                    quad_sift_down(e, size, child);
                    top_free = false;
                } else {
                    quad_push(e, size, child);
                }
            }
            if (top_free && --size > 0) quad_sift_down(e, size, e[size]);
        } else {
            if (--size > 0) quad_sift_down(e, size, e[size]);
            const std::uint32_t index = next.item.index();
            const Object* object = primitives[index];
            const DirectTest how = direct[index];
            bool met = false;
            double depth = 0.0;
            if (how == DirectTest::OPERATIONS) {
                met = object_nearest_hit_on(candidate, *object, ray, *stack, context);
            } else if (direct_nearest_hit(how, *object, ray, depth, context.stats)) {
                set_hit_along(candidate, ray, depth, object);
                met = true;
            }
            if (met) {
                if (candidate.depth < next.depth) outside_box = true;
                if (candidate.depth < nearest.depth) {
                    nearest = candidate;
                    nearest_object = object;
                    tied = false;
                } else if (nearest_object != nullptr && candidate.depth == nearest.depth) {
                    tied = true;
                }
            }
        }
    }
    Stats& counters = context.stats;
    counters.slab_tests += tests;
    counters.slab_tests_succeeded += hits;
    if (tied || outside_box) return QuickSearch::TIED;
    if (nearest_object != nullptr) {
        best = nearest;
        hit = nearest_object;
        found = true;
    }
    return QuickSearch::SETTLED;
}

// The quick search, and the exact one where the quick one cannot settle the answer, counted as
// if it alone had run.
template <bool PositiveX, bool PositiveY, bool PositiveZ>
bool search_moving(const RayBoxInfo& info, const SlabTree& tree, const Ray& ray, Intersection& best,
                   const Object*& hit, HitContext& context, PriorityQueue& queue) {
    bool found = false;
    const Stats before = context.stats;
    if (search_moving_quick<PositiveX, PositiveY, PositiveZ>(info, tree, ray, best, hit, found, context,
                                                             queue) == QuickSearch::SETTLED)
        return found;
    context.stats = before;
    return search_moving_exact<PositiveX, PositiveY, PositiveZ>(info, tree, ray, best, hit, context, queue);
}

}  // namespace

bool intersect_slabs(const SlabTree& tree, const Ray& ray, Intersection& best, const Object*& hit,
                     HitContext& context, PriorityQueue& queue) {
    if (tree.empty()) return false;
    const RayBoxInfo info = make_ray_box_info(ray);
    if (info.nonzero[0] && info.nonzero[1] && info.nonzero[2]) {
        switch ((info.positive[0] ? 1 : 0) | (info.positive[1] ? 2 : 0) | (info.positive[2] ? 4 : 0)) {
            case 0:
                return search_moving<false, false, false>(info, tree, ray, best, hit, context, queue);
            case 1:
                return search_moving<true, false, false>(info, tree, ray, best, hit, context, queue);
            case 2:
                return search_moving<false, true, false>(info, tree, ray, best, hit, context, queue);
            case 3:
                return search_moving<true, true, false>(info, tree, ray, best, hit, context, queue);
            case 4:
                return search_moving<false, false, true>(info, tree, ray, best, hit, context, queue);
            case 5:
                return search_moving<true, false, true>(info, tree, ray, best, hit, context, queue);
            case 6:
                return search_moving<false, true, true>(info, tree, ray, best, hit, context, queue);
            default:
                return search_moving<true, true, true>(info, tree, ray, best, hit, context, queue);
        }
    }
    return search_any_ray(info, tree, ray, best, hit, context, queue);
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
