// The quadric: the second-order surface f(x, y, z) = 0 with the solid where f < 0, kept as its
// ten coefficients. It has no Transform: every move rewrites the coefficients. Rays supply the
// products of their origin and direction from their own cache.
#pragma once

#include <memory>

#include "geometry/matrix.h"
#include "geometry/object.h"

namespace zeltra {

class Quadric final : public Object {
  public:
    // f = x² + y² + z² + 1 (empty), unbounded box.
    Quadric() : Object(ObjectType::QUADRIC) {}

    bool intersect_all(const Ray& ray, IntersectionStack& stack, HitContext& context) const override;
    // Inside when f < 0.001, so points on the surface are inside. Inversion lives in the negated
    // coefficients.
    bool inside(const Vector3& point) const override;
    // The gradient of f, normalised; (1, 0, 0) where the gradient vanishes.
    Vector3 normal(const Vector3& point) const override;
    std::unique_ptr<Object> copy() const override;
    void translate(const Vector3& v) override;
    void rotate(const Vector3& degrees) override;
    void scale(const Vector3& s) override;
    // Rewrites the coefficients for the moved surface and carries the box through t.
    void transform(const Transform& t) override;
    // Negates all ten coefficients (and keeps a flag for the bounding code).
    void invert() override;
    bool inverted_flag() const override { return inverted; }

    // f = sq·(x², y², z²) + mixed·(xy, xz, yz) + lin·(x, y, z) + const_term.
    Vector3 sq_terms{1, 1, 1};
    Vector3 mixed_terms{0, 0, 0};
    Vector3 lin_terms{0, 0, 0};
    double const_term = 1.0;
    // Any second-order coefficient is non-zero; without, the ray's t² term is skipped. Set when
    // the coefficients are given; transforms keep a plane a plane and a quadric a quadric.
    bool has_quadratic = false;
    bool inverted = false;
};

std::unique_ptr<Quadric> new_quadric();

// The scene's quadric statement: the square, mixed and linear coefficient vectors and the
// constant, with has_quadratic derived from them (exact comparison with 0). The statement then
// gives the quadric its automatic bounds (scene preprocessing).
std::unique_ptr<Quadric> create_quadric(const Vector3& squares, const Vector3& mixed, const Vector3& linear,
                                        double constant);

// Where the ray meets the surface: d1 and d2 within [0.001, 1e7], in no particular order; when
// only one is valid both hold it. Fills the ray's product cache when it is stale. Counts quadric
// tests.
bool quadric_hits(const Ray& ray, const Quadric& quadric, double& d1, double& d2, Stats& counters);

// The symmetric form: f = p·M·pᵀ for the row p = (x, y, z, 1), with the coefficients in the
// upper triangle; and back, folding both triangles into the coefficients.
void quadric_to_matrix(const Quadric& quadric, Matrix4& m);
void matrix_to_quadric(const Matrix4& m, Quadric& quadric);

}  // namespace zeltra
