#include "accel/light_buffer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "accel/preprocess.h"
#include "base/report.h"
#include "geometry/object.h"
#include "shapes/triangle.h"

namespace zeltra {

namespace {

// Below this a coordinate on a face counts as zero (and a depth as lying in the light's plane).
constexpr double FACE_ZERO = 1e-5;
// The light build prints a dot every this many objects.
constexpr long LIGHT_PROGRESS_EVERY = 600;

// The pyramid of a face, |u| <= depth and |v| <= depth, as four planes n . (u, v, depth) <= 0.
constexpr double HALF_ROOT2 = 0.7071067812;
const std::array<Vector3, 4> FACE_NORMALS = {
    Vector3{-HALF_ROOT2, 0, -HALF_ROOT2}, Vector3{HALF_ROOT2, 0, -HALF_ROOT2},
    Vector3{0, -HALF_ROOT2, -HALF_ROOT2}, Vector3{0, HALF_ROOT2, -HALF_ROOT2}};
constexpr std::array<double, 4> FACE_DISTANCES = {0, 0, 0, 0};

int face_cell(double coordinate) {
    return static_cast<int>(std::trunc(coordinate * LIGHT_FACE_SCALE));
}

// Grows rect by the cells of the polygon's part in front of the face; true when some part was.
bool project_face_polygon(Polygon polygon, Rect& rect) {
    bool in_front = false;
    bool outside = false;
    for (int i = 0; i < polygon.count; ++i) {
        const Vector3& p = polygon.vertices[static_cast<std::size_t>(i)];
        if (p.z > 0) in_front = true;
        if (p.z < 0 || std::fabs(p.x) > p.z || std::fabs(p.y) > p.z) outside = true;
    }
    if (!in_front) return false;
    if (outside) clip_polygon(polygon, FACE_NORMALS, FACE_DISTANCES);
    if (polygon.count == 0) return false;
    for (int i = 0; i < polygon.count; ++i) {
        const Vector3& p = polygon.vertices[static_cast<std::size_t>(i)];
        if (p.z < FACE_ZERO) {
            rect.grow(0, 0);
            continue;
        }
        double u = p.x / p.z, v = p.y / p.z;
        if (std::fabs(u) < FACE_ZERO) u = 0.0;
        if (std::fabs(v) < FACE_ZERO) v = 0.0;
        rect.grow(face_cell(u), face_cell(v));
    }
    return true;
}

// Whether a box lies wholly behind the plane of the face through the light (touching it keeps
// it in).
bool behind_face(int face, const Vector3& light, const BoundingBox& box) {
    const Vector3& lo = box.lower_left;
    const Vector3 up = box_upper(box);
    switch (face) {
        case 0:
            return up.x < light.x;
        case 1:
            return light.x < lo.x;
        case 2:
            return up.y < light.y;
        case 3:
            return light.y < lo.y;
        case 4:
            return up.z < light.z;
        case 5:
            return light.z < lo.z;
        default:
            fatal("Illegal axis in module addon2.\n");
    }
}

}  // namespace

Vector3 light_face_coordinates(int face, const Vector3& p) {
    switch (face) {
        case 0:
            return {p.y, p.z, p.x};
        case 1:
            return {p.y, p.z, -p.x};
        case 2:
            return {p.x, p.z, p.y};
        case 3:
            return {p.x, p.z, -p.y};
        case 4:
            return {p.x, p.y, p.z};
        case 5:
            return {p.x, p.y, -p.z};
        default:
            fatal("Illegal axis in module addon2.\n");
    }
}

LightCell light_buffer_cell(const Vector3& d) {
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    LightCell cell;
    if (ax > ay && ax > az) {
        cell.face = d.x > 0 ? 0 : 1;
        cell.u = static_cast<int>(std::trunc(LIGHT_FACE_SCALE * d.y / ax));
        cell.v = static_cast<int>(std::trunc(LIGHT_FACE_SCALE * d.z / ax));
    } else if (ay > az) {
        cell.face = d.y > 0 ? 2 : 3;
        cell.u = static_cast<int>(std::trunc(LIGHT_FACE_SCALE * d.x / ay));
        cell.v = static_cast<int>(std::trunc(LIGHT_FACE_SCALE * d.z / ay));
    } else {
        cell.face = d.z > 0 ? 4 : 5;
        // A zero direction has no cell of its own: the centre of face 5.
        cell.u = az > 0 ? static_cast<int>(std::trunc(LIGHT_FACE_SCALE * d.x / az)) : 0;
        cell.v = az > 0 ? static_cast<int>(std::trunc(LIGHT_FACE_SCALE * d.y / az)) : 0;
    }
    return cell;
}

Rect light_object_rect(int face, const Vector3& light, const Object& object) {
    if (box_volume(object.bbox) > INFINITE_VOLUME) return FULL_RECT;
    Rect rect = EMPTY_RECT;
    bool found = false;
    if (object.type() == ObjectType::TRIANGLE || object.type() == ObjectType::SMOOTH_TRIANGLE) {
        const auto& t = static_cast<const Triangle&>(object);
        Polygon polygon;
        polygon.count = 3;
        polygon.vertices[0] = light_face_coordinates(face, t.p1 - light);
        polygon.vertices[1] = light_face_coordinates(face, t.p2 - light);
        polygon.vertices[2] = light_face_coordinates(face, t.p3 - light);
        found = project_face_polygon(polygon, rect);
    } else {
        std::array<Vector3, 8> corners = box_corners(object.bbox);
        bool all_behind = true, all_inside = true;
        for (Vector3& p : corners) {
            p = light_face_coordinates(face, p - light);
            all_behind = all_behind && p.z <= 0;
            all_inside = all_inside && p.z >= FACE_ZERO && std::fabs(p.x) <= p.z && std::fabs(p.y) <= p.z;
        }
        if (all_behind) return EMPTY_RECT;
        if (all_inside) {
            // No face of the box needs clipping, so the faces' vertices are just the corners.
            Polygon polygon;
            polygon.count = 8;
            std::copy(corners.begin(), corners.end(), polygon.vertices.begin());
            project_face_polygon(polygon, rect);
            return {rect.xmin - 1, rect.ymin - 1, rect.xmax + 1, rect.ymax + 1};
        }
        for (const auto& sequence : BOX_FACE_CORNERS) {
            Polygon polygon;
            polygon.count = 4;
            for (std::size_t i = 0; i < 4; ++i)
                polygon.vertices[i] = corners[static_cast<std::size_t>(sequence[i])];
            found = project_face_polygon(polygon, rect) || found;
        }
    }
    if (!found) return EMPTY_RECT;
    // A cell of margin against the truncation of the cells.
    return {rect.xmin - 1, rect.ymin - 1, rect.xmax + 1, rect.ymax + 1};
}

BufferTree build_light_tree(int face, const Vector3& light, const SlabTree& slabs,
                            const std::function<void()>& each_object) {
    if (face < 0 || face >= LIGHT_FACES) fatal("Illegal axis in module addon2.\n");
    BufferTreeRules rules;
    rules.skip = [face, &light](TreeRef, const BoundingBox& box) { return behind_face(face, light, box); };
    rules.object_rect = [face, &light](const Object& object, std::uint32_t) {
        return light_object_rect(face, light, object);
    };
    rules.each_object = each_object;
    return build_buffer_tree(slabs, rules);
}

namespace {

// Corners this far inside a face's pyramid (relative to their depth) lie in no other face's, even
// after the rounding of a direction towards them.
constexpr double WELL_INSIDE = 1.0 - 1e-9;

// The rectangles of one object on the six faces of the light. Most objects lie well inside the
// pyramid of one face: they are seen through that face alone, and their box's corners give the
// rectangle there with no face of the box to clip. Every other object is projected face by face.
std::array<Rect, LIGHT_FACES> light_object_rects(const Vector3& light, const Object& object) {
    std::array<Rect, LIGHT_FACES> rects;
    const bool simple = object.type() != ObjectType::TRIANGLE &&
                        object.type() != ObjectType::SMOOTH_TRIANGLE &&
                        box_volume(object.bbox) <= INFINITE_VOLUME;
    if (simple) {
        const std::array<Vector3, 8> corners = box_corners(object.bbox);
        const int face = light_buffer_cell(object.bbox.lower_left + 0.5 * object.bbox.lengths - light).face;
        Polygon polygon;
        polygon.count = 8;
        bool inside = true;
        for (std::size_t k = 0; k < 8 && inside; ++k) {
            const Vector3 p = light_face_coordinates(face, corners[k] - light);
            inside =
                p.z >= FACE_ZERO && std::fabs(p.x) < p.z * WELL_INSIDE && std::fabs(p.y) < p.z * WELL_INSIDE;
            polygon.vertices[k] = p;
        }
        if (inside) {
            rects.fill(EMPTY_RECT);
            Rect rect = EMPTY_RECT;
            project_face_polygon(polygon, rect);
            rects[static_cast<std::size_t>(face)] = {rect.xmin - 1, rect.ymin - 1, rect.xmax + 1,
                                                     rect.ymax + 1};
            return rects;
        }
    }
    for (int face = 0; face < LIGHT_FACES; ++face)
        rects[static_cast<std::size_t>(face)] = light_object_rect(face, light, object);
    return rects;
}

}  // namespace

std::vector<std::unique_ptr<LightBuffer>> build_light_buffers(const std::vector<LightPlace>& lights,
                                                              const SlabTree& slabs, MemoryCounters& memory) {
    std::vector<std::unique_ptr<LightBuffer>> buffers;
    int number = 0;
    for (const LightPlace& light : lights) {
        if (light.area_light) {
            buffers.emplace_back();
            continue;
        }
        ++number;
        print_err("Building light buffer %d", number);
        Progress progress("");
        std::unique_ptr<LightBuffer> buffer;
        try {
            buffer = std::make_unique<LightBuffer>();
        } catch (const std::bad_alloc&) {
            fatal("Out of memory. Cannot allocate %s.\n", "light tree node");
        }
        // Each object's rectangles on all six faces at once, and which faces each object and each
        // slab node below has anything on (an object behind a face's plane has nothing there):
        // the tree of a face then skips whole subtrees with nothing on it.
        std::vector<std::array<Rect, LIGHT_FACES>> rects;
        std::vector<std::uint8_t> primitive_faces, node_faces;
        try {
            rects.reserve(slabs.primitives.size());
            primitive_faces.reserve(slabs.primitives.size());
            node_faces.assign(slabs.nodes.size(), 0);
        } catch (const std::bad_alloc&) {
            fatal("Out of memory. Cannot allocate %s.\n", "temporary tree entry");
        }
        for (const Object* object : slabs.primitives) {
            rects.push_back(light_object_rects(light.position, *object));
            std::uint8_t faces = 0;
            for (int face = 0; face < LIGHT_FACES; ++face) {
                if (behind_face(face, light.position, object->bbox)) continue;
                // A dot for every object projected onto a face.
                progress.tick(LIGHT_PROGRESS_EVERY);
                if (rects.back()[static_cast<std::size_t>(face)].valid())
                    faces |= static_cast<std::uint8_t>(1u << face);
            }
            primitive_faces.push_back(faces);
        }
        // A node's children come before it in the array.
        for (std::size_t n = 0; n < slabs.nodes.size(); ++n) {
            const SlabNode& node = slabs.nodes[n];
            for (std::uint32_t c = 0; c < node.child_count; ++c) {
                const TreeRef child = node.children[c];
                node_faces[n] |= child.is_node() ? node_faces[child.index()] : primitive_faces[child.index()];
            }
        }
        for (int face = 0; face < LIGHT_FACES; ++face) {
            const auto bit = static_cast<std::uint8_t>(1u << face);
            BufferTreeRules rules;
            rules.skip = [bit, &primitive_faces, &node_faces](TreeRef ref, const BoundingBox&) {
                return ((ref.is_node() ? node_faces[ref.index()] : primitive_faces[ref.index()]) & bit) == 0;
            };
            rules.object_rect = [face, &rects](const Object&, std::uint32_t i) {
                return rects[i][static_cast<std::size_t>(face)];
            };
            // A shadow ray runs from its origin to the light: a box wholly farther from the light
            // than the origin cannot block it, nor can any box listed after it.
            rules.order_key = [&light](const BoundingBox& box) {
                return nearest_box_distance(light.position, box);
            };
            BufferTree& tree = buffer->faces[static_cast<std::size_t>(face)];
            tree = build_buffer_tree(slabs, rules);
            memory.add_light(tree.bytes());
        }
        Progress::end();
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

bool light_search(const BufferTree& face, const Ray& ray, double to_light, int u, int v, int method,
                  Intersection& best, const Object*& hit, HitContext& context, SharedQueues& queues) {
    BufferPosition at;
    at.x = u;
    at.y = v;
    // Boxes wholly farther from the light than the ray's origin cannot block it.
    at.order_limit_is_best = false;
    at.order_limit = to_light;
    return buffer_search(face, at, method, ray, best, hit, context, queues);
}

}  // namespace zeltra
