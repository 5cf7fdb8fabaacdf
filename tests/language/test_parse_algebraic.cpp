// The poly, cubic, quartic, torus and blob statements read in process: the order and the
// coefficients in term order, the torus's radii, the blob's items in any order, sturm on the shapes
// that take it, and each statement's errors with the file and line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/language_fixture.h"
#include "shapes/blob.h"
#include "shapes/csg.h"
#include "shapes/poly.h"

namespace zeltra::test {
namespace {

// Scene text written into each test is read in process, and the objects it leaves are inspected as
// the shapes they became. Tests of good scenes go through parse(), then take the frame's linked
// list as a vector through objects(), so index 0 is the statement written last. The error tests
// share the fixture but call open() and read_scene() themselves, because parse() counts an exit as
// a failure. In both, exit_status() yields -1 when the reading finished without an exit.
class AlgebraicParse : public LanguageTest {
  protected:
    // Wrap the call in ASSERT_TRUE: the EXPECT only records the failure and prints the error
    // stream, while the returned false is what stops a test before it looks at a half-read scene.
    bool parse(const std::string& scene) {
        open(scene);
        const int status = exit_status([&] { read_scene(); });
        EXPECT_EQ(status, -1) << err();
        return status == -1;
    }
    // The pointers are borrowed: the frame still owns the objects, so use them only while it holds
    // this scene.
    std::vector<Object*> objects() {
        std::vector<Object*> list;
        for (Object* o = frame().objects.get(); o; o = o->next.get()) list.push_back(o);
        return list;
    }
};

// "<1, 2, 3, ..., n>" with commas left out every third place, as the scene may.
std::string counting(int n) {
    // For n = 4 this gives "<1, 2, 3 4>". Since the values count up from 1, a coefficient read at
    // index k must equal k + 1, which shows up any lost or swapped term.
    std::string s = "<";
    for (int i = 1; i <= n; ++i) {
        s += std::to_string(i);
        if (i < n) s += i % 3 == 0 ? " " : ", ";
    }
    return s + ">";
}

TEST_F(AlgebraicParse, PolyStatementsReadTheOrderAndEveryCoefficient) {
    // An order n takes (n+1)(n+2)(n+3)/6 coefficients: 10 for order 2, 20 for 3, 35 for 4 and 816
    // for 15. So 3.9 must be cut to 3 before its 20 numbers are counted.
    ASSERT_TRUE(parse("poly { 3.9, " + counting(20) +
                      " }\n"  // the order is truncated
                      "cubic { " +
                      counting(20) +
                      " sturm }\n"
                      "quartic { " +
                      counting(35) +
                      " }\n"
                      "poly { 15 " +
                      counting(816) +
                      " }\n"
                      "poly { 2, " +
                      counting(10) + " inverse translate <1, 0, 0> }\n"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 5u);
    // The scene list runs backwards.
    const int orders[] = {2, 15, 4, 3, 3};
    const bool sturm[] = {false, false, false, true, false};
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i]->type(), ObjectType::POLY);
        const auto& p = static_cast<const Poly&>(*list[i]);
        EXPECT_EQ(p.order, orders[i]) << i;
        EXPECT_EQ(p.sturm, sturm[i]) << i;
        // Without this check the loop below would pass on an empty or short list, as it runs over
        // whatever size is there.
        ASSERT_EQ(p.coeffs.size(), static_cast<std::size_t>(poly_term_count(p.order)));
        for (std::size_t k = 0; k < p.coeffs.size(); ++k) EXPECT_EQ(p.coeffs[k], k + 1.0) << i << " #" << k;
    }
    // The loop above has already found this one's coefficients unchanged, so inverse and translate
    // must be held beside them, in the flag and the matrix.
    const auto& moved = static_cast<const Poly&>(*list[0]);
    EXPECT_TRUE(moved.inverted);
    ASSERT_TRUE(moved.trans.has_value());
    EXPECT_EQ(moved.trans->matrix[3][0], 1.0);
}

TEST_F(AlgebraicParse, TorusAndBlob) {
    ASSERT_TRUE(
        parse("torus { 2, 0.5 sturm }\n"
              "blob { component 1, 2, <1, 0, 0> threshold 0.25 component 3 4 <0, 5, 0>\n"
              "       component 5, 6, <0, 0, 7> sturm }\n"
              "blob { component 1, 1, <0, 0, 0> }\n"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 3u);
    const auto& plain = static_cast<const Blob&>(*list[0]);
    EXPECT_EQ(plain.threshold, 1.0) << "the threshold without the item";
    EXPECT_FALSE(plain.sturm);
    const auto& blob = static_cast<const Blob&>(*list[1]);
    ASSERT_EQ(blob.type(), ObjectType::BLOB);
    EXPECT_EQ(blob.threshold, 0.25);
    EXPECT_TRUE(blob.sturm);
    ASSERT_EQ(blob.components.size(), 3u);
    // Last given first.
    EXPECT_EQ(blob.components[0].center, (Vector3{0, 0, 7}));
    EXPECT_EQ(blob.components[0].coef0, 5.0);
    // The second number is a radius and is held squared: 6 gives 36.
    EXPECT_EQ(blob.components[0].radius_sq, 36.0);
    EXPECT_EQ(blob.components[1].center, (Vector3{0, 5, 0}));
    EXPECT_EQ(blob.components[2].coef0, 1.0);
    // With strength 1 and radius 2, this is -2 * 1 / 2² = -0.5, and the next is 1 / 2⁴ = 1/16.
    // Both are exact in binary, so plain equality holds.
    EXPECT_EQ(blob.components[2].coef2, -0.5);
    EXPECT_EQ(blob.components[2].coef4, 1.0 / 16);
    const auto& torus = static_cast<const Poly&>(*list[2]);
    ASSERT_EQ(torus.type(), ObjectType::POLY);
    EXPECT_EQ(torus.order, 4);
    EXPECT_TRUE(torus.sturm);
    // With R = 2 and r = 0.5, -2 * (4 + 0.25) = -8.5, and below 2 * (4 - 0.25) = 7.5.
    EXPECT_EQ(torus.coeffs[9], -8.5) << "x² takes -2 (R² + r²)";
    EXPECT_EQ(torus.coeffs[25], 7.5) << "y² takes 2 (R² - r²)";
    EXPECT_EQ(torus.bbox.lengths, (Vector3{5, 4, 5}));
}

TEST_F(AlgebraicParse, DeclaredShapesAreCopiedWithTheirSettings) {
    ASSERT_TRUE(
        parse("#declare Ring = torus { 2, 0.5 sturm translate <0, 1, 0> }\n"
              "#declare Drop = blob { component 1, 1, <0, 0, 0> sturm }\n"
              "object { Ring translate <1, 0, 0> }\n"
              "union { Drop pigment { color red 1 } }\n"
              "intersection { object { Ring } object { Drop } }\n"));
    const std::vector<Object*> list = objects();
    ASSERT_EQ(list.size(), 3u);
    const auto& ring = static_cast<const Poly&>(*list[2]);
    EXPECT_TRUE(ring.sturm);
    ASSERT_TRUE(ring.trans.has_value());
    // The x shift comes from the object statement and the y shift from the declaration, so the
    // copy must add its own move to the declared one.
    EXPECT_EQ(ring.trans->matrix[3][0], 1.0);
    EXPECT_EQ(ring.trans->matrix[3][1], 1.0);
    ASSERT_EQ(list[1]->type(), ObjectType::BLOB) << "a declared object named in a union is a copy of it";
    EXPECT_TRUE(static_cast<const Blob&>(*list[1]).sturm);
    ASSERT_EQ(list[0]->type(), ObjectType::CSG_INTERSECTION);
    EXPECT_TRUE(list[0]->kind & OBJ_COMPOUND);
    EXPECT_FALSE(list[0]->kind & OBJ_STURM_ALLOWED) << "a CSG object does not take sturm";
}

struct ErrorCase {
    const char* what;
    std::string scene;
    std::string err;  // the error stream after parsing began
};

// Adds no line end after the text, so a message that prints one must carry it in its table entry;
// the whole stream is compared.
std::string error_at(int line, const std::string& text) {
    return "\nError in file scene.zel line " + std::to_string(line) + "\n" + text;
}

// WithParamInterface rather than TestWithParam, which would bring in a second Test base beside the
// fixture's.
class AlgebraicErrors : public AlgebraicParse, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(AlgebraicErrors, StopWithTheirMessage) {
    const ErrorCase& c = GetParam();
    open(c.scene);
    EXPECT_EQ(exit_status([&] { read_scene(); }), 1) << c.what;
    EXPECT_EQ(err(), c.err) << c.what;
}

const ErrorCase kErrors[] = {
    {"order 1", "poly { 1, <1, 2, 3, 4> }", error_at(1, "Order of poly is out of range")},
    {"order 16", "sphere { <0,0,0>, 1 }\npoly {\n 16, <1> }", error_at(3, "Order of poly is out of range")},
    {"order 1.9 is 1", "poly { 1.9, <1> }", error_at(1, "Order of poly is out of range")},
    {"a negative order", "poly { -3 <1> }", error_at(1, "Order of poly is out of range")},
    {"no opening bracket", "quartic { 1, 2 }", error_at(1, "< expected but float constant found instead.\n")},
    {"too few coefficients", "cubic { " + counting(19) + " }",
     error_at(1, "float factor expected but > found instead.\n")},
    {"too many coefficients", "poly { 2, " + counting(11) + " }",
     error_at(1, "> expected but , found instead.\n")},
    {"a comma after the last coefficient", "poly { 2, <1, 2, 3, 4, 5, 6, 7, 8, 9, 10,> }",
     error_at(1, "> expected but , found instead.\n")},
    {"a blob without components", "blob { threshold 0.5 }",
     error_at(1, "Need at least one component in a blob.")},
    {"a blob component without its centre", "blob { component 1, 1 }",
     error_at(1, "vector factor expected but } found instead.\n")},
};

INSTANTIATE_TEST_SUITE_P(Scenes, AlgebraicErrors, ::testing::ValuesIn(kErrors));

}  // namespace
}  // namespace zeltra::test
