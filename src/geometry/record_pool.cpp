#include "geometry/record_pool.h"

#include <array>
#include <mutex>
#include <new>
#include <vector>

// GCC says it builds for the address sanitizer one way, clang another.
#if defined(__SANITIZE_ADDRESS__)
#define ZELTRA_POISON_FREE_RECORDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELTRA_POISON_FREE_RECORDS 1
#endif
#endif

#if defined(ZELTRA_POISON_FREE_RECORDS)
#include <sanitizer/asan_interface.h>
#endif

namespace zeltra {

namespace {

// Records up to this size come from the pool; larger (and rarer) ones straight from the heap.
constexpr std::size_t LARGEST_POOLED = 512;
// Records hold doubles and pointers at most; over-aligned ones never come here.
constexpr std::size_t GRAIN = alignof(double);
constexpr std::size_t PIECE_BYTES = std::size_t{256} * 1024;

#if defined(ZELTRA_POISON_FREE_RECORDS)
// Under the address sanitizer a free block is marked unusable, so a record used after it was
// freed is still caught.
void mark_free(void* block, std::size_t size) {
    ASAN_POISON_MEMORY_REGION(block, size);
}
void mark_used(void* block, std::size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(block, size);
}
#else
void mark_free(void*, std::size_t) {}
void mark_used(void*, std::size_t) {}
#endif

std::size_t rounded(std::size_t size) {
    return (size + GRAIN - 1) / GRAIN * GRAIN;
}

// The blocks of one size.
struct SizeClass {
    struct FreeBlock {
        FreeBlock* next;
    };
    std::vector<void*> pieces;
    FreeBlock* free = nullptr;
    char* fresh = nullptr;  // the untouched rest of the last piece
    char* fresh_end = nullptr;
    std::size_t live = 0;

    void* take(std::size_t block) {
        if (free != nullptr) {
            FreeBlock* b = free;
            mark_used(b, block);
            free = b->next;
            ++live;
            return b;
        }
        if (fresh == fresh_end) {
            pieces.reserve(pieces.size() + 1);
            void* piece = ::operator new(PIECE_BYTES);
            pieces.push_back(piece);
            fresh = static_cast<char*>(piece);
            fresh_end = fresh + PIECE_BYTES / block * block;
            mark_free(piece, PIECE_BYTES);
        }
        void* b = fresh;
        mark_used(b, block);
        fresh += block;
        ++live;
        return b;
    }

    void give(void* block, std::size_t size) {
        auto* b = static_cast<FreeBlock*>(block);
        b->next = free;
        free = b;
        mark_free(b, size);
        if (--live == 0) {
            // Every block is back: the pieces go back to the heap.
            for (void* piece : pieces) {
                mark_used(piece, PIECE_BYTES);
                ::operator delete(piece);
            }
            pieces.clear();
            pieces.shrink_to_fit();
            free = nullptr;
            fresh = fresh_end = nullptr;
        }
    }
};

constexpr std::size_t CLASS_COUNT = LARGEST_POOLED / GRAIN + 1;

struct RecordPool {
    std::mutex lock;
    std::array<SizeClass, CLASS_COUNT> classes;
};

RecordPool& record_pool() {
    // Never destroyed: records that statics hold may be freed after the end of main.
    static RecordPool* pool = new RecordPool;
    return *pool;
}

// Blocks a RecordCache holds aside are taken this many at a time.
constexpr std::size_t CACHED_BLOCKS = 32;

}  // namespace

struct RecordCache::Blocks {
    std::array<std::array<void*, CACHED_BLOCKS>, CLASS_COUNT> aside{};
    std::array<std::size_t, CLASS_COUNT> count{};
};

namespace {

thread_local RecordCache::Blocks* t_cache = nullptr;

}  // namespace

RecordCache::RecordCache() : blocks_(new Blocks), previous_(t_cache) {
    t_cache = blocks_;
}

RecordCache::~RecordCache() {
    t_cache = previous_;
    RecordPool& pool = record_pool();
    {
        const std::lock_guard<std::mutex> guard(pool.lock);
        for (std::size_t c = 0; c < CLASS_COUNT; ++c)
            for (std::size_t i = blocks_->count[c]; i > 0; --i)
                pool.classes[c].give(blocks_->aside[c][i - 1], c * GRAIN);
    }
    delete blocks_;
}

void* allocate_record(std::size_t size) {
    const std::size_t block = rounded(size);
    if (block > LARGEST_POOLED) return ::operator new(size);
    RecordPool& pool = record_pool();
    const std::size_t c = block / GRAIN;
    if (RecordCache::Blocks* cache = t_cache) {
        std::size_t& count = cache->count[c];
        if (count == 0) {
            std::array<void*, CACHED_BLOCKS> taken;
            std::size_t filled = 0;
            {
                const std::lock_guard<std::mutex> guard(pool.lock);
                try {
                    for (; filled < CACHED_BLOCKS; ++filled) taken[filled] = pool.classes[c].take(block);
                } catch (const std::bad_alloc&) {
                    if (filled == 0) throw;
                }
            }
            // Handed out from the last: stored backwards, they still come out in the order taken.
            for (std::size_t i = 0; i < filled; ++i) cache->aside[c][filled - 1 - i] = taken[i];
            count = filled;
        }
        return cache->aside[c][--count];
    }
    const std::lock_guard<std::mutex> guard(pool.lock);
    return pool.classes[c].take(block);
}

void free_record(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    const std::size_t rounded_size = rounded(size);
    if (rounded_size > LARGEST_POOLED) {
        ::operator delete(block);
        return;
    }
    RecordPool& pool = record_pool();
    const std::lock_guard<std::mutex> guard(pool.lock);
    pool.classes[rounded_size / GRAIN].give(block, rounded_size);
}

std::size_t record_size_in_pool(std::size_t size) {
    const std::size_t block = rounded(size);
    if (block > LARGEST_POOLED) return (size + sizeof(std::size_t) + 15) / 16 * 16;
    return block;
}

std::size_t record_pool_bytes(std::size_t size) {
    const std::size_t block = rounded(size);
    if (block > LARGEST_POOLED) return 0;
    RecordPool& pool = record_pool();
    const std::lock_guard<std::mutex> guard(pool.lock);
    return pool.classes[block / GRAIN].pieces.size() * PIECE_BYTES;
}

}  // namespace zeltra
