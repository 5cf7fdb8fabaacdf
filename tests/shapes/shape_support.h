// Helpers for the shape tests: rays and spheres (shared), all hits of an object sorted by depth,
// vector checks, a general transform and the text of a scene error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/scene_error.h"
#include "geometry/istack.h"
#include "geometry/matrix.h"
#include "geometry/object.h"
#include "geometry/ray.h"
#include "support/rays_and_spheres.h"

namespace zeltra::test {

// Every hit the object pushes for the ray, in the order they were pushed, counted in the context
// given and pushed onto a stack of its pool.
inline std::vector<Intersection> all_hits(const Object& object, const Ray& ray, HitContext& context) {
    OpenStack stack(context.stacks);
    const bool said_hit = object.intersect_all(ray, *stack, context);
    std::vector<Intersection> hits(stack->entries.begin(), stack->entries.begin() + stack->top);
    EXPECT_EQ(said_hit, !hits.empty());
    return hits;
}

// The same in a context of its own (64 entries per stack), for checks that read no counters.
inline std::vector<Intersection> all_hits(const Object& object, const Ray& ray) {
    HitContext context(64);
    return all_hits(object, ray, context);
}

// The text of the SceneError f throws, or nothing when it returns normally.
template <typename F>
std::optional<std::string> scene_error_of(F f) {
    try {
        f();
    } catch (const SceneError& e) {
        return e.text;
    }
    return std::nullopt;
}

// One matrix made of the steps scale, then rotate (degrees), then translate, as a shape given
// the three steps one by one should end up.
inline Transform scale_rotate_translate(const Vector3& s, const Vector3& degrees, const Vector3& v) {
    Transform t = scale_transform(s);
    chain_transform(t, rotate_transform(degrees));
    chain_transform(t, translate_transform(v));
    return t;
}

inline std::vector<double> sorted_depths(const std::vector<Intersection>& hits) {
    std::vector<double> d;
    for (const auto& h : hits) d.push_back(h.depth);
    std::sort(d.begin(), d.end());
    return d;
}

inline void expect_depths(const std::vector<double>& got, const std::vector<double>& want, const char* what,
                          double eps = 1e-9) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], eps) << what << " #" << i;
}

inline void expect_vec(const Vector3& a, const Vector3& b, const char* what = "", double eps = 1e-9) {
    EXPECT_NEAR(a.x, b.x, eps) << what;
    EXPECT_NEAR(a.y, b.y, eps) << what;
    EXPECT_NEAR(a.z, b.z, eps) << what;
}

}  // namespace zeltra::test
