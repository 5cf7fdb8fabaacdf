// Counters of what was traced and tested. Each render context counts on its own; the statistics
// box shows their sum.
#pragma once

namespace zeltra {

// Counters only grow during a run. They are kept 64-bit wide so that a long render can never
// overflow them; the statistics box prints them with the same formats either way.
struct Stats {
    long number_of_rays = 0;
    long number_of_pixels = 0;
    long number_of_pixels_supersampled = 0;
    long sphere_tests = 0, sphere_tests_succeeded = 0;
    long plane_tests = 0, plane_tests_succeeded = 0;
    long triangle_tests = 0, triangle_tests_succeeded = 0;
    long quadric_tests = 0, quadric_tests_succeeded = 0;
    long blob_tests = 0, blob_tests_succeeded = 0;
    long box_tests = 0, box_tests_succeeded = 0;
    long cone_tests = 0, cone_tests_succeeded = 0;
    long disc_tests = 0, disc_tests_succeeded = 0;
    long poly_tests = 0, poly_tests_succeeded = 0;
    long bicubic_patch_tests = 0, bicubic_patch_tests_succeeded = 0;
    long height_field_tests = 0, height_field_tests_succeeded = 0;
    long bounds_tests = 0, bounds_tests_succeeded = 0;
    long clip_tests = 0, clip_tests_succeeded = 0;
    long slab_tests = 0, slab_tests_succeeded = 0;
    long projection_tests = 0, projection_tests_succeeded = 0;
    long calls_to_noise = 0, calls_to_dnoise = 0;
    long shadow_ray_tests = 0, shadow_cache_hits = 0, shadow_rays_succeeded = 0;
    long reflected_rays_traced = 0, refracted_rays_traced = 0, transmitted_rays_traced = 0;
    long istack_overflows = 0;

    bool operator==(const Stats&) const = default;
};

// Adds every counter of b to a: the statistics box shows the sum over all rendering contexts.
Stats& operator+=(Stats& a, const Stats& b);

}  // namespace zeltra
