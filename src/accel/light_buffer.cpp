#include "accel/light_buffer.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <new>
#include <optional>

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
// pyramid of one face: they are seen through that face alone, and their box's corners (a
// triangle's vertices) give the rectangle there with nothing to clip. Every other object is
// projected face by face.
std::array<Rect, LIGHT_FACES> light_object_rects(const Vector3& light, const Object& object) {
    std::array<Rect, LIGHT_FACES> rects;
    if (box_volume(object.bbox) <= INFINITE_VOLUME) {
        // What the rectangle is made from: a triangle's vertices, any other object's box corners.
        Polygon polygon;
        std::array<Vector3, 8> points;
        if (object.type() == ObjectType::TRIANGLE || object.type() == ObjectType::SMOOTH_TRIANGLE) {
            const auto& t = static_cast<const Triangle&>(object);
            points[0] = t.p1;
            points[1] = t.p2;
            points[2] = t.p3;
            polygon.count = 3;
        } else {
            points = box_corners(object.bbox);
            polygon.count = 8;
        }
        const int face = light_buffer_cell(object.bbox.lower_left + 0.5 * object.bbox.lengths - light).face;
        bool inside = true;
        for (std::size_t k = 0; k < static_cast<std::size_t>(polygon.count) && inside; ++k) {
            const Vector3 p = light_face_coordinates(face, points[k] - light);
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

namespace {

// Memory ran out while a building thread made this.
struct OutOfMemory {
    const char* what;
};

// One light's build, until its trees are made and its line printed.
struct LightWork {
    Vector3 position;
    int number = 0;         // in the progress line
    std::size_t light = 0;  // in the list of lights
    // Per face, the rectangle of each object of the hierarchy (invalid when the object is behind
    // the face's plane or projects to nothing).
    std::array<std::vector<Rect>, LIGHT_FACES> rects;
    // Per chunk of objects, how many of its objects were projected onto how many faces: the
    // progress line's count.
    std::vector<long> projected;
    // Per object, then per slab node, a bit for each face with a valid rectangle of it or of an
    // object below it: a face's tree passes over the nodes with nothing on it.
    std::vector<std::uint8_t> object_faces, node_faces;
    std::unique_ptr<LightBuffer> buffer;
    std::size_t chunks_done = 0, faces_done = 0;
    bool started = false;
};

// A part of the build: the rectangles of one chunk of objects, or the tree of one face.
struct LightJob {
    std::size_t work = 0;
    int face = -1;  // negative for a chunk of rectangles
    std::size_t chunk = 0;
};

// The rectangles of one chunk of objects on every face of the light.
void make_rects(LightWork& work, const SlabTree& slabs, std::size_t chunk) {
    const std::size_t first = chunk * LIGHT_CHUNK_OBJECTS;
    const std::size_t last = std::min(first + LIGHT_CHUNK_OBJECTS, slabs.primitives.size());
    long projected = 0;
    for (std::size_t i = first; i < last; ++i) {
        const Object& object = *slabs.primitives[i];
        const std::array<Rect, LIGHT_FACES> rects = light_object_rects(work.position, object);
        std::uint8_t faces = 0;
        for (int face = 0; face < LIGHT_FACES; ++face) {
            const auto f = static_cast<std::size_t>(face);
            // An object behind a face's plane is not projected onto it at all (even an unbounded
            // one, whose rectangle would be the whole face).
            if (behind_face(face, work.position, object.bbox)) {
                work.rects[f][i] = EMPTY_RECT;
                continue;
            }
            ++projected;
            work.rects[f][i] = rects[f];
            if (rects[f].valid()) faces |= static_cast<std::uint8_t>(1u << face);
        }
        work.object_faces[i] = faces;
    }
    work.projected[chunk] = projected;
}

// The faces of each slab node from those of its children (which come before it).
void mark_node_faces(LightWork& work, const SlabTree& slabs) {
    for (std::size_t n = 0; n < slabs.node_count(); ++n) {
        std::uint8_t faces = 0;
        for (const TreeRef child : slabs.children(static_cast<std::uint32_t>(n)))
            faces |= child.is_node() ? work.node_faces[child.index()] : work.object_faces[child.index()];
        work.node_faces[n] = faces;
    }
}

void make_face(LightWork& work, const SlabTree& slabs, const std::vector<BoundingBox>& node_boxes, int face) {
    const auto f = static_cast<std::size_t>(face);
    // A shadow ray runs from its origin to the light: a box wholly farther from the light than the
    // origin cannot block it, nor can any box listed after it.
    const Vector3 light = work.position;
    try {
        work.buffer->faces[f] = buffer_tree_from_rects(
            slabs, node_boxes, work.rects[f],
            [light](const BoundingBox& box) { return nearest_box_distance(light, box); },
            work.node_faces.data(), static_cast<std::uint8_t>(1u << face));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory{"light tree node"};
    }
}

}  // namespace

std::vector<std::unique_ptr<LightBuffer>> build_light_buffers(const std::vector<LightPlace>& lights,
                                                              const SlabTree& slabs, MemoryCounters& memory,
                                                              unsigned threads, void (*check)()) {
    std::vector<std::unique_ptr<LightBuffer>> buffers;
    std::vector<LightWork> works;
    std::vector<BoundingBox> node_boxes;
    try {
        buffers.resize(lights.size());
        int number = 0;
        for (std::size_t i = 0; i < lights.size(); ++i) {
            if (lights[i].area_light) continue;
            LightWork& work = works.emplace_back();
            work.position = lights[i].position;
            work.number = ++number;
            work.light = i;
        }
        node_boxes = slab_node_boxes(slabs);
    } catch (const std::bad_alloc&) {
        fatal("Out of memory. Cannot allocate %s.\n", "temporary tree entry");
    }
    const std::size_t objects = slabs.primitives.size();
    const std::size_t chunks = (objects + LIGHT_CHUNK_OBJECTS - 1) / LIGHT_CHUNK_OBJECTS;
    // The parts of each light in order: its chunks of rectangles, then its faces, which need all
    // of them.
    const std::size_t parts_per_light = chunks + LIGHT_FACES;
    auto job_at = [&](std::size_t k) {
        LightJob job;
        job.work = k / parts_per_light;
        const std::size_t part = k % parts_per_light;
        if (part < chunks)
            job.chunk = part;
        else
            job.face = static_cast<int>(part - chunks);
        return job;
    };
    const std::size_t job_count = works.size() * parts_per_light;

    auto run = [&](std::size_t part) {
        const LightJob job = job_at(part);
        LightWork& work = works[job.work];
        if (job.face < 0)
            make_rects(work, slabs, job.chunk);
        else
            make_face(work, slabs, node_boxes, job.face);
    };
    std::optional<PartCrew> crew;
    if (threads > 1 && objects >= LIGHT_PARALLEL_OBJECTS && job_count > 1) {
        crew.emplace(static_cast<unsigned>(std::min<std::size_t>(threads, job_count)), run);
        if (crew->size() < 2) crew.reset();
    }

    // The line of the light being printed, and the chunks of it whose dots are out.
    std::size_t printing = 0, chunks_printed = 0;
    std::optional<Progress> progress;
    auto start_line = [&] {
        if (printing >= works.size()) return;
        print_err("Building light buffer %d", works[printing].number);
        progress.emplace("");
        chunks_printed = 0;
    };
    // Prints what the parts finished allow, in the order one thread would, and hands over each
    // light whose line is complete.
    auto print_progress = [&] {
        while (printing < works.size()) {
            LightWork& work = works[printing];
            for (; chunks_printed < work.chunks_done; ++chunks_printed)
                for (long n = 0; n < work.projected[chunks_printed]; ++n)
                    progress->tick(LIGHT_PROGRESS_EVERY);
            if (work.faces_done < LIGHT_FACES) return;
            for (const BufferTree& tree : work.buffer->faces) memory.add_light(tree.bytes());
            buffers[work.light] = std::move(work.buffer);
            for (std::vector<Rect>& rects : work.rects) std::vector<Rect>().swap(rects);
            std::vector<std::uint8_t>().swap(work.object_faces);
            std::vector<std::uint8_t>().swap(work.node_faces);
            Progress::end();
            ++printing;
            start_line();
        }
    };
    // A light's rectangles are made only while at most one light before it is unfinished, so that
    // no more than two lights hold theirs at a time.
    auto ready = [&](const LightJob& job) {
        const LightWork& work = works[job.work];
        if (job.face >= 0) return work.chunks_done == chunks;
        return work.started || job.work <= printing + 1;
    };
    // A light's memory is taken when its first part is handed out.
    auto start_work = [&](LightWork& work) {
        if (work.started) return;
        try {
            work.buffer = std::make_unique<LightBuffer>();
        } catch (const std::bad_alloc&) {
            fatal("Out of memory. Cannot allocate %s.\n", "light tree node");
        }
        try {
            for (std::vector<Rect>& rects : work.rects) rects.resize(objects);
            work.projected.assign(chunks, 0);
            work.object_faces.assign(objects, 0);
            work.node_faces.assign(slabs.node_count(), 0);
            if (chunks == 0) mark_node_faces(work, slabs);
        } catch (const std::bad_alloc&) {
            fatal("Out of memory. Cannot allocate %s.\n", "temporary tree entry");
        }
        work.started = true;
    };
    // Chunks are finished in the order they were handed out only on one thread: a chunk's dots
    // wait for those of the chunks before it.
    std::vector<std::vector<bool>> chunk_finished;
    try {
        chunk_finished.assign(works.size(), std::vector<bool>(chunks, false));
    } catch (const std::bad_alloc&) {
        fatal("Out of memory. Cannot allocate %s.\n", "temporary tree entry");
    }
    auto finish = [&](const LightJob& job) {
        LightWork& work = works[job.work];
        if (job.face >= 0) {
            ++work.faces_done;
            return;
        }
        chunk_finished[job.work][job.chunk] = true;
        while (work.chunks_done < chunks && chunk_finished[job.work][work.chunks_done]) ++work.chunks_done;
        // The faces' trees, which wait for this, may go ahead.
        if (work.chunks_done == chunks) mark_node_faces(work, slabs);
    };

    start_line();
    std::exception_ptr failure;
    std::size_t next = 0;
    std::vector<PartCrew::Finished> finished;
    if (!crew) {
        for (; next < job_count; ++next) {
            const LightJob job = job_at(next);
            if (check) check();
            start_work(works[job.work]);
            try {
                run(next);
            } catch (const OutOfMemory& e) {
                fatal("Out of memory. Cannot allocate %s.\n", e.what);
            }
            finish(job);
            print_progress();
        }
        return buffers;
    }
    try {
        while (next < job_count || crew->busy() > 0) {
            // Hand out what is ready while a worker is free.
            while (!failure && next < job_count && crew->busy() < crew->size() && ready(job_at(next))) {
                const LightJob job = job_at(next);
                if (!check_before_part(check, failure)) break;
                start_work(works[job.work]);
                crew->hand_out(next);
                ++next;
            }
            if (crew->busy() == 0) break;
            finished.clear();
            crew->take_finished(finished);
            for (const PartCrew::Finished& f : finished) {
                if (f.failure) {
                    if (!failure) failure = f.failure;
                    continue;
                }
                finish(job_at(f.part));
            }
            if (!failure) print_progress();
        }
    } catch (const std::bad_alloc&) {
        // Only the reports of finished parts are made here; nothing else can run out.
        fatal("Out of memory. Cannot allocate %s.\n", "temporary tree entry");
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const OutOfMemory& e) {
            fatal("Out of memory. Cannot allocate %s.\n", e.what);
        }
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
