/*
 * Keeps the record of which transparent objects enclose a ray as a stack, two parallel arrays
 * sharing one top index, and works out the products a quadric needs from the ray's origin and
 * direction.
 */
#include "geometry/ray.h"

#include "base/report.h"

namespace zeltra {

void init_containers(Ray& ray) {
    ray.containing_index = -1;
}

void copy_containers(Ray& new_ray, const Ray& old_ray) {
    new_ray.containing_index = old_ray.containing_index;
    if (new_ray.containing_index > MAX_CONTAINING_OBJECTS - 1)
        fatal_close("ERROR - Containing Index too high\n");
    // Whole arrays are copied, so slots above the index come along too, but they hold nothing in
    // use.
    new_ray.containing_textures = old_ray.containing_textures;
    new_ray.containing_iors = old_ray.containing_iors;
}

void enter_container(Ray& ray, Texture* texture, double ior) {
    ++ray.containing_index;
    // Tested before the stores below: an eleventh entry makes the index 10, one past the last
    // slot.
    if (ray.containing_index > MAX_CONTAINING_OBJECTS - 1)
        fatal_close("Too many nested refracting objects\n");
    ray.containing_textures[static_cast<std::size_t>(ray.containing_index)] = texture;
    ray.containing_iors[static_cast<std::size_t>(ray.containing_index)] = ior;
}

void leave_container(Ray& ray) {
    // Only the index moves; the old texture and ior stay in their slots until the next entry
    // overwrites them.
    --ray.containing_index;
    if (ray.containing_index < -1) fatal_close("Too many exits from refractions\n");
}

void make_quadric_terms(const Ray& ray) {
    const Vector3& o = ray.origin;
    const Vector3& d = ray.direction;
    // The order must match the list in the header. At o + t·d, the product x·y is o.x·o.y +
    // t·(d.x·o.y + o.x·d.y) + t²·d.x·d.y, so the last three sums are the factors of t for xy, xz
    // and yz.
    ray.quadric_terms = {o.x * o.x,
                         o.y * o.y,
                         o.z * o.z,
                         d.x * d.x,
                         d.y * d.y,
                         d.z * d.z,
                         o.x * d.x,
                         o.y * d.y,
                         o.z * d.z,
                         o.x * o.y,
                         o.x * o.z,
                         o.y * o.z,
                         d.x * d.y,
                         d.x * d.z,
                         d.y * d.z,
                         d.x * o.y + o.x * d.y,
                         d.x * o.z + o.x * d.z,
                         d.y * o.z + o.y * d.z};
    ray.quadric_terms_valid = true;
}

}  // namespace zeltra
