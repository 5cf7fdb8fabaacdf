/*
 * Adds one record of counters into another, field by field, through a table of pointers to members
 * instead of a written-out addition for each counter. The table is a compile-time constant and the
 * operator walks it once per call, so the only state touched is the two records handed in. The
 * size check after the table ties its length to the size of the record, which works because the
 * record holds nothing but long counters. In render_scene each context counts into its own record
 * while rows are traced, and the operator then folds those records into the run's totals.
 */
#include "base/stats.h"

#include <array>

namespace zeltra {

namespace {

// Every counter of the record, so that summing cannot forget one.
constexpr std::array<long Stats::*, 42> STATS_FIELDS = {&Stats::number_of_rays,
                                                        &Stats::number_of_pixels,
                                                        &Stats::number_of_pixels_supersampled,
                                                        &Stats::sphere_tests,
                                                        &Stats::sphere_tests_succeeded,
                                                        &Stats::plane_tests,
                                                        &Stats::plane_tests_succeeded,
                                                        &Stats::triangle_tests,
                                                        &Stats::triangle_tests_succeeded,
                                                        &Stats::quadric_tests,
                                                        &Stats::quadric_tests_succeeded,
                                                        &Stats::blob_tests,
                                                        &Stats::blob_tests_succeeded,
                                                        &Stats::box_tests,
                                                        &Stats::box_tests_succeeded,
                                                        &Stats::cone_tests,
                                                        &Stats::cone_tests_succeeded,
                                                        &Stats::disc_tests,
                                                        &Stats::disc_tests_succeeded,
                                                        &Stats::poly_tests,
                                                        &Stats::poly_tests_succeeded,
                                                        &Stats::bicubic_patch_tests,
                                                        &Stats::bicubic_patch_tests_succeeded,
                                                        &Stats::height_field_tests,
                                                        &Stats::height_field_tests_succeeded,
                                                        &Stats::bounds_tests,
                                                        &Stats::bounds_tests_succeeded,
                                                        &Stats::clip_tests,
                                                        &Stats::clip_tests_succeeded,
                                                        &Stats::slab_tests,
                                                        &Stats::slab_tests_succeeded,
                                                        &Stats::projection_tests,
                                                        &Stats::projection_tests_succeeded,
                                                        &Stats::calls_to_noise,
                                                        &Stats::calls_to_dnoise,
                                                        &Stats::shadow_ray_tests,
                                                        &Stats::shadow_cache_hits,
                                                        &Stats::shadow_rays_succeeded,
                                                        &Stats::reflected_rays_traced,
                                                        &Stats::refracted_rays_traced,
                                                        &Stats::transmitted_rays_traced,
                                                        &Stats::istack_overflows};

}  // namespace

// A counter added to the record must be added to the list above.
static_assert(sizeof(Stats) == STATS_FIELDS.size() * sizeof(long));

// a is changed and b is only read, so the caller has to zero b before adding it again: with 10
// sphere_tests in a and 5 in b the first call gives 15, and a second without a reset gives 20.
// render_scene does this by assigning Stats{} to each context once it is added. These are plain
// additions without a lock, so no other thread may be counting in either record meanwhile.
Stats& operator+=(Stats& a, const Stats& b) {
    // An entry names a member rather than an address, so it picks the matching counter in both
    // records; one listed twice would be added twice.
    for (long Stats::*field : STATS_FIELDS) a.*field += b.*field;
    return a;
}

}  // namespace zeltra
