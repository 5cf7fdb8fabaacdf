#include "geometry/shared_vertices.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "base/scene_error.h"

namespace zeltra {

// A block of vertices on an address that is a multiple of its size, so that the block of any
// vertex is found by clearing the low bits of the vertex's address.
struct VertexBlock {
    std::atomic<std::uint32_t> references;  // corners referring into it, plus the store filling it
    std::uint32_t used;
};

namespace {

constexpr std::size_t BLOCK_BYTES = VERTEX_BLOCK_BYTES;
// The vertices start past the counts, on a whole cache line.
constexpr std::size_t FIRST_VERTEX = 64;
constexpr std::size_t BLOCK_VERTICES = (BLOCK_BYTES - FIRST_VERTEX) / sizeof(Vector3);
static_assert(sizeof(VertexBlock) <= FIRST_VERTEX);

Vector3* vertices_of(VertexBlock* block) {
    return reinterpret_cast<Vector3*>(reinterpret_cast<char*>(block) + FIRST_VERTEX);
}

VertexBlock* block_of(const Vector3* vertex) {
    const auto address = reinterpret_cast<std::uintptr_t>(vertex);
    return reinterpret_cast<VertexBlock*>(address & ~(std::uintptr_t{BLOCK_BYTES} - 1));
}

VertexBlock* new_block() {
    void* raw = std::aligned_alloc(BLOCK_BYTES, BLOCK_BYTES);
    if (raw == nullptr) throw std::bad_alloc();
    auto* block = static_cast<VertexBlock*>(raw);
    new (&block->references) std::atomic<std::uint32_t>(1);  // the store's own hold
    block->used = 0;
    return block;
}

void retain(const Vector3* vertex) {
    block_of(vertex)->references.fetch_add(1, std::memory_order_relaxed);
}

void release_block(VertexBlock* block) {
    if (block->references.fetch_sub(1, std::memory_order_acq_rel) == 1) std::free(block);
}

// Equal coordinates are the same bits: 0 and -0 stay apart, so sharing never changes a double.
bool same_bits(const Vector3& a, const Vector3& b) {
    return std::bit_cast<std::uint64_t>(a.x) == std::bit_cast<std::uint64_t>(b.x) &&
           std::bit_cast<std::uint64_t>(a.y) == std::bit_cast<std::uint64_t>(b.y) &&
           std::bit_cast<std::uint64_t>(a.z) == std::bit_cast<std::uint64_t>(b.z);
}

// The vertices found last, by hash: a mesh names each place again within a few rows of
// triangles, and this small table answers most of those without a walk through the whole index.
constexpr std::size_t RECENT_SLOTS = 32768;

std::uint64_t hash_of(const Vector3& v) {
    std::uint64_t h = std::bit_cast<std::uint64_t>(v.x) * 0x9E3779B97F4A7C15ull;
    h ^= std::bit_cast<std::uint64_t>(v.y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= std::bit_cast<std::uint64_t>(v.z) + 0x8CB92BA72F3D8DD7ull + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

// Where corners made outside the reading of a scene come from: shared by every thread.
struct LooseVertices {
    std::mutex lock;
    VertexStore store{false};
};

LooseVertices& loose_vertices() {
    static LooseVertices loose;
    return loose;
}

// Set by ScopedVertexStore on the thread that reads a scene.
thread_local VertexStore* t_scene_vertices = nullptr;

const Vector3* acquire_vertex(const Vector3& v) {
    try {
        if (t_scene_vertices != nullptr) return t_scene_vertices->acquire(v);
        LooseVertices& loose = loose_vertices();
        const std::lock_guard<std::mutex> guard(loose.lock);
        return loose.store.acquire(v);
    } catch (const std::bad_alloc&) {
        // Vertices are the corners of triangles, which is what the scene could not have.
        raise_out_of_memory("triangle");
    }
}

}  // namespace

// Stripes of a store for threads; each keeps a share of the recent table, and a block it fills
// (so that more stripes would leave more blocks partly filled: 64 leave at most 4 MB).
constexpr std::size_t STRIPES = 64;
// About a microsecond of waiting at a stripe's lock.
constexpr int SPINS_BEFORE_YIELDING = 128;
constexpr int STRIPE_SHIFT = 58;  // the hash's top six bits choose the stripe

// Tells the processor that this thread is waiting in a loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A stripe's lock: held for a lookup of a few dozen nanoseconds, so a thread that finds it taken
// waits for it on the spot for a while rather than going to sleep; but a holder that the system
// has put aside (the machine has more threads to run than processors) may keep it for a whole
// time slice, so a thread that has waited far longer than a lookup takes gives its processor up
// between looks.
class StripeLock {
  public:
    void lock() {
        for (int spins = 0; taken_.exchange(true, std::memory_order_acquire);) {
            while (taken_.load(std::memory_order_relaxed)) {
                if (++spins < SPINS_BEFORE_YIELDING)
                    relax();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> taken_{false};
};

// Each on cache lines of its own, so that threads working in different stripes never contend.
struct alignas(64) VertexStore::Stripe {
    StripeLock lock;
    VertexStore store{true, RECENT_SLOTS / STRIPES};
};

VertexStore::VertexStore(bool share_equal, std::size_t recent_slots)
    : share_equal_(share_equal), recent_slots_(recent_slots) {}

VertexStore::VertexStore(bool share_equal, bool for_threads) : VertexStore(share_equal, RECENT_SLOTS) {
    if (share_equal && for_threads) stripes_ = std::make_unique<Stripe[]>(STRIPES);
}

std::size_t VertexStore::vertices_made() const {
    if (!stripes_) return made_;
    std::size_t made = 0;
    for (std::size_t k = 0; k < STRIPES; ++k) {
        const std::lock_guard guard(stripes_[k].lock);
        made += stripes_[k].store.made_;
    }
    return made;
}

VertexStore::~VertexStore() {
    if (share_equal_) {
        for (VertexBlock* block : held_) release_block(block);
    } else if (filling_ != nullptr) {
        release_block(filling_);
    }
}

const Vector3* VertexStore::append(const Vector3& v) {
    if (filling_ == nullptr || filling_->used == BLOCK_VERTICES) {
        VertexBlock* block = new_block();
        if (share_equal_) {
            try {
                held_.push_back(block);
            } catch (...) {
                std::free(block);
                throw;
            }
        } else if (filling_ != nullptr) {
            release_block(filling_);
        }
        filling_ = block;
    }
    Vector3* slot = vertices_of(filling_) + filling_->used++;
    new (slot) Vector3(v);
    filling_->references.fetch_add(1, std::memory_order_relaxed);
    ++made_;
    return slot;
}

void VertexStore::grow_index() {
    std::vector<const Vector3*> larger(index_.empty() ? 1024 : index_.size() * 2, nullptr);
    const std::size_t mask = larger.size() - 1;
    for (const Vector3* vertex : index_) {
        if (vertex == nullptr) continue;
        std::size_t i = hash_of(*vertex) & mask;
        while (larger[i] != nullptr) i = (i + 1) & mask;
        larger[i] = vertex;
    }
    index_.swap(larger);
}

const Vector3* VertexStore::acquire(const Vector3& v) {
    if (!share_equal_) return append(v);
    const std::uint64_t hash = hash_of(v);
    if (stripes_) {
        // The top bits choose the stripe; the stripe's own table and index use the low ones.
        Stripe& stripe = stripes_[hash >> STRIPE_SHIFT];
        const std::lock_guard guard(stripe.lock);
        return stripe.store.acquire_here(v, hash);
    }
    return acquire_here(v, hash);
}

const Vector3* VertexStore::acquire_here(const Vector3& v, std::uint64_t hash) {
    if (recent_.empty()) recent_.assign(recent_slots_, nullptr);
    const Vector3*& recent = recent_[(hash >> 32) & (recent_slots_ - 1)];
    if (recent != nullptr && same_bits(*recent, v)) {
        retain(recent);
        return recent;
    }
    // Kept at most half full, so a probe ends at an empty slot soon.
    if ((made_ + 1) * 2 > index_.size()) grow_index();
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    for (; index_[i] != nullptr; i = (i + 1) & mask) {
        if (same_bits(*index_[i], v)) {
            retain(index_[i]);
            recent = index_[i];
            return index_[i];
        }
    }
    const Vector3* vertex = append(v);
    index_[i] = vertex;
    recent = vertex;
    return vertex;
}

ScopedVertexStore::ScopedVertexStore(bool for_threads)
    : own_(std::make_unique<VertexStore>(true, for_threads)),
      installed_(own_.get()),
      previous_(t_scene_vertices) {
    t_scene_vertices = installed_;
}

ScopedVertexStore::ScopedVertexStore(VertexStore& joined) : installed_(&joined), previous_(t_scene_vertices) {
    t_scene_vertices = installed_;
}

VertexStore* installed_vertex_store() {
    return t_scene_vertices;
}

ScopedVertexStore::~ScopedVertexStore() {
    t_scene_vertices = previous_;
}

Corner::Corner(const Vector3& v) : vertex_(acquire_vertex(v)) {}

Corner::Corner(const Corner& other) noexcept : vertex_(other.vertex_) {
    if (vertex_ != nullptr) retain(vertex_);
}

Corner& Corner::operator=(const Corner& other) noexcept {
    Corner copy(other);
    swap(*this, copy);
    return *this;
}

Corner& Corner::operator=(Corner&& other) noexcept {
    swap(*this, other);
    return *this;
}

Corner& Corner::operator=(const Vector3& v) {
    Corner fresh(v);
    swap(*this, fresh);
    return *this;
}

Corner::~Corner() {
    if (vertex_ != nullptr) release_block(block_of(vertex_));
}

const void* vertex_block(const Vector3* vertex) {
    return block_of(vertex);
}

std::uint32_t vertex_block_references(const Vector3* vertex) {
    return block_of(vertex)->references.load(std::memory_order_relaxed);
}

}  // namespace zeltra
