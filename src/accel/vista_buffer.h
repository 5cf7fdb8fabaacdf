// The vista buffer: primary rays all start at the camera, so which objects a primary ray can hit
// is decided by where the objects appear in the picture. Every object's box (a box, or a
// triangle, by its own corners) is projected onto the picture once, and the pixel rectangles are
// kept in a tree that mirrors the slab hierarchy. At the start of each line the tree is marked
// where it does not cover that line; a pixel then only considers the unmarked objects whose
// columns hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "accel/buffer_tree.h"
#include "base/line_allocator.h"
#include "base/memory.h"
#include "geometry/vector.h"

namespace zeltra {

class Object;
struct Stats;

// The camera's vectors as the tracer uses them: primary rays leave location along
// direction + x * right + y * up for x and y in [-0.5, 0.5].
struct CameraVectors {
    Vector3 location, direction, up, right;
};

// Camera space: q.x = (p - centre) . row_right and likewise for row_up and row_forward. The eye
// is at q.z = -1, the picture plane at q.z = 0, and the picture covers |q.x|, |q.y| <= 0.5 of it.
struct VistaCamera {
    Vector3 eye;                             // location, where every primary ray starts
    Vector3 centre;                          // location + direction
    Vector3 row_right, row_up, row_forward;  // each vector divided by its squared length
};

// From the camera's vectors; they must be perpendicular within 1e-5 once normalised, or the run
// stops with "Camera: Right-vector not perpendicular to Up-vector.\n" (then the same for
// Right/Direction and Up/Direction).
VistaCamera setup_vista_camera(const CameraVectors& camera);

Vector3 to_camera_space(const VistaCamera& camera, const Vector3& p);

// The picture the rectangles are in, and whether antialiasing samples around each pixel (the
// margins are wider then, and the row above the picture is traced too).
struct VistaPicture {
    int width = 0, height = 0;
    bool antialias = false;
    // How far, in pixels, a supersample lies from its pixel at most.
    double sample_reach = 0.5;
};

// That reach for the antialiasing switches: jitter moves a sample by up to jitter / (2 n) of a
// pixel from its place on the n x n grid, which itself reaches less than half a pixel out.
double supersample_reach(int antialias_depth, bool jitter, double jitter_amount);

struct VistaBuffer {
    VistaCamera camera;
    VistaPicture picture;
    BufferTree tree;
};

// The pixel rectangle of an object: its own corners for a box and a triangle, its box's for any
// other kind, with a margin, held to the picture (from line -1 with antialiasing). An object
// whose box is unbounded covers everything (FULL_RECT); one that projects to nothing gets an
// invalid rectangle.
Rect vista_object_rect(const VistaCamera& camera, const VistaPicture& picture, const Object& object);

// Builds the tree over the slab hierarchy ("Building vista buffer..." and a dot every 100
// objects), its bytes counted as vista-buffer memory. With at least VISTA_PARALLEL_OBJECTS
// objects their rectangles are made on up to threads threads, VISTA_CHUNK_OBJECTS at a time; the
// tree is the same whatever their number. check is called from the calling thread alone, before
// each chunk is handed out, and may throw to stop the build.
inline constexpr std::size_t VISTA_CHUNK_OBJECTS = 1024;
inline constexpr std::size_t VISTA_PARALLEL_OBJECTS = 2 * VISTA_CHUNK_OBJECTS;
void build_vista_buffer(VistaBuffer& buffer, const SlabTree& slabs, MemoryCounters& memory,
                        unsigned threads = 1, void (*check)() = nullptr);

// The marks of one thread: which nodes do not cover the line it prepared last.
struct VistaLineMarks {
    LineVector<std::uint8_t> off_line;
    int line = 0;
    bool prepared = false;
};

// Marks the nodes of the tree that do not cover line y (below a marked node nothing is looked
// at). Counts projection_tests.
void prepare_vista_line(const BufferTree& tree, int y, VistaLineMarks& marks, NodeQueue& stack,
                        Stats& counters);

// The nearest hit strictly nearer than best.depth of a primary ray of the pixel at column x of
// line y, among the objects whose rectangles hold the pixel; method is +UM1, +UM2 or +UM3. Only
// method 3 walks the tree, and it needs the marks prepared for line y.
bool vista_search(const BufferTree& tree, const VistaLineMarks& marks, const Ray& ray, int x, int y,
                  int method, Intersection& best, HitContext& context, SharedQueues& queues);

// Outlines every leaf's rectangle on the preview display: red for a simple object, blue for a
// compound one.
void draw_vista_preview(const VistaBuffer& buffer);

}  // namespace zeltra
