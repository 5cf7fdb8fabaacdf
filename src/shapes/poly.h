// The algebraic surface f(x, y, z) = 0 of order 2 to 15, the solid where f < 0: the scene's poly,
// cubic, quartic and torus. The coefficients never change; moves gather in a Transform the shape
// owns, and rays and points are taken into the shape's own space, where f is expanded along the
// ray into a polynomial in the distance and handed to the root solvers.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "geometry/matrix.h"
#include "geometry/object.h"

namespace zeltra {

inline constexpr int POLY_MIN_ORDER = 2;
inline constexpr int POLY_MAX_ORDER = 15;

// Coefficients of a poly of this order: (order + 1)(order + 2)(order + 3) / 6.
int poly_term_count(int order);

class Poly final : public Object {
  public:
    // Every coefficient 0, no transform, unbounded box. order must lie in 2 .. 15.
    explicit Poly(int order);

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Inside when f < 0.001 in the shape's own space, so points on the surface are inside.
    bool inside(const Vector3& point) const override;
    // The gradient of f carried into world space, normalised; (1, 0, 0) where it vanishes.
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    void transform(const Transform& t) override;
    void invert() override { inverted = !inverted; }
    bool inverted_flag() const override { return inverted; }

    // Every ray polynomial of order 3 and above goes to the Sturm solver.
    bool sturm = false;
    std::optional<Transform> trans;  // object to world; empty until the first move
    bool inverted = false;
    int order;
    // The box around the surface in the shape's own space, when it is known (the torus's): ray
    // polynomials are then expanded about where the ray enters it, which keeps a far shape's
    // coefficients close together. It must be cleared if the coefficients are changed.
    std::optional<BoundingBox> surface_box;
    // In term order: for i = order .. 0 (power of x), j = order - i .. 0 (power of y),
    // k = order - i - j .. 0 (power of z), the coefficient of x^i y^j z^k. So the first is that
    // of x^order and the last the constant.
    std::vector<double> coeffs;
};

// A poly of the given order (2 .. 15) with every coefficient 0. Allocation failure is the scene
// error naming "poly" or "coefficients for POLY".
std::unique_ptr<Poly> new_poly(int order);

// The ring (x² + y² + z² + R² - r²)² - 4R²(x² + z²) = 0 about the y axis, with its box.
std::unique_ptr<Poly> create_torus(double major_radius, double minor_radius);

// The binomial coefficient n over k for 0 <= n <= 15; 0 when k lies outside 0 .. n.
long binomial(int n, int k);

}  // namespace zeltra
