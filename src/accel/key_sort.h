// The sort of the slab build's keys. Entries of equal keys end in whatever order the algorithm
// leaves them, and the tree (and so every statistic of a search) depends on it, so the algorithm
// is fixed here instead of being whatever the library's sort happens to be: an introspective sort
// (quicksort partitioning about the median of three, heapsort for a range once the partitions are
// twice the logarithm of the length deep, and one insertion sort at the end for the blocks of at
// most sixteen entries the partitions leave). It gives the same permutation as the sort of the
// GNU C++ library, which built the trees before, so the trees stay as they were.
//
// Its partitions cut a range into parts that no entry crosses again, so several threads may sort
// the parts: key_sort_shared gives the permutation key_sort gives.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <vector>

namespace zeltra {

namespace key_sort_detail {

// Ranges this short are left to the insertion sort at the end.
inline constexpr std::ptrdiff_t BLOCK = 16;

template <class It, class Less>
void move_median_to_first(It result, It a, It b, It c, Less less) {
    if (less(*a, *b)) {
        if (less(*b, *c))
            std::iter_swap(result, b);
        else if (less(*a, *c))
            std::iter_swap(result, c);
        else
            std::iter_swap(result, a);
    } else if (less(*a, *c)) {
        std::iter_swap(result, a);
    } else if (less(*b, *c)) {
        std::iter_swap(result, c);
    } else {
        std::iter_swap(result, b);
    }
}

// Moves the median of the first, second, middle and last entries to the front and partitions the
// rest about it; returns the cut: every entry before it is no greater than the pivot, every entry
// from it on no less.
template <class It, class Less>
It partition_about_median(It first, It last, Less less) {
    const It mid = first + (last - first) / 2;
    move_median_to_first(first, first + 1, mid, last - 1, less);
    const It pivot = first;
    ++first;
    for (;;) {
        while (less(*first, *pivot)) ++first;
        --last;
        while (less(*pivot, *last)) --last;
        if (!(first < last)) return first;
        std::iter_swap(first, last);
        ++first;
    }
}

// Partitions [first, last) until every part is a block or has been heap-sorted.
template <class It, class Less>
void partition_down(It first, It last, int depth, Less less) {
    while (last - first > BLOCK) {
        if (depth == 0) {
            std::make_heap(first, last, less);
            std::sort_heap(first, last, less);
            return;
        }
        --depth;
        const It cut = partition_about_median(first, last, less);
        partition_down(cut, last, depth, less);
        last = cut;
    }
}

// A stable insertion sort: once partitioned, each entry is at most a block away from its place.
template <class It, class Less>
void insertion_sort(It first, It last, Less less) {
    if (first == last) return;
    for (It i = first + 1; i != last; ++i) {
        auto value = std::move(*i);
        It hole = i;
        for (It before = i - 1; less(value, *before); --before) {
            *hole = std::move(*before);
            hole = before;
            if (before == first) break;
        }
        *hole = std::move(value);
    }
}

inline int depth_limit(std::ptrdiff_t count) {
    return 2 * (std::bit_width(static_cast<std::size_t>(count)) - 1);
}

}  // namespace key_sort_detail

template <class It, class Less>
void key_sort(It first, It last, Less less) {
    if (first == last) return;
    key_sort_detail::partition_down(first, last, key_sort_detail::depth_limit(last - first), less);
    key_sort_detail::insertion_sort(first, last, less);
}

// key_sort with the work shared: the largest part is partitioned, as key_sort would partition it,
// until there are several parts for each of the threads (or none is large enough to be worth it),
// and run_parts(threads, part) runs part(0) to part(threads - 1), each on a thread of its own,
// which take the parts largest first and sort each.
template <class It, class Less, class RunParts>
void key_sort_shared(It first, It last, Less less, std::size_t threads, const RunParts& run_parts) {
    using namespace key_sort_detail;
    constexpr std::ptrdiff_t WORTH_SPLITTING = 2048;
    if (last - first <= WORTH_SPLITTING || threads <= 1) {
        key_sort(first, last, less);
        return;
    }
    struct Part {
        It first, last;
        int depth;
    };
    std::vector<Part> parts{{first, last, depth_limit(last - first)}};
    const std::size_t wanted = 4 * threads;
    while (parts.size() < wanted) {
        // The largest part still to be partitioned.
        auto largest = std::max_element(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
            return (a.depth == 0 ? 0 : a.last - a.first) < (b.depth == 0 ? 0 : b.last - b.first);
        });
        if (largest->depth == 0 || largest->last - largest->first <= WORTH_SPLITTING) break;
        const Part whole = *largest;
        const It cut = partition_about_median(whole.first, whole.last, less);
        *largest = {whole.first, cut, whole.depth - 1};
        parts.push_back({cut, whole.last, whole.depth - 1});
    }
    std::sort(parts.begin(), parts.end(),
              [](const Part& a, const Part& b) { return a.last - a.first > b.last - b.first; });
    std::atomic<std::size_t> next{0};
    run_parts(threads, [&](std::size_t) {
        for (std::size_t k = next++; k < parts.size(); k = next++) {
            const Part& part = parts[k];
            partition_down(part.first, part.last, part.depth, less);
            insertion_sort(part.first, part.last, less);
        }
    });
}

}  // namespace zeltra
