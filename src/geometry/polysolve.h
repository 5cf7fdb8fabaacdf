// Real roots of polynomials in the ray parameter: closed forms for degrees 2, 3 and 4, and a
// general solver for degrees up to 15 that isolates roots in [0, 1e7] with a Sturm sequence and
// refines them by regula falsi and bisection. Nothing here allocates; everything is re-entrant.
#pragma once

#include <array>
#include <span>

namespace zeltra {

inline constexpr int MAX_POLY_ORDER = 15;
// The general solver only looks for roots in [0, STURM_MAX_ROOT].
inline constexpr double STURM_MAX_ROOT = 1e7;

// One member of a Sturm sequence: coefficients lowest degree first, up to c[order]. Left
// uninitialised unless value-initialised (SturmPoly p{}): the solver fills what it uses, and
// clearing a whole sequence on every call would cost more than solving.
struct SturmPoly {
    int order;
    std::array<double, MAX_POLY_ORDER + 1> c;
};

// A whole sequence; members 0 .. last are in use.
struct SturmSequence {
    int last;
    std::array<SturmPoly, MAX_POLY_ORDER + 1> members;
};

// The closed forms take their coefficients highest degree first and write their roots unsorted;
// each returns how many it wrote. Roots of every sign are returned: callers keep those they use.
int roots_quadratic(std::span<const double, 3> x, std::span<double, 2> roots);
int roots_cubic(std::span<const double, 4> x, std::span<double, 3> roots);
// Coefficients more than twelve orders of magnitude below the largest one are set to 0 in x
// itself before solving; when that happened a full quartic goes to roots_sturm.
int roots_quartic(std::span<double, 5> x, std::span<double, 4> roots);
// x holds order + 1 coefficients, highest first, 1 <= order <= 15; roots room for order. Only
// distinct roots within [0, 1e7] are found (a double root once).
int roots_sturm(int order, std::span<const double> x, std::span<double> roots);

// Value at x of a polynomial given lowest degree first.
double horner_eval(double x, int order, const double* c);

// The parts of the general solver, for the tests.
// The remainder of u divided by v (v's leading coefficient is +1 or -1), with coefficients below
// 1e-20 cleared from the top; returns its order.
int sturm_remainder(const SturmPoly& u, const SturmPoly& v, SturmPoly& r);
// The Sturm sequence of a polynomial given highest degree first (member 0 is the polynomial
// itself, lowest first).
void build_sturm_sequence(int order, std::span<const double> x, SturmSequence& seq);
// Sign changes along the sequence at a; a zero value counts as a change.
int sign_changes(const SturmSequence& seq, double a);
// Roots in [min, max] that the counts atmin and atmax at its ends enclose, written to roots (at
// most roots.size()); returns how many were written.
int bisect_roots(const SturmSequence& seq, double min, double max, int atmin, int atmax,
                 std::span<double> roots);
// Regula falsi (with the Illinois step) for the one root of p in [a, b]; false when the ends do
// not bracket a root or it does not settle within 50 steps.
bool falsi_root(const SturmPoly& p, double a, double b, double& root);

}  // namespace zeltra
