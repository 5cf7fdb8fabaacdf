// Corners that many triangles hold once: a Corner refers to a vertex kept in a pool of immutable
// vertices, so the six triangles of a mesh that meet at a point keep one copy of its coordinates.
// A Corner is given a new position by being assigned a new value, never by changing the shared
// one, so moving one triangle never moves its neighbours.
//
// While a scene is read the language installs a VertexStore (ScopedVertexStore) that finds a
// vertex it already holds with exactly the same coordinates (the same bits) and hands that out
// again. Corners made outside scene reading come from a process-wide store that shares nothing.
// A block of vertices is freed when the last corner referring to it goes and no store fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/vector.h"

namespace zeltra {

struct VertexBlock;

// Hands out vertices, each with one reference taken, from blocks it fills in turn.
class VertexStore {
  public:
    // With share_equal, a vertex already handed out with the same coordinates is handed out again.
    // With for_threads (and share_equal), any number of threads may acquire at once: the vertices
    // are kept in stripes by their hash, each behind a lock of its own, so that each thread finds
    // the vertices every other has made.
    explicit VertexStore(bool share_equal, bool for_threads = false);
    ~VertexStore();  // lets go of the blocks it filled; corners keep theirs alive
    VertexStore(const VertexStore&) = delete;
    VertexStore& operator=(const VertexStore&) = delete;

    const Vector3* acquire(const Vector3& v);

    std::size_t vertices_made() const;
    bool for_threads() const { return stripes_ != nullptr; }

  private:
    struct Stripe;

    VertexStore(bool share_equal, std::size_t recent_slots);
    const Vector3* acquire_here(const Vector3& v, std::uint64_t hash);
    const Vector3* append(const Vector3& v);
    void grow_index();

    const bool share_equal_;
    const std::size_t recent_slots_;
    // For threads: the stripes, each a store of its own.
    std::unique_ptr<Stripe[]> stripes_;
    VertexBlock* filling_ = nullptr;
    // Blocks whose vertices the index names, held so the index never names a freed one.
    std::vector<VertexBlock*> held_;
    // Open addressing over the vertices handed out; null is an empty slot.
    std::vector<const Vector3*> index_;
    // The vertices found last, one for each of a few thousand hash values.
    std::vector<const Vector3*> recent_;
    std::size_t made_ = 0;
};

// Installs a sharing store for vertices made on this thread while it lives (one reading of a
// scene); the previous store is back afterwards. A store made for threads may be joined by other
// threads reading parts of the same scene, each for as long as its own ScopedVertexStore lives
// (and no longer than the store's owner).
class ScopedVertexStore {
  public:
    explicit ScopedVertexStore(bool for_threads = false);
    explicit ScopedVertexStore(VertexStore& joined);
    ~ScopedVertexStore();
    ScopedVertexStore(const ScopedVertexStore&) = delete;
    ScopedVertexStore& operator=(const ScopedVertexStore&) = delete;

    const VertexStore& store() const { return *installed_; }

  private:
    std::unique_ptr<VertexStore> own_;
    VertexStore* installed_;
    VertexStore* previous_;
};

// The store installed on this thread, or null.
VertexStore* installed_vertex_store();

// A counted reference to one shared, unchangeable vertex. Reads convert to the coordinates.
class Corner {
  public:
    explicit Corner(const Vector3& v);
    Corner(const Corner& other) noexcept;
    Corner(Corner&& other) noexcept : vertex_(other.vertex_) { other.vertex_ = nullptr; }
    Corner& operator=(const Corner& other) noexcept;
    Corner& operator=(Corner&& other) noexcept;
    // Refers to a vertex at v instead (the old one stays as it is for whoever else holds it).
    Corner& operator=(const Vector3& v);
    ~Corner();

    operator const Vector3&() const { return *vertex_; }
    const Vector3& operator*() const { return *vertex_; }
    const Vector3* operator->() const { return vertex_; }
    const Vector3* get() const { return vertex_; }

    friend void swap(Corner& a, Corner& b) noexcept {
        const Vector3* t = a.vertex_;
        a.vertex_ = b.vertex_;
        b.vertex_ = t;
    }

  private:
    const Vector3* vertex_;
};

// Vertices are kept in blocks of this many bytes.
inline constexpr std::size_t VERTEX_BLOCK_BYTES = std::size_t{64} * 1024;
// The block a vertex is in, and the live references to it (corners and the store filling it);
// for tests and measurements.
const void* vertex_block(const Vector3* vertex);
std::uint32_t vertex_block_references(const Vector3* vertex);

}  // namespace zeltra
