// Generated scenes for the slab tests: object lists of spheres, ellipsoids, planes and unions
// drawn from a seeded generator, and random rays through them.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "geometry/object.h"
#include "geometry/ray.h"
#include "shapes/csg.h"
#include "shapes/plane.h"
#include "shapes/sphere.h"
#include "support/rays_and_spheres.h"

namespace zeltra::test {

// Builds a scene list front to back, newest first like the parser's.
class SceneList {
  public:
    void add(std::unique_ptr<Object> o) {
        o->next = std::move(head_);
        head_ = std::move(o);
        ++count_;
    }
    Object* head() const { return head_.get(); }
    int count() const { return count_; }
    std::unique_ptr<Object> release() { return std::move(head_); }

  private:
    std::unique_ptr<Object> head_;
    int count_ = 0;
};

// spheres random spheres in a cube of the given half size, with one ellipsoid and one union of
// two spheres for every 20 spheres, and the given number of planes (a floor, a back wall, then
// tilted ones).
inline SceneList random_scene(unsigned seed, int spheres, int planes, double half_size) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-half_size, half_size);
    std::uniform_real_distribution<double> radius(0.05, half_size / 6);
    SceneList list;
    for (int i = 0; i < spheres; ++i) {
        const Vector3 c{pos(rng), pos(rng), pos(rng)};
        const double r = radius(rng);
        if (i % 20 == 7) {
            auto e = sphere_at({0, 0, 0}, r);
            e->scale({1.0, 2.0, 0.5});
            e->rotate({30, 10.0 * i, 0});
            e->translate(c);
            list.add(std::move(e));
        } else if (i % 20 == 13) {
            auto u = new_union();
            u->add_member(sphere_at(c, r));
            u->add_member(sphere_at(c + Vector3{r, 0.3 * r, 0}, 0.7 * r));
            compute_csg_bbox(*u);
            list.add(std::move(u));
        } else {
            list.add(sphere_at(c, r));
        }
    }
    const Vector3 normals[] = {{0, 1, 0}, {0, 0, -1}, {0.6, 0.8, 0}, {0, -0.6, 0.8}};
    for (int i = 0; i < planes; ++i) {
        auto p = new_plane();
        p->plane_normal = normals[i % 4];
        p->offset = half_size * (1.1 + 0.1 * i);
        list.add(std::move(p));
    }
    return list;
}

// Rays from anywhere in a cube twice the scene's size (so some start inside objects and boxes),
// in uniformly random directions; every tenth ray runs along an axis.
inline std::vector<Ray> random_rays(unsigned seed, int count, double half_size) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-2 * half_size, 2 * half_size);
    std::normal_distribution<double> dir(0.0, 1.0);
    std::vector<Ray> rays;
    for (int i = 0; i < count; ++i) {
        Ray r;
        r.origin = {pos(rng), pos(rng), pos(rng)};
        if (i % 10 == 0) {
            const double s = (i / 10) % 2 == 0 ? 1.0 : -1.0;
            const int axis = (i / 20) % 3;
            r.direction = {axis == 0 ? s : 0.0, axis == 1 ? s : 0.0, axis == 2 ? s : 0.0};
        } else {
            Vector3 d;
            do d = {dir(rng), dir(rng), dir(rng)};
            while (length(d) < 1e-6);
            r.direction = normalize(d);
        }
        rays.push_back(r);
    }
    return rays;
}

}  // namespace zeltra::test
