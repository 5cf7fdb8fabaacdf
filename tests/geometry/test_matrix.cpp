/*
 * Checks the 4 by 4 matrix routines, the transforms built from them and the small heap-value
 * helpers. Points are treated as row vectors, with the translation in the last matrix row. A
 * transform carries its matrix and its inverse side by side, so many tests map a point forward and
 * back again, which fails if a builder or chain_transform lets the two drift apart.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/heap_values.h"
#include "geometry/matrix.h"
#include "support/capture_fatal.h"

namespace zeltra {

namespace {

constexpr double EPS = 1e-9;

void expect_near(const Vector3& a, const Vector3& b, double eps = EPS) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

void expect_identity(const Matrix4& m, double eps = 1e-9) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], i == j ? 1.0 : 0.0, eps) << i << "," << j;
}

// Its determinant is 25, so it can be inverted, and it is not symmetric, so mixed-up rows and
// columns show.
Matrix4 sample_matrix() {
    return Matrix4{{{2, 1, 0, 0}, {0, 3, 1, 0}, {1, 0, 4, 0}, {5, -2, 7, 1}}};
}

}  // namespace

TEST(Matrix, MultiplyMayWriteIntoEitherOperand) {
    const Matrix4 a = sample_matrix();
    Matrix4 b;
    mat_identity(b);
    b[3][0] = 1;
    b[0][1] = 2;
    Matrix4 expected;
    mat_mul(expected, a, b);
    // Element [3][1] = a30*b01 + a31*b11 = 5*2 + -2*1.
    EXPECT_DOUBLE_EQ(expected[3][1], 8.0);
    EXPECT_DOUBLE_EQ(expected[0][0], 2.0);
    // The result overwrites an operand here. Storing elements while that operand is still being
    // read would spoil the later ones, so the outcome must equal the one written to a separate
    // matrix.
    Matrix4 in_a = a;
    mat_mul(in_a, in_a, b);
    EXPECT_EQ(in_a, expected);
    Matrix4 in_b = b;
    mat_mul(in_b, a, in_b);
    EXPECT_EQ(in_b, expected);
}

TEST(Matrix, TransposeInPlace) {
    Matrix4 m = sample_matrix();
    mat_transpose(m, m);
    // The 5 comes from [3][0] and the 0 below from [0][3]: both halves have to be swapped, not one
    // copied over the other.
    EXPECT_EQ(m[0][3], 5.0);
    EXPECT_EQ(m[3][0], 0.0);
    EXPECT_EQ(m[1][0], 1.0);
    Matrix4 z;
    mat_zero(z);
    for (auto& row : z)
        for (double v : row) EXPECT_EQ(v, 0.0);
}

TEST(Matrix, InverseTimesMatrixIsIdentity) {
    const Matrix4 m = sample_matrix();
    Matrix4 inv, product;
    MInvers(inv, m);
    mat_mul(product, m, inv);
    expect_identity(product);
    Matrix4 same = m;
    MInvers(same, same);
    // Exact equality is meant: inverting in place must give the very same numbers as writing
    // elsewhere.
    EXPECT_EQ(same, inv);
}

TEST(Matrix, SingularMatrixStopsWithItsMessage) {
    Matrix4 m;
    mat_identity(m);
    m[0][0] = 1e-6;  // determinant 1e-6
    Matrix4 r;
    // capture_fatal runs the call and hands back its exit status and error text, so the stop does
    // not end the test program.
    const auto stopped = test::capture_fatal([&] { MInvers(r, m); });
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "Singular matrix in MInvers.\n");
    // A determinant of 1e-5 is still accepted.
    m[0][0] = 1e-5;
    MInvers(r, m);
    EXPECT_NEAR(r[0][0], 1e5, 1e-6);
}

TEST(Transform, RotationsTurnTheAxesAsTheSceneExpects) {
    struct Case {
        Vector3 degrees, point, image;
    };
    const Case cases[] = {
        {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
        {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},
        // x first, then z: (0,1,0) -> (0,0,1) -> stays on z.
        {{90, 0, 90}, {0, 1, 0}, {0, 0, 1}},
        // x first, then z: (1,0,0) stays under x, then goes to (0,1,0).
        {{90, 0, 90}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        Transform t;
        make_rotate_transform(t, c.degrees);
        Vector3 r;
        xform_point(r, c.point, t);
        expect_near(r, c.image);
        // Input and output are the same vector here, so the routine must not overwrite a component
        // it still needs.
        xform_point_inverse(r, r, t);
        expect_near(r, c.point);
    }
}

TEST(Transform, EveryBuilderKeepsItsInverse) {
    Transform rotate, scale, translate, axis, frame;
    make_rotate_transform(rotate, {12, -47, 133});
    make_scale_transform(scale, {2, -0.5, 4});
    make_translate_transform(translate, {1, -2, 3});
    // Not const, because make_axis_rotate_transform writes the unit-length axis back into it.
    Vector3 a{1, 2, 3};
    make_axis_rotate_transform(axis, a, 0.7);
    make_frame_transform(frame, {1, 2, 3}, normalize(Vector3{1, -1, 2}), 0.5, 3);
    for (const Transform* t : {&rotate, &scale, &translate, &axis, &frame}) {
        Matrix4 p;
        mat_mul(p, t->matrix, t->inverse);
        expect_identity(p);
    }
}

TEST(Transform, ChainAppliesFirstThenSecondAndInverseReverses) {
    Transform t, u;
    make_rotate_transform(t, {0, 0, 90});
    make_translate_transform(u, {10, 0, 0});
    // Changes t itself: its matrix now applies the old t and then u, and its inverse undoes u
    // first, taking (10,1,0) to (0,1,0) and then to (1,0,0).
    chain_transform(t, u);
    Vector3 r;
    xform_point(r, {1, 0, 0}, t);  // rotate to (0,1,0), then move
    expect_near(r, {10, 1, 0});
    xform_point_inverse(r, r, t);
    expect_near(r, {1, 0, 0});
    // Directions ignore the translation.
    xform_direction(r, {1, 0, 0}, t);
    expect_near(r, {0, 1, 0});
    xform_direction_inverse(r, r, t);
    expect_near(r, {1, 0, 0});
}

TEST(Transform, NormalsStayPerpendicularUnderNonUniformScale) {
    Transform t;
    make_scale_transform(t, {4, 1, 1});
    Transform r;
    make_rotate_transform(r, {0, 0, 30});
    // The scale turns the tangent below into (4,-1,0) and the normal into (0.25,1,0), whose dot
    // product is 1 - 1 = 0. Mapped like a direction, the normal would be (4,1,0) and the product
    // 15. The rotation added here keeps the angle.
    chain_transform(t, r);
    // A plane x + y = 1 in object space; a tangent direction (1,-1,0).
    const Vector3 n{1, 1, 0}, tangent{1, -1, 0};
    Vector3 wn, wt;
    xform_normal(wn, n, t);
    xform_direction(wt, tangent, t);
    EXPECT_NEAR(dot(wn, wt), 0.0, 1e-12);
    Vector3 back;
    xform_normal_inverse(back, wn, t);
    expect_near(back, n);
    // Not normalised: a scale of 4 on x divides the x component of the normal by 4.
    Transform s;
    make_scale_transform(s, {4, 1, 1});
    xform_normal(wn, {1, 0, 0}, s);
    expect_near(wn, {0.25, 0, 0});
}

TEST(Transform, AxisRotationNormalisesTheCallersAxis) {
    Transform t;
    Vector3 axis{0, 0, 5};
    make_axis_rotate_transform(t, axis, M_PI / 2);
    // The caller's own vector has been shortened from length 5 to 1.
    expect_near(axis, {0, 0, 1});
    Vector3 r;
    xform_point(r, {1, 0, 0}, t);
    expect_near(r, {0, 1, 0});
}

TEST(Transform, FrameMapsTheUnitAxisOntoTheGivenSegment) {
    struct Case {
        Vector3 origin, direction;
        double radius, length;
    };
    // The first two directions lie along z, where a cross product with the z axis is zero and
    // gives no perpendicular, so they need a case of their own.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 1}, 1, 1},
        {{1, 2, 3}, {0, 0, -1}, 2, 5},
        {{1, 2, 3}, {1, 0, 0}, 0.5, 2},
        {{-1, 0, 4}, normalize(Vector3{1, 2, -3}), 1.5, 4},
    };
    for (const auto& c : cases) {
        Transform t;
        make_frame_transform(t, c.origin, c.direction, c.radius, c.length);
        Vector3 r;
        xform_point(r, {0, 0, 0}, t);
        expect_near(r, c.origin);
        xform_point(r, {0, 0, 1}, t);
        // In the second case this is (1,2,3) + 5 * (0,0,-1) = (1,2,-2).
        expect_near(r, c.origin + c.direction * c.length);
        // A point on the unit rim lands at the radius from the axis.
        xform_point(r, {1, 0, 0}, t);
        // Which way the x axis points around the segment is left open; only its right angle to the
        // direction and its length are checked.
        const Vector3 off = r - c.origin;
        EXPECT_NEAR(dot(off, c.direction), 0.0, 1e-9);
        EXPECT_NEAR(length(off), c.radius, 1e-9);
    }
}

TEST(Transform, CloneCopiesBothMatricesAndNullGivesNull) {
    EXPECT_EQ(clone_transform(nullptr), nullptr);
    auto t = new_transform();
    // A tolerance of 0 demands an exact identity.
    expect_identity(t->matrix, 0);
    expect_identity(t->inverse, 0);
    make_translate_transform(*t, {1, 2, 3});
    auto c = clone_transform(t.get());
    ASSERT_NE(c, nullptr);
    // The clone has storage of its own, so changing one transform leaves the other alone.
    EXPECT_NE(c.get(), t.get());
    EXPECT_EQ(c->matrix, t->matrix);
    EXPECT_EQ(c->inverse, t->inverse);
}

TEST(HeapValues, NewValuesAreZeroAndClonesCopyOrPassNull) {
    EXPECT_EQ(*new_vector(), (Vector3{}));
    EXPECT_EQ(*new_float(), 0.0);
    EXPECT_EQ(*new_colour(), (Colour{}));
    // A null source gives null rather than a zero value, so an optional value that is absent stays
    // absent when cloned.
    EXPECT_EQ(clone_vector(nullptr), nullptr);
    EXPECT_EQ(clone_float(nullptr), nullptr);
    EXPECT_EQ(clone_colour(nullptr), nullptr);
    const Vector3 v{1, 2, 3};
    const double f = 2.5;
    const Colour c{0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(*clone_vector(&v), v);
    EXPECT_EQ(*clone_float(&f), f);
    EXPECT_EQ(*clone_colour(&c), c);
}

}  // namespace zeltra
