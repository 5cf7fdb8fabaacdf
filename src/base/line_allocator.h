// An allocator whose every block starts on a cache line and fills whole lines, for the scratch
// one rendering thread writes at every ray. Blocks of several threads' contexts are made one
// after the other; from the general heap two small ones would share a line, and every write
// of one thread would then take the line from the other.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace zeltra {

inline constexpr std::size_t CACHE_LINE_BYTES = 64;

template <typename T>
struct LineAllocator {
    using value_type = T;

    LineAllocator() = default;
    template <typename U>
    constexpr LineAllocator(const LineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > (static_cast<std::size_t>(-1) - CACHE_LINE_BYTES) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(::operator new(whole_lines(n * sizeof(T)), std::align_val_t{CACHE_LINE_BYTES}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{CACHE_LINE_BYTES}); }

    template <typename U>
    bool operator==(const LineAllocator<U>&) const noexcept {
        return true;
    }

  private:
    static constexpr std::size_t whole_lines(std::size_t bytes) {
        return (bytes + CACHE_LINE_BYTES - 1) / CACHE_LINE_BYTES * CACHE_LINE_BYTES;
    }
};

// A vector of such blocks.
template <typename T>
using LineVector = std::vector<T, LineAllocator<T>>;

}  // namespace zeltra
