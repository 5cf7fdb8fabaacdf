// Ray tests of the polynomial shapes allocate nothing once a context is warm: the solvers work in
// fixed arrays on the stack, and the blob sorts its events in the context's scratch, which grows
// once to the largest blob.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "counting_new.h"
#include "geometry/istack.h"
#include "geometry/ray.h"
#include "shapes/blob.h"
#include "shapes/poly.h"

namespace zeltra {
namespace {

std::vector<std::unique_ptr<Object>> shapes() {
    std::vector<std::unique_ptr<Object>> list;
    list.push_back(create_torus(2, 0.5));
    auto sturm_torus = create_torus(1.5, 0.4);
    sturm_torus->sturm = true;
    sturm_torus->rotate({30, 10, 0});
    list.push_back(std::move(sturm_torus));
    // x⁶ + y⁶ + z⁶ - 1: the first, the 57th, the 78th and the last of the 84 terms.
    auto sextic = new_poly(6);
    sextic->coeffs[0] = sextic->coeffs[56] = sextic->coeffs[77] = 1;
    sextic->coeffs[83] = -1;
    sextic->scale({1.5, 1, 1});
    list.push_back(std::move(sextic));
    for (bool sturm : {false, true}) {
        // A string of 40 overlapping components.
        std::vector<BlobElement> beads;
        for (int i = 0; i < 40; ++i) beads.push_back({1.0, 0.6, {-2 + 0.1 * i, 0.05 * (i % 5), 0}});
        auto blob = new_blob();
        make_blob(*blob, 0.6, beads, sturm);
        blob->translate({0, 0, 0.5});
        list.push_back(std::move(blob));
    }
    return list;
}

int trace(const std::vector<std::unique_ptr<Object>>& list, HitContext& context) {
    int hits = 0;
    OpenStack stack(context.stacks);
    for (int row = 0; row < 30; ++row) {
        for (int col = 0; col < 30; ++col) {
            Ray ray;
            ray.origin = {0, 0, -6};
            ray.direction = normalize(Vector3{(col - 15) / 30.0, (row - 15) / 30.0, 1});
            for (const auto& o : list) {
                stack->top = 0;
                if (o->intersect_all(ray, *stack, context)) ++hits;
            }
        }
    }
    return hits;
}

TEST(NoAllocation, PolyTorusAndBlobTestsAllocateNothingOnceWarm) {
    const auto list = shapes();
    HitContext context(64);
    const int first = trace(list, context);
    ASSERT_GT(first, 500);
    EXPECT_GT(context.stats.poly_tests_succeeded, 0);
    EXPECT_GT(context.stats.blob_tests_succeeded, 0);
    const long before = test::allocations_so_far();
    const int second = trace(list, context);
    EXPECT_EQ(test::allocations_so_far() - before, 0);
    EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace zeltra
