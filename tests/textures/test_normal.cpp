// Normal perturbation: every pattern bends the normal as its formula says, turbulence and
// transforms move the point, and the records copy and prepare correctly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/report.h"
#include "base/stats.h"
#include "support/console_capture.h"
#include "texture_support.h"
#include "textures/image.h"
#include "textures/noise.h"
#include "textures/normal.h"

namespace zeltra {
namespace {

// Compares by absolute difference in each component. The default bound suits expected values built
// from the same noise functions; the rotated case passes a wider one.
void expect_vector(const Vector3& got, const Vector3& want, double tolerance = 1e-12) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// The other fields keep the start values of new_normal, and some expected results rely on them,
// such as frequency 1, six octaves, omega 0.5 and lambda 2.
std::unique_ptr<Tnormal> normal_of(int kind, double amount) {
    auto n = new_normal();
    n->kind = kind;
    n->amount = amount;
    return n;
}

// Noise values for the expected results, counted apart from the pattern under test.
Stats reference_counters;

Vector3 dnoise(const Vector3& p) {
    Vector3 d;
    DNoise(d, p, reference_counters);
    return d;
}

double noise(const Vector3& p) {
    return Noise(p, reference_counters);
}

// The waves and ripples sums, worked out from the tables.
Vector3 wave_sum(const Vector3& point, const Vector3& normal, double amount, double frequency, double phase,
                 bool per_source_frequency) {
    const NoiseTables& t = noise_tables();
    Vector3 n = normal;
    for (int i = 0; i < 10; ++i) {
        const Vector3 d = point - t.wave_sources[i];
        // At the source itself d is zero and the division by l below would fail. Distance 1 keeps
        // the term finite, and since d is zero that source then adds nothing.
        const double l = dot(d, d) == 0 ? 1.0 : length(d);
        // Waves give each source its own frequency and weaken its push by the same factor; ripples
        // treat the sources alike.
        const double f = per_source_frequency ? t.wave_frequencies[i] : 1.0;
        // d / l has length 1, so one source pushes the normal by the sine times amount / f / 10,
        // and the ten pushes together form an average.
        const double s = table_sine(l * frequency * f + phase) * amount / f / l / 10;
        n = n + d * s;
    }
    return normalize(n);
}

// Each test evaluates its patterns with counters of its own and without the debugging lines.
class NormalTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, because the expected values read the noise
    // tables directly as well as through the patterns.
    static void SetUpTestSuite() { initialize_noise(reference_counters); }

    // perturb_normal changes its argument in place. Taking the normal by value keeps the caller's
    // start vector intact, so it can serve again for the expected result.
    Vector3 perturbed(const Tnormal& n, const Vector3& point, Vector3 normal = {0, 1, 0}) {
        perturb_normal(normal, n, point, patterns);
        return normal;
    }

    // Must stay declared before patterns, which is built from it and counts into it: members are
    // initialised in declaration order.
    Stats counters;
    PatternContext patterns{counters, false};
};

const Vector3 kPoints[] = {{0.3, 0.7, -1.2}, {2.5, -3.25, 4.125}, {-7.7, 0.01, 3.3}};

TEST_F(NormalTest, EveryKindBendsTheNormalAsItsFormulaSays) {
    // A slanted unit vector, so that a pattern ignoring or mixing up a component of the incoming
    // normal would show.
    const Vector3 start = normalize(Vector3{0.2, 1, -0.3});
    for (const Vector3& q : kPoints) {
        SCOPED_TRACE(::testing::Message() << q.x << " " << q.y << " " << q.z);
        {
            auto n = normal_of(NORMAL_WAVES, 0.6);
            n->frequency = 2.0;
            n->phase = 0.15;
            expect_vector(perturbed(*n, q, start), wave_sum(q, start, 0.6, 2.0, 0.15, true));
        }
        {
            auto n = normal_of(NORMAL_RIPPLES, 0.4);
            n->frequency = 3.0;
            n->phase = 0.5;
            expect_vector(perturbed(*n, q, start), wave_sum(q, start, 0.4, 3.0, 0.5, false));
        }
        {
            auto n = normal_of(NORMAL_WRINKLES, 0.3);
            Vector3 w;
            // Octave k samples the noise gradient at 2^k times the point and weighs it by 1 / 2^k.
            // Taking absolute values means the octaves can only add up, so the normal leans
            // towards positive axes.
            for (int k = 0; k < 10; ++k) {
                const double s = std::pow(2.0, k);
                const Vector3 d = dnoise(q * s);
                w = w + Vector3{std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)} / s;
            }
            expect_vector(perturbed(*n, q, start), normalize(start + 0.3 * w));
        }
        {
            auto n = normal_of(NORMAL_BUMPS, 0.5);
            expect_vector(perturbed(*n, q, start), normalize(start + 0.5 * dnoise(q)));
        }
        {
            auto n = normal_of(NORMAL_DENTS, 2.0);
            // The cube makes weak noise count for little: with amount 2, noise 0.5 gives 0.5^3 * 2
            // = 0.25, while noise 0.1 gives only 0.002.
            const double s = std::pow(noise(q), 3) * 2.0;
            expect_vector(perturbed(*n, q, start), normalize(start + s * dnoise(q)));
        }
        // These kinds return the normal as it came, without normalising it: the length of 3 has to
        // survive, and the comparison is exact.
        for (int kind : {NORMAL_BUMPY1, NORMAL_BUMPY2, NORMAL_BUMPY3}) {
            auto n = normal_of(kind, 0.9);
            EXPECT_EQ(perturbed(*n, q, {0, 3, 0}), (Vector3{0, 3, 0})) << "kind " << kind;
        }
    }
}

TEST_F(NormalTest, NoiseKindsWithNoAmountLeaveTheNormalUntouchedButWavesRenormalise) {
    const Vector3 unnormalised{0, 2, 0};
    // With amount 0 these kinds return before the final normalising step, so a normal of length 2
    // keeps its length.
    for (int kind : {NORMAL_WRINKLES, NORMAL_BUMPS, NORMAL_DENTS}) {
        auto n = normal_of(kind, 0.0);
        EXPECT_EQ(perturbed(*n, {0.3, 0.4, 0.5}, unnormalised), unnormalised) << "kind " << kind;
    }
    // The sums add zero for each source here but still normalise at the end, which turns (0, 2, 0)
    // into (0, 1, 0).
    for (int kind : {NORMAL_WAVES, NORMAL_RIPPLES}) {
        auto n = normal_of(kind, 0.0);
        EXPECT_EQ(perturbed(*n, {0.3, 0.4, 0.5}, unnormalised), (Vector3{0, 1, 0})) << "kind " << kind;
    }
}

TEST_F(NormalTest, APointOnAWaveSourceIsTakenAtDistanceOne) {
    // Copied from the table, so that the difference to source 3 is exactly zero and the special
    // distance is really used.
    const Vector3 source = noise_tables().wave_sources[3];
    for (int kind : {NORMAL_WAVES, NORMAL_RIPPLES}) {
        auto n = normal_of(kind, 0.8);
        const Vector3 got = perturbed(*n, source);
        ASSERT_TRUE(std::isfinite(got.x) && std::isfinite(got.y) && std::isfinite(got.z)) << "kind " << kind;
        expect_vector(got, wave_sum(source, {0, 1, 0}, 0.8, 1.0, 0.0, kind == NORMAL_WAVES));
    }
}

TEST_F(NormalTest, TurbulenceAndTransformsMoveThePointOnly) {
    const Vector3 q{1.1, -0.4, 2.7};
    auto plain = normal_of(NORMAL_BUMPS, 0.7);

    auto turbulent = normal_of(NORMAL_BUMPS, 0.7);
    turbulent->turbulence = {0.2, 0.4, 0.6};
    turbulent->flags |= PATTERN_TURBULENCE;
    turbulent->octaves = 3;
    Vector3 d;
    // The factors 0.5 and 2.0 are the start values of omega and lambda, which the record under
    // test has not changed.
    VectorTurbulence(d, q, 0.5, 2.0, 3, reference_counters);
    // The displacement is scaled axis by axis with the turbulence vector and added to the point.
    // Comparing with the plain pattern at the moved point shows that the incoming normal is left
    // out of it.
    expect_vector(perturbed(*turbulent, q), perturbed(*plain, q + mul(d, turbulent->turbulence)));

    // Without the flag the vector is ignored.
    turbulent->flags = 0;
    expect_vector(perturbed(*turbulent, q), perturbed(*plain, q));

    auto moved = normal_of(NORMAL_BUMPS, 0.7);
    translate_normal(moved.get(), {0.5, 0, 0});
    scale_normal(moved.get(), {2, 2, 2});  // pattern point u shows at 2(u + 0.5)
    // The point goes through the inverse of the transform: x = 1.1 becomes 1.1 / 2 - 0.5 = 0.05,
    // and forwards 2 * (0.05 + 0.5) gives 1.1 again.
    expect_vector(perturbed(*moved, q), perturbed(*plain, q / 2.0 - Vector3{0.5, 0, 0}));

    auto rotated = normal_of(NORMAL_BUMPS, 0.7);
    rotate_normal(rotated.get(), {0, 0, 90});
    // A quarter turn about z carries pattern point (-0.4, -1.1) to (1.1, -0.4), so the lookup
    // swaps x and y and negates the new y.
    expect_vector(perturbed(*rotated, q), perturbed(*plain, {q.y, -q.x, q.z}), 1e-9);
}

TEST_F(NormalTest, NoiseCallsAreCountedInTheContextsCounters) {
    struct Case {
        const char* what;
        int kind;
        double amount;
        int turbulence_octaves;  // 0 for none
        long noise, dnoise;
    };
    // Each octave of turbulence costs one gradient call, so three octaves plus the bumps lookup
    // make 4. Bumpy1 still pays for moving the point although it leaves the normal alone, and an
    // amount of 0 skips the lookup entirely.
    const Case cases[] = {
        {"waves use the tables only", NORMAL_WAVES, 0.5, 0, 0, 0},
        {"ripples use the tables only", NORMAL_RIPPLES, 0.5, 0, 0, 0},
        {"bumps", NORMAL_BUMPS, 0.5, 0, 0, 1},
        {"dents", NORMAL_DENTS, 0.5, 0, 1, 1},
        {"wrinkles: ten octaves", NORMAL_WRINKLES, 0.5, 0, 0, 10},
        {"bumps with no amount", NORMAL_BUMPS, 0.0, 0, 0, 0},
        {"bumps with three octaves of turbulence", NORMAL_BUMPS, 0.5, 3, 0, 4},
        {"bumpy1 with turbulence", NORMAL_BUMPY1, 0.5, 2, 0, 2},
    };
    for (const Case& c : cases) {
        // Counters and context are new for each case, so the counts are absolute and do not depend
        // on the order of the table.
        Stats own;
        PatternContext context{own, false};
        auto n = normal_of(c.kind, c.amount);
        if (c.turbulence_octaves > 0) {
            n->flags |= PATTERN_TURBULENCE;
            n->turbulence = {0.1, 0.1, 0.1};
            n->octaves = c.turbulence_octaves;
        }
        Vector3 normal{0, 1, 0};
        perturb_normal(normal, *n, {0.3, 0.4, 0.5}, context);
        EXPECT_EQ(own.calls_to_noise, c.noise) << c.what;
        EXPECT_EQ(own.calls_to_dnoise, c.dnoise) << c.what;
    }
}

TEST_F(NormalTest, DebugSwitchTracesEachPattern) {
    {
        // The inner block ends this capture before the switch is turned on and the next capture
        // starts.
        test::ConsoleCapture quiet;
        for (int kind : {NORMAL_BUMPS, NORMAL_WRINKLES, NORMAL_WAVES, NORMAL_RIPPLES, NORMAL_DENTS})
            perturbed(*normal_of(kind, 0.5), {1, 2, 3});
        EXPECT_EQ(quiet.out(), "") << "traced without the debugging switch";
    }
    patterns.debugging = true;
    test::ConsoleCapture console;
    perturbed(*normal_of(NORMAL_BUMPS, 0.5), {1, 2, 3});
    perturbed(*normal_of(NORMAL_WRINKLES, 0.5), {1, 2, 3});
    perturbed(*normal_of(NORMAL_WAVES, 0.5), {1, 2, 3});
    // Read before the next capture begins, so that the text holds only these three patterns.
    const std::string out = console.out();
    EXPECT_EQ(out, "bumps 1 2 3\nwrinkles 1 2 3\nwaves 1 2 3\n");

    test::ConsoleCapture ripples;
    perturbed(*normal_of(NORMAL_RIPPLES, 0.5), {1, 2, 3});
    const std::string text = ripples.out();
    // rfind from position 0 is a prefix test. Only the start of the first line is fixed here; the
    // count below covers the ten sources, one line each.
    EXPECT_EQ(text.rfind("ripples 1 2 3 index ", 0), 0u) << text;
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 10);

    test::ConsoleCapture dents;
    const Vector3 q{0.5, 0.25, 2};
    perturbed(*normal_of(NORMAL_DENTS, 2.0), q);
    char want[128];
    // The traced figure is the cubed noise already multiplied by the amount, not the plain noise
    // value, printed with the six significant digits of %g.
    std::snprintf(want, sizeof want, "dents 0.5 0.25 2 noise %g\n", std::pow(noise(q), 3) * 2.0);
    EXPECT_EQ(dents.out(), want);
}

TEST_F(NormalTest, BumpMapsTiltTheNormalDownTheSlopeOfThePicture) {
    // Greys rising to the right by column: 0, 85, 170, 255, the same on every row.
    Image ramp;
    ramp.iwidth = ramp.iheight = 4;
    ramp.width = ramp.height = 4;
    ramp.rgb_lines.resize(4);
    for (ImageLine& line : ramp.rgb_lines) line.red = line.green = line.blue = {0, 85, 170, 255};
    auto bump = normal_of(NORMAL_BUMP_MAP, 1.0);
    // The record only points at the picture. ramp is declared first and therefore outlives bump.
    bump->image = &ramp;
    // x = 0.375 maps to column 1.501: the heights are those of columns 1, 0 and 2, each the grey
    // times 0.229 + 0.587 + 0.114. Facing -z the surface frame is T = x and S = y, and the bent
    // normal is (h1 - h2, h0 - h1, -1) in world terms.
    const double k = (0.229 + 0.587 + 0.114) / 255.0;
    // The heights come to 0.31, 0 and 0.62, so the bent normal is (-0.62, 0.31, -1) before it is
    // normalised.
    const double h0 = 85 * k, h1 = 0, h2 = 170 * k;
    expect_vector(perturbed(*bump, {0.375, 0.6, 0}, {0, 0, -1}), normalize(Vector3{h1 - h2, h0 - h1, -1}));
    // A picture of one grey leaves the normal alone.
    for (ImageLine& line : ramp.rgb_lines) line.red = line.green = line.blue = {9, 9, 9, 9};
    expect_vector(perturbed(*bump, {0.375, 0.6, 0}, {0, 0, -1}), Vector3{0, 0, -1});
    // Outside a picture that is not repeated the normal stays as it was.
    ramp.once = 1;
    // The slope is put back first: with the flat picture the normal would stay unchanged inside as
    // well, and the check would prove nothing about the outside.
    for (ImageLine& line : ramp.rgb_lines) line.red = line.green = line.blue = {0, 85, 170, 255};
    expect_vector(perturbed(*bump, {1.5, 0.6, 0}, {0, 0, -1}), Vector3{0, 0, -1});
}

TEST_F(NormalTest, PreparationRefusesARecordWithoutPattern) {
    auto n = normal_of(NORMAL_RIPPLES, 0.5);
    prepare_normal(n.get());
    EXPECT_TRUE(n->flags & PATTERN_PREPARED);
    // A null record is accepted silently, unlike a null pigment, which is a scene error.
    prepare_normal(nullptr);

    // The scene language adds the file and line; the record gives only the text.
    auto empty = new_normal();
    // The refusal comes before the record is marked, so the prepared flag stays clear.
    EXPECT_EQ(test::scene_error_text([&] { prepare_normal(empty.get()); }), "No normal type given");
    EXPECT_FALSE(empty->flags & PATTERN_PREPARED);
}

TEST_F(NormalTest, StartValuesAndClones) {
    auto n = new_normal();
    EXPECT_EQ(n->kind, NORMAL_NONE);
    EXPECT_EQ(n->octaves, 6);
    EXPECT_EQ(n->omega, 0.5);
    EXPECT_EQ(n->lambda, 2.0);
    EXPECT_EQ(n->frequency, 1.0);
    EXPECT_EQ(n->transform, nullptr);

    n->kind = NORMAL_DENTS;
    n->amount = 0.4;
    n->image = reinterpret_cast<Image*>(n.get());  // any address: the copy only shares it
    translate_normal(n.get(), {1, 0, 0});
    auto c = clone_normal(n.get());
    EXPECT_EQ(c->kind, NORMAL_DENTS);
    EXPECT_EQ(c->amount, 0.4);
    EXPECT_EQ(c->image, n->image);
    ASSERT_NE(c->transform, nullptr);
    // The transform is copied, not shared. Row 3 of the matrix holds the translation, so the clone
    // must keep 1 in x while the original moves on to 6.
    EXPECT_NE(c->transform.get(), n->transform.get());
    translate_normal(n.get(), {5, 0, 0});
    EXPECT_EQ(c->transform->matrix[3][0], 1.0);
    EXPECT_EQ(clone_normal(nullptr), nullptr);
    free_normal(nullptr);
    scale_normal(nullptr, {2, 2, 2});
}

}  // namespace
}  // namespace zeltra
