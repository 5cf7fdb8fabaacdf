// The scene as rendering sees it: camera, picture size, light sources, objects, fog and
// background. The scene language builds it; the render loop and the tracer only read it.
#pragma once

#include <memory>
#include <vector>

#include "geometry/colour.h"
#include "geometry/object.h"
#include "render/camera.h"

namespace zeltra {

class LightSource;
struct Texture;

// Releases a whole texture list.
struct TextureListOwner {
    void operator()(Texture* texture) const;
};

// The largest max_intersections. Every intersection stack is allocated whole, at 72 bytes an
// entry, and a render holds a few stacks per trace level in every thread; 65536 entries (under
// 5 megabytes a stack) are a thousand times the default and far more hits than any ray meets.
inline constexpr int MAX_INTERSECTIONS = 65536;

struct Frame {
    std::unique_ptr<Camera> camera = new_camera();
    // Textures that objects of the scene refer to without owning them: the texture of a union
    // that dissolved into its members when it was linked. They live as long as the frame.
    std::vector<std::unique_ptr<Texture, TextureListOwner>> shared_textures;
    int screen_width = 100;   // from +W, before parsing
    int screen_height = 100;  // from +H, before parsing
    // Light sources, newest first, chained through their own light-list link. The light source
    // objects themselves are owned by the object list.
    LightSource* light_sources = nullptr;
    // Objects, newest first, chained through Object::next.
    std::unique_ptr<Object> objects;
    double surrounding_ior = 1.0;
    double antialias_threshold = 0.3;  // copied from the +A option when parsing starts
    double fog_distance = 0.0;         // 0: no fog
    Colour fog_colour;
    Colour background_colour;
    // Reflected, refracted and transmitted rays nest at most this deep (truncated); a ray
    // deeper still is black. Set by the scene.
    double max_trace_level = 5.0;
    // Entries of every intersection stack (the scene's max_intersections, at most
    // MAX_INTERSECTIONS).
    int max_intersections = 64;
};

}  // namespace zeltra
