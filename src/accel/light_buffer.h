// The light buffer: shadow rays all end at a light, so which objects can block one is decided
// by the direction in which the objects lie as seen from the light. Around each light lies a
// cube of six faces; every object is projected onto the faces it can be seen through, once, and
// each face keeps its rectangles in a tree that mirrors the slab hierarchy. A shadow ray then
// only considers the objects whose rectangle holds the cell of its direction.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "accel/buffer_tree.h"
#include "base/memory.h"
#include "geometry/vector.h"

namespace zeltra {

class Object;

inline constexpr int LIGHT_FACES = 6;
// A face spans -LIGHT_FACE_SCALE to LIGHT_FACE_SCALE cells along both of its axes.
inline constexpr int LIGHT_FACE_SCALE = 32000;

// Face 0 looks along +x, 1 along -x, 2 along +y, 3 along -y, 4 along +z, 5 along -z.
struct LightBuffer {
    std::array<BufferTree, LIGHT_FACES> faces;
};

// A point relative to the light as (u, v, depth) on a face.
Vector3 light_face_coordinates(int face, const Vector3& relative);

// The cell of the direction from the light towards a point; the larger axis decides the face,
// and on ties y goes before x and z before both.
struct LightCell {
    int face = 0, u = 0, v = 0;
};
LightCell light_buffer_cell(const Vector3& direction);

// The rectangle of an object on one face of a light at position: from a triangle's vertices, or
// from the faces of the object's box, widened by a cell; FULL_RECT for an unbounded object and an
// invalid one when nothing of it lies in front of the face.
Rect light_object_rect(int face, const Vector3& light, const Object& object);

// The tree of one face: the slab hierarchy less the boxes entirely behind the face's plane.
// each_object is told of every object projected. A face number outside 0..5: "Illegal axis in
// module addon2.\n", exit 1.
BufferTree build_light_tree(int face, const Vector3& light, const SlabTree& slabs,
                            const std::function<void()>& each_object = {});

// A light source as the build needs it.
struct LightPlace {
    Vector3 position;
    bool area_light = false;
};

// One buffer per light in list order ("Building light buffer %d..." for each, numbered from 1,
// with a dot every 600 objects); null for an area light, which gets none. The trees' bytes are
// counted as light-buffer memory.
//
// The work of each light (the objects' rectangles, LIGHT_CHUNK_OBJECTS objects at a time, then
// its six trees) is shared by up to threads threads when the hierarchy has at least
// LIGHT_PARALLEL_OBJECTS objects; the trees are the same whatever their number. The calling thread
// alone prints (the same text as one thread), calls check before it hands out each part of the
// work (check may throw to stop the build), and ends the run when memory runs out. An exception
// from check or from a building thread ends the build once the parts under way have finished, and
// reaches the caller.
inline constexpr std::size_t LIGHT_CHUNK_OBJECTS = 1024;
inline constexpr std::size_t LIGHT_PARALLEL_OBJECTS = 2 * LIGHT_CHUNK_OBJECTS;
std::vector<std::unique_ptr<LightBuffer>> build_light_buffers(const std::vector<LightPlace>& lights,
                                                              const SlabTree& slabs, MemoryCounters& memory,
                                                              unsigned threads = 1,
                                                              void (*check)() = nullptr);

// The nearest hit strictly nearer than best.depth among the objects of a face tree whose
// rectangles hold the cell; hit is the object whose test produced it.
// to_light is the distance from the ray's origin to the light.
bool light_search(const BufferTree& face, const Ray& ray, double to_light, int u, int v, int method,
                  Intersection& best, const Object*& hit, HitContext& context, SharedQueues& queues);

}  // namespace zeltra
