// The root solvers: the closed forms for degrees 2 to 4 with the quartic's cleaning of tiny
// coefficients, and the Sturm solver and its parts, on polynomials whose roots are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "geometry/polysolve.h"

namespace zeltra {
namespace {

// The coefficients (highest power first) of lead·(t - r1)(t - r2)...
std::vector<double> from_roots(const std::vector<double>& roots, double lead = 1.0) {
    std::vector<double> c{lead};
    for (double r : roots) {
        c.push_back(0.0);
        for (std::size_t i = c.size() - 1; i > 0; --i) c[i] -= r * c[i - 1];
    }
    return c;
}

std::vector<double> sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}

void expect_roots(const std::vector<double>& got, const std::vector<double>& want, double rel,
                  const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], rel * std::max(1.0, std::fabs(want[i]))) << what << " #" << i;
}

std::vector<double> sturm(const std::vector<double>& c) {
    std::array<double, MAX_POLY_ORDER> roots{};
    const int n = roots_sturm(static_cast<int>(c.size()) - 1, c, roots);
    return {roots.begin(), roots.begin() + n};
}

std::vector<double> closed_form(std::vector<double> c) {
    std::array<double, 4> roots{};
    int n = 0;
    switch (c.size()) {
        case 3:
            n = roots_quadratic(std::span<const double, 3>(c.data(), 3),
                                std::span<double, 2>(roots.data(), 2));
            break;
        case 4:
            n = roots_cubic(std::span<const double, 4>(c.data(), 4), std::span<double, 3>(roots.data(), 3));
            break;
        default:
            n = roots_quartic(std::span<double, 5>(c.data(), 5), roots);
    }
    return {roots.begin(), roots.begin() + n};
}

std::vector<double> positive(std::vector<double> v) {
    std::erase_if(v, [](double r) { return r < 0.0; });
    return sorted(v);
}

TEST(RootSolvers, ClosedFormsGiveTheirRootsInTheirOwnOrder) {
    struct Case {
        const char* what;
        std::vector<double> coefficients;
        std::vector<double> roots;  // in the order written
    };
    const Case cases[] = {
        {"a double root of a quadratic, once", {1, -2, 1}, {1}},
        {"a quadratic without t²", {0, 2, -4}, {2}},
        {"a constant", {0, 0, 5}, {}},
        {"a quadratic without real roots", {1, 0, 1}, {}},
        {"a quadratic, the larger root first", {2, -2, -12}, {3, -2}},
        {"three real roots of a cubic", {1, -6, 11, -6}, {1, 3, 2}},
        {"a cubic with one real root", {1, 0, 0, -8}, {2}},
        {"a cubic whose t³ is missing", {0, 1, -3, 2}, {2, 1}},
        {"a triple root", {1, -3, 3, -1}, {1, 1, 1}},
        {"a cubic with roots beyond 1e7", from_roots({3e7, 4e7, 5e7}), {3e7, 5e7, 4e7}},
        {"a quartic, both pairs", {1, 0, -5, 0, 4}, {-2, 2, 1, -1}},
        {"a quartic without constant term gives the cubic's roots, not 0", {1, -6, 11, -6, 0}, {1, 3, 2}},
        {"a quartic without real roots", {1, 0, 0, 0, 1}, {}},
        {"a quartic whose t⁴ is missing", {0, 1, -6, 11, -6}, {1, 3, 2}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = closed_form(c.coefficients);
        expect_roots(got, c.roots, 1e-9, c.what);
    }
}

TEST(RootSolvers, CubicWithThreeRootsNeverGivesNaN) {
    // Near a double root rounding pushes the cosine's argument past 1; the roots must stay
    // numbers, close to the true ones.
    for (double e : {0.0, 1e-9, 1e-7, 1e-5}) {
        const std::vector<double> c = from_roots({3.0, 3.0 + e, -1.0}, 1.0);
        const std::vector<double> got = sorted(closed_form(c));
        ASSERT_FALSE(got.empty()) << e;
        for (double r : got) EXPECT_FALSE(std::isnan(r)) << e;
        EXPECT_NEAR(got.front(), -1.0, 1e-6) << e;
        EXPECT_NEAR(got.back(), 3.0, 1e-3) << e;
    }
}

TEST(RootSolvers, QuarticClearsCoefficientsTwelveOrdersBelowTheLargestAndUsesSturm) {
    // With t³ at 1e-14 the rest is (t² - 1)(t² - 4); the Sturm solver finds only 1 and 2, which
    // shows it was used: the closed form would give -2 and -1 as well.
    std::array<double, 5> c{1, 1e-14, -5, 0, 4};
    std::array<double, 4> roots{};
    const int n = roots_quartic(c, roots);
    const std::vector<double> got = sorted({roots.begin(), roots.begin() + n});
    EXPECT_EQ(c[1], 0.0) << "the caller's coefficient was cleared";
    expect_roots(got, {1, 2}, 1e-9, "after cleaning");
    // Just inside the spread nothing is cleared and the closed form answers.
    std::array<double, 5> kept{1, 1e-11, -5, 0, 4};
    EXPECT_EQ(roots_quartic(kept, roots), 4);
    EXPECT_EQ(kept[1], 1e-11);
    // A cleared t⁴ leaves a cubic for the closed form: roots of every sign.
    std::vector<double> cubic{1e-13, 1, -2, -1, 2};
    expect_roots(sorted(closed_form(cubic)), {-1, 1, 2}, 1e-9, "cleared t⁴");
}

TEST(RootSolvers, SturmFindsDistinctRootsWithinItsRange) {
    struct Case {
        const char* what;
        std::vector<double> coefficients;
        std::vector<double> roots;  // sorted
        double rel;
    };
    const Case cases[] = {
        {"all roots negative", from_roots({-1, -2, -3}), {}, 0},
        {"roots beyond 1e7 and below 0", from_roots({-1, 2e7, 3e7}), {}, 0},
        {"one root inside the range, one beyond", from_roots({4, 2e7, -3}), {4}, 1e-8},
        {"a double root counts once", from_roots({2, 2, 5}), {2, 5}, 1e-6},
        // The refinement stops on the polynomial's value, so roots where it is flat (close
        // together) settle less precisely; they are still told apart.
        {"close roots", from_roots({1, 1.001, 3, 4}), {1, 1.001, 3, 4}, 1e-7},
        {"very close roots", from_roots({1, 1 + 1e-6, 3}), {1, 1 + 1e-6, 3}, 1e-6},
        {"widely spread roots", from_roots({1e-3, 5, 1e3, 1e6}), {1e-3, 5, 1e3, 1e6}, 1e-8},
        {"a small leading coefficient", from_roots({2, 7}, 1e-3), {2, 7}, 1e-6},
        {"a root at 1e7 - 1", from_roots({9999999, -5}), {9999999}, 1e-8},
        {"a linear polynomial", {2, -6}, {3}, 1e-12},
        {"a quadratic", {1, -5, 6}, {2, 3}, 1e-9},
        {"order 6", from_roots({0.5, 1, 1.5, 2, -1, 8}), {0.5, 1, 1.5, 2, 8}, 1e-8},
        {"order 10",
         from_roots({0.25, 0.75, 1.5, 2.5, 3.5, 4.5, 6, 9, -2, -7}),
         {0.25, 0.75, 1.5, 2.5, 3.5, 4.5, 6, 9},
         1e-6},
        {"order 15",
         from_roots({0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, -0.5, -1, -1.5, -2, -2.5, -3, -3.5}),
         {0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4},
         1e-6},
        {"leading zeros lower the order", {0, 0, 1, -5, 6}, {2, 3}, 1e-9},
        // The derivative's remainder loses two orders at once here (t⁴ + t - 18 has no t² term
        // in its first remainder): the next division is by a polynomial two orders lower, with
        // a negative leading coefficient.
        {"a remainder two orders down", {1, 0, 0, 1, -18}, {2}, 1e-8},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = sorted(sturm(c.coefficients));
        expect_roots(got, c.roots, c.rel, c.what);
    }
}

TEST(RootSolvers, ClosedFormsAndSturmAgreeOnThePositiveRoots) {
    const std::vector<std::vector<double>> cases = {
        from_roots({1, 2}),
        from_roots({0.3, -4}),
        from_roots({0.5, 2, 6}),
        from_roots({-1, 7}, -3),
        from_roots({1, 2, 3, 4}),
        from_roots({0.1, 0.2, -0.3, 9}),
        from_roots({2, 2.5, -1, -6}, 0.25),
        // A torus seen edge-on: (t² - 10t + 24.25)² - 16(t - 5)² with the ring at 2.5, 3.5, 6.5, 7.5
        // along the ray.
        from_roots({2.5, 3.5, 6.5, 7.5}),
        // Widely spread: 1e-3 .. 1e4 (coefficients from 1 to about 1e10).
        from_roots({1e-3, 0.5, 40, 1e4}),
    };
    for (const std::vector<double>& c : cases) {
        const std::vector<double> closed = positive(closed_form(c));
        const std::vector<double> general = sturm(c);
        expect_roots(sorted(general), closed, 1e-7, "closed form against Sturm");
    }
}

// The remainder of u by v, checked where v vanishes: there u and the remainder agree.
TEST(RootSolvers, SturmRemainderAgreesWithTheDividendAtTheDivisorsRoots) {
    struct Case {
        std::vector<double> u;  // lowest power first
        double a, b;            // v = ±(t - a)(t - b)
        double sign;
    };
    const Case cases[] = {
        {{1, -2, 0.5, 3}, 0.5, 2, 1},             // one order down
        {{1, -2, 0.5, 3}, 0.5, 2, -1},            // the same, v negated
        {{-4, 1, 0, 2, 1}, -1, 3, 1},             // two orders down
        {{-4, 1, 0, 2, 1}, -1, 3, -1},            // two orders down, v negated
        {{2, 0, 1, -1, 0.5, 1}, 1.5, -0.5, -1},   // three orders down, v negated
        {{0, 0, 0, 0, 0, 0, 1}, 0.25, 1.25, -1},  // four orders down, v negated
    };
    for (const Case& c : cases) {
        SturmPoly u{};
        u.order = static_cast<int>(c.u.size()) - 1;
        std::copy(c.u.begin(), c.u.end(), u.c.begin());
        SturmPoly v{};
        v.order = 2;
        v.c[0] = c.sign * c.a * c.b;
        v.c[1] = -c.sign * (c.a + c.b);
        v.c[2] = c.sign;
        SturmPoly r{};
        const int order = sturm_remainder(u, v, r);
        EXPECT_LE(order, 1);
        for (double x : {c.a, c.b}) {
            EXPECT_NEAR(horner_eval(x, order, r.c.data()), horner_eval(x, u.order, u.c.data()), 1e-9)
                << "u of order " << u.order << ", sign " << c.sign << ", at " << x;
        }
    }
}

TEST(RootSolvers, SequenceCountsRootsAndAZeroCountsAsAChange) {
    // (t - 1)(t - 2)(t - 4): the counts fall by one at each root.
    SturmSequence seq{};
    const std::vector<double> c = from_roots({1, 2, 4});
    build_sturm_sequence(3, c, seq);
    EXPECT_EQ(seq.members[0].order, 3);
    EXPECT_EQ(seq.members[static_cast<std::size_t>(seq.last)].order, 0);
    const int at0 = sign_changes(seq, 0.0);
    EXPECT_EQ(at0 - sign_changes(seq, 1.5), 1);
    EXPECT_EQ(at0 - sign_changes(seq, 3.0), 2);
    EXPECT_EQ(at0 - sign_changes(seq, 10.0), 3);
    // At a root the polynomial's value is 0, which counts as a change with the next member.
    EXPECT_EQ(sign_changes(seq, 2.0), sign_changes(seq, 1.5));

    std::array<double, 3> roots{};
    EXPECT_EQ(bisect_roots(seq, 0.0, 10.0, at0, sign_changes(seq, 10.0), roots), 3);
    expect_roots(sorted({roots.begin(), roots.end()}), {1, 2, 4}, 1e-9, "bisected");
    // Room for one root only: one is written.
    std::array<double, 3> one{-1, -1, -1};
    EXPECT_EQ(bisect_roots(seq, 0.0, 10.0, at0, sign_changes(seq, 10.0), std::span<double>(one.data(), 1)),
              1);
    EXPECT_EQ(one[1], -1.0);
}

TEST(RootSolvers, RegulaFalsiNeedsABracket) {
    SturmPoly p{};  // t² - 2, lowest first
    p.order = 2;
    p.c[0] = -2;
    p.c[2] = 1;
    double root = 0;
    ASSERT_TRUE(falsi_root(p, 0, 5, root));
    EXPECT_NEAR(root, std::sqrt(2.0), 1e-9);
    EXPECT_FALSE(falsi_root(p, 2, 5, root)) << "both ends positive";
    EXPECT_DOUBLE_EQ(horner_eval(3, 2, p.c.data()), 7.0);
    p.c[0] = -4;  // t² - 4 vanishes at the end 2 itself
    ASSERT_TRUE(falsi_root(p, 2, 5, root));
    EXPECT_EQ(root, 2.0);
}

}  // namespace
}  // namespace zeltra
