#include "geometry/polysolve.h"

#include <algorithm>
#include <cmath>

namespace zeltra {

namespace {

// A discriminant or coefficient this small counts as zero.
constexpr double SMALL = 1e-20;
// A quartic coefficient this many times smaller than the largest is rounding noise: keeping it
// would make the closed form lose the other roots to cancellation.
constexpr double QUARTIC_SPREAD = 1e12;
// The resolvent's d1 = 2z - p and the refinement steps stop at this size.
constexpr double D1_EPSILON = 1e-10;
constexpr double REFINE_EPSILON = 1e-10;
constexpr int MAX_ROUNDS = 50;
constexpr double TWO_THIRDS_PI = 2.0943951023931957;
constexpr double FOUR_THIRDS_PI = 4.188790204786391;

int sign_changes_of(double f, const SturmSequence& seq, auto value_of) {
    int changes = 0;
    for (int k = 1; k <= seq.last; ++k) {
        const double g = value_of(seq.members[static_cast<std::size_t>(k)]);
        if (f == 0.0 || f * g < 0.0) ++changes;
        f = g;
    }
    return changes;
}

double value_at(const SturmPoly& p, double x) {
    return horner_eval(x, p.order, p.c.data());
}

}  // namespace

double horner_eval(double x, int order, const double* c) {
    double v = c[order];
    for (int i = order - 1; i >= 0; --i) v = v * x + c[i];
    return v;
}

int roots_quadratic(std::span<const double, 3> x, std::span<double, 2> roots) {
    const double a = x[0], b = -x[1], k = x[2];
    if (a == 0.0) {
        if (b == 0.0) return 0;
        roots[0] = k / b;
        return 1;
    }
    const double d = b * b - 4.0 * a * k;
    if (d < 0.0) return 0;
    if (std::fabs(d) < SMALL) {
        roots[0] = 0.5 * b / a;
        return 1;
    }
    const double s = std::sqrt(d);
    roots[0] = (b + s) / (2.0 * a);
    roots[1] = (b - s) / (2.0 * a);
    return 2;
}

int roots_cubic(std::span<const double, 4> x, std::span<double, 3> roots) {
    if (x[0] == 0.0) return roots_quadratic(x.subspan<1, 3>(), roots.first<2>());
    double a1 = x[1], a2 = x[2], a3 = x[3];
    if (x[0] != 1.0) {
        a1 /= x[0];
        a2 /= x[0];
        a3 /= x[0];
    }
    const double a1_sq = a1 * a1;
    const double q = (a1_sq - 3.0 * a2) / 9.0;
    const double r = (2.0 * a1_sq * a1 - 9.0 * a1 * a2 + 27.0 * a3) / 54.0;
    const double q3 = q * q * q;
    const double r2 = r * r;
    const double shift = a1 / 3.0;
    if (r2 > q3) {
        const double e = std::cbrt(std::fabs(r) + std::sqrt(r2 - q3));
        roots[0] = r >= 0.0 ? -(q / e + e) - shift : (q / e + e) - shift;
        return 1;
    }
    // Three real roots (r² <= q³ makes q >= 0). Rounding can leave |r| a hair above √q³, and a
    // triple root has q = 0: the cosine's argument is held to [-1, 1].
    const double ratio = q > 0.0 ? std::clamp(r / std::sqrt(q3), -1.0, 1.0) : 0.0;
    const double theta = std::acos(ratio) / 3.0;
    const double m = -2.0 * std::sqrt(q);
    roots[0] = m * std::cos(theta) - shift;
    roots[1] = m * std::cos(theta + TWO_THIRDS_PI) - shift;
    roots[2] = m * std::cos(theta + FOUR_THIRDS_PI) - shift;
    return 3;
}

int roots_quartic(std::span<double, 5> x, std::span<double, 4> roots) {
    double big = 0.0;
    for (double c : x) big = std::max(big, std::fabs(c));
    bool zeroed = false;
    if (big > 0.0) {
        for (double& c : x) {
            if (c != 0.0 && std::fabs(big / c) > QUARTIC_SPREAD) {
                c = 0.0;
                zeroed = true;
            }
        }
    }
    const std::span<const double, 4> upper_cubic = x.first<4>();
    const std::span<const double, 4> lower_cubic = x.subspan<1, 4>();
    if (zeroed) {
        if (std::fabs(x[0]) >= SMALL) return roots_sturm(4, x, roots);
        if (std::fabs(x[1]) < SMALL) return roots_quadratic(x.subspan<2, 3>(), roots.first<2>());
        return roots_cubic(lower_cubic, roots.first<3>());
    }
    if (std::fabs(x[0]) < SMALL) return roots_cubic(lower_cubic, roots.first<3>());
    // No constant term: t = 0 is a root, and the others are the cubic's.
    if (std::fabs(x[4]) < SMALL) return roots_cubic(upper_cubic, roots.first<3>());

    double c3 = x[1], c2 = x[2], c1 = x[3], c0 = x[4];
    if (x[0] != 1.0) {
        c3 /= x[0];
        c2 /= x[0];
        c1 /= x[0];
        c0 /= x[0];
    }
    // The depressed quartic y⁴ + p·y² + q·y + r in y = t + c3/4, and its resolvent cubic.
    const double c12 = c3 * c3;
    const double p = -0.375 * c12 + c2;
    const double q = 0.125 * c12 * c3 - 0.5 * c3 * c2 + c1;
    const double r = -0.01171875 * c12 * c12 + 0.0625 * c12 * c2 - 0.25 * c3 * c1 + c0;
    const std::array<double, 4> resolvent{1.0, -0.5 * p, -r, 0.5 * r * p - 0.125 * q * q};
    std::array<double, 3> cubic_roots{};
    if (roots_cubic(resolvent, cubic_roots) == 0) return 0;
    const double z = cubic_roots[0];

    double d1 = 2.0 * z - p;
    if (d1 < 0.0) {
        if (d1 <= -D1_EPSILON) return 0;
        d1 = 0.0;
    }
    double d2;
    if (d1 < D1_EPSILON) {
        d2 = z * z - r;
        if (d2 < 0.0) return 0;
        d2 = std::sqrt(d2);
    } else {
        d1 = std::sqrt(d1);
        d2 = 0.5 * q / d1;
    }

    // The quartic splits into y² + d1·y + (z - d2) and y² - d1·y + (z + d2).
    const double s = -0.25 * c3;
    int n = 0;
    double t = d1 * d1 - 4.0 * (z - d2);
    if (t == 0.0) {
        roots[static_cast<std::size_t>(n++)] = -0.5 * d1 + s;
    } else if (t > 0.0) {
        t = std::sqrt(t);
        roots[static_cast<std::size_t>(n++)] = -0.5 * (d1 + t) + s;
        roots[static_cast<std::size_t>(n++)] = -0.5 * (d1 - t) + s;
    }
    t = d1 * d1 - 4.0 * (z + d2);
    if (t == 0.0) {
        roots[static_cast<std::size_t>(n++)] = 0.5 * d1 + s;
    } else if (t > 0.0) {
        t = std::sqrt(t);
        roots[static_cast<std::size_t>(n++)] = 0.5 * (d1 + t) + s;
        roots[static_cast<std::size_t>(n++)] = 0.5 * (d1 - t) + s;
    }
    return n;
}

int sturm_remainder(const SturmPoly& u, const SturmPoly& v, SturmPoly& r) {
    r.order = u.order;
    std::copy_n(u.c.begin(), u.order + 1, r.c.begin());
    const int m = v.order;
    // Synthetic division by v, whose leading coefficient is +1 or -1: the quotient's coefficient
    // at t^k is r[m + k] / v[m], and subtracting it times v shifted by k clears r[m + k].
    const double lead = v.c[static_cast<std::size_t>(m)] >= 0.0 ? 1.0 : -1.0;
    for (int k = u.order - m; k >= 0; --k) {
        const double quotient = lead * r.c[static_cast<std::size_t>(m + k)];
        for (int j = m + k - 1; j >= k; --j)
            r.c[static_cast<std::size_t>(j)] -= quotient * v.c[static_cast<std::size_t>(j - k)];
    }
    // What is left below t^m is the remainder; its vanishing top coefficients are cleared.
    int j = m - 1;
    while (j >= 0 && std::fabs(r.c[static_cast<std::size_t>(j)]) < SMALL) {
        r.c[static_cast<std::size_t>(j)] = 0.0;
        --j;
    }
    r.order = std::max(j, 0);
    return r.order;
}

void build_sturm_sequence(int order, std::span<const double> x, SturmSequence& seq) {
    SturmPoly& p = seq.members[0];
    p.order = order;
    for (int i = 0; i <= order; ++i)
        p.c[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(order - i)];

    // The derivative, scaled so that its leading coefficient is +1 or -1.
    SturmPoly& d = seq.members[1];
    const double f = std::fabs(p.c[static_cast<std::size_t>(order)] * order);
    for (int i = 1; i <= order; ++i)
        d.c[static_cast<std::size_t>(i - 1)] = p.c[static_cast<std::size_t>(i)] * i / f;
    d.order = order - 1;

    // Each further member is the negated remainder of the two before it, scaled the same way;
    // the sequence ends with a constant.
    int k = 2;
    for (;; ++k) {
        SturmPoly& r = seq.members[static_cast<std::size_t>(k)];
        if (sturm_remainder(seq.members[static_cast<std::size_t>(k - 2)],
                            seq.members[static_cast<std::size_t>(k - 1)], r) == 0)
            break;
        const double scale = -std::fabs(r.c[static_cast<std::size_t>(r.order)]);
        for (int i = 0; i <= r.order; ++i) r.c[static_cast<std::size_t>(i)] /= scale;
    }
    seq.members[static_cast<std::size_t>(k)].c[0] = -seq.members[static_cast<std::size_t>(k)].c[0];
    seq.last = k;
}

int sign_changes(const SturmSequence& seq, double a) {
    return sign_changes_of(value_at(seq.members[0], a), seq,
                           [a](const SturmPoly& p) { return value_at(p, a); });
}

bool falsi_root(const SturmPoly& p, double a, double b, double& root) {
    double fa = value_at(p, a);
    double fb = value_at(p, b);
    if (fa * fb > 0.0) return false;
    if (std::fabs(fa) < SMALL) {
        root = a;
        return true;
    }
    if (std::fabs(fb) < SMALL) {
        root = b;
        return true;
    }
    double lfx = fa;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        const double x = (fb * a - fa * b) / (fb - fa);
        const double fx = value_at(p, x);
        if ((std::fabs(x) > REFINE_EPSILON && std::fabs(fx / x) < REFINE_EPSILON) ||
            (std::fabs(x) <= REFINE_EPSILON && std::fabs(fx) < REFINE_EPSILON)) {
            root = x;
            return true;
        }
        // The Illinois step: halving the value at the end that stays keeps the estimate from
        // creeping towards the root from one side only.
        if ((fa < 0.0 && fx < 0.0) || (fa >= 0.0 && fx >= 0.0)) {
            a = x;
            fa = fx;
            if (lfx * fx > 0.0) fb /= 2.0;
        } else {
            b = x;
            fb = fx;
            if (lfx * fx > 0.0) fa /= 2.0;
        }
        if (std::fabs(b - a) < REFINE_EPSILON) {
            root = x;
            return true;
        }
        lfx = fx;
    }
    return false;
}

int bisect_roots(const SturmSequence& seq, double min, double max, int atmin, int atmax,
                 std::span<double> roots) {
    // Rounding can make the counts disagree with each other; there is then nothing to isolate.
    if (atmin <= atmax || roots.empty()) return 0;
    if (atmin - atmax == 1) {
        if (falsi_root(seq.members[0], min, max, roots[0])) return 1;
        double mid = min;
        for (int round = 0; round < MAX_ROUNDS; ++round) {
            mid = (min + max) / 2.0;
            if (std::fabs(mid) > REFINE_EPSILON ? std::fabs((max - min) / mid) < REFINE_EPSILON
                                                : std::fabs(max - min) < REFINE_EPSILON)
                break;
            if (sign_changes(seq, mid) == atmin)
                min = mid;
            else
                max = mid;
        }
        roots[0] = mid;
        return 1;
    }
    double mid = min;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        mid = (min + max) / 2.0;
        const int atmid = sign_changes(seq, mid);
        if (atmid == atmin) {
            min = mid;
        } else if (atmid != atmax) {
            // Separated: the roots below mid, then those above it.
            const int below = bisect_roots(seq, min, mid, atmin, atmid, roots);
            return below +
                   bisect_roots(seq, mid, max, atmid, atmax, roots.subspan(static_cast<std::size_t>(below)));
        } else {
            max = mid;
        }
    }
    // Roots closer together than the bisection can tell apart count as one.
    roots[0] = mid;
    return 1;
}

int roots_sturm(int order, std::span<const double> x, std::span<double> roots) {
    // Leading zeros lower the degree (the scaled derivative needs a leading coefficient).
    while (order > 0 && x[0] == 0.0) {
        x = x.subspan(1);
        --order;
    }
    if (order < 1) return 0;
    SturmSequence seq;
    build_sturm_sequence(order, x, seq);

    // No sign change gained between 0 and infinity: no positive root.
    const SturmPoly& p = seq.members[0];
    const int at_infinity =
        sign_changes_of(p.c[static_cast<std::size_t>(p.order)], seq,
                        [](const SturmPoly& m) { return m.c[static_cast<std::size_t>(m.order)]; });
    const int at_zero = sign_changes_of(p.c[0], seq, [](const SturmPoly& m) { return m.c[0]; });
    if (at_infinity == at_zero) return 0;

    const int atmin = sign_changes(seq, 0.0);
    const int atmax = sign_changes(seq, STURM_MAX_ROOT);
    if (atmin == atmax) return 0;
    return bisect_roots(seq, 0.0, STURM_MAX_ROOT, atmin, atmax, roots);
}

}  // namespace zeltra
