#include "textures/noise.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "base/stats.h"
#include "textures/random.h"

namespace zeltra {

namespace {

NoiseTables g_tables;

// Every point is shifted by this much before its lattice cell is taken, so that truncation
// toward zero acts as the floor for all but far negative coordinates.
constexpr double NOISE_SHIFT = 10000.0;

// Converting a double outside the range of a 64-bit integer is undefined behaviour. Normal
// perturbation does not clamp its points, so a far-away or non-finite point is held inside this
// range before its cell is taken; every point a scene can reasonably produce is far inside it.
constexpr double NOISE_CELL_LIMIT = 4.0e18;

constexpr double RTABLE_SCALE = 3.0518043793392844e-05;  // 2 / 65535: maps a CRC onto [0, 2]
constexpr double RTABLE_STEP = 0.12345;
constexpr double SINE_TABLE_TURN = 6.28318530718;  // the table's own value of 2 pi, used as written

constexpr std::array<std::uint16_t, 256> make_crc16_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned n = 0; n < 256; ++n) {
        unsigned c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xA001u : c >> 1;
        table[n] = static_cast<std::uint16_t>(c);
    }
    return table;
}
constexpr std::array<std::uint16_t, 256> CRC16_TABLE = make_crc16_table();

// One axis of the lattice set-up: the two cell indexes (already wrapped to the hash table), the
// offsets from the near and the far corner, and the smooth weights of both corners.
struct Axis {
    int index[2];
    double offset[2];
    double weight[2];
};

inline Axis lattice_axis(double coordinate) {
    const double shifted =
        std::fmin(std::fmax(coordinate + NOISE_SHIFT, -NOISE_CELL_LIMIT), NOISE_CELL_LIMIT);
    const auto cell = static_cast<std::int64_t>(shifted);  // truncation toward zero
    const double f = shifted - static_cast<double>(cell);
    const double s = f * f * (3.0 - 2.0 * f);
    Axis a;
    a.index[0] = static_cast<int>(cell & (NOISE_HASH_SIZE - 1));
    a.index[1] = static_cast<int>((cell + 1) & (NOISE_HASH_SIZE - 1));
    a.offset[0] = f;
    a.offset[1] = f - 1.0;
    a.weight[0] = 1.0 - s;
    a.weight[1] = s;
    return a;
}

// The eight-corner sum of weight * (0.5 R[r] + dx R[r+1] + dy R[r+2] + dz R[r+3]) with r shifted
// by `first`; Noise uses first = 0, DNoise 0, 4 and 8. The hash chain is shared between corners:
// two lookups for x, four for (x, y) and eight for the corners.
template <int... First>
inline void corner_sums(const Vector3& p, double* out) {
    const NoiseTables& t = g_tables;
    const Axis ax = lattice_axis(p.x), ay = lattice_axis(p.y), az = lattice_axis(p.z);
    constexpr int count = sizeof...(First);
    constexpr int firsts[count] = {First...};
    for (int n = 0; n < count; ++n) out[n] = 0.0;
    for (int a = 0; a < 2; ++a) {
        const int u = t.hash_table[ax.index[a]];
        for (int b = 0; b < 2; ++b) {
            const int v = t.hash_table[u ^ ay.index[b]];
            const double wxy = ax.weight[a] * ay.weight[b];
            for (int c = 0; c < 2; ++c) {
                const int w = t.hash_table[v ^ az.index[c]];
                const double weight = wxy * az.weight[c];
                const double* r = &t.RTable[w & 0xFF];
                for (int n = 0; n < count; ++n) {
                    const double* q = r + firsts[n];
                    out[n] += weight *
                              (0.5 * q[0] + ax.offset[a] * q[1] + ay.offset[b] * q[2] + az.offset[c] * q[3]);
                }
            }
        }
    }
}

inline int sine_index(double a) {
    const double f = 1000.0 * (a - std::floor(a));
    // Only a non-finite argument can fall outside; it reads the first entry.
    return (f >= 0.0 && f < NOISE_SINE_TABLE_SIZE) ? static_cast<int>(f) : 0;
}

}  // namespace

const NoiseTables& noise_tables() {
    return g_tables;
}

std::uint16_t crc16(const unsigned char* bytes, int count) {
    unsigned crc = 0;
    for (int n = 0; n < count; ++n) crc = (crc >> 8) ^ CRC16_TABLE[(crc ^ bytes[n]) & 0xFFu];
    return static_cast<std::uint16_t>(crc);
}

void initialize_noise(Stats& counters) {
    NoiseTables& t = g_tables;
    RandomState random;
    random_seed(random, 0);

    for (int i = 0; i < NOISE_HASH_SIZE; ++i) t.hash_table[i] = static_cast<std::uint16_t>(i);
    // The partner is drawn from the whole table every time, not only from 0..i.
    for (int i = NOISE_HASH_SIZE - 1; i >= 0; --i) {
        const int j = random_draw(random) % NOISE_HASH_SIZE;
        std::swap(t.hash_table[i], t.hash_table[j]);
    }

    for (int i = 0; i < NOISE_RTABLE_SIZE; ++i) {
        const double d = i * RTABLE_STEP;
        // The CRC runs over the bytes of three equal doubles, each in little-endian order.
        auto bytes = std::bit_cast<std::array<unsigned char, sizeof(double)>>(d);
        if constexpr (std::endian::native == std::endian::big) std::reverse(bytes.begin(), bytes.end());
        unsigned char run[3 * sizeof(double)];
        for (int copy = 0; copy < 3; ++copy)
            std::memcpy(run + copy * sizeof(double), bytes.data(), sizeof(double));
        t.RTable[i] = crc16(run, static_cast<int>(sizeof run)) * RTABLE_SCALE - 1.0;
    }

    for (int i = 0; i < NOISE_SINE_TABLE_SIZE; ++i) t.sine_table[i] = std::sin(i / 1000.0 * SINE_TABLE_TURN);

    for (int i = 0; i < NOISE_NUMBER_OF_WAVES; ++i) {
        Vector3 d;
        DNoise(d, Vector3{static_cast<double>(i), 0.0, 0.0}, counters);
        t.wave_sources[i] = normalize(d);
        t.wave_frequencies[i] = (random_draw(random) & 0x7FFF) / 32767.0 + 0.01;
    }
}

double Noise(const Vector3& p, Stats& counters) {
    ++counters.calls_to_noise;
    double sum;
    corner_sums<0>(p, &sum);
    sum += 0.5;
    return sum < 0.0 ? 0.0 : (sum > 1.0 ? 1.0 : sum);
}

void DNoise(Vector3& out, const Vector3& p, Stats& counters) {
    ++counters.calls_to_dnoise;
    double sums[3];
    corner_sums<0, 4, 8>(p, sums);
    out = {sums[0], sums[1], sums[2]};
}

double Turbulence(const Vector3& p, double omega, double lambda, int octaves, Stats& counters) {
    double value = Noise(p, counters);
    double weight = 1.0, frequency = 1.0;
    for (int k = 1; k < octaves; ++k) {
        weight *= omega;
        frequency *= lambda;
        value += weight * Noise(p * frequency, counters);
    }
    return value;
}

void VectorTurbulence(Vector3& out, const Vector3& p, double omega, double lambda, int octaves,
                      Stats& counters) {
    DNoise(out, p, counters);
    double weight = 1.0, frequency = 1.0;
    for (int k = 1; k < octaves; ++k) {
        weight *= omega;
        frequency *= lambda;
        Vector3 d;
        DNoise(d, p * frequency, counters);
        out += d * weight;
    }
}

double table_sine(double v) {
    if (v >= 0.0) return g_tables.sine_table[sine_index(v)];
    return -g_tables.sine_table[sine_index(-v)];
}

double tent_wave(double v) {
    const double f = v - std::floor(v);
    return f < 0.5 ? 2.0 * f : 2.0 * (1.0 - f);
}

}  // namespace zeltra
