// The fast hierarchy: nearest hits through it against a walk of the object list over generated
// scenes, over leaves of every kind of object and over fans of long thin triangles (which it
// enters as pieces); the search of shadow rays that visits objects nearer boxes first, only within
// its limit, and stops when asked, and hands over the hits of the objects it tests itself;
// scenes of only unbounded objects or none; rays grazing objects where they touch their boxes, far
// out and small; the hierarchy's eight-wide single-precision box test, which never misses a box a
// ray touches; and the bounding slabs' four-wide box test, bit for bit the scalar one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "accel/box4.h"
#include "accel/float_box8.h"
#include "accel/sah_tree.h"
#include "accel/slabs.h"
#include "base/stats.h"
#include "geometry/istack.h"
#include "scene_support.h"
#include "shapes/box.h"
#include "shapes/cone.h"
#include "shapes/plane.h"
#include "shapes/triangle.h"

namespace zeltra {
namespace {

using test::make_ray;
using test::random_rays;
using test::random_scene;
using test::SceneList;
using test::sphere_at;

class SahTreeTest : public ::testing::Test {
  protected:
    bool search(const SahTree& tree, const Ray& ray, Intersection& best, const Object*& hit) {
        return intersect_sah(tree, ray, best, hit, context, stack);
    }

    // Same answer as the object list for every ray: found or not, depth, point, primitive and
    // scene object. Every third ray has a random farthest depth, as a shadow ray does.
    void expect_same_hits_as_the_object_list(const SceneList& list, const SahTree& tree,
                                             const std::vector<Ray>& rays, unsigned seed, int least_hits) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> limit(0.5, 40.0);
        int hits = 0;
        for (std::size_t i = 0; i < rays.size(); ++i) {
            const double farthest = i % 3 == 2 ? limit(rng) : 1e30;
            Intersection by_list, by_tree;
            by_list.depth = by_tree.depth = farthest;
            const Object *list_hit = nullptr, *tree_hit = nullptr;
            const bool found_list = object_list_nearest_hit(list.head(), rays[i], by_list, list_hit, context);
            const bool found_tree = search(tree, rays[i], by_tree, tree_hit);
            ASSERT_EQ(found_tree, found_list) << "ray " << i;
            EXPECT_EQ(by_tree.depth, by_list.depth) << "ray " << i;
            EXPECT_EQ(by_tree.object, by_list.object) << "ray " << i;
            EXPECT_EQ(tree_hit, list_hit) << "ray " << i;
            if (found_list) {
                ++hits;
                EXPECT_EQ(by_tree.point, by_list.point) << "ray " << i;
            }
        }
        EXPECT_GE(hits, least_hits);
    }

    HitContext context{64};
    SahStack stack;
};

TEST_F(SahTreeTest, NearestHitsAreThoseOfTheObjectListOverGeneratedScenes) {
    struct SceneCase {
        unsigned seed;
        int spheres, planes;
        double half_size;
    };
    const SceneCase scenes[] = {
        {1, 1, 0, 2}, {2, 3, 1, 3}, {3, 20, 0, 5}, {4, 20, 2, 5}, {5, 250, 1, 10}, {7, 3000, 3, 20},
    };
    for (const SceneCase& s : scenes) {
        SCOPED_TRACE(testing::Message() << "scene seed " << s.seed << ", " << s.spheres << " spheres");
        const SceneList list = random_scene(s.seed, s.spheres, s.planes, s.half_size);
        SahTree tree;
        build_sah_tree(tree, list.head());
        EXPECT_EQ(tree.unbounded.size(), static_cast<std::size_t>(s.planes));
        expect_same_hits_as_the_object_list(list, tree, random_rays(100 + s.seed, 3000, s.half_size),
                                            200 + s.seed, 5);
    }
}

// Every kind of object a leaf may hold side by side: plain spheres (tested from the leaf's own
// copies, four at a time), spheres with a clip or a bound, ellipsoids and spheres that cast no
// shadow, flat and smooth triangles and degenerate ones, unions, and clusters of six spheres
// around one centre, which the build cannot tell apart and keeps in one leaf of more than four.
SceneList mixed_scene(unsigned seed, int count, double half_size) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-half_size, half_size);
    std::uniform_real_distribution<double> size(0.1, half_size / 8);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    SceneList list;
    for (int i = 0; i < count; ++i) {
        const Vector3 c{pos(rng), pos(rng), pos(rng)};
        const double r = size(rng);
        switch (i % 12) {
            case 4: {
                auto s = sphere_at(c, r);
                s->set_clip(create_box(c - Vector3{r, r, r}, c + Vector3{r, 0.3 * r, r}));
                list.add(std::move(s));
                break;
            }
            case 5: {
                auto s = sphere_at(c, r);
                s->bound = create_box(c - Vector3{0.6 * r, 2 * r, 2 * r}, c + Vector3{2 * r, 2 * r, 2 * r});
                list.add(std::move(s));
                break;
            }
            case 6: {
                auto e = sphere_at({0, 0, 0}, r);
                e->scale({1.0, 0.5, 2.0});
                e->translate(c);
                list.add(std::move(e));
                break;
            }
            case 7:
                list.add(create_triangle(c, c + Vector3{2 * r, unit(rng) * r, 0}, c + Vector3{0, r, 2 * r}));
                break;
            case 8:
                list.add(create_smooth_triangle(c, {0, 1, 0}, c + Vector3{3 * r, 0, unit(rng) * r},
                                                {0.3, 1, 0}, c + Vector3{0, 2 * r, 3 * r}, {0, 1, 0.3}));
                break;
            case 9:
                for (int k = 1; k <= 6; ++k) list.add(sphere_at(c, r * k / 6.0));
                break;
            case 10: {
                auto s = sphere_at(c, r);
                s->no_shadow = 1;
                list.add(std::move(s));
                break;
            }
            case 11: {
                auto u = new_union();
                u->add_member(sphere_at(c, r));
                u->add_member(create_triangle(c, c + Vector3{r, 2 * r, 0}, c + Vector3{0, 0, 2 * r}));
                compute_csg_bbox(*u);
                list.add(std::move(u));
                break;
            }
            default:
                list.add(sphere_at(c, r));
        }
    }
    list.add(create_triangle({1, 1, 1}, {2, 2, 2}, {3, 3, 3}));  // degenerate: never hit
    // Planes, outside the tree: a plain one, one that casts no shadow and a clipped one.
    for (int k = 0; k < 3; ++k) {
        auto p = new_plane();
        p->plane_normal = normalize(Vector3{unit(rng), 1.0, unit(rng)});
        p->offset = half_size * (k - 1) / 2.0;
        if (k == 1) p->no_shadow = 1;
        if (k == 2)
            p->set_clip(create_box({-half_size / 2, -half_size, -half_size}, {half_size, half_size, 0}));
        list.add(std::move(p));
    }
    return list;
}

TEST_F(SahTreeTest, NearestHitsAreThoseOfTheObjectListWhateverTheLeavesHold) {
    for (const unsigned seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(testing::Message() << "scene seed " << seed);
        const SceneList list = mixed_scene(seed, 600, 12);
        SahTree tree;
        build_sah_tree(tree, list.head());
        expect_same_hits_as_the_object_list(list, tree, random_rays(300 + seed, 4000, 12), 400 + seed, 200);
    }
}

// Rays that leave the surfaces of spheres packed close together, as reflected rays do, from
// everywhere on them and at their highest, lowest and outermost points above all, where the
// surface touches the sphere's box and rounding may put the origin a hair inside: the tree finds
// what the bounding slabs find, which never test an object whose box lies behind the ray.
TEST_F(SahTreeTest, RaysLeavingSurfacesFindWhatTheSlabsFind) {
    SceneList list;
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> pos(-6, 6);
    std::uniform_real_distribution<double> size(0.3, 1.5);
    std::vector<std::pair<Vector3, double>> spheres;
    for (int i = 0; i < 1500; ++i) {
        const Vector3 c{pos(rng), pos(rng), pos(rng)};
        const double r = size(rng);
        spheres.emplace_back(c, r);
        list.add(sphere_at(c, r));
    }
    SahTree tree;
    build_sah_tree(tree, list.head());
    SlabTree slabs;
    build_slab_tree(slabs, list.head());
    PriorityQueue queue;
    std::normal_distribution<double> dir(0.0, 1.0);
    const Vector3 poles[] = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    int rays = 0, differ = 0;
    for (std::size_t k = 0; k < spheres.size(); ++k) {
        const auto& [c, r] = spheres[k];
        for (int j = 0; j < 10; ++j) {
            Vector3 n;
            if (j < 6) {
                n = poles[j];
            } else {
                do n = {dir(rng), dir(rng), dir(rng)};
                while (length(n) < 1e-6);
                n = normalize(n);
            }
            // Outwards, and along the surface.
            Vector3 d{dir(rng), dir(rng), dir(rng)};
            d = normalize(d + (j % 2 == 0 ? 3.0 : 0.0) * n);
            if (dot(d, n) < 0) d = -d;
            const Ray ray = make_ray(c + r * n, d);
            Intersection by_slabs, by_tree;
            by_slabs.depth = by_tree.depth = 1e30;
            const Object *slab_hit = nullptr, *tree_hit = nullptr;
            const bool found_slabs = intersect_slabs(slabs, ray, by_slabs, slab_hit, context, queue);
            const bool found_tree = search(tree, ray, by_tree, tree_hit);
            ++rays;
            if (found_tree != found_slabs ||
                (found_tree && (by_tree.depth != by_slabs.depth || by_tree.object != by_slabs.object)))
                ++differ;
        }
    }
    EXPECT_EQ(differ, 0) << "of " << rays << " rays";
}

// Whether the search may test the object itself: a sphere without a transform and a triangle
// that spans an area, without bounds or clips.
bool tested_by_the_tree(const Object& object) {
    if (object.bound.get() != nullptr || object.clip() != nullptr) return false;
    if (object.type() == ObjectType::SPHERE) return !static_cast<const Sphere&>(object).trans;
    // A degenerate triangle (whose box is unbounded) is handed over too, with no hit.
    if (object.type() == ObjectType::TRIANGLE || object.type() == ObjectType::SMOOTH_TRIANGLE) return true;
    // A plane that casts no shadow is left to the visitor untested.
    if (object.type() == ObjectType::PLANE) return object.no_shadow == 0;
    return false;
}

// The shadow search hands over, for the spheres and triangles it tests itself, exactly the depths
// their own test pushes, in that order, and leaves every other object to the visitor; and no
// object the ray meets within the limit is left unvisited, whatever the leaf holds it.
TEST_F(SahTreeTest, ShadowSearchHandsOverTheHitsObjectsWouldPushAndMissesNone) {
    const SceneList list = mixed_scene(31, 900, 12);
    SahTree tree;
    build_sah_tree(tree, list.head());
    struct Visit {
        const Object* object;
        bool handed;
        std::vector<double> depths;
    };
    const auto record = [](void* user, const Object& object, const SahHits* hits) {
        auto& visits = *static_cast<std::vector<Visit>*>(user);
        Visit v{&object, hits != nullptr, {}};
        if (hits != nullptr)
            for (int k = 0; k < hits->count; ++k)
                v.depths.push_back(hits->depth[static_cast<std::size_t>(k)]);
        visits.push_back(v);
        return false;
    };
    std::mt19937 rng(32);
    std::uniform_real_distribution<double> limit(1.0, 40.0);
    int handed = 0, met = 0;
    for (const Ray& ray : random_rays(33, 3000, 12)) {
        const double max_depth = limit(rng);
        std::vector<Visit> visits;
        ASSERT_FALSE(visit_sah(tree, ray, max_depth, context, stack, record, &visits));
        for (const Visit& v : visits) {
            ASSERT_EQ(v.handed, tested_by_the_tree(*v.object));
            if (!v.handed) continue;
            ++handed;
            OpenStack open(context.stacks);
            std::vector<double> own;
            if (v.object->intersect_all(ray, *open, context))
                for (int k = 0; k < open->top; ++k)
                    own.push_back(open->entries[static_cast<std::size_t>(k)].depth);
            open->top = 0;
            EXPECT_EQ(v.depths, own);
        }
        for (const Object* o = list.head(); o != nullptr; o = o->next.get()) {
            Intersection hit;
            if (!object_nearest_hit(hit, *o, ray, context) || !(hit.depth < max_depth)) continue;
            ++met;
            const bool visited =
                std::any_of(visits.begin(), visits.end(), [o](const Visit& v) { return v.object == o; });
            EXPECT_TRUE(visited) << "an object met at depth " << hit.depth << " was not visited";
        }
    }
    EXPECT_GT(handed, 1000);
    EXPECT_GT(met, 300);
}

// count triangles from near the centre out to radius 10 in the plane y = 0, each a sliver a
// hundredth as wide as it is long, with gaps between them so that no two share an edge.
void add_sliver_fan(SceneList& list, int count, double tilt) {
    for (int k = 0; k < count; ++k) {
        const double a = 2.0 * M_PI * k / count;
        const double b = a + 0.5 * 2.0 * M_PI / count;
        auto t = new_triangle();
        t->p1 = {0.2 * std::cos(a), 0, 0.2 * std::sin(a)};
        t->p2 = {10 * std::cos(a), tilt * std::cos(a), 10 * std::sin(a)};
        t->p3 = {10 * std::cos(b), tilt * std::cos(b), 10 * std::sin(b)};
        EXPECT_TRUE(compute_triangle(*t, false));
        list.add(std::move(t));
    }
}

SceneList sliver_fan(int count, double tilt) {
    SceneList list;
    add_sliver_fan(list, count, tilt);
    return list;
}

TEST_F(SahTreeTest, LongThinTrianglesAreFoundWhereverTheyAreHit) {
    for (const double tilt : {0.0, 3.0}) {
        SCOPED_TRACE(testing::Message() << "tilt " << tilt);
        const SceneList list = sliver_fan(300, tilt);
        SahTree tree;
        build_sah_tree(tree, list.head());
        // Rays from above at points all along every sliver, near its edges too, and random ones.
        std::vector<Ray> rays;
        for (int k = 0; k < 300; ++k) {
            const double a = 2.0 * M_PI * (k + 0.25) / 300;
            for (const double r : {0.3, 1.0, 2.5, 5.0, 7.5, 9.9})
                for (const Vector3& d : {Vector3{0, -1, 0}, normalize(Vector3{1e-4, -1, 2e-4})})
                    rays.push_back(make_ray({r * std::cos(a), 20, r * std::sin(a)}, d));
        }
        for (const Ray& r : random_rays(9, 2000, 10)) rays.push_back(r);
        expect_same_hits_as_the_object_list(list, tree, rays, 11, 2000);
    }
}

// Cones and cylinders at every slant, some scaled and turned afterwards, are entered with the
// box around their end circles: every hit is still found, and far fewer cones are tested than
// their own boxes would let through.
TEST_F(SahTreeTest, SlantedConesAreFoundWithinTheBoxesOfTheirEnds) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> pos(-10, 10), radius(0.05, 0.6), unit(0, 1);
    SceneList list;
    for (int i = 0; i < 400; ++i) {
        const Vector3 a{pos(rng), pos(rng), pos(rng)};
        const Vector3 b = a + 3.0 * normalize(Vector3{pos(rng), pos(rng), pos(rng)});
        auto cone = i % 2 == 0 ? create_cone(a, radius(rng), b, 0.5 * radius(rng), i % 3 == 0)
                               : create_cylinder(a, b, radius(rng), i % 3 == 0);
        if (i % 5 == 0) {
            cone->scale({1, 1.5, 0.7});
            cone->rotate({10.0 * i, 20, 5});
        }
        list.add(std::move(cone));
    }
    SahTree tree;
    build_sah_tree(tree, list.head());
    const std::vector<Ray> rays = random_rays(23, 4000, 10);
    context.stats = Stats{};
    expect_same_hits_as_the_object_list(list, tree, rays, 29, 300);
    // The walk of the list tests every cone on every ray, the tree only those whose box the ray
    // meets within the best hit: about 2,000 tests with the boxes of the ends, 16,000 with the
    // cones' own boxes.
    const long listed = 4000L * 400;
    EXPECT_LT(context.stats.cone_tests - listed, 5000);
}

TEST_F(SahTreeTest, ShadowSearchVisitsOnlyBoxesWithinItsLimitAndStopsWhenAsked) {
    // Spheres of radius 1 along the z axis at z = 5, 10, ..., 50, entered in a shuffled order.
    SceneList list;
    for (int k = 0; k < 10; ++k) list.add(sphere_at({0, 0, 5.0 * (1 + (k * 3) % 10)}, 1));
    SahTree tree;
    build_sah_tree(tree, list.head());
    struct Visits {
        std::vector<double> centres;
        int stop_after = 1000;
    };
    const auto record = [](void* user, const Object& object, const SahHits*) {
        auto& v = *static_cast<Visits*>(user);
        v.centres.push_back(object.bbox.lower_left.z + 1);
        return static_cast<int>(v.centres.size()) >= v.stop_after;
    };
    struct VisitCase {
        const char* what;
        double limit;
        int stop_after;
        bool stopped;
        std::vector<double> visited;  // in any order
    };
    const VisitCase cases[] = {
        {"boxes entered before the limit", 12, 1000, false, {5, 10}},
        {"a box entered exactly at the limit", 14, 1000, false, {5, 10, 15}},
        {"nothing within reach", 3.5, 1000, false, {}},
        {"stops at the first object that says so", 60, 1, true, {5}},
        {"stops at the third", 60, 3, true, {5, 10, 15}},
    };
    const Ray ray = make_ray({0, 0, 0}, {0, 0, 1});
    for (const VisitCase& c : cases) {
        Visits v;
        v.stop_after = c.stop_after;
        EXPECT_EQ(visit_sah(tree, ray, c.limit, context, stack, record, &v), c.stopped) << c.what;
        std::sort(v.centres.begin(), v.centres.end());
        EXPECT_EQ(v.centres, c.visited) << c.what;
    }
}

TEST_F(SahTreeTest, UnboundedObjectsAloneOrNoObjectsAtAll) {
    SceneList planes;
    auto floor = new_plane();
    floor->plane_normal = {0, 1, 0};
    floor->offset = 1;  // y = -1
    planes.add(std::move(floor));
    SahTree tree;
    build_sah_tree(tree, planes.head());
    EXPECT_TRUE(tree.nodes.empty());
    ASSERT_EQ(tree.unbounded.size(), 1u);
    Intersection best;
    best.depth = 1e30;
    const Object* hit = nullptr;
    EXPECT_TRUE(search(tree, make_ray({0, 3, 0}, {0, -1, 0}), best, hit));
    EXPECT_DOUBLE_EQ(best.depth, 4.0);
    EXPECT_EQ(hit, planes.head());

    SahTree none;
    build_sah_tree(none, nullptr);
    EXPECT_TRUE(none.empty());
    best.depth = 1e30;
    EXPECT_FALSE(search(none, make_ray({0, 3, 0}, {0, -1, 0}), best, hit));
    const auto never = [](void*, const Object&, const SahHits*) { return true; };
    EXPECT_FALSE(visit_sah(none, make_ray({0, 3, 0}, {0, -1, 0}), 10, context, stack, never, nullptr));
}

// Rays that graze objects where the objects touch their boxes, far from the origin and at small
// sizes, where single precision is coarse: the highest and lowest points of spheres, and flat
// triangles (boxes without thickness) seen at shallow angles. The tree finds what the list does.
TEST_F(SahTreeTest, GrazingRaysFindWhatTheObjectListFindsFarOutAndSmall) {
    struct GrazeCase {
        const char* what;
        Vector3 centre;
        double spread, radius;
    };
    const GrazeCase cases[] = {
        {"near the origin", {0, 0, 0}, 10, 0.5},
        {"far from the origin", {3e5, -1e5, 2e5}, 10, 0.5},
        // A few units in the last place of a float across, seen from far enough that the
        // spheres' own tolerance for hits near the origin plays no part.
        {"small, far out", {1e3, 2e3, -1e3}, 0.05, 1e-3},
    };
    for (const GrazeCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> spot(-c.spread, c.spread);
        std::uniform_real_distribution<double> unit(0, 1);
        SceneList list;
        std::vector<Vector3> touch_points, along;
        for (int k = 0; k < 300; ++k) {
            const Vector3 centre = c.centre + Vector3{spot(rng), spot(rng), spot(rng)};
            const double r = c.radius * (0.5 + unit(rng));
            list.add(sphere_at(centre, r));
            // The sphere's extreme points along each axis lie on the faces of its box; a ray
            // along the face through one of them touches the sphere there.
            for (int a = 0; a < 3; ++a) {
                const double side = k % 2 == 0 ? 1.0 : -1.0;
                touch_points.push_back(
                    centre + side * r * Vector3{a == 0 ? 1.0 : 0, a == 1 ? 1.0 : 0, a == 2 ? 1.0 : 0});
                along.push_back(Vector3{a == 0 ? 0 : 1.0, a == 1 ? 0 : 1.0, a == 2 ? 0 : 1.0});
            }
        }
        // Triangles below the size the triangle code takes as degenerate stay out.
        for (int k = 0; k < (c.radius > 1e-3 ? 100 : 0); ++k) {
            // A triangle flat in y, far longer than its box is thick (not at all).
            const Vector3 p = c.centre + Vector3{spot(rng), spot(rng), spot(rng)};
            auto t = new_triangle();
            t->p1 = p;
            t->p2 = p + c.radius * Vector3{3, 0, 0.2};
            t->p3 = p + c.radius * Vector3{0.4, 0, 2};
            ASSERT_TRUE(compute_triangle(*t, false));
            touch_points.push_back(p + c.radius * Vector3{1.2, 0, 0.7});
            along.push_back({1, 0, 0});
            list.add(std::move(t));
        }
        SahTree tree;
        build_sah_tree(tree, list.head());
        std::vector<Ray> rays;
        std::normal_distribution<double> tilt(0, 1);
        for (std::size_t i = 0; i < touch_points.size(); ++i) {
            for (int k = 0; k < 4; ++k) {
                // Along the face, tilted by almost nothing, a little or not at all.
                Vector3 d = along[i];
                if (k == 0) d = {d.x * 0.6, d.y * 0.8, d.z * 0.8};
                const double angle = k == 1 ? 0.0 : k == 2 ? 1e-9 : 1e-3;
                d = normalize(d + angle * Vector3{tilt(rng), tilt(rng), tilt(rng)});
                const double away = std::max(2 + 20 * unit(rng), 500 * unit(rng)) * c.radius;
                rays.push_back(make_ray(touch_points[i] - away * d, d));
            }
        }
        expect_same_hits_as_the_object_list(list, tree, rays, 12, 100);
    }
}

TEST_F(SahTreeTest, DeepTreesStayWithinTheSearchStack) {
    // Spheres shrinking geometrically towards one point make the deepest trees a build can give.
    SceneList list;
    for (int k = 0; k < 2000; ++k)
        list.add(sphere_at({std::ldexp(1.0, -(k % 60)), 0, 0}, 1e-3 * (1 + k % 7)));
    SahTree tree;
    build_sah_tree(tree, list.head());
    EXPECT_LE(tree.depth, SAH_MAX_DEPTH);
    expect_same_hits_as_the_object_list(list, tree, random_rays(5, 500, 1), 6, 0);
}

// Every field of two trees, node by node.
void expect_same_tree(const SahTree& a, const SahTree& b) {
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "node " << i);
        const SahNode& x = a.nodes[i];
        const SahNode& y = b.nodes[i];
        ASSERT_EQ(x.child_count(), y.child_count());
        // Byte for byte, so that an empty slot's infinities compare too.
        EXPECT_EQ(std::memcmp(&x.boxes, &y.boxes, sizeof x.boxes), 0);
        for (std::size_t c = 0; c < SAH_WIDTH; ++c) {
            EXPECT_EQ(x.children[c].first, y.children[c].first);
            EXPECT_EQ(x.children[c].count, y.children[c].count);
        }
    }
    EXPECT_EQ(a.objects, b.objects);
    EXPECT_TRUE(a.tests == b.tests);
    EXPECT_EQ(a.spheres.x, b.spheres.x);
    EXPECT_EQ(a.spheres.y, b.spheres.y);
    EXPECT_EQ(a.spheres.z, b.spheres.z);
    EXPECT_EQ(a.spheres.radius_sq, b.spheres.radius_sq);
    EXPECT_EQ(a.unbounded, b.unbounded);
    EXPECT_EQ(a.bounds.lower_left, b.bounds.lower_left);
    EXPECT_EQ(a.bounds.lengths, b.bounds.lengths);
    EXPECT_EQ(a.depth, b.depth);
}

// Large enough that the halves near the top go to threads of their own: spheres, planes and a
// fan of slivers (entered as pieces).
SceneList crowded_scene() {
    SceneList list = random_scene(31, 60000, 2, 60);
    add_sliver_fan(list, 2000, 3.0);
    return list;
}

TEST(SahBuildThreads, EveryNumberOfThreadsBuildsTheSameTree) {
    const SceneList list = crowded_scene();
    SahTree alone;
    build_sah_tree(alone, list.head(), nullptr, 1);
    ASSERT_GT(alone.objects.size(), 62000u);
    for (const unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        SahTree shared;
        build_sah_tree(shared, list.head(), nullptr, threads);
        expect_same_tree(alone, shared);
    }
}

std::atomic<int> g_sah_checks{0};
std::atomic<bool> g_sah_check_elsewhere{false};
std::thread::id g_sah_caller;
struct StopSahBuild {};

// The check comes from the calling thread only, and its exception ends a build shared by threads
// (once those under way have stopped) and reaches the caller; the next build is whole again.
TEST(SahBuildThreads, TheCheckComesFromTheCallerAndItsExceptionStopsTheBuild) {
    const SceneList list = crowded_scene();
    SahTree alone;
    build_sah_tree(alone, list.head(), nullptr, 1);
    g_sah_caller = std::this_thread::get_id();
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        g_sah_checks = 0;
        g_sah_check_elsewhere = false;
        SahTree tree;
        build_sah_tree(
            tree, list.head(),
            [] {
                ++g_sah_checks;
                if (std::this_thread::get_id() != g_sah_caller) g_sah_check_elsewhere = true;
            },
            threads);
        EXPECT_GT(g_sah_checks.load(), 0);
        EXPECT_FALSE(g_sah_check_elsewhere.load());
        expect_same_tree(alone, tree);
        EXPECT_THROW(build_sah_tree(
                         tree, list.head(), [] { throw StopSahBuild{}; }, threads),
                     StopSahBuild);
    }
}

// Rays that touch a box in exact arithmetic: aimed at points of its faces, edges and corners,
// from all sides, some almost or exactly parallel to a face.
struct BoxFamily {
    const char* what;
    Vector3 offset;  // of the boxes' lower corners
    double size;     // their largest side
    double thin;     // their smallest side, as a share of size
};

// Whether the ray (exactly as given in doubles) meets the closed box, decided in extended
// precision, and where it enters it (0 where its origin is inside).
bool reference_hit(const Vector3& o, const Vector3& d, const Vector3& low, const Vector3& high,
                   long double& entry) {
    long double near = 0, far = 1e30L;
    const double oc[3] = {o.x, o.y, o.z}, dc[3] = {d.x, d.y, d.z};
    const double lc[3] = {low.x, low.y, low.z}, hc[3] = {high.x, high.y, high.z};
    for (int a = 0; a < 3; ++a) {
        if (dc[a] == 0) {
            if (oc[a] < lc[a] || oc[a] > hc[a]) return false;
            continue;
        }
        long double t1 = (static_cast<long double>(lc[a]) - oc[a]) / dc[a];
        long double t2 = (static_cast<long double>(hc[a]) - oc[a]) / dc[a];
        if (t1 > t2) std::swap(t1, t2);
        near = std::max(near, t1);
        far = std::min(far, t2);
    }
    entry = near;
    return near <= far && far >= 1e-5L;
}

// The same test done plainly in single precision: boxes and origin rounded to the nearest float,
// no widening. It is what the hierarchy's test must not be.
bool naive_float_hit(const Vector3& o, const Vector3& d, const Vector3& low, const Vector3& high) {
    float near = 0, far = 1e30f;
    const double oc[3] = {o.x, o.y, o.z}, dc[3] = {d.x, d.y, d.z};
    const double lc[3] = {low.x, low.y, low.z}, hc[3] = {high.x, high.y, high.z};
    for (int a = 0; a < 3; ++a) {
        const float inv = dc[a] != 0 ? static_cast<float>(1.0 / dc[a]) : std::copysign(INFINITY, dc[a]);
        const float of = static_cast<float>(oc[a]);
        float t1 = (static_cast<float>(lc[a]) - of) * inv;
        float t2 = (static_cast<float>(hc[a]) - of) * inv;
        if (t1 > t2) std::swap(t1, t2);
        if (!(t1 <= near)) near = std::isnan(t1) ? near : t1;
        if (!(t2 >= far)) far = std::isnan(t2) ? far : t2;
    }
    return near <= far && far >= 1e-5f;
}

unsigned float_eight_wide(const double (&o)[3], const Vector3& d, const FloatBoxes8& boxes, float limit,
                          float* entry) {
    return RayFloatBox8(o, {d.x, d.y, d.z}, 1e-5).test(boxes, limit, entry);
}

// The hierarchy's single-precision box test never misses a box that a ray enters or touches in
// exact arithmetic, not at the limit of the search either, and never places the entry beyond
// the exact one by more than the search allows for; the plain single-precision test misses some.
TEST(FloatBoxTest, NoRayThatTouchesABoxIsMissed) {
    const BoxFamily families[] = {
        {"near the origin", {-3, -2, -1}, 4, 0.5},         {"on whole numbers", {0, 0, 0}, 1, 1},
        {"far from the origin", {1e5, -2e5, 3e4}, 3, 0.3}, {"tiny, far out", {1e3, 1e3, -1e3}, 1e-7, 0.5},
        {"flat (no thickness)", {-7.3, 0.1, 2.9}, 5, 0},   {"huge", {-4e8, -4e8, -4e8}, 8e8, 1},
    };
    std::mt19937 rng(2026);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> gauss(0, 1);
    for (const BoxFamily& f : families) {
        SCOPED_TRACE(f.what);
        int touching = 0, naive_misses = 0;
        for (int b = 0; b < 200; ++b) {
            Vector3 size{f.size * (0.2 + 0.8 * unit(rng)), f.size * (0.2 + 0.8 * unit(rng)), f.size * f.thin};
            if (b % 3 == 1) size = {size.z, size.x, size.y};
            if (b % 3 == 2) size = {size.y, size.z, size.x};
            const Vector3 low =
                f.offset + Vector3{f.size * unit(rng), f.size * unit(rng), f.size * unit(rng)};
            const Vector3 high = low + size;
            FloatBoxes8 boxes;
            for (int i = 0; i < FLOAT_BOX_LANES; ++i) clear_float_box(boxes, i);
            store_float_box(boxes, 1, {low.x, low.y, low.z}, {high.x, high.y, high.z});
            for (int r = 0; r < 60; ++r) {
                // A point of a face, an edge or a corner: each coordinate inside or at a bound.
                const int at_bounds = 1 + r % 3;
                double p[3];
                const double lc[3] = {low.x, low.y, low.z}, hc[3] = {high.x, high.y, high.z};
                const int first = static_cast<int>(unit(rng) * 3) % 3;
                for (int a = 0; a < 3; ++a) {
                    const bool bound = (a - first + 3) % 3 < at_bounds;
                    p[a] = bound ? (unit(rng) < 0.5 ? lc[a] : hc[a]) : lc[a] + unit(rng) * (hc[a] - lc[a]);
                }
                Vector3 d{gauss(rng), gauss(rng), gauss(rng)};
                // Every fourth ray runs along a face (its direction's component across it tiny or
                // zero), every so often along an axis.
                if (r % 4 == 0) {
                    const double across = r % 8 == 0 ? 0.0 : 1e-9 * gauss(rng);
                    if (first == 0) d.x = across;
                    if (first == 1) d.y = across;
                    if (first == 2) d.z = across;
                }
                if (r % 20 == 3) d = {0, 0, 0}, (first == 0 ? d.x : first == 1 ? d.y : d.z) = 1;
                if (length(d) < 1e-12) continue;
                d = normalize(d);
                const double away = (0.01 + 5 * unit(rng)) * std::max(f.size, 1e-3);
                const Vector3 point{p[0], p[1], p[2]};
                const Vector3 origin = point - away * d;
                long double exact_entry = 0;
                if (!reference_hit(origin, d, low, high, exact_entry)) continue;
                ++touching;
                if (!naive_float_hit(origin, d, low, high)) ++naive_misses;
                const Ray ray = make_ray(origin, d);
                const double o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
                // With no limit, and with the limit exactly at the entry (as a search whose best
                // hit lies where the ray enters this box).
                const double at_entry = std::nextafter(static_cast<double>(exact_entry), INFINITY);
                for (const double limit : {1e30, std::max(at_entry, 1e-5)}) {
                    alignas(32) float entry[FLOAT_BOX_LANES];
                    const unsigned mask = float_eight_wide(o, d, boxes, float_loosely_above(limit), entry);
                    ASSERT_EQ(mask, 2u) << "box " << b << " ray " << r << " limit " << limit;
                    EXPECT_LE(entry[1], float_loosely_above(limit) * FLOAT_BOX_WIDENING);
                }
            }
        }
        EXPECT_GT(touching, 4000);
        // The fixture is sharp enough to catch the plain test (except where every coordinate is
        // a float and nothing rounds).
        if (std::string(f.what) != "on whole numbers") {
            EXPECT_GT(naive_misses, 0);
        }
    }
}

// Empty slots are never entered, by any ray, and the slot count comes from the boxes.
TEST(FloatBoxTest, EmptySlotsAreNeverEntered) {
    FloatBoxes8 boxes;
    for (int i = 0; i < FLOAT_BOX_LANES; ++i) clear_float_box(boxes, i);
    store_float_box(boxes, 0, {-1, -1, -1}, {1, 1, 1});
    EXPECT_EQ(boxes.used(), 1u);
    for (const Vector3 d : {Vector3{1, 0, 0}, Vector3{0, -1, 0}, normalize(Vector3{1, 2, -3})}) {
        const double o[3] = {-5 * d.x, -5 * d.y, -5 * d.z};
        alignas(32) float entry[FLOAT_BOX_LANES];
        EXPECT_EQ(float_eight_wide(o, d, boxes, INFINITY, entry), 1u);
        const double nearest_face = 1 / std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
        EXPECT_NEAR(entry[0], 5 - nearest_face, 1e-5);
    }
}

template <bool PositiveX, bool PositiveY, bool PositiveZ>
unsigned four_wide(const RayBoxInfo& info, const double* lx, const double* ly, const double* lz,
                   const double* sx, const double* sy, const double* sz, double* entry) {
    const Vector3& o = info.origin;
    const Vector3& v = info.inverse;
    return RayBox4<PositiveX, PositiveY, PositiveZ>(o.x, o.y, o.z, v.x, v.y, v.z, 1e30, 1e-5)
        .test(lx, ly, lz, sx, sy, sz, entry);
}

// Indexed by the signs of the direction: bit 0 x, bit 1 y, bit 2 z positive.
constexpr unsigned (*kFourWideTests[8])(const RayBoxInfo&, const double*, const double*, const double*,
                                        const double*, const double*, const double*, double*) = {
    four_wide<false, false, false>, four_wide<true, false, false>, four_wide<false, true, false>,
    four_wide<true, true, false>,   four_wide<false, false, true>, four_wide<true, false, true>,
    four_wide<false, true, true>,   four_wide<true, true, true>,
};

// The four-wide test against the scalar one, box by box: the same hit or miss and, on a hit, the
// same entry depth to the last bit, for rays of every sign combination.
TEST(BoxTestFourWide, AgreesBitForBitWithTheScalarTest) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> pos(-10, 10);
    std::uniform_real_distribution<double> len(0, 6);
    std::normal_distribution<double> dir(0, 1);
    HitContext context(4);
    int hits = 0;
    for (int r = 0; r < 2000; ++r) {
        Vector3 d{dir(rng), dir(rng), dir(rng)};
        // Rays of every sign combination, none along an axis (the four-wide test is for those).
        if (d.x == 0 || d.y == 0 || d.z == 0) continue;
        const Ray ray = make_ray({pos(rng), pos(rng), pos(rng)}, normalize(d));
        const RayBoxInfo info = make_ray_box_info(ray);
        alignas(32) double lx[4], ly[4], lz[4], sx[4], sy[4], sz[4], entry[4];
        BoundingBox boxes[4];
        for (int i = 0; i < 4; ++i) {
            boxes[i] = {{pos(rng), pos(rng), pos(rng)}, {len(rng), len(rng), len(rng)}};
            if (r % 50 == 0 && i == 3) boxes[i] = {{1e30, 1e30, 1e30}, {-2e30, -2e30, -2e30}};  // empty
            if (r % 50 == 1 && i == 2) boxes[i] = BoundingBox{};                                // unbounded
            if (r % 50 == 2 && i == 1) boxes[i].lengths = {0, 0, 0};                            // a point
            lx[i] = boxes[i].lower_left.x;
            ly[i] = boxes[i].lower_left.y;
            lz[i] = boxes[i].lower_left.z;
            sx[i] = boxes[i].lengths.x;
            sy[i] = boxes[i].lengths.y;
            sz[i] = boxes[i].lengths.z;
        }
        unsigned mask = 0;
        const int signs =
            (info.positive[0] ? 1 : 0) | (info.positive[1] ? 2 : 0) | (info.positive[2] ? 4 : 0);
        mask = kFourWideTests[signs](info, lx, ly, lz, sx, sy, sz, entry);
        for (int i = 0; i < 4; ++i) {
            double scalar_entry = 0;
            const bool scalar = ray_hits_box(info, boxes[i], scalar_entry, context.stats);
            ASSERT_EQ(((mask >> i) & 1u) != 0, scalar) << "ray " << r << " box " << i;
            if (scalar) {
                ++hits;
                EXPECT_EQ(std::signbit(entry[i]), std::signbit(scalar_entry));
                EXPECT_EQ(entry[i], scalar_entry) << "ray " << r << " box " << i;
            }
        }
    }
    EXPECT_GT(hits, 100);
}

}  // namespace
}  // namespace zeltra
