// Three doubles for points, directions, normals, scale factors and rotation angles (degrees),
// with the inline arithmetic every other unit uses.
#pragma once

#include <cmath>

namespace zeltra {

struct Vector3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

constexpr Vector3 operator+(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
constexpr Vector3 operator-(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
constexpr Vector3 operator-(const Vector3& a) {
    return {-a.x, -a.y, -a.z};
}
constexpr Vector3 operator*(const Vector3& a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
constexpr Vector3 operator*(double k, const Vector3& a) {
    return {a.x * k, a.y * k, a.z * k};
}
constexpr Vector3 operator/(const Vector3& a, double k) {
    return {a.x / k, a.y / k, a.z / k};
}
constexpr Vector3& operator+=(Vector3& a, const Vector3& b) {
    return a = a + b;
}
constexpr Vector3& operator-=(Vector3& a, const Vector3& b) {
    return a = a - b;
}
constexpr Vector3& operator*=(Vector3& a, double k) {
    return a = a * k;
}
constexpr bool operator==(const Vector3& a, const Vector3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Component-wise product.
constexpr Vector3 mul(const Vector3& a, const Vector3& b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
constexpr double dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const Vector3& a) {
    return std::sqrt(dot(a, a));
}
// Divides by the length; callers that can meet a zero vector test for it themselves.
inline Vector3 normalize(const Vector3& a) {
    return a / length(a);
}

}  // namespace zeltra
