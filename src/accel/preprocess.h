// What happens to the scene between reading it and rendering it: top-level unions split into
// their members, every object's box shrunk to what is known to contain it, automatic boxes for
// axis-aligned quadrics, bounded_by lists dropped where the boxes make them pointless, and the
// report on the objects and the memory of the vista and light buffers.
//
// Every pass reports its progress on the error stream as a title, "...", a dot every so many
// items and a count.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory.h"
#include "geometry/object.h"

namespace zeltra {

class Quadric;

// A box of at least this volume stands for an unbounded object.
inline constexpr double INFINITE_VOLUME = 1e27;

// The progress line of one pass: title, "...", a dot at the first item and every n-th after it.
class Progress {
  public:
    // Prints the title and "...".
    explicit Progress(const char* title);
    // A dot when the count so far is a multiple of n, then counts the item.
    void tick(long n);
    // Ends the line.
    static void end();

  private:
    long counter_ = 0;
};

// Shrinks the object's box to the smallest of: its own box (what its kind can say of itself:
// CSG objects and lights from their members, which are reduced first), the overlap of its
// bounded_by objects and the overlap of its clipped_by objects. Boxes are first clamped to the
// unbounded box; a candidate replaces the box only with a strictly smaller positive volume.
// Returns true when the box was replaced (ticking the progress line then).
bool reduce_object_box(Object* object, Progress* progress = nullptr);

// "Reducing bounding boxes...", reduce_object_box for every object of the list (a light source's
// looks_like object for a light), "(%ld reduced)\n". Returns the count.
long reduce_boxes(Object* objects);

// Replaces top-level unions of the list by their members when the switches ask for it (+USF:
// unions whose members are all finite, +USI: every union); a union with a clipped_by list is
// never split, and members without bounds of their own take a copy of the union's bounded_by
// list. Unions nested in a split union are examined in their turn. The emptied union records go
// to retired (their textures may still be referred to by their former members). Always reduces
// the boxes first, and again after splitting anything. Returns the seconds spent splitting (0
// when nothing was asked).
double split_unions(std::unique_ptr<Object>& objects, std::uint32_t addon,
                    std::vector<std::unique_ptr<Object>>& retired);

// The automatic box of an axis-aligned quadric (no mixed or linear terms): ellipsoids,
// cylinders along an axis and cones along an axis (bounded by the quadric's clipped_by box),
// intersected with that box. Does nothing unless enabled. The box is taken only when smaller
// than the current one; an axis longer than 1e6 is then unbounded again.
void bound_quadric(Quadric& quadric, bool enabled);

// "Removing bounds...": detaches the bounded_by lists of the simple shapes (inside CSG objects and
// looks_like objects too; blobs, polys and compound objects keep theirs), "(%ld removed)\n\n".
// Returns the count.
long remove_bounds(Object* objects);

// The rows of the object statistics table, in the order they are printed.
enum class StatisticsRow : std::uint8_t {
    BLOB,
    BOX,
    CONE,
    ELLIPSOID,
    HEIGHT_FIELD,
    SPHERE,
    BICUBIC_PATCH,
    DISC,
    SMOOTH_TRIANGLE,
    TRIANGLE,
    PLANE,
    POLY,
    QUADRIC,
    CSG_INTERSECTION,
    CSG_MERGE,
    CSG_UNION,
    LIGHT_SOURCE,
    OTHER,  // a kind without a row: counted in the totals only
};
inline constexpr int STATISTICS_ROWS = 18;

struct KindCounts {
    long sum = 0, csg = 0, infin = 0, bound = 0, clip = 0, bounded = 0, clipped = 0;
};

struct ObjectStatistics {
    std::array<KindCounts, STATISTICS_ROWS> rows{};
    long frame_level_objects = 0;
};

// Counts every object of the list, its members, bounds and clips by kind.
ObjectStatistics count_objects(const Object* objects);

// The table of count_objects, the frame-level object count and the memory lines of the buffers
// (each only when not zero), on the error stream.
void print_object_statistics(const ObjectStatistics& statistics, const MemoryCounters& memory);

}  // namespace zeltra
