// The ray record: origin and unit direction, the stack of transparent objects the ray is
// inside (for refraction), and the cached origin/direction products the quadric uses.
#pragma once

#include <array>

#include "geometry/vector.h"

namespace zeltra {

struct Texture;

// At most this many transparent objects can be nested around a ray.
inline constexpr int MAX_CONTAINING_OBJECTS = 10;
inline constexpr int QUADRIC_TERM_COUNT = 18;

struct Ray {
    Vector3 origin;
    Vector3 direction;  // unit length
    // o.x², o.y², o.z², d.x², d.y², d.z², o.x·d.x, o.y·d.y, o.z·d.z, o.x·o.y, o.x·o.z, o.y·o.z,
    // d.x·d.y, d.x·d.z, d.y·d.z, d.x·o.y + o.x·d.y, d.x·o.z + o.x·d.z, d.y·o.z + o.y·d.z.
    // A cache of values derived from origin and direction, so a quadric may fill it on a ray it
    // was handed read-only.
    mutable std::array<double, QUADRIC_TERM_COUNT> quadric_terms{};
    int containing_index = -1;  // innermost container, -1 when in none
    std::array<Texture*, MAX_CONTAINING_OBJECTS> containing_textures{};  // outermost first
    std::array<double, MAX_CONTAINING_OBJECTS> containing_iors{};
    // Whoever changes origin or direction clears this.
    mutable bool quadric_terms_valid = false;
};

// containing_index = -1.
void init_containers(Ray& ray);
// Copies the container stack of old_ray into new_ray. An index above 9 is fatal.
void copy_containers(Ray& new_ray, const Ray& old_ray);
// Enters a transparent object whose finish has the given index of refraction. The eleventh
// nested container is fatal.
void enter_container(Ray& ray, Texture* texture, double ior);
// Leaves the innermost container; leaving more than were entered is fatal.
void leave_container(Ray& ray);
// Fills the quadric terms for the current origin and direction and marks them valid.
void make_quadric_terms(const Ray& ray);

}  // namespace zeltra
