/*
 * Allocates single vectors, numbers and colours, each owned by the pointer returned. Both the new
 * and the clone functions go through make_value, so allocation failure is handled in one place.
 */
#include "geometry/heap_values.h"

#include <new>

#include "base/scene_error.h"

namespace zeltra {

namespace {

template <typename T>
std::unique_ptr<T> make_value(const T& value, const char* what) {
    return make_or_fail<T>(what, value);
}

// The clone is a separate copy, so later changes to the source don't reach it.
template <typename T>
std::unique_ptr<T> clone_value(const T* value, const char* what) {
    return value == nullptr ? nullptr : make_value(*value, what);
}

}  // namespace

std::unique_ptr<Vector3> new_vector() {
    return make_value(Vector3{}, "vector");
}
std::unique_ptr<Vector3> clone_vector(const Vector3* v) {
    return clone_value(v, "vector");
}
std::unique_ptr<double> new_float() {
    return make_value(0.0, "float");
}
std::unique_ptr<double> clone_float(const double* f) {
    return clone_value(f, "float");
}
std::unique_ptr<Colour> new_colour() {
    return make_value(Colour{}, "color");
}
std::unique_ptr<Colour> clone_colour(const Colour* c) {
    return clone_value(c, "color");
}

}  // namespace zeltra
