#include "accel/vista_buffer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "accel/preprocess.h"
#include "base/report.h"
#include "base/stats.h"
#include "geometry/matrix.h"
#include "geometry/object.h"
#include "platform/display.h"
#include "shapes/box.h"
#include "shapes/height_field.h"
#include "shapes/triangle.h"

namespace zeltra {

namespace {

// Camera vectors whose normalised dot product exceeds this are not perpendicular.
constexpr double PERPENDICULAR_TOLERANCE = 1e-5;
// Pixels of margin around a projected rectangle: the truncation of the projection may lose one,
// and supersamples reach a pixel beyond their own (more with a jitter above 1).
constexpr int MARGIN = 1;
constexpr int ANTIALIAS_MARGIN = 2;

// What the eye sees: the picture and, around it, as far as the rays of its edge pixels' samples
// reach (a sample of a pixel in the first column lies left of the picture), so that an object
// seen only by such samples still has a rectangle (at the edge). In camera space
// |q.x| <= (q.z + 1) half_width and |q.y| <= (q.z + 1) half_height, as four planes n . q <= d.
struct ViewPyramid {
    double half_width, half_height;
    std::array<Vector3, 4> normals;
    std::array<double, 4> distances;

    explicit ViewPyramid(const VistaPicture& picture) {
        // The picture is one unit wide and high on the image plane; a pixel is 1 / width of it.
        const double beyond = picture.antialias ? picture.sample_reach + 1.0 : 0.0;
        half_width = 0.5 + beyond / picture.width;
        half_height = 0.5 + beyond / picture.height;
        normals = {Vector3{-1, 0, -half_width}, Vector3{1, 0, -half_width}, Vector3{0, -1, -half_height},
                   Vector3{0, 1, -half_height}};
        distances = {half_width, half_width, half_height, half_height};
    }
    bool holds(const Vector3& q) const {
        return q.z >= -1.0 && std::fabs(q.x) <= (q.z + 1.0) * half_width &&
               std::fabs(q.y) <= (q.z + 1.0) * half_height;
    }
};

// Grows rect by the pixels of the polygon's part within the viewing pyramid; true when some part
// was.
bool project_polygon(const VistaPicture& picture, Polygon polygon, Rect& rect) {
    const ViewPyramid pyramid(picture);
    bool inside = true;
    for (int i = 0; i < polygon.count; ++i)
        inside = inside && pyramid.holds(polygon.vertices[static_cast<std::size_t>(i)]);
    if (!inside) clip_polygon(polygon, pyramid.normals, pyramid.distances);
    if (polygon.count == 0) return false;
    const int w = picture.width, h = picture.height;
    for (int i = 0; i < polygon.count; ++i) {
        const Vector3& q = polygon.vertices[static_cast<std::size_t>(i)];
        double u = 0.0, v = 0.0;
        if (q.z != -1.0) {
            u = q.x / (q.z + 1.0);
            v = q.y / (q.z + 1.0);
        }
        const int column = static_cast<int>(std::trunc(u * w)) + w / 2;
        const int line = h / 2 - static_cast<int>(std::trunc(v * h));
        rect.grow(column, line);
    }
    return true;
}

// The six faces of a box given by its corners in camera space.
bool project_box_faces(const VistaPicture& picture, const std::array<Vector3, 8>& corners, Rect& rect) {
    Rect local = EMPTY_RECT;
    bool found = false;
    const ViewPyramid pyramid(picture);
    if (std::all_of(corners.begin(), corners.end(), [&](const Vector3& q) { return pyramid.holds(q); })) {
        // No face needs clipping, so the faces' vertices are just the corners.
        Polygon polygon;
        polygon.count = 8;
        std::copy(corners.begin(), corners.end(), polygon.vertices.begin());
        found = project_polygon(picture, polygon, local);
    } else {
        for (const auto& face : BOX_FACE_CORNERS) {
            Polygon polygon;
            polygon.count = 4;
            for (std::size_t i = 0; i < 4; ++i)
                polygon.vertices[i] = corners[static_cast<std::size_t>(face[i])];
            found = project_polygon(picture, polygon, local) || found;
        }
    }
    if (!found) return false;
    rect = {std::max(rect.xmin, local.xmin), std::max(rect.ymin, local.ymin), std::min(rect.xmax, local.xmax),
            std::min(rect.ymax, local.ymax)};
    return true;
}

std::array<Vector3, 8> camera_corners(const VistaCamera& camera, const std::array<Vector3, 8>& world) {
    std::array<Vector3, 8> q;
    for (std::size_t k = 0; k < 8; ++k) q[k] = to_camera_space(camera, world[k]);
    return q;
}

}  // namespace

VistaCamera setup_vista_camera(const CameraVectors& c) {
    VistaCamera v;
    const double right_length = length(c.right), up_length = length(c.up),
                 direction_length = length(c.direction);
    v.row_right = c.right / right_length;
    v.row_up = c.up / up_length;
    v.row_forward = c.direction / direction_length;
    if (std::fabs(dot(v.row_right, v.row_up)) > PERPENDICULAR_TOLERANCE)
        fatal("Camera: Right-vector not perpendicular to Up-vector.\n");
    if (std::fabs(dot(v.row_right, v.row_forward)) > PERPENDICULAR_TOLERANCE)
        fatal("Camera: Right-vector not perpendicular to Direction-vector.\n");
    if (std::fabs(dot(v.row_up, v.row_forward)) > PERPENDICULAR_TOLERANCE)
        fatal("Camera: Up-vector not perpendicular to Direction-vector.\n");
    v.row_right = v.row_right / right_length;
    v.row_up = v.row_up / up_length;
    v.row_forward = v.row_forward / direction_length;
    v.centre = c.location + c.direction;
    v.eye = c.location;
    return v;
}

double supersample_reach(int n, bool jitter, double jitter_amount) {
    if (n < 2) return 0.0;
    const int step = 2 - (n % 2);
    const int m = n % 2 == 0 ? n - 1 : (n - 1) / 2;
    const double grid = (static_cast<double>(m) / n) / step;
    return grid + (jitter ? std::fabs(jitter_amount) / (2.0 * n) : 0.0);
}

Vector3 to_camera_space(const VistaCamera& camera, const Vector3& p) {
    const Vector3 d = p - camera.centre;
    return {dot(d, camera.row_right), dot(d, camera.row_up), dot(d, camera.row_forward)};
}

Rect vista_object_rect(const VistaCamera& camera, const VistaPicture& picture, const Object& object) {
    Rect rect = FULL_RECT;
    if (box_volume(object.bbox) > INFINITE_VOLUME) return rect;
    bool found = false;
    switch (object.type()) {
        case ObjectType::BOX: {
            // The box's own corners, which a rotation keeps tighter than its axis-aligned box.
            const auto& box = static_cast<const Box&>(object);
            std::array<Vector3, 8> corners = box_corners({box.corner1, box.corner2 - box.corner1});
            if (box.trans)
                for (Vector3& p : corners) xform_point(p, p, *box.trans);
            found = project_box_faces(picture, camera_corners(camera, corners), rect);
            break;
        }
        case ObjectType::HEIGHT_FIELD: {
            // The corners of the box the terrain exists in, through the field's transform.
            const auto& field = static_cast<const HeightField&>(object);
            if (!field.bounding_box) {
                found = project_box_faces(picture, camera_corners(camera, box_corners(object.bbox)), rect);
                break;
            }
            const Vector3& c1 = field.bounding_box->corner1;
            std::array<Vector3, 8> corners = box_corners({c1, field.bounding_box->corner2 - c1});
            for (Vector3& p : corners) xform_point(p, p, field.trans);
            found = project_box_faces(picture, camera_corners(camera, corners), rect);
            break;
        }
        case ObjectType::TRIANGLE:
        case ObjectType::SMOOTH_TRIANGLE: {
            const auto& t = static_cast<const Triangle&>(object);
            Polygon polygon;
            polygon.count = 3;
            polygon.vertices[0] = to_camera_space(camera, t.p1);
            polygon.vertices[1] = to_camera_space(camera, t.p2);
            polygon.vertices[2] = to_camera_space(camera, t.p3);
            Rect local = EMPTY_RECT;
            found = project_polygon(picture, polygon, local);
            if (found)
                rect = {std::max(rect.xmin, local.xmin), std::max(rect.ymin, local.ymin),
                        std::min(rect.xmax, local.xmax), std::min(rect.ymax, local.ymax)};
            break;
        }
        default:
            found = project_box_faces(picture, camera_corners(camera, box_corners(object.bbox)), rect);
            break;
    }
    if (!found) return EMPTY_RECT;
    const int w = picture.width, h = picture.height;
    const int margin =
        picture.antialias
            ? ANTIALIAS_MARGIN + static_cast<int>(std::ceil(std::max(0.0, picture.sample_reach - 0.5)))
            : MARGIN;
    // With antialiasing the row above the picture is traced too.
    const int top = picture.antialias ? -1 : 0;
    rect.xmin = std::max(rect.xmin - margin, 0);
    rect.xmax = std::min(rect.xmax + margin, w - 1);
    rect.ymin = std::max(rect.ymin - margin, top);
    rect.ymax = std::min(rect.ymax + margin, h - 1);
    return rect;
}

void build_vista_buffer(VistaBuffer& buffer, const SlabTree& slabs, MemoryCounters& memory, unsigned threads,
                        void (*check)()) {
    buffer.tree = BufferTree{};
    Progress progress("Building vista buffer");
    // Every object's rectangle first, VISTA_CHUNK_OBJECTS at a time (shared by the threads), then
    // the tree over them.
    const std::size_t objects = slabs.primitives.size();
    std::vector<Rect> rects;
    std::vector<BoundingBox> node_boxes;
    try {
        rects.resize(objects);
        node_boxes = slab_node_boxes(slabs);
    } catch (const std::bad_alloc&) {
        fatal("Out of memory. Cannot allocate %s.\n", "temporary tree entry");
    }
    const std::size_t chunks = (objects + VISTA_CHUNK_OBJECTS - 1) / VISTA_CHUNK_OBJECTS;
    auto chunk_objects = [objects](std::size_t chunk, std::size_t& first, std::size_t& last) {
        first = chunk * VISTA_CHUNK_OBJECTS;
        last = std::min(first + VISTA_CHUNK_OBJECTS, objects);
    };
    run_parts(
        chunks, objects >= VISTA_PARALLEL_OBJECTS ? threads : 1,
        [&](std::size_t chunk) {
            std::size_t first = 0, last = 0;
            chunk_objects(chunk, first, last);
            for (std::size_t i = first; i < last; ++i)
                rects[i] = vista_object_rect(buffer.camera, buffer.picture, *slabs.primitives[i]);
        },
        check,
        [&](std::size_t chunk) {
            // A dot every 100 objects, as the objects come in order.
            std::size_t first = 0, last = 0;
            chunk_objects(chunk, first, last);
            for (std::size_t i = first; i < last; ++i) progress.tick(100);
        });
    const Vector3 eye = buffer.camera.eye;
    try {
        // Every primary ray starts at the eye: none hits an object nearer than its box.
        buffer.tree = buffer_tree_from_rects(slabs, node_boxes, rects, [eye](const BoundingBox& box) {
            return nearest_box_distance(eye, box);
        });
    } catch (const std::bad_alloc&) {
        fatal("Out of memory. Cannot allocate %s.\n", "temporary tree entry");
    }
    Progress::end();
    memory.add_vista(buffer.tree.bytes());
}

void prepare_vista_line(const BufferTree& tree, int y, VistaLineMarks& marks, NodeQueue& stack,
                        Stats& counters) {
    marks.line = y;
    marks.prepared = true;
    if (tree.empty()) return;
    if (marks.off_line.size() != tree.nodes.size()) {
        try {
            marks.off_line.assign(tree.nodes.size(), 0);
        } catch (const std::bad_alloc&) {
            fatal("Out of memory. Cannot allocate %s.\n", "vista tree node");
        }
    }
    const BufferNode* const nodes = tree.nodes.data();
    std::uint8_t* const off = marks.off_line.data();
    auto covers = [y](const BufferNode& n) { return n.rect.ymin <= y && y <= n.rect.ymax; };
    long tests = 1;
    long passed = 0;
    stack.count = 0;
    if (!covers(nodes[0])) {
        off[0] = 1;
    } else {
        ++passed;
        off[0] = 0;
        node_push(stack, nullptr);
    }
    // The stack holds node indices (as pointers); the root is 0.
    while (stack.count > 0) {
        const auto i = reinterpret_cast<std::size_t>(node_pop(stack));
        const BufferNode& node = nodes[i];
        if (node.kind != BUFFER_INNER_NODE) continue;  // a leaf was decided with its parent
        for (std::size_t c = node.first_child, end = c + node.child_count; c < end; ++c) {
            ++tests;
            if (!covers(nodes[c])) {
                off[c] = 1;
                continue;
            }
            ++passed;
            off[c] = 0;
            node_push(stack, reinterpret_cast<void*>(c));
        }
    }
    counters.projection_tests += tests;
    counters.projection_tests_succeeded += passed;
}

bool vista_search(const BufferTree& tree, const VistaLineMarks& marks, const Ray& ray, int x, int y,
                  int method, Intersection& best, HitContext& context, SharedQueues& queues) {
    BufferPosition at;
    at.x = x;
    at.y = y;
    at.columns_only = true;
    at.off_line = marks.off_line.empty() ? nullptr : marks.off_line.data();
    const Object* hit = nullptr;
    return buffer_search(tree, at, method, ray, best, hit, context, queues);
}

void draw_vista_preview(const VistaBuffer& buffer) {
    const int w = buffer.picture.width, h = buffer.picture.height;
    for (const BufferNode& node : buffer.tree.nodes) {
        if (node.kind == BUFFER_INNER_NODE || !node.rect.valid()) continue;
        const bool compound = (node.object->kind & OBJ_COMPOUND) != 0;
        const int red = compound ? 0 : 255, blue = compound ? 255 : 0;
        const int x0 = std::clamp(node.rect.xmin, 0, w - 1), x1 = std::clamp(node.rect.xmax, 0, w - 1);
        const int y0 = std::clamp(node.rect.ymin, 0, h - 1), y1 = std::clamp(node.rect.ymax, 0, h - 1);
        for (int x = x0; x <= x1; ++x) {
            display_plot(x, y0, red, 0, blue);
            display_plot(x, y1, red, 0, blue);
        }
        for (int y = y0; y <= y1; ++y) {
            display_plot(x0, y, red, 0, blue);
            display_plot(x1, y, red, 0, blue);
        }
    }
}

}  // namespace zeltra
