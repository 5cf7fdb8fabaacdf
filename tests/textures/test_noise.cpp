// Noise, turbulence and the wave functions checked against a plain re-derivation of the
// formulas written here: its own generator, its own bit-by-bit CRC, its own eight-corner sum.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "base/stats.h"
#include "textures/noise.h"
#include "textures/random.h"

namespace zeltra {
namespace {

// ---- the reference -------------------------------------------------------------------------

struct Reference {
    // A shuffled permutation of 0 to 4095, so an entry can serve as the index of the next lookup.
    std::vector<int> hash = std::vector<int>(4096);
    // Entry numbers reach 255 from the hash, plus 8 for the third DNoise component, plus 3 within
    // a group of four: 266 is the last one read.
    std::vector<double> rtable = std::vector<double>(267);
    std::vector<double> frequencies = std::vector<double>(10);
    std::uint64_t state = 0;

    // The state advances modulo 2^32, and the low 16 bits are the number drawn. The order of draws
    // matters: the shuffle takes the first 4096 and the wave frequencies the next ten.
    int draw() {
        state = (state * 1103515245ull + 12345ull) % 4294967296ull;
        return static_cast<int>(state % 65536ull);
    }

    // Works from the low bit up with the reflected polynomial 0xA001, starting at 0 and with no
    // final inversion, so input of zero bytes alone leaves 0.
    static unsigned crc_bitwise(const unsigned char* b, int n) {
        unsigned crc = 0;
        for (int i = 0; i < n; ++i) {
            crc ^= b[i];
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        return crc;
    }

    Reference() {
        for (int i = 0; i < 4096; ++i) hash[i] = i;
        // Runs from the top down and picks the partner from the whole table, not just from the
        // part still to be visited. Another direction or range would give a different permutation
        // from the same draws.
        for (int i = 4095; i >= 0; --i) {
            const int j = draw() % 4096;
            const int keep = hash[i];
            hash[i] = hash[j];
            hash[j] = keep;
        }
        // Each entry is the CRC of one double repeated three times, as a vector with equal
        // components lies in memory. The factor is 2/65535, so a CRC of 0 gives -1 and one of
        // 65535 gives 1.
        for (int i = 0; i < 267; ++i) {
            const double d = i * 0.12345;
            unsigned char bytes[24];
            for (int c = 0; c < 3; ++c) std::memcpy(bytes + 8 * c, &d, 8);  // the test host is little-endian
            rtable[i] = crc_bitwise(bytes, 24) * 3.0518043793392844e-05 - 1.0;
        }
        // Fifteen bits of a draw, 0 to 32767, are scaled to 0 to 1 and raised by 0.01, so no
        // frequency is zero.
        for (int i = 0; i < 10; ++i) frequencies[i] = (draw() & 0x7FFF) / 32767.0 + 0.01;
    }

    // Chains three lookups, one per axis. The masks make the lattice repeat every 4096 cells, and
    // the XOR of two numbers below 4096 stays below 4096, so every index is in range. The result
    // is cut to 0 to 255 to leave room for the offsets added to it.
    int r_of(long i, long j, long k) const {
        const int u = hash[i & 4095];
        const int v = hash[u ^ (j & 4095)];
        const int w = hash[v ^ (k & 4095)];
        return w & 255;
    }

    // The eight-corner sum with RTable entries first..first+3.
    double corner_sum(double x, double y, double z, int first) const {
        // The shift makes truncation act as floor for coordinates down to -10000: -0.3 becomes
        // 9999.7, cell 9999 with fraction 0.7. Below that the fraction turns negative: -10000.5
        // becomes -0.5, cell 0 with fraction -0.5, and the sum extrapolates from there.
        const double xs = x + 10000, ys = y + 10000, zs = z + 10000;
        const long ix = static_cast<long>(xs), iy = static_cast<long>(ys), iz = static_cast<long>(zs);
        const double fx = xs - ix, fy = ys - iy, fz = zs - iz;
        // The curve 3t^2 - 2t^3 runs from 0 to 1 with zero slope at both ends, which lets
        // neighbouring cells join smoothly. At t = 0.5 it gives 0.5.
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy), sz = fz * fz * (3 - 2 * fz);
        double sum = 0;
        for (int a = 0; a <= 1; ++a)
            for (int b = 0; b <= 1; ++b)
                for (int c = 0; c <= 1; ++c) {
                    // The eight weights add up to 1, since each axis splits 1 between its near and
                    // far side.
                    const double weight = (a ? sx : 1 - sx) * (b ? sy : 1 - sy) * (c ? sz : 1 - sz);
                    // The offset from this corner to the point, so it is zero or negative for a
                    // far corner when the fraction lies in 0 to 1.
                    const double dx = a ? fx - 1 : fx, dy = b ? fy - 1 : fy, dz = c ? fz - 1 : fz;
                    const int r = r_of(ix + a, iy + b, iz + c) + first;
                    sum += weight *
                           (0.5 * rtable[r] + dx * rtable[r + 1] + dy * rtable[r + 2] + dz * rtable[r + 3]);
                }
        return sum;
    }

    // The corner sum is centred on 0; adding 0.5 centres it in the unit range, and the clamp cuts
    // off what still falls outside.
    double noise(double x, double y, double z) const {
        const double v = corner_sum(x, y, z, 0) + 0.5;
        return v < 0 ? 0 : (v > 1 ? 1 : v);
    }
    // The three components share the corners and weights but start at entries 0, 4 and 8, so each
    // uses a group of four of its own. The x component is the noise value before the 0.5 and the
    // clamp.
    Vector3 dnoise(double x, double y, double z) const {
        return {corner_sum(x, y, z, 0), corner_sum(x, y, z, 4), corner_sum(x, y, z, 8)};
    }
    // The first octave is taken whatever the count, so 0 and 1 octaves give the same value. The
    // sum is not clamped: six octaves at omega 0.5 can reach 1.96875.
    double turbulence(const Vector3& p, double omega, double lambda, int octaves) const {
        double v = noise(p.x, p.y, p.z);
        for (int k = 1; k < octaves; ++k) {
            const double l = std::pow(lambda, k);
            v += std::pow(omega, k) * noise(p.x * l, p.y * l, p.z * l);
        }
        return v;
    }
};

// Built on the first call and shared afterwards, so the shuffle runs once for all tests that
// compare with it.
const Reference& reference() {
    static const Reference r;
    return r;
}

// Each test counts its noise calls in counters of its own.
class NoiseTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the fixture, because the tables must exist before any
    // noise call. The counts of the build go to a local object and do not reach the tests'
    // counters.
    static void SetUpTestSuite() {
        Stats setup;
        initialize_noise(setup);
    }
    Stats counters;
};

constexpr double TIGHT = 1e-12;  // room for a different order of the same double operations

// ---- the generator and the tables -----------------------------------------------------------

TEST(RandomDraw, FirstDrawAfterSeedZeroIs12345AndTheSequenceFollowsTheRule) {
    RandomState random;
    random_seed(random, 0);
    EXPECT_EQ(random_draw(random), 12345);
    // 12345 * 1103515245 + 12345 = 13622895711870; modulo 2^32 that is 3554416254 = 0xD3DC167E.
    EXPECT_EQ(random_draw(random), 0x167E);
    // Seeding again must restart the sequence, whatever was drawn before.
    random_seed(random, 7);
    const int a = random_draw(random);
    random_seed(random, 7);
    EXPECT_EQ(random_draw(random), a);
}

TEST(RandomDraw, EachStateDrawsItsOwnSequence) {
    // Two generators seeded alike give the same numbers however their draws interleave.
    RandomState first, second;
    EXPECT_EQ(first.state, 1u);  // before any seeding
    random_seed(first, 42);
    random_seed(second, 42);
    std::vector<int> from_first, from_second;
    // The first generator draws all its numbers before the second starts. With a state shared
    // between them, the second would carry on where the first stopped and the lists would differ.
    for (int i = 0; i < 5; ++i) from_first.push_back(random_draw(first));
    for (int i = 0; i < 5; ++i) from_second.push_back(random_draw(second));
    EXPECT_EQ(from_first, from_second);
    Reference ref;
    // Building the reference has already used up draws, so its state is set anew before comparing.
    ref.state = 42;
    for (int v : from_first) EXPECT_EQ(v, ref.draw());
}

// 0xBB3D is the published check value for the digits 1 to 9 under this CRC. With length 0 no byte
// is read and the starting value 0 comes back.
TEST(Crc16, MatchesTheStandardCheckValue) {
    const unsigned char text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc16(text, 9), 0xBB3D);
    EXPECT_EQ(crc16(text, 0), 0);
}

TEST_F(NoiseTest, TablesAreFilledFromSeedZeroAsTheRulesSay) {
    const NoiseTables& t = noise_tables();
    const Reference& ref = reference();
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(t.hash_table[i], ref.hash[i]) << i;
    for (int i = 0; i < 267; ++i) ASSERT_EQ(t.RTable[i], ref.rtable[i]) << i;
    // The crc of 24 zero bytes is 0, so the first entry is exactly -1.
    EXPECT_EQ(t.RTable[0], -1.0);
    // Compared exactly, so the shortened value of two pi is part of the rule; a more precise
    // constant could change the last bits of an entry.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(t.sine_table[i], std::sin(i / 1000.0 * 6.28318530718)) << i;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(t.wave_frequencies[i], ref.frequencies[i]) << i;
        EXPECT_GE(t.wave_frequencies[i], 0.01);
        EXPECT_LE(t.wave_frequencies[i], 1.01);
        // Wave source i is the DNoise vector at (i, 0, 0) scaled to length 1. The hash and RTable
        // must therefore be filled before the sources are computed.
        const Vector3 d = ref.dnoise(i, 0, 0);
        const Vector3 s = t.wave_sources[i];
        EXPECT_NEAR(s.x, d.x / length(d), TIGHT) << i;
        EXPECT_NEAR(s.y, d.y / length(d), TIGHT) << i;
        EXPECT_NEAR(s.z, d.z / length(d), TIGHT) << i;
    }
}

TEST_F(NoiseTest, InitialisationCountsTheWaveSourcesAndRebuildsTheSameTables) {
    initialize_noise(counters);
    // Kept as a copy, because the next build fills the tables again and the old contents are
    // needed for the comparison.
    const NoiseTables first = noise_tables();
    // The ten wave sources are DNoise values, counted in the counters given.
    EXPECT_EQ(counters.calls_to_dnoise, 10);
    EXPECT_EQ(counters.calls_to_noise, 0);
    // Building again gives the same tables.
    initialize_noise(counters);
    EXPECT_EQ(noise_tables().hash_table, first.hash_table);
    EXPECT_EQ(noise_tables().wave_frequencies, first.wave_frequencies);
    // The counters add up over both builds, ten calls each; a build does not reset them.
    EXPECT_EQ(counters.calls_to_dnoise, 20);
}

// ---- Noise and DNoise -----------------------------------------------------------------------

struct PointCase {
    const char* what;
    Vector3 p;
};
// Chosen to reach the separate paths of the cell arithmetic: zero fractions, negative coordinates,
// cells beyond 4096 that wrap (12345.678 falls in cell 22345, which masks to 1865), and a point
// that is still negative after the shift.
const PointCase kPoints[] = {
    {"origin", {0, 0, 0}},
    {"integer point", {3, -7, 12}},
    {"cell middle", {0.5, 0.5, 0.5}},
    {"fractions", {1.25, -2.75, 0.1}},
    {"negative fractions", {-0.3, -12.9, -101.45}},
    {"far out", {12345.678, -2345.5, 999.001}},
    {"below the shift", {-10000.5, 3.5, 2.25}},
};

TEST_F(NoiseTest, NoiseAndDNoiseFollowTheEightCornerSum) {
    for (const auto& c : kPoints) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(Noise(c.p, counters), reference().noise(c.p.x, c.p.y, c.p.z), TIGHT);
        Vector3 d;
        DNoise(d, c.p, counters);
        const Vector3 e = reference().dnoise(c.p.x, c.p.y, c.p.z);
        EXPECT_NEAR(d.x, e.x, TIGHT);
        EXPECT_NEAR(d.y, e.y, TIGHT);
        EXPECT_NEAR(d.z, e.z, TIGHT);
    }
}

// With all fractions 0 the near corner has weight 1 and the other seven 0, and its offsets vanish
// too. Only half of the first entry in each group remains, which shows directly which entry was
// looked up.
TEST_F(NoiseTest, AtIntegerPointsOnlyTheNearCornerCounts) {
    const Reference& ref = reference();
    const NoiseTables& t = noise_tables();
    const int points[][3] = {{0, 0, 0}, {1, 2, 3}, {-5, 17, -300}, {4095, 4096, 1}};
    for (const auto& q : points) {
        const int r = ref.r_of(q[0] + 10000, q[1] + 10000, q[2] + 10000);
        const Vector3 p{double(q[0]), double(q[1]), double(q[2])};
        EXPECT_DOUBLE_EQ(Noise(p, counters), 0.5 + 0.5 * t.RTable[r]);
        Vector3 d;
        DNoise(d, p, counters);
        EXPECT_DOUBLE_EQ(d.x, 0.5 * t.RTable[r]);
        EXPECT_DOUBLE_EQ(d.y, 0.5 * t.RTable[r + 4]);
        EXPECT_DOUBLE_EQ(d.z, 0.5 * t.RTable[r + 8]);
    }
}

TEST_F(NoiseTest, NoiseIsContinuousAcrossCellFacesAndWrapsEvery4096) {
    const double eps = 1e-9;
    for (const Vector3 face : {Vector3{3, 0.4, 0.7}, Vector3{-2.2, 5, 0.1}, Vector3{0.3, 0.6, -8}}) {
        // Moves only along the axis whose coordinate is a whole number, so the two points straddle
        // that cell face: for (3, 0.4, 0.7) the step is (1e-9, 0, 0).
        const Vector3 step{face.x == std::floor(face.x) ? eps : 0, face.y == std::floor(face.y) ? eps : 0,
                           face.z == std::floor(face.z) ? eps : 0};
        EXPECT_NEAR(Noise(face - step, counters), Noise(face + step, counters), 1e-7);
        Vector3 a, b;
        DNoise(a, face - step, counters);
        DNoise(b, face + step, counters);
        EXPECT_NEAR(length(a - b), 0.0, 1e-7);
    }
    // Even after the shift by -4096 the y coordinate stays above -10000, so truncation still finds
    // the right cell. The tolerance is wider than TIGHT because adding thousands costs low bits of
    // the fraction.
    const Vector3 p{1.3, -2.6, 7.9};
    for (const Vector3 shift : {Vector3{4096, 0, 0}, Vector3{0, -4096, 0}, Vector3{0, 0, 8192}}) {
        EXPECT_NEAR(Noise(p + shift, counters), Noise(p, counters), 1e-9);
        Vector3 a, b;
        DNoise(a, p + shift, counters);
        DNoise(b, p, counters);
        EXPECT_NEAR(length(a - b), 0.0, 1e-9);
    }
    // A shift that is not a multiple of the table size lands somewhere else.
    EXPECT_NE(Noise(p + Vector3{2048, 0, 0}, counters), Noise(p, counters));
}

TEST_F(NoiseTest, NoiseStaysInTheUnitRangeEvenForPointsThatAreNotNumbers) {
    for (int i = 0; i < 2000; ++i) {
        const Vector3 p{i * 0.37 - 300, i * 0.11, -i * 0.73};
        const double v = Noise(p, counters);
        ASSERT_GE(v, 0.0);
        ASSERT_LE(v, 1.0);
    }
    const double nan = std::nan("");
    const double v = Noise({nan, 0.5, 0.5}, counters);
    // Comparisons with a NaN are false, so a NaN result would fail here as well as one out of
    // range.
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
    Vector3 d;
    // 1e300 is too large for an integer cell number and a NaN has no cell. Only finite components
    // are asked for, not particular values.
    DNoise(d, {1e300, -1e300, nan}, counters);
    EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
}

TEST_F(NoiseTest, EachCallIsCountedInTheCountersGiven) {
    struct Case {
        const char* what;
        std::function<void(Stats&)> call;
        long noise, dnoise;
    };
    const Vector3 p{0.5, 0.5, 0.5};
    const Case cases[] = {
        {"Noise", [&](Stats& s) { Noise(p, s); }, 1, 0},
        {"DNoise",
         [&](Stats& s) {
             Vector3 d;
             DNoise(d, p, s);
         },
         0, 1},
        {"six octaves of turbulence", [&](Stats& s) { Turbulence(p, 0.5, 2.0, 6, s); }, 6, 0},
        {"three octaves of vector turbulence",
         [&](Stats& s) {
             Vector3 d;
             VectorTurbulence(d, p, 0.5, 2.0, 3, s);
         },
         0, 3},
    };
    for (const Case& c : cases) {
        // Fresh counters for each case, so the expected numbers are those of one call; one octave
        // counts as one call.
        Stats mine;
        c.call(mine);
        EXPECT_EQ(mine.calls_to_noise, c.noise) << c.what;
        EXPECT_EQ(mine.calls_to_dnoise, c.dnoise) << c.what;
    }
}

// ---- turbulence -----------------------------------------------------------------------------

TEST_F(NoiseTest, TurbulenceSumsOctaves) {
    const Vector3 p{0.7, -1.3, 2.45};
    // A single octave has weight 1 and no scaling, so the match is exact. Zero octaves still yield
    // the first one.
    EXPECT_EQ(Turbulence(p, 0.5, 2.0, 1, counters), Noise(p, counters));
    EXPECT_EQ(Turbulence(p, 0.5, 2.0, 0, counters), Noise(p, counters));
    EXPECT_NEAR(Turbulence(p, 0.5, 2.0, 2, counters),
                reference().noise(p.x, p.y, p.z) + 0.5 * reference().noise(2 * p.x, 2 * p.y, 2 * p.z), TIGHT);
    for (const auto& c : kPoints) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(Turbulence(c.p, 0.5, 2.0, 6, counters), reference().turbulence(c.p, 0.5, 2.0, 6), TIGHT);
        EXPECT_NEAR(Turbulence(c.p, 0.7, 3.1, 4, counters), reference().turbulence(c.p, 0.7, 3.1, 4), TIGHT);
    }
}

TEST_F(NoiseTest, VectorTurbulenceSumsDNoiseOctaves) {
    const Vector3 p{2.1, 0.35, -4.8};
    Vector3 v;
    VectorTurbulence(v, p, 0.6, 2.5, 3, counters);
    const Reference& ref = reference();
    // The weights are the powers of omega, 1, 0.6 and 0.36, and the scales those of lambda, 1, 2.5
    // and 6.25.
    const Vector3 e = ref.dnoise(p.x, p.y, p.z) + 0.6 * ref.dnoise(2.5 * p.x, 2.5 * p.y, 2.5 * p.z) +
                      0.36 * ref.dnoise(6.25 * p.x, 6.25 * p.y, 6.25 * p.z);
    EXPECT_NEAR(v.x, e.x, TIGHT);
    EXPECT_NEAR(v.y, e.y, TIGHT);
    EXPECT_NEAR(v.z, e.z, TIGHT);
}

// ---- the wave functions ---------------------------------------------------------------------

TEST_F(NoiseTest, TableSineReadsOnePeriodOfTheTable) {
    // The table splits a period of length 1 into 1000 steps, so 0.25 reads entry 250. The sign is
    // taken off first and put back on the result: -1.75 reads entry 750 and negates it. Truncation
    // keeps 0.9999999 on the last entry, 999, where rounding would step past the end.
    const auto& s = noise_tables().sine_table;
    EXPECT_EQ(table_sine(0.25), std::sin(0.25 * 6.28318530718));
    EXPECT_EQ(table_sine(-0.25), -s[250]);
    EXPECT_EQ(table_sine(0.0), 0.0);
    EXPECT_EQ(table_sine(3.25), s[250]);    // period 1
    EXPECT_EQ(table_sine(0.1239), s[123]);  // truncated, not rounded
    EXPECT_EQ(table_sine(-1.75), -s[750]);  // odd: the fraction of 1.75 is used
    EXPECT_EQ(table_sine(0.9999999), s[999]);
}

TEST_F(NoiseTest, TentWaveRisesAndFallsOncePerUnit) {
    struct Case {
        double v, expected;
    };
    // Zero at whole numbers, 1 half way between, and the same for v and -v: 2.1 has the fraction
    // 0.1 and gives 0.2, while -0.6 lies 0.4 from -1 and gives 0.8.
    const Case cases[] = {{0.25, 0.5}, {0.5, 1.0},  {0.75, 0.5}, {-0.25, 0.5}, {0.0, 0.0},
                          {3.0, 0.0},  {-2.0, 0.0}, {2.1, 0.2},  {-0.6, 0.8}};
    for (const auto& c : cases) EXPECT_NEAR(tent_wave(c.v), c.expected, 1e-12) << c.v;
}

TEST(PatternFloor, IsOneLessThanFloorAtNegativeIntegers) {
    struct Case {
        double v, expected;
    };
    // The expected values are those of cutting off the fraction and then taking 1 away below zero:
    // -2.7 goes to -2 and then -3, as floor would, but -1.0 goes to -2. Zero and positive values
    // are just cut.
    const Case cases[] = {{0.0, 0.0}, {2.5, 2.0}, {3.0, 3.0}, {-0.5, -1.0}, {-1.0, -2.0}, {-2.7, -3.0}};
    for (const auto& c : cases) EXPECT_EQ(pattern_floor(c.v), c.expected) << c.v;
}

}  // namespace
}  // namespace zeltra
