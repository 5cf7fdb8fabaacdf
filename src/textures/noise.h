// Solid noise and turbulence: the deterministic functions of a point that every procedural
// pattern is built on, with the tables they read and the two periodic wave functions.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "geometry/vector.h"

namespace zeltra {

struct Stats;

inline constexpr int NOISE_HASH_SIZE = 4096;
inline constexpr int NOISE_RTABLE_SIZE = 267;
inline constexpr int NOISE_SINE_TABLE_SIZE = 1000;
inline constexpr int NOISE_NUMBER_OF_WAVES = 10;

// Filled once by initialize_noise and read-only afterwards, so any number of threads may read
// them. They are fixed-size arrays: building them allocates nothing and cannot fail.
struct NoiseTables {
    std::array<std::uint16_t, NOISE_HASH_SIZE> hash_table{};       // a permutation of 0..4095
    std::array<double, NOISE_RTABLE_SIZE> RTable{};                // pseudo-random values in [-1, 1]
    std::array<double, NOISE_SINE_TABLE_SIZE> sine_table{};        // one period of the sine
    std::array<Vector3, NOISE_NUMBER_OF_WAVES> wave_sources{};     // unit directions for waves/ripples
    std::array<double, NOISE_NUMBER_OF_WAVES> wave_frequencies{};  // one per source, in [0.01, 1.01]
};

const NoiseTables& noise_tables();

// Builds every table from a generator seeded with 0. Calling it again rebuilds the same tables.
// The wave sources' DNoise calls are counted in the counters given. Called before rendering
// starts; the tables are read-only after.
void initialize_noise(Stats& counters);

// CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final inversion) of a byte run.
std::uint16_t crc16(const unsigned char* bytes, int count);

// Smooth scalar noise in [0, 1]. Counts a call to Noise.
double Noise(const Vector3& p, Stats& counters);

// Vector noise; neither offset nor clamped. Counts a call to DNoise.
void DNoise(Vector3& out, const Vector3& p, Stats& counters);

// Noise(p) + sum for k = 1 .. octaves-1 of omega^k * Noise(p * lambda^k); not clamped.
double Turbulence(const Vector3& p, double omega, double lambda, int octaves, Stats& counters);

// The same sum with DNoise, component by component.
void VectorTurbulence(Vector3& out, const Vector3& p, double omega, double lambda, int octaves,
                      Stats& counters);

// A table-based, odd approximation of sin(2 pi v) with period 1.
double table_sine(double v);

// 0 at integers, 1 halfway between, linear in between.
double tent_wave(double v);

// The floor used by the patterns: floor(v) for v >= 0, -floor(-v) - 1 below 0 (one less than
// floor at negative integers).
inline double pattern_floor(double v) {
    return v >= 0.0 ? std::floor(v) : -std::floor(-v) - 1.0;
}

}  // namespace zeltra
