// Memory of a parsed and prepared scene: reads one scene file the way a run does (parse, then the
// bounding slabs), and prints, one "key value" per line, the time of each step, the process's
// peak memory, the heap the scene holds, and how that heap divides into kinds of record (object
// records by shape, texture layers, pigments, normals, finishes and their parts, colour maps,
// the slab nodes and references). A record that several objects share is counted once. The
// bench/memory script generates the scenes and runs this once per scene (peak memory is a
// property of the whole process, so every scene gets a fresh one).
//
// Run: build/bench/zeltra_bench_memory SCENE.zel [THREADS]
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "accel/slabs.h"
#include "base/report.h"
#include "geometry/object.h"
#include "geometry/shared_vertices.h"
#include "language/parser.h"
#include "language/tokenizer.h"
#include "render/frame.h"
#include "render/light_source.h"
#include "shapes/bicubic_patch.h"
#include "shapes/blob.h"
#include "shapes/box.h"
#include "shapes/cone.h"
#include "shapes/csg.h"
#include "shapes/disc.h"
#include "shapes/height_field.h"
#include "shapes/plane.h"
#include "shapes/poly.h"
#include "shapes/quadric.h"
#include "shapes/sphere.h"
#include "shapes/triangle.h"
#include "textures/texture.h"

namespace {

using zeltra::Object;
using zeltra::ObjectType;
using zeltra::Texture;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // kilobytes on Linux
}

std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The resident memory now (the peak is inherited across exec from the process that started
// this one, so it is no baseline).
long resident_kilobytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return peak_kilobytes();
    long pages = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : peak_kilobytes();
}

// What one heap block takes: the usable size the allocator gave plus its size word.
std::size_t block_bytes(const void* block) {
    return block ? malloc_usable_size(const_cast<void*>(block)) + sizeof(std::size_t) : 0;
}

const char* type_name(ObjectType type) {
    switch (type) {
        case ObjectType::SPHERE:
            return "sphere";
        case ObjectType::ELLIPSOID:
            return "ellipsoid";
        case ObjectType::PLANE:
            return "plane";
        case ObjectType::BOX:
            return "box";
        case ObjectType::QUADRIC:
            return "quadric";
        case ObjectType::CONE:
            return "cone";
        case ObjectType::DISC:
            return "disc";
        case ObjectType::TRIANGLE:
            return "triangle";
        case ObjectType::SMOOTH_TRIANGLE:
            return "smooth_triangle";
        case ObjectType::CSG_UNION:
        case ObjectType::CSG_MERGE:
        case ObjectType::CSG_INTERSECTION:
            return "csg";
        case ObjectType::LIGHT_SOURCE:
            return "light_source";
        default:
            return "other_shape";
    }
}

// The size of an object's record (they come from the record pool, without an allocator word).
std::size_t record_size(const Object& o) {
    using namespace zeltra;
    switch (o.type()) {
        case ObjectType::SPHERE:
        case ObjectType::ELLIPSOID:
            return sizeof(Sphere);
        case ObjectType::PLANE:
            return sizeof(Plane);
        case ObjectType::BOX:
            return sizeof(Box);
        case ObjectType::QUADRIC:
            return sizeof(Quadric);
        case ObjectType::CONE:
            return sizeof(Cone);
        case ObjectType::DISC:
            return sizeof(Disc);
        case ObjectType::TRIANGLE:
            return sizeof(Triangle);
        case ObjectType::SMOOTH_TRIANGLE:
            return sizeof(SmoothTriangle);
        case ObjectType::POLY:
            return sizeof(Poly);
        case ObjectType::BLOB:
            return sizeof(Blob);
        case ObjectType::BICUBIC_PATCH:
            return sizeof(BicubicPatch);
        case ObjectType::HEIGHT_FIELD:
            return sizeof(HeightField);
        case ObjectType::CSG_UNION:
        case ObjectType::CSG_MERGE:
        case ObjectType::CSG_INTERSECTION:
            return sizeof(Csg);
        case ObjectType::LIGHT_SOURCE:
            return sizeof(LightSource);
    }
    return 0;
}

// Heap blocks reached from the scene, each counted once however many records point to it.
class Census {
  public:
    void add(const std::string& kind, const void* block) {
        if (!block || !seen_.insert(block).second) return;
        Entry& e = entries_[kind];
        ++e.count;
        e.bytes += block_bytes(block);
    }
    void add_bytes(const std::string& kind, std::size_t count, std::size_t bytes) {
        Entry& e = entries_[kind];
        e.count += count;
        e.bytes += bytes;
    }
    bool seen(const void* block) const { return seen_.count(block) != 0; }

    template <typename PigmentRecord>
    void add_pigment(const PigmentRecord* p) {
        if (!p || seen(p)) return;
        add("pigment", p);
        // A colour of its own block in some layouts, held in the record in others.
        if constexpr (requires { p->colour.get(); }) add("pigment_colour", p->colour.get());
        add("pigment_transform", p->transform.get());
        add("colour_map", p->colour_map);
    }
    void add_normal(const zeltra::Tnormal* n) {
        if (!n || seen(n)) return;
        add("normal", n);
        add("normal_transform", n->transform.get());
    }
    void add_textures(const Texture* t) {
        for (; t && !seen(t); t = t->next_layer.get()) {
            add("texture_layer", t);
            add_pigment(t->pigment.get());
            add_normal(t->normal.get());
            add("finish", t->finish.get());
            add("texture_transform", t->transform.get());
            add_textures(t->first_list.get());
            add_textures(t->second_list.get());
            for (const Texture* m = t->materials.get(); m; m = m->next_material.get()) add_textures(m);
        }
    }
    void add_objects(const Object* list) {
        for (const Object* o = list; o; o = o->next.get()) add_object(*o);
    }
    void add_object(const Object& o) {
        if (seen(&o)) return;
        ++objects_[type_name(o.type())];
        seen_.insert(&o);
        add_bytes(std::string("object_") + type_name(o.type()), 1,
                  zeltra::record_size_in_pool(record_size(o)));
        if (o.type() == ObjectType::TRIANGLE || o.type() == ObjectType::SMOOTH_TRIANGLE) {
            const auto& t = static_cast<const zeltra::Triangle&>(o);
            for (const zeltra::Vector3* v : {t.p1.get(), t.p2.get(), t.p3.get()})
                if (seen_.insert(zeltra::vertex_block(v)).second)
                    add_bytes("vertex_blocks", 1, zeltra::VERTEX_BLOCK_BYTES);
        }
        add_textures(o.texture());
        add_objects(o.bound.get());
        if (!o.clip_is_bound()) add_objects(o.clip());
        switch (o.type()) {
            case ObjectType::CSG_UNION:
            case ObjectType::CSG_MERGE:
            case ObjectType::CSG_INTERSECTION:
                add_objects(static_cast<const zeltra::Csg&>(o).children.get());
                break;
            case ObjectType::LIGHT_SOURCE:
                add_objects(static_cast<const zeltra::LightSource&>(o).children.get());
                break;
            default:
                break;
        }
    }

    std::size_t total_bytes() const {
        std::size_t sum = 0;
        for (const auto& [kind, e] : entries_) sum += e.bytes;
        return sum;
    }
    void print() const {
        for (const auto& [kind, e] : entries_)
            std::printf("record %s %zu %zu\n", kind.c_str(), e.count, e.bytes);
        for (const auto& [kind, n] : objects_) std::printf("objects %s %zu\n", kind.c_str(), n);
    }

  private:
    struct Entry {
        std::size_t count = 0;
        std::size_t bytes = 0;
    };
    std::map<std::string, Entry> entries_;
    std::map<std::string, std::size_t> objects_;
    std::unordered_set<const void*> seen_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s SCENE.zel [THREADS]\n", argv[0]);
        return 2;
    }
    const std::string scene_file = argv[1];
    // Threads that read and prepare the scene, as +N gives a run. Without the argument the scene
    // is read on one thread and the slabs are built on every processor.
    const unsigned threads = argc == 3 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2]))) : 0u;
    std::FILE* sink = std::fopen("/dev/null", "w");
    zeltra::set_console_streams(sink, sink);  // progress dots and warnings

    const std::size_t heap_before = heap_in_use();
    const long resident_before = resident_kilobytes();
    zeltra::ParseSettings settings;
    settings.input_file_name = scene_file;
    settings.threads = std::max(threads, 1u);

    const auto parse_start = std::chrono::steady_clock::now();
    zeltra::ParsedScene parsed;
    {
        zeltra::Parser parser(settings);
        zeltra::open_scene_file(parser);
        parsed = zeltra::parse_scene(parser);
        zeltra::close_scene_file(parser);
    }
    const double parse_seconds = seconds_since(parse_start);
    const std::size_t heap_parsed = heap_in_use();
    const long peak_parsed = peak_kilobytes();

    const auto prepare_start = std::chrono::steady_clock::now();
    zeltra::SlabTree tree;
    zeltra::build_slab_tree(tree, parsed.frame->objects.get(), nullptr, threads);
    const double prepare_seconds = seconds_since(prepare_start);
    const std::size_t heap_prepared = heap_in_use();
    const long peak_prepared = peak_kilobytes();

    Census census;
    census.add_objects(parsed.frame->objects.get());
    for (const auto& texture : parsed.frame->shared_textures) census.add_textures(texture.get());
    census.add_bytes("slab_nodes", tree.node_count(),
                     tree.inner.capacity() * sizeof(zeltra::SlabNode) +
                         tree.groups.capacity() * sizeof(zeltra::SlabGroup));
    census.add_bytes("slab_references", tree.primitives.size(),
                     tree.primitives.capacity() * sizeof(tree.primitives[0]) +
                         tree.tests.capacity() * sizeof(tree.tests[0]));

    std::size_t scene_objects = 0;
    for (const Object* o = parsed.frame->objects.get(); o; o = o->next.get()) ++scene_objects;

    const auto free_start = std::chrono::steady_clock::now();
    tree = zeltra::SlabTree();
    parsed = zeltra::ParsedScene();
    const double free_seconds = seconds_since(free_start);

    zeltra::set_console_streams(nullptr, nullptr);
    std::fclose(sink);

    std::printf("scene_bytes %ju\n", static_cast<std::uintmax_t>(std::filesystem::file_size(scene_file)));
    std::printf("scene_objects %zu\n", scene_objects);
    std::printf("parse_seconds %.4f\n", parse_seconds);
    std::printf("prepare_seconds %.4f\n", prepare_seconds);
    std::printf("free_seconds %.4f\n", free_seconds);
    std::printf("resident_kb_before %ld\n", resident_before);
    std::printf("peak_kb_parsed %ld\n", peak_parsed);
    std::printf("peak_kb %ld\n", peak_prepared);
    std::printf("heap_parsed_bytes %zu\n", heap_parsed - heap_before);
    std::printf("heap_prepared_bytes %zu\n", heap_prepared - heap_before);
    std::printf("heap_counted_bytes %zu\n", census.total_bytes());
    census.print();
    return 0;
}
