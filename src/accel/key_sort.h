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
#include <condition_variable>
#include <cstddef>
#include <mutex>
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

// key_sort with the work shared: run_parts(threads, part) runs part(0) to part(threads - 1), each
// on a thread of its own, and the threads share the partitions themselves. A thread takes a part,
// and while it is large cuts it as key_sort would, leaving one side for whichever thread is free
// and going on with the other; a part small enough it sorts whole. Every part is cut or sorted
// exactly as key_sort treats it, whichever thread does it and in whatever order, so the
// permutation is key_sort's.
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
    // Parts are cut while they hold more than a few times a thread's share, so that the threads
    // end at about the same time; smaller ones are sorted whole.
    const std::ptrdiff_t cut_above =
        std::max<std::ptrdiff_t>(WORTH_SPLITTING, (last - first) / static_cast<std::ptrdiff_t>(4 * threads));
    std::mutex mutex;
    std::condition_variable more;
    // Along any chain of cuts a part is cut at most depth_limit times, and the parts cut at one
    // depth of it are disjoint: room for every part that can wait, so that no thread allocates.
    const int depth = depth_limit(last - first);
    std::vector<Part> waiting;
    waiting.reserve(static_cast<std::size_t>(depth) *
                    static_cast<std::size_t>((last - first) / cut_above + 1));
    waiting.push_back({first, last, depth});
    std::size_t working = 0;  // threads holding a part, which may leave more
    run_parts(threads, [&](std::size_t) {
        std::unique_lock lock(mutex);
        for (;;) {
            more.wait(lock, [&] { return !waiting.empty() || working == 0; });
            if (waiting.empty()) return;
            Part part = waiting.back();
            waiting.pop_back();
            ++working;
            lock.unlock();
            while (part.depth > 0 && part.last - part.first > cut_above) {
                const It cut = partition_about_median(part.first, part.last, less);
                // The larger side goes on here; the other waits for a free thread.
                Part left{part.first, cut, part.depth - 1};
                Part right{cut, part.last, part.depth - 1};
                if (right.last - right.first > left.last - left.first) std::swap(left, right);
                part = left;
                {
                    std::lock_guard hold(mutex);
                    waiting.push_back(right);
                }
                more.notify_one();
            }
            partition_down(part.first, part.last, part.depth, less);
            insertion_sort(part.first, part.last, less);
            lock.lock();
            if (--working == 0 && waiting.empty()) {
                more.notify_all();
                return;
            }
        }
    });
}

}  // namespace zeltra
